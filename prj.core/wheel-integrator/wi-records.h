// tro::wi::WheelIntegratorResult, tro::wi::WheelWithTime and tro::wi::PassInfo: the records the
// wheel integrator keeps for a pass, hands to its image preparation, filters and track searches,
// and answers at pass exit. Plain values without behaviour.
#pragma once

#include <cstdint>
#include <string>

#include "wheel-integrator/wheel-tracks.h"

namespace tro::wi {

// One wheel candidate of one frame, copied out of the frame's wheel pack.
struct WheelWithTime {
  std::int32_t frame = 0;  // the frame number given to pushWheels
  std::int32_t x = 0;      // centre, corrected-frame pixels
  std::int32_t y = 0;
  std::int32_t size = 0;   // diameter
  double score = 0.0;      // the detector's confidence; the x-t preparation's copy holds the weight
  bool rejected = false;
  std::int32_t type = 0;   // the detector kind

  // The wheel's bottom row: y + size / 2, the division truncating toward zero.
  std::int32_t bottom() const { return y + size / 2; }
};

// The geometry of the current pass.
struct PassInfo {
  std::int32_t frameWidth = -1;  // width of the corrected frame; -1 until set
  std::int32_t frameIn = 0;      // frame numbers of pass enter and exit
  std::int32_t frameOut = 0;
  std::int32_t xMin = 0;         // column range of the x-t image, corrected-frame columns
  std::int32_t xMax = 0;
  std::int32_t tMin = 0;         // frame range of the x-t image
  std::int32_t tMax = 0;
};

// Which way an integration went. Kept as int32 in the result: a value outside the table is
// carried as it is and prints as "?".
enum WiLogicBranch : std::int32_t {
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

// "UNK", "FHT", "ST", "XWE", "CC", "F", "RFH", "NWH", "CRR" for 0 to 8; "?" for any other value.
const char* logicBranchShortCode(std::int32_t branch);
// The enumerator's name ("WI_BRANCH_UNK" ...); "?" for any other value.
const char* logicBranchName(std::int32_t branch);

// What one integration answers. The initial values are those the caller prepares before the call.
struct WheelIntegratorResult {
  std::int32_t wheelCount = -1;     // axles of the pass
  std::int32_t yWheelsPx = -1;      // row of the wheel bottoms, corrected-frame pixels
  double speedPxPerFrame = 0.0;     // along the lane; the sign is the direction
  double axleDistancePx = -1.0;     // between the first and the second axle
  std::int32_t logicBranch = WI_BRANCH_UNK;
  bool lineSelfIntersection = false;  // the Hough wheel lines intersect one another
  bool directionError = false;        // set, never cleared, by the Hough search
  std::string narrativeName;          // names under which the output service saved the narrative
  std::string rawXTImageName;         // and the raw x-t image
  const WheelTracks* tracks = nullptr;  // the integrator's own set: valid until its next reset or integration
};

}  // namespace tro::wi
