#include "lane-report/pass-matching.h"

#include <algorithm>
#include <cstdlib>

namespace lane_demo {

namespace {

// A pairing's worth: more pairs first, then less distance between passes and their exits.
struct Worth {
  int pairs = 0;
  long distance = 0;
  bool operator<(const Worth& other) const {
    return pairs != other.pairs ? pairs < other.pairs : distance > other.distance;
  }
};

}  // namespace

std::vector<int> alignPasses(const std::vector<int>& passFrames, const std::vector<int>& exitFrames,
                             const std::vector<bool>& eligible, const MatchWindow& window) {
  const std::size_t np = passFrames.size(), nv = exitFrames.size();
  // best[i][j]: the best pairing of the first i passes with the first j vehicles.
  std::vector<std::vector<Worth>> best(np + 1, std::vector<Worth>(nv + 1));
  auto pairs = [&](std::size_t i, std::size_t j) {
    return j < eligible.size() && eligible[j] && window.holds(passFrames[i], exitFrames[j]);
  };
  for (std::size_t i = 1; i <= np; ++i)
    for (std::size_t j = 1; j <= nv; ++j) {
      Worth w = std::max(best[i - 1][j], best[i][j - 1]);
      if (pairs(i - 1, j - 1)) {
        Worth paired = best[i - 1][j - 1];
        ++paired.pairs;
        paired.distance += std::labs(static_cast<long>(passFrames[i - 1]) - exitFrames[j - 1]);
        w = std::max(w, paired);
      }
      best[i][j] = w;
    }
  std::vector<int> vehicleOf(np, -1);
  for (std::size_t i = np, j = nv; i > 0 && j > 0;) {
    if (pairs(i - 1, j - 1)) {
      Worth paired = best[i - 1][j - 1];
      ++paired.pairs;
      paired.distance += std::labs(static_cast<long>(passFrames[i - 1]) - exitFrames[j - 1]);
      if (!(paired < best[i][j]) && !(best[i][j] < paired)) {
        vehicleOf[i - 1] = static_cast<int>(j - 1);
        --i;
        --j;
        continue;
      }
    }
    // Not paired here: step back over whichever side the best came from.
    if (!(best[i - 1][j] < best[i][j])) --i;
    else --j;
  }
  return vehicleOf;
}

std::vector<int> matchLoggedPasses(const std::vector<int>& exitFrames, const std::vector<int>& loggedFrames,
                                   const MatchWindow& window) {
  const std::vector<int> vehicleOf =
      alignPasses(loggedFrames, exitFrames, std::vector<bool>(exitFrames.size(), true), window);
  std::vector<int> loggedOf(exitFrames.size(), -1);
  for (std::size_t k = 0; k < vehicleOf.size(); ++k)
    if (vehicleOf[k] >= 0) loggedOf[static_cast<std::size_t>(vehicleOf[k])] = static_cast<int>(k);
  return loggedOf;
}

int lastFrameBy(const std::map<int, std::int64_t>& times, std::int64_t ns) {
  int last = -1;
  for (const auto& [frame, at] : times)
    if (at <= ns) last = std::max(last, frame);
  return last;
}

}  // namespace lane_demo
