// LayerConvolution<T>: F filters per group applied at every stride position of the zero-padded
// input maps; G groups, output map o = g F + f sees the input channels of group g only.
//
// Configure (float, fixed8_32 and fixed8_32i timed by "gsw_MLP_CONV_Configure"): Name (copied at
// once), ChannelsCount, FiltersCount, PaddingSize, StrideSize, DimSize and FilterSize are read in
// this order, the first absent one gives -1; Groups defaults to 1. A geometry the layer cannot
// serve prints "Inconsistent layer: <name>" and gives -1 before anything is allocated: Groups,
// FiltersCount or ChannelsCount below 1, a negative padding, input or filter size, fw fh Ch not
// a multiple of G, fewer Bias values than O = F G, a filter larger than the padded input, sizes
// beyond the limits (for fixed8_32i also a patch longer than 33 025, where sums of 8-bit
// products could leave int32). Then the weights S (k = fw fh Ch / G rows, O columns; "Wrong
// filter size" before "Wrong filter count"), the bias conversion, and only then "Wrong stride"
// for a stride below 1.
// - Stored weights: float, fixed8_32, fixed8_32i O x K (K = fw fh Ch), row o the filter of output
//   o in interleaved patch order (entry p Ch + c), zero (fixed8_32i: the weight zero point)
//   outside its group; Fixed16 transposed, K8 x O with K8 = K rounded up to 8 and zero rows.
// - Bias: float copied; Fixed16 x 2^N saturated with the overflow message on a bound; fixed8_32
//   truncated; fixed8_32i quantised with a scale and zero point of its own (range widened to 0).
//
// Apply: -1 for a null pointer or a record whose channel count is not ChannelsCount (the patch
// matrix is laid out for the configured count) or whose shape gives no valid output; nothing is
// written then. Otherwise the output shape, the input folded to interleaved order (and left so),
// the patch matrix, the product, the output folded back to planar, then the bias: the prepared
// map when the record's input is the configured one, else rebuilt in the buffer.
// - float: each output sums w x in increasing patch order from 0 by fused multiply-adds.
// - Fixed16: the eight-slot sum of the dense layer (slot k mod 8 saturating after every
//   addition, three rounds of saturating pairwise sums), then the bias with saturation. The
//   sums read the padded image directly (no patch matrix) through a table of where each patch
//   entry lies, leased from the thread's scratch memory first: -2 when it cannot be had,
//   nothing written then.
// - fixed8_32: -3, nothing touched.
// - fixed8_32i: the 8-bit quantised convolution; see ApplyQuantised below.
#ifndef NYRRECTXT_SRC_LAYER_CONVOLUTION_H
#define NYRRECTXT_SRC_LAYER_CONVOLUTION_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/fold_channels.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/weights.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_CONV_Configure;

namespace conv {

// The longest patch of the quantised convolution: 33 025 products of 255 x 255 still fit int32.
inline constexpr int64_t kMaxQuantisedPatch = 33025;

// The geometry read from a convolution or locally connected message.
struct Geometry {
  int32_t channels, filters, groups;
  shapes::Size padding, stride, dim, filter, block, up;
};

// 0 when the layer can serve the geometry with `bias_count` Bias values per block; otherwise
// prints "Inconsistent layer: <name>" and returns -1.
int CheckGeometry(const std::string& name, const Geometry& g, int bias_count, int64_t max_patch);
// Prints the message and a line end to stderr; -1.
int Refuse(const char* message);

// The window of a convolution or locally connected layer as its message gives it.
struct WindowFields {
  int32_t channelsCount = 0;
  int32_t filtersCount = 0;
  int32_t groups = 1;
  shapes::Size dimSize{0, 0};
  shapes::Size paddingSize{0, 0};
  shapes::Size strideSize{0, 0};
  shapes::Size filterSize{0, 0};

