// The lanehub program against what a stranger on the lane network, or a fault, does to its ENCP
// side: real lanehub, lc-sim and core-sims on loopback, raw clients speaking from loopback
// addresses of their own (127.0.0.2 plays a core of another computer).
#include "hub-process.h"
#include "lanehub/test/pass-ledger.h"

#include "test-support/loopback.h"
#include "variable-protocol/message.h"
#include "variable-protocol/vehicle-text.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <thread>

namespace {

using namespace lanehub_test;

std::string encpRequest(const std::string& attributes, const std::string& value = "", bool hasValue = false) {
  std::string text = "<?xml version=\"1.0\"?>\n<request " + attributes;
  text += hasValue ? "><![CDATA[" + value + "]]></request>\n" : "/>\n";
  return text;
}

std::string setText(const std::string& name, const std::string& value, const std::string& session = "") {
  return encpRequest("type=\"set\"" + (session.empty() ? "" : " sessionId=\"" + session + "\"") + " varName=\"" + name +
                         "\"",
                     value, true);
}

std::string getText(const std::string& name, const std::string& session = "") {
  return encpRequest("type=\"get\"" + (session.empty() ? "" : " sessionId=\"" + session + "\"") + " varName=\"" + name +
                     "\"");
}

int resCodeIn(const std::string& reply) {
  encp::Message message;
  std::string code;
  if (!message.createFromString(reply) || !message.getAttr("resCode", code)) return 1;
  return std::stoi(code);
}

std::string sessionIn(const std::string& reply) {
  encp::Message message;
  std::string id;
  message.createFromString(reply);
  message.getAttr("sessionId", id);
  return id;
}

// A session of the cores' account opened from `source` ("" when the login was refused).
std::string coreSessionFrom(const std::string& source, int port, const std::string& password = kDemoCorePassword) {
  return sessionIn(tro_test::exchangeFrom(
      source, port, encpRequest("type=\"login\" user=\"ruvo\" password=\"" + password + "\"")));
}

// The vehicle text of pass n as core-sim's traffic would send it.
std::string trafficVehicle(long n) {
  tro::Vehicle v;
  v.uuid = "burst-" + std::to_string(n);
  v.type = static_cast<int>(1 + n % 4);
  v.wheels = static_cast<int>(2 + n % 5);
  v.enterDir = tro::kDirectionForward;
  v.exitDir = tro::kDirectionForward;
  v.coreSide = "left";
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &v, nullptr, 0);
  return text;
}

