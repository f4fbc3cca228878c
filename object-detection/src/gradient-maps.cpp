// Gradient magnitude and orientation maps.
//
// Fast form: absolute differences in the source's 8 bits (modes 0, 3) or signed differences in
// 16 bits (modes 1, 2, 4), then one pass that combines them per pixel. The root of
// (a^2 + b^2) / 2 is taken in single precision: for sums of squares of bytes its truncation
// equals that of the double-precision root (an exhaustive test holds them together).
// Plain form: single-precision differences and magnitude, scaled by 1 / sqrt(2) and truncated.
// Both write every pixel of dst; the differences are 0 on the border.
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/gradient-steps.h"
#include "object-detection/src/map-support.h"

namespace vesko {

using detail::ForColumns;
using detail::IntOf;
using detail::LoadFloats;
using detail::MaskOf;
using detail::Row;
using detail::StoreBytes;
using detail::TruncToInt;
namespace simd = nyrimgprc::simd;

namespace {

// Halving the sum keeps the result within a byte: a = b = 255 gives the root of 65025, exactly
// 255. For a = 30 and b = 40 it is the root of 1250, about 35.36, truncated to 35.
template <class F>
IntOf<F> HalfRootOfSquares(F a, F b) {
  return TruncToInt(simd::Sqrt((a * a + b * b) * simd::Broadcast<F>(0.5f)));
}

// Mode 0 from the absolute differences.
void MagnitudeFromAbs(const DizImg& dst, const DizImg& ax, const DizImg& ay) {
  // Border pixels are included; their differences are 0, so they come out as 0.
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* a = Row(ax, y);
    const uint8_t* b = Row(ay, y);
    uint8_t* out = Row(dst, y);
    ForColumns(dst.width, [&]<class F>(ptrdiff_t j) {
      StoreBytes(out + j, HalfRootOfSquares(LoadFloats<F>(a + j), LoadFloats<F>(b + j)));
    });
  }
}

// Modes 1, 2 and 4 from the signed differences.
template <int kMode>
void OrientationFromSigned(const DizImg& dst, const DizImg& dx, const DizImg& dy) {
  for (int y = 0; y < dst.height; ++y) {
    const int16_t* gxs = Row<int16_t>(dx, y);
    const int16_t* gys = Row<int16_t>(dy, y);
    uint8_t* out = Row(dst, y);
    ForColumns(dst.width, [&]<class F>(ptrdiff_t j) {
      using I = IntOf<F>;
      const F gx = LoadFloats<F>(gxs + j), gy = LoadFloats<F>(gys + j);
      const F ax = detail::AbsOf(gx), ay = detail::AbsOf(gy);
      I k;
      // Modes 1 and 2 use the root and mode 4 the cheaper mean of the absolute values. Both reach
      // at most 255, so k lies in 0 to 127 and centre + k and centre - k both fit in a byte.
      if constexpr (kMode == 4) k = (TruncToInt((ax + ay) * simd::Broadcast<F>(0.5f)) >> 1) & 127;
      else k = (HalfRootOfSquares(gx, gy) >> 1) & 127;
      const I centre = simd::Broadcast<I>(128);
      const F zero = simd::Broadcast<F>(0.0f), t = simd::Broadcast<F>(kTan22);
      I up, down;
      if constexpr (kMode == 2) {
        // Mode 2 looks only at whether the two differences agree in sign; a zero in either one
        // leaves the pixel at the centre value.
        up = MaskOf<F>(gx * gy > zero);
        down = MaskOf<F>(gx * gy < zero);
      } else {
        // Absolute values make opposite gradients equal: gx = 100 and gx = -100 with gy = 0 both
        // count as up.
        up = MaskOf<F>(ax * t > ay);
        down = MaskOf<F>(ax < ay * t);
      }
      // In mode 1, gx = 100 and gy = 0 give a root of 70, k = 35 and the value 163; gx = 0 and gy
      // = 100 give 93. Pixels in neither class get 128 whatever their strength.
      StoreBytes(out + j, up ? centre + k : (down ? centre - k : centre));
    });
  }
}

}  // namespace

