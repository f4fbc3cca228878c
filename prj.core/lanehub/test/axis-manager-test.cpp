// The axis manager's requests as lc-sim receives them, and its event cycle.
#include "lanehub/axis-manager.h"

#include "lanehub/lc-client.h"
#include "lanehub/test/held-lane-controller.h"
#include "lanehub/test/lanehub-test-support.h"
#include "test-support/loopback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using lanehub_test::LcSim;
using lanehub_test::ScopedLogRecorder;
using tro::dispatcher::AxisManager;
using tro::dispatcher::LaneController;

// Has to equal the name the axis manager logs under, since the tests pick out its records by it.
constexpr const char* kLogger = "AxisManager";

// One lc-sim and one client for all tests of this file in a process.
class AxisManagerTest : public testing::Test {
 protected:
  // GoogleTest runs this once per test suite. AxisManagerPass inherits it, so that suite gets a
  // simulator and client of its own.
  static void SetUpTestSuite() {
    sim_ = new LcSim();
    client_ = new LaneController();
    client_->setLaneControllerSocket(sim_->socket());
  }
  static void TearDownTestSuite() {
    // The client goes before the simulator it is pointed at. Nulling both leaves nothing stale for
    // the next suite that shares these statics.
    delete client_;
    delete sim_;
    client_ = nullptr;
    sim_ = nullptr;
  }

  // manager_ is an ordinary member, so each test begins with a fresh manager that expects ENTER,
  // although the client behind it is shared.
  void SetUp() override {
    mxlog::setConsoleLogEnabled(false);
    manager_.set_lane_controller(client_);
  }

  // The queries lc-sim logged while `action` ran, after waiting for `count` of them.
  template <class Action>
  std::vector<std::string> sent(std::size_t count, Action action) {
    // The simulator's log keeps growing across tests, so its present length marks where this
    // action's queries begin. With 5 logged before and a count of 3, the wait is for 8 in total
    // and the result starts at index 5. It runs to the end of the log, so a surplus query that has
    // already arrived fails the comparison too.
    const std::size_t before = sim_->queries().size();
    action();
    EXPECT_TRUE(sim_->waitForQueries(before + count));
    std::vector<std::string> all = sim_->queries();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }

  static LcSim* sim_;
  static LaneController* client_;
  AxisManager manager_{"pre"};
};

LcSim* AxisManagerTest::sim_ = nullptr;
LaneController* AxisManagerTest::client_ = nullptr;

// The uuid and side are fixed because the expected event records quote them as core_pass_uuid=u-1
// and side=left.
tro::Vehicle vehicle(int type, int wheels, int enterDir, int exitDir) {
  tro::Vehicle v;
  v.type = type;
  v.wheels = wheels;
  v.enterDir = enterDir;
  v.exitDir = exitDir;
  v.uuid = "u-1";
  v.coreSide = "left";
  return v;
}

// Enter, exit and pass in order make one full cycle: no ERROR record, and the manager expects
// ENTER again.
TEST_F(AxisManagerTest, EventsInCycleAreForwardedWithoutError) {
  ScopedLogRecorder log;
  const tro::Vehicle v = vehicle(2, 2, tro::kDirectionForward, tro::kDirectionForward);
  const std::vector<std::string> queries = sent(3, [&] {
    manager_.process_enter(v);
    manager_.process_exit(v);
    manager_.process_pass(v, {});
  });
  EXPECT_EQ(queries, (std::vector<std::string>{
                         "version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleExit&where=pre",
                         "version=1&op=PassInfo&where=pre&enterDir=forward&exitDir=forward&class=2&wheels=2"}));
  EXPECT_EQ(log->messages(mxlog::INFO, kLogger),
            (std::vector<std::string>{"Enter event: where=pre core_pass_uuid=u-1 side=left",
                                      "Exit event: where=pre core_pass_uuid=u-1 side=left",
                                      "Pass event: where=pre core_pass_uuid=u-1 side=left"}));
  EXPECT_TRUE(log->messages(mxlog::ERROR, kLogger).empty());
  EXPECT_EQ(manager_.expected_event(), AxisManager::ENTER);
}

