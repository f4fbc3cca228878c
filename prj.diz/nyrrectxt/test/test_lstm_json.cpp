// Matrix texts and the JSON configuration of the recurrent layers: the worked examples of the
// matrix reader for every conversion, refusals that leave the destination as it was, storage
// reuse, and the configuration's keys, order, results and exceptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "activation_support.h"
#include "json-utils/yajl-parser.h"
#include "lstm_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/layer_lstm.h"

namespace {

using nn_test::DirectionShape;
using nn_test::DirectionTable;
using Perceptron::FillEigenMatrixFromJSON;
using Perceptron::WeightMatrix;

// The stored values of a matrix read as `type`, column by column, as doubles (Fixed16 as raw).
struct ReadResult {
  int status;
  long rows, cols;
  std::vector<double> stored;
};

// The text is pasted between quotes without escaping, so it must hold no quote or backslash. The
// matrix starts as 2 x 2, which is how a caller can tell a refused read (still 2 x 2) from one
// that resized it.
template <class T>
ReadResult ReadAs(const std::string& text, bool vector_form) {
  qx::yajl::Parser parser("\"" + text + "\"", "");
  WeightMatrix<T> m(2, 2);
  std::memset(static_cast<void*>(m.data()), 0x11, 4 * sizeof(T));  // a known prior content
  const int status = FillEigenMatrixFromJSON<T>(parser.GetRoot(), m, vector_form);
  ReadResult r{status, static_cast<long>(m.rows()), static_cast<long>(m.cols()), {}};
  // The size is taken after the read, so the walk follows the shape the reader left. Linear access
  // through data() gives the storage order, which is column by column here.
  for (Eigen::Index k = 0; k < m.size(); ++k) r.stored.push_back(nn_test::RawOf(m.data()[k]));
  return r;
}

// A type name not listed here falls through to float, so a new element type needs its own line
// before the tables can use it.
ReadResult Read(const std::string& type, const std::string& text, bool vector_form) {
  if (type == "Fixed16<8>") return ReadAs<Fixed16<8>>(text, vector_form);
  if (type == "Fixed16<9>") return ReadAs<Fixed16<9>>(text, vector_form);
  if (type == "fixed8_32") return ReadAs<fixed8_32>(text, vector_form);
  return ReadAs<float>(text, vector_form);
}

// In matrix form the text starts with rows and columns, in vector form with one count that gives a
// 1 x n row. Values come row by row: "2 3 1 2 3 4 5 6" has rows 1 2 3 and 4 5 6, stored as 1 4 2 5
// 3 6. Fixed16<N> holds the value times 2^N, cut toward zero and clamped to 16 bits: with N = 8,
// 1.5 gives 384, -0.004 gives -1.024 and so -1, and 200 gives 51200 and so 32767.
TEST(LstmMatrixText, WorkedExamples) {
  const struct {
    const char* what;
    const char* type;
    const char* text;
    bool vector_form;
    // A status of -7 does not mean that nothing was written: for text left over or a bad token the
    // matrix keeps its new shape and the values read so far, with 0 for the rest.
    int status;
    long rows, cols;
    std::vector<double> stored;  // column-major
  } kCases[] = {
      {"matrix form, stored column by column", "float", "2 3 1 2 3 4 5 6", false, 0, 2, 3, {1, 4, 2, 5, 3, 6}},
      {"vector form", "float", "3 0.5 -1 2", true, 0, 1, 3, {0.5, -1, 2}},
      {"a trailing blank: -7, values kept", "float", "3 0.5 -1 2 ", true, -7, 1, 3, {0.5, -1, 2}},
      {"a missing value is 0", "float", "2 2 1 2 3", false, 0, 2, 2, {1, 3, 2, 0}},
      {"one value too many", "float", "1 2 0.5 0.25 7", false, -7, 1, 2, {0.5, 0.25}},
      {"1 x 2", "float", "1 2 0.5 0.25", false, 0, 1, 2, {0.5, 0.25}},
      {"three values", "float", "3 1 2 3", true, 0, 1, 3, {1, 2, 3}},
      {"a token that is not a number, then 0s", "float", "3 1 x 3", true, -7, 1, 3, {1, 0, 0}},
      {"exponent notation", "float", "2 2.5e-1 -1E2", true, 0, 1, 2, {0.25, -100}},
      {"0 x 0", "float", "0 0", false, 0, 0, 0, {}},
      {"an empty vector text", "float", "", true, 0, 1, 0, {}},
      {"Fixed16<9>: 0.5, saturation, truncation", "Fixed16<9>", "3 0.5 100 -0.001", true, 0, 1, 3, {256, 32767, 0}},
      {"Fixed16<8>", "Fixed16<8>", "5 1.5 200 -0.004 -0.003 -300", true, 0, 1, 5, {384, 32767, -1, 0, -32768}},
      {"fixed8_32 truncates toward zero", "fixed8_32", "4 2.9 -2.9 2.7 -2.7", true, 0, 1, 4, {2, -2, 2, -2}},
  };
  for (const auto& c : kCases) {
    const ReadResult r = Read(c.type, c.text, c.vector_form);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.rows, c.rows) << c.what;
    EXPECT_EQ(r.cols, c.cols) << c.what;
    // Exact comparison of doubles works because the expected floats, such as 0.5 and -100, are
    // exact in binary.
    EXPECT_EQ(r.stored, c.stored) << c.what;
  }
}

