/*
 * Hands a core alert to the alert delivery service found among the subsystem services, or drops
 * it. The lookup half decides: the service must be there and of the right type, the minimum period
 * since the caller's last alert must be over, and a "BadImage" alert also needs recognition
 * switched on. The sending half pushes the text when the lookup gives back a service. The only
 * state is the caller's time stamp.
 */
#include "rerazud-services/alerts.h"

#include <string_view>

#include "mxlog/mxlog.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

namespace {

constexpr const char* kAlertLogger = "CoreMonitoringService";

// "vp.recognition-enabled" as 0/1 or false/true; absent or unreadable counts as enabled.
bool recognitionEnabled(const tbf::ISubsystemServices& services) {
  try {
    return services.getRootData().get<bool>("vp.recognition-enabled", true);
  } catch (const std::exception&) {
    return true;
  }
}

}  // namespace

namespace detail {

PAlertDeliveryService lookupAndCheckAlertDeliveryService(const tbf::ISubsystemServices& services, const char* name,
                                                         const std::string& text, time_t* lastAlertTime) {
  const std::shared_ptr<tbf::Object> object = services.lookupObject(kAlertDeliveryObjectName);
  if (!object) {
    MXLOG(mxlog::WARNING, kAlertLogger,
          "Unable to lookup AlertDeliveryService by id=%s using SubsystemServices with id=%s while transmitting alert "
          "'%s:%s'",
          kAlertDeliveryObjectName, services.getMyId().c_str(), name, text.c_str());
    return nullptr;
  }
  PAlertDeliveryService sink = std::dynamic_pointer_cast<IAlertDeliveryService>(object);
  if (!sink) {
    MXLOG(mxlog::ERROR, kAlertLogger, "The object with id=%s obtained from SubsystemServices id=%s is not an AlertDeliveryService",
          kAlertDeliveryObjectName, services.getMyId().c_str());
    return nullptr;
  }
  // A null pointer means no rate limit. The stamp moves only when the period is over, so alerts
  // held back do not lengthen the silence: with a period of 300 s and a stamp of 1000, a call at
  // 1200 is dropped, one at 1300 passes and becomes the new stamp.
  if (lastAlertTime) {
    const time_t now = time(nullptr);
    const double since = difftime(now, *lastAlertTime);
    // A last time ahead of now means the clock was set back; waiting for it would silence this
    // kind of alert until the clock catches up.
    if (since < 0 || since >= sink->getMinAlertPeriod())
      *lastAlertTime = now;
    else
      return nullptr;
  }
  if (std::string_view(name) == "BadImage" && !recognitionEnabled(services)) {
    MXLOG(mxlog::DEBUG, kAlertLogger, "Ignoring alert: %s: %s", name, text.c_str());
    return nullptr;
  }
  return sink;
}

}  // namespace detail

void sendCoreAlert(const tbf::ISubsystemServices& services, const char* name, const std::string& text,
                   time_t* lastAlertTime) {
  if (const PAlertDeliveryService sink = detail::lookupAndCheckAlertDeliveryService(services, name, text, lastAlertTime))
    sink->pushAlert(name, text);
}

}  // namespace tro
