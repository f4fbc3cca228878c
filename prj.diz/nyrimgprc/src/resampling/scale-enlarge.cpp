// EnlargeImageNearest and EnlargeImageBilinear: the growing axes of ScaleImage.
//
// Both map pixel centres: destination index i samples the source at (i + 0.5) * s / d, with
// the ratio s / d divided in double precision. Column mappings are tables made once per call
// and every row is table lookups only.
// - Nearest: the source index is that position truncated toward zero and clamped to the image;
//   elements are copied bit for bit, so the kernels differ only by element width. A destination
//   row that maps to the same source row as the one before it is a copy of that row.
// - Bilinear: the position less 0.5, formed with one fused double rounding and then rounded to
//   single precision; its truncation (clamped) is the left or top sample, the next index (at
//   most the last) the right or bottom one, and the weight the single-precision remainder held
//   to [0, 1]. Samples are blended in single precision (double for TYP_REAL64, whose weights are
//   still single-precision values) in the fixed order t = (b w) v, then a u v + t, c u wy + t
//   and d w wy + t, each of the last three a fused multiply-add of a rounded product. Integers
//   round halves away from zero and saturate; reals are stored as computed. TYP_REAL16 has no
//   bilinear kernel (-3).
// A destination that shares pixel memory with its source is refused (-1): the kernels read
// source rows while they write destination rows.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "nyrimgprc/src/resampling/shrink-kernels.h"

