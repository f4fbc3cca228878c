// LayerResponseNormalizationAcrossMaps<T>: every element divided by a power of one plus the
// scaled energy of the neighbouring maps at its position. The output map has the input's size and
// the layer's outputChannels; the kind code is that of the response normalisation.
//
// Configure (every type, timed by "gsw_MLP_RNAM_Configure"), in this order: Name required (-1,
// layer unchanged) and copied; exactly two Bias values (-1); the map window from the Height of
// WindowSize (its Width is not read); both channel counts from ChannelsCount; input and output map
// size from DimSize; alpha and beta from the two Bias values, as double; the apply range (-1 for
// an absent end). Absent fields count as 0; a WindowSize whose Height is below 1 is refused (-1).
//
// Apply (float and Fixed16, timed by "gsw_MLP_RNAM_Apply"; fixed8_32 gives -3 and touches
// nothing): -1 for a missing pointer or a record whose input shape is not the configured one
// (record and output untouched); then the output shape; maps wrapped over the caller's vectors (a
// failing wrap returns its code). Map i is normalised by the maps i - h .. i + h, h = window / 2,
// cut at the first and last map; the divisor stays the map window, so an even window covers one
// map more than it names. S sums the squares over those maps in ascending order, D = pow(S *
// alpha / window + 1, beta) in double, and the element rules are those of
// layer_response_norm_rules.h (Fixed16: the factor as a raw divisor, whole-valued outputs).
// No scratch, nothing allocated.
#ifndef NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H
#define NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H

#include <cstdint>
#include <string>
#include <type_traits>

#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_RNAM_Configure;
extern DizStopwatch gsw_MLP_RNAM_Apply;

namespace response_norm {

template <class T>
int AcrossMaps(const T* input, T* output, int32_t width, int32_t height, int32_t maps, const Parameters& p);

#define NYRRECTXT_ACROSS_MAPS(T, kind) \
  kind int AcrossMaps<T>(const T*, T*, int32_t, int32_t, int32_t, const Parameters&);
NYRRECTXT_FOR_FLOAT_AND_FIXED16(NYRRECTXT_ACROSS_MAPS, extern template)

}  // namespace response_norm

template <LayerScalar T>
class LayerResponseNormalizationAcrossMaps : public ResponseNormLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    const DizStopwatchControl timing(gsw_MLP_RNAM_Configure);
    if (ReadNameAndBias(layer) != NO_ERRORS) return BAD_ARGS;
    if (layer.has_windowsize() && layer.windowsize().height() < 1) return BAD_ARGS;
    mapWindow = layer.windowsize().height();
    ReadShapeAndScale(layer);
    return NO_ERRORS;
  }
  int Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const override {
    if constexpr (std::is_same_v<T, fixed8_32>) {
      return NOT_IMPLEMENTED;
    } else {
      const DizStopwatchControl timing(gsw_MLP_RNAM_Apply);
      if (CheckApply(input, output, info) != NO_ERRORS) return BAD_ARGS;
      const response_norm::Parameters p{0, mapWindow, mapWindow, alpha, beta};
      return response_norm::AcrossMaps<T>(static_cast<const T*>(input), static_cast<T*>(output), inputWidth,
                                          inputHeight, inputChannels, p);
    }
  }
  int32_t mapWindow = 0;  // maps in the window, and the divisor of the window sum
};

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_RESPONSE_NORM_MAPS_H
