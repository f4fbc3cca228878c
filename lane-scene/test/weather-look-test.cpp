// The weather's light on the picture: each effect changes the pixels it should and no other. The
// sun's shadow only on the road band and the road under the body, in the outline thrown by the
// sun, moving with the vehicle; the side in shade only on the vehicle and only with the sun behind
// it; the overcast contact shadow under the body; haze softening the shadow's edge; the wet road
// darker with the vehicle's mirror only below the ground row; the presets' levels, contrast and
// noise gain; glare at dusk; the schedule changing only between vehicles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/truth-json.h"

namespace {

using namespace lane_scene;

constexpr int kGround = 420;

// A noise-free scene of 25 fps with the board out of the way above the road.
Scenario lookScene(int frames = 60) {
  Scenario s;
  s.frames = frames;
  s.fps = 25;
  s.seed = 11;
  s.shield = {600, 40, 2, 4, 20, 0, {}};
  return s;
}

// At 8 m/s (25.6 px a frame), entering at `enterS`.
VehicleDescription moving(const std::string& kind, double enterS = 0, double speedMps = 8) {
  VehicleDescription v;
  v.shape = vehicleShape(kind);
  v.enterS = enterS;
  v.law.speedMps = speedMps;
  v.colour = {200, 160, 60};
  return v;
}

void setWeather(Scenario& s, const LightPreset& light, WetRoad wet = {}) { s.weather.schedule = {WeatherSegment{0, light, wet}}; }

cv::Mat render(const Scenario& s, int k) {
  const LaneWorld world(s);
  Renderer renderer(world);
  cv::Mat m(s.height, s.width, CV_8UC3);
  DizImg h{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 3, TYP_UINT8, 0, m.data, nullptr};
  EXPECT_EQ(renderer.render(k, &h), 0);
  return m;
}

cv::Mat changed(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff, out;
  cv::absdiff(a, b, diff);
  cv::cvtColor(diff, out, cv::COLOR_BGR2GRAY);
  return out > 0;
}

int grey(const cv::Mat& m, int x, int y) {
  const cv::Vec3b p = m.at<cv::Vec3b>(y, x);
  return (p[0] + p[1] + p[2] + 1) / 3;
}

// Whether the 3x3 block around the pixel lies wholly on the vehicle: its edge pixels blend the
// vehicle with what is under it.
bool insideVehicle(const FrameTruth& truth, int x, int y) { return coveredShare(truth, x - 1, y - 1, 3, 3) == 1.0; }

LightPreset sun(double elevationDeg, double azimuthDeg, double shadowFactor, double sideShade = 1, double softPx = 0.7) {
  LightPreset p;
  p.sun = {true, elevationDeg, azimuthDeg};
  p.shadowFactor = shadowFactor;
  p.sideShade = sideShade;
  p.shadowSoftPx = softPx;
  return p;
}

struct SunCase {
  const char* name;
  double azimuthDeg;
  double lowestRow;     // the shadow's lowest row: the body's top thrown towards the camera; 0: none below the ground
  double leftOfBodyPx;  // 20 rows below the ground, how far the shadow reaches beyond the body's rear
};

class SunShadow : public testing::TestWithParam<SunCase> {};

TEST_P(SunShadow, OnTheRoadAndUnderTheBodyOnlyInTheThrownOutline) {
  const SunCase& c = GetParam();
  Scenario lit = lookScene();
  lit.vehicles.push_back(moving("van"));
  Scenario shaded = lit;
  setWeather(lit, sun(45, c.azimuthDeg, 1.0));
  setWeather(shaded, sun(45, c.azimuthDeg, 0.5));
  const int k = 25;  // the front at 8 m: the van from column 224 to 640
  const LaneWorld world(shaded);
  const FrameTruth truth = world.frame(k);
  const BoxPx box = truth.vehicles[0].box;
  ASSERT_DOUBLE_EQ(box.x0, 224);
  const cv::Mat a = render(lit, k), b = render(shaded, k);
  const cv::Mat diff = changed(a, b);
  ASSERT_GT(cv::countNonZero(diff), 1000);
  // The gap under the body: up to the van's lowest point, 0.35 m.
  const double underside = kGround - 0.35 * 80;
  int lowest = 0, leftmost = 752;
  for (int y = 0; y < diff.rows; ++y)
    for (int x = 0; x < diff.cols; ++x) {
      if (!diff.at<std::uint8_t>(y, x)) continue;
      const bool road = y >= kGround;
      const bool under = y >= underside - 2 && x >= box.x0 - 2 && x <= box.x1 + 2;
      ASSERT_TRUE(road || under) << x << "," << y;
      ASSERT_FALSE(insideVehicle(truth, x, y)) << x << "," << y;
      lowest = std::max(lowest, y);
      if (y == kGround + 20) leftmost = std::min(leftmost, x);
    }
  if (c.lowestRow == 0) {
    EXPECT_LE(lowest, kGround + 2);
    return;
  }
  EXPECT_NEAR(lowest, c.lowestRow, 3);
  EXPECT_NEAR(box.x0 - leftmost, c.leftOfBodyPx, 3);
  // Under the body's middle the road keeps half its light.
  const int x = static_cast<int>((box.x0 + box.x1) / 2);
  EXPECT_NEAR(grey(b, x, kGround + 20), grey(a, x, kGround + 20) * 0.5, 1.5);

  // It moves with the vehicle: five frames on, 128 px further (pixels whose shade rounds back to
  // their light at the blurred edge aside).
  const cv::Mat later = changed(render(lit, k + 5), render(shaded, k + 5));
  const cv::Rect band(0, kGround, 752 - 128, 480 - kGround);
  EXPECT_LT(cv::countNonZero(later(band + cv::Point(128, 0)) != diff(band)), 100);
  EXPECT_GT(cv::countNonZero(diff(band)), 3000);
}

// The van is 2.3 m tall. Straight behind, its top thrown 2.3 m towards the camera (55 rows); from
// 45 degrees aside 2.3 m x cos 45 towards the camera and x sin 45 along the lane (130 px) over the
// rows its sides sweep; from the front and along the lane the shadow stays under the body.
INSTANTIATE_TEST_SUITE_P(Azimuths, SunShadow,
                         testing::Values(SunCase{"Behind", 180, kGround + 2.3 * 24, 0},
                                         SunCase{"BehindAndAhead", 135, kGround + 2.3 * std::sqrt(0.5) * 24, 2.3 * std::sqrt(0.5) * 80},
                                         SunCase{"Front", 0, 0, 0}, SunCase{"Along", 90, 0, 0}),
                         [](const testing::TestParamInfo<SunCase>& p) { return std::string(p.param.name); });

// The gap under a semitrailer's floor (1.2 m) between the tractor and the trailer's axles stands
// for the road under it, from the near side (the ground row) to the far side 2.55 m away (the
// floor's row). A high sun leaves it all in shade; a sun at 55 degrees in front of the vehicle
// shines under the near edge; a low sun behind it shines under the whole floor.
TEST(WeatherLook, GapUnderTheBodyShadedWhereTheOutlineFalls) {
  struct Case {
    double elevationDeg, azimuthDeg;
    bool farShaded, nearShaded;  // 2 m and 0.27 m from the near side
  };
  const Case cases[] = {{80, 180, true, true}, {10, 180, false, false}, {55, 0, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.elevationDeg) + " " + std::to_string(c.azimuthDeg));
    Scenario lit = lookScene();
    lit.vehicles.push_back(moving("semi-2-2"));
    Scenario shaded = lit;
    setWeather(lit, sun(c.elevationDeg, c.azimuthDeg, 1.0));
    setWeather(shaded, sun(c.elevationDeg, c.azimuthDeg, 0.5));
    // The front at 13.44 m: 8.74 m behind it, about half way from the drive axle to the trailer's, at column 376.
    const int k = 42;
    ASSERT_NEAR(LaneWorld(lit).frame(k).vehicles[0].frontM, 13.44, 1e-9);
    const cv::Mat a = render(lit, k), b = render(shaded, k);
    const double rowsPerM = 1.2 * 80 / 2.55;
    for (const auto& [depthM, shadedThere] : {std::pair{2.0, c.farShaded}, std::pair{0.27, c.nearShaded}}) {
      const int y = static_cast<int>(std::lround(kGround - depthM * rowsPerM));
      const double ratio = grey(b, 376, y) / static_cast<double>(grey(a, 376, y));
      if (shadedThere) {
        EXPECT_NEAR(ratio, 0.5, 0.03) << depthM;
      } else {
        EXPECT_EQ(ratio, 1.0) << depthM;
      }
    }
  }
}

