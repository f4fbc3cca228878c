// The network's chain building, sizing and runs on small dense models whose results follow by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/layer_convert.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/src/layer_neuron.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "stopwatch/dizstopwatch.h"

namespace {

using namespace Perceptron;
using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;
using Info = DizRecogLayerInfo::AdditionalInfo;

// The 4 and 2 do not fix the network's input size: with a first layer of six inputs the tests
// below expect 6.
ModelMessage NetworkModel() { return ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab"); }

// outputs x inputs weights: `diagonal` on the diagonal (inputs == outputs) or the ramp
// (o + 1) / (k + 2) otherwise; bias o / 8.
LayerMessage NetworkDense(const std::string& name, int inputs, int outputs, float diagonal = 0.0f) {
  // Stored row after row, one row for each output, so weight (o, k) sits at o * inputs + k. With 6
  // inputs, o = 1 and k = 2 give index 8 and the ramp value 2 / 4 = 0.5.
  std::vector<float> w(static_cast<size_t>(inputs) * outputs);
  std::vector<float> bias(static_cast<size_t>(outputs));
  for (int o = 0; o < outputs; ++o) {
    // A diagonal of exactly 0 selects the ramp. Any other value also zeroes the bias, so the layer
    // purely scales its input.
    bias[static_cast<size_t>(o)] = diagonal != 0.0f ? 0.0f : static_cast<float>(o) / 8.0f;
    for (int k = 0; k < inputs; ++k)
      w[static_cast<size_t>(o * inputs + k)] =
          diagonal != 0.0f ? (o == k ? diagonal : 0.0f) : static_cast<float>(o + 1) / static_cast<float>(k + 2);
  }
  // The builder takes outputs before inputs, the reverse of this function's own parameters.
  return LayerMessage(name, LayerProto::FullyConnected).FloatWeights(outputs, inputs, w).Bias(bias);
}

// No shape is given, so a network has to take the size from the neighbouring layers; alone in a
// model it is refused.
LayerMessage NetworkActivation(const std::string& name, LayerProto::NeuronFunctionType f) {
  return LayerMessage(name, LayerProto::Neuron).Function(f);
}

// Steps of a quarter from -1 are exact in binary: index 0 gives -1, index 4 gives 0 and index 5
// gives 0.25.
std::vector<float> NetworkRamp(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = 0.25f * static_cast<float>(i) - 1.0f;
  return v;
}

// The cast gives null for another type, so the data type in the template argument is checked along
// with the kind of layer. A null layer also yields false.
template <class Layer>
bool NetworkLayerIs(const MultiLayerPerceptron& net, int index) {
  return dynamic_cast<const Layer*>(net.Layer(index)) != nullptr;
}

TEST(NetworkConfigure, OneFloatLayerIsAChainOfOne) {
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("fc", 6, 3)).message(), "/dev/null"), 0);
  EXPECT_EQ(net.GetNumberOfLayers(), 1);
  EXPECT_TRUE(NetworkLayerIs<LayerFullyConnected<float>>(net, 0));
  EXPECT_EQ(net.GetInputVectorSize(), 6);
  EXPECT_EQ(net.GetOutputVectorSize(), 3);
  // The larger of the 6 inputs and the 3 outputs.
  EXPECT_EQ(net.GetLargestVectorSize(), 6);
  EXPECT_EQ(net.GetLayerToAdd(), -1);  // the model has no LayerToAdd
  EXPECT_EQ(net.GetAdditionalInputVectorSize(), 0);
}

TEST(NetworkConfigure, OneFixedPointLayerGetsConversionsAroundIt) {
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("fc", 6, 3).DataType(LayerProto::FIXED16_9)).message(), ""), 0);
  // Asserted, not just expected, because the checks below dereference layers 0 to 2.
  ASSERT_EQ(net.GetNumberOfLayers(), 3);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<float, Fixed16<9>>>(net, 0)));
  EXPECT_TRUE(NetworkLayerIs<LayerFullyConnected<Fixed16<9>>>(net, 1));
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<Fixed16<9>, float>>(net, 2)));
  EXPECT_EQ(net.GetLayerType(0), kLayerConvert);
  EXPECT_EQ(net.GetLayerType(1), kLayerFullyConnected);
  EXPECT_EQ(net.GetOutputVectorSize(), 3);
  EXPECT_EQ(net.GetInputVectorSize(), 6);
  // The opening conversion takes the input shape of the layer after it, the closing one the
  // output shape of the layer before it.
  const AbstractLayer& opening = *net.Layer(0);
  EXPECT_EQ(opening.name, "convert_layer");
  EXPECT_EQ(opening.inputWidth, 6);
  EXPECT_EQ(opening.outputWidth, 6);
  // The product folds two checks into one: six values in a single row and channel.
  EXPECT_EQ(opening.inputHeight * opening.inputChannels, 1);
  const AbstractLayer& closing = *net.Layer(2);
  EXPECT_EQ(closing.inputWidth, 3);
  EXPECT_EQ(closing.outputWidth, 3);
  EXPECT_EQ(closing.outputHeight * closing.outputChannels, 1);
}

