// Shift tables and the thinning of nearly motionless rows.
#include "wheel-integrator/shift-tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "mxlog/mxlog.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "wheel-integrator/src/wi/guarded-failure.h"

namespace tro::wi {

namespace {

namespace simd = nyrimgprc::simd;

// Accepts a single-row, one-channel float image with data attached. The data test follows the
// validity check, so a null or broken header is rejected before its field is read.
bool isBufferRow(const DizImg* buffer, std::int32_t length) {
  return AssureDizImageIsValid(buffer) == 0 && buffer->data != nullptr &&
         AssureDizImageFits(buffer, TYP_REAL32, 1, length, 1) == 0;
}

float* cells(DizImg* buffer) { return reinterpret_cast<float*>(buffer->data); }

// The stride counts bytes, so the offset is applied before the cast to float. Widening r first
// keeps r * stride from wrapping in 32 bits on a large image.
const float* rowOf(const DizImg* image, std::int32_t r) {
  return reinterpret_cast<const float*>(image->data + static_cast<std::ptrdiff_t>(r) * image->stride);
}

}  // namespace

namespace {

// sum[s] = sum over k of float64(row[k] * roots[k + s]), added in column order, for every slot s
// of `slots` (a multiple of the vector width for the vector path). The vector path holds sixteen
// shifts in registers through the whole row; each slot sees the same float product, the same
// exact widening and the same additions in the same order as the scalar rule.
template <bool kVector>
void shiftSums(double* sum, const float* row, std::int32_t width, const float* roots, std::size_t slots) {
  // Slots are written in whole vectors, so the caller must round slots up to a multiple of kStep
  // and provide that much room in sum. The loads reach roots[width + slots - 2], so roots needs
  // padding beyond the last real window cell.
  if constexpr (kVector) {
    using F = simd::Vec<float>;
    using D = simd::Vec<double>;
    constexpr std::size_t kStep = simd::kSlots<float>;
    // A float vector holds twice as many slots as a double vector, so each product is widened in
    // two halves, and each half feeds its own accumulator.
    const auto widen = [](auto half) { return __builtin_convertvector(half, D); };
    std::size_t s = 0;
    for (; s + 2 * kStep <= slots; s += 2 * kStep) {
      D a0{}, a1{}, a2{}, a3{};
      for (std::int32_t k = 0; k < width; ++k) {
        const F value = simd::Broadcast<F>(row[k]);
        const F p = value * simd::LoadAt<F>(roots + k + s, 0);
        const F q = value * simd::LoadAt<F>(roots + k + s + kStep, 0);
        a0 += widen(simd::LowHalf(p));
        a1 += widen(simd::HighHalf(p));
        a2 += widen(simd::LowHalf(q));
        a3 += widen(simd::HighHalf(q));
      }
      simd::StoreAt(sum + s, 0, a0);
      simd::StoreAt(sum + s + kStep / 2, 0, a1);
      simd::StoreAt(sum + s + kStep, 0, a2);
      simd::StoreAt(sum + s + 3 * kStep / 2, 0, a3);
    }
    // Takes the single vector that may remain after the paired loop. With eight floats to a vector
    // and 24 slots, the loop above covers slots 0 to 15 and this one 16 to 23.
    for (; s < slots; s += kStep) {
      D a0{}, a1{};
      for (std::int32_t k = 0; k < width; ++k) {
        const F p = simd::Broadcast<F>(row[k]) * simd::LoadAt<F>(roots + k + s, 0);
        a0 += widen(simd::LowHalf(p));
        a1 += widen(simd::HighHalf(p));
      }
      simd::StoreAt(sum + s, 0, a0);
      simd::StoreAt(sum + s + kStep / 2, 0, a1);
    }
  } else {
    // Here the columns form the outer loop and the slots the inner one. Each slot still receives
    // its products in column order, which the rounding of the double sums depends on.
    std::fill(sum, sum + slots, 0.0);
    for (std::int32_t k = 0; k < width; ++k) {
      const float value = row[k];
      const float* const window = roots + k;
      for (std::size_t s = 0; s < slots; ++s) sum[s] += static_cast<double>(value * window[s]);
    }
  }
}

// Scores each shift in firstShift..lastShift as the sum of row[k] * sqrt(approximation) under the
// shifted row, less a quadratic penalty for straying from predicted. The caller must ensure that
// the cells from position + firstShift to position + lastShift + width - 1 exist and that sigma is
// not zero, as neither is checked here.
template <bool kVector>
void bestShift(std::int32_t& bestShift, double& bestScore, const float* row, std::int32_t width,
               const float* approximation, std::int32_t position, double predicted, std::int32_t firstShift,
               std::int32_t lastShift, double sigma) {
  // These values stand as the answer for an empty shift range. They also remain when every score
  // is NaN, because NaN fails the comparison below.
  bestScore = std::numeric_limits<double>::lowest();
  bestShift = 0;
  if (firstShift > lastShift) return;
  // Counted in 64 bits, since lastShift - firstShift + 1 could wrap in 32 bits for extreme limits.
  const auto shifts = static_cast<std::size_t>(static_cast<std::int64_t>(lastShift) - firstShift + 1);
  const std::size_t step = kVector ? simd::kSlots<float> : 1;
  // Rounds up to whole vectors: 21 shifts with a step of 8 give 24 slots, and the last three sums
  // are ignored by the scoring loop. The scalar path has step 1 and no padding.
  const std::size_t slots = (shifts + step - 1) / step * step;
  const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(position) + firstShift;
  // The roots of the window once (cells p + first .. p + last + W - 1); the slots past the last
  // shift read zeros and are dropped.
  thread_local std::vector<float> roots;
  // Kept per thread, so repeated calls for successive rows reuse the allocation. Nothing in either
  // vector carries over in meaning from one call to the next.
  thread_local std::vector<double> sums;
  // Neighbouring windows overlap, so the roots are taken once for their union. For 21 shifts and a
  // width of 100 that is 120 cells instead of 2100 square roots.
  const std::size_t cells = width > 0 ? shifts + static_cast<std::size_t>(width) - 1 : 0;
  // assign, unlike resize, also clears values left by an earlier call, so the padding slots read
  // zeros.
  roots.assign(slots + static_cast<std::size_t>(std::max(width, 0)), 0.0f);
  // Old contents may stay, because shiftSums overwrites each of the slots.
  sums.resize(slots);
  for (std::size_t i = 0; i < cells; ++i) roots[i] = std::sqrt(approximation[start + static_cast<std::ptrdiff_t>(i)]);
  const double* const sum = sums.data();
  shiftSums<kVector>(sums.data(), row, std::max(width, 0), roots.data(), slots);
  for (std::size_t s = 0; s < shifts; ++s) {
    const std::int32_t shift = firstShift + static_cast<std::int32_t>(s);
    // The penalty is half the squared distance in units of sigma. With predicted 3 and sigma 2,
    // shift 7 gives z = 2 and loses 2 from its sum.
    const double z = (shift - predicted) / sigma;
    const double score = sum[s] - z * z * 0.5;
    // The strict comparison keeps the first of equal scores, and as shifts are tried in ascending
    // order, the smallest shift wins a tie.
    if (score > bestScore) {
      bestScore = score;
      bestShift = shift;
    }
  }
}

}  // namespace

void findBestShiftSsq(std::int32_t& bestShift, double& bestScore, const float* row, std::int32_t width,
                      const float* approximation, std::int32_t /*approximationLength*/, std::int32_t position,
                      double predicted, std::int32_t firstShift, std::int32_t lastShift, double sigma) {
  // The qualified name is required: the parameter bestShift hides the function template of the
  // same name inside this body.
  tro::wi::bestShift<true>(bestShift, bestScore, row, width, approximation, position, predicted, firstShift,
                           lastShift, sigma);
}

void findBestShiftSsqScalar(std::int32_t& bestShift, double& bestScore, const float* row, std::int32_t width,
                            const float* approximation, std::int32_t /*approximationLength*/, std::int32_t position,
                            double predicted, std::int32_t firstShift, std::int32_t lastShift, double sigma) {
  tro::wi::bestShift<false>(bestShift, bestScore, row, width, approximation, position, predicted, firstShift,
                            lastShift, sigma);
}

// Adds an aligned row to the running statistics of the cells it covers. The caller guarantees that
// position .. position + width - 1 lies within all the buffers and that xMap has at least width
// entries.
void updateApproximation(const float* row, float* activeCount, float* totalCount, float* approximation,
                         float* minimumX, float* maximumX, const std::vector<int>& xMap, std::int32_t position,
                         std::int32_t width) {
  if (width <= 0) return;
  // Weak pixels use the opposite ends of xMap, so with an ascending map they barely constrain the
  // range. For xMap 0..4, a weak pixel offers minimum 4 and maximum 0, while a strong one at i = 2
  // offers 2 for both.
  const auto weakMin = static_cast<float>(xMap[static_cast<std::size_t>(width - 1)]);
  const auto weakMax = static_cast<float>(xMap[0]);
  for (std::int32_t i = 0; i < width; ++i) {
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(position) + i;
    activeCount[c] += row[i];
    totalCount[c] += 1.0f;
    // A running mean that includes the initial weight. Starting from count 1 and total 4, a pixel
    // of 1 gives 2 / 5 = 0.4. The next search reads this value, so it must be refreshed along with
    // both counts.
    approximation[c] = activeCount[c] / totalCount[c];
    const bool strong = static_cast<double>(row[i]) > 0.02;
    const float lo = strong ? static_cast<float>(xMap[static_cast<std::size_t>(i)]) : weakMin;
    const float hi = strong ? static_cast<float>(xMap[static_cast<std::size_t>(i)]) : weakMax;
    minimumX[c] = std::min(minimumX[c], lo);
    maximumX[c] = std::max(maximumX[c], hi);
  }
}

// Room for bufferLength row widths on either side of a centre cell: width 100 and bufferLength 3
// give 601 cells, with cell 300 in the middle. Callers must test for kNoBufferLength before
// allocating.
std::int32_t shiftTableBufferLength(std::int32_t width, std::int32_t bufferLength) {
  if (width < 0 || bufferLength < 0) return kNoBufferLength;
  // Even two arguments at the int32 maximum give less than 2^63, so the 64-bit product cannot wrap
  // before the range test below.
  const std::int64_t length = 2 * static_cast<std::int64_t>(width) * bufferLength + 1;
  return length > std::numeric_limits<std::int32_t>::max() ? kNoBufferLength : static_cast<std::int32_t>(length);
}

// Walks down the rows, aligning each with the mean of those before it, and appends one shift per
// searched row to shifts without clearing it. Leaving the buffer is reported through overflow with
// NO_ERRORS as the status. An early error return leaves overflow, shifts and the positions
// untouched, so a caller that ignores the status must preset overflow.
int buildShiftsTable(bool& overflow, DizImg* activeCount, DizImg* totalCount, DizImg* minimumX, DizImg* maximumX,
                     std::vector<int>& shifts, std::int32_t& smallestPosition, std::int32_t& largestPosition,
                     const DizImg* xtImg, const std::vector<int>& xMap, std::int32_t shiftLimit,
                     std::int32_t upperMargin, float initialProbability, float initialDepth,
                     std::int32_t initialPosition, double shiftCostSigma, double shiftPredictionBeta,
                     double shiftPredictionGamma) {
  if (AssureDizImageIsValid(xtImg) != 0 || AssureDizImageFits(xtImg, TYP_REAL32, 1) != 0) return BAD_ARGS;
  const std::int32_t W = xtImg->width;
  const std::int32_t H = xtImg->height;
  // The search reads L cells beyond a row's end, so the margin tested must cover them.
  if (shiftLimit < 0 || upperMargin < shiftLimit || shiftCostSigma == 0.0 || !std::isfinite(shiftCostSigma)) return BAD_ARGS;
  // updateApproximation indexes xMap by column without a check of its own.
  if (xMap.size() < static_cast<std::size_t>(W)) return BAD_ARGS;
  if (activeCount == nullptr) return BAD_ARGS;
  // The first buffer sets the length, and the loop below holds all four to it, since one cell
  // index addresses them all.
  const std::int32_t B = activeCount->width;
  for (const DizImg* buffer : {activeCount, totalCount, minimumX, maximumX})
    if (!isBufferRow(buffer, B)) return BAD_ARGS;

  // Chosen so that count / total equals the initial probability: 0.25 with depth 4 gives a count
  // of 1. A larger depth makes the first rows move the mean more slowly.
  const float initial_count = initialProbability * initialDepth;
  const float initial_probability = initialProbability;
  const float initial_depth = initialDepth;
  // An empty range: a cell no row has covered keeps its minimum W above its maximum -1.
  const auto initialMin = static_cast<float>(W);
  const float initialMax = -1.0f;
  Scoped_DizImg approximationImage;
  DizImg* const probabilityApproximation = approximationImage.get();
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, FillDizImage(activeCount, &initial_count));
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, CloneDizImagePrototype(probabilityApproximation, activeCount));
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, FillDizImage(probabilityApproximation, &initial_probability));
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, FillDizImage(totalCount, &initial_depth));
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, FillDizImage(minimumX, &initialMin));
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, FillDizImage(maximumX, &initialMax));

  smallestPosition = initialPosition;
  largestPosition = initialPosition;
  overflow = false;

  // Positions in 64 bits: a window test must not wrap for any position the int32 outputs can hold.
  const auto fits = [&](std::int64_t p) {
    // Keeps the whole search window in the buffer. With shiftLimit and upperMargin 10, W 100 and B
    // 601, p may run from 10 to 491; at 491 the last cell read is 491 + 10 + 99 = 600.
    return p - shiftLimit >= 0 && p + static_cast<std::int64_t>(upperMargin) + W <= static_cast<std::int64_t>(B);
  };
  std::int64_t p = initialPosition;
  double prediction = 0.0;
  // A starting position outside the window skips the loop, so the call reports overflow with no
  // shifts added.
  bool inside = fits(p);
  for (std::int32_t r = 0; inside && r < H; ++r) {
    const float* const row = rowOf(xtImg, r);
    std::int32_t s = 0;
    double score = 0.0;
    // The row is matched before it is added, so it cannot match itself. For the first row the
    // approximation is uniform, the sums tie for finite pixels, and the penalty around prediction
    // 0 selects shift 0.
    findBestShiftSsq(s, score, row, W, cells(probabilityApproximation), B, static_cast<std::int32_t>(p), prediction,
                     -shiftLimit, shiftLimit, shiftCostSigma);
    p += s;
    shifts.push_back(s);
    // Blends the newest shift with the previous prediction. With beta and gamma both 0.5, a shift
    // of 4 after a prediction of 2 predicts 3 for the next row.
    prediction = shiftPredictionBeta * s + shiftPredictionGamma * prediction;
    // The narrowing holds even when this step leaves the window: p passed fits before the step,
    // and the step is at most shiftLimit, so p remains between 0 and B.
    smallestPosition = std::min(smallestPosition, static_cast<std::int32_t>(p));
    largestPosition = std::max(largestPosition, static_cast<std::int32_t>(p));
    // Tested before the update, which writes cells p .. p + W - 1. A row that leaves the window
    // still has its shift and position recorded but adds nothing to the buffers. This applies to
    // the last row too, although no search follows it.
    inside = fits(p);
    if (inside)
      updateApproximation(row, cells(activeCount), cells(totalCount), cells(probabilityApproximation), cells(minimumX),
                          cells(maximumX), xMap, static_cast<std::int32_t>(p), W);
  }
  if (!inside) {
    overflow = true;
    MXLOG(mxlog::DEBUG, kShiftTableLogger, "Method is inappropriate: buffer overflow");
  }
  return NO_ERRORS;
}

