// The one conditional-combine kernel template and the pieces it is made of: relations, key
// traits (plain or absolute value) and the row step for each pixel move width. Included only
// by the files that instantiate the kernel table, one per key group.
#ifndef NYRIMGPRC_SRC_COMBINE_COMBINE_KERNEL_TEMPLATE_H
#define NYRIMGPRC_SRC_COMBINE_COMBINE_KERNEL_TEMPLATE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/src/combine/combine-kernels.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::combine {

// ---- Relations: key1 R key2, on scalars (bool) and on vectors (slot masks) -----------------

// The C++ comparisons are the rules themselves: unsigned or two's complement in the key's own
// width, and for reals the ordered IEEE comparisons (false with a NaN) and the unordered !=.
// Greater and greater-or-equal are less and less-or-equal with the keys exchanged, NaN included
// (the mirror rule), so their rows are those of Lt and Le over exchanged key rows.
struct Eq {
  using Rows = Eq;
  static constexpr bool kExchangeKeys = false;
  template <class V>
  static auto Holds(V a, V b) { return a == b; }
};
struct Ne {
  using Rows = Ne;
  static constexpr bool kExchangeKeys = false;
  template <class V>
  static auto Holds(V a, V b) { return a != b; }
};
struct Lt {
  using Rows = Lt;
  static constexpr bool kExchangeKeys = false;
  template <class V>
  static auto Holds(V a, V b) { return a < b; }
};
struct Le {
  using Rows = Le;
  static constexpr bool kExchangeKeys = false;
  template <class V>
  static auto Holds(V a, V b) { return a <= b; }
};
struct Gt {
  using Rows = Lt;
  static constexpr bool kExchangeKeys = true;
  template <class V>
  static auto Holds(V a, V b) { return b < a; }
};
struct Ge {
  using Rows = Le;
  static constexpr bool kExchangeKeys = true;
  template <class V>
  static auto Holds(V a, V b) { return b <= a; }
};

// ---- Key traits ----------------------------------------------------------------------------

// abs in the key's own width, slot by slot or on one element. Integers are negated as their
// unsigned bits, so the most negative value wraps to itself without undefined behaviour and
// then compares below every other absolute value. Reals keep x where x >= 0 holds (+0 and -0
// as they are) and invert the sign bit elsewhere: -inf becomes +inf, a NaN stays a NaN.
template <class V>
V AbsInWidth(V x) {
  using Slot = simd::SlotOf<V>;
  using Bits = simd::BitsSlots<V>;
  const Bits bits = simd::AsBits(x);
  if constexpr (std::is_floating_point_v<Slot>) {
    using SlotBits = typename ElemTraits<Slot>::Bits;
    const Bits sign = simd::Broadcast<Bits>(static_cast<SlotBits>(SlotBits{1} << (ElemTraits<Slot>::kBits - 1)));
    return simd::Select(x >= simd::Broadcast<V>(0), x, simd::BitCast<V>(static_cast<Bits>(bits ^ sign)));
  } else {
    static_assert(std::is_signed_v<Slot>, "an unsigned key is its own absolute value");
    const Bits negated = static_cast<Bits>(simd::Broadcast<Bits>(0) - bits);
    return simd::BitCast<V>(simd::Select(x < simd::Broadcast<V>(0), negated, bits));
  }
}

template <class K>
struct PlainKeys {
  using Key = K;
  template <class V>
  static V Prepare(V v) {
    return v;
  }
};

template <class K>
struct AbsoluteKeys {
  using Key = K;
  template <class V>
  static V Prepare(V v) {
    return AbsInWidth(v);
  }
};

// ---- Rows ----------------------------------------------------------------------------------

template <class Relation, class Keys>
inline bool HoldsAt(const uint8_t* key1, const uint8_t* key2, ptrdiff_t x) {
  using K = typename Keys::Key;
  const auto* k1 = reinterpret_cast<const K*>(key1);
  const auto* k2 = reinterpret_cast<const K*>(key2);
  return Relation::Holds(Keys::Prepare(simd::Get(k1, x)), Keys::Prepare(simd::Get(k2, x)));
}

// An input row and the bytes that one pixel of it takes.
struct InputRow {
  const uint8_t* row;
  ptrdiff_t step;
};

