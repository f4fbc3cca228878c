// tro::MulticastPassEventSource and tro::MulticastVehicleEventSource: the pipeline's fan-out of
// pass and vehicle events to their listeners, in registration order, each argument passed on by
// reference and unchanged. Every emission logs at TRACE under the logger name "rovadezazada" a
// start line and, after each listener returns, a line naming the listener's dynamic type.
// Nothing is caught: a listener that throws ends the emission there (later listeners are not
// called) and the exception reaches the emitter's caller. Same thread rules as MulticastSourceBase.
#pragma once

#include <string>
#include <vector>

#include "rerazud-services/event-listeners.h"
#include "rerazud-services/multicast-source.h"
#include "rerazud-services/vehicle.h"

namespace tro {

class MulticastPassEventSource : public MulticastSourceBase<IPassEventListener> {
 public:
  void emitEnter();
  void emitExit();
};

class MulticastVehicleEventSource : public MulticastSourceBase<IVehicleEventListener> {
 public:
  void emitVehicleEnter(const std::string& uuid);
  void emitVehicleExit(const DizVehicle& vehicle);
  void emitVehicleResult(const std::vector<Vehicle>& vehicles);
  // The result of a pass that produced no valid vehicle: a one-element result holding a copy of
  // `vehicle` with type -1, wheels -1 and both directions unknown.
  void emitPhantomVehicle(const Vehicle& vehicle);
};

}  // namespace tro
