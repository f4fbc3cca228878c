// The core turned on and off again and again over the simulated camera, whose device source gives
// each consumer a stream thread of its own: the pipeline, the network adapter and the frame buffer
// (with the wheel-camera recorder chained behind it) take their frames side by side while the main
// thread waits in the source's run. The camera is in lock-step and waits until every consumer has
// released a frame before it takes the next, so each consumer must see every frame of a run once,
// in rising order; the run ends at the source's break frame. Threads and descriptors come back to
// where they were. Run under ThreadSanitizer by run-tsan.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera-sim/sim-camera.h"
#include "rerazud-output/vehicle-log.h"
#include "rerazud/test/core-rig.h"
#include "test-support/open-counts.h"
#include "test-support/recording-dispatcher.h"
#include "test-support/sim-cameras.h"
#include "variable-protocol/vehicle-text.h"
#include "videosources/video-source-provider.h"

namespace core_threads_test {

// Frames 1 to kBreakFrame - 1 reach the consumers in each run; the break frame ends it with -65.
constexpr int kBreakFrame = 6;
constexpr int kConsumers = 3;
constexpr int kCycles = 200;
constexpr std::uint32_t kNoRawFrame = 0xffffffffU;

struct Seen {
  int frameNo;
  std::uint32_t rowZero;  // the camera's own number of the image; kNoRawFrame where the consumer sees no raw frame
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << seen.frameNo;
  if (seen.rowZero != kNoRawFrame) *out << "/" << seen.rowZero;
}

// What one consumer was given, written on its stream thread and taken by the test after each run.
class FrameLog {
 public:
  void add(int frameNo, std::uint32_t rowZero) {
    const std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back({frameNo, rowZero});
  }
  std::vector<Seen> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(frames_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> frames_;
};

// The camera of the current turn-on. Each consumer releases each frame once. Once every consumer
// holds the last frame before the break, the gate opens for good: the frames from the break on
// reach no consumer and nobody releases them. (Opened earlier, the camera would race ahead and a
// consumer still busy with the frame before would find only newer frames waiting.)
class CameraGate {
 public:
  explicit CameraGate(int breakFrame = kBreakFrame) : breakFrame_(breakFrame) {}
  void use(std::shared_ptr<camera_sim::SimCamera> camera) {
    const std::lock_guard<std::mutex> lock(mutex_);
    camera_ = std::move(camera);
    lastFrameHolders_ = 0;
  }
  void release(int frameNo) {
    std::shared_ptr<camera_sim::SimCamera> camera;
    int count = 1;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      camera = camera_;
      if (frameNo == breakFrame_ - 1 && ++lastFrameHolders_ == kConsumers) count = kOpenGate;
    }
    if (camera) camera->releaseFrame(count);
  }

 private:
  static constexpr int kOpenGate = 1 << 24;
  const int breakFrame_;
  std::mutex mutex_;
  std::shared_ptr<camera_sim::SimCamera> camera_;
  int lastFrameHolders_ = 0;
};

// The pipeline's consumer side: its pass detector is called once for every frame it processes.
class CountingPassDetector : public core_test::ListenedPassDetector {
 public:
  CountingPassDetector(FrameLog& log, CameraGate& gate) : log_(log), gate_(gate) {}
  int pushFrame(const DizImg* image, int frameNo) override {
    log_.add(frameNo, kNoRawFrame);
    gate_.release(frameNo);
    if (onFrame) onFrame(frameNo);
    const int answer = core_test::ListenedPassDetector::pushFrame(image, frameNo);
    {
      const std::lock_guard<std::mutex> lock(framesMutex_);
      lastFrame_ = frameNo;
    }
    framesChanged_.notify_all();
    return answer;
  }
  // Waits until the frame thread has taken frame `frameNo` (false after the time limit).
  bool waitForFrame(int frameNo, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(framesMutex_);
    return framesChanged_.wait_for(lock, limit, [&] { return lastFrame_ >= frameNo; });
  }
  // Called on the frame thread with each frame before the script answers it.
  std::function<void(int)> onFrame;