namespace nyrimgprc {
namespace {

using simd::Fma;
using simd::LoadAt;
using simd::StoreAt;
using simd::Vec;

// The library's conversion of a floating value to a 32-bit integer: truncation toward zero,
// with NaN and values outside the int32 range becoming -2^31.
template <class R>
int32_t TruncateToInt32(R x) {
  if (x > static_cast<R>(-2147483649.0) && x < static_cast<R>(2147483648.0)) return static_cast<int32_t>(x);
  return INT32_MIN;
}

int32_t ClampIndex(int32_t i, int32_t size) { return std::clamp(i, 0, size - 1); }

double PixelRatio(int32_t source, int32_t destination) {
  return static_cast<double>(source) / static_cast<double>(destination);
}

// The checks that both kernels make, in order: an answer, or nothing when the kernel runs.
std::optional<int> CommonStatus(DizImg* dst, const DizImg* src) {
  if (const int status = ResizePairStatus(dst, src)) return status == kEmptyDestination ? NO_ERRORS : status;
  if (dst->width < src->width || dst->height < src->height) return BAD_ARGS;
  if (dst->width == src->width && dst->height == src->height) return CopyDizImage(dst, src);
  if (dst->memory_kind != src->memory_kind) return BAD_ARGS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  return std::nullopt;
}

// The last check before a kernel writes: no pixel memory shared with the source.
int DisjointStatus(const DizImg* dst, const DizImg* src) {
  const int shared = SharePixelMemory(dst, src);
  return shared < 0 ? shared : shared > 0 ? BAD_ARGS : NO_ERRORS;
}

// ---- Nearest pixel -------------------------------------------------------------------------

template <class E>
int EnlargeNearestPixels(DizImg* dst, const DizImg& src) {
  const int32_t channels = src.channels;
  const double column_ratio = PixelRatio(src.width, dst->width);
  const double row_ratio = PixelRatio(src.height, dst->height);
  const ptrdiff_t n = RowElements(*dst);
  diz::ScratchBuffer offset_table;
  if (const int status = offset_table.AcquireElements<int32_t>(static_cast<size_t>(n))) return status;
  int32_t* const offsets = offset_table.as<int32_t>();
  for (int32_t x = 0; x < dst->width; ++x) {
    const int32_t sx = ClampIndex(TruncateToInt32((x + 0.5) * column_ratio), src.width);
    for (int32_t k = 0; k < channels; ++k) offsets[static_cast<size_t>(x) * channels + k] = sx * channels + k;
  }
  const size_t row_bytes = static_cast<size_t>(GetDizImageBytesPerLine(dst));
  int32_t previous = -1;
  const uint8_t* previous_row = nullptr;
  for (int32_t y = 0; y < dst->height; ++y) {
    uint8_t* out = GetDizImageLine(dst, y);
    if (out == nullptr) return INTERNAL_ERROR;
    const int32_t sy = ClampIndex(TruncateToInt32((y + 0.5) * row_ratio), src.height);
    if (sy == previous) {
      std::memcpy(out, previous_row, row_bytes);
    } else {
      const uint8_t* in = GetDizImageLine(&src, sy);
      if (in == nullptr) return INTERNAL_ERROR;
      for (ptrdiff_t j = 0; j < n; ++j)
        StoreAt(out, j * static_cast<ptrdiff_t>(sizeof(E)),
                LoadAt<E>(in, offsets[j] * static_cast<ptrdiff_t>(sizeof(E))));
      previous = sy;
    }
    previous_row = out;
  }
  return NO_ERRORS;
}

// ---- Bilinear ------------------------------------------------------------------------------

template <class T>
using Work = std::conditional_t<std::is_same_v<T, double>, double, float>;

// One axis position: the two sample indices and the weight of the second.
struct Sample {
  int32_t low;
  int32_t high;
  float weight;
};

Sample SampleAt(int32_t i, double ratio, int32_t size) {
  const float position = static_cast<float>(std::fma(i + 0.5, ratio, -0.5));
  const int32_t low = ClampIndex(TruncateToInt32(position), size);
  const float weight = position - static_cast<float>(low);
  return {low, std::min(low + 1, size - 1), weight > 0.0f ? std::min(weight, 1.0f) : 0.0f};
}

template <class T, class W>
T StoreBlended(W t) {
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(t);
  else if constexpr (std::is_unsigned_v<T>)
    return TruncateSaturate<T>(t + W(0.5));
  else
    return TruncateSaturate<T>(t >= 0 ? t + W(0.5) : t - W(0.5));
}

template <class W>
inline constexpr ptrdiff_t kSlots = simd::kSlots<W>;

// Integers of up to 32 bits convert eight at a time as they do one at a time (exactly, or for
// int32 rounded to nearest either way); the other types convert one at a time.
template <class T>
inline constexpr bool kVectorConversion =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint16_t> ||
    std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>;

// Eight elements widened to int32 slots.
template <class T>
__m256i EightAsInt32(const T* in) {
  if constexpr (sizeof(T) == 1) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
    return std::is_signed_v<T> ? _mm256_cvtepi8_epi32(bytes) : _mm256_cvtepu8_epi32(bytes);
  } else if constexpr (sizeof(T) == 2) {
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    return std::is_signed_v<T> ? _mm256_cvtepi16_epi32(words) : _mm256_cvtepu16_epi32(words);
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  }
}

template <class T, bool kVector>
void ConvertRow(Work<T>* out, const T* in, ptrdiff_t n) {
  using W = Work<T>;
  ptrdiff_t i = 0;
  if constexpr (kVector && kVectorConversion<T>) {
    for (; i + 8 <= n; i += 8) StoreAt(out, i, _mm256_cvtepi32_ps(EightAsInt32(in + i)));
  }
  for (; i < n; ++i) out[i] = static_cast<W>(LoadAt<T>(in, i));
}

// Where the slots of one side (left or right samples) of a vector block come from: when the
// block's offsets lie within one vector's reach, a vector read at `base` and a permutation of
// its 32-bit slots; otherwise (kScattered) element by element. Enlarging moves at most one
// source pixel per destination pixel, so only blocks of wide pixels scatter.
struct SideBlocks {
  static constexpr int32_t kScattered = -1;
  int32_t* base;
  int32_t* permutation;  // 8 slots of 32 bits per block
};

// The int32 of one side's blocks for n offsets: a base and 8 permutation slots per block.
template <class W>
constexpr ptrdiff_t SideTableElements(ptrdiff_t n) {
  return 9 * (n / kSlots<W>);
}

// The side blocks of the n offsets, laid into `table` of SideTableElements.
template <class W>
SideBlocks MakeSideBlocks(const int32_t* offsets, ptrdiff_t n, int32_t* table) {
  constexpr int kWordsPerSlot = static_cast<int>(sizeof(W) / 4);
  const size_t blocks = static_cast<size_t>(n / kSlots<W>);
  SideBlocks side{table, table + blocks};
  for (size_t b = 0; b < blocks; ++b) {
    const int32_t* const first = offsets + static_cast<ptrdiff_t>(b) * kSlots<W>;
    const auto [low, high] = std::minmax_element(first, first + kSlots<W>);
    if (*high - *low >= kSlots<W>) {
      side.base[b] = SideBlocks::kScattered;
      continue;
    }
    side.base[b] = *low;
    for (ptrdiff_t i = 0; i < kSlots<W>; ++i)
      for (int w = 0; w < kWordsPerSlot; ++w)
        side.permutation[b * 8 + static_cast<size_t>(i * kWordsPerSlot + w)] = (first[i] - *low) * kWordsPerSlot + w;
  }
  return side;
}

template <class T>
struct BilinearColumns {
  ptrdiff_t n;  // destination row elements
  int32_t* left;
  int32_t* right;
  Work<T>* weight;
  Work<T>* complement;
  SideBlocks left_blocks;
  SideBlocks right_blocks;
};

// int32 and working-type elements of the column tables of n destination row elements.
template <class W>
constexpr ptrdiff_t ColumnIndexElements(ptrdiff_t n) {
  return 2 * n + 2 * SideTableElements<W>(n);
}
constexpr ptrdiff_t ColumnWeightElements(ptrdiff_t n) { return 2 * n; }

// The column tables, laid into `indices` and `weights` of the sizes above.
template <class T>
BilinearColumns<T> MakeColumns(const DizImg& dst, const DizImg& src, int32_t* indices, Work<T>* weights) {
  using W = Work<T>;
  const int32_t channels = src.channels;
  const ptrdiff_t n = RowElements(dst);
  BilinearColumns<T> columns{n, indices, indices + n, weights, weights + n, {}, {}};
  const double ratio = PixelRatio(src.width, dst.width);
  for (int32_t x = 0; x < dst.width; ++x) {
    const Sample s = SampleAt(x, ratio, src.width);
    for (int32_t k = 0; k < channels; ++k) {
      const ptrdiff_t j = static_cast<ptrdiff_t>(x) * channels + k;
      columns.left[j] = s.low * channels + k;
      columns.right[j] = s.high * channels + k;
      columns.weight[j] = s.weight;
      columns.complement[j] = 1.0f - s.weight;
    }
  }
  columns.left_blocks = MakeSideBlocks<W>(columns.left, n, indices + 2 * n);
  columns.right_blocks = MakeSideBlocks<W>(columns.right, n, indices + 2 * n + SideTableElements<W>(n));
  return columns;
}

// The samples of block b of one side from a converted row.
template <class W>
[[gnu::always_inline]] inline Vec<W> BlockSamples(const W* row, const SideBlocks& side, const int32_t* offsets,
                                                  size_t b) {
  const int32_t base = side.base[b];
  if (base == SideBlocks::kScattered) {
    Vec<W> slots{};
    for (ptrdiff_t i = 0; i < kSlots<W>; ++i) slots[i] = row[offsets[b * kSlots<W> + static_cast<size_t>(i)]];
    return slots;
  }
  const __m256i permutation = LoadAt<__m256i>(side.permutation, static_cast<ptrdiff_t>(b) * 8);
  return reinterpret_cast<Vec<W>>(_mm256_permutevar8x32_ps(LoadAt<__m256>(row, base), permutation));
}

// A source row's rounded products of the blend: a u at the left samples and b w at the right
// ones. They depend on the row and the column only, so each row forms them once for all the
// destination rows that blend it.
template <class W>
struct ProductRow {
  int32_t row = -1;
  W* left = nullptr;   // a u
  W* right = nullptr;  // b w
};

template <class T, bool kVector>
void FormProducts(ProductRow<Work<T>>& products, const Work<T>* converted, const BilinearColumns<T>& columns) {
  using W = Work<T>;
  // Local copies: the stores go through memcpy and might otherwise alias the tables' fields.
  W* const left = products.left;
  W* const right = products.right;
  const W* const weight = columns.weight;
  const W* const complement = columns.complement;
  const int32_t* const left_offsets = columns.left;
  const int32_t* const right_offsets = columns.right;
  const ptrdiff_t n = columns.n;
  ptrdiff_t j = 0;
  if constexpr (kVector) {
    for (size_t b = 0; j + kSlots<W> <= n; j += kSlots<W>, ++b) {
      StoreAt(left, j, BlockSamples(converted, columns.left_blocks, left_offsets, b) * LoadAt<Vec<W>>(complement, j));
      StoreAt(right, j, BlockSamples(converted, columns.right_blocks, right_offsets, b) * LoadAt<Vec<W>>(weight, j));
    }
  }
  for (; j < n; ++j) {
    left[j] = converted[left_offsets[j]] * complement[j];
    right[j] = converted[right_offsets[j]] * weight[j];
  }
}

// t = (b w) v, then (a u) v + t, (c u) wy + t, (d w) wy + t with one rounding each; V is the
// working type or a vector of it.
template <class V>
V Blend(V top_left, V top_right, V bottom_left, V bottom_right, V wy, V v) {
  V t = top_right * v;
  t = Fma(top_left, v, t);
  t = Fma(bottom_left, wy, t);
  return Fma(bottom_right, wy, t);
}

template <class T, bool kVector>
void BlendRow(T* out, const ProductRow<Work<T>>& top, const ProductRow<Work<T>>& bottom, ptrdiff_t n, Work<T> wy,
              Work<T> v) {
  using W = Work<T>;
  const auto blend = [&](ptrdiff_t j) {
    return Blend(LoadAt<Vec<W>>(top.left, j), LoadAt<Vec<W>>(top.right, j), LoadAt<Vec<W>>(bottom.left, j),
                 LoadAt<Vec<W>>(bottom.right, j), simd::Splat(wy), simd::Splat(v));
  };
  ptrdiff_t j = 0;
  if constexpr (kVector && std::is_same_v<T, uint8_t>) {
    // t + 0.5 held to [0, 255] (NaN to 0) and truncated: TruncateSaturate's answer for every t.
    const auto to_int = [&](ptrdiff_t i) {
      const __m256 x = _mm256_add_ps(reinterpret_cast<__m256>(blend(i)), _mm256_set1_ps(0.5f));
      return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
    };
    for (; j + 32 <= n; j += 32) {
      const __m256i words0 = _mm256_packus_epi32(to_int(j), to_int(j + 8));
      const __m256i words1 = _mm256_packus_epi32(to_int(j + 16), to_int(j + 24));
      const __m256i bytes = _mm256_packus_epi16(words0, words1);
      StoreAt(out, j, _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    }
  }
  if constexpr (kVector) {
    for (; j + kSlots<W> <= n; j += kSlots<W>) {
      const Vec<W> t = blend(j);
      if constexpr (std::is_same_v<T, W>) {
        StoreAt(out, j, t);
      } else {
        for (ptrdiff_t i = 0; i < kSlots<W>; ++i) StoreAt(out, j + i, StoreBlended<T>(t[i]));
      }
    }
  }
  for (; j < n; ++j)
    StoreAt(out, j, StoreBlended<T>(Blend(top.left[j], top.right[j], bottom.left[j], bottom.right[j], wy, v)));
}

template <class T, bool kVector>
int EnlargeBilinearPixels(DizImg* dst, const DizImg& src) {
  using W = Work<T>;
  const ptrdiff_t n = RowElements(*dst);
  const ptrdiff_t source_elements = RowElements(src);
  // The column tables, two product rows, and a source row in the working type with room for a
  // whole vector read from its last element; all had before the first row is written.
  diz::ScratchBuffer index_table, work_lines;
  if (const int status = index_table.AcquireElements<int32_t>(static_cast<size_t>(ColumnIndexElements<W>(n))))
    return status;
  if (const int status = work_lines.AcquireElements<W>(
          static_cast<size_t>(ColumnWeightElements(n) + 4 * n + source_elements + kSlots<W>)))
    return status;
  W* const lines = work_lines.as<W>();
  const BilinearColumns<T> columns = MakeColumns<T>(*dst, src, index_table.as<int32_t>(), lines);
  ProductRow<W> rows[2];
  W* const products = lines + ColumnWeightElements(n);
  for (int r = 0; r < 2; ++r) rows[r] = {-1, products + 2 * r * n, products + (2 * r + 1) * n};
  W* const converted = products + 4 * n;
  // The products of rows y0 and y1; consecutive destination rows mostly share them.
  const auto fetch = [&](int32_t sy, int32_t keep) -> const ProductRow<W>* {
    for (const ProductRow<W>& row : rows)
      if (row.row == sy) return &row;
    ProductRow<W>& slot = rows[0].row != keep ? rows[0] : rows[1];
    const uint8_t* in = GetDizImageLine(&src, sy);
    if (in == nullptr) return nullptr;
    ConvertRow<T, kVector>(converted, reinterpret_cast<const T*>(in), source_elements);
    FormProducts<T, kVector>(slot, converted, columns);
    slot.row = sy;
    return &slot;
  };
  const double ratio = PixelRatio(src.height, dst->height);
  for (int32_t y = 0; y < dst->height; ++y) {
    const Sample s = SampleAt(y, ratio, src.height);
    const ProductRow<W>* top = fetch(s.low, s.high);
    const ProductRow<W>* bottom = fetch(s.high, s.low);
    uint8_t* out = GetDizImageLine(dst, y);
    if (top == nullptr || bottom == nullptr || out == nullptr) return INTERNAL_ERROR;
    BlendRow<T, kVector>(reinterpret_cast<T*>(out), *top, *bottom, n, static_cast<W>(s.weight),
                         static_cast<W>(1.0f - s.weight));
  }
  return NO_ERRORS;
}

using EnlargeKernel = int (*)(DizImg* dst, const DizImg& src);

template <bool kVector>
constexpr auto kBilinearKernels = MakeTypeTable<EnlargeKernel>([](auto tag) -> EnlargeKernel {
  return &EnlargeBilinearPixels<typename decltype(tag)::type, kVector>;
});

EnlargeKernel NearestKernelOf(int type) {
  return ByElementWord(type,
                       [](auto tag) -> EnlargeKernel { return &EnlargeNearestPixels<typename decltype(tag)::type>; });
}

}  // namespace

int EnlargeImageNearest(DizImg* dst, const DizImg* src) {
  if (const std::optional<int> answer = CommonStatus(dst, src)) return *answer;
  const EnlargeKernel kernel = NearestKernelOf(dst->element_type);
  if (kernel == nullptr) return NOT_IMPLEMENTED;
  if (const int status = DisjointStatus(dst, src)) return status;
  return kernel(dst, *src);
}

template <bool kVector>
int EnlargeImageBilinear(DizImg* dst, const DizImg* src) {
  if (const std::optional<int> answer = CommonStatus(dst, src)) return *answer;
  const int type = dst->element_type;
  if (type < 0 || type >= TYP_COUNT || kBilinearKernels<kVector>[static_cast<size_t>(type)] == nullptr)
    return NOT_IMPLEMENTED;
  if (const int status = DisjointStatus(dst, src)) return status;
  return kBilinearKernels<kVector>[static_cast<size_t>(type)](dst, *src);
}

template int EnlargeImageBilinear<true>(DizImg* dst, const DizImg* src);
template int EnlargeImageBilinear<false>(DizImg* dst, const DizImg* src);

}  // namespace nyrimgprc