TEST(NetworkConfigure, ConversionsOnlyWhereTheTypeChanges) {
  MultiLayerPerceptron net;
  const auto model = NetworkModel()
                         .Add(NetworkDense("a", 6, 4).DataType(LayerProto::FIXED16_9))
                         .Add(NetworkActivation("t", LayerProto::TANH).DataType(LayerProto::FIXED16_9))
                         .Add(NetworkDense("b", 4, 2).DataType(LayerProto::FIXED16_10));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  // Three layers plus one conversion at each change of type: float to 9 bits, 9 to 10, and 10 back
  // to float. The dense layer and its activation share a type, so nothing is inserted between
  // them.
  ASSERT_EQ(net.GetNumberOfLayers(), 6);
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<float, Fixed16<9>>>(net, 0)));
  EXPECT_TRUE(NetworkLayerIs<LayerFullyConnected<Fixed16<9>>>(net, 1));
  EXPECT_TRUE(NetworkLayerIs<LayerNeuron<Fixed16<9>>>(net, 2));
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<Fixed16<9>, Fixed16<10>>>(net, 3)));
  EXPECT_TRUE(NetworkLayerIs<LayerFullyConnected<Fixed16<10>>>(net, 4));
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<Fixed16<10>, float>>(net, 5)));
  // The activation has no shape of its own and takes that of the layer before it; the
  // conversion after it takes the activation's.
  EXPECT_EQ(net.Layer(2)->inputWidth, 4);
  EXPECT_EQ(net.Layer(2)->outputWidth, 4);
  EXPECT_EQ(net.Layer(3)->inputWidth, 4);
  EXPECT_EQ(net.GetOutputVectorSize(), 2);
  // The 6 inputs of the first layer outweigh the later vectors of 4 and 2.
  EXPECT_EQ(net.GetLargestVectorSize(), 6);
}

TEST(NetworkConfigure, Refusals) {
  // One model that Configure must turn down, with the exact status it has to return.
  struct Case {
    const char* what;
    ModelMessage model;
    int status;
  };
  LayerMessage untyped = NetworkDense("fc", 4, 2);
  // Dropping the type from an otherwise valid layer leaves that as the reason for the refusal.
  untyped.mutable_message().clear_type();
  // In the two-layer cases the first layer is sound, so the status comes from the second or from a
  // setting of the model. The range 4 to 8 has the width of its layer, 4, but the vector before it
  // holds 6 values. The last case gives one bias for four outputs.
  std::vector<Case> cases = {
      {"no layers", NetworkModel(), -4},
      {"a layer without Type", NetworkModel().Add(NetworkDense("a", 4, 4)).Add(untyped), -1},
      {"a FIXED16_12 neuron",
       NetworkModel().Add(NetworkDense("a", 4, 4)).Add(NetworkActivation("n", LayerProto::TANH).DataType(LayerProto::FIXED16_12)), -3},
      {"a FIXED8_5 pooling",
       NetworkModel().Add(NetworkDense("a", 4, 4)).Add(LayerMessage("p", LayerProto::Pooling).DataType(LayerProto::FIXED8_5)), -3},
      {"a lone activation (no output size anywhere)", NetworkModel().Add(NetworkActivation("n", LayerProto::TANH)), -1},
      {"negative AdditionalIn", NetworkModel().Add(NetworkDense("a", 4, 4)).AdditionalInputs(-1, 0), -1},
      {"apply range beyond the vector", NetworkModel().Add(NetworkDense("a", 6, 6)).Add(NetworkDense("b", 4, 4).ApplyRange(4, 8)), -1},
      {"inconsistent layer", NetworkModel().Add(NetworkDense("a", 4, 4).Bias({1.0f})), -1},
  };
  for (Case& c : cases) {
    // A new network for each case, so that no refusal can depend on what an earlier model left
    // behind.
    MultiLayerPerceptron net;
    EXPECT_EQ(net.Configure(c.model.message(), ""), c.status) << c.what;
  }
}

