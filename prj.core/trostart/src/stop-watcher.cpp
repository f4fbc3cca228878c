// The stop of a program by signal (see stop-watcher.h).
#include "trostart/stop-watcher.h"

#include <csignal>
#include <cstdlib>
#include <utility>

#include "mxlog/mxlog.h"

namespace tro {
namespace {

// Counted by the handler, which may run on any thread; the watchers read them.
std::atomic<int> stopSignalCount{0};
// Only the latest number is kept, so two signals within one pass of the watcher are both logged
// with the second one's number.
std::atomic<int> lastStopSignal{0};
std::atomic<bool> stopRequestedFlag{false};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// The count is raised last and read first by run(), so a counted signal has its number already
// stored.
extern "C" void onStopSignal(int number) {
  stopRequestedFlag.store(true);
  lastStopSignal.store(number);
  stopSignalCount.fetch_add(1);
}

}  // namespace

std::atomic<bool>& stopRequested() { return stopRequestedFlag; }

void installStopSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

StopWatcher::StopWatcher(int timeoutS, std::string logger, int forcedStopStatus)
    : timeoutS_(timeoutS), logger_(std::move(logger)), forcedStopStatus_(forcedStopStatus) {
  // Started in the body, once the members set above are ready.
  thread_ = std::thread([this] { run(); });
}

StopWatcher::~StopWatcher() {
  done_ = true;
  thread_.join();
}

// A target set after the stop began is asked to terminate at once. Targets are called with mutex_
// held, so they must not call back into setTarget or beginStop.
void StopWatcher::setTarget(StopTarget* target) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_ = target;
  if (!begun_ || target_ == nullptr) return;
  if (!target_->takesStopNow()) {
    MXLOG(mxlog::WARNING, logger_.c_str(), "Stop asked while setting up: exiting at once");
    exitNow();
  }
  target_->requestTermination();
}

// Starts a stop without a signal. The target is dropped, and a later signal forces the exit.
void StopWatcher::beginStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopRequestedFlag = true;
  markBegun();
  target_ = nullptr;
}

// Needs mutex_ held. Only the first call sets the time, so later ones cannot extend the deadline.
void StopWatcher::markBegun() {
  if (!begun_) {
    begun_ = true;
    begunAt_ = std::chrono::steady_clock::now();
  }
}

void StopWatcher::exitNow() const {
  // _Exit runs no destructors or exit handlers, so the log is flushed here.
  mxlog::flush();
  std::_Exit(forcedStopStatus_);
}

void StopWatcher::run() {
  int seen = 0;
  while (!done_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int count = stopSignalCount.load();
    const int number = lastStopSignal.load();
    std::lock_guard<std::mutex> lock(mutex_);
    // With two signals in one 100 ms pass, the first begins the stop and the second finds it begun
    // and exits.
    for (; seen < count; ++seen) {
      if (begun_) {
        MXLOG(mxlog::CRITICAL, logger_.c_str(), "Signal %d while stopping: exiting at once", number);
        exitNow();
      }
      if (target_ != nullptr && !target_->takesStopNow()) {
        MXLOG(mxlog::WARNING, logger_.c_str(), "Signal %d while setting up: exiting at once", number);
        exitNow();
      }
      MXLOG(mxlog::INFO, logger_.c_str(), "Signal %d: stopping", number);
      markBegun();
      if (target_ != nullptr) target_->requestTermination();
    }
    // A target that ended by itself also starts the deadline.
    if (!begun_ && target_ != nullptr && target_->terminated()) {
      stopRequestedFlag = true;
      markBegun();
    }
    if (begun_ && std::chrono::steady_clock::now() - begunAt_ > std::chrono::seconds(timeoutS_)) {
      MXLOG(mxlog::CRITICAL, logger_.c_str(), "Stop did not finish within %d s: exiting", timeoutS_);
      exitNow();
    }
  }
}

}  // namespace tro
