// The pass road with its peers as processes: two core-sims report to the dispatcher's event path
// in this process, which forwards to lc-sim. Faults of the lane controller, and a load with a
// hostile client beside it.
#include "lanehub/test/dispatcher-harness.h"
#include "lanehub/test/held-lane-controller.h"
#include "lanehub/test/lanehub-test-support.h"

#include "test-support/loopback.h"
#include "variable-protocol/client.h"
#include "variable-protocol/message.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace {

using lanehub_test::CoreReport;
using lanehub_test::CoreSim;
using lanehub_test::eventQueriesOf;
using lanehub_test::isPassEvent;
using lanehub_test::InProcessDispatcher;
using lanehub_test::LcSim;
using lanehub_test::LogLine;
using lanehub_test::ScopedLogRecorder;
using lanehub_test::waitFor;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kClient = "LaneController";
constexpr const char* kCouldNotConnect = "Failed to query LC: couldn't connect";


std::size_t countMessages(const std::vector<LogLine>& lines, mxlog::Priority priority, const std::string& prefix) {
  std::size_t n = 0;
  for (const LogLine& l : lines)
    if (l.logger == kClient && l.priority == priority && l.message.starts_with(prefix)) ++n;
  return n;
}

// What lc-sim must see from core-sim's generated traffic on one axis: enter, exit and the pass
// for each pass number in order; core-sim gives pass n class 1 + n % 4 and 2 + n % 5 wheels.
std::vector<std::string> expectedTraffic(const std::string& axis, long count) {
  std::vector<std::string> out;
  for (long n = 1; n <= count; ++n) {
    out.push_back("version=1&op=VehicleEnter&where=" + axis);
    out.push_back("version=1&op=VehicleExit&where=" + axis);
    out.push_back("version=1&op=PassInfo&where=" + axis + "&enterDir=forward&exitDir=forward&class=" +
                  std::to_string(1 + n % 4) + "&wheels=" + std::to_string(2 + n % 5));
  }
  return out;
}


bool allAcknowledged(const std::vector<CoreReport>& reports) {
  for (const CoreReport& r : reports)
    if (r.result != 0 || !r.answered || r.resCode != 0) return false;
  return true;
}

class LaneRoad : public testing::Test {
 protected:
  void SetUp() override { mxlog::setConsoleLogEnabled(false); }
};

// A refused connection fails at once; under the sanitizers on a loaded machine the two log records
// around it can still be a scheduling slice or two apart.
constexpr long kFailFastMs = kSanitized ? 500 : 50;

// lc-sim is killed in the middle of traffic and started again. Every event is acknowledged to its
// core and reaches the lane controller once, in order: what it missed waits in the axis's queue.
// lc-sim logs a request when its handler ends, just before the answer goes out: a kill between the
// two would count a request as delivered that the dispatcher saw fail, and send it twice. So the
// kill comes while a request is held in lc-sim (its answers delayed): the held one is neither
// logged nor answered.
TEST_F(LaneRoad, LaneControllerKilledMidTrafficAndRestarted) {
  ScopedLogRecorder log;
  LcSim sim;
  InProcessDispatcher dispatcher(sim.socket());
  CoreSim pre("pre", "left", dispatcher.address());
  CoreSim post("post", "left", dispatcher.address());
  const long passes = kSanitized ? 60 : 150;
  const std::string traffic = "count=" + std::to_string(passes) + "&rate=50";
  ASSERT_EQ(pre.set("simTraffic", traffic), 0);
  ASSERT_EQ(post.set("simTraffic", traffic), 0);

  ASSERT_TRUE(sim.waitForQueries(40));
  ASSERT_EQ(sim.control("delayMs=3000"), 0);
  ASSERT_TRUE(waitFor([&] {
    return countMessages(log->lines(), mxlog::INFO, "Querying LC: ") > sim.queries().size();
  }));
  sim.kill();
  ASSERT_TRUE(waitFor([&] { return countMessages(log->lines(), mxlog::ERROR, kCouldNotConnect) >= 4; }));
  sim.restart();

  const std::size_t events = static_cast<std::size_t>(3 * passes);
  ASSERT_TRUE(waitFor([&] { return pre.eventReports().size() == events && post.eventReports().size() == events; },
                      30000));
  ASSERT_TRUE(waitFor([&] {
    return eventQueriesOf(sim, "pre").size() >= events && eventQueriesOf(sim, "post").size() >= events;
  }, 30000));
  for (const auto& [axis, core] : {std::pair<std::string, const CoreSim*>{"pre", &pre}, {"post", &post}}) {
    const lanehub_test::Ledger ledger = lanehub_test::balance(axis, core->eventReports(), eventQueriesOf(sim, axis), false);
    EXPECT_TRUE(ledger.problem.empty()) << axis << ": " << ledger;
    EXPECT_EQ(ledger.sent, events) << axis;
    EXPECT_EQ(ledger.acknowledged, events) << axis;
    EXPECT_EQ(ledger.delivered, events) << axis;
  }
  // The lane controller client logged its failures; no event was reported failed to a core.
  EXPECT_GE(countMessages(log->lines(), mxlog::ERROR, kCouldNotConnect), 4u);
  EXPECT_TRUE(log->messages(mxlog::ERROR, "TROEncpServerInterface").empty());
}

