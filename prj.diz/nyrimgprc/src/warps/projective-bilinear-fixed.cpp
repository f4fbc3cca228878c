// Fixed-point bilinear warp of TYP_UINT8 images (mediumPrecision above 0): positions quantised to
// 1/32 pixel, the four neighbours blended with Q15 integer weights from a constant table.
//
// Per pixel, with the row and column terms of the shared frame: s = 32 / D, qx = fma(X, s, -16),
// qy = fma(Y, s, -16), converted to int32 by truncation (NaN and out-of-range values give
// INT32_MIN, which is outside); x0 = qx >> 5, fx = qx & 31, y0 and fy likewise.
// - Inside (all four neighbours in the source): per channel (w00 p00 + w10 p10 + w01 p01 +
//   w11 p11 + 16384) >> 15 with the weights of entry 32 fy + fx.
// - Outside (x0 >= W, x0 + 1 < 0, y0 >= H or y0 + 1 < 0): the fill pixel, or nothing.
// - Partly inside: missing neighbours take the fill bytes, or are dropped without a fill; with S
//   the weight sum of those taken (0 counting as 1), (sum + S / 2) / S. A pixel whose taken
//   neighbours all weigh 0 thus gets 0 in every channel.
// The inner span of the span strategy rounds qx and qy to nearest (ties to even) instead of
// truncating, so a pixel there may sit one 1/32 step from its truncated position: this path
// alone gives different pixels to destinations 24 and 25 wide.
// The strategy is the shared frame's, but a source one pixel wide or high always takes the
// guarded strategy, and the convexity test is this path's own plain single-precision formula.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/warps/projective-fixed.h"
#include "nyrimgprc/src/warps/projective-geometry.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {

namespace {

constexpr std::array<uint16_t, 4096> MakeInterTab() {
  std::array<uint16_t, 4096> tab{};
  for (int fy = 0; fy < 32; ++fy)
    for (int fx = 0; fx < 32; ++fx) {
      const int e = 4 * (fy * 32 + fx);
      tab[e + 0] = static_cast<uint16_t>(32 * (32 - fx) * (32 - fy));
      tab[e + 1] = static_cast<uint16_t>(32 * fx * (32 - fy));
      tab[e + 2] = static_cast<uint16_t>(32 * (32 - fx) * fy);
      tab[e + 3] = static_cast<uint16_t>(32 * fx * fy);
    }
  return tab;
}

constexpr std::array<uint16_t, 4096> kInterTab = MakeInterTab();

constexpr std::array<int16_t, 16384> MakeInterTabI4() {
  std::array<int16_t, 16384> tab{};
  for (int e = 0; e < 1024; ++e) {
    // 32768 does not fit int16; (32767 a + b + 16384) >> 15 is still a for any bytes a, b.
    const int16_t w00 = e == 0 ? int16_t{32767} : static_cast<int16_t>(kInterTab[4 * e]);
    const int16_t w10 = e == 0 ? int16_t{1} : static_cast<int16_t>(kInterTab[4 * e + 1]);
    for (int k = 0; k < 4; ++k) {
      tab[16 * e + 2 * k] = w00;
      tab[16 * e + 2 * k + 1] = w10;
      tab[16 * e + 8 + 2 * k] = static_cast<int16_t>(kInterTab[4 * e + 2]);
      tab[16 * e + 8 + 2 * k + 1] = static_cast<int16_t>(kInterTab[4 * e + 3]);
    }
  }
  return tab;
}

constexpr std::array<int16_t, 16384> kInterTabI4 = MakeInterTabI4();

// The plain single-precision test of the diagonals' crossing on corners P1 .. P4.
bool IsConvexFixed(const Quadrilateral& q) {
  const float x1 = q[0], y1 = q[1], x2 = q[2], y2 = q[3], x3 = q[4], y3 = q[5], x4 = q[6], y4 = q[7];
  const float e = (x4 - x2) * (y1 - y3) + (y2 - y4) * (x1 - x3);
  const float t = ((x4 - x2) * y1 + (y2 - y4) * x1 + y4 * x2 - x4 * y2) / e;
  const float s = ((x3 - x2) * y1 + (y2 - y3) * x1 + y3 * x2 - x3 * y2) / e;
  // A NaN fails every comparison.
  return t >= 0.0f && t <= 1.0f && s >= 0.0f && s <= 1.0f;
}

uint8_t ScalarRule(const uint8_t* p00, const uint8_t* p01, int32_t channels, const uint16_t* w, int32_t k) {
  const uint32_t sum = w[0] * uint32_t{p00[k]} + w[1] * uint32_t{p00[channels + k]} + w[2] * uint32_t{p01[k]} +
                       w[3] * uint32_t{p01[channels + k]};
  return static_cast<uint8_t>((sum + 16384) >> 15);
}

struct FixedSampler {
  const ProjectiveFrame& frame;
  const uint8_t* source;
  ptrdiff_t stride;
  int32_t width, height, channels;
  const uint8_t* fill;
  ptrdiff_t* offsets;
  uint16_t* indices;

