// LayerBidirectionalLSTM<T>: two recurrent directions over one input sequence, their outputs side
// by side. The input is inW x inH (one channel, inH steps). Output step t holds the forward
// direction's nf values of step t, then the backward direction's nb values of step t (outW =
// nf + nb). The output count is outW x outH whatever outC says: exactly the joined values that
// Apply writes.
//
// Configure: name "blstm"; the message's Name text parsed as JSON (the reader's
// std::invalid_argument passes through); lstm_forward from "lstm_forward", then lstm_backward from
// "lstm_backward" (layer_lstm.h), a negative status returned at once; -7 when the directions
// differ in sequence length or inputs, when either is inconsistent, or when outW x outH passes
// kMaxVectorElements; then inW, inH = outH, outW = nf + nb, one channel, apply range -1 and -1.
//
// Apply: -1 for a missing vector or record and for a record whose input count is not inW x inH
// (record and output untouched); otherwise the record's output shape is the layer's, the
// forward direction runs, then the backward one, and the output is written only when both
// succeeded (a direction's failure is returned as it is: -3 for fixed8_32). The buffer is not used.
#ifndef NYRRECTXT_SRC_LAYER_BLSTM_H
#define NYRRECTXT_SRC_LAYER_BLSTM_H

#include <string>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/layer_lstm.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerBidirectionalLSTM : public RecurrentLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& text) override;
  int Apply(void* input, void* output, void* buffer, Info* info, double param) const override;
  int GetInputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->inputWidth, info->inputHeight);
  }
  int GetOutputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->outputWidth, info->outputHeight);
  }
  int GetLayerType() const override { return kLayerBidirectionalLSTM; }

  LayerLSTM<T> lstm_forward;
  LayerLSTM<T> lstm_backward;
};

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerBidirectionalLSTM)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_BLSTM_H
