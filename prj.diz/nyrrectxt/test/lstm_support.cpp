// Runtime access to the bidirectional layers of every numeric type (lstm_support.h).
#include "lstm_support.h"

#include <cstdint>
#include <stdexcept>

#include "nyrrectxt/src/layer_blstm.h"

namespace nn_test {

namespace {

using Perceptron::AbstractLayer;
using Info = AbstractLayer::Info;

// Apply takes untyped pointers, so T must be the type the layer was built for; nothing here checks
// it.
template <class T>
int Run(const AbstractLayer& layer, const std::vector<float>& input, std::vector<float>& out) {
  std::vector<T> in(input.size());
  for (size_t k = 0; k < input.size(); ++k) {
    // Float passes unchanged and Fixed16 is scaled by FromFloat, but fixed8_32 takes the number as
    // its raw integer, cut toward zero: 2.9 becomes 2. The way back mirrors this, returning the
    // raw integer as a float.
    if constexpr (std::is_same_v<T, float>)
      in[k] = input[k];
    else if constexpr (std::is_same_v<T, fixed8_32>)
      in[k] = fixed8_32{static_cast<int32_t>(input[k])};
    else
      in[k] = T::FromFloat(input[k]);
  }
  const size_t count = static_cast<size_t>(layer.outputWidth) * static_cast<size_t>(layer.outputHeight);
  std::vector<T> result(2 * count);  // the announced count
  // The sizes repeat the layer's own, so the input should hold values for exactly that width and
  // height.
  Info info{};
  info.inputWidth = layer.inputWidth;
  info.inputHeight = layer.inputHeight;
  info.inputChannels = 1;
  const int status = layer.Apply(in.data(), result.data(), nullptr, &info, 0.0);
  // Cleared before the status is looked at, so a failed run cannot leave values of an earlier one
  // behind.
  out.clear();
  if (status != 0) return status;
  // Only the first outputWidth x outputHeight values are results; the second half of the buffer is
  // dropped.
  result.resize(count);
  for (const T& v : result) {
    if constexpr (std::is_same_v<T, float>)
      out.push_back(v);
    else if constexpr (std::is_same_v<T, fixed8_32>)
      out.push_back(static_cast<float>(v.value));
    else
      out.push_back(v.ToFloat());
  }
  return status;
}

}  // namespace

// Names must match to the character. Any other, "fixed8_32i" included, throws instead of returning
// null.
std::unique_ptr<AbstractLayer> MakeBidirectional(const std::string& type) {
  using Perceptron::LayerBidirectionalLSTM;
  if (type == "float") return std::make_unique<LayerBidirectionalLSTM<float>>();
  if (type == "Fixed16<7>") return std::make_unique<LayerBidirectionalLSTM<Fixed16<7>>>();
  if (type == "Fixed16<8>") return std::make_unique<LayerBidirectionalLSTM<Fixed16<8>>>();
  if (type == "Fixed16<9>") return std::make_unique<LayerBidirectionalLSTM<Fixed16<9>>>();
  if (type == "Fixed16<10>") return std::make_unique<LayerBidirectionalLSTM<Fixed16<10>>>();
  if (type == "Fixed16<11>") return std::make_unique<LayerBidirectionalLSTM<Fixed16<11>>>();
  if (type == "fixed8_32") return std::make_unique<LayerBidirectionalLSTM<fixed8_32>>();
  throw std::invalid_argument("no numeric type " + type);
}

// The prefix has eight characters, so for "Fixed16<10>" stoi reads "10>" and stops at the bracket.
int FractionBits(const std::string& type) {
  return type.rfind("Fixed16<", 0) == 0 ? std::stoi(type.substr(8)) : 0;
}

// The name must be the one given to MakeBidirectional for this layer, because it alone selects the
// element type of the buffers.
int RunBidirectional(const AbstractLayer& layer, const std::string& type, const std::vector<float>& input,
                     std::vector<float>& out) {
  switch (FractionBits(type)) {
    case 7: return Run<Fixed16<7>>(layer, input, out);
    case 8: return Run<Fixed16<8>>(layer, input, out);
    case 9: return Run<Fixed16<9>>(layer, input, out);
    case 10: return Run<Fixed16<10>>(layer, input, out);
    case 11: return Run<Fixed16<11>>(layer, input, out);
    // Both types without fraction bits arrive here, and a name other than "float" is run as
    // fixed8_32 without an error.
    default: return type == "float" ? Run<float>(layer, input, out) : Run<fixed8_32>(layer, input, out);
  }
}

}  // namespace nn_test
