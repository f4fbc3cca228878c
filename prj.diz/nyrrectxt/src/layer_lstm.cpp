// The recurrent layers: matrix texts, JSON configuration and the forward passes (contracts in
// layer_lstm.h and layer_blstm.h).
#include "nyrrectxt/src/layer_lstm.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <locale>
#include <type_traits>
#include <utility>

#include "json-utils/yajl-parser.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrrectxt/src/fixed16_product.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/size_limits.h"

namespace Perceptron {

namespace {

using qx::yajl::Node;

// The branch is chosen at compile time, so each scalar type instantiates just its own conversion.
template <class T>
T FromText(float value) {
  if constexpr (std::is_same_v<T, float>) {
    return value;
  } else if constexpr (std::is_same_v<T, fixed8_32>) {
    return WeightFromFloat<fixed8_32>(value);
  } else {
    // No overflow message here, unlike the weights of the model messages.
    return T::FromFloat(value);
  }
}

// A count of the text: beyond int64 the stream gives its largest value, which the limit refuses.
bool CountFits(long long count) { return count >= 0 && count <= kMaxVectorElements; }

// "tanh" 0, "identity" 2, "sigmoid" 5; -1 with the code kept for any other word.
int ReadFunctionWord(const Node& node, LayerFunctionParameters& function) {
  const std::string word = node.String();
  if (word == "tanh") {
    function.functionCode = kFunctionTanh;
  } else if (word == "identity") {
    function.functionCode = kFunctionIdentity;
  } else if (word == "sigmoid") {
    function.functionCode = kFunctionSigmoid;
  } else {
    return BAD_ARGS;
  }
  return NO_ERRORS;
}

// A size of the direction object: a JSON integer within 0 .. kMaxVectorElements. The reader
// keeps 64 bits, so a value beyond int32 is refused here rather than by Int()'s exception.
int ReadCount(const Node& object, const char* key, int32_t& value) {
  const Node node = object[key];
  // Negative and oversized integers leave here. A node that is not an integer skips this test and
  // goes on to Int().
  if (node.IsInt() && !CountFits(node.Long())) return kInconsistentRecurrentLayer;
  const int read = node.Int();
  if (!CountFits(read)) return kInconsistentRecurrentLayer;
  // The field is written only after both checks, so a refused count leaves the caller's value as
  // it was.
  value = read;
  return NO_ERRORS;
}

// Empty matrices of either shape serve where no element is read.
template <class T>
bool HasShape(const WeightMatrix<T>& m, Eigen::Index rows, Eigen::Index cols) {
  // With no units, for example, w_in is wanted as ni x 0, and a text that gave 0 x 0 passes too
  // because neither holds an element.
  return (m.rows() == rows && m.cols() == cols) || (rows * cols == 0 && m.size() == 0);
}

// The product is formed in 64 bits, where two 32-bit counts cannot overflow before the comparison.
bool WithinLimit(int64_t a, int64_t b) { return a * b <= kMaxVectorElements; }

}  // namespace

// The text is a header followed by the values row by row, separated by white space. "2 3 1 2 3 4 5
// 6" gives the rows (1 2 3) and (4 5 6); in vector form "3 7 8 9" gives the single row (7 8 9).
template <LayerScalar T>
int FillEigenMatrixFromJSON(const qx::yajl::Node& node, WeightMatrix<T>& matrix, bool vector_form) {
  std::istringstream in(node.String());
  // A new stream takes the global locale; the classic one keeps the decimal point a dot whatever
  // the program has set.
  in.imbue(std::locale::classic());
  // An unreadable count is 0: the stream stores 0 when no number stands there.
  long long rows = 1, cols = 0;
  // In vector form the text begins with the length alone and rows keeps its initial 1, which makes
  // the result a row vector.
  if (!vector_form) in >> rows;
  in >> cols;
  // Dividing the limit by rows tests the element count without computing a product that could
  // overflow; the test for zero rows guards the division.
  if (!CountFits(rows) || !CountFits(cols) || (rows != 0 && cols > kMaxVectorElements / rows))
    return kInconsistentRecurrentLayer;
  matrix.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
  float value = 0.0f;
  for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
    for (Eigen::Index c = 0; c < matrix.cols(); ++c) {
      // A failed stream fails every later read, so from the first failure on every value is 0.
      if (!(in >> value)) value = 0.0f;
      matrix(r, c) = FromText<T>(value);
    }
  }
  // The end flag is set only when the last read ran into the end of the text. Surplus values, a
  // word that is not a number or even a trailing space leave it unset and the text is refused. A
  // text that stops early does set it: "2 2 1 2 3" succeeds with 0 as its last element.
  return in.eof() ? NO_ERRORS : kInconsistentRecurrentLayer;
}

