// BaseVideoSource: a video source with a plain list of consumers in the order of attachment, for
// the sources that deliver on the thread that runs them (run and stop stay with the subclass).
//
// The source does not own its consumers; their owner keeps them alive while they are attached.
// The list has no lock: consumers are attached and detached only while run() is not active.
#pragma once

#include <vector>

#include "videosources/video-consumer.h"
#include "videosources/video-source-impl.h"

class BaseVideoSource : public VideoSourceImpl {
 public:
  // A null consumer or one already attached: kBadArgument, nothing changes.
  int addConsumer(VideoConsumer* consumer) override;
  // A null consumer: kBadArgument; one not attached: kConsumerNotAttached. The others keep
  // their order.
  int removeConsumer(VideoConsumer* consumer) override;

 protected:
  std::vector<VideoConsumer*> consumers;
};
