// The activation layer for every numeric type: Configure (function codes, required fields,
// defaults, shape, apply range, stopwatch) and Apply (record rules, missing pointers, the scale
// of fixed8_32, SOFTMAX through the layer).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/layer_neuron.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using Perceptron::AbstractLayer;
using Perceptron::LayerFunctionParameters;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Runs the activation layer's checks over a table of element types, so one test body covers float,
// five Fixed16 formats and fixed8_32. An entry pairs a factory, which hands the layer out as an
// AbstractLayer, with an accessor that casts it back to reach its function parameters. The
// Configure tests read those parameters, the base class fields and the rise of a global activation
// counter. The Apply tests configure a layer first, then pass a record with the shape and inspect
// the output bytes and the record.
struct NeuronType {
  const char* name;
  int element_bytes;
  std::unique_ptr<AbstractLayer> (*make)();
  LayerFunctionParameters& (*function)(AbstractLayer&);
};

// Both lambdas must stay without captures, since only then do they convert to the plain function
// pointers of the entry; T is fixed inside them instead.
template <class T>
NeuronType TypeOf(const char* name) {
  return {name, static_cast<int>(sizeof(T)),
          [] { return std::unique_ptr<AbstractLayer>(new Perceptron::LayerNeuron<T>); },
          [](AbstractLayer& l) -> LayerFunctionParameters& {
            // The cast is unchecked and holds only for a layer made by the same entry's factory.
            return static_cast<Perceptron::LayerNeuron<T>&>(l).function;
          }};
}

const NeuronType kNeuronTypes[] = {
    TypeOf<float>("float"),           TypeOf<Fixed16<7>>("Fixed16<7>"),   TypeOf<Fixed16<8>>("Fixed16<8>"),
    TypeOf<Fixed16<9>>("Fixed16<9>"), TypeOf<Fixed16<10>>("Fixed16<10>"), TypeOf<Fixed16<11>>("Fixed16<11>"),
    TypeOf<fixed8_32>("fixed8_32")};

// Sets the name and the function and nothing else, so the remaining fields show their defaults
// after Configure.
LayerMessage Neuron(LayerProto::NeuronFunctionType function) {
  return LayerMessage("act", LayerProto::Neuron).Function(function);
}

TEST(NeuronConfigure, MapsTheModelsFunctionsToCodes) {
  const struct {
    LayerProto::NeuronFunctionType function;
    int32_t code;
  } kCodes[] = {{LayerProto::TANH, 0},    {LayerProto::TANHZ, 1},   {LayerProto::IDENTITY, 2}, {LayerProto::EXP, 3},
                {LayerProto::LOG, 4},     {LayerProto::SIGMOID, 5}, {LayerProto::RBF, 6},      {LayerProto::RELU, 7},
                {LayerProto::SOFTMAX, 8}, {LayerProto::BRELU, 9},   {LayerProto::SYMRELU, 11}, {LayerProto::RATIO, 12},
                {LayerProto::ABS, 13}};
  for (const NeuronType& t : kNeuronTypes)
    for (const auto& c : kCodes) {
      // A new layer for each pair keeps a code left by an earlier Configure from passing the
      // check.
      const auto layer = t.make();
      ASSERT_EQ(layer->Configure(Neuron(c.function), ""), 0) << t.name;
      EXPECT_EQ(t.function(*layer).functionCode, c.code) << t.name << " model value " << c.function;
      Info info{};
      // -5 is no code of the table, so a FillAdditionalInfo that writes nothing fails below.
      info.neuronFunction = -5;
      layer->FillAdditionalInfo(info);
      EXPECT_EQ(info.neuronFunction, c.code) << t.name;
    }
}

