// Transposition kernels for pixels of a whole number of bytes.
//
// Destination pixel (y, x) = source pixel (x, y). One-byte pixels go in 16x16 tiles, two-, three-
// and four-byte pixels in 8x8 tiles. The one- and two-byte tiles take two 128-bit stages and keep
// the first stage's vectors in the tile's own destination bytes, so these kernels need a
// destination apart from the source. Three- and four-byte tiles are transposed as 32-bit units in
// 256-bit registers, a three-byte pixel widened to four bytes on the way in and narrowed on the
// way out. What the tiles do not cover moves pixel by pixel: first the columns right of the tiles
// for the tiled rows, then the rows below them. Wide one-byte images go in strips of 128 columns,
// so that at most 128 destination rows are in use while a strip goes down the image. Eight-byte
// and other pixel sizes move pixel by pixel.
// Every vector load and store lies inside the tile's pixel bytes: packed buffers are safe up to
// their last byte.
#include <immintrin.h>

#include "kernels.h"

namespace nyrimgapi::kernels {
namespace {

// Source rows y0 .. y1-1 in turn, each over columns x0 .. x1-1.
template <class Mover>
void MoveRowMajor(const TransposeAreas& a, int y0, int y1, int x0, int x1, Mover move) {
  const ptrdiff_t q = move.bytes();
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = a.SrcRow(y) + x0 * q;
    for (int x = x0; x < x1; ++x, s += q) move(a.DstRow(x) + y * q, s);
  }
}

// Source columns x0 .. x1-1 in turn (one destination row segment each), over rows y0 .. y1-1.
template <class Mover>
void MoveColumnMajor(const TransposeAreas& a, int x0, int x1, int y0, int y1, Mover move) {
  const ptrdiff_t q = move.bytes();
  for (int x = x0; x < x1; ++x) {
    uint8_t* d = a.DstRow(x) + y0 * q;
    for (int y = y0; y < y1; ++y, d += q) move(d, a.SrcRow(y) + x * q);
  }
}

template <int kBytes>
constexpr int kTile = kBytes == 1 ? 16 : 8;

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Two 16-byte loads as the low and the high slot.
inline __m256i LoadSlots(const uint8_t* low, const uint8_t* high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(low)), Load128(high), 1);
}

// Eight vectors of 32-bit units: each slot's 4x4 matrix transposed in place, so that with the
// rows split over the slots (v[i] = row i | row i + 4, columns 0 .. 3, and v[i + 4] the same for
// columns 4 .. 7) v[t] ends up as column t, rows 0 .. 7.
inline void TransposeSlots8x32(__m256i (&v)[8]) {
  for (int h = 0; h < 8; h += 4) {
    const __m256i lo01 = _mm256_unpacklo_epi32(v[h], v[h + 1]);
    const __m256i hi01 = _mm256_unpackhi_epi32(v[h], v[h + 1]);
    const __m256i lo23 = _mm256_unpacklo_epi32(v[h + 2], v[h + 3]);
    const __m256i hi23 = _mm256_unpackhi_epi32(v[h + 2], v[h + 3]);
    v[h] = _mm256_unpacklo_epi64(lo01, lo23);
    v[h + 1] = _mm256_unpackhi_epi64(lo01, lo23);
    v[h + 2] = _mm256_unpacklo_epi64(hi01, hi23);
    v[h + 3] = _mm256_unpackhi_epi64(hi01, hi23);
  }
}

// Four vectors of four 32-bit units each, seen as a 4x4 matrix, transposed by 32-bit and 64-bit
// interleaves: out[t] holds unit t of in[0], in[1], in[2], in[3].
inline void Transpose4x32(const __m128i in[4], __m128i out[4]) {
  const __m128i lo01 = _mm_unpacklo_epi32(in[0], in[1]);
  const __m128i hi01 = _mm_unpackhi_epi32(in[0], in[1]);
  const __m128i lo23 = _mm_unpacklo_epi32(in[2], in[3]);
  const __m128i hi23 = _mm_unpackhi_epi32(in[2], in[3]);
  out[0] = _mm_unpacklo_epi64(lo01, lo23);
  out[1] = _mm_unpackhi_epi64(lo01, lo23);
  out[2] = _mm_unpacklo_epi64(hi01, hi23);
  out[3] = _mm_unpackhi_epi64(hi01, hi23);
}