// A pass from core-sim: every set is answered after lc-sim has answered its request, and the
// core's checks at start and end raise the dispatcher's flag.
TEST_F(LaneRoad, CorePassIsAnsweredAfterTheLaneController) {
  LcSim sim;
  InProcessDispatcher dispatcher(sim.socket());
  {
    CoreSim core("post", "right", dispatcher.address());
    ASSERT_TRUE(waitFor([&] { return core.reports().size() == 1; }));
    EXPECT_TRUE(dispatcher.takeForceCoreCheck());
    ASSERT_EQ(core.set("simPass", "uuid=p-1&class=3&wheels=2&merged=1:2,2:4&marginalType=2&topBoundMarginal=1"), 0);
    ASSERT_TRUE(waitFor([&] { return core.eventReports().size() == 3; }));
    const std::vector<CoreReport> reports = core.eventReports();
    const std::vector<lanehub_test::LcRequest> served = sim.requests();
    std::vector<lanehub_test::LcRequest> events;
    for (const auto& r : served)
      if (isPassEvent(r.op)) events.push_back(r);
    ASSERT_EQ(events.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"postEnterEvent", "version=1&op=VehicleEnter&where=post"},
        {"postExitEvent", "version=1&op=VehicleExit&where=post"},
        {"newVehiclePost",
         "version=1&op=PassInfo&where=post&enterDir=forward&exitDir=forward&class=3&wheels=8&mergedClasses=1,2&"
         "marginal=2"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reports[i].variable, expected[i].first);
      EXPECT_EQ(reports[i].uuid, "p-1");
      EXPECT_TRUE(reports[i].answered && reports[i].result == 0 && reports[i].resCode == 0);
      EXPECT_EQ(events[i].query, expected[i].second);
      EXPECT_LT(reports[i].startNs, events[i].inNs);
      EXPECT_LT(events[i].outNs, reports[i].endNs);
    }
    ASSERT_EQ(core.setAsDispatcher("terminate", "true"), 0);
    ASSERT_TRUE(waitFor([&] { return core.reports().size() == 5; }));
  }
  EXPECT_TRUE(dispatcher.takeForceCoreCheck());
}

// Texts from a core that are no vehicle: the core's set is refused (-4), the dispatcher logs the
// variable and the value, and nothing reaches the lane controller or moves the axis's cycle.
TEST_F(LaneRoad, CoreTextsThatAreNoVehicleAreRefused) {
  ScopedLogRecorder log;
  LcSim sim;
  InProcessDispatcher dispatcher(sim.socket());
  CoreSim core("pre", "left", dispatcher.address());
  ASSERT_EQ(core.set("simEvent", "newVehiclePre not xml"), 0);
  ASSERT_EQ(core.set("simEvent", "preEnterEvent <vehicle><uuid>cut"), 0);
  ASSERT_EQ(core.set("simPass", "uuid=q-1"), 0);
  ASSERT_TRUE(waitFor([&] { return core.eventReports().size() == 5; }));
  const std::vector<CoreReport> reports = core.eventReports();
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].result == 0, i >= 2) << i;
    EXPECT_TRUE(reports[i].answered) << i;
    EXPECT_EQ(reports[i].resCode, i >= 2 ? 0 : -4) << i;
  }
  EXPECT_EQ(log->messages(mxlog::ERROR, "TROEncpServerInterface"),
            (std::vector<std::string>{
                "newVehiclePre deserialization error: string parse error (7 bytes, value=not xml)",
                "preEnterEvent deserialization error: string parse error (18 bytes, value=<vehicle><uuid>cut)"}));
  EXPECT_EQ(sim.queries(), (std::vector<std::string>{
                               "version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleExit&where=pre",
                               "version=1&op=PassInfo&where=pre&enterDir=forward&exitDir=forward&class=2&wheels=2"}));
  EXPECT_TRUE(log->messages(mxlog::ERROR, "AxisManager").empty());
}

