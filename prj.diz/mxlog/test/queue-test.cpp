#include "mxlog/mxasync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(MxAsyncQueue, TakesInPutOrderAndMovesOnlyTypes) {
  mxasync::Queue<std::unique_ptr<int>> queue;
  for (int i = 0; i < 5; ++i) queue.put(std::make_unique<int>(i));
  EXPECT_EQ(*queue.take(), 0);
  std::unique_ptr<int> next;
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
  EXPECT_FALSE(queue.take(target, std::chrono::milliseconds(-5)));
  EXPECT_EQ(target, 42);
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
  for (int t = 0; t < kTakers; ++t) queue.put(-1);
  for (std::thread& thread : threads) thread.join();

  std::vector<int> seen(kProducers * kPerProducer, 0);
  for (const std::vector<int>& values : taken) {
    std::vector<int> lastOfProducer(kProducers, -1);
    for (int value : values) {
      ++seen[value];
      const int producer = value / kPerProducer;
      EXPECT_LT(lastOfProducer[producer], value) << "producer " << producer << " out of order";
      lastOfProducer[producer] = value;
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

}  // namespace
