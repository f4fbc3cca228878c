// The activation functions on every numeric type: worked examples of every function, the rules
// around them (SOFTMAX alone writes its input, empty and unknown codes write nothing, fixed8_32
// needs its scale), and the vector steps against the scalar rule at lengths around every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "activation_support.h"
#include "test-support/values.h"

namespace {

using namespace nn_test;
using Perceptron::LayerFunctionParameters;

using tro_test::kInf;
using tro_test::kNaN;
// LOG of zero or of a negative input expects this raw value in fixed8_32, where Fixed16 expects 0.
// It is a double because inputs and outputs of every type travel through Evaluate as doubles,
// which hold each int32 exactly.
constexpr double kInt32Min = -2147483648.0;
// An element that still reads 77 was not written, which is how the tests tell "writes nothing"
// from "writes zero".
constexpr double kKeep = 77.0;  // what Evaluate puts in the output before the call

// The numbers are the function codes themselves and two tests also loop over them as plain
// integers, so they are spelled out. The enum is unscoped so that a name converts to the int32_t
// of functionCode. UNASSIGNED and BEYOND are codes for which the output has to stay at kKeep.
enum Code : int32_t {
  TANH = 0,
  TANHZ = 1,
  IDENTITY = 2,
  EXP = 3,
  LOG = 4,
  SIGMOID = 5,
  RBF = 6,
  RELU = 7,
  SOFTMAX = 8,
  BRELU = 9,
  UNASSIGNED = 10,
  SYMRELU = 11,
  RATIO = 12,
  ABS = 13,
  BEYOND = 14
};

// One row of the table below. For the integer types `in` and `out` hold raw steps, not real
// values: in Fixed16<8> the value 1.0 is 256, so BRELU turns 300 into 256. Rows are filled by
// position, so a field inserted in the middle shifts the meaning of every longer row.
struct ActivationCase {
  const char* what;
  Num type;
  int32_t code;
  std::vector<double> in, out;
  double tolerance = 0;  // absolute, for float results of library functions
  float a = 1.0f, b = 0.0f;
  // Both act on SOFTMAX: the rows expect the exponent to be multiplied by alpha * gain when gain
  // is positive, and by alpha alone when it is 0 or negative. Alpha 2 with gain 0.5 therefore
  // gives the plain result, and alpha 2 with gain -1 the same as gain 2 with alpha 1.
  double alpha = 1.0, gain = 0.0;
  // The real value of one raw step of fixed8_32. With 0.25 the raw input 10 is 2.5, which BRELU
  // limits to 1.0, raw 4.
  float scale = 1.0f;
  // SOFTMAX rows fill this, since the function leaves each input less the maximum: {1, 2, 3}
  // becomes {-2, -1, 0}. In Fixed16<7> the difference -32768 - 32767 does not fit and stays at
  // -32768.
  std::vector<double> in_after = {};  // empty: the input stays as it was
};

// Carries only what belongs to the function itself; gain and scale are passed beside it, in the
// Call.
LayerFunctionParameters Function(const ActivationCase& c) {
  LayerFunctionParameters f;
  f.functionCode = c.code;
  f.a = c.a;
  f.b = c.b;
  f.alpha = c.alpha;
  return f;
}

// clang-format off
const ActivationCase kActivationCases[] = {
    // float
    {"float TANH", Num::kFloat, TANH, {0, 20, -20, 0.5}, {0, 1, -1, 0.46211716}, 2e-7},
    {"float TANHZ", Num::kFloat, TANHZ, {-1, 1, 0}, {0, 0.76159416, 0}, 2e-7},
    {"float IDENTITY", Num::kFloat, IDENTITY, {1.5, -2}, {6.0, -1.0}, 0, 2.0f, 3.0f},
    {"float EXP", Num::kFloat, EXP, {0, 1, -1}, {1, 2.7182817, 0.36787945}, 3e-7},
    {"float LOG", Num::kFloat, LOG, {1, 0, -1, 2.7182817}, {0, -kInf, kNaN, 1}, 2e-7},
    {"float SIGMOID", Num::kFloat, SIGMOID, {0, 2, -2}, {0.5, 0.880797, 0.11920292}, 2e-7},
    {"float RBF", Num::kFloat, RBF, {0, 1, -2}, {1, 0.36787945, 0.018315639}, 2e-7},
    {"float RELU", Num::kFloat, RELU, {-1, 0, 2.5, kNaN}, {0, 0, 2.5, 0}},
    {"float BRELU", Num::kFloat, BRELU, {0.5, 7, -1, kNaN}, {0.5, 1, 0, 1}},
    {"float SYMRELU", Num::kFloat, SYMRELU, {-3, 0.25, 3, kNaN}, {-1, 0.25, 1, 1}},
    {"float RATIO", Num::kFloat, RATIO, {2, -2}, {0.8, 0.8}, 1e-7, 2.0f, 1.0f},
    {"float ABS", Num::kFloat, ABS, {-1.5, 2}, {1.5, 2}},
    {"float SOFTMAX", Num::kFloat, SOFTMAX, {1, 2, 3}, {0.0900306, 0.2447285, 0.665241}, 1e-7,
     1, 0, 1.0, 0.0, 1, {-2, -1, 0}},
    {"float SOFTMAX gain 2", Num::kFloat, SOFTMAX, {1, 2, 3}, {0.0158762, 0.1173104, 0.8668133}, 1e-7,
     1, 0, 1.0, 2.0, 1, {-2, -1, 0}},
    {"float SOFTMAX alpha 2 gain 0.5 is alpha 1", Num::kFloat, SOFTMAX, {1, 2, 3}, {0.0900306, 0.2447285, 0.665241},
     1e-7, 1, 0, 2.0, 0.5, 1, {-2, -1, 0}},
    {"float SOFTMAX gain -1 is alpha alone", Num::kFloat, SOFTMAX, {1, 2, 3}, {0.0158762, 0.1173104, 0.8668133},
     1e-7, 1, 0, 2.0, -1.0, 1, {-2, -1, 0}},
    {"float code 10", Num::kFloat, UNASSIGNED, {1, 2}, {kKeep, kKeep}},
    {"float code 14", Num::kFloat, BEYOND, {1, 2}, {kKeep, kKeep}},
    // Fixed16
    {"Fixed16<10> TANH", Num::kQ10, TANH, {1024}, {779}},
    {"Fixed16<10> SIGMOID", Num::kQ10, SIGMOID, {0}, {512}},
    {"Fixed16<7> TANH", Num::kQ7, TANH, {0, 128, -128, 32767, -32768, -6400}, {0, 97, -97, 128, -128, -128}},
    {"Fixed16<7> TANHZ", Num::kQ7, TANHZ, {-128, 128}, {0, 97}},
    {"Fixed16<7> SIGMOID", Num::kQ7, SIGMOID, {0, 128, -128, -32768}, {64, 93, 34, 0}},
    {"Fixed16<11> SIGMOID", Num::kQ11, SIGMOID, {32767}, {2047}},
    {"Fixed16<10> IDENTITY offset in raw steps", Num::kQ10, IDENTITY, {100}, {203}, 0, 2.0f, 3.0f},
    {"Fixed16<7> IDENTITY", Num::kQ7, IDENTITY, {100, 20000}, {103, 20003}, 0, 1.0f, 3.0f},
    {"Fixed16<8> IDENTITY", Num::kQ8, IDENTITY, {100}, {103}, 0, 1.0f, 3.0f},
    {"Fixed16<9> IDENTITY", Num::kQ9, IDENTITY, {100}, {103}, 0, 1.0f, 3.0f},
    {"Fixed16<11> IDENTITY", Num::kQ11, IDENTITY, {100, 20000, -20000}, {200, 32767, -32768}, 0, 2.0f, 0.0f},
    {"Fixed16<9> EXP", Num::kQ9, EXP, {3000, 0, -512}, {32767, 512, 188}},
    {"Fixed16<10> LOG", Num::kQ10, LOG, {0, -5, 1024, 2048}, {0, 0, 0, 709}},
    {"Fixed16<8> RBF", Num::kQ8, RBF, {0, 256}, {256, 94}},
    {"Fixed16<8> RELU", Num::kQ8, RELU, {-3, 0, 300}, {0, 0, 300}},
    {"Fixed16<8> BRELU", Num::kQ8, BRELU, {300, -5, 100, 256}, {256, 0, 100, 256}},
    {"Fixed16<8> SYMRELU", Num::kQ8, SYMRELU, {-300, -256, 255, 300}, {-256, -256, 255, 256}},
    {"Fixed16<8> RATIO", Num::kQ8, RATIO, {512, -512}, {204, 204}, 0, 2.0f, 1.0f},
    {"Fixed16<8> ABS", Num::kQ8, ABS, {-32768, -5, 7}, {32767, 5, 7}},
    {"Fixed16<8> SOFTMAX", Num::kQ8, SOFTMAX, {256, 512, 768}, {23, 62, 170}, 0, 1, 0, 1.0, 0.0, 1,
     {-512, -256, 0}},
    {"Fixed16<7> SOFTMAX saturates the differences", Num::kQ7, SOFTMAX, {-32768, 32767}, {0, 128}, 0, 1, 0, 1.0, 0.0,
     1, {-32768, 0}},
    {"Fixed16<9> code 10", Num::kQ9, UNASSIGNED, {1, 2}, {kKeep, kKeep}},
    // fixed8_32
    {"fixed8_32 BRELU", Num::kQ32, BRELU, {10, 3, -2}, {4, 3, 0}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 SYMRELU", Num::kQ32, SYMRELU, {-10, 10, 2}, {-4, 4, 2}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 TANH", Num::kQ32, TANH, {4, -4}, {3, -3}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 TANHZ", Num::kQ32, TANHZ, {4, -4}, {3, 0}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 IDENTITY", Num::kQ32, IDENTITY, {4}, {10}, 0, 2.0f, 0.5f, 1, 0, 0.25f},
    {"fixed8_32 EXP", Num::kQ32, EXP, {4}, {10}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 LOG", Num::kQ32, LOG, {8, 0}, {2, kInt32Min}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 SIGMOID", Num::kQ32, SIGMOID, {0, kInt32Min}, {2, 0}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 RBF", Num::kQ32, RBF, {50000, 0}, {0, 4}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 RBF small scale", Num::kQ32, RBF, {50000}, {0}, 0, 1, 0, 1, 0, 0.001f},
    {"fixed8_32 RELU", Num::kQ32, RELU, {-5, 5}, {0, 5}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 RATIO", Num::kQ32, RATIO, {8}, {3}, 0, 2.0f, 1.0f, 1, 0, 0.25f},
    {"fixed8_32 ABS", Num::kQ32, ABS, {-7, kInt32Min}, {7, kInt32Min}, 0, 1, 0, 1, 0, 0.25f},
    {"fixed8_32 SOFTMAX", Num::kQ32, SOFTMAX, {7, 7}, {1, 1}, 0, 1, 0, 1, 0, 0.5f, {0, 0}},
    {"fixed8_32 SYMRELU without a usable scale", Num::kQ32, SYMRELU, {5, -5}, {kInt32Min, kInt32Min}, 0, 1, 0, 1, 0,
     0.0f},
    {"fixed8_32 code 10", Num::kQ32, UNASSIGNED, {1, 2}, {kKeep, kKeep}, 0, 1, 0, 1, 0, 0.25f},
};
// clang-format on

TEST(Activation, WorkedExamples) {
  for (const ActivationCase& c : kActivationCases) {
    Call call;
    call.function = Function(c);
    call.gain = c.gain;
    call.scale = c.scale;
    const Outcome o = Evaluate(c.type, call, c.in);
    ASSERT_EQ(o.out.size(), c.out.size()) << c.what;
    for (size_t i = 0; i < c.out.size(); ++i) {
      // A NaN lies within no tolerance of anything, so non-finite expectations go to SameBits even
      // in a row with a tolerance. In the float LOG row the results for 1 and 2.7182817 are
      // compared by distance, those for 0 and -1 by bits.
      if (c.tolerance > 0 && std::isfinite(c.out[i]))
        EXPECT_NEAR(o.out[i], c.out[i], c.tolerance) << c.what << " [" << i << "]";
      else
        EXPECT_TRUE(SameBits(o.out[i], c.out[i])) << c.what << " [" << i << "]: " << o.out[i] << " != " << c.out[i];
    }
    // The expected input passes through Canonical because a literal such as 2.7182817 has no exact
    // float, and the bare double would differ from what the function was given.
    const std::vector<double>& in_after = c.in_after.empty() ? c.in : c.in_after;
    for (size_t i = 0; i < in_after.size(); ++i)
      EXPECT_TRUE(SameBits(o.in[i], Canonical(c.type, in_after[i]))) << c.what << " input [" << i << "]: " << o.in[i];
  }
}

// Raw inputs of each type with the values where rules turn: zeros, bounds, NaN and infinities.
std::vector<double> Inputs(Num t, size_t n, std::mt19937& rng) {
  // Elements 0, 3, 6 and so on are drawn from the specials, the others from a range, so even a
  // record of one element holds a special. The caller's generator moves on, which gives each call
  // a different record.
  std::vector<double> specials;
  std::vector<double> v;
  if (t == Num::kFloat) {
    // 0.99999994 and -1.0000001 become the floats just inside 1 and just beyond -1, where BRELU
    // and SYMRELU turn. 1e-40 is subnormal in float, and the exponential of 100 exceeds the float
    // range.
    specials = {0.0, -0.0, 1.0, -1.0, 0.99999994, -1.0000001, kNaN, kInf, -kInf, 1e-40, 100.0, -100.0};
    std::uniform_real_distribution<float> d(-4.0f, 4.0f);
    for (size_t i = 0; i < n; ++i) v.push_back(i % 3 == 0 ? specials[rng() % specials.size()] : d(rng));
  } else if (t == Num::kQ32) {
    specials = {0, 1, -1, kInt32Min, 2147483647.0, 4, -4, 50000};
    // The range is narrow because the scale stretches it: at 0.125 it covers -5 to 5, where the
    // curved functions still change from step to step. The specials supply the far ends.
    std::uniform_int_distribution<int32_t> d(-40, 40);
    for (size_t i = 0; i < n; ++i) v.push_back(i % 3 == 0 ? specials[rng() % specials.size()] : d(rng));
  } else {
    // The raw value of 1.0, 128 for seven fraction bits. Its neighbours 127 and -129 lie on either
    // side of the limits of BRELU and SYMRELU.
    const double one = 1 << FractionBits(t);
    specials = {0, 1, -1, -32768, 32767, one, -one, one - 1, -one - 1};
    std::uniform_int_distribution<int32_t> d(-32768, 32767);
    for (size_t i = 0; i < n; ++i) v.push_back(i % 3 == 0 ? specials[rng() % specials.size()] : d(rng));
  }
  return v;
}

// Every function but SOFTMAX on every type, over a grid of inputs, near its double-precision
// value: one raw step of truncation for the integer types, single-precision rounding for float.
double ActivationReference(int32_t code, double v, double a, double b) {
  // Works in real units, so callers convert raw values first and scale the result back. Only
  // IDENTITY and RATIO use a and b. Any code not listed falls to the absolute value, so SOFTMAX,
  // which depends on the whole record, must not be passed.
  switch (code) {
    case TANH:
      return std::tanh(v);
    case TANHZ:
      return std::max(0.0, std::tanh(v));
    case IDENTITY:
      return a * v + b;
    case EXP:
      return std::exp(v);
    case LOG:
      return std::log(v);
    case SIGMOID:
      return 1.0 / (1.0 + std::exp(-v));
    case RBF:
      return std::exp(-v * v);
    case RELU:
      return v > 0 ? v : 0.0;
    case BRELU:
      // A NaN fails both comparisons and comes out as 1, the result the worked rows expect of
      // BRELU and SYMRELU; RELU's single comparison turns it into 0.
      return v < 0 ? 0.0 : (v < 1 ? v : 1.0);
    case SYMRELU:
      return v < -1 ? -1.0 : (v < 1 ? v : 1.0);
    case RATIO:
      // The numerator keeps the sign of v and only the denominator takes the absolute value. With
      // a = 2 and b = 1, v = -2 gives 4 / (4 + 1) = 0.8; a fractional a would give NaN for
      // negative v.
      return std::pow(v, a) / (std::pow(std::fabs(v), a) + b);
    default:
      return std::fabs(v);
  }
}

TEST(Activation, EveryFunctionOnEveryTypeNearItsValue) {
  const int32_t codes[] = {TANH, TANHZ, IDENTITY, EXP, LOG, SIGMOID, RBF, RELU, BRELU, SYMRELU, RATIO, ABS};
  // An exponent of 2 keeps RATIO finite for the negative half of the grid, and a positive b keeps
  // its denominator from zero at v = 0.
  constexpr float kA = 2.0f, kB = 0.5f;
  // A power of two, so converting raw steps to real values is exact. The grid of -600 to 600 then
  // covers -9.375 to 9.375, and EXP at its top is about 755000 raw steps, well within int32.
  constexpr float kScale = 1.0f / 64.0f;  // fixed8_32
  for (Num t : kAllNums)
    for (int32_t code : codes) {
      std::vector<double> in;
      if (t == Num::kFloat) {
        for (int i = -400; i <= 400; ++i) in.push_back(i / 50.0);
      } else if (t == Num::kQ32) {
        for (int q = -600; q <= 600; q += 3) in.push_back(q);
      } else {
        // The step 97 shares no factor with the powers of two that the formats scale by, so the
        // fraction bits vary from point to point. The grid passes zero between -79 and 18.
        for (int r = -32768; r <= 32767; r += 97) in.push_back(r);
      }
      Call call;
      call.function.functionCode = code;
      call.function.a = kA;
      call.function.b = kB;
      call.scale = kScale;
      const Outcome o = Evaluate(t, call, in);
      for (size_t i = 0; i < in.size(); ++i) {
        // The reference has to start from the value the function really saw: 0.02 as a double is
        // not the float nearest to it.
        const double x = Canonical(t, in[i]);
        const double got = o.out[i];
        if (t == Num::kFloat) {
          const double r = ActivationReference(code, x, kA, kB);
          if (std::isnan(r) || std::isinf(r)) {
            EXPECT_TRUE(SameBits(got, r)) << NumName(t) << " code " << code << " x " << x;
            continue;
          }
          // The relative error of single precision, grown by x^2 where RBF squares in single.
          const double tolerance = 4e-7 * std::fabs(r) * (code == RBF ? 1 + x * x : 1) + 2e-7;
          EXPECT_NEAR(got, r, tolerance) << NumName(t) << " code " << code << " x " << x;
        } else if (t == Num::kQ32) {
          const double v = x * kScale;
          // The logarithm has no finite value here, so there is nothing to scale back to raw
          // steps; the smallest int32 stands for it.
          if (code == LOG && v <= 0) {
            EXPECT_EQ(got, kInt32Min) << "code " << code << " q " << x;
            continue;
          }
          // Dividing by the scale returns to raw steps. For raw 64, which is 1.0, IDENTITY gives 2
          // * 1 + 0.5 = 2.5, raw 160.
          const double r = (code == IDENTITY ? (kA * v + kB) : ActivationReference(code, v, kA, kB)) / kScale;
          // Truncation may drop almost a whole step: tanh(1) is 48.74 raw steps here and may come
          // out as 48. The extra 1e-3 is room for rounding on the way.
          EXPECT_NEAR(got, r, 1.0 + 1e-3) << NumName(t) << " code " << code << " q " << x;
        } else {
          const double one = 1 << FractionBits(t);
          double r;
          if (code == IDENTITY) {
            r = kA * x + kB;  // on the raw value: the offset counts in raw steps
          } else if (code == LOG && x <= 0) {
            r = 0;
          } else {
            r = ActivationReference(code, x / one, kA, kB) * one;
          }
          // Results beyond 16 bits are expected to stop at the ends of the range. In Fixed16<9>
          // raw 3000 is about 5.86, whose exponential would need some 179000 steps, so 32767 is
          // expected.
          r = std::clamp(r, -32768.0, 32767.0);
          EXPECT_NEAR(got, r, 1.0 + 1e-3) << NumName(t) << " code " << code << " raw " << x;
        }
      }
    }
}

TEST(Activation, VectorStepsGiveTheScalarBits) {
  const int32_t codes[] = {TANH, TANHZ, IDENTITY, EXP, LOG, SIGMOID, RBF, RELU, SOFTMAX, BRELU, SYMRELU, RATIO, ABS};
  // The lengths lie on and beside 8, 16 and 32, so records end exactly on such a boundary, one
  // element short of it and one past it; 1 and 7 stay below the first.
  const size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 31, 32, 33};
  std::mt19937 rng(37);
  for (Num t : kAllNums)
    for (int32_t code : codes)
      for (size_t n : lengths) {
        const std::vector<double> in = Inputs(t, n, rng);
        Call call;
        call.function.functionCode = code;
        // For IDENTITY the factor -2.5 pushes large Fixed16 inputs past the range, as -32768
        // becomes 81920, so both paths must limit alike. RATIO gets a fractional exponent instead,
        // which brings in the case of a negative base.
        call.function.a = code == RATIO ? 1.5f : -2.5f;
        call.function.b = code == RATIO ? 0.5f : 3.25f;
        call.scale = 0.125f;
        const Outcome vector = Evaluate(t, call, in);
        // The second run differs in this flag alone and starts from the same `in`, not from the
        // first run's input, which SOFTMAX has already shifted.
        call.scalar_only = true;
        const Outcome scalar = Evaluate(t, call, in);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_TRUE(SameBits(vector.out[i], scalar.out[i]))
              << NumName(t) << " code " << code << " n " << n << " [" << i << "] in " << in[i] << ": " << vector.out[i]
              << " vs " << scalar.out[i];
          ASSERT_TRUE(SameBits(vector.in[i], scalar.in[i])) << NumName(t) << " code " << code << " n " << n;
        }
      }
}

