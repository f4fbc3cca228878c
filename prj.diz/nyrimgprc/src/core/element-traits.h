// What every element-wise kernel of the library knows about an element type, and the row loop
// that runs a line kernel over images.
//
// ElemTraits is specialised only for the ten computing element types (TYP_UINT8 .. TYP_INT64,
// TYP_REAL32, TYP_REAL64), so a kernel instantiated for anything else does not compile.
// TYP_UINT1 (packed bits) and TYP_REAL16 (no C type) are handled by the operations that accept
// them, outside the typed kernels.
#ifndef NYRIMGPRC_SRC_ELEMENT_TRAITS_H
#define NYRIMGPRC_SRC_ELEMENT_TRAITS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

template <class T>
struct ElemTraits;

namespace detail {

template <class T>
struct SameSizeUnsigned;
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

// The status of a flat entry's body: allocation failures of the standard containers become -2
// (NO_MEMORY), and nothing else escapes either.
template <class Body>
int StatusOfCall(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  } catch (const std::length_error&) {
    return NO_MEMORY;
  } catch (...) {
    return INTERNAL_ERROR;
  }
}

// ---- Row loop ------------------------------------------------------------------------------

// One image as the row loop sees it. A source shorter than the destination is used cyclically:
// destination row y reads row y mod height (a one-row source serves every row).
struct RowCursor {
  uint8_t* data;
  ptrdiff_t stride;
  int32_t height;

  uint8_t* Row(int32_t y) const { return data + static_cast<ptrdiff_t>(height > 1 ? y % height : 0) * stride; }
};

inline RowCursor RowCursorOf(const DizImg& image) { return {image.data, image.stride, image.height}; }

inline bool IsSolidImage(const DizImg& image) { return AssureDizImageIsSolid(&image) == 0; }

// Elements of one row, channels interleaved, in 64 bits (never a wrapped int32 product).
inline ptrdiff_t RowElements(const DizImg& image) {
  return static_cast<ptrdiff_t>(image.width) * static_cast<ptrdiff_t>(image.channels);
}

// True when every image is solid and as tall as the first, so that their pixels form lines of
// equal length laid end to end and one kernel call can cover the whole buffer.
template <class... Images>
bool FormOneLine(const DizImg& first, const Images&... others) {
  return IsSolidImage(first) && ((IsSolidImage(others) && others.height == first.height) && ...);
}

// Runs line(count, row of each cursor...) for destination rows 0 .. rows - 1, row y of every
// cursor being its cyclic row; with `whole` set, once with count = rows * elements_per_row and
// row 0 of each cursor (the caller has checked FormOneLine). Counts are ptrdiff_t, so a whole
// buffer never overflows a 32-bit count.
template <class Line, class... Cursors>
void RunLines(bool whole, int32_t rows, ptrdiff_t elements_per_row, Line&& line, const Cursors&... cursors) {
  if (rows <= 0 || elements_per_row <= 0) return;
  if (whole) {
    line(elements_per_row * rows, cursors.Row(0)...);
    return;
  }
  for (int32_t y = 0; y < rows; ++y) line(elements_per_row, cursors.Row(y)...);
}

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_ELEMENT_TRAITS_H
