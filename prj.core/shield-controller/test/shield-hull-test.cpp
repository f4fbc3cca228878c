/*
 * Checks the bounding rectangle that the controller computes from four shield vertices, running
 * one test body over a table of named cases.
 */
#include "shield-controller/shield-controller.h"

#include <gtest/gtest.h>

namespace {

using tro::shieldcontroller::ShieldController;

struct HullCase {
  const char* name;
  std::array<ruvo::TPoint<int>, 4> points;
  // Left, top, width, height; sizes are max minus min, so Skewed gives 112 - 8 = 104 by 80 - 20 =
  // 60.
  ruvo::TRect<int> hull;
};

class ShieldHull : public testing::TestWithParam<HullCase> {};

TEST_P(ShieldHull, SpansTheVerticesWithoutPlusOne) {
  // No case expects -7, so a field left unwritten fails the comparison.
  ruvo::TRect<int> rect{-7, -7, -7, -7};
  EXPECT_EQ(ShieldController::calcShieldRectangleHull(rect, GetParam().points), 0);
  EXPECT_EQ(rect, GetParam().hull);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShieldHull,
    testing::Values(HullCase{"Skewed", {{{10, 20}, {110, 22}, {112, 80}, {8, 78}}}, {8, 20, 104, 60}},
                    HullCase{"Point", {{{5, 6}, {5, 6}, {5, 6}, {5, 6}}}, {5, 6, 0, 0}},
                    // The order of the vertices does not matter, nor do negative coordinates.
                    HullCase{"Mirrored", {{{-3, 40}, {-30, 41}, {-29, 2}, {-2, 1}}}, {-30, 1, 28, 40}}),
    [](const testing::TestParamInfo<HullCase>& param) { return std::string(param.param.name); });

}  // namespace
