// tro::sendobject::ISendingService: the service that carries JSON events and objects out of the
// program, published by the output director as "sending-service", and the look-up and event helper
// every module uses. A service reports its working state to the monitor set on it: once with the
// current state when the monitor is set, then on every change, from its own thread. Services accept
// calls from any thread; sendEvent and sendObject never report a failure and never throw.
// Look-up logs use the logger "rerazud-services".
#pragma once

#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>

#include "rerazud-services/sending-service-state-monitor.h"

namespace Json {
class Value;
}

namespace tbf {
class ISubsystemServices;
}

namespace tro {
namespace sendobject {

class ISendingService : private boost::noncopyable {
 public:
  virtual ~ISendingService() = default;

  // An empty pointer stops the reports; a monitor is told the current state at once.
  virtual void setStateMonitor(const std::shared_ptr<ISendingServiceStateMonitor>& monitor) = 0;
  virtual void sendEvent(const Json::Value& event) = 0;
  // The name travels with the object for services that file objects by name.
  virtual void sendObject(const std::string& name, const Json::Value& object) = 0;
  // A new random identifier (RFC 4122 version 4 text form).
  virtual std::string newObjectId() = 0;
};

using PSendingService = std::shared_ptr<ISendingService>;

}  // namespace sendobject

inline constexpr const char* kSendingServiceObjectName = "sending-service";

// The registry object "sending-service"; empty when absent (WARNING) or of another type (silent).
sendobject::PSendingService lookupSendingService(const tbf::ISubsystemServices& services);

// Hands the event to the sending service; without one the event is dropped after the look-up's
// warning.
void sendEvent(const tbf::ISubsystemServices& services, const Json::Value& event);

}  // namespace tro
