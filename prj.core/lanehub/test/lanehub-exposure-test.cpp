// lanehub against clients of the lane network that it should not obey or wait for: raw HTTP
// requests from other loopback addresses (127.0.0.2 and up stand for other computers; 127.0.0.1
// is this machine), idle and trickling connections, hostile values, and a direction change
// whose command stops lanehub.
#include "hub-process.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace lanehub_test;

// A connection to 127.0.0.1:port from `source`, or -1. Its close resets it: thousands of these
// must not leave their ports in TIME_WAIT, where a server of a later test could not bind them.
int connectFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One GET from `source` as a browser or a script on the lane network would send it; the whole
// response ("" when nothing came).
std::string getFrom(const std::string& source, int port, const std::string& query, const std::string& auth = "") {
  const int fd = connectFrom(source, port);
  if (fd < 0) return "";
  std::string head = "GET /?" + query + " HTTP/1.1\r\nHost: lane\r\n";
  if (!auth.empty()) head += "Authorization: Basic " + auth + "\r\n";
  tro_test::sendAll(fd, head + "\r\n");
  const std::string response = tro_test::readToEnd(fd, 10000);
  ::close(fd);
  return response;
}

// The reply document of a response.
struct ExposedReply {
  std::string body;
  pugi::xml_document doc;
  explicit ExposedReply(const std::string& response) {
    const std::size_t start = response.find("\r\n\r\n");
    body = start == std::string::npos ? "" : response.substr(start + 4);
    doc.load_string(body.c_str());
  }
  // "code text" of the Status or ServiceException.
  std::string outcome() const {
    const pugi::xml_node root = doc.document_element();
    const pugi::xml_node node = root.child("Status") ? root.child("Status") : root.child("ServiceException");
    return std::string(node.attribute("code").as_string()) + " " + node.text().as_string();
  }
};

std::string outcomeFrom(const std::string& source, int port, const std::string& query, const std::string& auth = "") {
  return ExposedReply(getFrom(source, port, query, auth)).outcome();
}

