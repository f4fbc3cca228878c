// LayerNeuron<T>: one activation function (activation.h) over the whole vector; the output has the
// input's shape, and the record learns the function code from FillAdditionalInfo.
//
// Configure (every type): Name required (-1, layer unchanged) and copied; Function required (-1,
// name kept) and mapped to the function code (model values 0 .. 9 unchanged, SYMRELU 10 -> 11,
// RATIO 11 -> 12, ABS 12 -> 13, anything else -1); Alpha, A and B copied only when present; the
// six shape members -1 (any shape); the apply range, -1 for an absent end. Timed by
// "gsw_MLP_N_Configure".
//
// Apply: -1 for a missing vector or record, nothing read or written; otherwise the output shape
// becomes the input shape and the function runs over the record's input element count, with the
// double as SOFTMAX's gain and, for fixed8_32, the record's scale (read, never written). SOFTMAX
// also rewrites the input. No scratch. Timed by "gsw_MLP_N_Apply".
#ifndef NYRRECTXT_SRC_LAYER_NEURON_H
#define NYRRECTXT_SRC_LAYER_NEURON_H

#include <string>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/activation.h"
#include "nyrrectxt/src/numeric_types.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_N_Configure;
extern DizStopwatch gsw_MLP_N_Apply;

// The configuration shared by every numeric type: fills the layer's base members and `function`.
int ConfigureNeuron(AbstractLayer& layer, LayerFunctionParameters& function,
                    const pb::Recognizer_NeuralNetworkLayer& message);

template <LayerScalar T>
class LayerNeuron : public ShapeKeepingLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    return ConfigureNeuron(*this, function, layer);
  }
  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double param) const override {
    const DizStopwatchControl timing(gsw_MLP_N_Apply);
    if (CheckApply(input, output, info) != NO_ERRORS) return BAD_ARGS;
    const int count = GetInputVectorSize(info);
    if (count > 0) function.Apply(static_cast<T*>(input), static_cast<T*>(output), count, param, &info->scale);
    return NO_ERRORS;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    // Through the virtual kind, so that a kind derived from this one keeps the record's code.
    if (GetLayerType() == kLayerNeuron) info.neuronFunction = function.functionCode;
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerNeuron; }

  LayerFunction<T> function;  // TANH with alpha 1, a 1, b 0 until configured
};

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerNeuron)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_NEURON_H
