// The truth against the pictures: wheel centres measured from rendered pixels (centroids of the
// dark tyres) within half a pixel of the truth and top rows within one, for every kind in both
// directions, with and without noise; shield cells hidden exactly where pixels changed; the loop
// and light laws as worked by hand; the noise's spread and its seed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace {

using lane_scene::Direction;
using lane_scene::LaneWorld;
using lane_scene::Renderer;
using lane_scene::Scenario;

Scenario oneVehicle(const std::string& kind, Direction direction, double noise, double scale = 80) {
  Scenario s;
  s.frames = 400;
  s.seed = 9;
  s.noiseSigma = noise;
  s.scalePxPerM = scale;
  lane_scene::VehicleDescription v;
  v.shape = lane_scene::vehicleShape(kind);
  v.direction = direction;
  // A speed that puts the vehicle at a different fraction of a pixel on every frame.
  v.law.speedMps = 4.123;
  v.colour = {200, 40, 40};
  s.vehicles.push_back(v);
  return s;
}

struct Pixels {
  explicit Pixels(const DizImg* image) : image_(image) {}
  int grey(int x, int y) const {
    const std::uint8_t* p = image_->data + static_cast<std::ptrdiff_t>(y) * image_->stride + 3 * x;
    return (p[0] + p[1] + p[2] + 1) / 3;
  }
  int channel(int x, int y, int c) const { return image_->data[static_cast<std::ptrdiff_t>(y) * image_->stride + 3 * x + c]; }
  const DizImg* image_;
};

// The centroid of the tyre's darkness around the true centre.
void darkCentroid(const Pixels& frame, const lane_scene::WheelPx& wheel, double& x, double& y) {
  const double reach = wheel.radius + 2;
  double sum = 0, sx = 0, sy = 0;
  for (int py = static_cast<int>(std::floor(wheel.y - reach)); py <= static_cast<int>(std::ceil(wheel.y + reach)); ++py)
    for (int px = static_cast<int>(std::floor(wheel.x - reach)); px <= static_cast<int>(std::ceil(wheel.x + reach)); ++px) {
      if (std::hypot(px - wheel.x, py - wheel.y) > reach) continue;
      const double w = std::max(0, 70 - frame.grey(px, py));
      sum += w;
      sx += w * px;
      sy += w * py;
    }
  x = sx / sum;
  y = sy / sum;
}

// The first row in which some pixel is at least half covered by the vehicle's colour, judged on
// the channel where colour and background differ most (edges are anti-aliased).
int measuredTopRow(const Pixels& frame, const Pixels& background, const lane_scene::Rgb& colour) {
  const int body[3] = {colour.r, colour.g, colour.b};
  for (int y = 0; y < frame.image_->height; ++y)
    for (int x = 0; x < frame.image_->width; ++x) {
      int best = 0;
      for (int c = 1; c < 3; ++c)
        if (std::abs(body[c] - background.channel(x, y, c)) > std::abs(body[best] - background.channel(x, y, best)))
          best = c;
      const int full = body[best] - background.channel(x, y, best);
      if (std::abs(full) < 40) continue;
      if (2 * (frame.channel(x, y, best) - background.channel(x, y, best)) * (full > 0 ? 1 : -1) >= std::abs(full)) return y;
    }
  return -1;
}

struct GeometryCase {
  const char* kind;
  Direction direction;
  double noise;
  double scale;
};

class TruthAgainstPixels : public testing::TestWithParam<GeometryCase> {};

