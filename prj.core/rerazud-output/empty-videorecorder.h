// tro::EmptyVideoRecorder: the wheel-camera recorder when the camera is not recorded (the default).
// It writes no video but keeps the per-period signal, pass-sensor and vehicle logs, rotating them
// whenever the output director starts a period (its file-change signal or its file-name prefix
// changes), so that every output period has its own set, numbered when its prefix is the last
// one's. Frame numbers in its logs are the frames' own.
//
// A period's vehicle log is kept whole until the period is saved, and without video nothing else
// would ever end a period: after "max-frames-per-file" (120000) frames of a period the recorder
// asks the director for the next one, as a video file of that length would (the pass gate holds
// the request until the pass has ended). Under 1 init answers kStatusBadArgument.
//
// While the output checker reports an error or too little space, frames are ignored (one WARNING
// when that starts, one INFO when recording resumes). No exception leaves a frame or stream call.
// Runs on the frame-delivery thread; no lock of its own. Logger "EmptyVideoRecorder".
#pragma once

#include <string>

#include "rerazud-output/ivideorecorder.h"
#include "rerazud-output/period-writer-set.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

class EmptyVideoRecorder : public tbf::AbstractSubsystem, public IVideoRecorder {
 public:
  using tbf::AbstractSubsystem::init;

  int init(const tbf::PSubsystemServices& services, POutputDirector director, char id) override;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override;
  void streamStopped() override;
  void processEnter() override {}
  void processExit() override {}
  int ensureFileClosed() override { return 0; }
  int getCurrentFrameNo() override;
  bool doesRecordVideo() const override { return false; }

  // Restarts every writer as a new period under the current prefix.
  void breakFiles();

 private:
  int recordFrame(const tbf::PFramePart& frame);

  char id_ = '%';
  POutputDirector director_;
  std::string currentPrefix_;
  int fileChangeSignal_ = -1;
  tbf::PFramePart currentFrame_;
  PeriodWriterSet writers_;
  bool ignoring_ = false;
  int maxFramesPerFile_ = 120000;
  // Frames recorded since the current period began.
  int periodFrames_ = 0;
};

}  // namespace tro