TEST(WeatherLook, SideInShadeOnlyWithTheSunBehind) {
  Scenario plain = lookScene();
  plain.vehicles.push_back(moving("truck-2"));
  const int k = 25;
  const FrameTruth truth = LaneWorld(plain).frame(k);
  for (const double azimuth : {180.0, 0.0}) {
    SCOPED_TRACE(azimuth);
    Scenario full = plain, shade = plain;
    setWeather(full, sun(45, azimuth, 1.0, 1.0));
    setWeather(shade, sun(45, azimuth, 1.0, 0.5));
    const cv::Mat a = render(full, k), b = render(shade, k);
    const cv::Mat diff = changed(a, b);
    if (azimuth == 0.0) {
      EXPECT_EQ(cv::countNonZero(diff), 0);
      continue;
    }
    ASSERT_GT(cv::countNonZero(diff), 5000);
    for (int y = 0; y < diff.rows; ++y)
      for (int x = 0; x < diff.cols; ++x)
        if (diff.at<std::uint8_t>(y, x)) {
          // Anti-aliased edges reach a pixel beyond the outline.
          ASSERT_GT(coveredShare(truth, x - 2, y - 2, 5, 5), 0.0) << x << "," << y;
        }
    // The box body at 0.97 m keeps half; at 3 m three quarters.
    const int x = 400, low = kGround - 78, high = kGround - 240;
    EXPECT_NEAR(grey(b, x, low), grey(a, x, low) * 0.5, 1.5);
    EXPECT_NEAR(grey(b, x, high), grey(a, x, high) * 0.75, 1.5);
  }
}

