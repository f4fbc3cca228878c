// The core's run loop: how each end of a run is reported and whether the loop goes on, with the
// network adapter off and on; the reconnect back-off through the recorded sleep; terminate from
// another thread and over ENCP; the dispatcher switching the core off and on again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rerazud/test/core-rig.h"
#include "test-support/log-capture.h"
#include "variable-protocol/client.h"

namespace core_run_loop_test {

using core_test::CoreRig;
using core_test::Cycle;
using core_test::ends;
using core_test::ScriptedVideoSource;

constexpr int kSetUpFails = 1;    // the provider's init fails: -129 without a run
constexpr int kTurnOffFails = 2;  // the source refuses to give its consumers back

struct LoopCase {
  const char* name;
  bool adapterOn;
  int runResult;  // what the source's run answers (unless `how` says otherwise)
  int how;
  // The events of the first cycle, whether a second cycle followed, what run answered.
  std::vector<std::string> events;
  bool goesOn;
};

const LoopCase kLoopCases[] = {
    {"off_end", false, 0, 0, {"run-started", "run-ended 0", "reporting-core-error -23"}, false},
    {"on_end", true, 0, 0, {"run-started", "run-ended 0"}, true},
    {"off_disabled", false, -20, 0, {"run-started", "run-ended -20", "reporting-core-error -20"}, false},
    {"on_disabled", true, -20, 0, {"run-started", "run-ended -20", "reporting-core-error -20"}, true},
    {"off_terminate", false, -23, 0, {"run-started", "run-ended -23", "reporting-core-error -23"}, false},
    {"on_terminate", true, -23, 0, {"run-started", "run-ended -23", "reporting-core-error -23"}, false},
    {"off_bad_config", false, -31, 0, {"run-started", "run-ended -31", "reporting-core-error -31"}, false},
    {"on_bad_config", true, -31, 0, {"run-started", "run-ended -31", "reporting-core-error -31"}, false},
    {"off_break", false, -65, 0, {"run-started", "run-ended -65", "reporting-core-error -65"}, false},
    {"on_break", true, -65, 0, {"run-started", "run-ended -65", "reporting-core-error -65"}, false},
    {"off_camera", false, -129, 0, {"run-started", "run-ended -129", "reporting-core-error -129"}, false},
    {"on_camera", true, -129, 0, {"run-started", "run-ended -129", "reporting-core-error -129"}, true},
    {"off_other", false, -4, 0, {"run-started", "run-ended -4", "reporting-core-error -129"}, false},
    {"on_other", true, -4, 0, {"run-started", "run-ended -4", "reporting-core-error -129"}, true},
    {"off_setup", false, 0, kSetUpFails, {"reporting-core-error -129"}, false},
    {"on_setup", true, 0, kSetUpFails, {"reporting-core-error -129"}, true},
    {"off_turn_off", false, 0, kTurnOffFails,
     {"run-started", "run-ended 0", "reporting-core-error -23", "reporting-core-error -4"}, false},
    {"on_turn_off", true, 0, kTurnOffFails, {"run-started", "run-ended 0", "reporting-core-error -4"}, false},
};

class RunLoopTest : public ::testing::TestWithParam<LoopCase> {};

TEST_P(RunLoopTest, ReportsTheEndAndDecides) {
  const LoopCase& c = GetParam();
  CoreRig rig({}, c.adapterOn);
  Cycle first;
  first.setUpStatus = c.how == kSetUpFails ? -3 : 0;
  const int result = c.runResult;
  first.run = [&rig, result, how = c.how](ScriptedVideoSource& source) {
    if (how == kTurnOffFails) source.removeStatus = -1;
    return result;
  };
  rig.cycles = {first, Cycle{0, ends(-65)}};
  ASSERT_EQ(rig.init(), 0);
  const tro_test::ScopedLogCapture log("TROCore");

  EXPECT_EQ(rig.core->run(), 0);

  std::vector<std::string> events = rig.coreEvents();
  const std::vector<std::string> second = {"run-started", "run-ended -65", "reporting-core-error -65"};
  if (c.goesOn) {
    ASSERT_GE(events.size(), second.size());
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()), second);
    events.resize(events.size() - 3);
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(rig.turnOns, c.goesOn ? 2 : 1);
  EXPECT_EQ(rig.sleeps, c.goesOn ? std::vector<std::int32_t>{250} : std::vector<std::int32_t>{});
  EXPECT_EQ(rig.core->isFailed(), c.how == kTurnOffFails);
  EXPECT_EQ(rig.core->isTurnedOn(), c.how == kTurnOffFails);  // a failed turn-off leaves it on
  monitoring::IEntity* videoSource = rig.monitor.find_entity("videosource");
  ASSERT_NE(videoSource, nullptr);
  if (c.how == kSetUpFails) {
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Failed to init video source: -3; assuming camera connection error"));
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Failed to set up video sources: -129"));
  }
  // The last turn-on decides: a failed set-up of the only cycle leaves the source failed.
  EXPECT_EQ(videoSource->get_state() == videoSource->find_custom_state("failed"), c.how == kSetUpFails && !c.goesOn);
  if (c.runResult == -4) {
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Unexpected interrupt, probably camera connection error: ret=-4"));
  }
  if (c.how == kTurnOffFails) {
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(detachVideoConsumers()) => -4"));
    EXPECT_EQ(rig.core->run(), -6);
  }
  // The source was stopped after every run.
  EXPECT_EQ(rig.source.stops, (c.how == kSetUpFails ? 0 : 1) + (c.goesOn ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(Ends, RunLoopTest, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase>& param) { return std::string(param.param.name); });

// An exception escaping a step of the loop ends it with -4.
TEST(RunFailureTest, ExceptionInARunAnswersMinusFour) {
  CoreRig rig;
  rig.cycles = {Cycle{0, [](ScriptedVideoSource&) -> int { throw std::runtime_error("source broke"); }}};
  ASSERT_EQ(rig.init(), 0);
  const tro_test::ScopedLogCapture log("TROCore");
  EXPECT_EQ(rig.core->run(), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "Caught exception: source broke"));
}

// Failed turn-ons grow the delay by the factor, to the maximum; a successful one starts again at
// the minimum. By default a camera that stays away is tried again every 2 s at the latest.
TEST(ReconnectDelayTest, GrowsFromFailedTurnOnsAndRestartsAfterARun) {
  CoreRig rig({}, true);
  for (int i = 0; i < 12; ++i) rig.cycles.push_back(Cycle{-3, nullptr});
  rig.cycles.push_back(Cycle{0, ends(0)});
  rig.cycles.push_back(Cycle{-3, nullptr});
  rig.cycles.push_back(Cycle{-3, nullptr});
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.core->run(), 0);
  const std::vector<std::int32_t> expected = {250,  325,  422,  548,  712, 925, 1202, 1562,
                                              2000, 2000, 2000, 2000, 250, 325, 422};
  EXPECT_EQ(rig.sleeps, expected);
}