// An event out of order is reported but still sent, and after the pass the manager is back at
// ENTER. The vehicle has class 3, yet the query carries no class because the pass is backward.
TEST_F(AxisManagerTest, FirstEventAPassIsLoggedAndForwarded) {
  ScopedLogRecorder log;
  const std::vector<std::string> queries =
      sent(1, [&] { manager_.process_pass(vehicle(3, 4, tro::kDirectionBackward, tro::kDirectionBackward), {}); });
  EXPECT_EQ(queries, std::vector<std::string>{
                         "version=1&op=PassInfo&where=pre&enterDir=backward&exitDir=backward&wheels=4"});
  EXPECT_EQ(log->messages(mxlog::ERROR, kLogger), std::vector<std::string>{"Expected ENTER event"});
  EXPECT_EQ(manager_.expected_event(), AxisManager::ENTER);
}

// The second enter finds the manager expecting EXIT, which gives the one error. It is taken as a
// new enter, so EXIT is still expected afterwards.
TEST_F(AxisManagerTest, SecondEnterInARowIsLoggedAndForwarded) {
  AxisManager post("post");
  post.set_lane_controller(client_);
  ScopedLogRecorder log;
  const tro::Vehicle v = vehicle(1, 2, 0, 0);
  const std::vector<std::string> queries = sent(2, [&] {
    post.process_enter(v);
    post.process_enter(v);
  });
  EXPECT_EQ(queries,
            (std::vector<std::string>{"version=1&op=VehicleEnter&where=post", "version=1&op=VehicleEnter&where=post"}));
  EXPECT_EQ(log->messages(mxlog::ERROR, kLogger), std::vector<std::string>{"Expected EXIT event"});
  EXPECT_EQ(post.expected_event(), AxisManager::EXIT);
}

// Only the exit gives an error. The pass after it gives none, which shows that the manager took
// its place in the cycle from the unexpected exit.
TEST_F(AxisManagerTest, ExitOutOfCycleResynchronisesOnIt) {
  ScopedLogRecorder log;
  const tro::Vehicle v = vehicle(1, 2, tro::kDirectionForward, tro::kDirectionForward);
  sent(2, [&] {
    manager_.process_exit(v);
    manager_.process_pass(v, {});
  });
  EXPECT_EQ(log->messages(mxlog::ERROR, kLogger), std::vector<std::string>{"Expected ENTER event"});
}

// Events the lane controller has not taken when the manager goes get the stop's time, then are
// counted and logged as lost; the callers were answered 0, their events being queued.
TEST(AxisManagerStop, WhatStillWaitsAfterTheStopsTimeIsLoggedLost) {
  // Points at a free port, where no lane controller is expected to answer, so the events cannot be
  // delivered.
  LaneController nobody;
  nobody.setLaneControllerSocket({"127.0.0.1", tro_test::freePort(), "", ""});
  ScopedLogRecorder log;
  {
    // The inner scope makes the manager's destructor run before the log is checked, as the loss is
    // recorded when the manager stops. The client is declared outside because the manager uses it
    // until then.
    AxisManager post("post");
    post.set_lane_controller(&nobody);
    const tro::Vehicle v = vehicle(1, 2, tro::kDirectionForward, tro::kDirectionForward);
    // 0 says that the event was accepted into the queue, not that the lane controller received it.
    EXPECT_EQ(post.process_enter(v), 0);
    EXPECT_EQ(post.process_exit(v), 0);
    EXPECT_EQ(post.queued(), 2u);
  }
  EXPECT_EQ(log->messages(mxlog::ERROR, kLogger),
            std::vector<std::string>{"2 post events lost: the lane controller did not take them before the stop"});
}