// A block reads all its keys and source pixels before writing its destination pixels. That
// equals the pixel-by-pixel order when each input is the destination row itself (one element
// per pixel at the same address) or shares no byte with it; any other overlap goes pixel by
// pixel.
inline bool BlocksKeepOrder(const uint8_t* dst, ptrdiff_t unit, ptrdiff_t n, const InputRow (&inputs)[4]) {
  const auto d0 = reinterpret_cast<uintptr_t>(dst), d1 = d0 + static_cast<uintptr_t>(n * unit);
  for (const InputRow& in : inputs) {
    if (in.row == dst && in.step == unit) continue;
    const auto s0 = reinterpret_cast<uintptr_t>(in.row), s1 = s0 + static_cast<uintptr_t>(n * in.step);
    if (s0 < d1 && d0 < s1) return false;
  }
  return true;
}

// The slot masks of kUnitRegs registers of U-wide slots from kKeyRegs registers of K-wide
// masks, in pixel order: narrowed by signed packs or widened by sign extension (-1 and 0 stay).
template <class K, class U, std::size_t kKeyRegs, std::size_t kUnitRegs>
inline void UnitMasks(const __m256i (&key_masks)[kKeyRegs], __m256i (&unit_masks)[kUnitRegs]) {
  if constexpr (sizeof(K) == sizeof(U)) {
    unit_masks[0] = key_masks[0];
  } else if constexpr (sizeof(K) > sizeof(U)) {
    unit_masks[0] = simd::NarrowTo<std::make_signed_t<U>, static_cast<int>(sizeof(K))>(key_masks);
  } else {
    constexpr int kChunk = static_cast<int>(simd::kSlots<U> * static_cast<ptrdiff_t>(sizeof(K)));
    uint8_t bytes[simd::kVectorBytes];
    std::memcpy(bytes, &key_masks[0], sizeof bytes);
#pragma GCC unroll 8
    for (std::size_t r = 0; r < kUnitRegs; ++r)
      unit_masks[r] = simd::Extend<std::make_signed_t<typename ElemTraits<K>::Bits>, static_cast<int>(sizeof(U))>(
          simd::LoadLow<kChunk>(bytes + r * kChunk));
  }
}

// The slot masks of the kKeyRegs key registers of a block starting at pixel x.
template <class Relation, class Keys, std::size_t kKeyRegs>
inline void KeyMasks(const typename Keys::Key* k1, const typename Keys::Key* k2, ptrdiff_t x,
                     __m256i (&key_masks)[kKeyRegs]) {
  using K = typename Keys::Key;
#pragma GCC unroll 8
  for (std::size_t r = 0; r < kKeyRegs; ++r) {
    const ptrdiff_t i = x + static_cast<ptrdiff_t>(r) * simd::kSlots<K>;
    key_masks[r] = simd::AsM256i(Relation::Holds(Keys::Prepare(simd::LoadAt<simd::Vec<K>>(k1, i)),
                                                 Keys::Prepare(simd::LoadAt<simd::Vec<K>>(k2, i))));
  }
}

// Where the sources are the keys: holds(a, b) ? a : b slot by slot (kDirect), or
// holds(a, b) ? b : a. minps and minpd compute exactly a < b ? a : b (a NaN or a tie gives b),
// maxps and maxpd exactly b > a ? b : a, so plain real keys under less take them.
template <class Relation, class Keys, bool kDirect, class V>
inline V KeepKeys(V a, V b) {
  using Slot = simd::SlotOf<V>;
  if constexpr (std::is_same_v<Relation, Lt> && std::is_same_v<Keys, PlainKeys<Slot>> &&
                std::is_same_v<Slot, float>) {
    const __m256 fa = simd::BitCast<__m256>(a), fb = simd::BitCast<__m256>(b);
    return simd::BitCast<V>(kDirect ? _mm256_min_ps(fa, fb) : _mm256_max_ps(fb, fa));
  } else if constexpr (std::is_same_v<Relation, Lt> && std::is_same_v<Keys, PlainKeys<Slot>> &&
                       std::is_same_v<Slot, double>) {
    const __m256d fa = simd::BitCast<__m256d>(a), fb = simd::BitCast<__m256d>(b);
    return simd::BitCast<V>(kDirect ? _mm256_min_pd(fa, fb) : _mm256_max_pd(fb, fa));
  } else {
    const auto holds = Relation::Holds(Keys::Prepare(a), Keys::Prepare(b));
    return kDirect ? V(holds ? a : b) : V(holds ? b : a);
  }
}

