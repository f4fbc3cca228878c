// GetImageEdgesCanny: smoothing, gradients and magnitude, direction codes, non-maximum
// suppression, hysteresis through the connected components, and four thinning stages.
//
// The conversion feeds the Gauss filter row by row, as its column pass reaches each row (the
// library's conversion and filter one after the other where the filter has no window). The central
// differences, their magnitudes, direction codes and greatest magnitude are one vector pass over
// the rows (the codes wait in dst), the suppression another. Each thinning stage is one pass
// over the rows of dst in place, in the order that leaves every neighbour it reads as the stage
// found it; only the inner pixels can change, the frame of dst being 0 after the suppression.
//
// The working images are scratch images and the component state is set up before dst is first
// written; only the scanner's run and component tables, whose size depends on the edges found,
// grow after that.
#include "nyrimgprc/canny.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/edges/canny-internal.h"
#include "nyrimgprc/components.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/src/arithmetic/merge-kernels.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/filters/filter-gauss.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::canny {
namespace {

// Direction codes of a gradient, in 32-bit slots while they are worked out.
constexpr int32_t kHorizontal = 1;        // |dx| dominates: an edge running up and down
constexpr int32_t kDiagonalSame = 2;      // dx * dy > 0
constexpr int32_t kVertical = 4;          // |dy| dominates: an edge running left and right
constexpr int32_t kDiagonalOpposite = 8;  // dx * dy < 0

// tan(22.5 deg) rounded to single precision.
constexpr float kTan22 = 0.41421357f;

int CheckArguments(const DizImg* dst, const DizImg* src) {
  if (src == nullptr || dst == nullptr) return BAD_ARGS;
  if (src->data == nullptr || src->stride == 0 || src->channels != 1 || src->height < 0 || src->width < 0)
    return BAD_ARGS;
  if (src->element_type != TYP_UINT8 && src->element_type != TYP_INT8) return BAD_ARGS;
  if (dst->data == nullptr || dst->stride == 0 || dst->element_type != TYP_UINT8) return BAD_ARGS;
  if (dst->height != src->height || dst->width != src->width) return BAD_ARGS;
  return NO_ERRORS;
}

// The Gauss filter's wing of sigma: trunc(3 sigma + 0.5) with one rounding, 1 when that is below
// 1 or does not fit an int.
int GaussRadius(double sigma) {
  const double wing = std::fma(3.0, sigma, 0.5);
  return wing >= 1.0 && wing < 2147483648.0 ? static_cast<int>(wing) : 1;
}

uint8_t* ByteRow(const DizImg& image, ptrdiff_t y) { return image.data + y * image.stride; }
float* FloatRow(const DizImg& image, ptrdiff_t y) { return reinterpret_cast<float*>(image.data + y * image.stride); }

// Slot masks: all ones or zero in 32 bits, as an int for one pixel and as the comparison result
// of eight.
template <class V>
using MaskOf = std::conditional_t<simd::kIsVector<V>, simd::Vec<int32_t>, int32_t>;

// A true scalar mask: every bit set, as the vector comparisons give it.
constexpr int32_t kTrueMask = -1;

template <class V, class C>
MaskOf<V> AsMask(C comparison) {
  if constexpr (simd::kIsVector<V>) return comparison;
  else return comparison ? kTrueMask : 0;
}

template <class V>
V AbsOf(V x) {
  return simd::BitCast<V>(simd::AsBits(x) & simd::Broadcast<simd::BitsSlots<V>>(0x7FFFFFFFu));
}

// The direction code of each slot in 32 bits: the diagonal by the sign of the product, then
// horizontal when |dx| tan 22.5 > |dy|, then vertical when |dy| tan 22.5 > |dx|.
template <class V>
[[gnu::always_inline]] inline MaskOf<V> CodeOf(V dx, V dy) {
  using M = MaskOf<V>;
  const V product = dx * dy, ax = AbsOf(dx), ay = AbsOf(dy), tan22 = simd::Broadcast<V>(kTan22);
  const M horizontal = AsMask<V>(ax * tan22 > ay), vertical = AsMask<V>(ay * tan22 > ax);
  M code = (AsMask<V>(product > 0) & kDiagonalSame) | (AsMask<V>(product < 0) & kDiagonalOpposite);
  code = (code & ~horizontal) | (horizontal & kHorizontal);
  return (code & ~vertical) | (vertical & kVertical);
}

// The magnitude as the pixel arithmetic's Euclidean operation gives it.
template <class V>
[[gnu::always_inline]] inline V MagnitudeOf(V dx, V dy) {
  return merge::OpEuc<float>{}(dx, dy);
}

// Pixels x .. x + slots(V) - 1 of a gradient row: the central differences (dy 0 where the row
// has no neighbours), magnitude and direction code; the greatest magnitude follows along.
template <class V>
[[gnu::always_inline]] inline void GradientPixels(const GradientLine& line, ptrdiff_t x, V dx, MaskOf<V>* code, V* greatest) {
  const V dy = line.above == nullptr ? simd::Broadcast<V>(0.0f)
                                     : simd::LoadAt<V>(line.below, x) - simd::LoadAt<V>(line.above, x);
  const V m = MagnitudeOf(dx, dy);
  simd::StoreAt(line.magnitude, x, m);
  *code = CodeOf(dx, dy);
  *greatest = simd::Max(*greatest, m);
}

// The pixels x .. x + slots(V) - 1 that stay: the direction code chooses the two neighbours
// across the edge, the magnitude is strictly greater than the one before and at least the one
// after, and at least the low threshold.
template <class V>
[[gnu::always_inline]] inline MaskOf<V> KeptPixels(const SuppressionLine& line, ptrdiff_t x, MaskOf<V> code) {
  using simd::LoadAt;
  using M = MaskOf<V>;
  const V m = LoadAt<V>(line.row, x);
  // Most pixels of a frame lie below the low threshold; where all of a step's do, no
  // neighbour can change the answer.
  const M strong_enough = AsMask<V>(m >= simd::Broadcast<V>(line.low));
  if constexpr (simd::kIsVector<V>) {
    if (simd::MaskBits(strong_enough) == 0) return M{};
  }
  M index = simd::Broadcast<M>(x);
  if constexpr (simd::kIsVector<V>) index += M{0, 1, 2, 3, 4, 5, 6, 7};
  const M horizontal_kept = AsMask<V>(code == kHorizontal) & AsMask<V>(index >= line.first_horizontal) &
                            AsMask<V>(index < line.end_horizontal) &
                            AsMask<V>(m > LoadAt<V>(line.row, x - 1)) & AsMask<V>(m >= LoadAt<V>(line.row, x + 1));
  const M vertical_kept = AsMask<V>(code == kVertical) & simd::Broadcast<M>(line.vertical ? -1 : 0) &
                          AsMask<V>(m > LoadAt<V>(line.above, x)) & AsMask<V>(m >= LoadAt<V>(line.below, x));
  const M same_kept = AsMask<V>(code == kDiagonalSame) & AsMask<V>(m > LoadAt<V>(line.above, x - 1)) &
                      AsMask<V>(m >= LoadAt<V>(line.below, x + 1));
  const M opposite_kept = AsMask<V>(code == kDiagonalOpposite) & AsMask<V>(m > LoadAt<V>(line.above, x + 1)) &
                          AsMask<V>(m >= LoadAt<V>(line.below, x - 1));
  return strong_enough & (horizontal_kept | vertical_kept | same_kept | opposite_kept);
}

// Runs pixels.operator()<V>(x), which gives the byte of each of its pixels in a 32-bit slot, over
// x in [1, width - 1) and stores the bytes into out: 32 pixels to a step (four registers narrow
// into one store), then 8, then one. All loads of a step come before its store.
template <bool kVector, class Pixels>
void StoreByteSteps(uint8_t* out, ptrdiff_t width, Pixels&& pixels) {
  using V = simd::Vec<float>;
  constexpr ptrdiff_t kSlots = simd::kSlots<float>, kRegisters = 4;
  ptrdiff_t x = 1;
  if constexpr (kVector) {
    for (; x + kRegisters * kSlots <= width - 1; x += kRegisters * kSlots) {
      __m256i registers[kRegisters];
      for (ptrdiff_t r = 0; r < kRegisters; ++r)
        registers[r] = simd::AsM256i(pixels.template operator()<V>(x + r * kSlots));
      simd::StoreAt(out, x, simd::NarrowTo<int8_t, 4>(registers));
    }
    for (; x + kSlots <= width - 1; x += kSlots)
      simd::StoreAt(out, x, simd::Narrow32<int8_t>(simd::AsM256i(pixels.template operator()<V>(x))));
  }
  for (; x < width - 1; ++x) out[x] = static_cast<uint8_t>(pixels.template operator()<float>(x));
}

}  // namespace

