// Convolutions inside the network: the quantised chain that a FIXED8_32 convolution builds, the
// refused conversion after a Fixed16 layer, and a generated wheel-sized model (1 x 32 x 32, two
// 5 x 5 convolutions of 16 and 32 maps, two dense layers) run in float and quantised.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "convolution_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_convolution.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/src/layer_local.h"
#include "nyrrectxt/src/layer_neuron.h"
#include "nyrrectxt/src/multilayer_perceptron.h"

namespace {

using namespace Perceptron;
using nn_test::ConvGeometry;
using nn_test::ConvMessage;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;

// The tests with 8 x 8 geometries keep this 32 x 32 header and pass 64 values to Simulate; the
// wheel model is the one whose first convolution matches it, with 1024 inputs.
ModelMessage Model() { return ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 32, 32, "ab"); }

// The element types are part of the layer class, so this tells a float layer from its quantised
// counterpart at the same position. A null layer pointer gives false.
template <class Layer>
bool Is(const MultiLayerPerceptron& net, int index) {
  return dynamic_cast<const Layer*>(net.Layer(index)) != nullptr;
}

// Draws one bias per output map from a fixed narrow range; only the weight range is the caller's,
// so that a layer summing more inputs can be given smaller weights.
LayerMessage Conv(const std::string& name, const ConvGeometry& g, std::mt19937& rng, float weight_range) {
  LayerMessage m =
      ConvMessage(g, LayerProto::Convolution, g.O(),
                  nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -weight_range, weight_range),
                  nn_test::RandomValues(rng, static_cast<size_t>(g.O()), -0.1f, 0.1f));
  m.mutable_message().set_name(name);
  return m;
}

LayerMessage Dense(const std::string& name, int inputs, int outputs, std::mt19937& rng) {
  // Uniform values within +-r have variance r * r / 3, so with r = 1 / sqrt(inputs) the variance
  // of a weighted sum is a third of the inputs' mean square, whether there are 64 inputs (r =
  // 0.125) or 2048 (r about 0.022).
  const float range = 1.0f / std::sqrt(static_cast<float>(inputs));
  return LayerMessage(name, LayerProto::FullyConnected)
      .FloatWeights(outputs, inputs, nn_test::RandomValues(rng, static_cast<size_t>(inputs * outputs), -range, range))
      .Bias(nn_test::RandomValues(rng, static_cast<size_t>(outputs), -0.1f, 0.1f));
}

LayerMessage Activation(const std::string& name, LayerProto::NeuronFunctionType f) {
  return LayerMessage(name, LayerProto::Neuron).Function(f);
}

// The window is fixed at 5 x 5, so the output side is (size + 2 pad - 5) / stride + 1, rounded
// down in the division. Size 8, pad 2, stride 1 stays 8; size 32, pad 2, stride 2 gives 31 / 2 + 1
// = 16.
ConvGeometry Geometry(int channels, int filters, int size, int pad, int stride) {
  ConvGeometry g;
  g.channels = channels;
  g.filters = filters;
  g.width = g.height = size;
  g.fw = g.fh = 5;
  g.px = g.py = pad;
  g.sx = g.sy = stride;
  return g;
}

TEST(ConvolutionNetwork, Fixed8ConvolutionBuildsTheQuantisedChain) {
  std::mt19937 rng(53);
  // Its 4 filters must equal the channel count of the convolution that follows.
  const ConvGeometry g = Geometry(1, 4, 8, 2, 1);
  MultiLayerPerceptron net;
  const auto model = Model()
                         .Add(Conv("first", g, rng, 0.5f))
                         .Add(Conv("q", Geometry(4, 3, 8, 2, 1), rng, 0.5f).DataType(LayerProto::FIXED8_32))
                         .Add(Activation("relu", LayerProto::RELU).DataType(LayerProto::FIXED8_32));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  ASSERT_EQ(net.GetNumberOfLayers(), 5);
  EXPECT_TRUE(Is<LayerConvolution<float>>(net, 0));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((Is<LayerConvert<float, fixed8_32i>>(net, 1)));
  EXPECT_TRUE(Is<LayerConvolution<fixed8_32i>>(net, 2));
  EXPECT_TRUE(Is<LayerNeuron<fixed8_32>>(net, 3));  // no conversion before it
  EXPECT_TRUE((Is<LayerConvert<fixed8_32, float>>(net, 4)));
  EXPECT_EQ(net.GetOutputVectorSize(), 3 * 8 * 8);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(nn_test::RandomValues(rng, 64, 0.0f, 1.0f), &output, 0.0), 0);
  EXPECT_EQ(output.size(), 192u);
}

TEST(ConvolutionNetwork, QuantisedConvolutionAfterFixed16FailsWhenRun) {
  std::mt19937 rng(59);
  MultiLayerPerceptron net;
  const auto model = Model()
                         .Add(Conv("a", Geometry(1, 2, 8, 2, 1), rng, 0.5f).DataType(LayerProto::FIXED16_9))
                         .Add(Conv("q", Geometry(2, 2, 8, 2, 1), rng, 0.5f).DataType(LayerProto::FIXED8_32));
  // Configure accepts this chain and inserts the converter, so the layer types can still be
  // checked; the failure shows only in Simulate's return value.
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  ASSERT_EQ(net.GetNumberOfLayers(), 5);
  EXPECT_TRUE(Is<LayerConvolution<Fixed16<9>>>(net, 1));
  EXPECT_TRUE((Is<LayerConvert<Fixed16<9>, fixed8_32i>>(net, 2)));
  EXPECT_TRUE(Is<LayerConvolution<fixed8_32i>>(net, 3));
  std::vector<float> output;
  EXPECT_EQ(net.Simulate(nn_test::RandomValues(rng, 64, 0.0f, 1.0f), &output, 0.0), -3);
}

