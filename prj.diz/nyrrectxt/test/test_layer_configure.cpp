// Configure of the unidirectional recurrent layer (name copied, -3) and of the response
// normalisation (exactly two Bias values, shapes, apply range) for every numeric type, with the
// stopwatch that times the float and fixed8_32 instances.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layer_doubles.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_lstm.h"
#include "nyrrectxt/src/layer_response_norm.h"
#include "nyrrectxt/src/stopwatches.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::WithoutForwardPass;
using Info = DizRecogLayerInfo::AdditionalInfo;

// The response normalisation's own members, read through one interface for every type.
struct NormView {
  // The view owns the layer, and parameters reads it through a raw pointer. Moving the view is
  // fine because the layer itself stays where it is, but parameters must not be called once layer
  // is reset.
  std::unique_ptr<Perceptron::AbstractLayer> layer;
  std::function<std::vector<double>()> parameters;  // windowWidth, windowHeight, windowArea, alpha, beta
};

// One row per numeric type, with plain function pointers to the factory instances, so each test
// can loop over types that differ only in a template argument.
struct LayerTypeCase {
  const char* type;
  // True where Configure counts on the gsw_MLP_RN_Configure stopwatch; the tests expect no
  // activation at all for the Fixed16 types.
  bool timed;
  std::unique_ptr<Perceptron::AbstractLayer> (*lstm)();
  NormView (*norm)();
};

template <class T>
NormView MakeNorm() {
  auto layer = std::make_unique<WithoutForwardPass<Perceptron::LayerResponseNormalization<T>>>();
  // Taken before the move below: the braces are evaluated from left to right, so by the time the
  // lambda is built the unique_ptr is already empty. The concrete type is needed because the
  // window, alpha and beta are not read through AbstractLayer.
  auto* raw = layer.get();
  return {std::move(layer), [raw] {
            return std::vector<double>{double(raw->windowWidth), double(raw->windowHeight), double(raw->windowArea),
                                       raw->alpha, raw->beta};
          }};
}

template <class T>
std::unique_ptr<Perceptron::AbstractLayer> MakeLstm() {
  return std::make_unique<WithoutForwardPass<Perceptron::LayerLSTM<T>>>();
}

const LayerTypeCase kLayerTypes[] = {
    {"float", true, &MakeLstm<float>, &MakeNorm<float>},
    {"Fixed16<7>", false, &MakeLstm<Fixed16<7>>, &MakeNorm<Fixed16<7>>},
    {"Fixed16<8>", false, &MakeLstm<Fixed16<8>>, &MakeNorm<Fixed16<8>>},
    {"Fixed16<9>", false, &MakeLstm<Fixed16<9>>, &MakeNorm<Fixed16<9>>},
    {"Fixed16<10>", false, &MakeLstm<Fixed16<10>>, &MakeNorm<Fixed16<10>>},
    {"Fixed16<11>", false, &MakeLstm<Fixed16<11>>, &MakeNorm<Fixed16<11>>},
    {"fixed8_32", true, &MakeLstm<fixed8_32>, &MakeNorm<fixed8_32>},
};

// The name is checked and copied first. That is why a named message ends in -3 with the name set,
// while an unnamed one stops earlier with -1.
TEST(LstmConfigure, CopiesTheNameAndRefuses) {
  for (const LayerTypeCase& t : kLayerTypes) {
    const auto layer = t.lstm();
    EXPECT_EQ(layer->Configure(LayerMessage("lstm_a", LayerProto::BidirectionalLSTM), ""), -3) << t.type;
    EXPECT_EQ(layer->name, "lstm_a") << t.type;
    const auto unnamed = t.lstm();
    EXPECT_EQ(unnamed->Configure(LayerMessage("x", LayerProto::BidirectionalLSTM).WithoutName(), ""), -1) << t.type;
    EXPECT_EQ(unnamed->name, "") << t.type;
  }
}

// A complete, valid message that the refusal cases then spoil in one place each. Width and height
// differ in both the window and the dimensions, so a swapped pair would be noticed.
LayerMessage Norm() {
  return LayerMessage("rn", LayerProto::ResponseNormalization)
      .Bias({0.0001f, 0.75f})
      .Window(3, 5)
      .Channels(3)
      .Dim(6, 4)
      .ApplyRange(2, 9);
}

