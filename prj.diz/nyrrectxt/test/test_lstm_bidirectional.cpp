// Apply of the recurrent layers: how the bidirectional layer joins its directions, its argument
// checks and what it leaves untouched, a direction's own Apply, and the reuse of working memory;
// the layer in a network and as the last layer of a recogniser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "lstm_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_lstm.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "recognizer_support.h"
#include "test-support/page-faults.h"

namespace {

using Info = Perceptron::AbstractLayer::Info;
using nn_test::DirectionTable;

// Builds an input record whose bytes, output fields and padding included, hold a fixed pattern. A
// field that a layer writes, or fails to write, then shows when the record is compared with a
// copy.
Info SequenceInputRecord(int width, int height) {
  Info info;
  std::memset(&info, 0x7B, sizeof info);  // every field a known value
  info.inputWidth = width;
  info.inputHeight = height;
  info.inputChannels = 1;
  return info;
}

// Compares raw bytes, padding included, so both records should stem from the same filled record;
// two records set field by field could differ in their padding alone.
bool SameRecord(const Info& a, const Info& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A direction alone, configured from its table.
template <class T>
void ConfigureDirection(Perceptron::LayerLSTM<T>& layer, const DirectionTable& d) {
  // The same table stands on both sides of a bidirectional JSON text, because the direction's
  // object is cut out of that text; only lstm_forward is read.
  const qx::yajl::Parser parser(nn_test::BlstmJson(d, d), "");
  // The ASSERT macros return without a value, so this helper has to be void and fill a layer the
  // caller owns. A failure ends the helper, not the calling test.
  ASSERT_EQ(layer.ConfigureFromJSON(parser.GetRoot()["lstm_forward"]), 0);
  ASSERT_TRUE(layer.IsConsistent());
}

// Runs the joined layer, then each of its directions alone on the same input. Both results come
// from the same weights and the same pass, so the values are compared for exact equality.
TEST(BlstmApply, JoinsBothDirectionsStepByStep) {
  // A shape reads steps, inputs, units, then the flags for backwards and for peepholes. Here 3
  // steps of 4 inputs take 12 input values, and 8 + 5 units make an output row 13 wide.
  const DirectionTable forward = nn_test::RandomDirection("f", {3, 4, 8}, 1);
  const DirectionTable backward = nn_test::RandomDirection("b", {3, 4, 5, true}, 2);
  Perceptron::LayerBidirectionalLSTM<float> layer;
  ASSERT_EQ(layer.Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  const std::vector<float> input = nn_test::RandomInput(12, 3);
  // The result takes 3 x 13 = 39 places of the 80; the other 41 keep the filler -99 and show a
  // write past the end.
  std::vector<float> out(80, -99.0f), fw(24), bw(15);
  Info info = SequenceInputRecord(4, 3);
  // Copied before the call and changed in the three output fields only, so a write to another
  // field of the record makes the comparison fail.
  Info expected = info;
  expected.outputWidth = 13;
  expected.outputHeight = 3;
  expected.outputChannels = 1;
  ASSERT_EQ(layer.Apply(const_cast<float*>(input.data()), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_TRUE(SameRecord(info, expected)) << "only the output shape is written";
  // ApplyEffective takes counts instead of a record: 12 values in, and 3 x 8 = 24 or 3 x 5 = 15
  // values out, with step t at row t for both directions.
  ASSERT_EQ(layer.lstm_forward.ApplyEffective(input.data(), 12, fw.data(), 24), 0);
  ASSERT_EQ(layer.lstm_backward.ApplyEffective(input.data(), 12, bw.data(), 15), 0);
  for (int t = 0; t < 3; ++t) {
    for (int k = 0; k < 13; ++k) {
      // Each row holds the forward units first and the backward units after them. For t = 1 and k
      // = 10, out[23] must be bw[7], which is unit 2 of the backward direction at step 1.
      const float want = k < 8 ? fw[static_cast<size_t>(t * 8 + k)] : bw[static_cast<size_t>(t * 5 + k - 8)];
      EXPECT_EQ(out[static_cast<size_t>(t * 13 + k)], want) << "step " << t << " value " << k;
    }
  }
  // The announced count is what was written: 39 values, nothing after them.
  EXPECT_EQ(layer.GetOutputVectorSize(&info), 39);
  for (size_t k = 39; k < out.size(); ++k) EXPECT_EQ(out[k], -99.0f) << k;
  // The backward direction starts at the last step: the backward half of the last row is the
  // state it forms first, which a one-step run over the last input alone gives too.
  DirectionTable last_only = backward;
  // Only the step count changes. The weights and initial states are sized by inputs and units, so
  // they fit a one-step run as they are.
  last_only.sequence_length = 1;
  Perceptron::LayerLSTM<float> single;
  ConfigureDirection(single, last_only);
  std::vector<float> first_state(5);
  // Step 2 of 4 inputs each begins at value 8, so this view holds the last input alone.
  ASSERT_EQ(single.ApplyEffective(input.data() + 8, 4, first_state.data(), 5), 0);
  for (int u = 0; u < 5; ++u) EXPECT_EQ(out[static_cast<size_t>(2 * 13 + 8 + u)], first_state[static_cast<size_t>(u)]);
}

// Each case must give its status and leave the output as it was; for status -1 the record must
// stay unchanged too. The layer wants 3 steps of 4 inputs, that is 12 values.
TEST(BlstmApply, RefusalsLeaveOutputAndRecordUntouched) {
  const DirectionTable forward = nn_test::RandomDirection("f", {3, 4, 2}, 4);
  const DirectionTable backward = nn_test::RandomDirection("b", {3, 4, 1, true}, 5);
  std::vector<float> input(12, 0.5f), out(18, -1.0f);
  // The cases fix the order and extent of the checks. Width 3 by height 4 passes because its
  // product is 12, while -4 by -3 has the same product and is refused, so the product alone does
  // not decide. For fixed8_32 a size of 8 gives -1 and a size of 12 gives -3, so the size check
  // comes before the refusal of the type.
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
    // A fresh copy for each case, so that the output of the one accepted case cannot reach the
    // comparison of a later one.
    std::vector<float> o = out;
    Info info = SequenceInputRecord(c.width, c.height);
    const Info before = info;
    EXPECT_EQ(layer->Apply(c.null_input ? nullptr : input.data(), c.null_output ? nullptr : o.data(), nullptr,
                           c.null_record ? nullptr : &info, 0.0),
              c.status)
        << c.what;
    // The accepted case writes output and shape, so the checks for untouched data below do not
    // apply to it.
    if (c.status == 0) continue;
    EXPECT_EQ(o, out) << c.what;
    // For -3 only the output is compared; this test demands nothing of the record in that case.
    if (c.status == -1) {
      EXPECT_TRUE(SameRecord(info, before)) << c.what;
    }
  }
}

// Swaps the backward direction behind the configured layer's back, first for an inconsistent one
// and then for one of another width. The forward direction stays valid throughout, so an unchanged
// output shows that its result is not written ahead of the other's.
TEST(BlstmApply, OutputWrittenOnlyWhenBothDirectionsRan) {
  const DirectionTable d = nn_test::RandomDirection("f", {3, 2, 2}, 6);
  Perceptron::LayerBidirectionalLSTM<Fixed16<9>> layer;
  ASSERT_EQ(layer.Configure(nn_test::BlstmLayer(d, d), ""), 0);
  // The backward direction made inconsistent after the layer was configured.
  std::string json = nn_test::BlstmJson(d, d);
  // The text sought is 16 characters long, from the opening quote of the key to the 2 of the
  // shape, which is the count replaced below. The first match is changed, and the lstm_forward
  // object is then read from the altered text.
  const size_t at = json.find("\"hid_init\": \"1 2");
  ASSERT_NE(at, std::string::npos);
  json.replace(at, 16, "\"hid_init\": \"2 1");  // a column instead of a row
  const qx::yajl::Parser parser(json, "");
  // Reading succeeds: a 2 x 1 matrix holds as many values as a 1 x 2 one. The wrong shape surfaces
  // only when Apply finds the direction inconsistent and returns -7.
  ASSERT_EQ(layer.lstm_backward.ConfigureFromJSON(parser.GetRoot()["lstm_forward"]), 0);
  std::vector<int16_t> input(6, 100), out(24, 77);
  Info info = SequenceInputRecord(2, 3);
  EXPECT_EQ(layer.Apply(input.data(), out.data(), nullptr, &info, 0.0), -7);
  EXPECT_EQ(out, std::vector<int16_t>(24, 77));
  // A direction of more units than the layer was configured with would write past the output.
  const qx::yajl::Parser wider(nn_test::BlstmJson(nn_test::RandomDirection("w", {3, 2, 5}, 7), d), "");
  // This direction is consistent in itself, so a check of each direction alone would let it
  // through. Joined with the 2 forward units it makes rows of 7, or 21 values over 3 steps, where
  // the layer announced 4 x 3 = 12.
  ASSERT_EQ(layer.lstm_backward.ConfigureFromJSON(wider.GetRoot()["lstm_forward"]), 0);
  ASSERT_TRUE(layer.lstm_backward.IsConsistent());
  info = SequenceInputRecord(2, 3);
  EXPECT_EQ(layer.Apply(input.data(), out.data(), nullptr, &info, 0.0), -7);
  EXPECT_EQ(out, std::vector<int16_t>(24, 77));
}

// An empty sequence is a success, not an error: the status is 0 and the shape is still reported,
// with width 2 + 2 and height 0.
TEST(BlstmApply, NoStepsWriteNothing) {
  const DirectionTable d = nn_test::RandomDirection("f", {0, 3, 2}, 7);
  for (const char* type : {"float", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(d, d), ""), 0);
    // Single values stand in for the empty arrays, since null pointers are refused with -1. The
    // output value doubles as the guard against a write.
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
  // With 0 inputs the input matrices are 0 x 2, yet the 3 steps still run and the output is as
  // large as for a layer with inputs.
  const DirectionTable d = nn_test::RandomDirection("f", {3, 0, 2}, 12);
  for (const char* type : {"float", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(d, d), ""), 0) << type;
    float input = 1.0f;
    std::vector<float> out(12, -5.0f);  // the announced size: both directions' widths by 3 steps
    Info info = SequenceInputRecord(0, 3);
    EXPECT_EQ(layer->Apply(&input, out.data(), nullptr, &info, 0.0), 0) << type;
    EXPECT_EQ(info.outputWidth, 4) << type;
    EXPECT_EQ(info.outputHeight, 3) << type;
    // 12 values of the type: 12 floats, or the first 6 floats' bytes for 16-bit values.
    const int written = std::string(type) == "float" ? 12 : 6;
    // Written places are told from untouched ones by the filler, so the check counts on no result
    // reading as -5.0f. Twelve 16-bit values take 24 bytes, the space of 6 floats.
    for (int k = 0; k < 12; ++k)
      EXPECT_EQ(out[static_cast<size_t>(k)] != -5.0f, k < written) << type << " value " << k;
  }
}

TEST(BlstmApply, EveryNumericTypeReportsTheLayersShape) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 3, 3}, 8);
  const DirectionTable backward = nn_test::RandomDirection("b", {2, 3, 5, true}, 9);
  // fixed8_32 is left out because its Apply returns -3 and yields no output to measure.
  for (const char* type : {"float", "Fixed16<7>", "Fixed16<8>", "Fixed16<9>", "Fixed16<10>", "Fixed16<11>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    std::vector<float> out;
    // The input is 2 steps of 3 values and the result comes back as floats whatever the type, so
    // one size, 2 x (3 + 5) = 16, holds for the whole list.
    EXPECT_EQ(nn_test::RunBidirectional(*layer, type, nn_test::RandomInput(6, 10), out), 0) << type;
    EXPECT_EQ(out.size(), 16u) << type;
    Info info = SequenceInputRecord(3, 2);
    // Fills in the shape without a run. The output size is then computed from this record, so the
    // announced size can be compared with the number of values a run delivers.
    layer->FillOutputShapeInfo(info);
    EXPECT_EQ(info.outputWidth, 8);
    EXPECT_EQ(layer->GetOutputVectorSize(&info), 16) << "exactly what Apply writes";
  }
}

// A single direction is a layer in its own right: its output width is its own 2 units, not a
// joined width, and Apply and ApplyEffective must agree for a backwards direction with peepholes.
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
  // 3 x 3 = 9 values do not match the 12 the direction needs.
  Info wrong = SequenceInputRecord(3, 3);
  const Info before = wrong;
  EXPECT_EQ(layer.Apply(const_cast<float*>(input.data()), out.data(), nullptr, &wrong, 0.0), -1);
  EXPECT_TRUE(SameRecord(wrong, before));
  Perceptron::LayerLSTM<fixed8_32> quantised;
  std::vector<fixed8_32> q_in(12, fixed8_32{1}), q_out(8, fixed8_32{9});
  ConfigureDirection(quantised, d);
  Info q_info = SequenceInputRecord(3, 4);
  // As in the bidirectional layer, the sizes match, so the refusal is that of the type, and the
  // filler 9 must survive.
  EXPECT_EQ(quantised.Apply(q_in.data(), q_out.data(), nullptr, &q_info, 0.0), -3);
  for (const fixed8_32& v : q_out) EXPECT_EQ(v.value, 9);
  const Perceptron::LayerLSTM<float> unconfigured;
  // The record asks for no values at all, yet a layer that was never configured answers -7, as an
  // inconsistent direction does, rather than succeeding on nothing.
  Info empty = SequenceInputRecord(0, 0);
  EXPECT_EQ(unconfigured.Apply(out.data(), out.data(), nullptr, &empty, 0.0), -7);
}