TEST(WeatherLook, ContactShadowUnderTheBodyWithoutSun) {
  Scenario none = lookScene();
  none.vehicles.push_back(moving("truck-2"));
  Scenario overcast = none;
  LightPreset flat = lightPreset("overcast");
  flat.contactShadow = 1;
  setWeather(none, flat);
  setWeather(overcast, lightPreset("overcast"));
  const int k = 25;
  const BoxPx box = LaneWorld(none).frame(k).vehicles[0].box;
  const cv::Mat diff = changed(render(none, k), render(overcast, k));
  ASSERT_GT(cv::countNonZero(diff), 500);
  const cv::Rect where = cv::boundingRect(diff);
  // The blurred band from 0.8 of the gap under the box (0.95 m) to 0.1 m onto the road, 0.15 m
  // inside the ends.
  EXPECT_GE(where.y, kGround - 0.8 * 0.95 * 80 - 20);
  EXPECT_LE(where.y + where.height, kGround + 8 + 20);
  EXPECT_GE(where.x, box.x0 - 20);
  EXPECT_LE(where.x + where.width, box.x1 + 20);
}

// Across the shadow's side edge on the road band, the pixels between shadow and light.
int edgeWidth(double softPx) {
  Scenario lit = lookScene(), shaded = lookScene();
  lit.vehicles.push_back(moving("truck-2"));
  shaded.vehicles.push_back(moving("truck-2"));
  setWeather(lit, sun(45, 180, 1.0, 1.0, softPx));
  setWeather(shaded, sun(45, 180, 0.5, 1.0, softPx));
  const cv::Mat a = render(lit, 25), b = render(shaded, 25);
  int between = 0;
  for (int x = 560; x < 752; ++x) {
    const double ratio = grey(b, x, kGround + 30) / static_cast<double>(grey(a, x, kGround + 30));
    between += ratio > 0.55 && ratio < 0.95;
  }
  return between;
}

TEST(WeatherLook, HazeSoftensTheShadowEdge) {
  const int hard = edgeWidth(0.7), soft = edgeWidth(5.0);
  EXPECT_LE(hard, 3);
  EXPECT_GE(soft, hard + 8);
}

TEST(WeatherLook, WetRoadDarkerAndTheMirrorOnlyBelowTheGroundRow) {
  Scenario dry = lookScene();
  dry.vehicles.push_back(moving("truck-3"));
  const LightPreset flat;  // no sun, no contact shadow
  Scenario matt = dry, mirror = dry;
  setWeather(dry, flat);
  setWeather(matt, flat, {true, 0.7, 0.0});
  setWeather(mirror, flat, {true, 0.7, 0.3});
  const int k = 28;
  const BoxPx box = LaneWorld(dry).frame(k).vehicles[0].box;
  const cv::Mat d = render(dry, k), m = render(matt, k), r = render(mirror, k);

  const cv::Rect darker = cv::boundingRect(changed(d, m));
  EXPECT_EQ(darker, cv::Rect(0, kGround, 752, 480 - kGround));
  EXPECT_NEAR(grey(m, 700, 470), grey(d, 700, 470) * 0.7, 1.0);

  const cv::Mat mirrored = changed(m, r);
  ASSERT_GT(cv::countNonZero(mirrored), 1000);
  const cv::Rect where = cv::boundingRect(mirrored);
  EXPECT_GE(where.y, kGround);
  EXPECT_LE(where.y + where.height, kGround + 60);
  EXPECT_GE(where.x, box.x0 - 2);
  EXPECT_LE(where.x + where.width, box.x1 + 3);
  // Right under a black tyre the road takes 0.3 of the tyre's darkness, less further down.
  const WheelPx w = LaneWorld(dry).frame(k).vehicles[0].wheels[1];
  const int x = static_cast<int>(std::lround(w.x));
  EXPECT_LT(grey(r, x, kGround + 2), grey(m, x, kGround + 2) - 10);
  EXPECT_LT(grey(m, x, kGround + 40) - grey(r, x, kGround + 40), grey(m, x, kGround + 2) - grey(r, x, kGround + 2));
}