// Counts are judged before the matrix is resized, unlike bad values, which are found after it.
// 4096 x 4097 is 16781312 and 16777217 x 1 is one more than 4096 x 4096, so both the product and a
// single count are tried just above 16777216.
TEST(LstmMatrixText, RefusedCountsLeaveTheDestination) {
  const std::string kTexts[] = {"-1 3 1 2 3", "3 -1", "100000 100000 1", "99999999999999999999999 2",
                                "4096 4097", "16777217 1"};
  for (const std::string& text : kTexts) {
    for (const char* type : {"float", "Fixed16<9>", "fixed8_32"}) {
      const ReadResult r = Read(type, text, false);
      EXPECT_EQ(r.status, -7) << text << " " << type;
      EXPECT_EQ(r.rows, 2) << text;
      EXPECT_EQ(r.cols, 2) << text;
      const ReadResult prior = Read(type, "2 2 x", false);  // 2 x 2 zeros: the layout of `stored`
      // Equal sizes make the next comparison one of values; vectors of different length would
      // differ without saying anything about the content.
      EXPECT_EQ(r.stored.size(), prior.stored.size()) << text;
      // The 0x11 fill leaves each float as 0x11111111, tiny but not zero, so a matrix that had
      // been cleared would equal the zeros in prior.
      EXPECT_NE(r.stored, prior.stored) << text << ": the prior content is kept, not zeroed";
    }
  }
  EXPECT_EQ(Read("float", "-2", true).status, -7);
}

// 3 x 2 and 2 x 3 both hold six elements, and Eigen allocates anew only when the total size
// changes, so a second read of the same size keeps the buffer.
TEST(LstmMatrixText, ReusesStorageOfTheSameSize) {
  qx::yajl::Parser six("\"3 2 1 2 3 4 5 6\"", "");
  qx::yajl::Parser other_six("\"2 3 6 5 4 3 2 1\"", "");
  WeightMatrix<float> m;
  ASSERT_EQ(FillEigenMatrixFromJSON<float>(six.GetRoot(), m, false), 0);
  // Taken after the first read, because the matrix is empty until then and has no buffer to
  // compare with.
  const float* storage = m.data();
  ASSERT_EQ(FillEigenMatrixFromJSON<float>(other_six.GetRoot(), m, false), 0);
  EXPECT_EQ(m.data(), storage);
  EXPECT_EQ(m.rows(), 2);
  // The second text has rows 6 5 4 and 3 2 1, so row 1, column 2 holds its last value; this shows
  // that the buffer was refilled in the new shape.
  EXPECT_EQ(m(1, 2), 1.0f);
}

