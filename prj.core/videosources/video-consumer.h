// VideoConsumer: the receiving end of the frame road. A video source hands every frame part it
// builds to each attached consumer, on the thread that delivers it (a device stream's callback
// thread with a camera, the main thread with a recorded source).
//
// - pushFrame: 0 or positive is success; a negative status is a failure code the delivering
//   source acts on (it may end the run with it). `source` is the delivering source, through which
//   a consumer pushes the states it computed back for later frames.
// - streamStarted / streamStopped: once before the first frame and once after the last of a run.
#pragma once

#include <string>

#include "subsystem-framework/frame-part.h"

class IVideoSource;

class VideoConsumer {
 public:
  VideoConsumer() = default;
  VideoConsumer(const VideoConsumer&) = delete;
  VideoConsumer& operator=(const VideoConsumer&) = delete;
  virtual ~VideoConsumer() = default;

  virtual int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) = 0;
  virtual void streamStarted() = 0;
  virtual void streamStopped() = 0;
};

// The consumer's run-time type name as the type information gives it (mangled), without the
// leading '*' the compiler puts before the names of types local to a file.
std::string videoConsumerTypeName(const VideoConsumer& consumer);
