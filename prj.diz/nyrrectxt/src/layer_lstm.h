// LayerLSTM<T>: one recurrent direction over a sequence of inH steps of inW inputs, giving outH
// steps of outW units. Its vectors count width x height (one channel). A direction is configured
// only from the JSON text of a bidirectional layer: configured from a model message it copies the
// name and refuses with -3.
//
// Matrix texts (FillEigenMatrixFromJSON): a JSON string of white-space separated numbers, "rows
// cols v00 v01 ... " row after row, or in the vector form "cols v0 v1 ..." for one row. Counts are
// decimal integers, values are read as floats and stored as T: float as read; Fixed16 by
// FromFloat (x 2^N, saturated, truncated, NaN 0); fixed8_32 truncated toward zero. Result 0 when
// the text is consumed to its end, -7 otherwise (trailing characters, blanks included, or a
// token that is not a number), the values read so far kept. A missing value, and every one after
// a failed read, is stored as 0. A negative count, or more than kMaxVectorElements elements,
// gives -7 with the matrix untouched. The storage is reallocated only when the element count
// changes. A node that is not a string raises the reader's std::invalid_argument.
//
// ConfigureFromJSON reads, stopping at the first negative result: "name"; "sequence_length"
// (inH, outH), "num_inputs" (inW), "num_units" (outW, num_units) as JSON integers; "backwards";
// the gates "in_gate", "forget_gate", "cell_gate", "out_gate"; the matrix texts "cell_init" and
// "hid_init"; the word "nonlinearity_out". A gate reads "w_in" and "w_hid" (matrix texts), "b"
// (vector text), "w_cell" only when present (vector text; then peephole = true) and the word
// "nonlinearity". Words: "tanh" 0, "identity" 2, "sigmoid" 5, anything else -1 with the code kept.
// A count that is negative, above kMaxVectorElements or outside int32 gives -7. Missing keys and
// values of another JSON type raise the reader's std::invalid_argument; nothing is caught.
// Members read before a failure keep their new values.
//
// The configuration is consistent when every matrix has the shape the pass reads: w_in inW x nu,
// w_hid nu x nu, b 1 x nu in all four gates, w_cell 1 x nu in the input, forget and output gates
// when the input gate has a peephole, cell_init and hid_init 1 x nu, and the working sizes stay
// within kMaxVectorElements. Only a consistent direction runs (-7 otherwise); the bidirectional
// layer refuses an inconsistent one at configuration.
//
// The pass, per step t (t from outH - 1 down to 0 when backwards), with h and c starting from
// hid_init and cell_init: a = h W_hid + (x_t W_in + b) over the four gates stacked side by side
// (input, forget, cell, output); with the input gate's peephole i += c .* w_cell and
// f += c .* w_cell of their gates; i, f and g through their gate functions; c = f .* c + i .* g;
// with the peephole o += c .* w_cell of the output gate; o through its function;
// h = o .* nonlinearity_out(c), written at output step t.
// - float: IEEE single precision; the matrix products sum in an order of Eigen's choosing.
// - Fixed16<N>: every sum saturates, every product is the scalar rule of fixed16.h with the left
//   operand as written above (x and h before the weights, c before w_cell, f before c, i before
//   g, o before the squashed cell); the matrix products are AddFixed16Product (one block over the
//   whole depth).
// - fixed8_32: -3, nothing written.
// The gate functions are LayerFunction<T> (activation.h), the one that the neuron layers use.
// Working memory comes from the thread's scratch blocks: a failed lease gives -2.
#ifndef NYRRECTXT_SRC_LAYER_LSTM_H
#define NYRRECTXT_SRC_LAYER_LSTM_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <Eigen/Core>

#include "json-utils/yajl-node.h"
#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/activation.h"
#include "nyrrectxt/src/numeric_types.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/src/weights.h"

namespace Perceptron {

// The status of an inconsistent recurrent configuration and of a matrix text not read to its end.
inline constexpr int kInconsistentRecurrentLayer = -7;

template <LayerScalar T>
int FillEigenMatrixFromJSON(const qx::yajl::Node& node, WeightMatrix<T>& matrix, bool vector_form);

template <LayerScalar T>
struct Gate {
  WeightMatrix<T> w_in;    // num_inputs x num_units
  WeightMatrix<T> w_hid;   // num_units x num_units
  WeightMatrix<T> w_cell;  // 1 x num_units, peephole weights
  WeightMatrix<T> b;       // 1 x num_units
  LayerFunction<T> nonlinearity;
  bool peephole = false;
};

// The record's view of both recurrent kinds: the output shape is the configured one, and the
// apply range and the quantisation fields stay as the caller had them.
class RecurrentLayer : public ConfiguredShapeLayer {
 public:
  void FillAdditionalInfo(Info& info) const override {
    shapes::WriteOwnView(info, ConfiguredShape(), {0, 0}, {0, 0}, {1, 1}, {1, 1}, false);
  }
};

template <LayerScalar T>
class LayerLSTM : public RecurrentLayer {
 public:
  int Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) override {
    if (!layer.has_name()) return BAD_ARGS;
    name = layer.name();
    return NOT_IMPLEMENTED;
  }
  // -1 for a missing vector or record and for a record whose input count is not inW x inH
  // (record untouched); otherwise the output shape and the status of ApplyEffective.
  int Apply(void* input, void* output, void* buffer, Info* info, double param) const override;
  int GetInputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->inputWidth, info->inputHeight);
  }
  int GetOutputVectorSize(Info* info) const override {
    return info == nullptr ? BAD_ARGS : shapes::Elements(info->outputWidth, info->outputHeight);
  }
  int GetLayerType() const override { return kLayerLSTM; }

  int ConfigureFromJSON(const qx::yajl::Node& node);
  int ConfigureGateFromJSON(const qx::yajl::Node& node, Gate<T>& gate) const;
  // The pass over inH steps of `input` (at least inW x inH values) into the first
  // `output_length` values of the outH x num_units result. 0; -1 for a short or missing input;
  // -7 for an inconsistent configuration; -2 without working memory; -3 for fixed8_32.
  int ApplyEffective(const T* input, ptrdiff_t input_length, T* output, ptrdiff_t output_length) const;
  // Whether the last successful ConfigureFromJSON left matrices of the shapes the pass reads.
  bool IsConsistent() const { return consistent_; }

  int32_t num_units = 0;
  Gate<T> in_gate;
  Gate<T> forget_gate;
  Gate<T> cell_gate;
  Gate<T> out_gate;
  WeightMatrix<T> cell_init;  // 1 x num_units
  WeightMatrix<T> hid_init;   // 1 x num_units
  LayerFunction<T> nonlinearity_out;
  bool backwards = false;

 private:
  bool CheckAndStack();

  // The four gates stacked, the gates' matrices transposed (one unit per row): input weights
  // 4nu x inW and recurrent weights 4nu x nu. The float products read them as they are, the
  // Fixed16 products transposed, with the vector on the left and each term's row of weights
  // contiguous. Bias 4nu x 1.
  WeightMatrix<T> stacked_in_;
  WeightMatrix<T> stacked_hid_;
  WeightMatrix<T> stacked_bias_;
  bool consistent_ = false;
};

// The model reader and the layer of each scalar type, declared here and made in layer_lstm.cpp.
#define NYRRECTXT_LSTM_INSTANCES(T, kind)                                        \
  kind int FillEigenMatrixFromJSON<T>(const qx::yajl::Node&, WeightMatrix<T>&, bool); \
  kind class LayerLSTM<T>;
NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_LSTM_INSTANCES, extern template)

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_LAYER_LSTM_H
