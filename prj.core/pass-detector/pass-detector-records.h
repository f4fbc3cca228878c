// The records and codes the pass detectors share: the edge record of a two-valued signal, the
// per-frame object flags handed to the method selector, and the answers of a frame.
#pragma once

#include <cstdint>

// One two-valued signal, updated once per report. An edge flag is set only by the report that
// changed the value, so a signal reported once per frame carries its edge for exactly one frame.
struct SignalEdgeState {
  bool value = false;
  int32_t lastFrameNo = 0;
  bool turnedOn = false;
  int32_t onFrameNo = -1;
  bool turnedOff = false;
  int32_t offFrameNo = -1;

  void update(bool newValue, int32_t frameNo) {
    lastFrameNo = frameNo;
    if (newValue == value) {
      turnedOn = false;
      turnedOff = false;
    } else if (newValue) {
      onFrameNo = frameNo;
      turnedOn = true;
      turnedOff = false;
      value = true;
    } else {
      offFrameNo = frameNo;
      turnedOff = true;
      turnedOn = false;
      value = false;
    }
  }

  void clear() { *this = SignalEdgeState{}; }

  bool operator==(const SignalEdgeState&) const = default;
};

namespace tro::passdetector {

// The object flags of the four pass detectors at one frame.
struct PassDetectorResults {
  bool cor = false;
  bool trinity = false;
  bool loop = false;
  bool fgi = false;
};

// How every pass detector answers a frame; a negative answer is a failure.
enum PassDecision : int {
  kNoChange = 0,
  kEnter = 1,
  kExit = 2,
  kMissingInput = -1,
  kFailedStep = -4,
  kBadConfiguration = -31,
};

}  // namespace tro::passdetector
