// Shift tables: the rows of a one-channel TYP_REAL32 image (profiles of values in 0 .. 1) are
// registered one after another on a long one-row buffer. Each row is slid over -L .. +L cells from
// the previous placement and laid where it best matches the mean of the rows laid before it (a
// prior of initial_probability over initial_depth rows fills the buffer at the start), with a
// Gaussian cost for leaving the predicted shift. The list of shifts follows the drift of the pattern
// from row to row. Also here: the thinning of runs of nearly motionless rows of an x-t image.
//
// Buffers (activeCount, totalCount, minimumX, maximumX) are one row of B TYP_REAL32 cells each,
// owned by the caller; a row placed at position p covers cells p .. p + W - 1, and the search for the
// next row reads cells p - L .. p + L + W - 1. The products of the search are single precision,
// their sums float64; the buffers are updated in single precision.
//
// Statuses: 0; -1 for arguments with which the table would read outside its buffers, divide by
// zero or not end (checked before anything is written, so the overflow flag stays as the caller set
// it); -4 when a step of the image library fails (logged as a guarded call under
// "wheel-integrator"). A buffer overflow is no failure: the status is 0 and the flag is set.
#pragma once

#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

inline constexpr const char* kShiftTableLogger = "wheel-integrator";

// Best shift s in first .. last for the row at position p: the largest
// sum_k row[k] * sqrt(approximation[p + s + k]) - 0.5 * ((s - predicted) / sigma)^2, the smallest
// shift among equal scores. With first > last the outputs are 0 and the lowest float64. The caller
// keeps p + first .. p + last + W - 1 inside the approximation (its length is not needed).
void findBestShiftSsq(std::int32_t& bestShift, double& bestScore, const float* row, std::int32_t width,
                      const float* approximation, std::int32_t approximationLength, std::int32_t position,
                      double predicted, std::int32_t firstShift, std::int32_t lastShift, double sigma);
// The same by the scalar rule alone: the vector path must give its bytes.
void findBestShiftSsqScalar(std::int32_t& bestShift, double& bestScore, const float* row, std::int32_t width,
                            const float* approximation, std::int32_t approximationLength, std::int32_t position,
                            double predicted, std::int32_t firstShift, std::int32_t lastShift, double sigma);

// Lays the row at position p: counts, mean, and the x-map range of its strong columns (> 0.02);
// weak columns widen the range only by the map's far ends, so a cell covered only by weak columns
// keeps maximumX below minimumX. The map holds at least W entries.
void updateApproximation(const float* row, float* activeCount, float* totalCount, float* approximation,
                         float* minimumX, float* maximumX, const std::vector<int>& xMap, std::int32_t position,
                         std::int32_t width);

// Registers every row of xtImg (valid, one-channel TYP_REAL32, width W >= 1) from initialPosition.
// overflow is cleared once the buffers are initialised and set when a row's window leaves the
// buffers: that row's shift stays in the list and the position range, nothing after it is laid.
// -1 for: a shift limit below 0 or a margin below it, a sigma of 0 or not finite, an x map shorter than W, a
// buffer that is not one row of TYP_REAL32 cells of activeCount's width, a bad xtImg.
int buildShiftsTable(bool& overflow, DizImg* activeCount, DizImg* totalCount, DizImg* minimumX, DizImg* maximumX,
                     std::vector<int>& shifts, std::int32_t& smallestPosition, std::int32_t& largestPosition,
                     const DizImg* xtImg, const std::vector<int>& xMap, std::int32_t shiftLimit,
                     std::int32_t upperMargin, float initialProbability, float initialDepth,
                     std::int32_t initialPosition, double shiftCostSigma, double shiftPredictionBeta,
                     double shiftPredictionGamma);

// What shiftTableBufferLength answers for a length it cannot give.
inline constexpr std::int32_t kNoBufferLength = -1;

// The buffer length 2 * W * bufferLength + 1 of a row of width W, kNoBufferLength when it does
// not fit int32 or an argument is negative.
std::int32_t shiftTableBufferLength(std::int32_t width, std::int32_t bufferLength);

// The four buffers of a table, released with the holder.
struct ShiftTableBuffers {
  Scoped_DizImg active, total, minimum, maximum;

  // Each one row of bufferLength cells of the prototype's element type; 0 or -4 (logged under
  // the logger).
  int create(const DizImg* prototype, std::int32_t bufferLength, const char* logger);
  // The table over the rows of xtImg with the search settings of params (limit and margin
  // shift_limit, the prior, sigma and the prediction factors).
  int build(bool& overflow, std::vector<int>& shifts, std::int32_t& smallestPosition, std::int32_t& largestPosition,
            const DizImg* xtImg, const std::vector<int>& xMap, std::int32_t initialPosition,
            const CorrWiParams& params);
};

// Thins the runs of rows of raw (one-channel TYP_REAL32) whose occupied span moves by at most
// maxOffset in all: each run of at least minHeightToReduce rows keeps every
// max(n / maxReducedHeight, reduceScale)-th row. The kept rows go into `reduced` (an empty header,
// allocated here) and their rows of the unreduced image, reverseYMapToReduce[row], are appended to
// reverseYMap. The accumulated offset is not reset when a run closes. A raw of height 0 leaves
// everything untouched; a one-row raw gives an empty image and no row.
// -4 for an invalid or non-TYP_REAL32 raw and failed image steps; -1 for a null reduced,
// reduceScale or maxReducedHeight below 1, or a reverseYMapToReduce shorter than raw's height.
int reduceSmallOffsets(DizImg* reduced, const DizImg* raw, std::vector<int>& reverseYMap,
                       const std::vector<int>& reverseYMapToReduce, std::int32_t maxOffset,
                       std::int32_t minHeightToReduce, std::int32_t reduceScale, std::int32_t maxReducedHeight);

// The same thinning over the rows `rows` of image (in that order) without copying them: the kept
// ones of `rows` are appended to reverseYMap. A list of at most one row keeps none. The checks and
// statuses of reduceSmallOffsets, and -1 for a row outside image.
int reduceSmallOffsetRows(const DizImg* image, const std::vector<int>& rows, std::vector<int>& reverseYMap,
                          std::int32_t maxOffset, std::int32_t minHeightToReduce, std::int32_t reduceScale,
                          std::int32_t maxReducedHeight);

}  // namespace tro::wi
