// Random vehicle records written to JSON text and read back: every field the form carries comes
// back equal (NaN as NaN, -0 as -0, texts byte for byte), every other field at its default.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>

#include "json-test-support.h"
#include "rovadezazada/json-forms.h"
#include "vehicle-test-support.h"

namespace {

// Sends random records through the JSON writers and compares what comes back with what the form
// should keep. Vehicles are read by the library's own reader, while wheels and detection infos are
// decoded here member by member. Since the forms drop or flatten some values, the tests compare
// with an expected record adjusted for that, not with the written one. Each test seeds its
// generator with a constant, so a failing round comes back on the next run.
TEST(VehicleJsonRoundTrip, TenThousandRandomRecords) {
  rovadezazada_test::RandomVehicles random(66);
  const tro::Vehicle defaults;
  for (int round = 0; round < 10000; ++round) {
    const tro::Vehicle written = random.next();
    const std::string text = rovadezazada_test::Compact(asJsonValue(written));
    const tro::Vehicle read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(rovadezazada_test::Parse(text));
    // Fields are compared as text, so one loop covers members of different types. A field outside
    // the form is expected at its default, which also catches a reader that fills in something the
    // form does not carry.
    for (const auto& field : rovadezazada_test::VehicleFields()) {
      const std::string expected = field.text(field.inJson ? written : defaults);
      ASSERT_EQ(field.text(read), expected) << "round " << round << ", field " << field.name << " in " << text;
    }
  }
}

// The wheel form carries no reader of its own; these decode the parsed text by the form's rules
// so that what the writer drops (unset type and id, realSize at or below 0, cascade numbers none
// of which is above 0) is checked as dropped and everything else as kept exactly.
tro::Wheel WheelFromParsed(const Json::Value& json) {
  // A dropped member leaves the default of tro::Wheel in place, so for type and id that default
  // has to equal the value the writer drops.
  tro::Wheel wheel;
  if (json.isMember("type")) wheel.type = json["type"].asInt();
  if (json.isMember("id")) wheel.id = json["id"].asInt();
  // Read without a membership test: jsoncpp gives null for a missing member and asInt turns null
  // into 0, so a lost member shows up as a mismatch in rounds where the written value is not 0.
  wheel.x = json["x"].asInt();
  wheel.y = json["y"].asInt();
  wheel.size = json["size"].asInt();
  // JSON has no NaN or infinity, so null stands for every non-finite score and comes back as NaN.
  wheel.score = json["score"].isNull() ? std::numeric_limits<double>::quiet_NaN() : json["score"].asDouble();
  if (json.isMember("realSize"))
    wheel.realSize = json["realSize"].isNull() ? std::numeric_limits<double>::infinity() : json["realSize"].asDouble();
  // The three cascade numbers travel together: one above 0 is enough for all of them to be
  // written, zeros and negatives included.
  if (json.isMember("vjInstanceId")) {
    const Json::Value& instance = json["vjInstanceId"];
    wheel.cascadeId = instance["cascadeId"].asInt();
    wheel.cascadeScaleId = instance["cascadeScaleId"].asInt();
    wheel.groupId = instance["groupId"].asInt();
  }
  if (json.isMember("rejected")) wheel.rejected = json["rejected"].asBool();
  return wheel;
}

// Gives the expected side of the comparison by applying the writer's losses to a copy of the
// written wheel. It must change together with WheelFromParsed.
tro::Wheel WheelAsTheFormKeepsIt(tro::Wheel wheel) {
  if (!std::isfinite(wheel.score)) wheel.score = std::numeric_limits<double>::quiet_NaN();
  // The negated comparison also catches NaN, which `realSize <= 0` would let through, and it turns
  // -0.0 into 0.0, a difference SameDouble would report.
  if (!(wheel.realSize > 0)) wheel.realSize = 0.0;
  // For example -1, 0, 5 stays as it is because of the 5, while -1, 0, -3 becomes 0, 0, 0.
  if (wheel.cascadeId <= 0 && wheel.cascadeScaleId <= 0 && wheel.groupId <= 0)
    wheel.cascadeId = wheel.cascadeScaleId = wheel.groupId = 0;
  return wheel;
}

// Plain == would fail on two NaNs and would take 0.0 and -0.0 as equal, hence the two extra tests.
bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

// All draws come from one engine, so adding, removing or reordering a draw changes every value
// after it.
class RandomWheelParts {
 public:
  explicit RandomWheelParts(std::uint32_t seed) : engine_(seed) {}

