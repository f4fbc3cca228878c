// The grey-value engines: GreyValue, GreyValueBordered and GreyValuePlusN. All three bind the
// grey image (the channel mean, ReduceImageChannels method 7) smoothed with the presmoothing
// sigmas, and sample regions of it by the mapping mode:
// - scale: the region resampled into the grid (ScaleImage, nearest pixel / box mean);
// - subsample: the grid subsampling of the region; the grey-value engine first enlarges a region
//   smaller than the grid to the grid's size, the plus engine refuses it with -1;
// - homothetic: a contrast mapping from the region's histogram, smoothing, centring in a canvas
//   of aspect 43/31 filled with 1.0, subsampling, and a division by 3. It works on a scratch copy
//   of the region: the bound image never changes, so later regions read it as bound.
// Then, with a subtract-median width w != 0, the border median of the features is subtracted.
// The bordered engine fits the region into the grid at its own aspect between columns of 1.0.
#include <cmath>
#include <cstdint>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/scale.h"
#include "nyrrectxt/src/feature_engines.h"
#include "nyrrectxt/src/feature_sampling.h"

namespace {

constexpr int kSubsample = 0, kScale = 1, kHomothetic = 2;
constexpr double kHomotheticAspect = 43.0 / 31.0;

int PositiveIsZero(int status) { return status < 0 ? status : NO_ERRORS; }

float* RowOf(const DizImg* image, int64_t y) {
  return reinterpret_cast<float*>(image->data + y * static_cast<ptrdiff_t>(image->stride));
}

// Into the one-channel Real32 working image of the input's size: the grey image, smoothed.
int BindGrey(DizImg* working, const DizImg* image, const FeatureEngineParams& p) {
  if (const int status = ReduceImageChannels(working, image, BIOP_AVE); status < 0) return status;
  if (p.presmoothing_sigma_x > 0 || p.presmoothing_sigma_y > 0)
    return PositiveIsZero(
        GaussFilterImage(working, working, p.presmoothing_sigma_x, p.presmoothing_sigma_y, BO_SYMMETRIC));
  return NO_ERRORS;
}

// The bin of a value: trunc(v * 255 + 0.5) limited to 0 .. 255 (NaN in bin 0).
int BinOf(float v) {
  const double scaled = static_cast<double>(v) * 255.0 + 0.5;
  if (scaled >= 255.0) return 255;
  return scaled > 0.0 ? static_cast<int>(scaled) : 0;
}

// The homothetic mapping of region into target (one channel).
int HomotheticMapping(DizImg* target, const DizImg* region, const FeatureEngineParams& p) {
  diz::ScratchImage copy(diz::ScratchCloneOf(region));
  if (const int status = copy.status()) return status;
  if (const int status = CopyDizImage(copy.get(), region); status < 0) return status;
  const int64_t width = region->width, height = region->height, n = width * height;
  if (n > 0) {
    int64_t histogram[256] = {};
    for (int64_t y = 0; y < height; ++y) {
      const float* row = RowOf(copy.get(), y);
      for (int64_t x = 0; x < width; ++x) ++histogram[BinOf(row[x])];
    }
    // Bin 255 is left out of the count: the threshold is the lowest bin from 254 down at which
    // the brighter values reach 40 % of the region.
    const double goal = 0.4 * static_cast<double>(n);
    int64_t sum = 0;
    int threshold = 254;
    for (; threshold > 0; --threshold) {
      sum += histogram[threshold];
      if (static_cast<double>(sum) >= goal) break;
    }
    if (threshold >= 30) {
      for (int64_t y = 0; y < height; ++y) {
        float* row = RowOf(copy.get(), y);
        for (int64_t x = 0; x < width; ++x) {
          const double scaled = static_cast<double>(row[x]) * 255.0 + 0.5;
          // trunc(scaled) > threshold; NaN is not bright.
          row[x] = scaled >= threshold + 1.0 ? 1.0f : static_cast<float>(0.7 * static_cast<double>(row[x]) + 0.3);
        }
      }
    }
  }
  if (const int status = GaussFilterImage(copy.get(), copy.get(), p.presmoothing_sigma_x, p.presmoothing_sigma_y,
                                          BO_SYMMETRIC);
      status < 0)
    return status;
  const float fill = 1.0f;
  if (const int status = GetImageHomotheticScaling(target, copy.get(), &fill, sizeof fill, kHomotheticAspect);
      status < 0)
    return status;
  LinTransformImage(target, target, 1.0 / 3.0, 0.0);
  return NO_ERRORS;
}

// Mapping of the region into target (F or the caller's image) and the median subtraction.
// enlarge: a region smaller than the target is first resampled to the target's size.
int GreyFeatures(DizImg* target, const DizImg* region, const FeatureEngineParams& p, bool enlarge) {
  int status = NO_ERRORS;
  switch (p.mapping_mode) {
    case kScale:
      status = ScaleImage(target, region, QO_PIXEL);
      break;
    case kSubsample:
      if (enlarge && (region->width < target->width || region->height < target->height)) {
        diz::ScratchImage enlarged(diz::ScratchCloneOf(target));
        if ((status = enlarged.status()) != NO_ERRORS) break;
        if ((status = ScaleImage(enlarged.get(), region, QO_PIXEL)) < 0) break;
        status = GetImageGridSubsampling(target, enlarged.get());
      } else {
        status = GetImageGridSubsampling(target, region);
      }
      break;
    case kHomothetic:
      status = HomotheticMapping(target, region, p);
      break;
    default:
      return INTERNAL_ERROR;
  }
  if (status < 0) return status;
  if (p.subtract_median == 0) return NO_ERRORS;
  double median = 0.0;
  if (const int failed = feature_detail::BorderMedian(target, p.subtract_median, &median)) return failed;
  const float m = static_cast<float>(median);
  for (int64_t y = 0; y < target->height; ++y) {
    float* row = RowOf(target, y);
    for (int64_t x = 0; x < target->width; ++x) row[x] -= m;
  }
  return NO_ERRORS;
}

// ComputeFeaturesCustomSize of the grey-value engines.
int GreyCustomSize(const DizImg* working, const FeatureEngineParams& p, const qx::rect2<int>& region,
                   const DizImg* out, int width, int height) {
  if (out == nullptr || out->data == nullptr) return BAD_ARGS;
  DizImg wanted{};
  if (const int status = NewDizImagePrototype(&wanted, width, height, 1, TYP_REAL32, 0, AO_EMPTY); status < 0)
    return status;
  if (CompareDizImagePrototypes(out, &wanted) != 0) return BAD_ARGS;
  DizImg view{};
  if (const int status = GetDizImageRegion(&view, working, region.x, region.y, region.width, region.height);
      status < 0)
    return status;
  DizImg target = *out;  // the caller's pixels, written through a header of our own
  return GreyFeatures(&target, &view, p, false);
}

// Every grey-value session binds the smoothed grey image.
class BoundGreySession : public FeatureSessionBase {
 public:
  using FeatureSessionBase::FeatureSessionBase;

