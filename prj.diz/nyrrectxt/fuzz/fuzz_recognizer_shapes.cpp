// libFuzzer target: recogniser models of two and three layers built from the input bytes, the
// first layer configured for the features and the later ones for shapes of their own, which
// rarely are the shapes that reach them (layers accept any input shape). Each model that is built
// goes through the flat calls: every layer range of ApplyLayersToFeaturesVector without a shape
// record and with one drawn from the input, a recognition of a bound image and an interpretation.
// The sanitizers watch every write; an output record must hold at least the announced length.
#include <fuzzer/FuzzedDataProvider.h>
#include <google/protobuf/stubs/logging.h>  // google::protobuf::SetLogHandler, the quiet log below

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model-recipe.h"
#include "network-run.h"
#include "nyrrectxt/dizcharrecog.h"

namespace {

using nn_fuzz::Require;
using nn_fuzz::Small;
using nn_fuzz::Values;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using Extractor = pb::Recognizer_FeatureExtractor;

// Runs on larger vectors are skipped to keep each input short.
constexpr int kLargestVector = 1 << 14;

// A layer that takes the features as they come: pooling or convolution over the grid, or a
// dense layer over all of them.
LayerMessage FirstLayer(FuzzedDataProvider& in, int gx, int gy, int channels) {
  switch (Small(in, 0, 2)) {
    case 0:
      return LayerMessage("first", LayerProto::Pooling)
          .Dim(gx, gy)
          .Channels(channels)
          .Window(Small(in, 1, 4), Small(in, 1, 4))
          .Stride(Small(in, 1, 3), Small(in, 1, 3))
          .Padding(Small(in, 0, 2), Small(in, 0, 2))
          .Pooling(static_cast<LayerProto::PoolingType>(Small(in, 0, 2)),
                   static_cast<LayerProto::PoolingPaddingType>(Small(in, 0, 1)));
    case 1: {
      const int filters = Small(in, 1, 3), fw = Small(in, 1, 3), fh = Small(in, 1, 3);
      return LayerMessage("first", LayerProto::Convolution)
          .Dim(gx, gy)
          .Channels(channels)
          .Filters(filters)
          .Filter(fw, fh)
          .Stride(Small(in, 1, 2), Small(in, 1, 2))
          .Padding(Small(in, 0, 2), Small(in, 0, 2))
          .FloatWeights(fw * fh * channels, filters, Values(in, fw * fh * channels * filters))
          .Bias(Values(in, filters));
    }
    default: {
      const int inputs = gx * gy * channels, outputs = Small(in, 1, 24);
      return LayerMessage("first", LayerProto::FullyConnected)
          .FloatWeights(outputs, inputs, Values(in, outputs * inputs))
          .Bias(Values(in, outputs));
    }
  }
}

std::vector<float> Ramp(int n) {
  std::vector<float> v(static_cast<size_t>(n > 0 ? n : 0));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(static_cast<int>(i % 23) - 11) / 8.0f;
  return v;
}

// Layers first .. last on `values`; a status of 0 must leave at least the announced length.
void ApplyRange(DizCharRecogSessionHandle session, int first, int last, std::vector<float>& values,
                DizRecogLayerInfo::AdditionalInfo* info, int announced) {
  DizFeaturesVector in{values.data(), static_cast<int32_t>(values.size())};
  DizFeaturesVector out{};
  const int status = DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, first, last, session, info, 0.5);
  if (status == 0) {
    Require(out.values != nullptr && out.count > 0);
    if (info == nullptr && announced > 0) Require(out.count >= announced);
  }
  Require(DizCharRecogFreeFeaturesVector(&out) == 0);
}

