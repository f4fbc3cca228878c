// LayerLocal<T>: a locally connected layer, one set of filters per output block, with output
// multipliers. Here: its sizes, shapes and channel folding.
//
// - Output per axis: up x ceil((in + 2 padding - filter + 1) / stride); the layer's outputChannels.
// - Scratch bytes: e max(T, outH outW outC) with e = 4 (float, fixed8_32) or 2 (Fixed16) and
//   T = (inW + 2px) inC (inH + 2py) + uy ux F G X Y + Y (fh fw cc) X,
//   X = ux ((bx + outW / ux - 1) / bx), Y = uy ((by + outH / uy - 1) / by).
#ifndef NYRRECTXT_SRC_LAYER_LOCAL_H
#define NYRRECTXT_SRC_LAYER_LOCAL_H

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/fold_channels.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <LayerScalar T>
class LayerLocal : public AbstractLayer {
 public:
  int GetBufferSize(Info* info) const override {
    if (info == nullptr) return BAD_ARGS;
    const shapes::LocalGeometry geometry{paddingSize, filterSize, blockSize,   upSize,
                                         channelsCount, filtersCount, groups};
    return shapes::LocalBufferBytes(*info, geometry, NumericTraits<T>::kBytes);
  }
  void FillOutputShapeInfo(Info& info) const override {
    shapes::ConvolutionOutputShape(info, paddingSize, filterSize, strideSize, upSize, outputChannels);
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), paddingSize, filterSize, strideSize, upSize, true);
  }
  int GetLayerType() const override { return kLayerLocal; }

  // Planar to interleaved in place (toPlanar reverses), through a temporary image from the
  // scratch memory: -2 and data unchanged when it cannot be had.
  int FoldChannels(T* data, qx::size2<int> size, int channels, bool toPlanar = false) const {
    return FoldChannelsThroughTemporary(data, size, channels, toPlanar, NumericTraits<T>::kImageType);
  }

  int32_t channelsCount = 0;
  int32_t filtersCount = 0;
  int32_t groups = 1;
  shapes::Size dimSize{0, 0};
  shapes::Size paddingSize{0, 0};
  shapes::Size strideSize{0, 0};
  shapes::Size filterSize{0, 0};
  shapes::Size blockSize{1, 1};
  shapes::Size upSize{1, 1};
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_LOCAL_H
