// The sending service factory: the file sink for the setting type "file", the silent null service
// for anything else.
//
// Settings (in the subtree given, the root configuration's "sending-service"):
//   "type"       text, default empty: "file" (exactly) makes the file sink; empty gives the silent
//                null service without a failure; "mongo", "pgsql" and any other text are refused
//                (ERROR, the failure flag set) and give the silent null service too.
//   "file.name"  text, default "_sendobject.txt": the record file of the file sink.
// Every service made receives the registration event {"what":"sending_service_registered",
// "msg":"Registered sending service","type","app_id",["filename",]"failed"} as its first event.
// Logger name "sendobject_factory".
#pragma once

#include <string>

#include "property-tree/mxprops.h"
#include "rerazud-services/sendobject.h"

namespace tro::sendobject {

// Never empty. `failed` may be null. Errors of the file sink's construction pass out as exceptions.
PSendingService createSendingService(const mxprops::PTree::ConstRef& config, const std::string& appId, bool* failed);

// true: the logging null service; false: the silent one.
PSendingService createNullSendingService(bool logging, const std::string& appId);

}  // namespace tro::sendobject
