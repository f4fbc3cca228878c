/*
 * Checks the clock, version and sending-service monitoring, mostly against four core-sim child
 * processes. The fixture starts the sims, builds the global lane objects from their ports and
 * polls the cores once, so that each case begins with known cached core states. Cases then call
 * check_time_sync_and_versions with chosen clocks and read back the state from the main monitor
 * and the comment from the XML report. The global objects are shared by the process, so each case
 * must destroy them before the next one builds its own.
 */
#include "lanehub/monitoring-service.h"

#include "build-info/tro-meta.h"
#include "lanehub-test-support.h"
#include "lane-test-support.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using lanehub_test::LaneSettings;

// Four core-sims, the lane's global objects built on them and checked once.
class LaneMonitoring : public testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::pair<std::string, std::string>> cores{
        {"pre", "left"}, {"pre", "right"}, {"post", "left"}, {"post", "right"}};
    for (const auto& [axis, side] : cores) {
      int port = 0;
      // Each axis gets one active core, the left, and one standby.
      std::vector<std::string> extra = {"--mode", side == "left" ? "active" : "standby"};
      // The name has the form "post_left"; the default empty name matches no core, so all four
      // keep their own version.
      if (axis + "_" + side == mismatchedCore()) extra.insert(extra.end(), {"--version", "9.9.9"});
      sims_[axis + "_" + side] = lanehub_test::startCoreSim(port, extra, axis, side);
      // A fatal failure in SetUp makes gtest skip the test body, so no case runs against a partly
      // started lane.
      ASSERT_TRUE(sims_[axis + "_" + side]);
      settings_.set(axis + "." + side + ".host", "127.0.0.1").set(axis + "." + side + ".port", std::to_string(port));
    }
    settings_.set("core_scheduler.method", "manual")
        .set("core_scheduler.manual.pre.left-on", "00:00:00")
        .set("core_scheduler.manual.post.left-on", "00:00:00");
    ASSERT_TRUE(global_init_objects(settings_.dispatcher()));
    // Fills the cached up or down state of the cores, which later checks go by when they choose
    // the cores to read.
    global_get_lane()->check(nullptr);
  }
  void TearDown() override { global_destroy_objects(); }

  // Called from SetUp rather than from a constructor, so a derived fixture's override takes
  // effect.
  virtual std::string mismatchedCore() const { return ""; }

  static std::string state(const char* entity) {
    monitoring::IEntity* e = monitoring::get_main_monitor()->find_entity(entity);
    return e->get_state_name(e->get_state());
  }
  // IEntity can set a comment but not return it, so it is read from the report. An entity without
  // a comment has no such attribute, and pugixml then yields "", which is what the cases expect
  // for a normal state.
  static std::string comment(const char* entity) {
    pugi::xml_document doc;
    global_get_root_monitoring_collector()->collect(doc);
    return doc.child("monitor").child("entity").find_child_by_attribute("entity", "name", entity)
        .attribute("comment").as_string();
  }

  LaneSettings settings_;
  std::map<std::string, std::unique_ptr<tro_test::ChildProcess>> sims_;
};

