// LayerFullyConnected<T>: output = weights x input + bias. Here: its sizes and shapes. The output
// shape is the layer's configured one; the vector and buffer sizes are the base rules.
#ifndef NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H
#define NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerFullyConnected : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = outputWidth;
    info.outputHeight = outputHeight;
    info.outputChannels = outputChannels;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerFullyConnected; }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_FULLY_CONNECTED_H