TEST(NetworkConfigure, ASecondConfigureReplacesTheChain) {
  MultiLayerPerceptron net;
  // The fixed-point type makes this chain three layers long with its conversions, so a leftover
  // layer would show in the count after the second call.
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("a", 6, 4).DataType(LayerProto::FIXED16_8)).message(), ""), 0);
  ASSERT_EQ(net.GetNumberOfLayers(), 3);
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("b", 5, 2)).AdditionalInputs(1, 0).message(), ""), 0);
  EXPECT_EQ(net.GetNumberOfLayers(), 1);
  EXPECT_EQ(net.GetInputVectorSize(), 5);
  EXPECT_EQ(net.GetOutputVectorSize(), 2);
  // The first model had no additional inputs, so these two values have to come from the second.
  EXPECT_EQ(net.GetAdditionalInputVectorSize(), 1);
  EXPECT_EQ(net.GetLayerToAdd(), 0);
}

// The float chain by hand: fc(x)[o] = bias[o] + sum_k w[o][k] x[k], in increasing k.
std::vector<float> DenseByHand(const std::vector<float>& x, int outputs) {
  // Repeats the ramp weights and biases of NetworkDense, so a change to the formula there has to
  // be made here too.
  std::vector<float> y(static_cast<size_t>(outputs));
  for (int o = 0; o < outputs; ++o) {
    // For x = {1, 2} and o = 1 the sum is 1 * 1 + (2 / 3) * 2, and 1 / 8 is added last. The fused
    // step rounds once, where a separate product and sum would round twice. The callers compare
    // for equality, so this order and rounding have to match the network's.
    float sum = 0.0f;
    for (size_t k = 0; k < x.size(); ++k)
      sum = std::fma(static_cast<float>(o + 1) / static_cast<float>(k + 2), x[k], sum);
    y[static_cast<size_t>(o)] = sum + static_cast<float>(o) / 8.0f;
  }
  return y;
}

TEST(NetworkSimulate, FloatChainMatchesTheLayersByHand) {
  MultiLayerPerceptron net;
  ASSERT_EQ(
      net.Configure(
          NetworkModel().Add(NetworkDense("a", 6, 4)).Add(NetworkActivation("t", LayerProto::IDENTITY)).Add(NetworkDense("b", 4, 3)).message(), ""),
      0);
  const std::vector<float> input = NetworkRamp(6);
  // Too long and filled with 99, so the comparison fails unless the run shrinks the vector to 3
  // and overwrites each value.
  std::vector<float> output(7, 99.0f);
  ASSERT_EQ(net.Simulate(input, &output, -1.0), 0);
  // The identity activation between the dense layers changes nothing, so two dense steps describe
  // the whole chain.
  const std::vector<float> expected = DenseByHand(DenseByHand(input, 4), 3);
  EXPECT_EQ(output, expected);
  EXPECT_EQ(net.Simulate(input, nullptr, -1.0), -1);
}

TEST(NetworkSimulate, ApplyRangeLeavesTheRestOfTheVector) {
  // 10 values; the doubling layer works on 2 .. 6 and the last layer reads the whole 10 again.
  MultiLayerPerceptron net;
  // The identity layers make any change traceable to the middle one. Its 4 x 4 shape matches the
  // range from 2 up to, but not including, 6.
  const auto model = NetworkModel()
                         .Add(NetworkDense("id", 10, 10, 1.0f))
                         .Add(NetworkDense("double", 4, 4, 2.0f).ApplyRange(2, 6))
                         .Add(NetworkDense("id2", 10, 10, 1.0f).ApplyRange(0, 10));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  const std::vector<float> input = NetworkRamp(10);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(input, &output, 0.0), 0);
  ASSERT_EQ(output.size(), 10u);
  // Input 2 is -0.5 and comes out as -1, while input 6 is 0.5 and stays as it is because the end
  // of the range is excluded.
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(output[i], (i >= 2 && i < 6 ? 2.0f : 1.0f) * input[i]) << i;
}

// A dense layer without inputs has an empty weight matrix: its outputs are the biases, and the
// run never steps through the matrix's missing storage.
TEST(NetworkSimulate, DenseLayerWithoutInputsGivesItsBias) {
  MultiLayerPerceptron net;
  const auto model =
      NetworkModel().Add(LayerMessage("empty", LayerProto::FullyConnected).FloatWeights(3, 0, {}).Bias({1.5f, -0.0f, 2.0f}));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  EXPECT_EQ(net.GetInputVectorSize(), 0);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate({}, &output, 0.0), 0);
  EXPECT_EQ(output, (std::vector<float>{1.5f, 0.0f, 2.0f}));
  // The empty sum is +0, and +0 plus the bias -0 gives +0. The vector comparison above cannot tell
  // the two zeros apart, so the sign is checked separately.
  EXPECT_FALSE(std::signbit(output[1]));
}

