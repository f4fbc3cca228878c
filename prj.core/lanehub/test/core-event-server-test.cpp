// The core event server in this process, the cores played by the ENCP client and by raw sockets,
// the lane controller by lc-sim.
#include "lanehub/core-event-server.h"

#include "lanehub/axis-manager.h"
#include "lanehub/lc-client.h"
#include "lanehub/test/lanehub-test-support.h"
#include "rerazud-services/sending-service-state-monitor.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/loopback.h"
#include "test-support/process.h"
#include "variable-protocol/client.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using lanehub_test::LcSim;
using lanehub_test::ScopedLogRecorder;
using tro::dispatcher::AxisManager;
using tro::dispatcher::LaneController;
using tro::dispatcher::TROEncpServerInterface;

constexpr const char* kEventLogger = "TROEncpServerInterface";

std::string vehicleText(const std::string& uuid, int type = 2, int wheels = 2,
                        const std::vector<tro::Vehicle>& merged = {}, const std::string& side = "left") {
  tro::Vehicle v;
  v.uuid = uuid;
  v.type = type;
  v.wheels = wheels;
  v.enterDir = tro::kDirectionForward;
  v.exitDir = tro::kDirectionForward;
  v.coreSide = side;
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &v, merged.data(), static_cast<int>(merged.size()));
  return text;
}

std::string rawSet(const std::string& name, const std::string& value) {
  return "<?xml version=\"1.0\"?>\n<request type=\"set\" varName=\"" + name + "\"><![CDATA[" + value +
         "]]></request>\n";
}

std::string rawResponse(int resCode) {
  return "<?xml version=\"1.0\"?>\n<response resCode=\"" + std::to_string(resCode) + "\" />\n";
}

// The dispatcher's event path as start-up wires it: client, two axis managers, the server with
// its settings in the "dispatcher" subtree.
class CoreEventServerTest : public testing::Test {
 protected:
  void SetUp() override {
    mxlog::setConsoleLogEnabled(false);
    encp::encpServerResetForTests();
    encp::encpSetBindAddress("127.0.0.1");
    client_.setLaneControllerSocket(sim_.socket());
    pre_.set_lane_controller(&client_);
    post_.set_lane_controller(&client_);
  }
  void TearDown() override {
    server_.reset();
    encp::encpServerResetForTests();
  }

  tbf::PSubsystemServices services() { return lanehub_test::encpServerServices(tree_); }
  void setting(const std::string& key, const std::string& value) {
    tree_.root("").getSubtree("config.dispatcher").set(key, value);
  }

  int makeServer() {
    server_ = std::make_unique<TROEncpServerInterface>();
    server_->preAxisManager = &pre_;
    server_->postAxisManager = &post_;
    server_->setCoreAddresses({"127.0.0.1"}, {"127.0.0.1"});
    return server_->init(services());
  }
  // Starts on a free port; false when none could be had. Who may report has its own table
  // (CoreEventServerReporters); the server started here takes a core's sets outside a session, so
  // that each of them is one exchange.
  bool start() {
    setting("encp-events-need-session", "false");
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = tro_test::freePort();
      setting("encp-server-port", std::to_string(port_));
      if (makeServer() == 0) return true;
      server_.reset();
      encp::encpServerResetForTests();
      encp::encpSetBindAddress("127.0.0.1");
    }
    return false;
  }

  // The core's set as the recognition program sends it: 0 and its resCode, or the library code.
  int set(const std::string& name, const std::string& value, int* resCode = nullptr) {
    int code = 1;
    const int rc = encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port_), name.c_str(),
                                                value.c_str(), &code);
    if (resCode != nullptr) *resCode = code;
    return rc;
  }
  std::string stored(const std::string& name) {
    char buffer[4096] = {};
    encp::encpServerGet(name.c_str(), sizeof(buffer), buffer);
    return buffer;
  }

  mxprops::PTree tree_;
  LcSim sim_;
  LaneController client_;
  AxisManager pre_{"pre"};
  AxisManager post_{"post"};
  std::unique_ptr<TROEncpServerInterface> server_;
  int port_ = 0;
};

