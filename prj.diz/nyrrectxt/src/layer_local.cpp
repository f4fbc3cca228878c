// The locally connected layers, compiled once (contract in layer_local.h).
#include "nyrrectxt/src/layer_local.h"

namespace Perceptron {

DizStopwatch gsw_MLP_LOCAL_Configure("gsw_MLP_LOCAL_Configure", __FILE__, __LINE__,
                                     "locally connected layer: Configure");

template class LayerLocal<float>;
template class LayerLocal<Fixed16<7>>;
template class LayerLocal<Fixed16<8>>;
template class LayerLocal<Fixed16<9>>;
template class LayerLocal<Fixed16<10>>;
template class LayerLocal<Fixed16<11>>;
template class LayerLocal<fixed8_32>;

}  // namespace Perceptron
