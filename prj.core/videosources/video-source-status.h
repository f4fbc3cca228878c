// The status codes of the video sources and their consumers (0 and positive: success).
#pragma once

namespace videosources {

inline constexpr int kOk = 0;
// A null consumer, a consumer attached twice, an empty frame part, a blocker without consumer.
inline constexpr int kBadArgument = -1;
// A source used before it was initialised or initialised twice, a frame that cannot be reduced
// or copied into a frame part, a failed guarded step, an exception in a stream callback.
inline constexpr int kInternalError = -4;
// A file of an offline run (movie, frame-number sequence, frame timing) cannot be opened, or the
// movie cannot be rewound.
inline constexpr int kFileError = -5;
// removeConsumer of a consumer that is not attached.
inline constexpr int kConsumerNotAttached = -21;
// Settings that cannot be used together.
inline constexpr int kContradictorySettings = -31;
// A run reached its break frame or the end of its recording; also a frame that reaches a device
// source after its run was paused.
inline constexpr int kEndOfRange = -65;

}  // namespace videosources