std::size_t linesWith(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

// Read-only requests stay open to everyone; those that change the lane's state are carried out for
// this machine and the lane controller's address only, and refused to anyone else with the
// operation's reply and a WARNING naming the address.
TEST(LanehubExposure, StateChangesOnlyFromThisMachineAndTheLaneController) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/lane-controller/host", "127.0.0.3"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const int port = hub.efcPort();
  const std::string stranger = "127.0.0.2";

  struct Refused {
    const char* query;
    const char* operation;
  };
  for (const Refused& r : std::initializer_list<Refused>{
           {"version=1&op=Shutdown&all=1", "Shutdown"},
           {"version=1&op=shutdown", "Shutdown"},
           {"version=1&op=SetDirection&value=backward", "SetDirection"},
           {"version=1&op=SensorToggled&sensor=ENTRY&on=1", "SensorToggled"},
           {"version=1&op=ReloadSettings", "ReloadSettings"},
       }) {
    SCOPED_TRACE(r.query);
    const ExposedReply reply(getFrom(stranger, port, r.query));
    EXPECT_STREQ(reply.doc.document_element().name(), r.operation);
    EXPECT_EQ(reply.outcome(), std::string("100001 internal error: ") + r.operation + " is not allowed from 127.0.0.2");
    EXPECT_TRUE(hub.waitLog(std::string(r.operation) + " from 127.0.0.2 refused: only the lane controller")) << hub.log();
  }
  EXPECT_FALSE(hub.waitExit(300).has_value()) << "a refused Shutdown stopped lanehub";
  EXPECT_TRUE(lane.sim("pre_left").sets("terminate").empty());
  EXPECT_NE(lane.sim("pre_left").get("inductionLoop"), "1");

  // Read-only requests are answered to everyone.
  for (const char* query : {"version=1&op=GetStatus", "version=1&op=GetSchedule&days=2", "version=1&op=CoreStatusChanged",
                            "version=1&op=GetCoreVar&var=cameraSerialNumber&axis=pre&side=left"}) {
    EXPECT_EQ(outcomeFrom(stranger, port, query).substr(0, 2), "0 ") << query;
  }
  EXPECT_STREQ(ExposedReply(getFrom(stranger, port, "version=1&op=GetCapabilities")).doc.document_element().name(),
               "Capabilities");

  // Bad values: a NUL is an invalid parameter (not "Shutdown"), a long value is too long.
  EXPECT_EQ(outcomeFrom("127.0.0.1", port, "version=1&op=Shutdown%00x"), "3 invalid parameter: op");
  EXPECT_EQ(outcomeFrom("127.0.0.1", port, "version=1&op=SetDirection&value=" + std::string(1100, 'b')),
            "3 invalid parameter: value is too long (1100 characters, at most 1023)");
  EXPECT_FALSE(hub.waitExit(100).has_value());

  // The lane controller's address may.
  EXPECT_EQ(outcomeFrom("127.0.0.3", port, "version=1&op=SensorToggled&sensor=ENTRY&on=1"), "0 OK");
  EXPECT_EQ(lane.sim("pre_left").get("inductionLoop"), "1");
  EXPECT_EQ(outcomeFrom("127.0.0.3", port, "version=1&op=Shutdown"), "0 OK");
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// The camera's picture shows who drives through: GetCoreVar gives it only to those who may change
// the lane's state (this machine, the lane controller); a stranger gets the operation's refusal,
// logged, while other core variables stay open to it.
TEST(LanehubExposure, TheCameraPictureOnlyForThoseWhoMayChangeTheState) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/lane-controller/host", "127.0.0.3"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitLog("Initialization finished successfully")) << hub.log();
  const int port = hub.efcPort();
  const std::string picture = "version=1&op=GetCoreVar&var=frame1&axis=pre&side=left";
  const std::string simFrame = "core-sim-frame";  // core-sim's picture
  for (const char* query : {"version=1&op=GetCoreVar&var=frame1&axis=pre&side=left",
                            "version=1&op=GetCoreVar&var=RAWFRAME&axis=post&side=left"}) {
    const ExposedReply refused(getFrom("127.0.0.2", port, query));
    EXPECT_STREQ(refused.doc.document_element().name(), "GetCoreVar") << query;
    EXPECT_EQ(refused.outcome().rfind("100001 internal error: GetCoreVar ", 0), 0u) << refused.outcome();
    EXPECT_NE(refused.outcome().find(" is not allowed from 127.0.0.2"), std::string::npos) << refused.outcome();
    EXPECT_EQ(refused.body.find(simFrame), std::string::npos);
  }
  EXPECT_TRUE(hub.waitLog("GetCoreVar frame1 from 127.0.0.2 refused")) << hub.log();
  EXPECT_EQ(outcomeFrom("127.0.0.2", port, "version=1&op=GetCoreVar&var=cameraSerialNumber&axis=pre&side=left").substr(0, 2),
            "0 ");
  for (const char* allowed : {"127.0.0.1", "127.0.0.3"}) {
    const ExposedReply served(getFrom(allowed, port, picture));
    EXPECT_EQ(served.outcome().substr(0, 2), "0 ") << allowed << " " << served.body;
    EXPECT_EQ(std::string(served.doc.document_element().child_value("value")), simFrame) << allowed;
  }
  EXPECT_EQ(outcomeFrom("127.0.0.3", port, "version=1&op=Shutdown"), "0 OK");
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// A configured access list or login is the operator's own list of who may: whoever passes it may
// change the lane's state from any address.
struct OpenedBy {
  const char* name;
  Overrides overrides;
  std::string auth;  // base64 of login:password
};

class LanehubOpenedExposure : public testing::TestWithParam<OpenedBy> {};

TEST_P(LanehubOpenedExposure, WhoPassesMayChangeTheState) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, GetParam().overrides);
  ASSERT_TRUE(lane.hub->waitLog("Initialization finished successfully")) << lane.hub->log();
  EXPECT_EQ(outcomeFrom("127.0.0.2", lane.hub->efcPort(), "version=1&op=Shutdown", GetParam().auth), "0 OK");
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LanehubOpenedExposure,
    testing::Values(OpenedBy{"AccessList", {{"dispatcher/efc-access-list", "-0.0.0.0/0,+127.0.0.2"}}, ""},
                    OpenedBy{"Login",
                             {{"dispatcher/efc-auth/login", "operator"}, {"dispatcher/efc-auth/password", "pa55"}},
                             "b3BlcmF0b3I6cGE1NQ=="}),
    [](const testing::TestParamInfo<OpenedBy>& p) { return std::string(p.param.name); });

