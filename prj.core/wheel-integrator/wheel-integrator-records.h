// tro::wi::WheelTrackPoint, WheelTrackInfo, WheelTrackInfoVector and WheelIntegratorResult: the
// wheel tracks that the wheel integrator finds in the x-t image of a pass (positions along the
// lane against frames) and what one integration answers. Plain values: the pipeline copies them
// out to pass classification at the pass exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tro::wi {

// One point of a point track: column and row of the x-t image.
struct WheelTrackPoint {
  std::int32_t x = 0;
  std::int32_t t = 0;
  std::int32_t wheelNo = 0;  // the track the point belongs to
  double score = 0.0;
};

// One wheel track: a list of points, or a straight line t(x) = t0 + deltaT * x / distance.
struct WheelTrackInfo {
  std::vector<WheelTrackPoint> points;  // in row order; a line track may leave it empty
  std::int32_t t0 = 0;
  std::int32_t deltaT = 0;
  std::int32_t distance = 0;
  double score = 0.0;  // of the line
  bool isLine = false;
};

using WheelTrackInfoVector = std::vector<WheelTrackInfo>;

// The track set of one integration; its sorting rules belong to the track searches.
struct WheelTracks;

// Which way an integration went.
enum WheelIntegratorLogicBranch : std::int32_t {
  WI_BRANCH_UNK = 0,
  WI_BRANCH_FHT = 1,
  WI_BRANCH_ST = 2,
  WI_BRANCH_XTWIDTH_ELIMINATION = 3,
  WI_BRANCH_CC = 4,
  WI_BRANCH_F = 5,
  WI_BRANCH_RFH = 6,
  WI_BRANCH_NOWHEELS = 7,
  WI_BRANCH_CRR = 8,
};

// The caller prepares the record before the integration; the defaults below are that preparation.
struct WheelIntegratorResult {
  std::int32_t wheelCount = -1;         // axles of the pass
  std::int32_t yWheelsPx = -1;          // row of the wheel bottoms, corrected frame
  double speedPxPerFrame = 0.0;         // along the lane; the sign is the direction
  double axleDistancePx = -1.0;         // between the first and the second axle
  std::int32_t logicBranch = WI_BRANCH_UNK;
  bool lineSelfIntersection = false;
  bool directionError = false;
  std::string narrativeName;            // names under which the output service saved them
  std::string rawXTImageName;
  const WheelTracks* tracks = nullptr;  // the integrator's own; valid until its next reset or integration
};

}  // namespace tro::wi
