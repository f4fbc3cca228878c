// tro::FrameBufferImpl: keeps the most recent frames of the wheel camera for look-up by number
// (tro::IFrameBuffer). A video consumer attached to every source the core sets up; the chained
// consumer (the wheel-camera recorder) receives every frame through it, before the frame is stored.
//
// Settings: "max-frames" (int) of its own configuration, the capacity; absent, 0 or not an
// integer: nothing is stored and frames only pass on to the chained consumer.
//
// pushFrame: the chained consumer first; its failure is logged at CRITICAL as a guarded call and
// answered -4, and the frame is not stored. An empty frame part is not stored. Frame numbers must
// rise: a number not above the last stored one is logged at ERROR and not stored (the look-up's
// binary search counts on rising numbers). When a stream starts the buffer empties: numbers start
// again at every turn-on, and an old run's frame must not be found under a new run's number.
// The frames stay across the end of a run. Answers 0 otherwise.
//
// Threads: pushFrame on the thread delivering the buffer's frames; findFrame and getRecentFrame on
// any thread. Shares the frame parts, copies no image. The chained consumer is set before the
// buffer is attached to a source. Logger "FrameBuffer".
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "rerazud-services/frame-buffer.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/video-consumer.h"

namespace tro {

class FrameBufferImpl : public tbf::AbstractSubsystem, public VideoConsumer, public IFrameBuffer {
 public:
  using NumberedFrame = std::pair<int, tbf::PFramePart>;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override;
  void streamStopped() override;
  tbf::PFramePart findFrame(int frameNo) const override;
  tbf::PFramePart getRecentFrame() const override;

  // True when a's number is below b's.
  static bool compareNumberedImages(const NumberedFrame& a, const NumberedFrame& b);

  void setChainedConsumer(VideoConsumer* consumer) { chainedConsumer = consumer; }

 private:
  VideoConsumer* chainedConsumer = nullptr;
  mutable std::mutex framesLock;
  int maxFrames = 0;
  int lastFrameNo = -1;
  std::deque<NumberedFrame> frames;
};

}  // namespace tro
