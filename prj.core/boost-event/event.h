// boost::event: the system's own event object (declared in namespace boost, it is not part of
// Boost), shared by the device streams and the debug visualizer.
//
// A flag, a mutex and a condition variable whose waits run on the monotonic clock, so that a
// change of the wall clock never lengthens or shortens a wait. Built as auto-reset (the default)
// or manual-reset:
// - `signal()` sets the flag and wakes one waiter (auto-reset) or all waiters (manual-reset);
// - `timed_wait(deadline)` returns once the flag is set or the deadline has passed and answers
//   the flag; an auto-reset event clears the flag it answers, so one signal releases one wait.
//   A manual-reset event stays set once signalled.
// Any number of threads may signal and wait at once. The event must outlive every call on it; a
// thread that may still be inside `signal()` has to be joined before the event is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace boost {

class event {
 public:
  using clock = std::chrono::steady_clock;

  explicit event(bool manualReset = false);
  event(const event&) = delete;
  event& operator=(const event&) = delete;

  void signal();
  bool timed_wait(clock::time_point deadline);
  bool timed_wait(clock::duration timeout) { return timed_wait(clock::now() + timeout); }

 private:
  const bool manualReset_;
  bool flag_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
};

}  // namespace boost