TEST_F(CoreEventServerTest, EnterEventReachesThePreAxisBeforeTheSetIsAnswered) {
  ASSERT_TRUE(start());
  ASSERT_EQ(sim_.control("delayMs=150"), 0);
  int resCode = 1;
  EXPECT_EQ(set("preEnterEvent", vehicleText("a-1"), &resCode), 0);
  const std::int64_t answered = lanehub_test::monotonicNs();
  EXPECT_EQ(resCode, 0);
  std::vector<lanehub_test::LcRequest> served;
  for (const auto& r : sim_.requests())
    if (r.op == "VehicleEnter") served.push_back(r);
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].query, "version=1&op=VehicleEnter&where=pre");
  EXPECT_LE(served[0].outNs, answered);
  EXPECT_EQ(pre_.expected_event(), AxisManager::EXIT);
  EXPECT_EQ(post_.expected_event(), AxisManager::ENTER);
}

TEST_F(CoreEventServerTest, EachVariableDrivesItsAxisAndOperation) {
  ASSERT_TRUE(start());
  const std::vector<std::pair<std::string, std::string>> events = {
      {"postEnterEvent", "version=1&op=VehicleEnter&where=post"},
      {"postExitEvent", "version=1&op=VehicleExit&where=post"},
      {"newVehiclePost", "version=1&op=PassInfo&where=post&enterDir=forward&exitDir=forward&class=2&wheels=7&"
                         "mergedClasses=1,3"},
      {"preEnterEvent", "version=1&op=VehicleEnter&where=pre"},
      {"preExitEvent", "version=1&op=VehicleExit&where=pre"},
      {"newVehiclePre", "version=1&op=PassInfo&where=pre&enterDir=forward&exitDir=forward&class=2&wheels=7&"
                        "mergedClasses=1,3"},
  };
  tro::Vehicle m1;
  m1.type = 1;
  m1.wheels = 2;
  tro::Vehicle m3;
  m3.type = 3;
  m3.wheels = 3;
  ScopedLogRecorder log;
  std::vector<std::string> expected;
  for (const auto& [name, query] : events) {
    int resCode = 1;
    EXPECT_EQ(set(name, vehicleText("b-1", 2, 2, {m1, m3}), &resCode), 0) << name;
    EXPECT_EQ(resCode, 0) << name;
    expected.push_back(query);
  }
  EXPECT_EQ(sim_.queries(), expected);
  EXPECT_TRUE(log->messages(mxlog::ERROR, "AxisManager").empty());
}

TEST_F(CoreEventServerTest, SameTextTwiceIsDispatchedTwice) {
  ASSERT_TRUE(start());
  const std::string text = vehicleText("c-1");
  EXPECT_EQ(set("preEnterEvent", text), 0);
  EXPECT_EQ(set("preEnterEvent", text), 0);
  EXPECT_EQ(sim_.queries(), (std::vector<std::string>{"version=1&op=VehicleEnter&where=pre",
                                                      "version=1&op=VehicleEnter&where=pre"}));
}

// The lane controller's state as the forwarding monitor is told it.
class MonitorSpy : public tro::sendobject::ISendingServiceStateMonitor {
 public:
  // Told from the axis managers' sender threads as well as the listener.
  void sendingServiceStateChanged(bool working) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back(working);
  }
  std::vector<bool> changes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bool> changes_;
};

bool waitForChanges(const MonitorSpy& monitor, std::size_t count) {
  return lanehub_test::waitFor([&] { return monitor.changes().size() >= count; });
}