 private:
  FrameLog& log_;
  CameraGate& gate_;
  std::mutex framesMutex_;
  std::condition_variable framesChanged_;
  int lastFrame_ = 0;
};

// Counts the results it hears, which the pipeline has put into the frames' metadata before.
class ResultCount {
 public:
  void add() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    changed_.notify_all();
  }
  bool waitFor(int count, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A consumer that notes each raw frame and releases it before the real one takes it.
template <class Base>
class Counting : public Base {
 public:
  Counting(FrameLog& log, CameraGate& gate, std::shared_ptr<core_test::CallTrace> trace)
      : Base(std::move(trace)), log_(log), gate_(gate) {}
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    log_.add(frame->getFrameNo(), tro_test::rowZeroIndex(*frame));
    gate_.release(frame->getFrameNo());
    return Base::pushFrame(source, frame);
  }

 private:
  FrameLog& log_;
  CameraGate& gate_;
};

camera_sim::CameraConfig smallLockStepCamera() {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.width = pass_stage_test::kFrameWidth;
  config.height = pass_stage_test::kFrameHeight;
  config.clock.releasesPerFrame = kConsumers;
  // A consumer slowed by a loaded machine under a sanitizer must not make the camera give up.
  config.clock.releaseWaitLimit = std::chrono::minutes(2);
  return config;
}

// The frames every consumer must see in one run, with the image the camera numbered alike.
std::vector<Seen> expectedRun(bool raw) {
  std::vector<Seen> out;
  for (int n = 1; n < kBreakFrame; ++n) out.push_back({n, raw ? static_cast<std::uint32_t>(n) : kNoRawFrame});
  return out;
}

// Threads end a little after their join returns in the kernel's count; wait for the count rather
// than time it.
bool settlesAt(int (*count)(), int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count() != expected) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(CoreThreads, EveryConsumerGetsEveryFrameOnceInEachOfManyTurnOns) {
  core_test::CoreRig rig({{"source.wheel-camera-name", "0"},
                          {"source.is-device", "true"},
                          {"source.is-realtime", "true"},
                          {"source.wheel-camera-dd.break-at-frame", std::to_string(kBreakFrame)}});
  FrameLog pipelineLog;
  FrameLog adapterLog;
  FrameLog bufferLog;
  CameraGate gate;
  std::shared_ptr<camera_sim::SimCamera> camera;
  int cameraInstalls = 0;

  rig.passDetector = std::make_shared<CountingPassDetector>(pipelineLog, gate);
  tro::rerazud::CoreModules modules = rig.modules();
  modules.createEncpAdapter = [&] {
    auto adapter = std::make_shared<Counting<core_test::TracingAdapter>>(adapterLog, gate, nullptr);
    rig.adapter = adapter;
    return adapter;
  };
  // The frame buffer passes each frame on to the recorder first.
  modules.createVideoRecorder = [&](tro::rerazud::RecorderKind) -> std::shared_ptr<tro::IVideoRecorder> {
    return std::make_shared<Counting<core_test::TracingRecorder>>(bufferLog, gate, nullptr);
  };
  // A fresh camera for every turn-on: the gate's spare releases of the last run stay behind.
  modules.createVideoSourceProvider = [&]() -> std::unique_ptr<tro::rerazud::ICoreVideoSourceProvider> {
    camera = camera_sim::installCameras({smallLockStepCamera()}).front();
    ++cameraInstalls;
    gate.use(camera);
    return std::make_unique<tro::rerazud::CoreVideoSourceProviderOf<VideoSourceProvider>>();
  };
  rig.core = std::make_unique<tro::rerazud::Core>(modules);
  ASSERT_EQ(rig.init(), 0);
  tro::rerazud::Core& core = *rig.core;

  const int threadsBefore = tro_test::threadCount();
  const int descriptorsBefore = tro_test::openDescriptors();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    // With the network adapter off every run is the loop's last: one turn-on and one turn-off.
    ASSERT_EQ(core.run(), 0);
    ASSERT_EQ(cameraInstalls, cycle + 1);
    ASSERT_FALSE(core.isTurnedOn());
    ASSERT_FALSE(core.isFailed());
    ASSERT_FALSE(camera->isOpen());
    ASSERT_EQ(pipelineLog.take(), expectedRun(false));
    ASSERT_EQ(adapterLog.take(), expectedRun(true));
    ASSERT_EQ(bufferLog.take(), expectedRun(true));
  }

