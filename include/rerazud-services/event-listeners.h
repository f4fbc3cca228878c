// tro::IPassEventListener and tro::IVehicleEventListener: the two kinds of listener of the
// recognition pipeline's events. Pass events tell that a vehicle began or ended occupying the
// lane; vehicle events carry the pass uuid at enter, the exit summary and the classified
// vehicles of the pass. Listeners are called on the thread that drives the pipeline and get
// their argument by reference, valid for the call only. A listener must not add or remove
// listeners of the source that is calling it.
#pragma once

#include <string>
#include <vector>

#include <boost/core/noncopyable.hpp>

#include "rerazud-services/vehicle.h"

namespace tro {

class IPassEventListener : private boost::noncopyable {
 public:
  virtual ~IPassEventListener() = default;
  virtual void processEnter() = 0;
  virtual void processExit() = 0;
};

class IVehicleEventListener : private boost::noncopyable {
 public:
  virtual ~IVehicleEventListener() = default;
  virtual void processVehicleEnter(const std::string& uuid) = 0;
  virtual void processVehicleExit(const DizVehicle& vehicle) = 0;
  // Several vehicles for a tailgating pair; vehicles of type -1 for ignored or failed passes.
  virtual void processVehicleResult(const std::vector<Vehicle>& vehicles) = 0;
};

}  // namespace tro
