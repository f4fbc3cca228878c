// Layer messages and whole models for the network and recogniser tests, from weight tables written
// in the test or from weight formulas: weights as floats, as half-precision bit patterns, or as
// integers over a denominator, the JSON text of a bidirectional LSTM layer, and the shield-like
// recogniser model. Nothing here reads a model file.
#ifndef NYRRECTXT_TEST_MODEL_BUILDER_H
#define NYRRECTXT_TEST_MODEL_BUILDER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace nn_test {

using LayerProto = pb::Recognizer_NeuralNetworkLayer;

class LayerMessage {
 public:
  LayerMessage(const std::string& name, LayerProto::Type type);

  LayerMessage& WithoutName();
  LayerMessage& Channels(int count);
  LayerMessage& Filters(int count);
  LayerMessage& Groups(int count);
  LayerMessage& Padding(int width, int height);
  LayerMessage& Stride(int width, int height);
  LayerMessage& Dim(int width, int height);
  LayerMessage& Filter(int width, int height);
  LayerMessage& Window(int width, int height);
  LayerMessage& Block(int width, int height);
  LayerMessage& Up(int width, int height);
  LayerMessage& Pooling(LayerProto::PoolingType type, LayerProto::PoolingPaddingType padding);
  LayerMessage& Function(LayerProto::NeuronFunctionType function);
  LayerMessage& DataType(LayerProto::DataType type);
  LayerMessage& ApplyRange(int start, int end);
  LayerMessage& Hough(const std::string& angle_range, const std::string& deskew);
  LayerMessage& Bias(const std::vector<float>& values);

  // The weight matrix, `rows` x `cols` values row after row, in one of the three forms; each sets
  // WeightsShape (Height rows, Width columns).
  LayerMessage& FloatWeights(int rows, int cols, const std::vector<float>& values);
  // IEEE half-precision bit patterns, stored as little-endian byte pairs.
  LayerMessage& HalfWeights(int rows, int cols, const std::vector<uint16_t>& bit_patterns);
  LayerMessage& IntegerWeights(int rows, int cols, const std::vector<int32_t>& numerators, int32_t denominator);

  const LayerProto& message() const { return message_; }
  LayerProto& mutable_message() { return message_; }
  operator const LayerProto&() const { return message_; }

 private:
  LayerProto message_;
};

// A matrix text: rows, columns, then the values row after row; a vector text: the count, then the
// values. Floats are written with nine significant digits, which read back to the same float.
std::string MatrixText(int rows, int cols, const std::vector<float>& values);
std::string VectorText(const std::vector<float>& values);

struct GateTable {
  int inputs = 0, units = 0;
  std::vector<float> w_in;   // inputs x units, row after row
  std::vector<float> w_hid;  // units x units
  std::vector<float> b;      // units
  std::optional<std::vector<float>> w_cell;
  std::string nonlinearity = "sigmoid";
};

struct DirectionTable {
  std::string name;
  int sequence_length = 0, num_inputs = 0, num_units = 0;
  bool backwards = false;
  GateTable in_gate, forget_gate, cell_gate, out_gate;
  std::vector<float> cell_init, hid_init;  // 1 x num_units each
  std::string nonlinearity_out = "tanh";
};

// The JSON document of a bidirectional layer, and the layer message that carries it in Name.
std::string BlstmJson(const DirectionTable& forward, const DirectionTable& backward);
LayerMessage BlstmLayer(const DirectionTable& forward, const DirectionTable& backward);

class ModelMessage {
 public:
  ModelMessage(pb::Recognizer_FeatureExtractor_Type type, int grid_x, int grid_y, const std::string& output_pins);

  ModelMessage& Add(const LayerMessage& layer);
  ModelMessage& AdditionalInputs(int count, int layer_to_add);
  ModelMessage& Presmoothing(float sigma_x, float sigma_y);
  ModelMessage& Vectorization(pb::Recognizer_FeatureVectorizationType mode);
  // OutputPins as bytes: any text, also one that is not valid UTF-8.
  ModelMessage& Pins(const std::string& bytes);

  const pb::Recognizer& message() const { return message_; }
  pb::Recognizer& mutable_message() { return message_; }
  // The model file's bytes.
  std::string Bytes() const { return message_.SerializeAsString(); }

 private:
  pb::Recognizer message_;
};

// ---- Recogniser models ----------------------------------------------------------------------
//
// The shield-like model: GreyValue features on a 64 x 8 grid with presmoothing sigmas 1.0 (x) and
// 0.4 (y), de-interleaved, one fully connected layer of 512 inputs and 2 outputs with the weights
// of ShieldWeight and the biases of kShieldBias, a softmax, output pins "01". Variants are made
// from it with the ModelMessage setters. shield_model.py writes the same model with python3's
// protobuf from the same formulas.
inline constexpr int kShieldGridX = 64;
inline constexpr int kShieldGridY = 8;
inline constexpr int kShieldInputs = kShieldGridX * kShieldGridY;
inline constexpr float kShieldBias[2] = {0.125f, -0.25f};

// Weight of input k for output o: multiples of 1/2048 (exact in float), different for every
// input within a run of 64 and of opposite sign for the two outputs, so that a transposed or
// shifted matrix changes the result.
float ShieldWeight(int output, int input);
// A fully connected layer of `inputs` x `outputs` from a weight formula and biases.
LayerMessage DenseLayer(const std::string& name, int inputs, int outputs, float (*weight)(int output, int input),
                        const std::vector<float>& bias);
ModelMessage ShieldLikeModel();

}  // namespace nn_test

#endif  // NYRRECTXT_TEST_MODEL_BUILDER_H
