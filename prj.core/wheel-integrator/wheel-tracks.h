// tro::wi::WheelTracks and the track records every track search shares, the row mask with which a
// search drops the frames of an x-t image that carry no wheel evidence (and maps its findings back),
// and the small checks the searches apply to track sets.
//
// An x-t image is one-channel TYP_REAL32: columns are positions along the lane, rows are frames of
// the pass counted from the image's first row. A wheel track is the path of one bright band.
//
// Statuses of the mask operations: 0; -1 for inputs that do not match (mask length against image
// rows, widths, formats, a missing image); the image library's allocation status and the row-maximum
// status are passed on unchanged. The track checks have no failure path: empty lists give the
// neutral answer. A line whose `distance` is 0 or less has no slope: it crosses nothing, gives no
// crossing row and counts as not having crossed the centre (its quotient would be infinite).
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

// t(x) = t0 + deltaT * x / distance.
struct WheelLine {
  std::int32_t t0 = 0;
  std::int32_t deltaT = 0;
  std::int32_t distance = 0;
};

// The track set of one integration: `uniform` is isUniform(tracks) after construction, and the
// tracks are sorted by the start that `uniform` selects (first point row, or t0 of the line).
struct WheelTracks {
  WheelTracks() = default;
  explicit WheelTracks(WheelTrackInfoVector list);

  bool uniform = true;
  WheelTrackInfoVector tracks;
};

// The pass interval relative to the x-t image.
struct RelPassInfo {
  std::int32_t relFrameIn = 0;  // x-t row at which the vehicle entered
  std::int32_t passLength = 0;  // frames from enter to exit
  // The x-t row of the first frame kept from before the enter, when the pass holds such frames;
  // the least int32 when it holds none. The frames kept before a pass come after the previous
  // pass's exit, so a line that reaches the centre before this row crossed it while the previous
  // pass ran: it is that vehicle's last axle, still in view, and was counted there.
  std::int32_t relFirstKeptFrame = std::numeric_limits<std::int32_t>::min();
};

// One entry per x-t row: true keeps the row.
using RowMask = std::vector<bool>;
// One entry per compressed row: the full-image row it was copied from, increasing.
using ReverseYMap = std::vector<std::int32_t>;

// Maps, once, the memory the integration of a pass of up to kReservedPassFrames frames takes for
// frames frameWidth pixels wide: the x-t image pool and the scratch blocks of the Hough search and
// its labelling, reserved for whichever thread integrates, their pages touched and kept. Called
// when the frame geometry is known, before the camera starts, so that the first pass's exit costs
// what later ones cost. 0, -1 for a width below 1, or the allocation status (nothing is lost: a pass then maps
// what it needs itself).
inline constexpr std::int32_t kReservedPassFrames = 400;  // ten seconds at 40 frames/s
int reserveIntegrationMemory(std::int32_t frameWidth, const ImagePreparationParams& params);

// True when every track is a line; true for an empty list.
bool isUniform(const WheelTrackInfoVector& list);
// a starts at an earlier row than b; tracks without points sort last.
bool wheelTrackT0Less(const WheelTrackInfo& a, const WheelTrackInfo& b);
bool wheelLineT0Less(const WheelTrackInfo& a, const WheelTrackInfo& b);
// Not stable: the order of tracks with equal starts is not defined.
void sortWheelTracks(WheelTrackInfoVector& list, bool lines);
// What findFirstWheelTrack answers for an empty list.
inline constexpr std::int32_t kNoWheelTrack = -1;
// The index of the earliest track (the first of equal ones), kNoWheelTrack for an empty list.
std::int32_t findFirstWheelTrack(const WheelTrackInfoVector& list, bool lines);

// True when passLength <= 0, else whether the line reaches `column` before the pass's end row and
// not before its first kept frame's row.
bool hasCrossedFrameCenter(const WheelLine& line, std::int32_t column, const RelPassInfo& rel);

// Of two lines that reach `column` less than `minGapPx` apart along the lane at `speedPxPerFrame`
// (their rows' difference times the speed's magnitude), the weaker is dropped: two tyres on one
// side of a vehicle stand at least a tyre's size apart, so such lines are one axle's evidence
// split in two. Stronger lines are kept first; the kept ones stay in their order. Point tracks,
// lines without a slope, a speed of 0 or one that is not finite leave the list as it is. The
// number of lines dropped.
std::int32_t dropCloseLines(WheelTrackInfoVector& list, std::int32_t column, double speedPxPerFrame, double minGapPx);

// The first pair of lines i < j crossing at a column X with -before <= X < max(after - before,
// largest distance); i, j and X go to the outputs given. Lines of equal slope never cross.
bool checkForWheelLineSelfIntersections(const WheelTrackInfoVector& list, std::int32_t before, std::int32_t after,
                                        std::int32_t* first = nullptr, std::int32_t* second = nullptr,
                                        double* column = nullptr);

// last x - column when the track's first and last points lie strictly on opposite sides of the
// column, else 0 (also for a track without points).
std::int32_t getTrackIntersectionDelta(const WheelTrackInfo& track, std::int32_t column);
void countTrackDirections(std::int32_t& negative, std::int32_t& positive, const WheelTrackInfoVector& list,
                          std::int32_t column);
// Some track spans strictly more than `rows` rows (tracks without points are passed over).
bool checkForLongTTracks(const WheelTrackInfoVector& list, std::int32_t rows);
// The rows (plus offset) at which the tracks pass the column: one per line of a uniform list
// (t0 + deltaT * column / distance, to the nearest row, whichever way the line leans), every
// crossing of a point track otherwise.
std::vector<std::int32_t> findFirstFramesWhereWheelTrackIsX(const WheelTrackInfoVector& list, std::int32_t column,
                                                            std::int32_t offset);
// The point lists whose mean score is at least ratio x the largest mean, as point tracks, in order.
WheelTrackInfoVector filterTracksWithTwoThresholds(const std::vector<std::vector<WheelTrackPoint>>& pointLists,
                                                   double ratio);

// rowMask[r] = (maximum of row r > threshold). The image one-channel TYP_REAL32.
int constructRowMask(const DizImg* image, double threshold, RowMask& rowMask);
// In every run of excluded rows the first limit + 1 stay excluded, the rest become kept.
void limitRowMaskExclusions(RowMask& rowMask, std::int32_t limit);
// The kept rows of the image, in order, into a new image of max(kept, 1) rows allocated here (the
// caller frees it); a lone row that no source row fills is zeroed, so it yields no maxima.
int reassembleMaskedRows(const RowMask& rowMask, DizImg* compressed, ReverseYMap& reverseYMap,
                         const DizImg* image);
// The same into compressed, an image the caller holds with the image's pixel format and width and
// max(kept, 1) rows (-1 otherwise): the compression for callers that keep their work images.
int copyMaskedRows(DizImg* compressed, ReverseYMap& reverseYMap, const DizImg* image, const RowMask& rowMask);
// Kept rows receive their own compressed row, excluded rows the one of the next kept row, rows
// after the last kept row the last compressed row.
int inverseReassembleMaskedRows(DizImg* full, const DizImg* compressed, const RowMask& rowMask);

}  // namespace tro::wi
