/*
 * Fetches the object registered under kFrameBufferObjectName and casts it to IFrameBuffer. A
 * missing object gives null without a message, while one of another type gives null and a logged
 * error.
 */
#include "mxlog/mxlog.h"
#include "rerazud-services/frame-buffer.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

PFrameBuffer lookupFrameBuffer(const tbf::ISubsystemServices& services) {
  const std::shared_ptr<tbf::Object> object = services.lookupObject(kFrameBufferObjectName);
  if (!object) return nullptr;
  PFrameBuffer buffer = std::dynamic_pointer_cast<IFrameBuffer>(object);
  if (!buffer)
    MXLOG(mxlog::ERROR, "rerazud-services", "The object with id=%s obtained from SubsystemServices id=%s is not an IFrameBuffer",
          kFrameBufferObjectName, services.getMyId().c_str());
  return buffer;
}

}  // namespace tro
