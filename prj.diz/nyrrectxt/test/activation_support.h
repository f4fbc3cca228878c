// The activation functions of every numeric type behind one runtime switch, with raw values as
// doubles (float values, Fixed16 and fixed8_32 raw integers), so that the tests take the type as
// data instead of instantiating a test per type.
#ifndef NYRRECTXT_TEST_ACTIVATION_SUPPORT_H
#define NYRRECTXT_TEST_ACTIVATION_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nyrrectxt/src/activation.h"

namespace nn_test {

enum class Num { kFloat, kQ7, kQ8, kQ9, kQ10, kQ11, kQ32 };

inline const char* NumName(Num t) {
  constexpr const char* kNames[] = {"float",       "Fixed16<7>",  "Fixed16<8>", "Fixed16<9>",
                                    "Fixed16<10>", "Fixed16<11>", "fixed8_32"};
  return kNames[static_cast<int>(t)];
}
inline constexpr Num kAllNums[] = {Num::kFloat, Num::kQ7, Num::kQ8, Num::kQ9, Num::kQ10, Num::kQ11, Num::kQ32};
inline int FractionBits(Num t) { return 7 + static_cast<int>(t) - static_cast<int>(Num::kQ7); }
inline bool IsFixed16(Num t) { return t != Num::kFloat && t != Num::kQ32; }

struct Outcome {
  std::vector<double> out;  // the output vector after the call
  std::vector<double> in;   // the input vector after the call
};

// A value of any numeric type as a double: float as it is, the others' raw integers.
template <class T>
double RawOf(const T& v) {
  if constexpr (std::is_same_v<T, float>)
    return v;
  else if constexpr (std::is_same_v<T, fixed8_32> || std::is_same_v<T, fixed8_32i>)
    return v.value;
  else
    return v.raw;
}
template <class T>
T FromRaw(double d) {
  if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(d);
  else if constexpr (std::is_same_v<T, fixed8_32>)
    return fixed8_32{static_cast<int32_t>(d)};
  else
    return T::FromRaw(static_cast<int16_t>(d));
}

struct Call {
  Perceptron::LayerFunctionParameters function;
  double gain = 0.0;
  float scale = 1.0f;
  bool scalar_only = false;
  bool with_scale = true;  // fixed8_32: hand the scale pointer
};

template <class T>
Outcome EvaluateAs(const Call& c, const std::vector<double>& in, const std::vector<double>& out_before) {
  std::vector<T> input, output;
  for (double d : in) input.push_back(FromRaw<T>(d));
  for (double d : out_before) output.push_back(FromRaw<T>(d));
  Perceptron::LayerFunction<T> f;
  static_cast<Perceptron::LayerFunctionParameters&>(f) = c.function;
  const float* scale = c.with_scale ? &c.scale : nullptr;
  const auto n = static_cast<ptrdiff_t>(in.size());
  if (c.scalar_only)
    f.ApplyScalarOnly(input.data(), output.data(), n, c.gain, scale);
  else
    f.Apply(input.data(), output.data(), n, c.gain, scale);
  Outcome o;
  for (const T& v : output) o.out.push_back(RawOf(v));
  for (const T& v : input) o.in.push_back(RawOf(v));
  return o;
}

inline Outcome Evaluate(Num t, const Call& c, const std::vector<double>& in, std::vector<double> out_before = {}) {
  if (out_before.empty()) out_before.assign(in.size(), 77.0);
  switch (t) {
    case Num::kFloat:
      return EvaluateAs<float>(c, in, out_before);
    case Num::kQ7:
      return EvaluateAs<Fixed16<7>>(c, in, out_before);
    case Num::kQ8:
      return EvaluateAs<Fixed16<8>>(c, in, out_before);
    case Num::kQ9:
      return EvaluateAs<Fixed16<9>>(c, in, out_before);
    case Num::kQ10:
      return EvaluateAs<Fixed16<10>>(c, in, out_before);
    case Num::kQ11:
      return EvaluateAs<Fixed16<11>>(c, in, out_before);
    case Num::kQ32:
      return EvaluateAs<fixed8_32>(c, in, out_before);
  }
  return {};
}

// A raw value as the type holds it (float inputs written as decimals round to single).
inline double Canonical(Num t, double d) { return t == Num::kFloat ? static_cast<double>(static_cast<float>(d)) : d; }

// Same bits, NaN included (doubles holding floats or integers).
inline bool SameBits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y || (a != a && b != b);
}

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_ACTIVATION_SUPPORT_H
