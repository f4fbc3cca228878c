// Rendered kit passes end to end: each frame through the wheel detectors assembly (the cascade
// wheel model confirmed by the network, and the edge family) with the kit's settings, its packs
// into the wheel integrator with default settings, the count at the exit against the scene's axles.
// Every pass and the tally per kind are printed; car, van and three-axle passes must be exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "test-support/lane-kit.h"
#include "wheel-detectors/assembly/wheel-detectors.h"
#include "wheel-detectors/test/kit-pass.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

struct Outcome {
  int axles = 0;
  int count = -1;
  double speed = 0.0;
};

Outcome RunPass(int pass, const std::string& kind, double pxPerFrame) {
  wd_test::KitPass kitPass(300 + pass, kind, pxPerFrame);
  const lane_scene::Scenario& scene = kitPass.scene;
  const lane_scene::VehicleShape shape = lane_scene::vehicleShape(kind);
  tro_test::LaneKit& kit = kitPass.kit;
  wd_test::Settings& s = kitPass.settings;
  EXPECT_TRUE(kitPass.modelWritten);
  tro::WheelDetectors detectors;
  EXPECT_EQ(detectors.init(s.services("")), 0);
  tro::wi::WheelIntegrator integrator;
  EXPECT_EQ(integrator.init(s.services("wheel-integrator")), 0);

  Outcome outcome;
  outcome.axles = static_cast<int>(shape.axles.size());
  int frameIn = -1, frameOut = -1;
  for (int k = 0; k < scene.frames; ++k) {
    const cv::Mat image = kit.frame(k);
    if (image.empty()) return outcome;
    const DizImg frame = wd_test::headerOf(image);
    if (k == 0) {
      EXPECT_EQ(integrator.setFrameGeometry(&frame), 0);
    }
    EXPECT_EQ(detectors.pushFrame(&frame, k), 0) << kind << " frame " << k;
    EXPECT_EQ(integrator.pushWheels(detectors.getWheelPack(), k), 0);
    if (!kit.truth(k).vehicles.empty()) {
      if (frameIn < 0) frameIn = k;
      frameOut = k;
    }
  }
  integrator.setPassInterval(frameIn, frameOut);
  tro::wi::WheelIntegratorResult result;
  if (integrator.getResult(result) == 0) {
    outcome.count = result.wheelCount;
    outcome.speed = result.speedPxPerFrame;
  }
  return outcome;
}

TEST(WheelIntegratorKit, AxleCountsOfRenderedPasses) {
  mxlog::setConsoleLogEnabled(false);
  const std::vector<std::string>& kinds = lane_scene::vehicleKinds();
  std::map<std::string, std::pair<int, int>> tally;  // right, total
  std::vector<std::string> mustFailures;
  for (int pass = 0; pass < 30; ++pass) {
    const std::string& kind = kinds[static_cast<std::size_t>(pass) % kinds.size()];
    const double speed = (6.0 + (pass * 7) % 15) * (pass % 2 == 0 ? 1.0 : -1.0);
    const Outcome o = RunPass(pass, kind, speed);
    const bool right = o.count == o.axles;
    tally[kind].first += right;
    ++tally[kind].second;
    std::printf("pass %2d %-14s %+5.1f px/frame: count %d of %d, speed %+.2f%s\n", pass, kind.c_str(), speed, o.count,
                o.axles, o.speed, right ? "" : "  WRONG");
    if (!right && (kind == "car" || kind == "van" || o.axles == 3)) mustFailures.push_back(std::to_string(pass) + " " + kind);
  }
  for (const auto& [kind, counts] : tally) std::printf("  %-14s %d of %d\n", kind.c_str(), counts.first, counts.second);
  mxlog::setConsoleLogEnabled(true);
  EXPECT_TRUE(mustFailures.empty()) << mustFailures.size() << " car, van or three-axle passes miscounted, the first "
                                    << mustFailures.front();
}

}  // namespace
