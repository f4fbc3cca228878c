// The lane controller client against lc-sim (and, for the status texts lc-sim never writes, a
// request server in this process).
#include "lanehub/lc-client.h"

#include "efc/protocol.h"
#include "efc/server.h"
#include "lanehub/test/held-lane-controller.h"
#include "lanehub/test/lanehub-test-support.h"
#include "test-support/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <list>
#include <string>
#include <thread>
#include <vector>

namespace {

using lanehub_test::LcSim;
using lanehub_test::ScopedLogRecorder;
using tro::dispatcher::LaneController;

// The tests compare whole lists of messages from this logger, so records of other loggers cannot
// upset them, while one extra record of the client's own at the same priority does.
constexpr const char* kLaneControllerLogger = "LaneController";

// The parameters go out in the order they are added and the tests compare the query as text:
// eventRequest("PassInfo") has to become version=1&op=PassInfo&where=pre.
efc::client::Request eventRequest(const std::string& op, const std::string& where = "pre") {
  efc::client::Request request;
  request.addParam("version", 1);
  request.addParam("op", op);
  request.addParam("where", where);
  return request;
}

// Nothing is started on the port that was found free, so a connection is refused at once and the
// tests need not sit out a time-out.
efc::client::ServerSocket nobodyListening() { return {"127.0.0.1", tro_test::freePort(), "", ""}; }

TEST(LaneControllerClient, FreshClientAddressesTheLocalControllerWithoutCredentials) {
  const LaneController client;
  const efc::client::ServerSocket socket = client.socket();
  EXPECT_EQ(socket.host, "127.0.0.1");
  EXPECT_EQ(socket.port, 5753);
  EXPECT_EQ(socket.login, "");
  EXPECT_EQ(socket.password, "");
  EXPECT_EQ(client.efcTimeoutMs(), 5000);
  EXPECT_FALSE(client.capabilitiesKnown());
}

// The recorder is created before the client is configured, so that it catches the trace record of
// each setter. The login shows up in the logged address, the password does not.
TEST(LaneControllerClient, ConfigurationIsLoggedWithoutThePasswordAndTheTimeOutIsApplied) {
  ScopedLogRecorder log;
  LcSim sim;
  LaneController client;
  client.setLaneControllerSocket({"127.0.0.1", sim.port(), "lane", "secret"});
  client.setEfcTimeout(1234);
  const std::vector<std::string> trace = log->messages(mxlog::TRACE, kLaneControllerLogger);
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0], "LC socket set to http://lane@127.0.0.1:" + std::to_string(sim.port()));
  EXPECT_EQ(trace[1], "EFC request timeout set to 1234");

  efc::client::Request request = eventRequest("VehicleEnter");
  EXPECT_EQ(client.queryLaneController(request), 0);
  // The client writes its time-out into the caller's request, which is why the value can be read
  // back here after the query.
  EXPECT_EQ(request.timeout, 1234);
  EXPECT_EQ(log->messages(mxlog::INFO, kLaneControllerLogger),
            std::vector<std::string>{"Querying LC: version=1&op=VehicleEnter&where=pre"});
  EXPECT_TRUE(log->messages(mxlog::ERROR, kLaneControllerLogger).empty());
  EXPECT_EQ(sim.queries(), std::vector<std::string>{"version=1&op=VehicleEnter&where=pre"});
}

// Capabilities that could not be fetched stay unknown rather than counting as an empty list. The
// next isRequestSupported therefore queries again, and when that fails too it answers false with a
// warning.
TEST(LaneControllerClient, UnreachableControllerLeavesCapabilitiesUnknownAndAsksAgain) {
  ScopedLogRecorder log;
  LaneController client;
  client.setLaneControllerSocket(nobodyListening());
  client.init();
  EXPECT_EQ(log->messages(mxlog::ERROR, kLaneControllerLogger),
            std::vector<std::string>{"Failed to query lane controller capabilities: couldn't connect"});
  EXPECT_FALSE(client.isRequestSupported("SetLights"));
  // The recorder is not cleared in between: one error comes from init, the second from the new
  // attempt made by isRequestSupported.
  EXPECT_EQ(log->messages(mxlog::ERROR, kLaneControllerLogger).size(), 2u);
  EXPECT_EQ(log->messages(mxlog::WARNING, kLaneControllerLogger),
            std::vector<std::string>{"Unable to check whether request 'SetLights' is supported"});
  EXPECT_FALSE(client.capabilitiesKnown());
}

