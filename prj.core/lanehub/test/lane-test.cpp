// The lane model: built from a table of settings (no core needs to run for that), described before
// its first check, and checked against four core-sims and lc-sim for the lights it keeps.
#include "lanehub/lane.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core_scheduler/manual-switching-strategy.h"
#include "lanehub/lights.h"
#include "lanehub/test/lane-test-support.h"
#include "lanehub/test/lanehub-test-support.h"

namespace core_interface {
namespace {

using lanehub_test::decisions;
using lanehub_test::LaneSettings;
using lanehub_test::ScopedLogCapture;
using lanehub_test::SimCore;
using lanehub_test::TestClock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string axis_summary(const Axis& axis) {
  std::string text = Axis::role_to_str(axis.get_role());
  // The cast tells the two kinds of axis apart: it is null for an axis that is not a
  // DoubleCoreAxis, and that null also decides below whether a passive mode is printed.
  const auto* two = dynamic_cast<const DoubleCoreAxis*>(&axis);
  text += two != nullptr ? " double" : " single";
  for (const Core* core : axis.get_cores()) {
    text += std::string(" ") + Core::role_to_str(core->get_role()) + "=" + core->get_address().host + ":" +
            std::to_string(core->get_address().port);
  }
  // The passive mode is read through DoubleCoreAxis, so the text of a single axis ends after its
  // core: "pre single left=ab:7080".
  if (two != nullptr) text += std::string(" ") + CoreState::mode_to_str(two->get_passive_mode());
  return text;
}

// Joins both axes with " | ", the pre axis first. The expected strings in the table rely on this
// order and separator.
std::string lane_summary(const Lane& lane) {
  return axis_summary(*lane.get_pre_axis()) + " | " + axis_summary(*lane.get_post_axis());
}

// The lane built from the settings: its summary, or the exception's text.
std::string build(const LaneSettings& settings, std::string& error_type) {
  // The two specific types are caught ahead of std::runtime_error, since a handler for a base
  // class placed first would also take whatever derives from it. When the lane is built,
  // error_type is left as the caller passed it.
  try {
    // The lane lives just for this call. Its summary is returned as a string, so nothing refers to
    // the lane after it is gone.
    Lane lane(settings.dispatcher());
    return lane_summary(lane);
  } catch (const InitializationException& e) {
    error_type = "InitializationException";
    return e.what();
  } catch (const mxprops::PropsError& e) {
    error_type = "PropsError";
    return e.what();
  } catch (const std::runtime_error& e) {
    error_type = "runtime_error";
    return e.what();
  }
}

// What the post axis looks like when a row changes nothing of it. Rows about the pre axis append
// this text, so a pre setting that leaked into the post axis would fail them.
constexpr const char* kDefaultPost = "post double left=127.0.0.1:7081 right=127.0.0.1:7083 standby";

// Each row changes a few settings, builds a lane and compares three things: the summary or
// exception text, the exception's type, and the ERROR records. A new rule for hosts or ports needs
// a row here, not a new test.
TEST(LaneSettings, BuildsTheAxesOrRefuses) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    std::string result;
    const char* error_type;     // "" when the lane is built
    std::vector<std::string> records;  // of "core_interface" at ERROR (all of them when built with records)
  };
  // An InitializationException is expected to carry just this class name as its text. The reason,
  // such as the port that is out of range, is in the log, which is why the rows list records as
  // well.
  const std::string init_error = "core_interface::InitializationException";
  const Row rows[] = {
      {"defaults", {}, std::string("pre double left=127.0.0.1:7080 right=127.0.0.1:7082 standby | ") + kDefaultPost, "",
       {}},
      {"empty pre.right.host", {{"pre.right.host", ""}},
       std::string("pre single left=127.0.0.1:7080 | ") + kDefaultPost, "", {}},
      {"one-character post.host", {{"post.host", "x"}}, init_error, "InitializationException",
       {"ERROR Both post cores have empty address"}},
      {"pre.port for both pre cores", {{"pre.port", "9000"}},
       std::string("pre double left=127.0.0.1:9000 right=127.0.0.1:9000 standby | ") + kDefaultPost, "", {}},
      {"a side's port before the axis's", {{"pre.port", "9000"}, {"pre.left.port", "7100"}},
       std::string("pre double left=127.0.0.1:7100 right=127.0.0.1:9000 standby | ") + kDefaultPost, "", {}},
      {"a side's host before the axis's", {{"pre.host", "10.0.0.9"}, {"pre.left.host", "10.0.0.5"}},
       std::string("pre double left=10.0.0.5:7080 right=10.0.0.9:7082 standby | ") + kDefaultPost, "", {}},
      {"two characters make a host", {{"pre.host", ""}, {"pre.left.host", "ab"}},
       std::string("pre single left=ab:7080 | ") + kDefaultPost, "", {}},
      {"only the right post core", {{"post.left.host", "x"}},
       "pre double left=127.0.0.1:7080 right=127.0.0.1:7082 standby | post single right=127.0.0.1:7083", "", {}},
      {"empty pre.host", {{"pre.host", ""}}, init_error, "InitializationException",
       {"ERROR Both pre cores have empty address"}},
      {"passive sleep", {{"pre.passive-mode-is-sleep", " true "}, {"post.passive-mode-is-sleep", "1"}},
       "pre double left=127.0.0.1:7080 right=127.0.0.1:7082 sleep | post double left=127.0.0.1:7081 "
       "right=127.0.0.1:7083 sleep",
       "", {}},
      {"passive standby", {{"pre.passive-mode-is-sleep", "0"}, {"post.passive-mode-is-sleep", "yes"}},
       std::string("pre double left=127.0.0.1:7080 right=127.0.0.1:7082 standby | ") + kDefaultPost, "", {}},
      {"highest port", {{"post.right.port", "65535"}, {"post.left.port", "1"}},
       "pre double left=127.0.0.1:7080 right=127.0.0.1:7082 standby | post double left=127.0.0.1:1 "
       "right=127.0.0.1:65535 standby",
       "", {}},
      {"a side's port above 16 bits", {{"pre.left.port", "70000"}}, init_error, "InitializationException",
       {"ERROR Port 70000 of dispatcher.pre.left.port is outside 1-65535"}},
      {"an axis's port 0", {{"post.port", "0"}}, init_error, "InitializationException",
       {"ERROR Port 0 of dispatcher.post.port is outside 1-65535"}},
      {"a negative port", {{"pre.right.port", "-1"}}, init_error, "InitializationException",
       {"ERROR Port -1 of dispatcher.pre.right.port is outside 1-65535"}},
      {"a port that is no number", {{"pre.port", "90a"}}, "Bad format dispatcher.pre.port", "PropsError", {}},
      {"an interval that is no number", {{"lights-check-interval-s", "2m"}},
       "Bad format dispatcher.lights-check-interval-s", "PropsError", {}},
      {"no switching method", {{"core_scheduler.method", nullptr}},
       "Undefined property: dispatcher.core_scheduler.method", "PropsError", {}},
      {"an unknown switching method", {{"core_scheduler.method", "Manual"}}, "Unable to create switching strategy",
       "runtime_error", {}},
      {"switching parameters that do not load", {{"core_scheduler.manual.pre.left-on", "6 o'clock"}},
       "Unable to initialize switching strategy", "runtime_error", {}},
  };
  // One clock serves all rows, so each lane is built at the same local time and no result depends
  // on the day the test runs.
  TestClock clock;
  clock.set_local("2025-01-15 10:00:00");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LaneSettings settings;
    // Both axes get a switching time first, so that a row about hosts or ports has a schedule that
    // loads. The row's own settings come afterwards and replace these, as the row with "6 o'clock"
    // needs.
    settings.set("core_scheduler.manual.pre.left-on", "06:00").set("core_scheduler.manual.post.left-on", "06:00");
    bool method_set = true;
    for (const auto& [key, value] : row.settings) {
      // A null value is a mark, not a setting: it stops the default method below from being filled
      // in. The key beside it is not looked at, so a null for another key would also drop the
      // method.
      if (value == nullptr) method_set = false;
      else settings.set(key, value);
    }
    // The default goes in just where the row gave no method. Without the getOptional() test the
    // row with "Manual" would be overwritten by "manual" and would build a lane instead of
    // failing.
    if (method_set && settings.dispatcher().getOptional<std::string>("core_scheduler.method") == boost::none)
      settings.set("core_scheduler.method", "manual");
    // Opened anew for each row and before the build, because the records wanted here are written
    // while the lane is constructed.
    ScopedLogCapture log("core_interface");
    std::string error_type;
    // build() fills error_type as it runs, so this comparison has to stay ahead of the one for the
    // type.
    EXPECT_EQ(build(settings, error_type), row.result);
    EXPECT_EQ(error_type, row.error_type);
    std::vector<std::string> errors = log.take();
    // Drops the lines that do not begin with "ERROR", such as the INFO lines with the addresses,
    // which the next test checks by itself.
    std::erase_if(errors, [](const std::string& line) { return line.rfind("ERROR", 0) != 0; });
    EXPECT_EQ(errors, row.records);
  }
}

