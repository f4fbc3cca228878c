#include "rovadezazada/exit-worker.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace tro {

ExitWorker::~ExitWorker() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The queue is run to its end first: a pass handed over is always completed.
  if (thread_.joinable()) thread_.join();
}

void ExitWorker::post(std::function<void()> work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
    if (!thread_.joinable()) thread_ = std::thread(&ExitWorker::run, this);
  }
  wake_.notify_one();
}

std::int64_t ExitWorker::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.empty() && !running_) return 0;
  const auto start = std::chrono::steady_clock::now();
  done_.wait(lock, [this] { return queue_.empty() && !running_; });
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

bool ExitWorker::idle() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return queue_.empty() && !running_;
}

void ExitWorker::run() {
  // The frames come first: the exit work takes the processor time they leave. The thread was made
  // by the posting one and has its nice value. Lowering one's own priority needs no privilege;
  // where it fails the work runs at the frames' priority.
  const id_t self = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int posterNice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) (void)setpriority(PRIO_PROCESS, self, std::min(posterNice + kNicenessBelowPoster, 19));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    {
      // Run and destroyed outside the lock: what the piece holds may take a while to let go.
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      running_ = true;
      lock.unlock();
      work();
    }
    lock.lock();
    running_ = false;
    if (queue_.empty()) done_.notify_all();
  }
}

}  // namespace tro
