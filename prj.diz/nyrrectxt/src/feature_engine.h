// Feature engines turn a rectangular region of a bound image into the fixed-size vector of
// Real32 values that a recogniser's network reads.
//
// An engine is made once from the model's feature extractor message and never changes; it
// describes its output by a features prototype (grid width x grid height cells, its channel
// count, Real32, no pixels). Images are worked on by sessions: BindImage builds the session's
// own preprocessed working form of a Real32 image, and every later computation samples regions
// of that working form. A session is used by one thread at a time; an engine may be shared and
// must outlive its sessions.
//
// Statuses: 0; -1 a bad image, a region that leaves the bound image or is smaller than the grid,
// a computation before any successful binding; -3 an unsupported vectorisation mode or a call
// the engine does not offer; -4 a working or feature image that cannot be made; the codes of
// the image operations pass through. A failed binding leaves the session unbound.
#ifndef NYRRECTXT_SRC_FEATURE_ENGINE_H
#define NYRRECTXT_SRC_FEATURE_ENGINE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "json-utils/qx-geometry.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

// Fixed underlying type: a mode read from elsewhere may hold any int, which is then refused.
enum FeatureVectorizationMode : int {
  FVM_INTERLEAVED = 0,    // the channel values of one cell side by side
  FVM_DEINTERLEAVED = 1,  // one plane per channel: index c * W * H + y * W + x
};

class FeatureComputingSessionInterface {
 public:
  virtual ~FeatureComputingSessionInterface() = default;
  virtual int BindImage(const DizImg* image) = 0;
  virtual int ComputeFeatures(const qx::rect2<int>& region, std::vector<float>& features,
                              FeatureVectorizationMode mode) const = 0;
  // The features of the region written into the caller's one-channel Real32 image of
  // width x height cells, without vectorisation; -3 for engines that do not offer it.
  virtual int ComputeFeaturesCustomSize(const qx::rect2<int>& region, const DizImg* out, int width,
                                        int height) const = 0;
};

class FeatureComputingEngineInterface {
 public:
  virtual ~FeatureComputingEngineInterface() = default;
  // The region grown by the reach of the engine's smoothing: the part of the source image that
  // the features of `region` depend on.
  virtual qx::rect2<int> GetMinimunBindingRegion(const qx::rect2<int>& region) const = 0;
  virtual DizImg GetFeaturesPrototype() const = 0;
  virtual std::unique_ptr<FeatureComputingSessionInterface> SpawnFeatureComputingSession() const = 0;
};

// Limits on what a model may ask of the engines, so that no model file can hold a binding or a
// computation for long:
// - grid sides and the shadow-line engine's normalised sides: 1 .. kMaxFeatureSide;
// - grid cells x channels: at most kMaxFeatureValues;
// - every smoothing sigma (presmoothing, structure tensor, minuend, subtrahend, along and across
//   the edge): a Gauss reach trunc(3 sigma + 0.5) of at most kMaxSmoothingReach pixels, that is
//   sigma below kMaxSmoothingSigma. The window of 2 x 4096 + 1 pixels is wider than any frame
//   the system binds; a wider one only multiplies the work of every binding;
// - the shadow-line engine smooths each region's normalised image along and across its edges:
//   normalised width x height x (along window + across window) at most kMaxEdgeSmoothingTaps,
//   a window being 2 reach + 1 pixels (1 for a sigma of 0).
inline constexpr int kMaxFeatureSide = 4096;
inline constexpr int64_t kMaxFeatureValues = int64_t{1} << 24;
inline constexpr int kMaxSmoothingReach = 4096;
inline constexpr double kMaxSmoothingSigma = (kMaxSmoothingReach + 0.5) / 3.0;
inline constexpr int64_t kMaxEdgeSmoothingTaps = int64_t{1} << 26;

// Whether a sigma's reach is within kMaxSmoothingReach (and a finite, int-sized number).
bool SmoothingSigmaFits(double sigma);
// The taps of a sigma's Gauss window as the engines use it: 2 reach + 1, 1 for no smoothing.
int64_t SmoothingWindow(double sigma);

// The engine of the extractor's type, or null when the type has no engine or a parameter is
// missing or beyond the limits above (model files are outside input). A field beyond its limit
// is named on the standard error stream ("Feature extractor: <field> <value> is beyond <limit>").
std::unique_ptr<FeatureComputingEngineInterface> CreateFeatureComputingEngine(
    const pb::Recognizer_FeatureExtractor& extractor);

#endif  // NYRRECTXT_SRC_FEATURE_ENGINE_H
