// The link detector on synthetic lane scenes: the flag rises while a body's sill and bumper edges
// are in the zone and falls after the body has left, at frames the scene's truth states; the
// static edges of the empty lane do not raise it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cor-detector-test-support.h"
#include "pass-detector/link-detector.h"
#include "test-support/lane-kit.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::LinkDetector;
using tro_test::LaneKit;

// The shield's hull bottom is row 318; the zone is 60 x 40 from row 358, over the vehicle's lower
// body and the road edge at the ground row 420 stays out of it.
void setKitLinkSettings(Tree& tree, const LaneKit& kit) {
  kit.writeSettings(tree.config());
  const std::vector<std::pair<std::string, std::string>> s = {
      {"roi-width", "60"},        {"roi-height", "40"},         {"pos-x0", "0"},
      {"pos-y0", "-40"},          {"frame-scale-rate", "0.5"},  {"edge-thresh", "0.05"},
      {"gauss-sigma-x", "2"},     {"gauss-sigma-y", "1"},       {"edge-min-length-ratio", "0.5"},
      {"y-dilation-wing", "1"},   {"bg-accumulation-alpha", "0.05"}, {"in-thresh", "0"},
      {"out-thresh", "0"}};
  for (const auto& [k, v] : s) tree.config().set("core.pass-detector.link-detector." + k, v);
}

TEST(LinkKitSequence, FlagFollowsTheBodyEdges) {
  lane_scene::Scenario scene = LaneKit::sideView(21, 190);
  scene.vehicles.push_back(LaneKit::vehicle(scene, "car", 100, 36));
  LaneKit kit(std::move(scene));
  Tree tree;
  setKitLinkSettings(tree, kit);
  LinkDetector d;
  ASSERT_EQ(d.init(tree.passDetector()->getForSubId("link-detector", "link-detector")), 0);
  const ruvo::TRect<int> z = d.getControlZone();
  ASSERT_EQ(z, (ruvo::TRect<int>{300, 358, 60, 40}));
  int coveredFrames = 0;
  int visibleFrames = 0;
  int lastCovered = -1;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const cv::Mat m = kit.frame(k);
    const double share = lane_scene::coveredShare(kit.truth(k), z.x, z.y, z.width, z.height);
    const DizImg img = tro_test::WrapMat(m);
    ASSERT_EQ(d.pushFrame(&img, k, share > 0, false, false, false, 0), 0);
    // Outside the frames in which the truth puts the body over the zone the lane is empty: its
    // static edges are background and never raise the flag.
    if (share == 0) {
      EXPECT_FALSE(d.isLinkVisible()) << "frame " << k;
    }
    if (share > 0) {
      ++coveredFrames;
      lastCovered = k;
      if (d.isLinkVisible()) ++visibleFrames;
    }
  }
  // The body covers the zone from frame 110 to 122; its edges make the flag rise on most of them.
  EXPECT_EQ(coveredFrames, 13);
  EXPECT_EQ(lastCovered, 122);
  EXPECT_GE(visibleFrames, 5);
}

}  // namespace

namespace {

// An empty lane in the rain: the seeded streaks come and go every frame and are not horizontal
// runs across the zone, so the flag stays down.
TEST(LinkKitSequence, RainOnTheEmptyLaneNeverRaisesTheFlag) {
  lane_scene::Scenario scene = LaneKit::sideView(22, 120);
  scene.effects.rain.streaks = 60;
  scene.effects.rain.extraNoise = 3;
  LaneKit kit(std::move(scene));
  LaneKit dry(LaneKit::sideView(22, 120));
  Tree tree;
  setKitLinkSettings(tree, kit);
  LinkDetector d;
  ASSERT_EQ(d.init(tree.passDetector()->getForSubId("link-detector", "link-detector")), 0);
  const cv::Rect zone(300, 358, 60, 40);
  int wetZones = 0;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const cv::Mat m = kit.frame(k);
    // The rain does reach the zone: streaks stand out of the extra noise.
    if (cv::norm(m(zone), dry.frame(k)(zone), cv::NORM_INF) > 40) ++wetZones;
    const DizImg img = tro_test::WrapMat(m);
    ASSERT_EQ(d.pushFrame(&img, k, false, false, false, false, 0), 0);
    EXPECT_FALSE(d.isLinkVisible()) << "frame " << k << " count " << d.getEdgeComponentsCount();
  }
  EXPECT_GT(wetZones, 10);
}

}  // namespace