// A node of the wrong kind, or an absent key, ends in an exception, while a string with bad
// content ends in a status. Callers therefore have two ways of failure to handle.
TEST(LstmMatrixText, ANodeThatIsNotAStringRaisesTheReadersError) {
  qx::yajl::Parser parser("{\"m\": [1, 2]}", "doc");
  WeightMatrix<float> m;
  EXPECT_THROW(FillEigenMatrixFromJSON<float>(parser.GetRoot()["m"], m, false), std::invalid_argument);
  EXPECT_THROW(FillEigenMatrixFromJSON<float>(parser.GetRoot()["absent"], m, true), std::invalid_argument);
}

// One direction object from its table, through the bidirectional document's text.
struct DirectionDocument {
  explicit DirectionDocument(const std::string& json) : parser(json, "") {}
  // Held as a member so that the parsed document exists for as long as the object from which the
  // tests take their nodes.
  qx::yajl::Parser parser;
  qx::yajl::Node Forward() const { return parser.GetRoot()["lstm_forward"]; }
};

// Changes the first match alone. BlstmJson writes the forward direction first, so a key present in
// both directions is changed in the forward one. If the pattern is not found, the test is marked
// as failed and the text comes back unchanged, which keeps a changed JSON layout from going
// unnoticed.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(LstmConfigureFromJson, ReadsEveryKey) {
  DirectionTable d = nn_test::RandomDirection("fw", {7, 3, 2, true, false}, 1);
  // Two units need two peephole weights. Giving them to the input gate alone makes the two
  // peephole flags below differ, and leads to the inconsistent layer checked at the end.
  d.in_gate.w_cell = std::vector<float>{0.25f, -0.5f};
  d.forget_gate.nonlinearity = "identity";
  d.nonlinearity_out = "sigmoid";
  const DirectionDocument doc(nn_test::BlstmJson(d, d));
  Perceptron::LayerLSTM<float> layer;
  ASSERT_EQ(layer.ConfigureFromJSON(doc.Forward()), 0);
  EXPECT_EQ(layer.name, "fw");
  EXPECT_EQ(layer.inputWidth, 3);
  EXPECT_EQ(layer.inputHeight, 7);
  EXPECT_EQ(layer.outputWidth, 2);
  EXPECT_EQ(layer.outputHeight, 7);
  EXPECT_EQ(layer.inputChannels, 1);
  EXPECT_EQ(layer.outputChannels, 1);
  EXPECT_EQ(layer.num_units, 2);
  EXPECT_TRUE(layer.backwards);
  EXPECT_TRUE(layer.in_gate.peephole);
  EXPECT_FALSE(layer.forget_gate.peephole);
  EXPECT_EQ(layer.in_gate.w_cell(0, 1), -0.5f);
  // The words map to codes: "sigmoid" to 5, "identity" to 2 and "tanh" to 0. As 0 is also the code
  // of a freshly constructed gate, the non-zero ones are what prove that a word was read.
  EXPECT_EQ(layer.in_gate.nonlinearity.functionCode, 5);
  EXPECT_EQ(layer.forget_gate.nonlinearity.functionCode, 2);
  EXPECT_EQ(layer.cell_gate.nonlinearity.functionCode, 0);
  EXPECT_EQ(layer.nonlinearity_out.functionCode, 5);
  // Row r of the text lands in row r: w_in is inputs x units.
  EXPECT_EQ(layer.out_gate.w_in.rows(), 3);
  // The table is row by row with 2 units per row, so row 2, column 1 is element 2 * 2 + 1 = 5.
  EXPECT_EQ(layer.out_gate.w_in(2, 1), d.out_gate.w_in[5]);
  EXPECT_EQ(layer.cell_gate.b(0, 1), d.cell_gate.b[1]);
  EXPECT_EQ(layer.hid_init(0, 0), d.hid_init[0]);
  // ConfigureFromJSON returned 0 above all the same: a single direction reads its values without
  // refusing shapes or peepholes that do not fit together. IsConsistent has to be asked
  // separately.
  EXPECT_FALSE(layer.IsConsistent()) << "the input gate's peephole calls for the forget and output gates' too";
}