float LeastFloatAtLeast(double threshold) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity(), kMax = std::numeric_limits<float>::max();
  // Doubles beyond the float range have no conversion in C++; their answers are the ends.
  if (std::isnan(threshold)) return std::numeric_limits<float>::quiet_NaN();
  if (threshold > static_cast<double>(kMax)) return kInfinity;
  if (threshold < -static_cast<double>(kMax)) return threshold == -static_cast<double>(kInfinity) ? -kInfinity : -kMax;
  float least = static_cast<float>(threshold);
  if (static_cast<double>(least) < threshold) least = std::nextafter(least, kInfinity);
  return least;
}

template <bool kVector>
float GradientRow(const GradientLine& line, ptrdiff_t width, float greatest) {
  using simd::Vec;
  if (width < 1) return greatest;
  // The outer columns have dx = 0.
  int32_t edge_code = 0;
  GradientPixels<float>(line, 0, 0.0f, &edge_code, &greatest);
  line.codes[0] = static_cast<uint8_t>(edge_code);
  if (width < 2) return greatest;
  Vec<float> slots = simd::Splat(greatest);
  StoreByteSteps<kVector>(line.codes, width, [&]<class V>(ptrdiff_t x) {
    MaskOf<V> code;
    const V dx = simd::LoadAt<V>(line.row, x + 1) - simd::LoadAt<V>(line.row, x - 1);
    if constexpr (simd::kIsVector<V>) GradientPixels(line, x, dx, &code, &slots);
    else GradientPixels(line, x, dx, &code, &greatest);
    return code;
  });
  for (ptrdiff_t i = 0; i < simd::kSlots<float>; ++i) greatest = simd::Max(greatest, slots[i]);
  GradientPixels<float>(line, width - 1, 0.0f, &edge_code, &greatest);
  line.codes[width - 1] = static_cast<uint8_t>(edge_code);
  return greatest;
}