TEST(Activation, OnlySoftmaxWritesItsInput) {
  std::mt19937 rng(5);
  for (Num t : kAllNums)
    for (int32_t code = 0; code <= 14; ++code) {
      const std::vector<double> in = Inputs(t, 17, rng);
      Call call;
      call.function.functionCode = code;
      call.scale = 0.5f;
      const Outcome o = Evaluate(t, call, in);
      bool unchanged = true;
      for (size_t i = 0; i < in.size(); ++i) unchanged = unchanged && SameBits(o.in[i], Canonical(t, in[i]));
      // SOFTMAX must change at least one element. A record whose maximum is already 0 would come
      // back the same and fail here, so a new seed or length has to keep the maximum away from 0.
      EXPECT_EQ(unchanged, code != SOFTMAX) << NumName(t) << " code " << code;
    }
}

TEST(Activation, EmptyRecordsAndMissingScalesWriteNothing) {
  for (Num t : kAllNums)
    for (int32_t code = 0; code <= 13; ++code) {
      Call call;
      call.function.functionCode = code;
      // A length of 0 or less through the view form.
      const Outcome none = Evaluate(t, call, {});
      EXPECT_TRUE(none.out.empty());
      if (t != Num::kQ32) continue;
      // A missing scale is not the same as a scale of 0: with 0, SYMRELU still writes and gives
      // the smallest int32, as the table shows, while without one neither output nor input is
      // touched, not even by SOFTMAX.
      call.with_scale = false;
      const Outcome o = Evaluate(t, call, {1, -2, 3});
      EXPECT_EQ(o.out, (std::vector<double>{kKeep, kKeep, kKeep})) << "code " << code;
      EXPECT_EQ(o.in, (std::vector<double>{1, -2, 3})) << "code " << code;
    }
}

