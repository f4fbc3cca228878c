// Interrupts a pass during which the induction loop was activated too many times: once the count
// is reached, the next release of the loop ends the pass. Runs on the frame thread.
#pragma once

#include "pass-detector/pass-detector-records.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::passdetector {

class LongPassLoopBreaker : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  // 2 when the pass is to be interrupted on this frame, otherwise 0.
  int pushFrame(int frameNo, bool loop, bool pass);
  // Pending until the next pushFrame, which starts over.
  void reset();

 private:
  SignalEdgeState loopState;
  int maxPassLoopActivationCount = 0;
  int minTimeLoopActivationsInterval = 0;
  int activationCount = 0;
  bool armed = false;
  bool passActive = false;
  bool resetPending = false;
};

}  // namespace tro::passdetector
