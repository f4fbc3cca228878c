// The size and shape rules of the layer kinds, shared by every numeric type: the layer templates
// hand their parameters and element size to these functions, so each rule is compiled once.
//
// Arithmetic: every product and sum is formed in 64 bits. A negative factor, a negative result,
// a zero stride or multiplier, or a result beyond the limits of size_limits.h is reported as -1
// (an element count, a buffer size, or an output dimension), so that the network refuses the
// model instead of sizing a buffer from a wrapped value. ceil(a / b) is the quotient rounded up.
#ifndef NYRRECTXT_SRC_LAYER_SHAPES_H
#define NYRRECTXT_SRC_LAYER_SHAPES_H

#include <cstdint>

#include "nyrrectxt/layer_info.h"
#include "json-utils/qx-geometry.h"
#include "nyrrectxt/src/size_limits.h"

namespace Perceptron::shapes {

using Info = DizRecogLayerInfo::AdditionalInfo;
using Size = qx::size2<int32_t>;

// A layer's configured shape members, as FillAdditionalInfo writes them.
struct LayerShape {
  int32_t inputWidth, inputHeight, outputWidth, outputHeight, inputChannels, outputChannels;
  int32_t applyStart, applyEnd;
};

// The answer of the rules below for a size they refuse (see the arithmetic above).
inline constexpr int32_t kInvalidSize = -1;

// a * b * c elements, or kInvalidSize.
int Elements(int64_t a, int64_t b, int64_t c = 1);

// The shape fields of the record from the layer's members, the padding, filter, stride and up
// pairs, and the apply range unless the kind leaves it as the caller had it.
void WriteOwnView(Info& info, const LayerShape& shape, Size padding, Size filter, Size stride, Size up,
                  bool write_apply_range);
void ResetQuantisation(Info& info);

// Filter positions along one axis when the filter lies wholly inside the input padded by
// `padding` on both sides: ceil((in + 2 padding - filter + 1) / stride); 0 when it never fits
// exactly, -1 when it fits nowhere or a value is negative.
int32_t FilterPositions(int32_t in, int32_t padding, int32_t filter, int32_t stride);

// Windows along one axis of pooling. total_padding is tx (2 px for the full mode, px for start).
// Mode 1 (start): 1 when window >= in + tx, else 1 + ceil((in + tx - window) / stride).
// Mode 0 (full): (in + tx - window) / stride + 1 with a truncating quotient; -1 when negative.
int32_t PoolingPositions(int32_t in, int32_t total_padding, int32_t window, int32_t stride, int32_t mode);

// Output shapes (outputWidth, outputHeight, outputChannels only).
void ConvolutionOutputShape(Info& info, Size padding, Size filter, Size stride, Size up, int32_t output_channels);
// Modes other than 0 and 1 print "Unknown pooling type" and leave the record as it was.
void PoolingOutputShape(Info& info, Size total_padding, Size window, Size stride, int32_t mode);
// The size of the fast Hough image of a float image of the record's input size for the angle
// range (0 x 0 when the image library cannot describe it); the channels of the input.
void FastHoughOutputShape(Info& info, int32_t angle_range);

// Scratch bytes of Apply, from the record's input and output fields.
struct ConvolutionGeometry {
  Size padding, filter;
  int32_t channelsCount;
};
struct LocalGeometry {
  Size padding, filter, block, up;
  int32_t channelsCount, filtersCount, groups;
};
int ConvolutionBufferBytes(const Info& info, const ConvolutionGeometry& g, int element_bytes);
int QuantisedConvolutionBufferBytes(const Info& info, const ConvolutionGeometry& g);
int LocalBufferBytes(const Info& info, const LocalGeometry& g, int element_bytes);
int PoolingBufferBytes(const Info& info);

}  // namespace Perceptron::shapes

#endif  // NYRRECTXT_SRC_LAYER_SHAPES_H
