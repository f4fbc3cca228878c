// GetImageEdgesCanny: smoothing, gradients and magnitude, direction codes, non-maximum
// suppression, hysteresis through the connected components, and four thinning stages.
//
// Every step but the direction codes, the suppression and the component walk is a whole-image
// operation of the library (conversion, Gauss filter, gradients, pixel arithmetic on views).
// The direction codes and the suppression are one pass over the rows, eight pixels to a vector
// step: a pixel's code picks its neighbours and is never stored. The thinning forms
// shifted views instead of shifted copies and needs one extra byte image, K, which is never
// cleared between stages: where a stage's views do not reach, K keeps earlier values, which
// mark only pixels of the frame, and the frame of dst is 0 after the suppression.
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
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::canny {
namespace {

// Direction codes of a gradient.
enum Direction : uint8_t {
  kNoDirection = 0,
  kHorizontal = 1,    // |dx| dominates: an edge running up and down
  kDiagonalSame = 2,  // dx * dy > 0
  kVertical = 4,      // |dy| dominates: an edge running left and right
  kDiagonalOpposite = 8  // dx * dy < 0
};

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

inline uint8_t CodeOf(float dx, float dy) {
  const float product = dx * dy;
  uint8_t code = product > 0 ? kDiagonalSame : product < 0 ? kDiagonalOpposite : kNoDirection;
  if (std::fabs(dx) * kTan22 > std::fabs(dy)) code = kHorizontal;
  if (std::fabs(dy) * kTan22 > std::fabs(dx)) code = kVertical;
  return code;
}

uint8_t* ByteRow(const DizImg& image, ptrdiff_t y) { return image.data + y * image.stride; }
const float* FloatRow(const DizImg& image, ptrdiff_t y) {
  return reinterpret_cast<const float*>(image.data + y * image.stride);
}

// The greatest magnitude, from 0 up; a NaN never replaces the running value. Max keeps its first
// operand unless the second is greater, so every lane follows that rule and so does their join.
template <bool kVector>
float GreatestMagnitude(const DizImg& magnitude) {
  using simd::Vec;
  Vec<float> lanes = simd::Splat(0.0f);
  float greatest = 0;
  for (ptrdiff_t y = 0; y < magnitude.height; ++y) {
    const float* m = FloatRow(magnitude, y);
    ptrdiff_t x = 0;
    if constexpr (kVector) {
      for (; x + simd::kLanes<float> <= magnitude.width; x += simd::kLanes<float>)
        lanes = simd::Max(lanes, simd::LoadAt<Vec<float>>(m, x));
    }
    for (; x < magnitude.width; ++x) greatest = simd::Max(greatest, m[x]);
  }
  for (ptrdiff_t i = 0; i < simd::kLanes<float>; ++i) greatest = simd::Max(greatest, lanes[i]);
  return greatest;
}

// Lane masks: all ones or zero in 32 bits, as an int for one pixel and as the comparison result
// of eight.
template <class V>
using MaskOf = std::conditional_t<simd::kIsVector<V>, simd::Vec<int32_t>, int32_t>;

template <class V, class C>
MaskOf<V> AsMask(C comparison) {
  if constexpr (simd::kIsVector<V>) return comparison;
  else return comparison ? -1 : 0;
}

template <class V>
V AbsOf(V x) {
  return simd::BitCast<V>(simd::AsBits(x) & simd::Broadcast<simd::BitsLanes<V>>(0x7FFFFFFFu));
}

// The pixels x .. x + lanes(V) - 1 that stay: the direction code of their gradient (horizontal
// and vertical win over the diagonals, as in CodeOf) chooses the two neighbours across the edge,
// the magnitude is strictly greater than the one before and at least the one after, and at least
// the low threshold.
template <class V>
MaskOf<V> KeptPixels(const SuppressionLine& line, ptrdiff_t x) {
  using simd::LoadAt;
  using M = MaskOf<V>;
  const V gx = LoadAt<V>(line.dx, x), gy = LoadAt<V>(line.dy, x);
  const V m = LoadAt<V>(line.row, x);
  const V ax = AbsOf(gx), ay = AbsOf(gy), product = gx * gy, tan22 = simd::Broadcast<V>(kTan22);
  const M vertical = AsMask<V>(ay * tan22 > ax), horizontal = AsMask<V>(ax * tan22 > ay) & ~vertical;
  const M straight = horizontal | vertical;

  M index = simd::Broadcast<M>(x);
  if constexpr (simd::kIsVector<V>) index += M{0, 1, 2, 3, 4, 5, 6, 7};
  const M horizontal_kept = horizontal & AsMask<V>(index >= line.first_horizontal) &
                            AsMask<V>(index < line.end_horizontal) &
                            AsMask<V>(m > LoadAt<V>(line.row, x - 1)) & AsMask<V>(m >= LoadAt<V>(line.row, x + 1));
  const M vertical_kept = vertical & simd::Broadcast<M>(line.vertical ? -1 : 0) &
                          AsMask<V>(m > LoadAt<V>(line.above, x)) & AsMask<V>(m >= LoadAt<V>(line.below, x));
  const M same_kept = AsMask<V>(product > 0) & AsMask<V>(m > LoadAt<V>(line.above, x - 1)) &
                      AsMask<V>(m >= LoadAt<V>(line.below, x + 1));
  const M opposite_kept = AsMask<V>(product < 0) & AsMask<V>(m > LoadAt<V>(line.above, x + 1)) &
                          AsMask<V>(m >= LoadAt<V>(line.below, x - 1));
  return AsMask<V>(m >= simd::Broadcast<V>(line.low)) &
         (horizontal_kept | vertical_kept | (~straight & (same_kept | opposite_kept)));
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
void SuppressLine(uint8_t* out, const SuppressionLine& line, ptrdiff_t width) {
  if (width < 3) {
    std::memset(out, 0, static_cast<size_t>(std::max<ptrdiff_t>(width, 0)));
    return;
  }
  out[0] = 0;
  out[width - 1] = 0;
  // Four registers of eight pixels narrow into one store of 32 bytes.
  constexpr ptrdiff_t kStep = 4 * simd::kLanes<float>;
  ptrdiff_t x = 1;
  if constexpr (kVector) {
    for (; x + kStep <= width - 1; x += kStep) {
      const __m256i masks[4] = {simd::AsM256i(KeptPixels<simd::Vec<float>>(line, x)),
                                simd::AsM256i(KeptPixels<simd::Vec<float>>(line, x + 8)),
                                simd::AsM256i(KeptPixels<simd::Vec<float>>(line, x + 16)),
                                simd::AsM256i(KeptPixels<simd::Vec<float>>(line, x + 24))};
      simd::StoreAt(out, x, simd::NarrowTo<int8_t, 4>(masks));
    }
  }
  for (; x < width - 1; ++x) out[x] = static_cast<uint8_t>(KeptPixels<float>(line, x));
}

template void SuppressLine<false>(uint8_t*, const SuppressionLine&, ptrdiff_t);
template void SuppressLine<true>(uint8_t*, const SuppressionLine&, ptrdiff_t);

namespace {

// Every pixel of dst: 255 where a maximum stays, 0 elsewhere and on the outer frame. Horizontal
// and vertical maxima closer than `radius` to a side edge of the image are dropped.
void SuppressNonMaxima(const DizImg& dst, const DizImg& dx, const DizImg& dy, const DizImg& magnitude, double low,
                       int radius) {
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
    line.dx = FloatRow(dx, y);
    line.dy = FloatRow(dy, y);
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
// neighbour on the left (k_column 1) or right (0), and above (k_row 1) or below (0). K's first
// view sits where the pixel is, so the source views are the pixel and its horizontal neighbour.
struct ThinningStage {
  int k_column;
  int k_row;
};
constexpr ThinningStage kThinningStages[] = {{1, 1}, {0, 1}, {0, 0}, {1, 0}};

int View(DizImg* view, const DizImg& image, int x, int y, int width, int height) {
  *view = DizImg{};
  return GetDizImageRegion(view, &image, x, y, width, height);
}

// K starts as zeros; the stages then leave values outside their views (see the file header).
int RunThinningStages(DizImg* dst, DizImg* k) {
  const uint8_t zero = 0;
  if (const int status = FillDizImage(k, &zero, 0)) return status;
  const int w = dst->width, h = dst->height;
  for (const ThinningStage& stage : kThinningStages) {
    DizImg k_across, pixel, neighbour, k_down, vertical;
    if (const int status = View(&k_across, *k, stage.k_column, 0, w - 1, h)) return status;
    if (const int status = View(&pixel, *dst, stage.k_column, 0, w - 1, h)) return status;
    if (const int status = View(&neighbour, *dst, 1 - stage.k_column, 0, w - 1, h)) return status;
    if (const int status = MergeImage(&k_across, &pixel, &neighbour, BIOP_MIN)) return status;
    if (const int status = View(&k_down, *k, 0, stage.k_row, w, h - 1)) return status;
    if (const int status = View(&vertical, *dst, 0, 1 - stage.k_row, w, h - 1)) return status;
    if (const int status = MergeImage(&k_down, &k_down, &vertical, BIOP_MIN)) return status;
    if (const int status = MergeImage(dst, dst, k, BIOP_DIF)) return status;
  }
  return NO_ERRORS;
}

int DetectEdges(DizImg* dst, const DizImg* src, double sigma, double lo_fraction, double hi_fraction,
                double min_gradient) {
  const auto real_like_src = [src](DizImg* target) {
    return CloneRetypifiedDizImagePrototype(target, src, TYP_REAL32, AO_EMPTY);
  };
  diz::ScratchImage smooth(real_like_src), dx(real_like_src), dy(real_like_src), magnitude(real_like_src),
      k(diz::ScratchCloneOf(dst));
  if (const int status = diz::FirstScratchFailure(smooth, dx, dy, magnitude, k)) return status;
  ScopedCCState state;
  if (const int status = state.Initialize(dst->width)) return status;

  if (const int status = ConvertImage(smooth.get(), src)) return status;
  if (const int status = GaussFilterImage(smooth.get(), smooth.get(), sigma, sigma, BO_REPEAT)) return status;
  if (const int status = GetImageGradient(dx.get(), dy.get(), smooth.get(), GMO_STRAIGHT_CROSS_DRAFT, BO_VOID))
    return status;
  if (const int status = MergeImage(magnitude.get(), dx.get(), dy.get(), BIOP_EUC)) return status;

  const float normaliser =
      std::fmax(GreatestMagnitude<true>(magnitude.image()), static_cast<float>(min_gradient));
  SuppressNonMaxima(*dst, dx.image(), dy.image(), magnitude.image(), static_cast<double>(normaliser) * lo_fraction,
                    GaussRadius(sigma));
  const int status =
      KeepStrongLines(state.get(), *dst, magnitude.image(), static_cast<double>(normaliser) * hi_fraction);
  if (state.Release() != NO_ERRORS) return INTERNAL_ERROR;
  if (status != NO_ERRORS) return status;
  return RunThinningStages(dst, k.get());
}

}  // namespace

uint8_t DirectionCode(float dx, float dy) { return CodeOf(dx, dy); }

int ThinEdgeLines(DizImg* dst) {
  diz::ScratchImage k(diz::ScratchCloneOf(dst));
  if (const int status = k.status()) return status;
  return RunThinningStages(dst, k.get());
}

}  // namespace nyrimgprc::canny

extern "C" int GetImageEdgesCanny(DizImg* dst, const DizImg* src, double sigma, double loThr, double hiThr,
                                  double minGrad) {
  using namespace nyrimgprc::canny;
  if (const int status = CheckArguments(dst, src)) return status;
  return nyrimgprc::StatusOfCall([&] { return DetectEdges(dst, src, sigma, loThr, hiThr, minGrad); });
}
