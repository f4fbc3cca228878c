// lanehub against clocks that tests set: faketime moves the wall clock of a process (never its
// monotonic clock), so schedules, day changes and clock differences can be reached in seconds.
#include "hub-process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace lanehub_test;

// The faked clock is preloaded straight into the program (the faketime command would fork, and a
// killed wrapper would leave its program running). Only the wall clock moves.
std::vector<std::string> faketime(const std::string& spec) {
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::string(std::getenv("ASAN_OPTIONS")) + ":" : "";
  return {"/usr/bin/env",
          "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
          "FAKETIME=" + spec,
          "FAKETIME_DONT_FAKE_MONOTONIC=1",
          "TZ=UTC",
          // The preload comes before the sanitizer's runtime.
          "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"};
}

// From `start` on, the clock running.
std::vector<std::string> faketimeAt(const std::string& start) { return faketime("@" + start); }

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path + ".tmp");
  out << text;
  out.close();
  std::filesystem::rename(path + ".tmp", path);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LanehubTime, MidnightOpensTheNextDaysLogAndDump) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/core-check-period", "1"}, {"dispatcher/lane-controller/password", "secret"}}, {},
                "lanehub-demo.xml", {}, faketimeAt("2026-03-01 23:59:57"));
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.console();
  ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(hub.dir() / "dispatcher_2026-03-02_settings.xml"); },
                      15000))
      << ::testing::PrintToString(hub.files());
  EXPECT_TRUE(waitFor([&] {
    return readFile(hub.dir() / "dispatcher_2026-03-02.log").find("instanceId: DEMO_01") != std::string::npos;
  }));
  EXPECT_NE(readFile(hub.dir() / "dispatcher_2026-03-01.log").find("instanceId: DEMO_01"), std::string::npos);
  // A dump is there as a file before its text is: the new day's may still be written.
  for (const char* dump : {"dispatcher_2026-03-01_settings.xml", "dispatcher_2026-03-02_settings.xml"}) {
    EXPECT_TRUE(waitFor([&] {
      return readFile(hub.dir() / dump).find("n=\"dispatcher.lane-controller.password\" v=\"********\"") !=
             std::string::npos;
    })) << dump;
    EXPECT_EQ(readFile(hub.dir() / dump).find("secret"), std::string::npos) << dump;
  }
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
  EXPECT_EQ(hub.files().size(), 4u) << ::testing::PrintToString(hub.files());
}

TEST(LanehubTime, DisabledOutputWritesNoFile) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "1"}}, {},
                "lanehub-demo.xml", {"TRO_DISABLE_OUTPUT=true"});
  ASSERT_TRUE(lane.hub->waitReady());
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
  EXPECT_TRUE(lane.hub->files().empty()) << ::testing::PrintToString(lane.hub->files());
}