TEST(NeuronConfigure, DefaultsShapeAndApplyRange) {
  for (const NeuronType& t : kNeuronTypes) {
    const auto layer = t.make();
    // The counter is global and other tests raise it too, so only the difference across the call
    // means anything.
    const int64_t before = Perceptron::gsw_MLP_N_Configure.activations.load();
    ASSERT_EQ(layer->Configure(Neuron(LayerProto::IDENTITY), "ignored"), 0);
    EXPECT_EQ(Perceptron::gsw_MLP_N_Configure.activations.load() - before, 1) << t.name;
    const LayerFunctionParameters& f = t.function(*layer);
    // With these defaults IDENTITY, which computes a x + b, gives its input back.
    EXPECT_EQ(f.alpha, 1.0);
    EXPECT_EQ(f.a, 1.0f);
    EXPECT_EQ(f.b, 0.0f);
    EXPECT_EQ(layer->name, "act");
    // A configured layer without dimensions holds -1 here, while a refused one still holds 0.
    for (int32_t member : {layer->inputWidth, layer->inputHeight, layer->outputWidth, layer->outputHeight,
                           layer->inputChannels, layer->outputChannels})
      EXPECT_EQ(member, -1) << t.name;
    EXPECT_EQ(layer->applyStart, -1);
    EXPECT_EQ(layer->applyEnd, -1);

    LayerMessage full = Neuron(LayerProto::RATIO).ApplyRange(3, 11);
    full.mutable_message().set_alpha(0.1f);
    full.mutable_message().set_a(2.5f);
    full.mutable_message().set_b(-4.0f);
    const auto other = t.make();
    ASSERT_EQ(other->Configure(full, ""), 0);
    // The model value is a float widened to double, about 0.1000000015, so a comparison with the
    // double 0.1 would fail.
    EXPECT_EQ(t.function(*other).alpha, static_cast<double>(0.1f)) << t.name;
    EXPECT_EQ(t.function(*other).a, 2.5f);
    EXPECT_EQ(t.function(*other).b, -4.0f);
    EXPECT_EQ(other->applyStart, 3);
    EXPECT_EQ(other->applyEnd, 11);
    // Each end of the range has its own default: a start of 5 without an end leaves the end at -1.
    LayerMessage start_only = Neuron(LayerProto::RELU);
    start_only.mutable_message().set_applystart(5);
    const auto third = t.make();
    ASSERT_EQ(third->Configure(start_only, ""), 0);
    EXPECT_EQ(third->applyStart, 5);
    EXPECT_EQ(third->applyEnd, -1);
  }
}

TEST(NeuronConfigure, RefusesWithoutNameOrFunction) {
  for (const NeuronType& t : kNeuronTypes) {
    const auto unnamed = t.make();
    const int64_t before = Perceptron::gsw_MLP_N_Configure.activations.load();
    // SOFTMAX has code 8, so a function taken over before the name check would show as 8 instead
    // of 0. The refused call is still counted.
    EXPECT_EQ(unnamed->Configure(Neuron(LayerProto::SOFTMAX).WithoutName(), ""), -1) << t.name;
    EXPECT_EQ(Perceptron::gsw_MLP_N_Configure.activations.load() - before, 1) << t.name;
    EXPECT_EQ(unnamed->name, "");
    EXPECT_EQ(t.function(*unnamed).functionCode, 0);
    EXPECT_EQ(unnamed->inputWidth, 0);

    const auto without_function = t.make();
    EXPECT_EQ(without_function->Configure(LayerMessage("named", LayerProto::Neuron), ""), -1) << t.name;
    // The name is stored before the function is looked for, so this refusal leaves a partly filled
    // layer, unlike the one above.
    EXPECT_EQ(without_function->name, "named");
    EXPECT_EQ(t.function(*without_function).functionCode, 0);
    EXPECT_EQ(without_function->inputWidth, 0);
  }
}

