// The exit work beside the frames of a source that does not wait for its consumers (a camera's):
// frames go on while a pass's exit work runs (a slowed wheel
// integrator holds it), the next pass's enter and a stop wait for it, results keep the exits'
// order, and what the work measures is the pass as its exit frame left it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rovadezazada/exit-worker.h"
#include "rovadezazada/test/road-rig.h"

namespace exit_beside_frames_test {

using pass_stage_test::EventLog;
using pass_stage_test::MakeFrame;
using pass_stage_test::Road;

// Holds the exit work inside the wheel integrator's getResult until opened.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

// A road whose first exit work waits at the gate; passes enter at 2 and 12, exit at 4 and 14.
struct SlowExitRoad {
  SlowExitRoad() {
    road.modules.passDetector->script = {{2, 1}, {4, 2}, {12, 1}, {14, 2}};
    road.modules.integrator->onGetResult = [this] {
      if (!passedOnce.exchange(true)) gate.pass();
    };
    road.source.waits = false;
    road.pipeline->addPassEventListener(&events);
    road.pipeline->addVehicleEventListener(&events);
    road.pipeline->streamStarted();
  }
  ~SlowExitRoad() {
    gate.open();
    if (road.pipeline) {
      road.pipeline->waitForExitWork();
      road.pipeline->removePassEventListener(&events);
      road.pipeline->removeVehicleEventListener(&events);
    }
  }
  // Straight to the pipeline: no wait for the exit work after the frame.
  int push(int frameNo) { return road.pipeline->pushFrame(&road.source, MakeFrame(frameNo)); }

  Road road;
  EventLog events;
  Gate gate;
  std::atomic<bool> passedOnce{false};
};

// The results and event lines as the frame thread sees them once the work has been waited for.
std::vector<std::string> Lines(SlowExitRoad& r) {
  r.road.pipeline->waitForExitWork();
  return r.events.lines;
}

TEST(ExitBesideFrames, FramesGoOnWhileThePassExitsAndTheNextEnterWaitsForIt) {
  SlowExitRoad r;
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.waitEntered();
  // The exit work is held: the frames of the road ahead still pass, none lost.
  for (int n = 5; n <= 11; ++n) ASSERT_EQ(r.push(n), 0) << n;
  EXPECT_EQ(r.road.pipeline->lastFrameNo, 11);
  EXPECT_EQ(r.road.pipeline->outsidePassDroppedFrames, 0);
  for (int n = 1; n <= 11; ++n) {
    EXPECT_EQ(std::count(r.road.trace->begin(), r.road.trace->end(), "passDetector.pushFrame " + std::to_string(n)), 1)
        << n;
  }

  // The next vehicle's enter takes the modules the held work uses: it waits for it.
  std::atomic<bool> enterDone{false};
  std::thread enter([&r, &enterDone] {
    EXPECT_EQ(r.push(12), 0);
    enterDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(enterDone);
  r.gate.open();
  enter.join();
  for (int n = 13; n <= 15; ++n) ASSERT_EQ(r.push(n), 0) << n;

  const std::vector<std::string> lines = Lines(r);
  ASSERT_EQ(lines.size(), 10U);
  const std::string first = lines[1].substr(8);
  const std::string second = lines[6].substr(8);
  EXPECT_NE(first, second);
  EXPECT_EQ(lines, (std::vector<std::string>{"enter", "v-enter " + first, "exit", "v-exit " + first,
                                             "result 1 " + first, "enter", "v-enter " + second, "exit",
                                             "v-exit " + second, "result 1 " + second}));
}

TEST(ExitBesideFrames, AStopWhileAnExitRunsCompletesThePassFirst) {
  SlowExitRoad r;
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.waitEntered();
  std::atomic<std::size_t> resultsAtStop{0};
  std::atomic<bool> stopDone{false};
  std::thread stop([&r, &resultsAtStop, &stopDone] {
    r.road.pipeline->streamStopped();
    resultsAtStop = r.events.results.size();
    stopDone = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopDone);
  r.gate.open();
  stop.join();
  EXPECT_EQ(resultsAtStop, 1U);
  ASSERT_EQ(r.events.results.size(), 1U);
  EXPECT_EQ(r.events.results[0].size(), 1U);
}

TEST(ExitBesideFrames, APipelineDestroyedWhileAnExitRunsCompletesThePass) {
  SlowExitRoad r;
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.waitEntered();
  std::thread opener([&r] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r.gate.open();
  });
  r.road.pipeline.reset();
  opener.join();
  ASSERT_EQ(r.events.results.size(), 1U);
  EXPECT_EQ(r.events.lines.back().rfind("result 1 ", 0), 0U);
}

TEST(ExitBesideFrames, AFailedExitWorkIsAnsweredByTheNextFrame) {
  SlowExitRoad r;
  r.road.modules.classification->result = -4;
  // Held at the gate until the exit frame is done: a worker that finished first would have its
  // failure answered by the exit frame itself.
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.open();
  r.road.pipeline->waitForExitWork();
  EXPECT_EQ(r.push(5), -4);
  EXPECT_EQ(r.push(6), 0);
  ASSERT_EQ(r.events.results.size(), 1U);
  ASSERT_EQ(r.events.results[0].size(), 1U);
  EXPECT_EQ(r.events.results[0][0].type, -1);  // the phantom of a failed classification
}

// The shield's tops 100 - frame: the median over the pass's points alone (frames 1-4 with the
// default half-width 3) gives 97 for frames 2-4; had the work read the live signal after frames 5
// and 6 (tops 95, 94), it would have measured 96.
TEST(ExitBesideFrames, TheWorkMeasuresThePassAsItsExitFrameLeftIt) {
  SlowExitRoad r;
  r.road.modules.shield->putTops = true;
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.waitEntered();
  for (int n = 5; n <= 6; ++n) ASSERT_EQ(r.push(n), 0) << n;
  r.gate.open();
  r.road.pipeline->waitForExitWork();
  ASSERT_EQ(r.road.modules.classification->exits.size(), 1U);
  EXPECT_EQ(r.road.modules.classification->exits[0].yShieldTopPx, 97);
  // The measured points left the live signal as the exit frame's clearing would have taken them;
  // the frames since keep theirs.
  std::vector<int> kept;
  for (const auto& point : r.road.modules.shield->signal.points) kept.push_back(point.first);
  EXPECT_EQ(kept, (std::vector<int>{5, 6}));
}

// The worker ranks a fixed step below the thread that posts to it, whatever that thread's own
// priority: a frame thread at nice 3 leaves its work at 13, one at 12 at the lowest, 19.
TEST(ExitWorkerPriority, TheWorkRanksBelowThePostingThread) {
  for (const int posterNice : {3, 12}) {
    int workNice = 100;
    std::thread poster([&] {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), posterNice), 0);
      tro::ExitWorker worker;
      worker.post([&] { workNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); });
      worker.waitIdle();
    });
    poster.join();
    EXPECT_EQ(workNice, std::min(posterNice + tro::ExitWorker::kNicenessBelowPoster, 19)) << posterNice;
  }
}

}  // namespace exit_beside_frames_test
