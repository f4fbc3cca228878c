/*
 * Drives the core monitoring service with a hand-moved clock and checks what comes out: entity
 * states in the monitor's XML report, alerts in a recording sink, and log lines. The fixture fills
 * the settings and registers the doubles; most tests then call init and send reports. Settings
 * must be in place before init, because the config check runs there. The recognizer's switch is
 * read later, so a test may flip it between reports.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <pugixml.hpp>

#include "rerazud/core-monitoring-service.h"
#include "core-services-test-support.h"
#include "test-support/log-capture.h"

namespace {

using namespace core_services_test;
using Alerts = std::vector<std::pair<std::string, std::string>>;

// The three fields are compared together, so a stale comment fails a check even when the state is
// right.
struct Shown {
  std::string state;
  std::string importance;
  std::string comment;
  bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << s.state << "/" << s.importance << "/'" << s.comment << "'";
}

// A service on its own monitor, its clock in the test's hand, with a recording alert sink, a
// recognizer whose switch the test sets and an output service that counts settings snapshots.
class Monitored {
 public:
  // The service is given a pointer to monitor_ and a clock that captures this, so an instance must
  // stay where it was built: a copy would share a service that still reads the first object's
  // time.
  explicit Monitored(const std::map<std::string, std::string>& settings = {}, bool withBottom = true,
                     bool withHeight = true)
      : monitor_("main"),
        service_(std::make_shared<tro::CoreMonitoringServiceImpl>(
            tro::MonitoringClock{[this] { return now; }, [] { return kLocal; }}, &monitor_)) {
    // Height and bottom are equal by default, so the config check finds nothing suspicious unless
    // a test changes one of them.
    if (withHeight) tree.config().set("core.corrected-frame-height", 480);
    if (withBottom) tree.config().set("core.wheel-roi-y-bottom", 480);
    for (const auto& [key, value] : settings) tree.config().set("core.monitoring." + key, value);
    EXPECT_TRUE(tree.root()->registerObject("encp-adapter", sink));
    EXPECT_TRUE(tree.root()->registerObject("vp", recognizer));
    EXPECT_TRUE(tree.root()->registerObject("output-director", output));
  }
  // Separate from construction, so a test can still change the config, look at the entities before
  // init, or expect init to throw.
  int init() { return service_->init(tree.monitoring()); }
  tro::CoreMonitoringServiceImpl& operator*() { return *service_; }
  tro::CoreMonitoringServiceImpl* operator->() { return service_.get(); }
  void advance(std::chrono::milliseconds ms) { now += ms; }

  // The entity as the monitor's XML report shows it.
  Shown shown(const std::string& entity) const {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(monitoring::monitor_to_string(&monitor_).c_str()));
    for (const pugi::xml_node node : doc.child("entity").children("entity"))
      if (node.attribute("name").value() == entity)
        return {node.attribute("state").value(), node.attribute("importance_text").value(),
                node.attribute("comment").value()};
    // An unknown name fails the test without ending it, and the caller gets empty fields to
    // compare.
    ADD_FAILURE() << entity << " not in the report";
    return {};
  }
  std::vector<std::string> entityNames() const {
    pugi::xml_document doc;
    doc.load_string(monitoring::monitor_to_string(&monitor_).c_str());
    std::vector<std::string> names;
    for (const pugi::xml_node node : doc.child("entity").children("entity")) names.push_back(node.attribute("name").value());
    return names;
  }
  monitoring::Monitor& monitor() { return monitor_; }

  // The wall clock stands still, so a time limit can only pass through now. The last argument is
  // in ticks, microseconds at Boost's default resolution, hence the .000250 in the expected
  // stamps.
  static inline const boost::posix_time::ptime kLocal{boost::gregorian::date(2026, 3, 29),
                                                      boost::posix_time::time_duration(2, 30, 5, 250)};
  Tree tree;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<SwitchedRecognizer> recognizer = std::make_shared<SwitchedRecognizer>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};

 private:
  // Declared before service_, so it is built first and destroyed last.
  monitoring::Monitor monitor_;
  std::shared_ptr<tro::CoreMonitoringServiceImpl> service_;
};

// Runs without init: the entities and their custom states exist as soon as the service is
// constructed. States are set on the entity directly, bypassing the service.
TEST(CoreMonitoring, NineEntitiesWithTheirStatesAndImportances) {
  Monitored m;
  EXPECT_EQ(m.entityNames(), (std::vector<std::string>{"image", "shield_image", "fps", "loop", "shield", "storage_space",
                                                        "alt_storage_space", "sending_service", "config"}));
  struct Row {
    const char* entity;
    std::vector<std::pair<const char*, const char*>> states;  // name, importance, numbered from 1000
    const char* initial;
  };
  const std::vector<Row> rows = {
      {"image", {{"underexposure", "warning"}, {"overexposure", "warning"}, {"underexposure_inactive", "none"}, {"overexposure_inactive", "none"}}, "normal"},
      {"shield_image", {{"overexposed", "malfunction"}, {"overexposed_inactive", "none"}}, "undefined"},
      {"fps", {{"low", "warning"}, {"too_low", "malfunction"}}, "undefined"},
      {"loop", {{"occasionally_bad", "warning"}, {"bad", "malfunction"}}, "undefined"},
      {"shield", {{"shifted", "warning"}, {"not_found", "malfunction"}, {"not_found_inactive", "none"}}, "undefined"},
      {"storage_space", {{"low", "warning"}, {"insufficient", "malfunction"}, {"cant_measure", "critical"}}, "undefined"},
      {"alt_storage_space", {{"low", "warning"}, {"insufficient", "malfunction"}, {"cant_measure", "critical"}}, "undefined"},
      {"sending_service", {{"failed", "malfunction"}}, "undefined"},
      {"config", {{"suspicious", "warning"}}, "undefined"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(m.shown(row.entity).state, row.initial) << row.entity;
    monitoring::IEntity* entity = m.monitor().find_entity(row.entity);
    ASSERT_NE(entity, nullptr);
    for (std::size_t i = 0; i < row.states.size(); ++i) {
      // Numbers follow the order within a row: for fps, low is 1000 and too_low is 1001.
      const int number = 1000 + static_cast<int>(i);
      EXPECT_EQ(entity->find_custom_state(row.states[i].first), number) << row.entity << " " << row.states[i].first;
      entity->set_state(number);
      EXPECT_EQ(m.shown(row.entity), (Shown{row.states[i].first, row.states[i].second, ""}));
    }
  }
}

// A second init is refused with a return code, whereas an unreadable or missing setting escapes as
// an exception.
TEST(CoreMonitoring, SecondInitIsRefusedAndBadSettingsRaise) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  EXPECT_EQ(m.init(), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});

  Monitored bad(std::map<std::string, std::string>{{"fps-average-count", "five"}});
  EXPECT_THROW(bad.init(), mxprops::PropsError);
  Monitored noHeight({}, true, false);
  EXPECT_THROW(noHeight.init(), mxprops::PropsError);
  // A bottom that is present but not a number throws; one that is absent only makes the config
  // suspicious, as the next test shows.
  Monitored badBottom({}, false);
  badBottom.tree.config().set("core.wheel-roi-y-bottom", std::string("low"));
  EXPECT_THROW(badBottom.init(), mxprops::PropsError);
}

// The bottom may differ from the height by 5 either way: against 480, 475 and 485 pass while 474
// and 486 are suspicious. A suspicious config does not make init fail.
TEST(CoreMonitoring, ConfigCheckAllowsTheMarginAndNoMore) {
  struct Case {
    std::optional<int> bottom;
    Shown config;
    std::vector<std::string> warnings;
  };
  const std::string key = "core.wheel-roi-y-bottom";
  const std::vector<Case> cases = {
      {480, {"normal", "none", ""}, {}},
      {485, {"normal", "none", ""}, {}},
      {475, {"normal", "none", ""}, {}},
      {486, {"suspicious", "warning", key}, {"suspicious config: core.wheel-roi-y-bottom possibly invalid"}},
      {474, {"suspicious", "warning", key}, {"suspicious config: core.wheel-roi-y-bottom possibly invalid"}},
      {std::nullopt, {"suspicious", "warning", key}, {"suspicious config: core.wheel-roi-y-bottom not defined"}},
  };
  for (const Case& c : cases) {
    // The fixture's own bottom is left out, otherwise the nullopt case would still find 480.
    Monitored m({}, false);
    if (c.bottom) m.tree.config().set("core.wheel-roi-y-bottom", *c.bottom);
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    ASSERT_EQ(m.init(), 0);
    EXPECT_EQ(m.shown("config"), c.config) << c.bottom.value_or(-1);
    EXPECT_EQ(log.messages(mxlog::WARNING), c.warnings);
  }
}

// There are two alerts: a single pass under 20 alerts at once, while the average alert waits for
// enough passes and is then held back for a time. The state has limits of its own: 25 is normal,
// 24 and 15 are low.
TEST(CoreMonitoring, PassFpsAlertsAndStates) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> settings;
    std::vector<double> passes;
    Alerts alerts;
    const char* fpsState;
  };
  // In the first count 1 case the passes fall at 0, 30 and 60 seconds. 29.5 alerts and 40 does
  // not; 24 is a low average again but comes too soon after the first alert, and it is not under
  // 20 either. In the last case an average threshold of 0 leaves only the single-pass alert.
  const std::vector<Case> cases = {
      {"19.9 alerts on every pass", {{"fps-average-count", "5"}}, {19.9, 19.9},
       {{"BadPerformance", "Low single pass fps: 19.9"}, {"BadPerformance", "Low single pass fps: 19.9"}}, "low"},
      {"20.0 alerts nothing", {}, {20.0}, {}, "low"},
      {"no average alert before five passes", {}, {29, 29, 29, 29}, {}, "normal"},
      {"the fifth low pass alerts once", {}, {29, 29, 29, 29, 29, 29},
       {{"BadPerformance", "Low average pass fps: 29.0"}}, "normal"},
      {"count 1: each pass is its own average", {{"fps-average-count", "1"}}, {29.5, 40, 24},
       {{"BadPerformance", "Low average pass fps: 29.5"}}, "low"},
      {"count 0 as count 1", {{"fps-average-count", "0"}}, {28}, {{"BadPerformance", "Low average pass fps: 28.0"}}, "normal"},
      {"thresholds: 25 normal", {{"fps-average-count", "1"}}, {40, 25}, {{"BadPerformance", "Low average pass fps: 25.0"}}, "normal"},
      {"thresholds: 15 low", {{"fps-average-count", "1"}, {"average-low-fps-alert-threshold", "0"}}, {15}, {{"BadPerformance", "Low single pass fps: 15.0"}}, "low"},
  };
  for (const Case& c : cases) {
    Monitored m(c.settings);
    ASSERT_EQ(m.init(), 0);
    for (const double fps : c.passes) {
      m->setPassFps(fps);
      // At this spacing the fifth pass falls at 120 seconds and the sixth at 150, so the sixth low
      // average is still held back.
      m.advance(std::chrono::seconds(30));
    }
    EXPECT_EQ(m.sink->alerts(), c.alerts) << c.what;
    EXPECT_EQ(m.shown("fps").state, c.fpsState) << c.what;
  }
}

// Alerts need more than 3 frames within a pass, more than 40 on leave, or more than 20 without a
// vehicle. Leaving takes precedence: 39 with both flags set stays silent although it is over 3.
TEST(CoreMonitoring, DroppedFramesAlertOnlyAboveTheirThresholds) {
  struct Case {
    int dropped;
    bool withinPass;
    bool onLeave;
    const char* text;  // null: no alert
  };
  const std::vector<Case> cases = {
      {3, true, false, nullptr},
      {4, true, false, "Dropped 4 frames at frame 77 (within pass)"},
      {40, false, true, nullptr},
      {41, false, true, "Dropped 41 frames at frame 77 (on vehicle leave)"},
      {39, true, true, nullptr},  // on leave the other thresholds are not consulted
      {21, true, false, "Dropped 21 frames at frame 77 (within pass)"},
      {20, false, false, nullptr},
      {21, false, false, "Dropped 21 frames at frame 77 (without vehicle)"},
  };
  // One service runs the whole table and its clock does not move, so the four expected alerts also
  // show that this kind is not rate-limited.
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  for (const Case& c : cases) {
    const std::size_t before = m.sink->alerts().size();
    m->setDroppedFrames(77, c.dropped, c.withinPass, c.onLeave);
    const Alerts all = m.sink->alerts();
    const Alerts added(all.begin() + static_cast<long>(before), all.end());
    EXPECT_EQ(added, (c.text ? Alerts{{"BadPerformance", c.text}} : Alerts{})) << c.dropped;
  }
}

// A report of 0 counts as a good sample and 2 as a bad one; the entity's comment is the mean with
// three decimals.
TEST(CoreMonitoring, LoopMeanGoesBadBelowHalfASampleOfTheCount) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  m->setLastPassInductionLoop(0);
  EXPECT_EQ(m.shown("loop"), (Shown{"normal", "none", "1.000"}));
  // One bad pass among five good ones: the mean sits below the warning threshold.
  std::vector<Shown> seen;
  for (int pass = 0; pass < 60; ++pass) {
    m.advance(std::chrono::seconds(1));
    m->setLastPassInductionLoop(2);
    seen.push_back(m.shown("loop"));
  }
  EXPECT_EQ(seen[0].state, "occasionally_bad");
  // The mean drops below 0.01 = 0.5 / 50 only once the good sample has left the filter.
  for (int pass = 0; pass < 49; ++pass) EXPECT_EQ(seen[pass].state, "occasionally_bad") << pass;
  // After 49 bad passes the 50 samples still include the good one, giving 1/50 = 0.02, which is
  // above 0.01. The fiftieth bad pass, index 49, pushes it out and the mean becomes 0.
  EXPECT_EQ(seen[49], (Shown{"bad", "malfunction", "0.000"}));
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  m->setLastPassInductionLoop(3);
  EXPECT_EQ(log.messages(mxlog::TRACE), std::vector<std::string>{"setLastPassInductionLoop(3)"});
}

// Up to and including 60000 ms a miss is still judged by its offsets, so 15 gives shifted; one
// millisecond later not_found wins over the shift. The span is measured on the steady clock, but
// the warning shows the wall-clock time of the last find.
TEST(CoreMonitoring, ShieldNotFoundAfterSixtySecondsOnTheMonotonicClock) {
  struct Case {
    std::chrono::milliseconds missing;
    bool recognition;
    int offset;
    Shown shield;
    bool warned;
  };
  const std::string stamp = "Shield not found for too long (last found 20260329T023005.000250)";
  const std::vector<Case> cases = {
      {std::chrono::milliseconds(60000), true, 0, {"normal", "none", ""}, false},
      {std::chrono::milliseconds(60000), true, 15, {"shifted", "warning", ""}, false},
      {std::chrono::milliseconds(60001), true, 15, {"not_found", "malfunction", ""}, true},
      {std::chrono::milliseconds(60001), false, 0, {"not_found_inactive", "none", ""}, true},
  };
  for (const Case& c : cases) {
    Monitored m;
    ASSERT_EQ(m.init(), 0);
    m->setShieldShift(true, 0, 0, 0);
    // The switch only chooses between not_found and not_found_inactive; the warning is logged and
    // the shield stops being good either way.
    m.recognizer->recognition = c.recognition;
    m.advance(c.missing);
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    m->setShieldShift(false, c.offset, 0, 0);
    EXPECT_EQ(m.shown("shield"), c.shield) << c.missing.count();
    EXPECT_EQ(m->isShieldGood(), !c.warned);
    EXPECT_EQ(log.messages(mxlog::WARNING), c.warned ? std::vector<std::string>{stamp} : std::vector<std::string>{});
    if (c.warned) {  // repeated on every further report
      m->setShieldShift(false, 0, 0, 0);
      EXPECT_EQ(log.messages(mxlog::WARNING).size(), 2u);
    }
  }
}

// The notification and the recognizer's own switch are separate inputs. After a notification of
// off, a miss leaves not_found in place; after one of on, the next miss goes by the switch and
// picks the inactive state.
TEST(CoreMonitoring, RecognitionSwitchedOffWhileNotFoundKeepsNotFound) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  m.advance(std::chrono::seconds(61));
  m->setShieldShift(false, 0, 0, 0);
  ASSERT_EQ(m.shown("shield").state, "not_found");
  m.recognizer->recognition = false;
  m->notifyRecognitionChanged(false);
  EXPECT_EQ(m.output->snapshots, 1);
  EXPECT_EQ(m.shown("fps").state, "undefined");
  EXPECT_EQ(m.shown("loop").state, "undefined");
  m->setShieldShift(false, 0, 0, 0);
  EXPECT_EQ(m.shown("shield").state, "not_found");
  m->notifyRecognitionChanged(true);
  m.recognizer->recognition = false;  // the switch itself still reads off
  m->setShieldShift(false, 0, 0, 0);
  EXPECT_EQ(m.shown("shield").state, "not_found_inactive");
}

// An offset of 15 already means shifted and 14 does not; -15 counts like 15. A nonzero cell count
// is enough by itself and adds the comment, whose 2N is literal text.
TEST(CoreMonitoring, ShieldShiftByOffsetsAndVerticalCells) {
  struct Case {
    int dx, dy, ny;
    Shown shield;
  };
  const std::vector<Case> cases = {
      {14, 0, 0, {"normal", "none", ""}},     {15, 0, 0, {"shifted", "warning", ""}},
      {0, -15, 0, {"shifted", "warning", ""}}, {-14, 14, 0, {"normal", "none", ""}},
      {0, 0, 1, {"shifted", "warning", "shifted vertically by 2N cells"}},
      {0, 0, -2, {"shifted", "warning", "shifted vertically by 2N cells"}},
      {3, 3, 0, {"normal", "none", ""}},  // the comment goes with the shift
  };
  // Shared by all rows, so that the last one can show the earlier comment being cleared.
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  for (const Case& c : cases) {
    m->setShieldShift(true, c.dx, c.dy, c.ny);
    EXPECT_EQ(m.shown("shield"), c.shield) << c.dx << " " << c.dy << " " << c.ny;
    // A shifted shield is still good; only one missing for too long is not.
    EXPECT_TRUE(m->isShieldGood());
  }
}

// Exactly 60 seconds is still normal, one millisecond more is not. With recognition off the state
// is the inactive one and the message drops from warning to debug.
TEST(CoreMonitoring, ShieldOverexposedAfterSixtySeconds) {
  const std::string stamp = "Shield overexposed for too long (last normal 20260329T023005.000250)";
  for (const bool recognition : {true, false}) {
    Monitored m;
    ASSERT_EQ(m.init(), 0);
    m.recognizer->recognition = recognition;
    m->setShieldOverexposure(false);
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    m.advance(std::chrono::seconds(60));
    m->setShieldOverexposure(true);
    EXPECT_EQ(m.shown("shield_image").state, "normal");
    m.advance(std::chrono::milliseconds(1));
    m->setShieldOverexposure(true);
    EXPECT_EQ(m.shown("shield_image").state, recognition ? "overexposed" : "overexposed_inactive");
    EXPECT_EQ(log.messages(recognition ? mxlog::WARNING : mxlog::DEBUG), std::vector<std::string>{stamp});
    // A normal report restarts the span, so overexposure thirty seconds later is tolerated again.
    m->setShieldOverexposure(false);
    m.advance(std::chrono::seconds(30));
    m->setShieldOverexposure(true);
    EXPECT_EQ(m.shown("shield_image").state, "normal");
  }
}

TEST(CoreMonitoring, StorageStatesAndComments) {
  struct Case {
    int state;
    Shown shown;
  };
  const std::vector<Case> cases = {
      {1, {"normal", "none", "900 MB"}},       {2, {"low", "warning", "900 MB"}},
      {3, {"insufficient", "malfunction", "900 MB"}}, {0, {"cant_measure", "critical", ""}},
      {7, {"cant_measure", "critical", "900 MB"}},  // only the comment changes
  };
  // One service for all rows: 7 is not a known code and keeps the state set by the row before, so
  // it must stay after the row for 0.
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  for (const Case& c : cases) {
    m->setStorageSpace(c.state, 900);
    m->setAltStorageSpace(c.state, 900);
    EXPECT_EQ(m.shown("storage_space"), c.shown) << c.state;
    EXPECT_EQ(m.shown("alt_storage_space"), c.shown) << c.state;
  }
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  m->setAltStorageSpace(2, 12);
  EXPECT_EQ(log.messages(mxlog::TRACE), std::vector<std::string>{"setAltStorageSpace(2, 12)"});
}

// The service remembers the last overflow value and ignores a repeat, without even a trace line.
// resetStates clears the entity but not that memory, so the image stays undefined until a
// different value arrives.
TEST(CoreMonitoring, OverflowReportedTwiceChangesNothingAlsoAfterReset) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  m->setCameraAdjustmentOverflow(2);
  EXPECT_EQ(m.shown("image").state, "overexposure");
  m->setCameraAdjustmentOverflow(2);
  m->resetStates();
  EXPECT_EQ(m.shown("image").state, "undefined");
  m->setCameraAdjustmentOverflow(2);
  EXPECT_EQ(m.shown("image").state, "undefined");
  EXPECT_EQ(log.messages(mxlog::TRACE), std::vector<std::string>{"setCameraAdjustmentOverflow(2)"});
  m.recognizer->recognition = false;
  m->setCameraAdjustmentOverflow(-1);
  EXPECT_EQ(m.shown("image").state, "underexposure_inactive");
  m->setCameraAdjustmentOverflow(0);
  EXPECT_EQ(m.shown("image").state, "normal");
}

// A reset clears the storage state together with its comment, but keeps the sending service's
// failure and the result of the config check made in init.
TEST(CoreMonitoring, SendingServiceAndResetKeepTheirOwn) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  m->sendingServiceStateChanged(false);
  EXPECT_EQ(m.shown("sending_service"), (Shown{"failed", "malfunction", ""}));
  m->setStorageSpace(2, 10);
  m->resetStates();
  EXPECT_EQ(m.shown("sending_service").state, "failed");
  EXPECT_EQ(m.shown("config").state, "normal");
  EXPECT_EQ(m.shown("storage_space"), (Shown{"undefined", "none", ""}));
  m->sendingServiceStateChanged(true);
  EXPECT_EQ(m.shown("sending_service").state, "normal");
}

// With no recognizer to ask, recognition is taken to be on, so the plain overexposure is set and
// not the inactive one.
TEST(CoreMonitoring, MissingPipelineCountsAsActive) {
  Monitored m;
  ASSERT_EQ(m.init(), 0);
  // Removed after init, and still noticed: the lookup happens when a report comes in.
  ASSERT_TRUE(m.tree.root()->unregisterObject("vp"));
  tro_test::ScopedLogCapture log("CoreMonitoringService");
  m->setCameraAdjustmentOverflow(1);
  EXPECT_EQ(m.shown("image").state, "overexposure");
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"VideoProcessor not found"});
}

}  // namespace
