// lc-sim as a process: its answers, its control operation, its log and its send command.
#include "efc/client.h"
#include "efc/server.h"
#include "test-support/lc-sim-process.h"
#include "test-support/loopback.h"
#include "test-support/process.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

// lc-sim as built beside this test.
struct LcSimProcess : tro_test::LcSimProcess {
  explicit LcSimProcess(const std::vector<std::string>& extra = {}) : tro_test::LcSimProcess(LC_SIM, extra) {}
};

// The query is compared in its encoded form: "%2C" must still stand in the log and not have become
// a comma.
TEST(LcSim, EventsAnswerStatusZeroAndAreLoggedRaw) {
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  pugi::xml_document reply;
  int code = -1;
  std::string detail;
  EXPECT_EQ(sim.query("version=1&op=PassInfo&where=pre&mergedClasses=1%2C3", reply, code, detail), 0);
  std::string text;
  efc::Server::xmlToString(reply, text);
  EXPECT_EQ(text, "<?xml version=\"1.0\"?><PassInfo version=\"1\"><Status code=\"0\">OK</Status></PassInfo>");
  for (const char* op : {"VehicleEnter", "VehicleExit", "SetLights", "SensorInfo"})
    EXPECT_EQ(sim.query(std::string("version=1&op=") + op), 0) << op;

  const std::vector<Json::Value> lines = sim.logLines();
  // One line for the PassInfo above and one for each of the four operations in the loop.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["op"].asString(), "PassInfo");
  EXPECT_EQ(lines[0]["query"].asString(), "version=1&op=PassInfo&where=pre&mergedClasses=1%2C3");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i]["in_ns"].asInt64(), lines[i]["out_ns"].asInt64());
    if (i > 0) {
      // Holds because the queries are sent one after another and lc-sim takes out_ns before the
      // answer leaves its handler, so the next request cannot arrive earlier.
      EXPECT_GE(lines[i]["in_ns"].asInt64(), lines[i - 1]["out_ns"].asInt64());
    }
  }
}

// Arrivals carry the real-time clock beside the monotonic one (peers that stamp local times are
// compared on it), and SIGTERM is the normal end of a run: exit status 0.
TEST(LcSim, StampsTheRealTimeClockAndEndsCleanlyOnSigterm) {
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  const auto realtimeNs = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
  };
  // The two readings bracket the query on the same computer's clock, so the arrival stamp must lie
  // between them, with no tolerance needed.
  const long long before = realtimeNs();
  EXPECT_EQ(sim.query("version=1&op=PassInfo&where=post"), 0);
  const long long after = realtimeNs();
  const std::vector<Json::Value> lines = sim.logLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_GE(lines[0]["in_realtime_ns"].asInt64(), before);
  EXPECT_LE(lines[0]["in_realtime_ns"].asInt64(), after);

  sim.process()->signal(SIGTERM);
  const std::optional<int> status = sim.process()->waitExit(30000);
  ASSERT_TRUE(status) << "lc-sim still runs after SIGTERM";
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED is checked first. A process
  // killed by the signal itself, instead of taking it with sigwait, fails here.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A lane controller away for a while and back: stopped by SIGTERM and started again on its port
// with its log, it keeps in the log what it received before and adds what comes after.
TEST(LcSim, StartedAgainOnItsPortKeepsWhatItsLogHeld) {
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.query("version=1&op=PassInfo&where=pre&class=1"), 0);
  sim.process()->signal(SIGTERM);
  ASSERT_TRUE(sim.process()->waitExit(30000)) << "lc-sim still runs after SIGTERM";
  // Nobody listens on the port now, so this query must fail, and class=2 must be absent from the
  // log compared at the end.
  EXPECT_NE(sim.query("version=1&op=PassInfo&where=pre&class=2"), 0) << "answered while away";
  ASSERT_TRUE(sim.restart());
  EXPECT_EQ(sim.query("version=1&op=PassInfo&where=pre&class=3"), 0);
  std::vector<std::string> queries;
  for (const Json::Value& line : sim.logLines()) queries.push_back(line["query"].asString());
  // class=1 survives the restart because lc-sim opens its log for appending; opening it with
  // truncation would leave class=3 alone.
  EXPECT_EQ(queries, (std::vector<std::string>{"version=1&op=PassInfo&where=pre&class=1",
                                               "version=1&op=PassInfo&where=pre&class=3"}));
}

