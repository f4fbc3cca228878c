// LayerResponseNormalization<T>: every element divided by a power of one plus the scaled energy of
// its window in the same map. Here: its configuration, sizes and shapes.
//
// Configure, in this order: Name required (-1) and copied; exactly two Bias values (-1); the
// window from WindowSize and its area; both channel counts from ChannelsCount; input and output
// map size from DimSize; alpha and beta from the two Bias values, as double; the apply range
// (-1 for an absent end). Absent WindowSize, ChannelsCount or DimSize count as 0. A window with a
// negative side or an area beyond int32 is refused with -1 rather than kept as a wrapped divisor.
// The float and fixed8_32 instances are timed by "gsw_MLP_RN_Configure".
//
// Output: the input's map size and the layer's outputChannels; no scratch.
#ifndef NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H
#define NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H

#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/stopwatches.h"

namespace Perceptron {

template <LayerScalar T>
class LayerResponseNormalization : public AbstractLayer {
  static constexpr bool kTimed = std::is_same_v<T, float> || std::is_same_v<T, fixed8_32>;

 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    std::optional<DizStopwatchControl> timing;
    if constexpr (kTimed) timing.emplace(gsw_MLP_RN_Configure);
    if (!layer.has_name()) return BAD_ARGS;
    name = layer.name();
    if (layer.bias_size() != 2) return BAD_ARGS;
    const auto& window = layer.windowsize();
    const int64_t area = int64_t{window.width()} * window.height();
    if (window.width() < 0 || window.height() < 0 || area > std::numeric_limits<int32_t>::max()) return BAD_ARGS;
    windowWidth = window.width();
    windowHeight = window.height();
    windowArea = static_cast<int32_t>(area);
    inputChannels = outputChannels = layer.channelscount();
    inputWidth = outputWidth = layer.dimsize().width();
    inputHeight = outputHeight = layer.dimsize().height();
    alpha = static_cast<double>(layer.bias(0));
    beta = static_cast<double>(layer.bias(1));
    applyStart = layer.has_applystart() ? layer.applystart() : -1;
    applyEnd = layer.has_applyend() ? layer.applyend() : -1;
    return NO_ERRORS;
  }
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

  int32_t windowWidth = 0;
  int32_t windowHeight = 0;
  int32_t windowArea = 0;  // the divisor of the window sum
  double alpha = 0.0;      // scale of the window sum
  double beta = 0.0;       // exponent
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_H