TEST(ConvolutionNetwork, LocallyConnectedLayersJoinTheChain) {
  std::mt19937 rng(61);
  ConvGeometry g = Geometry(1, 2, 8, 1, 1);
  // Replaces the 5 x 5 window from Geometry. With pad 1 a 3 x 3 window keeps the side at 8 + 2 - 3
  // + 1 = 8, where 5 x 5 would shrink it to 6.
  g.fw = g.fh = 3;
  g.bx = 2;
  g.uy = 2;
  MultiLayerPerceptron net;
  const auto model =
      Model().Add(ConvMessage(g, LayerProto::Local, g.Blocks() * g.R(),
                              nn_test::RandomValues(rng, static_cast<size_t>(g.k() * g.Blocks() * g.R()), -1, 1),
                              nn_test::RandomValues(rng, static_cast<size_t>(g.O() * g.Blocks()), -1, 1))
                      .DataType(LayerProto::FIXED16_10));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  // One conversion from float on the way in, the local layer at index 1, one conversion back to
  // float.
  ASSERT_EQ(net.GetNumberOfLayers(), 3);
  EXPECT_TRUE(Is<LayerLocal<Fixed16<10>>>(net, 1));
  EXPECT_EQ(net.GetOutputVectorSize(), 2 * 8 * 16);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(nn_test::RandomValues(rng, 64, -1.0f, 1.0f), &output, 0.0), 0);
  EXPECT_EQ(output.size(), 256u);
}

// The wheel-sized model; stride 2 stands in for the pooling between the convolutions.
ModelMessage WheelModel(bool quantised) {
  // Seeded afresh on each call, and the data type draws no numbers, so the float and quantised
  // models get the same weights and biases. Without that their outputs could not be compared.
  std::mt19937 rng(67);
  const auto type = quantised ? LayerProto::FIXED8_32 : LayerProto::REAL32;
  // The sides go 32, 16, 8, which fixes the first dense layer at 32 maps x 8 x 8 = 2048 inputs.
  // Changing a pad, stride or filter count means changing that product too. The dense and tanh
  // layers are given no data type, so quantisation covers only the convolutions and their RELUs.
  return Model()
      .Add(Conv("c1", Geometry(1, 16, 32, 2, 2), rng, 0.3f).DataType(type))
      .Add(Activation("r1", LayerProto::RELU).DataType(type))
      .Add(Conv("c2", Geometry(16, 32, 16, 2, 2), rng, 0.08f).DataType(type))
      .Add(Activation("r2", LayerProto::RELU).DataType(type))
      .Add(Dense("d1", 32 * 8 * 8, 64, rng))
      .Add(Activation("t", LayerProto::TANH))
      .Add(Dense("d2", 64, 2, rng));
}

TEST(ConvolutionNetwork, WheelSizedModelRunsFloatAndQuantised) {
  MultiLayerPerceptron real, quantised;
  ASSERT_EQ(real.Configure(WheelModel(false).message(), ""), 0);
  ASSERT_EQ(quantised.Configure(WheelModel(true).message(), ""), 0);
  EXPECT_EQ(real.GetNumberOfLayers(), 7);
  EXPECT_EQ(quantised.GetNumberOfLayers(), 10);  // two input converters and one closing conversion
  EXPECT_EQ(real.GetInputVectorSize(), 1024);
  EXPECT_EQ(quantised.GetInputVectorSize(), 1024);
  std::mt19937 rng(71);
  // Largest absolute difference over all four images and both outputs, held against a single bound
  // after the loop.
  double worst = 0;
  for (int image = 0; image < 4; ++image) {
    // A bright disc on a darker ramp, as a wheel window looks to the network.
    std::vector<float> input(1024);
    // The centres are (12, 14), (20, 14), (12, 18) and (20, 18); with radius 9 the disc stays
    // inside the 32 x 32 image each time.
    const float cx = 12.0f + 8.0f * static_cast<float>(image % 2), cy = 14.0f + 4.0f * static_cast<float>(image / 2);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const float r = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
        // Row by row, x fastest. The ramp and noise add at most 0.33, so the background stays
        // below 0.54 while the disc starts above 0.9: the edge survives everywhere, and some
        // inputs exceed 1.
        input[static_cast<size_t>(y * 32 + x)] = (r < 9.0f ? 0.9f : 0.2f) + 0.01f * static_cast<float>(x) +
                                                 0.02f * std::uniform_real_distribution<float>()(rng);
      }
    std::vector<float> a, b;
    ASSERT_EQ(real.Simulate(input, &a, 0.0), 0);
    ASSERT_EQ(quantised.Simulate(input, &b, 0.0), 0);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < 2; ++i) worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
  }
  // Each convolution quantises its input and weights to 8 bits: a few hundredths of the outputs'
  // unit range after the tanh layer.
  EXPECT_LE(worst, 0.05);
  // EXPECT_LE does not end the test, so the measured difference is recorded even when it is over
  // the bound.
  RecordProperty("largest difference", std::to_string(worst));
}

}  // namespace
