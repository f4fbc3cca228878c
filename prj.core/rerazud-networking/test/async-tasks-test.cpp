// Task threads: order, the kill task, failing tasks, many producers, owners never started.
#include "rerazud-networking/async-tasks.h"

#include "mxlog/mxlog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace tro::async;

// Records what ran, and catches two tasks running at once.
struct Journal {
  // Guards ran alone; running and overlapped are atomics because record() touches them outside the
  // lock.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> ran;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};

  void record(int id) {
    // fetch_add returns the count before the add, so anything but 0 means another task is between
    // here and the fetch_sub below. The count goes up before the lock is taken: inside the lock
    // the mutex itself would keep the tasks apart and hide an overlap.
    if (running.fetch_add(1) != 0) overlapped = true;
    {
      const std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(id);
    }
    running.fetch_sub(1);
    changed.notify_all();
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() >= count; });
  }
};

class RecordTask : public Task {
 public:
  RecordTask(Journal& journal, int id, std::atomic<int>* released = nullptr)
      : journal_(journal), id_(id), released_(released) {}
  ~RecordTask() override {
    // Counts destruction, not execution, so a test can tell that a task which never ran was still
    // freed.
    if (released_ != nullptr) ++*released_;
  }
  std::string getDescription() const override { return "record " + std::to_string(id_); }
  void execute() override { journal_.record(id_); }

 private:
  // Held by reference, so the journal must outlive the queue as well as the thread; the tests
  // declare it before either.
  Journal& journal_;
  int id_;
  std::atomic<int>* released_;
};

class ThrowingTask : public Task {
 public:
  explicit ThrowingTask(bool standard) : standard_(standard) {}
  std::string getDescription() const override { return "throwing task"; }
  void execute() override {
    if (standard_) throw std::runtime_error("peer gone");
    // An int has no std::exception base, so a handler for std::exception does not catch it; only a
    // catch-all keeps it from ending the thread.
    throw 7;
  }

 private:
  bool standard_;
};

class CaptureListener : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    // Records of other loggers are dropped, because the tests compare the exact number of records.
    if (record.logger != "async-tasks") return;
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  // Returns a copy made under the lock, so the caller can walk it while other threads still log.
  std::vector<mxlog::LogRecord> records() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

TEST(TaskThreads, KillOnAnEmptyQueueEndsTheThreadAtOnce) {
  auto queue = std::make_shared<TaskQueue>();
  boost::thread thread = createAsyncExecutionThread(queue);
  // The thread may or may not be waiting on the queue already when this push comes; it has to end
  // in both cases.
  queue->push(std::make_shared<KillAsyncExecutionThreadTask>());
  thread.join();
  EXPECT_EQ(queue->length(), 0u);
  EXPECT_EQ(queue.use_count(), 1);  // the thread let go of its share
}

TEST(TaskThreads, TasksBehindTheKillNeverRunAndAreReleasedWithTheQueue) {
  Journal journal;
  std::atomic<int> released{0};
  auto queue = std::make_shared<TaskQueue>();
  queue->push(std::make_shared<RecordTask>(journal, 1, &released));
  queue->push(std::make_shared<RecordTask>(journal, 2, &released));
  queue->push(std::make_shared<KillAsyncExecutionThreadTask>());
  // Queued before the thread starts, so the order is fixed: 1, 2, kill, 3.
  queue->push(std::make_shared<RecordTask>(journal, 3, &released));
  boost::thread thread = createAsyncExecutionThread(queue);
  thread.join();
  EXPECT_EQ(journal.ran, (std::vector<int>{1, 2}));
  // Tasks 1 and 2 are gone once they ran, while task 3 still sits in the queue, which accounts for
  // the length of 1 below.
  EXPECT_EQ(released, 2);
  EXPECT_EQ(queue->length(), 1u);
  // The joined thread no longer shares the queue, so this drops the last reference and task 3 is
  // destroyed with it.
  queue.reset();
  EXPECT_EQ(released, 3);
}

TEST(TaskThreads, FailingTaskIsLoggedAndTheNextRuns) {
  auto capture = std::make_shared<CaptureListener>();
  mxlog::registerListener(capture);
  Journal journal;
  {
    // The journal is read without a lock after this block, so the test relies on the owner's
    // destructor to run what is queued and end the thread.
    TaskThread owner;
    owner.start();
    owner.push(std::make_shared<ThrowingTask>(true));
    owner.push(std::make_shared<RecordTask>(journal, 1));
    owner.push(std::make_shared<ThrowingTask>(false));
    owner.push(std::make_shared<RecordTask>(journal, 2));
  }
  mxlog::unregisterListener(capture);
  EXPECT_EQ(journal.ran, (std::vector<int>{1, 2}));
  const auto records = capture->records();
  // One record for each throwing task. Both name the task, but only the first exception carries a
  // text to look for.
  ASSERT_EQ(records.size(), 2u);
  for (const auto& record : records) {
    EXPECT_EQ(record.priority, mxlog::ERROR);
    EXPECT_NE(record.message.find("throwing task"), std::string::npos) << record.message;
  }
  EXPECT_NE(records[0].message.find("peer gone"), std::string::npos);
}

