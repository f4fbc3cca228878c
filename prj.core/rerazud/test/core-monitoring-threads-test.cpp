// Reports arrive from the frame thread, the output director's free-space thread, the sending
// service's thread and whichever thread switches recognition, all at once; run under
// ThreadSanitizer by test/run-tsan.sh.
#include <gtest/gtest.h>

#include <thread>

#include "rerazud/core-monitoring-service.h"
#include "core-services-test-support.h"

namespace {

using namespace core_services_test;

// The states in between depend on scheduling, so the checks cover only what does not: the number
// of alerts and snapshots, and a final state set after the joins.
TEST(CoreMonitoringThreads, ReportsFromFourThreadsAtOnce) {
  Tree tree;
  tree.config().set("core.corrected-frame-height", 480);
  tree.config().set("core.wheel-roi-y-bottom", 480);
  const auto sink = std::make_shared<RecordingSink>();
  const auto recognizer = std::make_shared<SwitchedRecognizer>();
  const auto output = std::make_shared<RecordingOutput>();
  ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
  ASSERT_TRUE(tree.root()->registerObject("vp", recognizer));
  ASSERT_TRUE(tree.root()->registerObject("output-director", output));
  monitoring::Monitor monitor("main");
  tro::CoreMonitoringServiceImpl service({}, &monitor);
  ASSERT_EQ(service.init(tree.core()->getForSubId("core-monitoring-service", "monitoring")), 0);

  constexpr int kRounds = 2000;
  std::thread frames([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The remainders mix found and missing shields, offsets on both sides of the limit of 15,
      // and a vertical shift every seventh round.
      service.setShieldShift(i % 3 != 0, i % 20, 0, i % 7 == 0 ? 1 : 0);
      (void)service.isShieldGood();
      service.setShieldOverexposure(i % 5 == 0);
      service.setCameraAdjustmentOverflow(i % 3 - 1);
      if (i % 50 == 0) {
        // 18.0 is under the single-pass limit of 20, and 30 dropped frames are over the limit of
        // 20 without a vehicle. These forty rounds give 80 alerts, and the one average alert makes
        // 81.
        service.setPassFps(18.0);
        service.setLastPassInductionLoop(i % 2);
        service.setDroppedFrames(i, 30, false, false);
      }
    }
  });
  std::thread freeSpace([&] {
    for (int i = 0; i < kRounds; ++i) {
      service.setStorageSpace(i % 4, i);
      service.setAltStorageSpace((i + 1) % 4, i);
    }
  });
  std::thread sending([&] {
    for (int i = 0; i < kRounds; ++i) service.sendingServiceStateChanged(i % 2 == 0);
  });
  std::thread listener([&] {
    for (int i = 0; i < kRounds / 10; ++i) {
      recognizer->recognition = i % 2 == 0;
      service.notifyRecognitionChanged(i % 2 == 0);
    }
  });
  for (int i = 0; i < kRounds / 10; ++i) {
    service.resetStates();
    (void)monitoring::monitor_to_string(&monitor);
  }
  frames.join();
  freeSpace.join();
  sending.join();
  listener.join();
  // Sent after the joins, so no other report can follow it; 1000 is failed, this entity's first
  // custom state.
  service.sendingServiceStateChanged(false);
  EXPECT_EQ(monitor.find_entity("sending_service")->get_state(), 1000);
  // Every fiftieth frame: a single-pass and a dropped-frames alert; the average alert once (rate-limited).
  EXPECT_EQ(sink->alerts().size(), static_cast<std::size_t>(2 * kRounds / 50 + 1));
  // One snapshot per notification, whether on or off: 2000 / 10 = 200.
  EXPECT_EQ(output->snapshots, kRounds / 10);
}

}  // namespace
