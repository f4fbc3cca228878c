#include "pass-detector/loop-pass-detector.h"

#include "mxlog/mxlog.h"

namespace tro::passdetector {

namespace {
constexpr const char* kLogger = "LoopPassDetector";
}

int LoopPassDetector::pushValue(int frameNo, bool on) {
  if (resetPending) {
    // The loop counts as off here whatever it reports, so it must switch on again to reopen.
    resetPending = false;
    inPass = false;
    loop.clear();
    loop.lastFrameNo = frameNo;
    return kNoChange;
  }
  loop.update(on, frameNo);
  if (loop.turnedOn) {
    inPass = true;
    MXLOG(mxlog::DEBUG, kLogger, "(%d) Enter", frameNo);
    return kEnter;
  }
  if (loop.turnedOff) {
    inPass = false;
    MXLOG(mxlog::DEBUG, kLogger, "(%d) Exit", frameNo);
    return kExit;
  }
  return kNoChange;
}

void LoopPassDetector::reset() {
  MXLOG(mxlog::DEBUG, kLogger, "reset");
  resetPending = true;
  loop.clear();
}

}  // namespace tro::passdetector