// The pre axis has one core here, so it logs neither a right address nor a passive mode. The post
// axis has two and logs both addresses and then the mode.
TEST(LaneSettings, LogsTheAddressesAndPassiveModes) {
  // No time is set, so the clock stands at zero, the start of 1970 in UTC. The expected records
  // contain no time.
  TestClock clock;
  LaneSettings settings;
  settings.set("core_scheduler.method", "manual")
      .set("core_scheduler.manual.pre.left-on", "06:00")
      .set("core_scheduler.manual.post.left-on", "06:00")
      .set("pre.right.host", "")
      .set("post.passive-mode-is-sleep", "true");
  ScopedLogCapture log("core_interface");
  Lane lane(settings.dispatcher());
  EXPECT_THAT(log.take(), ElementsAre("INFO pre left address: 127.0.0.1:7080", "INFO post left address: 127.0.0.1:7081",
                                      "INFO post right address: 127.0.0.1:7083", "INFO Passive post core mode: sleep"));
}

// No core-sim is started and check() is not called, so the "unknown" and "never" values are what a
// lane holds straight after construction.
TEST(Lane, DescriptionBeforeTheFirstCheck) {
  TestClock clock;
  clock.set_local("2025-01-15 10:00:00");
  LaneSettings settings;
  settings.set("core_scheduler.method", "manual")
      .set("core_scheduler.manual.pre.left-on", "07:12")
      .set("core_scheduler.manual.pre.right-on", "18:40")
      .set("core_scheduler.manual.post.left-on", "06:00")
      .set("post.right.host", "");
  const Lane lane(settings.dispatcher());
  pugi::xml_document document;
  // The node passed in is renamed: it goes in as "x", and the first child of the document is then
  // "cores".
  lane.thread_safe_get_xml_description(document.append_child("x"));
  const pugi::xml_node cores = document.first_child();
  EXPECT_STREQ(cores.name(), "cores");
  EXPECT_STREQ(cores.attribute("updated").value(), "never");
  const std::string text = lanehub_test::xml_text(cores);
  // The scheduler's part is cut out and put back into the expected text, so the comparison below
  // fixes its place ahead of the axes but not its content. That content is checked separately
  // further down.
  const std::string scheduler_text = lanehub_test::xml_text(cores.child("scheduler"));
  EXPECT_EQ(text, "<cores updated=\"never\">" + scheduler_text +
                      "<axis type=\"double_core\" role=\"pre\" updated=\"never\">"
                      "<core role=\"left\" address=\"127.0.0.1:7080\" status=\"unknown\" updated=\"never\"/>"
                      "<core role=\"right\" address=\"127.0.0.1:7082\" status=\"unknown\" updated=\"never\"/></axis>"
                      "<axis type=\"single_core\" role=\"post\" updated=\"never\">"
                      "<core role=\"left\" address=\"127.0.0.1:7081\" status=\"unknown\" updated=\"never\"/></axis>"
                      "</cores>");
  std::vector<std::string> parts;
  for (const pugi::xml_node child : cores.child("scheduler").children()) parts.push_back(child.name());
  EXPECT_THAT(parts, ElementsAre("method", "pre", "post"));
  EXPECT_STREQ(cores.child("scheduler").child("method").attribute("name").value(), "manual");
  // The day begins with the core of its last switch: right takes over at 18:40 and stays until
  // left comes on at 07:12, hence initial_core="right" although it is 10:00. Times given as
  // "07:12" come out with seconds.
  EXPECT_EQ(lanehub_test::xml_text(cores.child("scheduler").child("pre")),
            "<pre initial_core=\"right\"><left on=\"07:12:00\"/><right on=\"18:40:00\"/></pre>");
}