// The two axes share the lane controller client but not its waits: while the lane controller
// holds the pre axis's request past its caller's deadline, the post axis's events go out and are
// answered, and the pre axis's next event is answered at once (its caller would only wait for the
// same held request) and waits behind the held one, so the lane controller still sees each axis's
// events in the order they came. The later callers' deadlines (a minute, or none) only end a hang.
TEST(AxisManagerAxes, ALaneControllerHoldingOneAxisDoesNotHoldTheOther) {
  using Clock = std::chrono::steady_clock;
  // Only requests containing this text are held, so the post axis's requests pass through the same
  // lane controller.
  lanehub_test::HeldLaneController lane("where=pre");
  LaneController client;
  client.setLaneControllerSocket({"127.0.0.1", lane.port(), "", ""});
  // Long enough that the client does not give up on the held request while the test is still
  // looking at it.
  client.setEfcTimeout(60000);
  AxisManager pre("pre");
  AxisManager post("post");
  pre.set_lane_controller(&client);
  post.set_lane_controller(&client);
  const tro::Vehicle v = vehicle(2, 2, tro::kDirectionForward, tro::kDirectionForward);
  // Answered at its deadline, the event still in flight.
  EXPECT_EQ(pre.process_enter(v, Clock::now() + std::chrono::milliseconds(100)), 0);
  // The enter must have reached the lane controller before the exit is queued; otherwise the
  // checks below could run with nothing held yet.
  ASSERT_TRUE(lanehub_test::waitFor([&] { return lane.heldNow() == 1; }));
  // Starts at a value other than 0, so the wait below can only succeed once process_exit() has
  // returned 0.
  std::atomic<int> exitResult{-1};
  // Called on its own thread so that, if it blocked, the wait below would fail and the test would
  // still get to release() and join().
  std::thread exitCaller([&] { exitResult = pre.process_exit(v); });
  EXPECT_TRUE(lanehub_test::waitFor([&] { return exitResult.load() == 0; }));
  // Still one: the exit was answered without being sent to the lane controller alongside the held
  // enter.
  EXPECT_EQ(lane.heldNow(), 1u);
  EXPECT_EQ(post.process_enter(v, Clock::now() + std::chrono::minutes(1)), 0);
  EXPECT_EQ(post.process_exit(v, Clock::now() + std::chrono::minutes(1)), 0);
  EXPECT_EQ(post.process_pass(v, {}, Clock::now() + std::chrono::minutes(1)), 0);
  const std::string postPass = "version=1&op=PassInfo&where=post&enterDir=forward&exitDir=forward&class=2&wheels=2";
  // The pre exit is missing here although its caller has been answered, because it waits behind
  // the held enter. All three post events have gone through meanwhile.
  EXPECT_EQ(lane.queries(),
            (std::vector<std::string>{"version=1&op=VehicleEnter&where=pre", "version=1&op=VehicleEnter&where=post",
                                      "version=1&op=VehicleExit&where=post", postPass}));
  // The enter in flight still counts as queued, so together with the waiting exit that makes 2.
  EXPECT_EQ(pre.queued(), 2u);
  // Has to come before the join and the wait for an empty queue, since the pre axis can send
  // nothing more while its enter is held.
  lane.release();
  exitCaller.join();
  // The exit is sent after its caller has returned, so the queue must be empty before the last
  // query is read.
  ASSERT_TRUE(lanehub_test::waitFor([&] { return pre.queued() == 0; }));
  EXPECT_EQ(lane.queries().back(), "version=1&op=VehicleExit&where=pre");
  EXPECT_EQ(pre.refused() + post.refused(), 0u);
}

// The value 3 is none of the three named states and must give the fallback name. The operation
// names are the texts that appear after op= in the queries expected by the other tests.
TEST(AxisManagerNames, ExpectedEventNames) {
  EXPECT_STREQ(AxisManager::expected_event_name(AxisManager::ENTER), "ENTER");
  EXPECT_STREQ(AxisManager::expected_event_name(AxisManager::EXIT), "EXIT");
  EXPECT_STREQ(AxisManager::expected_event_name(AxisManager::PASS), "PASS");
  EXPECT_STREQ(AxisManager::expected_event_name(static_cast<AxisManager::PassState>(3)), "UNKNOWN_PASS_STATE");
  EXPECT_STREQ(tro::dispatcher::VEHICLE_ENTER_OP, "VehicleEnter");
  EXPECT_STREQ(tro::dispatcher::VEHICLE_EXIT_OP, "VehicleExit");
  EXPECT_STREQ(tro::dispatcher::PASS_INFO_OP, "PassInfo");
}

