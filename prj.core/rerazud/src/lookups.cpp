// The registry look-ups shared by the recognition program's modules. Each takes the object under
// the registry's read lock (lookupObject) and checks its interface after the lock is released.
#include <json/value.h>

#include "mxlog/mxlog.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

namespace {
constexpr const char* kLookupLogger = "rerazud-services";
}

// Null has two causes that the log tells apart: a warning when nothing is registered under the id,
// an error when the object has another type. The returned pointer shares ownership, so the service
// lives as long as the caller holds it.
POutputService lookupOutputService(const tbf::ISubsystemServices& services) {
  const std::shared_ptr<tbf::Object> object = services.lookupObject(kOutputServiceObjectName);
  if (!object) {
    MXLOG(mxlog::WARNING, kLookupLogger, "Unable to lookup IOutputService by id=%s using SubsystemServices with id=%s",
          kOutputServiceObjectName, services.getMyId().c_str());
    return nullptr;
  }
  POutputService output = std::dynamic_pointer_cast<IOutputService>(object);
  if (!output)
    MXLOG(mxlog::ERROR, kLookupLogger, "The object with id=%s obtained from SubsystemServices id=%s is not an IOutputService",
          kOutputServiceObjectName, services.getMyId().c_str());
  return output;
}

// Only a missing object is logged here; one of the wrong type gives null silently.
sendobject::PSendingService lookupSendingService(const tbf::ISubsystemServices& services) {
  const std::shared_ptr<tbf::Object> object = services.lookupObject(kSendingServiceObjectName);
  if (!object) {
    MXLOG(mxlog::WARNING, kLookupLogger, "Unable to lookup SendingService by id=%s using SubsystemServices with id=%s",
          kSendingServiceObjectName, services.getMyId().c_str());
    return nullptr;
  }
  return std::dynamic_pointer_cast<sendobject::ISendingService>(object);
}

// Without a sending service the event is lost, and the caller gets no sign of it beyond the
// look-up's warning.
void sendEvent(const tbf::ISubsystemServices& services, const Json::Value& event) {
  if (const sendobject::PSendingService sender = lookupSendingService(services)) sender->sendEvent(event);
}

// An empty string means that no output service was found. The image pointer is moved on, so this
// function keeps no reference to it.
std::string logImage(const tbf::ISubsystemServices& services, tbf::PImage image, const std::string& key,
                     const std::string& comment) {
  const POutputService output = lookupOutputService(services);
  if (!output) return "";
  return output->saveImage(std::move(image), key, comment);
}

// Logs nothing itself in either failure case, so callers have to test for null, as Core::turnOff
// does.
PCoreMonitoringService lookupCoreMonitoringService(const tbf::ISubsystemServices& services) {
  return std::dynamic_pointer_cast<ICoreMonitoringService>(services.lookupObject(kCoreMonitoringObjectName));
}

}  // namespace tro