  uint8_t* At(uint8_t* row, int32_t x) const { return row + static_cast<ptrdiff_t>(x) * channels; }
  ptrdiff_t Offset(int32_t x0, int32_t y0) const {
    return static_cast<ptrdiff_t>(y0) * stride + static_cast<ptrdiff_t>(x0) * channels;
  }

  void Outside(uint8_t* row, int32_t begin, int32_t end) const {
    if (fill == nullptr) return;
    for (int32_t x = begin; x < end; ++x) std::memcpy(At(row, x), fill, static_cast<size_t>(channels));
  }
  void ZeroDenominator(uint8_t*, int32_t) const {}

  void Inside(uint8_t* out, ptrdiff_t offset, uint32_t index) const {
    const uint8_t* p00 = source + offset;
    const uint16_t* w = &kInterTab[4 * index];
    for (int32_t k = 0; k < channels; ++k) out[k] = ScalarRule(p00, p00 + stride, channels, w, k);
  }

  void Sample(uint8_t* out, int32_t qx, int32_t qy) const {
    const int32_t x0 = qx >> 5, y0 = qy >> 5;
    const uint32_t index = static_cast<uint32_t>((qy & 31) * 32 + (qx & 31));
    if (x0 >= 0 && x0 + 1 < width && y0 >= 0 && y0 + 1 < height) return Inside(out, Offset(x0, y0), index);
    if (x0 >= width || x0 + 1 < 0 || y0 >= height || y0 + 1 < 0) {
      if (fill != nullptr) std::memcpy(out, fill, static_cast<size_t>(channels));
      return;
    }
    const bool left = x0 >= 0, right = x0 + 1 < width, top = y0 >= 0, bottom = y0 + 1 < height;
    const uint8_t* p[4] = {left && top ? source + Offset(x0, y0) : fill,
                           right && top ? source + Offset(x0 + 1, y0) : fill,
                           left && bottom ? source + Offset(x0, y0 + 1) : fill,
                           right && bottom ? source + Offset(x0 + 1, y0 + 1) : fill};
    const uint16_t* w = &kInterTab[4 * index];
    uint32_t weights = 0;
    for (int i = 0; i < 4; ++i)
      if (p[i] != nullptr) weights += w[i];
    if (weights == 0) weights = 1;
    for (int32_t k = 0; k < channels; ++k) {
      uint32_t sum = 0;
      for (int i = 0; i < 4; ++i)
        if (p[i] != nullptr) sum += w[i] * uint32_t{p[i][k]};
      out[k] = static_cast<uint8_t>((sum + (weights >> 1)) / weights);
    }
  }

  void Pixel(uint8_t* row, int32_t x, const RowTerms& t) const {
    const ColumnTerms& c = frame.columns[x];
    const float s = 32.0f / (t.rd + c.ds);
    Sample(At(row, x), TruncateToInt32(std::fma(t.rx + c.xs, s, -16.0f)),
           TruncateToInt32(std::fma(t.ry + c.ys, s, -16.0f)));
  }