TEST(LaneControllerClient, CapabilitiesRecordListsTheSupportedRequestsAndIsNotRefreshed) {
  ScopedLogRecorder log;
  LcSim sim;
  // The test fetches the capabilities itself first, because the version and build in the expected
  // log text are whatever the running lc-sim reports.
  efc::client::ServerCapabilities served;
  ASSERT_EQ(efc::client::get_server_capabilities(sim.socket(), served, nullptr, nullptr), 0);

  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  client.init();
  ASSERT_TRUE(client.capabilitiesKnown());
  EXPECT_EQ(log->messages(mxlog::INFO, kLaneControllerLogger),
            std::vector<std::string>{"Updated LC capabilities\nService\n  name: lc-sim\n  description: lane controller "
                                     "simulator\n  version: " +
                                     served.version + "\n  build: " + served.build +
                                     "\n\nSupported requests: GetCapabilities, GetStatus, PassInfo, SensorInfo, "
                                     "SetLights, SimControl, VehicleEnter, VehicleExit"});
  EXPECT_TRUE(client.isRequestSupported("SetLights"));
  EXPECT_TRUE(client.isRequestSupported("PassInfo"));
  // A name missing from a known record is simply unsupported. It causes no new query, as the count
  // below confirms.
  EXPECT_FALSE(client.isRequestSupported("SetDirection"));
  EXPECT_EQ(sim.queries("GetCapabilities").size(), 2u);  // this test's own query and init's
}

// There is no init here: the first isRequestSupported fetches the capabilities and the second is
// answered from the same record. A false that comes from a known record gives no warning, unlike
// one given because the controller could not be asked.
TEST(LaneControllerClient, ControllerWithoutLightsIsAskedOnceAndAnswersFalseForSetLights) {
  ScopedLogRecorder log;
  LcSim sim({"--no-setlights"});
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  EXPECT_FALSE(client.isRequestSupported("SetLights"));
  EXPECT_TRUE(client.isRequestSupported("GetStatus"));
  EXPECT_TRUE(log->messages(mxlog::WARNING, kLaneControllerLogger).empty());
  const std::vector<std::string> info = log->messages(mxlog::INFO, kLaneControllerLogger);
  ASSERT_EQ(info.size(), 1u);
  // Only the end of the record is compared, since the part before it carries the version and build
  // of lc-sim.
  EXPECT_TRUE(info[0].ends_with("Supported requests: GetCapabilities, GetStatus, PassInfo, SensorInfo, SimControl, "
                                "VehicleEnter, VehicleExit"));
  EXPECT_EQ(sim.queries("GetCapabilities").size(), 1u);
}

// Each failing answer is logged once, by its kind, and its code is returned.
struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique within the list and hold only
  // characters googletest accepts there.
  const char* name;
  const char* control;  // SimControl parameters; "" kills lc-sim first
  // What queryLaneController returns, which is the client's own code for the kind of failure and
  // not the controller's: status codes 100001 and 7 both give 200012, and the controller's code
  // appears only in the log text.
  int result;
  const char* error;
};

class LaneControllerFailure : public testing::TestWithParam<FailureCase> {};

