// A frame part: one captured camera frame, a region of it or an image derived from it, together
// with what was known about the frame when it was taken. Frame parts are made only by their
// creators and handed out as pointers to const; they never change afterwards, so any number of
// threads may read one without a lock. Every creator reports failure with an empty pointer and
// leaves its inputs unchanged.
#pragma once

#include "geometry/geometry.h"
#include "rerazud-services/camera-controller-state.h"
#include "rerazud-services/height-meter-point.h"
#include "rerazud-services/pass-detector-sensors.h"
#include "subsystem-framework/image.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace tbf {

class FramePart;
using PFramePart = std::shared_ptr<const FramePart>;

class FramePart : public Image {
public:
  ~FramePart() override = default;

  int32_t getFrameNo() const { return frameNo_; }
  // The rectangle of the camera frame, in camera-frame pixels, that the image shows (possibly scaled).
  const ruvo::TRect<int>& getSourceRect() const { return sourceRect_; }
  // Local time with microseconds; not-a-date-time when none was supplied.
  const boost::posix_time::ptime& getCaptureTime() const { return captureTime_; }
  const std::optional<bool>& getInductionLoop() const { return inductionLoop_; }
  const std::optional<tro::BiPassDetectorSensors>& getPassSensors() const { return passSensors_; }
  const std::optional<HeightMeterPoint>& getHeightMeterPoint() const { return heightMeterPoint_; }
  const std::optional<HeightMeterPoint>& getShieldPoint() const { return shieldPoint_; }
  const std::optional<CameraControllerState>& getCameraControllerState() const { return cameraControllerState_; }
  const Json::Value& getMetadata() const { return metadata_; }

  // A copy of image with the given attributes; the capture time defaults to now (local wall clock).
  static PFramePart createByCopy(
      const DizImg* image, int frameNo, const ruvo::TRect<int>& sourceRect,
      std::optional<bool> inductionLoop = std::nullopt,
      std::optional<tro::BiPassDetectorSensors> passSensors = std::nullopt,
      std::optional<HeightMeterPoint> heightMeterPoint = std::nullopt,
      std::optional<HeightMeterPoint> shieldPoint = std::nullopt,
      std::optional<CameraControllerState> cameraControllerState = std::nullopt,
      const Json::Value& metadata = Json::Value(Json::objectValue),
      const boost::posix_time::ptime& captureTime = boost::posix_time::microsec_clock::local_time());

  // Takes over the pixels of image without copying them: on success image is cleared to all
  // zeros and the frame part frees the pixels. Only the pixel pointer is checked.
  static PFramePart createByOwning(
      DizImg& image, int frameNo, const ruvo::TRect<int>& sourceRect,
      std::optional<bool> inductionLoop = std::nullopt,
      std::optional<tro::BiPassDetectorSensors> passSensors = std::nullopt,
      std::optional<HeightMeterPoint> heightMeterPoint = std::nullopt,
      std::optional<HeightMeterPoint> shieldPoint = std::nullopt,
      std::optional<CameraControllerState> cameraControllerState = std::nullopt,
      const Json::Value& metadata = Json::Value(Json::objectValue),
      const boost::posix_time::ptime& captureTime = boost::posix_time::microsec_clock::local_time());

  // A copy of image with every other attribute of like; empty when like is empty.
  static PFramePart createByCopy(const DizImg* image, const PFramePart& like);

  // A copy of the region of this frame part's image that shows rectangle (camera-frame
  // coordinates, mapped through the scale between image and source rectangle, truncated toward
  // zero). Empty when the image has no pixels, the source rectangle is empty or the region
  // leaves the image. The result's source rectangle is the requested one.
  PFramePart createRoi(const ruvo::TRect<int>& rectangle) const;

private:
  friend class Image;
  FramePart() = default;

  // Members are released in reverse order: metadata, camera-controller state, ..., then the image.
  int32_t frameNo_ = 0;
  ruvo::TRect<int> sourceRect_{};
  boost::posix_time::ptime captureTime_{};
  std::optional<bool> inductionLoop_;
  std::optional<tro::BiPassDetectorSensors> passSensors_;
  std::optional<HeightMeterPoint> heightMeterPoint_;
  std::optional<HeightMeterPoint> shieldPoint_;
  std::optional<CameraControllerState> cameraControllerState_;
  Json::Value metadata_;

  void setAttributes(int frameNo, const ruvo::TRect<int>& sourceRect, std::optional<bool>&& inductionLoop,
                     std::optional<tro::BiPassDetectorSensors>&& passSensors,
                     std::optional<HeightMeterPoint>&& heightMeterPoint, std::optional<HeightMeterPoint>&& shieldPoint,
                     std::optional<CameraControllerState>&& cameraControllerState, const Json::Value& metadata,
                     const boost::posix_time::ptime& captureTime);
  // Every attribute of other but the image and the source rectangle.
  void copyFrameAttributes(const FramePart& other);
};

}  // namespace tbf