// Idle clients that reconnect within a second of being dropped, and clients that trickle their
// request a byte a second, each kind from an address of its own: they hold a few workers for a few
// seconds at most, and the lane controller's requests are answered all along.
TEST(LanehubExposure, IdleAndTricklingClientsDoNotStarveTheLaneController) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const int port = hub.efcPort();

  struct Client {
    std::string source;
    bool trickle;
    int fd = -1;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point opened;
  };
  std::vector<Client> clients;
  for (int i = 0; i < 12; ++i) clients.push_back({"127.0.0.2", false});
  for (int i = 0; i < 40; ++i) clients.push_back({"127.0.0.4", true});
  const std::string request = "GET /?version=1&op=GetStatus HTTP/1.1\r\nHost: lane\r\n\r\n";

  std::atomic<bool> done{false};
  std::atomic<long> longestHeldMs{0};
  std::thread attack([&] {
    // Bounded: at most 20 s, a pass every 100 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto lastByte = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (!done && std::chrono::steady_clock::now() < end) {
      const auto now = std::chrono::steady_clock::now();
      const bool byteDue = now - lastByte >= std::chrono::seconds(1);
      if (byteDue) lastByte = now;
      for (Client& c : clients) {
        if (c.fd < 0) {
          if (!byteDue) continue;  // back on the next second
          c.fd = connectFrom(c.source, port);
          c.sent = 0;
          c.opened = now;
          continue;
        }
        pollfd p{c.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0) {
          // Answered (503) or dropped: gone, and back at once.
          const long held = std::chrono::duration_cast<std::chrono::milliseconds>(now - c.opened).count();
          if (held > longestHeldMs) longestHeldMs = held;
          ::close(c.fd);
          c.fd = -1;
          continue;
        }
        if (c.trickle && byteDue && c.sent < request.size()) {
          ::send(c.fd, request.data() + c.sent, 1, MSG_NOSIGNAL);
          ++c.sent;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Client& c : clients)
      if (c.fd >= 0) ::close(c.fd);
  });

  std::this_thread::sleep_for(std::chrono::seconds(1));
  int answered = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 12; ++i) {
    if (hub.ask("op=GetStatus", 2000).rc == 0) ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  const bool sensor = hub.ask("op=SensorToggled&sensor=EXIT&on=1", 2000).rc == 0;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  done = true;
  attack.join();
  EXPECT_EQ(answered, 12);
  EXPECT_TRUE(sensor);
  EXPECT_GE(elapsed, std::chrono::seconds(3)) << "the clients were there for at least one head deadline";
  // No connection was held much beyond the 3 s head deadline, however slowly it trickled.
  EXPECT_LT(longestHeldMs.load(), 6000);
  EXPECT_TRUE(hub.logHas("Connection from 127.0.0.4 refused: it has 4 connections open already")) << hub.log();
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// Rejected requests cost one log line per address and kind, not one each; no value can end a log
// line and forge a record of its own; a long record is one whole line.
TEST(LanehubExposure, RejectionsAreLoggedOnceAndValuesCannotForgeRecords) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const int port = hub.efcPort();
  for (int i = 0; i < 150; ++i) {
    getFrom("127.0.0.2", port, "version=1&op=Shutdown");
    getFrom("127.0.0.2", port, "version=2&op=GetStatus");
  }
  const std::string forged = "2024-01-01 00:00:00.000 [1] CRITICAL lanehub: forged";
  std::string encoded;
  for (const char c : forged) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_EQ(outcomeFrom("127.0.0.5", port, "version=1&op=x%0A" + encoded), "4 unknown operation: x\n" + forged);
  EXPECT_EQ(outcomeFrom("127.0.0.1", port, "version=1&op=SetDirection&value=" + std::string(1000, 'y')),
            "3 invalid parameter: value");
  EXPECT_TRUE(hub.waitLog("Failed to parse lane direction"));
  EXPECT_TRUE(hub.waitLog("x\\x0a2024-01-01"));
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);

  const std::string log = hub.log();
  EXPECT_EQ(linesWith(log, "Shutdown from 127.0.0.2 refused"), 1u) << log;
  EXPECT_EQ(linesWith(log, "[127.0.0.2] rejected: protocol version is not supported"), 1u) << log;
  EXPECT_LT(log.size(), 100000u);
  // Every line is a record of its own, the long one whole.
  std::istringstream lines(log);
  const std::regex record(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9a-f]+\] [A-Z]+ +\S+: .*)");
  bool longWhole = false;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(std::regex_match(line, record)) << line;
    EXPECT_NE(line.rfind("2024-01-01 00:00:00.000 [1]", 0), 0u) << line;
    longWhole = longWhole || line.find("bad lane direction type: " + std::string(1000, 'y')) != std::string::npos;
  }
  EXPECT_TRUE(longWhole);
}

// ENCP too: a peer that is not allowed, and a core whose texts do not decode, cost one line a
// minute each, not one per request.
TEST(LanehubExposure, EncpRejectionsAreLoggedOncePerPeerAndKind) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  // The core's texts come in its session.
  const std::string login = tro_test::exchangeFrom(
      "127.0.0.1", lane.encpPort,
      std::string("<?xml version=\"1.0\"?>\n<request type=\"login\" user=\"ruvo\" password=\"") + kDemoCorePassword +
          "\"/>\n");
  const std::size_t at = login.find("sessionId=\"");
  ASSERT_NE(at, std::string::npos) << login;
  const std::string badSet = "<?xml version=\"1.0\"?>\n<request type=\"set\" sessionId=\"" + login.substr(at + 11, 16) +
                             "\" varName=\"newVehiclePre\">not a vehicle</request>";
  for (int i = 0; i < 100; ++i) {
    for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
      const int fd = connectFrom(source, lane.encpPort);
      ASSERT_GE(fd, 0);
      tro_test::sendAll(fd, badSet);
      EXPECT_NE(tro_test::readToEnd(fd, 5000).find("resCode"), std::string::npos);
      ::close(fd);
    }
  }
  EXPECT_TRUE(hub.waitLog("newVehiclePre deserialization error"));
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
  const std::string log = hub.log();
  EXPECT_EQ(linesWith(log, "ENCP request from 127.0.0.2 refused"), 1u) << log;
  EXPECT_EQ(linesWith(log, "newVehiclePre deserialization error"), 1u) << log;
}

