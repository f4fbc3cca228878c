// Transposition kernels for pixels of a whole number of bytes.
//
// Destination pixel (y, x) = source pixel (x, y). One-, two- and four-byte pixels go in square
// tiles (16, 8 and 4 pixels) with 128-bit interleaves; the one- and two-byte tiles take two
// stages and keep the first stage's vectors in the tile's own destination bytes, so these
// kernels need a destination apart from the source. What the tiles do not cover moves pixel by
// pixel: first the columns right of the tiles for the tiled rows, then the rows below them.
// Wide one-byte images go in strips of 128 columns, so that at most 128 destination rows are
// in use while a strip goes down the image. Eight-byte and other pixel sizes move pixel by pixel.
// All 128-bit loads and stores lie inside the rows' pixel bytes: packed buffers are safe up to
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
constexpr int kTile = kBytes == 1 ? 16 : kBytes == 2 ? 8 : 4;

inline __m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store128(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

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

// 4x4 four-byte pixels, in registers, stored once.
template <>
void TransposeTileVector<4>(const TransposeAreas& a, int r, int c) {
  __m128i in[4], out[4];
  for (int g = 0; g < 4; ++g) in[g] = Load128(a.SrcRow(r + g) + 4 * static_cast<ptrdiff_t>(c));
  Transpose4x32(in, out);
  for (int t = 0; t < 4; ++t) Store128(a.DstRow(c + t) + 4 * static_cast<ptrdiff_t>(r), out[t]);
}

template <int kBytes, KernelPath kPath>
void TransposeTile(const TransposeAreas& a, int r, int c) {
  if constexpr (kPath == KernelPath::Vector) {
    TransposeTileVector<kBytes>(a, r, c);
  } else {
    MoveRowMajor(a, r, r + kTile<kBytes>, c, c + kTile<kBytes>, FixedPixelMove<kBytes>{});
  }
}

template <int kBytes, KernelPath kPath>
void TransposeTiled(const TransposeAreas& a, int width, int height) {
  constexpr int kT = kTile<kBytes>;
  const int wt = width & ~(kT - 1);
  const int ht = height & ~(kT - 1);
  for (int r = 0; r < ht; r += kT)
    for (int c = 0; c < wt; c += kT) TransposeTile<kBytes, kPath>(a, r, c);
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
