// Apply of the recurrent layers: how the bidirectional layer joins its directions, its argument
// checks and what it leaves untouched, a direction's own Apply, and the reuse of working memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "lstm_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_lstm.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "test-support/page-faults.h"

namespace {

using Info = Perceptron::AbstractLayer::Info;
using nn_test::DirectionTable;

Info SequenceInputRecord(int width, int height) {
  Info info;
  std::memset(&info, 0x7B, sizeof info);  // every field a known value
  info.inputWidth = width;
  info.inputHeight = height;
  info.inputChannels = 1;
  return info;
}

bool SameRecord(const Info& a, const Info& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A direction alone, configured from its table.
template <class T>
void ConfigureDirection(Perceptron::LayerLSTM<T>& layer, const DirectionTable& d) {
  const qx::yajl::Parser parser(nn_test::BlstmJson(d, d), "");
  ASSERT_EQ(layer.ConfigureFromJSON(parser.GetRoot()["lstm_forward"]), 0);
  ASSERT_TRUE(layer.IsConsistent());
}

TEST(BlstmApply, JoinsBothDirectionsStepByStep) {
  const DirectionTable forward = nn_test::RandomDirection("f", {3, 4, 8}, 1);
  const DirectionTable backward = nn_test::RandomDirection("b", {3, 4, 5, true}, 2);
  Perceptron::LayerBidirectionalLSTM<float> layer;
  ASSERT_EQ(layer.Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  const std::vector<float> input = nn_test::RandomInput(12, 3);
  std::vector<float> out(80, -99.0f), fw(24), bw(15);
  Info info = SequenceInputRecord(4, 3);
  Info expected = info;
  expected.outputWidth = 13;
  expected.outputHeight = 3;
  expected.outputChannels = 1;
  ASSERT_EQ(layer.Apply(const_cast<float*>(input.data()), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_TRUE(SameRecord(info, expected)) << "only the output shape is written";
  ASSERT_EQ(layer.lstm_forward.ApplyEffective(input.data(), 12, fw.data(), 24), 0);
  ASSERT_EQ(layer.lstm_backward.ApplyEffective(input.data(), 12, bw.data(), 15), 0);
  for (int t = 0; t < 3; ++t) {
    for (int k = 0; k < 13; ++k) {
      const float want = k < 8 ? fw[static_cast<size_t>(t * 8 + k)] : bw[static_cast<size_t>(t * 5 + k - 8)];
      EXPECT_EQ(out[static_cast<size_t>(t * 13 + k)], want) << "step " << t << " value " << k;
    }
  }
  // 39 values, then zeros up to the announced 78.
  EXPECT_EQ(layer.GetOutputVectorSize(&info), 78);
  for (size_t k = 39; k < 78; ++k) EXPECT_EQ(out[k], 0.0f) << k;
  EXPECT_EQ(out[78], -99.0f);
  // The backward direction starts at the last step: the backward half of the last row is the
  // state it forms first, which a one-step run over the last input alone gives too.
  DirectionTable last_only = backward;
  last_only.sequence_length = 1;
  Perceptron::LayerLSTM<float> single;
  ConfigureDirection(single, last_only);
  std::vector<float> first_state(5);
  ASSERT_EQ(single.ApplyEffective(input.data() + 8, 4, first_state.data(), 5), 0);
  for (int u = 0; u < 5; ++u) EXPECT_EQ(out[static_cast<size_t>(2 * 13 + 8 + u)], first_state[static_cast<size_t>(u)]);
}

TEST(BlstmApply, RefusalsLeaveOutputAndRecordUntouched) {
  const DirectionTable forward = nn_test::RandomDirection("f", {3, 4, 2}, 4);
  const DirectionTable backward = nn_test::RandomDirection("b", {3, 4, 1, true}, 5);
  std::vector<float> input(12, 0.5f), out(18, -1.0f);
  const struct {
    const char* what;
    const char* type;
    int width, height;
    bool null_input, null_output, null_record;
    int status;
  } kCases[] = {
      {"one value short", "float", 11, 1, false, false, false, -1},
      {"one value more", "float", 13, 1, false, false, false, -1},
      {"steps and inputs swapped count the same", "float", 3, 4, false, false, false, 0},
      {"a negative width", "float", -4, -3, false, false, false, -1},
      {"null input", "float", 4, 3, true, false, false, -1},
      {"null output", "float", 4, 3, false, true, false, -1},
      {"null record", "float", 4, 3, false, false, true, -1},
      {"fixed8_32 has no pass", "fixed8_32", 4, 3, false, false, false, -3},
      {"fixed8_32, size mismatch first", "fixed8_32", 4, 2, false, false, false, -1},
  };
  for (const auto& c : kCases) {
    const auto layer = nn_test::MakeBidirectional(c.type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    std::vector<float> o = out;
    Info info = SequenceInputRecord(c.width, c.height);
    const Info before = info;
    EXPECT_EQ(layer->Apply(c.null_input ? nullptr : input.data(), c.null_output ? nullptr : o.data(), nullptr,
                           c.null_record ? nullptr : &info, 0.0),
              c.status)
        << c.what;
    if (c.status == 0) continue;
    EXPECT_EQ(o, out) << c.what;
    if (c.status == -1) {
      EXPECT_TRUE(SameRecord(info, before)) << c.what;
    }
  }
}

TEST(BlstmApply, OutputWrittenOnlyWhenBothDirectionsRan) {
  const DirectionTable d = nn_test::RandomDirection("f", {3, 2, 2}, 6);
  Perceptron::LayerBidirectionalLSTM<Fixed16<9>> layer;
  ASSERT_EQ(layer.Configure(nn_test::BlstmLayer(d, d), ""), 0);
  // The backward direction made inconsistent after the layer was configured.
  std::string json = nn_test::BlstmJson(d, d);
  const size_t at = json.find("\"hid_init\": \"1 2");
  ASSERT_NE(at, std::string::npos);
  json.replace(at, 16, "\"hid_init\": \"2 1");  // a column instead of a row
  const qx::yajl::Parser parser(json, "");
  ASSERT_EQ(layer.lstm_backward.ConfigureFromJSON(parser.GetRoot()["lstm_forward"]), 0);
  std::vector<int16_t> input(6, 100), out(24, 77);
  Info info = SequenceInputRecord(2, 3);
  EXPECT_EQ(layer.Apply(input.data(), out.data(), nullptr, &info, 0.0), -7);
  EXPECT_EQ(out, std::vector<int16_t>(24, 77));
  // A direction of more units than the layer was configured with would write past the output.
  const qx::yajl::Parser wider(nn_test::BlstmJson(nn_test::RandomDirection("w", {3, 2, 5}, 7), d), "");
  ASSERT_EQ(layer.lstm_backward.ConfigureFromJSON(wider.GetRoot()["lstm_forward"]), 0);
  ASSERT_TRUE(layer.lstm_backward.IsConsistent());
  info = SequenceInputRecord(2, 3);
  EXPECT_EQ(layer.Apply(input.data(), out.data(), nullptr, &info, 0.0), -7);
  EXPECT_EQ(out, std::vector<int16_t>(24, 77));
}

TEST(BlstmApply, NoStepsWriteNothing) {
  const DirectionTable d = nn_test::RandomDirection("f", {0, 3, 2}, 7);
  for (const char* type : {"float", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(d, d), ""), 0);
    float input = 1.0f, out = -5.0f;
    Info info = SequenceInputRecord(3, 0);
    EXPECT_EQ(layer->Apply(&input, &out, nullptr, &info, 0.0), 0) << type;
    EXPECT_EQ(out, -5.0f) << type;
    EXPECT_EQ(info.outputWidth, 4);
    EXPECT_EQ(info.outputHeight, 0);
  }
}

// Directions without inputs run on their biases and recurrence alone; their empty input weights
// are never addressed (the sanitizers check that).
TEST(BlstmApply, NoInputsRunOnTheRecurrence) {
  const DirectionTable d = nn_test::RandomDirection("f", {3, 0, 2}, 12);
  for (const char* type : {"float", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(d, d), ""), 0) << type;
    float input = 1.0f;
    std::vector<float> out(24, -5.0f);  // room for the announced size, both directions' widths
    Info info = SequenceInputRecord(0, 3);
    EXPECT_EQ(layer->Apply(&input, out.data(), nullptr, &info, 0.0), 0) << type;
    EXPECT_EQ(info.outputWidth, 4) << type;
    EXPECT_EQ(info.outputHeight, 3) << type;
    for (int k = 0; k < 12; ++k) EXPECT_NE(out[static_cast<size_t>(k)], -5.0f) << type << " value " << k;
  }
}

TEST(BlstmApply, EveryNumericTypeReportsTheLayersShape) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 3, 3}, 8);
  const DirectionTable backward = nn_test::RandomDirection("b", {2, 3, 5, true}, 9);
  for (const char* type : {"float", "Fixed16<7>", "Fixed16<8>", "Fixed16<9>", "Fixed16<10>", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    std::vector<float> out;
    EXPECT_EQ(nn_test::RunBidirectional(*layer, type, nn_test::RandomInput(6, 10), out), 0) << type;
    EXPECT_EQ(out.size(), 16u) << type;
    Info info = SequenceInputRecord(3, 2);
    layer->FillOutputShapeInfo(info);
    EXPECT_EQ(info.outputWidth, 8);
    EXPECT_GE(layer->GetOutputVectorSize(&info), 16) << "room for what Apply writes";
  }
}

TEST(LstmApply, OneDirection) {
  const DirectionTable d = nn_test::RandomDirection("f", {4, 3, 2, true, true}, 11);
  Perceptron::LayerLSTM<float> layer;
  ConfigureDirection(layer, d);
  const std::vector<float> input = nn_test::RandomInput(12, 12);
  std::vector<float> out(8, 0.0f), effective(8, 0.0f), partial(3, -2.0f);
  Info info = SequenceInputRecord(3, 4);
  ASSERT_EQ(layer.Apply(const_cast<float*>(input.data()), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_EQ(info.outputWidth, 2);
  EXPECT_EQ(info.outputHeight, 4);
  EXPECT_EQ(info.outputChannels, 1);
  ASSERT_EQ(layer.ApplyEffective(input.data(), 12, effective.data(), 8), 0);
  EXPECT_EQ(out, effective);
  // A shorter output view receives the first values of the result only.
  ASSERT_EQ(layer.ApplyEffective(input.data(), 12, partial.data(), 3), 0);
  EXPECT_EQ(partial, std::vector<float>(effective.begin(), effective.begin() + 3));
  EXPECT_EQ(layer.ApplyEffective(input.data(), 11, effective.data(), 8), -1) << "a short input";
  Info wrong = SequenceInputRecord(3, 3);
  const Info before = wrong;
  EXPECT_EQ(layer.Apply(const_cast<float*>(input.data()), out.data(), nullptr, &wrong, 0.0), -1);
  EXPECT_TRUE(SameRecord(wrong, before));
  Perceptron::LayerLSTM<fixed8_32> quantised;
  std::vector<fixed8_32> q_in(12, fixed8_32{1}), q_out(8, fixed8_32{9});
  ConfigureDirection(quantised, d);
  Info q_info = SequenceInputRecord(3, 4);
  EXPECT_EQ(quantised.Apply(q_in.data(), q_out.data(), nullptr, &q_info, 0.0), -3);
  for (const fixed8_32& v : q_out) EXPECT_EQ(v.value, 9);
  const Perceptron::LayerLSTM<float> unconfigured;
  Info empty = SequenceInputRecord(0, 0);
  EXPECT_EQ(unconfigured.Apply(out.data(), out.data(), nullptr, &empty, 0.0), -7);
}

TEST(BlstmApply, RepeatedCallsReuseTheirWorkingMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts of the sanitizer's allocator";
  const DirectionTable forward = nn_test::RandomDirection("f", {40, 32, 64}, 13);
  const DirectionTable backward = nn_test::RandomDirection("b", {40, 32, 64, true}, 14);
  for (const char* type : {"float", "Fixed16<10>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    std::vector<float> in(40 * 32, 0.25f), out(40 * 256);  // as bytes, wide enough for every type
    const long faults = tro_test::FaultsAfterWarmUp([&] {
      Info info = SequenceInputRecord(32, 40);
      layer->Apply(in.data(), out.data(), nullptr, &info, 0.0);
    });
    EXPECT_LT(faults, tro_test::kRepeatedCalls) << type;
  }
}

}  // namespace

namespace {

nn_test::ModelMessage BlstmModel(const DirectionTable& forward, const DirectionTable& backward,
                                 nn_test::LayerProto::DataType type) {
  return nn_test::ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab")
      .Add(nn_test::BlstmLayer(forward, backward).DataType(type));
}

TEST(BlstmNetwork, RunsInAChain) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 4, 3}, 15);
  const DirectionTable backward = nn_test::RandomDirection("b", {2, 4, 2, true}, 16);
  const std::vector<float> input = nn_test::RandomInput(8, 17);
  Perceptron::LayerBidirectionalLSTM<float> alone;
  ASSERT_EQ(alone.Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  std::vector<float> expected;
  ASSERT_EQ(nn_test::RunBidirectional(alone, "float", input, expected), 0);
  Perceptron::MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(BlstmModel(forward, backward, nn_test::LayerProto::REAL32).message(), ""), 0);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(input, &output, 0.0), 0);
  ASSERT_EQ(output.size(), 20u) << "the announced count";
  EXPECT_EQ(std::vector<float>(output.begin(), output.begin() + 10), expected);
  EXPECT_EQ(std::vector<float>(output.begin() + 10, output.end()), std::vector<float>(10, 0.0f));
  // Fixed16<10> between conversions: near float.
  Perceptron::MultiLayerPerceptron fixed;
  ASSERT_EQ(fixed.Configure(BlstmModel(forward, backward, nn_test::LayerProto::FIXED16_10).message(), ""), 0);
  ASSERT_EQ(fixed.Simulate(input, &output, 0.0), 0);
  for (size_t k = 0; k < 10; ++k) EXPECT_NEAR(output[k], expected[k], 0.02) << k;
  // fixed8_32 builds and refuses to run.
  Perceptron::MultiLayerPerceptron quantised;
  ASSERT_EQ(quantised.Configure(BlstmModel(forward, backward, nn_test::LayerProto::FIXED8_32).message(), ""), 0);
  EXPECT_EQ(quantised.Simulate(input, &output, 0.0), -3);
}

TEST(BlstmNetwork, ConfigurationFailures) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 4, 3}, 18);
  const DirectionTable other_length = nn_test::RandomDirection("b", {3, 4, 2, true}, 19);
  Perceptron::MultiLayerPerceptron net;
  EXPECT_EQ(net.Configure(BlstmModel(forward, other_length, nn_test::LayerProto::REAL32).message(), ""), -7);
  nn_test::ModelMessage not_json(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab");
  not_json.Add(nn_test::LayerMessage("{\"lstm_forward\": ", nn_test::LayerProto::BidirectionalLSTM));
  EXPECT_EQ(net.Configure(not_json.message(), ""), -1) << "the reader's exception becomes -1";
}

}  // namespace