// One row of n pixels moved as units U (1, 2, 4 or 8 bytes). The block step takes enough
// pixels that the narrower of keys and pixels fills one 256-bit register; its slot masks come
// from the same relation and key traits as the one-by-one tail, and each pixel is blended from
// its two sources by its mask. Where the sources are the keys themselves (the element-wise
// minimum and maximum of the callers, keys in either order) the key registers serve as the
// source pixels.
template <class Relation, class Keys, class U, bool kVector>
void CombineUnitRow(uint8_t* dst, const uint8_t* src1, const uint8_t* src2, const uint8_t* key1,
                    const uint8_t* key2, ptrdiff_t n) {
  using K = typename Keys::Key;
  auto* d = reinterpret_cast<U*>(dst);
  const auto* s1 = reinterpret_cast<const U*>(src1);
  const auto* s2 = reinterpret_cast<const U*>(src2);
  ptrdiff_t x = 0;
  if constexpr (kVector) {
    constexpr ptrdiff_t kKeySlots = simd::kSlots<K>, kUnitSlots = simd::kSlots<U>;
    constexpr ptrdiff_t kBlock = std::max(kKeySlots, kUnitSlots);
    constexpr std::size_t kKeyRegs = kBlock / kKeySlots, kUnitRegs = kBlock / kUnitSlots;
    constexpr auto kUnit = static_cast<ptrdiff_t>(sizeof(U)), kKey = static_cast<ptrdiff_t>(sizeof(K));
    if (n >= kBlock && BlocksKeepOrder(dst, kUnit, n, {{src1, kUnit}, {src2, kUnit}, {key1, kKey}, {key2, kKey}})) {
      const auto* k1 = reinterpret_cast<const K*>(key1);
      const auto* k2 = reinterpret_cast<const K*>(key2);
      if constexpr (sizeof(K) == sizeof(U)) {
        // The keys are the source pixels: two loads a block instead of four.
        using V = simd::Vec<K>;
        const auto keep_keys = [&](auto direct) {
          for (; x + kBlock <= n; x += kBlock) {
            const V kept = KeepKeys<Relation, Keys, decltype(direct)::value>(simd::LoadAt<V>(k1, x), simd::LoadAt<V>(k2, x));
            simd::StoreAt(d, x, simd::BitCast<simd::Vec<U>>(kept));
          }
        };
        if (src1 == key1 && src2 == key2)
          keep_keys(std::true_type{});
        else if (src1 == key2 && src2 == key1)
          keep_keys(std::false_type{});
      }
      for (; x + kBlock <= n; x += kBlock) {
        __m256i key_masks[kKeyRegs], unit_masks[kUnitRegs];
        KeyMasks<Relation, Keys>(k1, k2, x, key_masks);
        UnitMasks<K, U>(key_masks, unit_masks);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < kUnitRegs; ++r) {
          const ptrdiff_t i = x + static_cast<ptrdiff_t>(r) * kUnitSlots;
          simd::StoreAt(d, i, _mm256_blendv_epi8(simd::LoadAt<__m256i>(s2, i), simd::LoadAt<__m256i>(s1, i),
                                                 unit_masks[r]));
        }
      }
    }
  }
  for (; x < n; ++x) simd::Put(d, x, simd::Get(HoldsAt<Relation, Keys>(key1, key2, x) ? s1 : s2, x));
}

// Where each byte of 32 pixels of 3 bytes finds its pixel's mask byte: for each of the three
// registers of the block, the first mask byte that each 128-bit half needs, and the offsets
// from it that the in-half byte shuffle takes.
struct TripleSpread {
  int base[3][2];
  uint8_t index[3][32];
};
constexpr TripleSpread MakeTripleSpread() {
  TripleSpread t{};
  for (int r = 0; r < 3; ++r)
    for (int half = 0; half < 2; ++half) {
      const int first_byte = 32 * r + 16 * half;
      t.base[r][half] = first_byte / 3;
      for (int j = 0; j < 16; ++j) t.index[r][16 * half + j] = static_cast<uint8_t>((first_byte + j) / 3 - first_byte / 3);
    }
  return t;
}
inline constexpr TripleSpread kTripleSpread = MakeTripleSpread();