void Exercise(FuzzedDataProvider& in, DizCharRecogSessionHandle session, int gx, int gy, int channels) {
  DizRecogLayersInfo layers{};
  Require(DizCharRecogSessionGetLayersInfo(&layers, session) == 0);
  const int count = layers.count;
  std::vector<int> inputs(static_cast<size_t>(count)), outputs(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    inputs[static_cast<size_t>(i)] = layers.layers[i].inputVectorSize;
    outputs[static_cast<size_t>(i)] = layers.layers[i].outputVectorSize;
  }
  Require(DizCharRecogFreeLayersInfo(&layers) == 0);

  for (int first = 0; first < count; ++first) {
    const int length = inputs[static_cast<size_t>(first)];
    if (length < 0 || length > kLargestVector) continue;
    std::vector<float> values = Ramp(length);
    for (int last = first; last < count; ++last) ApplyRange(session, first, last, values, nullptr, outputs[static_cast<size_t>(last)]);
    // A shape record of the input's own choosing: any map may reach any layer.
    DizRecogLayerInfo::AdditionalInfo info{};
    info.inputWidth = Small(in, 0, 12);
    info.inputHeight = Small(in, 0, 12);
    info.inputChannels = Small(in, 0, 3);
    std::vector<float> shaped = Ramp(info.inputWidth * info.inputHeight * info.inputChannels + Small(in, 0, 2));
    if (shaped.empty()) shaped.push_back(0.0f);
    ApplyRange(session, first, first + Small(in, 0, count - 1 - first), shaped, &info, 0);
  }

  std::vector<float> pixels = Ramp(gx * 3 * gy * 2 * channels);
  DizImg image{};
  WrapSolidBufferWithDizImage(&image, pixels.data(), gx * 3, gy * 2, channels, TYP_REAL32);
  if (DizCharRecogSessionBindImage(session, &image) != 0) return;
  const int variants = DizCharRecogSessionGetVariantCount(session);
  Require(variants > 0);
  DizOcrCell cell{};
  Require(AllocateDizOcrCell(&cell, variants) == 0);
  (void)DizCharRecogSessionRecognize(&cell, {0, 0, gx * 3, gy * 2}, session, 0.5);
  DizFeaturesVector features{};
  const qx::rect2<int> region{1, 1, gx * 2, gy};
  if (DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, session) == 0) {
    DizFeaturesVector result{};
    if (DizCharRecogSessionApplyLayersToFeaturesVector(&result, &features, 0, count - 1, session, nullptr, -1.0) == 0)
      (void)DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &result, session);
    Require(DizCharRecogFreeFeaturesVector(&result) == 0);
  }
  Require(DizCharRecogFreeFeaturesVector(&features) == 0);
  Require(FreeDizOcrCell(&cell) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool colour = in.ConsumeBool();
  const int channels = colour ? 3 : 1;
  const int gx = Small(in, 1, 8), gy = Small(in, 1, 8);
  // One output pin per expected output now and then, so that recognitions also succeed.
  std::string pins;
  for (int i = Small(in, 1, 16); i > 0; --i) pins += static_cast<char>('a' + i);
  nn_test::ModelMessage model(colour ? Extractor::ColorValue : Extractor::GreyValue, gx, gy, pins);
  model.Presmoothing(0.0f, 0.0f);
  model.Add(FirstLayer(in, gx, gy, channels));
  int width = model.message().layers(0).weightsshape().height();
  if (width <= 0) width = gx * gy * channels;
  for (int i = 1, layers = Small(in, 2, 3); i < layers; ++i) {
    const LayerMessage layer = nn_fuzz::LayerFromRecipe(in, i, width);
    if (layer.message().weightsshape().height() > 0) width = layer.message().weightsshape().height();
    model.Add(layer);
  }
  const std::string bytes = model.Bytes();
  CharacterRecognitionEngine* engine = nullptr;
  if (DizCharRecogCreateFromProtobuf(&engine, bytes.data(), static_cast<int32_t>(bytes.size())) != 0) {
    Require(engine == nullptr);
    return 0;
  }
  DizCharRecogSessionHandle session = nullptr;
  Require(DizCharRecogCreateSession(engine, &session) == 0);
  Exercise(in, session, gx, gy, channels);
  Require(DizCharRecogSessionDestroy(&session) == 0);
  Require(DizCharRecogDestroy(&engine) == 0);
  return 0;
}
