// The frame every feature engine shares (binding checks, working images, feature image,
// vectorisation, binding region) and the factory that makes engines from extractor messages.
#include "nyrrectxt/src/feature_engine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/feature_engines.h"

int FeatureReach(double sigma) { return static_cast<int>(3.0 * sigma + 0.5); }

bool SmoothingSigmaFits(double sigma) {
  // Compared before the conversion to int, which would be undefined beyond its range. Negative
  // sigmas smooth nothing here; the filters refuse them where they are used.
  const double reach = 3.0 * sigma + 0.5;
  // The upper bound is exclusive because truncation follows: sigma 1365.4 gives 4096.7, a reach of
  // 4096, and passes, while 1365.5 gives exactly 4097 and is refused. NaN and infinities fail the
  // isfinite test.
  return std::isfinite(sigma) && reach > -2147483649.0 && reach < kMaxSmoothingReach + 1.0;
}

// The centre pixel plus the reach on both sides: sigma 1.0 gives 2 * 3 + 1 = 7. The multiplication
// is done in 64 bits, so that callers can go on multiplying without overflow.
int64_t SmoothingWindow(double sigma) { return sigma > 0.0 ? 2 * int64_t{FeatureReach(sigma)} + 1 : 1; }

namespace {

// Clamping before the cast keeps the conversion within the range of int.
int ClampToInt(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

}  // namespace

// Computed in 64 bits: a region near the ends of the int range saturates instead of wrapping.
qx::rect2<int> FeatureEngineBase::GetMinimunBindingRegion(const qx::rect2<int>& region) const {
  const std::array<double, 2> sigmas = ReachSigmas();
  // The 64-bit type of the reaches is what widens the sums below. With a reach of 3, a region at x
  // = 10 of width 20 becomes x = 7 and width 26: the origin moves by one reach, the width grows by
  // two. The result may lie partly outside the image, as no image size is known here.
  const int64_t rx = FeatureReach(sigmas[0]), ry = FeatureReach(sigmas[1]);
  return {ClampToInt(region.x - rx), ClampToInt(region.y - ry), ClampToInt(region.width + 2 * rx),
          ClampToInt(region.height + 2 * ry)};
}

// Goes over all three slots, including those an engine with a single working image never fills.
// Runs after a failed binding and from the destructor.
void FeatureSessionBase::FreeWorking() {
  for (DizImg& image : working_) FreeDizImage(&image);
}

int FeatureSessionBase::MakeWorking(int i, int width, int height, int channels) {
  DizImg& image = working_[i];
  // Reuse needs the same size, channel count and element type. The old pixels stay in place then,
  // so Build must not count on a blank image.
  if (image.data != nullptr && image.width == width && image.height == height && image.channels == channels &&
      image.element_type == TYP_REAL32)
    return NO_ERRORS;
  FreeDizImage(&image);
  return NewDizImagePrototype(&image, width, height, channels, TYP_REAL32, 0, AO_ALLOCATE) < 0 ? INTERNAL_ERROR
                                                                                                : NO_ERRORS;
}

int FeatureSessionBase::BindImage(const DizImg* image) {
  // Cleared before anything can fail: until Build succeeds, the const working() hands out the
  // empty header, never a half-built or stale image.
  bound_ = false;
  // The answer for an input refused before Build runs; otherwise Build's own status replaces it.
  int status = BAD_ARGS;
  if (image != nullptr && image->data != nullptr && image->element_type == TYP_REAL32 &&
      AssureDizImageIsValid(image) >= 0)
    status = Build(image);
  if (status < 0) {
    FreeWorking();
    return status;
  }
  bound_ = true;
  return NO_ERRORS;
}

// Takes a view of the region in working image 0, lets the engine's Fill sample it into a scratch
// image of the prototype's shape, asks Extra for trailing values and flattens everything into the
// vector. It changes no session state, so one binding serves any number of regions.
int FeatureSessionBase::ComputeFeatures(const qx::rect2<int>& region, std::vector<float>& features,
                                        FeatureVectorizationMode mode) const {
  diz::ScratchImage image(
      [&](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, &prototype(), TYP_REAL32, AO_EMPTY); });
  if (image.status()) return INTERNAL_ERROR;
  // A header onto the working image's pixels, not a copy; it must not outlive this call or a new
  // binding.
  DizImg view{};
  // Each engine may translate a region that cannot be taken into its own code through
  // RegionFailure. An unbound session also ends here, because working(0) is then an empty header.
  if (const int status = GetDizImageRegion(&view, working(0), region.x, region.y, region.width, region.height);
      status < 0)
    return RegionFailure(status);
  if (const int status = Fill(image.get(), &view, region); status < 0) return status;
  // Room for two values: an override of Extra must not write or report more.
  float extra[2];
  int extra_count = 0;
  if (const int status = Extra(region, extra, &extra_count); status < 0) return status;
  return VectorizeFeatures(image.get(), features, mode, extra, extra_count);
}

