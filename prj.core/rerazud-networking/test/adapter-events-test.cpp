// Event reporting: vehicle texts at a recording dispatcher, sensor reports at lc-sim (a real
// process), the induction loop, alerts and the heartbeat.
#include <chrono>
#include <thread>

#include "nyrimgapi/dizimg.h"
#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/recording-dispatcher.h"
#include "test-support/lc-sim-process.h"
#include "test-support/log-capture.h"
#include "test-support/owned-image.h"
#include "test-support/recording-sender.h"
#include "variable-protocol/vehicle-text.h"

namespace adapter_test {
namespace {

using tro_test::RecordingDispatcher;

class EventsTest : public AdapterTest {
 protected:
  // Replaces the fixture's address "0", which keeps reports off. Call it before initAdapter(), as
  // the tests here do.
  void useDispatcher(const RecordingDispatcher& dispatcher) {
    set("core.encp.dispatcher-encp-address", "127.0.0.1");
    set("core.encp.dispatcher-encp-port", std::to_string(dispatcher.port()));
  }
  void useLaneController(const tro_test::LcSimProcess& lc) {
    set("dispatcher.lane-controller.host", "127.0.0.1");
    set("dispatcher.lane-controller.port", std::to_string(lc.port()));
  }
  // Works off both queues: every report queued so far has been sent.
  void finish() { adapter_.reset(); }

  // The SensorInfo queries the lane controller has logged so far, in order of arrival; lines of
  // other operations are skipped. Call finish() first where the list must be complete.
  static std::vector<std::string> sensorQueries(const tro_test::LcSimProcess& lc) {
    std::vector<std::string> queries;
    for (const Json::Value& line : lc.logLines())
      if (line["op"].asString() == "SensorInfo") queries.push_back(line["query"].asString());
    return queries;
  }
};

// Parses an event's text, failing the test if it does not parse. The first vehicle is returned and
// further ones go to merged, or are dropped when the caller passes none. It returns a value, so it
// can use EXPECT only, and after a failure the caller goes on with whatever was parsed.
tro::Vehicle decoded(const std::string& text, std::vector<tro::Vehicle>* merged = nullptr) {
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> ignored;
  EXPECT_EQ(encp::qelEncpDeserializeVehicle(&vehicle, merged != nullptr ? merged : &ignored, text.c_str()), 0) << text;
  return vehicle;
}

// Follows one pass from enter to exit to result. The axis "post" decides the variable names; with
// the fixture's "pre" a result goes to "newVehiclePre" instead.
TEST_F(EventsTest, VehicleTextsReachTheDispatcherInOrder) {
  RecordingDispatcher dispatcher;
  useDispatcher(dispatcher);
  set("core.instance.axis", "post");
  ASSERT_EQ(initAdapter(), 0);

  adapter_->processVehicleEnter("pass-1");
  tro::DizVehicle exit;
  exit.uuid = "pass-1";
  exit.enterDir = tro::kDirectionForward;
  exit.exitDir = tro::kDirectionForward;
  exit.hasInductionLoop = true;  // the shield stays unknown
  adapter_->processVehicleExit(exit);
  std::vector<tro::Vehicle> result(3);
  for (int i = 0; i < 3; ++i) {
    result[i].uuid = "pass-1";
    result[i].type = 2 + i;
    result[i].wheels = 2 + i;
    // A wrong side on purpose: the adapter must replace it with the instance's own, "left".
    result[i].coreSide = "other";
  }
  adapter_->processVehicleResult(result);
  // An empty result is no event, so the count below stays at three.
  adapter_->processVehicleResult({});
  // Destroys the adapter to flush its queues, so adapter_ is null from here on.
  finish();

  const auto sets = dispatcher.waitForSets(3);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].variable, "postEnterEvent");
  EXPECT_EQ(sets[1].variable, "postExitEvent");
  EXPECT_EQ(sets[2].variable, "newVehiclePost");

  const tro::Vehicle enter = decoded(sets[0].value);
  EXPECT_EQ(enter.uuid, "pass-1");
  EXPECT_EQ(enter.coreSide, "left");

  // An unknown state is left out of the text altogether and not written as false.
  EXPECT_EQ(sets[1].value.find("hasShield"), std::string::npos);
  const tro::Vehicle exitRead = decoded(sets[1].value);
  EXPECT_TRUE(exitRead.hasInductionLoop == true);
  EXPECT_EQ(exitRead.enterDir, tro::kDirectionForward);
  EXPECT_EQ(exitRead.coreSide, "left");

  std::vector<tro::Vehicle> merged;
  // The three vehicles travel in one set: the first, type 2, is the vehicle itself, and types 3
  // and 4 come back as its merged ones.
  const tro::Vehicle first = decoded(sets[2].value, &merged);
  EXPECT_EQ(first.type, 2);
  EXPECT_EQ(first.coreSide, "left");
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].type, 3);
  EXPECT_EQ(merged[1].type, 4);
}

