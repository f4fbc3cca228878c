// percentile: the value at share p (0 .. 1) of a list, nearest rank (the index p * (n - 1) rounded
// half up); 0 for an empty list. Every figure of lane-demo's reports ranks its values this one way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace lane_demo {

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace lane_demo
