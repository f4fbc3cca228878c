// Which truth vehicle each of an axis's passes belongs to, by movie frames: a PassInfo at the lane
// controller by the frame the camera had delivered when it arrived, a pass of rerazud's vehicle
// log by the frame on which rerazud decided its exit. Passes and vehicles are paired in order (the
// lane reports its vehicles in the order they leave), each pass with a vehicle whose exit frame lies
// from `early` frames after it to `late` frames before it (the core's own edge of the shield differs
// from the truth's: a vehicle standing with its rear over a corner of the board frees the board
// before its last hidden cell; and a pass arrives within the window after its exit). Of the
// pairings that keep both orders, the one with the most pairs wins, and among those the one whose
// passes lie closest to their exits: a vehicle that brought no pass then leaves the pass of the
// vehicle behind it alone. Plain functions over numbers; no state.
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

// Per pass (in arrival order) the vehicle it belongs to (index into `exitFrames`, which are in exit
// order), -1 for none. A vehicle whose `eligible` entry is false takes no pass.
std::vector<int> alignPasses(const std::vector<int>& passFrames, const std::vector<int>& exitFrames,
                             const std::vector<bool>& eligible, const MatchWindow& window);

// Per vehicle (in exit order) the index of its pass in the vehicle log, -1 for none, by the same
// pairing. `loggedFrames` are the passes' decided exits as movie frames, in the log's order.
std::vector<int> matchLoggedPasses(const std::vector<int>& exitFrames, const std::vector<int>& loggedFrames,
                                   const MatchWindow& window);

// The last frame captured by `ns` on the clock of `times` (frame -> capture time); -1 for none.
int lastFrameBy(const std::map<int, std::int64_t>& times, std::int64_t ns);

}  // namespace lane_demo
