// tro::IPassSensorsProvider: where the pipeline reads the pass-sensor states of both sides of its
// axis once per frame and, later in the same frame, publishes its own side's. Called on the frame
// thread only.
#pragma once

#include <boost/core/noncopyable.hpp>

#include "rerazud-services/pass-detector-sensors.h"

namespace tro {

class IPassSensorsProvider : private boost::noncopyable {
 public:
  virtual ~IPassSensorsProvider() = default;
  virtual void publish_my_sensors(const PassDetectorSensors& sensors) = 0;
  // frameNo is the caller's frame; a provider may ignore it.
  virtual BiPassDetectorSensors get_both_sensors(int frameNo) = 0;
};

}  // namespace tro
