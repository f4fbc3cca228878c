// The status codes of the video sources and their consumers (0 and positive: success).
#pragma once

namespace videosources {

inline constexpr int kOk = 0;
// A null consumer, a consumer attached twice, an empty frame part, a blocker without consumer.
inline constexpr int kBadArgument = -1;
// removeConsumer of a consumer that is not attached.
inline constexpr int kConsumerNotAttached = -21;
// A failed step of a source or consumer (a guarded call, an exception in a callback).
inline constexpr int kInternalError = -4;
// The run reached its break frame or the end of a recording; also a frame that arrives after the
// run was paused.
inline constexpr int kEndOfRun = -65;

}  // namespace videosources
