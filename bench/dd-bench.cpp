// The device frame step with camera streams: one ddWaitForNextFrame on a 752x480 one-channel
// frame copies the frame into a buffer of each realtime stream and signals its callback thread
// (1, 4 and 8 streams; the callbacks return at once). Goal: at most 0.2 ms with 4 streams,
// against a camera frame period of 25 ms. Frames follow each other without a pause, so the
// callback threads take frames while the next ones are written; "delivered" is the share of
// frames the callbacks were handed, and every frame must be delivered or counted as dropped.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "dd/dd-base.h"
#include "dd/dd-stream.h"
#include "dd/dd.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;

// A camera-like device over one fixed frame of random bytes.
class BenchCamera : public ddBase {
 public:
  BenchCamera() : ddBase(DD_NULL_DEVICE) {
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
    return addStream(stream, std::make_unique<ddStreamRealtime>(this));
  }
  int waitForNextFrame() override {
    frameHeader = frame_;
    return ddBase::waitForNextFrame();
  }
  const DizImg& frame() const { return frame_; }

 private:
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

}  // namespace

BENCHMARK_MAIN();