TEST(WeatherLook, PresetsLevelContrastAndGain) {
  Scenario plain = lookScene();
  const cv::Mat base = render(plain, 3);
  for (const std::string& name : lightPresetNames()) {
    SCOPED_TRACE(name);
    Scenario s = lookScene();
    const LightPreset p = lightPreset(name);
    setWeather(s, p);
    const cv::Mat lit = render(s, 3);
    // Wall, post and road pixels: level x (veil + (v - veil) x contrast), rounded and saturated.
    for (const cv::Point at : {cv::Point(20, 30), cv::Point(377, 200), cv::Point(700, 400), cv::Point(100, 460)}) {
      const cv::Vec3b v = base.at<cv::Vec3b>(at), w = lit.at<cv::Vec3b>(at);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(w[c], std::clamp(p.level * (p.veil + (v[c] - p.veil) * p.contrast), 0.0, 255.0), 1.0) << at;
    }
    // The camera's gain on the noise.
    Scenario noisy = s;
    noisy.noiseSigma = 2;
    cv::Mat d;
    cv::subtract(render(noisy, 3), lit, d, cv::noArray(), CV_32F);
    cv::Scalar mean, deviation;
    cv::meanStdDev(d.reshape(1), mean, deviation);
    EXPECT_NEAR(deviation[0], 2 * p.noiseGain, 0.1 * p.noiseGain + 0.05);
  }
}

TEST(WeatherLook, GlareAtDusk) {
  Scenario s = lookScene();
  s.vehicles.push_back(moving("van"));
  setWeather(s, lightPreset("dusk"));
  const int k = 15;
  const PointPx lamp = LaneWorld(s).frame(k).vehicles[0].headlight;
  const cv::Mat m = render(s, k);
  EXPECT_EQ(grey(m, static_cast<int>(std::lround(lamp.x)) - 3, static_cast<int>(std::lround(lamp.y))), 255);
  EXPECT_LT(grey(m, 700, 30), 100);  // the sky in the dark
}

// Two vehicles, the light changing from the second one on.
Scenario twoInChangingLight(double gapM, int rampFrames) {
  Scenario s = lookScene(200);
  s.vehicles.push_back(moving("car"));
  s.vehicles.push_back(moving("van"));
  s.vehicles[1].enterS = (4.4 + gapM) / 8;
  s.weather.schedule = {WeatherSegment{0, lightPreset("overcast"), {}}, WeatherSegment{1, lightPreset("sunny"), {true, 0.7, 0.3}}};
  s.weather.rampFrames = rampFrames;
  return s;
}

TEST(WeatherLook, ScheduleChangesOnlyBetweenVehicles) {
  struct Case {
    double gapM;
    int rampFrames, expectedRamp;
  };
  // 15 m leave 5.6 m of empty view, 17 frames at 8 m/s: a ramp of 8 fits, one of 30 is cut short.
  for (const Case& c : {Case{15, 8, 8}, Case{15, 30, 17}, Case{15, 0, 0}}) {
    SCOPED_TRACE(c.rampFrames);
    const LaneWorld world(twoInChangingLight(c.gapM, c.rampFrames));
    const WeatherRamp ramp = world.weatherRamps()[1];
    EXPECT_GT(ramp.fromFrame, world.vehicles()[0].visible.last);
    EXPECT_EQ(ramp.toFrame, world.vehicles()[1].visible.first);
    EXPECT_EQ(ramp.toFrame - ramp.fromFrame, c.expectedRamp);
    double previous = 0;
    for (int k = 0; k < 200; ++k) {
      const WeatherAt at = world.weatherAt(k);
      if (k < ramp.fromFrame) {
        EXPECT_EQ(at.light.name, "overcast");
        EXPECT_EQ(at.wetness, 0.0);
      } else if (k >= ramp.toFrame) {
        EXPECT_EQ(at.light.name, "sunny");
        EXPECT_EQ(at.wetness, 1.0);
        EXPECT_EQ(at.light.level, lightPreset("sunny").level);
      } else {
        EXPECT_GT(at.wetness, previous);
        EXPECT_LT(at.wetness, 1.0);
        EXPECT_EQ(world.frame(k).vehicles.size(), 0u) << k;
      }
      previous = at.wetness;
    }
    const Json::Value doc = truthDocument(world);
    EXPECT_EQ(doc["vehicles"][0]["light"].asString(), "overcast");
    EXPECT_EQ(doc["vehicles"][1]["light"].asString(), "sunny");
    EXPECT_TRUE(doc["vehicles"][1]["wet-road"].asBool());
    EXPECT_EQ(doc["light-schedule"][1]["from-frame"].asInt(), ramp.toFrame);
  }
  // A follower in view before its leader has left leaves no frame for the change.
  try {
    const LaneWorld world(twoInChangingLight(2, 8));
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("weather.schedule[1].from-vehicle"), std::string::npos) << e.what();
  }
}

}  // namespace
