// The JSON forms: the default vehicle's exact text and its reading back, each writing and reading
// rule as a table, malformed values with the library's errors, and the exact forms of the exit
// summary, wheels, the wheel detection summary, the frame-time statistics and the cell geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <boost/lexical_cast.hpp>

#include "json-test-support.h"
#include "rovadezazada/json-forms.h"
#include "vehicle-test-support.h"

namespace {

using rovadezazada_test::Compact;
using rovadezazada_test::FieldTexts;
using rovadezazada_test::Parse;

// Neither value can be written as a JSON number, so the forms put null in their place. The cases
// below use both, and -kInfinity, to show that all three take the same route.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// jsoncpp keeps an object's members sorted by key, so this text is in key order whatever order the
// writer fills them in. A new key has to go in at its sorted place, and the member counts 43 and
// 44 checked below change with it. The adjacent pieces are joined with nothing between them, which
// is why each carries its own trailing comma.
const char* const kDefaultVehicleText =
    R"({"absFrameIn":-1,"absFrameOut":-1,"avgFrameRate":null,"bottomBound":null,"comment":"",)"
    R"("enterDir":"UNKNOWN","enterTime":"not-a-date-time","exitDir":"UNKNOWN","faHeightFrameNo":-1,)"
    R"("faHeightM":null,"faShieldLevelSign":0,"faTopBound":null,"faTopBoundMarginal":false,"frameIn":-1,)"
    R"("frameOut":-1,"framePreOut":-1,"hasGoodShield":false,"hasInductionLoop":null,"hasShield":null,)"
    R"("heightM":null,"labels":[],"leaveTime":"not-a-date-time","marginalType":-1,"passLength":null,)"
    R"("speedPxPerFrame":null,"tgBorderFrame":-1,"tgFirstType":-1,"tgFirstWheels":-1,"tgSecondType":-1,)"
    R"("tgSecondWheels":-1,"topBound":null,"topBoundMarginal":false,"topHeightFrameNo":-1,"trueTopBound":null,)"
    R"("type":-1,"unchangedBottomBound":null,"unchangedFaTopBound":null,"unchangedTopBound":null,)"
    R"("unchangedTrueTopBound":null,"uuid":"","wheels":-1,"wiLogicBranch":0,"wiWheels":-1})";

// Looks the name up in the shared field table and returns the member as text, so that one column
// of strings can hold the expected value of an int, a real, a point or a time alike. Reals come
// out in hexadecimal notation, where 1.5 is 0x1.8p+0, so a comparison is exact to the last bit.
std::string FieldText(const tro::Vehicle& vehicle, const std::string& name) {
  for (const auto& field : rovadezazada_test::VehicleFields())
    if (name == field.name) return field.text(vehicle);
  // A misspelt name in a case table ends the test with this exception instead of comparing against
  // some made-up text.
  throw std::logic_error("no field " + name);
}

// The default record's form with the member `key` replaced by the JSON text `value`, or removed
// when `value` is empty.
Json::Value DefaultFormWith(const char* key, const char* value) {
  // Parsed afresh on each call, so a change made for one case can't reach the next.
  Json::Value json = Parse(kDefaultVehicleText);
  // Removing a member and setting it to null are different inputs: heightM reads as NaN from null
  // but as 0 when the key is gone. The empty string can stand for removal because it is not a JSON
  // text itself.
  if (*value == '\0') json.removeMember(key);
  else json[key] = Parse(value);
  // A key the default form lacks is added by the assignment above, which is how the "f" case gets
  // its extra member.
  return json;
}

// 31 January 2024, 10:00:01 plus the given microseconds. At(0) is written without a fraction,
// while At(5) gets all six digits, .000005.
boost::posix_time::ptime At(int micros) {
  return boost::posix_time::ptime(boost::gregorian::date(2024, 1, 31),
                                  boost::posix_time::hours(10) + boost::posix_time::seconds(1) +
                                      boost::posix_time::microseconds(micros));
}

TEST(VehicleJson, DefaultRecordWritesTheExactTextAndReadsBackUnchanged) {
  const tro::Vehicle vehicle;
  const Json::Value written = asJsonValue(vehicle);
  EXPECT_EQ(Compact(written), kDefaultVehicleText);
  EXPECT_EQ(written.size(), 43u);
  // A real that was never measured comes back unmeasured (NaN), not as a measured 0.
  const tro::Vehicle read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(Parse(kDefaultVehicleText));
  // The records are compared as texts because NaN is not equal to itself: comparing the unmeasured
  // reals as numbers would fail even after a perfect round trip.
  EXPECT_EQ(FieldTexts(read), FieldTexts(vehicle));
}

// A missing key does not leave the member at its default. frameIn starts at -1 and is written so,
// yet reads as 0 here, and hasGoodShield goes from false to indeterminate. Only members that have
// no key in the form keep what the constructor gave them.
TEST(VehicleJson, MissingKeysReadAsTheLibraryConvertsNothing) {
  // Both times have to be present even in this smallest record, since reading a record without
  // enterTime throws, as the malformed cases below show.
  const tro::Vehicle read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(
      Parse(R"({"enterTime":"not-a-date-time","leaveTime":"+infinity"})"));
  for (const char* name : {"frameIn", "type", "tgBorderFrame", "faShieldLevelSign", "marginalType", "wiLogicBranch",
                           "enterDir", "exitDir"})
    EXPECT_EQ(FieldText(read, name), "0") << name;
  // Positive zero, not NaN: for a real, only a key that is present and null means "not measured".
  for (const char* name : {"passLength", "heightM", "faHeightM", "speedPxPerFrame", "avgFrameRate"})
    EXPECT_EQ(FieldText(read, name), "0x0p+0") << name;
  for (const char* name : {"hasInductionLoop", "hasShield", "hasGoodShield"})
    EXPECT_EQ(FieldText(read, name), "indeterminate") << name;
  EXPECT_EQ(FieldText(read, "topBound"), "empty");
  EXPECT_EQ(FieldText(read, "topBoundMarginal"), "false");
  EXPECT_EQ(FieldText(read, "leaveTime"), "+infinity");
  EXPECT_EQ(FieldText(read, "labels"), "{}");
  // Members no key carries keep their defaults.
  for (const char* name : {"bikeScore", "shieldCellHeightPx", "penultimateHeightM", "speedKMH", "coreSide"})
    EXPECT_EQ(FieldText(read, name), FieldText(tro::Vehicle(), name)) << name;
}

// Each case changes one member of a default vehicle, checks the JSON written under its key, then
// sends the whole record through text and back. The two expected columns differ where writing
// loses something: direction 3 goes out as "ERROR" and returns as 0, and an infinite length goes
// out as null and returns as NaN.
TEST(VehicleJson, WrittenValuesAndTheirReadingBack) {
  struct Case {
    const char* what;
    std::function<void(tro::Vehicle&)> set;
    const char* key;
    // Compact JSON text, so a string value includes its quotes and escapes.
    const char* written;
    const char* field;
    // What FieldText gives after the reading, in that function's notation and not in JSON.
    const char* readBack;
  } const cases[] = {
      {"direction out of range", [](tro::Vehicle& v) { v.enterDir = 3; }, "enterDir", R"("ERROR")", "enterDir", "0"},
      {"negative direction", [](tro::Vehicle& v) { v.exitDir = -1; }, "exitDir", R"("ERROR")", "exitDir", "0"},
      {"backward", [](tro::Vehicle& v) { v.exitDir = 1; }, "exitDir", R"("BACKWARD")", "exitDir", "1"},
      {"forward", [](tro::Vehicle& v) { v.enterDir = 2; }, "enterDir", R"("FORWARD")", "enterDir", "2"},
      {"whole second", [](tro::Vehicle& v) { v.enterTime = At(0); }, "enterTime", R"("20240131T100001")",
       "enterTime", "2024-Jan-31 10:00:01"},
      {"five microseconds", [](tro::Vehicle& v) { v.leaveTime = At(5); }, "leaveTime",
       R"("20240131T100001.000005")", "leaveTime", "2024-Jan-31 10:00:01.000005"},
      {"minus infinity", [](tro::Vehicle& v) { v.leaveTime = boost::posix_time::ptime(boost::date_time::neg_infin); },
       "leaveTime", R"("-infinity")", "leaveTime", "-infinity"},
      {"labels in order", [](tro::Vehicle& v) { v.labels = {"b", "a"}; }, "labels", R"(["a","b"])", "labels",
       R"({"a", "b"})"},
      {"point", [](tro::Vehicle& v) { v.unchangedFaTopBound = tro::Vehicle::Point{5, -7}; }, "unchangedFaTopBound",
       R"({"x":5,"y":-7})", "unchangedFaTopBound", "(5, -7)"},
      {"flag true", [](tro::Vehicle& v) { v.hasShield = true; }, "hasShield", "true", "hasShield", "true"},
      {"flag false", [](tro::Vehicle& v) { v.hasInductionLoop = false; }, "hasInductionLoop", "false",
       "hasInductionLoop", "false"},
      {"good shield unknown", [](tro::Vehicle& v) { v.hasGoodShield = boost::logic::indeterminate; },
       "hasGoodShield", "null", "hasGoodShield", "indeterminate"},
      {"measured height", [](tro::Vehicle& v) { v.heightM = 1.5; }, "heightM", "1.5", "heightM", "0x1.8p+0"},
      {"measured zero", [](tro::Vehicle& v) { v.faHeightM = 0.0; }, "faHeightM", "0.0", "faHeightM", "0x0p+0"},
      {"infinite length", [](tro::Vehicle& v) { v.passLength = kInfinity; }, "passLength", "null", "passLength",
       "NaN"},
      {"minus infinite speed", [](tro::Vehicle& v) { v.speedPxPerFrame = -kInfinity; }, "speedPxPerFrame", "null",
       "speedPxPerFrame", "NaN"},
      {"marginal", [](tro::Vehicle& v) { v.faTopBoundMarginal = true; }, "faTopBoundMarginal", "true",
       "faTopBoundMarginal", "true"},
      {"texts", [](tro::Vehicle& v) { v.comment = "a \"b\"\n"; }, "comment", R"("a \"b\"\n")", "comment",
       "\"a \"b\"\n\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tro::Vehicle vehicle;
    c.set(vehicle);
    const Json::Value written = asJsonValue(vehicle);
    EXPECT_EQ(Compact(written[c.key]), c.written);
    // The record is printed and parsed again rather than handed straight to the reader, so the
    // reader gets the value kinds that the parser produces.
    const tro::Vehicle read = ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(Parse(Compact(written)));
    EXPECT_EQ(FieldText(read, c.field), c.readBack);
  }
}

// The reader on the default record's form with one member replaced or removed.
TEST(VehicleJson, ReadingEachKindOfValue) {
  // The rows pin the conversions: reals are cut towards zero for an int (3.9 gives 3, -3.9 gives
  // -3), repeated labels collapse into one, labels that are not an array read as an empty set, and
  // direction names must match in case.
  struct Case {
    const char* key;
    const char* value;
    // Named apart from the key because the last row needs it: an unknown member "f" is set, and
    // frameIn is checked to be still -1.
    const char* field;
    const char* read;
  } const cases[] = {
      {"labels", R"(["x","x"])", "labels", R"({"x"})"},
      {"labels", R"([1,true,"a"])", "labels", R"({"1", "a", "true"})"},
      {"labels", R"("a")", "labels", "{}"},
      {"labels", R"({"a":"b"})", "labels", "{}"},
      {"topBound", R"({"x":5})", "topBound", "(5, 0)"},
      {"topBound", R"({"y":-2,"z":9})", "topBound", "(0, -2)"},
      {"topBound", "null", "topBound", "empty"},
      {"topBound", "", "topBound", "empty"},
      {"type", "3.9", "type", "3"},
      {"type", "-3.9", "type", "-3"},
      {"type", "true", "type", "1"},
      {"type", "null", "type", "0"},
      {"type", "", "type", "0"},
      {"heightM", "null", "heightM", "NaN"},
      {"heightM", "", "heightM", "0x0p+0"},
      {"heightM", "2", "heightM", "0x1p+1"},
      {"heightM", "true", "heightM", "0x1p+0"},
      {"heightM", "0.1", "heightM", "0x1.999999999999ap-4"},
      {"heightM", "-1e308", "heightM", "-0x1.1ccf385ebc8ap+1023"},
      {"enterDir", R"("FORWARD")", "enterDir", "2"},
      {"enterDir", R"("forward")", "enterDir", "0"},
      {"enterDir", R"("ERROR")", "enterDir", "0"},
      {"enterDir", "2", "enterDir", "0"},
      {"exitDir", R"("BACKWARD")", "exitDir", "1"},
      {"hasShield", "0", "hasShield", "false"},
      {"hasShield", "1.5", "hasShield", "true"},
      {"hasShield", "", "hasShield", "indeterminate"},
      {"topBoundMarginal", "null", "topBoundMarginal", "false"},
      {"topBoundMarginal", "7", "topBoundMarginal", "true"},
      {"uuid", "12", "uuid", R"("12")"},
      {"comment", "null", "comment", R"("")"},
      {"enterTime", R"("20240131T100001,5")", "enterTime", "2024-Jan-31 10:00:01.500000"},
      {"leaveTime", R"("maximum-date-time")", "leaveTime", "9999-Dec-31 23:59:59.999999"},
      {"f", "12", "frameIn", "-1"},
  };
  for (const auto& c : cases) {
    // A removed member shows up in the trace as a key with nothing after the colon.
    SCOPED_TRACE(::testing::Message() << c.key << ": " << c.value);
    const Json::Value json = DefaultFormWith(c.key, c.value);
    EXPECT_EQ(FieldText(ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(json), c.field), c.read);
  }
}

// The reader lets the exceptions of jsoncpp and Boost through unchanged, so callers have to expect
// three unrelated families. The catch clauses below don't overlap, because none of the three types
// derives from another, and their order doesn't matter.
TEST(VehicleJson, MalformedValuesRaiseTheLibrarysErrors) {
  // Says which catch clause a case must end in, so an error of the wrong family fails even if its
  // text matches.
  enum class Kind { Json, Time, Cast };
  struct Case {
    const char* key;
    const char* value;
    Kind kind;
    // For integers the message tells how the parser stored the number: 1e10 is a double,
    // 4294967295 (2^32 - 1) fits a signed 64-bit value but not an int, and 18446744073709551615
    // (2^64 - 1) fits only the unsigned one.
    const char* message;
  } const cases[] = {
      {"type", R"("3")", Kind::Json, "Value is not convertible to Int."},
      {"frameIn", "[]", Kind::Json, "Value is not convertible to Int."},
      {"wheels", "1e10", Kind::Json, "double out of Int range"},
      {"wheels", "4294967295", Kind::Json, "LargestInt out of Int range"},
      {"wheels", "18446744073709551615", Kind::Json, "LargestUInt out of Int range"},
      {"tgBorderFrame", "-9223372036854775808", Kind::Json, "LargestInt out of Int range"},
      {"heightM", R"("1")", Kind::Json, "Value is not convertible to double."},
      {"avgFrameRate", "{}", Kind::Json, "Value is not convertible to double."},
      {"enterDir", "[]", Kind::Json, "Type is not convertible to string"},
      {"hasShield", R"("yes")", Kind::Json, "Value is not convertible to bool."},
      {"faTopBoundMarginal", "[]", Kind::Json, "Value is not convertible to bool."},
      {"topBound", "5", Kind::Json, "in Json::Value::find(begin, end): requires objectValue or nullValue"},
      {"topBound", "[1,2]", Kind::Json, "in Json::Value::find(begin, end): requires objectValue or nullValue"},
      {"topBound", R"({"x":"1"})", Kind::Json, "Value is not convertible to Int."},
      {"labels", R"(["a",{}])", Kind::Json, "Type is not convertible to string"},
      {"uuid", "{}", Kind::Json, "Type is not convertible to string"},
      {"enterTime", "", Kind::Time, "Day of month value is out of range 1..31"},
      {"leaveTime", "null", Kind::Time, "Day of month value is out of range 1..31"},
      {"enterTime", R"("20241331T100001")", Kind::Time, "Month number is out of range 1..12"},
      {"leaveTime", R"("abc")", Kind::Cast, "bad lexical cast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << ": " << c.value);
    const Json::Value json = DefaultFormWith(c.key, c.value);
    try {
      ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(json);
      // Reached only when the reading did not throw. The failure is recorded and the loop goes on
      // with the next case.
      ADD_FAILURE() << "read";
    } catch (const Json::LogicError& e) {
      EXPECT_EQ(c.kind, Kind::Json);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const boost::bad_lexical_cast& e) {
      EXPECT_EQ(c.kind, Kind::Cast);
      // Only a part is compared, since Boost's full text goes on after these words. The other two
      // families are compared whole.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(c.kind, Kind::Time);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The null case matters most: jsoncpp allows member lookup in a null value as if it were an empty
// object. Reading on would then end in the out_of_range of the missing time, so a LogicError shows
// that the record's type itself was refused.
TEST(VehicleJson, OnlyAnObjectIsARecord) {
  for (const char* text : {"null", "5", R"("x")", "[]", "[{}]", "true"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ConvertibleFromJsonTraits<tro::Vehicle>::fromJson(Parse(text)), Json::LogicError);
  }
}

TEST(VehicleJson, WritingIntoAValueKeepsOtherMembersOfAnObjectOnly) {
  Json::Value target = Parse(R"({"f":12,"type":99})");
  tro::Vehicle vehicle;
  vehicle.type = 4;
  ConvertibleToJsonTraits<tro::Vehicle>::asJsonValueInplace(target, vehicle);
  EXPECT_EQ(target["f"], Json::Value(12));
  EXPECT_EQ(target["type"], Json::Value(4));
  // The 43 members of the form plus the foreign "f"; "type" was already there and is overwritten,
  // not added.
  EXPECT_EQ(target.size(), 44u);
  // A target that is not an object has nothing to keep, so it is replaced and must end up as
  // exactly the default text. An old array element or string must not survive.
  for (const char* other : {"[1]", "7", "null", R"("f")"}) {
    Json::Value replaced = Parse(other);
    ConvertibleToJsonTraits<tro::Vehicle>::asJsonValueInplace(replaced, tro::Vehicle());
    EXPECT_EQ(Compact(replaced), kDefaultVehicleText) << other;
  }
}

TEST(JsonForms, ScalarsAndEnsureValueType) {
  EXPECT_EQ(Compact(asJsonValue(5)), "5");
  EXPECT_EQ(Compact(asJsonValue(-0.25)), "-0.25");
  for (const double nonFinite : {kNaN, kInfinity, -kInfinity}) EXPECT_TRUE(asJsonValue(nonFinite).isNull());
  // What the library would write for an infinity on its own, and its own reader refuses.
  EXPECT_EQ(Compact(Json::Value(kInfinity)), "1e+9999");
  EXPECT_THROW(Parse("1e+9999"), std::runtime_error);
  EXPECT_EQ(Compact(asJsonValue(std::optional<ruvo::TPoint<int>>())), "null");
  EXPECT_EQ(Compact(asJsonValue(std::optional<ruvo::TPoint<int>>({3, 4}))), R"({"x":3,"y":4})");

  Json::Value object = Parse(R"({"a":1})");
  // The type already matches, so the content stays. With a different type, as in the next call,
  // the content is dropped for the empty value of the type asked for.
  ensureValueType(object, Json::objectValue);
  EXPECT_EQ(Compact(object), R"({"a":1})");
  ensureValueType(object, Json::arrayValue);
  EXPECT_EQ(Compact(object), "[]");
  Json::Value number(3);
  ensureValueType(number, Json::intValue);
  EXPECT_EQ(number, Json::Value(3));
  ensureValueType(number, Json::stringValue);
  EXPECT_EQ(number, Json::Value(""));
}

// The directions follow the vehicle's rule: 2 is "FORWARD", and 7, outside the known range, is
// "ERROR". Writing into an object that already has members keeps them.
TEST(JsonForms, ExitSummary) {
  tro::DizVehicle summary;
  EXPECT_EQ(Compact(asJsonValue(summary)),
            R"({"enterDir":"UNKNOWN","exitDir":"UNKNOWN","hasInductionLoop":null,"hasShield":null,"uuid":""})");
  summary = tro::DizVehicle{"4f1c", 2, 7, true, false};
  Json::Value target = Parse(R"({"f":3})");
  ConvertibleToJsonTraits<tro::DizVehicle>::asJsonValueInplace(target, summary);
  EXPECT_EQ(Compact(target),
            R"({"enterDir":"FORWARD","exitDir":"ERROR","f":3,"hasInductionLoop":true,"hasShield":false,"uuid":"4f1c"})");
}

// Optional keys depend on the values. Type -1 and id 0 are left out, while type 0 and id -4 are
// written. "rejected" appears only when true. A cascadeId of 3 alone, or a cascadeScaleId of 2
// alone, brings in the whole vjInstanceId with its zeros. realSize is left out for 0, -1 and NaN
// but written as null for infinity, whereas score is present in every case and null when not
// finite.
TEST(JsonForms, Wheels) {
  struct Case {
    // Filled by position: type, id, x, y, size, score, realSize, cascadeId, cascadeScaleId,
    // groupId, rejected. Reordering the struct's members would silently shift these values.
    tro::Wheel wheel;
    const char* text;
  } const cases[] = {
      {{-1, 0, 10, 20, 40, 0.5, 0.0, 0, 0, 0, false}, R"({"score":0.5,"size":40,"x":10,"y":20})"},
      {{2, 7, 1, 2, 3, 0.25, 0.75, 3, 0, 0, true},
       R"({"id":7,"realSize":0.75,"rejected":true,"score":0.25,"size":3,"type":2,)"
       R"("vjInstanceId":{"cascadeId":3,"cascadeScaleId":0,"groupId":0},"x":1,"y":2})"},
      {{0, -4, 0, 0, 0, kNaN, -1.0, -3, -1, 5, false},
       R"({"id":-4,"score":null,"size":0,"type":0,"vjInstanceId":{"cascadeId":-3,"cascadeScaleId":-1,"groupId":5},)"
       R"("x":0,"y":0})"},
      {{-1, 0, 1, 1, 1, kInfinity, kInfinity, 0, 2, 0, false},
       R"({"realSize":null,"score":null,"size":1,"vjInstanceId":{"cascadeId":0,"cascadeScaleId":2,"groupId":0},)"
       R"("x":1,"y":1})"},
      {{-1, 0, 1, 1, 1, 1.0, kNaN, 0, 0, 0, false}, R"({"score":1.0,"size":1,"x":1,"y":1})"},
      {{-1, 0, 5, 6, 7, 0.5, 0.0, 0, 3, 0, false},
       R"({"score":0.5,"size":7,"vjInstanceId":{"cascadeId":0,"cascadeScaleId":3,"groupId":0},"x":5,"y":6})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Compact(asJsonValue(c.wheel)), c.text);
  Json::Value target = Parse(R"({"f":1})");
  ConvertibleToJsonTraits<tro::Wheel>::asJsonValueInplace(target, cases[0].wheel);
  EXPECT_EQ(Compact(target), R"({"f":1,"score":0.5,"size":40,"x":10,"y":20})");
}

// Unlike the vehicle, wheel and exit summary forms, this one does not merge: "f" is gone after the
// first write, and an empty optional turns the filled object into null.
TEST(JsonForms, WheelDetectionSummaryReplacesItsTarget) {
  const std::optional<tro::WheelDetectionInfo> info = tro::WheelDetectionInfo{{1, 2, 3, 4}, 300};
  Json::Value target = Parse(R"({"f":1})");
  ConvertibleToJsonTraits<std::optional<tro::WheelDetectionInfo>>::asJsonValueInplace(target, info);
  EXPECT_EQ(Compact(target), R"({"minWheelBottomY":300,"rect":{"h":4,"w":3,"x":1,"y":2}})");
  ConvertibleToJsonTraits<std::optional<tro::WheelDetectionInfo>>::asJsonValueInplace(target, std::nullopt);
  EXPECT_EQ(Compact(target), "null");
}

// Before any frame the shortest interval has no finite value and is written as null, while the
// longest starts at 0. Non-finite moments become null one by one, so the array keeps its four
// places.
TEST(JsonForms, FrameTimeStatistics) {
  const tro::FpsStats atStreamStart;
  EXPECT_EQ(Compact(asJsonValue(atStreamStart)),
            R"({"duration_s":0.0,"frame_count":0,"max_dt":0.0,"min_dt":null,"moments":[0.0,0.0,0.0,0.0]})");
  const tro::FpsStats filled{3, 2.5, 0.25, 0.5, {1.0, kNaN, -kInfinity, 0.125}};
  EXPECT_EQ(Compact(asJsonValue(filled)),
            R"({"duration_s":2.5,"frame_count":3,"max_dt":0.5,"min_dt":0.25,"moments":[1.0,null,null,0.125]})");
}

TEST(JsonForms, ShieldCellGeometry) {
  using tro::shieldcontroller::CELL_BLACK;
  using tro::shieldcontroller::CELL_UNDEFINED;
  using tro::shieldcontroller::CELL_WHITE;
  // A default geometry still writes all five keys, with empty arrays rather than null.
  EXPECT_EQ(Compact(asJsonValue(tro::shieldcontroller::CellsGeometry())),
            R"({"cells":[],"invert":[],"is_overexposed":false,"is_visible":false,"points":[]})");
  tro::shieldcontroller::CellsGeometry geometry;
  geometry.cells = {{CELL_WHITE, CELL_BLACK}, {CELL_UNDEFINED, CELL_WHITE}};
  // The rows are written as they stand: the empty third one becomes [] and is not skipped, and the
  // number of rows need not match the two rows of cells.
  geometry.points = {{{0, 0}, {10, 1}, {20, 2}}, {{0, 10}, {10, 11}, {20, 12}}, {}};
  geometry.invert = {true, false, false};
  geometry.isOverexposed = true;
  Json::Value target = Parse(R"({"f":1})");
  ConvertibleToJsonTraits<tro::shieldcontroller::CellsGeometry>::asJsonValueInplace(target, geometry);
  // Cells are written as numbers: white is 0, black is 1 and undefined is 2, so the second row,
  // undefined then white, reads [2,0].
  EXPECT_EQ(Compact(target),
            R"({"cells":[[0,1],[2,0]],"f":1,"invert":[true,false,false],"is_overexposed":true,"is_visible":false,)"
            R"("points":[[{"x":0,"y":0},{"x":10,"y":1},{"x":20,"y":2}],[{"x":0,"y":10},{"x":10,"y":11},)"
            R"({"x":20,"y":12}],[]]})");
}

}  // namespace