// Second stage of the one- and two-byte tiles, and the whole four-byte tile: destination rows
// first .. first+3 (byte column col) hold four 32-bit units each; they are transposed in place.
inline void TransposeQuadInPlace(const TransposeAreas& a, int first, ptrdiff_t col) {
  __m128i in[4], out[4];
  for (int g = 0; g < 4; ++g) in[g] = Load128(a.DstRow(first + g) + col);
  Transpose4x32(in, out);
  for (int t = 0; t < 4; ++t) Store128(a.DstRow(first + t) + col, out[t]);
}

template <int kBytes>
void TransposeTileVector(const TransposeAreas& a, int r, int c);

// 16x16 bytes. Stage 1: each group of four source rows is interleaved bytewise, then by 16-bit
// units; vector q of group g (source columns 4q .. 4q+3, rows 4g .. 4g+3) is parked in destination
// row c + 4q + g. Stage 2 transposes each quad of destination rows by 32-bit and 64-bit units.
template <>
void TransposeTileVector<1>(const TransposeAreas& a, int r, int c) {
  for (int g = 0; g < 4; ++g) {
    const int y = r + 4 * g;
    const __m128i r0 = Load128(a.SrcRow(y) + c), r1 = Load128(a.SrcRow(y + 1) + c);
    const __m128i r2 = Load128(a.SrcRow(y + 2) + c), r3 = Load128(a.SrcRow(y + 3) + c);
    const __m128i lo01 = _mm_unpacklo_epi8(r0, r1), hi01 = _mm_unpackhi_epi8(r0, r1);
    const __m128i lo23 = _mm_unpacklo_epi8(r2, r3), hi23 = _mm_unpackhi_epi8(r2, r3);
    Store128(a.DstRow(c + g) + r, _mm_unpacklo_epi16(lo01, lo23));
    Store128(a.DstRow(c + 4 + g) + r, _mm_unpackhi_epi16(lo01, lo23));
    Store128(a.DstRow(c + 8 + g) + r, _mm_unpacklo_epi16(hi01, hi23));
    Store128(a.DstRow(c + 12 + g) + r, _mm_unpackhi_epi16(hi01, hi23));
  }
  for (int q = 0; q < 4; ++q) TransposeQuadInPlace(a, c + 4 * q, r);
}

// 8x8 two-byte pixels. Stage 1: each pair of source rows is interleaved by 16-bit units; half h
// (source columns 4h .. 4h+3) of pair p is parked in destination row c + 4h + p. Stage 2 as above.
template <>
void TransposeTileVector<2>(const TransposeAreas& a, int r, int c) {
  const ptrdiff_t src_col = 2 * static_cast<ptrdiff_t>(c);
  for (int p = 0; p < 4; ++p) {
    const __m128i r0 = Load128(a.SrcRow(r + 2 * p) + src_col);
    const __m128i r1 = Load128(a.SrcRow(r + 2 * p + 1) + src_col);
    Store128(a.DstRow(c + p) + 2 * r, _mm_unpacklo_epi16(r0, r1));
    Store128(a.DstRow(c + 4 + p) + 2 * r, _mm_unpackhi_epi16(r0, r1));
  }
  for (int h = 0; h < 2; ++h) TransposeQuadInPlace(a, c + 4 * h, 2 * static_cast<ptrdiff_t>(r));
}

