#include "videosources/frame-part-builder.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

tbf::PFramePart createPFramePart(const DizImg* image, int frameNo, const std::optional<bool>& loop,
                                 const std::optional<tro::BiPassDetectorSensors>& sensors,
                                 const std::optional<HeightMeterPoint>& heightMeter,
                                 const std::optional<HeightMeterPoint>& shield,
                                 const std::optional<CameraControllerState>& camera, const Json::Value& metadata) {
  // Boost's local clock throws std::runtime_error("could not convert calendar time to local
  // time") when the C library cannot convert.
  const boost::posix_time::ptime captureTime = boost::posix_time::microsec_clock::local_time();
  const ruvo::TRect<int> wholeImage = image != nullptr ? ruvo::TRect<int>{0, 0, image->width, image->height}
                                                       : ruvo::TRect<int>{};
  return tbf::FramePart::createByCopy(image, frameNo, wholeImage, loop, sensors, heightMeter, shield, camera,
                                      metadata, captureTime);
}
