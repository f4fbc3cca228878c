// The device frame step with camera streams: one ddWaitForNextFrame on a 752x480 one-channel
// frame copies the frame into a buffer of each realtime stream and signals its callback thread
// (1, 4 and 8 streams; the callbacks return at once). Goal: at most 0.2 ms with 4 streams,
// against a camera frame period of 25 ms. Frames follow each other without a pause, so the
// callback threads take frames while the next ones are written; "delivered" is the share of
// frames the callbacks were handed, and every frame must be delivered or counted as dropped.
//
// BM_DDVideoSourceFrame: the device video source's frame step on the same frame delivered on the
// waiting thread (as the file devices deliver): the stream's copy of the frame and the frame part
// made of it, handed to one consumer that keeps the last `held` parts (the visualizer, the
// recorder and the wheel module keep parts for a while). "faults" are the page faults per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <deque>

#include "dd/dd-base.h"
#include "dd/dd-stream.h"
#include "dd/dd.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "videosources/dd-video-source.h"
#include "videosources/video-consumer.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;

// A camera-like device over one fixed frame of random bytes; its streams deliver on their own
// threads (a camera's) or on the thread that waits (a file device's).
class BenchCamera : public ddBase {
 public:
  explicit BenchCamera(bool realtime = true) : ddBase(DD_NULL_DEVICE), realtime_(realtime) {
    NewDizImagePrototype(&frame_, kWidth, kHeight, 1, TYP_UINT8);
    std::mt19937 random(5);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) frame_.data[static_cast<ptrdiff_t>(y) * frame_.stride + x] = static_cast<uint8_t>(random());
  }
  ~BenchCamera() override {
    disconnect();
    FreeDizImage(&frame_);
  }
  int getCapabilities(ddCapabilities* capabilities) override {
    if (capabilities == nullptr) return DD_BAD_ARGUMENT;
    *capabilities = DizImg{kWidth, kHeight, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
    return DD_OK;
  }
  int openStream(void** stream) override {
    if (stream == nullptr || *stream != nullptr) return DD_BAD_ARGUMENT;
    if (!realtime_) return addStream(stream, std::make_unique<ddStreamBase>(this));
    return addStream(stream, std::make_unique<ddStreamRealtime>(this));
  }
  int waitForNextFrame() override {
    frameHeader = frame_;
    return ddBase::waitForNextFrame();
  }
  const DizImg& frame() const { return frame_; }

 private:
  bool realtime_;
  DizImg frame_{};
};

int CountingCallback(const DizImg*, ddStreamHandle, void* user) {
  static_cast<std::atomic<int64_t>*>(user)->fetch_add(1, std::memory_order_relaxed);
  return 0;
}

void BM_DeviceFrameStepRealtimeStreams(benchmark::State& state) {
  const int streamCount = static_cast<int>(state.range(0));
  ddHandle handle = nullptr;
  auto owned = std::make_unique<BenchCamera>();
  BenchCamera* camera = owned.get();
  if (dd::connectDevice(&handle, std::move(owned), "bench-camera") != DD_OK) return state.SkipWithError("connect");
  std::atomic<int64_t> delivered{0};
  std::vector<ddStreamHandle> streams(static_cast<size_t>(streamCount), nullptr);
  for (ddStreamHandle& stream : streams) {
    if (ddOpenStream(&stream, handle) != DD_OK || ddSetStreamBuffers(stream, nullptr, nullptr) != DD_OK ||
        ddSetStreamCallback(stream, &CountingCallback, &delivered) != DD_OK)
      return state.SkipWithError("stream set-up failed");
  }
  if (ddRun(handle) != DD_OK) return state.SkipWithError("run");

  for (auto _ : state) {
    if (ddWaitForNextFrame(handle) != DD_OK) return state.SkipWithError("frame step failed");
  }

  // Every frame was written into every stream and is delivered, dropped, or the last one waiting.
  ddPause(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (ddStreamHandle stream : streams) {
    ddStreamState s{};
    ddGetStreamState(stream, &s);
    if (s.frameCount != static_cast<int32_t>(state.iterations())) return state.SkipWithError("frames lost");
    if (s.deliveryCount + s.droppedTotal < s.frameCount - 1) return state.SkipWithError("frames unaccounted");
    if (std::memcmp(s.bufferA.data, camera->frame().data, kWidth) != 0 &&
        std::memcmp(s.bufferB.data, camera->frame().data, kWidth) != 0)
      return state.SkipWithError("frame not copied");
  }
  state.counters["delivered"] =
      static_cast<double>(delivered.load()) / (static_cast<double>(state.iterations()) * streamCount);
  state.counters["streams"] = streamCount;
  ddDisconnect(&handle);
}

BENCHMARK(BM_DeviceFrameStepRealtimeStreams)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the last `held` frame parts it is handed.
class HoldingConsumer : public VideoConsumer {
 public:
  explicit HoldingConsumer(size_t held) : held_(held) {}
  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    if (!frame || static_cast<const DizImg*>(*frame)->data[0] != first_) return -1;
    parts_.push_back(frame);
    if (parts_.size() > held_) parts_.pop_front();
    return 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}
  void expectFirstByte(uint8_t value) { first_ = value; }

 private:
  size_t held_;
  uint8_t first_ = 0;
  std::deque<tbf::PFramePart> parts_;
};

long pageFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

void BM_DDVideoSourceFrame(benchmark::State& state) {
  mxlog::setConsoleLogEnabled(false);
  mxprops::PTree tree;
  const auto root = std::make_shared<tbf::SubsystemServicesProvider>(
      "", tree.root("bench").getSubtree("config"), tree.root("bench").getSubtree("config"),
      tree.root("bench").getSubtree("data"), tree.root("bench").getSubtree("data"), std::make_shared<tbf::ObjectRegistry>());
  ddHandle handle = nullptr;
  auto owned = std::make_unique<BenchCamera>(false);
  const uint8_t first = owned->frame().data[0];
  if (dd::connectDevice(&handle, std::move(owned), "bench-file-device") != DD_OK) return state.SkipWithError("connect");
  {
    DDVideoSource source;
    HoldingConsumer consumer(static_cast<size_t>(state.range(0)));
    consumer.expectFirstByte(first);
    if (source.init(handle, root->getForSubId("", "core"), tree.root("bench").getSubtree("config")) != 0 ||
        source.addConsumer(&consumer) != 0 || ddRun(handle) != DD_OK)
      return state.SkipWithError("source set-up failed");
    // The first frames fill the consumer's window and the pool.
    for (int i = 0; i < state.range(0) + 4; ++i) ddWaitForNextFrame(handle);
    const long faultsBefore = pageFaults();
    for (auto _ : state) {
      if (ddWaitForNextFrame(handle) != DD_OK) return state.SkipWithError("frame step failed");
    }
    state.counters["faults"] =
        static_cast<double>(pageFaults() - faultsBefore) / static_cast<double>(state.iterations());
    ddPause(handle);
    source.removeConsumer(&consumer);
  }
  ddDisconnect(&handle);
}

BENCHMARK(BM_DDVideoSourceFrame)->ArgName("held")->Arg(0)->Arg(4)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
