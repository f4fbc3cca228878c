// The correlation track search: prepare the image, register its rows with a shift table, take the
// direction from the settled shift, and pick the wheels as the strongest windows of the buffer.
#include "wheel-integrator/find-tracks-corr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <limits>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/bounds.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "wheel-integrator/src/wi/guarded-failure.h"
#include "stopwatch/dizstopwatch.h"
#include "wheel-integrator/shift-tables.h"

namespace tro::wi {

namespace {

DizStopwatch gsw_WheelIntegratorCorr("gsw_WheelIntegratorCorr", __FILE__, __LINE__, "findTracksCorr");

const float* floatRow(const DizImg* image, std::int32_t r) {
  return reinterpret_cast<const float*>(image->data + static_cast<std::ptrdiff_t>(r) * image->stride);
}

// The columns that the row mask of the transpose of the image of the rows `rows` of image keeps
// (as constructRowMask does: the column's maximum from its first row on, where a NaN there is
// never replaced, above 0), as runs of adjacent columns (first, count); reverseXMap receives the
// columns. rows is not empty.
std::vector<std::pair<std::int32_t, std::int32_t>> keptColumns(const DizImg* image, const std::vector<int>& rows,
                                                               std::vector<int>& reverseXMap) {
  const std::int32_t W = image->width;
  thread_local std::vector<unsigned char> positive;
  positive.assign(static_cast<std::size_t>(W), 0);
  for (const int y : rows) {
    const float* const row = floatRow(image, y);
    for (std::int32_t x = 0; x < W; ++x) positive[static_cast<std::size_t>(x)] |= row[x] > 0.0f ? 1 : 0;
  }
  const float* const first = floatRow(image, rows.front());
  reverseXMap.clear();
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  for (std::int32_t x = 0; x < W; ++x) {
    if (positive[static_cast<std::size_t>(x)] == 0 || std::isnan(first[x])) continue;
    if (!runs.empty() && runs.back().first + runs.back().second == x) ++runs.back().second;
    else runs.emplace_back(x, 1);
    reverseXMap.push_back(x);
  }
  return runs;
}

// The steps of prepareImage up to the scaling, into result (described and allocated here, in the
// thread's scratch memory). 1 when no row has a positive value or the thinning left no row. The
// kept rows and columns are gathered straight from the source in one pass: the masked and the
// thinned images are never made, only their row lists.
int prepareUnscaled(diz::ScratchImage& result, const DizImg* img, std::vector<int>& reverseXMap,
                    std::vector<int>& reverseYMap, bool reduce_small_offsets, int shift_limit,
                    int min_height_to_reduce, int max_reduced_height, int reduce_scale) {
  RowMask rowMask;
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, tro::wi::constructRowMask(img, 0, rowMask));
  reverseYMap.clear();
  std::vector<int> reverseYMapToReduce;
  for (std::size_t r = 0; r < rowMask.size(); ++r)
    if (rowMask[r]) reverseYMapToReduce.push_back(static_cast<int>(r));
  // No row with a positive value.
  if (reverseYMapToReduce.empty()) return 1;
  if (reduce_small_offsets) {
    const int max_offset = shift_limit;
    QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, reduceSmallOffsetRows(img, reverseYMapToReduce, reverseYMap, max_offset, min_height_to_reduce, reduce_scale, max_reduced_height));
  } else {
    reverseYMap = std::move(reverseYMapToReduce);
  }
  // A lone row thins out to nothing (no two rows form a run): there is nothing to register.
  if (reverseYMap.empty()) return 1;
  const auto runs = keptColumns(img, reverseYMap, reverseXMap);
  const auto width = std::max<std::int32_t>(static_cast<std::int32_t>(reverseXMap.size()), 1);
  const auto height = static_cast<std::int32_t>(reverseYMap.size());
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, CloneResizedDizImagePrototype(result.get(), img, width, height, AO_EMPTY));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, result.Allocate());
  // No column with a positive value: one zero column, as the compression of an empty mask gives.
  if (reverseXMap.empty()) QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, ZeroFillDizImage(result.get()));
  for (std::int32_t y = 0; y < height; ++y) {
    const float* const source = floatRow(img, reverseYMap[static_cast<std::size_t>(y)]);
    auto* const target = const_cast<float*>(floatRow(result.get(), y));
    std::int32_t next = 0;
    for (const auto& [first, count] : runs) {
      std::memcpy(target + next, source + first, static_cast<std::size_t>(count) * sizeof(float));
      next += count;
    }
  }
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, GaussFilterImage(result.get(), result.get(), 2., 0., BO_REPEAT));
  return NO_ERRORS;
}