// The dispatcher takes events only in a session of the lane's core account: the core logs in
// once, as "ruvo" with the password of its settings, and sets every event in that session.
TEST_F(EventsTest, EventsAreSetInASessionLoggedInWithTheSettingsPassword) {
  RecordingDispatcher dispatcher;
  useDispatcher(dispatcher);
  set("core.encp.accounts.ruvo.password", "lane-secret");
  ASSERT_EQ(initAdapter(), 0);
  adapter_->processVehicleEnter("pass-3");
  tro::Vehicle vehicle;
  vehicle.uuid = "pass-3";
  adapter_->processVehicleResult({vehicle});
  finish();
  const auto sets = dispatcher.waitForSets(2);
  ASSERT_EQ(sets.size(), 2u);
  // The recording dispatcher hands out this id at login, so a set made outside the session would
  // carry another one.
  for (const RecordingDispatcher::Set& set : sets) EXPECT_EQ(set.session, RecordingDispatcher::kSessionId) << set.variable;
  const auto logins = dispatcher.logins();
  // One login for two events: the session is kept and not opened anew for each.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].user, "ruvo");
  EXPECT_EQ(logins[0].password, "lane-secret");
}

TEST_F(EventsTest, TestVehicleArrivesAsABackwardPassOfItsClass) {
  RecordingDispatcher dispatcher;
  useDispatcher(dispatcher);
  set("core.encp.test-mode", "true");
  ASSERT_EQ(initAdapter(), 0);
  // The sign gives the direction and the rest the class: "-3" becomes a class 3 vehicle with a
  // negative speed.
  ASSERT_EQ(setAnonymous("testVehicle", "-3"), 0);
  // The adapter is still alive here, so the wait itself gives the queued event time to arrive.
  const auto sets = dispatcher.waitForSets(1);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].variable, "newVehiclePre");
  const tro::Vehicle vehicle = decoded(sets[0].value);
  EXPECT_EQ(vehicle.type, 3);
  EXPECT_LT(vehicle.speedKMH, 0);
  EXPECT_EQ(vehicle.enterDir, tro::kDirectionBackward);
}

// "0" switches the reports off: no connection, no log line.
TEST_F(EventsTest, DispatcherZeroSendsNothingAtAll) {
  RecordingDispatcher dispatcher;
  // Leaves a working port in the settings, so only the address "0" set after it can be what keeps
  // the adapter silent.
  useDispatcher(dispatcher);
  set("core.encp.dispatcher-encp-address", "0");
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  adapter_->processVehicleEnter("pass-2");
  adapter_->sendForceCoreCheck();
  finish();
  EXPECT_EQ(dispatcher.connections(), 0);
  EXPECT_TRUE(log.records().empty());
}

// Both receivers are up and configured and the send mode is "on", so the silence can only come
// from "core.encp.enabled". The calls must still be harmless to the caller: initAdapter() and
// pushFrame() return 0.
TEST_F(EventsTest, DisabledLinkReportsNothing) {
  RecordingDispatcher dispatcher;
  useDispatcher(dispatcher);
  tro_test::LcSimProcess lc(LC_SIM);
  ASSERT_TRUE(lc.started());
  useLaneController(lc);
  set("core.encp.enabled", "false");
  set("lane.pass-signals-send-mode", "on");
  ASSERT_EQ(initAdapter(), 0);
  adapter_->processVehicleEnter("pass-3");
  adapter_->processVehicleExit(tro::DizVehicle{});
  adapter_->processVehicleResult(std::vector<tro::Vehicle>(1));
  adapter_->processShieldStateChanged(true);
  tro_test::OwnedImage<std::uint8_t> image(8, 4, 1, 1);
  EXPECT_EQ(adapter_->pushFrame(nullptr, tbf::FramePart::createByCopy(&image, 1, {0, 0, 8, 4})), 0);
  finish();
  EXPECT_EQ(dispatcher.connections(), 0);
  EXPECT_TRUE(sensorQueries(lc).empty());
}

// A send mode, whether recognition is on, and the sensors that must get through.
struct SensorCase {
  std::string mode;
  bool recognition;
  std::vector<std::string> sent;  // sensors that reach the lane controller, in order
};