  // Reads the name and the window fields in message order; BAD_ARGS at the first one missing
  // (groups defaults to 1).
  int ReadWindowFields(const pb::Recognizer_NeuralNetworkLayer& layer, std::string* name);
  // The layer's configured shape: the message's input maps, `outputs` maps of `output` size.
  void WriteConfiguredShape(AbstractLayer& layer, shapes::Size output, int32_t outputs) const;
};

// The filters of `depth` entries in `columns` columns, read into `source`: the loader's negative
// status, or -1 after "Wrong filter size" (checked first) or "Wrong filter count".
template <class T>
int ReadFilters(const pb::Recognizer_NeuralNetworkLayer& layer, int depth, int64_t columns, WeightMatrix<T>& source,
                float* scale, unsigned char* zero_point) {
  const int status = Utils::NeuralNetworkUtils<T>::FillEigenMatrixWithWeights(source, layer, scale, zero_point);
  if (status < 0) return status;
  if (source.rows() != depth) return Refuse("Wrong filter size");
  if (source.cols() != columns) return Refuse("Wrong filter count");
  return NO_ERRORS;
}

// The checks of Apply before anything is written: -1 for a null pointer, a record whose channel
// count is not `channels`, or one whose shape gives no valid output or sizes.
int CheckApply(const AbstractLayer& layer, int32_t channels, const void* input, const void* output,
               const void* buffer, const AbstractLayer::Info* info);

// The working steps of Apply, on elements of `bytes` bytes.
struct Frame {
  int32_t width, height, channels;  // input maps
  int32_t outWidth, outHeight;      // filter positions
  shapes::Size padding, stride, filter;
};
// The interleaved input into the padded image (rows of (W + 2 pW) D elements), borders `fill`.
void PadInput(const void* interleaved, void* padded, const Frame& f, int bytes, uint8_t fill);
// Patch column n (K elements) of the positions (x0 + x, y0 + y), x < columns, y < rows.
void BuildPatches(const void* padded, void* patches, const Frame& f, int bytes, int x0, int y0, int columns, int rows);

// out (outputs x columns, column-major) = weights (outputs x depth, column-major) x patches
// (depth x columns, column-major), each sum a chain of fused multiply-adds from 0 in depth order.
void FloatProduct(const float* weights, int outputs, int depth, const float* patches, int columns, float* out);
// Raw Fixed16 values shifted left within their 16 bits, the bits shifted out lost: the operand
// step of the type's product.
void ShiftRaw(int16_t* values, int64_t count, int shift);
// The Fixed16 filters as the product reads them: row k (of `depth`) holds the shifted weights
// of patch entry k for every output, `stride` >= outputs rounded up to 16 apart, zeros beyond
// `outputs`; entry k lies taps[k] elements after the window's corner in the padded image.
struct ShiftedWeights {
  const int16_t* slots;
  ptrdiff_t stride;
  int outputs, depth;
  const ptrdiff_t* taps;
};
// out[n outputs + o] = the eight-slot sum of output o at position n, straight from the padded
// interleaved image of shifted raw values (no patch matrix): slot k mod 8 saturating after every
// addition, then three rounds of saturating pairwise sums; one vector slot per output.
void Fixed16Product(const ShiftedWeights& w, const int16_t* padded, const Frame& f, int16_t* out);

// The 8-bit matrix product: dst (rows x cols, column-major, leading dimension ld_dst) += lhs
// (rows x depth, column-major, ld_lhs) x rhs (depth x cols, column-major, ld_rhs), exact int32
// sums of unsigned 8-bit products (depth at most kMaxQuantisedPatch), added to dst wrapping. 0, or
// -2 when its widening block cannot be had (dst untouched). The quantised convolution runs the
// same 16-bit pair kernel over its own widened operands.
int AddUint8Product(const uint8_t* lhs, int rows, int depth, int ld_lhs, const uint8_t* rhs, int cols, int ld_rhs,
                    int32_t* dst, int ld_dst);

// The quantised convolution's weights as its product reads them: per output, the K patch entries
// as 16-bit values in pairs (the order depends on the channel count and the vertical stride; a
// zero after an odd K). `weights` is O x K column-major in interleaved patch order, as Configure
// keeps it. QuantisedWeightElements(O, K) elements.
size_t QuantisedWeightElements(int outputs, int depth);
void PackQuantisedWeights(const uint8_t* weights, int outputs, shapes::Size filter, int channels,
                          int stride_height, int16_t* packed);

// The fixed8_32i bias: scale, zero point and one byte per value.
struct QuantisedBias {
  float scale;
  uint8_t zeroPoint;
};
QuantisedBias QuantiseBias(const float* values, int count, uint8_t* bytes);

// The quantised forward pass (everything after the checks and the output shape): output (planar,
// O x positions) = sum over the K patch entries of (q - zx)(w - zw), the padding holding zx, plus
// r (bias unit - bias zero point) with r = trunc(bias scale / new record scale), all wrapping in
// 32 bits; info.scale is multiplied by the weight scale. `buffer` serves the input fold; the
// widened patch matrix comes from the thread's scratch memory, and -2 when it cannot be had
// leaves input, output and info untouched.
struct QuantisedLayer {
  Frame frame;
  int32_t outputs;
  const int16_t* packedWeights;  // PackQuantisedWeights
  const int32_t* weightSums;
  uint8_t weightZeroPoint;
  float weightScale;
  const uint8_t* biasMap;  // null: rebuild from bias
  const uint8_t* bias;
  uint8_t biasZeroPoint;
  float biasScale;
};
int ApplyQuantised(const QuantisedLayer& layer, uint8_t* input, int32_t* output, void* buffer,
                   DizRecogLayerInfo::AdditionalInfo& info);

// output[j] += bias over planes of `plane` elements (plane o holds bias[o]).
void AddPlaneBias(float* output, const float* bias, int planes, int64_t plane);
void AddPlaneBias(int16_t* output, const int16_t* bias, int planes, int64_t plane);
void AddMap(float* output, const float* map, int64_t count);
void AddMap(int16_t* output, const int16_t* map, int64_t count);

}  // namespace conv