// Four core-sims: pre right and post left active, as the schedule plans at 10:00 (the pre axis's
// right core from 06:00, its left from 18:00; the post axis's left all day); passive cores sleep.
struct FourCores {
  explicit FourCores(const std::vector<std::string>& lc_options = {}, const char* interval = nullptr)
      : lc(lc_options) {
    // The sims start before the settings are filled in, because each one gets its free port on its
    // first start and the lane has to be given those ports.
    pre_left.start("sleep");
    pre_right.start("active");
    post_left.start("active");
    post_right.start("sleep");
    settings.set("core_scheduler.method", "manual")
        .set("core_scheduler.manual.pre.right-on", "06:00")
        .set("core_scheduler.manual.pre.left-on", "18:00")
        .set("core_scheduler.manual.post.left-on", "00:00")
        .set("pre.passive-mode-is-sleep", "true")
        .set("post.passive-mode-is-sleep", "true")
        .set("pre.left.port", std::to_string(pre_left.port()))
        .set("pre.right.port", std::to_string(pre_right.port()))
        .set("post.left.port", std::to_string(post_left.port()))
        .set("post.right.port", std::to_string(post_right.port()));
    // With a null interval the lane keeps its own default, which the first lights test below shows
    // to be 120 seconds.
    if (interval != nullptr) settings.set("lights-check-interval-s", interval);
    clock.set_local("2025-01-15 10:00:00");
    // Built after the clock is set and the ports are known, so the lane starts from 10:00 on
    // 2025-01-15 and addresses the running sims.
    lane = std::make_unique<Lane>(settings.dispatcher());
    controller.setLaneControllerSocket(lc.socket());
    controller.init();
  }

