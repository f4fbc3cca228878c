// What both network fuzz targets do with a configured network: Simulate on a ramp, then every
// layer range through ApplyLayers with the shape record of its first layer, the output sized by
// the network's own query. Sizes the network reports for a configured chain must be usable.
#ifndef NYRRECTXT_FUZZ_NETWORK_RUN_H
#define NYRRECTXT_FUZZ_NETWORK_RUN_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "nyrrectxt/src/multilayer_perceptron.h"

namespace nn_fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

// Inputs beyond this many floats are skipped to keep each run short; Configure has already
// refused anything beyond the library's limits.
inline constexpr int kLargestRun = 1 << 18;

inline std::vector<float> Ramp(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<float>(i % 97) * 0.03125f - 1.5f;
  return v;
}

inline void RunConfigured(const Perceptron::MultiLayerPerceptron& net, int first_hint, int last_hint) {
  const int layers = net.GetNumberOfLayers();
  Require(layers > 0);
  const int n = net.GetInputVectorSize();
  Require(n >= 0);
  if (n > kLargestRun) return;
  std::vector<float> output;
  (void)net.Simulate(Ramp(n), &output, -1.0);

  const int first = first_hint % layers;
  const int last = first + last_hint % (layers - first);
  DizRecogLayerInfo::AdditionalInfo record;
  std::memset(&record, 0, sizeof record);
  Require(net.FillAdditionalInfoForLayer(record, first) == 0);
  const int in = net.GetInputVectorSizeOfLayer(first, &record);
  const int out = net.GetOutputVectorSizeOfLayers(first, last, &record);
  if (in < 0 || in > kLargestRun || out < 0 || out > kLargestRun) return;
  std::vector<float> result(static_cast<size_t>(out) + 1);
  const std::vector<float> input = Ramp(in);
  (void)net.ApplyLayers(first, last, input.data(), result.data(), in, &record, 0.5);
  // first > last: the input comes back, as many values as the record now says.
  const int back = net.GetOutputVectorSizeOfLayers(last + 1, last, &record);
  if (back < 0 || back > kLargestRun) return;
  result.assign(static_cast<size_t>(back) + 1, 0.0f);
  (void)net.ApplyLayers(last + 1, last, input.data(), result.data(), in, &record, 0.5);
}

}  // namespace nn_fuzz

#endif  // NYRRECTXT_FUZZ_NETWORK_RUN_H
