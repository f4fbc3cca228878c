// The tracking on lane-kit sequences: a vehicle drawn by the lane renderer passes in front of the
// shield (4 x 4 cells of 22 pixels at (300, 230)); the truth says which cells it hides.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "shield-controller/shield-controller.h"
#include "shield-test-support.h"
#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"

namespace {

using tro::shieldcontroller::ShieldController;

constexpr int kShieldLeft = 300, kShieldRight = 388, kShieldTop = 230, kCellPx = 22;

lane_scene::Scenario vanScene(bool glare) {
  lane_scene::Scenario s = tro_test::LaneKit::sideView(31, 90);
  lane_scene::VehicleDescription van = tro_test::LaneKit::vehicle(s, "van", 5, 20);
  van.shape = lane_scene::vehicleShape("van", 0, 2.1);  // its roof crosses the shield's second row
  s.vehicles.push_back(van);
  if (glare) {
    s.effects.glare.on = true;
    s.effects.glare.radiusPx = 30;
    s.effects.glare.heightM = 1.4;  // the lamp passes the shield's lower rows
  }
  return s;
}

struct KitRun {
  std::vector<bool> covered;     // the truth hides a cell
  std::vector<bool> spansShield;  // the vehicle's box spans all the shield's columns
  std::vector<double> bodyTop;   // the box's top row
  std::vector<bool> visible;
  std::vector<int> yTop;
  int maxOverexposure = 0;
};

// `modelPath`: trust the recogniser with that model.
KitRun runKit(const lane_scene::Scenario& scene, const std::string& modelPath = "") {
  tro_test::LaneKit kit(scene);
  shield_test::Tree tree;
  kit.writeSettings(tree.config());
  if (!modelPath.empty()) {
    tree.config().set("core.shield-controller.trust-nn-recognizer", "true");
    tree.setChild("nn-recognizer", "nn-path", modelPath);
    // Every candidate runs the network: a small range keeps the search beside the frames short.
    tree.config().set("core.shield-controller.search-dx", "4");
    tree.config().set("core.shield-controller.search-dy", "4");
    tree.config().set("core.shield-controller.search-additional-cells-n", "0");
  }
  ShieldController controller;
  KitRun run;
  if (controller.init(tree.shieldController()) != 0) return run;
  for (int k = 0; k < scene.frames; ++k) {
    const cv::Mat image = kit.frame(k);
    const lane_scene::FrameTruth truth = kit.truth(k);
    const bool inPass = std::any_of(truth.vehicles.begin(), truth.vehicles.end(), [](const auto& v) { return v.visible; });
    DizImg frame = shield_test::headerOf(image);
    EXPECT_EQ(controller.pushFrame(&frame, k, inPass), 0) << k;
    run.covered.push_back(!truth.hiddenCells.empty());
    const auto* v = truth.vehicles.empty() ? nullptr : &truth.vehicles[0];
    run.spansShield.push_back(v != nullptr && v->box.x0 <= kShieldLeft && v->box.x1 >= kShieldRight);
    run.bodyTop.push_back(v != nullptr ? v->box.y0 : 0);
    run.visible.push_back(controller.isDefinitelyVisible());
    run.yTop.push_back(controller.getHeightSignal().getLast().yTop);
    run.maxOverexposure = std::max(run.maxOverexposure, tree.data().get<int>("shield-controller.overexposure-value"));
  }
  return run;
}

// The van's textured body (dark windows, panels) lets a frame now and then read most features as
// seen, so the verdicts are asked of nearly every frame, not of each.
TEST(ShieldKit, TopOfTheBodyAndVisibilityFollowAVan) {
  const KitRun run = runKit(vanScene(false));
  ASSERT_EQ(run.covered.size(), 90u);
  int spanning = 0, hidden = 0, topMatched = 0, lastCovered = -1;
  for (std::size_t k = 0; k < run.covered.size(); ++k) {
    if (run.covered[k]) lastCovered = static_cast<int>(k);
    if (lastCovered < 0) {
      EXPECT_TRUE(run.visible[k]) << k;  // before the van
    }
    if (!run.spansShield[k]) continue;
    ++spanning;
    hidden += run.visible[k] ? 0 : 1;
    topMatched += std::abs(run.yTop[k] - run.bodyTop[k]) <= kCellPx ? 1 : 0;
  }
  EXPECT_GT(spanning, 10);
  EXPECT_GE(hidden * 10, spanning * 8) << hidden << " of " << spanning;
  EXPECT_GE(topMatched * 10, spanning * 8) << topMatched << " of " << spanning;
  ASSERT_GT(lastCovered, 0);
  ASSERT_LT(lastCovered + 5, 90);
  for (int k = lastCovered + 5; k < 90; ++k) EXPECT_TRUE(run.visible[static_cast<std::size_t>(k)]) << k;
}

TEST(ShieldKit, HeadlightGlareRaisesTheOverexposure) {
  const KitRun plain = runKit(vanScene(false));
  const KitRun glare = runKit(vanScene(true));
  EXPECT_LT(plain.maxOverexposure, 250);
  EXPECT_GE(glare.maxOverexposure, 250);
}

// On an empty lane the trusted recogniser (a generated model that sees every bright enough window)
// gives the verdicts of the contrast rule: visible throughout.
TEST(ShieldKit, TrustedRecogniserAgreesOnCleanFrames) {
  tro_test::TempDir dir;
  const std::string model = dir.write("shield.pb", shield_test::meanModel(0.05f).Bytes());
  const lane_scene::Scenario empty = tro_test::LaneKit::sideView(31, 12);
  const KitRun plain = runKit(empty);
  const KitRun trusted = runKit(empty, model);
  ASSERT_EQ(trusted.visible.size(), 12u);
  EXPECT_EQ(trusted.visible, plain.visible);
  EXPECT_EQ(trusted.visible, std::vector<bool>(12, true));
}

}  // namespace
