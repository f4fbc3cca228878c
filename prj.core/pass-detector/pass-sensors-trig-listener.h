// The listener of the trinity detector's input and pass changes. Each call takes true when that
// input now reports an object (shield covered, cor on, link visible, loop on) or the detector
// opened a pass, false for the opposite change.
#pragma once

#include <boost/core/noncopyable.hpp>

namespace tro {

class IPassSensorsTrigListerner : private boost::noncopyable {
 public:
  virtual ~IPassSensorsTrigListerner() = default;
  virtual void processShieldStateChanged(bool covered) = 0;
  virtual void processCorrStateChanged(bool on) = 0;
  virtual void processLinkStateChanged(bool visible) = 0;
  virtual void processLoopStateChanged(bool on) = 0;
  virtual void processTrinityPassDetectorStateChanged(bool inPass) = 0;
};

}  // namespace tro
