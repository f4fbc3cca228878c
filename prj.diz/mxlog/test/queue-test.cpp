/*
 * Checks the queue's order, timeout and hand-over rules, first on one thread and then with several
 * producers against a batch taker or blocking single takers. The threaded tests encode producer
 * and position in each integer, so loss, duplication and reordering can be read from the values
 * alone.
 */
#include "mxlog/mxasync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(MxAsyncQueue, TakesInPutOrderAndMovesOnlyTypes) {
  mxasync::Queue<std::unique_ptr<int>> queue;
  for (int i = 0; i < 5; ++i) queue.put(std::make_unique<int>(i));
  EXPECT_EQ(*queue.take(), 0);
  std::unique_ptr<int> next;
  // A timeout of zero still delivers an element that is already queued.
  ASSERT_TRUE(queue.take(next, std::chrono::milliseconds(0)));
  EXPECT_EQ(*next, 1);
  for (int i = 2; i < 5; ++i) EXPECT_EQ(*queue.take(), i);
  EXPECT_TRUE(queue.empty());
}

TEST(MxAsyncQueue, TimedTakeOnEmptyQueueGivesNothingAndLeavesTargetAlone) {
  mxasync::Queue<int> queue;
  int target = 42;
  EXPECT_FALSE(queue.take(target, std::chrono::milliseconds(1)));
  EXPECT_EQ(target, 42);
  // A negative timeout on an empty queue gives the same result as one that runs out.
  EXPECT_FALSE(queue.take(target, std::chrono::milliseconds(-5)));
  EXPECT_EQ(target, 42);
}

TEST(MxAsyncQueue, TakeAllTakesEverythingQueuedInOrder) {
  mxasync::Queue<std::unique_ptr<int>> queue;
  std::deque<std::unique_ptr<int>> batch;
  // Seeds the batch to show that a takeAll that times out empties its target, unlike the timed
  // take, which leaves it alone.
  batch.push_back(std::make_unique<int>(-1));
  EXPECT_FALSE(queue.takeAll(batch, std::chrono::milliseconds(1)));
  EXPECT_TRUE(batch.empty());
  for (int i = 0; i < 5; ++i) queue.put(std::make_unique<int>(i));
  ASSERT_TRUE(queue.takeAll(batch, std::chrono::milliseconds(0)));
  ASSERT_EQ(batch.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*batch[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(queue.empty());
  queue.put(std::make_unique<int>(5));
  ASSERT_TRUE(queue.takeAll(batch, std::chrono::milliseconds(0)));
  // The five elements of the previous batch are replaced, not added to.
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(*batch.front(), 5);
}

// A taker of whole batches waiting while producers put: every element once, each producer's in
// its order.
TEST(MxAsyncQueue, BatchTakerLosesNothingOfManyProducers) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 3000;
  mxasync::Queue<int> queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      // Each producer has its own range: producer 2 puts 6000 to 8999, so 6004 divides back into
      // producer 2, position 4.
      for (int i = 0; i < kPerProducer; ++i) queue.put(p * kPerProducer + i);
    });
  std::vector<int> next(kProducers, 0);
  int taken = 0;
  std::deque<int> batch;
  while (taken < kProducers * kPerProducer) {
    // The long timeout turns a lost element into a failure instead of an endless wait.
    ASSERT_TRUE(queue.takeAll(batch, std::chrono::seconds(10)));
    for (const int value : batch) {
      const int producer = value / kPerProducer;
      // The next value of a producer must be exactly the expected one, so a gap or a repeat fails
      // here.
      ASSERT_EQ(value % kPerProducer, next[static_cast<std::size_t>(producer)]);
      ++next[static_cast<std::size_t>(producer)];
    }
    taken += static_cast<int>(batch.size());
  }
  for (std::thread& t : producers) t.join();
  EXPECT_TRUE(queue.empty());
}

// Blocking takers on one side, several producers on the other: every element arrives exactly once,
// and the elements of one producer arrive in the order it put them.
TEST(MxAsyncQueue, ManyProducersAndTakersLoseNothing) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 2000;
  constexpr int kTakers = 3;
  mxasync::Queue<int> queue;
  std::vector<std::vector<int>> taken(kTakers);
  std::vector<std::thread> threads;
  for (int t = 0; t < kTakers; ++t) {
    threads.emplace_back([&, t] {
      for (;;) {
        const int value = queue.take();
        // A negative value is the stop signal; real values start at 0.
        if (value < 0) return;
        taken[t].push_back(value);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) queue.put(p * kPerProducer + i);
    });
  }
  for (std::thread& producer : producers) producer.join();
  // Put only after the producers have been joined, so the stop signals queue behind the data. Each
  // taker consumes one and returns, hence one per taker.
  for (int t = 0; t < kTakers; ++t) queue.put(-1);
  for (std::thread& thread : threads) thread.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const std::vector<int>& values : taken) {
    // One taker sees only part of a producer's values, so they must rise but may have gaps.
    // Starting at -1 lets value 0 pass.
    std::vector<int> lastOfProducer(kProducers, -1);
    for (int value : values) {
      ++seen[value];
      const int producer = value / kPerProducer;
      EXPECT_LT(lastOfProducer[producer], value) << "producer " << producer << " out of order";
      lastOfProducer[producer] = value;
    }
  }
  // A lost value would count 0 and a duplicate 2, so all 8000 entries must be 1.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

}  // namespace