TEST_F(LaneMonitoring, GlobalObjectsAreMadeOnceAndTheRootCollectorHoldsTheAxes) {
  core_interface::Lane* lane = global_get_lane();
  // A second call reports false and keeps the lane already built; the pointer comparison shows
  // that it was not replaced.
  EXPECT_FALSE(global_init_objects(settings_.dispatcher()));
  EXPECT_EQ(global_get_lane(), lane);
  pugi::xml_document doc;
  const pugi::xml_node root = global_get_root_monitoring_collector()->collect(doc);
  EXPECT_STREQ(root.name(), "monitor");
  EXPECT_STREQ(root.attribute("name").as_string(), "root");
  std::vector<std::string> names;
  for (pugi::xml_node child : root.children()) names.push_back(child.attribute("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"main_monitor", "pre", "post"}));
  EXPECT_EQ(state("sending_service"), "undefined");
}

TEST_F(LaneMonitoring, LaneControllerClockAtAndOverTheThreshold) {
  struct Case {
    std::optional<long> laneControllerOffsetS;
    const char* state;
    const char* comment;
  };
  const std::time_t now = std::time(nullptr);
  // The limit itself still passes: 120 s off is normal, 121 s is not, and the sign makes no
  // difference. A missing clock counts as out of sync with a comment of its own. The normal cases
  // in between show that state and comment are cleared again.
  for (const Case& c : {Case{120, "normal", ""}, Case{121, "out_of_sync", "lane_controller"},
                        Case{-120, "normal", ""}, Case{-121, "out_of_sync", "lane_controller"},
                        Case{std::nullopt, "out_of_sync", "lane_controller (no clock)"}, Case{0, "normal", ""}}) {
    const std::optional<std::time_t> lc =
        c.laneControllerOffsetS ? std::optional<std::time_t>(now + *c.laneControllerOffsetS) : std::nullopt;
    check_time_sync_and_versions(now, lc, 120);
    EXPECT_EQ(state("time_sync"), c.state) << c.comment;
    EXPECT_EQ(comment("time_sync"), c.comment);
  }
  EXPECT_EQ(state("versions"), "normal");
}

TEST_F(LaneMonitoring, ACoreAheadIsNamedOnceAndTheWayBackIsNormal) {
  lanehub_test::ScopedLogRecorder log;
  // Our clock 300 s behind the cores' and the lane controller's: the first core checked is named.
  const std::time_t behind = std::time(nullptr) - 300;
  // The lane controller's time equals ours here, so its offset is 0 and only the cores are off, by
  // about 300 s against a limit of 120.
  check_time_sync_and_versions(behind, behind, 120);
  EXPECT_EQ(state("time_sync"), "out_of_sync");
  EXPECT_EQ(comment("time_sync"), "pre_left");
  // Checked again while still out of sync (every pass does): no second record.
  check_time_sync_and_versions(behind, behind, 120);
  mxlog::flush();
  EXPECT_EQ(log->messages(mxlog::WARNING, "lanehub"), (std::vector<std::string>{"Time out of sync: pre_left"}));

  const std::time_t now = std::time(nullptr);
  check_time_sync_and_versions(now, now, 120);
  EXPECT_EQ(state("time_sync"), "normal");
  EXPECT_EQ(comment("time_sync"), "");
}

TEST_F(LaneMonitoring, ADownCoreIsNotCheckedAndAnUnreadableOneIsNoReading) {
  // Stopped after the lane check: its cached state still says up, its variables cannot be read.
  sims_.at("post_right").reset();
  const std::time_t now = std::time(nullptr);
  check_time_sync_and_versions(now, now, 120);
  // An unreadable core is reported in both entities, each with its own wording.
  EXPECT_EQ(comment("time_sync"), "post_right (no clock)");
  EXPECT_EQ(comment("versions"), "post_right version unknown");
  // Polled again it is down, and a down core is not looked at.
  global_get_lane()->check(nullptr);
  check_time_sync_and_versions(now, now, 120);
  EXPECT_EQ(state("time_sync"), "normal");
  EXPECT_EQ(state("versions"), "normal");
}

// The same lane, but with post_left started as version 9.9.9.
class MismatchedVersion : public LaneMonitoring {
  std::string mismatchedCore() const override { return "post_left"; }
};

TEST_F(MismatchedVersion, IsReportedUntilEveryCoreMatches) {
  const std::time_t now = std::time(nullptr);
  check_time_sync_and_versions(now, now, 120);
  EXPECT_EQ(state("versions"), "versions_mismatch");
  EXPECT_EQ(comment("versions"), "post_left version 9.9.9");
  EXPECT_EQ(state("time_sync"), "normal");
  // An axis passes only if both its cores have the given version. The post axis has one core of
  // each version, so neither this call nor the one with "9.9.9" can succeed.
  EXPECT_FALSE(check_version_for_axis(tro::meta::version_string(), global_get_lane()->get_post_axis()));
  EXPECT_TRUE(check_version_for_axis(tro::meta::version_string(), global_get_lane()->get_pre_axis()));
  EXPECT_FALSE(check_version_for_axis("9.9.9", global_get_lane()->get_post_axis()));
}

TEST(GlobalObjects, ALaneThatCannotBeBuiltLeavesNothing) {
  LaneSettings settings;
  // Neither pre core has a host, while the scheduler settings are the same as in the fixture.
  settings.set("pre.left.host", "").set("pre.right.host", "")
      .set("core_scheduler.method", "manual")
      .set("core_scheduler.manual.pre.left-on", "00:00:00")
      .set("core_scheduler.manual.post.left-on", "00:00:00");
  EXPECT_FALSE(global_init_objects(settings.dispatcher()));
  EXPECT_FALSE(global_objects_exist());
  global_destroy_objects();  // nothing to do
  EXPECT_FALSE(global_objects_exist());
}

TEST(MonitoringServiceStates, SendingServiceReportsAreTakenAsTheyCome) {
  MonitoringService service;
  monitoring::IEntity* entity = monitoring::get_main_monitor()->find_entity("sending_service");
  EXPECT_EQ(entity->get_state(), 0);
  // Starting from undefined, this covers failed as the first report, then recovery, then a second
  // failure.
  for (const bool working : {false, true, false}) {
    service.sendingServiceStateChanged(working);
    EXPECT_EQ(entity->get_state_name(entity->get_state()), working ? "normal" : "failed");
  }
}

}  // namespace
