// Task threads: a producer hands slow work (a network request, a file write) to a thread of its
// own without waiting for it. Each owner has one unbounded first-in first-out queue and one thread
// that executes the queued tasks one at a time, in queue order, until it takes a kill task; tasks
// queued behind the kill task never run and are released with the queue. Nothing is dropped or
// retried: a task reports its own failures, and an exception that escapes one anyway is logged
// and the thread goes on with the next.
#pragma once

#include "mxlog/mxasync.h"
#include "subsystem-framework/object.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace tro::async {

class Task : public tbf::Object {
 public:
  // One line that says what the task does, for diagnostics.
  virtual std::string getDescription() const = 0;
  virtual void execute() = 0;
};
using PTask = std::shared_ptr<Task>;

// Ends the thread that takes it; never executed.
class KillAsyncExecutionThreadTask final : public Task {
 public:
  std::string getDescription() const override { return "KillAsyncExecutionThreadTask"; }
  void execute() override {}
};

// A queue that passes this many waiting tasks logs a warning, once until it has been worked off
// to empty: a peer that does not answer lets tasks pile up, and nothing else would tell.
inline constexpr std::size_t kQueueWarningLength = 1000;

class TaskQueue : public mxasync::Queue<PTask> {
 public:
  // Constant time; never waits for the tasks.
  void push(const PTask& task);
  // Tasks pushed and not yet taken by the thread.
  std::size_t length() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  friend struct TaskThreadProc;
  PTask takeTask();

  std::atomic<std::size_t> waiting_{0};
  std::atomic<bool> warned_{false};
};
using PTaskQueue = std::shared_ptr<TaskQueue>;

// The thread body; holds its own share of the queue.
struct TaskThreadProc {
  PTaskQueue queue;
  void operator()() const;
};

// Starts a thread on the queue; boost::thread_resource_error when no thread can be made.
boost::thread createAsyncExecutionThread(const PTaskQueue& queue);

// The owner's side: the queue, the thread, and the shutdown that works off every task queued
// before it. An owner that never started its thread shuts down at once.
class TaskThread {
 public:
  TaskThread() : queue_(std::make_shared<TaskQueue>()) {}
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  void start() { thread_ = createAsyncExecutionThread(queue_); }
  void push(const PTask& task) { queue_->push(task); }
  std::size_t length() const { return queue_->length(); }
  const PTaskQueue& queue() const { return queue_; }

 private:
  PTaskQueue queue_;
  boost::thread thread_;
};

}  // namespace tro::async
