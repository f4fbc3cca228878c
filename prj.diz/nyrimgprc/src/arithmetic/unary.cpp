// OperateImageUnary: one UnOp applied to every element, by the rule of its code and element type.
//
// The checks come first, in a fixed order, then header views: a multi-channel image is one
// channel of width x channels elements, and two solid images are one row. Each element rule is
// one functor written once for a scalar and for a 256-bit vector of elements (the same
// expression, GCC vector extensions standing in for the scalar), so the vector steps and the
// element-by-element tail of a row agree by construction. Unsigned UNOP_ABS is a copy, and the
// one-bit inversion works on whole bytes of packed bits.
#include "nyrimgprc/unary.h"

#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstring>
#include <limits>
#include <type_traits>

#include "nyrimgprc/src/arithmetic/unary-internal.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/forward-source.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc {
namespace {

using simd::BitCast;
using simd::Broadcast;
using simd::Fma;
using simd::kIsVector;
using simd::Sqrt;
using simd::Vec;

template <class T>
using BitsOf = typename ElemTraits<T>::Bits;

// ---- Scalars and vectors alike -------------------------------------------------------------
// V is an element type T or Vec<T>; each helper has the meaning of its scalar form slot by slot.

template <class V>
using BitsLike = simd::BitsSlots<V>;

// Small non-negative integers (below 2^24) held in 32-bit slots, as floats.
template <class V, class B>
V SmallIntegersAsFloat(B bits) {
  if constexpr (kIsVector<V>) return __builtin_convertvector(reinterpret_cast<Vec<int32_t>>(bits), V);
  else return static_cast<V>(static_cast<int32_t>(bits));
}

template <class T>
inline constexpr BitsOf<T> kSignBit = BitsOf<T>{1} << (8 * sizeof(T) - 1);

// ---- Element rules -------------------------------------------------------------------------

// Integers: 0 - x in the unsigned bits of the width, so the minimum stays the minimum without
// signed overflow. Reals: the sign bit inverted, NaN payloads included.
template <class T>
struct Negate {
  template <class V>
  V operator()(V x) const {
    using B = BitsLike<V>;
    const B bits = BitCast<B>(x);
    if constexpr (ElemTraits<T>::kIsFloat) return BitCast<V>(static_cast<B>(bits ^ Broadcast<B>(kSignBit<T>)));
    else return BitCast<V>(static_cast<B>(B{} - bits));
  }
};

// Integers: the negation of negative elements (the minimum stays the minimum). Reals: the sign
// bit cleared, so -0 gives +0 and a negative NaN a positive one.
template <class T>
struct Absolute {
  template <class V>
  V operator()(V x) const {
    if constexpr (ElemTraits<T>::kIsFloat) {
      using B = BitsLike<V>;
      return BitCast<V>(static_cast<B>(BitCast<B>(x) & Broadcast<B>(~kSignBit<T>)));
    } else {
      return x < V{} ? Negate<T>{}(x) : x;
    }
  }
};

// Negative elements give +0; -0 and NaN fail the comparison and keep their own roots.
template <class T>
struct SquareRoot {
  template <class V>
  V operator()(V x) const {
    return x < V{} ? V{} : Sqrt(x);
  }
};

template <class T>
struct Reciprocal {
  template <class V>
  V operator()(V x) const {
    return Broadcast<V>(T{1}) / x;
  }
};

template <class T>
struct LibraryLog {
  T operator()(T x) const { return std::log(x); }
};

// The fast logarithm's coefficients c1 .. c10 and ln 2, fixed by their bit patterns.
inline constexpr std::array<uint32_t, 10> kFastLogCoefficientBits = {
    0xBF000000u, 0x3EAAA97Fu, 0xBE7FD17Au, 0x3E4B3EC5u, 0xBE231917u,
    0x3DF58A47u, 0xBD9C166Du, 0x3D13DF9Fu, 0xBC31F65Du, 0x3AC75F25u};
inline constexpr uint32_t kLn2Bits = 0x3F317218u;

// log x = e ln 2 + m + m^2 q(m) from x = 2^e (1 + m): q of degree 9 by Horner's rule with fused
// steps, then t = q m, r = fma(m, t, m) and fma(e, ln 2, r). Subnormals take e = -127 and their
// raw fraction as m.
struct FastLog {
  template <class V>
  V operator()(V x) const {
    using B = BitsLike<V>;
    const B bits = BitCast<B>(x);
    const V e = SmallIntegersAsFloat<V>(static_cast<B>(bits >> 23)) - Broadcast<V>(127.0f);
    const V m = BitCast<V>(static_cast<B>((bits & Broadcast<B>(0x7FFFFFu)) | Broadcast<B>(0x3F800000u))) -
                Broadcast<V>(1.0f);
    V q = Broadcast<V>(std::bit_cast<float>(kFastLogCoefficientBits[9]));
    for (int k = 8; k >= 0; --k) q = Fma(q, m, Broadcast<V>(std::bit_cast<float>(kFastLogCoefficientBits[k])));
    const V t = q * m;
    const V result = Fma(e, Broadcast<V>(std::bit_cast<float>(kLn2Bits)), Fma(m, t, m));
    // Negative numbers (sign bit set), +infinity and NaN: every bit set.
    const V invalid = BitCast<V>(Broadcast<B>(0xFFFFFFFFu));
    const V cleaned = bits > Broadcast<B>(0x7F7FFFFFu) ? invalid : result;
    return (bits & Broadcast<B>(0x7FFFFFFFu)) == B{} ? Broadcast<V>(-std::numeric_limits<float>::infinity())
                                                      : cleaned;
  }
};

struct InvertByte {
  template <class V>
  V operator()(V x) const {
    return static_cast<V>(~x);
  }
};

// A unary rule in the seat of merge's binary loop: the second operand is the same line and is
// ignored. The vector form exists only where the rule has one.
template <class Rule>
struct OnFirstOperand {
  Rule rule;
  template <class V>
    requires requires(const Rule& r, V v) {
      { r(v) } -> std::same_as<V>;
    }
  V operator()(V a, V) const {
    return rule(a);
  }
};

// ---- Line kernels and their table ----------------------------------------------------------

using UnaryLine = void (*)(uint8_t* d, const uint8_t* x, ptrdiff_t n);

// Rows need not be aligned to their element size: the loop accesses elements through memcpy.
template <class T, class Rule, bool kVector>
void UnaryLineOf(uint8_t* d, const uint8_t* x, ptrdiff_t n) {
  const LineOperand<T> source{reinterpret_cast<const T*>(x)};
  RunLine<kVector>(reinterpret_cast<T*>(d), source, source, n, OnFirstOperand<Rule>{});
}

// bits elements of a one-bit line: whole bytes, then the top bits of a partial byte.
template <bool kVector>
void InvertBitLine(uint8_t* d, const uint8_t* x, ptrdiff_t bits) {
  const ptrdiff_t whole_bytes = bits / 8;
  UnaryLineOf<uint8_t, InvertByte, kVector>(d, x, whole_bytes);
  if (const int tail = static_cast<int>(bits % 8)) {
    const auto mask = static_cast<uint8_t>(0xFF00u >> tail);
    d[whole_bytes] = static_cast<uint8_t>((d[whole_bytes] & ~mask) | (~x[whole_bytes] & mask));
  }
}

enum KernelRow { kNegRow, kAbsRow, kSqrtRow, kRcpRow, kLogRow, kFastLogRow, kRowCount };

// Accepts is a captureless predicate over a type tag.
template <bool kVector, template <class> class Rule, class Accepts>
constexpr std::array<UnaryLine, TYP_COUNT> RowOf() {
  return MakeTypeTable<UnaryLine>([](auto tag) -> UnaryLine {
    using T = typename decltype(tag)::type;
    if constexpr (Accepts{}(tag)) return &UnaryLineOf<T, Rule<T>, kVector>;
    else return nullptr;
  });
}

template <class T>
using FastLogOf = FastLog;

constexpr auto kSignedTypes = [](auto tag) { return ElemTraits<typename decltype(tag)::type>::kIsSigned; };
constexpr auto kRealTypes = [](auto tag) { return ElemTraits<typename decltype(tag)::type>::kIsFloat; };
constexpr auto kFloatType = [](auto tag) { return std::is_same_v<typename decltype(tag)::type, float>; };

// The kernels of each row (in the order of KernelRow) by element type; a null entry is a type
// without the rule.
template <bool kVector>
constexpr std::array<std::array<UnaryLine, TYP_COUNT>, kRowCount> kKernels = {
    RowOf<kVector, Negate, decltype(kSignedTypes)>(),    RowOf<kVector, Absolute, decltype(kSignedTypes)>(),
    RowOf<kVector, SquareRoot, decltype(kRealTypes)>(),  RowOf<kVector, Reciprocal, decltype(kRealTypes)>(),
    RowOf<kVector, LibraryLog, decltype(kRealTypes)>(),  RowOf<kVector, FastLogOf, decltype(kFloatType)>()};

bool IsUnsignedType(int type) { return type >= TYP_UINT8 && type <= TYP_UINT64; }

// What the code, mode and element type ask for: one of the table rows, the copy of UNOP_ABS on
// unsigned types, or the bit inversion; anything else is the status of the missing rule.
enum class Work { kKernel, kCopy, kInvertBits };

int ChooseWork(int op, int mode, int type, Work* work, int* row) {
  *work = Work::kKernel;
  if (op == UNOP_LOG) {
    if (mode == 1 && type == TYP_REAL32) *row = kFastLogRow;
    else if (mode == 0) *row = kLogRow;
    else return NOT_IMPLEMENTED;
    return NO_ERRORS;
  }
  if (op == UNOP_NEG && (type == TYP_UINT1 || IsUnsignedType(type))) return BAD_ARGS;
  if (mode != 0) return NOT_IMPLEMENTED;
  switch (op) {
    case UNOP_NEG: *row = kNegRow; return NO_ERRORS;
    case UNOP_ABS:
      if (IsUnsignedType(type)) *work = Work::kCopy;
      *row = kAbsRow;
      return NO_ERRORS;
    case UNOP_SQRT: *row = kSqrtRow; return NO_ERRORS;
    case UNOP_RCP: *row = kRcpRow; return NO_ERRORS;
    case UNOP_NOT:
    case UNOP_INVERT:
      if (type != TYP_UINT1) return NOT_IMPLEMENTED;
      *work = Work::kInvertBits;
      return NO_ERRORS;
    default: return NOT_IMPLEMENTED;
  }
}

// Valid images with pixels and more than nothing to compute.
bool HoldsElements(const DizImg& image) {
  return image.data != nullptr && image.height > 0 && RowElements(image) > 0;
}

template <bool kVector>
int InvertBits(DizImg* dst, const DizImg* src) {
  if (AssureDizImageIsValid(dst) != 0 || AssureDizImageIsValid(src) != 0) return BAD_ARGS;
  if (dst->element_type != TYP_UINT1 || src->element_type != TYP_UINT1 || CompareDizImage3DSizes(dst, src) != 0)
    return BAD_ARGS;
  if (dst->height == 0 || RowElements(*dst) == 0) return NO_ERRORS;
  if (!HoldsElements(*dst) || !HoldsElements(*src)) return BAD_ARGS;
  diz::ScratchImage copy;
  const DizImg* readable = nullptr;
  if (const int status = ForwardReadableSource(dst, src, copy, &readable)) return status;
  RunLines(
      FormOneLine(*dst, *readable), dst->height, RowElements(*dst),
      [](ptrdiff_t bits, uint8_t* d, uint8_t* x) { InvertBitLine<kVector>(d, x, bits); }, RowCursorOf(*dst),
      RowCursorOf(*readable));
  return NO_ERRORS;
}

int RunKernel(const DizImg& dst, const DizImg& src, UnaryLine kernel) {
  if (!HoldsElements(dst)) return NO_ERRORS;
  diz::ScratchImage copy;
  const DizImg* readable = nullptr;
  if (const int status = ForwardReadableSource(&dst, &src, copy, &readable)) return status;
  RunLines(
      false, dst.height, RowElements(dst), [kernel](ptrdiff_t n, uint8_t* d, uint8_t* x) { kernel(d, x, n); },
      RowCursorOf(dst), RowCursorOf(*readable));
  return NO_ERRORS;
}

}  // namespace

