// VideoSourceImpl: the store of last states behind every video source (the consumers and the
// frame road are left to the subclasses).
//
// Each setter replaces its one value under the exclusive lock; each getter copies its one value
// under the shared lock, so every read is one whole stored value. Any number of threads may set
// and get at once. An optional becomes present at its first set and stays present; the store
// lives as long as the source (one turn-on of the core), so nothing carries over between runs.
#pragma once

#include <optional>
#include <shared_mutex>
#include <string>

#include <json/value.h>

#include "subsystem-framework/frame-part.h"
#include "videosources/frame-pixel-pool.h"
#include "videosources/video-source.h"

class VideoSourceImpl : public IVideoSource {
 public:
  void setInductionLoopLastState(bool state) override;
  void setBiPassDetectorSensorsLastState(const tro::BiPassDetectorSensors& sensors) override;
  void setHeightMeterState(const HeightMeterPoint& point) override;
  void setShieldControllerState(const HeightMeterPoint& point) override;
  void setCameraControllerState(const CameraControllerState& state) override;
  void setMetadata(const std::string& key, const Json::Value& value) override;
  std::string getUuid() const override;
  std::optional<bool> getLoopState(int frameNo) const override;
  std::optional<tro::BiPassDetectorSensors> getBiPassDetectorSensorsLastState(int frameNo) const override;
  std::optional<HeightMeterPoint> getHeightMeterState(int frameNo) const override;
  std::optional<HeightMeterPoint> getShieldControllerState(int frameNo) const override;
  std::optional<CameraControllerState> getCameraControllerState(int frameNo) const override;

  // The identity the device reports (a camera's serial number); empty for sources without one.
  void setUuid(const std::string& newUuid);
  // A copy of the whole metadata object.
  Json::Value getMetadata() const;

 protected:
  // The frame part of frame `frameNo` from `image`, stamped with what the store holds now:
  // the metadata, then the camera-controller, shield, height-meter, pass-sensor and
  // induction-loop states, each read on its own (no snapshot across them). Empty when the image
  // cannot be copied.
  tbf::PFramePart createFramePart(const DizImg* image, int frameNo) const;
  // The same part taking image's pixels over instead of copying them (image cleared on success).
  tbf::PFramePart createFramePartTakingOver(DizImg& image, int frameNo) const;
  // The same part over `pixels`, a buffer acquired from pool, lent to it (FramePixelPool::lend):
  // pixels is cleared and the buffer returns to the pool when the last holder lets go. Empty when
  // the part cannot be built, and the buffer is back in the pool (also when the build throws).
  tbf::PFramePart createPooledFramePart(FramePixelPool& pool, DizImg& pixels, int frameNo) const;

 private:
  template <class Image>
  tbf::PFramePart buildFramePart(Image image, int frameNo) const;
  template <class T, class U>
  void store(T& field, U&& value);
  template <class T>
  T load(const T& field) const;

  mutable std::shared_mutex stateLock;
  Json::Value metadata{Json::objectValue};
  std::optional<bool> inductionLoopLastState;
  std::optional<tro::BiPassDetectorSensors> biPassDetectorSensorsLastState;
  std::optional<HeightMeterPoint> heightMeterState;
  std::optional<HeightMeterPoint> shieldControllerState;
  std::optional<CameraControllerState> cameraControllerState;
  std::string uuid;
};
