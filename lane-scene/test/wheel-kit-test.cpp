// The wheels of the lane scene: piecewise speeds in pixels per frame, the per-frame and
// per-vehicle wheel truth, the wheel settings and the detailed wheel picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/wheel-truth.h"

namespace {

using namespace lane_scene;

Scenario wheelKitScene(int frames = 200) {
  Scenario s;
  s.frames = frames;
  s.fps = 25;
  s.seed = 9;
  s.groundRow = 420;
  s.scalePxPerM = 80;
  s.shield = {300, 230, 4, 4, 22, 0, {}};
  s.wheelLook.detailed = true;
  return s;
}

struct Step {
  int frames;
  double pxPerFrame;
};

// A vehicle moving at the given steps (pixels per frame, the first one's sign is the direction).
VehicleDescription steppedVehicle(const Scenario& s, const std::string& kind, int enterFrame, const std::vector<Step>& steps) {
  VehicleDescription v;
  v.shape = vehicleShape(kind);
  const double sign = steps[0].pxPerFrame < 0 ? -1 : 1;
  v.direction = sign > 0 ? Direction::Forward : Direction::Backward;
  v.enterS = enterFrame / static_cast<double>(s.fps);
  v.law.kind = SpeedLaw::Kind::Piecewise;
  for (const Step& step : steps)
    v.law.steps.push_back({step.frames / static_cast<double>(s.fps), sign * step.pxPerFrame * s.fps / s.scalePxPerM});
  v.law.speedMps = v.law.steps[0].speedMps;
  v.colour = {150, 120, 90};
  return v;
}

TEST(WheelKitMotion, PiecewiseStepsMoveTheirPixelsPerFrame) {
  Scenario s = wheelKitScene();
  // 8 px/frame for 20 frames, stand 10, reverse at 4 px/frame.
  s.vehicles.push_back(steppedVehicle(s, "car", 0, {{20, 8}, {10, 0}, {1, -4}}));
  s.vehicles.push_back(steppedVehicle(s, "van", 0, {{30, -6}, {1, -3}}));
  const LaneWorld world(s);
  struct Case {
    std::size_t vehicle;
    int from, to;
    double pxPerFrame;
  };
  const Case cases[] = {{0, 0, 20, 8}, {0, 20, 30, 0}, {0, 30, 60, -4}, {1, 0, 30, -6}, {1, 30, 60, -3}};
  for (const Case& c : cases)
    for (int k = c.from; k < c.to; ++k) {
      const double x0 = world.place(c.vehicle, k).wheels[0].x, x1 = world.place(c.vehicle, k + 1).wheels[0].x;
      ASSERT_NEAR(x1 - x0, c.pxPerFrame, 1e-9) << "vehicle " << c.vehicle << " frame " << k;
    }
  // The first step holds the entry speed.
  SpeedLaw wrong = s.vehicles[0].law;
  wrong.speedMps += 1;
  EXPECT_THROW(MotionLaw{wrong}, std::invalid_argument);
}

TEST(WheelKitTruth, PresetsAxlesAndFirstDistance) {
  struct Case {
    const char* kind;
    int axles;
    double firstDistancePx;
  };
  const Case cases[] = {{"motorbike", 2, 120},     {"car", 2, 208},          {"van", 2, 260},
                        {"truck", 3, 368},         {"truck-trailer", 5, 280}, {"bus", 2, 512},
                        {"minibus", 2, 288},       {"car-caravan", 4, 208},  {"truck-2", 2, 336},
                        {"truck-3", 3, 368},       {"truck-trailer-dual", 5, 280}};
  for (const Case& c : cases) {
    Scenario s = wheelKitScene(10);
    s.vehicles.push_back(steppedVehicle(s, c.kind, 0, {{1, 10}}));
    const LaneWorld world(s);
    const VehicleWheelTruth t = vehicleWheelTruth(world, 0, 376);
    EXPECT_EQ(t.axles, c.axles) << c.kind;
    EXPECT_NEAR(t.firstAxleDistancePx, c.firstDistancePx, 1e-9) << c.kind;
  }
  // The truck's rear tandem stands 1.3 wheel diameters apart.
  const VehicleShape truck = vehicleShape("truck");
  EXPECT_NEAR(truck.axles[2].fromFrontM - truck.axles[1].fromFrontM, 1.3 * truck.axles[1].diameterM, 1e-12);
}

// Every kind's axles, which of them run on twin tyres ('D') or single ones ('S'), front to rear,
// and its natural length and height; the table holds every kind, the first and the heavy ones,
// and nothing else.
TEST(WheelKitTruth, EveryKindsAxlesTwinTyresAndSize) {
  struct Case {
    const char* kind;
    const char* tyres;
    double lengthM, heightM;
  };
  const Case cases[] = {
      {"motorbike", "SS", 2.2, 1.45},       {"car", "SS", 4.4, 1.45},
      {"car-trailer", "SSS", 7.6, 1.45},    {"car-caravan", "SSSS", 10.4, 2.5},
      {"van", "SS", 5.2, 2.3},              {"minibus", "SS", 6.0, 2.6},
      {"bus", "SS", 12.0, 3.2},             {"truck-2", "SD", 7.6, 3.4},
      {"truck", "SSS", 9.0, 3.6},           {"truck-3", "SDD", 9.0, 3.6},
      {"truck-trailer", "SSSSS", 16.5, 4.0}, {"truck-trailer-dual", "SDDDD", 16.5, 4.0},
      {"truck-drawbar", "SSSS", 18.0, 3.8},
      {"truck-4", "SSDD", 10.0, 3.6},        {"semi-2-1", "SDD", 13.5, 4.0},
      {"semi-2-2", "SDDD", 15.0, 4.0},       {"semi-2-3-lift", "SDDD", 16.5, 4.0},
      {"semi-3-2", "SDDDD", 15.5, 4.0},      {"semi-3-3", "SDDSSS", 16.5, 4.0},
      {"semi-3-3-lift", "SDDSS", 16.5, 4.0}, {"drawbar-3-2", "SDDDD", 18.5, 3.8},
      {"bus-3", "SDS", 13.8, 3.4},           {"van-trailer", "SSSS", 10.4, 2.3},
  };
  std::vector<std::string> all = vehicleKinds();
  all.insert(all.end(), heavyKinds().begin(), heavyKinds().end());
  ASSERT_EQ(all.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(std::count(all.begin(), all.end(), c.kind), 1);
    const VehicleShape shape = vehicleShape(c.kind);
    std::string tyres;
    for (const AxleShape& a : shape.axles) tyres += a.dual ? 'D' : 'S';
    EXPECT_EQ(tyres, c.tyres);
    EXPECT_DOUBLE_EQ(shape.lengthM, c.lengthM);
    EXPECT_DOUBLE_EQ(shape.heightM, c.heightM);
    // The outline reaches the stated height and stays within the length (a motorbike's wheels stand
    // out beyond its body), and the axles lie along it.
    double longest = 0, highest = 0;
    for (const OutlineM& part : shape.parts)
      for (const PointM& p : part) {
        longest = std::max(longest, p.u);
        highest = std::max(highest, p.h);
      }
    EXPECT_LE(longest, c.lengthM);
    EXPECT_DOUBLE_EQ(highest, c.heightM);
    for (std::size_t a = 0; a < shape.axles.size(); ++a) {
      EXPECT_GT(shape.axles[a].fromFrontM, 0);
      EXPECT_LT(shape.axles[a].fromFrontM, c.lengthM);
      if (a > 0) {
        EXPECT_GT(shape.axles[a].fromFrontM, shape.axles[a - 1].fromFrontM);
      }
    }
  }
  // The twin-tyred kinds are their single-tyred kinds' vehicles, axle for axle.
  for (const auto& [twin, single] : {std::pair{"truck-3", "truck"}, std::pair{"truck-trailer-dual", "truck-trailer"}}) {
    const VehicleShape a = vehicleShape(twin), b = vehicleShape(single);
    ASSERT_EQ(a.axles.size(), b.axles.size()) << twin;
    for (std::size_t k = 0; k < a.axles.size(); ++k) {
      EXPECT_EQ(a.axles[k].fromFrontM, b.axles[k].fromFrontM) << twin;
      EXPECT_EQ(a.axles[k].diameterM, b.axles[k].diameterM) << twin;
    }
    ASSERT_EQ(a.parts.size(), b.parts.size()) << twin;
    for (std::size_t k = 0; k < a.parts.size(); ++k) EXPECT_EQ(a.parts[k].size(), b.parts[k].size()) << twin;
  }
  // Stretched, the axles keep their tyres.
  EXPECT_TRUE(vehicleShape("truck-2", 8.4, 3.6).axles[1].dual);
}

// The axle groups of the heavy kinds, front to rear: axles closer than 1.8 m form a group, a lifted
// axle counted with its group; the spacings within each group and the lifted axles apart from the
// counted ones, off the road.
TEST(WheelKitTruth, AxleGroupsSpacingsAndLiftedAxles) {
  struct Case {
    const char* kind;
    std::vector<int> groups;  // axles per group, lifted ones included
    int lifted;
  };
  const Case cases[] = {
      {"truck-2", {1, 1}, 0},          {"truck", {1, 2}, 0},        {"truck-4", {1, 1, 2}, 0},
      {"truck-trailer", {1, 1, 3}, 0}, {"semi-2-1", {1, 1, 1}, 0},  {"semi-2-2", {1, 1, 2}, 0},
      {"semi-2-3-lift", {1, 1, 3}, 1}, {"semi-3-2", {1, 2, 2}, 0},  {"semi-3-3", {1, 2, 3}, 0},
      {"semi-3-3-lift", {1, 2, 3}, 1}, {"truck-drawbar", {1, 1, 1, 1}, 0}, {"drawbar-3-2", {1, 2, 2}, 0},
      {"bus-3", {1, 2}, 0},            {"van-trailer", {1, 1, 2}, 0}, {"car-caravan", {1, 1, 2}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const VehicleShape shape = vehicleShape(c.kind);
    std::vector<AxleShape> all = shape.axles;
    all.insert(all.end(), shape.liftedAxles.begin(), shape.liftedAxles.end());
    std::sort(all.begin(), all.end(), [](const AxleShape& a, const AxleShape& b) { return a.fromFrontM < b.fromFrontM; });
    std::vector<int> groups;
    for (std::size_t a = 0; a < all.size(); ++a) {
      const bool joins = a > 0 && all[a].fromFrontM - all[a - 1].fromFrontM < 1.8;
      if (!joins) groups.push_back(0);
      ++groups.back();
      // Truck groups (wheels of 1 m) are tandems and tridems of 1.3 to 1.35 m; a car trailer's pair is closer.
      if (joins && all[a].diameterM >= 1.0) {
        EXPECT_GE(all[a].fromFrontM - all[a - 1].fromFrontM, 1.3 - 1e-9);
        EXPECT_LE(all[a].fromFrontM - all[a - 1].fromFrontM, 1.35 + 1e-9);
      }
    }
    EXPECT_EQ(groups, c.groups);
    ASSERT_EQ(static_cast<int>(shape.liftedAxles.size()), c.lifted);
    for (const AxleShape& a : shape.liftedAxles) {
      EXPECT_GE(a.liftM, 0.15);
      EXPECT_LE(a.liftM, 0.25);
    }
    for (const AxleShape& a : shape.axles) EXPECT_EQ(a.liftM, 0.0);
  }
  // Lifted wheels hang off the road beside the counted ones, and the wheel truth leaves them out.
  Scenario s = wheelKitScene(60);
  s.vehicles.push_back(steppedVehicle(s, "semi-2-3-lift", 0, {{1, 12}}));
  const LaneWorld world(s);
  const PlacedVehicle v = world.place(0, 50);
  ASSERT_EQ(v.wheels.size(), 4u);
  ASSERT_EQ(v.liftedWheels.size(), 1u);
  EXPECT_DOUBLE_EQ(v.liftedWheels[0].y + v.liftedWheels[0].radius, 420 - 0.2 * 80);
  EXPECT_DOUBLE_EQ(v.wheels[2].x - v.liftedWheels[0].x, -1.3 * 80);
  for (const WheelTruth& w : wheelTruth(world, 50)) EXPECT_LT(w.axle, 4);
  EXPECT_EQ(vehicleWheelTruth(world, 0, 376).axles, 4);
}

TEST(WheelKitTruth, CrossingFramesFollowTheLaw) {
  Scenario s = wheelKitScene();
  s.vehicles.push_back(steppedVehicle(s, "car", 5, {{1, 8}}));
  // Backward at 6 px/frame from frame 10.
  s.vehicles.push_back(steppedVehicle(s, "van", 10, {{1, -6}}));
  // Stands with its front axle on the column, then reverses over it: one crossing.
  s.vehicles.push_back(steppedVehicle(s, "car", 0, {{55, 8}, {10, 0}, {1, -8}}));
  const LaneWorld world(s);
  const double column = 376;
  // Forward: axle x = 8 (k - 5) - u * 80, first frame with x >= column.
  const VehicleWheelTruth car = vehicleWheelTruth(world, 0, column);
  EXPECT_EQ(car.direction, 1);
  ASSERT_EQ(car.crossingFrames.size(), 2u);
  EXPECT_EQ(car.crossingFrames[0], 5 + static_cast<int>(std::ceil((column + 0.85 * 80) / 8)));
  EXPECT_EQ(car.crossingFrames[1], 5 + static_cast<int>(std::ceil((column + 3.45 * 80) / 8)));
  // Backward: axle x = 752 - 6 (k - 10) + u * 80, first frame with x <= column.
  const VehicleWheelTruth van = vehicleWheelTruth(world, 1, column);
  EXPECT_EQ(van.direction, -1);
  EXPECT_EQ(van.crossingFrames[0], 10 + static_cast<int>(std::ceil((752 - column + 0.95 * 80) / 6)));
  EXPECT_EQ(van.crossingFrames[1], 10 + static_cast<int>(std::ceil((752 - column + 4.20 * 80) / 6)));
  // Front axle x = 8 k - 68 reaches 372 at k = 55 and stands there; the column at 372 is crossed
  // at 55 and not again when the car backs over it.
  const VehicleWheelTruth back = vehicleWheelTruth(world, 2, 371.5);
  EXPECT_EQ(back.crossingFrames[0], 55);
  EXPECT_EQ(back.crossingFrames[1], -1);  // the rear axle never gets there
  // Enter and exit frames are those of the visibility truth.
  EXPECT_EQ(car.enterFrame, world.vehicles()[0].visible.first);
  EXPECT_EQ(car.exitFrame, world.vehicles()[0].visible.last);
  EXPECT_GE(car.enterFrame, 5);
}

TEST(WheelKitTruth, WheelsPerFrameWithWholeFlag) {
  Scenario s = wheelKitScene(120);
  s.vehicles.push_back(steppedVehicle(s, "truck", 0, {{1, 10}}));
  const LaneWorld world(s);
  for (int k = 0; k < s.frames; ++k) {
    const std::vector<WheelTruth> wheels = wheelTruth(world, k);
    const PlacedVehicle v = world.place(0, k);
    for (const WheelTruth& w : wheels) {
      const WheelPx& placed = v.wheels[static_cast<std::size_t>(w.axle)];
      ASSERT_EQ(w.vehicle, 0);
      ASSERT_DOUBLE_EQ(w.x, placed.x);
      ASSERT_DOUBLE_EQ(w.diameterPx, 80.0);
      ASSERT_DOUBLE_EQ(w.y, 420 - 40.0);  // bottoms on the road row
      ASSERT_EQ(w.whole, w.x - 40 >= -0.5 && w.x + 40 <= 751.5) << k;
      ASSERT_GT(w.x + 40, -0.5);
      ASSERT_LT(w.x - 40, 751.5);
    }
    // Every wheel that reaches into the frame is listed.
    std::size_t reaching = 0;
    for (const WheelPx& w : v.wheels) reaching += w.x + w.radius > -0.5 && w.x - w.radius < 751.5;
    ASSERT_EQ(wheels.size(), reaching) << k;
  }
}

TEST(WheelKitTruth, SettingsMatchTheScene) {
  Scenario s = wheelKitScene(10);
  s.vehicles.push_back(steppedVehicle(s, "car", 0, {{1, 10}}));
  s.vehicles.push_back(steppedVehicle(s, "truck", 0, {{1, 10}}));
  const LaneWorld world(s);
  std::map<std::string, std::string> got;
  for (const auto& [key, value] : wheelSettings(world)) got[key] = value;
  // Sizes at the bottom row: 0.64 m and 1.0 m x 80 px x 480 / 420, less and more 20 %.
  const std::map<std::string, std::string> expected = {
      {"core.corrected-frame-width", "752"},
      {"core.corrected-frame-height", "480"},
      {"core.wheel-roi-y-top", "260"},
      {"core.wheel-roi-y-bottom", "480"},
      {"core.min-wheel-bottom-y", "400"},
      {"core.world-3d-geometry.height-calibration-y-horizon", "0"},
      {"core.vesko-wheel-detector.closest-wheel-min-size", "46"},
      {"core.vesko-wheel-detector.closest-wheel-max-size", "110"},
  };
  EXPECT_EQ(got, expected);
}

cv::Mat renderKitGrey(Renderer& r, const Scenario& s, int k) {
  cv::Mat m(s.height, s.width, CV_8UC1);
  DizImg h{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 1, TYP_UINT8, 0, m.data, nullptr};
  EXPECT_EQ(r.renderGrey(k, &h), 0);
  return m;
}

TEST(WheelKitPicture, TyreAnnulusCentroidIsTheTruth) {
  struct Case {
    const char* kind;
    double pxPerFrame;
  };
  int checked = 0;
  for (const Case& c : {Case{"car", 9.3}, Case{"truck", -7.1}, Case{"motorbike", 5.45}, Case{"bus", -11.7}}) {
  Scenario s = wheelKitScene(90);
  s.vehicles.push_back(steppedVehicle(s, c.kind, 0, {{1, c.pxPerFrame}}));
  const LaneWorld world(s);
  Renderer renderer(world);
  for (int k = 0; k < s.frames; k += 3) {
    const cv::Mat grey = renderKitGrey(renderer, s, k);
    for (const WheelTruth& w : wheelTruth(world, k)) {
      if (!w.whole) continue;
      // The tyre (28) is the only thing darker than 35 near a wheel: the arch (58), hub and bolts (55)
      // are not; a threshold near the tyre keeps its anti-aliased rim nearly even against arch and road.
      const double r = w.diameterPx / 2;
      const int x0 = static_cast<int>(std::floor(w.x - 1.1 * r)), x1 = static_cast<int>(std::ceil(w.x + 1.1 * r));
      const int y0 = static_cast<int>(std::floor(w.y - 1.1 * r)), y1 = std::min(s.height - 1, static_cast<int>(std::ceil(w.y + 1.1 * r)));
      double sx = 0, sy = 0, n = 0;
      for (int y = y0; y <= y1; ++y)
        for (int x = std::max(0, x0); x <= std::min(s.width - 1, x1); ++x)
          if (grey.at<std::uint8_t>(y, x) < 35) {
            sx += x;
            sy += y;
            n += 1;
          }
      ASSERT_GT(n, 0.5 * std::numbers::pi * r * r) << k;
      EXPECT_NEAR(sx / n, w.x, 0.5) << "frame " << k << " axle " << w.axle;
      EXPECT_NEAR(sy / n, w.y, 0.5) << "frame " << k << " axle " << w.axle;
      ++checked;
    }
  }
  }
  EXPECT_GT(checked, 60);
}

TEST(WheelKitPicture, DualTyresShowTheInnerRing) {
  for (const bool detailed : {true, false}) {
    SCOPED_TRACE(detailed ? "detailed" : "plain");
    Scenario s = wheelKitScene(60);
    s.wheelLook.detailed = detailed;
    VehicleDescription truck = steppedVehicle(s, "truck", 0, {{1, 10}});
    for (std::size_t a = 1; a < truck.shape.axles.size(); ++a) truck.shape.axles[a].dual = true;
    s.vehicles.push_back(truck);
    const LaneWorld world(s);
    Renderer renderer(world);
    int k = 0;
    while (k < s.frames && !(wheelTruth(world, k).size() == 2 && wheelTruth(world, k)[1].whole && wheelTruth(world, k)[0].whole)) ++k;
    ASSERT_LT(k, s.frames);
    const std::vector<WheelTruth> wheels = wheelTruth(world, k);
    EXPECT_FALSE(world.place(0, k).wheels[0].dual);
    EXPECT_TRUE(world.place(0, k).wheels[1].dual);
    const cv::Mat grey = renderKitGrey(renderer, s, k);

    // Half way out (detailed) or at 0.35 r (plain) the twin shows its inner tyre, the single
    // wheel its rim or hub; between the bolts' angles of the detailed wheel.
    const double at = detailed ? 0.5 : 0.35;
    for (int i = 0; i < 8; ++i) {
      const double a = (i + 0.5) * std::numbers::pi / 4;
      const auto sample = [&](const WheelTruth& w) {
        const double r = w.diameterPx / 2;
        return grey.at<std::uint8_t>(static_cast<int>(std::lround(w.y + at * r * std::sin(a))),
                                     static_cast<int>(std::lround(w.x + at * r * std::cos(a))));
      };
      EXPECT_GT(sample(wheels[0]), 150) << i;
      EXPECT_LT(sample(wheels[1]), 45) << i;
    }
  }
}

TEST(WheelKitPicture, BoltsTurnWhileMovingAndRestWhileStanding) {
  Scenario s = wheelKitScene(60);
  // Integer steps keep the drawing grid, so only the bolts can change the patch.
  s.vehicles.push_back(steppedVehicle(s, "car", 0, {{40, 8}, {10, 0}}));
  const LaneWorld world(s);
  Renderer renderer(world);
  const auto patch = [&](int k) {
    const WheelTruth w = wheelTruth(world, k)[0];
    // Inside the rim's circle (0.6 r = 15.4 px): only the hub and bolts are there.
    const cv::Rect box(static_cast<int>(std::lround(w.x)) - 10, static_cast<int>(std::lround(w.y)) - 10, 21, 21);
    return renderKitGrey(renderer, s, k)(box).clone();
  };
  EXPECT_GT(cv::norm(patch(30), patch(31), cv::NORM_INF), 60);
  EXPECT_EQ(cv::norm(patch(42), patch(45), cv::NORM_INF), 0);
}

TEST(WheelKitPicture, DistractorsAreDrawn) {
  Scenario s = wheelKitScene(40);
  s.wheelLook.roundLogo = true;
  s.wheelLook.wallDiscXPx = 650;
  s.wheelLook.wallDiscYPx = 200;
  s.wheelLook.wallDiscDiameterPx = 70;
  s.vehicles.push_back(steppedVehicle(s, "van", 0, {{1, 12}}));
  s.vehicles.push_back(steppedVehicle(s, "motorbike", 0, {{1, -12}}));
  const LaneWorld world(s);
  Renderer renderer(world);
  const int k = 35;
  const PlacedVehicle van = world.place(0, k);
  ASSERT_EQ(van.logos.size(), 1u);
  EXPECT_TRUE(world.place(1, k).logos.empty());
  const cv::Mat grey = renderKitGrey(renderer, s, k);
  const WheelPx& logo = van.logos[0];
  EXPECT_NEAR(logo.radius, 14, 1e-9);
  // The logo is dark at its centre and has no rim; the wall disc has a bright rim ring.
  EXPECT_LT(grey.at<std::uint8_t>(static_cast<int>(logo.y), static_cast<int>(logo.x)), 45);
  EXPECT_LT(grey.at<std::uint8_t>(static_cast<int>(logo.y), static_cast<int>(logo.x + 8)), 45);
  EXPECT_GT(grey.at<std::uint8_t>(200, 650 - 17), 180);  // between the hub and the tyre, no bolt at 180 degrees
  EXPECT_LT(grey.at<std::uint8_t>(200, 650 - 31), 45);
}

}  // namespace
