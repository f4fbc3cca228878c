// Size and shape rules of the layer kinds (see layer_shapes.h for the contract).
#include "nyrrectxt/src/layer_shapes.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/fht.h"
#include "nyrrectxt/src/dizimg_guard.h"

namespace Perceptron::shapes {

namespace {

// A size under construction. kInvalid marks a value that met a negative factor on its way,
// kHuge one that left int64 (and so every limit).
constexpr int64_t kInvalid = kInvalidSize;
// It behaves as a saturated value: a further sum or a product with a factor of 1 or more stays at
// kHuge, while a factor of 0 brings the product back to 0.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

// Both factors are known to be non-negative when they are multiplied, so an overflow can only go
// upwards and kHuge is the right answer. A negative factor wins even over zero: Mul(-1, 0) is -1,
// not 0.
int64_t Mul(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return kInvalid;
  int64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kHuge : product;
}
// Folds from left to right, so Mul(a, b, c) is Mul(Mul(a, b), c) and a negative factor at any
// place makes the whole product kInvalid. The braces in int64_t{more} widen each factor before it
// is multiplied and refuse a narrowing type at compile time.
template <class... More>
int64_t Mul(int64_t a, int64_t b, More... more) {
  return Mul(Mul(a, b), int64_t{more}...);
}

int64_t Add(int64_t a, int64_t b) {
  if (a < 0 || b < 0) return kInvalid;
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kHuge : sum;
}

int64_t Max(int64_t a, int64_t b) { return a < 0 || b < 0 ? kInvalid : std::max(a, b); }

// in + 2 * padding, the padded extent of one axis.
int64_t Padded(int64_t in, int64_t padding) { return Add(in, Mul(2, padding)); }

// kHuge lies above the limit and kInvalid below zero, so both end as -1 here. The cast keeps the
// value only as long as the limit itself fits in an int.
int Announce(int64_t value, int64_t limit) { return value < 0 || value > limit ? kInvalidSize : static_cast<int>(value); }

int32_t AsDimension(int64_t value) {
  return value < 0 || value > std::numeric_limits<int32_t>::max() ? kInvalidSize : static_cast<int32_t>(value);
}

// Needs a >= 0 and b > 0, which the callers test first. Adding 1 for a remainder, as in 7 / 2
// giving 3 + 1 = 4, avoids the sum a + b - 1, which could overflow.
int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

int Elements(int64_t a, int64_t b, int64_t c) { return Announce(Mul(a, b, c), kMaxVectorElements); }

void WriteOwnView(Info& info, const LayerShape& shape, Size padding, Size filter, Size stride, Size up,
                  bool write_apply_range) {
  info.inputWidth = shape.inputWidth;
  info.inputHeight = shape.inputHeight;
  info.outputWidth = shape.outputWidth;
  info.outputHeight = shape.outputHeight;
  info.paddingX = padding.width;
  info.paddingY = padding.height;
  info.filterWidth = filter.width;
  info.filterHeight = filter.height;
  info.strideX = stride.width;
  info.strideY = stride.height;
  info.upWidth = up.width;
  info.upHeight = up.height;
  info.inputChannels = shape.inputChannels;
  info.outputChannels = shape.outputChannels;
  if (write_apply_range) {
    info.applyStart = shape.applyStart;
    info.applyEnd = shape.applyEnd;
  }
}

void ResetQuantisation(Info& info) {
  info.scale = 0.0f;
  info.zeroPoint = 0;
}

// Input 28, padding 1, filter 3 and stride 2 give a span of 28 + 2 - 3 + 1 = 28 and so 14
// positions.
int32_t FilterPositions(int32_t in, int32_t padding, int32_t filter, int32_t stride) {
  if (in < 0 || padding < 0 || filter < 0 || stride < 1) return kInvalidSize;
  // The span is the number of positions at stride 1, formed in 64 bits because the padded extent
  // can pass int32. Filter 5 over an unpadded input of 4 gives a span of 0 and so 0 positions;
  // filter 6 gives -1 and is refused.
  const int64_t span = int64_t{in} + 2 * int64_t{padding} - filter + 1;
  if (span < 0) return kInvalidSize;  // the filter is larger than the padded input: no position at all
  return AsDimension(CeilDiv(span, stride));
}

// The padding is added once, because total_padding already counts both sides. Input 7, no padding,
// window 2 and stride 2 give a span of 5: mode 1 counts 1 + 3 = 4 windows, mode 0 counts 2 + 1 =
// 3.
int32_t PoolingPositions(int32_t in, int32_t total_padding, int32_t window, int32_t stride, int32_t mode) {
  if (in < 0 || total_padding < 0 || window < 0 || stride < 1) return kInvalidSize;
  const int64_t span = int64_t{in} + total_padding - window;
  if (mode == 1) return span <= 0 ? 1 : AsDimension(1 + CeilDiv(span, stride));
  // A truncating quotient: a window that passes the padded map by less than one stride still
  // counts once, by one to two strides it gives 0, and beyond that the count is negative (-1).
  return AsDimension(span / stride + 1);
}

// Reads the input fields of the record and writes the output fields, so the input shape has to be
// in place before the call. The up factor multiplies the filter positions: 14 positions with up 2
// make an output of 28.
void ConvolutionOutputShape(Info& info, Size padding, Size filter, Size stride, Size up, int32_t output_channels) {
  // A multiplier of 0 has to be refused here, since Mul would turn it into a valid looking
  // dimension of 0.
  const auto scaled = [](int32_t positions, int32_t factor) {
    return positions < 0 || factor < 1 ? kInvalidSize : AsDimension(Mul(positions, factor));
  };
  info.outputWidth = scaled(FilterPositions(info.inputWidth, padding.width, filter.width, stride.width), up.width);
  info.outputHeight =
      scaled(FilterPositions(info.inputHeight, padding.height, filter.height, stride.height), up.height);
  info.outputChannels = output_channels;
}

void PoolingOutputShape(Info& info, Size total_padding, Size window, Size stride, int32_t mode) {
  // PoolingPositions treats every mode but 1 as mode 0, so an unknown mode has to be stopped
  // before it gets there.
  if (mode != 0 && mode != 1) {
    std::fputs("Unknown pooling type\n", stderr);
    return;
  }
  info.outputWidth = PoolingPositions(info.inputWidth, total_padding.width, window.width, stride.width, mode);
  info.outputHeight = PoolingPositions(info.inputHeight, total_padding.height, window.height, stride.height, mode);
  info.outputChannels = info.inputChannels;
}

// The output size is read from the described image, so the assignments below have to run while
// both guards are still in scope.
void FastHoughOutputShape(Info& info, int32_t angle_range) {
  DizImg source{};
  DizImg hough{};
  const DizImgGuard source_guard(&source);
  const DizImgGuard hough_guard(&hough);
  // The steps depend on each other and && stops at the first failure: the Hough prototype is
  // cloned only from a source that was created and accepted.
  const bool described =
      NewDizImagePrototype(&source, info.inputWidth, info.inputHeight, info.inputChannels, TYP_REAL32, 0, AO_EMPTY) ==
          NO_ERRORS &&
      AssureDizImagePrototypeIsValid(&source) == NO_ERRORS &&
      CloneFHTDizImagePrototype(&hough, &source, TYP_REAL32, angle_range, AO_EMPTY) == NO_ERRORS;
  info.outputWidth = described ? hough.width : 0;
  info.outputHeight = described ? hough.height : 0;
  info.outputChannels = info.inputChannels;
}

// Takes the larger of two needs, not their sum: padded input plus patches, or the output. A 4x4x1
// input with padding 1, filter 3x3, channelsCount 1 and output 4x4x2 needs max(36 + 144, 32) = 180
// elements, which is 720 bytes at 4 bytes each.
int ConvolutionBufferBytes(const Info& info, const ConvolutionGeometry& g, int element_bytes) {
  const int64_t padded_input =
      Mul(info.inputChannels, Padded(info.inputHeight, g.padding.height), Padded(info.inputWidth, g.padding.width));
  const int64_t patches =
      Mul(g.filter.height, g.filter.width, g.channelsCount, info.outputHeight, info.outputWidth);
  const int64_t output = Mul(info.outputWidth, info.outputHeight, info.outputChannels);
  return Announce(Mul(element_bytes, Max(Add(padded_input, patches), output)), kMaxBufferBytes);
}

// Patches and padded input count one byte per value, row sums, positions and output values four.
// For the 4x4x1 case with padding 1, filter 3x3 and output 4x4x2 the work part is 144 + 36 + 4 *
// (42 + 16) = 412 bytes, against 128 for the output.
int QuantisedConvolutionBufferBytes(const Info& info, const ConvolutionGeometry& g) {
  const int64_t padded_width = Padded(info.inputWidth, g.padding.width);
  const int64_t padded_height = Padded(info.inputHeight, g.padding.height);
  const int64_t patches = Mul(g.filter.width, g.filter.height, g.channelsCount, info.outputWidth, info.outputHeight);
  const int64_t padded_input = Mul(padded_width, info.inputChannels, padded_height);
  // Each padded row counts one entry more than its values: 6 rows of 6 values take 6 * 7 = 42
  // entries.
  const int64_t row_sums = Mul(padded_height, Add(Mul(padded_width, info.inputChannels), 1));
  const int64_t positions = Mul(info.outputWidth, info.outputHeight);
  const int64_t work = Add(Add(patches, padded_input), Mul(4, Add(row_sums, positions)));
  return Announce(Max(work, Mul(4, positions, info.outputChannels)), kMaxBufferBytes);
}

int LocalBufferBytes(const Info& info, const LocalGeometry& g, int element_bytes) {
  // The up and block sizes are divisors below. Negative outputs are refused here because the
  // division could hide them from Mul: -1 / 2 truncates to 0.
  if (g.up.width < 1 || g.up.height < 1 || g.block.width < 1 || g.block.height < 1 || info.outputWidth < 0 ||
      info.outputHeight < 0)
    return kInvalidSize;
  // Output tiles of the blocks, per axis: up * ceil-like count of blocks over the output.
  const int64_t x = Mul(g.up.width, (g.block.width + int64_t{info.outputWidth} / g.up.width - 1) / g.block.width);
  // Output 10 with up 2 and block 3 gives (3 + 5 - 1) / 3 = 2 blocks and so 2 * 2 = 4 tiles.
  const int64_t y = Mul(g.up.height, (g.block.height + int64_t{info.outputHeight} / g.up.height - 1) / g.block.height);
  const int64_t padded_input = Mul(Padded(info.inputWidth, g.padding.width), info.inputChannels,
                                   Padded(info.inputHeight, g.padding.height));
  const int64_t weights = Mul(g.up.height, g.up.width, g.filtersCount, g.groups, x, y);
  const int64_t patches = Mul(y, Mul(g.filter.height, g.filter.width, g.channelsCount), x);
  const int64_t work = Add(Add(padded_input, weights), patches);
  const int64_t output = Mul(info.outputHeight, info.outputWidth, info.outputChannels);
  return Announce(Mul(element_bytes, Max(work, output)), kMaxBufferBytes);
}

// Counts units of 8 bytes, two per output position and one per input channel: a 3x3 output with 4
// channels takes 8 * (18 + 4) = 176 bytes.
int PoolingBufferBytes(const Info& info) {
  return Announce(Mul(8, Add(Mul(2, info.outputWidth, info.outputHeight), info.inputChannels)), kMaxBufferBytes);
}

}  // namespace Perceptron::shapes