std::size_t occurrencesIn(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The post core of these lanes is at 127.0.0.2 (nothing answers there; it only names who may
// report on the post axis).
const Overrides kPostCoreElsewhere = {{"dispatcher/post/left/host", "127.0.0.2"}};

// 40 passes of the pre axis sent at once, each event on its own connection as a core does when
// it stops waiting, while lc-sim answers slowly: the lane controller gets them in the order they
// were sent, enter, exit and pass of each vehicle. The burst is sized so that its queue drains
// well within the dispatcher's answer bound even on a loaded machine: past that bound an event
// the lane controller took may be answered as failed (its reply came too late), which is the
// protocol's own ambiguity and not what this test is about.
TEST(LanehubAttack, ABurstOfPassesReachesTheLaneControllerInSendOrder) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  ASSERT_EQ(lane.lc.control("delayMs=5"), 0);
  const std::string session = coreSessionFrom("127.0.0.1", lane.encpPort);
  ASSERT_EQ(session.size(), 16u);
  const long passes = 40;
  std::vector<int> connections;
  std::vector<CoreReport> sent;
  for (long n = 1; n <= passes; ++n) {
    for (const char* variable : {"preEnterEvent", "preExitEvent", "newVehiclePre"}) {
      const int fd = tro_test::connectTo(lane.encpPort);
      ASSERT_GE(fd, 0);
      tro_test::sendAll(fd, setText(variable, trafficVehicle(n), session));
      ::shutdown(fd, SHUT_WR);
      connections.push_back(fd);
      CoreReport r;
      r.uuid = "burst-" + std::to_string(n);
      r.variable = variable;
      sent.push_back(r);
    }
  }
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const int code = resCodeIn(tro_test::readToEnd(connections[i], 15000));
    ::close(connections[i]);
    sent[i].answered = code != 1;
    sent[i].resCode = code;
  }
  // Every set was answered after its request ended, so lc-sim has logged all it took.
  const Ledger ledger = balance("pre", sent, eventQueriesOf(lane.lc, "pre"), false);
  EXPECT_TRUE(ledger.problem.empty()) << ledger;
  EXPECT_EQ(ledger.acknowledged, static_cast<std::size_t>(3 * passes)) << ledger;
  EXPECT_FALSE(lane.hub->logHas("Expected ")) << "an event out of its cycle";
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// Event variables are set only by their axis's cores; strangers, local ones included, are
// refused (-5) with a WARNING even in a session of the cores' account, and nothing reaches the
// lane controller.
TEST(LanehubAttack, OnlyTheAxisCoresReportPasses) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, kPostCoreElsewhere);
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  const std::string vehicle = trafficVehicle(1);
  const std::string here = coreSessionFrom("127.0.0.1", lane.encpPort);
  const std::string there = coreSessionFrom("127.0.0.2", lane.encpPort);
  ASSERT_EQ(here.size(), 16u);
  ASSERT_EQ(there.size(), 16u);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, setText("preEnterEvent", vehicle, there))), -5);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.1", lane.encpPort, setText("postEnterEvent", vehicle, here))), -5);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, setText("postEnterEvent", vehicle, there))), 0);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.1", lane.encpPort, setText("preEnterEvent", vehicle, here))), 0);
  EXPECT_EQ(eventQueriesOf(lane.lc, "pre"), std::vector<std::string>{"version=1&op=VehicleEnter&where=pre"});
  EXPECT_EQ(eventQueriesOf(lane.lc, "post"), std::vector<std::string>{"version=1&op=VehicleEnter&where=post"});
  EXPECT_TRUE(lane.hub->waitLog("Refused preEnterEvent from 127.0.0.2: not a core of axis pre"));
  EXPECT_TRUE(lane.hub->waitLog("Refused postEnterEvent from 127.0.0.1: not a core of axis post"));
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// A set outside a session of the cores' account is refused even from a core's address, and so is
// a login with the published default password where the lane set its own: a local process that
// can use a core's address forges no pass. The logged-in core's passes all arrive, and neither
// password reaches the log.
TEST(LanehubAttack, WhereCoresLogInEventsNeedASession) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}, true}});
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  EXPECT_EQ(coreSessionFrom("127.0.0.1", lane.encpPort, "wexo"), "");
  for (const char* name : {"pre_left", "post_left"}) ASSERT_EQ(lane.sim(name).set("simTraffic", "count=3&rate=50"), 0);
  ASSERT_TRUE(waitFor([&] {
    return eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)).size() == 9 &&
           eventReportsOf(readCoreReports(lane.sim("post_left").reportsPath)).size() == 9;
  }));
  const Ledger pre = balance("pre", eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)),
                             eventQueriesOf(lane.lc, "pre"), false);
  EXPECT_EQ(pre.acknowledged, 9u) << pre;
  EXPECT_TRUE(pre.problem.empty()) << pre;
  for (const CoreReport& r : eventReportsOf(readCoreReports(lane.sim("post_left").reportsPath))) {
    EXPECT_EQ(r.resCode, -5) << r.variable;
  }
  EXPECT_TRUE(eventQueriesOf(lane.lc, "post").empty());
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.1", lane.encpPort, setText("newVehiclePre", trafficVehicle(4)))),
            -5);
  EXPECT_EQ(eventQueriesOf(lane.lc, "pre").size(), 9u) << "a forged pass reached the lane controller";
  EXPECT_TRUE(lane.hub->waitLog("Refused postEnterEvent from 127.0.0.1: not logged in"));
  EXPECT_TRUE(lane.hub->waitLog("ENCP login refused for user 'ruvo' from 127.0.0.1"));
  EXPECT_EQ(lane.hub->log().find(kDemoCorePassword), std::string::npos);
  EXPECT_EQ(lane.hub->log().find("wexo"), std::string::npos);
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// 1,000 connections from an address that is not an allowed peer, opened and left silent before a
// core reports: each is refused as soon as it is accepted, so none holds a place the core's sets
// wait for, and every report of the core is acknowledged while they stay open.
TEST(LanehubAttack, SilentConnectionsOfARefusedAddressDoNotHoldTheCores) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    const int fd = tro_test::connectFrom("127.0.0.2", lane.encpPort);
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  ASSERT_EQ(lane.sim("pre_left").set("simTraffic", "count=10&rate=50"), 0);
  ASSERT_TRUE(waitFor([&] { return eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)).size() == 30; },
                      30000));
  const std::vector<CoreReport> reports = eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath));
  for (const CoreReport& r : reports) EXPECT_TRUE(r.acknowledged()) << r.variable << " " << r.uuid << " " << r.resCode;
  const Ledger ledger = balance("pre", reports, eventQueriesOf(lane.lc, "pre"), false);
  EXPECT_TRUE(ledger.problem.empty()) << ledger;
  // Each was answered "forbidden" and closed by lanehub.
  for (std::size_t i = 0; i < silent.size(); i += 100) {
    bool closed = false;
    EXPECT_EQ(resCodeIn(tro_test::readToEnd(silent[i], 10000, &closed)), -5) << i;
    EXPECT_TRUE(closed) << i;
  }
  const linger abortive{1, 0};
  for (const int fd : silent) {
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd);
  }
  EXPECT_TRUE(lane.hub->waitLog("ENCP request from 127.0.0.2 refused: not an allowed peer"));
  EXPECT_EQ(occurrencesIn(lane.hub->log(), "ENCP request from 127.0.0.2 refused"), 1u);
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// Eight sessions (the account's ten less the two cores', which report in it) and the anonymous
// subscriber point their notifications at a port that never accepts, and subscribe to
// "lastProtocolError"; a stranger then makes request after request fail. The notifications go out beside the requests, so the passes flow as before; the ones that
// cannot be delivered are counted and logged. Nobody points notifications at another address.
TEST(LanehubAttack, NotificationsToASilentPeerDoNotHoldThePasses) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "1"}});
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  const tro_test::SilentListener silent;
  const int silentPort = silent.port();
  const std::string notifyAt = "127.0.0.1:" + std::to_string(silentPort);
  EXPECT_EQ(resCodeIn(tro_test::exchange(lane.encpPort, setText("notifyAddress", notifyAt), true)), -5);
  std::vector<std::string> sessions;
  for (int i = 0; i < 8; ++i) {
    const std::string reply = tro_test::exchange(
        lane.encpPort,
        encpRequest("type=\"login\" user=\"ruvo\" password=\"" + std::string(kDemoCorePassword) + "\" notifyPort=\"" +
                    std::to_string(silentPort) + "\""),
        true);
    sessions.push_back(sessionIn(reply));
    ASSERT_EQ(sessions.back().size(), 16u) << reply;
    EXPECT_EQ(resCodeIn(tro_test::exchange(
                  lane.encpPort,
                  encpRequest("type=\"subscribe\" sessionId=\"" + sessions.back() + "\" varName=\"lastProtocolError\""),
                  true)),
              0);
  }
  EXPECT_EQ(resCodeIn(tro_test::exchange(lane.encpPort, setText("notifyAddress", "10.9.8.7:9", sessions[0]), true)), -5);
  EXPECT_EQ(resCodeIn(tro_test::exchange(lane.encpPort, setText("notifyAddress", notifyAt, sessions[0]), true)), 0);
  EXPECT_EQ(resCodeIn(tro_test::exchange(lane.encpPort,
                                         encpRequest("type=\"subscribe\" varName=\"lastProtocolError\""), true)),
            0);

  ASSERT_EQ(lane.sim("pre_left").set("simTraffic", "count=60&rate=30"), 0);
  int failing = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    if (resCodeIn(tro_test::exchange(lane.encpPort, getText("noSuchVariable"), true)) == -3) ++failing;
    const std::string ok = tro_test::exchange(lane.encpPort, getText("time_t"), true);
    EXPECT_EQ(resCodeIn(ok), 0);
  }
  EXPECT_GT(failing, 20);
  ASSERT_TRUE(waitFor([&] { return eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)).size() == 180; },
                      20000));
  const std::vector<CoreReport> reports = eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath));
  const Ledger ledger = balance("pre", reports, eventQueriesOf(lane.lc, "pre"), false);
  EXPECT_EQ(ledger.acknowledged, 180u) << ledger;
  EXPECT_TRUE(ledger.problem.empty()) << ledger;
  for (const CoreReport& r : reports) EXPECT_LT(r.endNs - r.startNs, 500'000'000) << r.variable << " " << r.uuid;
  EXPECT_TRUE(lane.hub->waitLog("ENCP notifications not delivered: "));
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// SIGTERM while events wait for a slow lane controller: the event under way ends, no event is
// forwarded after the signal, the waiting ones are reported failed to their cores, and lanehub
// ends at once with 0, "lanehub stopped" its last record.
TEST(LanehubAttack, SigtermWithEventsPendingForwardsNothingMoreAndStopsAtOnce) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  ASSERT_TRUE(lane.hub->waitLog("Initialization finished successfully"));
  ASSERT_EQ(lane.lc.control("delayMs=300"), 0);
  for (const char* name : {"pre_left", "post_left"}) ASSERT_EQ(lane.sim(name).set("simTraffic", "count=100&rate=50"), 0);
  ASSERT_TRUE(lane.lc.waitForQueries(4, 10000, "VehicleEnter"));
  const std::int64_t signalledNs = monotonicNs();
  lane.hub->signal(SIGTERM);
  // How soon it stops is measured in bench/lanehub-status-bench.cpp; the limit ends a hang.
  EXPECT_EQ(lane.hub->waitExit(60000), 0);
  const std::string log = lane.hub->log();
  ASSERT_NE(log.rfind("lanehub stopped"), std::string::npos);
  EXPECT_GT(log.rfind("lanehub stopped"), log.rfind("lanehub stopping"));
  EXPECT_EQ(log.find('\n', log.rfind("lanehub stopped")), log.size() - 1) << "a record after the stop";
  std::size_t afterSignal = 0;
  for (const LcRequest& r : lane.lc.requests())
    if (isPassEvent(r.op) && r.inNs > signalledNs) ++afterSignal;
  EXPECT_LE(afterSignal, 1u) << "events forwarded after the stop was asked for";

  for (const char* axis : {"pre", "post"}) {
    const std::string path = lane.sim(std::string(axis) + "_left").reportsPath;
    ASSERT_TRUE(waitFor([&] { return eventReportsOf(readCoreReports(path)).size() == 300; }, 20000)) << axis;
    const Ledger ledger = balance(axis, eventReportsOf(readCoreReports(path)), eventQueriesOf(lane.lc, axis), false);
    EXPECT_TRUE(ledger.problem.empty()) << axis << ": " << ledger;
    EXPECT_GT(ledger.reportedFailed, 0u) << axis;
  }
}

