// The axes against core-sims (real processes with the core's rules), checked on the switches each
// core-sim logged and on the records the axis wrote, with the lane's clock standing still.
#include "lanehub/axis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "core_scheduler/scheduler.h"
#include "lanehub/test/lane-test-support.h"

namespace core_interface {
namespace {

using lanehub_test::decisions;
using lanehub_test::ScopedLogCapture;
using lanehub_test::SetsLog;
using lanehub_test::SimCore;
using lanehub_test::TestClock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tro::core_scheduler::Scheduler;

// A scheduler with manual turn-on times: the pre axis's left core from 06:00, its right core from
// 18:00 (so right from midnight); the post axis left all day.
class ManualScheduler {
 public:
  ManualScheduler() {
    settings_.set("core_scheduler.method", "manual")
        .set("core_scheduler.manual.pre.left-on", "06:00")
        .set("core_scheduler.manual.pre.right-on", "18:00")
        .set("core_scheduler.manual.post.left-on", "00:00");
    scheduler_ = std::make_unique<Scheduler>(settings_.scheduler());
    scheduler_->strategy = tro::core_scheduler::choose_switching_strategy(scheduler_->props);
    EXPECT_TRUE(scheduler_->reload_params());
  }
  Scheduler* get() { return scheduler_.get(); }

 private:
  lanehub_test::LaneSettings settings_;
  std::unique_ptr<Scheduler> scheduler_;
};

// A two-core pre axis over two core-sims started in the given modes.
struct TwoCores {
  TwoCores(const char* left_mode, const char* right_mode, CoreState::Mode passive) {
    left.start(left_mode);
    right.start(right_mode);
    axis = std::make_unique<DoubleCoreAxis>(scheduler.get(), Axis::PRE, left.address(), right.address(), passive);
  }