  // Four inner columns: rounded positions into the offsets and indices. A position that would
  // still reach outside the source (corners rounded against the margin) takes the per-pixel
  // rule instead and is marked with index 0xffff.
  void Positions(uint8_t* row, int32_t x, const RowTerms& t) const {
    const float* g = frame.groups + 3 * static_cast<ptrdiff_t>(x);
    const __m128 s = _mm_div_ps(_mm_set1_ps(32.0f), _mm_add_ps(_mm_set1_ps(t.rd), _mm_loadu_ps(g + 8)));
    const __m128 m16 = _mm_set1_ps(-16.0f);
    const __m128i qx = _mm_cvtps_epi32(_mm_fmadd_ps(_mm_add_ps(_mm_set1_ps(t.rx), _mm_loadu_ps(g)), s, m16));
    const __m128i qy = _mm_cvtps_epi32(_mm_fmadd_ps(_mm_add_ps(_mm_set1_ps(t.ry), _mm_loadu_ps(g + 4)), s, m16));
    const __m128i x0 = _mm_srai_epi32(qx, 5), y0 = _mm_srai_epi32(qy, 5);
    const __m128i thirty_one = _mm_set1_epi32(31);
    const __m128i index = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(qy, thirty_one), 5), _mm_and_si128(qx, thirty_one));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(indices + x), _mm_packus_epi32(index, index));
    // Inside: 0 <= x0 < W - 1 and 0 <= y0 < H - 1, as unsigned comparisons.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i x_in = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(width - 1) ^ 0x80000000u)),
                                         _mm_xor_si128(x0, flip));
    const __m128i y_in = _mm_cmpgt_epi32(_mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(height - 1) ^ 0x80000000u)),
                                         _mm_xor_si128(y0, flip));
    // The offsets exactly in 64 bits, whatever the stride's sign or size.
    const __m256i offset = _mm256_add_epi64(_mm256_mul_epi32(_mm256_cvtepi32_epi64(y0), _mm256_set1_epi64x(stride)),
                                            _mm256_mul_epi32(_mm256_cvtepi32_epi64(x0), _mm256_set1_epi64x(channels)));
    static_assert(sizeof(ptrdiff_t) == 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + x), offset);
    const int inside = _mm_movemask_ps(_mm_castsi128_ps(_mm_and_si128(x_in, y_in)));
    if (inside == 0xf) return;
    alignas(16) int32_t qxs[4], qys[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(qxs), qx);
    _mm_store_si128(reinterpret_cast<__m128i*>(qys), qy);
    for (int j = 0; j < 4; ++j)
      if ((inside & (1 << j)) == 0) {
        indices[x + j] = 0xffff;
        Sample(At(row, x + j), qxs[j], qys[j]);
      }
  }
  // ProduceRows asks for it, but hands this sampler no span rows: those run through
  // ProduceFixedRows, which follows the positions of a whole span with InnerSpan.
  void Group(uint8_t* row, int32_t x, const RowTerms& t) const { Positions(row, x, t); }

  void InnerSpan(uint8_t* row, int32_t begin, int32_t end) const {
    // Runs of positions that stayed inside go to the vector kernel; the rest is the scalar rule.
    int32_t x = begin;
    while (x < end) {
      if (indices[x] == 0xffff) {
        ++x;
        continue;
      }
      int32_t run_end = x;
      while (run_end < end && indices[run_end] != 0xffff) ++run_end;
      const int32_t done = BilinearInterpolateLineUint8MediumPrecision(At(row, x), source, offsets + x, indices + x,
                                                                      channels, stride, run_end - x);
      for (int32_t i = x + done; i < run_end; ++i) Inside(At(row, i), offsets[i], indices[i]);
      x = run_end;
    }
  }
};

// Rows under the frame's strategy; the span strategy fills positions and then runs the span.
void ProduceFixedRows(const ProjectiveFrame& frame, const DizImg& dst, const FixedSampler& sampler) {
  if (frame.strategy != RowStrategy::kSpan) {
    FixedSampler copy = sampler;
    ProduceRows(frame, dst, copy);
    return;
  }
  for (int32_t y = 0; y < dst.height; ++y) {
    const RowTerms terms = frame.Row(y);
    int32_t spans[4];
    ProjectiveTransform_RowSpans(spans, dst.width, frame.outer, frame.inner, terms.v);
    uint8_t* row = GetDizImageLine(&dst, y, BO_VOID, nullptr);
    sampler.Outside(row, 0, spans[kOuterStart]);
    for (int32_t x = spans[kOuterStart]; x < spans[kInnerStart]; ++x) sampler.Pixel(row, x, terms);
    for (int32_t x = spans[kInnerStart]; x < spans[kInnerEnd]; x += 4) sampler.Positions(row, x, terms);
    sampler.InnerSpan(row, spans[kInnerStart], spans[kInnerEnd]);
    for (int32_t x = spans[kInnerEnd]; x < spans[kOuterEnd]; ++x) sampler.Pixel(row, x, terms);
    sampler.Outside(row, spans[kOuterEnd], dst.width);
  }
}

uint32_t Load4(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The channels of one pixel and of its right neighbour as four int32 slots of (left, right)
// 16-bit pairs. Three channels read the right neighbour from the byte before it, so that no
// load reaches past the neighbour's last byte.
template <int kChannels>
__m128i Pairs(const uint8_t* left) {
  const uint32_t a = Load4(left);
  const uint32_t b = kChannels == 4 ? Load4(left + 4) : Load4(left + 2) >> 8;
  return _mm_cvtepu8_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b))));
}