TEST_P(TruthAgainstPixels, WheelCentresAndTopRows) {
  const GeometryCase& c = GetParam();
  const LaneWorld world(oneVehicle(c.kind, c.direction, c.noise, c.scale));
  Renderer renderer(world);
  ASSERT_EQ(renderer.status(), 0);
  Scoped_DizImg frame;
  ASSERT_EQ(NewDizImagePrototype(frame.get(), 752, 480, 3, TYP_UINT8), 0);
  const lane_scene::FrameSpan span = world.vehicles()[0].visible;
  ASSERT_GE(span.first, 0);
  int wheelsChecked = 0;
  for (int i = 1; i <= 9; ++i) {
    const int k = span.first + (span.last - span.first) * i / 10;
    ASSERT_EQ(renderer.render(k, frame.get()), 0);
    const lane_scene::FrameTruth truth = world.frame(k);
    ASSERT_EQ(truth.vehicles.size(), 1u);
    const lane_scene::PlacedVehicle& v = truth.vehicles[0];
    for (const lane_scene::WheelPx& w : v.wheels) {
      if (w.x - w.radius - 3 < 0 || w.x + w.radius + 3 > 751) continue;
      double x = 0, y = 0;
      darkCentroid(Pixels(frame.get()), w, x, y);
      EXPECT_NEAR(x, w.x, 0.5) << c.kind << " frame " << k;
      EXPECT_NEAR(y, w.y, 0.5) << c.kind << " frame " << k;
      ++wheelsChecked;
    }
    if (c.noise == 0) {
      const int top = measuredTopRow(Pixels(frame.get()), Pixels(renderer.background()), world.scenario().vehicles[0].colour);
      if (v.topRow < -0.5) {
        EXPECT_EQ(top, 0) << c.kind << " frame " << k << " reaches above the frame";
      } else {
        EXPECT_NEAR(top, v.topRow, 1.0) << c.kind << " frame " << k;
      }
    }
  }
  EXPECT_GE(wheelsChecked, 4) << c.kind;
}

std::vector<GeometryCase> geometryCases() {
  std::vector<GeometryCase> cases;
  // The kinds' names live as long as the program.
  for (const auto* kinds : {&lane_scene::vehicleKinds(), &lane_scene::heavyKinds()})
    for (const std::string& kind : *kinds)
      for (Direction d : {Direction::Forward, Direction::Backward}) cases.push_back({kind.c_str(), d, 0.0, 80});
  cases.push_back({"car", Direction::Forward, 2.0, 80});
  cases.push_back({"truck", Direction::Backward, 2.0, 80});
  // 4 m at 115 px/m reaches above the frame.
  cases.push_back({"truck-trailer", Direction::Forward, 0.0, 115});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TruthAgainstPixels, testing::ValuesIn(geometryCases()),
                         [](const testing::TestParamInfo<GeometryCase>& p) {
                           std::string name = p.param.kind;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name + (p.param.direction == Direction::Forward ? "_forward" : "_backward") +
                                  (p.param.noise > 0 ? "_noise" : "") + (p.param.scale != 80 ? "_tall" : "");
                         });

TEST(LaneWorld, AboveTheFrameIsInTheTruth) {
  const LaneWorld world(oneVehicle("truck-trailer", Direction::Forward, 0, 115));
  EXPECT_NEAR(world.vehicles()[0].topRow, 420 - 4.0 * 115, 1e-9);
  EXPECT_LT(world.vehicles()[0].topRow, 0);
}

// Pixels well inside a cell change exactly when the truth says a vehicle hides the cell.
TEST(LaneWorld, HiddenCellsAreThoseWhosePixelsChange) {
  Scenario s = oneVehicle("truck", Direction::Forward, 0);
  const LaneWorld world(s);
  Renderer renderer(world);
  Scoped_DizImg frame;
  ASSERT_EQ(NewDizImagePrototype(frame.get(), 752, 480, 3, TYP_UINT8), 0);
  const lane_scene::FrameSpan shield = world.vehicles()[0].shield;
  ASSERT_GE(shield.first, 0);
  int hiddenSeen = 0;
  for (int k = shield.first - 2; k <= shield.last + 2; k += 7) {
    ASSERT_EQ(renderer.render(k, frame.get()), 0);
    const lane_scene::FrameTruth truth = world.frame(k);
    const Pixels now(frame.get()), background(renderer.background());
    for (const lane_scene::ShieldCell& cell : world.shieldCells()) {
      bool changed = false;
      for (int y = static_cast<int>(std::ceil(cell.y + 1)); y <= cell.y + cell.size - 2; ++y)
        for (int x = static_cast<int>(std::ceil(cell.x + 1)); x <= cell.x + cell.size - 2; ++x)
          for (int c = 0; c < 3; ++c) changed = changed || now.channel(x, y, c) != background.channel(x, y, c);
      bool hidden = false;
      for (const auto& rc : truth.hiddenCells) hidden = hidden || (rc[0] == cell.row && rc[1] == cell.col);
      // A cell hidden by a sliver along its border shows no change in its inner pixels.
      if (changed) {
        EXPECT_TRUE(hidden) << "frame " << k << " cell " << cell.row << "," << cell.col;
      }
      if (hidden && !changed) {
        const lane_scene::PlacedVehicle& v = truth.vehicles[0];
        EXPECT_TRUE(v.box.x1 < cell.x + 1.5 || v.box.x0 > cell.x + cell.size - 2.5)
            << "frame " << k << " cell " << cell.row << "," << cell.col;
      }
      hiddenSeen += hidden;
    }
  }
  EXPECT_GT(hiddenSeen, 0);
}

