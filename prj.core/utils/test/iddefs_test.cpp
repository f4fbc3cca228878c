/*
 * Pins the texts from which lane, application and core identifiers are built. A direction text is
 * parsed to an enumeration value, whose postfix goes directly after the lane number; the builders
 * then add further parts with "_". Each longer identifier begins with the shorter one, so a change
 * to the instance id shows up in all of them. A direction that is not recognised ends in
 * IdDefsException, whether it comes in as text or as an enumeration value.
 */
#include "utils/iddefs.h"

#include <gtest/gtest.h>

#include <string>

namespace tro::utils {
namespace {

using OptText = boost::optional<std::string>;

TEST(LaneDirection, TextsAndPostfixesRoundTrip) {
  EXPECT_EQ(setLaneDirectionFromStr("forward"), LaneDirectionType::Forward);
  EXPECT_EQ(setLaneDirectionFromStr("backward"), LaneDirectionType::Backward);
  EXPECT_EQ(static_cast<int>(LaneDirectionType::Forward), 1);
  EXPECT_EQ(static_cast<int>(LaneDirectionType::Backward), 2);
  EXPECT_EQ(laneDirectionToStr(LaneDirectionType::Forward), "forward");
  EXPECT_EQ(laneDirectionToStr(LaneDirectionType::Backward), "backward");
  // Forward has an empty postfix, so an identifier with "forward" equals one without a direction.
  EXPECT_EQ(getLaneDirectionPostfix(LaneDirectionType::Forward), "");
  EXPECT_EQ(getLaneDirectionPostfix(LaneDirectionType::Backward), "b");
}

TEST(LaneDirection, BadTextThrowsWithFullMessage) {
  // Matching is exact: other letter case, surrounding spaces and the postfix "b" are all refused.
  for (const std::string text : {"Forward", "", "BACKWARD", " forward", "forward ", "b"}) {
    SCOPED_TRACE(text);
    try {
      setLaneDirectionFromStr(text);
      // Reached only when nothing was thrown. ADD_FAILURE does not end the test, so the remaining
      // texts are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const IdDefsException& e) {
      EXPECT_EQ(std::string(e.what()), "core id settings error: bad lane direction type: " + text);
    }
  }
}

TEST(LaneDirection, ValueOutsideEnumerationThrows) {
  // Forward is 1 and Backward is 2, so 3 matches neither and must not fall through to some default
  // text.
  const auto bad = static_cast<LaneDirectionType>(3);
  EXPECT_THROW(laneDirectionToStr(bad), IdDefsException);
  EXPECT_THROW(getLaneDirectionPostfix(bad), IdDefsException);
}

TEST(IdDefsException, IsRuntimeErrorWithPrefix) {
  const IdDefsException e("x");
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), "core id settings error: x");
}

// `instance` is the expected instance id and also the start of the expected application and core
// ids.
struct IdCase {
  const char* location;
  int lane;
  OptText direction;
  const char* instance;
};

TEST(Identifiers, InstanceAppAndCoreIdsExtendEachOther) {
  // The lane is padded with zeros to two characters and never cut: 5 gives "05", 123 stays "123".
  // The minus sign counts towards the width, so -5 stays "-5".
  const IdCase cases[] = {
      {"L7", 5, boost::none, "L7_05"},
      {"L7", 5, OptText("forward"), "L7_05"},
      {"L7", 5, OptText("backward"), "L7_05b"},
      {"L7", 0, boost::none, "L7_00"},
      {"L7", 0, OptText("backward"), "L7_00b"},
      {"L7", 0, OptText("forward"), "L7_00"},
      {"L7", 123, boost::none, "L7_123"},
      {"L7", 123, OptText("backward"), "L7_123b"},
      {"L7", -5, boost::none, "L7_-5"},
      // Texts are inserted unchanged, even empty or holding the separator.
      {"", 9, boost::none, "_09"},
      {"a_b ", 10, boost::none, "a_b _10"},
  };
  for (const IdCase& c : cases) {
    SCOPED_TRACE(c.instance);
    EXPECT_EQ(getInstanceId(c.location, c.lane, c.direction), c.instance);
    EXPECT_EQ(getAppId(c.location, c.lane, c.direction, "pre"), std::string(c.instance) + "_pre");
    EXPECT_EQ(getCoreId(c.location, c.lane, c.direction, "post", "right"),
              std::string(c.instance) + "_post_right");
  }
}

TEST(Identifiers, AxisAndSideExamples) {
  EXPECT_EQ(getAppId("L7", 5, OptText("backward"), "pre"), "L7_05b_pre");
  EXPECT_EQ(getCoreId("L7", 5, OptText("backward"), "pre", "left"), "L7_05b_pre_left");
  EXPECT_EQ(getCoreId("L7", 5, boost::none, "post", "right"), "L7_05_post_right");
  EXPECT_EQ(getCoreSubId("pre", "left"), "pre_left");
  EXPECT_EQ(getCoreSubId("post", "right"), "post_right");
  // The separator is inserted even between empty parts.
  EXPECT_EQ(getCoreSubId("", ""), "_");
}

TEST(Identifiers, BadDirectionThrowsFromEveryBuilder) {
  const OptText bad("sideways");
  EXPECT_THROW(getInstanceId("L7", 0, bad), IdDefsException);
  EXPECT_THROW(getAppId("L7", 0, bad, "pre"), IdDefsException);
  EXPECT_THROW(getCoreId("L7", 0, bad, "pre", "left"), IdDefsException);
  // An empty text is still a given direction and throws; only boost::none means that there is
  // none.
  EXPECT_THROW(getInstanceId("L7", 0, OptText("")), IdDefsException);
}

}  // namespace
}  // namespace tro::utils
