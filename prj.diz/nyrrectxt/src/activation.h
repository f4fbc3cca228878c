// LayerFunction<T>: the element-wise activation of the network, for float, Fixed16<7..11> and
// fixed8_32. One object names a function (its code) and its parameters; Apply evaluates it over a
// vector or a column-major matrix view.
//
// Codes: 0 TANH, 1 TANHZ, 2 IDENTITY, 3 EXP, 4 LOG, 5 SIGMOID, 6 RBF, 7 RELU, 8 SOFTMAX, 9 BRELU,
// 11 SYMRELU, 12 RATIO, 13 ABS. Code 10 and codes outside the table write nothing.
//
// Arithmetic (exact to the bit):
// - float: single precision with glibc's expf, logf and powf per element; IDENTITY is one fused
//   multiply-add. SOFTMAX sums exp() in double.
// - Fixed16<N>: TANH, TANHZ and SIGMOID use a fast exponential (range reduction and a degree-6
//   polynomial) and a reciprocal (8-bit estimate, two Newton steps) instead of library calls;
//   results are stored by sat16 (saturated, truncated, NaN 0) or, for LOG and RATIO, by the low
//   16 bits of trunc32. IDENTITY scales the raw value itself: b is an offset in raw steps. ABS is
//   |raw| with -32768 giving 32767.
// - fixed8_32: f(unit * scale) / scale truncated by trunc32 (NaN, infinities and values outside
//   int32 give -2147483648), the scale read from the pointer handed to Apply. Without a scale
//   nothing is written.
// - SOFTMAX rewrites its input (every element minus the maximum) and normalises over all
//   elements; its sharpness is alpha * gain when gain > 0, else alpha. Every other code leaves
//   the input untouched unless it is also the output.
//
// The loops without library calls run eight 32-bit or sixteen 16-bit elements per AVX2 step and
// finish with the scalar rule on the tail; both give the same bits.
#ifndef NYRRECTXT_SRC_ACTIVATION_H
#define NYRRECTXT_SRC_ACTIVATION_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

enum FunctionCode : int32_t {
  kFunctionTanh = 0,
  kFunctionTanhZ = 1,
  kFunctionIdentity = 2,
  kFunctionExp = 3,
  kFunctionLog = 4,
  kFunctionSigmoid = 5,
  kFunctionRbf = 6,
  kFunctionRelu = 7,
  kFunctionSoftmax = 8,
  kFunctionBrelu = 9,
  kFunctionSymrelu = 11,
  kFunctionRatio = 12,
  kFunctionAbs = 13
};

// The function and its parameters, the same for every numeric type.
struct LayerFunctionParameters {
  int32_t functionCode = kFunctionTanh;
  double alpha = 1.0;  // sharpness of SOFTMAX
  float a = 1.0f;      // slope of IDENTITY, exponent of RATIO
  float b = 0.0f;      // offset of IDENTITY, denominator offset of RATIO
};

// A column-major view: element (i, j) at data[i + j * stride]. Zero or negative rows or columns
// make an empty view.
template <class T>
struct ActivationView {
  T* data;
  ptrdiff_t rows;
  ptrdiff_t cols;
  ptrdiff_t stride;
};

template <LayerScalar T>
struct LayerFunction : LayerFunctionParameters {
  // output[i] = f(input[i]) for i < count. `scale` is read by fixed8_32 only.
  void Apply(T* input, T* output, ptrdiff_t count, double softmaxGain = 0.0, const float* scale = nullptr) const;
  // The same over equal-shaped views, which may be the same view.
  void Apply(const ActivationView<T>& input, const ActivationView<T>& output, double softmaxGain = 0.0,
             const float* scale = nullptr) const;
  // The element rule alone on every element, for the tests that compare it with Apply.
  void ApplyScalarOnly(T* input, T* output, ptrdiff_t count, double softmaxGain = 0.0,
                       const float* scale = nullptr) const;
};

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template struct, LayerFunction)

namespace activation_detail {
// The 8-bit reciprocal estimate: entry q - 256 (q = 256 .. 511, the top nine significand bits of
// d scaled to 0.5 .. 1 times 512) holds round(256 * 512 / (q + 0.5)), the estimate's significand
// times 256 (256 .. 511).
const std::array<uint16_t, 256>& ReciprocalEstimates();
// 1 + e^t by the fast exponential, rounded to single.
float FastOnePlusExp(float t);
// 1 / d for d >= 1 by the estimate and two Newton steps; 0 from d >= 2^126 on.
float FastReciprocal(float d);
}  // namespace activation_detail

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_ACTIVATION_H