int VectorizeFeatures(const DizImg* image, std::vector<float>& features, int mode, const float* extra,
                      int extra_count) {
  if (image == nullptr || image->data == nullptr) return BAD_ARGS;
  if (image->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  // The mode arrives as a plain int, so values outside the enumeration are possible and are
  // refused before the vector is resized.
  if (mode != FVM_INTERLEAVED && mode != FVM_DEINTERLEAVED) return NOT_IMPLEMENTED;
  // Widened to 64 bits so that the products below do not overflow int.
  const int64_t w = image->width, h = image->height, k = image->channels;
  const int64_t plane = w * h;
  try {
    // Sets the exact final length, so a vector reused from an earlier region keeps no surplus
    // values.
    features.resize(static_cast<size_t>(plane * k + extra_count));
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  float* out = features.data();
  for (int64_t y = 0; y < h; ++y) {
    // The stride counts bytes, so the row address is formed on the byte pointer before the cast to
    // float. Rows may be padded, which is why they are copied one at a time.
    const auto* row = reinterpret_cast<const float*>(image->data + y * static_cast<ptrdiff_t>(image->stride));
    if (mode == FVM_INTERLEAVED) {
      std::memcpy(out + y * w * k, row, static_cast<size_t>(w * k) * sizeof(float));
    } else {
      // For a 2 x 2 image with 3 channels a plane has 4 values: channel 2 of cell (1, 0) is read
      // from row[5] and written to index 2 * 4 + 0 + 1 = 9.
      for (int64_t x = 0; x < w; ++x)
        for (int64_t c = 0; c < k; ++c) out[c * plane + y * w + x] = row[x * k + c];
    }
  }
  // The extra values follow the features in both modes; in a 2 x 2 x 3 image they start at index
  // 12.
  std::copy(extra, extra + extra_count, out + plane * k);
  return NO_ERRORS;
}

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

bool SideFits(int side) { return side > 0 && side <= kMaxFeatureSide; }

// Writes the diagnostic of a refused extractor field and answers false.
bool RefuseField(const char* field, double value, const char* limit) {
  // The message carries field, value and limit, so a rejected model can be diagnosed although the
  // factory itself answers only null.
  std::cerr << "Feature extractor: " << field << " " << value << " is beyond " << limit << std::endl;
  return false;
}

// Bits naming groups of message fields, combined by RuleOf into what a type requires and may read.
// Most groups stand for a pair, such as both grid sizes, and a required pair must be complete.
enum Field {
  kGrid = 1 << 0,
  kPresmoothing = 1 << 1,
  kTensor = 1 << 2,
  kMedian = 1 << 3,
  kMapping = 1 << 4,
  kPseudoLaplacian = 1 << 5,
  kEdges = 1 << 6,
  kNormalized = 1 << 7,
  kAdditional = 1 << 8,
};

// Which fields each type needs (the rest of `reads` is optional).
struct TypeRule {
  // Becomes the channel count of the features prototype, so it must agree with the kChannels of
  // the engine class the factory picks for the type.
  int channels;
  int required;
  // Fields that may be absent; the factory then takes whatever default the message getter returns.
  int reads;
};

// The single place that decides which types are supported: a type not listed here is refused
// before any of its parameters are read. A new type needs a case here and one in the factory's
// switch.
bool RuleOf(int type, TypeRule* rule) {
  switch (type) {
    case Extractor::StructureTensor:
    case Extractor::ShadowStructureTensor:
      *rule = {3, kGrid | kPresmoothing | kTensor, 0};
      return true;
    case Extractor::GreyValue:
    case Extractor::ColorValue:
      *rule = {type == Extractor::GreyValue ? 1 : 3, kGrid | kPresmoothing, kMedian | kMapping};
      return true;
    case Extractor::GreyValueBordered:
      *rule = {1, kGrid | kPresmoothing, kMapping};
      return true;
    case Extractor::PseudoLaplacian:
      *rule = {1, kGrid | kPseudoLaplacian, 0};
      return true;
    case Extractor::ShadowHorVerLines:
      *rule = {2, kGrid | kEdges | kNormalized, 0};
      return true;
    case Extractor::GreyValuePlusN:
      *rule = {1, kGrid | kPresmoothing | kAdditional, kMedian | kMapping};
      return true;
    default:
      return false;
  }
}

// Tests only the groups named in `fields`. The median and mapping groups have no test because
// RuleOf lists them only as optional.
bool HasFields(const Extractor& m, int fields) {
  if ((fields & kGrid) && !(m.has_gridsizex() && m.has_gridsizey())) return false;
  if ((fields & kPresmoothing) && !(m.has_presmoothingsigmax() && m.has_presmoothingsigmay())) return false;
  if ((fields & kTensor) && !(m.has_structuretensorsigmax() && m.has_structuretensorsigmay())) return false;
  if ((fields & kPseudoLaplacian) && !(m.has_minuendsigma() && m.has_subtrahendsigma())) return false;
  if ((fields & kEdges) && !(m.has_alongedgesmoothingsigma() && m.has_acrossedgesmoothingsigma())) return false;
  if ((fields & kNormalized) && !(m.has_normalizedwidth() && m.has_normalizedheight())) return false;
  if ((fields & kAdditional) && !(m.has_additionalin() && m.has_layertoadd())) return false;
  return true;
}

// Every sigma, size and count that sets the work of a binding or computation, against its limit
// (feature_engine.h); the first field beyond its limit is named on the error stream.
bool ParamsFit(const FeatureEngineParams& p, int channels) {
  if (!SideFits(p.grid_x)) return RefuseField("GridSizeX", p.grid_x, "1 .. kMaxFeatureSide (4096)");
  if (!SideFits(p.grid_y)) return RefuseField("GridSizeY", p.grid_y, "1 .. kMaxFeatureSide (4096)");
  // Two valid sides can still be too much together: 4096 x 4096 with one channel is exactly 2^24
  // and passes, with three channels it is refused.
  if (int64_t{p.grid_x} * p.grid_y * channels > kMaxFeatureValues)
    return RefuseField("GridSizeX x GridSizeY x channels", static_cast<double>(int64_t{p.grid_x} * p.grid_y * channels),
                       "kMaxFeatureValues (2^24)");
  const struct {
    const char* field;
    double sigma;
  } kSigmas[] = {{"PresmoothingSigmaX", p.presmoothing_sigma_x},
                 {"PresmoothingSigmaY", p.presmoothing_sigma_y},
                 {"StructureTensorSigmaX", p.tensor_sigma_x},
                 {"StructureTensorSigmaY", p.tensor_sigma_y},
                 {"MinuendSigma", p.minuend_sigma},
                 {"SubtrahendSigma", p.subtrahend_sigma},
                 {"AlongEdgeSmoothingSigma", p.along_edge_sigma},
                 {"AcrossEdgeSmoothingSigma", p.across_edge_sigma}};
  // Covers all sigmas whatever the type: those the type does not read are still 0.0, which fits.
  for (const auto& s : kSigmas)
    if (!SmoothingSigmaFits(s.sigma))
      return RefuseField(s.field, s.sigma, "kMaxSmoothingSigma (a Gauss reach of kMaxSmoothingReach, 4096 pixels)");
  if (p.type == Extractor::ShadowHorVerLines) {
    if (!SideFits(p.normalized_width))
      return RefuseField("NormalizedWidth", p.normalized_width, "1 .. kMaxFeatureSide (4096)");
    if (!SideFits(p.normalized_height))
      return RefuseField("NormalizedHeight", p.normalized_height, "1 .. kMaxFeatureSide (4096)");
    // Relies on the sigma loop above, since SmoothingWindow converts to int. Sides of 64 x 64 with
    // sigmas 1 and 2 have windows of 7 and 13, giving 4096 * 20 = 81920 taps.
    const int64_t taps = int64_t{p.normalized_width} * p.normalized_height *
                         (SmoothingWindow(p.along_edge_sigma) + SmoothingWindow(p.across_edge_sigma));
    if (taps > kMaxEdgeSmoothingTaps)
      return RefuseField("NormalizedWidth x NormalizedHeight x edge smoothing windows", static_cast<double>(taps),
                         "kMaxEdgeSmoothingTaps (2^26)");
  }
  // Zero passes, being also the value these parameters keep for types that do not read them.
  if (p.subtract_median < 0 || p.additional_in < 0) return false;
  return p.mapping_mode >= 0 && p.mapping_mode <= 2;
}

template <class Engine>
std::unique_ptr<FeatureComputingEngineInterface> Make(const FeatureEngineParams& params, const DizImg& prototype) {
  // The non-throwing new turns an exhausted memory into a null pointer, the same answer the
  // factory gives for a refused model.
  return std::unique_ptr<FeatureComputingEngineInterface>(new (std::nothrow) Engine(params, prototype));
}

}  // namespace

// Works in a fixed order: known type, required fields present, parameters copied, limits checked,
// prototype made, engine constructed. Failure at any step answers null, so no engine exists with
// unchecked parameters.
std::unique_ptr<FeatureComputingEngineInterface> CreateFeatureComputingEngine(const Extractor& m) {
  TypeRule rule{};
  if (!m.has_type() || !RuleOf(m.type(), &rule)) return nullptr;
  if (!HasFields(m, rule.required)) return nullptr;
  // Only groups the type uses are copied. A stray field in the message, such as a tensor sigma on
  // a grey-value type, is ignored and cannot cause a refusal.
  const int fields = rule.required | rule.reads;
  FeatureEngineParams p;
  p.type = m.type();
  p.grid_x = m.gridsizex();
  p.grid_y = m.gridsizey();
  if (fields & kPresmoothing) {
    p.presmoothing_sigma_x = m.presmoothingsigmax();
    p.presmoothing_sigma_y = m.presmoothingsigmay();
  }
  if (fields & kTensor) {
    p.tensor_sigma_x = m.structuretensorsigmax();
    p.tensor_sigma_y = m.structuretensorsigmay();
  }
  if (fields & kPseudoLaplacian) {
    p.minuend_sigma = m.minuendsigma();
    p.subtrahend_sigma = m.subtrahendsigma();
  }
  if (fields & kEdges) {
    p.along_edge_sigma = m.alongedgesmoothingsigma();
    p.across_edge_sigma = m.acrossedgesmoothingsigma();
  }
  if (fields & kNormalized) {
    p.normalized_width = m.normalizedwidth();
    p.normalized_height = m.normalizedheight();
  }
  if (fields & kMedian) p.subtract_median = m.subtractmedian();
  if (fields & kMapping) p.mapping_mode = m.mappingmode();
  if (fields & kAdditional) {
    p.additional_in = m.additionalin();
    p.layer_to_add = m.layertoadd();
  }
  if (!ParamsFit(p, rule.channels)) return nullptr;
  DizImg prototype{};
  // Must follow ParamsFit, so that the header is made only from sizes within the limits. It
  // describes the shape of the features and holds no pixels.
  if (NewDizImagePrototype(&prototype, p.grid_x, p.grid_y, rule.channels, TYP_REAL32, 0, AO_EMPTY) < 0) return nullptr;
  switch (p.type) {
    case Extractor::StructureTensor: return Make<FeatureComputingEngine_ST>(p, prototype);
    case Extractor::GreyValue: return Make<FeatureComputingEngine_GV>(p, prototype);
    case Extractor::GreyValueBordered: return Make<FeatureComputingEngine_GVB>(p, prototype);
    case Extractor::PseudoLaplacian: return Make<FeatureComputingEngine_PL>(p, prototype);
    case Extractor::ShadowStructureTensor: return Make<FeatureComputingEngine_SST>(p, prototype);
    case Extractor::ShadowHorVerLines: return Make<FeatureComputingEngine_SHVL>(p, prototype);
    case Extractor::ColorValue: return Make<FeatureComputingEngine_CV>(p, prototype);
    // Reached only by GreyValuePlusN, because RuleOf has already turned away every type without a
    // case.
    default: return Make<FeatureComputingEngine_GVPN>(p, prototype);
  }
}
