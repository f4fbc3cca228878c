// LayerFunction<T>::Apply for float, Fixed16<7..11> and fixed8_32 (contract in activation.h).
//
// Every function is one small functor with the scalar rule and, where the rule has no library
// call, a vector rule over a whole register (the image library's vector vocabulary); Run takes
// vector steps and finishes the tail with the scalar rule. The vector rules use the scalar rule's
// intermediate types, so both give the same bits (the parity tests run the scalar rule alone
// through ApplyScalarOnly).
#include "nyrrectxt/src/activation.h"

#include <bit>
#include <cmath>
#include <limits>

#include "nyrimgprc/simd.h"

namespace Perceptron {

namespace activation_detail {

const std::array<uint16_t, 256>& ReciprocalEstimates() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int q = 256; q < 512; ++q) {
      const double q0 = 1.0 / ((q + 0.5) / 512.0);
      t[static_cast<size_t>(q - 256)] = static_cast<uint16_t>(std::floor(q0 * 256.0 + 0.5));
    }
    return t;
  }();
  return table;
}

namespace {

// The steps that the scalar and the eight-slot forms share, on a float or a register of them.
// 2 r P(r) + 1: the degree-6 polynomial of e^r for |r| <= ln 2 / 2.
template <class V>
V ExpSignificand(V r) {
  namespace simd = nyrimgprc::simd;
  V p = simd::Broadcast<V>(0.00069444446f);
  p = simd::Fma(p, r, simd::Broadcast<V>(0.004166667f));
  p = simd::Fma(p, r, simd::Broadcast<V>(0.020833334f));
  p = simd::Fma(p, r, simd::Broadcast<V>(0.08333452f));
  p = simd::Fma(p, r, simd::Broadcast<V>(0.25f));
  p = simd::Fma(p, r, simd::Broadcast<V>(0.5f));
  const V pr = p * r;
  return simd::Fma(pr, simd::Broadcast<V>(2.0f), simd::Broadcast<V>(1.0f));
}

// Two Newton steps from the estimate y0 of 1 / d.
template <class V>
V NewtonSteps(V d, V y0) {
  namespace simd = nyrimgprc::simd;
  const V two = simd::Broadcast<V>(2.0f);
  const V y1 = y0 * simd::Fma(-d, y0, two);
  return y1 * simd::Fma(-d, y1, two);
}

}  // namespace

float FastOnePlusExp(float t) {
  int k = 0;
  float m = 0.0f;
  if (t > 88.37626f) {
    k = 127;
    m = 1.3399999f;
  } else if (t < -88.37626f) {
    k = -127;
    m = 0.7462687f;
  } else {
    const double kd = std::floor(static_cast<double>(t) * 1.4426950408889634 + 0.5);
    // ln 2 in two parts, so that k * 0.693359375 is exact and only the small part rounds.
    const double h = kd * 0.00021219444;
    const double s = std::fma(kd, 0.693359375, -h);
    m = ExpSignificand(static_cast<float>(static_cast<double>(t) - s));
    k = static_cast<int>(kd);
  }
  return static_cast<float>(std::fma(std::ldexp(1.0, k), static_cast<double>(m), 1.0));
}

float FastReciprocal(float d) {
  const uint32_t bits = std::bit_cast<uint32_t>(d);
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  if (exponent >= 253) return 0.0f;
  const uint32_t q256 = ReciprocalEstimates()[(bits & 0x7FFFFFu) >> 15];
  const float y0 = std::bit_cast<float>((bits & 0x80000000u) | ((253u - exponent) << 23) | ((q256 - 256u) << 15));
  return NewtonSteps(d, y0);
}

}  // namespace activation_detail

namespace {

namespace simd = nyrimgprc::simd;
using activation_detail::FastOnePlusExp;
using activation_detail::FastReciprocal;
using simd::Vec;

// trunc32: toward zero; NaN, infinities and values outside int32 give INT32_MIN (what the
// truncating conversion instructions give), never an undefined cast.
using simd::TruncateToInt32;
inline int32_t Trunc32(float y) { return TruncateToInt32(y); }
inline int32_t Trunc32(double y) { return TruncateToInt32(y); }

// y saturated to the raw range of Fixed16, NaN as 0, before the truncation; for a float or a
// register of them alike.
template <class V>
V InRaw16Range(V y) {
  const V high = simd::Broadcast<V>(32767.0f), low = simd::Broadcast<V>(-32768.0f);
  V r = simd::Select(y > high, high, y);
  r = simd::Select(y < low, low, r);
  return simd::Select(y != y, simd::Broadcast<V>(0.0f), r);
}
// sat16: saturated to the raw range, truncated; NaN gives 0.
inline int16_t Sat16(float y) { return static_cast<int16_t>(static_cast<int32_t>(InRaw16Range(y))); }
inline int16_t Low16(int32_t k) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(k))); }

