// The task thread body and the owner's shutdown.
#include "rerazud-networking/async-tasks.h"

#include "mxlog/mxlog.h"

#include <exception>

namespace tro::async {

namespace {
constexpr const char* kLogger = "async-tasks";
}

void TaskQueue::push(const PTask& task) {
  // Counted before it is visible to the thread, so the count never goes below zero.
  const std::size_t length = waiting_.fetch_add(1, std::memory_order_relaxed) + 1;
  mxasync::Queue<PTask>::push(task);
  if (length > kQueueWarningLength && !warned_.exchange(true, std::memory_order_relaxed))
    MXLOG(mxlog::WARNING, kLogger, "Task queue holds more than %zu waiting tasks", kQueueWarningLength);
}

PTask TaskQueue::takeTask() {
  PTask task = take();
  if (waiting_.fetch_sub(1, std::memory_order_relaxed) == 1) warned_.store(false, std::memory_order_relaxed);
  return task;
}

void TaskThreadProc::operator()() const {
  for (;;) {
    PTask task = queue->takeTask();
    if (dynamic_cast<const KillAsyncExecutionThreadTask*>(task.get()) != nullptr) return;
    if (!task) continue;
    // A task must handle its own failures; one that escapes would otherwise end the process.
    try {
      task->execute();
    } catch (const std::exception& e) {
      MXLOG(mxlog::ERROR, kLogger, "Task '%s' failed: %s", task->getDescription().c_str(), e.what());
    } catch (...) {
      MXLOG(mxlog::ERROR, kLogger, "Task '%s' failed", task->getDescription().c_str());
    }
  }
}

boost::thread createAsyncExecutionThread(const PTaskQueue& queue) { return boost::thread(TaskThreadProc{queue}); }

TaskThread::~TaskThread() {
  queue_->push(std::make_shared<KillAsyncExecutionThreadTask>());
  if (thread_.joinable()) thread_.join();
}

}  // namespace tro::async