namespace {

// The zone reaches over the road edge at the ground row (zone rows 390 .. 429): a static curb edge
// the background holds from the first frame. Rain falls all along.
TEST(LinkKitSequence, CurbEdgeStaysBackgroundWhileTheBodyEdgesCount) {
  lane_scene::Scenario scene = LaneKit::sideView(23, 190);
  scene.vehicles.push_back(LaneKit::vehicle(scene, "car", 100, 36));
  scene.effects.rain.streaks = 40;
  LaneKit kit(std::move(scene));
  Tree tree;
  setKitLinkSettings(tree, kit);
  tree.config().set("core.pass-detector.link-detector.pos-y0", std::string("-72"));
  LinkDetector d;
  ASSERT_EQ(d.init(tree.passDetector()->getForSubId("link-detector", "link-detector")), 0);
  const ruvo::TRect<int> z = d.getControlZone();
  ASSERT_EQ(z, (ruvo::TRect<int>{300, 390, 60, 40}));
  std::vector<int> covered, visible;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const cv::Mat m = kit.frame(k);
    const double share = lane_scene::coveredShare(kit.truth(k), z.x, z.y, z.width, z.height);
    const DizImg img = tro_test::WrapMat(m);
    ASSERT_EQ(d.pushFrame(&img, k, share > 0, false, false, false, 0), 0);
    if (share > 0) covered.push_back(k);
    if (d.isLinkVisible()) {
      visible.push_back(k);
      // Only the body brings new edges: never the curb or the rain over the empty lane.
      EXPECT_GT(share, 0) << "frame " << k;
    }
  }
  // The truth puts the body over the zone on frames 110 .. 122; its sill and bumper edges cross
  // the zone on three of them.
  ASSERT_FALSE(covered.empty());
  EXPECT_EQ(covered.front(), 110);
  EXPECT_EQ(covered.back(), 122);
  EXPECT_EQ(visible, (std::vector<int>{112, 115, 119}));
}

// A shadow band moving right 4 pixels a frame, whose bottom edge (row 375) lies in the zone
// (300 .. 359 x 358 .. 397): its horizontal edge counts while it is new and spans at least the
// minimum length (half the zone width, 30 pixels), so from frame 28 (overlap 32) to frame 57
// (overlap 32) and only while the slow background has not taken it in.
TEST(LinkKitSequence, ShadowBandEdgeCountsWhileLongAndNew) {
  lane_scene::Scenario scene = LaneKit::sideView(24, 120);
  lane_scene::MovingShadow& shadow = scene.effects.shadow;
  shadow.on = true;
  shadow.fromXPx = 100;
  shadow.speedPxPerFrame = 4;
  shadow.widthPx = 120;
  shadow.topPx = 0;
  shadow.bottomPx = 375;
  LaneKit kit(std::move(scene));
  Tree tree;
  setKitLinkSettings(tree, kit);
  LinkDetector d;
  ASSERT_EQ(d.init(tree.passDetector()->getForSubId("link-detector", "link-detector")), 0);
  std::vector<int> visible;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const cv::Mat m = kit.frame(k);
    const DizImg img = tro_test::WrapMat(m);
    ASSERT_EQ(d.pushFrame(&img, k, false, false, false, false, 0), 0);
    const double x0 = shadow.fromXPx + shadow.speedPxPerFrame * k;
    const double overlap = std::min(x0 + shadow.widthPx, 360.0) - std::max(x0, 300.0);
    if (d.isLinkVisible()) {
      visible.push_back(k);
      EXPECT_GE(overlap, 30) << "frame " << k;
    }
  }
  EXPECT_EQ(visible, (std::vector<int>{28, 30, 39, 40, 43, 50, 54, 57}));
}

}  // namespace
