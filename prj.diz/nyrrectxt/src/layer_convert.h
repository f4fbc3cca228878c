// LayerConvert<From, To>: changes a vector's numeric type; the output has the input's shape.
// Here: its sizes and shapes, shared by all 56 pairs (every source type but fixed8_32i, every
// target type).
#ifndef NYRRECTXT_SRC_LAYER_CONVERT_H
#define NYRRECTXT_SRC_LAYER_CONVERT_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar From, ConvolutionScalar To>
class LayerConvert : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = info.inputWidth;
    info.outputHeight = info.inputHeight;
    info.outputChannels = info.inputChannels;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerConvert; }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_CONVERT_H
