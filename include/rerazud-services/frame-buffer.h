// tro::IFrameBuffer: the recent frames of the wheel camera by number, and the look-up of the one
// the core publishes in the object registry under "frame-buffer".
//
// findFrame answers the frame part of that number, or an empty one when the buffer does not hold
// it; getRecentFrame the newest frame part, or an empty one. Both may be called from any thread;
// the frame parts are immutable and shared.
#pragma once

#include <memory>

#include <boost/core/noncopyable.hpp>

#include "mxlog/mxlog.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

class IFrameBuffer : private boost::noncopyable {
 public:
  virtual ~IFrameBuffer() = default;
  virtual tbf::PFramePart findFrame(int frameNo) const = 0;
  virtual tbf::PFramePart getRecentFrame() const = 0;
};

inline constexpr const char* kFrameBufferObjectName = "frame-buffer";

// The registry object "frame-buffer", or empty when there is none; an object of another type is
// logged at ERROR (logger "rerazud-services") and not used.
inline std::shared_ptr<IFrameBuffer> lookupFrameBuffer(const tbf::ISubsystemServices& services) {
  const std::shared_ptr<tbf::Object> object = services.lookupObject(kFrameBufferObjectName);
  if (!object) return nullptr;
  std::shared_ptr<IFrameBuffer> buffer = std::dynamic_pointer_cast<IFrameBuffer>(object);
  if (!buffer) MXLOG(mxlog::ERROR, "rerazud-services", "Object '%s' is not a frame buffer", kFrameBufferObjectName);
  return buffer;
}

}  // namespace tro
