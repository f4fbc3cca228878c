// X-t image preparation: the bounds of the image, the row of the wheel bottoms, and the raw and
// smooth x-t images the track searches read.
#include "wheel-integrator/xt-image.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "mxlog/mxlog.h"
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

// Pixel blocks of the x-t images. A slow pass makes images of tens of megabytes; fresh ones would
// be mapped, faulted in and unmapped on every pass. An image hands its block back when its last
// holder lets go, on whichever thread that is (the output service may hold it in its queue), and
// the next pass takes it already faulted in. A few blocks are kept, the largest first.
class PixelBlockPool {
 public:
  struct Block {
    void* data = nullptr;
    std::size_t bytes = 0;
  };

  // A kept block of at least bytes (the smallest such), else a new one; no data when none can be had.
  Block take(std::size_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      auto best = kept_.end();
      for (auto it = kept_.begin(); it != kept_.end(); ++it)
        if (it->bytes >= bytes && (best == kept_.end() || it->bytes < best->bytes)) best = it;
      if (best != kept_.end()) {
        const Block block = *best;
        kept_.erase(best);
        return block;
      }
    }
    return {::operator new(bytes, kAlignment, std::nothrow), bytes};
  }

  void give(Block block) {
    if (block.data == nullptr) return;
    {
      const std::lock_guard lock(mutex_);
      kept_.push_back(block);
      if (kept_.size() <= kKept) return;
      const auto smallest = std::min_element(kept_.begin(), kept_.end(),
                                             [](const Block& a, const Block& b) { return a.bytes < b.bytes; });
      block = *smallest;
      kept_.erase(smallest);
    }
    ::operator delete(block.data, kAlignment);
  }

  ~PixelBlockPool() {
    for (const Block& block : kept_) ::operator delete(block.data, kAlignment);
  }

  static constexpr std::align_val_t kAlignment{64};
  // The raw image of this pass and of the last one, and the smooth image.
  static constexpr std::size_t kKept = 3;

 private:
  std::mutex mutex_;
  std::vector<Block> kept_;
};

// An x-t image whose pixels are a pool block, writable by its maker until it is shared.
class PooledXtImage final : public tbf::Image {
 public:
  // The image describe (a prototype function with AO_EMPTY) gives, with undefined pixels; null
  // when it cannot be described or had.
  template <class Describe>
  static std::shared_ptr<PooledXtImage> make(Describe&& describe) {
    const std::shared_ptr<PixelBlockPool>& pool = thePool();
    DizImg header{};
    if (describe(&header) != NO_ERRORS || header.height < 0) return {};
    const int rowBytes = GetDizImageBytesPerLine(&header);
    if (rowBytes < 0) return {};
    constexpr std::int64_t kRowAlignment = static_cast<std::int64_t>(PixelBlockPool::kAlignment);
    const std::int64_t stride = (std::int64_t{rowBytes} + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    if (stride > std::numeric_limits<std::int32_t>::max()) return {};
    std::shared_ptr<PooledXtImage> image(new (std::nothrow) PooledXtImage(pool));
    if (!image) return {};
    image->block_ = pool->take(static_cast<std::size_t>(std::max<std::int64_t>(stride * header.height, 1)));
    if (image->block_.data == nullptr) return {};
    header.stride = static_cast<std::int32_t>(stride);
    header.data = static_cast<std::uint8_t*>(image->block_.data);
    image->image_ = header;
    return image;
  }

  ~PooledXtImage() override {
    image_ = DizImg{};  // the pixels are the pool's, never FreeDizImage's
    pool_->give(std::exchange(block_, {}));
  }

  DizImg* pixels() { return &image_; }

  static const std::shared_ptr<PixelBlockPool>& thePool() {
    static const std::shared_ptr<PixelBlockPool> pool = std::make_shared<PixelBlockPool>();
    return pool;
  }

 private:
  explicit PooledXtImage(std::shared_ptr<PixelBlockPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<PixelBlockPool> pool_;
  PixelBlockPool::Block block_;
};

// An image of its own over another image's pixels, which it keeps alive: since images never
// change once shared, it reads exactly as a copy would, without copying.
class SharedPixelsImage final : public tbf::Image {
 public:
  static std::shared_ptr<SharedPixelsImage> over(tbf::PImage source) {
    std::shared_ptr<SharedPixelsImage> image(new (std::nothrow) SharedPixelsImage());
    if (!image) return {};
    image->image_ = *static_cast<const DizImg*>(*source);
    image->source_ = std::move(source);
    return image;
  }

  ~SharedPixelsImage() override { image_ = DizImg{}; }  // the pixels are the source's

 private:
  SharedPixelsImage() = default;

  tbf::PImage source_;
};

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
  std::vector<std::int64_t> bottoms;
  bottoms.reserve(wheels.size());
  for (const WheelWithTime& wheel : wheels) bottoms.push_back(wheel.bottom());
  std::sort(bottoms.begin(), bottoms.end());
  const double n = static_cast<double>(bottoms.size());
  double position = n * params.wheel_bottom_quantile - 0.5;
  // A quantile outside [0, 1] would index outside the list, and NaN has no index at all.
  if (std::isnan(position)) position = 0.0;
  position = std::clamp(position, 0.0, n - 1.0);
  const std::size_t index = static_cast<std::size_t>(position);
  return saturated(bottoms[index] + params.y_wheels_px_offset);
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

int reserveXtImages(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return BAD_ARGS;
  std::shared_ptr<PooledXtImage> held[PixelBlockPool::kKept];
  for (auto& image : held) {
    image = PooledXtImage::make([&](DizImg* header) {
      return NewDizImagePrototype(header, width, height, 1, TYP_REAL32, 0, AO_EMPTY);
    });
    if (!image) return NO_MEMORY;
    // Touched here so that its pages are mapped before the first pass writes them.
    if (const int status = ZeroFillDizImage(image->pixels()); status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

tbf::PImage prepareRawXTImage(const std::vector<WheelWithTime>& wheels, const PassInfo& passInfo,
                              const ImagePreparationParams& params) {
  const std::int64_t width = std::int64_t{passInfo.xMax} - passInfo.xMin + 1;
  const std::int64_t height = std::int64_t{passInfo.tMax} - passInfo.tMin + 1;
  if (width <= 0 || height <= 0 || width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
    return {};
  const std::shared_ptr<PooledXtImage> image = PooledXtImage::make([&](DizImg* header) {
    return NewDizImagePrototype(header, static_cast<int>(width), static_cast<int>(height), 1, TYP_REAL32, 0, AO_EMPTY);
  });
  if (!image || ZeroFillDizImage(image->pixels()) != NO_ERRORS) return {};
  DizImg* const xt = image->pixels();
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
  return image;
}

tbf::PImage prepareSmoothXTImage(const tbf::PImage& raw, const ImagePreparationParams& params) {
  if (!raw) return {};
  const DizImg* const source = *raw;
  if (source->data == nullptr || source->width <= 0 || source->height <= 0) return {};
  const int wing = params.smooth_wing;
  if (wing < 1) return SharedPixelsImage::over(raw);
  const std::shared_ptr<PooledXtImage> smooth =
      PooledXtImage::make([&](DizImg* header) { return CloneDizImagePrototype(header, source, AO_EMPTY); });
  if (!smooth) return {};
  const int status = params.dilate_as_smooth ? DilateImage(smooth->pixels(), source, wing, 0, BO_REPEAT)
                                             : AverFilterImage(smooth->pixels(), source, wing, 0, BO_REPEAT);
  if (status < 0) return {};
  return smooth;
}

}  // namespace tro::wi
