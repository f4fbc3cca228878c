/*
 * Turns the function fields of a layer message into the members that one activation layer runs on,
 * the same way for every numeric type. The message's function value is translated to the library's
 * code before it is stored, so a value naming no function is refused while the previous function
 * stays in force. The layer template is instantiated here for each scalar type.
 */
#include "nyrrectxt/src/layer_neuron.h"

#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace Perceptron {

DizStopwatch gsw_MLP_N_Configure("gsw_MLP_N_Configure", __FILE__, __LINE__, "");
DizStopwatch gsw_MLP_N_Apply("gsw_MLP_N_Apply", __FILE__, __LINE__, "");

namespace {

// What FunctionCodeOf answers for a model value that names no function.
constexpr int32_t kUnknownFunction = -1;

// The model's function value to the library's code: the last three are shifted past code 10.
int32_t FunctionCodeOf(int model_value) {
  // Model values 0 to 9 are already library codes; only 10, 11 and 12 need the table below.
  if (model_value >= 0 && model_value <= 9) return model_value;
  switch (model_value) {
    case 10:
      return kFunctionSymrelu;
    case 11:
      return kFunctionRatio;
    case 12:
      return kFunctionAbs;
    default:
      return kUnknownFunction;
  }
}

}  // namespace

int ConfigureNeuron(AbstractLayer& layer, LayerFunctionParameters& function,
                    const pb::Recognizer_NeuralNetworkLayer& message) {
  const DizStopwatchControl timing(gsw_MLP_N_Configure);
  if (!message.has_name()) return BAD_ARGS;
  layer.name = message.name();
  if (!message.has_function()) return BAD_ARGS;
  const int32_t code = FunctionCodeOf(static_cast<int>(message.function()));
  if (code < 0) return BAD_ARGS;
  function.functionCode = code;
  // An absent parameter keeps its current value, so configuring the same layer twice can carry
  // alpha, a or b over from the first message.
  if (message.has_alpha()) function.alpha = static_cast<double>(message.alpha());
  if (message.has_a()) function.a = message.a();
  if (message.has_b()) function.b = message.b();
  layer.inputWidth = layer.inputHeight = layer.outputWidth = layer.outputHeight = -1;
  layer.inputChannels = layer.outputChannels = -1;
  layer.applyStart = message.has_applystart() ? message.applystart() : -1;
  layer.applyEnd = message.has_applyend() ? message.applyend() : -1;
  return NO_ERRORS;
}

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, template class, LayerNeuron)

}  // namespace Perceptron
