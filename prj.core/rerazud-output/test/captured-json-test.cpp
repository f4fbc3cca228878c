// CapturedJson against the value it captured: the same kinds, the same bits of every real, the
// same bytes of every string and name, members in the same order, and so the same saved line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <json/value.h>

#include "rerazud-output/captured-json.h"
#include "sendobject/json-line.h"

namespace {

// A description that tells apart what == and the saved line may not: int from uint, -0 from +0,
// one NaN from another, a string's bytes past a NUL.
std::string strictForm(const Json::Value& value) {
  // Each kind opens with its own mark, so the integer 5 gives i5 as a signed value and u5 as an
  // unsigned one. Containers recurse in iteration order, so members that come back in another
  // order change the text.
  switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue: return "i" + std::to_string(value.asLargestInt());
    case Json::uintValue: return "u" + std::to_string(value.asLargestUInt());
    case Json::realValue: {
      const double real = value.asDouble();
      std::uint64_t bits = 0;
      // Copying the bits avoids comparing doubles: -0.0 equals 0.0 and a NaN equals nothing, not
      // even itself, but their bit patterns can be told apart.
      std::memcpy(&bits, &real, sizeof bits);
      return "r" + std::to_string(bits);
    }
    case Json::booleanValue: return value.asBool() ? "true" : "false";
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // The begin and end pointers carry the length, so bytes after a NUL are counted; reading up
      // to the terminator would cut the string there.
      if (!value.getString(&begin, &end)) return "s<none>";
      return "s" + std::to_string(end - begin) + ":" + std::string(begin, end);
    }
    case Json::arrayValue: {
      std::string out = "[";
      for (auto it = value.begin(); it != value.end(); ++it) out += strictForm(*it) + ",";
      return out + "]";
    }
    case Json::objectValue: {
      std::string out = "{";
      for (auto it = value.begin(); it != value.end(); ++it) {
        const char* end = nullptr;
        const char* name = it.memberName(&end);
        // The length before the name keeps the form unambiguous when a name itself holds ':', '='
        // or a NUL.
        out += std::to_string(end - name) + ":" + std::string(name, end) + "=" + strictForm(*it) + ",";
      }
      return out + "}";
    }
  }
  return "?";
}

// Record f holds f % 7 wheels, so the shape varies: records 0, 7, 14 and so on have no "wheels"
// member at all, since only append creates it. Record 4 is the first to reach w == 3, whose wheel
// has x 124, type 7 and the extra nested object.
Json::Value wheelRecords(int frames) {
  Json::Value records(Json::arrayValue);
  for (int f = 0; f < frames; ++f) {
    Json::Value record(Json::objectValue);
    record["frameNo"] = 600 + f;
    record["detectionInfo"]["rect"]["x"] = 0;
    record["detectionInfo"]["rect"]["w"] = 752;
    record["detectionInfo"]["minWheelBottomY"] = 348;
    for (int w = 0; w < f % 7; ++w) {
      Json::Value wheel(Json::objectValue);
      wheel["x"] = 40 * w + f;
      wheel["score"] = 0.1 * (f + w);
      wheel["type"] = Json::UInt(w % 2 == 0 ? 1 : 7);
      if (w == 3) wheel["vjInstanceId"]["cascadeScaleId"] = 4;
      record["wheels"].append(wheel);
    }
    records.append(record);
  }
  return records;
}

struct Case {
  const char* name;
  Json::Value value;
};

std::vector<Case> cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Json::Value withNul(Json::objectValue);
  // The explicit length 3 and the end pointer are needed because a plain literal would stop at the
  // NUL, and this name would then collide with "a" below.
  withNul[Json::String("a\0b", 3)] = Json::Value("x\0y", "x\0y" + 3);
  withNul["a"] = 1;
  Json::Value odd(Json::objectValue);
  odd["\xff\x01\""] = "\\\n\x7f\xc3\xa9";
  odd[""] = Json::Value(Json::arrayValue);
  odd["empty object"] = Json::Value(Json::objectValue);
  // Names of every length around the flat form's tags and counts.
  Json::Value lengths(Json::objectValue);
  // Each value equals the length of its name, so a value attached to the wrong name shows up.
  for (int length = 0; length <= 20; ++length) lengths[std::string(static_cast<std::size_t>(length), 'k')] = length;
  Json::Value deep;
  Json::Value* at = &deep;
  // Indexing turns the null into an object and append turns "d" into an array, then returns the
  // new element, which becomes the next level. Every level therefore nests two containers, 400 in
  // all.
  for (int level = 0; level < 200; ++level) at = &(*at)["d"].append(Json::Value());
  *at = "bottom";
  return {
      {"null", Json::Value()},
      {"int extremes", [] {
         Json::Value a(Json::arrayValue);
         a.append(Json::Int64(std::numeric_limits<std::int64_t>::min()));
         a.append(Json::Int64(std::numeric_limits<std::int64_t>::max()));
         a.append(0);
         a.append(-1);
         return a;
       }()},
      {"uint beside int", [] {
         Json::Value a(Json::arrayValue);
         a.append(Json::UInt64(std::numeric_limits<std::uint64_t>::max()));
         a.append(Json::UInt(5));
         a.append(5);
         return a;
       }()},
      {"reals", [nan] {
         Json::Value a(Json::arrayValue);
         // The smallest negative subnormal, both zeros, both infinities and two NaNs of opposite
         // sign are values that a detour through decimal text could alter.
         for (const double r : {0.0, -0.0, 1.0 / 3.0, 1e300, -4.9e-324, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), nan, -nan})
           a.append(r);
         return a;
       }()},
      {"booleans and an empty string", [] {
         Json::Value a(Json::arrayValue);
         a.append(true);
         a.append(false);
         a.append("");
         return a;
       }()},
      {"NUL inside names and strings", withNul},
      {"bytes to escape, empty containers", odd},
      {"names of 0 to 20 bytes", lengths},
      {"two hundred levels", deep},
      {"a pass of wheel records", wheelRecords(300)},
  };
}

TEST(CapturedJson, RebuildsTheSameValueAndTheSameLine) {
  for (const Case& c : cases()) {
    const tro::CapturedJson captured(c.value);
    const Json::Value rebuilt = captured.rebuild();
    // Comparing the strict forms instead of the values lets the NaN entries match.
    EXPECT_EQ(strictForm(rebuilt), strictForm(c.value)) << c.name;
    EXPECT_EQ(tro::sendobject::toJsonLine(rebuilt), tro::sendobject::toJsonLine(c.value)) << c.name;
  }
}

TEST(CapturedJson, KeepsTheValueAsItWasWhenCaptured) {
  Json::Value records = wheelRecords(20);
  const std::string before = tro::sendobject::toJsonLine(records);
  const tro::CapturedJson captured(records);
  // Record 3 has three wheels, so wheel 1 exists and its x changes from 43 to -1.
  records[3]["wheels"][1]["x"] = -1;
  records.append("later");
  // Replacing the whole value destroys the tree that was captured, so the rebuild below cannot
  // depend on it.
  records = Json::Value();
  EXPECT_EQ(tro::sendobject::toJsonLine(captured.rebuild()), before);
}

TEST(CapturedJson, AnEmptyCaptureIsNull) {
  // A default-constructed capture has been given no value, unlike the "null" case above, which
  // captures one; both rebuild to null.
  EXPECT_TRUE(tro::CapturedJson().rebuild().isNull());
  EXPECT_EQ(tro::CapturedJson().bytes(), 0U);
}

}  // namespace