TEST(NeuronApply, RecordRulesAndMissingPointers) {
  for (const NeuronType& t : kNeuronTypes) {
    const auto layer = t.make();
    ASSERT_EQ(layer->Configure(Neuron(LayerProto::RELU), ""), 0);
    // Six elements of the widest type need 24 bytes. Bytes of 0x11 form a positive number in each
    // type, which RELU passes on, so a written byte differs from the 0x22 marker.
    std::vector<unsigned char> in(6 * 4, 0x11), out(6 * 4, 0x22);
    Info info{};
    info.inputWidth = 3;
    info.inputHeight = 2;
    info.inputChannels = 1;
    info.scale = 0.5f;
    info.zeroPoint = 9;
    const Info before = info;
    // Calls refused for a null pointer count as activations too, hence the expected rise of 3.
    const int64_t applied = Perceptron::gsw_MLP_N_Apply.activations.load();
    EXPECT_EQ(layer->Apply(nullptr, out.data(), nullptr, &info, 0.0), -1);
    EXPECT_EQ(layer->Apply(in.data(), nullptr, nullptr, &info, 0.0), -1);
    EXPECT_EQ(layer->Apply(in.data(), out.data(), nullptr, nullptr, 0.0), -1);
    EXPECT_EQ(Perceptron::gsw_MLP_N_Apply.activations.load() - applied, 3) << t.name;
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << t.name;
    EXPECT_EQ(out, std::vector<unsigned char>(24, 0x22)) << t.name;

    // Only the record's element count is written; scale and zero point stay.
    ASSERT_EQ(layer->Apply(in.data(), out.data(), nullptr, &info, 0.0), 0);
    EXPECT_EQ(info.outputWidth, 3);
    EXPECT_EQ(info.outputHeight, 2);
    EXPECT_EQ(info.outputChannels, 1);
    EXPECT_EQ(info.scale, 0.5f);
    EXPECT_EQ(info.zeroPoint, 9);
    // 24 bytes for the four-byte types and 12 for Fixed16, where the second half of the buffer
    // must keep its marker.
    const size_t written = 6 * static_cast<size_t>(t.element_bytes);
    // Comparing the two conditions checks both sides at once: bytes below the limit must have
    // changed and bytes from it on must not.
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i] == 0x22, i >= written) << t.name << " byte " << i;

    // An empty record evaluates nothing and still copies the shape.
    Info empty{};
    empty.inputWidth = 5;
    empty.inputHeight = 0;
    empty.inputChannels = 2;
    std::vector<unsigned char> untouched(24, 0x33);
    EXPECT_EQ(layer->Apply(in.data(), untouched.data(), nullptr, &empty, 0.0), 0);
    EXPECT_EQ(empty.outputWidth, 5);
    EXPECT_EQ(empty.outputHeight, 0);
    EXPECT_EQ(empty.outputChannels, 2);
    EXPECT_EQ(untouched, std::vector<unsigned char>(24, 0x33));
  }
}

TEST(NeuronApply, SoftmaxGainAndTheQuantisedScale) {
  // float SOFTMAX through the layer: the double argument is the gain, and the input is rewritten.
  Perceptron::LayerNeuron<float> softmax;
  ASSERT_EQ(softmax.Configure(Neuron(LayerProto::SOFTMAX), ""), 0);
  std::vector<float> in = {1, 2, 3}, out(3);
  Info info{};
  info.inputWidth = 3;
  info.inputHeight = info.inputChannels = 1;
  ASSERT_EQ(softmax.Apply(in.data(), out.data(), nullptr, &info, 2.0), 0);
  // The differences to the maximum are -2, -1 and 0; the gain doubles them, so the last output is
  // 1 / (1 + e^-2 + e^-4), about 0.86681.
  EXPECT_NEAR(out[2], 0.8668133, 1e-7);
  // The input keeps the differences without the gain; with it the values would be -4, -2 and 0.
  EXPECT_EQ(in, (std::vector<float>{-2, -1, 0}));

  // fixed8_32 evaluates in the record's scale and leaves it as it was.
  Perceptron::LayerNeuron<fixed8_32> brelu;
  ASSERT_EQ(brelu.Configure(Neuron(LayerProto::BRELU), ""), 0);
  std::vector<fixed8_32> units = {{10}, {3}, {-2}}, results(3);
  // The shape of 3 x 1 x 1 is still in the record from the softmax call; only the scale is new.
  info.scale = 0.25f;
  ASSERT_EQ(brelu.Apply(units.data(), results.data(), nullptr, &info, 0.0), 0);
  // At scale 0.25 the raw 10 means 2.5, which is cut to 1 and stored as 4 units; 3 means 0.75 and
  // passes; -2 is negative and becomes 0.
  EXPECT_EQ(results[0].value, 4);
  EXPECT_EQ(results[1].value, 3);
  EXPECT_EQ(results[2].value, 0);
  EXPECT_EQ(info.scale, 0.25f);
}

}  // namespace
