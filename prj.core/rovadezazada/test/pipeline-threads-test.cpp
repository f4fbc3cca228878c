// The recognizer operations of other threads while frames arrive on a source's own thread, as from
// a camera stream: nothing they store is torn (run under ThreadSanitizer by run-tsan.sh), and each
// takes effect on the frame after the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "rovadezazada/test/road-rig.h"
#include "videosources/bogus-video-source.h"

namespace pipeline_threads_test {

using pass_stage_test::CallTrace;

// A consumer after the pipeline. Free, it only counts frames; in lockstep it hands each frame
// number to the controlling thread and waits for leave to go on.
class Gate : public VideoConsumer {
 public:
  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++frames_;
    if (!lockstep_) return 0;
    arrived_ = frame->getFrameNo();
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_ == arrived_ || !lockstep_; });
    return 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}

  void setLockstep(bool on) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lockstep_ = on;
    changed_.notify_all();
  }
  // The number of the next frame held at the gate (the pipeline has processed it).
  int awaitFrame(int after) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, after] { return arrived_ > after; });
    return arrived_;
  }
  void release(int frameNo) {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = frameNo;
    changed_.notify_all();
  }
  int frames() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool lockstep_ = false;
  int arrived_ = -1;
  int released_ = -1;
  int frames_ = 0;
};

// Every frame a vehicle frame, so that the recognition switch shows in the wheel module's calls.
struct StreamRig {
  StreamRig() : road(std::map<std::string, std::string>{{"simulate-permanent-pass", "true"}}) {
    EXPECT_EQ(source.init(pass_stage_test::kFrameWidth, pass_stage_test::kFrameHeight), 0);
    source.addConsumer(road.pipeline.get());
    source.addConsumer(&gate);
  }
  ~StreamRig() {
    gate.setLockstep(false);
    source.stop();
    if (runner.joinable()) runner.join();
    source.removeConsumer(&gate);
    source.removeConsumer(road.pipeline.get());
  }
  void start() {
    runner = std::thread([this] { result = source.run(); });
  }

  pass_stage_test::Road road;
  BogusVideoSource source;
  Gate gate;
  std::thread runner;
  int result = 1;
};

TEST(PipelineThreads, ControlCallsWhileFramesArrive) {
  StreamRig rig;
  rig.start();
  while (rig.gate.frames() < 5) std::this_thread::yield();
  for (int i = 0; i < 3000; ++i) {
    rig.road.pipeline->setRecognitionEnabled(i % 2 == 0);
    rig.road.pipeline->pushAuxControl("<x3f"[i % 4]);
    rig.road.pipeline->interrupt(5);
    EXPECT_TRUE(rig.road.pipeline->isRecognitionEnabled() == (i % 2 == 0));
    (void)rig.road.pipeline->isReady();
    (void)rig.road.pipeline->isSetupMode();
    (void)rig.road.pipeline->isPassInProgress();
  }
  const int framesBefore = rig.gate.frames();
  rig.road.pipeline->interrupt(-20);
  rig.runner.join();
  // The interrupt ends the run with its code; the frames went on while the calls came.
  EXPECT_EQ(rig.result, -20);
  EXPECT_GT(framesBefore, 5);
}

// What the frame after each call shows of it, in the trace of the frame the gate holds.
TEST(PipelineThreads, EachCallTakesEffectOnTheNextFrame) {
  struct Case {
    std::string name;
    std::function<void(tro::Rovadezazada&)> call;
    std::function<bool(const CallTrace& frame, int frameNo)> effect;
  };
  const auto has = [](const CallTrace& t, const std::string& call) {
    return std::find(t.begin(), t.end(), call) != t.end();
  };
  const std::vector<Case> cases = {
      {"recognition off", [](tro::Rovadezazada& p) { p.setRecognitionEnabled(false); },
       [has](const CallTrace& t, int n) { return !has(t, "wheelModule.pushFrame " + std::to_string(n)); }},
      {"recognition on", [](tro::Rovadezazada& p) { p.setRecognitionEnabled(true); },
       [has](const CallTrace& t, int n) { return has(t, "wheelModule.pushFrame " + std::to_string(n)); }},
      {"forced exit", [](tro::Rovadezazada& p) { p.pushAuxControl('<'); },
       [](const CallTrace& t, int) { return !t.empty() && t.front() == "passDetector.reset"; }},
      {"positive interrupt", [](tro::Rovadezazada& p) { p.interrupt(5); },
       [has](const CallTrace& t, int n) { return has(t, "passDetector.pushFrame " + std::to_string(n)); }},
  };
  StreamRig rig;
  rig.gate.setLockstep(true);
  rig.start();
  int held = rig.gate.awaitFrame(-1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call(*rig.road.pipeline);
    rig.road.trace->clear();
    rig.gate.release(held);
    held = rig.gate.awaitFrame(held);
    EXPECT_TRUE(c.effect(*rig.road.trace, held));
  }
  // The interrupt: the next frame runs no module and ends the run (the stop's reset follows).
  rig.road.pipeline->interrupt(-23);
  rig.road.trace->clear();
  // The gate still receives the last frame: it lets every frame pass from here on.
  rig.gate.setLockstep(false);
  rig.runner.join();
  EXPECT_EQ(rig.result, -23);
  EXPECT_TRUE(std::none_of(rig.road.trace->begin(), rig.road.trace->end(),
                           [](const std::string& call) { return call.rfind("slitRecorder.pushFrame", 0) == 0; }));
  EXPECT_TRUE(has(*rig.road.trace, "passDetector.reset"));
}

}  // namespace pipeline_threads_test
