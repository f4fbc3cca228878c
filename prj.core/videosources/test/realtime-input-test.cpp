// Ten seconds of real time at 40 fps over the simulated camera, four consumers of which one takes
// 30 ms a frame: the quick ones go on while the slow one takes its time, and every gap in what a
// consumer got is its stream's dropped frames. Its own executable, run alone (other tests would
// take the processor time its deadlines need); what the system itself adds to every wake-up is
// measured beside it and allowed for. How many of the camera's frames the run loop hands on and
// how evenly their capture times step are speed figures, read in the live-input benchmark.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "test-support/wake-lateness.h"
#include "videosources/test/videosources-test-support.h"
#include "videosources/video-source-provider.h"

namespace {

using vs_test::LiveConsumer;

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
  // After its 400th frame the camera holds still for 400 ms, so the slow consumer's stream drains
  // before the run is stopped; not for 20 frame periods (500 ms), after which the camera device
  // would give the camera up.
  config.faults.stalls.push_back({camera_sim::Trigger{kFrames + 1, std::nullopt}, 400});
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
  // The slow consumer's 30 ms, after which it notes whether every quick consumer was handed a
  // newer frame meanwhile: one held back by it would still be at this frame, whatever the load.
  std::atomic<int> slowFrames{0};
  std::atomic<int> othersWentOn{0};
  consumers.back()->during = [&](IVideoSource*, int frameNo) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ++slowFrames;
    bool all = true;
    for (int i = 0; i < 3; ++i) {
      const auto seen = consumers[i]->seen();
      all = all && !seen.empty() && seen.back().frameNo > frameNo;
    }
    if (all) ++othersWentOn;
  };
  // Stopped in the camera's pause once every consumer has had its last frame before it. The
  // stream threads stamp the capture times when they wake, so what the machine adds to every
  // wake-up (other processes on a busy host) is not the road's, and the checks allow for it.
  vs_test::StopAfterFrame stopper(source, consumers, kFrames);
  tro_test::WakeLateness lateness(std::chrono::milliseconds(25));
  EXPECT_EQ(source->run(), 0);
  stopper.join();
  const auto [lateP99, lateWorst, heldWorst] = lateness.stop();

  // Each stream was handed every frame the device took.
  const auto lines = vs_test::dumpLines([&](FILE* f) { provider.dumpStreamStates(f); });
  ASSERT_EQ(lines.size(), 7u);
  int handed = 0;
  ASSERT_EQ(std::sscanf(lines[2].c_str(), "{stream: 0, state: {frameCount: %d", &handed), 1) << lines[2];
  // A run loop slower than the camera is handed the newest frame: the frames between are lost to
  // every stream alike, never invented.
  EXPECT_LE(handed, static_cast<int>(camera->framesTaken()));
  std::vector<int> gaps;
  for (size_t i = 0; i < consumers.size(); ++i) {
    SCOPED_TRACE("consumer " + std::to_string(i));
    const auto seen = consumers[i]->seen();
    ASSERT_FALSE(seen.empty());
    // Frames handed after the last one seen: each was replaced before delivery, except the
    // newest, which the pause may have caught still waiting. On time, only that one may be left;
    // an instrumented run sharing its processors may leave the slow consumer further behind.
    const int trailing = handed - seen.back().frameNo;
    if (kTimingHolds) {
      EXPECT_LE(trailing, 1);
    }
    int missed = seen.front().frameNo - 1;
    for (size_t k = 1; k < seen.size(); ++k) {
      EXPECT_GT(seen[k].frameNo, seen[k - 1].frameNo);
      missed += seen[k].frameNo - seen[k - 1].frameNo - 1;
    }
    gaps.push_back(missed);
    // The gaps in what a consumer got, and the frames after its last but the newest, are the
    // frames its stream replaced before delivering them.
    EXPECT_EQ(lines[i + 2], "{stream: " + std::to_string(i) + ", state: {frameCount: " + std::to_string(handed) +
                                ", droppedTotal: " + std::to_string(missed + std::max(0, trailing - 1)) + "}}");
  }
  std::printf("handed %d of %u frames taken; dropped per consumer: %d %d %d %d; the quick ones went on in %d of "
              "the slow one's %d frames; the system's wake-up lateness p99 %.3f ms, worst %.3f ms; a thread of "
              "ours waited for a core at most %.3f ms within a period\n",
              handed, static_cast<unsigned>(camera->framesTaken()), gaps[0], gaps[1], gaps[2], gaps[3],
              othersWentOn.load(), slowFrames.load(), lateP99, lateWorst, heldWorst);
  // However late the system woke us, the camera went on during the slow consumer's frames, and
  // the quick consumers with it.
  EXPECT_GT(othersWentOn.load(), 0);
  if (kTimingHolds) {
    // 30 ms a frame cannot keep up.
    EXPECT_GT(gaps[3], static_cast<int>(kFrames) / 10);
    // The quick consumers got every frame, unless the system itself once held a thread of ours
    // for most of a frame period: woke it late, or kept it waiting for a core.
    if (lateWorst < 15.0 && heldWorst < 15.0) {
      EXPECT_EQ(gaps[0] + gaps[1] + gaps[2], 0);
    }
  }
  for (const auto& consumer : consumers) source->removeConsumer(consumer.get());
}

}  // namespace
