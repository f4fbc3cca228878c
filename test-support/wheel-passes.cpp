// Ground-truth passes from the lane world's vehicle model: nothing is drawn, every wheel comes from
// the model's exact geometry and the seed.
#include "test-support/wheel-passes.h"

#include <cmath>
#include <stdexcept>

#include "lane-scene/lane-world.h"
#include "lane-scene/seeded-random.h"

namespace tro_test {

namespace {

using lane_scene::SeededRandom;

int roundToInt(double v) { return static_cast<int>(std::lround(v)); }

// Where a detector of `type` can put the centre of a candidate `size` pixels wide inside the wheel
// search region [x0, x1) x [y0, y1): the cascade (6) scans windows that lie wholly inside the
// region, and the network (7) only confirms cascade windows, so their boxes stay inside it; the
// edge detector (1) and the tracker (5) may answer a circle whose centre alone lies inside.
struct CentreRange {
  double xLo, xHi, yLo, yHi;
  bool empty() const { return xHi < xLo || yHi < yLo; }
  // The point at fractions (u, v) of the range, for uniform draws in [0, 1).
  double x(double u) const { return xLo + (xHi - xLo) * u; }
  double y(double v) const { return yLo + (yHi - yLo) * v; }
};

CentreRange centreRange(int type, double x0, double x1, double y0, double y1, double size) {
  const double inset = type == 6 || type == 7 ? size / 2 : 0.0;
  return {x0 + inset, x1 - 1 - inset, y0 + inset, y1 - 1 - inset};
}

lane_scene::SpeedLaw speedLaw(const WheelPassSpec& spec, double widthM) {
  lane_scene::SpeedLaw law;
  law.kind = spec.law;
  law.speedMps = spec.speedKmh / 3.6;
  if (spec.law == lane_scene::SpeedLaw::Kind::Accelerating) law.accelMps2 = 0.8;
  if (spec.law == lane_scene::SpeedLaw::Kind::StopAndGo || spec.law == lane_scene::SpeedLaw::Kind::Reversing) {
    // Stand with the front a little past the middle of the frame, so that the front axle has
    // crossed the centre and the rear ones have not.
    law.decelMps2 = 2.0;
    law.accelMps2 = 1.2;
    law.stopAtM = std::max(widthM * 0.6, law.speedMps * law.speedMps / (2 * law.decelMps2) + 0.1);
    law.waitS = 1.0;
    law.reverseSpeedMps = law.speedMps;
  }
  return law;
}

}  // namespace

WheelPass makeWheelPass(const WheelPassSpec& spec) {
  lane_scene::Scenario scenario;
  scenario.shield.rows = 0;  // no shield: the truth needed here does not look at it
  scenario.shield.cols = 0;
  lane_scene::VehicleDescription vehicle;
  vehicle.shape = lane_scene::vehicleShape(spec.kind);
  vehicle.direction = spec.direction;
  vehicle.enterS = 0.25;
  vehicle.law = speedLaw(spec, scenario.widthM());
  // Enough frames for the vehicle to cross the frame at its entry speed, stops and restarts included.
  const double crossingS = (scenario.widthM() + vehicle.shape.lengthM) / vehicle.law.speedMps;
  scenario.frames = static_cast<int>((vehicle.enterS + 3 * crossingS + 2 * vehicle.law.waitS + 4) * scenario.fps);
  scenario.vehicles.push_back(vehicle);
  const lane_scene::LaneWorld world(scenario);
  const lane_scene::VehicleTruth& seen = world.vehicles().front();
  if (seen.visible.first < 0) throw std::runtime_error("the vehicle never shows");

  WheelPass pass;
  pass.frameWidth = scenario.width;
  pass.frameIn = seen.visible.first;
  pass.frameOut = seen.visible.last;
  const double scale = scenario.scalePxPerM;
  const auto& axles = vehicle.shape.axles;
  pass.truth.axles = static_cast<int>(axles.size());
  pass.truth.direction = spec.direction == lane_scene::Direction::Forward ? 1 : -1;
  pass.truth.speedPxPerFrame = pass.truth.direction * vehicle.law.speedMps * scale / scenario.fps;
  pass.truth.firstAxleDistancePx = axles.size() > 1 ? (axles[1].fromFrontM - axles[0].fromFrontM) * scale : -1.0;
  pass.truth.crossingFrames.assign(axles.size(), -1);
  const double centre = scenario.width / 2.0;

  SeededRandom random(spec.seed);
  const double bandTop = scenario.groundRow - 1.5 * scale;
  const double wheelSize = axles.empty() ? 0.6 * scale : axles.front().diameterM * scale;
  // False candidates lie where this detector could answer in the band; the static spot also keeps
  // 20 pixels off the road.
  const CentreRange anywhere = centreRange(spec.type, 0, scenario.width, bandTop, scenario.groundRow, wheelSize);
  CentreRange spotRange = anywhere;
  spotRange.yHi = std::min(spotRange.yHi, scenario.groundRow - 20);
  const double staticU = random.uniform(), staticV = random.uniform();
  const bool hasStaticSpot = !spotRange.empty();
  const int staticX = roundToInt(spotRange.x(staticU));
  const int staticY = roundToInt(spotRange.y(staticV));
  const auto score = [&random](bool trueWheel) { return trueWheel ? random.uniform(0.6, 1.4) : random.uniform(0.2, 0.9); };
  const auto candidate = [&](double x, double y, double size, bool trueWheel) {
    tro::Wheel wheel;
    wheel.type = spec.type;
    wheel.x = roundToInt(x);
    wheel.y = roundToInt(y);
    wheel.size = std::max(1, roundToInt(size));
    wheel.score = score(trueWheel);
    wheel.rejected = random.uniform() < (trueWheel ? spec.rejectedRate : spec.falseRejectedRate);
    return wheel;
  };

  for (int k = pass.frameIn; k <= pass.frameOut; ++k) {
    const lane_scene::PlacedVehicle placed = world.place(0, k);
    WheelPassFrame frame;
    frame.frame = k;
    frame.pack.detectionInfo = tro::WheelDetectionInfo{
        ruvo::TRect<int>{0, roundToInt(bandTop), scenario.width, roundToInt(scenario.groundRow - bandTop)},
        roundToInt(scenario.groundRow)};
    if (k > pass.frameIn) {
      const lane_scene::PlacedVehicle before = world.place(0, k - 1);
      for (std::size_t a = 0; a < placed.wheels.size(); ++a) {
        const bool crossed = pass.truth.direction > 0 ? before.wheels[a].x < centre && placed.wheels[a].x >= centre
                                                      : before.wheels[a].x > centre && placed.wheels[a].x <= centre;
        if (crossed && pass.truth.crossingFrames[a] < 0) pass.truth.crossingFrames[a] = k;
      }
    }
    const bool frameMissed = random.uniform() < spec.frameMissRate;
    for (const lane_scene::WheelPx& w : placed.wheels) {
      if (w.x < 0 || w.x > scenario.width - 1) continue;
      const double x = w.x + random.uniform(-spec.centreJitterPx, spec.centreJitterPx);
      const double y = w.y + random.uniform(-spec.centreJitterPx, spec.centreJitterPx);
      const double size = 2 * w.radius * (1 + random.uniform(-spec.sizeJitter, spec.sizeJitter));
      const bool missed = random.uniform() < spec.missRate;
      const bool duplicated = random.uniform() < spec.duplicateRate;
      if (frameMissed || missed) continue;
      frame.pack.wheels.push_back(candidate(x, y, size, true));
      if (duplicated) frame.pack.wheels.push_back(candidate(x + random.uniform(-6, 6), y + random.uniform(-6, 6), size, true));
    }
    if (!frameMissed) {
      if (random.uniform() < spec.staticSpotRate && hasStaticSpot)
        frame.pack.wheels.push_back(candidate(staticX, staticY, wheelSize, false));
      if (random.uniform() < spec.randomFalseRate) {
        const double u = random.uniform(), v = random.uniform();
        if (!anywhere.empty()) frame.pack.wheels.push_back(candidate(anywhere.x(u), anywhere.y(v), wheelSize, false));
      }
      if (random.uniform() < spec.bodyFalseRate) {
        // On the body above its wheels, as far as the detector can answer there.
        CentreRange onBody = anywhere;
        onBody.xLo = std::max(onBody.xLo, placed.box.x0);
        onBody.xHi = std::min(onBody.xHi, placed.box.x1);
        onBody.yLo = std::max(onBody.yLo, placed.box.y0);
        onBody.yHi = std::min(onBody.yHi, placed.wheels.empty() ? placed.box.y1
                                                                : placed.wheels.front().y - placed.wheels.front().radius);
        const double u = random.uniform(), v = random.uniform();
        if (!onBody.empty() && onBody.xHi > onBody.xLo)
          frame.pack.wheels.push_back(candidate(onBody.x(u), onBody.y(v), wheelSize, false));
      }
    }
    pass.frames.push_back(std::move(frame));
  }
  return pass;
}

cv::Mat makeXtImage(int width, int height, const std::vector<XtBand>& bands, double noise, std::uint64_t seed) {
  cv::Mat image(height, width, CV_32F, cv::Scalar(0));
  for (const XtBand& band : bands) {
    double x = band.x0;
    for (int t = band.t0; t < band.t1; ++t) {
      if (t > band.t0) {
        const bool standing = band.stopAt >= 0 && t >= band.stopAt && t < band.stopAt + band.stopRows;
        const bool reversed = band.reverseAt >= 0 && t >= band.reverseAt;
        if (!standing) x += reversed ? -band.slope : band.slope;
      }
      bool inGap = false;
      for (const auto& [from, to] : band.gaps) inGap = inGap || (t >= from && t < to);
      if (inGap || t < 0 || t >= height) continue;
      const int c0 = std::max(0, static_cast<int>(std::ceil(x - band.width / 2)));
      const int c1 = std::min(width - 1, static_cast<int>(std::floor(x + band.width / 2)));
      for (int c = c0; c <= c1; ++c) image.at<float>(t, c) += band.weight;
    }
  }
  if (noise > 0) {
    SeededRandom random(seed);
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) image.at<float>(r, c) += static_cast<float>(random.uniform(0, noise));
  }
  return image;
}

}  // namespace tro_test