// The recorder starts only after the failure has been set up, so the single expected error can
// come from nothing but the query below.
TEST_P(LaneControllerFailure, IsLoggedOnceAndReturned) {
  const FailureCase& c = GetParam();
  LcSim sim;
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  if (*c.control != '\0') {
    ASSERT_EQ(sim.control(c.control), 0);
  } else {
    // lc-sim had to run first to have a port. The client keeps that address, and after the kill
    // nobody listens there.
    sim.kill();
  }
  ScopedLogRecorder log;
  efc::client::Request request = eventRequest("PassInfo");
  EXPECT_EQ(client.queryLaneController(request), c.result);
  EXPECT_EQ(log->messages(mxlog::ERROR, kLaneControllerLogger), std::vector<std::string>{c.error});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LaneControllerFailure,
    testing::Values(
        FailureCase{"ServiceException", "answer=exception&code=4&text=PassInfo&for=PassInfo", 200011,
                    "Failed to query LC: ServiceException: code=4 text=unknown operation: PassInfo"},
        FailureCase{"ErrorStatus", "answer=status&code=100001&text=jammed", 200012,
                    "LC reports error: code=100001 text=internal error: jammed"},
        FailureCase{"UnknownErrorStatus", "answer=status&code=7", 200012, "LC reports error: code=7 text=unknown error"},
        FailureCase{"MalformedReply", "answer=malformed", 200009, "Failed to query LC: response parse error"},
        FailureCase{"NotListening", "", 200008, "Failed to query LC: couldn't connect"}),
    [](const testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// The controller answers a minute later: a client that waited for the answer instead of its
// time-out would take that long and succeed; the upper limit, ten times the time-out, is a hang
// guard.
TEST(LaneControllerClient, SlowControllerEndsTheRequestAtTheTimeOut) {
  LcSim sim;
  ASSERT_EQ(sim.control("delayMs=60000"), 0);
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  client.setEfcTimeout(300);
  ScopedLogRecorder log;
  efc::client::Request request = eventRequest("VehicleExit");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.queryLaneController(request), 200006);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower limit is 10 ms under the time-out of 300 ms, so that a timer ending slightly early
  // does not fail the test. It still rules out a request that fails at once for some other reason.
  EXPECT_GE(elapsed, std::chrono::milliseconds(290));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  EXPECT_EQ(log->messages(mxlog::ERROR, kLaneControllerLogger),
            std::vector<std::string>{"Failed to query LC: network operation timed out"});
}

// A non-verbose request leaves the parameter out instead of sending verbose=0. Both calls fill the
// same document, so the check at the end looks at the second reply.
TEST(LaneControllerClient, StatusRequestSendsVerboseLast) {
  LcSim sim;
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  pugi::xml_document reply;
  EXPECT_EQ(client.requestLaneControllerStatus(reply, true), 0);
  EXPECT_EQ(client.requestLaneControllerStatus(reply, false), 0);
  EXPECT_EQ(sim.queries("GetStatus"),
            (std::vector<std::string>{"version=1&op=GetStatus&verbose=1", "version=1&op=GetStatus"}));
  EXPECT_STREQ(reply.document_element().name(), "GetStatus");
}

// The offset is more than a day, so the local clock cannot pass for the controller's. Reading the
// local time before and after the call gives bounds that hold however long the query takes.
TEST(LaneControllerClient, ClockIsTheControllersTimestamp) {
  LcSim sim({"--clock-offset-s", "100000"});
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  const std::time_t before = std::time(nullptr);
  const std::time_t clock = client.getLC_time();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(clock, before + 100000);
  EXPECT_LE(clock, after + 100000);
}

// The return value is the only way getLC_time can report a failure, so 0 stands for "no clock" and
// callers must not take it for a time.
TEST(LaneControllerClient, ClockIsZeroWhenTheStatusFails) {
  LcSim sim;
  ASSERT_EQ(sim.control("answer=status&code=100001"), 0);
  LaneController client;
  client.setLaneControllerSocket(sim.socket());
  EXPECT_EQ(client.getLC_time(), 0);
}

// Answers GetStatus with a fixed document, for the status texts a real controller might send.
class FixedStatusServer : public efc::Server {
 public:
  FixedStatusServer() : efc::Server("fixed", "fixed status") {
    dispatcher_.addHandler("GetStatus", &FixedStatusServer::handleGetStatus);
  }
  // Stopped here and not left to the base class: a request still being served uses the handler
  // table and the reply text, and both members are gone by the time the base destructor runs.
  ~FixedStatusServer() override { stop(); }
  // The base class gets each request first, and only what it does not handle goes on to the table
  // with GetStatus.
  bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply) override {
    return efc::Server::doProcessRequest(operation, request, reply) ||
           dispatcher_.dispatch(*this, operation, request, reply);
  }
  // Read without a lock while a request is served, so it is set before the client sends anything.
  std::string statusReply;

 private:
  void handleGetStatus(const Request&, std::string& out) { out = statusReply; }
  RequestDispatcher<FixedStatusServer> dispatcher_;
};

struct LcClockCase {
  const char* name;
  // Put into the reply as raw XML, so it may be empty or an element without the attribute.
  const char* timestamp;  // what follows the Status element
  std::time_t clock;
};

class LaneControllerClock : public testing::TestWithParam<LcClockCase> {};

TEST_P(LaneControllerClock, ReadsTheTimestampAttribute) {
  FixedStatusServer server;
  efc::Server::Options options = server.options();
  options.bindAddress = "127.0.0.1";
  ASSERT_EQ(server.setOptions(options), 0);
  int port = 0;
  // Another process can take the port between freePort finding it and start binding it, so a
  // failed start is tried again on a new port. The check after the loop catches the case where all
  // 20 attempts failed.
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = tro_test::freePort();
    if (server.start(port) == 0) break;
  }
  ASSERT_TRUE(server.isWorking());
  server.statusReply = std::string("<?xml version=\"1.0\"?><GetStatus version=\"1\"><Status code=\"0\">OK</Status>") +
                 GetParam().timestamp + "</GetStatus>";
  LaneController client;
  client.setLaneControllerSocket({"127.0.0.1", port, "", ""});
  EXPECT_EQ(client.getLC_time(), GetParam().clock);
}

