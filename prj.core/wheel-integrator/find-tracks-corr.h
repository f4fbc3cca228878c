// tro::wi::findTracksCorr: the correlation track search. The raw x-t image (columns x, rows t) is
// stripped of its empty rows and columns, runs of nearly motionless frames are thinned, and the
// remaining frames are registered one after another with a shift table (shift-tables.h), so that
// the wheel pattern of every frame is laid onto one long buffer. The wheels are the strongest and
// widest accumulations in that buffer; following a picked cell back through the shifts gives, frame
// by frame, where that wheel was. The settled shift gives the direction. Tracks need not be straight:
// stops and changes of speed are followed.
//
// Statuses: the number of tracks; 0 when the method is inappropriate (`inappropriate` set: too few
// points, a prepared image without any positive value, or one larger than max_area, which also sets
// `tooLarge`; a buffer overflow sets the flag too but still gives the tracks of the registered rows);
// the negative validity status for an invalid image, -1 for one that is not one-channel TYP_REAL32;
// -4 when a step of the image library fails (logged as a guarded call under
// "wheel-integrator-corr"). Every call is timed by "gsw_WheelIntegratorCorr". Work images are
// released on every path.
#pragma once

#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "wheel-integrator/wheel-tracks.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

inline constexpr const char* kCorrLogger = "wheel-integrator-corr";

// The prepared image: the rows and columns of xtImg with a positive value (reverseYMap and
// reverseXMap give their rows and columns in xtImg), optionally thinned, smoothed along the rows
// (sigma 2) and scaled to a maximum of 1. image is an empty header, allocated here. 0; 1 when the
// prepared image has no positive value (left unscaled) or no row (not allocated); -4 when a step
// fails.
int prepareImage(DizImg* image, const DizImg* xtImg, std::vector<int>& reverseXMap, std::vector<int>& reverseYMap,
                 bool reduce_small_offsets, int shift_limit, int min_height_to_reduce, int max_reduced_height,
                 int reduce_scale);

// The direction from the running sums of the shifts: the element n/2 from the top of the sorted
// last n sums (n = 10 from 100 rows on, rows / 10 below; fewer sums than n: all of them; n = 0: the
// last sum), against reversed_pass_threshold times the larger of the position range and the width.
// -1.0 when it is positive, +1.0 otherwise, 0.0 when it is too small or there are no shifts.
double corrDirection(const std::vector<int>& shifts, std::int32_t rows, std::int32_t width, std::int32_t smallest,
                     std::int32_t largest, double reversedPassThreshold);

// The pick images of a registered buffer: activeFiltered (an empty header, allocated here) the sums
// of activeCount over 2 * pick_wing + 1 cells (edge cells repeated), maximumX dilated and minimumX
// eroded in place over the same window, and lengthX (empty header) their difference. 0 or -4.
int makePickImages(DizImg* activeFiltered, DizImg* lengthX, const DizImg* activeCount, DizImg* minimumX,
                   DizImg* maximumX, int pick_wing);

// visMatches and visTracks are accepted for the callers' sake; nothing is drawn into them.
int findTracksCorr(const DizImg* xtImg, double* direction, WheelTracks& tracks, bool& inappropriate, bool& tooLarge,
                   const GeneralWiParams& general, const CorrWiParams& params, DizImg* visMatches = nullptr,
                   DizImg* visTracks = nullptr);

}  // namespace tro::wi