// An unknown function word gives -1, and words are case-sensitive; a bad count or matrix text
// gives -7. The "cell_init" case puts four extra values before the original three, so a 1 x 3
// matrix is filled and text remains. 4294967300 is 2^32 + 4: cut to 32 bits it would become the
// valid 4, so the range must be checked before narrowing.
TEST(LstmConfigureFromJson, Results) {
  const DirectionTable base = nn_test::RandomDirection("fw", {4, 2, 3}, 2);
  const std::string json = nn_test::BlstmJson(base, base);
  const struct {
    const char* what;
    std::string json;
    int status;
  } kCases[] = {
      {"as written", json, 0},
      {"a gate word with a capital", Replaced(json, "\"nonlinearity\": \"tanh\"", "\"nonlinearity\": \"Tanh\""), -1},
      {"another function word", Replaced(json, "\"nonlinearity\": \"sigmoid\"", "\"nonlinearity\": \"relu\""), -1},
      {"the output word", Replaced(json, "\"nonlinearity_out\": \"tanh\"", "\"nonlinearity_out\": \"linear\""), -1},
      {"a leading blank is skipped", Replaced(json, "\"hid_init\": \"1 3", "\"hid_init\": \" 1 3"), 0},
      {"a matrix text not read to its end", Replaced(json, "\"cell_init\": \"1 3", "\"cell_init\": \"1 3 9 9 9 9"),
       -7},
      {"a negative count", Replaced(json, "\"num_units\": 3", "\"num_units\": -3"), -7},
      {"a count beyond the limit", Replaced(json, "\"num_inputs\": 2", "\"num_inputs\": 16777217"), -7},
      {"a count beyond int32", Replaced(json, "\"sequence_length\": 4", "\"sequence_length\": 4294967300"), -7},
  };
  for (const auto& c : kCases) {
    const DirectionDocument doc(c.json);
    // A new layer for each row, so that no value from an earlier case can carry over into the
    // result.
    Perceptron::LayerLSTM<Fixed16<9>> layer;
    EXPECT_EQ(layer.ConfigureFromJSON(doc.Forward()), c.status) << c.what;
  }
}

// Gates are read in the order input, forget, cell, output, and within a gate the matrices come
// before the function word. The initial states and the output function follow the gates, so a
// refusal leaves the layer partly configured.
TEST(LstmConfigureFromJson, StopsAtTheFirstRefusedGate) {
  DirectionTable d = nn_test::RandomDirection("fw", {4, 2, 3}, 3);
  d.forget_gate.nonlinearity = "Tanh";
  // "identity" would set code 2, so a code still at 0 below proves that the output gate and the
  // output function were not reached; "tanh" could not show this.
  d.out_gate.nonlinearity = "identity";
  d.nonlinearity_out = "identity";
  const DirectionDocument doc(nn_test::BlstmJson(d, d));
  Perceptron::LayerLSTM<float> layer;
  EXPECT_EQ(layer.ConfigureFromJSON(doc.Forward()), -1);
  EXPECT_EQ(layer.in_gate.w_in.rows(), 2) << "read before the failure";
  EXPECT_EQ(layer.forget_gate.b.cols(), 3) << "the failing gate's matrices are read first";
  EXPECT_EQ(layer.forget_gate.nonlinearity.functionCode, 0) << "the code is kept";
  EXPECT_EQ(layer.cell_gate.w_in.size(), 0) << "later gates keep their constructed values";
  EXPECT_EQ(layer.out_gate.nonlinearity.functionCode, 0);
  EXPECT_EQ(layer.cell_init.size(), 0);
  EXPECT_EQ(layer.nonlinearity_out.functionCode, 0);
  EXPECT_FALSE(layer.IsConsistent());
}

