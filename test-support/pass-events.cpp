// The pass generator: the lane world's vehicle through the inverse of the calibration geometry.
#include "test-support/pass-events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace tro_test {

namespace {

using lane_scene::OutlineM;

// How many rows high the shield controller reads the tops while it is overexposed.
constexpr int kOverexposedShiftRows = 25;

// The pass's axles and outline in one frame: u metres back from the leading vehicle's front.
struct Body {
  // These stay in the order they were appended until makePassEvents sorts the whole pass, so
  // front() means the first axle only after that sort.
  std::vector<double> axlesU;
  std::vector<OutlineM> parts;
  double lengthM = 0.0;
  double heightM = 0.0;
};

// Moves a shape back by offsetM and adds it to the body. The length is overwritten, not maximised,
// so shapes must be appended front to back: a 4.5 m vehicle, a 1.0 m drawbar gap and a 3.0 m
// trailer give the offset 5.5 and the length 8.5.
void append(Body& body, const lane_scene::VehicleShape& shape, double offsetM) {
  for (const auto& axle : shape.axles) body.axlesU.push_back(offsetM + axle.fromFrontM);
  for (OutlineM part : shape.parts) {
    for (auto& point : part) point.u += offsetM;
    body.parts.push_back(std::move(part));
  }
  body.lengthM = offsetM + shape.lengthM;
  body.heightM = std::max(body.heightM, shape.heightM);
}

std::int32_t directionCode(lane_scene::Direction direction) {
  return direction == lane_scene::Direction::Forward ? tro::kDirectionForward : tro::kDirectionBackward;
}

std::int32_t opposite(std::int32_t direction) {
  return direction == tro::kDirectionForward ? tro::kDirectionBackward : tro::kDirectionForward;
}

// The strict comparison keeps the first listed of equally high points, so a flat roof is
// represented by whichever of its corners comes first. Starting at -1 lets a point at height 0
// count; a body without points yields 0.
double highestPointU(const Body& body) {
  double bestU = 0.0, bestH = -1.0;
  for (const auto& part : body.parts)
    for (const auto& point : part)
      if (point.h > bestH) bestH = point.h, bestU = point.u;
  return bestU;
}

const char* boolText(bool value) { return value ? "true" : "false"; }
// The data tree's form of a three-state value that is known: "1" or "0" ("2" is indeterminate).
const char* triText(bool value) { return value ? "1" : "0"; }

}  // namespace

// Rows grow downwards, so a row above the middle one has a negative angle. With the default lane,
// row 180 lies 60 rows above the middle and gives atan(-36 / 440), about -0.082.
double LaneCalibration::rowAngle(double row) const {
  return std::atan(((row - 0.5 * height) * mmPerPx) / patternDistanceMm);
}

// The wheel row must lie below the horizon row, since equal rows would divide by zero. The
// defaults give about 2.67 camera heights, which is 8.02 m and 91.5 pixels per metre.
double LaneCalibration::planeDistance() const { return 1.0 / std::tan(rowAngle(wheelRowPx) - rowAngle(yHorizon)); }

// Two heights check the formula: height 0 undoes planeDistance and lands on wheelRowPx (448 by
// default), and the camera's own height makes the arctangent 0 and lands on yHorizon (180).
// Greater heights give smaller rows.
double LaneCalibration::rowOfHeight(double heightM) const {
  const double angle = rowAngle(yHorizon) - std::atan((heightM / cameraHeightM - 1.0) / planeDistance());
  return 0.5 * height + std::tan(angle) * focalPx();
}

// With the defaults this is 60 + 300 * 0.4 = 180.
int LaneCalibration::boundaryRow() const { return shieldY + static_cast<int>(shieldHeight * boundaryFraction); }

std::vector<std::pair<std::string, std::string>> LaneCalibration::geometrySettings() const {
  // Seventeen significant digits let a double survive the trip through text unchanged;
  // std::to_string would keep just six decimals.
  auto real = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return std::string(text);
  };
  return {{"min-reasonable-y-wheels-px", std::to_string(minReasonableYWheelsPx)},
          {"wheel-roi-y-bottom", std::to_string(wheelRoiYBottom)},
          {"max-reasonable-height", real(maxReasonableHeightM)},
          {"min-reasonable-height", real(minReasonableHeightM)},
          {"synthetic-y-wheels-offset", "0"},
          {"y-top-px-cutoff", std::to_string(yTopPxCutoff)},
          {"camera-height", real(cameraHeightM)},
          {"height-calibration-y-horizon", real(yHorizon)},
          {"height-calibration-mm-per-px", real(mmPerPx)},
          {"height-calibration-pattern-distance", real(patternDistanceMm)}};
}