int InvertBitImage(DizImg* dst, const DizImg* src) { return InvertBits<true>(dst, src); }

template <bool kVector>
int OperateImageUnaryOnPaths(DizImg* dst, const DizImg* src, int op, int mode) {
  if (CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  if (dst->data == nullptr || src->data == nullptr) return BAD_ARGS;
  if (dst->height < 0 || src->width < 0) return BAD_ARGS;
  if (dst->height == 0 || dst->width == 0) return NO_ERRORS;

  DizImg dst_view = *dst, src_view = *src;
  if (dst->channels > 1) {
    DizImg unfolded_dst{}, unfolded_src{};
    if (UnfoldDizImageChannels(&unfolded_dst, dst) != 0 || UnfoldDizImageChannels(&unfolded_src, src) != 0)
      return INTERNAL_ERROR;
    dst_view = unfolded_dst;
    src_view = unfolded_src;
  }
  if (IsSolidImage(dst_view) && IsSolidImage(src_view)) {
    DizImg row_dst{}, row_src{};
    if (UnrollSolidDizImage(&row_dst, &dst_view) != 0 || UnrollSolidDizImage(&row_src, &src_view) != 0)
      return INTERNAL_ERROR;
    dst_view = row_dst;
    src_view = row_src;
  }
  if (dst_view.element_type < 0) return dst_view.element_type;

  Work work = Work::kKernel;
  int row = 0;
  if (const int status = ChooseWork(op, mode, dst_view.element_type, &work, &row)) return status;
  if (work == Work::kCopy) return CopyDizImage(dst, src);
  if (work == Work::kInvertBits)
    return InvertBits<kVector>(&dst_view, &src_view);
  const int type = dst_view.element_type;
  const UnaryLine kernel = type < TYP_COUNT ? kKernels<kVector>[row][type] : nullptr;
  if (kernel == nullptr) return NOT_IMPLEMENTED;
  return RunKernel(dst_view, src_view, kernel);
}

template int OperateImageUnaryOnPaths<true>(DizImg*, const DizImg*, int, int);
template int OperateImageUnaryOnPaths<false>(DizImg*, const DizImg*, int, int);

}  // namespace nyrimgprc

extern "C" int OperateImageUnary(DizImg* dst, const DizImg* src, int op, int mode) {
  return nyrimgprc::OperateImageUnaryOnPaths<true>(dst, src, op, mode);
}
