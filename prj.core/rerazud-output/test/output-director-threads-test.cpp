// File periods under load: the pipeline's passes, two recorders and the main thread's resets on a
// seeded schedule, checked for requests granted inside a pass, requests lost, the gate count and
// deadlocks. Run under ThreadSanitizer by test/run-tsan.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "rerazud-output/test/output-director-test-support.h"

namespace {

using output_director_test::DirectorRun;

constexpr int kPipelineEvents = 3000;
constexpr int kRecorderEvents = 3000;
constexpr int kMainEvents = 1000;

// Ends the process when the threads have not finished in time: a deadlocked thread cannot be
// joined, so failing the test would hang instead.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "output director threads did not finish within the watchdog's limit\n");
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

struct LoadState {
  // Odd while the pipeline is between a returned processEnter and its processExit call.
  std::atomic<int> passPhase{0};
  std::atomic<int> resetEpoch{0};
  // The reset epoch read before the current pass's processEnter.
  std::atomic<int> passEnterEpoch{-1};
  // Advanced before and after every reset. The epoch of a request deferred in the current pass;
  // -1 for none.
  std::atomic<int> deferredEpoch{-1};
  // Held around a deferred request and its mark, and around an exit with its check, so that a
  // mark always belongs to the pass whose exit reads it.
  std::mutex requestMark;
  std::atomic<int> grantedInsidePass{0};
  std::atomic<int> lostRequests{0};
  std::atomic<int> badAnswers{0};
};

void runPipeline(tro::OutputDirector& d, LoadState& s, unsigned seed) {
  std::mt19937 random(seed);
  for (int event = 0; event < kPipelineEvents; event += 2) {
    s.passEnterEpoch.store(s.resetEpoch.load());
    d.processEnter();
    s.passPhase.fetch_add(1);
    for (int i = static_cast<int>(random() % 4); i > 0; --i) std::this_thread::yield();
    const std::lock_guard<std::mutex> mark(s.requestMark);
    s.passPhase.fetch_add(1);
    const int deferred = s.deferredEpoch.exchange(-1);
    const int before = d.getFileChangeSignal();
    d.processExit();
    if (deferred >= 0 && deferred == s.resetEpoch.load() && d.getFileChangeSignal() == before) s.lostRequests++;
  }
}

void runRecorder(tro::OutputDirector& d, LoadState& s, unsigned seed, bool toggles) {
  std::mt19937 random(seed);
  for (int event = 0; event < kRecorderEvents; ++event) {
    switch (random() % 5) {
      case 0: {
        const std::lock_guard<std::mutex> mark(s.requestMark);
        const int phase = s.passPhase.load();
        const int epoch = s.resetEpoch.load();
        const bool granted = d.requestNewFile();
        const bool closedThroughout =
            phase % 2 == 1 && epoch % 2 == 0 && epoch == s.passEnterEpoch.load() && s.passPhase.load() == phase &&
            s.resetEpoch.load() == epoch;
        if (granted && closedThroughout) s.grantedInsidePass++;
        // A request that overlaps a reset may be served by it.
        if (!granted && epoch % 2 == 0) s.deferredEpoch.store(epoch);
        break;
      }
      case 1: d.setRelFrameNo(event, event % 97); break;
      case 2: {
        const int translated = d.translateFrameNo(event);
        if (translated < 0 || (translated != event && translated >= 97)) s.badAnswers++;
        break;
      }
      case 3: d.isVideoRecordingEnabled(); break;
      default:
        if (toggles) d.setVideoRecordingEnabled(random() % 2 == 0);
        else d.isVideoRecordingEnabled();
        break;
    }
  }
}

void runMain(tro::OutputDirector& d, LoadState& s, unsigned seed) {
  std::mt19937 random(seed);
  for (int event = 0; event < kMainEvents; ++event) {
    if (random() % 10 == 0) {
      // Odd while a reset runs: a request that overlaps it may be granted.
      s.resetEpoch.fetch_add(1);
      d.reset();
      s.resetEpoch.fetch_add(1);
    }
    const int count = d.getDisallowNewFileCount();
    if (count < 0 || count > 1) s.badAnswers++;
    std::this_thread::yield();
  }
}

TEST(OutputDirectorThreads, PeriodsUnderLoad) {
  for (const unsigned seed : {11U, 12U}) {
    DirectorRun run;
    run.own().set("filename-prefix-override", std::string("load"));
    run.own().set("record-only-passes", seed % 2 == 0);
    mxlog::setConsoleLogEnabled(false);
    ASSERT_EQ(run.init(), 0);
    tro::OutputDirector& d = run.director();
    LoadState state;
    {
      const Watchdog watchdog(std::chrono::seconds(10));
      std::thread pipeline(runPipeline, std::ref(d), std::ref(state), seed);
      std::thread recorderA(runRecorder, std::ref(d), std::ref(state), seed * 3, true);
      std::thread recorderB(runRecorder, std::ref(d), std::ref(state), seed * 5, false);
      runMain(d, state, seed * 7);
      pipeline.join();
      recorderA.join();
      recorderB.join();
    }
    mxlog::setConsoleLogEnabled(true);
    EXPECT_EQ(state.grantedInsidePass.load(), 0) << seed;
    EXPECT_EQ(state.lostRequests.load(), 0) << seed;
    EXPECT_EQ(state.badAnswers.load(), 0) << seed;
    EXPECT_EQ(d.getDisallowNewFileCount(), 0) << seed;
  }
}

}  // namespace