// Treats each part as a closed polygon, the last point joining the first, and takes the highest
// edge over u. An edge from (1, 1) to (2, 3) read at u = 1.5 contributes 1 + 2 * 0.5 / 1 = 2.
double outlineTopM(const std::vector<OutlineM>& parts, double u) {
  double top = 0.0;
  for (const auto& part : parts) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      const auto& a = part[i];
      const auto& b = part[(i + 1) % part.size()];
      // Both ends count as inside, so a u exactly on a corner is still covered.
      if (u < std::min(a.u, b.u) || u > std::max(a.u, b.u)) continue;
      // A vertical edge at u reaches its upper end; any other edge its height over u.
      const double h = a.u == b.u ? std::max(a.h, b.h) : a.h + (b.h - a.h) * (u - a.u) / (b.u - a.u);
      top = std::max(top, h);
    }
  }
  return top;
}

PassEvents makePassEvents(const PassVehicle& vehicle, const LaneCalibration& lane, std::uint32_t faults) {
  // The negated comparison also refuses a NaN speed. Speed and axles are checked first because the
  // frame arithmetic below divides by the speed and the truth reads the front axle.
  const auto& law = vehicle.vehicle.law;
  if (law.kind != lane_scene::SpeedLaw::Kind::Constant || !(law.speedMps > 0))
    throw std::invalid_argument("the pass generator needs a constant speed above 0");
  if (vehicle.vehicle.shape.axles.empty()) throw std::invalid_argument("the vehicle has no axle");

  Body leader;
  append(leader, vehicle.vehicle.shape, 0.0);
  if (vehicle.trailer) append(leader, vehicle.trailer->shape, leader.lengthM + vehicle.trailer->drawbarGapM);
  // A copy, so that the leader's height and length stay those of the vehicle with its trailer once
  // the follower joins the whole pass.
  Body whole = leader;
  const double followerOffsetM = leader.lengthM + vehicle.followerGapM;
  if (vehicle.follower) append(whole, vehicle.follower->shape, followerOffsetM);
  std::sort(whole.axlesU.begin(), whole.axlesU.end());

  PassTruth truth;
  truth.axles = static_cast<int>(whole.axlesU.size());
  truth.heightM = whole.heightM;
  truth.faHeightM = outlineTopM(whole.parts, whole.axlesU.front());
  // With a single axle there is no penultimate one, and the first axle's height stands in for it.
  truth.penultimateHeightM = whole.axlesU.size() >= 2 ? outlineTopM(whole.parts, whole.axlesU[whole.axlesU.size() - 2])
                                                      : truth.faHeightM;
  truth.tgFirstHeightM = leader.heightM;
  truth.tgSecondHeightM = vehicle.follower ? vehicle.follower->shape.heightM : 0.0;
  truth.lengthM = whole.lengthM;
  truth.direction = directionCode(vehicle.vehicle.direction);
  const double sign = truth.direction == tro::kDirectionForward ? 1.0 : -1.0;
  truth.speedKMH = sign * law.speedMps * 3.6;
  truth.firstTwoAxlesM = whole.axlesU.size() >= 2 ? whole.axlesU[1] - whole.axlesU[0] : 0.0;
  truth.topRow = lane.rowOfHeight(truth.heightM);
  truth.faTopRow = lane.rowOfHeight(truth.faHeightM);
  truth.penultimateTopRow = lane.rowOfHeight(truth.penultimateHeightM);
  truth.tgFirstTopRow = lane.rowOfHeight(truth.tgFirstHeightM);
  truth.tgSecondTopRow = vehicle.follower ? lane.rowOfHeight(truth.tgSecondHeightM) : -1.0;
  truth.firstTwoAxlesPx = truth.firstTwoAxlesM * lane.pxPerM();
  // Signed like speedKMH, so negative for a backward pass, whereas metresPerFrame below stays
  // positive and frame numbers advance in either direction.
  truth.wheelSpeedPxPerFrame = sign * law.speedMps * lane.pxPerM() / lane.fps;

  PassEvents events;
  // The truth is copied here, so it has to be complete by this point; later changes to the local
  // would not reach the events.
  events.truth = truth;
  const double metresPerFrame = law.speedMps / lane.fps;
  const double viewM = lane.width / lane.pxPerM();
  events.enterFrameNo = lane.firstFrameNo + static_cast<int>(std::llround(vehicle.vehicle.enterS * lane.fps));
  events.enterRelFrameNo = events.enterFrameNo - lane.fileFirstFrameNo;
  // The front must cover the view and the rear must follow it out, rounded up to a whole frame. At
  // 10 m/s and 40 frames per second, a 4.5 m vehicle in the default 8.22 m view takes 12.72 / 0.25
  // = 50.9, so 51 frames.
  const int durationF = static_cast<int>(std::ceil((whole.lengthM + viewM) / metresPerFrame));
  // The frame in which a point u metres behind the front crosses the middle of the view. In the
  // same example, an axle at 0.9 m passes (4.11 + 0.9) / 0.25 = 20 frames after the enter frame.
  auto frameAtU = [&](double u) {
    return events.enterFrameNo + static_cast<int>(std::llround((0.5 * viewM + u) / metresPerFrame));
  };

  ExitEvent& exit = events.exit;
  exit.frameNo = events.enterFrameNo + durationF;
  exit.relFrameNo = exit.frameNo - lane.fileFirstFrameNo;
  // The two axle faults cancel each other when both are set.
  exit.wiWheels = truth.axles - ((faults & kMissedAxle) ? 1 : 0) + ((faults & kSpuriousAxle) ? 1 : 0);
  auto row = [](double exact) { return static_cast<int>(std::lround(exact)); };
  exit.yHmTopPx = row(truth.topRow);
  exit.yHmFirstAxleTop = row(truth.faTopRow);
  // Reading too high means a smaller row, so the shift is subtracted and stops at the frame's top:
  // row 100 becomes 75, row 10 becomes 0.
  const int shieldShift = (faults & kShieldOverexposedOnEnter) ? kOverexposedShiftRows : 0;
  exit.yShieldTopPx = std::max(0, exit.yHmTopPx - shieldShift);
  exit.yShieldFirstAxleTop = std::max(0, exit.yHmFirstAxleTop - shieldShift);
  exit.tailgaterSuspected = vehicle.follower.has_value();
  // Without a follower the four tailgater rows keep their default of -1.
  if (vehicle.follower) {
    exit.yTgFirstHmTopPx = row(truth.tgFirstTopRow);
    exit.yTgSecondHmTopPx = row(truth.tgSecondTopRow);
    exit.yTgFirstShieldTopPx = std::max(0, exit.yTgFirstHmTopPx - shieldShift);
    exit.yTgSecondShieldTopPx = std::max(0, exit.yTgSecondHmTopPx - shieldShift);
  }
  exit.yPenultimateAxleTopPx = row(truth.penultimateTopRow);
  // The missing tracks affect this row and the data tree's flag; the wheel count and wheel speed
  // are still delivered.
  exit.yWheelsPx = (faults & kNoTracks) ? -1 : lane.wheelRowPx;
  exit.faHeightFrameNo = frameAtU(whole.axlesU.front());
  exit.topHeightFrameNo = frameAtU(highestPointU(whole));
  exit.wiSpeedPxPerFrame = truth.wheelSpeedPxPerFrame;
  exit.trustWiDirection = (faults & kTrustWiDirection) != 0;
  exit.exitVehicle.uuid = "pass-" + std::to_string(events.enterFrameNo);
  exit.exitVehicle.enterDir = truth.direction;
  exit.exitVehicle.exitDir = truth.direction;
  exit.exitVehicle.hasInductionLoop = (faults & kNoLoop) == 0;
  exit.exitVehicle.hasShield = (faults & kNoShield) == 0;
  tro::diranalyzer::DirectionAnalyzerInfo info;
  // The unknown fault is applied last and so wins over the reversed one. Just the analyzer's
  // answer changes: the exit vehicle's directions and the signed pass length keep the truth.
  std::int32_t analyzerDirection = truth.direction;
  if (faults & kAnalyzerReversed) analyzerDirection = opposite(truth.direction);
  if (faults & kAnalyzerUnknown) analyzerDirection = tro::kDirectionUnknown;
  info.directions.first.dir = static_cast<tro::diranalyzer::Direction>(analyzerDirection);
  info.directions.second.dir = static_cast<tro::diranalyzer::Direction>(analyzerDirection);
  info.passLength = truth.wheelSpeedPxPerFrame * durationF;
  info.passDirectionInstability = 0.0;
  exit.directionAnalyzerInfo = info;
  exit.bikesFound = (faults & kBikesFound) != 0;
  exit.distanceBetween1and2AxlePx = truth.firstTwoAxlesPx;

  const bool shield = (faults & kNoShield) == 0;
  // The source is only a name in the data tree. The exit arguments carry the rows of both
  // instruments whichever is named, and also when kNoShield is set.
  const char* source = (faults & kHeightMeterSource) ? "height-meter" : "shield-controller";
  events.data = {
      {"vp.pass-detector.last-pass-has-induction-loop", triText((faults & kNoLoop) == 0)},
      {"vp.pass-detector.last-pass-has-shield", triText(shield)},
      {"vp.pass-detector.last-pass-has-good-shield", triText(shield)},
      {"vp.wheel-integrator.last-pass-has-tracks", boolText((faults & kNoTracks) == 0)},
      {"vp.shield-controller.cell-height", std::to_string(lane.shieldCellHeightPx)},
      {"vp.shield-controller.current-shield-rect", std::to_string(lane.shieldX) + " " + std::to_string(lane.shieldY) +
                                                       " " + std::to_string(lane.shieldWidth) + " " +
                                                       std::to_string(lane.shieldHeight)},
      {"vp.shield-controller.is-overexposed-filtered", boolText((faults & kShieldOverexposedOnEnter) != 0)},
      {"vp.y-fa-top-source", source},
      {"vp.y-top-source", source},
      {"vp.y-second-top-source", source},
  };
  return events;
}

}  // namespace tro_test