// Gives the active buffer its size first and clones the other three from it, so all four share the
// length that buildShiftsTable insists on. Must succeed before build is called.
int ShiftTableBuffers::create(const DizImg* prototype, std::int32_t bufferLength, const char* logger) {
  DizImg* const activeCount = active.get();
  QEL_LOGGED_GUARDED_CALL_AS(logger, CloneResizedDizImagePrototype(activeCount, prototype, bufferLength, 1));
  QEL_LOGGED_GUARDED_CALL_AS(logger, CloneDizImagePrototype(minimum.get(), activeCount));
  QEL_LOGGED_GUARDED_CALL_AS(logger, CloneDizImagePrototype(maximum.get(), activeCount));
  QEL_LOGGED_GUARDED_CALL_AS(logger, CloneDizImagePrototype(total.get(), activeCount));
  return NO_ERRORS;
}

int ShiftTableBuffers::build(bool& overflow, std::vector<int>& shifts, std::int32_t& smallestPosition,
                             std::int32_t& largestPosition, const DizImg* xtImg, const std::vector<int>& xMap,
                             std::int32_t initialPosition, const CorrWiParams& params) {
  // shift_limit serves as both the search limit and the upper margin, which meets the requirement
  // that the margin be no smaller than the limit.
  return buildShiftsTable(overflow, active.get(), total.get(), minimum.get(), maximum.get(), shifts, smallestPosition,
                          largestPosition, xtImg, xMap, params.shift_limit, params.shift_limit,
                          static_cast<float>(params.initial_probability), static_cast<float>(params.initial_depth),
                          initialPosition, params.shift_cost_sigma, params.shift_prediction_beta,
                          params.shift_prediction_gamma);
}