// Events the lane controller does not take while it is down are answered as taken (they wait in
// the axis's queue), turn the forwarding monitor to failed, and reach it once, in order, when it
// is back; the monitor turns back to normal. Nothing counts as not forwarded.
TEST_F(CoreEventServerTest, EventsTheLaneControllerMissesWaitAndGoOutInOrder) {
  MonitorSpy monitor;
  pre_.set_forwarding_monitor(&monitor);
  ASSERT_TRUE(start());
  ASSERT_EQ(set("preEnterEvent", vehicleText("d-0")), 0);
  sim_.kill();
  ScopedLogRecorder log;
  int resCode = 1;
  EXPECT_EQ(set("preExitEvent", vehicleText("d-0"), &resCode), 0);
  EXPECT_EQ(resCode, 0);
  EXPECT_EQ(set("newVehiclePre", vehicleText("d-0"), &resCode), 0);
  EXPECT_EQ(resCode, 0);
  EXPECT_EQ(set("preEnterEvent", vehicleText("d-1"), &resCode), 0);
  EXPECT_EQ(server_->failedEvents(), 0u);
  EXPECT_EQ(monitor.changes(), (std::vector<bool>{false}));
  EXPECT_FALSE(log->messages(mxlog::ERROR, "LaneController").empty());
  sim_.restart();
  ASSERT_TRUE(sim_.waitForQueries(4));
  EXPECT_EQ(sim_.queries(), (std::vector<std::string>{
                                "version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleExit&where=pre",
                                "version=1&op=PassInfo&where=pre&enterDir=forward&exitDir=forward&class=2&wheels=2",
                                "version=1&op=VehicleEnter&where=pre"}));
  EXPECT_TRUE(waitForChanges(monitor, 2));
  EXPECT_EQ(monitor.changes(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(lanehub_test::waitFor([&] { return pre_.queued() == 0; }));
  EXPECT_EQ(server_->failedEvents(), 0u);
  EXPECT_TRUE(log->messages(mxlog::ERROR, kEventLogger).empty());
  pre_.set_forwarding_monitor(nullptr);
}

// Past the axis's bound an event is refused to its core (-6), counted and logged, so that the
// core keeps it; the events that were queued still go out in order.
TEST_F(CoreEventServerTest, AFullAxisQueueRefusesTheEventToItsCore) {
  MonitorSpy monitor;
  AxisManager small("pre", 2);
  small.set_lane_controller(&client_);
  small.set_forwarding_monitor(&monitor);
  ASSERT_TRUE(start());
  server_->preAxisManager = &small;
  sim_.kill();
  ScopedLogRecorder log;
  int resCode = 1;
  EXPECT_EQ(set("preEnterEvent", vehicleText("f-0"), &resCode), 0);
  EXPECT_EQ(set("preExitEvent", vehicleText("f-0"), &resCode), 0);
  EXPECT_EQ(set("newVehiclePre", vehicleText("f-0"), &resCode), encp::ENCP_RESCODE_ERROR);
  EXPECT_EQ(resCode, encp::RES_INTERNAL_ERROR);
  EXPECT_EQ(server_->failedEvents(), 1u);
  EXPECT_EQ(small.refused(), 1u);
  EXPECT_EQ(log->messages(mxlog::ERROR, "AxisManager"),
            std::vector<std::string>{"pre event refused: 2 events wait for the lane controller (1 refused so far)"});
  EXPECT_EQ(log->messages(mxlog::ERROR, kEventLogger),
            std::vector<std::string>{"newVehiclePre not forwarded to the lane controller, reported to the core (1 so far)"});
  EXPECT_EQ(monitor.changes(), std::vector<bool>{false});
  sim_.restart();
  ASSERT_TRUE(sim_.waitForQueries(2));
  EXPECT_TRUE(waitForChanges(monitor, 2));
  EXPECT_EQ(monitor.changes(), (std::vector<bool>{false, true}));
  EXPECT_EQ(sim_.queries(),
            (std::vector<std::string>{"version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleExit&where=pre"}));
  server_.reset();  // before `small` goes
}

// A pass its core reports cut is closed as aborted when that side's pass is open, and not
// otherwise (nothing open, or the open one is the other side's).
TEST_F(CoreEventServerTest, AnAbortedPassIsClosedWhenItsSideHasOneOpen) {
  ASSERT_TRUE(start());
  const std::string rightText = vehicleText("r-1", 2, 2, {}, "right");
  EXPECT_EQ(set("preAbortEvent", vehicleText("a-0")), 0);   // nothing open
  EXPECT_EQ(set("preEnterEvent", vehicleText("a-1")), 0);   // left opens
  EXPECT_EQ(set("preAbortEvent", rightText), 0);            // not the right's
  EXPECT_EQ(set("preAbortEvent", vehicleText("a-1")), 0);   // closed
  EXPECT_EQ(set("preAbortEvent", vehicleText("a-1")), 0);   // already closed
  EXPECT_EQ(set("preEnterEvent", vehicleText("a-2")), 0);
  EXPECT_EQ(set("preExitEvent", vehicleText("a-2")), 0);
  EXPECT_EQ(set("preAbortEvent", vehicleText("a-2")), 0);   // cut after its exit
  EXPECT_EQ(sim_.queries(), (std::vector<std::string>{
                                "version=1&op=VehicleEnter&where=pre", "version=1&op=PassInfo&where=pre&phantom=1&aborted=1",
                                "version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleExit&where=pre",
                                "version=1&op=PassInfo&where=pre&phantom=1&aborted=1"}));
  EXPECT_EQ(pre_.expected_event(), AxisManager::ENTER);
}

// A core that enters a pass while its previous one is open lost that one without saying so (killed
// after its enter went out, before it recorded it): the open pass is closed as aborted before the
// new enter, so the lane controller never sees two vehicles as one. The same pass's enter again (a
// resend after a kill) closes nothing, nor does an enter of the other side.
TEST_F(CoreEventServerTest, AnEnterOverAnOpenPassOfItsSideClosesItAborted) {
  ASSERT_TRUE(start());
  const std::string rightText = vehicleText("r-1", 2, 2, {}, "right");
  EXPECT_EQ(set("preEnterEvent", vehicleText("e-1")), 0);
  EXPECT_EQ(set("preEnterEvent", vehicleText("e-1")), 0);  // the same enter again
  EXPECT_EQ(set("preExitEvent", vehicleText("e-1")), 0);
  EXPECT_EQ(set("preEnterEvent", vehicleText("e-2")), 0);  // e-1 was lost after its exit
  EXPECT_EQ(set("preExitEvent", vehicleText("e-2")), 0);
  EXPECT_EQ(set("newVehiclePre", vehicleText("e-2")), 0);
  EXPECT_EQ(set("preEnterEvent", vehicleText("e-3")), 0);
  EXPECT_EQ(set("preEnterEvent", rightText), 0);  // the other side's: e-3 is not its pass
  const std::string enter = "version=1&op=VehicleEnter&where=pre", exit = "version=1&op=VehicleExit&where=pre",
                    aborted = "version=1&op=PassInfo&where=pre&phantom=1&aborted=1";
  ASSERT_TRUE(sim_.waitForQueries(9));
  const std::vector<std::string> queries = sim_.queries();
  ASSERT_EQ(queries.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(queries.begin(), queries.begin() + 6),
            (std::vector<std::string>{enter, enter, exit, aborted, enter, exit}));
  EXPECT_EQ(queries[6].rfind("version=1&op=PassInfo&where=pre&", 0), 0u) << queries[6];
  EXPECT_EQ(queries[6].find("aborted"), std::string::npos) << queries[6];
  EXPECT_EQ(std::vector<std::string>(queries.begin() + 7, queries.end()), (std::vector<std::string>{enter, enter}));
}

// Who may report on an axis: its cores' addresses, and with "encp-events-need-session" (the
// default) only in a session of the cores' account. Others are refused (-5) with a WARNING;
// nothing reaches the lane controller. The forger speaks from another loopback address than the
// cores.
struct ReporterCase {
  const char* name;
  const char* needSession;  // the setting's value; null: not set
  const char* source;  // the address the set comes from
  bool inSession;
  const char* variable;
  int resCode;
  const char* warning;  // "" when accepted
};

class CoreEventServerReporters : public CoreEventServerTest, public testing::WithParamInterface<ReporterCase> {};

TEST_P(CoreEventServerReporters, OnlyTheAxisCoresReport) {
  const ReporterCase& c = GetParam();
  encp::encpServerResetForTests();
  encp::encpSetBindAddress("");
  if (c.needSession != nullptr) setting("encp-events-need-session", c.needSession);
  server_ = std::make_unique<TROEncpServerInterface>();
  server_->preAxisManager = &pre_;
  server_->postAxisManager = &post_;
  server_->setCoreAddresses({"127.0.0.1"}, {"127.0.0.2"});
  port_ = tro_test::freePort();
  setting("encp-server-port", std::to_string(port_));
  ASSERT_EQ(server_->init(services()), 0);
  ScopedLogRecorder log;
  std::string session;
  if (c.inSession) {
    const std::string reply = tro_test::exchangeFrom(
        c.source, port_, "<?xml version=\"1.0\"?>\n<request type=\"login\" user=\"ruvo\" password=\"wexo\"/>\n");
    const std::size_t at = reply.find("sessionId=\"");
    ASSERT_NE(at, std::string::npos) << reply;
    session = " sessionId=\"" + reply.substr(at + 11, 16) + "\"";
  }
  const std::string request = "<?xml version=\"1.0\"?>\n<request type=\"set\"" + session + " varName=\"" +
                              c.variable + "\"><![CDATA[" + vehicleText("r-1") + "]]></request>\n";
  EXPECT_EQ(tro_test::exchangeFrom(c.source, port_, request), rawResponse(c.resCode));
  const std::vector<std::string> warnings = log->messages(mxlog::WARNING, kEventLogger);
  if (std::string(c.warning).empty()) {
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(sim_.queries().size(), 1u);
  } else {
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    EXPECT_TRUE(sim_.queries().empty());
    EXPECT_EQ(stored(c.variable), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reporters, CoreEventServerReporters,
    testing::Values(
        ReporterCase{"PreCore", "false", "127.0.0.1", false, "preEnterEvent", 0, ""},
        ReporterCase{"PostCore", "false", "127.0.0.2", false, "newVehiclePost", 0, ""},
        ReporterCase{"PostCoreOnPre", "false", "127.0.0.2", false, "preEnterEvent", -5,
                     "Refused preEnterEvent from 127.0.0.2: not a core of axis pre"},
        ReporterCase{"PreCoreOnPost", "false", "127.0.0.1", false, "postExitEvent", -5,
                     "Refused postExitEvent from 127.0.0.1: not a core of axis post"},
        ReporterCase{"Stranger", "false", "127.0.0.3", false, "newVehiclePre", -5,
                     "Refused newVehiclePre from 127.0.0.3: not a core of axis pre"},
        ReporterCase{"StrangerInSession", "true", "127.0.0.3", true, "newVehiclePre", -5,
                     "Refused newVehiclePre from 127.0.0.3: not a core of axis pre"},
        ReporterCase{"CoreWithoutSession", "true", "127.0.0.1", false, "preExitEvent", -5,
                     "Refused preExitEvent from 127.0.0.1: not logged in as the core account"},
        ReporterCase{"CoreInSession", "true", "127.0.0.1", true, "preExitEvent", 0, ""},
        ReporterCase{"CoreWithoutSessionByDefault", nullptr, "127.0.0.1", false, "newVehiclePre", -5,
                     "Refused newVehiclePre from 127.0.0.1: not logged in as the core account"},
        ReporterCase{"CoreInSessionByDefault", nullptr, "127.0.0.1", true, "newVehiclePre", 0, ""}),
    [](const testing::TestParamInfo<ReporterCase>& p) { return std::string(p.param.name); });

// The last vehicle texts are read only in a session.
TEST_F(CoreEventServerTest, VehicleTextsAreReadOnlyInASession) {
  ASSERT_TRUE(start());
  ASSERT_EQ(set("newVehiclePre", vehicleText("s-1")), 0);
  std::vector<char> buffer(4096);
  int resCode = 0;
  EXPECT_EQ(encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port_), "newVehiclePre",
                                         buffer.data(), 4096, &resCode),
            encp::ENCP_RESCODE_ERROR);
  EXPECT_EQ(resCode, encp::RES_FORBIDDEN);
  encp::ClientSession* session = nullptr;
  ASSERT_EQ(encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port_), "ruvo", "wexo", nullptr),
            0);
  EXPECT_EQ(encp::encpClientGet(session, "newVehiclePre", buffer.data(), 4096, &resCode), 0);
  EXPECT_EQ(std::string(buffer.data()), vehicleText("s-1"));
  encp::encpCloseSession(&session, nullptr);
}

