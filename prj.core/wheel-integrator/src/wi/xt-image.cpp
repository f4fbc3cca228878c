// X-t image preparation: the bounds of the image, the row of the wheel bottoms, and the raw and
// smooth x-t images the track searches read.
#include "wheel-integrator/xt-image.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/morphology.h"

namespace tro::wi {

namespace {

constexpr const char* kLogger = "wheel-integrator";

// Frame numbers come from the caller and may lie anywhere in int32: the widened bounds saturate
// instead of wrapping.
std::int32_t saturated(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int64_t clampedIndex(std::int64_t value, std::int64_t size) { return std::clamp<std::int64_t>(value, 0, size - 1); }

}  // namespace

void PassInfo::determineXTBounds(const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& params) {
  const std::int64_t margin = params.frame_width_margin;
  xMin = saturated(-margin);
  xMax = saturated(std::int64_t{frameWidth} + margin - 1);
  std::int64_t first = frameIn, last = frameOut;
  if (frameIn >= frameOut) {
    MXLOG(mxlog::WARNING, kLogger, "frameIn(%d) >= frameOut(%d), probably not set", frameIn, frameOut);
    const auto [lo, hi] = std::minmax_element(wheels.begin(), wheels.end(),
                                              [](const WheelWithTime& a, const WheelWithTime& b) { return a.frame < b.frame; });
    first = wheels.empty() ? 0 : lo->frame;
    last = wheels.empty() ? 0 : hi->frame;
  }
  const std::int64_t half = (std::int64_t{xMax} - xMin + 1) / 2;
  tMin = saturated(first - half);
  tMax = saturated(last + half);
}

std::int32_t computeYWheelsPx(const std::vector<WheelWithTime>& wheels, const ImagePreparationParams& params) {
  if (wheels.empty()) return 0;
  std::vector<std::int32_t> bottoms;
  bottoms.reserve(wheels.size());
  for (const WheelWithTime& wheel : wheels) bottoms.push_back(wheel.bottom());
  std::sort(bottoms.begin(), bottoms.end());
  const double n = static_cast<double>(bottoms.size());
  double position = n * params.wheel_bottom_quantile - 0.5;
  // A quantile outside [0, 1] would index outside the list, and NaN has no index at all.
  if (std::isnan(position)) position = 0.0;
  position = std::clamp(position, 0.0, n - 1.0);
  const std::size_t index = static_cast<std::size_t>(position);
  return saturated(std::int64_t{bottoms[index]} + params.y_wheels_px_offset);
}

double xtWheelWeight(const WheelWithTime& wheel, const ImagePreparationParams& params) {
  if (params.disregard_wheel_scores) return 1.0;
  switch (wheel.type) {
    case 0: return params.vj_wheels_score;
    case 1: return wheel.score * params.edge_wheels_score_scale;
    case 2: return wheel.score * params.motion_wheels_score_scale;
    case 3: return wheel.score * params.body_wheels_score_scale;
    case 4: return params.diagonal_vj_wheels_score;
    case 5: return wheel.score * params.tracked_wheels_score_scale;
    case 6:
    case 7: return params.new_vj_wheels_score;
    case 8: return 0.0;
    default: return wheel.score;
  }
}

tbf::PImage prepareRawXTImage(const std::vector<WheelWithTime>& wheels, const PassInfo& passInfo,
                              const ImagePreparationParams& params) {
  const std::int64_t width = std::int64_t{passInfo.xMax} - passInfo.xMin + 1;
  const std::int64_t height = std::int64_t{passInfo.tMax} - passInfo.tMin + 1;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
    return {};
  diz::ScratchImage image([&](DizImg* header) {
    return NewDizImagePrototype(header, static_cast<int>(width), static_cast<int>(height), 1, TYP_REAL32, 0, AO_EMPTY);
  });
  if (image.status() != NO_ERRORS || ZeroFillDizImage(image.get()) != NO_ERRORS) return {};
  DizImg* const xt = image.get();
  for (const WheelWithTime& wheel : wheels) {
    const double weight = xtWheelWeight(wheel, params);
    const std::int64_t row = clampedIndex(std::int64_t{wheel.frame} - passInfo.tMin, height);
    const std::int64_t column = clampedIndex(std::int64_t{wheel.x} - passInfo.xMin, width);
    float& pixel = reinterpret_cast<float*>(xt->data + row * xt->stride)[column];
    if (params.reduce_by_sum)
      pixel += static_cast<float>(weight);
    else if (weight > pixel)
      pixel = static_cast<float>(weight);
  }
  return tbf::Image::createByCopy(xt);
}

tbf::PImage prepareSmoothXTImage(const tbf::PImage& raw, const ImagePreparationParams& params) {
  if (!raw) return {};
  const DizImg* const source = *raw;
  if (source->data == nullptr || source->width <= 0 || source->height <= 0) return {};
  diz::ScratchImage smooth(diz::ScratchCloneOf(source));
  if (smooth.status() != NO_ERRORS) return {};
  const int wing = params.smooth_wing;
  int status;
  if (wing < 1)
    status = CopyDizImage(smooth.get(), source);
  else if (params.dilate_as_smooth)
    status = DilateImage(smooth.get(), source, wing, 0, BO_REPEAT);
  else
    status = AverFilterImage(smooth.get(), source, wing, 0, BO_REPEAT);
  if (status < 0) return {};
  return tbf::Image::createByCopy(smooth.get());
}

}  // namespace tro::wi
