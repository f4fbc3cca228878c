// What the preprocessing maps share: checks of their images, header views, row access, the
// direction code in scalar and vector form, and the internal forms of the maps whose public
// form reports no result (the pool needs every failure).
#ifndef OBJECT_DETECTION_SRC_MAP_SUPPORT_H
#define OBJECT_DETECTION_SRC_MAP_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/simd.h"
#include "object-detection/preprocessing.h"

namespace vesko::detail {

namespace simd = nyrimgprc::simd;

inline bool HasPixels(const DizImg* image) {
  return image != nullptr && image->data != nullptr && image->width > 0 && image->height > 0;
}

inline bool IsGray8(const DizImg* image) {
  return HasPixels(image) && image->channels == 1 && image->element_type == TYP_UINT8;
}

inline bool SameSize(const DizImg* a, const DizImg* b) { return a->width == b->width && a->height == b->height; }

// 0 when dst and src are one-channel 8-bit images of one size, else -1.
inline int CheckGrayPair(const DizImg* dst, const DizImg* src) {
  return IsGray8(dst) && IsGray8(src) && SameSize(dst, src) ? NO_ERRORS : BAD_ARGS;
}

// An image narrower or lower than three pixels is all border.
inline bool HasInterior(const DizImg& image) { return image.width >= 3 && image.height >= 3; }

// A header of the rectangle of image (no pixels copied, image's stride).
inline int Region(DizImg* view, const DizImg& image, int x, int y, int width, int height) {
  *view = DizImg{};
  return GetDizImageRegion(view, &image, x, y, width, height, 0);
}

template <class T = uint8_t>
inline T* Row(const DizImg& image, int y) {
  return reinterpret_cast<T*>(image.data + static_cast<ptrdiff_t>(y) * image.stride);
}

// Sets rows 0 and height - 1 and columns 0 and width - 1 of a one-channel 8-bit image to value.
void FillBorder8(const DizImg& image, uint8_t value);

// ---- Columns: one rule for a float and for eight floats ----------------------------------------

// The integer column form of F: int32_t beside float, eight int32 columns beside eight floats.
template <class F>
using IntOf = std::conditional_t<simd::kIsVector<F>, simd::Vec<int32_t, 8>, int32_t>;

// A true column of a comparison: every bit set, as the vector comparisons give it.
inline constexpr int32_t kTrueColumn = -1;

// A comparison as an all-ones (true) or zero column.
template <class F, class M>
inline IntOf<F> MaskOf(M m) {
  if constexpr (simd::kIsVector<F>) return m;
  else return m ? kTrueColumn : 0;
}

// The element(s) of a row of 8-bit or 16-bit values at p as floats.
template <class F, class T>
inline F LoadFloats(const T* p) {
  if constexpr (simd::kIsVector<F>) return __builtin_convertvector((simd::LoadAs<int32_t, 8>(p)), F);
  else return static_cast<float>(*p);
}

// Truncation toward zero of values within the int32 range.
template <class F>
inline IntOf<F> TruncToInt(F x) {
  if constexpr (simd::kIsVector<F>) return __builtin_convertvector(x, IntOf<F>);
  else return static_cast<int32_t>(x);
}

// Stores columns of 0 .. 255 as bytes.
template <class I>
inline void StoreBytes(uint8_t* p, I v) {
  if constexpr (simd::kIsVector<I>) simd::Store(p, simd::Narrow32<uint8_t>(simd::AsM256i(v)));
  else *p = static_cast<uint8_t>(v);
}

template <class F>
inline F AbsOf(F x) {
  return x < 0 ? -x : x;
}

// The direction code of (gx, gy): the products with t rounded to float before the comparison.
template <class F>
inline IntOf<F> DirectionCode(F gx, F gy) {
  using I = IntOf<F>;
  const F t = simd::Broadcast<F>(kTan22), zero = simd::Broadcast<F>(0.0f);
  const F ax = AbsOf(gx), ay = AbsOf(gy), product = gx * gy;
  I code = (MaskOf<F>(product > zero) & simd::Broadcast<I>(2)) | (MaskOf<F>(product < zero) & simd::Broadcast<I>(8));
  code = MaskOf<F>(ax < ay * t) ? simd::Broadcast<I>(4) : code;
  return MaskOf<F>(ax * t > ay) ? simd::Broadcast<I>(1) : code;
}

// One or eight 32-bit reals at p.
template <class F>
inline F LoadReals(const float* p) {
  if constexpr (simd::kIsVector<F>) return simd::Load<F>(p);
  else return *p;
}

// The magnitudes of the two neighbours of column j along the direction code: code 1 left then
// right, 2 upper-left then lower-right, 4 up then down, 8 upper-right then lower-left; rows
// above, at and below the pixel. Columns of code 0 get the right-hand pair (never used).
template <class F>
struct NeighbourPair {
  F first, second;
};
template <class F>
inline NeighbourPair<F> NeighboursAlong(IntOf<F> code, const float* above, const float* at, const float* below,
                                        ptrdiff_t j) {
  using I = IntOf<F>;
  const I is1 = MaskOf<F>(code == simd::Broadcast<I>(1)), is2 = MaskOf<F>(code == simd::Broadcast<I>(2)),
          is4 = MaskOf<F>(code == simd::Broadcast<I>(4));
  const F first = is1 ? LoadReals<F>(at + j - 1)
                      : (is2 ? LoadReals<F>(above + j - 1) : (is4 ? LoadReals<F>(above + j) : LoadReals<F>(above + j + 1)));
  const F second = is1 ? LoadReals<F>(at + j + 1)
                       : (is2 ? LoadReals<F>(below + j + 1) : (is4 ? LoadReals<F>(below + j) : LoadReals<F>(below + j - 1)));
  return {first, second};
}

// The codes of one or eight pixels as 32-bit columns.
template <class F>
inline IntOf<F> LoadCodes(const uint8_t* p) {
  if constexpr (simd::kIsVector<F>) return simd::LoadAs<int32_t, 8>(p);
  else return *p;
}

// Runs step.template operator()<V>(j) over j in [0, n): eight columns at a time, then one by one.
template <class Step>
inline void ForColumns(ptrdiff_t n, Step&& step) {
  ptrdiff_t j = 0;
  for (; j + 8 <= n; j += 8) step.template operator()<simd::Vec<float, 8>>(j);
  for (; j < n; ++j) step.template operator()<float>(j);
}

// ---- Internal forms with results ------------------------------------------------------------

int ChannelImage(const DizImg* dst, const DizImg* src, int channel);
int GradientImage(const DizImg* dst, const DizImg* src, int mode);
int RawCannyImageFast(const DizImg* dst, const DizImg* src);
int RawCannyImage(const DizImg* dst, const DizImg* src);
// dsts as PrepareCannyImagesAllDirs; -1 when a present destination does not match src.
int CannyImagesAllDirs(const DizImg** dsts, const DizImg* src);
int FilterImage(const DizImg* dst, const DizImg* src, int value);
int NoSaltImage(const DizImg* dst, const DizImg* src);

}  // namespace vesko::detail

#endif  // OBJECT_DETECTION_SRC_MAP_SUPPORT_H
