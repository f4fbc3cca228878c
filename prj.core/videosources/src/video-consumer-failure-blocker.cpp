#include "videosources/video-consumer-failure-blocker.h"

#include <typeinfo>
#include <utility>

#include "mxlog/mxlog.h"
#include "videosources/video-source-status.h"

std::string videoConsumerTypeName(const VideoConsumer& consumer) {
  const char* name = typeid(consumer).name();
  if (*name == '*') ++name;
  return name;
}

VideoConsumerFailureBlocker::VideoConsumerFailureBlocker(std::shared_ptr<VideoConsumer> wrapped,
                                                         boost::posix_time::time_duration period)
    : blockPeriod(period), consumer(std::move(wrapped)) {}

int VideoConsumerFailureBlocker::pushFrame(IVideoSource* source, const tbf::PFramePart& frame) {
  if (consumer == nullptr || frame == nullptr) return videosources::kBadArgument;
  const boost::posix_time::ptime& captured = frame->getCaptureTime();
  // A frame without a capture time cannot be placed against the block and is passed.
  const bool placed = !captured.is_not_a_date_time();
  if (placed) {
    if (captured < lastBlockedTime) {
      // The local clock was set back: the block ends, rather than keeping the consumer off the
      // road until the clock reaches the failure again.
      lastBlockedTime = boost::posix_time::ptime(boost::posix_time::neg_infin);
    } else if (captured <= lastBlockedTime + blockPeriod) {
      return videosources::kOk;
    }
  }

  const int status = consumer->pushFrame(source, frame);
  if (status >= 0) return status;
  MXLOG(mxlog::ERROR, "VideoSources", "VideoConsumerFailureBlocker blocked failure code %d of consumer %s", status,
        videoConsumerTypeName(*consumer).c_str());
  if (placed) lastBlockedTime = captured;
  return videosources::kOk;
}

void VideoConsumerFailureBlocker::streamStarted() {
  if (consumer != nullptr) consumer->streamStarted();
}

void VideoConsumerFailureBlocker::streamStopped() {
  if (consumer != nullptr) consumer->streamStopped();
}
