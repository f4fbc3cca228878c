// The layers without weight matrices inside a network: the factories create them as themselves,
// and a float chain of fast Hough, pooling (configured for another map size, so its tables live
// in the network's scratch) and both response normalisations gives what the layers give by hand.
// A pooling layer that the model gives for FIXED16_10 runs between the network's conversions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/layer_factories.h"
#include "nyrrectxt/src/layer_fht.h"
#include "nyrrectxt/src/layer_pooling.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"
#include "nyrrectxt/src/multilayer_perceptron.h"

namespace {

using namespace Perceptron;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;
using Info = DizRecogLayerInfo::AdditionalInfo;

// A pointer that is not null is not enough to pass: the class behind it must also not be one with
// NotInLibrary in its name.
TEST(PoolingNetwork, TheFactoriesCreateTheKindsThemselves) {
  const LayerProto::Type kinds[] = {LayerProto::Pooling, LayerProto::ResponseNormalization,
                                    LayerProto::ResponseNormalizationAcrossMaps, LayerProto::FastHough};
  const int types[] = {LayerProto::REAL32,   LayerProto::FIXED16_11, LayerProto::FIXED16_10, LayerProto::FIXED16_9,
                       LayerProto::FIXED16_8, LayerProto::FIXED16_7, LayerProto::FIXED8_32};
  for (const LayerProto::Type kind : kinds)
    for (const int type : types) {
      const std::unique_ptr<AbstractLayer> layer = CreateLayer(kind, type);
      ASSERT_NE(layer, nullptr);
      // typeid looks up the real class when its operand is a reference to a polymorphic object.
      // Binding the reference first keeps the call to the smart pointer's operator out of that
      // operand.
      const AbstractLayer& created = *layer;
      EXPECT_EQ(std::string(typeid(created).name()).find("NotInLibrary"), std::string::npos) << kind << " " << type;
    }
}

// This builder and the three below serve both the network and the layers run by hand, so the two
// sides are configured from equal messages.
LayerMessage HoughLayer() {
  return LayerMessage("fht", LayerProto::FastHough).Hough("ARO_0_45", "HDO_DESKEW").Dim(4, 3).Channels(2);
}
// Configured for 5 x 5 maps; the Hough maps that reach it are 7 x 3.
LayerMessage Pool() {
  // On 5 x 5 maps this gives (5 + 1 - 2) / 2 + 1 = 3 columns and 5 - 2 + 1 = 4 rows. The 7 x 3
  // maps give 4 columns and 2 rows, so the configured tables do not fit and new ones are needed.
  return LayerMessage("pool", LayerProto::Pooling)
      .Channels(2)
      .Padding(1, 0)
      .Stride(2, 1)
      .Dim(5, 5)
      .Window(2, 2)
      .Pooling(LayerProto::AVG, LayerProto::PADDING_START);
}
LayerMessage AcrossMaps() {
  // Dim is the 4 x 2 shape that leaves the pooling, with one bias for each of the two maps.
  return LayerMessage("rnam", LayerProto::ResponseNormalizationAcrossMaps).Window(1, 3).Channels(2).Dim(4, 2).Bias(
      {0.5f, 0.75f});
}
LayerMessage WithinMaps() {
  return LayerMessage("rn", LayerProto::ResponseNormalization).Window(3, 2).Channels(2).Dim(4, 2).Bias({0.25f, 0.5f});
}

TEST(PoolingNetwork, AFloatChainGivesWhatItsLayersGive) {
  MultiLayerPerceptron net;
  const auto model = ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 3, "ab")
                         .Add(HoughLayer())
                         .Add(Pool())
                         .Add(AcrossMaps())
                         .Add(WithinMaps());
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  // The count equals the layers in the model: a chain that is float throughout gets no
  // conversions.
  ASSERT_EQ(net.GetNumberOfLayers(), 4);
  std::vector<float> input(24);
  // Multiples of 0.25 from -1 to 1.5, which are exact in float and have both signs.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 7) % 11) * 0.25f - 1.0f;
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(input, &output, 0.0), 0);

  LayerFastHough<float> fht;
  LayerPooling<float> pool;
  LayerResponseNormalizationAcrossMaps<float> across;
  LayerResponseNormalization<float> within;
  ASSERT_EQ(fht.Configure(HoughLayer(), ""), 0);
  ASSERT_EQ(pool.Configure(Pool(), ""), 0);
  ASSERT_EQ(across.Configure(AcrossMaps(), ""), 0);
  ASSERT_EQ(within.Configure(WithinMaps(), ""), 0);
  Info info{};
  info.inputWidth = 4;
  info.inputHeight = 3;
  info.inputChannels = 2;
  // Sizes are width x height x maps: 7 x 3 x 2 = 42 after the Hough layer, then 4 x 2 x 2 = 16
  // from the pooling on.
  std::vector<float> a = input, b(42), c(16), d(16);
  // Apply leaves its output shape in the record, and this turns it into the next layer's input
  // shape. It has to run between two Apply calls, or the next layer would read its input with the
  // shape of the layer before.
  const auto advance = [&info] {
    info.inputWidth = info.outputWidth;
    info.inputHeight = info.outputHeight;
    info.inputChannels = info.outputChannels;
  };
  ASSERT_EQ(fht.Apply(a.data(), b.data(), nullptr, &info, 0.0), 0);
  ASSERT_EQ(info.outputWidth, 7);
  ASSERT_EQ(info.outputHeight, 3);
  advance();
  // The scratch size depends on the shape that arrives, so it is asked for after advance, on a
  // copy that leaves info as it is.
  Info sized = info;
  pool.FillOutputShapeInfo(sized);
  std::vector<uint8_t> scratch(static_cast<size_t>(pool.GetBufferSize(&sized)));
  ASSERT_EQ(pool.Apply(b.data(), c.data(), scratch.data(), &info, 0.0), 0);
  ASSERT_EQ(info.outputWidth, 4);
  ASSERT_EQ(info.outputHeight, 2);
  advance();
  ASSERT_EQ(across.Apply(c.data(), d.data(), nullptr, &info, 0.0), 0);
  advance();
  std::vector<float> expected(16);
  ASSERT_EQ(within.Apply(d.data(), expected.data(), nullptr, &info, 0.0), 0);
  // Exact equality holds because both sides run the same operations on the same floats.
  EXPECT_EQ(output, expected);
}