TEST(ResponseNormConfigure, ReadsItsParameters) {
  for (const LayerTypeCase& t : kLayerTypes) {
    NormView v = t.norm();
    // The stopwatch is shared by all layers, so the test compares the count before and after one
    // call.
    const int64_t before = Perceptron::gsw_MLP_RN_Configure.activations.load();
    ASSERT_EQ(v.layer->Configure(Norm(), "ignored"), 0) << t.type;
    EXPECT_EQ(Perceptron::gsw_MLP_RN_Configure.activations.load() - before, t.timed ? 1 : 0) << t.type;
    const Perceptron::AbstractLayer& l = *v.layer;
    EXPECT_EQ(l.name, "rn");
    EXPECT_EQ(l.inputWidth, 6);
    EXPECT_EQ(l.inputHeight, 4);
    EXPECT_EQ(l.outputWidth, 6);
    EXPECT_EQ(l.outputHeight, 4);
    EXPECT_EQ(l.inputChannels, 3);
    EXPECT_EQ(l.outputChannels, 3);
    EXPECT_EQ(l.applyStart, 2);
    EXPECT_EQ(l.applyEnd, 9);
    // The area is derived, 3 x 5 = 15. Alpha and beta are expected as widened floats, because
    // double(0.0001f) is not the same number as the literal 0.0001.
    EXPECT_EQ(v.parameters(), (std::vector<double>{3, 5, 15, double(0.0001f), double(0.75f)})) << t.type;
    // The configured layer sizes a 6 x 4 x 3 input as 6 x 4 with its channel count.
    Info info{};
    // The layer's own shape has to go into the zeroed record first, since the output shape and the
    // vector size of 6 x 4 x 3 = 72 are then worked out from that record.
    v.layer->FillAdditionalInfo(info);
    v.layer->FillOutputShapeInfo(info);
    EXPECT_EQ(info.outputWidth, 6);
    EXPECT_EQ(info.outputHeight, 4);
    EXPECT_EQ(info.outputChannels, 3);
    EXPECT_EQ(v.layer->GetOutputVectorSize(&info), 72);
  }
}

TEST(ResponseNormConfigure, AbsentFieldsCountAsZeroAndTheRangeAsWhole) {
  for (const LayerTypeCase& t : kLayerTypes) {
    NormView v = t.norm();
    // Bias is the one setting given besides the name. A missing window or shape is thus no error:
    // it leaves zeros, while the missing apply range reads as -1 at both ends.
    ASSERT_EQ(v.layer->Configure(LayerMessage("bare", LayerProto::ResponseNormalization).Bias({1.0f, 2.0f}), ""), 0);
    EXPECT_EQ(v.layer->inputWidth, 0) << t.type;
    EXPECT_EQ(v.layer->outputHeight, 0) << t.type;
    EXPECT_EQ(v.layer->outputChannels, 0) << t.type;
    EXPECT_EQ(v.layer->applyStart, -1) << t.type;
    EXPECT_EQ(v.layer->applyEnd, -1) << t.type;
    EXPECT_EQ(v.parameters(), (std::vector<double>{0, 0, 0, 1.0, 2.0})) << t.type;
  }
}

// One spoiled message and the name the layer should carry after refusing it.
struct Refusal {
  const char* what;
  LayerMessage message;
  const char* name_after;  // the name is copied before the Bias check
};

// 65536 x 65536 is 2^32, which would wrap to 0 in 32 bits and pass for an empty window, so the
// area has to be checked in a wider type or before multiplying. A side of -3 is refused as well.
TEST(ResponseNormConfigure, RefusesWithMinusOne) {
  const Refusal refusals[] = {
      {"no name", Norm().WithoutName(), ""},
      {"three Bias values", Norm().Bias({1.0f, 2.0f, 3.0f}), "rn"},
      {"one Bias value", Norm().Bias({1.0f}), "rn"},
      {"no Bias", Norm().Bias({}), "rn"},
      {"a window area beyond int32", Norm().Window(65536, 65536), "rn"},
      {"a negative window side", Norm().Window(-3, 5), "rn"},
  };
  for (const LayerTypeCase& t : kLayerTypes)
    for (const Refusal& r : refusals) {
      // A new layer for each message, so that nothing left by an earlier refusal can hide or fake
      // a change.
      NormView v = t.norm();
      const int64_t before = Perceptron::gsw_MLP_RN_Configure.activations.load();
      EXPECT_EQ(v.layer->Configure(r.message, ""), -1) << t.type << ": " << r.what;
      EXPECT_EQ(v.layer->name, r.name_after) << t.type << ": " << r.what;
      EXPECT_EQ(v.layer->inputChannels, 0) << t.type << ": " << r.what;
      // Apart from the name, the members checked here are still zero, so a refusal does not leave
      // a half-read window or a lone alpha behind.
      EXPECT_EQ(v.parameters(), (std::vector<double>{0, 0, 0, 0, 0})) << t.type << ": " << r.what;
      // Refused calls count too, even the one without a name, so for the timed types the stopwatch
      // must start before the first check.
      EXPECT_EQ(Perceptron::gsw_MLP_RN_Configure.activations.load() - before, t.timed ? 1 : 0) << t.type;
    }
}

}  // namespace
