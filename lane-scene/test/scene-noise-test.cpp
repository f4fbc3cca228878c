// The scene's pictures to the bit: the vectorised noise against the one-draw-at-a-time rule at
// every row length around its steps, and frames of the demo and hard scenes, both axes, against
// the MD5 sums FFmpeg's framemd5 gave for movies lane-movie made of them (light constant, ramped
// and stepped; vehicles in view and an empty road).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/scene-noise.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/two-axes.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/movies.h"

namespace {

using lane_scene::SeededRandom;

TEST(SceneNoise, VectorRowsAreTheDrawsOneByOne) {
  const std::vector<int> counts = {0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 18, 31, 32, 33, 47, 48, 49, 2255, 2256, 2257};
  // Deviations of the scenes (0.5 .. 8), one whose scale is the largest 32-bit value's
  // neighbourhood, and one beyond it that takes the one-draw path.
  const std::vector<double> sigmas = {0.5, 2.0, 4.0, 8.0, 73.0, 74.0, 300.0};
  for (const double sigma : sigmas) {
    const std::int64_t scale = lane_scene::noiseScale(sigma);
    for (const int count : counts) {
      for (const std::uint64_t seed : {std::uint64_t{0}, std::uint64_t{1}, ~std::uint64_t{0}, std::uint64_t{0x0123456789abcdef}}) {
        SCOPED_TRACE("sigma " + std::to_string(sigma) + " count " + std::to_string(count) + " seed " + std::to_string(seed));
        SeededRandom one(seed), vector(seed);
        std::vector<std::int16_t> expected(static_cast<std::size_t>(count) + 1, 0x5a5a), got(expected);
        // Two rows in a row: the second starts where the first left the generator.
        for (int row = 0; row < 2; ++row) {
          lane_scene::noiseRow<false>(expected.data(), count, one, scale);
          lane_scene::noiseRow<true>(got.data(), count, vector, scale);
          ASSERT_EQ(got, expected) << "row " << row;
        }
        EXPECT_EQ(vector.next(), one.next());
      }
    }
  }
}

TEST(SceneNoise, DeviationAndCentre) {
  // 64 rows of 2256 elements at sigma 4: the sample's mean within 0.05, deviation within 2%.
  SeededRandom r(7);
  const std::int64_t scale = lane_scene::noiseScale(4.0);
  std::vector<std::int16_t> row(2256);
  double sum = 0, squares = 0;
  const int rows = 64;
  for (int y = 0; y < rows; ++y) {
    lane_scene::noiseRow<true>(row.data(), static_cast<int>(row.size()), r, scale);
    for (const std::int16_t v : row) {
      sum += v;
      squares += static_cast<double>(v) * v;
    }
  }
  const double n = rows * static_cast<double>(row.size()), mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.05);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 4.0, 0.08);
}

struct PinnedFrame {
  const char* scenario;
  int vehicles;
  const char* axis;
  int frame;
  const char* md5;
};

// From `lane-movie --scenario S --seed 1 --vehicles N --axes pre,post` and `ffmpeg -i AXIS.avi -f framemd5 -`.
const PinnedFrame kPinned[] = {
    {"demo", 20, "pre", 0, "0cd14c0b4c2b3bca178163023c090f20"},     // the empty road
    {"demo", 20, "pre", 120, "78f28212edc8c874dfad69fecbacb956"},   // a car
    {"demo", 20, "pre", 400, "bdf0f82e6b9658dc0fed6a85acf62071"},   // a motorbike
    {"demo", 20, "post", 230, "e469cbde25cf7ead9c254d4ef5c22f3b"},  // the car downstream
    {"demo", 20, "post", 460, "7aa1f4b802eb3121cc0ccac08e550623"},
    {"hard", 12, "pre", 300, "9f56937c52c03b003f696aa72a2e2f06"},   // light ramping up
    {"hard", 12, "pre", 1000, "0348f8cb783967ae0df5e5ca5df34e55"},  // a bus
    {"hard", 12, "pre", 3500, "eace80167efef34a5a6ec9216ca72a66"},  // after the light's step
    {"hard", 12, "post", 500, "f6d83c7f214fb1204690a0ffad9a5978"},
    {"hard", 12, "post", 2100, "4f59852b02afe0c15fe5a104455ac312"},
    {"hard", 12, "post", 3900, "1f20f6ae1d55fb58c3273916b995f17a"},
};

TEST(SceneNoise, FramesOfTheNamedScenesToTheBit) {
  Scoped_DizImg grey;
  ASSERT_EQ(NewDizImagePrototype(grey.get(), 752, 480, 1, TYP_UINT8), 0);
  for (const PinnedFrame& pin : kPinned) {
    SCOPED_TRACE(std::string(pin.scenario) + " " + pin.axis + " frame " + std::to_string(pin.frame));
    const lane_scene::Scenario scene = lane_scene::namedScenario(pin.scenario, 1, pin.vehicles, lane_scene::kPostDistanceM);
    const lane_scene::LaneWorld world(lane_scene::axisScenario(scene, pin.axis));
    lane_scene::Renderer renderer(world);
    ASSERT_EQ(renderer.renderGrey(pin.frame, grey.get()), 0);
    EXPECT_EQ(movie_test::md5Of(grey.get()), pin.md5);
  }
}

}  // namespace