TEST(BlstmApply, RepeatedCallsReuseTheirWorkingMemory) {
  // The test measures through page faults, so it is skipped where the allocator itself distorts
  // their number.
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts of the sanitizer's allocator";
  const DirectionTable forward = nn_test::RandomDirection("f", {40, 32, 64}, 13);
  const DirectionTable backward = nn_test::RandomDirection("b", {40, 32, 64, true}, 14);
  for (const char* type : {"float", "Fixed16<10>"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
    // 40 steps of 64 + 64 units give 5120 values, so 10240 floats leave ample room. For Fixed16
    // the bytes of 0.25f are simply read as 16-bit numbers; the values play no part here, only the
    // memory used.
    std::vector<float> in(40 * 32, 0.25f), out(40 * 256);  // as bytes, wide enough for every type
    const long faults = tro_test::FaultsAfterWarmUp([&] {
      // Built anew for each call because Apply writes the output shape into it; it lives on the
      // stack and needs no heap memory.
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
  // The 4 x 2 grid yields 8 features, which fits directions of 2 steps and 4 inputs. Tables passed
  // in should keep to that product.
  return nn_test::ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab")
      .Add(nn_test::BlstmLayer(forward, backward).DataType(type));
}

TEST(BlstmNetwork, RunsInAChain) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 4, 3}, 15);
  const DirectionTable backward = nn_test::RandomDirection("b", {2, 4, 2, true}, 16);
  const std::vector<float> input = nn_test::RandomInput(8, 17);
  // The layer on its own gives the expected values. The one-layer network runs on the same input
  // and must reproduce them exactly in float, so the chain may add no arithmetic of its own.
  Perceptron::LayerBidirectionalLSTM<float> alone;
  ASSERT_EQ(alone.Configure(nn_test::BlstmLayer(forward, backward), ""), 0);
  std::vector<float> expected;
  ASSERT_EQ(nn_test::RunBidirectional(alone, "float", input, expected), 0);
  Perceptron::MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(BlstmModel(forward, backward, nn_test::LayerProto::REAL32).message(), ""), 0);
  std::vector<float> output;
  ASSERT_EQ(net.Simulate(input, &output, 0.0), 0);
  // 2 steps of 3 + 2 units make 10 values.
  ASSERT_EQ(output.size(), 10u) << "W x sequence length";
  EXPECT_EQ(output, expected);
  // Fixed16<10> between conversions: near float.
  Perceptron::MultiLayerPerceptron fixed;
  ASSERT_EQ(fixed.Configure(BlstmModel(forward, backward, nn_test::LayerProto::FIXED16_10).message(), ""), 0);
  ASSERT_EQ(fixed.Simulate(input, &output, 0.0), 0);
  // The tolerance 0.02 is about 20 steps of 2^-10, which leaves room for rounding in the
  // conversions and in the pass.
  for (size_t k = 0; k < 10; ++k) EXPECT_NEAR(output[k], expected[k], 0.02) << k;
  // fixed8_32 builds and refuses to run.
  Perceptron::MultiLayerPerceptron quantised;
  ASSERT_EQ(quantised.Configure(BlstmModel(forward, backward, nn_test::LayerProto::FIXED8_32).message(), ""), 0);
  // Configure accepts the type, so the refusal appears only here, where Simulate hands on the
  // layer's -3.
  EXPECT_EQ(quantised.Simulate(input, &output, 0.0), -3);
}

