// IVideoSource: the delivering end of the frame road, and the store of the last sensor states
// that the consumers push back while they process a frame; the source stamps the states current
// when it builds a later frame part onto it (so a state always describes an earlier frame).
//
// Calling order: attach the consumers in delivery order; run() on the thread that drives the
// source (it returns when the run ends); stop() (also from any thread while run() is active,
// including from inside a consumer's pushFrame); detach the consumers; destroy the source.
// The `frameNo` of the state getters is accepted and not used: they answer the latest stored
// value; an empty optional means the state was never set.
#pragma once

#include <optional>
#include <string>

#include <json/value.h>

#include "rerazud-services/camera-controller-state.h"
#include "rerazud-services/height-meter-point.h"
#include "rerazud-services/pass-detector-sensors.h"

class VideoConsumer;

class IVideoSource {
 public:
  IVideoSource() = default;
  IVideoSource(const IVideoSource&) = delete;
  IVideoSource& operator=(const IVideoSource&) = delete;
  virtual ~IVideoSource() = default;

  virtual int addConsumer(VideoConsumer* consumer) = 0;
  virtual int removeConsumer(VideoConsumer* consumer) = 0;
  virtual int run() = 0;
  virtual int stop() = 0;
  // Whether the source holds each frame until its consumers took it, as offline sources and file
  // devices do: a consumer that takes long then loses no frame. A camera's streams do not wait,
  // and a consumer late for a frame loses it.
  virtual bool waitsForConsumers() const { return true; }
  virtual void setInductionLoopLastState(bool state) = 0;
  virtual void setBiPassDetectorSensorsLastState(const tro::BiPassDetectorSensors& sensors) = 0;
  virtual void setHeightMeterState(const HeightMeterPoint& point) = 0;
  virtual void setShieldControllerState(const HeightMeterPoint& point) = 0;
  virtual void setCameraControllerState(const CameraControllerState& state) = 0;
  // Replaces or adds the one member `key` of the metadata object.
  virtual void setMetadata(const std::string& key, const Json::Value& value) = 0;
  virtual std::string getUuid() const = 0;
  virtual std::optional<bool> getLoopState(int frameNo) const = 0;
  virtual std::optional<tro::BiPassDetectorSensors> getBiPassDetectorSensorsLastState(int frameNo) const = 0;
  virtual std::optional<HeightMeterPoint> getHeightMeterState(int frameNo) const = 0;
  virtual std::optional<HeightMeterPoint> getShieldControllerState(int frameNo) const = 0;
  virtual std::optional<CameraControllerState> getCameraControllerState(int frameNo) const = 0;
};