// Texts that are no vehicle: refused with -4, logged once with the variable, the error text, the
// length and at most 1024 bytes of the value; nothing stored, nothing forwarded.
struct BadTextCase {
  const char* name;
  std::string value;
  std::string logged;  // the value as the record shows it
};

class CoreEventServerBadText : public CoreEventServerTest, public testing::WithParamInterface<BadTextCase> {};

TEST_P(CoreEventServerBadText, IsRefusedAndLoggedOnce) {
  const BadTextCase& c = GetParam();
  ASSERT_TRUE(start());
  ASSERT_EQ(set("newVehiclePost", vehicleText("before")), 0);
  ScopedLogRecorder log;
  int resCode = 0;
  EXPECT_EQ(set("newVehiclePost", c.value, &resCode), encp::ENCP_RESCODE_ERROR);
  EXPECT_EQ(resCode, encp::RES_INVALID_VALUE);
  const std::string expected = "newVehiclePost deserialization error: string parse error (" +
                               std::to_string(c.value.size()) + " bytes, value=" + c.logged + ")";
  const std::vector<std::string> errors = log->messages(mxlog::ERROR, kEventLogger);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], expected);
  EXPECT_EQ(stored("newVehiclePost"), vehicleText("before"));
  EXPECT_EQ(sim_.queries(), std::vector<std::string>{
                                "version=1&op=PassInfo&where=post&enterDir=forward&exitDir=forward&class=2&wheels=2"});
  EXPECT_EQ(post_.expected_event(), AxisManager::ENTER);
}

