// The kernel family of MergeImage: one functor per operation code, one loop template.
//
// Each functor holds the element rule of its code for every element type (a scalar
// operator()), and where a 256-bit step pays, a vector operator() over GCC vector types that
// computes exactly the same values. The line loop RunLine takes vector steps while a whole
// step fits and ends with the scalar rule, so the two paths agree by construction; its kVector
// parameter turns the vector steps off for the parity tests. The element-kind files
// (merge-unsigned.cpp, merge-signed.cpp, merge-real.cpp) instantiate the tables.
#ifndef NYRIMGPRC_SRC_MERGE_KERNELS_H
#define NYRIMGPRC_SRC_MERGE_KERNELS_H

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "nyrimgprc/src/arithmetic/merge-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::merge {

using simd::AsBits;
using simd::Vec;

template <class T>
using BitsOf = typename ElemTraits<T>::Bits;

template <class T>
inline constexpr bool kIsReal = ElemTraits<T>::kIsFloat;
template <class T>
inline constexpr bool kIsSigned = ElemTraits<T>::kIsSigned;
// 8- and 16-bit integers saturate; 32- and 64-bit integers keep the low bits.
template <class T>
inline constexpr bool kIsNarrow = !kIsReal<T> && sizeof(T) <= 2;
template <class T>
inline constexpr T kMin = ElemTraits<T>::kMin;
template <class T>
inline constexpr T kMax = ElemTraits<T>::kMax;

// ---- Scalar element rules shared by several codes ----------------------------------------

// |a - b| as the unsigned number of the element's width: exact at every width.
template <class T>
inline BitsOf<T> Distance(T a, T b) {
  using U = BitsOf<T>;
  return a > b ? static_cast<U>(static_cast<U>(a) - static_cast<U>(b))
               : static_cast<U>(static_cast<U>(b) - static_cast<U>(a));
}

template <class T>
inline BitsOf<T> Magnitude(T a) {
  using U = BitsOf<T>;
  return a < 0 ? static_cast<U>(U{0} - static_cast<U>(a)) : static_cast<U>(a);
}

// ---- Operation functors ------------------------------------------------------------------

template <int Code, bool Ordered = false>
struct OpCode {
  static constexpr int kCode = Code;
  // Ordered codes have two single-value kernels (value first, value second); the others use
  // f(x, v) with the full image's element first on either side.
  static constexpr bool kOrdered = Ordered;
};

// The comparisons keep the first operand when they fail (NaN, +0 against -0).
template <class T>
struct OpMin : OpCode<BIOP_MIN>, simd::Minimum<T> {
  static constexpr bool kDefined = true;
};

template <class T>
struct OpMax : OpCode<BIOP_MAX>, simd::Maximum<T> {
  static constexpr bool kDefined = true;
};

template <class T>
struct OpAdd : OpCode<BIOP_ADD> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) return a + b;
    else if constexpr (kIsNarrow<T>) return SaturateFrom<T>(int64_t{a} + int64_t{b});
    else return static_cast<T>(static_cast<BitsOf<T>>(a) + static_cast<BitsOf<T>>(b));
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) return a + b;
    else if constexpr (kIsNarrow<T>) return simd::Saturating<T>::Add(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits(a) + AsBits(b));
  }
};

template <class T>
struct OpDif : OpCode<BIOP_DIF, true> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) return a - b;
    else if constexpr (kIsNarrow<T>) return SaturateFrom<T>(int64_t{a} - int64_t{b});
    else return static_cast<T>(static_cast<BitsOf<T>>(a) - static_cast<BitsOf<T>>(b));
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) return a - b;
    else if constexpr (kIsNarrow<T>) return simd::Saturating<T>::Sub(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits(a) - AsBits(b));
  }
};

// Integers: the larger minus the smaller in the unsigned width (exact); signed 8- and 16-bit
// distances are capped at the maximum, signed 32- and 64-bit ones read back as signed values.
template <class T>
struct OpAdf : OpCode<BIOP_ADF> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) {
      return a > b ? a - b : b - a;
    } else {
      const BitsOf<T> d = Distance(a, b);
      if constexpr (kIsNarrow<T> && kIsSigned<T>) return d > BitsOf<T>(kMax<T>) ? kMax<T> : static_cast<T>(d);
      else return static_cast<T>(d);
    }
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) {
      return a > b ? a - b : b - a;
    } else {
      using U = BitsOf<T>;
      const auto greater = a > b;
      Vec<U> d = AsBits(greater ? a : b) - AsBits(greater ? b : a);
      if constexpr (kIsNarrow<T> && kIsSigned<T>) {
        const Vec<U> cap = simd::Splat(static_cast<U>(kMax<T>));
        d = d > cap ? cap : d;
      }
      return reinterpret_cast<Vec<T>>(d);
    }
  }
};