// One pass: the vehicle, its merged vehicles, what follows "where=pre&" in lc-sim's log and the
// ERROR record expected (or "").
struct PassCase {
  std::string name;
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  std::string parameters;
  std::string error;
};

// Takes the shared simulator and the per-test manager from AxisManagerTest and adds one PassCase
// per test.
class AxisManagerPass : public AxisManagerTest, public testing::WithParamInterface<PassCase> {};

// The pass is the first event of a fresh manager, so every case begins with the out-of-cycle
// error. That record is checked and removed, and what remains must be exactly the case's own
// error, or nothing if it has none.
TEST_P(AxisManagerPass, SendsPassInfo) {
  const PassCase& c = GetParam();
  ScopedLogRecorder log;
  const std::vector<std::string> queries = sent(1, [&] { manager_.process_pass(c.vehicle, c.merged); });
  EXPECT_EQ(queries, std::vector<std::string>{"version=1&op=PassInfo&where=pre&" + c.parameters});
  std::vector<std::string> errors = log->messages(mxlog::ERROR, kLogger);
  // ASSERT rather than EXPECT, because front() and erase() below need at least one record.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.front(), "Expected ENTER event");  // a fresh manager expects an enter
  errors.erase(errors.begin());
  EXPECT_EQ(errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
}

// Sets only the class and the wheel count; the cases show these two adding to the wheels and to
// mergedClasses of the main vehicle.
tro::Vehicle merged(int type, int wheels) {
  tro::Vehicle v;
  v.type = type;
  v.wheels = wheels;
  return v;
}

// A plain forward pass of class 2 with 2 wheels, so that only the marginal fields vary. The cases
// expect a marginal parameter when the type is not 0 and at least one of the two flags is set:
// type 2 without a flag sends none, nor does type 0 with both.
tro::Vehicle marginal(int marginalType, bool top, bool faTop) {
  tro::Vehicle v = vehicle(2, 2, tro::kDirectionForward, tro::kDirectionForward);
  v.marginalType = marginalType;
  v.topBoundMarginal = top;
  v.faTopBoundMarginal = faTop;
  return v;
}

// Sets the wheel heuristic and a marginal type together to fix their order in the query, which is
// compared as a whole string. Its case merges a vehicle with 2 wheels, so 5 + 2 gives wheels=7.
tro::Vehicle heuristic() {
  tro::Vehicle v = vehicle(4, 5, tro::kDirectionForward, tro::kDirectionForward);
  v.distanceBetweenWheelsHeuristicFired = true;
  v.marginalType = 1;
  v.faTopBoundMarginal = true;
  return v;
}

// The sixteen cells of enter direction x exit direction (unknown, backward, forward and an
// erroneous 5), class 2 with 3 wheels.
std::vector<PassCase> directionCells() {
  // The four possible outcomes. Only a pass forward in both directions carries a class, a backward
  // one carries just its wheels, and a reversal carries neither.
  const char* forward = "enterDir=forward&exitDir=forward&class=2&wheels=3";
  const char* backward = "enterDir=backward&exitDir=backward&wheels=3";
  const char* forwardBackward = "enterDir=forward&exitDir=backward";
  const char* backwardForward = "enterDir=backward&exitDir=forward";
  const int codes[4] = {0, 1, 2, 5};
  const char* names[4] = {"Unknown", "Backward", "Forward", "Other"};
  // Rows are the enter direction and columns the exit direction, both in the order of codes. An
  // unknown side takes the direction of the known one: enter 0 with exit 1 is row 0, column 1, a
  // backward pass. The erroneous 5 counts as the opposite of a known side, so enter 5 with exit 2
  // is backward then forward. Where neither side is known, the result is forward then backward.
  const char* expected[4][4] = {
      {forwardBackward, backward, forward, forwardBackward},
      {backward, backward, backwardForward, backwardForward},
      {forward, forwardBackward, forward, forwardBackward},
      {forwardBackward, forwardBackward, backwardForward, forwardBackward},
  };
  std::vector<PassCase> cases;
  // The names are put together from both directions, as in EnterForwardExitBackward, which keeps
  // all sixteen distinct.
  for (int e = 0; e < 4; ++e)
    for (int x = 0; x < 4; ++x)
      cases.push_back({std::string("Enter") + names[e] + "Exit" + names[x], vehicle(2, 3, codes[e], codes[x]), {},
                       expected[e][x], ""});
  return cases;
}

std::vector<PassCase> passCases() {
  std::vector<PassCase> cases = directionCells();
  const int f = tro::kDirectionForward;
  // MergedVehicles sums the wheels, 2 + 2 + 3 = 7, and lists the merged classes, while class stays
  // the vehicle's own. On a forward pass a class outside 1 to 4 is sent as 1 with an ERROR record.
  // Class 0 or -1 is a phantom only when both directions are unknown, and phantom=1 then replaces
  // all other parameters, merged vehicles included. With one direction known, the same class 0 is
  // an ordinary forward pass with a corrected class.
  const std::vector<PassCase> more = {
      {"MergedVehicles", vehicle(2, 2, f, f), {merged(1, 2), merged(3, 3)},
       "enterDir=forward&exitDir=forward&class=2&wheels=7&mergedClasses=1,3", ""},
      {"ClassAboveFour", vehicle(7, 2, f, f), {}, "enterDir=forward&exitDir=forward&class=1&wheels=2",
       "Forward pass with incorrect class (7), setting it to 1"},
      {"ClassMinusOneForward", vehicle(-1, 2, f, f), {}, "enterDir=forward&exitDir=forward&class=1&wheels=2",
       "Forward pass with incorrect class (-1), setting it to 1"},
      {"ClassFourForward", vehicle(4, 6, f, f), {}, "enterDir=forward&exitDir=forward&class=4&wheels=6", ""},
      {"BackwardSendsNoClassNorMergedWheels", vehicle(3, 4, 1, 1), {merged(1, 2)},
       "enterDir=backward&exitDir=backward&wheels=4", ""},
      {"PhantomClassZero", vehicle(0, 0, 0, 0), {}, "phantom=1", ""},
      {"PhantomClassMinusOne", vehicle(-1, 2, 0, 0), {merged(2, 2)}, "phantom=1", ""},
      {"ClassThreeBothUnknownIsAReversal", vehicle(3, 4, 0, 0), {}, "enterDir=forward&exitDir=backward", ""},
      {"ClassZeroWithADirectionIsNoPhantom", vehicle(0, 2, f, 0), {},
       "enterDir=forward&exitDir=forward&class=1&wheels=2", "Forward pass with incorrect class (0), setting it to 1"},
      {"MarginalTopBound", marginal(2, true, false), {},
       "enterDir=forward&exitDir=forward&class=2&wheels=2&marginal=2", ""},
      {"MarginalFirstAxleTopBound", marginal(3, false, true), {},
       "enterDir=forward&exitDir=forward&class=2&wheels=2&marginal=3", ""},
      {"MarginalTypeWithoutFlag", marginal(2, false, false), {}, "enterDir=forward&exitDir=forward&class=2&wheels=2",
       ""},
      {"MarginalFlagWithTypeZero", marginal(0, true, true), {}, "enterDir=forward&exitDir=forward&class=2&wheels=2",
       ""},
      {"RemovedWheelTrackComesLast", heuristic(), {merged(1, 2)},
       "enterDir=forward&exitDir=forward&class=4&wheels=7&mergedClasses=1&marginal=1&removedwheeltrack=1", ""},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

// GoogleTest requires unique test names made of letters, digits and underscores, so a new case
// needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Passes, AxisManagerPass, testing::ValuesIn(passCases()),
                         [](const testing::TestParamInfo<PassCase>& p) { return p.param.name; });

}  // namespace