  // The SetLights queries sent since the last call, once `count` of them have arrived in all.
  std::vector<std::string> lights(std::size_t count) {
    // The count is a total since the fixture was made, not the number of new queries: lights(4)
    // after lights(2) waits for four and returns the last two.
    EXPECT_TRUE(lc.waitForQueries(count, 10000, "SetLights"));
    std::vector<std::string> all = lc.queries("SetLights");
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
    // Everything read counts as seen, including queries beyond the count. An unexpected extra one
    // is therefore returned as well and fails the caller's ElementsAre.
    seen = all.size();
    return fresh;
  }

  // Time moves before the check, so the check sees the new time. A step of zero checks at the
  // present time.
  void step(std::chrono::microseconds by) {
    clock.advance(by);
    lane->check(&controller);
  }

  // Members are destroyed in reverse order, so the lane goes before the sims it talks to, and the
  // test clock outlasts them all. Keep the clock first and the lane after the sims.
  TestClock clock;
  lanehub_test::LcSim lc;
  SimCore pre_left{"pre", "left"};
  SimCore pre_right{"pre", "right"};
  SimCore post_left{"post", "left"};
  SimCore post_right{"post", "right"};
  LaneSettings settings;
  std::unique_ptr<Lane> lane;
  tro::dispatcher::LaneController controller;
  std::size_t seen = 0;
};