std::string truncatedText() {
  const std::string whole = vehicleText("e-1");
  return whole.substr(0, whole.size() / 2);
}

// The vehicle text's own line feeds and tabs as the record writes them.
std::string controlsEscaped(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? "\\x0a" : c == '\t' ? "\\x09" : std::string(1, c);
  return out;
}

std::string longText() {
  std::string text(3000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 10) text[i] = static_cast<char>('0' + (i / 10) % 10);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CoreEventServerBadText,
    testing::Values(BadTextCase{"NotXml", "not xml!", "not xml!"},
                    BadTextCase{"Empty", "", ""},
                    BadTextCase{"Truncated", truncatedText(), controlsEscaped(truncatedText())},
                    BadTextCase{"OtherDocument", "<car><uuid>x</uuid></car>", "<car><uuid>x</uuid></car>"},
                    BadTextCase{"Binary", std::string("\x01\x02\xff\xfe\tz\x7f", 7), "\\x01\\x02\xff\xfe\\x09z\\x7f"},
                    BadTextCase{"Long", longText(), longText().substr(0, 1024)}),
    [](const testing::TestParamInfo<BadTextCase>& p) { return std::string(p.param.name); });

TEST_F(CoreEventServerTest, ForcedCoreCheckRaisesTheFlagWhateverTheValue) {
  ASSERT_TRUE(start());
  ScopedLogRecorder log;
  EXPECT_FALSE(server_->forceCoreCheckRequested.load());
  EXPECT_EQ(set("forceCoreCheck", "0"), 0);
  EXPECT_EQ(set("forceCoreCheck", "anything"), 0);
  EXPECT_TRUE(server_->forceCoreCheckRequested.exchange(false));
  EXPECT_FALSE(server_->forceCoreCheckRequested.load());
  EXPECT_EQ(log->messages(mxlog::INFO, kEventLogger), (std::vector<std::string>{"troForceCoreCheckSetCallback: forceCoreCheck=0",
                                                                           "troForceCoreCheckSetCallback: "
                                                                           "forceCoreCheck=anything"}));
  EXPECT_TRUE(sim_.queries().empty());
}

