// Fixed16 TANH, TANHZ and SIGMOID for all 65536 raw inputs and every N: exact to a reference of
// the fast exponential and the reciprocal written here (the estimate by the integer procedure of
// the reciprocal-estimate instruction), and within one raw step of the double-precision function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "activation_support.h"

namespace {

using namespace nn_test;

// 1 + e^t: e^t = 2^k m with k from the rounded t log2 e, m a degree-6 polynomial of the remainder.
float ReferenceOnePlusExp(float t) {
  int k;
  float m;
  if (t > 88.37626f) {
    k = 127;
    m = 1.3399999f;
  } else if (t < -88.37626f) {
    k = -127;
    m = 0.7462687f;
  } else {
    const double product = static_cast<double>(t) * 1.4426950408889634;
    const double kd = std::floor(product + 0.5);
    k = static_cast<int>(kd);
    const double s = std::fma(kd, 0.693359375, -(kd * 0.00021219444));
    const double r_double = static_cast<double>(t) - s;
    const float r = static_cast<float>(r_double);
    const float c[] = {0.00069444446f, 0.004166667f, 0.020833334f, 0.08333452f, 0.25f, 0.5f};
    float p = c[0];
    for (int i = 1; i < 6; ++i) p = std::fmaf(p, r, c[i]);
    const float pr = p * r;
    m = std::fmaf(pr, 2.0f, 1.0f);
  }
  return static_cast<float>(std::ldexp(static_cast<double>(m), k) + 1.0);
}

// 1 / d: the estimate b = 2^19 / (2q + 1), (b + 1) / 2 on the top nine significand bits q, then
// two Newton steps.
float ReferenceReciprocal(float d) {
  int exponent = 0;
  const double mantissa = std::frexp(static_cast<double>(d), &exponent);  // d = mantissa 2^exponent
  if (exponent - 1 >= 126) return 0.0f;
  const auto q = static_cast<uint32_t>(mantissa * 512.0);
  const uint32_t b = (1u << 19) / (2 * q + 1);
  const uint32_t estimate = (b + 1) / 2;
  const float y0 = static_cast<float>(std::ldexp(estimate / 256.0, -exponent));
  const float y1 = y0 * std::fmaf(-d, y0, 2.0f);
  return y1 * std::fmaf(-d, y1, 2.0f);
}

int16_t Store(float y) {
  if (y > 32767.0f) return 32767;
  if (y < -32768.0f) return -32768;
  return static_cast<int16_t>(y);
}

struct SweptFunction {
  int32_t code;
  const char* name;
};

TEST(ActivationSweep, Fixed16TanhAndSigmoidOverEveryRawValue) {
  std::vector<double> all;
  for (int r = -32768; r <= 32767; ++r) all.push_back(r);
  for (Num t : {Num::kQ7, Num::kQ8, Num::kQ9, Num::kQ10, Num::kQ11}) {
    const int n = FractionBits(t);
    const float one = static_cast<float>(1 << n);
    for (const SweptFunction f : {SweptFunction{0, "TANH"}, SweptFunction{1, "TANHZ"}, SweptFunction{5, "SIGMOID"}}) {
      Call call;
      call.function.functionCode = f.code;
      const Outcome o = Evaluate(t, call, all);
      int mismatches = 0;
      int far = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        const float v = static_cast<float>(all[i]) / one;
        int16_t expected;
        double exact;
        if (f.code == 5) {
          expected = Store(ReferenceReciprocal(ReferenceOnePlusExp(-v)) * one);
          exact = 1.0 / (1.0 + std::exp(-static_cast<double>(v)));
        } else {
          const float u = std::fmaf(ReferenceReciprocal(ReferenceOnePlusExp(-2.0f * v)), 2.0f, -1.0f);
          expected = f.code == 1 && u < 0.0f ? int16_t{0} : Store(u * one);
          exact = std::tanh(static_cast<double>(v));
          if (f.code == 1 && exact < 0) exact = 0;
        }
        if (o.out[i] != expected && ++mismatches <= 5)
          ADD_FAILURE() << NumName(t) << " " << f.name << " raw " << all[i] << ": " << o.out[i] << " != " << expected;
        // One step of truncation, and a few single-precision rounding steps of the approximations.
        if (std::fabs(o.out[i] - exact * one) > 1.0 + 1e-3 && ++far <= 5)
          ADD_FAILURE() << NumName(t) << " " << f.name << " raw " << all[i] << ": " << o.out[i] << " vs "
                        << exact * one;
      }
      EXPECT_EQ(mismatches, 0) << NumName(t) << " " << f.name;
      EXPECT_EQ(far, 0) << NumName(t) << " " << f.name;
    }
  }
}

TEST(ActivationSweep, FastStepsAgreeWithTheReference) {
  // The two steps alone, over arguments beyond the raw range too (both clamps of the exponential,
  // reciprocals of huge values).
  for (float t = -200.0f; t <= 200.0f; t += 0.0625f) {
    const float d = Perceptron::activation_detail::FastOnePlusExp(t);
    ASSERT_EQ(d, ReferenceOnePlusExp(t)) << "t " << t;
    ASSERT_EQ(Perceptron::activation_detail::FastReciprocal(d), ReferenceReciprocal(d)) << "d " << d;
  }
  EXPECT_EQ(Perceptron::activation_detail::FastReciprocal(std::ldexp(1.0f, 126)), 0.0f);
  EXPECT_GT(Perceptron::activation_detail::FastReciprocal(std::nextafter(std::ldexp(1.0f, 126), 0.0f)), 0.0f);
}

}  // namespace