// prepareImage into a scratch image.
int prepareScratch(diz::ScratchImage& result, const DizImg* xtImg, std::vector<int>& reverseXMap,
                   std::vector<int>& reverseYMap, bool reduce_small_offsets, int shift_limit, int min_height_to_reduce,
                   int max_reduced_height, int reduce_scale) {
  const int prepared = prepareUnscaled(result, xtImg, reverseXMap, reverseYMap, reduce_small_offsets, shift_limit,
                                       min_height_to_reduce, max_reduced_height, reduce_scale);
  if (prepared != 0) return prepared;
  float minv = 0.0f, maxv = 0.0f;
  const int bounds = GetImageValueBounds(&minv, &maxv, result.get());
  if (bounds < 0) return guardedFailure(kCorrLogger, "GetImageValueBounds(&minv, &maxv, result)", bounds);
  // Nothing positive to scale to 1: the search has nothing to register.
  if (!(maxv > 0.0f)) return 1;
  const int scaled = LinTransformImage(result.get(), result.get(), 1. / maxv, 0.);
  if (scaled < 0) return guardedFailure(kCorrLogger, "LinTransformImage(result, result, 1. / maxv, 0.)", scaled);
  return NO_ERRORS;
}

// One point of track k in row i of the prepared image, whose column col (prepared) covers the
// xtImg columns lo .. hi - 1 of row reverseYMap[i]; false when those columns hold nothing.
bool trackPoint(WheelTrackPoint& point, const DizImg* xtImg, std::int32_t row, std::int32_t lo, std::int32_t hi,
                std::int32_t k) {
  const float* const values = floatRow(xtImg, row);
  double total = 0.0;
  std::int64_t columnSum = 0, columns = 0;
  for (std::int32_t c = lo; c < hi; ++c) {
    total += values[c];
    if (values[c] > 0.0f) {
      columnSum += c;
      ++columns;
    }
  }
  if (!(total > 0.0) || columns == 0) return false;
  point = {static_cast<std::int32_t>(columnSum / columns), row, k, total};
  return true;
}

}  // namespace

int prepareImage(DizImg* image, const DizImg* xtImg, std::vector<int>& reverseXMap, std::vector<int>& reverseYMap,
                 bool reduce_small_offsets, int shift_limit, int min_height_to_reduce, int max_reduced_height,
                 int reduce_scale) {
  diz::ScratchImage result;
  const int prepared = prepareScratch(result, xtImg, reverseXMap, reverseYMap, reduce_small_offsets, shift_limit,
                                      min_height_to_reduce, max_reduced_height, reduce_scale);
  // The image is handed out when it was made, scaled or (nothing positive in it) not.
  if (prepared < 0 || result.get()->data == nullptr) return prepared;
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, CloneDizImagePrototype(image, result.get()));
  const int copied = CopyDizImage(image, result.get());
  if (copied < 0) {
    FreeDizImage(image);
    return guardedFailure(kCorrLogger, "CopyDizImage(image, result)", copied);
  }
  return prepared;
}

