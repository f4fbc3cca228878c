/*
 * Defines the stopwatch object that the header declares extern, giving it one definition.
 */
#include "nyrrectxt/src/stopwatches.h"

namespace Perceptron {

DizStopwatch gsw_MLP_RN_Configure("gsw_MLP_RN_Configure", __FILE__, __LINE__, "");

}  // namespace Perceptron
