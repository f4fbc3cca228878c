// The pseudo-Laplacian, shadow-line and colour-value engines.
// - PseudoLaplacian binds the grey image's difference of two Gauss smoothings (minuend minus
//   subtrahend sigma) and grid-subsamples regions of it.
// - ShadowHorVerLines binds a copy of the input; a region is resampled to the normalised size,
//   its vertical- and horizontal-edge responses are taken in the channel where the edge is
//   weakest, and the two planes are grid-subsampled. Every failure of a computation is -4
//   (a failing interleave keeps its own code).
// - ColorValue binds the three-channel input, smoothed; regions are scaled or subsampled and,
//   with a subtract-median width, each channel loses its own border median. Its homothetic mode
//   passes the aspect 0: the canvas has no columns and the subsampling refuses it with -1.
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/laplacian.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/scale.h"
#include "nyrrectxt/src/feature_engines.h"
#include "nyrrectxt/src/feature_sampling.h"
#include "nyrrectxt/src/feature_tensor.h"

namespace {

int PositiveIsZero(int status) { return status < 0 ? status : NO_ERRORS; }

}  // namespace

class FeatureComputingEngine_PL::Session final : public FeatureSessionBase {
 public:
  using FeatureSessionBase::FeatureSessionBase;

 protected:
  int Build(const DizImg* image) override {
    if (const int status = MakeWorking(0, image->width, image->height, 1)) return status;
    DizImg* grey = working(0);
    if (const int status = ReduceImageChannels(grey, image, BIOP_AVE); status < 0) return status;
    return PositiveIsZero(
        PseudoLaplacianFilterImage(grey, grey, params().minuend_sigma, params().subtrahend_sigma, BO_SYMMETRIC));
  }
  int Fill(DizImg* features, const DizImg* region, const qx::rect2<int>&) const override {
    return PositiveIsZero(GetImageGridSubsampling(features, region));
  }
};

class FeatureComputingEngine_SHVL::Session final : public FeatureSessionBase {
 public:
  using FeatureSessionBase::FeatureSessionBase;

 protected:
  int Build(const DizImg* image) override {
    if (MakeWorking(0, image->width, image->height, image->channels) != NO_ERRORS) return INTERNAL_ERROR;
    DizImg source = *image;  // the working copy carries no extra pointer of the caller's
    source.extra = nullptr;
    return CopyDizImage(working(0), &source) < 0 ? INTERNAL_ERROR : NO_ERRORS;
  }
  int RegionFailure(int) const override { return INTERNAL_ERROR; }
  int Fill(DizImg* features, const DizImg* region, const qx::rect2<int>&) const override {
    const FeatureEngineParams& p = params();
    const int w = p.normalized_width, h = p.normalized_height;
    diz::ScratchImage normalized([&](DizImg* target) { return CloneResizedDizImagePrototype(target, region, w, h, AO_EMPTY); });
    auto plane = [&](int channels) {
      return [&, channels](DizImg* target) { return NewDizImagePrototype(target, w, h, channels, TYP_REAL32, 0, AO_EMPTY); };
    };
    diz::ScratchImage ex(plane(1)), ey(plane(1)), lines(plane(2));
    if (diz::FirstScratchFailure(normalized, ex, ey, lines)) return INTERNAL_ERROR;
    if (ScaleImage(normalized.get(), region, QO_PIXEL) < 0) return INTERNAL_ERROR;
    if (ComputeShadowEdgeFeatures(ex.get(), ey.get(), normalized.get(), p.along_edge_sigma, p.across_edge_sigma) < 0)
      return INTERNAL_ERROR;
    const DizImg* const planes[2] = {ex.get(), ey.get()};
    if (const int status = InterleaveDizImages(lines.get(), planes, 2); status < 0) return status;
    return GetImageGridSubsampling(features, lines.get()) < 0 ? INTERNAL_ERROR : NO_ERRORS;
  }
};

class FeatureComputingEngine_CV::Session final : public FeatureSessionBase {
 public:
  using FeatureSessionBase::FeatureSessionBase;

 protected:
  int Build(const DizImg* image) override {
    if (const int status = MakeWorking(0, image->width, image->height, 3)) return status;
    DizImg* colour = working(0);
    if (const int status = LinTransformImage(colour, image, 1.0, 0.0); status < 0) return status;
    const FeatureEngineParams& p = params();
    if (p.presmoothing_sigma_x > 0 || p.presmoothing_sigma_y > 0)
      return PositiveIsZero(
          GaussFilterImage(colour, colour, p.presmoothing_sigma_x, p.presmoothing_sigma_y, BO_SYMMETRIC));
    return NO_ERRORS;
  }
  int Fill(DizImg* features, const DizImg* region, const qx::rect2<int>&) const override {
    int status = NO_ERRORS;
    switch (params().mapping_mode) {
      case 1:
        status = ScaleImage(features, region, QO_PIXEL);
        break;
      case 0:
        status = GetImageGridSubsampling(features, region);
        break;
      case 2: {
        const float fill[3] = {1.0f, 1.0f, 1.0f};
        status = GetImageHomotheticScaling(features, region, fill, sizeof fill, 0.0);
        break;
      }
      default:
        return INTERNAL_ERROR;
    }
    if (status < 0) return status;
    const int w = params().subtract_median;
    if (w == 0) return NO_ERRORS;
    auto single = [&](DizImg* target) { return CloneDimensionedDizImagePrototype(target, features, 1, AO_EMPTY); };
    diz::ScratchImage c0(single), c1(single), c2(single);
    if (diz::FirstScratchFailure(c0, c1, c2)) return INTERNAL_ERROR;
    DizImg* const channels[3] = {c0.get(), c1.get(), c2.get()};
    if (const int split = DeinterleaveDizImage(channels, features, 3); split < 0) return split;
    for (DizImg* channel : channels) {
      double median = 0.0;
      if (const int failed = feature_detail::BorderMedian(channel, w, &median)) return failed;
      if (const int shifted = LinTransformImage(channel, channel, 1.0, -median); shifted < 0) return shifted;
    }
    const DizImg* const planes[3] = {c0.get(), c1.get(), c2.get()};
    return PositiveIsZero(InterleaveDizImages(features, planes, 3));
  }
};

std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_PL::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_SHVL::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_CV::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}

namespace {

std::array<double, 2> Both(double a, double b) {
  const double larger = a < b ? b : a;
  return {larger, larger};
}

}  // namespace

std::array<double, 2> FeatureComputingEngine_PL::ReachSigmas() const {
  return Both(params().minuend_sigma, params().subtrahend_sigma);
}
std::array<double, 2> FeatureComputingEngine_SHVL::ReachSigmas() const {
  return Both(params().along_edge_sigma, params().across_edge_sigma);
}
std::array<double, 2> FeatureComputingEngine_CV::ReachSigmas() const {
  return {params().presmoothing_sigma_x, params().presmoothing_sigma_y};
}