TEST(LcSim, StatusCarriesTheMovedClock) {
  LcSimProcess sim({"--clock-offset-s", "-3600"});
  ASSERT_TRUE(sim.started());
  pugi::xml_document reply;
  int code = -1;
  std::string detail;
  // The same offset is applied to a reading before and one after the query, so the answered clock
  // must fall between them even when a second turns over meanwhile.
  const std::time_t before = std::time(nullptr) - 3600;
  ASSERT_EQ(sim.query("version=1&op=GetStatus&verbose=1", reply, code, detail), 0);
  const std::time_t after = std::time(nullptr) - 3600;
  const pugi::xml_node stamp = reply.child("GetStatus").child("Timestamp");
  const std::time_t clock = static_cast<std::time_t>(stamp.attribute("time_t").as_llong());
  EXPECT_GE(clock, before);
  EXPECT_LE(clock, after);
  // The expected text is built from the answered time_t and not from a new clock reading, which
  // could already be a second later. This checks that attribute and text name the same instant.
  std::tm utc{};
  ::gmtime_r(&clock, &utc);
  char expected[32];
  std::strftime(expected, sizeof(expected), "%Y-%m-%dT%H:%M:%SZ", &utc);
  EXPECT_STREQ(stamp.text().get(), expected);
}

TEST(LcSim, WithoutLightsSetLightsIsUnknown) {
  LcSimProcess sim({"--no-setlights"});
  ASSERT_TRUE(sim.started());
  efc::client::ServerCapabilities capabilities;
  ASSERT_EQ(efc::client::get_server_capabilities(sim.socket(), capabilities, nullptr, nullptr), 0);
  // Checks the list of operations, while the query below checks the dispatching. 200011 is also
  // the client's result for a service exception, as the "Exception" case further down shows.
  EXPECT_FALSE(capabilities.request_is_supported("SetLights"));
  EXPECT_EQ(sim.query("version=1&op=SetLights"), 200011);
}

// SimControl answers, then how the next PassInfo is answered.
struct ControlCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Appended as it stands to "op=SimControl&", so it may hold several parameters.
  const char* control;
  int controlResult;
  int passInfoResult;
};

class LcSimControl : public testing::TestWithParam<ControlCase> {};

// Each case starts its own lc-sim, because SimControl's settings last until changed and would
// otherwise leak into the next case.
TEST_P(LcSimControl, ChangesTheAnswers) {
  const ControlCase& c = GetParam();
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  EXPECT_EQ(sim.query(std::string("version=1&op=SimControl&") + c.control), c.controlResult);
  EXPECT_EQ(sim.query("version=1&op=PassInfo&where=post"), c.passInfoResult);
  EXPECT_EQ(sim.query("version=1&op=GetCapabilities"), 0);  // never affected without "for"
}