template <bool kVector>
void SuppressLine(uint8_t* out, const SuppressionLine& line, ptrdiff_t width) {
  if (width < 3) {
    std::memset(out, 0, static_cast<size_t>(std::max<ptrdiff_t>(width, 0)));
    return;
  }
  out[0] = 0;
  StoreByteSteps<kVector>(out, width, [&]<class V>(ptrdiff_t x) {
    MaskOf<V> code;
    if constexpr (simd::kIsVector<V>) code = simd::LoadAs<int32_t, simd::SlotsOf<V>::kCount>(out + x);
    else code = out[x];
    return KeptPixels<V>(line, x, code);
  });
  out[width - 1] = 0;
}

template float GradientRow<false>(const GradientLine&, ptrdiff_t, float);
template float GradientRow<true>(const GradientLine&, ptrdiff_t, float);

template <bool kVector>
void ThinLine(uint8_t* row, const uint8_t* vertical, int dx, ptrdiff_t width) {
  if (width < 3) return;
  // Each step reads its pixels and their neighbours at dx before it stores: walking away from
  // that neighbour (left to right for +1, right to left for -1), every pixel read is one the
  // pass has not written yet.
  RunSteps<kVector, uint8_t>(width - 2, [&]<class V>(ptrdiff_t i) {
    const ptrdiff_t x = dx > 0 ? i + 1 : width - 1 - i - simd::SlotsOf<V>::kCount;
    const V here = simd::LoadAt<V>(row, x);
    const V least = simd::Min(simd::Min(here, simd::LoadAt<V>(row, x + dx)), simd::LoadAt<V>(vertical, x));
    simd::StoreAt(row, x, static_cast<V>(here - least));
  });
}

template void SuppressLine<false>(uint8_t*, const SuppressionLine&, ptrdiff_t);
template void SuppressLine<true>(uint8_t*, const SuppressionLine&, ptrdiff_t);
template void ThinLine<false>(uint8_t*, const uint8_t*, int, ptrdiff_t);
template void ThinLine<true>(uint8_t*, const uint8_t*, int, ptrdiff_t);

