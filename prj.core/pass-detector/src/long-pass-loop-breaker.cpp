/*
 * Ends a pass by returning kExit when the loop has been activated too many times within it.
 * Activations are counted while the pass is open; reaching the maximum only arms the breaker, and
 * the exit comes when the loop is next released. A new pass starts the count afresh.
 */
#include "pass-detector/long-pass-loop-breaker.h"

#include "mxlog/mxlog.h"

namespace tro::passdetector {

namespace {
constexpr const char* kLogger = "LongPassLoopBreaker";
}

int LongPassLoopBreaker::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  maxPassLoopActivationCount = config.get<int>("max-pass-loop-activation-count", 3);
  minTimeLoopActivationsInterval = config.get<int>("min-time-loop-activations-interval", 40);
  initialized = true;
  return 0;
}

int LongPassLoopBreaker::pushFrame(int frameNo, bool loop, bool pass) {
  if (resetPending) {
    resetPending = false;
    activationCount = 0;
    armed = false;
    passActive = false;
  }
  if (!pass) {
    passActive = false;
    return kNoChange;
  }
  if (!passActive) {
    // Everything counted belongs to one pass.
    loopState.clear();
    armed = false;
    activationCount = 0;
    passActive = true;
  }
  // Taken before the update, so the gap is measured from the last release: after one at frame 100
  // and with the default 40, an activation at 130 is not counted and one at 140 is.
  const int previousRelease = loopState.offFrameNo;
  loopState.update(loop, frameNo);
  if (loopState.turnedOn) {
    // A loop that comes back soon after its release is the same vehicle's activation.
    if (activationCount != 0 && frameNo - previousRelease < minTimeLoopActivationsInterval) return kNoChange;
    if (++activationCount >= maxPassLoopActivationCount) armed = true;
    return kNoChange;
  }
  if (loopState.turnedOff && armed) {
    armed = false;
    activationCount = 0;
    MXLOG(mxlog::DEBUG, kLogger, "(%d) Reset on next loopOFF", frameNo);
    return kExit;
  }
  return kNoChange;
}

void LongPassLoopBreaker::reset() {
  MXLOG(mxlog::DEBUG, kLogger, "reset");
  resetPending = true;
  loopState.clear();
}

}  // namespace tro::passdetector