// 8x8 three-byte pixels. A source row's 24 bytes come as two overlapping 16-byte loads (bytes
// 0 .. 15 and 8 .. 23, so nothing past the tile is touched) and each pixel is widened to a 32-bit
// unit; after the 32-bit transposition the units are narrowed again and the two slots joined
// into 24 bytes, stored as 16 + 8.
template <>
void TransposeTileVector<3>(const TransposeAreas& a, int r, int c) {
  const ptrdiff_t src_col = 3 * static_cast<ptrdiff_t>(c);
  // Pixels 0 .. 3 of a row start at byte 0 of the first load, pixels 4 .. 7 at byte 4 of the second.
  const __m256i widen_first = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1));
  const __m256i widen_second = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1));
  const __m256i narrow = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  // Units 0 .. 2 of each slot side by side; the last two units are not stored.
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  __m256i v[8];
  for (int i = 0; i < 4; ++i) {
    const uint8_t* upper = a.SrcRow(r + i) + src_col;
    const uint8_t* lower = a.SrcRow(r + i + 4) + src_col;
    v[i] = _mm256_shuffle_epi8(LoadSlots(upper, lower), widen_first);
    v[i + 4] = _mm256_shuffle_epi8(LoadSlots(upper + 8, lower + 8), widen_second);
  }
  TransposeSlots8x32(v);
  const ptrdiff_t dst_col = 3 * static_cast<ptrdiff_t>(r);
  for (int t = 0; t < 8; ++t) {
    const __m256i joined = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v[t], narrow), join);
    uint8_t* d = a.DstRow(c + t) + dst_col;
    Store128(d, _mm256_castsi256_si128(joined));
    Store64(d + 16, _mm256_extracti128_si256(joined, 1));
  }
}

// 8x8 four-byte pixels, in registers, stored once.
template <>
void TransposeTileVector<4>(const TransposeAreas& a, int r, int c) {
  const ptrdiff_t src_col = 4 * static_cast<ptrdiff_t>(c);
  __m256i v[8];
  for (int i = 0; i < 4; ++i) {
    const uint8_t* upper = a.SrcRow(r + i) + src_col;
    const uint8_t* lower = a.SrcRow(r + i + 4) + src_col;
    v[i] = LoadSlots(upper, lower);
    v[i + 4] = LoadSlots(upper + 16, lower + 16);
  }
  TransposeSlots8x32(v);
  const ptrdiff_t dst_col = 4 * static_cast<ptrdiff_t>(r);
  for (int t = 0; t < 8; ++t) Store256(a.DstRow(c + t) + dst_col, v[t]);
}

template <int kBytes, KernelPath kPath>
void TransposeTile(const TransposeAreas& a, int r, int c) {
  if constexpr (kPath == KernelPath::Vector) {
    TransposeTileVector<kBytes>(a, r, c);
  } else {
    MoveRowMajor(a, r, r + kTile<kBytes>, c, c + kTile<kBytes>, FixedPixelMove<kBytes>{});
  }
}

// How many tiles ahead along a band the destination lines are requested, and how many bytes
// ahead along each of a band's source rows the source lines are.
constexpr int kPrefetchTiles = 4;
constexpr int kSourceAheadBytes = 256;

// The tiles go in bands of two tile rows across the image, so that each destination row takes
// 2 * kTile pixels at a time (a whole 64-byte line of four-byte pixels) and a line rarely has to
// come back from memory half-written. A band reads its 2 * kTile source rows side by side, more
// streams than the hardware follows, and walks down the destination rows, which it cannot
// predict; so both are requested ahead. Without that, a frame that is not in the caches waits on
// every source and every destination line.
template <int kBytes, KernelPath kPath>
void TransposeTiled(const TransposeAreas& a, int width, int height) {
  constexpr int kT = kTile<kBytes>;
  static_assert(2 * kT * kBytes <= 64, "a band's part of a destination row spans at most two lines");
  constexpr int kSourceAhead = kSourceAheadBytes / kBytes;
  const int wt = width & ~(kT - 1);
  const int ht = height & ~(kT - 1);
  for (int r = 0; r < ht; r += 2 * kT) {
    const bool two_tiles = ht - r >= 2 * kT;
    const int band_rows = (two_tiles ? 2 : 1) * kT;
    const ptrdiff_t last = (ptrdiff_t{r} + band_rows) * kBytes - 1;
    for (int c = 0; c < wt; c += kT) {
      // The prefetches are in the loop itself, because GCC takes a function of nothing but
      // prefetches for one without effects and drops its calls.
      // Destination: only the line of a band's last byte; a band's part of a destination row is
      // at most 64 bytes, so the line before it, if any, was started by the previous band.
      if (wt - c > kPrefetchTiles * kT) {
        for (int t = 0; t < kT; ++t)
          _mm_prefetch(reinterpret_cast<const char*>(a.DstRow(c + kPrefetchTiles * kT + t) + last), _MM_HINT_T0);
      }
      // Source: once per 64 bytes along the band's rows, from each tile that starts a new 64
      // bytes counted from the row's start.
      if ((ptrdiff_t{c} * kBytes) % 64 < kT * kBytes && width - c > kSourceAhead) {
        const ptrdiff_t ahead = (ptrdiff_t{c} + kSourceAhead) * kBytes;
        for (int i = 0; i < band_rows; ++i)
          _mm_prefetch(reinterpret_cast<const char*>(a.SrcRow(r + i) + ahead), _MM_HINT_T0);
      }
      TransposeTile<kBytes, kPath>(a, r, c);
      if (two_tiles) TransposeTile<kBytes, kPath>(a, r + kT, c);
    }
  }
  if (wt < width) MoveRowMajor(a, 0, ht, wt, width, FixedPixelMove<kBytes>{});
  MoveRowMajor(a, ht, height, 0, width, FixedPixelMove<kBytes>{});
}