// A car at 10 m/s covers 0.25 m a frame; the loop spans 4 to 6 m and the car is 4.4 m long.
TEST(LaneWorld, LoopFramesWorkedByHand) {
  Scenario s;
  s.frames = 200;
  lane_scene::VehicleDescription car;
  car.shape = lane_scene::vehicleShape("car");
  car.law.speedMps = 10;
  car.enterS = 0.5;  // frame 20
  s.vehicles.push_back(car);
  const LaneWorld world(s);
  // Front beyond 4 m from frame 20 + 16 + 1 = 37; rear (front - 4.4) before 6 m until front < 10.4,
  // the last frame with front = 0.25 (k - 20) < 10.4 is 61.
  EXPECT_EQ(world.vehicles()[0].loop.first, 37);
  EXPECT_EQ(world.vehicles()[0].loop.last, 61);
  EXPECT_FALSE(world.frame(36).loop);
  EXPECT_TRUE(world.frame(37).loop);
  EXPECT_TRUE(world.frame(61).loop);
  EXPECT_FALSE(world.frame(62).loop);
  // Visible from its entry until the rear passes 752 px = 9.4 m: front < 13.8 m, last k = 75.
  EXPECT_EQ(world.vehicles()[0].visible.last, 75);
  const lane_scene::PlacedVehicle at40 = world.place(0, 40);
  EXPECT_DOUBLE_EQ(at40.frontM, 5.0);
  EXPECT_DOUBLE_EQ(at40.wheels[0].x, (5.0 - 0.85) * 80);
  EXPECT_DOUBLE_EQ(at40.wheels[0].y, 420 - 0.32 * 80);
  EXPECT_DOUBLE_EQ(at40.box.x1, 400);
  EXPECT_DOUBLE_EQ(at40.box.y1, 420);
}

TEST(LaneWorld, BackwardVehicleEntersOnTheRight) {
  Scenario s = oneVehicle("van", Direction::Backward, 0);
  const LaneWorld world(s);
  const lane_scene::PlacedVehicle v = world.place(0, 20);
  EXPECT_DOUBLE_EQ(v.frontM, s.widthM() - 4.123 * 0.5);
  EXPECT_LT(v.wheels[0].x, v.wheels[1].x) << "the front axle leads to the left";
  EXPECT_DOUBLE_EQ(v.box.x0, v.frontM * 80);
}

TEST(LaneWorld, ClippedArea) {
  const lane_scene::PolygonPx square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_DOUBLE_EQ(lane_scene::clippedArea(square, 5, 5, 20, 20), 25);
  EXPECT_DOUBLE_EQ(lane_scene::clippedArea(square, 10, 0, 20, 20), 0);
  const lane_scene::PolygonPx triangle = {{0, 0}, {10, 0}, {0, 10}};
  EXPECT_DOUBLE_EQ(lane_scene::clippedArea(triangle, 0, 0, 5, 5), 25);
}

