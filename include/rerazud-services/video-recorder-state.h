// tro::IVideoRecorderState: what the network adapter asks of the wheel-camera recorder that the
// core publishes in the object registry as "video-recorder": whether it writes video at all. The
// adapter reports recording as on only while such a recorder is there and writes video. Every
// wheel-camera recorder (tro::IVideoRecorder) has this face; the adapter needs no more of it.
#pragma once

#include <boost/core/noncopyable.hpp>

namespace tro {

inline constexpr const char* kVideoRecorderObjectName = "video-recorder";

class IVideoRecorderState : private boost::noncopyable {
 public:
  virtual ~IVideoRecorderState() = default;
  virtual bool doesRecordVideo() const = 0;
};

}  // namespace tro