// Reads one gate and stops at the first failing part, leaving the earlier parts already replaced.
// The peephole weights w_cell are the one optional part, and their presence switches the flag on.
template <LayerScalar T>
int LayerLSTM<T>::ConfigureGateFromJSON(const qx::yajl::Node& node, Gate<T>& gate) const {
  int status = FillEigenMatrixFromJSON<T>(node["w_in"], gate.w_in, false);
  if (status < 0) return status;
  status = FillEigenMatrixFromJSON<T>(node["w_hid"], gate.w_hid, false);
  if (status < 0) return status;
  status = FillEigenMatrixFromJSON<T>(node["b"], gate.b, true);
  if (status < 0) return status;
  if (node.HasChild("w_cell")) {
    status = FillEigenMatrixFromJSON<T>(node["w_cell"], gate.w_cell, true);
    if (status < 0) return status;
    gate.peephole = true;
  }
  return ReadFunctionWord(node["nonlinearity"], gate.nonlinearity);
}

template <LayerScalar T>
int LayerLSTM<T>::ConfigureFromJSON(const qx::yajl::Node& node) {
  // Cleared before anything is read, so that after an early return ApplyEffective refuses to run
  // on a mixture of old and new matrices.
  consistent_ = false;
  name = node["name"].String();
  int status = ReadCount(node, "sequence_length", inputHeight);
  if (status < 0) return status;
  status = ReadCount(node, "num_inputs", inputWidth);
  if (status < 0) return status;
  outputHeight = inputHeight;
  status = ReadCount(node, "num_units", outputWidth);
  if (status < 0) return status;
  num_units = outputWidth;
  inputChannels = outputChannels = 1;
  backwards = node["backwards"].Boolean();
  for (auto [key, gate] : {std::pair{"in_gate", &in_gate}, std::pair{"forget_gate", &forget_gate},
                           std::pair{"cell_gate", &cell_gate}, std::pair{"out_gate", &out_gate}}) {
    status = ConfigureGateFromJSON(node[key], *gate);
    if (status < 0) return status;
  }
  status = FillEigenMatrixFromJSON<T>(node["cell_init"], cell_init, false);
  if (status < 0) return status;
  status = FillEigenMatrixFromJSON<T>(node["hid_init"], hid_init, false);
  if (status < 0) return status;
  status = ReadFunctionWord(node["nonlinearity_out"], nonlinearity_out);
  if (status < 0) return status;
  // Matrices of the wrong shape do not fail this call: the result is kept in the flag, and the
  // bidirectional Configure asks for it separately.
  consistent_ = CheckAndStack();
  return NO_ERRORS;
}

// Checks the matrices against the sizes read before them, then builds one matrix per kind with the
// four gates below each other, so that a single product serves all gates. The texts hold inputs
// down and units across, hence the transpositions. With 2 units, rows 0-1 belong to in_gate, 2-3
// to forget_gate, 4-5 to cell_gate and 6-7 to out_gate; ApplyEffective slices its activations in
// the same order.
template <LayerScalar T>
bool LayerLSTM<T>::CheckAndStack() {
  const Eigen::Index ni = inputWidth, nu = num_units, steps = inputHeight;
  for (const Gate<T>* gate : {&in_gate, &forget_gate, &cell_gate, &out_gate}) {
    if (!HasShape(gate->w_in, ni, nu) || !HasShape(gate->w_hid, nu, nu) || !HasShape(gate->b, 1, nu)) return false;
  }
  // The input gate's flag decides for the whole layer, here and in ApplyEffective. The cell gate's
  // w_cell is never used, so its shape is not checked.
  if (in_gate.peephole) {
    for (const Gate<T>* gate : {&in_gate, &forget_gate, &out_gate}) {
      if (!HasShape(gate->w_cell, 1, nu)) return false;
    }
  }
  if (!HasShape(cell_init, 1, nu) || !HasShape(hid_init, 1, nu)) return false;
  const int64_t gates = 4 * int64_t{nu};
  // These four products are the element counts of the stacked input weights, the stacked recurrent
  // weights, the gate table over all steps and the input itself.
  if (!WithinLimit(gates, ni) || !WithinLimit(gates, nu) || !WithinLimit(gates, steps) || !WithinLimit(ni, steps))
    return false;
  if constexpr (!std::is_same_v<T, fixed8_32>) {
    const Gate<T>* order[] = {&in_gate, &forget_gate, &cell_gate, &out_gate};
    stacked_in_.resize(gates, ni);
    stacked_hid_.resize(gates, nu);
    stacked_bias_.resize(gates, 1);
    for (Eigen::Index g = 0; g < 4; ++g) {
      if (nu == 0) break;
      const Gate<T>& gate = *order[g];
      // A layer without inputs has no input weights: a block of an empty matrix would offset its
      // null data pointer.
      if (ni > 0) stacked_in_.middleRows(g * nu, nu) = gate.w_in.transpose();
      stacked_hid_.middleRows(g * nu, nu) = gate.w_hid.transpose();
      stacked_bias_.middleRows(g * nu, nu) = gate.b.transpose();
    }
  }
  return true;
}

