/*
 * Assembles layer and model protobuf messages for the tests through chained setters that each
 * return the builder itself. Weight tables are checked against their stated shape before they are
 * stored, either as repeated numbers, as packed bytes or as text. Recurrent layers take another
 * path: their direction tables are turned into JSON text, which travels in the layer's name field.
 * At the end stand a dense layer built from a weight function and a small complete model made from
 * these pieces.
 */
#include "model_builder.h"

#include <cstdio>
#include <stdexcept>

namespace nn_test {

namespace {

// Callers pass a mutable_ pointer, which marks the size as present in the message even when both
// numbers are 0.
void SetSize(LayerProto::Size* size, int width, int height) {
  size->set_width(width);
  size->set_height(height);
}

// Both factors are widened before multiplying, so a large table does not overflow int. Callers run
// this first, so a mismatch throws before their message is changed.
void CheckCount(int rows, int cols, size_t count) {
  if (static_cast<size_t>(rows) * static_cast<size_t>(cols) != count)
    throw std::invalid_argument("weight table: rows x cols differs from the number of values");
}

// Nine significant digits bring any finite float back to the same value when parsed; 0.1f becomes
// "0.100000001". The longest such text fits well within the 32 characters.
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Every number is preceded by a space, so the result can follow a count directly, and an empty
// list adds nothing.
std::string Values(const std::vector<float>& values) {
  std::string text;
  for (const float v : values) text += " " + Number(v);
  return text;
}

// Nothing is escaped, so the text must not contain quotes or backslashes.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// w_in has a row per input and a column per unit, w_hid is units x units, and MatrixText throws if
// a table does not fit. The bias has no such check: it is written with whatever length it has.
std::string GateJson(const GateTable& g) {
  std::string json = "{\"w_in\": " + Quoted(MatrixText(g.inputs, g.units, g.w_in)) +
                     ", \"w_hid\": " + Quoted(MatrixText(g.units, g.units, g.w_hid)) +
                     ", \"b\": " + Quoted(VectorText(g.b));
  // The key is left out entirely when the gate has no peephole weights.
  if (g.w_cell) json += ", \"w_cell\": " + Quoted(VectorText(*g.w_cell));
  return json + ", \"nonlinearity\": " + Quoted(g.nonlinearity) + "}";
}

// Both initial states are written as one-row matrices, so their length is checked against
// num_units. The gates are written with their own inputs and units, which are not compared with
// the direction's.
std::string DirectionJson(const DirectionTable& d) {
  return "{\"name\": " + Quoted(d.name) + ", \"sequence_length\": " + std::to_string(d.sequence_length) +
         ", \"num_inputs\": " + std::to_string(d.num_inputs) + ", \"num_units\": " + std::to_string(d.num_units) +
         ", \"backwards\": " + (d.backwards ? "true" : "false") + ", \"in_gate\": " + GateJson(d.in_gate) +
         ", \"forget_gate\": " + GateJson(d.forget_gate) + ", \"cell_gate\": " + GateJson(d.cell_gate) +
         ", \"out_gate\": " + GateJson(d.out_gate) +
         ", \"cell_init\": " + Quoted(MatrixText(1, d.num_units, d.cell_init)) +
         ", \"hid_init\": " + Quoted(MatrixText(1, d.num_units, d.hid_init)) +
         ", \"nonlinearity_out\": " + Quoted(d.nonlinearity_out) + "}";
}

}  // namespace

LayerMessage::LayerMessage(const std::string& name, LayerProto::Type type) {
  message_.set_name(name);
  message_.set_type(type);
}

// Unsets the field. For a layer from BlstmLayer this removes the whole network description, not
// just a label.
LayerMessage& LayerMessage::WithoutName() {
  message_.clear_name();
  return *this;
}
LayerMessage& LayerMessage::Channels(int count) {
  message_.set_channelscount(count);
  return *this;
}
LayerMessage& LayerMessage::Filters(int count) {
  message_.set_filterscount(count);
  return *this;
}
LayerMessage& LayerMessage::Groups(int count) {
  message_.set_groups(count);
  return *this;
}
LayerMessage& LayerMessage::Padding(int width, int height) {
  SetSize(message_.mutable_paddingsize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Stride(int width, int height) {
  SetSize(message_.mutable_stridesize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Dim(int width, int height) {
  SetSize(message_.mutable_dimsize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Filter(int width, int height) {
  SetSize(message_.mutable_filtersize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Window(int width, int height) {
  SetSize(message_.mutable_windowsize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Block(int width, int height) {
  SetSize(message_.mutable_blocksize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Up(int width, int height) {
  SetSize(message_.mutable_upsize(), width, height);
  return *this;
}
LayerMessage& LayerMessage::Pooling(LayerProto::PoolingType type, LayerProto::PoolingPaddingType padding) {
  message_.set_poolingtype(type);
  message_.set_poolingpaddingtype(padding);
  return *this;
}
LayerMessage& LayerMessage::Function(LayerProto::NeuronFunctionType function) {
  message_.set_function(function);
  return *this;
}
LayerMessage& LayerMessage::DataType(LayerProto::DataType type) {
  message_.set_usedatatype(type);
  return *this;
}
LayerMessage& LayerMessage::ApplyRange(int start, int end) {
  message_.set_applystart(start);
  message_.set_applyend(end);
  return *this;
}
LayerMessage& LayerMessage::Hough(const std::string& angle_range, const std::string& deskew) {
  message_.set_anglerangeoption(angle_range);
  message_.set_houghdeskewoption(deskew);
  return *this;
}
// Cleared first, so a second call replaces the values instead of appending; an empty list leaves
// the layer without bias values.
LayerMessage& LayerMessage::Bias(const std::vector<float>& values) {
  message_.clear_bias();
  for (const float v : values) message_.add_bias(v);
  return *this;
}

// The three weight setters fill different fields but share one shape, and none clears the others'
// values. Calling two of them on one layer leaves both sets of weights in the message, with the
// shape of the last call.
LayerMessage& LayerMessage::FloatWeights(int rows, int cols, const std::vector<float>& values) {
  CheckCount(rows, cols, values.size());
  // Width is the column count and height the row count, so the arguments swap: 2 rows of 3 values
  // give width 3, height 2.
  SetSize(message_.mutable_weightsshape(), cols, rows);
  message_.clear_weights();
  for (const float v : values) message_.add_weights(v);
  return *this;
}

LayerMessage& LayerMessage::HalfWeights(int rows, int cols, const std::vector<uint16_t>& bit_patterns) {
  CheckCount(rows, cols, bit_patterns.size());
  SetSize(message_.mutable_weightsshape(), cols, rows);
  std::string bytes;
  for (const uint16_t h : bit_patterns) {
    // Low byte first, whatever the host's byte order: 0x3C00 is stored as 00 then 3C.
    bytes.push_back(static_cast<char>(h & 0xFF));
    bytes.push_back(static_cast<char>(h >> 8));
  }
  message_.set_packedweights(bytes);
  return *this;
}

// Numerators and denominator are stored as given; no division takes place here, and the
// denominator is not checked.
LayerMessage& LayerMessage::IntegerWeights(int rows, int cols, const std::vector<int32_t>& numerators,
                                           int32_t denominator) {
  CheckCount(rows, cols, numerators.size());
  SetSize(message_.mutable_weightsshape(), cols, rows);
  message_.clear_integerpackedweights();
  for (const int32_t v : numerators) message_.add_integerpackedweights(v);
  message_.set_integerdenominator(denominator);
  return *this;
}

// The shape leads the values: 1 row of 0.5 and 2 gives "1 2 0.5 2". Values keep the order in which
// they were passed.
std::string MatrixText(int rows, int cols, const std::vector<float>& values) {
  CheckCount(rows, cols, values.size());
  return std::to_string(rows) + " " + std::to_string(cols) + Values(values);
}

// Only the count leads here, so 0.5 and 2 give "2 0.5 2", and an empty vector gives "0".
std::string VectorText(const std::vector<float>& values) { return std::to_string(values.size()) + Values(values); }

// The key a table lands under depends on argument order alone; its backwards flag is written as it
// stands and has to be set by the caller.
std::string BlstmJson(const DirectionTable& forward, const DirectionTable& backward) {
  return "{\"lstm_forward\": " + DirectionJson(forward) + ", \"lstm_backward\": " + DirectionJson(backward) + "}";
}

LayerMessage BlstmLayer(const DirectionTable& forward, const DirectionTable& backward) {
  return LayerMessage(BlstmJson(forward, backward), LayerProto::BidirectionalLSTM);
}

ModelMessage::ModelMessage(pb::Recognizer_FeatureExtractor_Type type, int grid_x, int grid_y,
                           const std::string& output_pins) {
  auto* extractor = message_.mutable_featureextractor();
  extractor->set_type(type);
  extractor->set_gridsizex(grid_x);
  extractor->set_gridsizey(grid_y);
  message_.set_outputpins(output_pins);
}

// The layer is copied in, so later changes to it do not reach the model. Layers are stored in the
// order of the calls.
ModelMessage& ModelMessage::Add(const LayerMessage& layer) {
  *message_.add_layers() = layer.message();
  return *this;
}

ModelMessage& ModelMessage::AdditionalInputs(int count, int layer_to_add) {
  message_.mutable_featureextractor()->set_additionalin(count);
  message_.mutable_featureextractor()->set_layertoadd(layer_to_add);
  return *this;
}

ModelMessage& ModelMessage::Presmoothing(float sigma_x, float sigma_y) {
  message_.mutable_featureextractor()->set_presmoothingsigmax(sigma_x);
  message_.mutable_featureextractor()->set_presmoothingsigmay(sigma_y);
  return *this;
}

ModelMessage& ModelMessage::Vectorization(pb::Recognizer_FeatureVectorizationType mode) {
  message_.set_featurevectorization(mode);
  return *this;
}

// Replaces the pins given to the constructor.
ModelMessage& ModelMessage::Pins(const std::string& bytes) {
  message_.set_outputpins(bytes);
  return *this;
}

// The remainder runs from 0 to 63, so the magnitude lies between -31.5 and 31.5 and is never 0,
// and dividing by 1024 is exact in float. Input 0 gives -31.5/1024 for output 0 and, with 11 -
// 31.5 = -20.5 negated, 20.5/1024 for output 1. Arguments must not be negative, or the remainder
// could leave that range.
float ShieldWeight(int output, int input) {
  const float magnitude = static_cast<float>((input * 37 + 11 * output) % 64) - 31.5f;
  return (output == 0 ? magnitude : -magnitude) / 1024.0f;
}

// One row per output: with 3 inputs, the weight of output 1 for input 0 is at index 3. This is the
// transpose of a gate's w_in, which has a row per input. The bias length is not compared with
// outputs.
LayerMessage DenseLayer(const std::string& name, int inputs, int outputs, float (*weight)(int output, int input),
                        const std::vector<float>& bias) {
  std::vector<float> values(static_cast<size_t>(inputs) * static_cast<size_t>(outputs));
  for (int o = 0; o < outputs; ++o)
    for (int k = 0; k < inputs; ++k) values[static_cast<size_t>(o) * static_cast<size_t>(inputs) + k] = weight(o, k);
  return LayerMessage(name, LayerProto::FullyConnected).FloatWeights(outputs, inputs, values).Bias(bias);
}

// The setters return a reference to the temporary builder, so the return copies the message out
// before that temporary is destroyed.
ModelMessage ShieldLikeModel() {
  return ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, kShieldGridX, kShieldGridY, "01")
      .Presmoothing(1.0f, 0.4f)
      .Vectorization(pb::Recognizer::DEINTERLEAVED)
      .Add(DenseLayer("fc", kShieldInputs, 2, ShieldWeight, {kShieldBias[0], kShieldBias[1]}))
      .Add(LayerMessage("softmax", LayerProto::Neuron).Function(LayerProto::SOFTMAX));
}

}  // namespace nn_test
