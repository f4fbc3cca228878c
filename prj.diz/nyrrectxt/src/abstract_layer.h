// The interface every network layer implements, and the kind codes it reports.
//
// Calling order the layers rely on: Configure once, then any number of size queries and Apply
// calls. Before Apply the caller fills the record's input fields (from the previous layer's
// output, or from FillAdditionalInfo of the first layer) and sizes the buffer with
// FillOutputShapeInfo followed by GetBufferSize. Apply and the size queries are const and keep no
// state, so a configured layer may be applied from several threads, each with its own record,
// vectors and buffer.
//
// Sizes: element counts and buffer bytes are formed in 64 bits; a null record, a negative factor,
// or a result beyond the limits of size_limits.h is announced as -1, never as a wrapped product.
#ifndef NYRRECTXT_SRC_ABSTRACT_LAYER_H
#define NYRRECTXT_SRC_ABSTRACT_LAYER_H

#include <cstdint>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/layer_info.h"
#include "nyrrectxt/src/layer_shapes.h"

namespace pb {
class Recognizer_NeuralNetworkLayer;
}

namespace Perceptron {

// The library's own kind codes (not the model's layer Type values).
enum LayerKind {
  kLayerFullyConnected = 1,
  kLayerNeuron = 2,
  kLayerResponseNormalization = 3,  // both response normalisations
  kLayerConvolution = 4,
  kLayerPooling = 5,
  kLayerLSTM = 6,
  kLayerBidirectionalLSTM = 7,
  kLayerConvert = 8,
  kLayerFastHough = 9,
  kLayerLocal = 10
};

class AbstractLayer {
 public:
  using Info = DizRecogLayerInfo::AdditionalInfo;

  AbstractLayer() = default;
  AbstractLayer(const AbstractLayer&) = delete;
  AbstractLayer& operator=(const AbstractLayer&) = delete;
  virtual ~AbstractLayer() = default;

  // Reads the layer's parameters and weights from its model message; `text` is handed through
  // from the network's configuration. 0, -1 for a missing or inconsistent parameter, -3 when the
  // kind cannot be configured from the model for this numeric type, or a weight loader's status.
  virtual int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& text) = 0;
  // Reads GetInputVectorSize(info) elements of input, fills the output shape of info and writes
  // GetOutputVectorSize(info) elements to output; buffer holds GetBufferSize(info) bytes. input
  // and output never overlap, and the layer may overwrite its input.
  virtual int Apply(void* input, void* output, void* buffer, Info* info, double param) const = 0;
  // Elements of the vectors the record's input and output fields describe.
  virtual int GetInputVectorSize(Info* info) const {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->inputWidth, info->inputHeight, info->inputChannels);
  }
  virtual int GetOutputVectorSize(Info* info) const {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->outputWidth, info->outputHeight, info->outputChannels);
  }
  // Scratch bytes Apply needs for the record, whose input and output fields are filled.
  virtual int GetBufferSize(Info* info) const { return info == nullptr ? BAD_ARGS : 0; }
  // Writes outputWidth, outputHeight and outputChannels from the record's input fields.
  virtual void FillOutputShapeInfo(Info& info) const = 0;
  // Writes the layer's own configured view into the record: shapes, its kind's parameters.
  virtual void FillAdditionalInfo(Info& info) const = 0;
  virtual int GetLayerType() const = 0;

  // The configured shape of one input and one output map, in elements, and the map counts.
  int32_t inputWidth = 0;
  int32_t inputHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int32_t inputChannels = 0;
  int32_t outputChannels = 0;
  std::string name;
  // The sub-range of the vector the layer works on; -1 and -1 for the whole vector.
  int32_t applyStart = -1;
  int32_t applyEnd = -1;

 protected:
  shapes::LayerShape ConfiguredShape() const {
    return {inputWidth, inputHeight, outputWidth, outputHeight, inputChannels, outputChannels, applyStart, applyEnd};
  }
};

// A layer whose output has its configured shape, whatever the record's input.
class ConfiguredShapeLayer : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = outputWidth;
    info.outputHeight = outputHeight;
    info.outputChannels = outputChannels;
  }
};

// A layer whose output has its input's shape, every channel included.
class ShapeKeepingLayer : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = info.inputWidth;
    info.outputHeight = info.inputHeight;
    info.outputChannels = info.inputChannels;
  }

 protected:
  // -1 for a missing vector or record, nothing written; otherwise the record gets the output shape.
  int CheckApply(const void* input, const void* output, Info* info) const {
    if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
    FillOutputShapeInfo(*info);
    return NO_ERRORS;
  }
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_ABSTRACT_LAYER_H
