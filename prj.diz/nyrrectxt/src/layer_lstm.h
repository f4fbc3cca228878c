// LayerLSTM<T>: one recurrent direction over a sequence of inH steps of inW inputs, giving outH
// steps of outW units. Its vectors count width x height (one channel). A direction is configured
// only from the JSON text of a bidirectional layer: configured from a model message it copies the
// name and refuses with -3.
#ifndef NYRRECTXT_SRC_LAYER_LSTM_H
#define NYRRECTXT_SRC_LAYER_LSTM_H

#include <string>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

template <LayerScalar T>
class LayerLSTM : public AbstractLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    if (!layer.has_name()) return BAD_ARGS;
    name = layer.name();
    return NOT_IMPLEMENTED;
  }
  int GetInputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->inputWidth, info->inputHeight);
  }
  int GetOutputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->outputWidth, info->outputHeight);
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
  int GetLayerType() const override { return kLayerLSTM; }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_LSTM_H
