// LayerLocal<T>: a locally connected layer. The grid of filter positions is cut into BlockW x
// BlockH blocks with a weight matrix and a bias set each, and every position gives an UpW x UpH
// tile of every output map; padding, stride and groups as in the convolution.
//
// Configure (every type, timed by "gsw_MLP_LOCAL_Configure"): the fields and checks of the
// convolution (layer_convolution.h) with BlockSize and UpSize (1 x 1 when absent, a component
// below 1 refused as an inconsistent layer) and B O Bias values (B blocks, O = F G outputs). S
// must have k = fw fh Ch / G rows ("Wrong filter size") and B R columns, R = O UpW UpH ("Wrong
// filter count"); the bias is converted before "Wrong stride" (Fixed16 saturated silently).
// - Blocks are read off each output map with the height index fastest: planar element p of a
//   map of Wo x Ho stands for width index w = p / Ho and height index h = p mod Ho, and belongs
//   to block (bx, by) = ((w / UpW) / bw, (h / UpH) / bh), bw and bh the filter positions across
//   and down divided by BlockW and BlockH, rounded up. Block b = bx BlockH + by (the order of the
//   bias sets) takes columns b R .. b R + R - 1 of S and bias set b: an output's weights and its
//   bias always come from the same block.
// - Block matrix rows: r = g F U + j when G and F both differ from 1, else r = j G + g
//   (j < F U); each row is its column of S placed at its group's entries and folded to
//   interleaved order. Row (o UpH + uy) UpW + ux gives tile element (ux, uy) of output map o.
// - The expanded bias: entry o L + p (L = Wo Ho) is bias[b O + o] of the block of element p.
//
// Apply: the checks of the convolution (-1, nothing written), then the input folded to
// interleaved order in place (through a temporary image, -2 when it cannot be had), block by
// block the patch matrix of the filter positions of its outputs, the product (float: fused
// multiply-adds from 0 in patch order; Fixed16: the one-block product of fixed16_product.h) and
// each output's row of its position's result, and the bias: element i of the output gets entry
// i of the expanded bias, or of the same rule for the record's own output size. fixed8_32: -3,
// nothing touched.
#ifndef NYRRECTXT_SRC_LAYER_LOCAL_H
#define NYRRECTXT_SRC_LAYER_LOCAL_H

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/fixed16_product.h"
#include "nyrrectxt/src/fold_channels.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/weights.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_LOCAL_Configure;

namespace local {

// The bias set of width index w and height index h of a map read with the height index
// fastest: block (bx, by) = ((w / upW) / bw, (h / upH) / bh), set bx BlockH + by.
inline int64_t BiasSet(int32_t w, int32_t h, shapes::Size up, int32_t bw, int32_t bh, int32_t block_height) {
  return int64_t{(w / up.width) / bw} * block_height + (h / up.height) / bh;
}

// The width and height indices [w0, w1) x [h0, h1) of one block in that reading.
struct Span {
  int32_t w0, w1, h0, h1;
};

// Visits the outputs of a block in map order: planar index p = w outH + h, its filter position
// y coreW + x and its tile element (ux, uy), where the map holds p at row Y = p / outW and
// column X = p mod outW, x = X / upW, y = Y / upH, ux = X mod upW, uy = Y mod upH.
template <class Visit>
void ForEachOutput(const Span& span, int32_t outW, int32_t outH, shapes::Size up, int32_t coreW, Visit&& visit) {
  for (int32_t w = span.w0; w < span.w1; ++w)
    for (int32_t h = span.h0; h < span.h1; ++h) {
      const int64_t p = int64_t{w} * outH + h;
      const int32_t row = static_cast<int32_t>(p / outW), col = static_cast<int32_t>(p % outW);
      visit(p, int64_t{row / up.height} * coreW + col / up.width, col % up.width, row % up.height);
    }
}

// Adds bias(o, p) to element p of each of the `outputs` planar maps of `plane` elements.
template <class Raw, class BiasOf>
void AddBias(Raw* output, int outputs, int64_t plane, BiasOf&& bias_of) {
  for (int o = 0; o < outputs; ++o) {
    Raw* map = output + o * plane;
    for (int64_t p = 0; p < plane; ++p) {
      const Raw b = bias_of(o, p);
      if constexpr (std::is_same_v<Raw, float>) {
        map[p] += b;
      } else {
        map[p] = static_cast<Raw>(std::clamp(int32_t{map[p]} + b, -32768, 32767));
      }
    }
  }
}

}  // namespace local