// The flag is set by a w_cell key whose text was read without error, whatever its length: "0" sets
// it with zero columns. In the third case "1 5 6" resizes w_cell to one column but leaves 6 over,
// so the result is -7 and the flag stays false.
TEST(LstmConfigureGateFromJson, PeepholeFromTheKeyAlone) {
  const struct {
    const char* what;
    const char* gate;
    int status;
    bool peephole;
    long cell_columns;
  } kCases[] = {
      {"no w_cell", R"({"w_in": "1 1 2", "w_hid": "1 1 3", "b": "1 4", "nonlinearity": "sigmoid"})", 0, false, 0},
      {"w_cell of zero columns", R"({"w_in": "1 1 2", "w_hid": "1 1 3", "b": "1 4", "w_cell": "0",
          "nonlinearity": "identity"})", 0, true, 0},
      {"w_cell not read to its end", R"({"w_in": "1 1 2", "w_hid": "1 1 3", "b": "1 4", "w_cell": "1 5 6",
          "nonlinearity": "tanh"})", -7, false, 1},
      {"b not read to its end", R"({"w_in": "1 1 2", "w_hid": "1 1 3", "b": "1 4 ", "nonlinearity": "tanh"})",
       -7, false, 0},
  };
  for (const auto& c : kCases) {
    qx::yajl::Parser parser(c.gate, "");
    // The layer is const because the gate is filled through the argument; the layer's own gates
    // are not touched.
    const Perceptron::LayerLSTM<Fixed16<11>> layer;
    Perceptron::Gate<Fixed16<11>> gate;
    EXPECT_EQ(layer.ConfigureGateFromJSON(parser.GetRoot(), gate), c.status) << c.what;
    EXPECT_EQ(gate.peephole, c.peephole) << c.what;
    EXPECT_EQ(gate.w_cell.cols(), c.cell_columns) << c.what;
  }
}

// A value of the wrong JSON kind is not converted: 4.0 and "4" are no integer, and 0 is no
// boolean. A renamed key counts as absent. In the last document the rest of the old w_hid text
// becomes the value of an extra key "x", which keeps the JSON well formed.
TEST(LstmConfigureFromJson, ReaderErrorsPassThrough) {
  const DirectionTable base = nn_test::RandomDirection("fw", {4, 2, 3}, 4);
  const std::string json = nn_test::BlstmJson(base, base);
  const std::string kDocuments[] = {
      Replaced(json, "\"sequence_length\": 4", "\"sequence_length\": 4.0"),
      Replaced(json, "\"sequence_length\": 4", "\"sequence_length\": \"4\""),
      Replaced(json, "\"backwards\": false", "\"backwards\": 0"),
      Replaced(json, "\"name\": \"fw\"", "\"label\": \"fw\""),
      Replaced(json, "\"in_gate\"", "\"input_gate\""),
      Replaced(json, "\"w_hid\": \"3 3", "\"w_hid\": 3, \"x\": \"3 3"),
  };
  for (const std::string& doc_text : kDocuments) {
    // Parsing takes place outside EXPECT_THROW, so these documents must be valid JSON; the
    // exception has to come from reading the keys.
    const DirectionDocument doc(doc_text);
    Perceptron::LayerLSTM<float> layer;
    EXPECT_THROW(layer.ConfigureFromJSON(doc.Forward()), std::invalid_argument) << doc_text.substr(0, 120);
  }
}

// The bidirectional configuration.
TEST(BlstmConfigure, WidthIsTheSumOfBothDirections) {
  const DirectionTable forward = nn_test::RandomDirection("f", {6, 4, 8}, 5);
  const DirectionTable backward = nn_test::RandomDirection("b", {6, 4, 5, true}, 6);
  for (const char* type : {"float", "Fixed16<7>", "fixed8_32"}) {
    const auto layer = nn_test::MakeBidirectional(type);
    // Stops the test on failure, since the sizes below mean nothing for a layer that was not
    // configured.
    ASSERT_EQ(layer->Configure(nn_test::BlstmLayer(forward, backward), ""), 0) << type;
    EXPECT_EQ(layer->name, "blstm");
    EXPECT_EQ(layer->inputWidth, 4);
    EXPECT_EQ(layer->inputHeight, 6);
    EXPECT_EQ(layer->outputWidth, 13);
    EXPECT_EQ(layer->outputHeight, 6);
    EXPECT_EQ(layer->inputChannels, 1);
    EXPECT_EQ(layer->outputChannels, 1);
    EXPECT_EQ(layer->applyStart, -1);
    EXPECT_EQ(layer->applyEnd, -1);
  }
}

