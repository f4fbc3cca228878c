// The kernel family of MergeImage: one functor per operation code, one loop template.
//
// Each functor holds the element rule of its code for every element type (a scalar
// operator()), and where a 256-bit step pays, a vector operator() over GCC vector types that
// computes exactly the same values. The loop template RunLine takes vector steps while a whole
// step fits and ends with the scalar rule, so the two paths agree by construction; its kVector
// parameter turns the vector steps off for the parity tests.
//
// Per-kind vector helpers (saturating 8- and 16-bit arithmetic, fused real arithmetic) are
// declared here as class templates and specialised in the element-kind files that instantiate
// the kernels (merge-unsigned.cpp, merge-signed.cpp, merge-real.cpp).
#ifndef NYRIMGPRC_SRC_MERGE_KERNELS_H
#define NYRIMGPRC_SRC_MERGE_KERNELS_H

#include <immintrin.h>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/arithmetic/merge-internal.h"

namespace nyrimgprc::merge {

// ---- Vector types ------------------------------------------------------------------------

inline constexpr ptrdiff_t kVectorBytes = 32;

template <class T>
struct VectorOf {
  typedef T type __attribute__((vector_size(kVectorBytes)));
};
template <class T>
using Vec = typename VectorOf<T>::type;
template <class T>
inline constexpr ptrdiff_t kLanes = kVectorBytes / static_cast<ptrdiff_t>(sizeof(T));

template <class T>
using BitsOf = typename ElemTraits<T>::Bits;

// Rows need not be aligned to their element size (wrapped buffers), so every access goes
// through memcpy, which compiles to a plain load or store.
template <class X, class T>
inline X LoadAt(const T* p, ptrdiff_t i) {
  X x;
  std::memcpy(&x, p + i, sizeof x);
  return x;
}
template <class X, class T>
inline void StoreAt(T* p, ptrdiff_t i, X x) {
  std::memcpy(p + i, &x, sizeof x);
}

// Lane by lane (the compiler makes one broadcast of it): 0 + x would turn -0 into +0.
template <class T>
inline Vec<T> Splat(T x) {
  Vec<T> v;
  for (ptrdiff_t i = 0; i < kLanes<T>; ++i) v[i] = x;
  return v;
}

template <class T>
inline Vec<BitsOf<T>> AsBits(Vec<T> v) {
  return reinterpret_cast<Vec<BitsOf<T>>>(v);
}
template <class V>
inline __m256i AsM256i(V v) {
  return reinterpret_cast<__m256i>(v);
}
template <class V>
inline V FromM256i(__m256i v) {
  return reinterpret_cast<V>(v);
}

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

// Saturating 8- and 16-bit vector arithmetic, specialised for uint8_t, uint16_t (merge-unsigned)
// and int8_t, int16_t (merge-signed): Add, Sub, Mul, SumOfSquares (each saturated to the type's
// range) and Average ((a + b + 1) >> 1, rounded toward plus infinity).
template <class T>
struct NarrowVector;

// Fused and rooted real arithmetic, specialised for float and double (merge-real): Fma(a, b, c)
// is a * b + c with one rounding, Sqrt the correctly rounded root.
template <class T>
struct RealVector;

// ---- Scalar element rules shared by several codes ----------------------------------------

template <class T>
inline T SaturateFrom(int64_t x) {
  return x < int64_t{kMin<T>} ? kMin<T> : x > int64_t{kMax<T>} ? kMax<T> : static_cast<T>(x);
}

// Truncation toward zero into T, saturated to T's range; NaN gives the minimum. Both bounds
// are compared in R before any conversion, so no out-of-range conversion happens.
template <class T, class R>
inline T TruncateSaturate(R x) {
  // 2^(bits) for unsigned, 2^(bits - 1) for signed: exact in float and double.
  constexpr R kUpper = R(2) * static_cast<R>(uint64_t{1} << (ElemTraits<T>::kBits - 1 - (kIsSigned<T> ? 1 : 0)));
  constexpr R kBelowMin = static_cast<R>(kMin<T>) - R(1);
  if (x > kBelowMin && x < kUpper) return static_cast<T>(x);
  return x >= kUpper ? kMax<T> : kMin<T>;
}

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
struct OpMin : OpCode<BIOP_MIN> {
  static constexpr bool kDefined = true;
  template <class V>
  V operator()(V a, V b) const {
    return b < a ? b : a;
  }
};

template <class T>
struct OpMax : OpCode<BIOP_MAX> {
  static constexpr bool kDefined = true;
  template <class V>
  V operator()(V a, V b) const {
    return b > a ? b : a;
  }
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
    else if constexpr (kIsNarrow<T>) return NarrowVector<T>::Add(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits<T>(a) + AsBits<T>(b));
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
    else if constexpr (kIsNarrow<T>) return NarrowVector<T>::Sub(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits<T>(a) - AsBits<T>(b));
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
      Vec<U> d = AsBits<T>(greater ? a : b) - AsBits<T>(greater ? b : a);
      if constexpr (kIsNarrow<T> && kIsSigned<T>) {
        const Vec<U> cap = Splat(static_cast<U>(kMax<T>));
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
    else if constexpr (kIsNarrow<T>) return NarrowVector<T>::Mul(a, b);
    else return reinterpret_cast<Vec<T>>(AsBits<T>(a) * AsBits<T>(b));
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
  // AVX2 has no arithmetic shift of 64-bit lanes: INT64 means go element by element.
  Vec<T> operator()(Vec<T> a, Vec<T> b) const
    requires(!std::is_same_v<T, int64_t>)
  {
    if constexpr (kIsReal<T>) return (a + b) * T(0.5);
    else if constexpr (kIsNarrow<T>) return NarrowVector<T>::Average(a, b);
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
      return std::fma(a, a, b * b);
    } else if constexpr (kIsNarrow<T>) {
      return SaturateFrom<T>(int64_t{a} * a + int64_t{b} * b);
    } else {
      using U = BitsOf<T>;
      return static_cast<T>(static_cast<U>(a) * static_cast<U>(a) + static_cast<U>(b) * static_cast<U>(b));
    }
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const {
    if constexpr (kIsReal<T>) {
      return RealVector<T>::Fma(a, a, b * b);
    } else if constexpr (kIsNarrow<T>) {
      return NarrowVector<T>::SumOfSquares(a, b);
    } else {
      const auto ua = AsBits<T>(a), ub = AsBits<T>(b);
      return reinterpret_cast<Vec<T>>(ua * ua + ub * ub);
    }
  }
};

template <class T>
using EuclideanWork = std::conditional_t<kIsReal<T>, T, std::conditional_t<(sizeof(T) <= 2), float, double>>;

// The root of the fused sum of squares (see OpSsq), in float for 8- and 16-bit integers and in
// double for wider ones, truncated toward zero and saturated to the type's range.
template <class T>
struct OpEuc : OpCode<BIOP_EUC> {
  static constexpr bool kDefined = true;
  T operator()(T a, T b) const {
    using R = EuclideanWork<T>;
    const R ra = static_cast<R>(a), rb = static_cast<R>(b);
    const R root = std::sqrt(std::fma(ra, ra, rb * rb));
    if constexpr (kIsReal<T>) return root;
    else return TruncateSaturate<T>(root);
  }
  Vec<T> operator()(Vec<T> a, Vec<T> b) const
    requires kIsReal<T>
  {
    return RealVector<T>::Sqrt(RealVector<T>::Fma(a, a, b * b));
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

// ---- The loop ----------------------------------------------------------------------------

// An operand of the loop: a source line, or one value that stands for every element.
template <class T>
struct LineOperand {
  const T* line;
  T At(ptrdiff_t i) const { return LoadAt<T>(line, i); }
  Vec<T> VecAt(ptrdiff_t i) const { return LoadAt<Vec<T>>(line, i); }
  const void* Address() const { return line; }
};

template <class T>
struct ValueOperand {
  T value;
  Vec<T> splat = Splat(value);
  T At(ptrdiff_t) const { return value; }
  Vec<T> VecAt(ptrdiff_t) const { return splat; }
  const void* Address() const { return nullptr; }
};

template <class Op, class T>
concept HasVectorStep = requires(const Op& op, Vec<T> v) {
  { op(v, v) } -> std::same_as<Vec<T>>;
};

// A destination that starts less than one vector away from a source line, without being that
// line, would see a vector step read source elements that an element-by-element pass has
// already overwritten; such lines go element by element. Exact in-place lines keep the steps.
inline bool StartsWithinOneVector(const void* destination, const void* source) {
  if (source == nullptr) return false;
  const auto d = reinterpret_cast<uintptr_t>(destination), s = reinterpret_cast<uintptr_t>(source);
  const uintptr_t gap = d > s ? d - s : s - d;
  return gap != 0 && gap < static_cast<uintptr_t>(kVectorBytes);
}

// d[i] = op(a[i], b[i]) for i in [0, n), in increasing order.
template <bool kVector, class T, class A, class B, class Op>
inline void RunLine(T* d, const A& a, const B& b, ptrdiff_t n, const Op& op) {
  ptrdiff_t i = 0;
  if constexpr (kVector && HasVectorStep<Op, T>) {
    if (!StartsWithinOneVector(d, a.Address()) && !StartsWithinOneVector(d, b.Address())) {
      for (; i + kLanes<T> <= n; i += kLanes<T>) StoreAt(d, i, op(a.VecAt(i), b.VecAt(i)));
    }
  }
  for (; i < n; ++i) StoreAt(d, i, op(a.At(i), b.At(i)));
}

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

template <Element T>
const MergeKernelSet<T>& MergeKernelsOf(bool scalar_only) {
  static constexpr MergeKernelSet<T> kWithVectorSteps = BuildKernelSet<T, true>(MergeOps{});
  static constexpr MergeKernelSet<T> kScalarOnly = BuildKernelSet<T, false>(MergeOps{});
  return scalar_only ? kScalarOnly : kWithVectorSteps;
}

}  // namespace nyrimgprc::merge

#endif  // NYRIMGPRC_SRC_MERGE_KERNELS_H
