/*
 * Keeps the list of consumers that a video source feeds, refusing null and duplicate pointers so
 * that a consumer is never listed twice.
 */
#include "videosources/base-video-source.h"

#include <algorithm>

#include "videosources/video-source-status.h"

int BaseVideoSource::addConsumer(VideoConsumer* consumer) {
  if (consumer == nullptr) return videosources::kBadArgument;
  if (std::find(consumers.begin(), consumers.end(), consumer) != consumers.end()) return videosources::kBadArgument;
  consumers.push_back(consumer);
  return videosources::kOk;
}

int BaseVideoSource::removeConsumer(VideoConsumer* consumer) {
  if (consumer == nullptr) return videosources::kBadArgument;
  const auto found = std::find(consumers.begin(), consumers.end(), consumer);
  if (found == consumers.end()) return videosources::kConsumerNotAttached;
  // Erasing keeps the remaining consumers in the order in which they were attached.
  consumers.erase(found);
  return videosources::kOk;
}
