// LayerResponseNormalization<T>: every element divided by a power of one plus the scaled energy of
// its window in the same map.
//
// Configure, in this order: Name required (-1) and copied; exactly two Bias values (-1); the
// window from WindowSize and its area; both channel counts from ChannelsCount; input and output
// map size from DimSize; alpha and beta from the two Bias values, as double; the apply range
// (-1 for an absent end). Absent WindowSize, ChannelsCount or DimSize count as 0. A window side
// below 1 (a divisor of 0 or a negative one) or an area beyond int32 is refused with -1. The float
// and fixed8_32 instances are timed by "gsw_MLP_RN_Configure".
//
// Apply (float and Fixed16; fixed8_32 gives -3 and touches nothing): -1 for a missing pointer or a
// record whose input shape is not the configured one (record and output untouched); then the
// output shape, and every map wrapped over the caller's vectors (a failing wrap returns its code).
// The window of (y, x) is rows y - h .. y + h and columns x - w .. x + w with h = height / 2 and
// w = width / 2, cut at the map border; the divisor stays the configured area, so an even side
// spans one more cell than it names. D = pow(S * alpha / area + 1, beta) in double, in that order.
// - float: S sums the single-precision squares row by row, column by column; the output is the
//   input in double divided by D, rounded to float. Timed by "gsw_MLP_RN_Apply".
// - Fixed16<N>: squares by the type's product rule, summed by its saturating addition (a square
//   whose operands wrapped can be negative); S = F 2^-N. The
//   divisor d is the integer part of D, and the output the low 16 bits of (v + d - 1) / d formed
//   in 64 bits: a factor below 2 keeps the value, and v >= 0 rounds up. A factor without a usable
//   integer part (below 1 in magnitude, NaN, infinite or beyond int32) gives 0.
// No scratch, nothing allocated.
#ifndef NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H
#define NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/stopwatches.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_RN_Apply;

namespace response_norm {

struct Parameters {
  int32_t windowWidth, windowHeight;  // the maps' window (width unused across maps)
  int32_t divisor;                    // the window area, or the map window across maps
  double alpha, beta;
};

// The base of the factor pow(S * alpha / divisor + 1, beta), each step in double in this order.
inline double FactorBase(double sum, const Parameters& p) {
  return sum * p.alpha / static_cast<double>(p.divisor) + 1.0;
}

// The forward pass over `maps` planar maps of width x height; 0 or a wrap's negative status.
template <class T>
int WithinMaps(const T* input, T* output, int32_t width, int32_t height, int32_t maps, const Parameters& p);

#define NYRRECTXT_WITHIN_MAPS(T, kind) \
  kind int WithinMaps<T>(const T*, T*, int32_t, int32_t, int32_t, const Parameters&);
NYRRECTXT_FOR_FLOAT_AND_FIXED16(NYRRECTXT_WITHIN_MAPS, extern template)

}  // namespace response_norm

// What the two response normalisations share: the message fields around the window, the checks
// of Apply before the pass, and the record's view. The output keeps the input's map size and
// takes the configured channel count.
class ResponseNormLayer : public AbstractLayer {
 public:
  void FillOutputShapeInfo(Info& info) const override {
    info.outputWidth = info.inputWidth;
    info.outputHeight = info.inputHeight;
    info.outputChannels = outputChannels;
  }
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, true);
    shapes::ResetQuantisation(info);
  }
  int GetLayerType() const override { return kLayerResponseNormalization; }

  double alpha = 0.0;  // scale of the window sum
  double beta = 0.0;   // exponent

 protected:
  // Name required and copied, then exactly two Bias values; -1 at the first that fails.
  int ReadNameAndBias(const pb::Recognizer_NeuralNetworkLayer& layer) {
    if (!layer.has_name()) return BAD_ARGS;
    name = layer.name();
    return layer.bias_size() != 2 ? BAD_ARGS : NO_ERRORS;
  }
  // What follows the window: both channel counts, the map size, alpha, beta, the apply range.
  void ReadShapeAndScale(const pb::Recognizer_NeuralNetworkLayer& layer) {
    inputChannels = outputChannels = layer.channelscount();
    inputWidth = outputWidth = layer.dimsize().width();
    inputHeight = outputHeight = layer.dimsize().height();
    alpha = static_cast<double>(layer.bias(0));
    beta = static_cast<double>(layer.bias(1));
    applyStart = layer.has_applystart() ? layer.applystart() : -1;
    applyEnd = layer.has_applyend() ? layer.applyend() : -1;
  }
  // -1 for a missing pointer or an input shape other than the configured one, record untouched;
  // otherwise the record gets the output shape.
  int CheckApply(const void* input, const void* output, Info* info) const {
    if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
    if (info->inputWidth != inputWidth || info->inputHeight != inputHeight || info->inputChannels != inputChannels)
      return BAD_ARGS;
    FillOutputShapeInfo(*info);
    return NO_ERRORS;
  }
};

template <LayerScalar T>
class LayerResponseNormalization : public ResponseNormLayer {
  static constexpr bool kTimed = std::is_same_v<T, float> || std::is_same_v<T, fixed8_32>;

 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    std::optional<DizStopwatchControl> timing;
    if constexpr (kTimed) timing.emplace(gsw_MLP_RN_Configure);
    if (ReadNameAndBias(layer) != NO_ERRORS) return BAD_ARGS;
    const auto& window = layer.windowsize();
    const int64_t area = int64_t{window.width()} * window.height();
    // An absent window stays the message default 0 x 0; a window given with an unusable side
    // is refused.
    if (window.width() < 0 || window.height() < 0 || area > std::numeric_limits<int32_t>::max()) return BAD_ARGS;
    if (layer.has_windowsize() && (window.width() < 1 || window.height() < 1)) return BAD_ARGS;
    windowWidth = window.width();
    windowHeight = window.height();
    windowArea = static_cast<int32_t>(area);
    ReadShapeAndScale(layer);
    return NO_ERRORS;
  }
  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const override {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return NOT_IMPLEMENTED;
    } else {
      std::optional<DizStopwatchControl> timing;
      if constexpr (std::is_same_v<T, float>) timing.emplace(gsw_MLP_RN_Apply);
      if (CheckApply(input, output, info) != NO_ERRORS) return BAD_ARGS;
      const response_norm::Parameters p{windowWidth, windowHeight, windowArea, alpha, beta};
      return response_norm::WithinMaps<T>(static_cast<const T*>(input), static_cast<T*>(output), inputWidth,
                                          inputHeight, inputChannels, p);
    }
  }
  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  int32_t windowArea = 0;  // the divisor of the window sum
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H
