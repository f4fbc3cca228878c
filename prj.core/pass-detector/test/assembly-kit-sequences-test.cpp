// The assembly on synthetic lane scenes with the loop and the shield taken from the scene's truth:
// one ENTER and one EXIT per vehicle, in the frames the votes allow, and the published sensor
// states following the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "assembly-test-support.h"
#include "test-support/lane-kit.h"

namespace {

using tro_test::LaneKit;

TEST(AssemblyKitSequence, OnePassPerVehicleAndPublishedStatesFollowTheBody) {
  lane_scene::Scenario scene = LaneKit::sideView(31, 330);
  scene.vehicles.push_back(LaneKit::vehicle(scene, "car", 100, 36));
  scene.vehicles.push_back(LaneKit::vehicle(scene, "car", 220, 30, lane_scene::Direction::Backward));
  LaneKit kit(std::move(scene));
  pass_detector_test::Tree tree;
  kit.writeSettings(tree.config());
  // Trinity voting over loop, shield, correlation and the link (the link zone of the link tests).
  const std::vector<std::pair<std::string, std::string>> settings = {
      {"instance.axis", "pre"},
      {"pass-detector.use-induction-loop", "true"},
      {"pass-detector.link-detector-enabled", "true"},
      {"pass-detector.link-detector.roi-width", "60"},
      {"pass-detector.link-detector.roi-height", "40"},
      {"pass-detector.link-detector.pos-y0", "-40"},
      {"pass-detector.link-detector.frame-scale-rate", "0.5"},
      {"pass-detector.link-detector.edge-thresh", "0.05"},
      {"pass-detector.link-detector.gauss-sigma-x", "2"},
      {"pass-detector.link-detector.gauss-sigma-y", "1"},
      {"pass-detector.link-detector.edge-min-length-ratio", "0.5"},
      {"pass-detector.link-detector.y-dilation-wing", "1"},
      {"pass-detector.link-detector.bg-accumulation-alpha", "0.05"},
  };
  for (const auto& [k, v] : settings) tree.config().set("core." + k, v);
  const tbf::PSubsystemServices ss =
      tree.root()->getForSubId("vp", "core")->getForSubId("pass-detector", "pass-detector");
  const auto assembly = tro::passdetector::PassDetectorAssembly::create();
  ASSERT_EQ(assembly->init(ss), 0);
  const ruvo::TRect<int> link = assembly->getLinkRoi();
  const std::vector<ruvo::TRect<int>> zones = assembly->getCorrZones();

  std::vector<std::pair<int, int>> results;
  int corWhileCovered = 0, corWhileEmpty = 0, linkWhileCovered = 0, linkWhileEmpty = 0;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const lane_scene::FrameTruth truth = kit.truth(k);
    const cv::Mat m = kit.frame(k);
    ASSERT_FALSE(m.empty());
    tree.data().set("vp.induction-loop", truth.loop);
    assembly->setInductionLoop(truth.loop, k);
    assembly->setShieldGood(true);
    assembly->setShieldVisible(truth.hiddenCells.empty(), k);
    const DizImg img = tro_test::WrapMat(m);
    const int r = assembly->pushFrame(&img, k);
    ASSERT_GE(r, 0) << k;
    if (r != 0) results.emplace_back(k, r);
    const std::string cor = tree.data().get<std::string>("vp.pass-detector.cor-obj-sensor", std::string());
    const std::string linkText = tree.data().get<std::string>("vp.pass-detector.link-detector", std::string());
    EXPECT_EQ(cor, assembly->hasCorObjSensorObject() ? "true" : "false");
    EXPECT_EQ(linkText, assembly->hasHorEdgesDetectorObject() ? "true" : "false");
    double corShare = 0;
    for (const ruvo::TRect<int>& z : zones)
      corShare = std::max(corShare, lane_scene::coveredShare(truth, z.x, z.y, z.width, z.height));
    const double linkShare = lane_scene::coveredShare(truth, link.x, link.y, link.width, link.height);
    (corShare > 0 ? corWhileCovered : corWhileEmpty) += cor == "true";
    (linkShare > 0 ? linkWhileCovered : linkWhileEmpty) += linkText == "true";
  }
  // One pass per vehicle: it opens no earlier than the first vote the truth gives (loop or
  // shield) and closes after the last one, within the exit delays.
  const std::vector<lane_scene::VehicleTruth>& vehicles = kit.world().vehicles();
  ASSERT_EQ(vehicles.size(), 2u);
  ASSERT_EQ(results.size(), 4u);
  for (std::size_t v = 0; v < vehicles.size(); ++v) {
    const lane_scene::VehicleTruth& t = vehicles[v];
    ASSERT_GE(t.loop.first, 0);
    ASSERT_GE(t.shield.first, 0);
    const auto [enter, enterCode] = results[2 * v];
    const auto [exit, exitCode] = results[2 * v + 1];
    EXPECT_EQ(enterCode, 1);
    EXPECT_EQ(exitCode, 2);
    EXPECT_GE(enter, std::min(t.loop.first, t.shield.first)) << v;
    EXPECT_LE(enter, std::max(t.loop.first, t.shield.first)) << v;
    EXPECT_GT(exit, std::max(t.loop.last, t.shield.last)) << v;
    EXPECT_LE(exit, std::max(t.loop.last, t.shield.last) + 25) << v;
  }
  // The sensor states follow the body: raised while it covers their zones, never over the empty lane.
  EXPECT_GT(corWhileCovered, 10);
  EXPECT_EQ(corWhileEmpty, 0);
  EXPECT_GT(linkWhileCovered, 5);
  EXPECT_EQ(linkWhileEmpty, 0);
  EXPECT_FALSE(assembly->hasObject());
}

}  // namespace
