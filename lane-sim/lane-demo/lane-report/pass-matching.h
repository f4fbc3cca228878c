// Which truth vehicle each of an axis's passes belongs to, by movie frames: a PassInfo at the lane
// controller by the frame the camera had delivered when it arrived, a pass of rerazud's vehicle
// log by the frame on which rerazud decided its exit. Either belongs to the first vehicle, in the
// truth's exit order, still open whose exit frame lies from `early` frames after it to `window`
// frames before it (the core's own edge of the shield differs from the truth's by a few frames, and
// a pass arrives within the window after its exit). Plain functions over numbers; no state.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace lane_demo {

// The frames a pass may come before and after the exit it is reckoned from.
struct MatchWindow {
  int early = 0, late = 0;
  bool holds(int passFrame, int exitFrame) const {
    const int after = passFrame - exitFrame;
    return after >= -early && after <= late;
  }
};

// The vehicle (index into `exitFrames`, which are in exit order) a pass decided or arriving at
// `passFrame` belongs to: the first one `open` lets through whose window holds; -1 for none.
int matchPass(int passFrame, const std::vector<int>& exitFrames, const std::vector<bool>& open, const MatchWindow& window);

// Per vehicle (in exit order) the index of its pass in the vehicle log, -1 for none: each vehicle
// in turn takes the first pass not yet taken whose window holds. `loggedFrames` are the passes'
// decided exits as movie frames, in the log's order.
std::vector<int> matchLoggedPasses(const std::vector<int>& exitFrames, const std::vector<int>& loggedFrames,
                                   const MatchWindow& window);

// The last frame captured by `ns` on the clock of `times` (frame -> capture time); -1 for none.
int lastFrameBy(const std::map<int, std::int64_t>& times, std::int64_t ns);

}  // namespace lane_demo