// A lane controller that answers in 1.2 s: the core waits longer than the dispatcher takes to
// forward, so every event is acknowledged and delivered (a core that gave up after 1 s took each
// for failed, and one that retried would have doubled every pass).
TEST_F(LaneRoad, ALaneControllerAtOnePointTwoSecondsLosesNothing) {
  LcSim sim;
  ASSERT_EQ(sim.control("delayMs=1200"), 0);
  InProcessDispatcher dispatcher(sim.socket());
  CoreSim core("pre", "right", dispatcher.address());
  ASSERT_EQ(core.set("simTraffic", "count=2&rate=100"), 0);
  ASSERT_TRUE(waitFor([&] { return core.eventReports().size() == 6; }, 20000));
  const lanehub_test::Ledger ledger = lanehub_test::balance("pre", core.eventReports(), eventQueriesOf(sim, "pre"), false);
  EXPECT_TRUE(ledger.problem.empty()) << ledger;
  EXPECT_EQ(ledger.acknowledged, 6u) << ledger;
  for (const CoreReport& r : core.eventReports()) EXPECT_GT(r.endNs - r.startNs, 1'100'000'000) << r.variable;
}

// lc-sim holds VehicleEnter for 4.5 s, past the dispatcher's answer bound but within the client's
// time-out: the core is answered 0 within kEventAnswerBoundMs of the set's arrival (the event
// waits in the queue), the lane controller's late answer counts as taken, and the event is sent
// once.
TEST_F(LaneRoad, LaneControllerSlowerThanTheAnswerBoundTakesTheEventOnce) {
  ScopedLogRecorder log;
  LcSim sim;
  ASSERT_EQ(sim.control("delayMs=4500&for=VehicleEnter"), 0);
  InProcessDispatcher dispatcher(sim.socket());
  CoreSim core("pre", "right", dispatcher.address());
  ASSERT_EQ(core.set("simPass", "uuid=slow-1"), 0);

  ASSERT_TRUE(waitFor([&] { return core.eventReports().size() >= 1; }, 10000));
  const CoreReport enter = core.eventReports().front();
  EXPECT_EQ(enter.variable, "preEnterEvent");
  EXPECT_TRUE(enter.acknowledged());
  const double waitedMs = static_cast<double>(enter.endNs - enter.startNs) / 1e6;
  EXPECT_LT(waitedMs, encp::kEventAnswerBoundMs);
  ASSERT_TRUE(waitFor([&] { return core.eventReports().size() == 3 && eventQueriesOf(sim, "pre").size() == 3; }, 20000));
  for (const CoreReport& r : core.eventReports()) EXPECT_TRUE(r.acknowledged()) << r.variable;
  const std::vector<std::string> queries = eventQueriesOf(sim, "pre");
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(queries[0], "version=1&op=VehicleEnter&where=pre");
  EXPECT_EQ(queries[1], "version=1&op=VehicleExit&where=pre");
  EXPECT_EQ(queries[2].rfind("version=1&op=PassInfo&where=pre&", 0), 0u) << queries[2];
  EXPECT_TRUE(log->messages(mxlog::ERROR, kClient).empty());
}

// The lane controller holds every request of the pre axis (its client waits a minute, which only
// a hang reaches). The pre core's first event is answered at the answer bound (until then the
// ENCP server, one request at a time, waits with it, as the protocol asks), the rest once queued;
// the post core's passes then go through, each answered after the lane controller's answer.
// Released, the pre axis's events follow in the order they came, each once.
TEST_F(LaneRoad, ALaneControllerHoldingOneAxisHoldsNeitherTheOtherNorTheCores) {
  lanehub_test::HeldLaneController lane("where=pre");
  InProcessDispatcher dispatcher({"127.0.0.1", lane.port(), "", ""}, 60000);
  CoreSim pre("pre", "left", dispatcher.address());
  CoreSim post("post", "left", dispatcher.address());
  ASSERT_EQ(pre.set("simTraffic", "count=2&rate=100"), 0);
  ASSERT_TRUE(waitFor([&] { return lane.heldNow() == 1 && !pre.eventReports().empty(); }));
  ASSERT_EQ(post.set("simTraffic", "count=20&rate=100"), 0);
  const auto forwarded = [&](const std::string& axis) {
    std::vector<std::string> out;
    for (const std::string& q : lane.queries())
      if (q.find("&where=" + axis) != std::string::npos) out.push_back(q);
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return post.eventReports().size() == 60 && pre.eventReports().size() == 6; }));
  EXPECT_TRUE(allAcknowledged(post.eventReports()));
  EXPECT_TRUE(allAcknowledged(pre.eventReports()));
  EXPECT_EQ(forwarded("post"), expectedTraffic("post", 20));
  EXPECT_EQ(forwarded("pre"), std::vector<std::string>{"version=1&op=VehicleEnter&where=pre"});
  EXPECT_EQ(lane.heldNow(), 1u);
  lane.release();
  ASSERT_TRUE(waitFor([&] { return forwarded("pre").size() == 6; }));
  EXPECT_EQ(forwarded("pre"), expectedTraffic("pre", 2));
}

