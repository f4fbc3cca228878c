// tro::PassLogBarrier: keeps the report of a pass's result to the lane behind the pass's record in
// the vehicle log on disk, so that a process killed at any moment has logged every pass the lane
// heard of. The vehicle log's writer sees a result one frame after the pipeline made it, on its
// own thread; the network adapter's task thread waits here for the pass (by its uuid) before it
// sends the result.
//
// The writer says when it writes (`setWriting`) and which passes are done (`done`: written and
// synced, or a failure already reported, which the lane must not wait for). A report waits only
// while a writer writes, and at most its time-out: a pass the writer never lists (the process's
// end right after the result) is late, never lost. One barrier per process (`instance`); safe
// from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace tro {

class PassLogBarrier {
 public:
  // The passes remembered as done: far more than can be reported at once.
  static constexpr std::size_t kRemembered = 256;

  static PassLogBarrier& instance() {
    static PassLogBarrier barrier;
    return barrier;
  }

  void setWriting(bool writing) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      writing_ = writing;
    }
    changed_.notify_all();
  }

  void done(const std::string& uuid) {
    if (uuid.empty()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(uuid);
      if (done_.size() > kRemembered) done_.pop_front();
    }
    changed_.notify_all();
  }

  // True when the pass is done or nobody writes; false when `timeout` passed first.
  bool wait(const std::string& uuid, std::chrono::milliseconds timeout) {
    if (uuid.empty()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return !writing_ || std::find(done_.begin(), done_.end(), uuid) != done_.end();
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool writing_ = false;
  std::deque<std::string> done_;
};

}  // namespace tro