// Computes the input's share of all gates for the whole sequence in one product, then walks the
// steps for the recurrent share. The running states live in scratch memory, so the layer stays
// unchanged and every call starts from hid_init and cell_init.
template <LayerScalar T>
int LayerLSTM<T>::ApplyEffective(const T* input, ptrdiff_t input_length, T* output, ptrdiff_t output_length) const {
  if constexpr (std::is_same_v<T, fixed8_32>) {
    return NOT_IMPLEMENTED;
  } else {
    if (!consistent_) return kInconsistentRecurrentLayer;
    const Eigen::Index ni = inputWidth, nu = num_units, steps = inputHeight, gates = 4 * nu;
    // The input must cover all steps, whereas the output may be shorter and is then cut off; it
    // may be null only when nothing is to be written.
    if (input == nullptr || (output == nullptr && output_length > 0) || input_length < ni * steps) return BAD_ARGS;
    if (steps == 0) return NO_ERRORS;
    diz::ScratchBuffer scratch;
    // One block holds the gate table, the current activations and three vectors of nu values: h, c
    // and squashed. With 2 units and 3 steps that is 24 + 8 + 6 = 38 elements.
    if (scratch.AcquireElements<T>(static_cast<size_t>(gates * steps + gates + 3 * nu)) != NO_ERRORS) return NO_MEMORY;
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
    using Vector = Eigen::Matrix<T, Eigen::Dynamic, 1>;
    using Row = Eigen::Matrix<T, 1, Eigen::Dynamic>;
    T* const gx_data = scratch.as<T>();
    T* const a = gx_data + gates * steps;
    T* const h = a + gates;
    T* const c = h + nu;
    T* const squashed = c + nu;
    // Column t: the input's and the bias's part of the four gates at step t.
    Eigen::Map<Matrix> gx(gx_data, gates, steps);
    const Eigen::Map<const Matrix> x(input, ni, steps);
    if constexpr (std::is_same_v<T, float>) {
      gx.noalias() = stacked_in_ * x;
    } else {
      // The product is added to its target, which must therefore start at zero. Both factors are
      // transposed and swapped, so the result lands in the transposed view of gx.
      std::fill_n(gx_data, gates * steps, T::FromRaw(0));
      AddFixed16Product(gx.transpose(), x.transpose(), stacked_in_.transpose());
    }
    gx.colwise() += stacked_bias_.col(0);
    std::copy_n(hid_init.data(), nu, h);
    std::copy_n(cell_init.data(), nu, c);
    const bool peephole = in_gate.peephole;
    const T* const wci = in_gate.w_cell.data();
    const T* const wcf = forget_gate.w_cell.data();
    const T* const wco = out_gate.w_cell.data();
    T* const i = a;
    T* const f = a + nu;
    T* const g = a + 2 * nu;
    T* const o = a + 3 * nu;
    for (Eigen::Index k = 0; k < steps; ++k) {
      // A backward layer visits 3 steps as t = 2, 1, 0 but still stores each result at t, so
      // output row t belongs to input row t in both directions.
      const Eigen::Index t = backwards ? steps - 1 - k : k;
      Eigen::Map<Vector> av(a, gates);
      if constexpr (std::is_same_v<T, float>) {
        av.noalias() = stacked_hid_ * Eigen::Map<const Vector>(h, nu);
      } else {
        std::fill_n(a, gates, T::FromRaw(0));
        AddFixed16Product(Eigen::Map<Row>(a, 1, gates), Eigen::Map<const Row>(h, 1, nu), stacked_hid_.transpose());
      }
      av += gx.col(t);
      // These two gates look at the cell state of the previous step, so this must come before c is
      // updated.
      if (peephole) {
        for (Eigen::Index u = 0; u < nu; ++u) {
          i[u] = i[u] + c[u] * wci[u];
          f[u] = f[u] + c[u] * wcf[u];
        }
      }
      in_gate.nonlinearity.Apply(i, i, nu);
      forget_gate.nonlinearity.Apply(f, f, nu);
      cell_gate.nonlinearity.Apply(g, g, nu);
      // Needs the squashed values of all three gates. Each unit reads only its own old state, so c
      // can be updated in place.
      for (Eigen::Index u = 0; u < nu; ++u) c[u] = f[u] * c[u] + i[u] * g[u];
      // The output gate looks at the new cell state, which is why its nonlinearity waits until
      // after this addition.
      if (peephole) {
        for (Eigen::Index u = 0; u < nu; ++u) o[u] = o[u] + c[u] * wco[u];
      }
      out_gate.nonlinearity.Apply(o, o, nu);
      nonlinearity_out.Apply(c, squashed, nu);
      // h is both this step's output and the recurrent input of the next step visited.
      for (Eigen::Index u = 0; u < nu; ++u) h[u] = o[u] * squashed[u];
      const Eigen::Index first = t * nu;
      // With 4 units and room for 10 values, step 2 starts at 8 and copies 2, and step 3 copies
      // none. Steps beyond the room are still computed because the recurrence runs through them.
      if (first < output_length) std::copy_n(h, std::min<Eigen::Index>(nu, output_length - first), output + first);
    }
    return NO_ERRORS;
  }
}