template <ConvolutionScalar T>
class LayerConvolution : public AbstractLayer, public conv::WindowFields {
  static constexpr bool kQuantised = std::is_same_v<T, fixed8_32> || std::is_same_v<T, fixed8_32i>;
  static constexpr bool kBytes8 = std::is_same_v<T, fixed8_32i>;

 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    std::optional<DizStopwatchControl> timing;
    if constexpr (!kIsFixed16<T>) timing.emplace(gsw_MLP_CONV_Configure);
    if (ReadWindowFields(layer, &name) != NO_ERRORS) return BAD_ARGS;
    const conv::Geometry geometry{channelsCount, filtersCount, groups, paddingSize, strideSize,
                                  dimSize,       filterSize,   {1, 1}, {1, 1}};
    if (conv::CheckGeometry(name, geometry, layer.bias_size(), kBytes8 ? conv::kMaxQuantisedPatch : -1) != 0)
      return BAD_ARGS;

    const int k = filterSize.width * filterSize.height * channelsCount / groups;
    const int K = groups * k;
    const int O = filtersCount * groups;
    weightZeroPoint = 0;
    WeightMatrix<T> source;
    if (const int status = conv::ReadFilters(layer, k, O, source, kBytes8 ? &weightScale : nullptr,
                                             kBytes8 ? &weightZeroPoint : nullptr);
        status != NO_ERRORS)
      return status;
    ConvertBias(layer);
    if (strideSize.width <= 0 || strideSize.height <= 0) return conv::Refuse("Wrong stride");

    const int32_t outW = shapes::FilterPositions(dimSize.width, paddingSize.width, filterSize.width, strideSize.width);
    const int32_t outH =
        shapes::FilterPositions(dimSize.height, paddingSize.height, filterSize.height, strideSize.height);
    outputSize = {outW, outH};
    WriteConfiguredShape(*this, outputSize, O);

