// The lane scene as the pass-stage tests use it: shield vertices, topology and skew, the settings
// that match them, the coverage and top-row truth, textured bodies and the picture effects.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"

namespace {

using namespace lane_scene;

// The shield's two rows of three 20-pixel cells start at column 300, row 230, and so end at column
// 360 and row 270; the tests below count on these numbers.
Scenario kitScene(int frames = 40) {
  Scenario s;
  s.frames = frames;
  s.fps = 25;
  s.seed = 5;
  s.shield = {300, 230, 2, 3, 20, 0, {"WBU", "BWB"}};
  return s;
}

// The 25 here has to match kitScene's frame rate, or the van would not enter on the frame asked
// for. At 10 m/s it moves 0.4 m a frame.
VehicleDescription van(int enterFrame, bool textured) {
  VehicleDescription v;
  v.shape = vehicleShape("van");
  v.enterS = enterFrame / 25.0;
  v.law.speedMps = 10;
  v.textured = textured;
  return v;
}

// The DizImg header only borrows the Mat's memory, so the renderer writes straight into the
// picture returned. EXPECT is used because a fatal ASSERT cannot stand in a function that returns
// a value.
cv::Mat grey(Renderer& r, int k, const Scenario& s) {
  cv::Mat m(s.height, s.width, CV_8UC1);
  DizImg h{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 1, TYP_UINT8, 0, m.data, nullptr};
  EXPECT_EQ(r.renderGrey(k, &h), 0);
  return m;
}

// The skew shortens the right edge by 4 pixels at both ends: its corners move from rows 230 and
// 270 to 234 and 266. Cells are numbered row by row, so cell 2 ends the top row and cell 5 the
// bottom one.
TEST(KitShield, TopologySkewAndSettings) {
  Scenario s = kitScene();
  s.shield.skewPx = 4;
  s.vehicles.push_back(van(0, false));
  const LaneWorld world(s);
  ASSERT_EQ(world.shieldCells().size(), 6u);
  EXPECT_EQ(world.shieldCells()[2].kind, 'U');
  EXPECT_TRUE(world.shieldCells()[1].black);
  const auto& v = world.shieldVertices();
  EXPECT_DOUBLE_EQ(v[1].y, 234);
  EXPECT_DOUBLE_EQ(v[2].y, 266);
  // The right column's cells follow the skew.
  EXPECT_DOUBLE_EQ(world.shieldCells()[5].corners[2].y, 266);
  const auto settings = laneSettings(world);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"core.shield-controller.shield-top-left-vertex", "300 230"},
      {"core.shield-controller.shield-top-right-vertex", "360 234"},
      {"core.shield-controller.shield-bottom-right-vertex", "360 266"},
      {"core.shield-controller.shield-bottom-left-vertex", "300 270"},
      {"core.shield-controller.topology", "WBU BWB"},
      {"core.wheel-roi-y-top", "354"},  // ground 420 less the van's 0.7 m wheels and 10 pixels
      {"core.wheel-roi-y-bottom", "420"},
      {"core.corrected-frame-width", "752"}};
  EXPECT_EQ(settings, expected);
}

// The LaneWorld constructor itself refuses a bad shield, before a frame is asked for.
TEST(KitShield, BadTopologyAndSkewAreRefused) {
  for (const auto& topology : {std::vector<std::string>{"WB", "W"}, std::vector<std::string>{"WX"}}) {
    Scenario s = kitScene();
    s.shield.topology = topology;
    EXPECT_THROW(LaneWorld{s}, ScenarioError);
  }
  Scenario s = kitScene();
  s.shield.skewPx = 20;  // the right edge of 40 pixels would vanish
  EXPECT_THROW(LaneWorld{s}, ScenarioError);
  // A scene without a shield has nothing to skew, and any skew of it is refused.
  Scenario bare = kitScene();
  bare.shield.rows = 0;
  bare.shield.cols = 0;
  bare.shield.topology.clear();
  EXPECT_NO_THROW(LaneWorld{bare});
  bare.shield.skewPx = 1;
  EXPECT_THROW(LaneWorld{bare}, ScenarioError);
}

TEST(KitTruth, CoverageAndTopRowFollowTheBody) {
  Scenario s = kitScene();
  // A box 4 m long from 0.3 m to 2.01 m over two wheels.
  VehicleDescription boxVan = van(0, true);
  boxVan.shape.kind = "custom";
  // A plain rectangle replaces the van's outline, so the expected rows and shares can be worked
  // out by hand.
  boxVan.shape.parts = {{{0, 0.3}, {4, 0.3}, {4, 2.01}, {0, 2.01}}};
  boxVan.shape.windows.clear();
  s.vehicles.push_back(boxVan);
  const LaneWorld world(s);
  // At frame 21 the front has travelled 8.4 m, to column 672; the top is at row 420 - 160.8.
  const FrameTruth t = world.frame(21);
  ASSERT_EQ(t.vehicles.size(), 1u);
  EXPECT_NEAR(t.vehicles[0].box.x1, 672, 1e-9);
  EXPECT_DOUBLE_EQ(coveredShare(t, 700, 300, 40, 40), 0.0);
  EXPECT_DOUBLE_EQ(coveredShare(t, 400, 300, 40, 40), 1.0);
  // Columns 652 to 671 of 652 to 691, rows 260 to 269 of 250 to 269.
  EXPECT_DOUBLE_EQ(coveredShare(t, 652, 250, 40, 20), 0.25);
  const auto top = topRowAt(t, 400);
  ASSERT_TRUE(top.has_value());
  EXPECT_NEAR(*top, 259.2, 1e-9);
  // The body spans columns 352 to 672 here, so 700 lies ahead of it and 250 behind; neither has a
  // top row.
  EXPECT_FALSE(topRowAt(t, 700).has_value());
  EXPECT_FALSE(topRowAt(t, 250).has_value());
  EXPECT_FALSE(topRowAt(world.frame(0), 400).has_value());
}

