// LayerConvolution<T>: filters applied at every stride position of the padded input maps, in
// interleaved channel order inside. Here: its sizes, shapes and channel folding.
//
// - Output per axis: ceil((in + 2 padding - filter + 1) / stride) positions; the layer's
//   outputChannels (layer_shapes.h for the invalid cases).
// - Scratch bytes: float and fixed8_32 4 max(inC (inH + 2py)(inW + 2px) + fh fw cc outH outW,
//   outW outH outC), Fixed16 the same with 2; the 8-bit quantised input its own layout
//   (QuantisedConvolutionBufferBytes).
// - FillAdditionalInfo resets scale and zero point only for the quantised types.
#ifndef NYRRECTXT_SRC_LAYER_CONVOLUTION_H
#define NYRRECTXT_SRC_LAYER_CONVOLUTION_H

#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/fold_channels.h"
#include "nyrrectxt/src/numeric_types.h"

namespace Perceptron {

template <ConvolutionScalar T>
class LayerConvolution : public AbstractLayer {
  static constexpr bool kQuantised = std::is_same_v<T, fixed8_32> || std::is_same_v<T, fixed8_32i>;

 public:
  int GetBufferSize(Info* info) const override {
    if (info == nullptr) return BAD_ARGS;
    const shapes::ConvolutionGeometry geometry{paddingSize, filterSize, channelsCount};
    if constexpr (std::is_same_v<T, fixed8_32i>) {
      return shapes::QuantisedConvolutionBufferBytes(*info, geometry);
    } else {
      return shapes::ConvolutionBufferBytes(*info, geometry, NumericTraits<T>::kBytes);
    }
  }
  void FillOutputShapeInfo(Info& info) const override {
    shapes::ConvolutionOutputShape(info, paddingSize, filterSize, strideSize, {1, 1}, outputChannels);
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), paddingSize, filterSize, strideSize, {1, 1}, true);
    if constexpr (kQuantised) shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerConvolution; }

  // Switches size.width x size.height positions of `channels` elements between planar and
  // interleaved order in place, through `scratch` (as many elements, overwritten).
  int FoldChannels(T* data, T* scratch, qx::size2<int> size, int channels, bool toPlanar) const {
    return FoldChannelsThroughScratch(data, scratch, size, channels, toPlanar, NumericTraits<T>::kImageType);
  }

  int32_t channelsCount = 0;
  int32_t filtersCount = 0;
  int32_t groups = 1;
  shapes::Size dimSize{0, 0};
  shapes::Size paddingSize{0, 0};
  shapes::Size strideSize{0, 0};
  shapes::Size filterSize{0, 0};
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_CONVOLUTION_H