// The expected queries name one axis each; 1 stands for its right core being active and 0 for its
// left.
constexpr const char* kPreRight = "version=1&op=SetLights&preClassSpotRight=1";
constexpr const char* kPreLeft = "version=1&op=SetLights&preClassSpotRight=0";
constexpr const char* kPostLeft = "version=1&op=SetLights&postClassSpotRight=0";

TEST(LaneLights, FirstCheckThenEveryIntervalAndAfterASwitch) {
  using std::chrono::seconds;
  FourCores lane;
  ScopedLogCapture log("core_interface");
  // No lights have been sent yet, so the first check sends them without any time having passed.
  lane.step(seconds(0));
  EXPECT_THAT(lane.lights(2), ElementsAre(kPreRight, kPostLeft));
  EXPECT_THAT(decisions(log.take()), ElementsAre("DEBUG Lights control supported, ensuring correct lights"));

  lane.step(seconds(1));
  lane.step(seconds(119));  // 120 s since the lights: not yet more than the interval
  EXPECT_THAT(decisions(log.take()), IsEmpty());
  // The interval has to be exceeded, not just reached: nothing goes out at 120 s, but it does at
  // 120 s and one microsecond.
  lane.step(std::chrono::microseconds(1));
  EXPECT_THAT(lane.lights(4), ElementsAre(kPreRight, kPostLeft));

  // 18:00: the pre axis switches to its left core. The check that asks for it sends the lights
  // from the poll before the switch; the next poll sees the left core active, and the lights follow.
  lane.clock.set_local("2025-01-15 18:00:00");
  // Hours have passed since the last lights, so they are due in this check in any case. That is
  // why the old side is sent once more alongside the switch.
  lane.lane->check(&lane.controller);
  EXPECT_THAT(lane.lights(6), ElementsAre(kPreRight, kPostLeft));
  lane.step(seconds(1));
  EXPECT_THAT(lane.lights(8), ElementsAre(kPreLeft, kPostLeft));
  // One second after the lights that followed the switch nothing is due. The list below would hold
  // a further DEBUG line if this check had sent them.
  lane.step(seconds(1));
  EXPECT_THAT(decisions(log.take()),
              ElementsAre("DEBUG Lights control supported, ensuring correct lights",
                          "INFO Scheduled switching preclassifier from right to left",
                          "DEBUG Lights control supported, ensuring correct lights",
                          "DEBUG Lights control supported, ensuring correct lights"));
  // The last lights went out at 18:00:01 and it is now 18:02:03, which makes 122 s and is past the
  // interval. The left core is still the one named.
  lane.step(seconds(121));
  EXPECT_THAT(lane.lights(10), ElementsAre(kPreLeft, kPostLeft));
}

TEST(LaneLights, IntervalZeroMeansEveryCheckInWhichTimePassed) {
  FourCores lane({}, "0");
  lane.step(std::chrono::seconds(0));
  EXPECT_THAT(lane.lights(2), ElementsAre(kPreRight, kPostLeft));
  // More than zero is enough here, so a single microsecond makes the lights due again.
  lane.step(std::chrono::microseconds(1));
  EXPECT_THAT(lane.lights(4), ElementsAre(kPreRight, kPostLeft));
  lane.step(std::chrono::seconds(1));
  EXPECT_THAT(lane.lights(6), ElementsAre(kPreRight, kPostLeft));
}