// The first pair differs in steps (10 and 12), the second in inputs (4 and 5). The comparison
// comes after both directions are read and before the outer sizes are set, so the backward layer
// holds its values while outputWidth is still 0.
TEST(BlstmConfigure, DirectionsThatDisagreeAfterBothAreRead) {
  const DirectionTable ten = nn_test::RandomDirection("f", {10, 4, 3}, 7);
  const DirectionTable twelve = nn_test::RandomDirection("b", {12, 4, 3}, 8);
  const DirectionTable five_inputs = nn_test::RandomDirection("b", {10, 5, 3}, 8);
  for (const DirectionTable* backward : {&twelve, &five_inputs}) {
    Perceptron::LayerBidirectionalLSTM<float> layer;
    EXPECT_EQ(layer.Configure(nn_test::BlstmLayer(ten, *backward), ""), -7);
    EXPECT_EQ(layer.lstm_backward.name, "b") << "the backward direction was configured";
    EXPECT_EQ(layer.lstm_backward.inputHeight, backward->sequence_length);
    EXPECT_EQ(layer.outputWidth, 0);
  }
}

// Each altered text has as many values as its counts ask for, so it reads without error by itself.
// The -7 therefore comes from comparing shapes with the units and inputs, not from the matrix
// reader.
TEST(BlstmConfigure, MatricesOfOtherShapesAreRefused) {
  // Every weight 0.5, so that the texts are known; replacements hit the forward input gate, or
  // the gate named, first. 3 steps, 4 inputs, 2 units.
  DirectionTable d = nn_test::RandomDirection("f", {3, 4, 2}, 9, 0.0f, 0.0f);
  // The peephole weights are not in the inner list, because w_cell is optional and its presence
  // alone would change the gate.
  for (nn_test::GateTable* g : {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate}) {
    for (auto* v : {&g->w_in, &g->w_hid, &g->b}) std::fill(v->begin(), v->end(), 0.5f);
  }
  d.cell_init = d.hid_init = {0.0f, 0.0f};
  const std::string json = nn_test::BlstmJson(d, d);
  const std::string w_in = "\"w_in\": \"4 2 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\"";
  const std::string no_cell = "\"nonlinearity\": \"sigmoid\"";
  // Ends with a comma and a blank so that it can be put straight before the "nonlinearity" key.
  // The first "sigmoid" belongs to the input gate, which thus gets a w_cell.
  const auto cell = [](const char* text) { return std::string("\"w_cell\": \"") + text + "\", "; };
  const struct {
    const char* what;
    std::string json;
    int status;
  } kCases[] = {
      {"consistent", json, 0},
      {"w_in transposed", Replaced(json, w_in, "\"w_in\": \"2 4 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\""), -7},
      {"w_hid 1 x 2", Replaced(json, "\"w_hid\": \"2 2 0.5 0.5 0.5 0.5\"", "\"w_hid\": \"1 2 0.5 0.5\""), -7},
      {"b long", Replaced(json, "\"b\": \"2 0.5 0.5\"", "\"b\": \"3 0.5 0.5 0.5\""), -7},
      {"cell_init short", Replaced(json, "\"cell_init\": \"1 2 0 0\"", "\"cell_init\": \"1 1 0\""), -7},
      {"hid_init as a column", Replaced(json, "\"hid_init\": \"1 2 0 0\"", "\"hid_init\": \"2 1 0 0\""), -7},
      {"the input gate's peephole alone", Replaced(json, no_cell, cell("2 1 2") + no_cell), -7},
      {"the forget gate's peephole, unused, of any length", [&] {
         // Three weights for two units would not fit, yet the result is 0: with no peephole on the
         // input gate, the forget gate's weights are not checked. The change is made in the
         // backward direction.
         DirectionTable f = d;
         f.forget_gate.w_cell = std::vector<float>{1, 2, 3};
         return nn_test::BlstmJson(d, f);
       }(),
       0},
  };
  for (const auto& c : kCases) {
    Perceptron::LayerBidirectionalLSTM<Fixed16<10>> layer;
    EXPECT_EQ(layer.Configure(nn_test::LayerMessage(c.json, nn_test::LayerProto::BidirectionalLSTM), ""), c.status)
        << c.what;
  }
  // Peepholes in the three gates that use them, and of zero columns.
  for (const auto& [text, status] : {std::pair{"2 1 2", 0}, std::pair{"0", -7}}) {
    DirectionTable p = d;
    for (auto* g : {&p.in_gate, &p.forget_gate, &p.out_gate})
      g->w_cell = text[0] == '0' ? std::vector<float>{} : std::vector<float>{1, 2};
    Perceptron::LayerBidirectionalLSTM<float> layer;
    EXPECT_EQ(layer.Configure(nn_test::BlstmLayer(d, p), ""), status) << text;
    // Holds for the refused case too, because the flag is set while the direction is read, before
    // the shapes are compared.
    EXPECT_TRUE(layer.lstm_backward.in_gate.peephole);
  }
}

