// The locally connected layers, compiled once (contract in layer_local.h).
#include "nyrrectxt/src/layer_local.h"

namespace Perceptron {

DizStopwatch gsw_MLP_LOCAL_Configure("gsw_MLP_LOCAL_Configure", __FILE__, __LINE__, "");

NYRRECTXT_FOR_LAYER_SCALARS(NYRRECTXT_INSTANCE, template class, LayerLocal)

}  // namespace Perceptron
