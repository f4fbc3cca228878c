// Wheel filtering before the x-t image: the median filter and the Hough XY filter.
#include "wheel-integrator/wheel-filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"

namespace tro::wi {

namespace {

constexpr const char* kLogger = "wheel-integrator";
// The cell of a position off the XY image's side of int32: outside every image, like -1 itself.
constexpr std::int64_t kOffImage = -1;

// A candidate with its mark: a mark travels with its candidate whatever the order of the list.
struct Marked {
  WheelWithTime wheel;
  bool marked = false;
};

using MarkedList = std::vector<Marked>;

MarkedList markedCopy(const std::vector<WheelWithTime>& wheels) {
  MarkedList list;
  list.reserve(wheels.size());
  for (const WheelWithTime& wheel : wheels) list.push_back({wheel, false});
  return list;
}

// Sizes, rows and frames come from the detectors and the caller unchecked: a real converted to
// int saturates instead of being undefined.
std::int32_t truncatedInt(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int32_t>(std::clamp(value, double(std::numeric_limits<std::int32_t>::min()),
                                              double(std::numeric_limits<std::int32_t>::max())));
}

template <class Field>
std::int32_t medianOf(const MarkedList& list, Field field) {
  if (list.empty()) return 0;
  std::vector<std::int32_t> values;
  values.reserve(list.size());
  for (const Marked& m : list) values.push_back(field(m.wheel));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return static_cast<std::int32_t>((std::int64_t{values[n / 2 - 1]} + values[n / 2]) / 2);
}

std::int32_t sizeOf(const WheelWithTime& w) { return w.size; }
std::int32_t yOf(const WheelWithTime& w) { return w.y; }

// R and B of both filters: rejected candidates, unless the flag is ignored, and candidates whose
// bottom lies above the lowest row a wheel may end at.
void markRejectedAndHigh(MarkedList& list, int minWheelBottomY, bool ignoreRejectionFlag) {
  if (!ignoreRejectionFlag)
    for (Marked& m : list)
      if (m.wheel.rejected) m.marked = true;
  if (minWheelBottomY > 0)
    for (Marked& m : list)
      if (m.wheel.bottom() < minWheelBottomY) m.marked = true;
}

// Marks the candidates (of type 0 only when asked) whose size lies outside (1 +- margin) * median.
void markOddSizes(MarkedList& list, double margin, std::int32_t median, bool typeZeroOnly) {
  if (!(margin >= 0.0) || list.size() <= 1) return;
  const double lo = (1.0 - margin) * median, hi = (1.0 + margin) * median;
  for (Marked& m : list)
    if ((!typeZeroOnly || m.wheel.type == 0) && (m.wheel.size < lo || m.wheel.size > hi)) m.marked = true;
}

float* rowOf(const DizImg* image, std::int32_t row) {
  return reinterpret_cast<float*>(image->data + static_cast<std::ptrdiff_t>(row) * image->stride);
}

std::vector<WheelWithTime> unmarkedOf(const MarkedList& list) {
  std::vector<WheelWithTime> kept;
  for (const Marked& m : list)
    if (!m.marked) kept.push_back(m.wheel);
  return kept;
}

// The column or row of a frame position in the XY image; kOffImage off the image's side of int32.
std::int64_t xyCell(std::int32_t position, std::int32_t origin, double scale) {
  const double cell = std::trunc((std::int64_t{position} - origin) * scale);
  return cell >= -1.0 && cell <= double(std::numeric_limits<std::int32_t>::max()) ? std::int64_t(cell) : kOffImage;
}

}  // namespace

void sortWheelsbyFrame(std::vector<WheelWithTime>& wheels) {
  std::sort(wheels.begin(), wheels.end(), [](const WheelWithTime& a, const WheelWithTime& b) { return a.frame < b.frame; });
}

int findWheelTimeStatMoments(const std::vector<WheelWithTime>& wheels, float* /*first*/, float* mean) {
  if (wheels.empty() || mean == nullptr) return 0;
  float sum = 0.0f;
  for (const WheelWithTime& wheel : wheels) sum += static_cast<float>(wheel.frame);
  *mean = sum / static_cast<float>(wheels.size());
  return 0;
}

int filterWheels(std::vector<WheelWithTime>& filteredWheels, const std::vector<WheelWithTime>& wheels,
                 const ImagePreparationParams& imagePreparationParams, int minWheelBottomY, bool ignoreRejectionFlag) {
  MarkedList list = markedCopy(wheels);
  markRejectedAndHigh(list, minWheelBottomY, ignoreRejectionFlag);
  markOddSizes(list, imagePreparationParams.median_size_margin, medianOf(list, sizeOf), true);
  const double yMargin = imagePreparationParams.median_y_margin;
  if (yMargin >= 0 && list.size() > 1) {
    std::sort(list.begin(), list.end(), [](const Marked& a, const Marked& b) { return a.wheel.y < b.wheel.y; });
    const double medianY = medianOf(list, yOf);
    for (Marked& m : list)
      if (m.wheel.y < medianY - yMargin || m.wheel.y > medianY + yMargin) m.marked = true;
  }
  filteredWheels = unmarkedOf(list);
  return 0;
}

int calculateXYImageWeightMap(const DizImg* dst, int /*width*/, int rows, float k) {
  const int fits = AssureDizImageFits(dst, TYP_REAL32, 1);
  if (fits < 0) return fits;
  if (fits != NO_ERRORS) return BAD_ARGS;
  if (rows < 1) return INTERNAL_ERROR;
  diz::ScratchImage column([&](DizImg* header) { return NewDizImagePrototype(header, 1, rows, 1, TYP_REAL32, 0, AO_EMPTY); });
  if (column.status() != NO_ERRORS) return INTERNAL_ERROR;
  for (int i = 0; i < rows; ++i) *rowOf(column.get(), i) = static_cast<float>(i) * k + 1.0f;
  // The ramp is stretched onto the pixels of the caller's image; its header stays as it was.
  DizImg* const target = const_cast<DizImg*>(dst);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(target, column.get(), QO_PIXEL));
  return 0;
}

