// tro::wi::WheelIntegratorResult and the records the wheel integrator keeps for a pass: the wheel
// candidates with their frames (WheelWithTime), the geometry of the pass (PassInfo), and the wheel
// tracks (WheelTrackPoint, WheelTrackInfo, WheelTrackInfoVector) that the track searches find in
// the x-t image (positions along the lane against frames) and that the pipeline copies out to pass
// classification at the pass exit. Plain values without behaviour; the track set WheelTracks and
// the checks on tracks are in wheel-integrator/wheel-tracks.h.
#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace tro::wi {

// One point of a point track.
struct WheelTrackPoint {
  std::int32_t x = 0;        // column of the x-t image
  std::int32_t t = 0;        // row of the (full) x-t image
  std::int32_t wheelNo = 0;  // number of the track the point belongs to
  double score = 0.0;
};

// One wheel track: a list of points, or a straight line t(x) = t0 + deltaT * x / distance.
struct WheelTrackInfo {
  std::vector<WheelTrackPoint> points;  // in row order; a line track may leave it empty
  std::int32_t t0 = 0;
  std::int32_t deltaT = 0;
  std::int32_t distance = 0;
  double score = 0.0;   // of the line
  bool isLine = false;  // false: a point track, whose line fields and score carry no meaning
};

using WheelTrackInfoVector = std::vector<WheelTrackInfo>;

// The track set of one integration (wheel-integrator/wheel-tracks.h).
struct WheelTracks;

// One wheel candidate of one frame, copied out of the frame's wheel pack.
struct WheelWithTime {
  std::int32_t frame = 0;  // the frame number given to pushWheels
  std::int32_t x = 0;      // centre, corrected-frame pixels
  std::int32_t y = 0;
  std::int32_t size = 0;   // diameter
  double score = 0.0;      // the detector's confidence; the x-t preparation's copy holds the weight
  bool rejected = false;
  std::int32_t type = 0;   // the detector kind

  // The wheel's bottom row: y + size / 2, the division truncating toward zero; summed in 64 bits,
  // since a detector's coordinates and sizes may be anything.
  std::int64_t bottom() const { return std::int64_t{y} + size / 2; }
};

struct ImagePreparationParams;  // wi-params.h

// The geometry of the current pass.
struct PassInfo {
  std::int32_t frameWidth = -1;  // width of the corrected frame; -1 until set
  std::int32_t frameIn = 0;      // frame numbers of pass enter and exit
  std::int32_t frameOut = 0;
  std::int32_t xMin = 0;         // column range of the x-t image, corrected-frame columns
  std::int32_t xMax = 0;
  std::int32_t tMin = 0;         // frame range of the x-t image
  std::int32_t tMax = 0;

  // Sets xMin, xMax, tMin and tMax for the x-t image of a non-empty wheel list: the frame
  // width with "frame_width_margin" on both sides; the pass interval (the wheels' frame range
  // when the interval was not set) widened by half the image width at both ends, so that a
  // track leaving the frame near either end still fits. Defined in the wheel integrator.
  void determineXTBounds(const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& params);
};

// Which way an integration went. Kept as int32 in the result: a value outside the table is
// carried as it is and prints as "?".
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

namespace detail {
struct LogicBranchText {
  const char* name;
  const char* shortCode;
};
inline constexpr LogicBranchText kLogicBranchTexts[] = {
    {"WI_BRANCH_UNK", "UNK"},     {"WI_BRANCH_FHT", "FHT"}, {"WI_BRANCH_ST", "ST"},
    {"WI_BRANCH_XTWIDTH_ELIMINATION", "XWE"},                 {"WI_BRANCH_CC", "CC"},
    {"WI_BRANCH_F", "F"},         {"WI_BRANCH_RFH", "RFH"}, {"WI_BRANCH_NOWHEELS", "NWH"},
    {"WI_BRANCH_CRR", "CRR"},
};
static_assert(std::size(kLogicBranchTexts) == WI_BRANCH_CRR + 1, "one text per logic branch");
inline constexpr LogicBranchText kUnknownLogicBranch{"?", "?"};
constexpr const LogicBranchText& logicBranchText(std::int32_t branch) {
  return branch >= 0 && branch <= WI_BRANCH_CRR ? kLogicBranchTexts[branch] : kUnknownLogicBranch;
}
}  // namespace detail

// "UNK", "FHT", "ST", "XWE", "CC", "F", "RFH", "NWH", "CRR" for 0 to 8; "?" for any other value.
constexpr const char* logicBranchShortCode(std::int32_t branch) { return detail::logicBranchText(branch).shortCode; }
// The enumerator's name ("WI_BRANCH_UNK" ...); "?" for any other value.
constexpr const char* logicBranchName(std::int32_t branch) { return detail::logicBranchText(branch).name; }

// What one integration answers. The caller prepares the record before the integration; the
// defaults below are that preparation.
struct WheelIntegratorResult {
  std::int32_t wheelCount = -1;         // axles of the pass
  std::int32_t yWheelsPx = -1;          // row of the wheel bottoms, corrected-frame pixels
  double speedPxPerFrame = 0.0;         // along the lane; the sign is the direction
  double axleDistancePx = -1.0;         // between the first and the second axle
  std::int32_t logicBranch = WI_BRANCH_UNK;
  bool lineSelfIntersection = false;    // the Hough wheel lines intersect one another
  bool directionError = false;          // set, never cleared, by the Hough search
  std::string narrativeName;            // names under which the output service saved the narrative
  std::string rawXTImageName;           // and the raw x-t image
  const WheelTracks* tracks = nullptr;  // the integrator's own set: valid until its next reset or integration
};

}  // namespace tro::wi
