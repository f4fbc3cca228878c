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
  const int staticX = random.uniformInt(0, scenario.width - 1);
  const int staticY = roundToInt(random.uniform(bandTop, scenario.groundRow - 20));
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
      const double wheelSize = axles.empty() ? 0.6 * scale : axles.front().diameterM * scale;
      if (random.uniform() < spec.staticSpotRate) frame.pack.wheels.push_back(candidate(staticX, staticY, wheelSize, false));
      if (random.uniform() < spec.randomFalseRate)
        frame.pack.wheels.push_back(candidate(random.uniform(0, scenario.width - 1),
                                              random.uniform(bandTop, scenario.groundRow), wheelSize, false));
      if (random.uniform() < spec.bodyFalseRate) {
        const double x0 = std::max(0.0, placed.box.x0), x1 = std::min(scenario.width - 1.0, placed.box.x1);
        const double y1 = placed.wheels.empty() ? placed.box.y1 : placed.wheels.front().y - placed.wheels.front().radius;
        if (x1 > x0) frame.pack.wheels.push_back(candidate(random.uniform(x0, x1), random.uniform(placed.box.y0, y1), wheelSize, false));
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
