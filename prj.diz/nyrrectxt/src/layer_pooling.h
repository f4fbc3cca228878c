// LayerPooling<T>: average, maximum or minimum over windows of every input map. Here: its sizes
// and shapes. Output windows per axis by the padding mode (layer_shapes.h, PoolingPositions); the
// channels are the input's; scratch 8 (2 outW outH + inC) bytes.
#ifndef NYRRECTXT_SRC_LAYER_POOLING_H
#define NYRRECTXT_SRC_LAYER_POOLING_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerPooling : public AbstractLayer {
 public:
  int GetBufferSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::PoolingBufferBytes(*info);
  }
  void FillOutputShapeInfo(Info& info) const override {
    shapes::PoolingOutputShape(info, totalPadding, windowSize, strideSize, paddingType);
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), paddingSize, {0, 0}, strideSize, {1, 1}, true);
    info.poolingPaddingType = paddingType;
  }
  int GetLayerType() const override { return kLayerPooling; }

  int32_t channelsCount = 0;
  shapes::Size dimSize{0, 0};
  shapes::Size paddingSize{0, 0};
  // The padding the output-size rule counts: 2 paddingSize in the full mode, paddingSize in the
  // start mode.
  shapes::Size totalPadding{0, 0};
  shapes::Size strideSize{0, 0};
  shapes::Size windowSize{0, 0};
  int32_t paddingType = 1;  // 0 PADDING_FULL, 1 PADDING_START
  int32_t poolingType = 0;  // 1 average, 2 maximum, 3 minimum once configured
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_POOLING_H