TEST(BlstmNetwork, ConfigurationFailures) {
  const DirectionTable forward = nn_test::RandomDirection("f", {2, 4, 3}, 18);
  const DirectionTable other_length = nn_test::RandomDirection("b", {3, 4, 2, true}, 19);
  Perceptron::MultiLayerPerceptron net;
  // Forward rows exist for 2 steps and backward rows for 3, so they cannot be joined row by row,
  // and configuring fails with -7.
  EXPECT_EQ(net.Configure(BlstmModel(forward, other_length, nn_test::LayerProto::REAL32).message(), ""), -7);
  nn_test::ModelMessage not_json(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab");
  // The text breaks off after the key's colon, so the JSON reader throws; Configure has to turn
  // that into a status instead of letting the exception out.
  not_json.Add(nn_test::LayerMessage("{\"lstm_forward\": ", nn_test::LayerProto::BidirectionalLSTM));
  EXPECT_EQ(net.Configure(not_json.message(), ""), -1) << "the reader's exception becomes -1";
}

}  // namespace

namespace {

// One unit each way over two steps, every function the identity, zero weights: each direction
// adds the cell gate's bias 0.5 to its cell at every step it takes (input and forget gates 1,
// output gate 1), so the steps it takes first and second give 0.5 and 1.
DirectionTable CountingDirection(const std::string& name, bool backwards) {
  // With 1 x 1 zero weights, neither the input nor the previous output reaches a gate, so its
  // value is its bias at every step.
  const auto gate = [](float bias) {
    nn_test::GateTable g;
    g.inputs = 1;
    g.units = 1;
    g.w_in = {0.0f};
    g.w_hid = {0.0f};
    g.b = {bias};
    g.nonlinearity = "identity";
    return g;
  };
  DirectionTable d;
  d.name = name;
  d.sequence_length = 2;
  d.num_inputs = 1;
  d.num_units = 1;
  d.backwards = backwards;
  d.in_gate = gate(1.0f);
  // A forget gate of 1 carries the cell over: 1 x 0.5 + 1 x 0.5 = 1 at the second step. With 0
  // both steps would give 0.5 and the order of the steps could not be seen.
  d.forget_gate = gate(1.0f);
  d.cell_gate = gate(0.5f);
  d.out_gate = gate(1.0f);
  d.cell_init = {0.0f};
  d.hid_init = {0.0f};
  d.nonlinearity_out = "identity";
  return d;
}

// GreyValue on a 2 x 1 grid (the two steps of one input each), the bidirectional layer last.
nn_test::ModelMessage CountingModel() {
  // The variant string has four characters, one for each of the 2 x 2 values the last layer puts
  // out.
  return nn_test::ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 2, 1, "abcd")
      .Presmoothing(0.0f, 0.0f)
      .Add(nn_test::BlstmLayer(CountingDirection("f", false), CountingDirection("b", true)));
}

