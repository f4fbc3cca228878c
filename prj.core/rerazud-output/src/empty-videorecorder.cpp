#include "rerazud-output/empty-videorecorder.h"

#include <cctype>
#include <exception>
#include <limits>

#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "rerazud-output/output-director.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {

constexpr const char* kLogger = "EmptyVideoRecorder";

// Runs `body`, logging what it throws: a recorder's trouble never reaches the frame road.
template <class Body>
void guarded(const char* what, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "%s: %s", what, e.what());
  } catch (...) {
    MXLOG(mxlog::ERROR, kLogger, "%s failed", what);
  }
}

// The director's file-change signal and the prefix of that same period: the director moves the
// signal before it names the period, so a signal that moved meanwhile is read again.
int currentPeriod(OutputDirector& director, std::string& prefix) {
  int signal = director.getFileChangeSignal();
  for (;;) {
    prefix = director.getOutputFileNamePrefixAbs();
    const int again = director.getFileChangeSignal();
    if (again == signal) return signal;
    signal = again;
  }
}

}  // namespace

int EmptyVideoRecorder::init(const tbf::PSubsystemServices& ss, POutputDirector director, char id) {
  if (!director) return kStatusBadArgument;
  director_ = std::move(director);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  writers_.create(director_->isPassSignalsRecordingEnabled(), true);
  writers_.reportVehicleLogFailures(ss);
  if (!std::isalnum(static_cast<unsigned char>(id))) return kStatusBadArgument;
  maxFramesPerFile_ = services().getMyConfig().get<int>("max-frames-per-file", 120000);
  if (!mxprops::withinRange(services().getMyConfig(), "max-frames-per-file", maxFramesPerFile_, 1,
                            std::numeric_limits<int>::max())) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"max-frames-per-file\" must be at least 1, not %d", maxFramesPerFile_);
    return kStatusBadArgument;
  }
  id_ = id;
  initialized = true;
  return 0;
}

void EmptyVideoRecorder::streamStarted() {
  if (!director_) return;
  guarded("Starting the logs", [&] {
    fileChangeSignal_ = currentPeriod(*director_, currentPrefix_);
    periodFrames_ = 0;
    writers_.begin(writers_.name(currentPrefix_));
  });
}

void EmptyVideoRecorder::streamStopped() {
  guarded("Ending the logs", [&] { writers_.end(); });
}

void EmptyVideoRecorder::breakFiles() { writers_.restart(writers_.name(currentPrefix_)); }

int EmptyVideoRecorder::getCurrentFrameNo() { return currentFrame_ ? currentFrame_->getFrameNo() : kNoFrame; }

int EmptyVideoRecorder::pushFrame(IVideoSource* /*source*/, const tbf::PFramePart& frame) {
  if (!frame) return kStatusBadArgument;
  if (AssureDizImageIsValid(*frame) != 0) return kStatusBadArgument;
  if (!director_) return kStatusFailed;
  int result = 0;
  guarded("Recording a frame", [&] { result = recordFrame(frame); });
  return result;
}

int EmptyVideoRecorder::recordFrame(const tbf::PFramePart& frame) {
  const OutputChecker::State state = director_->outputChecker().check(false);
  if (state != OutputChecker::kOk && state != OutputChecker::kLowSpace) {
    if (!ignoring_) {
      ignoring_ = true;
      MXLOG(mxlog::WARNING, kLogger, "Frames not recorded while the output location is in state %d (from frame %d)",
            static_cast<int>(state), frame->getFrameNo());
    }
    // A pass that comes meanwhile is still tried: a vehicle log that cannot be written is a failure
    // to report, one that can (space below the minimum) costs little.
    writers_.pushVehicles(*frame, frame->getFrameNo());
    return 0;
  }
  if (ignoring_) {
    ignoring_ = false;
    MXLOG(mxlog::INFO, kLogger, "Recording resumed at frame %d", frame->getFrameNo());
  }
  currentFrame_ = frame;
  std::string prefix;
  const int signal = currentPeriod(*director_, prefix);
  if (prefix != currentPrefix_ || signal != fileChangeSignal_) {
    currentPrefix_ = prefix;
    fileChangeSignal_ = signal;
    periodFrames_ = 0;
    breakFiles();
  }
  const int n = getCurrentFrameNo();
  writers_.push(*frame, n);
  director_->setRelFrameNo(frame->getFrameNo(), n);
  // Asked once: a request the pass gate holds stays pending until the pass has ended.
  if (periodFrames_ < maxFramesPerFile_ && ++periodFrames_ == maxFramesPerFile_) director_->requestNewFile();
  return 0;
}

}  // namespace tro