template <LayerScalar T>
class LayerLocal : public AbstractLayer, public conv::WindowFields {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    const DizStopwatchControl timing(gsw_MLP_LOCAL_Configure);
    if (ReadWindowFields(layer, &name) != NO_ERRORS) return BAD_ARGS;
    blockSize = layer.has_blocksize() ? shapes::Size{layer.blocksize().width(), layer.blocksize().height()}
                                      : shapes::Size{1, 1};
    upSize = layer.has_upsize() ? shapes::Size{layer.upsize().width(), layer.upsize().height()} : shapes::Size{1, 1};
    const conv::Geometry geometry{channelsCount, filtersCount, groups,    paddingSize, strideSize,
                                  dimSize,       filterSize,   blockSize, upSize};
    if (conv::CheckGeometry(name, geometry, layer.bias_size(), -1) != 0) return BAD_ARGS;

    const int k = filterSize.width * filterSize.height * channelsCount / groups;
    const int K = groups * k;
    const int O = filtersCount * groups;
    const int U = upSize.width * upSize.height;
    const int B = blockSize.width * blockSize.height;
    const int R = O * U;
    WeightMatrix<T> source;
    if (const int status = conv::ReadFilters(layer, k, int64_t{B} * R, source, nullptr, nullptr); status != NO_ERRORS)
      return status;
    bias.resize(layer.bias_size());
    // Saturated without the overflow message that the weights and the convolution's bias give.
    for (int i = 0; i < layer.bias_size(); ++i) {
      if constexpr (kIsFixed16<T>) {
        bias(i) = T::FromFloat(layer.bias(i));
      } else {
        bias(i) = WeightFromFloat<T>(layer.bias(i));
      }
    }
    if (strideSize.width <= 0 || strideSize.height <= 0) return conv::Refuse("Wrong stride");

    const int32_t outW =
        upSize.width * shapes::FilterPositions(dimSize.width, paddingSize.width, filterSize.width, strideSize.width);
    const int32_t outH = upSize.height * shapes::FilterPositions(dimSize.height, paddingSize.height, filterSize.height,
                                                                 strideSize.height);
    outputSize = {outW, outH};
    WriteConfiguredShape(*this, outputSize, O);

    T zero;
    std::memset(&zero, 0, sizeof zero);
    std::vector<T> patch(static_cast<size_t>(K));
    weights.assign(static_cast<size_t>(B), WeightMatrix<T>());
    for (int b = 0; b < B; ++b) {
      WeightMatrix<T>& matrix = weights[static_cast<size_t>(b)];
      matrix.resize(R, K);
      for (int j = 0; j < filtersCount * U; ++j)
        for (int g = 0; g < groups; ++g) {
          const int r = groups != 1 && filtersCount != 1 ? g * filtersCount * U + j : j * groups + g;
          std::fill(patch.begin(), patch.end(), zero);
          for (int e = 0; e < k; ++e) patch[static_cast<size_t>(g * k + e)] = source(e, b * R + r);
          if (const int folded = FoldChannels(patch.data(), {filterSize.width, filterSize.height}, channelsCount);
              folded < 0)
            return folded;
          for (int e = 0; e < K; ++e) matrix(r, e) = patch[static_cast<size_t>(e)];
        }
    }

