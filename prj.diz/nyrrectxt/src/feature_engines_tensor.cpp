// The structure-tensor engines: StructureTensor binds the centred tensor of the smoothed grey
// image, ShadowStructureTensor that of the shadow gradient of the smoothed multi-channel image
// (at every pixel the channel whose gradient is weakest). Both compute Ixx, Ixy and Iyy once
// per binding over the whole image with BO_SYMMETRIC borders; a region is only sampled: its
// three views interleaved (Ixx, Ixy, Iyy per cell) and grid-subsampled into the features.
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/filter.h"
#include "nyrrectxt/src/feature_engines.h"
#include "nyrrectxt/src/feature_sampling.h"
#include "nyrrectxt/src/feature_tensor.h"

namespace {

// The filters and the sampler count as failed only below zero, while callers such as the
// MakeWorking checks treat any nonzero code as failure. Folding positive results to NO_ERRORS
// keeps the two conventions apart; negative codes pass unchanged.
int PositiveIsZero(int status) { return status < 0 ? status : NO_ERRORS; }

// One positive sigma is enough. The filter then receives both values, so it may be called with the
// other one at zero.
bool Smoothed(const FeatureEngineParams& p) { return p.presmoothing_sigma_x > 0 || p.presmoothing_sigma_y > 0; }

class TensorSession : public FeatureSessionBase {
 public:
  using FeatureSessionBase::FeatureSessionBase;

 protected:
  // The ixx argument must be the view of plane 0 at this same region, because it is interleaved
  // cell by cell with views cut here from planes 1 and 2. Nothing is recomputed per region, so
  // gradients near a region's edge still reflect the pixels outside it.
  int Fill(DizImg* features, const DizImg* ixx, const qx::rect2<int>& region) const override {
    DizImg ixy{}, iyy{};
    if (const int status = GetDizImageRegion(&ixy, working(1), region.x, region.y, region.width, region.height);
        status < 0)
      return status;
    if (const int status = GetDizImageRegion(&iyy, working(2), region.x, region.y, region.width, region.height);
        status < 0)
      return status;
    // Interleaving first lets the subsampler copy whole three-channel cells, so the three
    // components of a feature cell come from one source pixel. A region smaller than the grid is
    // refused by the subsampler with BAD_ARGS.
    diz::ScratchImage cells([&](DizImg* target) {
      return NewDizImagePrototype(target, region.width, region.height, 3, TYP_REAL32, 0, AO_EMPTY);
    });
    if (cells.status()) return INTERNAL_ERROR;
    const DizImg* const planes[3] = {ixx, &ixy, &iyy};
    if (InterleaveDizImages(cells.get(), planes, 3) < 0) return INTERNAL_ERROR;
    return PositiveIsZero(GetImageGridSubsampling(features, cells.get()));
  }
};

}  // namespace

class FeatureComputingEngine_ST::Session final : public TensorSession {
 public:
  using TensorSession::TensorSession;

 protected:
  // The grey image is needed only until the tensor is computed and is released on return; what
  // later regions read are the three working planes.
  int Build(const DizImg* image) override {
    diz::ScratchImage grey([&](DizImg* target) {
      return NewDizImagePrototype(target, image->width, image->height, 1, TYP_REAL32, 0, AO_EMPTY);
    });
    if (grey.status()) return INTERNAL_ERROR;
    const FeatureEngineParams& p = params();
    if (const int status = ReduceImageChannels(grey.get(), image, BIOP_AVE); status < 0) return status;
    if (Smoothed(p))
      if (const int status = GaussFilterImage(grey.get(), grey.get(), p.presmoothing_sigma_x, p.presmoothing_sigma_y,
                                              BO_SYMMETRIC);
          status < 0)
        return status;
    // The plane order is a contract with Fill, which takes planes 1 and 2 by index and puts them
    // second and third in each cell.
    for (int i = 0; i < 3; ++i)
      if (const int status = MakeWorking(i, image->width, image->height, 1)) return status;
    DizImg* const tensor[3] = {working(0), working(1), working(2)};
    return PositiveIsZero(StTensor(tensor, grey.get(), true, BO_SYMMETRIC, nullptr, p.tensor_sigma_x, p.tensor_sigma_y));
  }
};

class FeatureComputingEngine_SST::Session final : public TensorSession {
 public:
  using TensorSession::TensorSession;

 protected:
  // The scratch image keeps the channels of the input, since the shadow gradient picks among them
  // at every pixel; reducing to grey here would remove that choice.
  int Build(const DizImg* image) override {
    diz::ScratchImage smoothed(diz::ScratchCloneOf(image));
    if (smoothed.status()) return INTERNAL_ERROR;
    const FeatureEngineParams& p = params();
    if (Smoothed(p)) {
      // Filtering straight from the input into the scratch image makes a prior copy unnecessary;
      // only the unsmoothed branch has to copy.
      if (const int status =
              GaussFilterImage(smoothed.get(), image, p.presmoothing_sigma_x, p.presmoothing_sigma_y, BO_SYMMETRIC);
          status < 0)
        return status;
    } else if (CopyDizImage(smoothed.get(), image) < 0) {
      return INTERNAL_ERROR;
    }
    for (int i = 0; i < 3; ++i)
      if (const int status = MakeWorking(i, image->width, image->height, 1)) return status;
    DizImg* const tensor[3] = {working(0), working(1), working(2)};
    return PositiveIsZero(
        GetImageShadowStTensor(tensor, smoothed.get(), true, BO_SYMMETRIC, nullptr, p.tensor_sigma_x, p.tensor_sigma_y));
  }
};

// Each call creates a separate session, which the caller owns through the returned pointer.
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_ST::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}
std::unique_ptr<FeatureComputingSessionInterface> FeatureComputingEngine_SST::SpawnFeatureComputingSession() const {
  return std::make_unique<Session>(*this);
}

std::array<double, 2> FeatureComputingEngine_ST::ReachSigmas() const {
  return {params().tensor_sigma_x, params().tensor_sigma_y};
}
std::array<double, 2> FeatureComputingEngine_SST::ReachSigmas() const {
  return {params().tensor_sigma_x, params().tensor_sigma_y};
}