// One row of 3-byte pixels (three 8-bit channels): 32 pixels a step, three registers of pixel
// bytes blended by the pixel masks spread to every byte of their pixels.
template <class Relation, class Keys, bool kVector>
void CombineTripleRow(uint8_t* dst, const uint8_t* src1, const uint8_t* src2, const uint8_t* key1,
                      const uint8_t* key2, ptrdiff_t n) {
  using K = typename Keys::Key;
  ptrdiff_t x = 0;
  if constexpr (kVector) {
    constexpr ptrdiff_t kBlock = 32;
    constexpr std::size_t kKeyRegs = kBlock / simd::kSlots<K>;
    constexpr auto kKey = static_cast<ptrdiff_t>(sizeof(K));
    if (n >= kBlock && BlocksKeepOrder(dst, 3, n, {{src1, 3}, {src2, 3}, {key1, kKey}, {key2, kKey}})) {
      const auto* k1 = reinterpret_cast<const K*>(key1);
      const auto* k2 = reinterpret_cast<const K*>(key2);
      for (; x + kBlock <= n; x += kBlock) {
        __m256i key_masks[kKeyRegs], byte_masks[1];
        KeyMasks<Relation, Keys>(k1, k2, x, key_masks);
        UnitMasks<K, uint8_t>(key_masks, byte_masks);
        // The 16 bytes read from each base stay inside the array.
        uint8_t masks[48] = {};
        std::memcpy(masks, &byte_masks[0], 32);
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r) {
          const __m256i nearby = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(masks + kTripleSpread.base[r][1]),
                                                   reinterpret_cast<const __m128i*>(masks + kTripleSpread.base[r][0]));
          const __m256i spread =
              _mm256_shuffle_epi8(nearby, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTripleSpread.index[r])));
          const ptrdiff_t at = 3 * x + 32 * r;
          simd::StoreAt(dst, at, _mm256_blendv_epi8(simd::LoadAt<__m256i>(src2 + at, 0),
                                                    simd::LoadAt<__m256i>(src1 + at, 0), spread));
        }
      }
    }
  }
  for (; x < n; ++x) {
    const uint8_t* s = (HoldsAt<Relation, Keys>(key1, key2, x) ? src1 : src2) + 3 * x;
    uint8_t* d = dst + 3 * x;
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
}

// Pixels of any other size than 1, 2, 3, 4 and 8 bytes, byte by byte in increasing order (a pixel onto itself stays).
template <class Relation, class Keys>
void CombineByteRow(uint8_t* dst, const uint8_t* src1, const uint8_t* src2, const uint8_t* key1, const uint8_t* key2,
                    ptrdiff_t n, ptrdiff_t pixel_bytes) {
  for (ptrdiff_t x = 0; x < n; ++x) {
    const uint8_t* s = (HoldsAt<Relation, Keys>(key1, key2, x) ? src1 : src2) + x * pixel_bytes;
    uint8_t* d = dst + x * pixel_bytes;
    for (ptrdiff_t b = 0; b < pixel_bytes; ++b) d[b] = s[b];
  }
}

// ---- The kernel ----------------------------------------------------------------------------

inline bool HasRows(const DizImg* image) {
  return AssureDizImageIsValid(image) == NO_ERRORS && image->width > 0 && image->height > 0 && image->channels > 0;
}

// What PackedRowBytes answers for an element type without a size: less than any row.
inline constexpr ptrdiff_t kNoRowBytes = -1;

// Bytes of one packed row, or kNoRowBytes where the element type has no size.
inline ptrdiff_t PackedRowBytes(const DizImg* image) {
  const int bits = GetDizImageBitsPerPixel(image);
  if (bits <= 0) return kNoRowBytes;
  return (static_cast<ptrdiff_t>(bits) * image->width + 7) / 8;
}

