// NullVideoSource: a video source that delivers nothing, for a core without a source and as the base
// of sources in tests that need only one or two of its answers.
#pragma once

#include <optional>
#include <string>

#include "videosources/video-source.h"

// A video source that delivers nothing: every operation succeeds at once.
class NullVideoSource : public IVideoSource {
 public:
  int addConsumer(VideoConsumer*) override { return 0; }
  int removeConsumer(VideoConsumer*) override { return 0; }
  int run() override { return 0; }
  int stop() override { return 0; }
  void setInductionLoopLastState(bool) override {}
  void setBiPassDetectorSensorsLastState(const tro::BiPassDetectorSensors&) override {}
  void setHeightMeterState(const HeightMeterPoint&) override {}
  void setShieldControllerState(const HeightMeterPoint&) override {}
  void setCameraControllerState(const CameraControllerState&) override {}
  void setMetadata(const std::string&, const Json::Value&) override {}
  std::string getUuid() const override { return {}; }
  std::optional<bool> getLoopState(int) const override { return std::nullopt; }
  std::optional<tro::BiPassDetectorSensors> getBiPassDetectorSensorsLastState(int) const override {
    return std::nullopt;
  }
  std::optional<HeightMeterPoint> getHeightMeterState(int) const override { return std::nullopt; }
  std::optional<HeightMeterPoint> getShieldControllerState(int) const override { return std::nullopt; }
  std::optional<CameraControllerState> getCameraControllerState(int) const override { return std::nullopt; }
};
