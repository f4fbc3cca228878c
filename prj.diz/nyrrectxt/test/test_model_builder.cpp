// The test model builder: its bytes against a wire-format fixture written byte by byte, the field
// numbers protoc finds in its output without the schema, the three weight forms, and the JSON text
// of a bidirectional layer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "model_builder.h"
#include "test-support/temp-dir.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;

// ---- Wire format by hand -------------------------------------------------------------------

enum WireType { kVarint = 0, kFixed64 = 1, kDelimited = 2, kFixed32 = 5 };

// Seven bits go out per byte, lowest group first, and the high bit is set on each byte but the
// last. For 130 the first pass writes 0x02 with the high bit, 0x82, and the second writes 0x01.
// The do-while makes 0 come out as one zero byte instead of nothing.
std::string Varint(uint64_t value) {
  std::string out;
  do {
    const auto low = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
    // The value is already shifted here, so the test asks whether another group follows this one.
    out.push_back(static_cast<char>(value != 0 ? low | 0x80 : low));
  } while (value != 0);
  return out;
}
// The shift binds tighter than the OR, so the wire type fills the low three bits under the field
// number. Field 15 is the last whose tag fits one byte; 16 << 3 | 2 is 130 and takes two.
std::string Tag(int field, WireType wire) { return Varint(static_cast<uint64_t>(field) << 3 | wire); }
// Built from an iterator range, so zero bytes stay in the string; a C string would end at the
// first 0x00.
std::string RawBytes(std::initializer_list<uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }
// The length counts the bytes of the body, not its elements. Since the body may itself be a run of
// tagged fields, nested calls build nested messages.
std::string Delimited(int field, const std::string& body) { return Tag(field, kDelimited) + Varint(body.size()) + body; }

// A model with one layer in each weight form.
ModelMessage ThreeFormsModel() {
  // The first two arguments of each weight call are rows and columns. The 2 x 1 float layer is
  // written as width 1 in field 1 and height 2 in field 2 of the shape, so a swap of the two shows
  // up in the bytes.
  return ModelMessage(pb::Recognizer_FeatureExtractor_Type_GreyValue, 4, 2, "ab")
      .Add(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(2, 1, {1.0f, -2.0f}).Bias({0.5f}))
      .Add(LayerMessage("h", LayerProto::Convolution).HalfWeights(1, 2, {0x3C00, 0xC000}))
      .Add(LayerMessage("q", LayerProto::Local).IntegerWeights(2, 2, {3, -2, 0, 64}, 4));
}

TEST(ModelBuilder, BytesMatchAWireFixtureWrittenByHand) {
  const std::string extractor = Tag(1, kVarint) + RawBytes({0x01}) +  // type GreyValue
                                Tag(2, kVarint) + RawBytes({0x04}) +  // gridsizex
                                Tag(3, kVarint) + RawBytes({0x02});   // gridsizey
  // The type is on the wire although its value is 0, because a field that was set is written
  // whatever its value. Floats are packed low byte first: 1.0f is 0x3F800000 and becomes 00 00 80
  // 3F.
  const std::string float_layer = Delimited(1, "fc") + Tag(2, kVarint) + RawBytes({0x00}) +
                                  Delimited(12, Tag(1, kVarint) + RawBytes({0x01}) + Tag(2, kVarint) + RawBytes({0x02})) +
                                  Delimited(13, RawBytes({0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0})) +  // 1, -2
                                  Delimited(14, RawBytes({0x00, 0x00, 0x00, 0x3F}));                           // 0.5
  // The halves are one byte string, each with its low byte first, so 0x3C00 becomes 00 3C.
  const std::string half_layer = Delimited(1, "h") + Tag(2, kVarint) + RawBytes({0x02}) +
                                 Delimited(12, Tag(1, kVarint) + RawBytes({0x02}) + Tag(2, kVarint) + RawBytes({0x01})) +
                                 Delimited(16, RawBytes({0x00, 0x3C, 0x00, 0xC0}));  // halves 1.0, -2.0
  // Zigzag maps 3 to 6, -2 to 3 and 64 to 128. As 128 needs a two-byte varint, 80 01, the four
  // weights take five bytes, and the length prefix has to be 5.
  const std::string integer_layer = Delimited(1, "q") + Tag(2, kVarint) + RawBytes({0x08}) +
                                    Delimited(12, Tag(1, kVarint) + RawBytes({0x02}) + Tag(2, kVarint) + RawBytes({0x02})) +
                                    Delimited(17, RawBytes({0x06, 0x03, 0x00, 0x80, 0x01})) +  // zigzag 3, -2, 0, 64
                                    Tag(18, kVarint) + RawBytes({0x04});
  // The string comparison depends on fields being written in ascending number order and on the
  // layers keeping the order in which they were added. Field 2 of the root is left out because the
  // model never sets it.
  const std::string expected = Delimited(1, extractor) + Delimited(3, "ab") + Delimited(4, float_layer) +
                               Delimited(4, half_layer) + Delimited(4, integer_layer);
  // The tags of the two-byte field numbers, spelled out once: 16, 17 and 18 need a second byte.
  EXPECT_EQ(Tag(16, kDelimited), RawBytes({0x82, 0x01}));
  // 17 << 3 | 2 is 138: the low seven bits 0x0A with the continuation bit give 0x8A, and the
  // remaining 1 follows. The fixture is built with Tag itself, so these literal bytes check the
  // helper independently.
  EXPECT_EQ(Tag(17, kDelimited), RawBytes({0x8A, 0x01}));
  EXPECT_EQ(Tag(18, kVarint), RawBytes({0x90, 0x01}));
  EXPECT_EQ(ThreeFormsModel().Bytes(), expected);
}

