/*
 * Passes video frames to a slit recorder and saves each finished segment as an image through the
 * output service. A result of 1 from the recorder, on a push or on a forced change, is what
 * triggers a save.
 */
#include "rerazud/video-slitrecorder.h"

#include <exception>
#include <string>

#include "mxlog/mxlog.h"
#include "rerazud-services/output.h"

namespace tro {

namespace {
constexpr const char* kLogger = "VideoSlitRecorder";
}  // namespace

VideoSlitRecorder::VideoSlitRecorder() = default;
VideoSlitRecorder::~VideoSlitRecorder() = default;

int VideoSlitRecorder::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AbstractSubsystem::init(ss));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, recorder.init(ss));
  initialized = true;
  return 0;
}

int VideoSlitRecorder::pushFrame(IVideoSource* /*source*/, const tbf::PFramePart& framePart) {
  if (!framePart) return 0;
  const int frameNo = framePart->getFrameNo();
  const int ret = recorder.pushFrame(*framePart, frameNo);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ret);
  // Set only once the push has got past the guard, so that streamStopped labels the final segment
  // with a frame the recorder accepted.
  lastFrameNo_ = frameNo;
  if (ret == 1) saveLastSegment(frameNo);
  return 0;
}

void VideoSlitRecorder::streamStopped() {
  // The segment in progress holds up to a segment's worth of frames: it is saved as any other.
  if (recorder.forceSegmentChange() == 1) saveLastSegment(lastFrameNo_);
}

// A standard exception from the lookup or the save is logged and goes no further, so a lost image
// does not fail pushFrame.
void VideoSlitRecorder::saveLastSegment(int frameNo) {
  try {
    const POutputService output = lookupOutputService(services());
    const tbf::PImage segment = recorder.getLastSegment();
    if (output && segment) output->saveImage(segment, "raw-slit", "frameNo=" + std::to_string(frameNo));
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Slit segment of frame %d not saved: %s", frameNo, e.what());
  }
}

}  // namespace tro
