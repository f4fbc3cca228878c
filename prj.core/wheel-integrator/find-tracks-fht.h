// tro::wi::findTracksFht: the Hough track search. A wheel at constant speed draws a straight streak
// in the smoothed x-t image (columns x, rows t); the fast Hough transform sums the image along every
// line of one slope direction, the strongest line is taken, its pixels and the connected components
// it touches are blacked out, and the transform is repeated on what is left. The two first
// transforms (both slope directions) decide the direction and give the speed in pixels per frame.
// Components that hold several wheels can be split first by registering their columns with a shift
// table (shift-tables.h).
//
// Result codes: the number of tracks; -1 when the raw image's prototype differs from the smooth
// image's; -4 when a step of the image library fails (logged as a guarded call under
// "wheel-integrator-fht"); -313 (INAPPROPRIATE_METHOD) when the direction is indeterminate and
// exactly one track was found, after `tracks` was replaced. A first line weaker than max_abs_thres
// answers 0 and leaves tracks, directionError and axleDistance alone. Work images are released on
// every path.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <json/value.h>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "wheel-integrator/wheel-tracks.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

inline constexpr const char* kFhtLogger = "wheel-integrator-fht";
inline constexpr int INAPPROPRIATE_METHOD = -313;

// Per-track statistics of the weight filter.
struct TrackStats {
  double coverage = 0.0;          // share of the columns spanned by all tracks that the track covers
  double relativeCoverage = 0.0;  // coverage over the smaller coverage of its two neighbours
};

using CcPoints = std::vector<ruvo::TPoint<int>>;

// The columns covered by a line walk: (second, second-to-last) of its sorted columns with three or
// more, (first, last) with two, (0, 0) with fewer.
using XRange = std::pair<std::int32_t, std::int32_t>;

// Walks the line (t0, s) over a one-channel TYP_REAL32 work image: in column e the row
// trunc(s / W * e + t0) taken modulo H, and `wing` rows on either side, become points (when above
// 0.001) and are blacked out; then every component of `imcc` (TYP_INT32, same size, may be null)
// that the window touched is blacked out in ascending label order, its pixels becoming points with
// their current values (0 for those the line already cleared). Point wheelNo is -1.
XRange walkLine(std::vector<WheelTrackPoint>& points, DizImg* image, const DizImg* imcc, std::int32_t t0,
                std::int32_t s, std::int32_t wing);

// The components of the smooth image into imcc (TYP_INT32, allocated by the caller with the image's
// size): the image binarised above 0.1, closed with the wings cc_morph_wx, cc_morph_wt (edge pixels
// repeated), the empty rows of the image squeezed out (up to row_exclusion_limit + 1 of each run),
// labelled with eight-connectivity and spread back. Answers the number of components, or -4.
int labelFhtComponents(DizImg* imcc, const DizImg* image, const FhtWiParams& params);

// Removes, from n > 2 tracks sorted by t0, the failing tracks (coverage and relative coverage both
// needed above 0.48) whose two neighbours pass, never the first or the last. Answers the number
// removed; stats (when given) receives the statistics of every track before the removal.
int filterTracksByWeight(WheelTrackInfoVector& tracks, std::vector<TrackStats>* stats = nullptr);

int findTracksFht(const DizImg* image_, const DizImg* rawImage, double* speed, bool* directionError,
                  WheelTracks& tracks, const GeneralWiParams& general, const FhtWiParams& params,
                  const CorrWiParams& corrParams, const RelPassInfo& relPassInfo, int intersectionX,
                  Json::Value& narrative, double* axleDistance, DizImg* visTrackPts = nullptr);

// Splits the components 1 .. num_cc of imcc (rewritten in place) with estimateCC; the new count or -4.
int reestimateConnectedComponents(DizImg* imcc, const DizImg* xt_img, const CorrWiParams& corrParams, int num_cc);

// The pieces of one component: wide components (a fifth of the image width or more) whose rows fit
// max_area are registered column by column with a shift table, and the rows of the aligned points
// are cut where their histogram falls from 0.2 of the width to below 0.05. 0 or -4.
int estimateCC(std::vector<CcPoints>& reestimated, const CcPoints& cc_pts, const CorrWiParams& corrParams,
               const DizImg* xt_img);

// The offsets of the columns of xt_roi (rows of a component's bounding box over the image width):
// the running sums of the shifts of a table over its transpose (one row per column). Empty when the
// table overflowed or could not start. 0 or -4.
int registerCcColumns(std::vector<int>& offsets, const DizImg* xt_roi, const CorrWiParams& corrParams);

// The points of the aligned rows of every group, shifted back by their column's offset, one list
// per group; points of rows in no group are dropped. Rows first .. last; offsets per column x.
std::vector<CcPoints> divide(const CcPoints& points, const std::vector<int>& offsets, int first, int last,
                             const std::vector<std::vector<int>>& groups);

// Clears imcc and writes label k + 1 at every point of component k; 0 or -4.
int draw_cc_pts(DizImg* imcc, const std::vector<CcPoints>& components);

bool wheelLinesLT(const WheelTrackInfo& a, const WheelTrackInfo& b);

}  // namespace tro::wi