// ---- Runs ------------------------------------------------------------------------------

template <class Op>
concept HasVectorRule = requires {
  Op::kSlots;
};

template <bool kVector, class Op, class E>
void Run(const Op& op, const E* in, E* out, ptrdiff_t n) {
  ptrdiff_t i = 0;
  if constexpr (kVector && HasVectorRule<Op>) {
    for (; i + Op::kSlots <= n; i += Op::kSlots) op.Vector(in + i, out + i);
  }
  for (; i < n; ++i) out[i] = op(in[i]);
}

// ---- float ------------------------------------------------------------------------------

inline float TanhRule(float x) { return 2.0f / (std::exp(-2.0f * x) + 1.0f) - 1.0f; }

struct FloatIdentity {
  static constexpr int kSlots = 8;
  float a, b;
  float operator()(float x) const { return std::fmaf(x, a, b); }
  void Vector(const float* in, float* out) const {
    simd::Store(out, simd::Fma(simd::Load<Vec<float>>(in), simd::Splat(a), simd::Splat(b)));
  }
};
struct FloatRelu {
  static constexpr int kSlots = 8;
  float operator()(float x) const { return x > 0.0f ? x : 0.0f; }
  void Vector(const float* in, float* out) const {
    const auto x = simd::Load<Vec<float>>(in);
    simd::Store(out, simd::Select(x > 0.0f, x, simd::Splat(0.0f)));
  }
};
// Bounded below by `low` (0 or -1) and above by 1; a NaN gives 1.
struct FloatClamp {
  static constexpr int kSlots = 8;
  float low;
  float operator()(float x) const { return x < low ? low : (x < 1.0f ? x : 1.0f); }
  void Vector(const float* in, float* out) const {
    const auto x = simd::Load<Vec<float>>(in);
    const auto lowv = simd::Splat(low);
    simd::Store(out, simd::Select(x < lowv, lowv, simd::Select(x < 1.0f, x, simd::Splat(1.0f))));
  }
};
struct FloatAbs {
  static constexpr int kSlots = 8;
  float operator()(float x) const { return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7FFFFFFFu); }
  void Vector(const float* in, float* out) const {
    simd::Store(out, simd::AsBits(simd::Load<Vec<float>>(in)) & 0x7FFFFFFFu);
  }
};

template <bool kVector>
void RunFloat(const LayerFunctionParameters& p, const float* in, float* out, ptrdiff_t n) {
  const float a = p.a, b = p.b;
  switch (p.functionCode) {
    case kFunctionTanh:
      return Run<kVector>([](float x) { return TanhRule(x); }, in, out, n);
    case kFunctionTanhZ:
      return Run<kVector>(
          [](float x) {
            const float t = TanhRule(x);
            return t < 0.0f ? 0.0f : t;
          },
          in, out, n);
    case kFunctionIdentity:
      return Run<kVector>(FloatIdentity{a, b}, in, out, n);
    case kFunctionExp:
      return Run<kVector>([](float x) { return std::exp(x); }, in, out, n);
    case kFunctionLog:
      return Run<kVector>([](float x) { return std::log(x); }, in, out, n);
    case kFunctionSigmoid:
      return Run<kVector>([](float x) { return 1.0f / (std::exp(-x) + 1.0f); }, in, out, n);
    case kFunctionRbf:
      return Run<kVector>([](float x) { return std::exp((-x) * x); }, in, out, n);
    case kFunctionRelu:
      return Run<kVector>(FloatRelu{}, in, out, n);
    case kFunctionBrelu:
      return Run<kVector>(FloatClamp{0.0f}, in, out, n);
    case kFunctionSymrelu:
      return Run<kVector>(FloatClamp{-1.0f}, in, out, n);
    case kFunctionRatio:
      return Run<kVector>([a, b](float x) { return std::pow(x, a) / (std::pow(std::fabs(x), a) + b); }, in, out, n);
    case kFunctionAbs:
      return Run<kVector>(FloatAbs{}, in, out, n);
    default:
      return;
  }
}