    const int64_t plane = int64_t{outW} * outH;
    biasMap.resize(static_cast<Eigen::Index>(plane * O));
    if (plane > 0) {
      const int32_t cellW = (outW / upSize.width + blockSize.width - 1) / blockSize.width;
      const int32_t cellH = (outH / upSize.height + blockSize.height - 1) / blockSize.height;
      for (int o = 0; o < O; ++o)
        for (int64_t q = 0; q < plane; ++q) {
          const int64_t set = local::BiasSet(static_cast<int32_t>(q / outH), static_cast<int32_t>(q % outH), upSize,
                                             cellW, cellH, blockSize.height);
          biasMap(static_cast<Eigen::Index>(o * plane + q)) = bias(static_cast<Eigen::Index>(set * O + o));
        }
    }
    applyStart = layer.has_applystart() ? layer.applystart() : -1;
    applyEnd = layer.has_applyend() ? layer.applyend() : -1;
    return NO_ERRORS;
  }

  int Apply(void* input, void* output, void* buffer, Info* info, double /*param*/) const override {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return NOT_IMPLEMENTED;
    } else {
      if (conv::CheckApply(*this, channelsCount, input, output, buffer, info) != NO_ERRORS) return BAD_ARGS;
      if (const int status = FoldChannels(static_cast<T*>(input), {info->inputWidth, info->inputHeight}, channelsCount);
          status < 0)
        return status;
      FillOutputShapeInfo(*info);
      Forward(static_cast<const T*>(input), static_cast<T*>(output), static_cast<T*>(buffer), *info);
      return NO_ERRORS;
    }
  }

  int GetBufferSize(Info* info) const override {
    if (info == nullptr) return BAD_ARGS;
    const shapes::LocalGeometry geometry{paddingSize,   filterSize,   blockSize, upSize,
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

  shapes::Size outputSize{0, 0};
  shapes::Size blockSize{1, 1};
  shapes::Size upSize{1, 1};
  WeightVector<T> biasMap;               // O maps of Wo x Ho, the height index fastest
  WeightVector<T> bias;                  // B sets of O values
  std::vector<WeightMatrix<T>> weights;  // one R x K matrix per block

 private:
  // Everything after the input fold; the record holds the output shape.
  void Forward(const T* input, T* output, T* buffer, const Info& info) const {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return;
    } else {
      using Raw = std::conditional_t<std::is_same_v<T, float>, float, int16_t>;
      constexpr int kElem = NumericTraits<T>::kBytes;
      const int32_t outW = info.outputWidth, outH = info.outputHeight;
      const int32_t coreW = outW / upSize.width, coreH = outH / upSize.height;
      if (coreW <= 0 || coreH <= 0) return;
      const int32_t bw = (coreW + blockSize.width - 1) / blockSize.width;
      const int32_t bh = (coreH + blockSize.height - 1) / blockSize.height;
      const int O = outputChannels;
      const int R = O * upSize.width * upSize.height;
      const int K = filterSize.width * filterSize.height * channelsCount;
      const int64_t plane = int64_t{outW} * outH;
      const conv::Frame f{info.inputWidth, info.inputHeight, channelsCount, coreW,
                          coreH,           paddingSize,      strideSize,    filterSize};
      // Block extents in the bias rule's reading of a map: bw UpW width indices by bh UpH
      // height indices (at most that many outputs, hence patch columns, per block).
      const int32_t spanW = bw * upSize.width, spanH = bh * upSize.height;
      T* result = buffer;
      T* padded = result + int64_t{R} * spanW * spanH;
      T* patches = padded + int64_t{f.width + 2 * f.padding.width} * (f.height + 2 * f.padding.height) * channelsCount;
      conv::PadInput(input, padded, f, kElem, 0);
      for (int bx = 0; bx < blockSize.width; ++bx)
        for (int by = 0; by < blockSize.height; ++by) {
          const local::Span span{bx * spanW, std::min(bx * spanW + spanW, outW), by * spanH,
                                 std::min(by * spanH + spanH, outH)};
          if (span.w0 >= span.w1 || span.h0 >= span.h1) continue;
          const WeightMatrix<T>& matrix = weights[static_cast<size_t>(bx * blockSize.height + by)];
          // One patch column per filter position; the outputs of a tile row that follow each
          // other in the map share it.
          int count = 0;
          int64_t previous = -1;
          local::ForEachOutput(span, outW, outH, upSize, coreW, [&](int64_t, int64_t position, int32_t, int32_t) {
            if (position == previous) return;
            previous = position;
            conv::BuildPatches(padded, patches + int64_t{count} * K, f, kElem, static_cast<int>(position % coreW),
                               static_cast<int>(position / coreW), 1, 1);
            ++count;
          });
          if constexpr (std::is_same_v<T, float>) {
            conv::FloatProduct(matrix.data(), R, K, patches, count, result);
          } else {
            Eigen::Map<WeightMatrix<T>> sums(result, R, count);
            T zero;
            std::memset(&zero, 0, sizeof zero);
            sums.setConstant(zero);
            AddFixed16Product(sums, matrix, Eigen::Map<const WeightMatrix<T>>(patches, K, count));
          }
          // Tile element (ux, uy) of map o: result row (o UpH + uy) UpW + ux of its column.
          int column = -1;
          int64_t last = -1;
          local::ForEachOutput(span, outW, outH, upSize, coreW, [&](int64_t p, int64_t position, int32_t ux, int32_t uy) {
            if (position != last) {
              ++column;
              last = position;
            }
            const T* values = result + int64_t{column} * R + uy * upSize.width + ux;
            for (int o = 0; o < O; ++o) output[o * plane + p] = values[int64_t{o} * upSize.height * upSize.width];
          });
        }
      Raw* out = reinterpret_cast<Raw*>(output);
      const bool configured = info.inputWidth == inputWidth && info.inputHeight == inputHeight;
      if (configured) {
        const Raw* map = reinterpret_cast<const Raw*>(biasMap.data());
        local::AddBias(out, O, plane, [&](int o, int64_t p) { return map[o * plane + p]; });
      } else {
        const Raw* sets = reinterpret_cast<const Raw*>(bias.data());
        local::AddBias(out, O, plane, [&](int o, int64_t p) {
          return sets[local::BiasSet(static_cast<int32_t>(p / outH), static_cast<int32_t>(p % outH), upSize, bw, bh,
                                     blockSize.height) *
                          O +
                      o];
        });
      }
    }
  }
};

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, extern template class, LayerLocal)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_LOCAL_H