double corrDirection(const std::vector<int>& shifts, std::int32_t rows, std::int32_t width, std::int32_t smallest,
                     std::int32_t largest, double reversedPassThreshold) {
  if (shifts.empty()) return 0.0;
  std::vector<std::int64_t> c;
  c.reserve(shifts.size());
  std::int64_t sum = 0;
  for (int s : shifts) c.push_back(sum += s);
  const std::size_t n = rows >= 100 ? 10 : static_cast<std::size_t>(std::max(rows, 0) / 10);
  std::int64_t m = c.back();
  if (n > 0) {
    const std::size_t tail = std::min(n, c.size());
    std::sort(c.end() - static_cast<std::ptrdiff_t>(tail), c.end());
    m = c[c.size() - tail / 2 - 1];
  }
  const double span = std::max(static_cast<double>(largest) - smallest, static_cast<double>(width));
  if (span * reversedPassThreshold > std::abs(static_cast<double>(m))) return 0.0;
  return m > 0 ? -1.0 : 1.0;
}

int makePickImages(DizImg* activeFiltered, DizImg* lengthX, const DizImg* activeCount, DizImg* minimumX,
                   DizImg* maximumX, int pick_wing) {
  // The logged call texts name the setting as the search's log readers know it.
  const struct {
    int pick_wing;
  } params{pick_wing};
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, CloneDizImagePrototype(activeFiltered, activeCount));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, AverFilterImage(activeFiltered, activeCount, params.pick_wing, 0, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, LinTransformImage(activeFiltered, activeFiltered, 2.0 * params.pick_wing + 1.0, 0.0));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, DilateImage(maximumX, maximumX, params.pick_wing, 0, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, ErodeImage(minimumX, minimumX, params.pick_wing, 0, BO_REPEAT));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, CloneDizImagePrototype(lengthX, maximumX));
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, MergeImage(lengthX, maximumX, minimumX, BIOP_DIF));
  return NO_ERRORS;
}