TEST_F(CoreEventServerTest, PortsOutsideTheRangeAreRefusedSilently) {
  for (const char* port : {"70000", "-5", "0", "65536"}) {
    encp::encpServerResetForTests();
    encp::encpSetBindAddress("127.0.0.1");
    setting("encp-server-port", port);
    ScopedLogRecorder log;
    EXPECT_EQ(makeServer(), -1) << port;
    EXPECT_TRUE(log->lines().empty()) << port;
    char buffer[8];
    EXPECT_EQ(encp::encpServerGet("preEnterEvent", sizeof(buffer), buffer), encp::ENCP_VAR_NOT_REGISTERED) << port;
    server_.reset();
  }
}

TEST_F(CoreEventServerTest, MissingOrUnreadablePortMeansTheDefault) {
  // An address of no local interface: the server reads its port and says so, but never listens.
  encp::encpSetBindAddress("192.0.2.1");
  for (const char* port : {"seventy", ""}) {
    if (*port != '\0') setting("encp-server-port", port);
    ScopedLogRecorder log;
    EXPECT_EQ(makeServer(), -4);
    EXPECT_EQ(log->messages(mxlog::INFO, kEventLogger), std::vector<std::string>{"Starting ENCP server at port 7070"});
    EXPECT_EQ(server_->serverPort(), 7070);
    server_.reset();
  }
}