TEST(ModelBuilder, WeightFormsReadBack) {
  pb::Recognizer parsed;
  // The sizes are asserted before elements are read, since a repeated field must not be indexed
  // past its end.
  ASSERT_TRUE(parsed.ParseFromString(ThreeFormsModel().Bytes()));
  ASSERT_EQ(parsed.layers_size(), 3);
  const LayerProto& f = parsed.layers(0);
  EXPECT_EQ(f.weightsshape().height(), 2);
  EXPECT_EQ(f.weightsshape().width(), 1);
  ASSERT_EQ(f.weights_size(), 2);
  EXPECT_EQ(f.weights(1), -2.0f);
  const LayerProto& h = parsed.layers(1);
  EXPECT_EQ(h.packedweights(), RawBytes({0x00, 0x3C, 0x00, 0xC0}));
  // The denominator belongs to the integer form; a layer with half weights must leave it unset,
  // not set to a default.
  EXPECT_FALSE(h.has_integerdenominator());
  const LayerProto& q = parsed.layers(2);
  ASSERT_EQ(q.integerpackedweights_size(), 4);
  EXPECT_EQ(q.integerpackedweights(1), -2);
  EXPECT_EQ(q.integerdenominator(), 4);
  // A 2 x 2 shape needs four values and gets one, so the builder throws before any message is
  // made.
  EXPECT_THROW(LayerMessage("x", LayerProto::FullyConnected).FloatWeights(2, 2, {1.0f}), std::invalid_argument);
}

// ---- protoc --decode_raw ---------------------------------------------------------------------

// Every field of the schema set once: root, feature extractor, one layer with all 31 fields, and
// the shifter with one shift. String values start with bytes that cannot open a message, so that
// the tool prints them as strings.
ModelMessage EveryFieldModel() {
  ModelMessage model(pb::Recognizer_FeatureExtractor_Type_PseudoLaplacian, 8, 9, "no");
  // This refers to the message inside the model, so the shifter set through it after the layer is
  // added still ends up in the returned model.
  pb::Recognizer& r = model.mutable_message();
  r.set_featurevectorization(pb::Recognizer_FeatureVectorizationType_INTERLEAVED);
  r.set_usefixed16(true);
  auto* fe = r.mutable_featureextractor();
  fe->set_presmoothingsigmax(1);
  fe->set_presmoothingsigmay(2);
  fe->set_structuretensorsigmax(3);
  fe->set_structuretensorsigmay(4);
  fe->set_subtractmedian(5);
  fe->set_mappingmode(pb::Recognizer_FeatureExtractor_MappingMode_scale);
  fe->set_minuendsigma(6);
  fe->set_subtrahendsigma(7);
  fe->set_alongedgesmoothingsigma(8);
  fe->set_acrossedgesmoothingsigma(9);
  fe->set_normalizedwidth(10);
  fe->set_normalizedheight(11);
  fe->set_additionalin(12);
  fe->set_layertoadd(13);
  // The letter o is byte 0x6F, whose low three bits are 7, while wire types end at 5. Another
  // string put here has to keep that property.
  fe->set_anglerangeoption("o");
  fe->set_nnname("g");
  fe->set_layerstart(14);
  fe->set_layerend(15);
  LayerMessage layer = LayerMessage("full", LayerProto::Local)
                           .Channels(3)
                           .Filters(4)
                           .Padding(1, 1)
                           .Stride(2, 2)
                           .Dim(8, 8)
                           .Filter(3, 3)
                           .Window(2, 2)
                           .Pooling(LayerProto::MAX, LayerProto::PADDING_START)
                           .Function(LayerProto::RELU)
                           .FloatWeights(1, 2, {0.25f, 0.5f})
                           .Bias({1.0f})
                           .DataType(LayerProto::FIXED16_9)
                           .Groups(1)
                           .ApplyRange(0, 5)
                           .Hough("o", "n")
                           .Block(1, 1)
                           .Up(2, 2);
  // These are the fields that the chained calls above leave unset. The layer carries all three
  // weight forms at once, which is only meant for counting field numbers.
  LayerProto& m = layer.mutable_message();
  m.set_alpha(0.5f);
  m.set_packedweights(RawBytes({0x00, 0x3C}));
  // The value 7 is zigzag 14, byte 0x0E, whose low bits give the invalid wire type 6, so the
  // packed data is not taken for a nested message.
  m.add_integerpackedweights(7);
  m.set_integerdenominator(3);
  m.set_pow(0.75f);
  m.set_scale(2.0f);
  m.set_a(1.5f);
  m.set_b(-1.5f);
  model.Add(layer);
  auto* shifter = r.mutable_shifter();
  shifter->set_type(pb::Recognizer_Shifter_ShifterType_FIRST_CONV);
  auto* shift = shifter->add_shifts();
  shift->set_dx(1);
  shift->set_dy(-1);
  return model;
}