int findTracksCorr(const DizImg* xtImg, double* direction, WheelTracks& tracks, bool& inappropriate, bool& tooLarge,
                   const GeneralWiParams& general, const CorrWiParams& params, DizImg* /*visMatches*/,
                   DizImg* /*visTracks*/) {
  DizStopwatchControl timing(gsw_WheelIntegratorCorr);
  const int valid = AssureDizImageIsValid(xtImg);
  // Bad input answers its own status: the validity check's, or -1 for another format.
  if (valid < 0) {
    guardedFailure(kCorrLogger, "AssureDizImageIsValid(xtImg)", valid);
    return valid;
  }
  if (AssureDizImageFits(xtImg, TYP_REAL32, 1) != 0) {
    guardedFailure(kCorrLogger, "AssureDizImageFits(xtImg, TYP_REAL32, 1)", 1);
    return BAD_ARGS;
  }
  inappropriate = false;

  int bins[2] = {0, 0};
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, ruvo::computeImageHistogram(bins, 2, 0., 1., xtImg));
  if (bins[1] < params.minimum_points_threshold) {
    inappropriate = true;
    MXLOG(mxlog::DEBUG, kCorrLogger, "Method is inappropriate: too few points on xt-image (%d)", bins[1]);
    return 0;
  }

  diz::ScratchImage prepared;
  DizImg* const image = prepared.get();
  std::vector<int> reverseXMap, reverseYMap;
  const int preparation = prepareScratch(prepared, xtImg, reverseXMap, reverseYMap, params.reduce_small_offsets, params.shift_limit, params.min_height_to_reduce, params.max_reduced_height, params.reduce_scale);
  if (preparation < 0)
    return guardedFailure(kCorrLogger, "prepareImage(image, xtImg, reverseXMap, reverseYMap, params.reduce_small_offsets, params.shift_limit, params.min_height_to_reduce, params.max_reduced_height, params.reduce_scale)", preparation);
  const std::int32_t W = image->width;
  const std::int32_t H = image->height;
  MXLOG(mxlog::DEBUG, kCorrLogger, "Image reduced: height=%d, width=%d", H, W);
  if (preparation > 0) {
    inappropriate = true;
    MXLOG(mxlog::DEBUG, kCorrLogger, "Method is inappropriate: no positive value left after preparation");
    return 0;
  }
  if (static_cast<std::int64_t>(W) * H > params.max_area) {
    inappropriate = true;
    tooLarge = true;
    if (direction != nullptr) *direction = 0.0;
    MXLOG(mxlog::DEBUG, kCorrLogger, "Method is inappropriate: image too large");
    return 0;
  }

  const std::int32_t bufferLength = shiftTableBufferLength(W, params.buffer_length);
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, bufferLength);
  ShiftTableBuffers buffers;
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, buffers.create(image, bufferLength, kCorrLogger));
  std::vector<int> shifts;
  std::int32_t smallestPosition = 0, largestPosition = 0;
  const std::int32_t initialPosition = W * params.buffer_length;
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, buffers.build(inappropriate, shifts, smallestPosition, largestPosition, image, reverseXMap, initialPosition, params));
  DizImg* const activeCount = buffers.active.get();
  DizImg* const totalCount = buffers.total.get();

  if (direction != nullptr)
    *direction = corrDirection(shifts, H, W, smallestPosition, largestPosition, params.reversed_pass_threshold);

  Scoped_DizImg filtered, length;
  DizImg* const activeFiltered = filtered.get();
  DizImg* const lengthX = length.get();
  QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, makePickImages(activeFiltered, lengthX, activeCount, buffers.minimum.get(), buffers.maximum.get(), params.pick_wing));

  const float* const depths = floatRow(totalCount, 0);
  const float* const lengths = floatRow(lengthX, 0);
  const double minimumLength = xtImg->width * params.minimum_length;
  const std::size_t registered = std::min({static_cast<std::size_t>(std::max(H, 0)), shifts.size(), reverseYMap.size()});
  WheelTrackInfoVector list;
  std::int32_t k = 0;
  while (k < general.max_wheels) {
    int x = 0, y = 0;
    float lastMax = 0.0f;
    QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, ruvo::DizImg_FindMax(activeFiltered, &x, &y, &lastMax));
    const float depth = depths[x];
    const float lengthAtX = lengths[x];
    const std::int64_t from = std::max<std::int64_t>(0, static_cast<std::int64_t>(x) - params.pick_distance);
    const auto xMin = static_cast<std::int32_t>(from);
    const auto len = static_cast<std::int32_t>(
        std::min<std::int64_t>(2 * static_cast<std::int64_t>(params.pick_distance) + 1, activeFiltered->width - from));
    DizImg window{};
    QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, GetDizImageRegion(&window, activeFiltered, xMin, 0, len, 1));
    QEL_LOGGED_GUARDED_CALL_AS(kCorrLogger, ZeroFillDizImage(&window));
    const bool strong = lastMax / depth > static_cast<float>(params.pick_threshold) ||
                        static_cast<double>(lastMax) > params.minimum_points_threshold;
    if (!(strong && static_cast<double>(lengthAtX) > minimumLength)) break;

    WheelTrackInfo track;
    std::int64_t col = static_cast<std::int64_t>(x) - initialPosition;
    for (std::size_t i = 0; i < registered; ++i) {
      col -= shifts[i];
      if (col < 0 || col >= W) continue;
      const std::int64_t left = std::max<std::int64_t>(0, col - params.pick_wing);
      const std::int64_t right = std::min<std::int64_t>(W - 1, col + params.pick_wing);
      if (left > right) continue;
      const std::int32_t lo = reverseXMap[static_cast<std::size_t>(left)];
      const std::int32_t hi = reverseXMap[static_cast<std::size_t>(right)];
      if (!(lo < hi)) continue;
      WheelTrackPoint point;
      if (trackPoint(point, xtImg, reverseYMap[i], lo, hi, k)) track.points.push_back(point);
    }
    list.push_back(std::move(track));
    ++k;
  }

  std::stable_sort(list.begin(), list.end(), wheelTrackT0Less);
  for (std::size_t i = 0; i < list.size(); ++i)
    for (auto& p : list[i].points) p.wheelNo = static_cast<std::int32_t>(i);
  tracks = WheelTracks(std::move(list));
  MXLOG(mxlog::TRACE, kCorrLogger, "result = %d, direction = %f", k,
        direction != nullptr ? *direction : std::numeric_limits<double>::quiet_NaN());
  return k;
}

}  // namespace tro::wi
