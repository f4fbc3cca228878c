#include "boost-event/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = boost::event::clock;

struct EventKind {
  const char* name;
  bool manualReset;
  bool setAfterAnsweredWait;  // whether a second wait still finds the flag
  int wokenOfThree;           // waiters released by one signal
};

const EventKind kEventKinds[] = {
    {"AutoReset", false, false, 1},
    {"ManualReset", true, true, 3},
};

class EventKindTest : public testing::TestWithParam<EventKind> {};

TEST_P(EventKindTest, SignalBeforeWaitIsAnsweredAtOnce) {
  boost::event event(GetParam().manualReset);
  event.signal();
  EXPECT_TRUE(event.timed_wait(Clock::now() + 10s));
  EXPECT_EQ(event.timed_wait(Clock::now() + 20ms), GetParam().setAfterAnsweredWait);
}

TEST_P(EventKindTest, UnsignalledWaitEndsAtItsDeadlineAndAnswersFalse) {
  boost::event event(GetParam().manualReset);
  const auto deadline = Clock::now() + 30ms;
  EXPECT_FALSE(event.timed_wait(deadline));
  EXPECT_GE(Clock::now(), deadline);
  // A deadline already passed answers the flag without waiting.
  EXPECT_FALSE(event.timed_wait(Clock::now() - 1s));
  event.signal();
  EXPECT_TRUE(event.timed_wait(Clock::now() - 1s));
}

TEST_P(EventKindTest, OneSignalReleasesOneWaiterOrAll) {
  boost::event event(GetParam().manualReset);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  // Deadlines far off: on a loaded machine (or under ThreadSanitizer) the waiters may start late,
  // and a signal given before a waiter waits must still reach it through the flag.
  const auto deadline = Clock::now() + 30s;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (event.timed_wait(deadline)) ++woken;
    });
  std::this_thread::sleep_for(20ms);
  event.signal();
  const auto wokenBy = [&](int count) {
    for (int i = 0; i < 2000 && woken.load() < count; ++i) std::this_thread::sleep_for(5ms);
    return woken.load();
  };
  EXPECT_EQ(wokenBy(GetParam().wokenOfThree), GetParam().wokenOfThree);
  // Give a wrongly released waiter time to show up before the count is read again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(woken.load(), GetParam().wokenOfThree);
  // Release whoever still waits, one signal each.
  for (int i = GetParam().wokenOfThree; i < 3; ++i) {
    event.signal();
    EXPECT_EQ(wokenBy(i + 1), i + 1);
  }
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST_P(EventKindTest, SignalFromAnotherThreadEndsALongWait) {
  boost::event event(GetParam().manualReset);
  std::thread signaller([&] {
    std::this_thread::sleep_for(10ms);
    event.signal();
  });
  const auto deadline = Clock::now() + 60s;
  EXPECT_TRUE(event.timed_wait(deadline));
  EXPECT_LT(Clock::now(), deadline);
  signaller.join();
}

INSTANTIATE_TEST_SUITE_P(Kinds, EventKindTest, testing::ValuesIn(kEventKinds),
                         [](const testing::TestParamInfo<EventKind>& param) { return param.param.name; });

}  // namespace