TEST(PoolingNetwork, Fixed16PoolingBetweenTheConversions) {
  MultiLayerPerceptron net;
  const auto model = ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab")
                         .Add(LayerMessage("pool", LayerProto::Pooling)
                                  .Channels(1)
                                  .Padding(0, 0)
                                  .Stride(2, 2)
                                  .Dim(4, 2)
                                  .Window(2, 2)
                                  .Pooling(LayerProto::AVG, LayerProto::PADDING_FULL)
                                  .DataType(LayerProto::FIXED16_10));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  // The model names one layer; a conversion to raw integers before it and one back to float after
  // it make three, which puts the pooling at index 1.
  ASSERT_EQ(net.GetNumberOfLayers(), 3);
  EXPECT_NE(dynamic_cast<const LayerPooling<Fixed16<10>>*>(net.Layer(1)), nullptr);
  // Raw sums 1 + 0 + 0 + 0 and -8 over 4 round to raw 1 and -1: 1/1024 and -1/1024.
  const float step = 1.0f / 1024.0f;
  std::vector<float> output;
  // In steps the rows are 1, 0, -2, -2 and 0, 0, -2, -2. The windows give (1 + 3) / 4 = 1 and (-8
  // + 3) / 4 = -1 after truncation. A float average would be a quarter step and -2 steps, so the
  // result also shows that the pooling ran on raw integers.
  ASSERT_EQ(net.Simulate({step, 0, -2 * step, -2 * step, 0, 0, -2 * step, -2 * step}, &output, 0.0), 0);
  // A step is a power of two, so both conversions are exact and no tolerance is needed.
  EXPECT_EQ(output, (std::vector<float>{step, -step}));
}

}  // namespace
