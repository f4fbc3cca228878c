// The engine classes behind CreateFeatureComputingEngine, one per extractor type, and the frame
// they share: parameters, binding region, working images, feature image and vectorisation.
//
// A session owns its working images (one, or Ixx, Ixy, Iyy for the structure tensors). A
// binding unbinds the session first and binds it only when it succeeds; a failed binding frees
// the working images, and computations of an unbound session answer -1 (the shadow-line engine
// -4) without reading them. A binding of an image of the same size reuses the memory of the
// previous one: a frame loop binds every frame, and fresh whole-image blocks would be faulted in
// again each time. Temporaries of a computation come from scratch memory.
#ifndef NYRRECTXT_SRC_FEATURE_ENGINES_H
#define NYRRECTXT_SRC_FEATURE_ENGINES_H

#include <array>
#include <memory>
#include <vector>

#include "nyrrectxt/src/feature_engine.h"

// Every parameter an engine class may hold; each class reads the ones of its type. The model's
// floats are kept as doubles.
struct FeatureEngineParams {
  int type = 0;
  int grid_x = 0;
  int grid_y = 0;
  double presmoothing_sigma_x = 0.0;
  double presmoothing_sigma_y = 0.0;
  double tensor_sigma_x = 0.0;
  double tensor_sigma_y = 0.0;
  double minuend_sigma = 0.0;
  double subtrahend_sigma = 0.0;
  double along_edge_sigma = 0.0;
  double across_edge_sigma = 0.0;
  int normalized_width = 0;
  int normalized_height = 0;
  int subtract_median = 0;
  int mapping_mode = 0;  // 0 subsample, 1 scale, 2 homothetic
  int additional_in = 0;
  int layer_to_add = 0;
};

// r(sigma) = trunc(3 sigma + 0.5); the factory admits only sigmas whose reach fits an int.
int FeatureReach(double sigma);

class FeatureEngineBase : public FeatureComputingEngineInterface {
 public:
  FeatureEngineBase(const FeatureEngineParams& params, const DizImg& prototype) : params_(params), prototype_(prototype) {}
  qx::rect2<int> GetMinimunBindingRegion(const qx::rect2<int>& region) const override;
  DizImg GetFeaturesPrototype() const override { return prototype_; }
  const FeatureEngineParams& params() const { return params_; }
  const DizImg& prototype() const { return prototype_; }

 protected:
  // The sigmas whose reaches grow the binding region in x and y.
  virtual std::array<double, 2> ReachSigmas() const = 0;

 private:
  FeatureEngineParams params_;
  DizImg prototype_;
};

class FeatureSessionBase : public FeatureComputingSessionInterface {
 public:
  explicit FeatureSessionBase(const FeatureEngineBase& engine) : engine_(engine) {}
  ~FeatureSessionBase() override { FreeWorking(); }
  FeatureSessionBase(const FeatureSessionBase&) = delete;
  FeatureSessionBase& operator=(const FeatureSessionBase&) = delete;

  int BindImage(const DizImg* image) final;
  int ComputeFeatures(const qx::rect2<int>& region, std::vector<float>& features,
                      FeatureVectorizationMode mode) const override;
  int ComputeFeaturesCustomSize(const qx::rect2<int>&, const DizImg*, int, int) const override {
    return NOT_IMPLEMENTED;
  }

 protected:
  const FeatureEngineParams& params() const { return engine_.params(); }
  const DizImg& prototype() const { return engine_.prototype(); }
  DizImg* working(int i) { return &working_[i]; }
  // Working image i of a bound session; an empty header before a successful binding.
  const DizImg* working(int i) const { return bound_ ? &working_[i] : &kUnbound; }
  // Working image i as a Real32 image of that size and channel count, allocated (reused when it
  // already is one): 0, or -4 when it cannot be made.
  int MakeWorking(int i, int width, int height, int channels);

  // Builds the working images from a Real32 input; on failure the caller frees them.
  virtual int Build(const DizImg* image) = 0;
  // Fills the feature image F of the region; region view of working image 0 given.
  virtual int Fill(DizImg* features, const DizImg* region_view, const qx::rect2<int>& region) const = 0;
  // Values appended after the vectorised features (the grey-value-plus engine's diagonal); -3
  // when the engine cannot give them.
  virtual int Extra(const qx::rect2<int>&, float*, int* count) const {
    *count = 0;
    return NO_ERRORS;
  }
  // The code of a region view that cannot be taken.
  virtual int RegionFailure(int status) const { return status; }

 private:
  void FreeWorking();

  static constexpr DizImg kUnbound{};
  const FeatureEngineBase& engine_;
  std::array<DizImg, 3> working_{};
  bool bound_ = false;
};

// Vectorises a Real32 feature image into `features` (size W * H * K + extra_count, the extra
// values last): 0, -1 without pixels, -3 another element type or mode, -2 no memory.
int VectorizeFeatures(const DizImg* image, std::vector<float>& features, int mode, const float* extra,
                      int extra_count);

#define NYRRECTXT_FEATURE_ENGINE(Name, Channels)                                               \
  class Name final : public FeatureEngineBase {                                                             \
   public:                                                                                                  \
    static constexpr int kChannels = Channels;                                                              \
    using FeatureEngineBase::FeatureEngineBase;                                                             \
    class Session;                                                                                          \
    std::unique_ptr<FeatureComputingSessionInterface> SpawnFeatureComputingSession() const override;        \
                                                                                                            \
   protected:                                                                                               \
    std::array<double, 2> ReachSigmas() const override;                                                     \
  };

NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_ST, 3)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_GV, 1)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_GVB, 1)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_PL, 1)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_SST, 3)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_SHVL, 2)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_CV, 3)
NYRRECTXT_FEATURE_ENGINE(FeatureComputingEngine_GVPN, 1)

#undef NYRRECTXT_FEATURE_ENGINE

#endif  // NYRRECTXT_SRC_FEATURE_ENGINES_H