template <class Relation, class Keys, bool kVector>
int CombineKernelOf(DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* key1, const DizImg* key2,
                    int pixel_bytes) {
  using K = typename Keys::Key;
  constexpr auto kKeyBytes = static_cast<ptrdiff_t>(sizeof(K));
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || key1 == nullptr || key2 == nullptr) return BAD_ARGS;

  const bool key1_single = AssureDizImageIsScalar(key1) == 0, key2_single = AssureDizImageIsScalar(key2) == 0;
  if (key1_single && key2_single) {
    // A key header of a narrower type than the kernel's would be read past its one element.
    if (PackedRowBytes(key1) < kKeyBytes || PackedRowBytes(key2) < kKeyBytes) return BAD_ARGS;
    const DizImg* chosen = HoldsAt<Relation, Keys>(key1->data, key2->data, 0) ? src1 : src2;
    if (AssureDizImageIsPixel(chosen) != 0) return CopyDizImage(dst, chosen);
    // The fill reads one destination pixel from the chosen source's single pixel.
    const int dst_bits = GetDizImageBitsPerPixel(dst), chosen_bits = GetDizImageBitsPerPixel(chosen);
    if (dst_bits > 0 && chosen_bits >= 0 && chosen_bits < dst_bits) return BAD_ARGS;
    return FillDizImage(dst, chosen->data, 0);
  }
  if (key2_single) return NOT_IMPLEMENTED;
  if (key1_single) return BAD_ARGS;
  if (AssureDizImageIsPixel(src2) == 0) return NOT_IMPLEMENTED;
  if (AssureDizImageIsPixel(src1) == 0) return BAD_ARGS;
  if (dst->width < 0 || dst->height < 0) return BAD_ARGS;
  if (dst->height == 0) return NO_ERRORS;

  // Row 0 of every image, the pixel size and the row widths are settled before the first write;
  // from then on only a shorter image can stop the loop.
  if (!HasRows(key2) || !HasRows(key1) || !HasRows(src2) || !HasRows(src1) || !HasRows(dst)) return BAD_ARGS;
  if (pixel_bytes < 1) return BAD_ARGS;
  const ptrdiff_t n = dst->width, pixel_row = n * pixel_bytes, key_row = n * kKeyBytes;
  if (PackedRowBytes(dst) < pixel_row || PackedRowBytes(src1) < pixel_row || PackedRowBytes(src2) < pixel_row ||
      PackedRowBytes(key1) < key_row || PackedRowBytes(key2) < key_row)
    return BAD_ARGS;

  using Row = void (*)(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t);
  using Rows = typename Relation::Rows;
  Row unit_row = nullptr;
  switch (pixel_bytes) {
    case 1: unit_row = &CombineUnitRow<Rows, Keys, uint8_t, kVector>; break;
    case 2: unit_row = &CombineUnitRow<Rows, Keys, uint16_t, kVector>; break;
    case 3: unit_row = &CombineTripleRow<Rows, Keys, kVector>; break;
    case 4: unit_row = &CombineUnitRow<Rows, Keys, uint32_t, kVector>; break;
    case 8: unit_row = &CombineUnitRow<Rows, Keys, uint64_t, kVector>; break;
    default: break;
  }
  const DizImg* left = Relation::kExchangeKeys ? key2 : key1;
  const DizImg* right = Relation::kExchangeKeys ? key1 : key2;
  const int32_t rows = std::min({dst->height, src1->height, src2->height, key1->height, key2->height});
  const auto row_of = [](const DizImg* image, int32_t y) {
    return image->data + static_cast<ptrdiff_t>(y) * image->stride;
  };
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* d = row_of(dst, y);
    if (unit_row != nullptr)
      unit_row(d, row_of(src1, y), row_of(src2, y), row_of(left, y), row_of(right, y), n);
    else
      CombineByteRow<Rows, Keys>(d, row_of(src1, y), row_of(src2, y), row_of(left, y), row_of(right, y), n,
                                 pixel_bytes);
  }
  return rows < dst->height ? BAD_ARGS : NO_ERRORS;
}

// Table entries of one key type: the six plain relations at ops 1 .. 6; at ops 9 .. 14 the same
// relations on absolute values, which for unsigned keys are the plain kernels themselves.
template <bool kVector, class K>
void AddKernelsOf(CombineKernelTable& table) {
  constexpr int type = ElemTraits<K>::kType;
  table[1][type] = &CombineKernelOf<Eq, PlainKeys<K>, kVector>;
  table[2][type] = &CombineKernelOf<Lt, PlainKeys<K>, kVector>;
  table[3][type] = &CombineKernelOf<Le, PlainKeys<K>, kVector>;
  table[4][type] = &CombineKernelOf<Gt, PlainKeys<K>, kVector>;
  table[5][type] = &CombineKernelOf<Ge, PlainKeys<K>, kVector>;
  table[6][type] = &CombineKernelOf<Ne, PlainKeys<K>, kVector>;
  if constexpr (std::is_unsigned_v<K>) {
    for (int op = 9; op <= 14; ++op) table[op][type] = table[op - 8][type];
  } else {
    table[9][type] = &CombineKernelOf<Eq, AbsoluteKeys<K>, kVector>;
    table[10][type] = &CombineKernelOf<Lt, AbsoluteKeys<K>, kVector>;
    table[11][type] = &CombineKernelOf<Le, AbsoluteKeys<K>, kVector>;
    table[12][type] = &CombineKernelOf<Gt, AbsoluteKeys<K>, kVector>;
    table[13][type] = &CombineKernelOf<Ge, AbsoluteKeys<K>, kVector>;
    table[14][type] = &CombineKernelOf<Ne, AbsoluteKeys<K>, kVector>;
  }
}

// Each key group's entries are instantiated in a file of their own.
template <bool kVector>
void AddUnsignedKernels(CombineKernelTable& table);
template <bool kVector>
void AddSignedKernels(CombineKernelTable& table);
template <bool kVector>
void AddRealKernels(CombineKernelTable& table);

}  // namespace nyrimgprc::combine

#endif  // NYRIMGPRC_SRC_COMBINE_COMBINE_KERNEL_TEMPLATE_H