    // One filter at a time, planar (its group's channels, each fw fh positions) to interleaved.
    T fill;
    std::memset(&fill, 0, sizeof fill);
    if constexpr (kBytes8) fill.value = weightZeroPoint;
    std::vector<T> patch(static_cast<size_t>(K)), scratch(static_cast<size_t>(K));
    WeightMatrix<T> rows(O, K);
    for (int o = 0; o < O; ++o) {
      const int g = o / filtersCount;
      std::fill(patch.begin(), patch.end(), fill);
      for (int e = 0; e < k; ++e) patch[static_cast<size_t>(g * k + e)] = source(e, o);
      if (const int folded =
              FoldChannels(patch.data(), scratch.data(), {filterSize.width, filterSize.height}, channelsCount, false);
          folded < 0)
        return folded;
      for (int e = 0; e < K; ++e) rows(o, e) = patch[static_cast<size_t>(e)];
    }
    if constexpr (kIsFixed16<T>) {
      const int K8 = (K + 7) / 8 * 8;
      weights.resize(K8, O);
      weights.setConstant(fill);
      weights.topRows(K) = rows.transpose();
    } else {
      weights.swap(rows);
    }
    if constexpr (kIsFixed16<T>) {
      slotStride = (O + 15) / 16 * 16;
      outputSlots.assign(static_cast<size_t>(int64_t{K} * slotStride), 0);
      for (int e = 0; e < K; ++e)
        for (int o = 0; o < O; ++o)
          outputSlots[static_cast<size_t>(int64_t{e} * slotStride + o)] = T::ShiftedLeft(rows(o, e).raw);
      tapRows.resize(static_cast<size_t>(K));
      for (int e = 0; e < K; ++e) tapRows[static_cast<size_t>(e)] = e / (filterSize.width * channelsCount);
    }

    const int64_t plane = int64_t{outW} * outH;
    biasMap.resize(static_cast<Eigen::Index>(plane * O));
    for (int o = 0; o < O; ++o)
      for (int64_t q = 0; q < plane; ++q) biasMap(static_cast<Eigen::Index>(o * plane + q)) = bias(o);
    applyStart = layer.has_applystart() ? layer.applystart() : -1;
    applyEnd = layer.has_applyend() ? layer.applyend() : -1;