// ---- Fixed16<N> on raw values --------------------------------------------------------------

template <int N>
struct Fixed16Scale {
  static constexpr float kOne = static_cast<float>(1 << N);
  static constexpr float kStep = 1.0f / kOne;
};

template <int N>
struct Fixed16Identity {
  static constexpr int kSlots = 16;
  float a, b;
  int16_t operator()(int16_t r) const { return Sat16(std::fmaf(static_cast<float>(r), a, b)); }
  // Eight raw values at in: their results as 32-bit slots, all within the raw range.
  __m256i Half(const int16_t* in) const {
    const auto x = __builtin_convertvector(simd::LoadAs<int32_t, 8>(in), Vec<float>);
    return simd::AsM256i(TruncateToInt32(InRaw16Range(simd::Fma(x, simd::Splat(a), simd::Splat(b)))));
  }
  void Vector(const int16_t* in, int16_t* out) const {
    const __m256i halves[2] = {Half(in), Half(in + 8)};
    simd::Store(out, simd::NarrowTo<int16_t, 4>(halves));
  }
};
// Clamped to low .. high (RELU 0 .. 32767, BRELU 0 .. 2^N, SYMRELU -2^N .. 2^N).
struct Fixed16Clamp {
  static constexpr int kSlots = 16;
  int16_t low, high;
  int16_t operator()(int16_t r) const { return r < low ? low : (r > high ? high : r); }
  void Vector(const int16_t* in, int16_t* out) const {
    const auto r = simd::Load<Vec<int16_t>>(in);
    simd::Store(out, simd::Min(simd::Max(r, simd::Splat(low)), simd::Splat(high)));
  }
};
struct Fixed16Abs {
  static constexpr int kSlots = 16;
  int16_t operator()(int16_t r) const { return r == -32768 ? int16_t{32767} : static_cast<int16_t>(r < 0 ? -r : r); }
  void Vector(const int16_t* in, int16_t* out) const {
    const auto r = simd::Load<Vec<int16_t>>(in);
    // -(-32768) saturates to 32767.
    const auto negated = simd::Saturating<int16_t>::Sub(simd::Splat<int16_t>(0), r);
    simd::Store(out, simd::Max(r, negated));
  }
};

template <int N>
float TanhValueFixed(int16_t r) {
  const float v = static_cast<float>(r) * Fixed16Scale<N>::kStep;
  const float y = FastReciprocal(FastOnePlusExp(-2.0f * v));
  return std::fmaf(y, 2.0f, -1.0f);
}

// ---- The fast exponential and reciprocal over eight slots, step for step as the scalar ones --

using Floats = Vec<float>;
using Doubles = Vec<double>;

// The estimates widened to 32 bits, for the gathering instruction.
const std::array<uint32_t, 256>& WideReciprocalEstimates() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    const auto& narrow = activation_detail::ReciprocalEstimates();
    for (size_t q = 0; q < t.size(); ++q) t[q] = narrow[q];
    return t;
  }();
  return table;
}

// 1 + e^t: the double steps on each half of four slots, the polynomial on all eight.
Floats FastOnePlusExp(Floats t) {
  const Doubles td[2] = {__builtin_convertvector(simd::LowHalf(t), Doubles),
                         __builtin_convertvector(simd::HighHalf(t), Doubles)};
  Doubles kd[2];
  Vec<float, 4> r[2];
  for (int h = 0; h < 2; ++h) {
    const Doubles scaled = td[h] * 1.4426950408889634 + 0.5;
    kd[h] = simd::BitCast<Doubles>(_mm256_floor_pd(simd::BitCast<__m256d>(scaled)));
    const Doubles small = kd[h] * 0.00021219444;
    const Doubles s = simd::Fma(kd[h], simd::Splat(0.693359375), -small);
    r[h] = __builtin_convertvector(td[h] - s, Vec<float, 4>);
  }
  Floats m = activation_detail::ExpSignificand(simd::Join(r[0], r[1]));
  const Floats high = simd::Splat(88.37626f), low = simd::Splat(-88.37626f);
  m = simd::Select(t > high, simd::Splat(1.3399999f), simd::Select(t < low, simd::Splat(0.7462687f), m));
  const Vec<float, 4> mh[2] = {simd::LowHalf(m), simd::HighHalf(m)};
  Vec<float, 4> result[2];
  for (int h = 0; h < 2; ++h) {
    // The single-precision bounds widened exactly: the same comparisons as on t itself.
    const Doubles high_d = simd::Splat(static_cast<double>(88.37626f)), low_d = simd::Splat(static_cast<double>(-88.37626f));
    const Doubles k = simd::Select(td[h] > high_d, simd::Splat(127.0), simd::Select(td[h] < low_d, simd::Splat(-127.0), kd[h]));
    // 2^k from its biased exponent: k + 1023 (896 .. 1151) in the low bits of 2^52 + k + 1023,
    // shifted into the exponent field.
    const auto biased = simd::AsBits(k + (1023.0 + 4503599627370496.0));
    const Doubles power = simd::BitCast<Doubles>(biased << 52);
    result[h] = __builtin_convertvector(simd::Fma(power, __builtin_convertvector(mh[h], Doubles), simd::Splat(1.0)),
                                        Vec<float, 4>);
  }
  return simd::Join(result[0], result[1]);
}