TEST_F(CoreEventServerTest, SecondInitIsRefused) {
  ASSERT_TRUE(start());
  EXPECT_EQ(server_->init(services()), -7);
  EXPECT_EQ(set("preEnterEvent", vehicleText("f-1")), 0);
}

TEST_F(CoreEventServerTest, PortInUseIsACriticalFailure) {
  const int taken = tro_test::listeningSocket();
  port_ = tro_test::portOf(taken);
  setting("encp-server-port", std::to_string(port_));
  ScopedLogRecorder log;
  EXPECT_EQ(makeServer(), -4);
  ::close(taken);
  EXPECT_EQ(log->messages(mxlog::CRITICAL, kEventLogger),
            std::vector<std::string>{"Failed to start ENCP server at port " + std::to_string(port_) + ": " +
                                     encp::encpErrorMessage(encp::ENCP_INTERNAL_ERROR) +
                                     " (bind: Address already in use)"});
  char buffer[8];
  EXPECT_EQ(encp::encpServerGet("preEnterEvent", sizeof(buffer), buffer), 0);  // registered all the same
}

TEST_F(CoreEventServerTest, AccountComesFromTheSettings) {
  setting("encp-account.user", "lane7");
  setting("encp-account.password", "s3cret");
  ASSERT_TRUE(start());
  encp::ClientSession* session = nullptr;
  int resCode = 0;
  EXPECT_NE(encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port_), "ruvo", "wexo", &resCode),
            0);
  EXPECT_EQ(session, nullptr);
  ASSERT_EQ(encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port_), "lane7", "s3cret",
                                  &resCode),
            0);
  encp::encpCloseSession(&session, &resCode);
}

TEST_F(CoreEventServerTest, DefaultAccount) {
  ASSERT_TRUE(start());
  encp::ClientSession* session = nullptr;
  int resCode = 0;
  ASSERT_EQ(encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port_), "ruvo", "wexo", &resCode),
            0);
  encp::encpCloseSession(&session, &resCode);
}

