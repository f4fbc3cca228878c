// Four camera streams under a device thread that takes 10^5 frames as fast as it can while each
// consumer spends a random 0 to 5 ms per frame: no image is torn, each keeps its number, and
// every frame is delivered or dropped, apart from the one that may still be waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dd-test-support.h"

namespace {

using namespace std::chrono_literals;

struct StressConsumer {
  dd_test::Recorder recorder;
  std::mt19937 random;
};

TEST(RealtimeStress, FourStreamsTenToTheFiveFramesRandomConsumers) {
  dd_test::DeviceScript script;
  script.realtime = true;
  script.width = 64;
  script.height = 16;
  constexpr int kStreams = 4;
  constexpr int kFrames = 100000;
  StressConsumer consumers[kStreams];
  std::atomic<bool> capturing{true};
  std::atomic<int> failedSteps{0};
  dd_test::DeviceHandle device(script);
  ddStreamHandle streams[kStreams] = {};
  for (int s = 0; s < kStreams; ++s) {
    streams[s] = device.openStreamWithBuffers();
    consumers[s].random.seed(static_cast<unsigned>(s + 1));
    // Half the callbacks return at once, so that the thread takes buffers while frames are being
    // written; the others take up to 5 ms, so that frames wait and are replaced.
    consumers[s].recorder.during = [&consumer = consumers[s]](const DizImg*, ddStreamHandle) {
      const unsigned draw = consumer.random();
      if (draw % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(draw / 2 % 5001));
    };
    ASSERT_EQ(ddSetStreamCallback(streams[s], &dd_test::Recorder::Callback, &consumers[s].recorder), DD_OK);
  }
  ASSERT_EQ(ddRun(device.get()), DD_OK);

  std::thread capture([&] {
    for (int i = 0; i < kFrames; ++i) {
      if (ddWaitForNextFrame(device.get()) != DD_OK) ++failedSteps;
      // A camera's frames come apart in time; without the pause the loop would outrun the
      // callback threads so far that they take hardly a frame.
      if (i % 8 == 0) std::this_thread::sleep_for(10us);
    }
    capturing = false;
  });
  // While frames flow, at most one frame per stream is neither delivered nor dropped.
  int samples = 0;
  while (capturing.load()) {
    for (ddStreamHandle stream : streams) {
      const ddStreamState state = dd_test::StateOf(stream);
      const int32_t open = state.frameCount - state.deliveryCount - state.droppedTotal;
      EXPECT_TRUE(open == 0 || open == 1) << open;
    }
    ++samples;
    std::this_thread::sleep_for(1ms);
  }
  capture.join();
  EXPECT_EQ(failedSteps.load(), 0);
  EXPECT_GT(samples, 0);

  for (int s = 0; s < kStreams; ++s) {
    SCOPED_TRACE(s);
    ddStreamState state = dd_test::StateOf(streams[s]);
    for (int i = 0; i < 20000 && (state.deliveryCount + state.droppedTotal < state.frameCount ||
                                  state.callbackCount < state.deliveryCount);
         ++i) {
      std::this_thread::sleep_for(1ms);
      state = dd_test::StateOf(streams[s]);
    }
    EXPECT_EQ(state.frameCount, kFrames);
    EXPECT_EQ(state.deliveryCount + state.droppedTotal, kFrames);
    EXPECT_EQ(state.callbackCount, state.deliveryCount);
    const auto deliveries = consumers[s].recorder.deliveries();
    EXPECT_EQ(static_cast<int32_t>(deliveries.size()), state.deliveryCount);
    uint32_t previous = 0;
    int torn = 0, misnumbered = 0, backwards = 0;
    for (const auto& delivery : deliveries) {
      torn += delivery.rowsAgree ? 0 : 1;
      misnumbered += delivery.state.deliveredFrameNo == static_cast<int32_t>(delivery.index) ? 0 : 1;
      backwards += delivery.index > previous ? 0 : 1;
      previous = delivery.index;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(misnumbered, 0);
    EXPECT_EQ(backwards, 0);
    // The newest frame is never lost: it ends up delivered.
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().index, static_cast<uint32_t>(kFrames));
    RecordProperty("deliveries" + std::to_string(s), static_cast<int>(deliveries.size()));
    EXPECT_GE(deliveries.size(), 10u) << "too few deliveries to stress anything";
  }
  ASSERT_EQ(ddPause(device.get()), DD_OK);
}

}  // namespace
