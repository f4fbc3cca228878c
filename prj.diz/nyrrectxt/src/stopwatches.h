// The network library's named stopwatches (registered at start-up, see stopwatch/dizstopwatch.h).
#ifndef NYRRECTXT_SRC_STOPWATCHES_H
#define NYRRECTXT_SRC_STOPWATCHES_H

#include "stopwatch/dizstopwatch.h"

namespace Perceptron {

extern DizStopwatch gsw_MLP_RN_Configure;

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_STOPWATCHES_H