namespace {

// The thinning of reduceSmallOffsets over H rows of width W, row y at rowAt(y): the kept rows'
// numbers y appended to kept.
template <class RowAt>
void thinRows(RowAt rowAt, std::int32_t W, std::int32_t H, std::vector<int>& kept, std::int32_t max_offset,
              std::int32_t min_height_to_reduce, std::int32_t reduce_scale, std::int32_t max_reduced_height) {
  std::vector<std::int64_t> left(static_cast<std::size_t>(H)), right(static_cast<std::size_t>(H));
  for (std::int32_t y = 0; y < H; ++y) {
    const float* const row = rowAt(y);
    // The negated test treats NaN like zero. A row without a positive pixel ends with l = W.
    std::int32_t l = 0;
    while (l < W && !(row[l] > 0.0f)) ++l;
    // An empty row gets -1 here, and the loop below then stops at once because r is already less
    // than l.
    std::int32_t r = l < W ? W - 1 : -1;
    while (r > l && !(row[r] > 0.0f)) --r;
    left[static_cast<std::size_t>(y)] = l;
    right[static_cast<std::size_t>(y)] = r;
  }

  const auto keepSegment = [&](std::int64_t a, std::int64_t b) {
    const std::int64_t n = b - a + 1;
    // Short segments keep all their rows. Otherwise, n = 107, max_reduced_height 20 and
    // reduce_scale 2 give step 5 and 22 kept rows, so the division rounding down can exceed the
    // nominal maximum. The limit applies to each segment, not to the total.
    const std::int64_t step = n < min_height_to_reduce ? 1 : std::max<std::int64_t>(n / max_reduced_height, reduce_scale);
    for (std::int64_t y = a; y <= b; y += step) kept.push_back(static_cast<int>(y));
  };
  std::int64_t start = 0;
  std::int64_t accumulated = 0;
  for (std::int32_t y = 1; y < H; ++y) {
    const auto u = static_cast<std::size_t>(y);
    // The mean move of the two edges, truncated towards zero: moves of +3 and +4 count as 3, and a
    // one-pixel move of a single edge counts as 0.
    const std::int64_t d = ((left[u] - left[u - 1]) + (right[u] - right[u - 1])) / 2;
    if (std::llabs(accumulated + d) > max_offset) {
      keepSegment(start, y - 1);
      start = y;
    } else {
      accumulated += d;
    }
    // Closes the segment still open at the end. If the last row has just started a segment, the
    // rows before it were kept above and this call adds that row alone.
    if (y == H - 1) keepSegment(start, H - 1);
  }
}

// The argument checks of the thinning, on the image to thin.
int checkThinning(const DizImg* raw, std::int32_t reduce_scale, std::int32_t max_reduced_height) {
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, AssureDizImageIsValid(raw));
  if (AssureDizImageFits(raw, TYP_REAL32, 1) != 0)
    return guardedFailure(kShiftTableLogger, "AssureDizImageFits(raw, TYP_REAL32, 1)", 1);
  // Both bounds protect keepSegment: max_reduced_height is a divisor, and a step below 1 would
  // stop its loop from advancing.
  if (reduce_scale < 1 || max_reduced_height < 1) return BAD_ARGS;
  return NO_ERRORS;
}

}  // namespace