TEST(LaneLights, AnAxisWithoutAnActiveCoreGetsAWarningAndNoRequest) {
  FourCores lane;
  // Killed before the first check, so the lane has never seen this core up and its first poll
  // already finds it down.
  lane.post_left.kill();
  ScopedLogCapture log("core_interface");
  lane.step(std::chrono::seconds(0));
  EXPECT_THAT(lane.lights(1), ElementsAre(kPreRight));
  EXPECT_THAT(decisions(log.take()),
              ElementsAre("CRITICAL post left core is down",
                          "WARNING The only post core (right) is not in active mode. Trying to activate it...",
                          "DEBUG Lights control supported, ensuring correct lights",
                          "WARNING No active core for axis post"));
  // The lone core is active in the next poll: its lights go out at once, not after the interval.
  lane.step(std::chrono::seconds(1));
  // Three in all: one from the first check and two from this one. The pre axis is sent again too,
  // although its core did not change and just a second has passed.
  EXPECT_THAT(lane.lights(3), ElementsAre(kPreRight, "version=1&op=SetLights&postClassSpotRight=1"));
}

TEST(LaneLights, ALaneControllerWithoutSetLightsGetsNone) {
  FourCores lane({"--no-setlights"});
  ScopedLogCapture log("core_interface");
  // Three checks a second apart give three records, so support is looked at in each check and the
  // interval does not hold this record back.
  for (int check = 0; check < 3; ++check) lane.step(std::chrono::seconds(1));
  EXPECT_THAT(decisions(log.take()),
              ElementsAre("DEBUG Lights control not supported", "DEBUG Lights control not supported",
                          "DEBUG Lights control not supported"));
  EXPECT_THAT(lane.lc.queries(), IsEmpty());
}

TEST(LaneLights, WithoutALaneController) {
  FourCores lane;
  ScopedLogCapture log("core_interface");
  lane.lane->check(nullptr);
  EXPECT_THAT(decisions(log.take()), ElementsAre("DEBUG Lights control not supported"));
  EXPECT_FALSE(tro::dispatcher::is_lights_control_supported(nullptr));
  // A null controller is a permitted argument: the call returns a code instead of failing, and the
  // check above runs to its end with one record.
  EXPECT_EQ(tro::dispatcher::ensure_lights(nullptr, Axis::PRE, Core::RIGHT), 200000);
}

TEST(LaneLights, ARefusedRequestIsLogged) {
  FourCores lane;
  // The sim is told to refuse before the first check, so both requests of that check meet the
  // refusal.
  ASSERT_EQ(lane.lc.control("answer=status&code=5"), 0);
  ScopedLogCapture log("core_interface");
  lane.step(std::chrono::seconds(0));
  const std::vector<std::string> records = decisions(log.take());
  // Must be an ASSERT, as the lines below index the records. The first is the DEBUG line about
  // support; then comes one error per axis, so a refusal for pre does not keep post from being
  // tried.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].rfind("ERROR Failed to ensure lights for pre_right (200012): ", 0), 0u) << records[1];
  EXPECT_EQ(records[2].rfind("ERROR Failed to ensure lights for post_left (200012): ", 0), 0u) << records[2];
}

// A strategy that fails for every date after the one it was loaded on.
class FailingLaterStrategy : public tro::core_scheduler::ISwitchingStrategy {
 public:
  // Returning true reports the parameters as loaded, which leaves get_schedule() as the place
  // where this strategy fails.
  bool reload_params(const mxprops::PTree::ConstRef&) override { return true; }
  void get_schedule(tro::core_scheduler::Schedule&, tro::core_scheduler::Schedule&,
                    const boost::gregorian::date&) const override {
    // Thrown whatever the date. The test puts the strategy in after the schedule of the 15th is
    // cached, so the throw comes when the 16th is needed.
    throw std::runtime_error("no schedule for this date");
  }
  void get_xml_description(pugi::xml_node) const override {}
};

