// The control texts of core-sim and the vehicle texts it reports, without a process.
#include "core-sim/sim-control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "variable-protocol/vehicle-text.h"

namespace {

using core_sim::PassSpec;

// Checks both directions of core-sim's text interface. Control texts go through the parsers, which
// must either fill their output or return false; parsePass and parseTraffic also put the refused
// field's name in the error string. Passes then go through passReports, and the resulting texts
// are read back with the encp deserializer, so the writer is tested against a real reader rather
// than only against fixed strings. Cases are mostly tables run in a loop, with the input streamed
// into the failure message to show which row broke.
struct FieldsCase {
  const char* text;
  bool ok;
  // Compared only when ok is true; what a refused text leaves in the output is not pinned.
  core_sim::Fields fields;
};

// A value may be empty but a name may not, and one bad piece refuses the whole text: "a=1&" fails
// because the trailing ampersand opens an empty field.
TEST(SimControl, FieldsSplitAtAmpersandsAndFirstEquals) {
  const FieldsCase cases[] = {
      {"a=1", true, {{"a", "1"}}},
      {"a=1&b=", true, {{"a", "1"}, {"b", ""}}},
      {"a=x=y&b=2", true, {{"a", "x=y"}, {"b", "2"}}},
      {"", false, {}},
      {"a", false, {}},
      {"=1", false, {}},
      {"a=1&", false, {}},
      {"a=1&&b=2", false, {}},
  };
  for (const FieldsCase& c : cases) {
    core_sim::Fields fields;
    EXPECT_EQ(core_sim::parseFields(c.text, fields), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(fields, c.fields) << c.text;
    }
  }
}

TEST(SimControl, WordsIgnoreLetterCaseOnly) {
  // The number is 1 for true, 0 for false and -1 for refused. "true " with its trailing space is
  // refused, so callers get no trimming.
  const std::pair<const char*, int> cases[] = {{"true", 1}, {"TRUE", 1}, {"False", 0}, {"false", 0},
                                               {"yes", -1}, {"1", -1},   {"", -1},     {"true ", -1}};
  for (const auto& [text, expected] : cases) {
    bool value = false;
    const bool ok = core_sim::parseWord(text, value);
    EXPECT_EQ(ok, expected >= 0) << text;
    if (ok) {
      EXPECT_EQ(value, expected == 1) << text;
    }
  }
}

TEST(SimControl, PassFieldsAreTakenOrNamedAsRefused) {
  PassSpec pass;
  std::string error;
  ASSERT_TRUE(core_sim::parsePass(
      "uuid=u-1&class=2&wheels=2&enterDir=2&exitDir=1&merged=1:2,3:3&marginalType=2&topBoundMarginal=1"
      "&faTopBoundMarginal=0&wheelHeuristic=1&loop=1&shield=0",
      pass, error));
  EXPECT_EQ(pass.uuid, "u-1");
  EXPECT_EQ(pass.type, 2);
  EXPECT_EQ(pass.enterDir, 2);
  EXPECT_EQ(pass.exitDir, 1);
  ASSERT_EQ(pass.merged.size(), 2u);
  EXPECT_EQ(pass.merged[1].type, 3);
  EXPECT_EQ(pass.merged[1].wheels, 3);
  EXPECT_EQ(pass.marginalType, 2);
  EXPECT_TRUE(pass.topBoundMarginal);
  EXPECT_FALSE(pass.faTopBoundMarginal);
  EXPECT_TRUE(pass.wheelHeuristic);
  EXPECT_TRUE(static_cast<bool>(pass.loop));
  // A tribool converts to true only when it is definitely true, so negating first tells a shield
  // set to 0 from one left indeterminate; EXPECT_FALSE on the shield itself would accept both.
  EXPECT_TRUE(static_cast<bool>(!pass.shield));

  // An empty text is a valid pass here, although parseFields refuses it. The same object is reused
  // on purpose: the uuid "u-1" and loop=1 from above must be gone, so parsing resets the pass.
  ASSERT_TRUE(core_sim::parsePass("", pass, error));
  EXPECT_TRUE(pass.uuid.empty());
  EXPECT_TRUE(boost::logic::indeterminate(pass.loop));

  // The second item is the expected error. Splitting comes before the field checks: "class=2&&x=1"
  // is reported as malformed, not as the unknown field x.
  const std::pair<const char*, const char*> refused[] = {
      {"class=x", "class"},        {"wheels=", "wheels"},
      {"enterDir=2b", "enterDir"}, {"merged=1", "merged"},
      {"merged=1:2,", "merged"},   {"loop=2", "loop"},
      {"colour=red", "colour"},    {"uuid=", "uuid"},
      {"class", "malformed text"}, {"class=2&&x=1", "malformed text"}};
  for (const auto& [text, field] : refused) {
    EXPECT_FALSE(core_sim::parsePass(text, pass, error)) << text;
    EXPECT_EQ(error, field) << text;
  }
}

TEST(SimControl, TrafficNeedsCountAndRateInRange) {
  core_sim::TrafficSpec traffic;
  std::string error;
  ASSERT_TRUE(core_sim::parseTraffic("count=1000&rate=100", traffic, error));
  EXPECT_EQ(traffic.count, 1000);
  EXPECT_EQ(traffic.ratePerSecond, 100.0);
  ASSERT_TRUE(core_sim::parseTraffic("rate=0.5&count=1", traffic, error));
  EXPECT_EQ(traffic.ratePerSecond, 0.5);
  // Both fields are required, and unlike a pass an empty text is refused. The nan row matters
  // because every ordered comparison with NaN is false, so a check that only rejects values
  // outside the limits would let it through.
  const std::pair<const char*, const char*> refused[] = {{"count=10", "rate"},         {"rate=10", "count"},
                                                         {"count=0&rate=1", "count"},  {"count=5&rate=0", "rate"},
                                                         {"count=5&rate=nan", "rate"}, {"count=5&rate=20000", "rate"},
                                                         {"count=5&rate=1&x=1", "x"},  {"", "malformed text"}};
  for (const auto& [text, field] : refused) {
    EXPECT_FALSE(core_sim::parseTraffic(text, traffic, error)) << text;
    EXPECT_EQ(error, field) << text;
  }
}

TEST(SimControl, TrafficClassAndWheelsFollowThePassNumber) {
  const PassSpec pass = core_sim::trafficPass("x-7", 7);
  EXPECT_EQ(pass.uuid, "x-7");
  EXPECT_EQ(pass.type, 4);
  EXPECT_EQ(pass.wheels, 4);
  EXPECT_EQ(pass.enterDir, 2);
  EXPECT_EQ(pass.exitDir, 2);
  // Starts at 1 and covers many numbers, so a change to the class or wheel pattern cannot leave
  // the accepted ranges unnoticed.
  for (long n = 1; n < 100; ++n) {
    EXPECT_GE(core_sim::trafficClass(n), 1);
    EXPECT_LE(core_sim::trafficClass(n), 4);
    EXPECT_GE(core_sim::trafficWheels(n), 2);
  }
}

struct Decoded {
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed decode
// the caller therefore goes on with whatever the reader filled in.
Decoded decode(const std::string& text) {
  Decoded d;
  EXPECT_EQ(encp::qelEncpDeserializeVehicle(&d.vehicle, &d.merged, text.c_str()), 0) << text;
  return d;
}

TEST(SimControl, APassIsReportedAsEnterExitAndResultOfItsAxis) {
  PassSpec pass;
  std::string error;
  ASSERT_TRUE(core_sim::parsePass(
      "uuid=p-1&class=2&wheels=2&merged=1:2,3:3&marginalType=2&topBoundMarginal=1&wheelHeuristic=1&loop=1", pass,
      error));
  const std::vector<core_sim::Report> reports = core_sim::passReports(pass, "post", "right");
  // Must stop the test on failure, since the reports are indexed below; their order is enter,
  // exit, result.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].variable, "postEnterEvent");
  EXPECT_EQ(reports[1].variable, "postExitEvent");
  EXPECT_EQ(reports[2].variable, "newVehiclePost");

  const Decoded enter = decode(reports[0].text);
  EXPECT_EQ(enter.vehicle.uuid, "p-1");
  EXPECT_EQ(enter.vehicle.coreSide, "right");
  // The pass has class 2, but the enter and exit reports leave the type at -1; only the result
  // carries it.
  EXPECT_EQ(enter.vehicle.type, -1);
  EXPECT_EQ(enter.vehicle.enterDir, 0);

  const Decoded exit = decode(reports[1].text);
  // The pass text names no direction, so this 2 is the default a parsed pass gets.
  EXPECT_EQ(exit.vehicle.enterDir, 2);
  EXPECT_EQ(exit.vehicle.exitDir, 2);
  EXPECT_TRUE(static_cast<bool>(exit.vehicle.hasInductionLoop));
  EXPECT_TRUE(boost::logic::indeterminate(exit.vehicle.hasShield));
  EXPECT_EQ(exit.vehicle.type, -1);

  const Decoded result = decode(reports[2].text);
  EXPECT_EQ(result.vehicle.uuid, "p-1");
  EXPECT_EQ(result.vehicle.type, 2);
  EXPECT_EQ(result.vehicle.wheels, 2);
  EXPECT_EQ(result.vehicle.marginalType, 2);
  EXPECT_TRUE(result.vehicle.topBoundMarginal);
  EXPECT_FALSE(result.vehicle.faTopBoundMarginal);
  EXPECT_TRUE(result.vehicle.distanceBetweenWheelsHeuristicFired);
  EXPECT_EQ(result.vehicle.coreSide, "right");
  ASSERT_EQ(result.merged.size(), 2u);
  EXPECT_EQ(result.merged[0].type, 1);
  EXPECT_EQ(result.merged[0].wheels, 2);
  EXPECT_EQ(result.merged[1].type, 3);
  EXPECT_EQ(result.merged[1].wheels, 3);

  EXPECT_EQ(core_sim::passReports(pass, "pre", "left")[2].variable, "newVehiclePre");
}

// The text has words for the three known codes and "ERROR" for any other, which the reader takes
// as unknown: an erroneous code reaches the dispatcher as 0.
TEST(SimControl, DirectionCodesTravelAsTheTextWritesThem) {
  const struct {
    int code;
    const char* word;
    int decoded;
  } cases[] = {{0, "UNKNOWN", 0}, {1, "BACKWARD", 1}, {2, "FORWARD", 2}, {3, "ERROR", 0}, {-1, "ERROR", 0}};
  for (const auto& c : cases) {
    PassSpec pass;
    pass.uuid = "d";
    pass.enterDir = c.code;
    pass.exitDir = 2;
    const std::string text = core_sim::passReports(pass, "pre", "left")[2].text;
    // The word is checked apart from the decoded code because decoding loses the difference: 0 and
    // 3 both come back as 0.
    EXPECT_NE(text.find(std::string("<enterDir>") + c.word + "</enterDir>"), std::string::npos) << text;
    EXPECT_EQ(decode(text).vehicle.enterDir, c.decoded) << c.code;
  }
}

TEST(SimControl, ReportLineIsOneJsonObject) {
  // The newline must come out as an escape, or one record would spread over two lines and break
  // readers that parse line by line. The comparison is on text, so key order counts too.
  EXPECT_EQ(core_sim::reportLine("a\"b\\c\n", "preEnterEvent", 5, 7, 0, 0),
            R"({"uuid":"a\"b\\c\u000a","variable":"preEnterEvent","startNs":5,"ns":7,"result":0,"resCode":0})");
  // A missing resCode is written as null, keeping it distinct from a real 0.
  EXPECT_EQ(core_sim::reportLine("", "forceCoreCheck", 1, 2, -4, std::nullopt),
            R"({"uuid":"","variable":"forceCoreCheck","startNs":1,"ns":2,"result":-4,"resCode":null})");
}

}  // namespace
