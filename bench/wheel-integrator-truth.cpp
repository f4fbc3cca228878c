// The wheel integrator end to end on ground-truth passes: 500 seeded constant-speed passes over
// every vehicle kind, 2 to 25 px/frame both ways, up to 20 % of the wheels missed, one false
// candidate on every frame (a static spot on half the passes, a random one on the other half),
// rejection flags on true and false candidates, through pushWheels per frame and getResult at the
// exit with the default settings. Prints how often the axle count and the direction match the
// truth, per kind and per logic branch, and the speed (within 5 %) where the Hough search measured
// it, with every failure's seed and narrative; then stop-and-go
// and reversing passes per method (auto, auto-new, corr), printed only. Exits 1 when the count is
// right in under 98 % of the constant-speed passes or the direction in under 99.5 %.
//   tro_bench_wheel_integrator_truth [passes [key=value ...]]      default 500
// The key=value settings (under the integrator's subtree, say fht.blackout_wing=2) apply to every
// run, to weigh a setting against the defaults on the same passes.
// It takes about a minute in Release, which is why it is a program and not a test.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "mxlog/mxlog.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator-rig.h"

namespace {

using lane_scene::SpeedLaw;
using wi_bench::IntegratorRig;

struct Rate {
  int right = 0, total = 0;
  void add(bool ok) { right += ok, ++total; }
  double percent() const { return total ? 100.0 * right / total : 0.0; }
};

tro_test::WheelPassSpec DrawSpec(std::uint64_t seed) {
  lane_scene::SeededRandom random(lane_scene::SeededRandom::mix(86, seed));
  const auto& kinds = lane_scene::vehicleKinds();
  tro_test::WheelPassSpec spec;
  spec.seed = seed;
  spec.kind = kinds[static_cast<std::size_t>(random.uniformInt(0, static_cast<int>(kinds.size()) - 1))];
  spec.direction = random.uniform() < 0.5 ? lane_scene::Direction::Forward : lane_scene::Direction::Backward;
  spec.speedKmh = random.uniform(2.0, 25.0) * 1.8;  // 80 px/m at 40 frames/s: 1 px/frame is 1.8 km/h
  spec.type = random.uniform() < 0.5 ? 6 : 7;       // the cascade's and the network's weights
  spec.missRate = random.uniform(0.0, 0.2);
  (seed % 2 == 0 ? spec.staticSpotRate : spec.randomFalseRate) = 1.0;
  spec.rejectedRate = 0.05;
  return spec;
}

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 500;
  const std::vector<std::string> settings(argv + std::min(argc, 2), argv + argc);
  mxlog::setConsoleLogEnabled(false);

  IntegratorRig integrator("", settings);
  Rate count, direction, speed;
  std::map<std::string, Rate> byKind, byBranch;
  std::map<int, Rate> bySpeed;  // by |speed| in steps of 5 px/frame
  for (int i = 1; i <= passes; ++i) {
    const tro_test::WheelPassSpec spec = DrawSpec(static_cast<std::uint64_t>(i));
    const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
    const tro::wi::WheelIntegratorResult result = integrator.run(pass);
    const bool countOk = result.wheelCount == pass.truth.axles;
    const bool directionOk = result.speedPxPerFrame * pass.truth.direction > 0;
    // Only the Hough search measures a speed; the others answer the direction as +-1.
    const bool measured = result.logicBranch == tro::wi::WI_BRANCH_FHT || result.logicBranch == tro::wi::WI_BRANCH_RFH;
    const bool speedOk = !measured || std::abs(result.speedPxPerFrame - pass.truth.speedPxPerFrame) <=
                                          0.05 * std::abs(pass.truth.speedPxPerFrame);
    count.add(countOk);
    direction.add(directionOk);
    if (measured) speed.add(speedOk);
    byKind[spec.kind].add(countOk);
    byBranch[tro::wi::logicBranchShortCode(result.logicBranch)].add(countOk);
    bySpeed[5 * static_cast<int>(std::abs(pass.truth.speedPxPerFrame) / 5)].add(countOk);
    if (!countOk || !directionOk || !speedOk) {
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      std::printf("FAIL seed %d %s %+.1f px/frame type %d misses %.2f %s: count %d of %d, speed %.2f | %s\n", i,
                  spec.kind.c_str(), pass.truth.speedPxPerFrame, spec.type, spec.missRate,
                  spec.staticSpotRate > 0 ? "static spot" : "random false", result.wheelCount, pass.truth.axles,
                  result.speedPxPerFrame, Json::writeString(writer, integrator.narrative()["find_tracks"]).c_str());
    }
  }
  std::printf("constant speed, %d passes: count %.1f %%, direction %.1f %%; speed within 5 %% in %.1f %% of the %d "
              "passes the Hough search measured\n",
              count.total, count.percent(), direction.percent(), speed.percent(), speed.total);
  for (const auto& [kind, rate] : byKind) std::printf("  %-14s count %d of %d\n", kind.c_str(), rate.right, rate.total);
  for (const auto& [low, rate] : bySpeed)
    std::printf("  %2d-%2d px/frame count %d of %d\n", low, low + 5, rate.right, rate.total);
  for (const auto& [branch, rate] : byBranch)
    std::printf("  branch %-6s count %d of %d\n", branch.c_str(), rate.right, rate.total);

  for (const SpeedLaw::Kind law : {SpeedLaw::Kind::StopAndGo, SpeedLaw::Kind::Reversing}) {
    for (const char* method : {"auto", "auto-new", "corr"}) {
      IntegratorRig other(method, settings);
      Rate rate;
      for (std::size_t k = 0; k < lane_scene::vehicleKinds().size(); ++k) {
        for (const lane_scene::Direction way : {lane_scene::Direction::Forward, lane_scene::Direction::Backward}) {
          tro_test::WheelPassSpec spec;
          spec.kind = lane_scene::vehicleKinds()[k];
          spec.direction = way;
          spec.law = law;
          spec.speedKmh = 15;
          spec.type = 7;
          spec.missRate = 0.1;
          spec.seed = 300 + k;
          const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
          rate.add(other.run(pass).wheelCount == pass.truth.axles);
        }
      }
      std::printf("%s, %s: count right in %d of %d\n", law == SpeedLaw::Kind::StopAndGo ? "stop-and-go" : "reversing",
                  method, rate.right, rate.total);
    }
  }
  return count.percent() >= 98.0 && direction.percent() >= 99.5 ? 0 : 1;
}
