// libFuzzer target: raw bytes as a model file, read by the checking parse with protobuf's
// recursion limit, then the network configured from it and run on a ramp.
#include <cstddef>
#include <cstdint>

#include "network-run.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pb::Recognizer model;
  if (!model.ParseFromArray(data, static_cast<int>(size))) return 0;
  Perceptron::MultiLayerPerceptron net;
  if (net.Configure(model, "/dev/null") != 0) return 0;
  nn_fuzz::RunConfigured(net, static_cast<int>(size % 7), static_cast<int>(size % 5));
  return 0;
}