TEST(Activation, ViewsWithGapsAndEmptyViews) {
  // A 3 x 2 block of a 5 x 2 column-major matrix, evaluated in place, beside the same elements
  // evaluated as one contiguous vector; rows outside the block stay as they were.
  for (int32_t code : {TANH, SOFTMAX, IDENTITY}) {
    Perceptron::LayerFunction<float> f;
    f.functionCode = code;
    f.a = 3.0f;
    // Elements 0 to 2 and 5 to 7 are the block; the 9s fill the two rows below it in each column.
    // They exceed everything in the block, so a SOFTMAX that read them would find the wrong
    // maximum.
    std::vector<float> matrix = {0.5f, -1.0f, 2.0f, 9.0f, 9.0f, 1.5f, 0.25f, -3.0f, 9.0f, 9.0f};
    std::vector<float> packed = {0.5f, -1.0f, 2.0f, 1.5f, 0.25f, -3.0f};
    std::vector<float> packed_out(6);
    // The views give data, rows, columns and the distance between columns, so element (r, c) is at
    // 5c + r. Input and output are the same memory, and SOFTMAX writes both: its results must be
    // what remains, not the shifted inputs.
    f.Apply({matrix.data(), 3, 2, 5}, {matrix.data(), 3, 2, 5});
    f.Apply(packed.data(), packed_out.data(), 6);
    const std::vector<float> block = {matrix[0], matrix[1], matrix[2], matrix[5], matrix[6], matrix[7]};
    // For SOFTMAX this also shows that the maximum and the sum run over all six elements of the
    // block, not column by column.
    EXPECT_EQ(block, packed_out) << "code " << code;
    EXPECT_EQ(matrix[3], 9.0f);
    EXPECT_EQ(matrix[9], 9.0f);
    // Zero rows or columns leave the output as it was.
    std::vector<float> out(6, 7.0f);
    f.Apply({packed.data(), 0, 2, 3}, {out.data(), 0, 2, 3});
    f.Apply({packed.data(), 3, 0, 3}, {out.data(), 3, 0, 3});
    // A negative count has to be treated as empty too; read as unsigned it would become a huge
    // length.
    f.Apply({packed.data(), -1, 2, 3}, {out.data(), -1, 2, 3});
    EXPECT_EQ(out, std::vector<float>(6, 7.0f));
  }
}

