// ElemTraits: what every element-wise kernel knows about an element type, and the type lists and
// dispatch tables built from them. Part of the kernel toolkit that the image operations and the
// libraries above them share (with simd.h, exact-arith.h and status-of-call.h).
//
// ElemTraits is specialised only for the ten computing element types (TYP_UINT8 .. TYP_INT64,
// TYP_REAL32, TYP_REAL64), so a kernel instantiated for anything else does not compile.
// TYP_UINT1 (packed bits) and TYP_REAL16 (no C type) are handled by the operations that accept
// them, outside the typed kernels.
#ifndef NYRIMGPRC_ELEMENT_TRAITS_H
#define NYRIMGPRC_ELEMENT_TRAITS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

template <class T>
struct ElemTraits;

namespace detail {

template <class T>
struct SameSizeUnsigned;
template <class T>
struct TwiceAsWide;
template <> struct TwiceAsWide<uint8_t> { using type = uint16_t; };
template <> struct TwiceAsWide<uint16_t> { using type = uint32_t; };
template <> struct TwiceAsWide<uint32_t> { using type = uint64_t; };
template <> struct TwiceAsWide<uint64_t> { using type = uint64_t; };
template <> struct TwiceAsWide<int8_t> { using type = int16_t; };
template <> struct TwiceAsWide<int16_t> { using type = int32_t; };
template <> struct TwiceAsWide<int32_t> { using type = int64_t; };
template <> struct TwiceAsWide<int64_t> { using type = int64_t; };
template <> struct TwiceAsWide<float> { using type = float; };
template <> struct TwiceAsWide<double> { using type = double; };
template <> struct SameSizeUnsigned<uint8_t> { using type = uint8_t; };
template <> struct SameSizeUnsigned<uint16_t> { using type = uint16_t; };
template <> struct SameSizeUnsigned<uint32_t> { using type = uint32_t; };
template <> struct SameSizeUnsigned<uint64_t> { using type = uint64_t; };
template <> struct SameSizeUnsigned<int8_t> { using type = uint8_t; };
template <> struct SameSizeUnsigned<int16_t> { using type = uint16_t; };
template <> struct SameSizeUnsigned<int32_t> { using type = uint32_t; };
template <> struct SameSizeUnsigned<int64_t> { using type = uint64_t; };
template <> struct SameSizeUnsigned<float> { using type = uint32_t; };
template <> struct SameSizeUnsigned<double> { using type = uint64_t; };

template <class T, int Type>
struct ElemTraitsOf {
  // The unsigned integer of the element's width: wrapping arithmetic without undefined
  // behaviour, bitwise operations, and the bit pattern of a real element.
  using Bits = typename SameSizeUnsigned<T>::type;
  // The integer of twice the element's width and its signedness, where sums and products of two
  // elements are exact (64-bit integers stay 64-bit); reals are their own wide type.
  using Wide = typename TwiceAsWide<T>::type;
  // The real type that holds every element exactly or rounds it once: float for integers up to
  // 16 bits, double for wider ones; reals are their own.
  using Real = std::conditional_t<std::is_floating_point_v<T>, T, std::conditional_t<(sizeof(T) <= 2), float, double>>;
  static constexpr int kType = Type;
  static constexpr int kSize = static_cast<int>(sizeof(T));
  static constexpr int kBits = 8 * kSize;
  static constexpr bool kIsFloat = std::is_floating_point_v<T>;
  static constexpr bool kIsSigned = std::is_signed_v<T>;
  // For real types the finite range (lowest, max), not the smallest positive value.
  static constexpr T kMin = std::numeric_limits<T>::lowest();
  static constexpr T kMax = std::numeric_limits<T>::max();
};

}  // namespace detail

template <> struct ElemTraits<uint8_t> : detail::ElemTraitsOf<uint8_t, TYP_UINT8> {};
template <> struct ElemTraits<uint16_t> : detail::ElemTraitsOf<uint16_t, TYP_UINT16> {};
template <> struct ElemTraits<uint32_t> : detail::ElemTraitsOf<uint32_t, TYP_UINT32> {};
template <> struct ElemTraits<uint64_t> : detail::ElemTraitsOf<uint64_t, TYP_UINT64> {};
template <> struct ElemTraits<int8_t> : detail::ElemTraitsOf<int8_t, TYP_INT8> {};
template <> struct ElemTraits<int16_t> : detail::ElemTraitsOf<int16_t, TYP_INT16> {};
template <> struct ElemTraits<int32_t> : detail::ElemTraitsOf<int32_t, TYP_INT32> {};
template <> struct ElemTraits<int64_t> : detail::ElemTraitsOf<int64_t, TYP_INT64> {};
template <> struct ElemTraits<float> : detail::ElemTraitsOf<float, TYP_REAL32> {};
template <> struct ElemTraits<double> : detail::ElemTraitsOf<double, TYP_REAL64> {};

template <class T>
concept Element = requires { ElemTraits<T>::kType; };
template <class T>
concept IntegerElement = Element<T> && !ElemTraits<T>::kIsFloat;
template <class T>
concept RealElement = Element<T> && ElemTraits<T>::kIsFloat;

template <class... Ts>
struct TypeList {
  static constexpr std::size_t kSize = sizeof...(Ts);
};

// The computing element types in the order of their type codes.
using ElemTypes = TypeList<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float,
                           double>;

template <class T>
struct TypeTag {
  using type = T;
};

// Calls f(TypeTag<T>{}) for every type of the list, in order.
template <class F, class... Ts>
constexpr void ForEachType(TypeList<Ts...>, F&& f) {
  (f(TypeTag<Ts>{}), ...);
}

template <class F>
constexpr void ForEachElemType(F&& f) {
  ForEachType(ElemTypes{}, f);
}

// A dispatch table indexed by element type code: entry kType of every supported type is
// make(TypeTag<T>{}); the entries of unsupported codes stay value-initialised (empty).
template <class Entry, class Make>
constexpr std::array<Entry, TYP_COUNT> MakeTypeTable(Make make) {
  std::array<Entry, TYP_COUNT> table{};
  ForEachElemType([&](auto tag) { table[ElemTraits<typename decltype(tag)::type>::kType] = make(tag); });
  return table;
}

// A dispatch table indexed by [destination type code][source type code]: the entry of every
// pair of supported types is make(TypeTag<D>{}, TypeTag<S>{}); the others stay empty.
template <class Entry, class Make>
constexpr std::array<std::array<Entry, TYP_COUNT>, TYP_COUNT> MakePairTypeTable(Make make) {
  return MakeTypeTable<std::array<Entry, TYP_COUNT>>(
      [&](auto dst) { return MakeTypeTable<Entry>([&](auto src) { return make(dst, src); }); });
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_ELEMENT_TRAITS_H