// Thins a chosen list of image rows without copying pixels, treating consecutive entries of rows
// as neighbours. The kept image row numbers are appended to reverseYMap.
int reduceSmallOffsetRows(const DizImg* image, const std::vector<int>& rows, std::vector<int>& reverseYMap,
                          std::int32_t max_offset, std::int32_t min_height_to_reduce, std::int32_t reduce_scale,
                          std::int32_t max_reduced_height) {
  if (const int status = checkThinning(image, reduce_scale, max_reduced_height); status != NO_ERRORS) return status;
  // Checked before thinning because rowOf computes an address without testing the row number.
  for (const int row : rows)
    if (row < 0 || row >= image->height) return BAD_ARGS;
  const std::size_t base = reverseYMap.size();
  thinRows([&](std::int32_t y) { return rowOf(image, rows[static_cast<std::size_t>(y)]); }, image->width,
           static_cast<std::int32_t>(rows.size()), reverseYMap, max_offset, min_height_to_reduce, reduce_scale,
           max_reduced_height);
  // thinRows appended indexes into rows, which are now turned into image rows: with rows {4, 7,
  // 9}, index 2 becomes 9. Entries before base belong to the caller and stay as they are.
  for (std::size_t i = base; i < reverseYMap.size(); ++i)
    reverseYMap[i] = rows[static_cast<std::size_t>(reverseYMap[i])];
  return NO_ERRORS;
}