TEST(ReconnectDelayTest, MinimumZeroNeverSleepsAndAFactorBelowOneShrinks) {
  {
    CoreRig rig({{"min-reconnect-delay-ms", "0"}}, true);
    rig.cycles = {Cycle{-3, nullptr}, Cycle{-3, nullptr}, Cycle{0, ends(0)}, Cycle{-3, nullptr}};
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.core->run(), 0);
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_EQ(rig.turnOns, 5);
  }
  CoreRig rig({{"reconnect-delay-factor", "0.5"}}, true);
  rig.cycles = {Cycle{-3, nullptr}, Cycle{-3, nullptr}, Cycle{-3, nullptr}};
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.core->run(), 0);
  EXPECT_EQ(rig.sleeps, (std::vector<std::int32_t>{250, 125, 62}));
}

TEST(ReconnectDelayTest, NextDelayStaysInRange) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Row {
    std::int32_t delay;
    float factor;
    std::int32_t max;
    std::int32_t next;
  };
  const Row rows[] = {
      {5000, 1.3F, 60000, 6500},
      {53017, 1.3F, 60000, 60000},
      {5000, std::nanf(""), 60000, 60000},
      {5000, std::numeric_limits<float>::infinity(), 60000, 60000},
      {kMax, 2.0F, kMax, kMax},
      {5000, 1e30F, kMax, kMax},
      {5000, -1e30F, 60000, kMin},
      {-5000, 1.3F, 60000, -6500},
      {70000, 1.0F, 60000, 60000},
      {0, 1.3F, 60000, 0},
  };
  for (const Row& r : rows)
    EXPECT_EQ(tro::rerazud::Core::nextReconnectDelay(r.delay, r.factor, r.max), r.next)
        << r.delay << " x " << r.factor << " max " << r.max;
}