TEST(LightLaw, PerFrame) {
  lane_scene::LightLaw ramp;
  ramp.kind = lane_scene::LightLaw::Kind::Ramp;
  ramp.from = 0.5;
  ramp.to = 1.5;
  EXPECT_DOUBLE_EQ(ramp.at(0, 11), 0.5);
  EXPECT_DOUBLE_EQ(ramp.at(5, 11), 1.0);
  EXPECT_DOUBLE_EQ(ramp.at(10, 11), 1.5);
  EXPECT_DOUBLE_EQ(ramp.at(20, 11), 1.5);
  ramp.fromFrame = 4;
  ramp.toFrame = 8;
  EXPECT_DOUBLE_EQ(ramp.at(2, 11), 0.5);
  EXPECT_DOUBLE_EQ(ramp.at(6, 11), 1.0);
  EXPECT_DOUBLE_EQ(ramp.at(9, 11), 1.5);
  lane_scene::LightLaw step;
  step.kind = lane_scene::LightLaw::Kind::Step;
  step.before = 1;
  step.after = 0.25;
  step.atFrame = 3;
  EXPECT_DOUBLE_EQ(step.at(2, 10), 1);
  EXPECT_DOUBLE_EQ(step.at(3, 10), 0.25);
}

// Light scales the picture, the noise has the scenario's spread, and the seed alone decides it.
TEST(Renderer, LightAndNoise) {
  Scenario s;
  s.frames = 4;
  s.light.kind = lane_scene::LightLaw::Kind::Step;
  s.light.before = 1;
  s.light.after = 0.5;
  s.light.atFrame = 2;
  const LaneWorld dark(s);
  Renderer darkRenderer(dark);
  Scoped_DizImg a, b;
  ASSERT_EQ(NewDizImagePrototype(a.get(), 752, 480, 3, TYP_UINT8), 0);
  ASSERT_EQ(NewDizImagePrototype(b.get(), 752, 480, 3, TYP_UINT8), 0);
  ASSERT_EQ(darkRenderer.render(0, a.get()), 0);
  ASSERT_EQ(darkRenderer.render(3, b.get()), 0);
  const Pixels bright(a.get()), half(b.get());
  for (int y = 0; y < 480; y += 37)
    for (int x = 0; x < 752; x += 41)
      for (int c = 0; c < 3; ++c) {
        const int v = bright.channel(x, y, c);
        EXPECT_EQ(half.channel(x, y, c), v / 2 + (v % 2)) << x << "," << y;  // halves round up
      }

  s.light = lane_scene::LightLaw{};
  s.noiseSigma = 3;
  const LaneWorld noisy(s);
  Renderer noisyRenderer(noisy);
  ASSERT_EQ(noisyRenderer.render(1, a.get()), 0);
  const Pixels frame(a.get()), clean(noisyRenderer.background());
  double sum = 0, sumSquares = 0;
  int n = 0;
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 752; ++x)
      for (int c = 0; c < 3; ++c) {
        const int base = clean.channel(x, y, c);
        if (base < 20 || base > 235) continue;
        const double d = frame.channel(x, y, c) - base;
        sum += d;
        sumSquares += d * d;
        ++n;
      }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0, 0.05);
  EXPECT_NEAR(std::sqrt(sumSquares / n - mean * mean), 3.0, 0.15);

  Renderer again(noisy);
  ASSERT_EQ(again.render(1, b.get()), 0);
  EXPECT_EQ(CompareDizImages(a.get(), b.get()), 0) << "same scenario and seed, same bytes";
  ASSERT_EQ(again.render(2, b.get()), 0);
  EXPECT_NE(CompareDizImages(a.get(), b.get()), 0) << "every frame has its own noise";
  s.seed = 2;
  const LaneWorld reseeded(s);
  Renderer other(reseeded);
  ASSERT_EQ(other.render(1, b.get()), 0);
  EXPECT_NE(CompareDizImages(a.get(), b.get()), 0);
}

TEST(Renderer, RefusesFramesOfAnotherShape) {
  const LaneWorld world{Scenario{}};
  Renderer renderer(world);
  Scoped_DizImg wrong;
  ASSERT_EQ(NewDizImagePrototype(wrong.get(), 752, 480, 1, TYP_UINT8), 0);
  EXPECT_EQ(renderer.render(0, wrong.get()), BAD_ARGS);
  EXPECT_EQ(renderer.render(0, nullptr), BAD_ARGS);
  Scoped_DizImg grey;
  ASSERT_EQ(NewDizImagePrototype(grey.get(), 752, 480, 1, TYP_UINT8), 0);
  EXPECT_EQ(renderer.renderGrey(0, grey.get()), 0);
}

}  // namespace