// The bytes a core sends and receives, from a Python socket client that knows nothing of ours.
TEST_F(CoreEventServerTest, RawClientBytesBothWays) {
  ASSERT_TRUE(start());
  const char* script =
      "import socket, sys\n"
      "port = int(sys.argv[1])\n"
      "for hexed in sys.argv[2:]:\n"
      "    s = socket.create_connection(('127.0.0.1', port))\n"
      "    s.sendall(bytes.fromhex(hexed))\n"
      "    s.shutdown(socket.SHUT_WR)\n"
      "    reply = b''\n"
      "    while True:\n"
      "        chunk = s.recv(4096)\n"
      "        if not chunk:\n"
      "            break\n"
      "        reply += chunk\n"
      "    s.close()\n"
      "    print(reply.hex(), flush=True)\n";
  const auto hex = [](const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
      out += kDigits[static_cast<unsigned char>(c) >> 4];
      out += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return out;
  };
  const std::string good = rawSet("postEnterEvent", vehicleText("g-1"));
  const std::string bad = rawSet("postExitEvent", "<vehicle>");
  tro_test::ChildProcess python({"/usr/bin/python3", "-c", script, std::to_string(port_), hex(good), hex(bad)});
  EXPECT_EQ(python.readLine(), hex(rawResponse(0)));
  EXPECT_EQ(python.readLine(), hex(rawResponse(-4)));
  EXPECT_EQ(sim_.queries(), std::vector<std::string>{"version=1&op=VehicleEnter&where=post"});
}

// Stopping answers what has arrived whole and closes the rest unanswered.
TEST_F(CoreEventServerTest, StopCarriesOutWholeRequestsAndClosesHalfOnes) {
  ASSERT_TRUE(start());
  const std::string whole = rawSet("preExitEvent", vehicleText("h-2"));
  const int wholeFd = tro_test::connectTo(port_);
  const int halfFd = tro_test::connectTo(port_);
  ASSERT_GE(wholeFd, 0);
  ASSERT_GE(halfFd, 0);
  tro_test::sendAll(wholeFd, whole.substr(0, 20));
  tro_test::sendAll(halfFd, whole.substr(0, 30));
  // Connections are accepted in order: once a later one is answered, both are held by the server.
  ASSERT_EQ(set("forceCoreCheck", "1"), 0);

  ASSERT_EQ(sim_.control("delayMs=300"), 0);
  ScopedLogRecorder log;
  int slowResCode = 1;
  std::thread slow([&] { set("preEnterEvent", vehicleText("h-1"), &slowResCode); });
  ASSERT_TRUE(lanehub_test::waitFor([&] { return !log->messages(mxlog::INFO, "LaneController").empty(); }));
  tro_test::sendAll(wholeFd, whole.substr(20));
  server_.reset();  // waits for the slow event, then answers the whole request
  slow.join();
  EXPECT_EQ(slowResCode, 0);
  EXPECT_EQ(tro_test::readToEnd(wholeFd), rawResponse(0));
  bool closed = false;
  EXPECT_EQ(tro_test::readToEnd(halfFd, 2000, &closed), "");
  EXPECT_TRUE(closed);
  ::close(wholeFd);
  ::close(halfFd);
  EXPECT_EQ(sim_.queries(), (std::vector<std::string>{"version=1&op=VehicleEnter&where=pre",
                                                      "version=1&op=VehicleExit&where=pre"}));
  EXPECT_TRUE(log->messages(mxlog::ERROR, kEventLogger).empty());
}

TEST_F(CoreEventServerTest, DestroyingAnUnstartedServerLogsTheStopFailure) {
  ScopedLogRecorder log;
  server_ = std::make_unique<TROEncpServerInterface>();
  server_.reset();
  EXPECT_EQ(log->messages(mxlog::ERROR, kEventLogger),
            std::vector<std::string>{std::string("encpStopServer() failed: ") +
                                     encp::encpErrorMessage(encp::ENCP_LISTENER_STATE)});
}

}  // namespace
