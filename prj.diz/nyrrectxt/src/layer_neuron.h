// LayerNeuron<T>: an activation function over the whole vector. Here: its sizes and shapes. The
// output has the input's shape; the record learns the function code from FillAdditionalInfo.
#ifndef NYRRECTXT_SRC_LAYER_NEURON_H
#define NYRRECTXT_SRC_LAYER_NEURON_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerNeuron : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = info.inputWidth;
    info.outputHeight = info.inputHeight;
    info.outputChannels = info.inputChannels;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    // Through the virtual kind, so that a kind derived from this one keeps the record's code.
    if (GetLayerType() == kLayerNeuron) info.neuronFunction = functionCode;
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerNeuron; }

  int32_t functionCode = 0;  // the activation function's code; TANH until configured
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_NEURON_H