  TestClock clock;
  ManualScheduler scheduler;
  SimCore left{"pre", "left"};
  SimCore right{"pre", "right"};
  SetsLog sets{{&left, &right}};
  std::unique_ptr<DoubleCoreAxis> axis;
};

constexpr const char* kLeftActive = "left recognitionEnabled=true";
constexpr const char* kLeftEnabled = "left enabled=true";
constexpr const char* kLeftDisabled = "left enabled=false";
constexpr const char* kLeftOff = "left recognitionEnabled=false";
constexpr const char* kRightActive = "right recognitionEnabled=true";
constexpr const char* kRightEnabled = "right enabled=true";
constexpr const char* kRightOff = "right recognitionEnabled=false";
constexpr const char* kRightDisabled = "right enabled=false";

TEST(AxisRole, Texts) {
  EXPECT_STREQ(Axis::role_to_str(Axis::PRE), "pre");
  EXPECT_STREQ(Axis::role_to_str(Axis::POST), "post");
  EXPECT_STREQ(Axis::role_to_str(static_cast<Axis::Role>(2)), "unknown_axis_role");
  std::ostringstream out;
  out << Axis::POST;
  EXPECT_EQ(out.str(), "post");
}

// Passive mode sleep, right active and left asleep, the schedule choosing left at 10:00. A pass
// holds the switch up on the side planned active, and on the side planned passive while that
// core is ready; the held switch goes ahead, unscheduled, in the first cycle without a pass.
TEST(DoubleCoreAxis, ScheduledSwitchAndItsPostponement) {
  struct Row {
    const char* name;
    const char* left_state;
    const char* right_state;
    std::vector<std::string> first_records;
  };
  const std::string scheduled = "INFO Scheduled switching preclassifier from right to left";
  const std::string on_active =
      "WARNING Switching postponed because pass is in progress on the side planned to be active";
  const std::string on_passive =
      "WARNING Switching postponed because pass is in progress on the side planned to be passive";
  const Row rows[] = {
      {"no pass", "", "", {scheduled}},
      {"pass on the passive side", "", "passInProgress=true", {scheduled, on_passive}},
      {"pass on the passive side, not ready", "", "passInProgress=true&coreReady=false", {scheduled}},
      {"pass on the active side", "passInProgress=0", "", {scheduled, on_active}},
      {"pass on both sides", "passInProgress=true", "passInProgress=true", {scheduled, on_active}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedLogCapture log("core_interface");
    TwoCores cores("sleep", "active", CoreState::SLEEP);
    EXPECT_THAT(log.take(), ElementsAre("INFO Passive pre core mode: sleep"));
    cores.clock.set_local("2025-01-15 10:00:00");
    if (*row.left_state) cores.left.state(row.left_state);
    if (*row.right_state) cores.right.state(row.right_state);

    EXPECT_TRUE(cores.axis->check());
    EXPECT_EQ(decisions(log.take()), row.first_records);
    const bool postponed = row.first_records.size() > 1;
    if (postponed) {
      EXPECT_THAT(cores.sets.take(), IsEmpty());
      cores.left.state("passInProgress=false");
      cores.right.state("passInProgress=false");
      EXPECT_FALSE(cores.axis->check());
      EXPECT_THAT(decisions(log.take()), ElementsAre("WARNING Unscheduled switching preclassifier from right to left"));
    }
    // The core planned active goes first, then the other is put to sleep.
    EXPECT_THAT(cores.sets.take(), ElementsAre(kLeftActive, kLeftEnabled, kRightOff, kRightDisabled));

    EXPECT_FALSE(cores.axis->check());
    EXPECT_THAT(decisions(log.take()), IsEmpty());
    EXPECT_THAT(cores.sets.take(), IsEmpty());
  }
}

// A schedule whose first switch point is later than the time of day plans its initial core; the
// next switch point is a new planned side, and a core restarted by hand into the wrong mode is
// put back with an unscheduled switch.
TEST(DoubleCoreAxis, FollowsTheDayAndCorrectsACoreRestartedInTheWrongMode) {
  ScopedLogCapture log("core_interface");
  TwoCores cores("active", "sleep", CoreState::SLEEP);
  log.take();
  cores.clock.set_local("2025-01-15 03:00:00");
  {
    std::lock_guard<std::recursive_mutex> guard(cores.scheduler.get()->mutex);
    ASSERT_EQ(cores.scheduler.get()->pre_schedule.initial_core, tro::core_scheduler::Schedule::RIGHT);
  }
  EXPECT_TRUE(cores.axis->check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("INFO Scheduled switching preclassifier from left to right"));
  EXPECT_THAT(cores.sets.take(), ElementsAre(kRightActive, kRightEnabled, kLeftOff, kLeftDisabled));

  cores.clock.set_local("2025-01-15 05:59:59");
  EXPECT_FALSE(cores.axis->check());
  EXPECT_THAT(cores.sets.take(), IsEmpty());

  cores.clock.set_local("2025-01-15 06:00:00");
  EXPECT_TRUE(cores.axis->check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("INFO Scheduled switching preclassifier from right to left"));
  EXPECT_THAT(cores.sets.take(), ElementsAre(kLeftActive, kLeftEnabled, kRightOff, kRightDisabled));

  cores.right.kill();
  cores.right.start("active");
  EXPECT_FALSE(cores.axis->check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("WARNING Unscheduled switching preclassifier from right to left"));
  EXPECT_THAT(cores.sets.take(), ElementsAre(kRightOff, kRightDisabled));

  EXPECT_FALSE(cores.axis->check());
  EXPECT_THAT(decisions(log.take()), IsEmpty());
  EXPECT_THAT(cores.sets.take(), IsEmpty());
}

// Passive mode standby: both cores are kept enabled, and the readiness decides before the
// schedule does (which plans left at 10:00).
TEST(DoubleCoreAxis, StandbyReadiness) {
  struct Row {
    const char* name;
    const char* left_mode;
    const char* right_mode;
    const char* left_state;
    const char* right_state;
    bool changed;
    std::vector<std::string> records;
    std::vector<std::string> sets;
  };
  const Row rows[] = {
      {"only right ready",
       "active",
       "standby",
       "coreReady=false",
       "",
       false,
       {"WARNING Only right core ready on axis pre", "WARNING Unscheduled switching preclassifier from left to right"},
       {kRightActive, kRightEnabled, kLeftOff, kLeftEnabled}},
      {"only left ready", "standby", "active", "", "coreReady=no",
       false,
       {"WARNING Only left core ready on axis pre", "WARNING Unscheduled switching preclassifier from right to left"},
       {kLeftActive, kLeftEnabled, kRightOff, kRightEnabled}},
      {"none ready", "standby", "active", "coreReady=false", "coreReady=TRUE",
       false,
       {"CRITICAL No ready cores on axis pre"},
       {}},
      // A sleeping core is enabled first; the switch then finds it still asleep and puts it in
      // standby.
      {"both ready, the passive one asleep", "active", "sleep", "", "",
       true,
       {"INFO Scheduled switching preclassifier from right to left"},
       {kRightEnabled, kRightOff, kRightEnabled}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedLogCapture log("core_interface");
    TwoCores cores(row.left_mode, row.right_mode, CoreState::STANDBY);
    EXPECT_THAT(log.take(), ElementsAre("INFO Passive pre core mode: standby"));
    cores.clock.set_local("2025-01-15 10:00:00");
    if (*row.left_state) cores.left.state(row.left_state);
    if (*row.right_state) cores.right.state(row.right_state);
    EXPECT_EQ(cores.axis->check(), row.changed);
    EXPECT_EQ(decisions(log.take()), row.records);
    EXPECT_EQ(cores.sets.take(), row.sets);
  }
}

// The readiness test cuts the check short before the schedule is looked at, so the first check
// with both cores ready is the first scheduled one and reports a change.
TEST(DoubleCoreAxis, TheFirstScheduledCheckAfterAReadinessSpellIsAChange) {
  ScopedLogCapture log("core_interface");
  TwoCores cores("active", "standby", CoreState::STANDBY);
  cores.clock.set_local("2025-01-15 10:00:00");
  cores.left.state("coreReady=false");
  EXPECT_FALSE(cores.axis->check());
  cores.left.state("coreReady=true");
  log.take();
  EXPECT_TRUE(cores.axis->check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("INFO Scheduled switching preclassifier from right to left"));
  EXPECT_THAT(cores.sets.take(), ElementsAre(kRightActive, kRightEnabled, kLeftOff, kLeftEnabled, kLeftActive,
                                             kLeftEnabled, kRightOff, kRightEnabled));
  EXPECT_FALSE(cores.axis->check());
}

// A core that is alone up is made active whatever the schedule says; once active, nothing more.
TEST(DoubleCoreAxis, ALoneCoreUpIsMadeActive) {
  ScopedLogCapture log("core_interface");
  TestClock clock;
  clock.set_local("2025-01-15 10:00:00");
  ManualScheduler scheduler;
  SimCore left{"pre", "left"};
  SimCore right{"pre", "right"};
  left.leave_down();
  right.start("standby");
  SetsLog sets{{&left, &right}};
  DoubleCoreAxis axis(scheduler.get(), Axis::PRE, left.address(), right.address(), CoreState::SLEEP);
  log.take();

  EXPECT_TRUE(axis.check());
  EXPECT_THAT(decisions(log.take()),
              ElementsAre("CRITICAL pre left core is down",
                          "WARNING The only pre core (right) is not in active mode. Trying to activate it..."));
  EXPECT_THAT(sets.take(), ElementsAre(kRightActive, kRightEnabled));
  EXPECT_FALSE(axis.check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("CRITICAL pre left core is down"));
  EXPECT_EQ(axis.get_active_core(), axis.get_cores()[1]);

  right.kill();
  EXPECT_FALSE(axis.check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("CRITICAL All pre cores are down"));
  EXPECT_EQ(axis.get_active_core(), nullptr);
}

TEST(SingleCoreAxis, KeepsItsCoreActive) {
  ScopedLogCapture log("core_interface");
  TestClock clock;
  ManualScheduler scheduler;
  SimCore right{"post", "right"};
  right.start("sleep");
  SetsLog sets{{&right}};
  SingleCoreAxis axis(scheduler.get(), Axis::POST, Core::RIGHT, right.address());
  EXPECT_EQ(axis.get_active_core(), nullptr);

  EXPECT_TRUE(axis.check());
  EXPECT_THAT(decisions(log.take()),
              ElementsAre("WARNING The only post core (right) is not in active mode. Trying to activate it..."));
  EXPECT_THAT(sets.take(), ElementsAre(kRightActive, kRightEnabled));
  EXPECT_FALSE(axis.check());
  EXPECT_THAT(decisions(log.take()), IsEmpty());
  EXPECT_EQ(axis.get_active_core(), axis.get_cores()[0]);

  right.kill();
  EXPECT_FALSE(axis.check());
  EXPECT_THAT(decisions(log.take()), ElementsAre("CRITICAL The only post core (right) is down"));
}

TEST(DoubleCoreAxis, WithoutACachedScheduleTheCheckThrows) {
  TwoCores cores("active", "sleep", CoreState::SLEEP);
  {
    std::lock_guard<std::recursive_mutex> guard(cores.scheduler.get()->mutex);
    cores.scheduler.get()->schedule_date = boost::gregorian::date(boost::gregorian::not_a_date_time);
  }
  try {
    cores.axis->check();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Current date not set");
  }
  EXPECT_THAT(cores.sets.take(), IsEmpty());
}

std::string description(const Axis& axis) {
  pugi::xml_document document;
  axis.thread_safe_get_xml_description(document.append_child("x"));
  // The cores' poll times come from the system clock.
  static const std::regex polled(R"re(( role="(left|right)"[^/]*) updated="\d{8}T\d{6}(\.\d{6})?")re");
  return std::regex_replace(lanehub_test::xml_text(document.first_child()), polled, "$1 updated=\"T\"");
}

TEST(DoubleCoreAxis, Description) {
  TwoCores cores("active", "sleep", CoreState::SLEEP);
  const std::string left = "127.0.0.1:" + std::to_string(cores.left.port());
  const std::string right = "127.0.0.1:" + std::to_string(cores.right.port());
  EXPECT_EQ(description(*cores.axis), "<axis type=\"double_core\" role=\"pre\" updated=\"never\">"
                                      "<core role=\"left\" address=\"" + left + "\" status=\"unknown\" updated=\"never\"/>"
                                      "<core role=\"right\" address=\"" + right + "\" status=\"unknown\" updated=\"never\"/>"
                                      "</axis>");
  cores.clock.set_local("2025-01-15 10:00:00");
  cores.axis->check();
  cores.clock.set_local("2025-01-15 10:00:01");
  cores.axis->check();
  EXPECT_EQ(description(*cores.axis),
            "<axis type=\"double_core\" role=\"pre\" updated=\"20250115T100001\">"
            "<core role=\"left\" address=\"" + left + "\" status=\"up\" mode=\"active\" camera_serial_number=\"SIM-pre-left\" updated=\"T\"/>"
            "<core role=\"right\" address=\"" + right + "\" status=\"up\" mode=\"sleep\" camera_serial_number=\"SIM-pre-right\" updated=\"T\"/>"
            "</axis>");
}

TEST(SingleCoreAxis, Description) {
  TestClock clock;
  ManualScheduler scheduler;
  SingleCoreAxis axis(scheduler.get(), Axis::POST, Core::LEFT, CoreAddress{"10.1.2.3", 7081});
  EXPECT_EQ(description(axis), "<axis type=\"single_core\" role=\"post\" updated=\"never\">"
                               "<core role=\"left\" address=\"10.1.2.3:7081\" status=\"unknown\" updated=\"never\"/>"
                               "</axis>");
}

// The loop state reaches the cores that are up; termination goes to every core, in list order.
TEST(DoubleCoreAxis, LoopStateAndTermination) {
  TwoCores cores("active", "sleep", CoreState::SLEEP);
  cores.clock.set_local("2025-01-15 10:00:00");
  cores.axis->send_induction_loop_state(true);  // nothing polled yet: nobody counts as up
  EXPECT_EQ(cores.left.get("inductionLoop"), "0");
  cores.axis->check();
  cores.axis->send_induction_loop_state(true);
  EXPECT_EQ(cores.left.get("inductionLoop"), "1");
  EXPECT_EQ(cores.right.get("inductionLoop"), "1");
  cores.axis->send_induction_loop_state(false);
  EXPECT_EQ(cores.left.get("inductionLoop"), "0");
  EXPECT_EQ(cores.right.get("inductionLoop"), "0");

  cores.sets.take();
  cores.axis->request_terminate();
  EXPECT_THAT(cores.sets.take(), ElementsAre("left terminate=true", "right terminate=true"));
}

// The axis's monitoring element nests its cores' in list order and takes the worst importance.
TEST(DoubleCoreAxis, MonitoringNestsTheCores) {
  TwoCores cores("active", "sleep", CoreState::SLEEP);
  cores.clock.set_local("2025-01-15 10:00:00");
  cores.right.kill();
  cores.axis->check();
  pugi::xml_document document;
  const pugi::xml_node element = cores.axis->collect(document);
  EXPECT_STREQ(element.name(), "entity");
  EXPECT_STREQ(element.attribute("name").value(), "pre");
  EXPECT_EQ(element.attribute("importance").as_int(), 3);
  std::vector<std::string> children;
  for (const pugi::xml_node child : element.children()) children.push_back(child.attribute("name").value());
  EXPECT_THAT(children, ElementsAre("left", "right"));
  EXPECT_STREQ(element.last_child().attribute("state").value(), "down");
}

}  // namespace
}  // namespace core_interface