TEST(BlstmNetwork, OutputLengthIsWidthTimesSteps) {
  Perceptron::MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(CountingModel().message(), ""), 0);
  EXPECT_EQ(net.GetOutputVectorSize(), 4);
  EXPECT_EQ(net.GetOutputVectorSizeOfLayer(0, nullptr), 4);
  // The largest vector is the output of 4 values, as the input has only 2.
  EXPECT_EQ(net.GetMaxVectorSizeOfLayers(0, 0, 2, nullptr), 4) << "work vectors of what is written";
  std::vector<float> output;
  // The input values are arbitrary, since the zero weights cancel them.
  ASSERT_EQ(net.Simulate({3.0f, -2.0f}, &output, 0.0), 0);
  // Row t: forward step t, then backward step t (the backward direction takes step 1 first).
  EXPECT_EQ(output, (std::vector<float>{0.5f, 1.0f, 1.0f, 0.5f}));
}

// Recognises once in a single call and once step by step, and expects the same variants from both.
// The pixels do not matter, because the layer ignores its input.
TEST(BlstmNetwork, AModelEndingInTheLayerRecognisesAndInterprets) {
  const rec_test::Recogniser recogniser(CountingModel());
  ASSERT_EQ(recogniser.status(), 0);
  DizCharRecogSessionHandle session = recogniser.session();
  const rec_test::TextureImage image(2, 1, 1);
  ASSERT_EQ(DizCharRecogSessionBindImage(session, image.get()), 0);
  ASSERT_EQ(DizCharRecogSessionGetVariantCount(session), 4);
  // Variants stay in the order of the outputs, not sorted by confidence: output 0 belongs to 'a',
  // output 1 to 'b'. 0.5 and 1 are exact in float and double, so equality can be asked for.
  const std::vector<std::pair<int, double>> expected = {{'a', 0.5}, {'b', 1.0}, {'c', 1.0}, {'d', 0.5}};
  DizOcrCell cell{};
  // The cell needs its four variant slots before recognition, which fills them in.
  ASSERT_EQ(AllocateDizOcrCell(&cell, 4), 0);
  ASSERT_EQ(DizCharRecogSessionRecognize(&cell, {0, 0, 2, 1}, session), 0);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(cell.variants[v].character, expected[static_cast<size_t>(v)].first) << v;
    EXPECT_EQ(cell.variants[v].confidence, expected[static_cast<size_t>(v)].second) << v;
  }

  // The steps of the recognition: the layer report, the layer's output and its interpretation.
  DizRecogLayersInfo layers{};
  ASSERT_EQ(DizCharRecogSessionGetLayersInfo(&layers, session), 0);
  ASSERT_EQ(layers.count, 1);
  EXPECT_EQ(layers.layers[0].layerType, 7);
  EXPECT_EQ(layers.layers[0].inputVectorSize, 2);
  EXPECT_EQ(layers.layers[0].outputVectorSize, 4);
  ASSERT_EQ(DizCharRecogFreeLayersInfo(&layers), 0);
  DizFeaturesVector features{};
  // The same 2 x 1 region as in the call above, so both ways see the same features.
  const qx::rect2<int> region{0, 0, 2, 1};
  ASSERT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, session), 0);
  DizFeaturesVector outputs{};
  ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&outputs, &features, 0, 0, session, nullptr, -1.0), 0);
  ASSERT_EQ(outputs.count, 4);
  EXPECT_EQ(std::vector<float>(outputs.values, outputs.values + 4), (std::vector<float>{0.5f, 1.0f, 1.0f, 0.5f}));
  // Clears what the single call left in the cell; otherwise the checks below could pass on the old
  // variants even if interpretation wrote nothing.
  for (int v = 0; v < 4; ++v) cell.variants[v] = {-1, -1.0};
  ASSERT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &outputs, session), 0);
  for (int v = 0; v < 4; ++v) {
    EXPECT_EQ(cell.variants[v].character, expected[static_cast<size_t>(v)].first) << v;
    EXPECT_EQ(cell.variants[v].confidence, expected[static_cast<size_t>(v)].second) << v;
  }
  // The library filled both vectors and the cell's variants, so they go back through its own
  // functions, after the last read of each.
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(&outputs), 0);
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(&features), 0);
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

}  // namespace
