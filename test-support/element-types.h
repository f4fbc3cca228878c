// The element types of the image library as C++ types, for typed tests and typed access.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nyrimgapi/dizimg.h"

namespace tro_test {

// The type code of the C++ type that holds one element; TYP_UINT1 and TYP_REAL16 have none.
template <class T>
struct TypeCode;
template <> struct TypeCode<uint8_t> { static constexpr int kValue = TYP_UINT8; };
template <> struct TypeCode<uint16_t> { static constexpr int kValue = TYP_UINT16; };
template <> struct TypeCode<uint32_t> { static constexpr int kValue = TYP_UINT32; };
template <> struct TypeCode<uint64_t> { static constexpr int kValue = TYP_UINT64; };
template <> struct TypeCode<int8_t> { static constexpr int kValue = TYP_INT8; };
template <> struct TypeCode<int16_t> { static constexpr int kValue = TYP_INT16; };
template <> struct TypeCode<int32_t> { static constexpr int kValue = TYP_INT32; };
template <> struct TypeCode<int64_t> { static constexpr int kValue = TYP_INT64; };
template <> struct TypeCode<float> { static constexpr int kValue = TYP_REAL32; };
template <> struct TypeCode<double> { static constexpr int kValue = TYP_REAL64; };

// The ten types with a C++ element type, for TYPED_TEST_SUITE.
using AllElementTypes =
    ::testing::Types<uint8_t, uint16_t, uint32_t, uint64_t, int8_t, int16_t, int32_t, int64_t, float, double>;

// Every type code, one-bit and half-precision images included.
inline constexpr int kAllTypes[] = {TYP_UINT1, TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8,
                                    TYP_INT16, TYP_INT32, TYP_INT64,  TYP_REAL16, TYP_REAL32, TYP_REAL64};

// "U8", "I16", "F32"... ("T<code>" for a code outside the list), usable in test names.
std::string TypeName(int type);
template <class T>
std::string TypeName() {
  return TypeName(TypeCode<T>::kValue);
}

}  // namespace tro_test