  // Leans towards -1, 0 and small numbers, because the writer's choices turn on them. All three
  // cascade numbers are at or below 0 in about one wheel in four.
  std::int32_t integer() {
    switch (pick(4)) {
      case 0: return -1;
      case 1: return 0;
      case 2: return std::uniform_int_distribution<std::int32_t>(-5, 5)(engine_);
      // A distribution built without arguments runs from 0 to the largest int32, so nothing below
      // -5 is drawn.
      default: return std::uniform_int_distribution<std::int32_t>()(engine_);
    }
  }

  double real() {
    constexpr double kSpecial[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::max()};
    if (pick(3) == 0) return kSpecial[pick(std::size(kSpecial))];
    // pick(9) gives 0 to 8, so the factor runs from 1e-4 to 1e4 and the values reach about 1e10 in
    // size.
    return std::uniform_real_distribution<double>(-1e6, 1e6)(engine_) * std::pow(10.0, pick(9) - 4.0);
  }

  // n must be at least 1, since n - 1 wraps around for 0.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }

 private:
  std::mt19937 engine_;
};

TEST(WheelJsonRoundTrip, TenThousandRandomWheels) {
  RandomWheelParts random(81);
  for (int round = 0; round < 10000; ++round) {
    tro::Wheel written;
    written.type = random.integer();
    written.id = random.integer();
    written.x = random.integer();
    written.y = random.integer();
    written.size = random.integer();
    written.score = random.real();
    written.realSize = random.real();
    written.cascadeId = random.integer();
    written.cascadeScaleId = random.integer();
    written.groupId = random.integer();
    written.rejected = random.pick(2) == 1;
    const std::string text = rovadezazada_test::Compact(asJsonValue(written));
    const tro::Wheel read = WheelFromParsed(rovadezazada_test::Parse(text));
    const tro::Wheel expected = WheelAsTheFormKeepsIt(written);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + text);
    ASSERT_EQ(read.type, expected.type);
    ASSERT_EQ(read.id, expected.id);
    ASSERT_EQ(read.x, expected.x);
    ASSERT_EQ(read.y, expected.y);
    ASSERT_EQ(read.size, expected.size);
    ASSERT_TRUE(SameDouble(read.score, expected.score)) << read.score << " vs " << expected.score;
    ASSERT_TRUE(SameDouble(read.realSize, expected.realSize)) << read.realSize << " vs " << expected.realSize;
    ASSERT_EQ(read.cascadeId, expected.cascadeId);
    ASSERT_EQ(read.cascadeScaleId, expected.cascadeScaleId);
    ASSERT_EQ(read.groupId, expected.groupId);
    ASSERT_EQ(read.rejected, expected.rejected);
  }
}

TEST(WheelJsonRoundTrip, TenThousandRandomDetectionInfos) {
  RandomWheelParts random(181);
  for (int round = 0; round < 10000; ++round) {
    std::optional<tro::WheelDetectionInfo> written;
    // About one round in five leaves the optional empty, which must be written as a JSON null.
    if (random.pick(5) != 0)
      written = tro::WheelDetectionInfo{{random.integer(), random.integer(), random.integer(), random.integer()},
                                        random.integer()};
    const std::string text = rovadezazada_test::Compact(asJsonValue(written));
    const Json::Value json = rovadezazada_test::Parse(text);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + text);
    if (!written) {
      ASSERT_TRUE(json.isNull());
      continue;
    }
    // The member counts catch an extra member, which the reads by name cannot see, and a missing
    // one, which they would take for 0.
    ASSERT_EQ(json.size(), 2u);
    ASSERT_EQ(json["rect"].size(), 4u);
    ASSERT_EQ(json["rect"]["x"].asInt(), written->rect.x);
    ASSERT_EQ(json["rect"]["y"].asInt(), written->rect.y);
    ASSERT_EQ(json["rect"]["w"].asInt(), written->rect.width);
    ASSERT_EQ(json["rect"]["h"].asInt(), written->rect.height);
    ASSERT_EQ(json["minWheelBottomY"].asInt(), written->minWheelBottomY);
  }
}

}  // namespace
