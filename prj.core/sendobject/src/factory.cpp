// The sending service factory.
#include "sendobject/factory.h"

#include <json/value.h>

#include "sendobject/async-base.h"
#include "sendobject/sendobject.h"

namespace tro::sendobject {
namespace {

// Chooses a sending service from the configured type text and announces the choice through the
// service itself. The registration event is filled in as the choice is made and sent last, so with
// the file sink it becomes the first queued record, while a null service sends it nowhere.
constexpr const char* kLogger = "sendobject_factory";

}  // namespace

PSendingService createNullSendingService(bool logging, const std::string& appId) {
  if (logging) return std::make_shared<LoggingNullSendingService>(appId);
  return std::make_shared<BaseSendingService>(appId);
}

PSendingService createSendingService(const mxprops::PTree::ConstRef& config, const std::string& appId, bool* failed) {
  const std::string type = config.get("type", "");
  MXLOG(mxlog::TRACE, kLogger, "About to create sending service (type=%s, appId=%s)", type.c_str(), appId.c_str());
  Json::Value event(Json::objectValue);
  event["what"] = "sending_service_registered";
  event["msg"] = "Registered sending service";
  event["type"] = type;
  event["app_id"] = appId;
  PSendingService service;
  bool failure = false;
  if (type == "file") {
    const std::string fileName = config.get("file.name", "_sendobject.txt");
    event["filename"] = fileName;
    MXLOG(mxlog::DEBUG, kLogger, "Creating file sending service (filename=%s)", fileName.c_str());
    service = createFileSendingService(fileName, appId);
  }
  if (type == "mongo") {
    MXLOG(mxlog::ERROR, kLogger, "Mongo no longer supported");
    failure = true;
  }
  if (type == "pgsql") {
    MXLOG(mxlog::ERROR, kLogger, "Compiled without pgsql support");
    failure = true;
  }
  // Still empty for every type but "file". An empty type passes without an error; "mongo" logs
  // two, its own above and the general one here.
  if (!service) {
    if (!type.empty()) {
      MXLOG(mxlog::ERROR, kLogger, "Unable to create sending service with type=%s", type.c_str());
      failure = true;
    }
    MXLOG(mxlog::DEBUG, kLogger, "Creating null sending service");
    service = createNullSendingService(false, appId);
  }
  event["failed"] = failure;
  // Reached only when construction succeeded: if the file sink's constructor throws, the caller's
  // flag keeps its old value and no event is sent.
  if (failed != nullptr) *failed = failure;
  service->sendEvent(event);
  return service;
}

}  // namespace tro::sendobject