    if constexpr (kBytes8) {
      weightSums.assign(static_cast<size_t>(O), 0);
      for (int o = 0; o < O; ++o)
        for (int e = 0; e < K; ++e) weightSums[static_cast<size_t>(o)] += weights(o, e).value;
      packedWeights.resize(conv::QuantisedWeightElements(O, K));
      conv::PackQuantisedWeights(reinterpret_cast<const uint8_t*>(weights.data()), O, filterSize, channelsCount,
                                 strideSize.height, packedWeights.data());
    }
    return NO_ERRORS;
  }

  int Apply(void* input, void* output, void* buffer, Info* info, double /*param*/) const override {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return NOT_IMPLEMENTED;
    } else {
      if (conv::CheckApply(*this, channelsCount, input, output, buffer, info) != NO_ERRORS) return BAD_ARGS;
      FillOutputShapeInfo(*info);
      const conv::Frame frame{info->inputWidth,   info->inputHeight, channelsCount, info->outputWidth,
                              info->outputHeight, paddingSize,       strideSize,    filterSize};
      const bool configured = info->inputWidth == inputWidth && info->inputHeight == inputHeight;
      if constexpr (kBytes8) {
        const conv::QuantisedLayer q{frame,
                                     outputChannels,
                                     packedWeights.data(),
                                     weightSums.data(),
                                     weightZeroPoint,
                                     weightScale,
                                     configured ? reinterpret_cast<const uint8_t*>(biasMap.data()) : nullptr,
                                     reinterpret_cast<const uint8_t*>(bias.data()),
                                     biasZeroPoint,
                                     biasScale};
        return conv::ApplyQuantised(q, static_cast<uint8_t*>(input), static_cast<int32_t*>(output), buffer, *info);
      } else {
        return ApplyRaw(static_cast<T*>(input), static_cast<T*>(output), static_cast<T*>(buffer), frame, configured);
      }
    }
  }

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

  shapes::Size outputSize{0, 0};
  WeightVector<T> biasMap;          // O planes of outW x outH values for the configured input
  WeightVector<T> bias;             // the Bias values converted, in message order
  WeightMatrix<T> weights;          // O x K (Fixed16: K8 x O)
  std::vector<int32_t> weightSums;  // fixed8_32i: the K weight units of each filter
  float weightScale = 0.0f;
  uint8_t weightZeroPoint = 0;
  float biasScale = 0.0f;  // fixed8_32i
  uint8_t biasZeroPoint = 0;

 private:
  void ConvertBias(const pb::Recognizer_NeuralNetworkLayer& layer) {
    bias.resize(layer.bias_size());
    if constexpr (kBytes8) {
      const conv::QuantisedBias q =
          conv::QuantiseBias(layer.bias().data(), layer.bias_size(), reinterpret_cast<uint8_t*>(bias.data()));
      biasScale = q.scale;
      biasZeroPoint = q.zeroPoint;
    } else {
      for (int i = 0; i < layer.bias_size(); ++i) bias(i) = WeightFromFloat<T>(layer.bias(i));
    }
  }

  // float and Fixed16 on their raw elements.
  int ApplyRaw(T* input, T* output, T* buffer, const conv::Frame& f, bool configured) const {
    if constexpr (kQuantised) {
      return NOT_IMPLEMENTED;
    } else {
      using Raw = std::conditional_t<std::is_same_v<T, float>, float, int16_t>;
      constexpr int kElem = NumericTraits<T>::kBytes;
      // Fixed16: where each patch entry lies in the padded image, for this input's width.
      diz::ScratchBuffer tapScratch;
      if constexpr (kIsFixed16<T>) {
        if (const int status = tapScratch.AcquireElements<ptrdiff_t>(tapRows.size()); status != NO_ERRORS)
          return status;
      }
      if (const int status = FoldChannels(input, buffer, {f.width, f.height}, f.channels, false); status < 0)
        return status;
      const int64_t padded = int64_t{f.width + 2 * f.padding.width} * (f.height + 2 * f.padding.height) * f.channels;
      conv::PadInput(input, buffer, f, kElem, 0);
      const int K = f.filter.width * f.filter.height * f.channels;
      const int N = f.outWidth * f.outHeight;
      const int O = outputChannels;
      if constexpr (std::is_same_v<T, float>) {
        T* patches = buffer + padded;
        conv::BuildPatches(buffer, patches, f, kElem, 0, 0, f.outWidth, f.outHeight);
        conv::FloatProduct(weights.data(), O, K, patches, N, output);
      } else {
        auto* image = reinterpret_cast<int16_t*>(buffer);
        conv::ShiftRaw(image, padded, T::kRightShift);
        // Entry k of a window lies k elements on from its corner, plus a padded row for each
        // window row above it less the window's own row.
        const ptrdiff_t skip = ptrdiff_t{f.width + 2 * f.padding.width - f.filter.width} * f.channels;
        ptrdiff_t* const taps = tapScratch.as<ptrdiff_t>();
        for (int e = 0; e < K; ++e) taps[e] = e + tapRows[static_cast<size_t>(e)] * skip;
        const conv::ShiftedWeights w{outputSlots.data(), slotStride, O, K, taps};
        conv::Fixed16Product(w, image, f, reinterpret_cast<int16_t*>(output));
      }
      if (const int status = FoldChannels(output, buffer, {f.outWidth, f.outHeight}, O, true); status < 0)
        return status;
      Raw* out = reinterpret_cast<Raw*>(output);
      if (configured) {
        conv::AddMap(out, reinterpret_cast<const Raw*>(biasMap.data()), int64_t{N} * O);
      } else {
        conv::AddPlaneBias(out, reinterpret_cast<const Raw*>(bias.data()), O, N);
      }
      return NO_ERRORS;
    }
  }

  std::vector<int16_t> packedWeights;  // fixed8_32i: the weights as the 8-bit product reads them
  // Fixed16: the weights shifted for the product, one row of outputs per patch entry, and the
  // window row of every patch entry (conv::ShiftedWeights).
  std::vector<int16_t> outputSlots;
  ptrdiff_t slotStride = 0;
  std::vector<int32_t> tapRows;
};

NYRRECTXT_FOR_CONVOLUTION_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerConvolution)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_CONVOLUTION_H