// Every sensor change of a case goes out in the order shield, correlation, link, trinity.
TEST_F(EventsTest, SensorReportsBySendModeAndRecognitionState) {
  // Two rules show in these rows: "only-active" sends nothing while recognition is off, and
  // trinity goes out only in mode "on" with recognition off.
  const SensorCase cases[] = {
      {"off", true, {}},
      {"off", false, {}},
      {"on", true, {"shield", "correlation", "link"}},
      {"on", false, {"shield", "correlation", "link", "trinity"}},
      {"only-active", true, {"shield", "correlation", "link"}},
      {"only-active", false, {}},
  };
  tro_test::LcSimProcess lc(LC_SIM);
  ASSERT_TRUE(lc.started());
  useLaneController(lc);
  // Grows from case to case, because one lane controller process serves them all and its log is
  // never cleared. After the six cases it holds 0, 0, 3, 7, 10 and 10 queries.
  std::vector<std::string> expected;
  for (const SensorCase& c : cases) {
    SCOPED_TRACE(c.mode + (c.recognition ? " active" : " inactive"));
    // Each case starts a new adapter in the same process and on the same port, so the server of
    // the case before has to be cleared away first.
    encp::encpServerResetForTests();
    set("lane.pass-signals-send-mode", c.mode);
    recognizer_->recognition = c.recognition;
    ASSERT_EQ(initAdapter(), 0);
    adapter_->processShieldStateChanged(true);
    adapter_->processCorrStateChanged(false);
    adapter_->processLinkStateChanged(true);
    // The loop is in none of the lists: its changes are not reported to the lane controller in any
    // mode.
    adapter_->processLoopStateChanged(true);
    adapter_->processTrinityPassDetectorStateChanged(true);
    finish();
    for (const std::string& sensor : c.sent) {
      // Correlation is the one sensor reported as false above, so a mixed-up value would be
      // noticed.
      const bool value = sensor != "correlation";
      expected.push_back(std::string("version=1&op=SensorInfo&where=pre&side=left&sensor=") + sensor +
                         "&active=" + (c.recognition ? "true" : "false") + "&value=" + (value ? "1" : "0"));
    }
    EXPECT_EQ(sensorQueries(lc), expected);
  }
  // Written out in full once, as a check on the string put together in the loop.
  EXPECT_EQ(expected.front(), "version=1&op=SensorInfo&where=pre&side=left&sensor=shield&active=true&value=1");
}

TEST_F(EventsTest, WithoutARecognizerRecognitionCountsAsOff) {
  tro_test::LcSimProcess lc(LC_SIM);
  ASSERT_TRUE(lc.started());
  useLaneController(lc);
  set("lane.pass-signals-send-mode", "on");
  // No setVideoProcessor() call here. Trinity is sent in mode "on" only when recognition is off,
  // so its arrival with active=false shows how a missing recognizer is treated.
  adapter_ = std::make_shared<tro::EncpAdapter>();
  ASSERT_EQ(adapter_->init(services_, classifier_, output_), 0);
  adapter_->processTrinityPassDetectorStateChanged(false);
  finish();
  EXPECT_EQ(sensorQueries(lc), std::vector<std::string>{
                                   "version=1&op=SensorInfo&where=pre&side=left&sensor=trinity&active=false&value=0"});
}

// A service exception is one ERROR per request, and the requests behind it still go out.
TEST_F(EventsTest, LaneControllerServiceExceptionIsLoggedOnce) {
  tro_test::LcSimProcess lc(LC_SIM);
  ASSERT_TRUE(lc.started());
  // Makes the simulator answer each SensorInfo query with an exception. The queries are still
  // logged there, which is how the test can count both.
  ASSERT_EQ(lc.query("version=1&op=SimControl&answer=exception&code=7&text=boom&for=SensorInfo"), 0);
  useLaneController(lc);
  set("lane.pass-signals-send-mode", "on");
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  adapter_->processShieldStateChanged(true);
  adapter_->processShieldStateChanged(false);
  finish();
  EXPECT_EQ(sensorQueries(lc).size(), 2u);
  // Exactly one message per report: a retry or a second log line would lengthen the list.
  EXPECT_EQ(log.messages(mxlog::ERROR),
            (std::vector<std::string>{"Failed to query LC: ServiceException: code=7 text=unknown exception: boom",
                                      "Failed to query LC: ServiceException: code=7 text=unknown exception: boom"}));
}

// Reports that waited behind a hung lane controller longer than their age limit are dropped.
TEST_F(EventsTest, StaleSensorReportsAreDroppedAndCounted) {
  tro_test::LcSimProcess lc(LC_SIM);
  ASSERT_TRUE(lc.started());
  // The delay of 1500 ms is five times the age limit of 300 ms set below, so reports queued behind
  // the first are too old by the time it is answered.
  ASSERT_EQ(lc.query("version=1&op=SimControl&delayMs=1500&for=SensorInfo"), 0);
  useLaneController(lc);
  set("lane.pass-signals-send-mode", "on");
  set("core.encp.sensor-report-max-age-ms", "300");
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  // Four reports in a burst, alternating so that each is a change. The first goes out and is held;
  // the other three wait behind it.
  for (int i = 0; i < 4; ++i) adapter_->processShieldStateChanged(i % 2 == 0);
  const tro::EncpAdapter* adapter = adapter_.get();
  std::uint64_t dropped = 0;
  // The count is read before the adapter goes: the first report is held 1.5 s, the rest expire.
  for (int i = 0; i < 600 && dropped < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dropped = adapter->droppedSensorReports();
  }
  EXPECT_EQ(dropped, 3u);
  finish();
  EXPECT_EQ(sensorQueries(lc).size(), 1u);
  // Three drops but a single warning: the log does not get a line for each stale report.
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
}

