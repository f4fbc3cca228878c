// StopWatcher: the stop of a long-running program by SIGTERM or SIGINT, shared by the programs
// that serve until they are told to stop.
//
// The signal handler only counts: it raises stopRequested() and records the signal. A watcher
// thread looks at the count every 100 ms. The first signal asks the target to stop (a signal that
// came before the target was set stops it as soon as it is set); a second signal, or the stop
// still under way `timeoutS` seconds after it began, ends the process at once with the forced-stop
// status, the logger flushed first. A target that stops on its own (a stop request over the
// network) begins the stop too, so that a hanging teardown is cut off in the same way. A target
// may be in a stage that does not look for a stop (a set-up that waits on a file or a device that
// may never answer): a signal that finds it there, or a target set into it after a signal, ends
// the process at once with the forced-stop status, as nothing is under way that a stop would
// let finish.
//
// Threads: the handler runs on any thread; setTarget and beginStop on the program's main thread.
// The target must stay valid until beginStop returns; the watcher may be destroyed only after it.
// Records go to the logger named at construction: "Signal N: stopping" (INFO), "Signal N while
// setting up: exiting at once" and "Stop asked while setting up: exiting at once" (WARNING, the
// second for a target set after the stop began), "Signal N while stopping: exiting at once" and
// "Stop did not finish within T s: exiting" (CRITICAL).
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace tro {

// What a stop signal stops.
class StopTarget {
 public:
  virtual ~StopTarget() = default;
  // Asks the target to stop; returns at once.
  virtual void requestTermination() = 0;
  // True once the target was asked to stop, by requestTermination or on its own.
  virtual bool terminated() const = 0;
  // False while the target is in a stage that does not look for a stop request (see above). Called
  // by the watcher under its lock, on any thread; must not block.
  virtual bool takesStopNow() const { return true; }
};

// Raised as soon as a stop is asked for: by a signal, by the target stopping on its own, or by
// beginStop. Lock-free, so that the handler may raise it and any thread may read it.
std::atomic<bool>& stopRequested();

// Makes SIGTERM and SIGINT stop signals for the watchers of this process (SA_RESTART, so that
// blocking calls on other threads go on). Call once, before the first thread is started.
void installStopSignalHandlers();

class StopWatcher {
 public:
  StopWatcher(int timeoutS, std::string logger, int forcedStopStatus);
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // The target a signal stops; a signal that came before it was set stops it at once.
  void setTarget(StopTarget* target);

  // From here on no signal reaches the target (it is going away): the stop has begun.
  void beginStop();

 private:
  void markBegun();
  [[noreturn]] void exitNow() const;
  void run();

  std::mutex mutex_;
  StopTarget* target_ = nullptr;
  const int timeoutS_;
  const std::string logger_;
  const int forcedStopStatus_;
  bool begun_ = false;
  std::chrono::steady_clock::time_point begunAt_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace tro