// Four cores, every process at a fixed noon: a scheduled switch with its SetLights, then a reload
// that moves the switch back while the loop keeps its period.
TEST(LanehubTime, ScheduledSwitchAndReload) {
  tro_test::TempDir dir;
  const std::string settings = dir.file("lane.xml");
  auto lanefile = [&](const std::string& preLeftOn, const std::string& period) {
    writeFile(settings, "<settings>\n  <include path=\"" + demoConfig("lanehub-demo-4cores.xml") +
                            "\"/>\n  <properties>\n"
                            "    <p n=\"dispatcher.core-check-period\" v=\"" + period + "\"/>\n"
                            "    <p n=\"dispatcher.core_scheduler.method\" v=\"manual\"/>\n"
                            "    <p n=\"dispatcher.core_scheduler.manual.pre.right-on\" v=\"00:00:00\"/>\n"
                            "    <p n=\"dispatcher.core_scheduler.manual.pre.left-on\" v=\"" + preLeftOn + "\"/>\n"
                            "    <p n=\"dispatcher.core_scheduler.manual.post.left-on\" v=\"00:00:00\"/>\n"
                            "  </properties>\n</settings>\n");
  };
  lanefile("12:00:04", "1");
  const std::vector<std::string> noon = faketimeAt("2026-06-15 12:00:00");
  DemoLane lane({{"pre", "left", {}, noon}, {"pre", "right", {}, noon}, {"post", "left", {}, noon},
                 {"post", "right", {}, noon}},
                {}, {}, settings, {}, noon);
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.console();
  auto activeOf = [&](const char* axis) {
    const HubReply status = hub.ask("op=GetStatus");
    const pugi::xml_node node =
        status.root().select_node((std::string("cores/axis[@role='") + axis + "']/core[@mode='active']").c_str()).node();
    return std::string(node.attribute("role").as_string());
  };
  // Right first, left from 12:00:04 on; the lane controller is told where the lights go.
  ASSERT_TRUE(waitFor([&] { return activeOf("pre") == "right"; }, 10000)) << hub.log();
  ASSERT_TRUE(waitFor([&] { return activeOf("pre") == "left"; }, 15000)) << hub.log();
  EXPECT_TRUE(waitFor([&] {
    for (const std::string& q : lane.lc.queries("SetLights"))
      if (q.find("preClassSpotRight=0") != std::string::npos) return true;
    return false;
  }));

  // The switch moves to 13:00; the period in the same file stays 1 s, so the move shows at once.
  lanefile("13:00:00", "60");
  const HubReply reload = hub.ask("op=ReloadSettings");
  ASSERT_EQ(reload.rc, 0);
  EXPECT_STREQ(reload.root().child_value("Status"), "OK: success");
  EXPECT_TRUE(waitFor([&] { return activeOf("pre") == "right"; }, 5000)) << hub.log();
  EXPECT_EQ(activeOf("post"), "left");

  // A reload the scheduler refuses changes nothing and says so.
  lanefile("not a time", "1");
  const HubReply refused = hub.ask("op=ReloadSettings");
  EXPECT_EQ(refused.rc, 200011);
  EXPECT_STREQ(refused.root().child_value("ServiceException"), "settings error: Unable to reload settings");

  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// A forced core check cuts the loop's sleep short: with an hour between core checks, each forced
// one shows up within the wait, whose limit only a hang reaches. How soon (within a 100 ms slice)
// is measured in bench/lanehub-status-bench.cpp.
TEST(LanehubTime, ForcedCoreCheckCutsTheSleepShort) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "3600"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady());
  ASSERT_TRUE(hub.waitLog("lanehub started"));
  // Into the sleep: the first pass (cores, lights, clocks) is over by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSanitized ? 3000 : 1500));
  for (int round = 0; round < 3; ++round) {
    int code = 1;
    ASSERT_EQ(encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(lane.encpPort), "forceCoreCheck",
                                           "1", &code),
              0);
    const std::size_t seen = round;
    ASSERT_TRUE(waitFor([&] {
      const std::string log = hub.log();
      std::size_t n = 0;
      for (std::size_t at = log.find("Forced core check"); at != std::string::npos; at = log.find("Forced core check", at + 1))
        ++n;
      return n > seen;
    })) << "round " << round;
    // The forced pass runs, then the loop sleeps again; each round lands at another point of a slice,
    // and after the second that passes must lie between two forced passes.
    std::this_thread::sleep_for(std::chrono::milliseconds((kSanitized ? 2000 : 1100) + 37 * round));
  }
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(60000), 0);
}

// A core whose clock runs 300 s ahead, and a right core of the post axis reporting another
// version: both named, then the way back to normal.
TEST(LanehubTime, CoreClockAndVersionAndTheWayBack) {
  const std::vector<std::string> ahead = faketime("+300s");
  DemoLane lane({{"pre", "left", {}, ahead}, {"post", "left", {}, {}}, {"post", "right", {"--version", "0.0.1"}, {}}},
                {{"dispatcher/core-check-period", "1"}, {"dispatcher/time-sync-check-period", "0"}}, {},
                "lanehub-demo.xml");
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.console();
  auto entity = [&](const char* name) {
    const HubReply status = hub.ask("op=GetStatus");
    const pugi::xml_node e = status.root().child("monitor").child("entity").find_child_by_attribute("entity", "name", name);
    return std::string(e.attribute("state").as_string()) + " " + e.attribute("comment").as_string();
  };
  EXPECT_TRUE(waitFor([&] { return entity("time_sync") == "out_of_sync pre_left"; })) << entity("time_sync");
  EXPECT_TRUE(waitFor([&] { return entity("versions") == "versions_mismatch post_right version 0.0.1"; }))
      << entity("versions");
  EXPECT_TRUE(hub.waitLog("WARNING  lanehub: Time out of sync: pre_left"));

  // The fast core restarts with the right clock, the odd core stops answering: normal again for the
  // clocks, and "unknown" while the right core is still taken for up.
  DemoLane::Sim& pre = lane.sim("pre_left");
  pre.spec.prefix.clear();
  pre.start();
  lane.sim("post_right").process.reset();
  EXPECT_TRUE(waitFor([&] { return entity("time_sync") == "normal "; }, 15000)) << entity("time_sync");
  EXPECT_TRUE(waitFor([&] { return entity("versions") == "normal "; }, 15000)) << entity("versions");
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

}  // namespace