// Thins raw into a newly shaped image reduced, and appends for each of its rows the matching entry
// of reverseYMapToReduce, so a map from an earlier reduction carries through this one.
int reduceSmallOffsets(DizImg* reduced, const DizImg* raw, std::vector<int>& reverseYMap,
                       const std::vector<int>& reverseYMapToReduce, std::int32_t max_offset,
                       std::int32_t min_height_to_reduce, std::int32_t reduce_scale, std::int32_t max_reduced_height) {
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, AssureDizImageIsValid(raw));
  if (reduced == nullptr) return BAD_ARGS;
  if (const int status = checkThinning(raw, reduce_scale, max_reduced_height); status != NO_ERRORS) return status;
  const std::int32_t W = raw->width;
  const std::int32_t H = raw->height;
  if (reverseYMapToReduce.size() < static_cast<std::size_t>(H)) return BAD_ARGS;
  // Nothing to thin: reduced and reverseYMap are left as they were.
  if (H == 0) return NO_ERRORS;
  const std::size_t base = reverseYMap.size();
  thinRows([&](std::int32_t y) { return rowOf(raw, y); }, W, H, reverseYMap, max_offset, min_height_to_reduce,
           reduce_scale, max_reduced_height);

  // Counts just the rows appended by this call, as reverseYMap may already hold others.
  const auto reduced_height = static_cast<std::int32_t>(reverseYMap.size() - base);
  const std::int32_t width = W;
  QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, CloneResizedDizImagePrototype(reduced, raw, width, reduced_height));
  // One row per call, so that a failed step can free the image before the status leaves.
  const auto copyRow = [&](std::int32_t src_y, std::int32_t dst_y) -> int {
    DizImg raw_region{};
    DizImg reduced_region{};
    QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, GetDizImageRegion(&raw_region, raw, 0, src_y, width, 1));
    QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, GetDizImageRegion(&reduced_region, reduced, 0, dst_y, width, 1));
    QEL_LOGGED_GUARDED_CALL_AS(kShiftTableLogger, CopyDizImage(&reduced_region, &raw_region));
    return NO_ERRORS;
  };
  for (std::int32_t dst_y = 0; dst_y < reduced_height; ++dst_y) {
    // At this point the entry is a row number of raw, which the copy needs. It is translated
    // through reverseYMapToReduce after copying; doing so earlier would select the wrong source
    // row.
    int& entry = reverseYMap[base + static_cast<std::size_t>(dst_y)];
    const int status = copyRow(entry, dst_y);
    if (status < 0) {
      FreeDizImage(reduced);
      return status;
    }
    entry = reverseYMapToReduce[static_cast<std::size_t>(entry)];
  }
  return NO_ERRORS;
}

}  // namespace tro::wi
