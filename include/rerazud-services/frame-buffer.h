// tro::IFrameBuffer: the recent frames of the wheel camera by number, and the look-up of the one
// the core publishes in the object registry under "frame-buffer".
//
// findFrame answers the frame part of that number, or an empty one when the buffer does not hold
// it; getRecentFrame the newest frame part, or an empty one. Both may be called from any thread;
// the frame parts are immutable and shared. The framework's types are only named here: a module
// that uses the buffer links the framework (and, for the look-up, qelvpsubsystems).
#pragma once

#include <memory>

#include <boost/core/noncopyable.hpp>

namespace tbf {
class FramePart;
using PFramePart = std::shared_ptr<const FramePart>;
class ISubsystemServices;
}  // namespace tbf

namespace tro {

class IFrameBuffer : private boost::noncopyable {
 public:
  virtual ~IFrameBuffer() = default;
  virtual tbf::PFramePart findFrame(int frameNo) const = 0;
  virtual tbf::PFramePart getRecentFrame() const = 0;
};

using PFrameBuffer = std::shared_ptr<IFrameBuffer>;

inline constexpr const char* kFrameBufferObjectName = "frame-buffer";

// The registry object "frame-buffer", or empty when there is none; an object of another type is
// logged at ERROR (logger "rerazud-services") and not used.
PFrameBuffer lookupFrameBuffer(const tbf::ISubsystemServices& services);

}  // namespace tro