TEST(TaskThreads, ManyProducersLoseNothingAndNeverRunTwoAtOnce) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 10000;
  Journal journal;
  {
    TaskThread owner;
    owner.start();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        // Ids are unique across producers: producer 3 pushes 30000 to 39999, so id / kPerProducer
        // gives the producer back.
        for (int i = 0; i < kPerProducer; ++i) owner.push(std::make_shared<RecordTask>(journal, p * kPerProducer + i));
      });
    // The producers push through a reference to owner, so they must end before it leaves the
    // scope.
    for (std::thread& t : producers) t.join();
  }
  ASSERT_EQ(journal.ran.size(), static_cast<std::size_t>(kProducers * kPerProducer));
  EXPECT_FALSE(journal.overlapped);
  // Each producer's tasks run in the order it pushed them, and each exactly once.
  std::vector<int> last(kProducers, -1);
  std::vector<bool> seen(kProducers * kPerProducer, false);
  for (int id : journal.ran) {
    EXPECT_FALSE(seen[static_cast<std::size_t>(id)]);
    seen[static_cast<std::size_t>(id)] = true;
    const int producer = id / kPerProducer;
    // Ids of one producer must strictly rise. The start value of -1 lets producer 0 begin with id
    // 0.
    EXPECT_GT(id, last[static_cast<std::size_t>(producer)]);
    last[static_cast<std::size_t>(producer)] = id;
  }
}

TEST(TaskThreads, OwnerNeverStartedShutsDownAtOnce) {
  Journal journal;
  std::atomic<int> released{0};
  const auto start = std::chrono::steady_clock::now();
  {
    TaskThread owner;
    owner.push(std::make_shared<RecordTask>(journal, 1, &released));
    EXPECT_EQ(owner.length(), 1u);
  }
  // A hang guard: an owner that waited for its never-started thread would not come back.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(journal.ran.empty());
  // The task never ran, yet it was freed together with its owner.
  EXPECT_EQ(released, 1);
}

// A task that holds the thread until released, so the queue fills behind it.
class GateTask : public Task {
 public:
  std::string getDescription() const override { return "gate"; }
  void execute() override {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is tested before sleeping, so a release() that comes before the wait is not
    // lost.
    opened.wait(lock, [this] { return open; });
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Set under the mutex, so the change cannot fall between a waiter's test of the flag and its
      // sleep, where the notification would be missed.
      open = true;
    }
    opened.notify_all();
  }
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
};

TEST(TaskThreads, LongQueueWarnsOnceAndIsReadable) {
  auto capture = std::make_shared<CaptureListener>();
  mxlog::registerListener(capture);
  Journal journal;
  auto gate = std::make_shared<GateTask>();
  {
    TaskThread owner;
    owner.start();
    owner.push(gate);
    for (int i = 0; i < 1500; ++i) owner.push(std::make_shared<RecordTask>(journal, i));
    // 1500 if the thread has already taken the gate off the queue, 1501 if it has not yet.
    EXPECT_GE(owner.length(), 1500u);
    EXPECT_LE(owner.length(), 1501u);
    // Must come before the owner leaves the scope, whose shutdown would otherwise wait for a
    // thread stuck in the gate.
    gate->release();
  }
  mxlog::unregisterListener(capture);
  EXPECT_EQ(journal.ran.size(), 1500u);
  const auto records = capture->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, mxlog::WARNING);
}

TEST(TaskThreads, WarningComesAgainOnlyAfterTheQueueEmptied) {
  auto capture = std::make_shared<CaptureListener>();
  mxlog::registerListener(capture);
  Journal journal;
  auto queue = std::make_shared<TaskQueue>();
  const auto fill = [&](int count) {
    for (int i = 0; i < count; ++i) queue->push(std::make_shared<RecordTask>(journal, i));
  };
  // No thread yet: the queue is filled past the mark, then hovers around it.
  fill(1001);
  // Grows the queue from 1001 to 1201 with nothing taken off, so still only the first warning is
  // there.
  fill(200);
  EXPECT_EQ(capture->records().size(), 1u);
  queue->push(std::make_shared<KillAsyncExecutionThreadTask>());
  boost::thread thread = createAsyncExecutionThread(queue);
  thread.join();
  EXPECT_EQ(queue->length(), 0u);
  // The queue has been empty in between, so passing the mark a second time warns again.
  fill(1001);
  queue->push(std::make_shared<KillAsyncExecutionThreadTask>());
  // The old thread was joined above, so the handle is free to take the new one.
  thread = createAsyncExecutionThread(queue);
  thread.join();
  mxlog::unregisterListener(capture);
  EXPECT_EQ(capture->records().size(), 2u);
  // 1001 + 200 + 1001 = 2202; the kill tasks record nothing.
  EXPECT_EQ(journal.ran.size(), 2202u);
}

}  // namespace