template <LayerScalar T>
int LayerLSTM<T>::Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const {
  if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
  const int n = GetInputVectorSize(info);
  if (n < 0 || n != shapes::Elements(inputWidth, inputHeight, inputChannels)) return BAD_ARGS;
  FillOutputShapeInfo(*info);
  const int m = GetOutputVectorSize(info);
  if (m < 0) return BAD_ARGS;
  return ApplyEffective(static_cast<const T*>(input), n, static_cast<T*>(output), m);
}

template <LayerScalar T>
int LayerBidirectionalLSTM<T>::Configure(const pb::Recognizer_NeuralNetworkLayer& layer, const std::string& /*text*/) {
  // The name field of the message carries the JSON text of both directions, so the layer gets a
  // fixed name instead.
  name = "blstm";
  const qx::yajl::Parser parser(layer.name(), "");
  const Node root = parser.GetRoot();
  int status = lstm_forward.ConfigureFromJSON(root["lstm_forward"]);
  if (status < 0) return status;
  status = lstm_backward.ConfigureFromJSON(root["lstm_backward"]);
  if (status < 0) return status;
  // Both directions read the same input and must agree on its size; their unit counts may differ.
  if (lstm_forward.inputHeight != lstm_backward.inputHeight || lstm_forward.inputWidth != lstm_backward.inputWidth)
    return kInconsistentRecurrentLayer;
  if (!lstm_forward.IsConsistent() || !lstm_backward.IsConsistent()) return kInconsistentRecurrentLayer;
  const int64_t width = int64_t{lstm_forward.num_units} + lstm_backward.num_units;
  if (!WithinLimit(width, lstm_forward.inputHeight)) return kInconsistentRecurrentLayer;
  inputWidth = lstm_forward.inputWidth;
  inputHeight = outputHeight = lstm_forward.inputHeight;
  outputWidth = static_cast<int32_t>(width);
  inputChannels = outputChannels = 1;
  applyStart = applyEnd = -1;
  return NO_ERRORS;
}

// Runs each direction over the whole input into its own scratch area, then joins them step by
// step. With 2 forward and 3 backward units, each output row holds 2 forward values followed by 3
// backward ones.
template <LayerScalar T>
int LayerBidirectionalLSTM<T>::Apply(void* input, void* output, void* /*buffer*/, Info* info, double /*param*/) const {
  if (output == nullptr || info == nullptr || input == nullptr) return BAD_ARGS;
  const int n = GetInputVectorSize(info);
  if (n < 0 || n != shapes::Elements(inputWidth, inputHeight, inputChannels)) return BAD_ARGS;
  FillOutputShapeInfo(*info);
  const ptrdiff_t steps = outputHeight, nf = lstm_forward.num_units, nb = lstm_backward.num_units;
  // The directions are public members: one changed since Configure must not widen the output.
  if (nf + nb != outputWidth) return kInconsistentRecurrentLayer;
  diz::ScratchBuffer scratch;
  if (scratch.AcquireElements<T>(static_cast<size_t>((nf + nb) * steps)) != NO_ERRORS) return NO_MEMORY;
  T* const forward = scratch.as<T>();
  T* const backward = forward + nf * steps;
  const T* const in = static_cast<const T*>(input);
  int status = lstm_forward.ApplyEffective(in, n, forward, nf * steps);
  if (status < 0) return status;
  status = lstm_backward.ApplyEffective(in, n, backward, nb * steps);
  if (status < 0) return status;
  T* out = static_cast<T*>(output);
  for (ptrdiff_t t = 0; t < steps; ++t) {
    // copy_n returns the position after the last value written, so out moves through the output
    // without gaps.
    out = std::copy_n(forward + t * nf, nf, out);
    out = std::copy_n(backward + t * nb, nb, out);
  }
  return NO_ERRORS;
}

// The member templates are defined in this source file, so the instantiations other sources link
// against have to be made here.
NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_LSTM_INSTANCES, template)
NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, template class, LayerBidirectionalLSTM)

}  // namespace Perceptron