TEST(NetworkApplyLayers, FirstAfterLastCopiesTheInput) {
  MultiLayerPerceptron net;
  // The chain has layers 0 and 1, so a first index of 2 names no layer; with a last index of 1 it
  // is an empty range and not an error.
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("a", 6, 4)).Add(NetworkDense("b", 4, 3)).message(), ""), 0);
  const std::vector<float> input = NetworkRamp(6);
  // Sized by the output of the last layer named in the call, not by the six input values.
  std::vector<float> output(3, 99.0f);
  // Layer 1 gives 3 values: the first three of the input.
  ASSERT_EQ(net.ApplyLayers(2, 1, input.data(), output.data(), 6, nullptr, 0.0), 0);
  EXPECT_EQ(output, std::vector<float>(input.begin(), input.begin() + 3));
}

TEST(NetworkApplyLayers, CallersRecordIsAdvancedInPlace) {
  MultiLayerPerceptron net;
  ASSERT_EQ(
      net.Configure(
          NetworkModel().Add(NetworkDense("a", 6, 4)).Add(NetworkActivation("t", LayerProto::IDENTITY)).Add(NetworkDense("b", 4, 3)).message(), ""),
      0);
  // The record describes the vector handed in: width, height and channels multiply to the 6 values
  // passed with it.
  Info record{};
  record.inputWidth = 6;
  record.inputHeight = record.inputChannels = 1;
  const std::vector<float> input = NetworkRamp(6);
  std::vector<float> middle(4), output(3);
  ASSERT_EQ(net.ApplyLayers(0, 1, input.data(), middle.data(), 6, &record, 0.0), 0);
  EXPECT_EQ(record.inputWidth, 4);  // advanced past layer 1
  EXPECT_EQ(record.outputWidth, 4);
  // The record continues from the first call, so it already describes the 4 values in the middle
  // vector. A caller that splits a run must pass the ranges in order with the same record.
  ASSERT_EQ(net.ApplyLayers(2, 2, middle.data(), output.data(), 4, &record, 0.0), 0);
  EXPECT_EQ(record.inputWidth, 3);
  EXPECT_EQ(output, DenseByHand(DenseByHand(input, 4), 3));
  // Records that no run can use.
  Info negative{};
  // The magnitude matches the 6 values; only the sign makes the record unusable.
  negative.inputWidth = -6;
  negative.inputHeight = negative.inputChannels = 1;
  EXPECT_EQ(net.ApplyLayers(0, 2, input.data(), output.data(), 6, &negative, 0.0), -1);
  Info huge{};
  // 2^15 times 2^15 is 2^30 values, which still fits an int but would take 4 GiB as floats.
  huge.inputWidth = huge.inputHeight = 1 << 15;
  huge.inputChannels = 1;
  EXPECT_EQ(net.ApplyLayers(1, 1, input.data(), output.data(), 6, &huge, 0.0), -1);
}

TEST(NetworkApplyLayers, AdditionalInputsJoinAfterTheLayerToAdd) {
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("a", 6, 4)).Add(NetworkDense("b", 5, 2)).AdditionalInputs(1, 0).message(), ""), 0);
  // Layer 0 writes 4 values, then one additional input joins.
  EXPECT_EQ(net.GetMaxVectorSizeOfLayers(0, 1, 6, nullptr), 6);
  // The caller's 2 values are fewer than the 4 outputs of layer 0 plus the one that joins, so the
  // answer is 5. The room for the joining value counts even when the range ends at that layer.
  EXPECT_EQ(net.GetMaxVectorSizeOfLayers(0, 0, 2, nullptr), 5);
  const std::vector<float> input = NetworkRamp(6);
  // One place more than layer 0 writes, for the additional input.
  std::vector<float> features(5);
  ASSERT_EQ(net.ApplyLayers(0, 0, input.data(), features.data(), 6, nullptr, 0.0), 0);
  // When the run is split after layer 0, the caller supplies the additional value itself, behind
  // the 4 outputs, and passes 5 as the size of the next call.
  features[4] = 0.5f;
  std::vector<float> output(2);
  ASSERT_EQ(net.ApplyLayers(1, 1, features.data(), output.data(), 5, nullptr, 0.0), 0);
  EXPECT_EQ(output, DenseByHand(features, 2));
}

