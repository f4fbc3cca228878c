// libFuzzer target: the input chooses a model through the test model builder (layer kinds,
// numeric types, shapes, weight counts, apply ranges, additional inputs), which the network
// configures and runs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model-recipe.h"
#include "network-run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const nn_test::ModelMessage model = nn_fuzz::ModelFromRecipe(input);
  Perceptron::MultiLayerPerceptron net;
  if (net.Configure(model.message(), "/dev/null") != 0) return 0;
  nn_fuzz::RunConfigured(net, input.ConsumeIntegralInRange(0, 64), input.ConsumeIntegralInRange(0, 64));
  return 0;
}