int DizImg_FindMax_And_Alter_Image(const DizImg* image, int* x, int* y) {
  if (image == nullptr || image->data == nullptr) return BAD_ARGS;
  if (image->channels != 1 || image->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  DizImg* const squared = const_cast<DizImg*>(image);
  if (MergeImage(squared, image, image, BIOP_MUL) < 0) return INTERNAL_ERROR;
  diz::ScratchImage column([&](DizImg* header) {
    return NewDizImagePrototype(header, 1, image->height, 1, TYP_REAL32, 0, AO_EMPTY);
  });
  if (column.status() != NO_ERRORS) return NO_MEMORY;
  if (ScaleImage(column.get(), image, QO_PIXEL) < 0) return INTERNAL_ERROR;
  float best = 0.0f;
  for (std::int32_t r = 0; r < image->height; ++r) {
    const float value = *rowOf(column.get(), r);
    if (value >= best) {
      best = value;
      *y = r;
    }
  }
  const float* const row = rowOf(image, *y);
  best = 0.0f;
  for (std::int32_t c = 0; c < image->width; ++c) {
    if (row[c] >= best) {
      best = row[c];
      *x = c;
    }
  }
  return 0;
}

int filterWheelsXY(tbf::PImage& xyProcessedImage, std::vector<WheelWithTime>& filteredWheels,
                   const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& imagePreparationParams,
                   const XYFilterParams& xyFilterParams, const tro::WheelDetectionInfo& detectionInfo,
                   int minWheelBottomY, bool ignoreRejectionFlag) {
  const double s = xyFilterParams.xy_data_downscale_rate;
  const auto& region = detectionInfo.rect;
  const double columns = std::ceil(region.width * s), rows = std::ceil(region.height * s);
  // Under 2 x 2 cells the Hough line has no slope (its ends share a column) and the band's
  // column offsets would be NaN converted to int.
  if (!(columns >= 2.0 && rows >= 2.0 && columns <= 1e6 && rows <= 1e6)) return BAD_ARGS;
  const int Wxy = static_cast<int>(columns), Hxy = static_cast<int>(rows);

  MarkedList list = markedCopy(wheels);
  std::sort(list.begin(), list.end(), [](const Marked& a, const Marked& b) { return a.wheel.frame < b.wheel.frame; });
  markRejectedAndHigh(list, minWheelBottomY, ignoreRejectionFlag);
  // The size band and the line's margin are centred on the candidates still in play: every type
  // is size-tested here, and a truck's hub rings (dropped by the bottom row) or rejected answers,
  // often as many as the tyres, would otherwise pull the median away from the tyres' size and mark
  // them all. When nothing is left in play the median of all stands.
  const MarkedList inPlay = markedCopy(unmarkedOf(list));
  const std::int32_t medianSize = medianOf(inPlay.empty() ? list : inPlay, sizeOf);
  markOddSizes(list, imagePreparationParams.median_size_margin, medianSize, false);

  auto describeXy = [&](DizImg* header) { return NewDizImagePrototype(header, Wxy, Hxy, 1, TYP_REAL32, 0, AO_EMPTY); };
  diz::ScratchImage xy(describeXy);
  if (xy.status() != NO_ERRORS || ZeroFillDizImage(xy.get()) != NO_ERRORS) return INTERNAL_ERROR;
  std::vector<std::int32_t> lastVisit(static_cast<std::size_t>(Wxy) * static_cast<std::size_t>(Hxy), 0);
  for (const Marked& m : list) {
    // Only candidates still in play are painted: the line is looked for among them, and body
    // answers above the bottom row, often more than the tyres, drew it off the tyres' row.
    if (m.marked) continue;
    const std::int64_t c = xyCell(m.wheel.x, region.x, s), r = xyCell(m.wheel.y, region.y, s);
    if (c < 0 || r < 0 || c >= Wxy || r >= Hxy) continue;
    std::int32_t& last = lastVisit[static_cast<std::size_t>(r * Wxy + c)];
    float& pixel = rowOf(xy.get(), static_cast<std::int32_t>(r))[c];
    const std::int32_t f = m.wheel.frame;
    if (last == 0) {
      pixel = 1.0f;
      last = f;
    } else if (std::llabs(std::int64_t{last} - f) > xyFilterParams.minimum_time_period) {
      if (pixel < 3.0f) pixel += 1.0f;
      last = f;
    }
  }

  diz::ScratchImage weights(describeXy);
  if (weights.status() != NO_ERRORS || ZeroFillDizImage(weights.get()) != NO_ERRORS) return INTERNAL_ERROR;
  if (const int status = calculateXYImageWeightMap(weights.get(), Wxy, Hxy, 0.5f); status < 0) return status;
  if (MergeImage(xy.get(), xy.get(), weights.get(), BIOP_MUL) < 0) return INTERNAL_ERROR;
  const float zero = 0.0f;
  const int rowWing = truncatedInt(xyFilterParams.average_filter_wing_size * s);
  if (const int status = AverFilterImage(xy.get(), xy.get(), 0, rowWing, BO_CONSTANT, &zero); status < 0) return status;

  diz::ScratchImage hough([&](DizImg* header) { return CloneFHTDizImagePrototype(header, xy.get(), TYP_REAL32, ARO_45_135, AO_EMPTY); });
  if (hough.status() != NO_ERRORS) return hough.status();
  if (const int status = FastHoughTransform(hough.get(), xy.get(), ARO_45_135, COOP_ADD, HDO_DESKEW); status < 0)
    return status;
  int hx = 0, hy = 0;
  if (const int status = DizImg_FindMax_And_Alter_Image(hough.get(), &hx, &hy); status < 0) return status;
  HoughLine line{};
  if (const int status = HoughPoint2Line(&line, HoughPoint{hx, hy}, xy.get(), ARO_45_135, HDO_DESKEW, HLF_UNCLIPPED);
      status < 0)
    return status;
  if (line.x1 == line.x0) return BAD_ARGS;

  const float k = static_cast<float>(line.y1 - line.y0) / static_cast<float>(line.x1 - line.x0);
  const float marginF = static_cast<float>(medianSize * xyFilterParams.adaptive_margin_parameter);
  MXLOG(mxlog::TRACE, kLogger, "Set Y margin = %f", marginF);
  const std::int32_t lo = truncatedInt(line.y0 - marginF * s), hi = truncatedInt(line.y0 + marginF * s);
  for (int i = 0; i < Wxy; ++i) {
    const std::int64_t d = truncatedInt(static_cast<float>(i) * k);
    const std::int64_t drawn[] = {line.y0 + d, lo + d, hi + d};
    if (std::all_of(std::begin(drawn), std::end(drawn), [&](std::int64_t r) { return r >= 0 && r < Hxy; }))
      for (std::int64_t r : drawn) rowOf(xy.get(), static_cast<std::int32_t>(r))[i] = 1.0f;
  }
  xyProcessedImage = tbf::Image::createByCopy(xy.get());

  const double yLine = line.y0 / s + region.y;
  const float lower = static_cast<float>(yLine - marginF), upper = static_cast<float>(yLine + marginF);
  std::vector<WheelWithTime> kept, minor;
  for (const Marked& m : list) {
    const float kx = k * static_cast<float>(m.wheel.x);
    const float y = static_cast<float>(m.wheel.y);
    if (!m.marked && lower + kx < y && y < upper + kx)
      kept.push_back(m.wheel);
    else
      minor.push_back(m.wheel);
  }
  float meanKept = 0.0f, meanMinor = 0.0f;
  findWheelTimeStatMoments(kept, nullptr, &meanKept);
  findWheelTimeStatMoments(minor, nullptr, &meanMinor);
  const float gap = std::fabs(meanKept - meanMinor);
  const float rate = static_cast<float>(kept.size()) / static_cast<float>(list.size());
  MXLOG(mxlog::TRACE, kLogger, "Time gap between major and minor wheels is %d frames.", truncatedInt(gap));
  MXLOG(mxlog::TRACE, kLogger, "We have filtered %f total wheels", rate);
  if (xyFilterParams.good_wheels_rate > rate && gap > xyFilterParams.time_margin_in_frames) {
    MXLOG(mxlog::TRACE, kLogger, "Probably we've found trailer's wheels as major wheels.");
    const std::int32_t widen = truncatedInt(xyFilterParams.increase_margin_rate * marginF);
    MXLOG(mxlog::TRACE, kLogger, "Set new Y margin = %d", widen);
    const float widenedLower = static_cast<float>(yLine - widen);
    kept.clear();
    for (const Marked& m : list)
      if (!m.marked && static_cast<float>(m.wheel.y) > widenedLower + k * static_cast<float>(m.wheel.x))
        kept.push_back(m.wheel);
  }
  filteredWheels = std::move(kept);
  return 0;
}

}  // namespace tro::wi
