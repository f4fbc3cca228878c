// A model chosen by a byte string, through the test model builder: the build target reads its
// input this way, and the seed generator writes recipes for it.
#ifndef NYRRECTXT_FUZZ_MODEL_RECIPE_H
#define NYRRECTXT_FUZZ_MODEL_RECIPE_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blstm-recipe.h"
#include "model_builder.h"

namespace nn_fuzz {

using nn_test::LayerMessage;
using nn_test::LayerProto;

// Mostly the seven types with layers, now and then any DataType value.
inline LayerProto::DataType PickType(FuzzedDataProvider& in) {
  static constexpr LayerProto::DataType kUsual[] = {
      LayerProto::REAL32,    LayerProto::FIXED16_11, LayerProto::FIXED16_10, LayerProto::FIXED16_9,
      LayerProto::FIXED16_8, LayerProto::FIXED16_7,  LayerProto::FIXED8_32};
  // One draw in eight takes this branch. When the input is used up the provider returns the lower
  // bound, so an exhausted recipe lands here too and gets the value 0.
  if (in.ConsumeIntegralInRange(0, 7) == 0) return static_cast<LayerProto::DataType>(in.ConsumeIntegralInRange(0, 17));
  return in.PickValueInArray(kUsual);
}

// The count must not be negative, as the cast to size_t would turn it into a huge size; callers
// draw from zero upwards or clamp first. Values are multiples of 1/32 from -2 to 2.
inline std::vector<float> Values(FuzzedDataProvider& in, int count) {
  std::vector<float> v(static_cast<size_t>(count));
  for (float& x : v) x = static_cast<float>(in.ConsumeIntegralInRange(-64, 64)) / 32.0f;
  return v;
}

inline int Small(FuzzedDataProvider& in, int lo, int hi) { return in.ConsumeIntegralInRange(lo, hi); }

// Two of the last entries differ from the first by letter case or a trailing space alone, so only
// an exact comparison tells them apart.
inline constexpr const char* kAngleRanges[] = {"ARO_0_45",   "ARO_45_90",   "ARO_90_135",  "ARO_315_0",
                                                "ARO_315_45", "ARO_45_135",  "ARO_315_135", "ARO_CTR_HOR",
                                                "ARO_CTR_VER", "aro_0_45",   "ARO_0_45 ",   ""};
inline constexpr const char* kDeskews[] = {"HDO_RAW", "HDO_DESKEW", "HDO_raw"};

// Taking the array by reference keeps its length N, which PickValueInArray needs; a plain pointer
// would lose it.
template <size_t N>
std::string PickHoughOption(FuzzedDataProvider& in, const char* const (&options)[N]) {
  return in.PickValueInArray(options);
}

// The draws themselves are the input format: adding, removing or widening one changes what stored
// recipes mean from that point on.
inline LayerMessage LayerFromRecipe(FuzzedDataProvider& in, int index, int inputs) {
  const auto kind = static_cast<LayerProto::Type>(Small(in, 0, 8));
  LayerMessage layer("layer" + std::to_string(index), kind);
  layer.DataType(PickType(in));
  switch (kind) {
    case LayerProto::FullyConnected: {
      // Half the time the layer fits the incoming width; otherwise the width is free and may be
      // zero. With 8 inputs and 5 rows, 40 weights are drawn.
      const int cols = in.ConsumeBool() ? inputs : Small(in, 0, 24);
      const int rows = Small(in, 0, 16);
      layer.FloatWeights(rows, cols, Values(in, rows * cols));
      layer.Bias(Values(in, in.ConsumeBool() ? rows : Small(in, 0, 16)));
      break;
    }
    case LayerProto::Neuron: layer.Function(static_cast<LayerProto::NeuronFunctionType>(Small(in, 0, 12))); break;
    // The LSTM's description travels as JSON in the name field, replacing the name set above.
    case LayerProto::BidirectionalLSTM: layer.mutable_message().set_name(BlstmJsonFromRecipe(in, inputs)); break;
    default:
      // The lower bounds of -1 let negative sizes and counts into the message, which matters for
      // the products formed from them below.
      layer.Dim(Small(in, -1, 12), Small(in, -1, 12)).Channels(Small(in, -1, 4)).Filters(Small(in, -1, 4));
      layer.Filter(Small(in, 0, 5), Small(in, 0, 5)).Stride(Small(in, 0, 3), Small(in, 0, 3));
      layer.Padding(Small(in, 0, 5), Small(in, 0, 5)).Window(Small(in, 0, 6), Small(in, 0, 6));
      layer.Pooling(static_cast<LayerProto::PoolingType>(Small(in, 0, 2)),
                    static_cast<LayerProto::PoolingPaddingType>(Small(in, 0, 1)));
      // Pooling without a padding type (start padding), normalisations without a window.
      if (in.ConsumeBool()) layer.mutable_message().clear_poolingpaddingtype();
      if (in.ConsumeIntegralInRange(0, 7) == 0) layer.mutable_message().clear_windowsize();
      if (kind == LayerProto::FastHough) layer.Hough(PickHoughOption(in, kAngleRanges), PickHoughOption(in, kDeskews));
      // These weights take no account of the geometry drawn above and may be empty.
      if (in.ConsumeBool()) {
        const int rows = Small(in, 0, 12), cols = Small(in, 0, 12);
        layer.FloatWeights(rows, cols, Values(in, rows * cols));
      }
      layer.Bias(Values(in, Small(in, 0, 4)));
      if ((kind == LayerProto::Convolution || kind == LayerProto::Local) && in.ConsumeBool()) {
        // Groups, blocks and up sizes with weights and biases that fit them, so that these layers
        // reach their runs; the geometry itself stays as drawn above.
        const LayerProto& m = layer.message();
        const int groups = Small(in, 0, 2), bx = Small(in, 0, 2), by = Small(in, 1, 2), ux = Small(in, 1, 2);
        // Block and up sizes may be zero, which leaves no columns and an empty weight vector.
        const int uy = Small(in, 0, 2), blocks = kind == LayerProto::Local ? bx * by : 1;
        layer.Groups(groups);
        if (kind == LayerProto::Local) layer.Block(bx, by).Up(ux, uy);
        const int patch = m.filtersize().width() * m.filtersize().height() * m.channelscount();
        // Guards the division when groups is 0 and clamps the negative patch that a channel count
        // of -1 gives. A 3 x 2 filter on 2 channels has a patch of 12, so two groups get 6 rows.
        const int rows = groups > 0 ? std::max(patch / groups, 0) : 0;
        const int outputs = std::max(m.filterscount() * groups, 0);
        // With 2 filters, 2 groups, 2 blocks and up sizes 2 x 1 this is 4 * 2 * 2 = 16 columns,
        // against 8 biases.
        const int cols = outputs * blocks * (kind == LayerProto::Local ? ux * uy : 1);
        layer.FloatWeights(rows, cols, Values(in, rows * cols));
        layer.Bias(Values(in, outputs * blocks));
      }
      break;
  }
  // One layer in four gets a range, whatever its kind. The start may be -1 or lie beyond the end.
  if (in.ConsumeIntegralInRange(0, 3) == 0) layer.ApplyRange(Small(in, -1, 20), Small(in, -1, 24));
  return layer;
}

inline nn_test::ModelMessage ModelFromRecipe(FuzzedDataProvider& in) {
  nn_test::ModelMessage model(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab");
  const int layers = Small(in, 0, 5);
  // The starting width is drawn and not taken from the grid's 8 cells, so the first layer may
  // disagree with the extractor.
  int width = Small(in, 1, 24);
  for (int i = 0; i < layers; ++i) {
    const LayerMessage layer = LayerFromRecipe(in, i, width);
    // Carries the output count of a weighted layer to the next one, which may use it as its column
    // count; a height of zero leaves the width as it was.
    if (layer.message().weightsshape().height() > 0) width = layer.message().weightsshape().height();
    model.Add(layer);
  }
  // The upper bound is the layer count itself, one past the last index.
  if (in.ConsumeBool()) model.AdditionalInputs(Small(in, -1, 3), Small(in, -1, layers));
  return model;
}

}  // namespace nn_fuzz

#endif  // NYRRECTXT_FUZZ_MODEL_RECIPE_H
