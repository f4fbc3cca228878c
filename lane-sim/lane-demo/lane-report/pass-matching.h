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
#include <optional>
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

// The window at `fps` frames a second. A pass arrives within 3 s of its exit, and the core's own edge
// of the shield differs from the truth's: a vehicle that stands with its rear over a corner of the
// board frees the board up to half a second before its last hidden cell, so a pass may come a second
// before the frame it is reckoned from (passes and vehicles are paired in order, closest first).
MatchWindow matchWindowAt(double fps);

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

// A pass as the lane controller received it (a PassInfo) or as the core decided it (its vehicle
// log): when, and what it said. A decided pass whose time is not known (its frame was never
// captured on the clock of the arrivals) pairs with nothing.
struct PassRecord {
  std::int64_t ns = 0;
  int vehicleClass = -1, wheels = -1;
  bool timeKnown = true;
};

// How long a pass may take from the core's decision to the lane controller: a dispatcher stopped,
// a lane controller away or a queue resending delay it by seconds, and the pass is still the
// same; `earlyNs` is the slack for the clocks of the two records.
struct DelayTolerance {
  std::int64_t earlyNs = 0, lateNs = 0;
};

// Per PassInfo (in arrival order) the pass of the vehicle log it reports (index into `decided`,
// which is in the order the core decided them), -1 for none. Passes of one axis reach the lane
// controller in the order the core decided them, so the pairing keeps both orders; of those
// pairings the one with the most pairs wins, then the one whose pairs agree most on class and
// wheels, then the one with the least delay in all. Identity, not arrival time: a pass held up by
// a fault pairs with its own decision however late it comes within the tolerance.
std::vector<int> pairArrivalsWithDecided(const std::vector<PassRecord>& arrivals, const std::vector<PassRecord>& decided,
                                         const DelayTolerance& tolerance);

// Per PassInfo the truth vehicle it belongs to (-1: none, an extra pass): through the decided pass
// it reports (`decidedOf`, from pairArrivalsWithDecided) and that pass's vehicle (`vehicleOfDecided`,
// from the vehicle log's pairing with the truth); a PassInfo the vehicle log has no pass for (its
// log was not written) falls back to its arrival frame in `window`, among the vehicles no decided
// pass took and `eligible` allows.
std::vector<int> vehiclesOfArrivals(const std::vector<int>& decidedOf, const std::vector<int>& vehicleOfDecided,
                                    const std::vector<int>& arrivalFrames, const std::vector<int>& exitFrames,
                                    const std::vector<bool>& eligible, const MatchWindow& window);

// The camera stream a file of the vehicle log belongs to. A camera's streams (a reconnection or a
// restarted core starts another) are counted by the files, but a file that was never written (a
// core killed before its period ended) leaves the count behind. `lagsNs[stream][k]` is how long
// after the capture of its frame on that stream the file's k-th pass was decided (nothing where
// the stream has no such frame); a pass is decided after its frame is captured, within `maxLagNs`
// (`slackNs` for the clocks). The counted stream when every lag there is plausible; otherwise the
// plausible stream of the least lag in all; the counted one when none is.
int streamOfFile(int counted, const std::vector<std::vector<std::optional<std::int64_t>>>& lagsNs, std::int64_t slackNs,
                 std::int64_t maxLagNs);

}  // namespace lane_demo