// The field numbers that protoc prints, by the dotted path of the message they sit in.
std::map<std::string, std::set<int>> DecodeRawFields(const std::string& bytes) {
  // Declared first and therefore destroyed last, the directory outlasts the protoc run that reads
  // from it.
  tro_test::TempDir dir;
  const std::string file = dir.write("model.pb", bytes);
  // The tool reads its message from standard input, while the pipe opened below carries only its
  // output back, so the bytes go in through a redirected file.
  const std::string command = std::string(TRO_PROTOC) + " --decode_raw < '" + file + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string text;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  // Closing waits for protoc and gives its exit status. On failure the text read so far is dropped
  // and the empty map tells the caller.
  if (::pclose(pipe) != 0) return {};
  std::map<std::string, std::set<int>> fields;
  // A stack of the messages open at the current line: a line ending in a brace pushes its number,
  // a closing brace pops it.
  std::vector<std::string> path;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line[start] == '}') {
      path.pop_back();
      continue;
    }
    // The conversion stops at the first character that is no digit, so both "13: ..." and "12 {"
    // give their field number.
    const int number = std::atoi(line.c_str() + start);
    std::string parent;
    for (const std::string& p : path) parent += (parent.empty() ? "" : ".") + p;
    // The number is stored under its parent before it is pushed: "12 {" inside layer 4 adds 12 to
    // "4", and the lines within it then go to "4.12". Repeated fields collapse into one entry of
    // the set.
    fields[parent].insert(number);
    if (line.back() == '{') path.push_back(std::to_string(number));
  }
  return fields;
}

// Both ends are included; the set is empty when first is greater than last.
std::set<int> Range(int first, int last) {
  std::set<int> out;
  for (int i = first; i <= last; ++i) out.insert(i);
  return out;
}

TEST(ModelBuilder, ProtocFindsEveryFieldNumberOfTheSchema) {
  const auto fields = DecodeRawFields(EveryFieldModel().Bytes());
  // Checked first because the lookups below throw on a missing path, which would hide that the
  // tool had failed.
  ASSERT_FALSE(fields.empty()) << "protoc --decode_raw gave no output";
  EXPECT_EQ(fields.at(""), Range(1, 6));
  EXPECT_EQ(fields.at("1"), Range(1, 21));
  // The sets must be equal, so an unexpected number fails the test as much as a missing one.
  EXPECT_EQ(fields.at("4"), Range(1, 31));
  for (const char* size : {"4.5", "4.6", "4.7", "4.8", "4.9", "4.12", "4.30", "4.31"})
    EXPECT_EQ(fields.at(size), Range(1, 2)) << size;
  EXPECT_EQ(fields.at("5"), Range(1, 2));
  EXPECT_EQ(fields.at("5.2"), Range(1, 2));
}

// ---- Matrix texts and the bidirectional layer's JSON -------------------------------------------