  std::vector<std::string> expectedEvents;
  for (int cycle = 0; cycle < kCycles; ++cycle)
    expectedEvents.insert(expectedEvents.end(), {"run-started", "run-ended -65", "reporting-core-error -65"});
  EXPECT_EQ(rig.coreEvents(), expectedEvents);
  EXPECT_TRUE(settlesAt(tro_test::threadCount, threadsBefore)) << tro_test::threadCount() << " vs " << threadsBefore;
  EXPECT_TRUE(settlesAt(tro_test::openDescriptors, descriptorsBefore))
      << tro_test::openDescriptors() << " vs " << descriptorsBefore;
}


// A camera's passes through the whole core while each pass's exit work runs beside the frames and
// finishes only frames after its exit frame: the results reach the network adapter (sets on a
// recording dispatcher), the output director and the vehicle log from the exit worker while the
// stream threads go on. Every pass is reported once in the order enter, exit, result, and the
// vehicle log lists it out at its exit frame, however late the recorder saw the result. Run under
// ThreadSanitizer by run-tsan.sh.
TEST(CoreThreads, LateExitWorkReachesTheLaneAndTheVehicleLogInOrder) {
  constexpr int kPassBreakFrame = 32;
  // Each pass's exit work ends once the frames have gone this many further.
  constexpr int kResultLag = 3;
  const std::vector<std::pair<int, int>> passes = {{3, 6}, {12, 15}, {20, 23}};
  tro_test::RecordingDispatcher dispatcher;
  core_test::CoreRig rig({{"source.wheel-camera-name", "0"},
                          {"source.is-device", "true"},
                          {"source.is-realtime", "true"},
                          {"source.wheel-camera-dd.break-at-frame", std::to_string(kPassBreakFrame)}},
                         true);
  rig.set("core.encp.dispatcher-encp-address", "127.0.0.1");
  rig.set("core.encp.dispatcher-encp-port", std::to_string(dispatcher.port()));
  rig.set("core.encp.pending-events-file", rig.scratch.path().string() + "/pending.queue");
  FrameLog pipelineLog;
  FrameLog adapterLog;
  FrameLog bufferLog;
  CameraGate gate(kPassBreakFrame);
  std::shared_ptr<camera_sim::SimCamera> camera;

  auto passDetector = std::make_shared<CountingPassDetector>(pipelineLog, gate);
  for (const auto& [enter, exit] : passes) passDetector->script[enter] = 1, passDetector->script[exit] = 2;
  rig.passDetector = passDetector;
  std::atomic<int> lateResults{0};
  std::atomic<int> exitsWorked{0};
  rig.pipelineModules.integrator->onGetResult = [&] {
    const int exitFrame = passes[static_cast<std::size_t>(exitsWorked++)].second;
    if (passDetector->waitForFrame(exitFrame + kResultLag, std::chrono::seconds(60))) ++lateResults;
  };
  tro::rerazud::CoreModules modules = rig.modules();
  // The last frames wait for the last result, so that the recorder gets frames after it.
  ResultCount results;
  passDetector->onFrame = [&results](int frameNo) {
    if (frameNo == kPassBreakFrame - 3) {
      EXPECT_TRUE(results.waitFor(3, std::chrono::seconds(60)));
    }
  };
  class ResultCountingAdapter : public Counting<core_test::TracingAdapter> {
   public:
    ResultCountingAdapter(FrameLog& log, CameraGate& gate, ResultCount& results)
        : Counting<core_test::TracingAdapter>(log, gate, nullptr), results_(results) {}
    void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
      Counting<core_test::TracingAdapter>::processVehicleResult(vehicles);
      results_.add();
    }

   private:
    ResultCount& results_;
  };
  modules.createEncpAdapter = [&] {
    auto adapter = std::make_shared<ResultCountingAdapter>(adapterLog, gate, results);
    rig.adapter = adapter;
    return adapter;
  };
  modules.createVideoRecorder = [&](tro::rerazud::RecorderKind) -> std::shared_ptr<tro::IVideoRecorder> {
    return std::make_shared<Counting<core_test::TracingRecorder>>(bufferLog, gate, nullptr);
  };
  modules.createVideoSourceProvider = [&]() -> std::unique_ptr<tro::rerazud::ICoreVideoSourceProvider> {
    camera_sim::CameraConfig config = smallLockStepCamera();
    camera = camera_sim::installCameras({config}).front();
    gate.use(camera);
    return std::make_unique<tro::rerazud::CoreVideoSourceProviderOf<VideoSourceProvider>>();
  };
  // The adapter keeps the loop going after the run; the first back-off ends it.
  rig.onSleep = [&rig](std::int32_t) { rig.adapter->requestTerminate(); };
  rig.core = std::make_unique<tro::rerazud::Core>(modules);
  ASSERT_EQ(rig.init(), 0);
  ASSERT_EQ(rig.core->run(), 0);
  EXPECT_EQ(lateResults.load(), 3);
  EXPECT_EQ(pipelineLog.take().size(), static_cast<std::size_t>(kPassBreakFrame - 1));

  // The lane: per pass its enter, exit and result, in that order, each pass's own uuid.
  // Besides them the dispatcher hears the core's own sets (its check request).
  const auto passEvents = [&dispatcher](std::size_t atLeast) {
    std::vector<tro_test::RecordingDispatcher::Set> events;
    for (const auto& set : dispatcher.waitForSets(atLeast)) {
      if (set.variable.rfind("pre", 0) == 0 || set.variable.rfind("newVehicle", 0) == 0) events.push_back(set);
    }
    return events;
  };
  std::vector<tro_test::RecordingDispatcher::Set> sets = passEvents(9);
  for (std::size_t all = 10; sets.size() < 9 && all < 20; ++all) sets = passEvents(all);
  ASSERT_EQ(sets.size(), 9U);
  const char* const kinds[] = {"preEnterEvent", "preExitEvent", "newVehiclePre"};
  std::vector<std::string> uuids;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    for (std::size_t event = 0; event < 3; ++event) {
      const tro_test::RecordingDispatcher::Set& set = sets[3 * pass + event];
      EXPECT_EQ(set.variable, kinds[event]) << "pass " << pass;
      tro::Vehicle read;
      std::vector<tro::Vehicle> merged;
      ASSERT_EQ(encp::qelEncpDeserializeVehicle(&read, &merged, set.value.c_str()), 0) << set.value;
      if (event == 0) uuids.push_back(read.uuid);
      EXPECT_EQ(read.uuid, uuids[pass]) << "pass " << pass << ", " << set.variable;
    }
  }
  EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(), 3U);

  // The vehicle log: each pass out at its exit frame, not where its late result was seen.
  std::vector<tro::Vehicle> listed;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.scratch.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 13 || name.compare(name.size() - 13, 13, "_vehicles.xml") != 0) continue;
    VehicleLog log;
    ASSERT_TRUE(log.load(entry.path().string().c_str())) << entry.path();
    listed.insert(listed.end(), log.vehicles.begin(), log.vehicles.end());
  }
  ASSERT_EQ(listed.size(), 3U);
  for (std::size_t pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    const tro::Vehicle& v = listed[pass];
    EXPECT_EQ(v.frameOut, v.framePreOut);
    // Each consumer's frame is stamped as its stream delivers it: the recorder sees the exit with
    // the frame it took next, which may be the exit frame itself, and its late result frames on.
    EXPECT_GE(v.framePreOut, passes[pass].second - 1);
    EXPECT_LT(v.framePreOut, passes[pass].second + kResultLag);
    EXPECT_GE(v.frameIn, passes[pass].first - 1);
    EXPECT_LT(v.frameIn, v.framePreOut);
    EXPECT_EQ(v.uuid, uuids[pass]);
  }
}

}  // namespace core_threads_test