template <class T>
struct OpMul : OpCode<BIOP_MUL> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) return a * b;
    else if constexpr (kIsNarrow<T>) return SaturateFrom<T>(int64_t{a} * int64_t{b});
    else return static_cast<T>(static_cast<BitsOf<T>>(a) * static_cast<BitsOf<T>>(b));
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) return a * b;
    else if constexpr (kIsNarrow<T>) return simd::Saturating<T>::Mul(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits(a) * AsBits(b));
  }
};

// Integers: (a >> 1) + (b >> 1) + ((a | b) & 1), shifts arithmetic for signed types: the mean
// rounded toward plus infinity, never overflowing. Reals: the sum rounded, then halved (the
// product with 0.5 is the same correctly rounded value as the quotient by 2).
template <class T>
struct OpAvg : OpCode<BIOP_AVG> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) return (a + b) * T(0.5);
    else return static_cast<T>((a >> 1) + (b >> 1) + ((a | b) & 1));
  }
  // AVX2 has no arithmetic shift of 64-bit slots: INT64 means go element by element.
  Vec<T> operator()(Vec<T> a, Vec<T> b) const
    requires(!std::is_same_v<T, int64_t>)
  {
    if constexpr (kIsReal<T>) return (a + b) * T(0.5);
    else if constexpr (kIsNarrow<T>) return simd::Saturating<T>::Average(a, b);
    else return (a >> 1) + (b >> 1) + ((a | b) & 1);
  }
};

// fma(a, a, b * b): the second square rounded, the first added with one rounding. 8- and
// 16-bit integers work in float, wider ones in double (64-bit elements rounded to nearest).
template <class T>
struct OpSsq : OpCode<BIOP_SSQ> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) {
      return simd::Fma(a, a, b * b);
    } else if constexpr (kIsNarrow<T>) {
      return SaturateFrom<T>(int64_t{a} * a + int64_t{b} * b);
    } else {
      using U = BitsOf<T>;
      return static_cast<T>(static_cast<U>(a) * static_cast<U>(a) + static_cast<U>(b) * static_cast<U>(b));
    }
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) {
      return simd::Fma(a, a, b * b);
    } else if constexpr (kIsNarrow<T>) {
      return simd::Saturating<T>::SumOfSquares(a, b);
    } else {
      const auto ua = AsBits(a), ub = AsBits(b);
      return reinterpret_cast<Vec<T>>(ua * ua + ub * ub);
    }
  }
};

// The root of the fused sum of squares (see OpSsq), in float for 8- and 16-bit integers and in
// double for wider ones, truncated toward zero and saturated to the type's range.
template <class T>
struct OpEuc : OpCode<BIOP_EUC> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    using R = typename ElemTraits<T>::Real;
    const R ra = static_cast<R>(a), rb = static_cast<R>(b);
    const R root = simd::Sqrt(simd::Fma(ra, ra, rb * rb));
    if constexpr (kIsReal<T>) return root;
    else return TruncateSaturate<T>(root);
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const
    requires kIsReal<T>
  {
    return simd::Sqrt(simd::Fma(a, a, b * b));
  }
};

// Integers: a / b rounded to nearest, halves up (unsigned) or away from zero (signed), formed
// on magnitudes so that nothing overflows. A zero divisor gives the maximum for a positive
// dividend, the minimum for a negative one and 0 for 0 / 0; the minimum by -1 gives the maximum.
template <class T>
struct OpDiv : OpCode<BIOP_DIV, true> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) {
      return a / b;
    } else {
      using U = BitsOf<T>;
      if (b == 0) return a > 0 ? kMax<T> : a < 0 ? kMin<T> : T{0};
      if constexpr (kIsSigned<T>) {
        if (a == kMin<T> && b == -1) return kMax<T>;
      }
      const U ua = Magnitude(a), ub = Magnitude(b);
      // (|a| + floor(|b| / 2)) / |b| without forming the sum: the remainder decides.
      const U rounded = static_cast<U>(ua / ub + (ua % ub >= ub - ub / 2 ? 1 : 0));
      if constexpr (kIsSigned<T>) {
        if ((a < 0) != (b < 0)) return static_cast<T>(static_cast<U>(U{0} - rounded));
      }
      return static_cast<T>(rounded);
    }
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const
    requires kIsReal<T>
  {
    return a / b;
  }
};

