// LayerBidirectionalLSTM<T>: two recurrent directions over one input sequence, their outputs side
// by side. Here: its sizes and shapes. The input is inW x inH (one channel, inH steps); the output
// counts both directions: 2 outW outH elements whatever outC says.
#ifndef NYRRECTXT_SRC_LAYER_BLSTM_H
#define NYRRECTXT_SRC_LAYER_BLSTM_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerBidirectionalLSTM : public AbstractLayer {
 public:
  int GetInputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->inputWidth, info->inputHeight);
  }
  int GetOutputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(2, info->outputWidth, info->outputHeight);
  }
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = outputWidth;
    info.outputHeight = outputHeight;
    info.outputChannels = outputChannels;
  }
  // Recurrent layers leave the apply range and the quantisation fields as the caller had them.
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, false);
  }
  int GetLayerType() const override { return kLayerBidirectionalLSTM; }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_BLSTM_H
