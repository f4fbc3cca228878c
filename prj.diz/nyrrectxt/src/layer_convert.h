// LayerConvert<From, To>: changes a vector's numeric type; the output has the input's shape.
// All 56 pairs: every source type but fixed8_32i, every target type. The network inserts one
// wherever the type changes along the chain and overwrites its shape from the neighbours.
//
// Configure (every pair; timed by "gsw_MLP_C_Configure"): the name "convert_layer" whatever the
// message says; both channel counts from ChannelsCount, the four map sides from DimSize (-1 where
// absent); the apply range -1 and -1. Nothing is validated; the result is 0.
//
// Apply (timed by "gsw_MLP_C_Apply"): -1 for a missing vector or record, nothing read or written;
// otherwise the output shape becomes the input shape and n = the record's input element count
// elements are converted. No scratch, nothing allocated.
// - float -> fixed8_32 (quantise): s = (max - min) / 255 (1 when |max - min| <= 1e-10), each
//   element x * (1 / s) rounded to nearest, ties to even; a product outside int32 gives -2^31.
//   The record's scale becomes s, the zero point is kept. n <= 0: scale 1.
// - fixed8_32 -> float (dequantise): v * scale, then the record's scale becomes 0.
// - float -> fixed8_32i: the range widened to hold 0; s = range / 255 and zero point
//   trunc(-lo / s) clamped to 0 .. 255 (s 1 and zero point 0 for a range <= 1e-10); each element
//   trunc(fma(x, 1 / s, zero point)) clamped to 0 .. 255. Both written into the record.
// - fixed8_32 -> fixed8_32i (requantise): d = hi - lo of the range widened to hold 0, in 64 bits;
//   s = d / 255 (1 when d = 0); the record's scale is multiplied by s; zero point and elements as
//   above. n <= 0 for either zero-point pair: scale 1, zero point 0, nothing read.
// - float -> float and fixed8_32 -> fixed8_32: copies; the record's scale and zero point kept.
// - Fixed16 pairs, through the image library over one-row views: Fixed16<N> -> Fixed16<M> copies
//   (M = N), multiplies by 2^(M-N) with saturation (M > N) or divides by 2^(N-M) rounding halves
//   away from zero (M < N); Fixed16<N> -> float converts and multiplies by 2^-N; float ->
//   Fixed16<N> multiplies the input by 2^N in place (the caller's input keeps the scaled values)
//   and converts, rounding halves away from zero with saturation (NaN gives 0). n = 0 writes
//   nothing; a negative n gives -1; an image operation's negative status passes through.
// - Fixed16 <-> fixed8_32 and Fixed16 -> fixed8_32i: -3 after the output shape is written; the
//   output is not touched.
#ifndef NYRRECTXT_SRC_LAYER_CONVERT_H
#define NYRRECTXT_SRC_LAYER_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_C_Configure;
extern DizStopwatch gsw_MLP_C_Apply;

// The element rules of the conversions, for n >= 0 elements; kVector = false never takes a
// vector step, so that the tests can hold the vector steps against the scalar rule.
namespace convert {
using Info = DizRecogLayerInfo::AdditionalInfo;

template <bool kVector>
void Quantise(const float* in, int32_t* out, ptrdiff_t n, Info& info);
template <bool kVector>
void Dequantise(const int32_t* in, float* out, ptrdiff_t n, Info& info);
template <bool kVector>
void QuantiseWithZeroPoint(const float* in, uint8_t* out, ptrdiff_t n, Info& info);
template <bool kVector>
void RequantiseWithZeroPoint(const int32_t* in, uint8_t* out, ptrdiff_t n, Info& info);

// Fixed16<from_bits> raw values into Fixed16<to_bits>, float into Fixed16 (scaling `in` in place)
// and Fixed16 into float, over n elements through the image library: 0 or its status.
int Fixed16ToFixed16(const int16_t* in, int16_t* out, int n, int from_bits, int to_bits);
int FloatToFixed16(float* in, int16_t* out, int n, int to_bits);
int Fixed16ToFloat(const int16_t* in, float* out, int n, int from_bits);

// Shared by every pair: the name, shape and apply range from the message.
void ConfigureShape(AbstractLayer& layer, const pb::Recognizer_NeuralNetworkLayer& message);
}  // namespace convert

template <LayerScalar From, ConvolutionScalar To>
class LayerConvert : public ShapeKeepingLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    const DizStopwatchControl timing(gsw_MLP_C_Configure);
    convert::ConfigureShape(*this, layer);
    return NO_ERRORS;
  }

  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const override {
    const DizStopwatchControl timing(gsw_MLP_C_Apply);
    if (CheckApply(input, output, info) != NO_ERRORS) return BAD_ARGS;
    const int n = GetInputVectorSize(info);
    return Convert(input, output, n, *info);
  }

  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerConvert; }

 private:
  static constexpr bool kFromFloat = std::is_same_v<From, float>;
  static constexpr bool kFromFixed8 = std::is_same_v<From, fixed8_32>;
  static constexpr bool kToFloat = std::is_same_v<To, float>;
  static constexpr bool kToFixed8 = std::is_same_v<To, fixed8_32>;
  static constexpr bool kToFixed8i = std::is_same_v<To, fixed8_32i>;

  static int Convert(void* input, void* output, int n, Info& info) {
    if constexpr (kIsFixed16<From> && kIsFixed16<To>) {
      return convert::Fixed16ToFixed16(static_cast<const int16_t*>(input), static_cast<int16_t*>(output), n,
                                       From::kFractionBits, To::kFractionBits);
    } else if constexpr (kIsFixed16<From> && kToFloat) {
      return convert::Fixed16ToFloat(static_cast<const int16_t*>(input), static_cast<float*>(output), n,
                                     From::kFractionBits);
    } else if constexpr (kFromFloat && kIsFixed16<To>) {
      return convert::FloatToFixed16(static_cast<float*>(input), static_cast<int16_t*>(output), n, To::kFractionBits);
    } else if constexpr (kIsFixed16<From> || kIsFixed16<To>) {
      // Fixed16 against the quantised types: no rule exists.
      return NOT_IMPLEMENTED;
    } else if constexpr (std::is_same_v<From, To>) {
      if (n > 0) std::memcpy(output, input, static_cast<size_t>(n) * sizeof(From));
      return NO_ERRORS;
    } else if constexpr (kFromFloat && kToFixed8) {
      convert::Quantise<true>(static_cast<const float*>(input), static_cast<int32_t*>(output), n, info);
      return NO_ERRORS;
    } else if constexpr (kFromFloat && kToFixed8i) {
      convert::QuantiseWithZeroPoint<true>(static_cast<const float*>(input), static_cast<uint8_t*>(output), n, info);
      return NO_ERRORS;
    } else if constexpr (kFromFixed8 && kToFloat) {
      convert::Dequantise<true>(static_cast<const int32_t*>(input), static_cast<float*>(output), n, info);
      return NO_ERRORS;
    } else {
      static_assert(kFromFixed8 && kToFixed8i);
      convert::RequantiseWithZeroPoint<true>(static_cast<const int32_t*>(input), static_cast<uint8_t*>(output), n,
                                             info);
      return NO_ERRORS;
    }
  }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_CONVERT_H