TEST(Activation, SoftmaxKeepsTheFirstOfEqualMaxima) {
  // -0 first: the scan keeps it, so +0 - (-0) is +0 and -0 - (-0) is +0; with +0 first,
  // -0 - (+0) stays -0. The vector and the scalar scan agree on which zero leads.
  for (bool scalar : {false, true}) {
    // Every other element is -1, so the two zeros are the only maxima, and they lie in different
    // runs of eight.
    std::vector<double> in(20, -1.0);
    in[3] = -0.0;
    in[12] = 0.0;
    Call call;
    call.function.functionCode = SOFTMAX;
    call.scalar_only = scalar;
    Outcome o = Evaluate(Num::kFloat, call, in);
    // The sign bit is read directly because -0 and +0 compare equal.
    EXPECT_FALSE(std::signbit(o.in[3]));
    EXPECT_FALSE(std::signbit(o.in[12]));
    in[3] = 0.0;
    in[12] = -0.0;
    o = Evaluate(Num::kFloat, call, in);
    EXPECT_FALSE(std::signbit(o.in[3]));
    EXPECT_TRUE(std::signbit(o.in[12]));
  }
}

TEST(Activation, ReciprocalEstimatesFollowTheIntegerProcedure) {
  // The integer form of the 8-bit reciprocal estimate: b = 2^19 / (2q + 1), then (b + 1) / 2.
  const auto& table = Perceptron::activation_detail::ReciprocalEstimates();
  // q covers the 256 values with the top bit of nine set, so q - 256 runs through indices 0 to
  // 255. For q = 256, b = 524288 / 513 = 1022 and the entry is 511; for q = 511, b = 524288 / 1023
  // = 512 and the entry is 256.
  for (uint32_t q = 256; q < 512; ++q) {
    // 2q + 1 is the middle of the interval from q to q + 1, counted in half steps. The quotient
    // has one bit more than the entry, and (b + 1) / 2 rounds that bit away.
    const uint32_t b = (1u << 19) / (2 * q + 1);
    EXPECT_EQ(table[q - 256], (b + 1) / 2) << "q " << q;
  }
}

}  // namespace