// 1 / d for d >= 1: the estimate gathered by the top significand bits, two Newton steps.
Floats FastReciprocal(Floats d, const uint32_t* estimates) {
  const auto bits = simd::AsBits(d);
  const auto exponent = (bits >> 23) & 0xFFu;
  const auto index = (bits & 0x7FFFFFu) >> 15;
  const auto q256 = simd::BitCast<Vec<uint32_t>>(_mm256_i32gather_epi32(
      reinterpret_cast<const int*>(estimates), simd::AsM256i(index), 4));
  // Unsigned slots: 253 - exponent wraps where the exponent is 253 or more, whose slots are
  // replaced by 0 below.
  const Floats y0 = simd::BitCast<Floats>((bits & 0x80000000u) | ((253u - exponent) << 23) | ((q256 - 256u) << 15));
  return simd::Select(exponent >= 253u, simd::Splat(0.0f), activation_detail::NewtonSteps(d, y0));
}

// The squashing functions of Fixed16, scalar and over sixteen slots: the logistic function,
// tanh, and tanh cut at zero.
enum class Squash { kSigmoid, kTanh, kTanhZ };

template <int N, Squash kKind>
struct Fixed16Squash {
  static constexpr int kSlots = 16;
  const uint32_t* estimates = WideReciprocalEstimates().data();
  int16_t operator()(int16_t r) const {
    constexpr float kOne = Fixed16Scale<N>::kOne;
    if constexpr (kKind == Squash::kSigmoid) {
      const float v = static_cast<float>(r) * Fixed16Scale<N>::kStep;
      return Sat16(activation_detail::FastReciprocal(activation_detail::FastOnePlusExp(-v)) * kOne);
    } else if constexpr (kKind == Squash::kTanh) {
      return Sat16(TanhValueFixed<N>(r) * kOne);
    } else {
      const float u = TanhValueFixed<N>(r);
      return u < 0.0f ? int16_t{0} : Sat16(u * kOne);
    }
  }
  // Eight raw values at in: their results as 32-bit slots, all within the raw range.
  __m256i Half(const int16_t* in) const {
    const Floats one = simd::Splat(Fixed16Scale<N>::kOne);
    const Floats v = __builtin_convertvector(simd::LoadAs<int32_t, 8>(in), Floats) * Fixed16Scale<N>::kStep;
    Floats y;
    if constexpr (kKind == Squash::kSigmoid) {
      y = FastReciprocal(FastOnePlusExp(-v), estimates) * one;
    } else {
      const Floats e = FastReciprocal(FastOnePlusExp(-2.0f * v), estimates);
      const Floats u = simd::Fma(e, simd::Splat(2.0f), simd::Splat(-1.0f));
      y = u * one;
      if constexpr (kKind == Squash::kTanhZ) y = simd::Select(u < 0.0f, simd::Splat(0.0f), y);
    }
    return simd::AsM256i(TruncateToInt32(InRaw16Range(y)));
  }
  void Vector(const int16_t* in, int16_t* out) const {
    const __m256i halves[2] = {Half(in), Half(in + 8)};
    simd::Store(out, simd::NarrowTo<int16_t, 4>(halves));
  }
};