TEST_F(EventsTest, InductionLoopReadsTheFirstCharacter) {
  ASSERT_EQ(initAdapter(), 0);
  EXPECT_FALSE(adapter_->getInductionLoopValue(0));
  // Only a leading "1" means occupied, so "10" and "1abc" do and "true" does not. An empty value
  // is accepted and reads as free.
  const std::pair<const char*, bool> rows[] = {{"1", true}, {"", false},    {"10", true},
                                               {"0", false}, {"1abc", true}, {"true", false}};
  for (const auto& [value, occupied] : rows) {
    EXPECT_EQ(setAsCore("inductionLoop", value), 0) << value;
    EXPECT_EQ(adapter_->getInductionLoopValue(0), occupied) << value;
    // The index makes no difference: there is one loop variable, and 5 answers the same as 0.
    EXPECT_EQ(adapter_->getInductionLoopValue(5), occupied) << value;
  }
}

TEST_F(EventsTest, AlertsGoToTheSendingServiceAsJson) {
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  // No sending service is registered yet, so this alert is logged and lost. It is not kept for
  // later: only the two alerts after the registration are counted below.
  adapter_->pushAlert("BadImage", "lost");
  EXPECT_TRUE(log.contains(mxlog::WARNING, "Unable to lookup SendingService by id=sending-service"));
  auto sender = std::make_shared<tro_test::RecordingSender>();
  // Registered after init and still found, so the adapter looks the service up when it has an
  // alert to send.
  ASSERT_TRUE(services_->registerObject(tro::kSendingServiceObjectName, sender));
  adapter_->pushAlert("BadImage", "dark \"frame\"");
  EXPECT_EQ(setAnonymous("testAlert", "hello"), 0);
  const auto events = sender->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["what"].asString(), "alert");
  EXPECT_EQ(events[0]["category"].asString(), "BadImage");
  // The quotes come back intact, so the message was escaped when the JSON was written.
  EXPECT_EQ(events[0]["msg"].asString(), "dark \"frame\"");
  EXPECT_EQ(events[1]["category"].asString(), "TestAlert");
  EXPECT_EQ(events[1]["msg"].asString(), "hello");
  EXPECT_EQ(get("testAlert"), "hello");
  EXPECT_DOUBLE_EQ(adapter_->getMinAlertPeriod(), 3600.0);
}

// The heartbeat advances once a second while frames come, wraps after the maximum, and goes on
// from a value a client set.
TEST_F(EventsTest, HeartbeatWrapsAndFollowsASetValue) {
  set("core.encp.max-heartbeat", "3");
  ASSERT_EQ(initAdapter(), 0);
  tro_test::OwnedImage<std::uint8_t> image(160, 120, 1, 1, 77);
  const tbf::PFramePart frame = tbf::FramePart::createByCopy(&image, 1, {0, 0, 160, 120});
  std::vector<std::string> seen;
  // Feeds frames, which the heartbeat needs to advance, and notes each new value until the wanted
  // one appears. It gives up after 400 rounds of 25 ms, about ten seconds.
  const auto collectUntil = [&](const std::string& value) {
    for (int i = 0; i < 400; ++i) {
      EXPECT_EQ(adapter_->pushFrame(nullptr, frame), 0);
      char buffer[16] = {};
      // Asks the server in this process directly, without a connection, to keep the reads close
      // together.
      encp::encpServerGet("heartbeat", sizeof(buffer), buffer);
      if (seen.empty() || seen.back() != buffer) seen.emplace_back(buffer);
      // The wanted value counts only after another one was seen, so a "0" in the very first read
      // does not end the collection.
      if (seen.back() == value && seen.size() > 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  };
  // The set value may be overtaken before the first read; what follows it is fixed. A process
  // held off the processor for two seconds between the set and the read sees the wrap before its
  // first read and proves nothing, so it sets the value again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_EQ(setAnonymous("heartbeat", "2"), 0);
    // Cleared after the set, so values from before it or from an earlier attempt cannot mix in.
    seen.clear();
    collectUntil("0");
    // With a maximum of 3 the full run is "2", "3", "0". The "2" may or may not be caught, so it
    // is removed to leave the same list either way.
    if (!seen.empty() && seen.front() == "2") seen.erase(seen.begin());
    if (seen.empty() || seen.front() != "0") break;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"3", "0"}));
}

}  // namespace
}  // namespace adapter_test
