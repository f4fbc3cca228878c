#include "lane-report/pass-matching.h"

#include <algorithm>

namespace lane_demo {

int matchPass(int passFrame, const std::vector<int>& exitFrames, const std::vector<bool>& open, const MatchWindow& window) {
  for (std::size_t i = 0; i < exitFrames.size(); ++i)
    if (i < open.size() && open[i] && window.holds(passFrame, exitFrames[i])) return static_cast<int>(i);
  return -1;
}

std::vector<int> matchLoggedPasses(const std::vector<int>& exitFrames, const std::vector<int>& loggedFrames,
                                   const MatchWindow& window) {
  std::vector<int> loggedOf(exitFrames.size(), -1);
  std::vector<bool> untaken(loggedFrames.size(), true);
  for (std::size_t i = 0; i < exitFrames.size(); ++i)
    for (std::size_t k = 0; k < loggedFrames.size(); ++k)
      if (untaken[k] && window.holds(loggedFrames[k], exitFrames[i])) {
        untaken[k] = false;
        loggedOf[i] = static_cast<int>(k);
        break;
      }
  return loggedOf;
}

int lastFrameBy(const std::map<int, std::int64_t>& times, std::int64_t ns) {
  int last = -1;
  for (const auto& [frame, at] : times)
    if (at <= ns) last = std::max(last, frame);
  return last;
}

}  // namespace lane_demo
