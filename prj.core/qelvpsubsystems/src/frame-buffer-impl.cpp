/*
 * Keeps the latest frames of a stream in a bounded queue and hands them out by number or as the
 * most recent one. A pushed frame goes to the chained consumer first, if there is one, and is then
 * stored under a mutex. Stored numbers strictly increase, so findFrame can search by halves.
 * streamStarted must run between streams, since it forgets the last number.
 */
#include "qelvpsubsystems/frame-buffer-impl.h"

#include <algorithm>

#include "mxlog/mxlog.h"
#include "videosources/video-source-status.h"

namespace tro {

namespace {

constexpr const char* kLogger = "FrameBuffer";

}  // namespace

int FrameBufferImpl::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  // Without the setting this is 0, and pushFrame then forwards frames but stores none.
  maxFrames = services().getMyConfig().getOptional<int>("max-frames").value_or(0);
  initialized = true;
  return videosources::kOk;
}

int FrameBufferImpl::pushFrame(IVideoSource* source, const tbf::PFramePart& frame) {
  if (chainedConsumer != nullptr) QEL_LOGGED_GUARDED_CALL_AS(kLogger, chainedConsumer->pushFrame(source, frame));
  if (maxFrames <= 0 || !frame) return videosources::kOk;
  const int frameNo = frame->getFrameNo();
  bool refused = false;
  int last = 0;
  {
    const std::lock_guard<std::mutex> lock(framesLock);
    // Copied under the lock so that the message below, logged outside it, shows the number the
    // decision was based on.
    last = lastFrameNo;
    refused = frameNo <= lastFrameNo;
    if (!refused) {
      while (frames.size() >= static_cast<size_t>(maxFrames)) frames.pop_front();
      frames.emplace_back(frameNo, frame);
      lastFrameNo = frameNo;
    }
  }
  if (refused)
    MXLOG(mxlog::ERROR, kLogger, "FrameBufferImpl supports only increasing frame numbers (frameNo=%d, lastFrameNo=%d)",
          frameNo, last);
  return videosources::kOk;
}

void FrameBufferImpl::streamStarted() {
  {
    const std::lock_guard<std::mutex> lock(framesLock);
    frames.clear();
    // Lets the new stream begin at frame 0, which the increasing-number test would refuse
    // otherwise.
    lastFrameNo = -1;
  }
  if (chainedConsumer != nullptr) chainedConsumer->streamStarted();
}

void FrameBufferImpl::streamStopped() {
  if (chainedConsumer != nullptr) chainedConsumer->streamStopped();
}

bool FrameBufferImpl::compareNumberedImages(const NumberedFrame& a, const NumberedFrame& b) { return a.first < b.first; }

tbf::PFramePart FrameBufferImpl::findFrame(int frameNo) const {
  const std::lock_guard<std::mutex> lock(framesLock);
  const auto found =
      std::lower_bound(frames.begin(), frames.end(), NumberedFrame(frameNo, nullptr), &compareNumberedImages);
  // The search stops at the first number not below frameNo: with 4 and 7 stored, asking for 5
  // finds 7, hence the equality test.
  if (found == frames.end() || found->first != frameNo) return nullptr;
  return found->second;
}

tbf::PFramePart FrameBufferImpl::getRecentFrame() const {
  const std::lock_guard<std::mutex> lock(framesLock);
  return frames.empty() ? nullptr : frames.back().second;
}

}  // namespace tro
