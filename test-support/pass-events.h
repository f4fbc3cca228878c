// The events of one pass as the recognition pipeline hands them to pass classification, made from
// a vehicle of the lane world and a lane calibration instead of from video: the enter and exit
// arguments, the run-time values the other modules leave in the data tree, and the metric truth
// they were made from.
//
// Rows come from the exact inverse of the calibration geometry's model: the wheel row fixes the
// vehicle plane's distance D (in camera heights d = 1 / tan(theta(wheel row) - theta(horizon))),
// and a height h lies on row H/2 + f * tan(theta(horizon) - atan((h / camera height - 1) / d)),
// f = pattern distance / mm per pixel being the focal length in pixels. The exact rows are kept in
// the truth; the events carry them rounded to the nearest whole row, as a camera gives them. The
// wheel speed in pixels per frame is the true speed times f / D (the horizontal scale the speed
// formula assumes) over the frame rate; pixel distances along the wheel row are metres times f / D.
//
// The pass lasts from the frame where the front reaches the entering edge of the view to the one
// where the rear has left the other edge (the view is the frame's width on the vehicle plane); the
// direction analyzer's pass length is the wheel speed times that duration. A trailer follows its
// vehicle at the drawbar gap; a follower at its gap makes the pass a suspected tailgater pass.
// Speed laws other than constant speed are refused (std::invalid_argument).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "direction-analyzer/idirection-analyzer.h"
#include "lane-scene/scenario.h"
#include "rerazud-services/vehicle.h"

namespace tro_test {

// The lane as the classification sees it: the frame, the calibration geometry's settings, the wheel
// row where the road meets the vehicle plane, and the shield rectangle with its boundary fraction.
struct LaneCalibration {
  int width = 752, height = 480, fps = 40;
  int minReasonableYWheelsPx = 300;
  int wheelRoiYBottom = 470;
  int yTopPxCutoff = 10;
  double minReasonableHeightM = 0.5, maxReasonableHeightM = 4.5;
  double cameraHeightM = 3.0;
  double yHorizon = 180.0;
  double mmPerPx = 0.6;
  double patternDistanceMm = 440.0;
  int wheelRowPx = 448;
  int shieldX = 40, shieldY = 60, shieldWidth = 640, shieldHeight = 300;
  double boundaryFraction = 0.4;
  int shieldCellHeightPx = 10;
  int firstFrameNo = 1000;      // absolute number of the frame at enter time 0
  int fileFirstFrameNo = 900;   // absolute number of the current output file's first frame

