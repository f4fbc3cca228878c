// tro::wi::findTracksCc: the connected-component track search. It follows the row maxima of the
// closed x-t image of a pass from frame to frame and counts wheels as the net number of tracks that
// cross a column: towards larger x +1, towards smaller x -1; the count is the absolute sum and its
// sign the direction.
//
// Input: the smoothed x-t image, one-channel TYP_REAL32, read only. Statuses: the wheel count (0 or
// more); -1 for an invalid image or "mingap" below 1; -3 for an image that is not one-channel
// TYP_REAL32 (in both cases no output is touched); -4 when a step of the image library fails
// (logged as a guarded call; foundTracks is then false, the other outputs untouched).
// A negative (or NaN) absolute threshold counts as 0, so every row's extraction of maxima ends.
// Logger "wheel-integrator-cc"; every call, failed or not, is timed by "gsw_WheelIntegratorCC".
// No state between calls; all working images are released on every return path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "wheel-integrator/wheel-tracks.h"
#include "wheel-integrator/wi-params.h"

namespace tro::wi {

inline constexpr const char* kCcLogger = "wheel-integrator-cc";

// The maxima of one row: (column, window sum), in extraction order (strongest first).
using RowMaxima = std::vector<std::pair<std::int32_t, float>>;

// Extracts the maxima of one row of n values (n >= 1, wing >= 1, threshold >= 0 and not NaN; the
// extraction then ends after at most n maxima). Repeatedly: the largest value M and the first column
// b that holds it; stop when M <= threshold; otherwise sum columns max(b - wing, 0) ..
// min(b + wing, n) - 1 in column order in T, set them to 0 and append (b, sum). The window covers
// wing columns left of b and wing - 1 right of it.
template <class T>
void blackoutMaxima(T* row, std::int32_t n, T threshold, std::int32_t wing,
                    std::vector<std::pair<std::int32_t, T>>& out) {
  // Long rows keep the first largest value of every block of kBlock columns (NaN never is one)
  // and scan only the blocks, rescanning those a window touched: the same column as a scan of
  // the whole row, without reading the whole row for every maximum.
  constexpr std::int32_t kBlock = 16;
  const bool blocked = n > 2 * kBlock;
  const std::int32_t blocks = blocked ? (n + kBlock - 1) / kBlock : 0;
  thread_local std::vector<std::int32_t> best;
  const auto scanBlock = [&](std::int32_t j) {
    const std::int32_t lo = j * kBlock, hi = std::min(lo + kBlock, n);
    std::int32_t b = -1;
    for (std::int32_t i = lo; i < hi; ++i)
      if (row[i] == row[i] && (b < 0 || row[i] > row[b])) b = i;
    best[static_cast<std::size_t>(j)] = b;
  };
  if (blocked) {
    best.resize(static_cast<std::size_t>(blocks));
    for (std::int32_t j = 0; j < blocks; ++j) scanBlock(j);
  }
  for (;;) {
    T largest = row[0];
    std::int32_t b = 0;
    if (!blocked) {
      for (std::int32_t i = 1; i < n; ++i) {
        if (row[i] > largest) {
          largest = row[i];
          b = i;
        }
      }
    } else if (largest == largest) {  // a NaN first value is never replaced
      for (std::int32_t j = 0; j < blocks; ++j) {
        const std::int32_t c = best[static_cast<std::size_t>(j)];
        if (c >= 0 && row[c] > largest) {
          largest = row[c];
          b = c;
        }
      }
    }
    if (largest <= threshold) return;
    const std::int64_t lo = std::max<std::int64_t>(static_cast<std::int64_t>(b) - wing, 0);
    const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(b) + wing, n);
    T sum = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
      sum += row[i];
      row[i] = 0;
    }
    out.emplace_back(b, sum);
    if (blocked && lo < hi)
      for (std::int64_t j = lo / kBlock; j <= (hi - 1) / kBlock; ++j) scanBlock(static_cast<std::int32_t>(j));
  }
}

// The maxima of every row of a one-channel TYP_REAL32 image (changed in place: the windows of the
// maxima become 0). maxima is resized to the image's height; lists of rows that already existed
// keep their entries. -1 for an invalid image or a wing below 1, -3 for another format.
int findMaxima(DizImg* image, double threshold, std::int32_t wing, std::vector<RowMaxima>& maxima);

// general is not used by this search; intersectionX is the column at which tracks are counted.
int findTracksCc(const DizImg* xtImg, double& direction, WheelTracks& tracks, bool& foundTracks,
                 const GeneralWiParams& general, const CcWiParams& params, std::int32_t intersectionX);

}  // namespace tro::wi
