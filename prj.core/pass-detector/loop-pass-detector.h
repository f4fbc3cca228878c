// The induction-loop pass detector: a pass opens when the loop switches on and closes when it
// switches off. Runs on the frame thread; nothing is locked.
#pragma once

#include "pass-detector/pass-detector-records.h"

namespace tro::passdetector {

class LoopPassDetector {
 public:
  // 1 ENTER, 2 EXIT, 0 no change.
  int pushValue(int frameNo, bool on);
  // Pending until the next report, which closes an open pass silently.
  void reset();
  bool hasObject() const { return inPass; }

 private:
  SignalEdgeState loop;
  bool resetPending = false;
  bool inPass = false;
};

}  // namespace tro::passdetector