template <KernelPath kPath>
void TransposeOneByteWide(const TransposeAreas& a, int width, int height) {
  const int w128 = width & ~127, w16 = width & ~15, h16 = height & ~15;
  for (int s = 0; s < w128; s += 128) {
    for (int r = 0; r < h16; r += 16) {
      // The strip's next row block is what the following iteration reads first.
      if (r + 16 < h16) {
        for (int i = 0; i < 16; ++i)
          _mm_prefetch(reinterpret_cast<const char*>(a.SrcRow(r + 16 + i) + s), _MM_HINT_T0);
      }
      for (int c = s; c < s + 128; c += 16) TransposeTile<1, kPath>(a, r, c);
    }
  }
  for (int r = 0; r < h16; r += 16) {
    for (int c = w128; c < w16; c += 16) TransposeTile<1, kPath>(a, r, c);
    MoveColumnMajor(a, w16, width, r, r + 16, FixedPixelMove<1>{});
  }
  MoveColumnMajor(a, 0, width, h16, height, FixedPixelMove<1>{});
}

template <int kBytes>
void TransposeTiledByPath(const TransposeAreas& a, int width, int height, KernelPath path) {
  if (path == KernelPath::Vector)
    TransposeTiled<kBytes, KernelPath::Vector>(a, width, height);
  else
    TransposeTiled<kBytes, KernelPath::Scalar>(a, width, height);
}

}  // namespace

int TransposeOneByte(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height, KernelPath path) {
  const TransposeAreas a{dst, dst_stride, src, src_stride};
  if (width >= 128 && height >= 16) {
    if (path == KernelPath::Vector)
      TransposeOneByteWide<KernelPath::Vector>(a, width, height);
    else
      TransposeOneByteWide<KernelPath::Scalar>(a, width, height);
  } else {
    TransposeTiledByPath<1>(a, width, height, path);
  }
  return 0;
}

void TransposeTwoBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                       int height, KernelPath path) {
  TransposeTiledByPath<2>({dst, dst_stride, src, src_stride}, width, height, path);
}

void TransposeThreeBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                         int height, KernelPath path) {
  TransposeTiledByPath<3>({dst, dst_stride, src, src_stride}, width, height, path);
}

void TransposeFourBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                        int height, KernelPath path) {
  TransposeTiledByPath<4>({dst, dst_stride, src, src_stride}, width, height, path);
}

void TransposeEightBytes(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                         int height) {
  MoveRowMajor({dst, dst_stride, src, src_stride}, 0, height, 0, width, FixedPixelMove<8>{});
}

void TransposeBlocks(uint8_t* dst, int dst_stride, const uint8_t* src, int src_stride, int width,
                     int height, int pixel_bytes) {
  const TransposeAreas a{dst, dst_stride, src, src_stride};
  WithPixelMove(pixel_bytes, [&](auto move) { MoveRowMajor(a, 0, height, 0, width, move); });
}

}  // namespace nyrimgapi::kernels
