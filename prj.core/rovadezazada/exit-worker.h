// tro::ExitWorker: the thread beside the frame thread that finishes the pipeline's pass exits, so
// that a frame never waits for a pass's integration, measurements and classification.
//
// Work runs one piece at a time, in the order it was posted, on one thread started with the first
// post, at a lower priority than the thread that posts. waitIdle() returns once everything posted before it has run; the destructor waits the same
// way, so a piece posted is always run. A piece must not throw (it is noexcept to the worker: an
// escaping exception ends the process, as on the frame thread).
//
// Threads: post from one owner thread (the frame thread), waitIdle and idle from any thread; the
// pieces on the worker. A caller sees everything a finished piece wrote once waitIdle has returned.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tro {

class ExitWorker {
 public:
  ExitWorker() = default;
  ExitWorker(const ExitWorker&) = delete;
  ExitWorker& operator=(const ExitWorker&) = delete;
  ~ExitWorker();

  void post(std::function<void()> work);
  // Blocks until every piece posted so far has run; answers the time it waited, in nanoseconds.
  std::int64_t waitIdle();
  bool idle() const;

 private:
 public:
  // How far the worker's nice value stands above the posting thread's (at most 19): below the
  // frame thread, whatever its own priority, and above the idle class, so that a busy core still
  // finishes a pass (an enter that finds the work unfinished waits for it). A frame thread lifted
  // above ordinary work thus leaves its exit work at the ordinary priority, one that is not left
  // it below.
  static constexpr int kNicenessBelowPoster = 10;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tro