 protected:
  int Build(const DizImg* image) override {
    if (const int status = MakeWorking(0, image->width, image->height, 1)) return status;
    return BindGrey(working(0), image, params());
  }
};

// The session of the grey-value and plus engines; they differ only in whether Fill enlarges a
// region smaller than the grid, and in the plus engine's extra values.
template <bool kEnlarge>
class GreySession : public BoundGreySession {
 public:
  using BoundGreySession::BoundGreySession;
  int ComputeFeaturesCustomSize(const qx::rect2<int>& region, const DizImg* out, int width,
                                int height) const override {
    return GreyCustomSize(working(0), params(), region, out, width, height);
  }

 protected:
  int Fill(DizImg* features, const DizImg* region, const qx::rect2<int>&) const override {
    return GreyFeatures(features, region, params(), kEnlarge);
  }
};

}  // namespace

class FeatureComputingEngine_GV::Session final : public GreySession<true> {
 public:
  using GreySession::GreySession;
};

class FeatureComputingEngine_GVPN::Session final : public GreySession<false> {
 public:
  using GreySession::GreySession;

 protected:
  // The direction of the region's diagonal; its squared length in 64 bits, so that no region
  // size overflows it.
  int Extra(const qx::rect2<int>& region, float* values, int* count) const override {
    if (params().additional_in != 2) return NOT_IMPLEMENTED;
    const int64_t rw = region.width, rh = region.height;
    const float length = std::sqrt(static_cast<float>(rw * rw + rh * rh));
    values[0] = static_cast<float>(rw) / length;
    values[1] = static_cast<float>(rh) / length;
    *count = 2;
    return NO_ERRORS;
  }
};

class FeatureComputingEngine_GVB::Session final : public BoundGreySession {
 public:
  using BoundGreySession::BoundGreySession;

 protected:
  int Fill(DizImg* features, const DizImg* region, const qx::rect2<int>&) const override {
    const float one = 1.0f;
    if (const int status = FillDizImage(features, &one, sizeof one); status < 0) return status;
    const int64_t rw = region->width, rh = region->height, hf = features->height, wf = features->width;
    // The fitted width divides by the region's height.
    if (rh == 0) return BAD_ARGS;
    const int64_t fitted = (hf * rw + rh / 2) / rh;
    if (wf < fitted || rh < hf) return NOT_IMPLEMENTED;
    DizImg inner{};
    if (const int status = GetDizImageRegion(&inner, features, static_cast<int>((wf - fitted) >> 1), 0,
                                             static_cast<int>(fitted), static_cast<int>(hf));
        status < 0)
      return status;
    return PositiveIsZero(ScaleImage(&inner, region, QO_PIXEL));
  }
};

std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_GV::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_GVPN::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_GVB::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}

std::array<double, 2> FeatureComputingEngine_GV::ReachSigmas() const {
  return {params().presmoothing_sigma_x, params().presmoothing_sigma_y};
}
std::array<double, 2> FeatureComputingEngine_GVPN::ReachSigmas() const {
  return {params().presmoothing_sigma_x, params().presmoothing_sigma_y};
}
std::array<double, 2> FeatureComputingEngine_GVB::ReachSigmas() const {
  return {params().presmoothing_sigma_x, params().presmoothing_sigma_y};
}
