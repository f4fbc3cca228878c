// tro::IVideoRecorder: a recorder of the debug view's video, published in the object registry as
// "video-recorder". The network adapter reports recording as on only while such a recorder is
// there and actually writes video.
#pragma once

#include <boost/core/noncopyable.hpp>

namespace tro {

inline constexpr const char* kVideoRecorderObjectName = "video-recorder";

class IVideoRecorder : private boost::noncopyable {
 public:
  virtual ~IVideoRecorder() = default;
  virtual bool doesRecordVideo() const = 0;
};

}  // namespace tro