template <bool kVector, int N>
void RunFixed16(const LayerFunctionParameters& p, const int16_t* in, int16_t* out, ptrdiff_t n) {
  constexpr float kOne = Fixed16Scale<N>::kOne;
  constexpr float kStep = Fixed16Scale<N>::kStep;
  constexpr int16_t kOneRaw = static_cast<int16_t>(1 << N);
  const float a = p.a, b = p.b;
  switch (p.functionCode) {
    case kFunctionTanh:
      return Run<kVector>(Fixed16Squash<N, Squash::kTanh>{}, in, out, n);
    case kFunctionTanhZ:
      return Run<kVector>(Fixed16Squash<N, Squash::kTanhZ>{}, in, out, n);
    case kFunctionIdentity:
      return Run<kVector>(Fixed16Identity<N>{a, b}, in, out, n);
    case kFunctionExp:
      return Run<kVector>([](int16_t r) { return Sat16(std::exp(static_cast<float>(r) * kStep) * kOne); }, in, out, n);
    case kFunctionLog:
      return Run<kVector>(
          [](int16_t r) {
            if (r <= 0) return int16_t{0};
            return Low16(Trunc32(std::log(static_cast<float>(r) * kStep) * kOne));
          },
          in, out, n);
    case kFunctionSigmoid:
      return Run<kVector>(Fixed16Squash<N, Squash::kSigmoid>{}, in, out, n);
    case kFunctionRbf:
      return Run<kVector>(
          [](int16_t r) {
            const float v = static_cast<float>(r) * kStep;
            return Sat16(std::exp((-v) * v) * kOne);
          },
          in, out, n);
    case kFunctionRelu:
      return Run<kVector>(Fixed16Clamp{0, 32767}, in, out, n);
    case kFunctionBrelu:
      return Run<kVector>(Fixed16Clamp{0, kOneRaw}, in, out, n);
    case kFunctionSymrelu:
      return Run<kVector>(Fixed16Clamp{static_cast<int16_t>(-kOneRaw), kOneRaw}, in, out, n);
    case kFunctionRatio:
      return Run<kVector>(
          [a, b](int16_t r) {
            const float v = static_cast<float>(r) * kStep;
            return Low16(Trunc32(std::pow(v, a) / (std::pow(std::fabs(v), a) + b) * kOne));
          },
          in, out, n);
    case kFunctionAbs:
      return Run<kVector>(Fixed16Abs{}, in, out, n);
    default:
      return;
  }
}

// ---- fixed8_32 on raw values with the vector's scale ----------------------------------------

struct Fixed32Identity {
  static constexpr int kSlots = 8;
  float a, b, s;
  int32_t operator()(int32_t q) const { return Trunc32(std::fmaf(static_cast<float>(q) * a, s, b) / s); }
  void Vector(const int32_t* in, int32_t* out) const {
    const auto x = __builtin_convertvector(simd::Load<Vec<int32_t>>(in), Vec<float>);
    const auto sv = simd::Splat(s);
    simd::Store(out, TruncateToInt32(simd::Fma(x * a, sv, simd::Splat(b)) / sv));
  }
};
struct Fixed32Relu {
  static constexpr int kSlots = 8;
  int32_t operator()(int32_t q) const { return q > 0 ? q : 0; }
  void Vector(const int32_t* in, int32_t* out) const {
    simd::Store(out, simd::Max(simd::Load<Vec<int32_t>>(in), simd::Splat<int32_t>(0)));
  }
};
// The rectifier bounded by one, c = 1 / s units.
struct Fixed32Brelu {
  static constexpr int kSlots = 8;
  float c;
  int32_t operator()(int32_t q) const {
    const float w = static_cast<float>(q > 0 ? q : 0);
    return Trunc32(w < c ? w : c);
  }
  void Vector(const int32_t* in, int32_t* out) const {
    const auto q = simd::Max(simd::Load<Vec<int32_t>>(in), simd::Splat<int32_t>(0));
    const auto w = __builtin_convertvector(q, Vec<float>);
    const auto cv = simd::Splat(c);
    simd::Store(out, TruncateToInt32(simd::Select(w < cv, w, cv)));
  }
};
struct Fixed32Clamp {
  static constexpr int kSlots = 8;
  int32_t low, high;
  int32_t operator()(int32_t q) const {
    const int32_t m = q > low ? q : low;
    return m < high ? m : high;
  }
  void Vector(const int32_t* in, int32_t* out) const {
    const auto q = simd::Load<Vec<int32_t>>(in);
    simd::Store(out, simd::Min(simd::Max(q, simd::Splat(low)), simd::Splat(high)));
  }
};
struct Fixed32Abs {
  static constexpr int kSlots = 8;
  // The most negative value has no magnitude in int32 and stays as it is.
  int32_t operator()(int32_t q) const { return simd::Abs(q); }
  void Vector(const int32_t* in, int32_t* out) const { simd::Store(out, simd::Abs(simd::Load<Vec<int32_t>>(in))); }
};