// A reply that echoes control bytes or bytes outside UTF-8 is still well-formed XML.
TEST(LanehubExposure, RepliesEchoingAnyBytesAreWellFormed) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const std::string raw = rawQuery(hub.efcPort(), "op=%01%C3%28%FF%1B%0Dx");
  const std::string file = (hub.dir() / "echo.xml").string();
  std::ofstream(file) << raw;
  tro_test::ChildProcess lint({"/bin/sh", "-c", "/usr/bin/xmllint --noout \"$0\" && echo well-formed", file});
  EXPECT_EQ(lint.readLine(), "well-formed") << raw;
  EXPECT_NE(raw.find("unknown operation: \\x01\\xc3(\\xff\\x1b\rx"), std::string::npos) << raw;
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// The days of a schedule are computed once per switching strategy: asked again, they are kept;
// after a reload (a new strategy) they are computed again.
TEST(LanehubExposure, ScheduleDaysAreComputedOncePerStrategy) {
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const HubReply first = hub.ask("op=GetSchedule&days=499");
  ASSERT_EQ(first.rc, 0);
  EXPECT_TRUE(hub.waitLog("Schedule of 499 days: 499 computed, 0 kept"));
  const HubReply second = hub.ask("op=GetSchedule&days=499");
  ASSERT_EQ(second.rc, 0);
  EXPECT_TRUE(hub.waitLog("Schedule of 499 days: 0 computed, 499 kept"));
  std::ostringstream a;
  std::ostringstream b;
  first.root().child("schedule").print(a, "", pugi::format_raw);
  second.root().child("schedule").print(b, "", pugi::format_raw);
  EXPECT_EQ(a.str(), b.str());
  ASSERT_EQ(hub.ask("op=ReloadSettings").rc, 0);
  ASSERT_EQ(hub.ask("op=GetSchedule&days=3").rc, 0);
  EXPECT_TRUE(hub.waitLog("Schedule of 3 days: 3 computed, 0 kept"));
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

// A direction change whose command stops lanehub and waits for it to end: lanehub answers the
// request, stops within its time and ends with 0; the command then finishes.
TEST(LanehubExposure, ADirectionChangeThatStopsLanehubEndsItsStop) {
  tro_test::TempDir dir;
  const std::string done = dir.file("done");
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/direction-changer/command-prefix",
                  "kill -TERM $PPID; while kill -0 $PPID 2>/dev/null; do sleep 0.05; done; echo "},
                 {"dispatcher/direction-changer/command-suffix", " > " + done},
                 {"dispatcher/stop-timeout-s", "60"}});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const HubReply reply = hub.ask("op=SetDirection&value=backward", 60000);
  EXPECT_EQ(reply.rc, 0);
  EXPECT_STREQ(reply.root().child_value("Status"), "OK: will now restart");
  // Within its stop time-out: a stop forced at the time-out ends with 3 and says so.
  EXPECT_EQ(hub.waitExit(120000), 0) << hub.log();
  EXPECT_FALSE(hub.logHas("Stop did not finish"));
  EXPECT_TRUE(hub.logHas("lanehub stopped"));
  EXPECT_TRUE(waitFor([&] { return dir.read("done") == "backward\n"; }));
}

// "time_sync" is normal again in the first pass after the lane controller's clock is back in
// sync, not a check period (an hour) later.
TEST(LanehubExposure, TimeSyncRecoversOnceTheLaneControllerIsBack) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "1"}},
                {"--clock-offset-s", "1000"});
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady()) << hub.log();
  const auto timeSync = [&] {
    const HubReply status = hub.ask("op=GetStatus");
    return std::string(
        status.root().select_node("monitor/entity/entity[@name='time_sync']").node().attribute("state").as_string());
  };
  ASSERT_TRUE(waitFor([&] { return timeSync() == "out_of_sync"; })) << hub.log();
  lane.lc.kill();
  lane.lc.restart();
  EXPECT_TRUE(waitFor([&] { return timeSync() == "normal"; }, 10000)) << hub.log();
  EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub.waitExit(10000), 0);
}

}  // namespace
