// The lanehub program end to end: real processes on free loopback ports.
#include "hub-process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>

namespace {

using namespace lanehub_test;

std::vector<std::string> childNames(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_node child : node.children()) names.push_back(child.name());
  return names;
}

std::string serviceException(const HubReply& reply) {
  return reply.root().child("ServiceException").attribute("code").as_string() + std::string(" ") +
         reply.root().child("ServiceException").text().as_string();
}

// The last `lines` records of a log: what a failed stop was doing is at its end.
std::string logTail(const std::string& log, std::size_t lines) {
  std::size_t at = log.size();
  for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) at = log.rfind('\n', at - 1);
  return at == std::string::npos ? log : log.substr(at + 1);
}

// The request server's status report of one lane with a core on each axis.
TEST(LanehubProgram, AnswersTheLaneControllerAndOperators) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();

  // GetCapabilities: the nine operations, sorted.
  const HubReply capabilities = hub.ask("op=GetCapabilities");
  ASSERT_EQ(capabilities.rc, 0);
  std::vector<std::string> ops;
  for (pugi::xml_node r : capabilities.root().child("SupportedRequestList").children("Request"))
    ops.push_back(r.text().as_string());
  EXPECT_EQ(ops, (std::vector<std::string>{"CoreStatusChanged", "GetCapabilities", "GetCoreVar", "GetSchedule",
                                           "GetStatus", "ReloadSettings", "SensorToggled", "SetDirection", "Shutdown"}));
  EXPECT_STREQ(capabilities.root().child("Service").child_value("Name"), "TRO4");

  // GetStatus once both cores were polled; any letter case of the name.
  HubReply status;
  ASSERT_TRUE(waitFor([&] {
    status = hub.ask("op=getstatus");
    return status.rc == 0 && status.root().select_nodes("cores/axis/core[@status='up']").size() == 2;
  })) << hub.log();
  EXPECT_EQ(childNames(status.root()),
            (std::vector<std::string>{"Status", "Timestamp", "instance_id", "lane_width", "lane_direction",
                                      "lane_controller", "platform", "tro_version", "dispatcher_revision",
                                      "dispatcher_branch", "lights_control", "tro_output_mode", "computer_uuid",
                                      "cores", "monitor"}));
  EXPECT_STREQ(status.root().child_value("instance_id"), "DEMO_01");
  EXPECT_STREQ(status.root().child_value("lane_width"), "3500");
  EXPECT_EQ(status.root().child("lane_controller").attribute("address").as_string(),
            "127.0.0.1:" + std::to_string(lane.lc.port()));
  EXPECT_STREQ(status.root().child_value("lights_control"), "on");
  EXPECT_TRUE(std::regex_match(status.root().child_value("Timestamp"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  for (const char* axis : {"pre", "post"}) {
    const pugi::xml_node core = status.root().child("cores").find_child_by_attribute("axis", "role", axis).child("core");
    EXPECT_STREQ(core.attribute("mode").as_string(), "active") << axis;
    const pugi::xml_node monitor =
        status.root().child("monitor").find_child_by_attribute("entity", "name", axis).child("entity");
    EXPECT_STREQ(monitor.attribute("name").as_string(), "left") << axis;
    EXPECT_TRUE(monitor.first_child()) << axis << ": the core's own monitor tree";
  }
  const pugi::xml_node main = status.root().child("monitor").first_child();
  EXPECT_EQ(childNames(main), (std::vector<std::string>{"entity", "entity", "entity"}));

  // The reply as sent is well formed for xmllint.
  {
    const std::string raw = rawQuery(hub.efcPort(), "op=GetStatus");
    const std::string file = (hub.dir() / "status.xml").string();
    std::ofstream(file) << raw;
    tro_test::ChildProcess lint({"/bin/sh", "-c", "/usr/bin/xmllint --noout \"$0\" && echo well-formed", file});
    EXPECT_EQ(lint.readLine(), "well-formed") << raw;
  }

  // SensorToggled ENTRY reaches the pre core only.
  ASSERT_EQ(hub.ask("op=SensorToggled&sensor=ENTRY&on=1").rc, 0);
  EXPECT_EQ(lane.sim("pre_left").get("inductionLoop"), "1");
  EXPECT_NE(lane.sim("post_left").get("inductionLoop"), "1");

  // GetCoreVar reads a core's variable.
  const HubReply var = hub.ask("op=GetCoreVar&var=cameraSerialNumber&axis=post&side=left");
  ASSERT_EQ(var.rc, 0);
  EXPECT_STREQ(var.root().child_value("value"), "SIM-post-left");

  // GetSchedule +7: seven days from today, the text echoed.
  const HubReply schedule = hub.ask("op=GetSchedule&days=%2B7");
  ASSERT_EQ(schedule.rc, 0);
  EXPECT_STREQ(schedule.root().child("schedule").attribute("days").as_string(), "+7");
  EXPECT_EQ(schedule.root().child("schedule").select_nodes("day").size(), 7u);
  EXPECT_TRUE(schedule.root().child("scheduler").child("method"));

  // Every refusal.
  struct Refusal {
    const char* query;
    const char* expected;
  };
  for (const Refusal& r : std::initializer_list<Refusal>{
           {"op=SensorToggled&sensor=entry&on=1", "3 invalid parameter: sensor"},
           {"op=SensorToggled&sensor=bad&on=true", "3 invalid parameter: on"},
           {"op=SensorToggled&on=1", "2 missing parameter: sensor"},
           {"op=GetCoreVar&var=x&axis=pre&side=middle", "3 invalid parameter: side"},
           {"op=GetCoreVar&var=x&axis=mid&side=left", "3 invalid parameter: axis"},
           {"op=GetCoreVar&var=x&axis=pre&side=right", "3 invalid parameter: requested core not configured"},
           {"op=GetCoreVar&axis=pre&side=left", "2 missing parameter: var"},
           {"op=GetSchedule&days=0", "3 invalid parameter: days"},
           {"op=GetSchedule&days=500", "3 invalid parameter: days"},
           {"op=GetSchedule&days=-1", "3 invalid parameter: days"},
           {"op=GetSchedule&days=7x", "3 invalid parameter: days"},
           {"op=GetSchedule&days=", "3 invalid parameter: days"},
           {"op=GetSchedule", "2 missing parameter: days"},
           {"op=SetDirection&value=sideways", "3 invalid parameter: value"},
           {"op=SetDirection", "2 missing parameter: value"},
           {"op=NoSuchOp", "4 unknown operation: NoSuchOp"},
       }) {
    const HubReply reply = hub.ask(r.query);
    EXPECT_EQ(reply.rc, 200011) << r.query;
    EXPECT_EQ(serviceException(reply), r.expected) << r.query;
  }
  const HubReply unknownVar = hub.ask("op=GetCoreVar&var=noSuchVariable&axis=pre&side=left");
  EXPECT_EQ(unknownVar.rc, 200012);
  EXPECT_EQ(unknownVar.code, 100002);

  // SetDirection: the current direction runs no command.
  EXPECT_EQ(hub.ask("op=SetDirection&value=forward").rc, 0);
  EXPECT_TRUE(hub.waitLog("Direction unchanged, done nothing"));

  // Shutdown with all=1: complete reply, every core ends, lanehub ends with 0.
  const HubReply shutdown = hub.ask("op=Shutdown&all=1");
  EXPECT_EQ(shutdown.rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
  EXPECT_TRUE(hub.logHas("lanehub stopped"));
  for (const char* name : {"pre_left", "post_left"}) {
    EXPECT_TRUE(lane.sim(name).process->waitExit(60000).has_value()) << name;
    EXPECT_EQ(lane.sim(name).sets("terminate"), (std::vector<std::string>{"true"})) << name;
  }
}

// The cores take their switches, loop and termination only in a session of the lane's core
// account: lanehub puts the passive core of a two-core axis to sleep, forwards the operator's loop
// toggle and the operator's shutdown of every core, each logged in with the lane's password.
TEST(LanehubProgram, SwitchesLoopAndShutdownReachTheCoresInTheirAccount) {
  DemoLane lane({{"pre", "left", {}, {}}, {"pre", "right", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/pre/passive-mode-is-sleep", "true"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady());
  const auto asleep = [&](const char* name) {
    const std::vector<std::string> enabled = lane.sim(name).sets("enabled");
    return std::find(enabled.begin(), enabled.end(), "false") != enabled.end();
  };
  ASSERT_TRUE(waitFor([&] { return asleep("pre_left") || asleep("pre_right"); })) << hub.log();
  const char* sleeping = asleep("pre_left") ? "pre_left" : "pre_right";
  EXPECT_EQ(lane.sim(sleeping).get("enabled"), "false");

  // The toggle goes to the cores polled up; the post core may not be yet at the first.
  EXPECT_TRUE(waitFor([&] {
    return hub.ask("op=SensorToggled&sensor=EXIT&on=1").rc == 0 && lane.sim("post_left").get("inductionLoop") == "1";
  }));

  EXPECT_EQ(hub.ask("op=Shutdown&all=1").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
  for (const char* name : {"pre_left", "pre_right", "post_left"}) {
    EXPECT_TRUE(lane.sim(name).process->waitExit(60000).has_value()) << name;
    EXPECT_EQ(lane.sim(name).sets("terminate"), (std::vector<std::string>{"true"})) << name;
    const std::string side = std::string(name).substr(std::string(name).find('_') + 1);
    EXPECT_TRUE(hub.logHas("Logged in to the " + side + " core at 127.0.0.1:" + std::to_string(lane.sim(name).port) +
                           " as 'ruvo', session "))
        << name;
  }
  EXPECT_FALSE(hub.logHas("Login to the")) << hub.log();
}

// The direction a change went to is recorded: asking for it again runs nothing, asking for the
// other one runs the command again.
TEST(LanehubProgram, SetDirectionRunsTheCommandOnceForANewDirection) {
  tro_test::TempDir dir;
  const std::string script = dir.file("change.sh");
  const std::string record = dir.file("changes.txt");
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << record << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/direction-changer/command-prefix", script + " "}});
  ASSERT_TRUE(lane.hub->waitReady());
  const auto changes = [&] {
    std::ifstream in(record);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const auto direction = [&] { return std::string(lane.hub->ask("op=GetStatus").root().child_value("lane_direction")); };
  struct Step {
    const char* value;
    const char* status;
    const char* changes;
    const char* direction;
  };
  for (const Step& step : std::initializer_list<Step>{
           {"forward", "OK: success", "", "forward"},
           {"backward", "OK: will now restart", "backward\n", "backward"},
           {"backward", "OK: success", "backward\n", "backward"},
           {"backward", "OK: success", "backward\n", "backward"},
           {"forward", "OK: will now restart", "backward\nforward\n", "forward"},
       }) {
    SCOPED_TRACE(step.value);
    const HubReply reply = lane.hub->ask(std::string("op=SetDirection&value=") + step.value);
    ASSERT_EQ(reply.rc, 0);
    EXPECT_STREQ(reply.root().child_value("Status"), step.status);
    EXPECT_EQ(changes(), step.changes);
    EXPECT_EQ(direction(), step.direction);
  }
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
  // Without "all" the cores keep running.
  EXPECT_FALSE(lane.sim("pre_left").process->waitExit(200).has_value());
}

// With credentials set, a request without them is refused by the web server and no warning about
// an open server is written; without them the warning comes once.
TEST(LanehubProgram, RequestServerCredentials) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/efc-auth/login", "operator"}, {"dispatcher/efc-auth/password", "pa55"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitLog("Initialization finished successfully"));
  EXPECT_NE(hub.ask("op=GetCapabilities").rc, 0);
  efc::client::Request request;
  request.query << "version=1&op=Shutdown";
  EXPECT_EQ(efc::client::perform_query({"127.0.0.1", hub.efcPort(), "operator", "pa55"}, request), 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
  EXPECT_FALSE(hub.logHas("answers every client"));
  // The dump does not show the password.
  for (const std::string& name : hub.files()) {
    if (name.find("_settings.xml") == std::string::npos) continue;
    std::ifstream in(hub.dir() / name);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(dump.find("pa55"), std::string::npos) << name;
    EXPECT_NE(dump.find("n=\"dispatcher.efc-auth.password\" v=\"********\""), std::string::npos) << name;
  }
}

TEST(LanehubProgram, WithoutCoreChecksOnlyWaitsForShutdown) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/check-cores", "false"}});
  ASSERT_TRUE(lane.hub->waitReady());
  EXPECT_TRUE(lane.hub->waitLog("Cores check disabled"));
  EXPECT_FALSE(lane.hub->logHas("Cores check period"));
  const std::string log = lane.hub->log();
  const std::size_t open = log.find("answers every client");
  EXPECT_NE(open, std::string::npos);
  EXPECT_EQ(log.find("answers every client", open + 1), std::string::npos);
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
  EXPECT_FALSE(lane.hub->logHas("Querying core"));
  EXPECT_TRUE(lane.sim("pre_left").sets("enabled").empty());
}

// Start-up failures: one record, status 1, nothing left listening.
struct StartFailure {
  const char* name;
  Overrides overrides;
  const char* missingKey;
  const char* record;
  bool efcPortTaken = false;
  bool encpPortTaken = false;
};

class LanehubStartFailure : public testing::TestWithParam<StartFailure> {};

TEST_P(LanehubStartFailure, EndsWithOneRecordAndStatusOne) {
  const StartFailure& c = GetParam();
  std::unique_ptr<tro_test::ChildProcess> blocker;
  int blockedPort = 0;
  Overrides overrides = c.overrides;
  if (c.efcPortTaken || c.encpPortTaken) {
    blocker = tro_test::startOnFreePort(blockedPort, [&](int p) {
      return std::vector<std::string>{LC_SIM, "--port", std::to_string(p)};
    });
    ASSERT_TRUE(blocker);
    if (c.efcPortTaken) overrides.push_back({"dispatcher/efc-port", std::to_string(blockedPort)});
  }
  tro_test::TempDir dir;
  const std::string config = c.missingKey[0] != '\0' ? demoConfigWithout(dir, c.missingKey) : demoConfig();
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, overrides, {}, config);
  if (c.encpPortTaken) {
    // lc-sim serves HTTP there: the ENCP server cannot bind it.
    lane.hub.reset();
    overrides.push_back({"dispatcher/encp-server-port", std::to_string(blockedPort)});
    overrides.push_back({"dispatcher/lane-controller/port", std::to_string(lane.lc.port())});
    lane.hub = std::make_unique<Hub>(std::vector<std::string>{demoConfig()}, overrides);
  }
  EXPECT_EQ(lane.hub->waitExit(15000), 1);
  // Failures before the log file is open are only on the console.
  const std::string records = lane.hub->log() + lane.hub->console();
  EXPECT_NE(records.find(c.record), std::string::npos) << records;
  if (c.efcPortTaken) {
    // The record names the port, not just "internal error".
    EXPECT_NE(records.find("Failed to start EFC server: port " + std::to_string(blockedPort) + ": "), std::string::npos)
        << records;
    // The ENCP server had started; it is stopped again.
    EXPECT_TRUE(waitFor([&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(lane.encpPort));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      return free;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanehubStartFailure,
    testing::Values(
        StartFailure{"LaneWidthMissing", {}, "lane.lane-width",
                     "lanehub: Exception in main(): Undefined property: config.lane.lane-width"},
        StartFailure{"LaneWidthNotANumber", {{"lane/lane-width", "wide"}}, "",
                     "lanehub: Exception in main(): Bad format config.lane.lane-width"},
        StartFailure{"DirectionReverse", {{"lane/direction", "reverse"}}, "",
                     "Exception in main(): core id settings error: bad lane direction type: reverse"},
        StartFailure{"BothPreHostsEmpty", {{"dispatcher/pre/left/host", ""}}, "", "Initialization failed"},
        StartFailure{"CorePort70000", {{"dispatcher/post/left/port", "70000"}}, "", "Initialization failed"},
        StartFailure{"CheckCoresNotABoolean", {{"dispatcher/check-cores", "sometimes"}}, "",
                     "Setting dispatcher.check-cores='sometimes' is not a boolean (true, false, 1 or 0)"},
        StartFailure{"EfcPortInUse", {}, "", "Failed to start EFC server: ", true, false},
        StartFailure{"BadAccessListEntry", {{"dispatcher/efc-access-list", "-0.0.0.0/0,+10.0.0.0/33"}}, "",
                     "Failed to start EFC server: access list entry '+10.0.0.0/33' is not"},
        StartFailure{"EncpPortInUse", {}, "", "Failed to initialize ENCP server interface: error -4", false, true}),
    [](const testing::TestParamInfo<StartFailure>& p) { return std::string(p.param.name); });

// A stop by SIGTERM in the middle of traffic loses no acknowledged pass.
TEST(LanehubProgram, SigtermDuringTrafficStopsWithoutLoss) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady());
  ASSERT_TRUE(waitFor([&] { return lane.hub->logHas("Initialization finished successfully"); }));
  const std::string traffic = kSanitized ? "count=300&rate=100" : "count=1000&rate=100";
  for (const char* name : {"pre_left", "post_left"}) ASSERT_EQ(lane.sim(name).set("simTraffic", traffic), 0);
  // Both axes in traffic when the signal comes: on a busy machine one core may begin late.
  ASSERT_TRUE(waitFor([&] {
    return lane.sim("pre_left").acknowledged().size() >= 50 && lane.sim("post_left").acknowledged().size() >= 50;
  }));
  lane.hub->signal(SIGTERM);
  // How soon it stops is measured in bench/lanehub-status-bench.cpp; the limit ends a hang.
  const std::optional<int> status = lane.hub->waitExit(60000);
  EXPECT_EQ(status, 0) << "the end of lanehub's log:\n" << logTail(lane.hub->log(), 80);
  EXPECT_TRUE(lane.hub->logHas("lanehub stopped"));
  // Each acknowledged pass had its PassInfo answered by the lane controller first.
  const std::vector<std::string> passInfos = lane.lc.queries("PassInfo");
  for (const char* axis : {"pre", "post"}) {
    const std::size_t acknowledged = lane.sim(std::string(axis) + "_left").acknowledged().size();
    const std::size_t logged = static_cast<std::size_t>(std::count_if(
        passInfos.begin(), passInfos.end(),
        [&](const std::string& q) { return q.find(std::string("where=") + axis) != std::string::npos; }));
    EXPECT_GE(logged, acknowledged) << axis;
    EXPECT_GT(acknowledged, 0u) << axis;
  }
}

TEST(LanehubProgram, ASecondSignalWhileStoppingExitsThreeAtOnce) {
  // A lane controller that answers slowly holds the stop in the lane check: for ten minutes, so a
  // stop that did not end at the second signal would outlast the wait below, which only a hang
  // reaches. Lights every second keep the lane controller asked after the delay is set; the signal
  // comes once lanehub has sent a request that the lane controller has not answered (it logs a
  // request when it answers).
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/core-check-period", "0"}, {"dispatcher/lights-check-interval-s", "1"}});
  ASSERT_TRUE(lane.hub->waitReady());
  ASSERT_EQ(lane.lc.control("delayMs=600000"), 0);
  const auto sent = [&] {
    const std::string log = lane.hub->log();
    std::size_t n = 0;
    for (std::size_t at = log.find("Querying LC: "); at != std::string::npos; at = log.find("Querying LC: ", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return sent() > lane.lc.queries().size(); }));
  lane.hub->signal(SIGTERM);
  ASSERT_TRUE(lane.hub->waitLog("Signal 15: stopping"));
  lane.hub->signal(SIGINT);
  EXPECT_EQ(lane.hub->waitExit(60000), 3);  // a forced stop, told apart from a failure (1)
  EXPECT_TRUE(lane.hub->logHas("while stopping: exiting at once"));
  EXPECT_FALSE(lane.hub->logHas("lanehub stopped"));
}

// Clock checks against lc-sim's offset, through the real peers: within the threshold is in sync,
// past it (ahead or behind) is not. Both clocks are read in whole seconds and lanehub reads its own
// before it asks for the lane controller's, so a reading may be a second off when the query crosses
// a second's edge; the cases keep a second from the threshold, whose exact edge the monitoring
// service's own test holds.
struct ClockCase {
  const char* name;
  int offsetS;
  const char* state;
  const char* comment;
};

class LanehubClock : public testing::TestWithParam<ClockCase> {};

TEST_P(LanehubClock, LaneControllerOffset) {
  // A check in every pass, a pass a second: once the lane controller was asked twice, the first
  // check is complete.
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/core-check-period", "1"}, {"dispatcher/time-sync-check-period", "0"}},
                {"--clock-offset-s", std::to_string(GetParam().offsetS)});
  ASSERT_TRUE(lane.hub->waitReady());
  ASSERT_TRUE(waitFor([&] { return lane.lc.queries("GetStatus").size() >= 2; }));
  const HubReply status = lane.hub->ask("op=GetStatus");
  const pugi::xml_node timeSync = status.root().select_node("monitor/entity/entity[@name='time_sync']").node();
  EXPECT_STREQ(timeSync.attribute("state").as_string(), GetParam().state);
  EXPECT_STREQ(timeSync.attribute("comment").as_string(), GetParam().comment);
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(Offsets, LanehubClock,
                         testing::Values(ClockCase{"WithinThreshold", 119, "normal", ""},
                                         ClockCase{"Over", 122, "out_of_sync", "lane_controller"},
                                         ClockCase{"Behind", -122, "out_of_sync", "lane_controller"}),
                         [](const testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

}  // namespace