namespace {

// The central differences of the smoothed image (0 in its outer columns and rows), their
// magnitudes into `magnitude` and their direction codes into dst; returns the greatest
// magnitude, from 0 up (a NaN never replaces the running value).
float WriteGradients(const DizImg& dst, const DizImg& smooth, const DizImg& magnitude) {
  const ptrdiff_t h = dst.height;
  float greatest = 0;
  for (ptrdiff_t y = 0; y < h; ++y) {
    const bool inner = 0 < y && y + 1 < h;
    const GradientLine line{inner ? FloatRow(smooth, y - 1) : nullptr, FloatRow(smooth, y),
                            inner ? FloatRow(smooth, y + 1) : nullptr, FloatRow(magnitude, y), ByteRow(dst, y)};
    greatest = GradientRow<true>(line, dst.width, greatest);
  }
  return greatest;
}

// Every pixel of dst from its direction code: 255 where a maximum stays, 0 elsewhere and on the
// outer frame. Horizontal and vertical maxima closer than `radius` to a side edge of the image
// are dropped.
void SuppressNonMaxima(const DizImg& dst, const DizImg& magnitude, double low, int radius) {
  const ptrdiff_t w = dst.width, h = dst.height;
  SuppressionLine line{};
  line.low = LeastFloatAtLeast(low);
  line.first_horizontal = radius;
  line.end_horizontal = static_cast<int32_t>(std::max<ptrdiff_t>(w - radius, 0));
  for (ptrdiff_t y = 0; y < h; ++y) {
    uint8_t* out = ByteRow(dst, y);
    if (y == 0 || y == h - 1) {
      std::memset(out, 0, static_cast<size_t>(w));
      continue;
    }
    line.above = FloatRow(magnitude, y - 1);
    line.row = FloatRow(magnitude, y);
    line.below = FloatRow(magnitude, y + 1);
    line.vertical = radius <= y && y < h - radius;
    SuppressLine<true>(out, line, w);
  }
}

bool ReachesHigh(const DizConnComp& component, const DizImg& magnitude, double high) {
  for (uint64_t i = 0; i < component.runCount; ++i) {
    const DizRun& run = component.runs[i];
    const float* m = FloatRow(magnitude, run.y);
    for (ptrdiff_t x = run.x; x < ptrdiff_t{run.x} + run.length; ++x)
      if (static_cast<double>(m[x]) >= high) return true;
  }
  return false;
}

void Erase(const DizConnComp& component, const DizImg& dst) {
  for (uint64_t i = 0; i < component.runCount; ++i) {
    const DizRun& run = component.runs[i];
    std::memset(ByteRow(dst, run.y) + run.x, 0, static_cast<size_t>(run.length));
  }
}

// Erases every eight-connected line of 255 pixels that has no magnitude at or above `high`.
int KeepStrongLines(CCState* state, const DizImg& dst, const DizImg& magnitude, double high) {
  DizConnComp* found = nullptr;
  if (const int status = FindConnComps(&found, state, &dst, false, 0)) return status;
  for (const DizConnComp* component = found; component != nullptr; component = component->next)
    if (!ReachesHigh(*component, magnitude, high)) Erase(*component, dst);
  return NO_ERRORS;
}

// The component state of one call, released on every path; Release tells whether that worked.
class ScopedCCState {
 public:
  ScopedCCState() = default;
  ScopedCCState(const ScopedCCState&) = delete;
  ScopedCCState& operator=(const ScopedCCState&) = delete;
  ~ScopedCCState() { Release(); }
  int Initialize(int width) { return InitializeCCState(&state_, width, false, CT_EIGHT_CONNECTED, 0xFFFFFFFFu); }
  CCState* get() const { return state_; }
  int Release() { return FreeCCState(std::exchange(state_, nullptr)); }