TEST(ModelBuilder, MatrixTextsReadBackToTheSameFloats) {
  // Values that lose bits if printed with too few digits, the largest finite float, a very small
  // one, and a negative zero whose sign must survive.
  const std::vector<float> values = {0.1f, -1e-30f, 3.4028235e38f, 1.0f / 3.0f, -0.0f, 16.0f};
  const std::string text = nn_test::MatrixText(2, 3, values);
  std::istringstream in(text);
  int rows = 0, cols = 0;
  in >> rows >> cols;
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cols, 3);
  for (const float v : values) {
    std::string token;
    in >> token;
    const float back = std::strtof(token.c_str(), nullptr);
    // Bytes are compared because == holds between -0.0f and 0.0f and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&back, &v, sizeof v), 0) << token;
  }
  // A vector text starts with its count, a matrix text with rows and columns; whole numbers have
  // no decimal point.
  EXPECT_EQ(nn_test::VectorText({1.5f, -2.0f}), "2 1.5 -2");
  EXPECT_EQ(nn_test::MatrixText(1, 2, {1.5f, -2.0f}), "1 2 1.5 -2");
}

// One input and one unit, with consecutive values, so that swapped tables show in the text: base 1
// gives w_in 1, w_hid 2, b 3 and w_cell 4. Without a peephole w_cell stays unset, and its key must
// be absent from the JSON.
nn_test::GateTable Gate(float base, const char* nonlinearity, bool peephole) {
  nn_test::GateTable g;
  g.inputs = 1;
  g.units = 1;
  g.w_in = {base};
  g.w_hid = {base + 1};
  g.b = {base + 2};
  if (peephole) g.w_cell = std::vector<float>{base + 3};
  g.nonlinearity = nonlinearity;
  return g;
}

TEST(ModelBuilder, BidirectionalLayerCarriesItsJsonInName) {
  nn_test::DirectionTable forward;
  forward.name = "f";
  forward.sequence_length = 2;
  forward.num_inputs = 1;
  forward.num_units = 1;
  forward.in_gate = Gate(1, "sigmoid", true);
  forward.forget_gate = Gate(2, "sigmoid", false);
  forward.cell_gate = Gate(3, "tanh", false);
  forward.out_gate = Gate(4, "identity", false);
  forward.cell_init = {0.5f};
  forward.hid_init = {-0.5f};
  // A copy keeps gates and initial states equal, so one expected text serves both directions. The
  // forward table leaves backwards and nonlinearity_out alone, and its JSON shows their defaults,
  // false and tanh.
  nn_test::DirectionTable backward = forward;
  backward.name = "b";
  backward.backwards = true;
  backward.nonlinearity_out = "sigmoid";
  const std::string gates =
      "\"in_gate\": {\"w_in\": \"1 1 1\", \"w_hid\": \"1 1 2\", \"b\": \"1 3\", \"w_cell\": \"1 4\", "
      "\"nonlinearity\": \"sigmoid\"}, "
      "\"forget_gate\": {\"w_in\": \"1 1 2\", \"w_hid\": \"1 1 3\", \"b\": \"1 4\", \"nonlinearity\": \"sigmoid\"}, "
      "\"cell_gate\": {\"w_in\": \"1 1 3\", \"w_hid\": \"1 1 4\", \"b\": \"1 5\", \"nonlinearity\": \"tanh\"}, "
      "\"out_gate\": {\"w_in\": \"1 1 4\", \"w_hid\": \"1 1 5\", \"b\": \"1 6\", \"nonlinearity\": \"identity\"}, "
      "\"cell_init\": \"1 1 0.5\", \"hid_init\": \"1 1 -0.5\", ";
  const std::string expected =
      "{\"lstm_forward\": {\"name\": \"f\", \"sequence_length\": 2, \"num_inputs\": 1, \"num_units\": 1, "
      "\"backwards\": false, " + gates + "\"nonlinearity_out\": \"tanh\"}, "
      "\"lstm_backward\": {\"name\": \"b\", \"sequence_length\": 2, \"num_inputs\": 1, \"num_units\": 1, "
      "\"backwards\": true, " + gates + "\"nonlinearity_out\": \"sigmoid\"}}";
  // An exact comparison: key order and spacing are part of what is checked.
  EXPECT_EQ(nn_test::BlstmJson(forward, backward), expected);
  const LayerMessage layer = nn_test::BlstmLayer(forward, backward);
  EXPECT_EQ(layer.message().name(), expected);
  EXPECT_EQ(layer.message().type(), LayerProto::BidirectionalLSTM);
}

}  // namespace
