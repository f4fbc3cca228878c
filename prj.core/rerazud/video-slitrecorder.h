// tro::VideoSlitRecorder: the raw slit recorder, the video source's last consumer when
// "raw-slit-recorder-enabled" is set. It feeds the camera's frames with their numbers to its own
// SlitRecorder (settings from its own services) and saves every completed segment through the
// output service under the key "raw-slit" with "frameNo=" and the frame's number, also the one
// completed at the end of a stream. Frame-delivery thread only.
#pragma once

#include "qelvpsubsystems/slit-recorder.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/video-consumer.h"

namespace tro {

class VideoSlitRecorder : public tbf::AbstractSubsystem, public VideoConsumer {
 public:
  VideoSlitRecorder();
  ~VideoSlitRecorder() override;

  int init(const tbf::PSubsystemServices& services) override;
  // 0 for an empty frame part and after a frame was written; -4 when the slit recorder failed.
  int pushFrame(IVideoSource* source, const tbf::PFramePart& framePart) override;
  void streamStarted() override {}
  // Completes the segment in progress and saves it; the next stream fills from row 0.
  void streamStopped() override;

 private:
  void saveLastSegment(int frameNo);

  SlitRecorder recorder;
  int lastFrameNo_ = 0;
};

}  // namespace tro