template <bool kVector>
void RunFixed32(const LayerFunctionParameters& p, const int32_t* in, int32_t* out, ptrdiff_t n, float s) {
  const float a = p.a, b = p.b;
  switch (p.functionCode) {
    case kFunctionTanh:
      return Run<kVector>(
          [s](int32_t q) {
            const float x = static_cast<float>(q);
            return Trunc32((2.0f / (std::exp((x * -2.0f) * s) + 1.0f) - 1.0f) / s);
          },
          in, out, n);
    case kFunctionTanhZ:
      return Run<kVector>(
          [s](int32_t q) {
            const float x = static_cast<float>(q);
            const float t = 2.0f / (std::exp((x * -2.0f) * s) + 1.0f) - 1.0f;
            return t < 0.0f ? 0 : Trunc32(t / s);
          },
          in, out, n);
    case kFunctionIdentity:
      return Run<kVector>(Fixed32Identity{a, b, s}, in, out, n);
    case kFunctionExp:
      return Run<kVector>([s](int32_t q) { return Trunc32(std::exp(static_cast<float>(q) * s) / s); }, in, out, n);
    case kFunctionLog:
      return Run<kVector>([s](int32_t q) { return Trunc32(std::log(static_cast<float>(q) * s) / s); }, in, out, n);
    case kFunctionSigmoid:
      return Run<kVector>(
          [s](int32_t q) {
            // -q in 64 bits: the most negative unit has no negation in int32.
            const float minus_x = static_cast<float>(-int64_t{q});
            return Trunc32((1.0f / (std::exp(minus_x * s) + 1.0f)) / s);
          },
          in, out, n);
    case kFunctionRbf:
      return Run<kVector>(
          [s](int32_t q) {
            // -q^2 is exact in 64 bits and rounded once to single.
            const float minus_square = static_cast<float>(-(int64_t{q} * q));
            return Trunc32(std::exp((minus_square * s) * s) / s);
          },
          in, out, n);
    case kFunctionRelu:
      return Run<kVector>(Fixed32Relu{}, in, out, n);
    case kFunctionBrelu:
      return Run<kVector>(Fixed32Brelu{1.0f / s}, in, out, n);
    case kFunctionSymrelu: {
      const int32_t c = Trunc32(-1.0 / std::fabs(static_cast<double>(s)));
      // -c wraps for c = INT32_MIN (a scale below 2^-31, zero or NaN): every unit then becomes c.
      const int32_t minus_c = static_cast<int32_t>(0u - static_cast<uint32_t>(c));
      return Run<kVector>(Fixed32Clamp{c, minus_c}, in, out, n);
    }
    case kFunctionRatio: {
      const float c = 1.0f / s;
      return Run<kVector>(
          [a, b, s, c](int32_t q) {
            const float xs = static_cast<float>(q) * s;
            return Trunc32((std::pow(xs, a) / (std::pow(std::fabs(xs), a) + b)) * c);
          },
          in, out, n);
    }
    case kFunctionAbs:
      return Run<kVector>(Fixed32Abs{}, in, out, n);
    default:
      return;
  }
}

// ---- Element access per numeric type -----------------------------------------------------

template <class T>
struct Raw;
template <>
struct Raw<float> {
  using Type = float;
};
template <int N>
struct Raw<Fixed16<N>> {
  using Type = int16_t;
};
template <>
struct Raw<fixed8_32> {
  using Type = int32_t;
};

// The scalar types are standard-layout wrappers of one integer, so arrays of them are read as
// arrays of that integer.
template <class T>
typename Raw<T>::Type* RawOf(T* p) {
  static_assert(sizeof(T) == sizeof(typename Raw<T>::Type));
  return reinterpret_cast<typename Raw<T>::Type*>(p);
}

