// The core turned on and off again and again over the simulated camera, whose device source gives
// each consumer a stream thread of its own: the pipeline, the network adapter and the frame buffer
// (with the wheel-camera recorder chained behind it) take their frames side by side while the main
// thread waits in the source's run. The camera is in lock-step and waits until every consumer has
// released a frame before it takes the next, so each consumer must see every frame of a run once,
// in rising order; the run ends at the source's break frame. Threads and descriptors come back to
// where they were. Run under ThreadSanitizer by run-tsan.sh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera-sim/sim-camera.h"
#include "rerazud/test/core-rig.h"
#include "test-support/open-counts.h"
#include "test-support/sim-cameras.h"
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
      if (frameNo == kBreakFrame - 1 && ++lastFrameHolders_ == kConsumers) count = kOpenGate;
    }
    if (camera) camera->releaseFrame(count);
  }

 private:
  static constexpr int kOpenGate = 1 << 24;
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
    return core_test::ListenedPassDetector::pushFrame(image, frameNo);
  }

 private:
  FrameLog& log_;
  CameraGate& gate_;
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

}  // namespace core_threads_test
