// Ten seconds of real time at 40 fps over the simulated camera, four consumers of which one takes
// 30 ms a frame: the quick ones get every frame, the slow one's gaps are its stream's dropped
// frames, and the frames' capture times step by the frame period. Its own executable, run alone
// (other tests would take the processor time its deadlines need).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "videosources/test/videosources-test-support.h"
#include "videosources/video-source-provider.h"

namespace {

using vs_test::LiveConsumer;

// A quantile of the values (nearest rank).
double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Instrumented builds run several times slower: the run loop may fall behind the camera, and the
// quick consumers then miss frames too (every consumer's gaps must still equal its stream's
// dropped frames).
constexpr bool kTimingHolds = false;
#else
constexpr bool kTimingHolds = true;
#endif

TEST(LiveInput, TenSecondsOfRealTimeWithOneSlowConsumer) {
  constexpr uint64_t kFrames = 400;  // 10 s at 40 fps
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1, "LIVE-02");
  config.clock.mode = camera_sim::ClockMode::RealTime;
  // After its 400th frame the camera holds still for a second, so the slow consumer's stream
  // drains before the run is stopped.
  config.faults.stalls.push_back({camera_sim::Trigger{kFrames + 1, std::nullopt}, 1000});
  const auto camera = camera_sim::installCameras({config}).front();
  vs_test::CoreTree tree;
  tree.cameraSource("0");
  VideoSourceProvider provider;
  ASSERT_EQ(provider.init(tree.core()), 0);
  IVideoSource* source = provider.getVideoSource();
  std::vector<std::unique_ptr<LiveConsumer>> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.push_back(std::make_unique<LiveConsumer>());
    ASSERT_EQ(source->addConsumer(consumers.back().get()), 0);
  }
  consumers.back()->delay = std::chrono::milliseconds(30);
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && camera->framesTaken() < kFrames; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    source->stop();
  });
  EXPECT_EQ(source->run(), 0);
  stopper.join();

  // Each stream was handed every frame the device took.
  const auto lines = vs_test::dumpLines([&](FILE* f) { provider.dumpStreamStates(f); });
  ASSERT_EQ(lines.size(), 7u);
  int handed = 0;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "{stream: 0, state: {frameCount: %d", &handed), 1) << lines[2];
  // A run loop slower than the camera is handed the newest frame: the frames between are lost to
  // every stream alike (an instrumented build's loop is that slow).
  if (kTimingHolds) {
    EXPECT_GE(handed, static_cast<int>(kFrames) - 10);
  }
  std::vector<double> stepErrorsMs;
  std::vector<int> gaps;
  for (size_t i = 0; i < consumers.size(); ++i) {
    SCOPED_TRACE("consumer " + std::to_string(i));
    const auto seen = consumers[i]->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back().frameNo, handed - 1);  // the last frame may arrive after the pause
    int missed = seen.front().frameNo - 1;
    for (size_t k = 1; k < seen.size(); ++k) {
      EXPECT_GT(seen[k].frameNo, seen[k - 1].frameNo);
      missed += seen[k].frameNo - seen[k - 1].frameNo - 1;
      if (i < 3 && seen[k].rowZero <= kFrames)
        stepErrorsMs.push_back(std::fabs(
            static_cast<double>((seen[k].captureTime - seen[k - 1].captureTime).total_microseconds()) / 1000.0 - 25.0));
    }
    gaps.push_back(missed);
    // The gaps in what a consumer got are the frames its stream replaced before delivering them.
    EXPECT_EQ(lines[i + 2], "{stream: " + std::to_string(i) + ", state: {frameCount: " + std::to_string(handed) +
                                ", droppedTotal: " + std::to_string(missed) + "}}");
  }
  const double p99 = Quantile(stepErrorsMs, 0.99);
  std::printf("capture-time step error p99: %.3f ms over %zu steps; dropped per consumer: %d %d %d %d\n", p99,
              stepErrorsMs.size(), gaps[0], gaps[1], gaps[2], gaps[3]);
  if (kTimingHolds) {
    // The quick consumers got every frame, a frame period apart; 30 ms a frame cannot keep up.
    EXPECT_EQ(gaps[0] + gaps[1] + gaps[2], 0);
    EXPECT_GT(gaps[3], static_cast<int>(kFrames) / 10);
    EXPECT_LE(p99, 3.0);
  }
  for (const auto& consumer : consumers) source->removeConsumer(consumer.get());
}

}  // namespace
