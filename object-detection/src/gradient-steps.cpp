// Shared steps of the gradient and edge maps (see gradient-steps.h). Every temporary is a
// scratch image acquired before the first write.
#include "object-detection/src/gradient-steps.h"

#include "nyrimgprc/combine.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/merge.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/map-support.h"

namespace vesko::detail {

// Works for differences of either kind, as op is only passed on to MergeImage. Without an interior
// it stops once the borders are zeroed.
int CentralDifferences(DizImg& dx, DizImg& dy, const DizImg& s, int op) {
  int status = ZeroImageBorders(&dx);
  if (status >= 0) status = ZeroImageBorders(&dy);
  if (status < 0 || !HasInterior(s)) return status;
  const int w = s.width - 2, h = s.height - 2;
  DizImg dx_inside, dy_inside, right, left, down, up;
  // The regions are equal-sized windows shifted against each other, so one plain merge does the
  // differencing. In a row 5 wide, w = 3, and the first pixel of dx_inside is column 1, fed from
  // column 2 (right) and column 0 (left).
  for (const int region : {Region(&dx_inside, dx, 1, 1, w, h), Region(&dy_inside, dy, 1, 1, w, h),
                           Region(&right, s, 2, 1, w, h), Region(&left, s, 0, 1, w, h),
                           Region(&down, s, 1, 2, w, h), Region(&up, s, 1, 0, w, h)})
    if (region < 0) return region;
  // The operand order sets the sign of a signed difference: right before left, down before up.
  // Swapping just one pair would exchange the diagonal codes.
  status = MergeImage(&dx_inside, &right, &left, op);
  if (status >= 0) status = MergeImage(&dy_inside, &down, &up, op);
  return status < 0 ? status : NO_ERRORS;
}

namespace {

auto RealClone(const DizImg* src) {
  return [src](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, src, TYP_REAL32, AO_EMPTY); };
}

}  // namespace

// Only the pointer to src is kept, and Compute reads through it, so src must outlive that call.
// Scratch failures are not reported here but by Compute.
RealGradient::RealGradient(const DizImg* src)
    : src_(src), s_(RealClone(src)), gx_(RealClone(src)), gy_(RealClone(src)), magnitude_(RealClone(src)) {}

// The accessors hold meaningful pixels only after this has returned NO_ERRORS. Each step needs the
// one before it: conversion, differences, then magnitude.
int RealGradient::Compute() {
  if (const int status = diz::FirstScratchFailure(s_, gx_, gy_, magnitude_)) return status;
  int status = ConvertImage(s_.get(), src_);
  if (status >= 0) status = CentralDifferences(gx(), gy(), *s_.get(), BIOP_DIF);
  if (status >= 0) status = MergeImage(magnitude_.get(), gx_.get(), gy_.get(), BIOP_EUC);
  return status < 0 ? status : NO_ERRORS;
}

int ComputeGradientDirectionImage(const DizImg& codes, const DizImg& gx, const DizImg& gy) {
  // Zero border codes matter to the raw edge map, because SuppressNonMaxima never touches the
  // border.
  FillBorder8(codes, 0);
  if (!HasInterior(codes)) return NO_ERRORS;
  for (int y = 1; y + 1 < codes.height; ++y) {
    const float* gxs = Row<float>(gx, y);
    const float* gys = Row<float>(gy, y);
    uint8_t* out = Row(codes, y);
    ForColumns(codes.width - 2, [&]<class F>(ptrdiff_t i) {
      const ptrdiff_t j = i + 1;
      StoreBytes(out + j, DirectionCode(LoadReals<F>(gxs + j), LoadReals<F>(gys + j)));
    });
  }
  return NO_ERRORS;
}

AbsGradient::AbsGradient(const DizImg* src)
    : src_(src),
      ax_(diz::ScratchCloneOf(src)),
      ay_(diz::ScratchCloneOf(src)),
      sign_([src](DizImg* target) { return CloneRetypifiedDizImagePrototype(target, src, TYP_INT8, AO_EMPTY); }),
      magnitude_(RealClone(src)) {
  // These three images cover just the interior, two pixels less each way, and stay empty when
  // there is none. src is dereferenced here, so callers check it before constructing.
  if (HasInterior(*src)) {
    for (diz::ScratchImage* s : {&sx_, &sy_, &minus_}) {
      if (NewDizImagePrototype(s->get(), src->width - 2, src->height - 2, 1, TYP_INT8, 0, AO_EMPTY) >= 0) s->Allocate();
    }
  }
}

