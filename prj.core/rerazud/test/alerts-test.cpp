/*
 * Tests how sendCoreAlert finds the sink registered as "encp-adapter", when it holds an alert back
 * and what it does to the caller's last-sent time. Each scenario builds a fresh service tree, so
 * no sink or switch carries over from another. The outcome is read from the recording sink, the
 * caller's time variable and the log captured for the monitoring service.
 */
#include <gtest/gtest.h>

#include "rerazud-services/alerts.h"
#include "core-services-test-support.h"
#include "test-support/log-capture.h"

namespace {

using namespace core_services_test;
using Alerts = std::vector<std::pair<std::string, std::string>>;

// The 17 is an arbitrary mark: finding it unchanged shows that an alert which reached nobody
// starts no waiting period.
TEST(CoreAlert, WithoutSinkWarnsAndLeavesTheCallersTime) {
  Tree tree;
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  time_t last = 17;
  tro::sendCoreAlert(*tree.monitoring(), "BadPerformance", "Dropped 5 frames at frame 9 (within pass)", &last);
  EXPECT_EQ(last, 17);
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"Unable to lookup AlertDeliveryService by id=encp-adapter using SubsystemServices with "
                                     "id=core-monitoring-service while transmitting alert 'BadPerformance:Dropped 5 frames "
                                     "at frame 9 (within pass)'"});
}

// A wrong type under the right id is logged as an error, whereas a missing object gives only a
// warning; the caller's time stays untouched in both cases.
TEST(CoreAlert, ObjectOfAnotherTypeIsAnError) {
  Tree tree;
  const auto other = std::make_shared<Unrelated>();
  ASSERT_TRUE(tree.root()->registerObject("encp-adapter", other));
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  time_t last = 0;
  tro::sendCoreAlert(*tree.monitoring(), "BadImage", "Image too dark", &last);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"The object with id=encp-adapter obtained from SubsystemServices "
                                     "id=core-monitoring-service is not an AlertDeliveryService"});
}

TEST(CoreAlert, MinimumPeriodCountsFromTheCallersLastTime) {
  // Offsets of the caller's last time from now, in seconds; the sink's period is 100 s.
  struct Case {
    const char* what;
    time_t offset;  // last = now - offset
    bool sent;
  };
  const std::vector<Case> cases = {
      {"never sent before", -1, true},  // last time 0
      {"exactly at the period", 100, true},
      {"beyond the period", 5000, true},
      {"within the period", 50, false},
      {"clock set back: last time in the future", -600, true},
  };
  for (const Case& c : cases) {
    Tree tree;
    const auto sink = std::make_shared<RecordingSink>(100.0);
    ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
    const time_t before = time(nullptr);
    // An offset of -1 is a marker for "last = 0", not one second ahead. The others are subtracted
    // from now: 50 puts the last alert 50 s back, inside the 100 s period, while -600 puts it ten
    // minutes ahead and must not block the alert.
    time_t last = c.offset == -1 ? 0 : before - c.offset;
    const time_t given = last;
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    tro::sendCoreAlert(*tree.monitoring(), "BadPerformance", "Low average pass fps: 12.0", &last);
    EXPECT_EQ(sink->alerts().size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent) {
      // The second at which the call read the clock is unknown, so the new time is bracketed by
      // readings from before and after it.
      EXPECT_GE(last, before) << c.what;
      EXPECT_LE(last, time(nullptr)) << c.what;
    } else {
      // A held-back alert must not move the time, or frequent attempts would postpone the next
      // delivery again and again.
      EXPECT_EQ(last, given) << c.what;
    }
    EXPECT_TRUE(log.records().empty()) << c.what;
  }
}

// Without a time pointer there is nothing to measure the period from: three calls in a row all
// arrive despite the sink's 3600 s.
TEST(CoreAlert, WithoutLastTimeEveryAlertIsSent) {
  Tree tree;
  const auto sink = std::make_shared<RecordingSink>(3600.0);
  ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
  for (int i = 0; i < 3; ++i) tro::sendCoreAlert(*tree.monitoring(), "BadPerformance", "Low single pass fps: 19.9");
  EXPECT_EQ(sink->alerts(), Alerts(3, {"BadPerformance", "Low single pass fps: 19.9"}));
}

// Only "BadImage" obeys the switch, and only a value that reads as false holds it back: an absent
// value and the unreadable "maybe" both count as enabled.
TEST(CoreAlert, BadImageFollowsTheRecognitionSwitch) {
  struct Case {
    const char* value;  // of vp.recognition-enabled; null: absent
    const char* name;
    bool sent;
  };
  const std::vector<Case> cases = {
      {nullptr, "BadImage", true},       {"true", "BadImage", true},          {"1", "BadImage", true},
      {"false", "BadImage", false},      {"0", "BadImage", false},            {"maybe", "BadImage", true},
      {"false", "BadPerformance", true}, {"false", "PassWithoutInductionLoop", true},
  };
  for (const Case& c : cases) {
    Tree tree;
    const auto sink = std::make_shared<RecordingSink>();
    ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
    if (c.value) tree.data().set("vp.recognition-enabled", std::string(c.value));
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    tro::sendCoreAlert(*tree.monitoring(), c.name, "Image too dark (img-uuid=abc)");
    EXPECT_EQ(sink->alerts().size(), c.sent ? 1u : 0u) << (c.value ? c.value : "absent") << " " << c.name;
    // The message can name BadImage outright because no other alert in the table is expected to be
    // held back.
    const std::vector<std::string> debug =
        c.sent ? std::vector<std::string>{} : std::vector<std::string>{"Ignoring alert: BadImage: Image too dark (img-uuid=abc)"};
    EXPECT_EQ(log.messages(mxlog::DEBUG), debug);
  }
}

// The first call is stopped by the switch yet sets the time, so the second, with the switch on
// again, falls within the 3600 s and is stopped too. The third passes with a time of its own,
// which shows that the period belongs to the caller's variable and not to the sink.
TEST(CoreAlert, BadImageHeldBackStillStartsAPeriod) {
  Tree tree;
  const auto sink = std::make_shared<RecordingSink>(3600.0);
  ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
  time_t last = 0;
  tree.data().set("vp.recognition-enabled", false);
  tro::sendCoreAlert(*tree.monitoring(), "BadImage", "Image too bright, CameraController can't go lower", &last);
  EXPECT_NE(last, 0);
  tree.data().set("vp.recognition-enabled", true);
  tro::sendCoreAlert(*tree.monitoring(), "BadImage", "Image too bright, CameraController can't go lower", &last);
  EXPECT_TRUE(sink->alerts().empty());
  time_t fresh = 0;
  tro::sendCoreAlert(*tree.monitoring(), "BadImage", "Image too dark", &fresh);
  EXPECT_EQ(sink->alerts(), (Alerts{{"BadImage", "Image too dark"}}));
}

}  // namespace
