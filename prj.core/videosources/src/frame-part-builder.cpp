/*
 * Builds frame parts from an image, stamping them with the local time of the call and a region
 * that covers the whole image. Both overloads go through Build(), which works out these two values
 * and passes them to a callable that copies the pixels or takes the image over; the other
 * arguments pass through unchanged.
 */
#include "videosources/frame-part-builder.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace {

// The capture time and whole-image region of a part of image, made by make (a copy or a take-over).
template <class Make>
tbf::PFramePart Build(const DizImg* image, Make&& make) {
  // Boost's local clock throws std::runtime_error("could not convert calendar time to local
  // time") when the C library cannot convert.
  const boost::posix_time::ptime captureTime = boost::posix_time::microsec_clock::local_time();
  // A 640 by 480 image gives {0, 0, 640, 480}; a null one gives a default region and still reaches
  // make.
  const ruvo::TRect<int> wholeImage = image != nullptr ? ruvo::TRect<int>{0, 0, image->width, image->height}
                                                       : ruvo::TRect<int>{};
  return make(wholeImage, captureTime);
}

}  // namespace

// The time is taken before the copy is made, so it does not include the copying.
tbf::PFramePart createPFramePart(const DizImg* image, int frameNo, const std::optional<bool>& loop,
                                 const std::optional<tro::BiPassDetectorSensors>& sensors,
                                 const std::optional<HeightMeterPoint>& heightMeter,
                                 const std::optional<HeightMeterPoint>& shield,
                                 const std::optional<CameraControllerState>& camera, const Json::Value& metadata) {
  return Build(image, [&](const ruvo::TRect<int>& region, const boost::posix_time::ptime& captureTime) {
    return tbf::FramePart::createByCopy(image, frameNo, region, loop, sensors, heightMeter, shield, camera, metadata,
                                        captureTime);
  });
}

// Chosen by passing a non-const image instead of a pointer. The region is measured before the
// image is handed over.
tbf::PFramePart createPFramePart(DizImg& image, int frameNo, const std::optional<bool>& loop,
                                 const std::optional<tro::BiPassDetectorSensors>& sensors,
                                 const std::optional<HeightMeterPoint>& heightMeter,
                                 const std::optional<HeightMeterPoint>& shield,
                                 const std::optional<CameraControllerState>& camera, const Json::Value& metadata) {
  return Build(&image, [&](const ruvo::TRect<int>& region, const boost::posix_time::ptime& captureTime) {
    return tbf::FramePart::createByOwning(image, frameNo, region, loop, sensors, heightMeter, shield, camera, metadata,
                                          captureTime);
  });
}