// sign = +1 where ahead >= behind, else -1: +1 everywhere, then kept where the relation holds and
// taken from the image of -1 elsewhere (the combine takes no one-pixel source beside a larger dst).
int AbsGradient::SignOf(DizImg& sign, const DizImg& ahead, const DizImg& behind) {
  // minus_ must already be filled with -1 when this runs. Equal pixels satisfy the relation and
  // yield +1, so the result is never 0.
  const int8_t plus = 1;
  const int status = FillDizImage(&sign, &plus, 1);
  return status < 0 ? status : CombineImage(&sign, &sign, minus_.get(), &ahead, &behind, COMBINE_GE);
}

int AbsGradient::Compute() {
  if (const int status = diz::FirstScratchFailure(ax_, ay_, sign_, magnitude_)) return status;
  const DizImg& s = *src_;
  const bool interior = HasInterior(s);
  // sx_, sy_ and minus_ are allocated only for images with an interior, so they are tested by
  // their data pointer and not through FirstScratchFailure.
  if (interior && (sx_.get()->data == nullptr || sy_.get()->data == nullptr || minus_.get()->data == nullptr))
    return NO_MEMORY;
  int status = CentralDifferences(*ax_.get(), *ay_.get(), s, BIOP_ADF);
  // Clears the border as well; the merge below writes only the interior.
  if (status >= 0) status = ZeroFillDizImage(sign_.get());
  if (status >= 0 && interior) {
    const int w = s.width - 2, h = s.height - 2;
    DizImg right, left, down, up, sign_inside;
    for (const int region : {Region(&right, s, 2, 1, w, h), Region(&left, s, 0, 1, w, h), Region(&down, s, 1, 2, w, h),
                             Region(&up, s, 1, 0, w, h), Region(&sign_inside, *sign_.get(), 1, 1, w, h)})
      if (region < 0) return region;
    const int8_t minus = -1;
    status = FillDizImage(minus_.get(), &minus, 1);
    if (status >= 0) status = SignOf(*sx_.get(), right, left);
    if (status >= 0) status = SignOf(*sy_.get(), down, up);
    // The product tells whether both differences point the same way. Right 80 over left 20 gives
    // +1, down 10 under up 40 gives -1, and the product is -1.
    if (status >= 0) status = MergeImage(&sign_inside, sx_.get(), sy_.get(), BIOP_MUL);
  }
  if (status < 0) return status;
  const DizImg& m = *magnitude_.get();
  // The whole image is covered, so border magnitudes are 0 and can be read as neighbours of
  // interior pixels. Unlike the gradient maps, the root is not halved: 30 and 40 give 50.
  for (int y = 0; y < s.height; ++y) {
    const uint8_t* a = Row(*ax_.get(), y);
    const uint8_t* b = Row(*ay_.get(), y);
    float* out = Row<float>(m, y);
    ForColumns(s.width, [&]<class F>(ptrdiff_t j) {
      const F fa = LoadFloats<F>(a + j), fb = LoadFloats<F>(b + j);
      const F root = simd::Sqrt(fa * fa + fb * fb);
      if constexpr (simd::kIsVector<F>) simd::Store(out + j, root);
      else out[j] = root;
    });
  }
  return NO_ERRORS;
}

// Editing codes in place is possible because the neighbours are read from magnitude; a code
// already cleared does not affect the next pixel.
void SuppressNonMaxima(const DizImg& codes, const DizImg& magnitude) {
  if (!HasInterior(codes)) return;
  for (int y = 1; y + 1 < codes.height; ++y) {
    const float* above = Row<float>(magnitude, y - 1);
    const float* at = Row<float>(magnitude, y);
    const float* below = Row<float>(magnitude, y + 1);
    uint8_t* out = Row(codes, y);
    ForColumns(codes.width - 2, [&]<class F>(ptrdiff_t i) {
      using I = IntOf<F>;
      const ptrdiff_t j = i + 1;
      const I code = LoadCodes<F>(out + j);
      const NeighbourPair<F> n = NeighboursAlong<F>(code, above, at, below, j);
      const F m = LoadReals<F>(at + j);
      // Both comparisons are strict, so ties remove each other: in 5, 9, 9, 4 along the direction
      // neither 9 survives. UpdateCannyImagesAllDirsByMg keeps one of them.
      const I keep = MaskOf<F>(m > n.first) & MaskOf<F>(m > n.second);
      StoreBytes(out + j, code & keep);
    });
  }
}

}  // namespace vesko::detail