// Both scenes have the same seed and differ in the texture flag alone, so a differing pixel comes
// from the texture. The bounds leave a pixel for the blended edge; the right one has 2 because x +
// width is already one past the last changed column.
TEST(KitPicture, TexturedBodyDiffersOnlyOnTheBody) {
  Scenario plain = kitScene();
  plain.vehicles.push_back(van(0, false));
  Scenario textured = plain;
  textured.vehicles[0].textured = true;
  const LaneWorld pw(plain), tw(textured);
  Renderer pr(pw), tr(tw);
  const cv::Mat a = grey(pr, 20, plain), b = grey(tr, 20, textured);
  cv::Mat diff = a != b;
  const cv::Rect changed = cv::boundingRect(diff);
  const BoxPx box = tw.frame(20).vehicles[0].box;
  EXPECT_GT(cv::countNonZero(diff), 2000);
  EXPECT_GE(changed.x, box.x0 - 1);
  EXPECT_LE(changed.x + changed.width, box.x1 + 2);
  EXPECT_GE(changed.y, box.y0 - 1);
}

TEST(KitPicture, EffectsTouchWhatTheyDescribe) {
  const Scenario base = kitScene();
  const LaneWorld baseWorld(base);
  Renderer baseRenderer(baseWorld);
  const cv::Mat reference = grey(baseRenderer, 10, base);

  Scenario shadowed = base;
  shadowed.effects.shadow = {true, 100, 5, 80, 50, 150, 0.5};
  const LaneWorld shadowWorld(shadowed);
  Renderer shadowRenderer(shadowWorld);
  const cv::Mat s = grey(shadowRenderer, 10, shadowed);
  EXPECT_EQ(cv::boundingRect(s != reference), cv::Rect(150, 50, 80, 100));  // 100 + 5 x 10

  Scenario shifted = base;
  shifted.effects.shift = {5, 3, -2};
  const LaneWorld shiftWorld(shifted);
  Renderer shiftRenderer(shiftWorld);
  EXPECT_EQ(cv::norm(grey(shiftRenderer, 4, shifted), grey(baseRenderer, 4, base), cv::NORM_INF), 0.0);
  // The picture moves 3 columns right and 2 rows up, so column 3, row 0 shows what was at column
  // 0, row 2. The strips uncovered at the left and the bottom have no counterpart and are left
  // out, hence 749 by 478.
  const cv::Mat moved = grey(shiftRenderer, 10, shifted);
  EXPECT_EQ(cv::norm(moved(cv::Rect(3, 0, 749, 478)), reference(cv::Rect(0, 2, 749, 478)), cv::NORM_INF), 0.0);

  Scenario rainy = base;
  rainy.effects.rain = {40, 0};
  const LaneWorld rainWorld(rainy);
  Renderer rainRenderer(rainWorld);
  const cv::Mat r10 = grey(rainRenderer, 10, rainy), r11 = grey(rainRenderer, 11, rainy);
  EXPECT_GT(cv::countNonZero(r10 != reference), 200);
  EXPECT_GT(cv::countNonZero(r10 != r11), 200);
  // Frame 10 is drawn again after frame 11, so this also shows that a frame's rain does not depend
  // on what was rendered before it.
  EXPECT_EQ(cv::norm(r10, grey(rainRenderer, 10, rainy), cv::NORM_INF), 0.0);  // seeded per frame

  Scenario glaring = base;
  glaring.vehicles.push_back(van(0, false));
  glaring.effects.glare = {true, 10, 0.7};
  // Halving the light keeps the body from being near white by itself, so the 255 expected below
  // has to come from the glare.
  glaring.light.value = 0.5;
  const LaneWorld glareWorld(glaring);
  Renderer glareRenderer(glareWorld);
  const cv::Mat g = grey(glareRenderer, 10, glaring);
  const PointPx lamp = glareWorld.frame(10).vehicles[0].headlight;
  // The sample lies three columns behind the lamp, towards the van's body.
  EXPECT_EQ(g.at<uint8_t>(static_cast<int>(std::lround(lamp.y)), static_cast<int>(std::lround(lamp.x)) - 3), 255);
}

}  // namespace
