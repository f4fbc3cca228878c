// tro::AxisCoreBridge: the two recognition programs of one axis (sides "left" and "right") see
// each other's pass-sensor states on every frame through a 72-byte record in POSIX shared memory,
// named "/" + the application identifier of the lane's location, lane number, direction and axis
// (the side does not enter it, so both programs open the same object).
//
// Settings: root "core.instance.axis", "lane.lane-id", "lane.location-id", "core.instance.side"
// (mandatory; a missing or malformed one raises the property tree's error out of init),
// "lane.direction" (default "forward"); below the bridge's own subtree "lock-timeout-duration-us"
// (5000), "time-sync-thres-us" (50000: a side is present while its stamp is at most this far from
// now, either way) and "logging-warnings-min-interval-s" (10: one lock warning per interval).
//
// init returns 0 and reports every failure as an exception (AxisCoreBridgeException: init twice,
// an object that cannot be opened or is owned by another user); publish and read before init
// throw it too. A lock not obtained within the time-out skips the write or reads both sides
// absent. Called on the pipeline's frame thread only. Logger "?".
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "rerazud-services/pass-sensors-provider.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

class AxisCoreBridgeException : public std::runtime_error {
 public:
  // what() reads "AxisCoreBridge error: " followed by `message`.
  explicit AxisCoreBridgeException(const std::string& message);
};

class AxisCoreBridge : public tbf::AbstractSubsystem, public IPassSensorsProvider {
 public:
  ~AxisCoreBridge() override = default;
  // A new, uninitialised bridge that the caller owns.
  static AxisCoreBridge* create();
};

}  // namespace tro