TEST(NetworkQueries, IndicesOutsideTheChain) {
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("a", 6, 4)).message(), ""), 0);
  Info record{};
  std::vector<float> v(8);
  // One below the chain, the first index past its single layer, and one far beyond.
  for (int index : {-1, 1, 1000}) {
    EXPECT_EQ(net.GetLayerType(index), -1);
    EXPECT_EQ(net.FillAdditionalInfoForLayer(record, index), -1);
    EXPECT_EQ(net.GetInputVectorSizeOfLayer(index, nullptr), -1);
    EXPECT_EQ(net.GetOutputVectorSizeOfLayer(index, nullptr), -1);
    EXPECT_EQ(net.GetOutputVectorSizeOfLayers(0, index, nullptr), -1);
    EXPECT_EQ(net.GetMaxVectorSizeOfLayers(index, index, 6, nullptr), -1);
    EXPECT_EQ(net.GetBufferSizeForLayers(index, index, &record), -1);
    EXPECT_EQ(net.ApplyLayer(index, v.data(), v.data(), nullptr, &record, 0.0), -1);
    // With index -1 this range is empty too, but it ends at no layer and is refused, unlike the
    // empty range 2 to 1 above that copies its input.
    EXPECT_EQ(net.ApplyLayers(0, index, v.data(), v.data(), 6, nullptr, 0.0), -1);
  }
  EXPECT_EQ(net.ApplyLayers(0, 0, v.data(), nullptr, 6, nullptr, 0.0), -1);
  EXPECT_EQ(net.ApplyLayers(0, 0, v.data(), v.data(), -1, nullptr, 0.0), -1);
  // With a valid index the record may be null; the sizes then come from the layer itself.
  EXPECT_EQ(net.GetInputVectorSizeOfLayer(0, nullptr), 6);
  EXPECT_EQ(net.GetOutputVectorSizeOfLayer(0, nullptr), 4);
}

TEST(NetworkSimulate, AFixed8LayerIsBuiltButDoesNotRun) {
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("q", 6, 3).DataType(LayerProto::FIXED8_32)).message(), ""), 0);
  // Configure accepts the type and puts conversions on both sides, so the refusal can only come
  // when the network runs.
  ASSERT_EQ(net.GetNumberOfLayers(), 3);
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<float, fixed8_32>>(net, 0)));
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<fixed8_32, float>>(net, 2)));
  std::vector<float> output;
  // The status is the same -3 that Configure gives for a layer kind it cannot build in the
  // requested type.
  EXPECT_EQ(net.Simulate(NetworkRamp(6), &output, 0.0), -3);
}

TEST(NetworkSimulate, MixedFixedPointTypesStopAtTheRefusedConversion) {
  MultiLayerPerceptron net;
  const auto model = NetworkModel()
                         .Add(NetworkDense("a", 6, 4).DataType(LayerProto::FIXED16_9))
                         .Add(NetworkDense("q", 4, 3).DataType(LayerProto::FIXED8_32));
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  // Two dense layers and three conversions: from float, between the two fixed-point types at index
  // 2, and back to float.
  ASSERT_EQ(net.GetNumberOfLayers(), 5);
  EXPECT_TRUE((NetworkLayerIs<LayerConvert<Fixed16<9>, fixed8_32>>(net, 2)));
  std::vector<float> output;
  EXPECT_EQ(net.Simulate(NetworkRamp(6), &output, 0.0), -3);
}

TEST(NetworkSimulate, StopwatchesCountEveryCall) {
  MultiLayerPerceptron net;
  // The counters are global and other tests in the process advance them, so only differences are
  // compared.
  const int64_t configured = gsw_MLP_Configure.activations.load();
  ASSERT_EQ(net.Configure(NetworkModel().Add(NetworkDense("a", 6, 4)).message(), ""), 0);
  EXPECT_EQ(gsw_MLP_Configure.activations.load() - configured, 1);
  // Read after Configure, so that the difference covers just the two runs below.
  const int64_t simulated = gsw_MLP_Simulate.activations.load();
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(NetworkRamp(6), &output, 0.0), 0);
  const std::vector<float> input = NetworkRamp(6);
  std::vector<float> out(4);
  ASSERT_EQ(net.ApplyLayers(0, 0, input.data(), out.data(), 6, nullptr, 0.0), 0);
  // One for Simulate and one for ApplyLayers: a whole run counts once, however it is carried out
  // inside.
  EXPECT_EQ(gsw_MLP_Simulate.activations.load() - simulated, 2);
}

}  // namespace