// Wrong passwords are logged with the address and, after five, refused for a while; idle
// sessions end, so ten forgotten logins do not lock the account; who is logged in, and the last
// vehicle texts, are only for sessions.
TEST(LanehubAttack, SessionsAreLoggedThrottledAndExpire) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                {{"dispatcher/post/left/host", "127.0.0.2"}, {"dispatcher/encp-session-idle-s", "1"}});
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  const auto login = [&](const char* from, const char* password) {
    return tro_test::exchangeFrom(from, lane.encpPort,
                                  encpRequest(std::string("type=\"login\" user=\"ruvo\" password=\"") + password + "\""));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(resCodeIn(login("127.0.0.1", "guess")), -11);
  EXPECT_EQ(resCodeIn(login("127.0.0.1", kDemoCorePassword)), -11) << "refused for a while after five failures";
  // The block's line follows the fifth refusal's, so once it is in the log all five are.
  EXPECT_TRUE(lane.hub->waitLog("ENCP logins from 127.0.0.1 refused for 30 s after repeated failures"));
  EXPECT_EQ(occurrencesIn(lane.hub->log(), "ENCP login refused for user 'ruvo' from 127.0.0.1"), 5u);

  // The other address is not held up; its ten sessions fill the account until they idle out.
  std::string session;
  for (int i = 0; i < 10; ++i) {
    session = sessionIn(login("127.0.0.2", kDemoCorePassword));
    ASSERT_EQ(session.size(), 16u) << i;
  }
  EXPECT_EQ(resCodeIn(login("127.0.0.2", kDemoCorePassword)), -10);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, getText("__sessions"))), -5);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, getText("newVehiclePost"))), -5);
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, getText("__sessions", session))), 0);
  // That request was the last session's last activity; the server counts idleness in whole
  // seconds, so 2 s after it the session is past its 1 s on any clock. The other sessions may
  // have idled out a second sooner and freed the login below before it.
  const auto lastActivity = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitFor([&] { return resCodeIn(login("127.0.0.2", kDemoCorePassword)) == 0; }, 5000));
  std::this_thread::sleep_until(lastActivity + std::chrono::milliseconds(2100));
  EXPECT_EQ(resCodeIn(tro_test::exchangeFrom("127.0.0.2", lane.encpPort, getText("__sessions", session))), -9)
      << "an idle session has ended";
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// A request far past the size limit (10 MB) is answered -1 once its sender is done, instead of
// being cut off with a reset while it still sends; a request that trickles in is answered once it is whole.
TEST(LanehubAttack, OversizedAndTricklingRequestsAreAnswered) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  // Made before connecting: the dispatcher gives a connection 1000 ms to deliver its request.
  const std::string huge = setText("preEnterEvent", std::string(10 << 20, 'v'));
  const int big = tro_test::connectTo(lane.encpPort);
  ASSERT_GE(big, 0);
  EXPECT_TRUE(tro_test::sendAll(big, huge)) << "the dispatcher cut the sender off";
  ::shutdown(big, SHUT_WR);
  bool closed = false;
  const std::string reply = tro_test::readToEnd(big, 5000, &closed);
  ::close(big);
  EXPECT_EQ(resCodeIn(reply), -1) << reply;
  EXPECT_TRUE(closed);

  const std::string request = setText("preEnterEvent", trafficVehicle(7), coreSessionFrom("127.0.0.1", lane.encpPort));
  const int fd = tro_test::connectTo(lane.encpPort);
  ASSERT_GE(fd, 0);
  for (std::size_t at = 0; at < request.size(); at += 16) {
    tro_test::sendAll(fd, request.substr(at, 16));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(resCodeIn(tro_test::readToEnd(fd, 5000)), 0);  // no half-close: the text itself is whole
  ::close(fd);
  EXPECT_EQ(eventQueriesOf(lane.lc, "pre"), std::vector<std::string>{"version=1&op=VehicleEnter&where=pre"});
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// A pass with 2,200 merged vehicles: the lane controller reads a parameter value only up to 1023
// characters, so the merged classes are cut to what fits (the cut logged) and the pass is
// delivered; the wheels still count every merged vehicle.
TEST(LanehubAttack, AHugeMergedListIsCutToWhatTheLaneControllerReads) {
  DemoLane lane;
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  std::string merged;
  for (int i = 0; i < 2200; ++i) merged += (i == 0 ? "" : ",") + std::to_string(1 + i % 4) + ":2";
  ASSERT_EQ(lane.sim("pre_left").set("simPass", "uuid=big-1&class=3&wheels=4&merged=" + merged), 0);
  ASSERT_TRUE(waitFor([&] { return eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)).size() == 3; }));
  for (const CoreReport& r : eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)))
    EXPECT_TRUE(r.acknowledged()) << r.variable << " " << r.resCode;
  const std::vector<std::string> passInfo = lane.lc.queries("PassInfo");
  ASSERT_EQ(passInfo.size(), 1u);
  const std::string& query = passInfo[0];
  const std::size_t at = query.find("&mergedClasses=");
  ASSERT_NE(at, std::string::npos) << query;
  const std::string classes = query.substr(at + 15, query.find('&', at + 1) - at - 15);
  EXPECT_LE(classes.size(), 1023u);
  EXPECT_GE(classes.size(), 1021u);
  std::string expected;
  for (int i = 0; expected.size() + 2 <= 1023; ++i) expected += (i == 0 ? "" : ",") + std::to_string(1 + i % 4);
  EXPECT_EQ(classes, expected);
  EXPECT_NE(query.find("&wheels=" + std::to_string(4 + 2 * 2200)), std::string::npos) << query;
  EXPECT_TRUE(lane.hub->waitLog("Pass big-1: 2200 merged vehicles, the classes of the first 512 sent"));
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

// "forceCoreCheck" set twenty times a second for three seconds polls the cores at most once a
// second.
TEST(LanehubAttack, ForcedCoreChecksAreBounded) {
  DemoLane lane({{"pre", "left", {}, {}}, {"post", "left", {}, {}}}, {{"dispatcher/core-check-period", "30"}});
  ASSERT_TRUE(lane.hub->waitReady()) << lane.hub->log();
  ASSERT_TRUE(lane.hub->waitLog("lanehub started"));
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(resCodeIn(tro_test::exchange(lane.encpPort, setText("forceCoreCheck", "1"), true)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::size_t forced = occurrencesIn(lane.hub->log(), "Forced core check");
  EXPECT_GE(forced, 2u);
  EXPECT_LE(forced, 4u);
  EXPECT_EQ(lane.hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(lane.hub->waitExit(10000), 0);
}

}  // namespace