TEST(BlstmConfigure, ReaderErrorsPassThrough) {
  const DirectionTable d = nn_test::RandomDirection("f", {3, 4, 2}, 10);
  // 17 is the length of the opening brace, the key "lstm_forward", the colon and the blank.
  // Cutting from there up to the backward key leaves the forward object alone, which is then
  // wrapped again.
  const std::string forward_only = "{\"lstm_forward\": " +
                                   nn_test::BlstmJson(d, d).substr(17, nn_test::BlstmJson(d, d).find(", \"lstm_backward\"") - 17) +
                                   "}";
  Perceptron::LayerBidirectionalLSTM<float> layer;
  EXPECT_THROW(layer.Configure(nn_test::LayerMessage(forward_only, nn_test::LayerProto::BidirectionalLSTM), ""),
               std::invalid_argument);
  EXPECT_EQ(layer.lstm_forward.name, "f") << "the forward direction stays configured";
  EXPECT_EQ(layer.lstm_forward.num_units, 2);
  // In turn: no JSON, an unfinished object, a direction that is not an object, and a root that is
  // not an object. All raise the same exception type rather than a status.
  for (const std::string text : {"", "{", "{\"lstm_forward\": 1}", "[1, 2]"}) {
    Perceptron::LayerBidirectionalLSTM<float> other;
    EXPECT_THROW(other.Configure(nn_test::LayerMessage(text, nn_test::LayerProto::BidirectionalLSTM), ""),
                 std::invalid_argument)
        << text;
    // The name comes from the message, not from the JSON, and is stored before the text is parsed,
    // so it is there even after a failure.
    EXPECT_EQ(other.name, "blstm");
  }
  Perceptron::LayerBidirectionalLSTM<float> unnamed;
  EXPECT_THROW(
      unnamed.Configure(nn_test::LayerMessage("x", nn_test::LayerProto::BidirectionalLSTM).WithoutName(), ""),
      std::invalid_argument);
}

TEST(BlstmConfigure, NestingUpToTheReadersLimit) {
  // Unknown keys are ignored, however deep their values nest, up to the reader's own limit.
  const DirectionTable d = nn_test::RandomDirection("f", {2, 1, 1}, 11);
  const std::string json = nn_test::BlstmJson(d, d);
  // A depth of 3 gives [[[]]], with the innermost array empty.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The enclosing object is itself one level, so one array fewer than the limit reaches it
  // exactly. Dropping the first brace of the document lets its own keys follow "deep" in the same
  // object.
  const std::string inside = "{\"deep\": " + nested(qx::yajl::Parser::kMaxNestingDepth - 1) + ", " + json.substr(1);
  Perceptron::LayerBidirectionalLSTM<float> layer;
  EXPECT_EQ(layer.Configure(nn_test::LayerMessage(inside, nn_test::LayerProto::BidirectionalLSTM), ""), 0);
  // One more array, and the object around it takes the nesting past the limit. The key would be
  // ignored, but its value still has to be parsed, so the whole document is refused.
  const std::string beyond = "{\"deep\": " + nested(qx::yajl::Parser::kMaxNestingDepth) + ", " + json.substr(1);
  EXPECT_THROW(layer.Configure(nn_test::LayerMessage(beyond, nn_test::LayerProto::BidirectionalLSTM), ""),
               std::invalid_argument);
}

}  // namespace
