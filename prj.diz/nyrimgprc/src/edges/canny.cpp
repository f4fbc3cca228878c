// GetImageEdgesCanny: smoothing, gradients and magnitude, direction codes, non-maximum
// suppression, hysteresis through the connected components, and four thinning stages.
//
// Every step but the direction codes, the suppression and the component walk is a whole-image
// operation of the library (conversion, Gauss filter, gradients, pixel arithmetic on views).
// The direction codes live in dst itself between their step and the suppression, which reads
// only the code of the pixel it rewrites, so no extra image holds them. The thinning forms
// shifted views instead of shifted copies and needs one extra byte image, K, which is never
// cleared between stages: where a stage's views do not reach, K keeps earlier values, which
// mark only pixels of the frame, and the frame of dst is 0 after the suppression.
//
// The working images are scratch images and the component state is set up before dst is first
// written; only the scanner's run and component tables, whose size depends on the edges found,
// grow after that.
#include "nyrimgprc/canny.h"

#include <cmath>
#include <cstring>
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

namespace nyrimgprc::canny {
namespace {

// Direction codes of the pixels between the direction step and the suppression.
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

// The greatest magnitude, from 0 up; a NaN never replaces the running value.
float GreatestMagnitude(const DizImg& magnitude) {
  float greatest = 0;
  for (ptrdiff_t y = 0; y < magnitude.height; ++y) {
    const float* m = FloatRow(magnitude, y);
    for (ptrdiff_t x = 0; x < magnitude.width; ++x)
      if (m[x] > greatest) greatest = m[x];
  }
  return greatest;
}

// Codes of the rows 1 .. h - 2 without their first and last pixels; everything else 0.
void WriteDirectionCodes(const DizImg& dst, const DizImg& dx, const DizImg& dy) {
  const ptrdiff_t w = dst.width, h = dst.height;
  for (ptrdiff_t y = 0; y < h; ++y) {
    uint8_t* codes = ByteRow(dst, y);
    if (y == 0 || y == h - 1 || w < 1) {
      std::memset(codes, 0, static_cast<size_t>(w));
      continue;
    }
    const float* gx = FloatRow(dx, y);
    const float* gy = FloatRow(dy, y);
    for (ptrdiff_t x = 0; x < w; ++x) codes[x] = CodeOf(gx[x], gy[x]);
    codes[0] = 0;
    codes[w - 1] = 0;
  }
}

// Whether m, the magnitude of (x, y), is a maximum across the edge its code names: strictly
// greater than the neighbour before, at least the one after. Horizontal and vertical maxima
// closer than `radius` to a side edge of the image are dropped.
bool IsMaximum(uint8_t code, const float* above, const float* row, const float* below, ptrdiff_t x, ptrdiff_t y,
               ptrdiff_t w, ptrdiff_t h, ptrdiff_t radius) {
  const float m = row[x];
  switch (code) {
    case kHorizontal: return m > row[x - 1] && m >= row[x + 1] && radius <= x && x < w - radius;
    case kDiagonalSame: return m > above[x - 1] && m >= below[x + 1];
    case kVertical: return m > above[x] && m >= below[x] && radius <= y && y < h - radius;
    case kDiagonalOpposite: return m > above[x + 1] && m >= below[x - 1];
    default: return false;
  }
}

void SuppressNonMaxima(const DizImg& dst, const DizImg& magnitude, double low, int radius) {
  const ptrdiff_t w = dst.width, h = dst.height;
  for (ptrdiff_t y = 1; y + 1 < h; ++y) {
    uint8_t* codes = ByteRow(dst, y);
    const float* above = FloatRow(magnitude, y - 1);
    const float* row = FloatRow(magnitude, y);
    const float* below = FloatRow(magnitude, y + 1);
    for (ptrdiff_t x = 1; x + 1 < w; ++x) {
      const uint8_t code = codes[x];
      codes[x] = static_cast<double>(row[x]) >= low && IsMaximum(code, above, row, below, x, y, w, h, radius) ? 255
                                                                                                          : 0;
    }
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

  const float normaliser = std::fmax(GreatestMagnitude(magnitude.image()), static_cast<float>(min_gradient));
  WriteDirectionCodes(*dst, dx.image(), dy.image());
  SuppressNonMaxima(*dst, magnitude.image(), static_cast<double>(normaliser) * lo_fraction, GaussRadius(sigma));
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
