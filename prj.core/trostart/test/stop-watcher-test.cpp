// The stop by signal. The signal counts belong to the process, so every case that raises a signal
// or ends the process runs in a death-test child of its own; the status it ends with says how far
// it got (1: the target was not asked in time, 2: the process was not ended in time).
#include "trostart/stop-watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "mxlog/mxlog.h"

namespace tro {
namespace {

constexpr int kForcedStatus = 3;

struct RecordingTarget : StopTarget {
  void requestTermination() override { asked = true; }
  bool terminated() const override { return asked || stoppedOnItsOwn; }
  std::atomic<bool> asked{false};
  std::atomic<bool> stoppedOnItsOwn{false};
};

// Waits up to five seconds for `flag`; ends the child with `status` when it stays down.
void awaitOrExit(const std::atomic<bool>& flag, int status) {
  for (int i = 0; i < 500 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!flag.load()) std::_Exit(status);
}

class StopWatcherDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mxlog::setConsoleLogEnabled(false);
  }
};

TEST_F(StopWatcherDeathTest, FirstSignalStopsTheTargetSecondEndsTheProcess) {
  const auto child = [] {
    installStopSignalHandlers();
    RecordingTarget target;
    StopWatcher watcher(30, "stop-watcher-test", kForcedStatus);
    watcher.setTarget(&target);
    std::raise(SIGTERM);
    awaitOrExit(target.asked, 1);
    if (!stopRequested().load()) std::_Exit(1);
    std::raise(SIGINT);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(2);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kForcedStatus), "");
}

TEST_F(StopWatcherDeathTest, SignalBeforeTheTargetStopsItWhenSet) {
  const auto child = [] {
    installStopSignalHandlers();
    StopWatcher watcher(30, "stop-watcher-test", kForcedStatus);
    std::raise(SIGINT);
    awaitOrExit(stopRequested(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher has seen it
    RecordingTarget target;
    watcher.setTarget(&target);
    if (!target.asked.load()) std::_Exit(1);
    watcher.beginStop();
    std::_Exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A target in a stage that does not look for a stop (a set-up blocked on a file) is not asked: the
// first signal ends the process at once, whether the signal finds the target there or came before
// it was set.
struct SettingUpTarget : RecordingTarget {
  bool takesStopNow() const override { return false; }
};

TEST_F(StopWatcherDeathTest, SignalWhileTheTargetSetsUpEndsTheProcess) {
  const auto child = [] {
    installStopSignalHandlers();
    SettingUpTarget target;
    StopWatcher watcher(30, "stop-watcher-test", kForcedStatus);
    watcher.setTarget(&target);
    std::raise(SIGTERM);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(target.asked.load() ? 1 : 2);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kForcedStatus), "");
}

TEST_F(StopWatcherDeathTest, SignalBeforeATargetThatSetsUpEndsTheProcessWhenSet) {
  const auto child = [] {
    installStopSignalHandlers();
    StopWatcher watcher(30, "stop-watcher-test", kForcedStatus);
    std::raise(SIGINT);
    awaitOrExit(stopRequested(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher has seen it
    SettingUpTarget target;
    watcher.setTarget(&target);
    std::_Exit(2);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kForcedStatus), "");
}

TEST_F(StopWatcherDeathTest, TargetStoppingOnItsOwnStartsTheTimeOut) {
  const auto child = [] {
    RecordingTarget target;
    StopWatcher watcher(1, "stop-watcher-test", kForcedStatus);
    watcher.setTarget(&target);
    target.stoppedOnItsOwn = true;
    awaitOrExit(stopRequested(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(2);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(kForcedStatus), "");
}

TEST(StopWatcher, StopBegunBeforeTheTargetStopsItAtOnceAndEndsQuietly) {
  RecordingTarget target;
  {
    StopWatcher watcher(30, "stop-watcher-test", kForcedStatus);
    watcher.beginStop();
    EXPECT_TRUE(stopRequested().load());
    watcher.setTarget(&target);
    EXPECT_TRUE(target.asked.load());
    watcher.beginStop();
  }
  SUCCEED() << "the watcher ended without ending the process";
}

}  // namespace
}  // namespace tro