// Integers: pow in double (64-bit elements rounded to nearest), truncated toward zero and
// saturated to the type's range (a zero base with a negative exponent gives the maximum).
// Reals: the library's power function in the element's own precision.
template <class T>
struct OpPow : OpCode<BIOP_POW, true> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    if constexpr (kIsReal<T>) return std::pow(a, b);
    else return TruncateSaturate<T>(std::pow(static_cast<double>(a), static_cast<double>(b)));
  }
};

template <class T>
struct OpAnd : OpCode<BIOP_AND> {
  static constexpr bool kDefined = !kIsReal<T>;
  template <class V>
  V operator()(V a, V b) const {
    return static_cast<V>(a & b);
  }
};

template <class T>
struct OpOr : OpCode<BIOP_OR> {
  static constexpr bool kDefined = !kIsReal<T>;
  template <class V>
  V operator()(V a, V b) const {
    return static_cast<V>(a | b);
  }
};

template <class T>
struct OpXor : OpCode<BIOP_XOR> {
  static constexpr bool kDefined = !kIsReal<T>;
  template <class V>
  V operator()(V a, V b) const {
    return static_cast<V>(a ^ b);
  }
};

template <template <class> class... Ops>
struct OpFamily {};

using MergeOps = OpFamily<OpMin, OpMax, OpAdd, OpDif, OpAdf, OpMul, OpAvg, OpEuc, OpDiv, OpSsq, OpPow, OpAnd, OpOr,
                          OpXor>;

// ---- Kernels and their tables --------------------------------------------------------------

template <class T, bool kVector, template <class> class Op>
void LineKernelOf(T* d, const T* a, const T* b, ptrdiff_t n) {
  RunLine<kVector>(d, LineOperand<T>{a}, LineOperand<T>{b}, n, Op<T>{});
}

template <class T, bool kVector, template <class> class Op>
void ValueSecondKernelOf(T* d, const T* x, T v, ptrdiff_t n) {
  RunLine<kVector>(d, LineOperand<T>{x}, ValueOperand<T>{v}, n, Op<T>{});
}

template <class T, bool kVector, template <class> class Op>
void ValueFirstKernelOf(T* d, const T* x, T v, ptrdiff_t n) {
  RunLine<kVector>(d, ValueOperand<T>{v}, LineOperand<T>{x}, n, Op<T>{});
}

// TYP_UINT16 divided by one value: a multiplication by a reciprocal computed once per call
// instead of a division per element (merge-unsigned.cpp).
template <bool kVector>
void DivideUint16ByValue(uint16_t* d, const uint16_t* x, uint16_t v, ptrdiff_t n);

template <class T, bool kVector, template <class> class... Ops>
constexpr MergeKernelSet<T> BuildKernelSet(OpFamily<Ops...>) {
  MergeKernelSet<T> set{};
  const auto add = [&set]<template <class> class Op>() {
    if constexpr (Op<T>::kDefined) {
      constexpr int code = Op<T>::kCode;
      set.line[code] = &LineKernelOf<T, kVector, Op>;
      set.value_second[code] = &ValueSecondKernelOf<T, kVector, Op>;
      set.value_first[code] =
          Op<T>::kOrdered ? &ValueFirstKernelOf<T, kVector, Op> : &ValueSecondKernelOf<T, kVector, Op>;
    }
  };
  (add.template operator()<Ops>(), ...);
  if constexpr (std::is_same_v<T, uint16_t>) set.value_second[BIOP_DIV] = &DivideUint16ByValue<kVector>;
  return set;
}

template <Element T, bool kVector>
const MergeKernelSet<T>& MergeKernelsOf() {
  static constexpr MergeKernelSet<T> kKernels = BuildKernelSet<T, kVector>(MergeOps{});
  return kKernels;
}

}  // namespace nyrimgprc::merge

#endif  // NYRIMGPRC_SRC_MERGE_KERNELS_H
