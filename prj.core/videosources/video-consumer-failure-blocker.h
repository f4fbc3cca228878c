// VideoConsumerFailureBlocker: wraps a consumer whose failures must not stop the video source.
//
// A failure (negative status) of the wrapped consumer is logged at ERROR under the logger
// "VideoSources" ("VideoConsumerFailureBlocker blocked failure code %d of consumer %s", with the
// consumer's type name), hidden from the source (the blocker answers 0) and keeps the consumer
// off the road for `blockPeriod` of capture time: a frame captured at most `blockPeriod` after
// the failed frame is dropped for this consumer (not queued, not replayed). Success statuses pass
// back unchanged. A frame captured before the failed one (the local clock was set back, as when
// daylight saving time ends) ends the block. Stream start and stop always reach the consumer.
// The time of the last failure outlives runs: a failure near the end of one run keeps the
// consumer off the first frames of the next one within the period.
//
// Called by one thread at a time (the callback thread of its stream); no lock.
#pragma once

#include <memory>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "videosources/video-consumer.h"

class VideoConsumerFailureBlocker : public VideoConsumer {
 public:
  static constexpr long kDefaultBlockSeconds = 10;

  explicit VideoConsumerFailureBlocker(
      std::shared_ptr<VideoConsumer> wrapped,
      boost::posix_time::time_duration period = boost::posix_time::seconds(kDefaultBlockSeconds));

  // kBadArgument without a consumer or for an empty frame part; otherwise 0 or the consumer's
  // success status.
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override;
  void streamStopped() override;

 private:
  boost::posix_time::time_duration blockPeriod;
  // Minus infinity until the first failure, so the first frame always passes.
  boost::posix_time::ptime lastBlockedTime{boost::posix_time::neg_infin};
  std::shared_ptr<VideoConsumer> consumer;
};
