/*
 * Asks for the end of a pass, by returning kExit, once the loop has been on and gone off within
 * that pass and an interruption was signalled close to the current frame. The signal only stores
 * its frame number; pushFrame weighs it against the loop and pass flags, and reset takes effect on
 * the next pushFrame.
 */
#include "pass-detector/diranalyzer-pass-breaker.h"

#include "mxlog/mxlog.h"
#include "pass-detector/pass-detector-records.h"

#include <cstdlib>

namespace tro::passdetector {

namespace {
constexpr const char* kLogger = "DirAnalyzerPassBreaker";
}

int DirAnalyzerPassBreaker::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  maxTimeIntervalBetweenLoopOffAndDirAnalyzer =
      services().getMyConfig().get<int>("max-time-interval-between-loop-off-and-diranalyzer", 30);
  initialized = true;
  return 0;
}

void DirAnalyzerPassBreaker::setDirAnalyzerPassBreak(bool interrupted, int frameNo) {
  if (interrupted) dirBreakFrameNo = frameNo;
}

int DirAnalyzerPassBreaker::pushFrame(int frameNo, bool loop, bool pass) {
  if (resetPending) {
    resetPending = false;
    loopSeenInPass = false;
    dirBreakFrameNo = -1;
    passActive = false;
  }
  if (!pass) {
    passActive = false;
    return kNoChange;
  }
  if (!passActive) {
    // An interruption signalled before the pass opened belongs to no pass.
    loopSeenInPass = false;
    dirBreakFrameNo = -1;
    passActive = true;
  }
  if (loop) {
    loopSeenInPass = true;
    return kNoChange;
  }
  if (frameNo < 0 || !loopSeenInPass || dirBreakFrameNo == -1) return kNoChange;
  // The distance counts both ways and is taken in 64 bits so it cannot overflow: with the default
  // 30, a signal at frame 100 still ends the pass at frame 130 but not at 131.
  if (std::abs(static_cast<long long>(frameNo) - dirBreakFrameNo) > maxTimeIntervalBetweenLoopOffAndDirAnalyzer)
    return kNoChange;
  MXLOG(mxlog::DEBUG, kLogger, "(%d) Pass interrrupt", frameNo);
  return kExit;
}

void DirAnalyzerPassBreaker::reset() {
  MXLOG(mxlog::DEBUG, kLogger, "reset");
  resetPending = true;
}

}  // namespace tro::passdetector