// The whole attribute has to be a number: "1700000000s" gives 0, not 1700000000. The last two
// values guard against narrow integers: 4102444800 is above the signed 32-bit maximum of
// 2147483647, and 4294967296 is 2 to the power of 32, which cut to 32 bits would become 0 and look
// like a failure.
INSTANTIATE_TEST_SUITE_P(
    Texts, LaneControllerClock,
    testing::Values(LcClockCase{"NoTimestamp", "", 0}, LcClockCase{"NoAttribute", "<Timestamp>x</Timestamp>", 0},
                    LcClockCase{"NotANumber", "<Timestamp time_t=\"soon\"/>", 0},
                    LcClockCase{"TrailingText", "<Timestamp time_t=\"1700000000s\"/>", 0},
                    LcClockCase{"Empty", "<Timestamp time_t=\"\"/>", 0},
                    LcClockCase{"Plain", "<Timestamp time_t=\"1700000000\">2023-11-14T22:13:20Z</Timestamp>", 1700000000},
                    LcClockCase{"After2038", "<Timestamp time_t=\"4102444800\"/>", 4102444800},
                    LcClockCase{"Past32BitsUnsigned", "<Timestamp time_t=\"4294967296\"/>", 4294967296}),
    [](const testing::TestParamInfo<LcClockCase>& p) { return std::string(p.param.name); });

// No lock is held through the network wait: while the lane controller holds one thread's request,
// another thread's request goes out and is answered. Had the second to wait for the first, it
// would go out only once the first ended at its time-out (a minute, which only a hang reaches).
TEST(LaneControllerClient, AHeldRequestDoesNotHoldAnotherThreadsRequest) {
  lanehub_test::HeldLaneController lane("where=pre");
  LaneController client;
  client.setLaneControllerSocket({"127.0.0.1", lane.port(), "", ""});
  client.setEfcTimeout(60000);
  // Stays -1 until the held query returns, which tells "still waiting" from any result. It is
  // atomic because one thread writes it while the other reads it.
  std::atomic<int> heldResult{-1};
  std::thread held([&] {
    efc::client::Request request = eventRequest("VehicleEnter", "pre");
    heldResult = client.queryLaneController(request);
  });
  // The second request may go out only once the first is really held. Otherwise the two might not
  // overlap, and the order of the queries compared below would be left to chance.
  ASSERT_TRUE(lanehub_test::waitFor([&] { return lane.heldNow() == 1; }));
  efc::client::Request request = eventRequest("VehicleEnter", "post");
  EXPECT_EQ(client.queryLaneController(request), 0);
  EXPECT_EQ(lane.queries(), (std::vector<std::string>{"version=1&op=VehicleEnter&where=pre",
                                                      "version=1&op=VehicleEnter&where=post"}));
  // The proof of the overlap: the post request has been answered while the pre request is still
  // waiting.
  EXPECT_EQ(heldResult.load(), -1);
  // The release has to come before the join, which would otherwise wait until the held request ran
  // into its time-out.
  lane.release();
  held.join();
  EXPECT_EQ(heldResult.load(), 0);
}

// A capabilities query held by the lane controller does not hold up a pass event either.
TEST(LaneControllerClient, AHeldCapabilitiesQueryDoesNotHoldAnEvent) {
  lanehub_test::HeldLaneController lane("GetCapabilities");
  LaneController client;
  client.setLaneControllerSocket({"127.0.0.1", lane.port(), "", ""});
  client.setEfcTimeout(60000);
  std::thread held([&] { client.updateLaneControllerCapabilities(); });
  ASSERT_TRUE(lanehub_test::waitFor([&] { return lane.heldNow() == 1; }));
  efc::client::Request request = eventRequest("PassInfo", "post");
  // The client's capabilities are still unknown at this point, and the event is sent all the same
  // without waiting for them.
  EXPECT_EQ(client.queryLaneController(request), 0);
  // The held GetCapabilities arrived earlier, so the event is the last query in the list.
  EXPECT_EQ(lane.queries().back(), "version=1&op=PassInfo&where=post");
  lane.release();
  held.join();
}

}  // namespace