// Sends what no core sends: garbage, oversized texts, sets that do not decode, and connections
// that stay half-open, until stopped.
class HostileClient {
 public:
  explicit HostileClient(int port) : port_(port), thread_([this] { run(); }) {}
  ~HostileClient() {
    stop_ = true;
    thread_.join();
  }
  int sent() const { return sent_; }

 private:
  void run() {
    const std::vector<std::string> garbage = {
        std::string("\x00\xff\x01<request", 11),
        "GET / HTTP/1.0\r\n\r\n",
        "<?xml version=\"1.0\"?>\n<request type=\"set\" varName=\"newVehiclePre\"><![CDATA[garbage]]></request>\n",
        "<?xml version=\"1.0\"?>\n<request type=\"set\" varName=\"postExitEvent\"><![CDATA[<vehicle><uuid>x</uuid>"
        "]]></request>\n",
        "<?xml version=\"1.0\"?>\n<request type=\"set\" varName=\"preEnterEvent\"><![CDATA[" + std::string(70000, 'v') +
            "]]></request>\n",
        "<request type=\"subscribe\" varName=\"preEnterEvent\"/>",
    };
    std::deque<int> halfOpen;
    std::size_t next = 0;
    while (!stop_) {
      const int fd = tro_test::connectTo(port_);
      if (fd >= 0) {
        tro_test::sendAll(fd, garbage[next++ % garbage.size()]);
        ::shutdown(fd, SHUT_WR);
        tro_test::readToEnd(fd, 2000);
        ::close(fd);
        ++sent_;
      }
      const int open = tro_test::connectTo(port_);
      if (open >= 0) {
        tro_test::sendAll(open, "<?xml version=\"1.0\"?>\n<request type=\"set\" varName=\"newVeh");
        halfOpen.push_back(open);
      }
      while (halfOpen.size() > 8) {
        ::close(halfOpen.front());
        halfOpen.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const int fd : halfOpen) ::close(fd);
  }

  int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

TEST_F(LaneRoad, TwoCoresUnderLoadWithAHostileClient) {
  ScopedLogRecorder log;
  LcSim sim;
  InProcessDispatcher dispatcher(sim.socket());
  CoreSim pre("pre", "left", dispatcher.address());
  CoreSim post("post", "right", dispatcher.address());
  // 100 passes a second on each core for 10 s; half as long under the sanitizers.
  const long passes = kSanitized ? 500 : 1000;
  const std::string traffic = "count=" + std::to_string(passes) + "&rate=100";
  {
    HostileClient hostile(dispatcher.port());
    ASSERT_EQ(pre.set("simTraffic", traffic), 0);
    ASSERT_EQ(post.set("simTraffic", traffic), 0);
    const std::size_t events = static_cast<std::size_t>(3 * passes);
    ASSERT_TRUE(waitFor([&] { return pre.eventReports().size() == events && post.eventReports().size() == events; },
                        60000));
    EXPECT_GT(hostile.sent(), 10);
  }
  EXPECT_TRUE(allAcknowledged(pre.eventReports()));
  EXPECT_TRUE(allAcknowledged(post.eventReports()));
  ASSERT_TRUE(sim.waitForQueries(static_cast<std::size_t>(6 * passes)));
  EXPECT_EQ(eventQueriesOf(sim, "pre"), expectedTraffic("pre", passes));
  EXPECT_EQ(eventQueriesOf(sim, "post"), expectedTraffic("post", passes));
  EXPECT_EQ(sim.queries().size(), static_cast<std::size_t>(6 * passes));
  EXPECT_TRUE(log->messages(mxlog::ERROR, "AxisManager").empty());
  EXPECT_TRUE(log->messages(mxlog::ERROR, kClient).empty());
}

}  // namespace