template <bool kVector, class T>
void RunElementwise(const LayerFunctionParameters& p, T* in, T* out, ptrdiff_t n, float s) {
  if constexpr (std::is_same_v<T, float>) {
    RunFloat<kVector>(p, in, out, n);
  } else if constexpr (std::is_same_v<T, fixed8_32>) {
    RunFixed32<kVector>(p, RawOf(in), RawOf(out), n, s);
  } else {
    RunFixed16<kVector, T::kFractionBits>(p, RawOf(in), RawOf(out), n);
  }
}

// The columns of a view as contiguous runs; a view whose columns follow one another without a gap
// is one run.
template <class T>
bool IsOneRun(const ActivationView<T>& v) {
  return v.cols == 1 || v.stride == v.rows;
}

template <class T, class F>
void ForEachRun(const ActivationView<T>& v, F&& f) {
  if (IsOneRun(v)) {
    f(v.data, v.rows * v.cols);
    return;
  }
  for (ptrdiff_t j = 0; j < v.cols; ++j) f(v.data + j * v.stride, v.rows);
}

// The runs of two views of one shape side by side.
template <class T, class U, class F>
void ForEachRunPair(const ActivationView<T>& in, const ActivationView<U>& out, F&& f) {
  if (IsOneRun(in) && IsOneRun(out)) {
    f(in.data, out.data, in.rows * in.cols);
    return;
  }
  for (ptrdiff_t j = 0; j < in.cols; ++j) f(in.data + j * in.stride, out.data + j * out.stride, in.rows);
}

// ---- SOFTMAX ---------------------------------------------------------------------------------

// The maximum, as a scan from the first element that keeps any strictly greater one.
template <bool kVector>
float MaxOf(const ActivationView<float>& v) {
  float m = v.data[0];
  ForEachRun(v, [&](float* run, ptrdiff_t n) {
    ptrdiff_t i = 0;
    if constexpr (kVector) {
      if (n >= 8) {
        // Max keeps its first operand unless the second is greater: the scan's rule.
        auto greatest = simd::Splat(m);
        for (; i + 8 <= n; i += 8) greatest = simd::Max(greatest, simd::Load<Vec<float>>(run + i));
        for (int k = 0; k < 8; ++k)
          if (greatest[k] > m) m = greatest[k];
      }
    }
    for (; i < n; ++i)
      if (run[i] > m) m = run[i];
  });
  if constexpr (kVector) {
    // Slots see the elements out of order; only the sign of a zero maximum can tell, and the scan
    // keeps the first zero.
    if (m == 0.0f) {
      bool found = false;
      ForEachRun(v, [&](float* run, ptrdiff_t n) {
        for (ptrdiff_t i = 0; i < n && !found; ++i)
          if (run[i] == 0.0f) {
            m = run[i];
            found = true;
          }
      });
    }
  }
  return m;
}

template <bool kVector, class R>
R MaxOfRaw(const ActivationView<R>& v) {
  R m = v.data[0];
  ForEachRun(v, [&](R* run, ptrdiff_t n) {
    ptrdiff_t i = 0;
    if constexpr (kVector) {
      constexpr int kStep = simd::kSlots<R>;
      if (n >= kStep) {
        auto greatest = simd::Splat(m);
        for (; i + kStep <= n; i += kStep) greatest = simd::Max(greatest, simd::Load<Vec<R>>(run + i));
        for (int k = 0; k < kStep; ++k) m = greatest[k] > m ? greatest[k] : m;
      }
    }
    for (; i < n; ++i) m = run[i] > m ? run[i] : m;
  });
  return m;
}

// in[i] - m in place: float in single precision, Fixed16 saturated at -32768, fixed8_32 wrapping.
template <bool kVector, class R>
void SubtractInPlace(const ActivationView<R>& v, R m) {
  ForEachRun(v, [&](R* run, ptrdiff_t n) {
    ptrdiff_t i = 0;
    if constexpr (kVector) {
      constexpr int kStep = simd::kSlots<R>;
      for (; i + kStep <= n; i += kStep) {
        const auto x = simd::Load<Vec<R>>(run + i);
        if constexpr (std::is_same_v<R, float>) {
          simd::Store(run + i, x - m);
        } else if constexpr (sizeof(R) == 2) {
          simd::Store(run + i, simd::Saturating<int16_t>::Sub(x, simd::Splat(m)));
        } else {
          simd::Store(run + i, simd::AsBits(x) - static_cast<uint32_t>(m));
        }
      }
    }
    for (; i < n; ++i) {
      if constexpr (std::is_same_v<R, float>) {
        run[i] = run[i] - m;
      } else if constexpr (sizeof(R) == 2) {
        const int32_t d = int32_t{run[i]} - m;
        run[i] = static_cast<int16_t>(d < -32768 ? -32768 : d);
      } else {
        run[i] = static_cast<int32_t>(static_cast<uint32_t>(run[i]) - static_cast<uint32_t>(m));
      }
    }
  });
}