// The program's signal thread ends a run through requestTerminate, with the adapter off or on.
// A terminate is not heard while the core sets itself up (a blocked open of a camera or movie
// would hold it): the program's stop then ends the process instead. Before init and while the
// video source is set up the core says so; between them and during the run it takes a terminate.
TEST(TerminateTest, NotTakenWhileSettingUp) {
  CoreRig rig({}, true);
  std::vector<bool> duringSetUp;
  rig.onTurnOn = [&] { duringSetUp.push_back(rig.core->takesTerminateNow()); };
  rig.cycles = {Cycle{-3, nullptr}, Cycle{0, [&](ScriptedVideoSource&) {
                  duringSetUp.push_back(rig.core->takesTerminateNow());
                  return -65;
                }}};
  EXPECT_FALSE(rig.make().takesTerminateNow());
  ASSERT_EQ(rig.init(), 0);
  EXPECT_TRUE(rig.core->takesTerminateNow());
  EXPECT_EQ(rig.core->run(), 0);
  EXPECT_EQ(duringSetUp, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(rig.core->takesTerminateNow());
}

// The settings check runs once, after the first set-up whatever it gave; a refusal ends the loop
// as a bad configuration, reported, with the source turned off again.
TEST(SettingsCheckTest, RunsOnceAfterTheFirstSetUpAndARefusalEndsTheLoop) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    CoreRig rig({{"min-reconnect-delay-ms", "0"}}, true);
    int checks = 0, turnOnsAtCheck = -1;
    rig.checkSettings = [&] {
      ++checks;
      turnOnsAtCheck = rig.turnOns;
      return accepted;
    };
    rig.cycles = {Cycle{-3, nullptr}, Cycle{0, ends(0)}, Cycle{0, ends(-65)}};
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.core->run(), 0);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(turnOnsAtCheck, 1);
    EXPECT_EQ(rig.turnOns, accepted ? 3 : 1);
    EXPECT_EQ(rig.core->lastReportedError(), accepted ? -65 : -31);
    EXPECT_FALSE(rig.core->isTurnedOn());
  }
}

// The reconnect back-off's settings within their ranges; out of them init refuses, naming the key.
TEST(ReconnectDelayTest, SettingsOutOfRangeAreRefused) {
  const struct {
    const char* key;
    const char* value;
    int status;
  } cases[] = {{"min-reconnect-delay-ms", "0", 0},          {"max-reconnect-delay-ms", "86400000", 0},
               {"min-reconnect-delay-ms", "-1", -4},        {"max-reconnect-delay-ms", "86400001", -4},
               {"max-reconnect-delay-ms", "2000000000", -4}, {"reconnect-delay-factor", "0.5", 0},
               {"reconnect-delay-factor", "0", -4},         {"reconnect-delay-factor", "-1.3", -4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    tro_test::ScopedLogCapture log("TROCore");
    CoreRig rig(std::map<std::string, std::string>{{c.key, c.value}});
    EXPECT_EQ(rig.init(), c.status);
    EXPECT_EQ(log.contains(mxlog::ERROR, std::string(".core.") + c.key + "=" ), c.status < 0)
        << testing::PrintToString(log.messages(mxlog::ERROR));
  }
}

TEST(TerminateTest, RequestFromAnotherThreadEndsTheRunAndTheLoop) {
  for (const bool adapterOn : {false, true}) {
    CoreRig rig({}, adapterOn);
    rig.cycles = {Cycle{0, [&rig](ScriptedVideoSource& source) {
                          std::thread signalThread([&rig] { rig.core->requestTerminate(); });
                          signalThread.join();
                          return source.deliver(1, 1000);
                        }},
                  Cycle{0, ends(0)}};
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.core->run(), 0);
    EXPECT_EQ(rig.coreEvents(),
              (std::vector<std::string>{"run-started", "run-ended -23", "reporting-core-error -23"}))
        << adapterOn;
    EXPECT_EQ(rig.turnOns, 1);
    EXPECT_TRUE(rig.core->terminateRequested());
  }
}

