// Interrupts a pass when the induction loop is off close in time to a frame on which the
// direction analyzer reported the pass interrupted. Runs on the frame thread.
#pragma once

#include "subsystem-framework/abstract-subsystem.h"

namespace tro::passdetector {

class DirAnalyzerPassBreaker : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  // 2 when the pass is to be interrupted on this frame, otherwise 0.
  int pushFrame(int frameNo, bool loop, bool pass);
  // The direction analyzer's interruption of frameNo; a newer one replaces the older.
  void setDirAnalyzerPassBreak(bool interrupted, int frameNo);
  // Pending until the next pushFrame, which starts over.
  void reset();

 private:
  bool resetPending = false;
  bool loopSeenInPass = false;
  bool passActive = false;
  int dirBreakFrameNo = -1;
  int maxTimeIntervalBetweenLoopOffAndDirAnalyzer = 0;
};

}  // namespace tro::passdetector
