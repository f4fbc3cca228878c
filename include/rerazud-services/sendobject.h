// tro::sendobject::ISendingService: the service that carries JSON events out of the program,
// published by the output director as "sending-service", and the look-up and event helper every
// module uses. A service reports its working state to the monitor set on it: once with the
// current state when the monitor is set, then on every change, from its own thread.
// Look-up logs use the logger "rerazud-services".
#pragma once

#include <memory>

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

  virtual void sendEvent(const Json::Value& event) = 0;
  // The monitor is not owned; null stops the reports.
  virtual void setStateMonitor(ISendingServiceStateMonitor* monitor) = 0;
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
