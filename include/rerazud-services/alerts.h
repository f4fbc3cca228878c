// Alerts: short named messages for the operators (bad performance, camera trouble), raised by any
// module with tro::sendCoreAlert and delivered by the sink published as "encp-adapter" (the
// network adapter). A caller that passes its own last-alert time (whole seconds of the system
// clock, starting at 0) gets at most one alert of that kind per the sink's minimum period; a time
// in the future (the clock was set back) counts as passed. "BadImage" alerts are held back while
// the data value "vp.recognition-enabled" is false, and still start a new period. Nothing is
// reported to the caller. Logger "CoreMonitoringService".
#pragma once

#include <ctime>
#include <memory>
#include <string>

#include <boost/core/noncopyable.hpp>

namespace tbf {
class ISubsystemServices;
}

namespace tro {

class IAlertDeliveryService : private boost::noncopyable {
 public:
  virtual ~IAlertDeliveryService() = default;
  virtual void pushAlert(const std::string& name, const std::string& text) = 0;
  // Seconds between two alerts of one kind.
  virtual double getMinAlertPeriod() const = 0;
};

using PAlertDeliveryService = std::shared_ptr<IAlertDeliveryService>;

inline constexpr const char* kAlertDeliveryObjectName = "encp-adapter";

namespace detail {
// The sink to hand the alert to now, or empty when it must not be sent; updates *lastAlertTime
// when the period has passed.
PAlertDeliveryService lookupAndCheckAlertDeliveryService(const tbf::ISubsystemServices& services, const char* name,
                                                         const std::string& text, time_t* lastAlertTime);
}  // namespace detail

// lastAlertTime may be null: the alert is then never rate-limited.
void sendCoreAlert(const tbf::ISubsystemServices& services, const char* name, const std::string& text,
                   time_t* lastAlertTime = nullptr);

}  // namespace tro
