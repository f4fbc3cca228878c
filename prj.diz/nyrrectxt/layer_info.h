// The shape record that accompanies a vector from layer to layer, and the per-layer record of the
// recogniser's layer-information query. Both cross the recogniser's flat interface, so their
// field order and widths are fixed here by offsets, not left to the compiler.
#ifndef NYRRECTXT_LAYER_INFO_H
#define NYRRECTXT_LAYER_INFO_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

struct DizRecogLayerInfo {
  // Before a layer runs the record describes the vector entering it; the layer writes the output
  // part. scale and zeroPoint describe quantised vectors (src/numeric_types.h).
  struct AdditionalInfo {
    int32_t inputWidth;
    int32_t inputHeight;
    int32_t outputWidth;
    int32_t outputHeight;
    int32_t paddingX;  // convolution, locally connected and pooling layers; 0 for the others
    int32_t paddingY;
    int32_t filterWidth;  // convolution and locally connected layers; 0 for the others
    int32_t filterHeight;
    int32_t strideX;  // convolution, locally connected and pooling layers; 1 for the others
    int32_t strideY;
    int32_t upWidth;  // output multipliers of a locally connected layer; 1 for the others
    int32_t upHeight;
    int32_t inputChannels;
    int32_t outputChannels;
    int32_t applyStart;  // the layer's sub-range of the vector, -1 when it has none
    int32_t applyEnd;
    int32_t poolingPaddingType;  // 0 full, 1 start; written by pooling layers only
    int32_t neuronFunction;      // written by activation layers only
    float scale;                 // real value of one unit of a quantised vector
    uint8_t zeroPoint;           // unit value of real zero in an 8-bit quantised vector
  };

  int32_t layerType;  // the kind code of the layer (src/abstract_layer.h)
  int32_t inputVectorSize;
  int32_t outputVectorSize;
  AdditionalInfo info;  // as seen at the layer's input
};

namespace diz_layer_info_layout {
using LayerShapeInfo = DizRecogLayerInfo::AdditionalInfo;
static_assert(std::is_standard_layout_v<LayerShapeInfo> && std::is_trivially_copyable_v<LayerShapeInfo>);
static_assert(offsetof(LayerShapeInfo, inputWidth) == 0 && offsetof(LayerShapeInfo, inputHeight) == 4);
static_assert(offsetof(LayerShapeInfo, outputWidth) == 8 && offsetof(LayerShapeInfo, outputHeight) == 12);
static_assert(offsetof(LayerShapeInfo, paddingX) == 16 && offsetof(LayerShapeInfo, paddingY) == 20);
static_assert(offsetof(LayerShapeInfo, filterWidth) == 24 && offsetof(LayerShapeInfo, filterHeight) == 28);
static_assert(offsetof(LayerShapeInfo, strideX) == 32 && offsetof(LayerShapeInfo, strideY) == 36);
static_assert(offsetof(LayerShapeInfo, upWidth) == 40 && offsetof(LayerShapeInfo, upHeight) == 44);
static_assert(offsetof(LayerShapeInfo, inputChannels) == 48 && offsetof(LayerShapeInfo, outputChannels) == 52);
static_assert(offsetof(LayerShapeInfo, applyStart) == 56 && offsetof(LayerShapeInfo, applyEnd) == 60);
static_assert(offsetof(LayerShapeInfo, poolingPaddingType) == 64 && offsetof(LayerShapeInfo, neuronFunction) == 68);
static_assert(offsetof(LayerShapeInfo, scale) == 72 && sizeof(float) == 4);
static_assert(offsetof(LayerShapeInfo, zeroPoint) == 76 && sizeof(LayerShapeInfo) == 80);

}  // namespace diz_layer_info_layout

static_assert(std::is_standard_layout_v<DizRecogLayerInfo> && std::is_trivially_copyable_v<DizRecogLayerInfo>);
static_assert(offsetof(DizRecogLayerInfo, layerType) == 0 && offsetof(DizRecogLayerInfo, inputVectorSize) == 4);
static_assert(offsetof(DizRecogLayerInfo, outputVectorSize) == 8 && offsetof(DizRecogLayerInfo, info) == 12);
static_assert(sizeof(DizRecogLayerInfo) == 92);

#endif  // NYRRECTXT_LAYER_INFO_H