// A terminate that comes between runs: before a cycle, during a turn-on (the pipeline's reset must
// not swallow it), during the reconnect wait of the core's own sleep, and during the wait for
// turn-on.
TEST(TerminateTest, EndsTheWaitsBetweenRuns) {
  {
    CoreRig rig({}, true);
    rig.cycles = {Cycle{-3, nullptr}, Cycle{0, ends(0)}};
    ASSERT_EQ(rig.init(), 0);
    rig.core->requestTerminate();
    EXPECT_EQ(rig.core->run(), 0);
    EXPECT_EQ(rig.turnOns, 0);
    EXPECT_TRUE(rig.coreEvents().empty());
  }
  for (const bool adapterOn : {false, true}) {
    // During the turn-on, before the pipeline is reset: the run still ends at its first frame.
    CoreRig rig({}, adapterOn);
    rig.onTurnOn = [&rig] { rig.core->requestTerminate(); };
    rig.cycles = {Cycle{0, [](ScriptedVideoSource& source) { return source.deliver(1, 1000); }}};
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.core->run(), 0);
    EXPECT_EQ(rig.coreEvents(),
              (std::vector<std::string>{"run-started", "run-ended -23", "reporting-core-error -23"}));
    EXPECT_EQ(rig.turnOns, 1);
  }
  {
    // An hour's reconnect delay in the core's own wait: only the terminate can end it. The signal
    // thread starts during the run, so the terminate may come before or during the wait.
    CoreRig rig({{"min-reconnect-delay-ms", "3600000"}}, true);
    rig.recordSleeps = false;
    std::atomic<bool> done{false};
    std::thread signalThread;
    rig.cycles = {Cycle{0,
                        [&](ScriptedVideoSource&) {
                          signalThread = std::thread([&] {
                            while (!done) {
                              rig.core->requestTerminate();
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            }
                          });
                          return -129;
                        }},
                  Cycle{0, ends(0)}};
    ASSERT_EQ(rig.init(), 0);
    EXPECT_EQ(rig.core->run(), 0);
    done = true;
    signalThread.join();
    EXPECT_EQ(rig.turnOns, 1);
  }
  {
    CoreRig rig({}, true);
    rig.set("core.encp.wait-turn-on", "true");
    rig.cycles = {Cycle{0, ends(0)}};
    ASSERT_EQ(rig.init(), 0);
    std::thread signalThread([&] { rig.core->requestTerminate(); });
    EXPECT_EQ(rig.core->run(), 0);
    signalThread.join();
    EXPECT_EQ(rig.turnOns, 0);
  }
}

// A set in a session of the core account, as the dispatcher makes it.
int encpSet(int port, const char* name, const char* value) {
  encp::ClientSession* session = nullptr;
  int resCode = 1;
  if (encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port), "ruvo", "wexo", &resCode) != 0)
    return 1000 + resCode;
  resCode = 1;
  encp::encpClientSet(session, name, value, &resCode);
  encp::encpCloseSession(&session, nullptr);
  return resCode;
}

// The dispatcher's "terminate" over ENCP during a run: the run ends with -23 and so does the loop.
TEST(TerminateTest, EncpTerminateDuringARun) {
  CoreRig rig({}, true);
  rig.cycles = {Cycle{0,
                      [&rig](ScriptedVideoSource& source) {
                        EXPECT_EQ(encpSet(rig.port, "terminate", "true"), 0);
                        return source.deliver(1, 1000);
                      }},
                Cycle{0, ends(0)}};
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.core->run(), 0);
  EXPECT_EQ(rig.coreEvents(), (std::vector<std::string>{"run-started", "run-ended -23", "reporting-core-error -23"}));
}

// "enabled" false interrupts the run with -20; after the reconnect sleep the loop waits until the
// dispatcher sets "enabled" true again, then a new run starts.
TEST(EnabledSwitchTest, DisabledRunWaitsForEnabledThenRunsAgain) {
  CoreRig rig({}, true);
  std::atomic<bool> enabledAgain{false};
  bool secondRunSawEnabled = false;
  std::thread dispatcher;
  // The dispatcher switches the core on again a while after the loop went to sleep; the loop must
  // be waiting for it by then, whatever the machine's load.
  rig.onSleep = [&](std::int32_t) {
    dispatcher = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      enabledAgain = true;
      EXPECT_EQ(encpSet(rig.port, "enabled", "true"), 0);
    });
  };
  rig.cycles = {Cycle{0,
                      [&rig](ScriptedVideoSource& source) {
                        EXPECT_EQ(encpSet(rig.port, "enabled", "false"), 0);
                        return source.deliver(1, 1000);
                      }},
                Cycle{0, [&](ScriptedVideoSource&) {
                        secondRunSawEnabled = enabledAgain.load();
                        return -65;
                      }}};
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.core->run(), 0);
  if (dispatcher.joinable()) dispatcher.join();
  EXPECT_EQ(rig.coreEvents(),
            (std::vector<std::string>{"run-started", "run-ended -20", "reporting-core-error -20", "run-started",
                                      "run-ended -65", "reporting-core-error -65"}));
  EXPECT_EQ(rig.sleeps, std::vector<std::int32_t>{250});
  EXPECT_TRUE(secondRunSawEnabled);
}

}  // namespace core_run_loop_test
