// What a sending service tells an interested object about itself: whether it can currently deliver
// events. The service calls its monitor from its own thread, so a monitor must be safe to call
// from any thread.
#pragma once

namespace tro::sendobject {

class ISendingServiceStateMonitor {
 public:
  ISendingServiceStateMonitor() = default;
  ISendingServiceStateMonitor(const ISendingServiceStateMonitor&) = delete;
  ISendingServiceStateMonitor& operator=(const ISendingServiceStateMonitor&) = delete;
  virtual ~ISendingServiceStateMonitor() = default;

  virtual void sendingServiceStateChanged(bool working) = 0;
};

}  // namespace tro::sendobject