template <int kChannels>
void PixelsOf3Or4(uint8_t* out, const uint8_t* source, const ptrdiff_t* offsets, const uint16_t* indices,
                  ptrdiff_t stride, int32_t count) {
  const __m128i round = _mm_set1_epi32(16384);
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t* p = source + offsets[x];
    const int16_t* w = kInterTabI4.data() + 16 * indices[x];
    const __m128i sum = _mm_add_epi32(
        _mm_madd_epi16(Pairs<kChannels>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))),
        _mm_madd_epi16(Pairs<kChannels>(p + stride), _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
    const __m128i v = _mm_srai_epi32(_mm_add_epi32(sum, round), 15);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
    const auto packed = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(out + static_cast<ptrdiff_t>(x) * kChannels, &packed, kChannels);
  }
}

}  // namespace

const uint16_t* bilinearInterTab = kInterTab.data();
const int16_t* bilinearInterTab_i4 = kInterTabI4.data();

int32_t BilinearInterpolateLineUint8MediumPrecision(uint8_t* out, const uint8_t* source, const ptrdiff_t* offsets,
                                                    const uint16_t* indices, int32_t channels, ptrdiff_t stride,
                                                    int32_t count) {
  if ((channels != 1 && channels != 3 && channels != 4) || stride > 32768) return 0;
  if (channels == 1) {
    const int32_t done = count & ~7;
    const __m256i round8 = _mm256_set1_epi32(16384);
    // Entry e's (w00, w10) is int32 8 e of the table, its (w01, w11) int32 8 e + 4.
    const auto* weights = reinterpret_cast<const int*>(kInterTabI4.data());
    for (int32_t x = 0; x < done; x += 8) {
      alignas(16) uint16_t top[8], bottom[8];
      for (int j = 0; j < 8; ++j) {
        const uint8_t* p = source + offsets[x + j];
        std::memcpy(&top[j], p, 2);
        std::memcpy(&bottom[j], p + stride, 2);
      }
      const __m256i entry = _mm256_slli_epi32(
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + x))), 3);
      const __m256i wtop = _mm256_i32gather_epi32(weights, entry, 4);
      const __m256i wbottom = _mm256_i32gather_epi32(weights + 4, entry, 4);
      const __m256i sum = _mm256_add_epi32(
          _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(top))), wtop),
          _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(bottom))), wbottom));
      const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sum, round8), 15);
      const __m128i w16 = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(w16, w16));
    }
    return done;
  }
  // Three channels leave at least one pixel to the caller, as the form whose stores ran into the
  // next pixel needed; the bytes are the same either way.
  if (channels == 4) {
    PixelsOf3Or4<4>(out, source, offsets, indices, stride, count & ~3);
    return count & ~3;
  }
  const int32_t done = count >= 1 ? 4 * ((count - 1) / 4) : 0;
  PixelsOf3Or4<3>(out, source, offsets, indices, stride, done);
  return done;
}

template <>
int ProjectiveTransform_BilinearMediumPrecision<unsigned char>(const DizImg& dst, const DizImg& src,
                                                              const double matrix[3][3], const uint8_t* fill) {
  ProjectiveFrame frame;
  DescribeProjectiveFrame(&frame, matrix, dst, src);
  if (frame.invertible) frame.convex = IsConvexFixed(frame.outer) && IsConvexFixed(frame.inner);
  if (dst.width <= kGuardedWidth || src.width <= 1 || src.height <= 1 || !frame.invertible ||
      !DenominatorKeepsSign(frame.m, dst.width, dst.height))
    frame.strategy = RowStrategy::kGuarded;
  else
    frame.strategy = frame.convex ? RowStrategy::kSpan : RowStrategy::kChecked;
  diz::ScratchBuffer columns, groups, offset_block, index_block;
  if (const int status = LeaseColumnTables(&frame, &columns, &groups)) return status;
  ptrdiff_t* offsets = nullptr;
  uint16_t* indices = nullptr;
  if (frame.strategy == RowStrategy::kSpan) {
    const size_t grouped = static_cast<size_t>(dst.width) & ~size_t{3};
    offsets = TakeTable<ptrdiff_t>(&offset_block, grouped);
    indices = TakeTable<uint16_t>(&index_block, grouped);
    if (offsets == nullptr || indices == nullptr) return NO_MEMORY;
  }
  const FixedSampler sampler{frame,   src.data, static_cast<ptrdiff_t>(src.stride), src.width, src.height,
                             dst.channels, fill, offsets, indices};
  ProduceFixedRows(frame, dst, sampler);
  return NO_ERRORS;
}

template <>
bool ProjectiveTransform_BilinearMediumPrecisionIsImplemented<unsigned char>() {
  return true;
}

}  // namespace nyrimgprc::warp
