/*
 * Checks how a scene argument of the form scenario:seeds:vehicles is parsed, where seeds are
 * single numbers, inclusive ranges or a comma-separated mix, and that malformed text throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "wheel-models/model-training.h"

namespace {

struct SpecCase {
  std::string text;
  std::string scenario;
  std::vector<std::uint64_t> seeds;
  int vehicles;
};

class SceneSpecTest : public testing::TestWithParam<SpecCase> {};

TEST_P(SceneSpecTest, ReadsNameSeedsAndVehicles) {
  const SpecCase& c = GetParam();
  const wheel_models::SceneSpec spec = wheel_models::parseSceneSpec(c.text);
  EXPECT_EQ(spec.scenario, c.scenario);
  EXPECT_EQ(spec.seeds, c.seeds);
  EXPECT_EQ(spec.vehicles, c.vehicles);
}

INSTANTIATE_TEST_SUITE_P(Specs, SceneSpecTest,
                         testing::Values(SpecCase{"demo:101:20", "demo", {101}, 20},
                                         SpecCase{"hard:101-103:40", "hard", {101, 102, 103}, 40},
                                         SpecCase{"weather:201,205,210-211:5", "weather", {201, 205, 210, 211}, 5}));

// The texts cover missing parts, an empty seed list, a descending range, zero vehicles, letters
// after a number, and a range that is well formed but spans 4900 seeds.
TEST(SceneSpec, RefusesMalformedText) {
  for (const char* text : {"demo", "demo:101", "demo::20", "demo:103-101:20", "demo:101:0", "demo:1x:20",
                           "demo:101:20x", "demo:101-5000:20"})
    EXPECT_THROW(wheel_models::parseSceneSpec(text), std::exception) << text;
}

}  // namespace
