// LayerFullyConnected<T>: output = weights x input + bias, for I inputs and O outputs.
//
// Configure (every type; timed by "gsw_MLP_FC_Configure"): Name required (-1, layer unchanged)
// and copied; the bias from every Bias value (Fixed16 saturated with the overflow message,
// fixed8_32 truncated); the weights by FillEigenMatrixWithWeights (weights.h), whose negative
// status passes through; rows other than the bias count print "Inconsistent layer: <name>" and
// give -1; then the shape (input I x 1 x 1, output O x 1 x 1) and the apply range (-1 for an absent
// end). float keeps the weights O x I; Fixed16 and fixed8_32 keep them transposed, P x O with
// P = I rounded up to a multiple of 8 and zero rows from I on, so that each output's weights are
// one contiguous run of whole blocks of eight.
//
// Apply (timed by "gsw_MLP_FC_Apply"): -1 for a missing vector or record and for a record whose
// input element count is not I (record untouched); otherwise the output shape O x 1 x 1 and the
// O outputs. No scratch, nothing allocated.
// - float: each output sums w * x in increasing input order from 0 by fused multiply-adds, then
//   adds its bias.
// - Fixed16<N>: each output sums its products (the eight-slot rounding product, weight on the
//   left: PMULHRSW of the operands shifted by ceil and floor of (15 - N) / 2) in eight slots
//   (input k in slot k mod 8), saturating after every addition; the slots meet in three rounds of
//   saturating pairwise sums and the bias is added with saturation. Only the I input elements are
//   read: the last block is completed with zeros, which meet zero weights anyway.
// - fixed8_32: -3, nothing touched.
#ifndef NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H
#define NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/weights.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_FC_Configure;
extern DizStopwatch gsw_MLP_FC_Apply;

namespace dense {
// weights: `outputs` x `inputs`, column-major. output[o] = (sum of weights(o, k) * input[k]) + bias[o].
void FloatProduct(const float* weights, ptrdiff_t outputs, ptrdiff_t inputs, const float* input, const float* bias,
                  float* output);
// weights: `padded` x `outputs` raw values, column-major, padded = inputs rounded up to 8. The
// product for `columns` input vectors one after another (`inputs` values each), their outputs
// one after another (`outputs` values each).
void Fixed16Product(const int16_t* weights, ptrdiff_t padded, ptrdiff_t outputs, ptrdiff_t inputs, const int16_t* input,
                    const int16_t* bias, int16_t* output, int weight_shift, int input_shift, ptrdiff_t columns = 1);
// Writes "Inconsistent layer: <name>" and a line end to stderr; -1.
int ReportInconsistentLayer(const std::string& name);
}  // namespace dense

template <LayerScalar T>
class LayerFullyConnected : public ConfiguredShapeLayer {
  static constexpr bool kTransposed = !std::is_same_v<T, float>;

 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    const DizStopwatchControl timing(gsw_MLP_FC_Configure);
    if (!layer.has_name()) return BAD_ARGS;
    name = layer.name();
    bias.resize(layer.bias_size());
    for (int i = 0; i < layer.bias_size(); ++i) bias(i) = WeightFromFloat<T>(layer.bias(i));
    const int status = Utils::NeuralNetworkUtils<T>::FillEigenMatrixWithWeights(weights, layer, nullptr, nullptr);
    if (status < 0) return status;
    if (weights.rows() != bias.size()) return dense::ReportInconsistentLayer(name);
    const Eigen::Index inputs = weights.cols();
    const Eigen::Index outputs = weights.rows();
    inputWidth = static_cast<int32_t>(inputs);
    outputWidth = static_cast<int32_t>(outputs);
    inputHeight = outputHeight = inputChannels = outputChannels = 1;
    applyStart = layer.has_applystart() ? layer.applystart() : -1;
    applyEnd = layer.has_applyend() ? layer.applyend() : -1;
    if constexpr (kTransposed) {
      WeightMatrix<T> transposed(RoundedUpToEight(inputs), outputs);
      T zero;
      std::memset(&zero, 0, sizeof zero);
      transposed.setConstant(zero);
      transposed.topRows(inputs) = weights.transpose();
      weights.swap(transposed);
    }
    return NO_ERRORS;
  }

  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const override {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return NOT_IMPLEMENTED;
    } else {
      const DizStopwatchControl timing(gsw_MLP_FC_Apply);
      if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
      const int inputs = GetInputVectorSize(info);
      if (inputs < 0 || inputs != shapes::Elements(inputWidth, inputHeight, inputChannels)) return BAD_ARGS;
      FillOutputShapeInfo(*info);
      if constexpr (std::is_same_v<T, float>) {
        dense::FloatProduct(weights.data(), weights.rows(), weights.cols(), static_cast<const float*>(input),
                            bias.data(), static_cast<float*>(output));
      } else {
        dense::Fixed16Product(reinterpret_cast<const int16_t*>(weights.data()), weights.rows(), weights.cols(), inputs,
                              static_cast<const int16_t*>(input), reinterpret_cast<const int16_t*>(bias.data()),
                              static_cast<int16_t*>(output), T::kLeftShift, T::kRightShift);
      }
      return NO_ERRORS;
    }
  }

  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerFullyConnected; }

  WeightVector<T> bias;     // one value per output
  WeightMatrix<T> weights;  // float: O x I; the others: P x O (see above)

 private:
  static Eigen::Index RoundedUpToEight(Eigen::Index n) { return (n + 7) / 8 * 8; }
};

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerFullyConnected)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H