 private:
  CCState* state_ = nullptr;
};

// One thinning stage removes a pixel when it and its two stage neighbours are 255: the
// neighbour on the left (dx -1) or right (+1), and above (dy -1) or below (+1).
struct ThinningStage {
  int dx;
  int dy;
};
constexpr ThinningStage kThinningStages[] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

// The statuses that images without inner pixels get: a side of 0 or 1 leaves a stage no view
// of its neighbours (-1), and an image without rows leaves the pixel arithmetic nothing to work
// on (-4).
int ThinningShapeStatus(int w, int h) {
  if (w == 0) return BAD_ARGS;
  if (h == 0) return INTERNAL_ERROR;
  if (w == 1 || h == 1) return BAD_ARGS;
  return NO_ERRORS;
}

// Each stage is one pass over the rows in place, walking away from the row it looks at (up the
// rows for stages that look up), so that the neighbouring row is still as the stage found it.
int RunThinningStages(DizImg* dst) {
  const int w = dst->width, h = dst->height;
  if (const int status = ThinningShapeStatus(w, h)) return status;
  for (const ThinningStage& stage : kThinningStages) {
    for (ptrdiff_t i = 1; i + 1 < h; ++i) {
      const ptrdiff_t y = stage.dy < 0 ? h - 1 - i : i;
      ThinLine<true>(ByteRow(*dst, y), ByteRow(*dst, y + stage.dy), stage.dx, w);
    }
  }
  return NO_ERRORS;
}

}  // namespace

int SmoothBytes(DizImg* smooth, const DizImg* src, double sigma, DizImg* floats) {
  // Rows converted as the filter reaches them, so that no float copy of the frame goes through
  // memory; a sigma without a filter window, and a source the conversion would refuse, take the
  // conversion and the filter one after the other for their statuses.
  if (sigma > 0 && std::isfinite(sigma) && AssureDizImageIsValid(src) == 0) {
    const auto line = src->element_type == TYP_INT8 ? &convert::ConvertLine<float, int8_t, true>
                                                    : &convert::ConvertLine<float, uint8_t, true>;
    return filter::GaussFloatFromRows<true>(smooth, sigma, [&](int64_t y, float* row) {
      line(reinterpret_cast<uint8_t*>(row), ByteRow(*src, y), src->width);
      return NO_ERRORS;
    });
  }
  // The float frame goes into `floats`: the filter then runs from one image into another and
  // does both of its passes row by row.
  if (const int status = ConvertImage(floats, src)) return status;
  return GaussFilterImage(smooth, floats, sigma, sigma, BO_REPEAT);
}

namespace {

int DetectEdges(DizImg* dst, const DizImg* src, double sigma, double lo_fraction, double hi_fraction,
                double min_gradient) {
  const auto real_like_src = [src](DizImg* target) {
    return CloneRetypifiedDizImagePrototype(target, src, TYP_REAL32, AO_EMPTY);
  };
  diz::ScratchImage smooth(real_like_src), magnitude(real_like_src);
  if (const int status = diz::FirstScratchFailure(smooth, magnitude)) return status;
  ScopedCCState state;
  if (const int status = state.Initialize(dst->width)) return status;

  if (const int status = SmoothBytes(smooth.get(), src, sigma, magnitude.get())) return status;
  const float normaliser = std::fmax(WriteGradients(*dst, smooth.image(), magnitude.image()),
                                     static_cast<float>(min_gradient));
  SuppressNonMaxima(*dst, magnitude.image(), static_cast<double>(normaliser) * lo_fraction, GaussRadius(sigma));
  const int status =
      KeepStrongLines(state.get(), *dst, magnitude.image(), static_cast<double>(normaliser) * hi_fraction);
  if (state.Release() != NO_ERRORS) return INTERNAL_ERROR;
  if (status != NO_ERRORS) return status;
  return RunThinningStages(dst);
}

}  // namespace

uint8_t DirectionCode(float dx, float dy) { return static_cast<uint8_t>(CodeOf(dx, dy)); }

int ThinEdgeLines(DizImg* dst) { return RunThinningStages(dst); }

}  // namespace nyrimgprc::canny

extern "C" int GetImageEdgesCanny(DizImg* dst, const DizImg* src, double sigma, double loThr, double hiThr,
                                  double minGrad) {
  using namespace nyrimgprc::canny;
  if (const int status = CheckArguments(dst, src)) return status;
  return nyrimgprc::StatusOfCall([&] { return DetectEdges(dst, src, sigma, loThr, hiThr, minGrad); });
}
