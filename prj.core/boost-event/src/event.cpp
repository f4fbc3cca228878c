#include "boost-event/event.h"

namespace boost {

event::event(bool manualReset) : manualReset_(manualReset) {}

void event::signal() {
  // The waiters are woken with the mutex held: a woken waiter may destroy the event as soon as it
  // can take the mutex, so nothing here may touch the event after the lock is released.
  const std::lock_guard<std::mutex> lock(mutex_);
  flag_ = true;
  if (manualReset_) {
    condition_.notify_all();
  } else {
    condition_.notify_one();
  }
}

bool event::timed_wait(clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // libstdc++ waits on a steady_clock deadline with the monotonic clock of the condition itself.
  const bool set = condition_.wait_until(lock, deadline, [this] { return flag_; });
  if (set && !manualReset_) flag_ = false;
  return set;
}

}  // namespace boost