template <bool kVector, class T>
void Softmax(const LayerFunctionParameters& p, const ActivationView<T>& in_view, const ActivationView<T>& out_view,
             double gain, float s) {
  using R = typename Raw<T>::Type;
  const ActivationView<R> in{RawOf(in_view.data), in_view.rows, in_view.cols, in_view.stride};
  const ActivationView<R> out{RawOf(out_view.data), out_view.rows, out_view.cols, out_view.stride};
  const double sigma = gain > 0.0 ? p.alpha * gain : p.alpha;
  R m;
  if constexpr (std::is_same_v<T, float>) {
    m = MaxOf<kVector>(in);
  } else {
    m = MaxOfRaw<kVector>(in);
  }
  SubtractInPlace<kVector>(in, m);
  const auto term = [&](R g) {
    if constexpr (std::is_same_v<T, float>) {
      return std::exp(static_cast<double>(g) * sigma);
    } else if constexpr (std::is_same_v<T, fixed8_32>) {
      return std::exp((static_cast<double>(g) * sigma) * static_cast<double>(s));
    } else {
      const float value = static_cast<float>(g) * Fixed16Scale<T::kFractionBits>::kStep;
      return std::exp(static_cast<double>(value) * sigma);
    }
  };
  double sum = 0.0;
  ForEachRun(in, [&](R* run, ptrdiff_t n) {
    for (ptrdiff_t i = 0; i < n; ++i) sum += term(run[i]);
  });
  // The terms are formed again rather than kept: the call has no memory of its own.
  ForEachRunPair(in, out, [&](R* run, R* o, ptrdiff_t n) {
    for (ptrdiff_t i = 0; i < n; ++i) {
      const double share = term(run[i]) / sum;
      if constexpr (std::is_same_v<T, float>) {
        o[i] = static_cast<float>(share);
      } else if constexpr (std::is_same_v<T, fixed8_32>) {
        o[i] = Trunc32(share / static_cast<double>(s) + 0.5);
      } else {
        o[i] = Low16(Trunc32(share * static_cast<double>(1 << T::kFractionBits)));
      }
    }
  });
}

template <bool kVector, class T>
void ApplyViews(const LayerFunctionParameters& p, const ActivationView<T>& in, const ActivationView<T>& out,
                double gain, const float* scale) {
  if (in.rows <= 0 || in.cols <= 0 || in.data == nullptr || out.data == nullptr) return;
  float s = 0.0f;
  if constexpr (std::is_same_v<T, fixed8_32>) {
    if (scale == nullptr) return;
    s = *scale;
  }
  if (p.functionCode == kFunctionSoftmax) return Softmax<kVector>(p, in, out, gain, s);
  ForEachRunPair(in, out, [&](T* run, T* o, ptrdiff_t n) { RunElementwise<kVector>(p, run, o, n, s); });
}

}  // namespace

template <LayerScalar T>
void LayerFunction<T>::Apply(T* input, T* output, ptrdiff_t count, double softmaxGain, const float* scale) const {
  ApplyViews<true, T>(*this, {input, count, 1, count}, {output, count, 1, count}, softmaxGain, scale);
}

template <LayerScalar T>
void LayerFunction<T>::Apply(const ActivationView<T>& input, const ActivationView<T>& output, double softmaxGain,
                             const float* scale) const {
  ApplyViews<true, T>(*this, input, output, softmaxGain, scale);
}

template <LayerScalar T>
void LayerFunction<T>::ApplyScalarOnly(T* input, T* output, ptrdiff_t count, double softmaxGain,
                                       const float* scale) const {
  ApplyViews<false, T>(*this, {input, count, 1, count}, {output, count, 1, count}, softmaxGain, scale);
}

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, template struct, LayerFunction)

}  // namespace Perceptron
