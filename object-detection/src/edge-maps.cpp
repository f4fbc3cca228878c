// Edge maps: the raw map of direction codes at strict maxima (fast and plain), and the edge and
// direction maps of up to three directions from one pass.
//
// The shared pass computes, for each interior pixel, M = gx^2 + gy^2 (exact in single precision
// for 8-bit sources, so no root is needed to compare) and the direction code, which it keeps in
// the destination of the highest requested direction; UpdateCannyImagesAllDirsByMg then turns
// codes and M into the maps, each code read before its pixel is overwritten.
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "object-detection/preprocessing.h"
#include "object-detection/src/gradient-steps.h"
#include "object-detection/src/map-support.h"

namespace vesko {

using detail::ForColumns;
using detail::HasInterior;
using detail::IntOf;
using detail::MaskOf;
using detail::Row;
using detail::StoreBytes;
namespace simd = nyrimgprc::simd;

void PrepareRawCannyImageFast(const DizImg* dst, const DizImg* src) { detail::RawCannyImageFast(dst, src); }
void PrepareRawCannyImage(const DizImg* dst, const DizImg* src) { detail::RawCannyImage(dst, src); }

void PrepareCannyImagesAllDirs(const DizImg** dsts, const DizImg* src) { detail::CannyImagesAllDirs(dsts, src); }

// Runs the shared pass with only one slot of dsts filled. A direction outside 0 to 2 returns
// before any write, so dst keeps its old pixels and the caller gets no sign of it.
void PrepareCannyImage(const DizImg* dst, const DizImg* src, int direction) {
  if (direction < 0 || direction > 2) return;
  const DizImg* dsts[3] = {nullptr, nullptr, nullptr};
  dsts[direction] = dst;
  detail::CannyImagesAllDirs(dsts, src);
}

// The flags must match the non-null entries of dsts, since a true flag dereferences its entry
// without a check. codes may be the same image as one of the destinations: the loop reads a code
// only at the pixel it is about to write, and takes neighbour values from magnitude alone.
template <bool kHas0, bool kHas1, bool kHas2>
void UpdateCannyImagesAllDirsByMg(const DizImg** dsts, const DizImg* codes, const DizImg* magnitude) {
  static_assert(kHas0 || kHas1 || kHas2);
  const DizImg& c = *codes;
  if (HasInterior(c)) {
    for (int y = 1; y + 1 < c.height; ++y) {
      const float* above = Row<float>(*magnitude, y - 1);
      const float* at = Row<float>(*magnitude, y);
      const float* below = Row<float>(*magnitude, y + 1);
      const uint8_t* code_row = Row(c, y);
      uint8_t* out0 = kHas0 ? Row(*dsts[0], y) : nullptr;
      uint8_t* out1 = kHas1 ? Row(*dsts[1], y) : nullptr;
      uint8_t* out2 = kHas2 ? Row(*dsts[2], y) : nullptr;
      // ForColumns runs the body with a scalar or a vector F. Its index starts at 0, so j = i + 1
      // shifts it to the first interior column, and width - 2 columns leave out the last one.
      ForColumns(c.width - 2, [&]<class F>(ptrdiff_t i) {
        using I = IntOf<F>;
        const ptrdiff_t j = i + 1;
        // This load has to stay ahead of the stores below, because code_row may be the row behind
        // out0, out1 or out2.
        const I code = detail::LoadCodes<F>(code_row + j);
        const detail::NeighbourPair<F> n = detail::NeighboursAlong<F>(code, above, at, below, j);
        const F m = detail::LoadReals<F>(at + j);
        // The comparison is strict on one side only, so a tie between two neighbours along the
        // direction keeps one of them. With M running 5, 9, 9, 4 from first to second, the left 9
        // passes (9 > 5, 9 >= 9) and the right one fails (9 > 9). Code 0 never counts as a
        // maximum.
        const I is_max = MaskOf<F>(code != simd::Broadcast<I>(0)) & MaskOf<F>(m > n.first) & MaskOf<F>(m >= n.second);
        const I full = simd::Broadcast<I>(255), none = simd::Broadcast<I>(0), centre = simd::Broadcast<I>(128);
        const auto marked = [&](int value) { return is_max & MaskOf<F>(code == simd::Broadcast<I>(value)); };
        if constexpr (kHas0) StoreBytes(out0 + j, is_max & full);
        // A maximum with code 1 gives 255 and one with code 4 gives 0. Everything else gives 128,
        // including maxima with code 2 or 8, which show only in the other maps.
        if constexpr (kHas1) StoreBytes(out1 + j, marked(1) ? full : (marked(4) ? none : centre));
        if constexpr (kHas2) StoreBytes(out2 + j, marked(2) ? full : (marked(8) ? none : centre));
      });
    }
  }
  // The borders are filled outside the HasInterior test, so images without an interior get them
  // too. The fill value is each map's "no edge" value: 0 for the first, 128 for the other two.
  if constexpr (kHas0) detail::FillBorder8(*dsts[0], 0);
  if constexpr (kHas1) detail::FillBorder8(*dsts[1], 128);
  if constexpr (kHas2) detail::FillBorder8(*dsts[2], 128);
}

// The template body lives in this source file, so other translation units can link only to the
// combinations instantiated here. The all-false one is missing because the static_assert rejects
// it.
template void UpdateCannyImagesAllDirsByMg<true, true, true>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<true, true, false>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<true, false, true>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<true, false, false>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<false, true, true>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<false, true, false>(const DizImg**, const DizImg*, const DizImg*);
template void UpdateCannyImagesAllDirsByMg<false, false, true>(const DizImg**, const DizImg*, const DizImg*);

namespace detail {

namespace {

// The member for the present destinations, indexed by has0 + 2 has1 + 4 has2.
using UpdateMember = void (*)(const DizImg**, const DizImg*, const DizImg*);
// Destinations 0 and 2 give index 1 + 4 = 5, the <true, false, true> member. Entry 0 must not be
// called; CannyImagesAllDirs returns before the lookup when nothing is requested.
constexpr UpdateMember kUpdateMembers[8] = {
    nullptr,
    UpdateCannyImagesAllDirsByMg<true, false, false>,
    UpdateCannyImagesAllDirsByMg<false, true, false>,
    UpdateCannyImagesAllDirsByMg<true, true, false>,
    UpdateCannyImagesAllDirsByMg<false, false, true>,
    UpdateCannyImagesAllDirsByMg<true, false, true>,
    UpdateCannyImagesAllDirsByMg<false, true, true>,
    UpdateCannyImagesAllDirsByMg<true, true, true>,
};

// M and the codes of the interior from the 8-bit source; M's border is zero.
void CodesAndSquaredMagnitude(const DizImg& codes, const DizImg& m, const DizImg& s) {
  // Pixels next to the border compare their M with border values, and the loop below never writes
  // those, so they need a defined value that cannot beat a real gradient.
  ZeroImageBorders(&m);
  if (!HasInterior(s)) return;
  for (int y = 1; y + 1 < s.height; ++y) {
    const uint8_t* above = Row(s, y - 1);
    const uint8_t* at = Row(s, y);
    const uint8_t* below = Row(s, y + 1);
    uint8_t* code_row = Row(codes, y);
    float* m_row = Row<float>(m, y);
    ForColumns(s.width - 2, [&]<class F>(ptrdiff_t i) {
      const ptrdiff_t j = i + 1;
      // The differences are not halved. Right 200, left 50, below 90 and above 10 give gx = 150,
      // gy = 80 and M = 22500 + 6400 = 28900.
      const F gx = LoadFloats<F>(at + j + 1) - LoadFloats<F>(at + j - 1);
      const F gy = LoadFloats<F>(below + j) - LoadFloats<F>(above + j);
      const F squares = gx * gx + gy * gy;
      if constexpr (simd::kIsVector<F>) simd::Store(m_row + j, squares);
      else m_row[j] = squares;
      // Row y of codes is written while row y of the source is still needed as "above" for the
      // next row, so codes must not share pixels with the source.
      StoreBytes(code_row + j, DirectionCode(gx, gy));
    });
  }
}

}  // namespace

int CannyImagesAllDirs(const DizImg** dsts, const DizImg* src) {
  if (dsts == nullptr || !IsGray8(src)) return BAD_ARGS;
  int present = 0;
  for (int n = 0; n < 3; ++n) {
    if (dsts[n] == nullptr) continue;
    // Every requested destination is checked before the first write, so one bad entry leaves all
    // of them untouched.
    if (CheckGrayPair(dsts[n], src) < 0) return BAD_ARGS;
    present |= 1 << n;
  }
  if (present == 0) return NO_ERRORS;
  diz::ScratchImage m([src](DizImg* target) {
    return CloneRetypifiedDizImagePrototype(target, src, TYP_REAL32, AO_EMPTY);
  });
  if (m.status() < 0) return m.status();
  // Holding the codes in a requested destination saves a second scratch image. For present = 3
  // that is dsts[1], which the update then overwrites with its final map.
  const DizImg* codes = dsts[present & 4 ? 2 : present & 2 ? 1 : 0];
  CodesAndSquaredMagnitude(*codes, *m.get(), *src);
  kUpdateMembers[present](dsts, codes, m.get());
  return NO_ERRORS;
}

int RawCannyImageFast(const DizImg* dst, const DizImg* src) {
  if (CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  AbsGradient gradient(src);
  if (const int status = gradient.Compute(); status < 0) return status;
  const DizImg& out = *dst;
  FillBorder8(out, 0);
  if (!HasInterior(out)) return NO_ERRORS;
  for (int y = 1; y + 1 < out.height; ++y) {
    const uint8_t* ax = Row(gradient.ax(), y);
    const uint8_t* ay = Row(gradient.ay(), y);
    const int8_t* sign = Row<int8_t>(gradient.sign(), y);
    uint8_t* row = Row(out, y);
    for (int x = 1; x + 1 < out.width; ++x) {
      const float a = ax[x], b = ay[x];
      // Interior signs are +1 or -1, and equal pixels count as +1. A flat pixel (a = b = 0)
      // therefore fails both slope tests and gets code 2 here; SuppressNonMaxima clears it, since
      // a magnitude of 0 cannot exceed its neighbours'.
      row[x] = a * kTan22 > b ? 1 : a < b * kTan22 ? 4 : sign[x] > 0 ? 2 : sign[x] < 0 ? 8 : 0;
    }
  }
  SuppressNonMaxima(out, gradient.magnitude());
  return NO_ERRORS;
}

int RawCannyImage(const DizImg* dst, const DizImg* src) {
  if (CheckGrayPair(dst, src) < 0) return BAD_ARGS;
  RealGradient gradient(src);
  if (const int status = gradient.Compute(); status < 0) return status;
  // The gradient is complete in scratch memory before dst is first written, so a failure in
  // Compute leaves dst as it was.
  if (const int status = ComputeGradientDirectionImage(*dst, gradient.gx(), gradient.gy()); status < 0) return status;
  SuppressNonMaxima(*dst, gradient.magnitude());
  return NO_ERRORS;
}

}  // namespace detail

}  // namespace vesko