// A strategy's exception leaves the check before the axes and the lights; the cache stays.
TEST(Lane, AStrategyExceptionLeavesTheCheck) {
  FourCores lane;
  // This check fills what must survive the failure: the schedule of the 15th, the axes' state and
  // the "updated" time.
  lane.step(std::chrono::seconds(0));
  lane.lights(2);
  tro::core_scheduler::Scheduler& scheduler = lane.lane->get_scheduler();
  tro::core_scheduler::Schedule cached;
  {
    // The strategy is swapped and the schedule copied under the scheduler's own mutex. The braces
    // release it before the lane is described and checked.
    std::lock_guard<std::recursive_mutex> guard(scheduler.mutex);
    scheduler.strategy =
        tro::core_scheduler::close_switching_strategy_over_props(std::make_shared<FailingLaterStrategy>(), "manual");
    cached = scheduler.pre_schedule;
  }
  pugi::xml_document before;
  lane.lane->thread_safe_get_xml_description(before.append_child("x"));
  // The new date is what matters: the cached schedule is for the 15th, so the check has to ask the
  // strategy again.
  lane.clock.set_local("2025-01-16 10:05:00");
  EXPECT_THROW(lane.lane->check(&lane.controller), std::runtime_error);
  pugi::xml_document after;
  lane.lane->thread_safe_get_xml_description(after.append_child("x"));
  // Still the time of the first check; the check that threw did not stamp the lane with its own.
  EXPECT_STREQ(after.first_child().attribute("updated").value(), "20250115T100000");
  EXPECT_EQ(lanehub_test::xml_text(after.first_child().child("axis")),
            lanehub_test::xml_text(before.first_child().child("axis")));
  std::lock_guard<std::recursive_mutex> guard(scheduler.mutex);
  EXPECT_EQ(scheduler.pre_schedule, cached);
  EXPECT_EQ(scheduler.schedule_date, boost::gregorian::date(2025, 1, 15));
  // Still the two queries of the first check. A day has passed, so lights were long due, but the
  // exception came before them.
  EXPECT_EQ(lane.lc.queries("SetLights").size(), 2u);
}

// The request server's worker describes the lane and forwards the loop state while the
// supervision thread checks it: neither waits for the other beyond a lock's short hold.
TEST(Lane, DescribedWhileChecked) {
  FourCores lane;
  std::atomic<bool> done{false};
  std::atomic<int> described{0};
  // The worker captures by reference, so it must be joined while the fixture is alive. Each round
  // uses a document of its own, which leaves the lane as the object both threads work on.
  std::thread worker([&] {
    while (!done) {
      pugi::xml_document document;
      lane.lane->thread_safe_get_xml_description(document.append_child("x"));
      EXPECT_STREQ(document.first_child().name(), "cores");
      // The state alternates, true on even rounds and false on odd ones, so the call does not just
      // repeat one value.
      lane.lane->get_pre_axis()->send_induction_loop_state(described % 2 == 0);
      lane.lane->get_post_axis()->get_active_core();
      ++described;
    }
  });
  for (int check = 0; check < 20; ++check) lane.step(std::chrono::seconds(30));
  // Twenty checks may finish before the worker has run at all, so this waits for one full round.
  // As an EXPECT it does not leave the test on failure, which would destroy a thread that is still
  // joinable.
  EXPECT_TRUE(lanehub_test::waitFor([&] { return described > 0; }));
  done = true;
  worker.join();
  // Checks every 30 s from 10:00:30 to 10:10: lights at the first, then at 150 s past each.
  EXPECT_THAT(lane.lights(8), ::testing::SizeIs(8));
  // Lights go out at 10:00:30, 10:03:00, 10:05:30 and 10:08:00. At 120 s the interval is not yet
  // exceeded, so the next 30 s step sends them; four rounds of two queries make eight.
  EXPECT_EQ(lane.lc.queries("SetLights").size(), 8u);
}

TEST(Lane, TerminatesEveryCore) {
  FourCores lane;
  // The log's texts name the side but not the axis, so the order tells them apart: the first left
  // and right belong to pre, the second pair to post.
  lanehub_test::SetsLog sets{{&lane.pre_left, &lane.pre_right, &lane.post_left, &lane.post_right}};
  // Called without a check before it, so no poll is needed, and the two sleeping cores get the
  // request as well as the active ones.
  lane.lane->request_terminate();
  EXPECT_THAT(sets.take(), ElementsAre("left terminate=true", "right terminate=true", "left terminate=true",
                                       "right terminate=true"));
}

}  // namespace
}  // namespace core_interface