int PrepareGradientImageFast(const DizImg* dst, const DizImg* src, int mode) {
  if (detail::CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  // A non-const copy of the image header for the library calls that take a mutable pointer; it
  // still refers to dst's pixels.
  DizImg out = *dst;
  // An unknown mode still defines the output, as zeros, and reports NOT_IMPLEMENTED.
  if (mode < 0 || mode > 4) {
    ZeroFillDizImage(&out);
    return NOT_IMPLEMENTED;
  }
  if (mode == 0 || mode == 3) {
    diz::ScratchImage ax(diz::ScratchCloneOf(src)), ay(diz::ScratchCloneOf(src));
    if (const int status = diz::FirstScratchFailure(ax, ay)) return status;
    if (const int status = detail::CentralDifferences(*ax.get(), *ay.get(), *src, BIOP_ADF); status < 0) return status;
    if (mode == 3) {
      const int status = MergeImage(&out, ax.get(), ay.get(), BIOP_AVG);
      return status < 0 ? status : NO_ERRORS;
    }
    MagnitudeFromAbs(out, *ax.get(), *ay.get());
    return NO_ERRORS;
  }
  // Signed differences of bytes run from -255 to 255, which 8 bits cannot hold. The source is
  // converted first because CentralDifferences needs all its images in one type.
  const auto int16_clone = [src](DizImg* target) {
    return CloneRetypifiedDizImagePrototype(target, src, TYP_INT16, AO_EMPTY);
  };
  diz::ScratchImage s16(int16_clone), dx(int16_clone), dy(int16_clone);
  if (const int status = diz::FirstScratchFailure(s16, dx, dy)) return status;
  if (const int status = ConvertImage(s16.get(), src); status < 0) return status;
  if (const int status = detail::CentralDifferences(*dx.get(), *dy.get(), *s16.get(), BIOP_DIF); status < 0)
    return status;
  // The mode becomes a template argument, so its branches are settled at compile time and not per
  // pixel.
  if (mode == 1) OrientationFromSigned<1>(out, *dx.get(), *dy.get());
  else if (mode == 2) OrientationFromSigned<2>(out, *dx.get(), *dy.get());
  else OrientationFromSigned<4>(out, *dx.get(), *dy.get());
  return NO_ERRORS;
}

void PrepareGradientImage(const DizImg* dst, const DizImg* src, int mode) { detail::GradientImage(dst, src, mode); }

namespace detail {

int GradientImage(const DizImg* dst, const DizImg* src, int mode) {
  if (CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  const DizImg out = *dst;
  RealGradient gradient(src);
  if (const int status = gradient.Compute(); status < 0) return status;
  const bool oriented = mode == 1 || mode == 2;
  if (oriented) {
    // dst holds the direction codes for a while; the loop below reads each one before replacing it
    // with the final value.
    if (const int status = ComputeGradientDirectionImage(out, gradient.gx(), gradient.gy()); status < 0) return status;
  }
  DizImg& magnitude = gradient.magnitude();
  // Scaled in place, this brings the largest magnitude, 255 * sqrt(2), back to about 255, so that
  // v fits the byte output.
  if (const int status = LinTransformImage(&magnitude, &magnitude, 0.7071067811865475, 0.0); status < 0) return status;
  const uint8_t up_code = mode == 1 ? 1 : 2, down_code = mode == 1 ? 4 : 8;
  for (int y = 0; y < out.height; ++y) {
    const float* m = Row<float>(magnitude, y);
    uint8_t* row = Row(out, y);
    for (int x = 0; x < out.width; ++x) {
      const int v = static_cast<int>(m[x]);
      if (mode == 0) {
        row[x] = static_cast<uint8_t>(v);
      } else if (oriented) {
        const uint8_t code = row[x];
        // In mode 1, code 4 with v = 70 gives 128 - 35 = 93. The codes of the other direction
        // pair, and 0, give 128.
        row[x] = static_cast<uint8_t>(code == up_code ? 128 + (v >> 1) : code == down_code ? 128 - (v >> 1) : 128);
      } else {
        // Modes other than 0, 1 and 2 fill dst with 128 and still return NO_ERRORS, unlike the
        // fast form.
        row[x] = 128;
      }
    }
  }
  return NO_ERRORS;
}

}  // namespace detail

}  // namespace vesko