  double focalPx() const { return patternDistanceMm / mmPerPx; }
  // atan((y - H/2) * mmPerPx / patternDistance): the angle of row y below the middle row.
  double rowAngle(double row) const;
  // The vehicle plane's distance in camera heights, and in metres.
  double planeDistance() const;
  double planeDistanceM() const { return planeDistance() * cameraHeightM; }
  // Pixels per metre on the vehicle plane horizontally (f / D).
  double pxPerM() const { return focalPx() / planeDistanceM(); }
  // The exact row of a height on the vehicle plane.
  double rowOfHeight(double heightM) const;
  // The shield-class boundary row: shield y + the truncation of height * fraction.
  int boundaryRow() const;
  // The geometry's keys (below "world-3d-geometry") with their texts.
  std::vector<std::pair<std::string, std::string>> geometrySettings() const;
};

// A trailer behind a vehicle: its own shape (axles, outline, height) and the drawbar gap between
// the vehicle's rear and the trailer's front.
struct TrailerSpec {
  lane_scene::VehicleShape shape;
  double drawbarGapM = 1.0;
};

// A vehicle to pass: the lane world's description (shape, direction, constant speed, enter time),
// which of its axles carry dual tyres (one axle each all the same), an optional trailer and an
// optional follower at a gap behind the last rear.
struct PassVehicle {
  lane_scene::VehicleDescription vehicle;
  std::vector<bool> dualTyres;
  std::optional<TrailerSpec> trailer;
  std::optional<lane_scene::VehicleDescription> follower;
  double followerGapM = 0.0;
};

// Faults of the measuring modules, any combination.
enum PassFault : std::uint32_t {
  kNoFault = 0,
  kMissedAxle = 1u << 0,               // the wheel integrator counts one axle less
  kSpuriousAxle = 1u << 1,             // ... one more
  kNoTracks = 1u << 2,                 // no wheel track: wheel row -1, no tracks in the data tree
  kAnalyzerUnknown = 1u << 3,          // the direction analyzer says UNKNOWN at both ends
  kAnalyzerReversed = 1u << 4,         // ... the opposite of the truth at both ends
  kTrustWiDirection = 1u << 5,         // the wheel integrator asks to be trusted
  kShieldOverexposedOnEnter = 1u << 6,  // overexposed at enter; the shield's tops read 25 rows high
  kNoShield = 1u << 7,                 // the pass detector saw no shield (nor a good one)
  kNoLoop = 1u << 8,                   // the pass detector saw no induction loop
  kHeightMeterSource = 1u << 9,        // the pipeline names the height meter as every top's source
  kBikesFound = 1u << 10,              // the bike detector found bikes
};

// The exit arguments in the order the classification takes them.
struct ExitEvent {
  int frameNo = 0, relFrameNo = 0;
  int wiWheels = 0;
  int yShieldTopPx = -1, yHmTopPx = -1;
  bool tailgaterSuspected = false;
  int yTgFirstShieldTopPx = -1, yTgFirstHmTopPx = -1, yTgSecondShieldTopPx = -1, yTgSecondHmTopPx = -1;
  int yWheelsPx = -1;
  int yShieldFirstAxleTop = -1, yHmFirstAxleTop = -1;
  int faHeightFrameNo = -1, topHeightFrameNo = -1;
  double wiSpeedPxPerFrame = 0.0;
  bool trustWiDirection = false;
  tro::DizVehicle exitVehicle;
  std::optional<tro::diranalyzer::DirectionAnalyzerInfo> directionAnalyzerInfo;
  bool bikesFound = false;
  double distanceBetween1and2AxlePx = 0.0;
  int yPenultimateAxleTopPx = -1;
};

// What the events were made from, in metres and exact rows.
struct PassTruth {
  int axles = 0;                // every axle of the vehicle, its trailer and its follower
  double heightM = 0.0;         // the highest point of the pass
  double faHeightM = 0.0;       // the outline's top over the first axle
  double penultimateHeightM = 0.0;
  double tgFirstHeightM = 0.0, tgSecondHeightM = 0.0;  // leader (with trailer) and follower
  double lengthM = 0.0;         // front of the vehicle to the rear of its trailer or follower
  double speedKMH = 0.0;        // signed: negative backward
  double firstTwoAxlesM = 0.0;  // 0 for a single axle
  double topRow = 0.0, faTopRow = 0.0, penultimateTopRow = 0.0, tgFirstTopRow = 0.0, tgSecondTopRow = 0.0;
  double firstTwoAxlesPx = 0.0;
  double wheelSpeedPxPerFrame = 0.0;
  std::int32_t direction = tro::kDirectionForward;
};

struct PassEvents {
  int enterFrameNo = 0, enterRelFrameNo = 0;
  ExitEvent exit;
  // Root data keys and texts ("vp.pass-detector.last-pass-has-shield" ...).
  std::vector<std::pair<std::string, std::string>> data;
  PassTruth truth;
};

// The top of an outline's parts at u metres from its front; 0 where no part is.
double outlineTopM(const std::vector<lane_scene::OutlineM>& parts, double u);

PassEvents makePassEvents(const PassVehicle& vehicle, const LaneCalibration& lane, std::uint32_t faults = kNoFault);

}  // namespace tro_test