// The client reports an operation status as 200012, a service exception as 200011 and an
// unreadable reply as 200009. Refused values are not stored, so PassInfo still gets 0 after
// delayMs=-1. In "CodeNotANumber" answer=status is stored before code=x is refused: SimControl
// itself fails with 200011, yet the next PassInfo is answered with the status's default code and
// gives 200012.
INSTANTIATE_TEST_SUITE_P(
    Parameters, LcSimControl,
    testing::Values(ControlCase{"Status", "answer=status&code=100002", 0, 200012},
                    ControlCase{"Exception", "answer=exception", 0, 200011},
                    ControlCase{"Malformed", "answer=malformed", 0, 200009},
                    ControlCase{"OtherOperationOnly", "answer=status&for=VehicleExit", 0, 0},
                    ControlCase{"BackToOk", "answer=ok", 0, 0},
                    ControlCase{"NegativeDelay", "delayMs=-1", 200011, 0},
                    ControlCase{"DelayNotANumber", "delayMs=5s", 200011, 0},
                    ControlCase{"UnknownAnswer", "answer=maybe", 200011, 0},
                    ControlCase{"CodeNotANumber", "answer=status&code=x", 200011, 200012}),
    [](const testing::TestParamInfo<ControlCase>& p) { return std::string(p.param.name); });

TEST(LcSim, DelayHoldsTheAnswer) {
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  // The delay holds the operation it names for at least its time.
  ASSERT_EQ(sim.query("version=1&op=SimControl&delayMs=1500&for=VehicleEnter"), 0);
  // Started after SimControl has been answered, so only the held VehicleEnter is timed.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sim.query("version=1&op=VehicleEnter"), 0);
  // Only a lower bound is checked: the sleep never ends early, but a busy computer may add to it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // And only that one: with the longest delay on VehicleEnter, a VehicleExit that met it would
  // outlast the client's time-out and fail.
  ASSERT_EQ(sim.query("version=1&op=SimControl&delayMs=600000&for=VehicleEnter"), 0);
  EXPECT_EQ(sim.query("version=1&op=VehicleExit"), 0);
}

TEST(LcSim, SendPrintsTheResultAndTheReply) {
  LcSimProcess sim;
  ASSERT_TRUE(sim.started());
  // The query is a single argument: lc-sim takes the send form only with exactly "send", an
  // address and a query.
  tro_test::ChildProcess send({LC_SIM, "send", "127.0.0.1:" + std::to_string(sim.port()), "version=1&op=VehicleEnter&where=pre"});
  EXPECT_EQ(send.readLine(), "0");
  EXPECT_EQ(send.readLine(),
            "<?xml version=\"1.0\"?><VehicleEnter version=\"1\"><Status code=\"0\">OK</Status></VehicleEnter>");
  const std::optional<int> status = send.waitExit(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::vector<Json::Value> lines = sim.logLines();
  ASSERT_EQ(lines.size(), 1u);
  // Shows that send passes the query on unchanged.
  EXPECT_EQ(lines[0]["query"].asString(), "version=1&op=VehicleEnter&where=pre");
}

// A failed query still prints its client result as the first line, here 200008 with no server on
// the port, and any result other than 0 makes the exit status 1.
TEST(LcSim, SendToNobodyFails) {
  tro_test::ChildProcess send({LC_SIM, "send", "127.0.0.1:" + std::to_string(tro_test::freePort()), "version=1&op=GetStatus"});
  EXPECT_EQ(send.readLine(), "200008");
  const std::optional<int> status = send.waitExit(10000);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 1);
}

// Each line is refused for a different reason: no --port at all, --port without a value, ports
// below and above 1 to 65535, trailing text after the number, an offset that is not a number, an
// unknown option, and a send address without a colon. Arguments are checked before the server is
// made, so port 1234 is never opened and the child ends by itself.
TEST(LcSim, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> lines = {
      {LC_SIM},
      {LC_SIM, "--port"},
      {LC_SIM, "--port", "0"},
      {LC_SIM, "--port", "70000"},
      {LC_SIM, "--port", "12x"},
      {LC_SIM, "--port", "1234", "--clock-offset-s", "soon"},
      {LC_SIM, "--port", "1234", "--what"},
      {LC_SIM, "send", "127.0.0.1", "version=1&op=GetStatus"},
  };
  for (const auto& argv : lines) {
    tro_test::ChildProcess child(argv);
    const std::optional<int> status = child.waitExit(10000);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(WEXITSTATUS(*status), 2) << argv.size();
  }
}

}  // namespace
