// LayerResponseNormalizationAcrossMaps<T>: normalisation of every element by the energy of the
// neighbouring maps at its position. Here: its sizes and shapes. The output map has the input's
// size and the layer's outputChannels; the kind code is that of the response normalisation.
#ifndef NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H
#define NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerResponseNormalizationAcrossMaps : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = info.inputWidth;
    info.outputHeight = info.inputHeight;
    info.outputChannels = outputChannels;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerResponseNormalization; }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H
