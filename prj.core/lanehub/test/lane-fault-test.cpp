// The lane's fault table with real processes: two core-sims each sending 400 passes at 20 a
// second to lanehub, which forwards them to lc-sim, while one of the processes is killed or
// stopped. Whatever the fault, each core's books balance: every event it sent was delivered or
// reported failed to it, none both (but the one in flight when a process is killed outright,
// whose outcome nobody could tell it), none twice, in order.
#include "hub-process.h"
#include "lanehub/test/pass-ledger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

namespace {

using namespace lanehub_test;

enum class Fault { KillCoreSim, KillLcSim, SigtermLanehub, KillLanehub };

struct FaultCase {
  const char* name;
  Fault fault;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string sendingServiceState(const Hub& hub) {
  const HubReply status = hub.ask("op=GetStatus");
  return status.root().select_node("monitor/entity/entity[@name='sending_service']").node().attribute("state").as_string();
}

class FaultTable : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTable, SentIsDeliveredPlusReportedFailed) {
  const Fault fault = GetParam().fault;
  const long passes = kSanitized ? 150 : 400;
  const std::size_t events = static_cast<std::size_t>(3 * passes);
  DemoLane lane;
  Hub& hub = *lane.hub;
  ASSERT_TRUE(hub.waitReady());
  ASSERT_TRUE(hub.waitLog("Initialization finished successfully"));
  const std::string traffic = "count=" + std::to_string(passes) + "&rate=20";
  for (const char* name : {"pre_left", "post_left"}) ASSERT_EQ(lane.sim(name).set("simTraffic", traffic), 0);
  ASSERT_TRUE(waitFor([&] { return lane.sim("pre_left").acknowledged().size() >= 40; }));

  bool preUnknown = false;
  bool postUnknown = false;
  switch (fault) {
    case Fault::KillCoreSim:
      lane.sim("pre_left").process->kill();
      preUnknown = true;  // its set in flight is in no report
      break;
    case Fault::KillLcSim: {
      // Killed while a request is held in it, so that no request it logged lost its answer.
      ASSERT_EQ(lane.lc.control("delayMs=3000"), 0);
      ASSERT_TRUE(waitFor([&] { return occurrences(hub.log(), "Querying LC: ") > lane.lc.queries().size(); }));
      lane.lc.kill();
      ASSERT_TRUE(waitFor([&] { return sendingServiceState(hub) == "failed"; }, 5000));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_EQ(sendingServiceState(hub), "failed");
      lane.lc.restart();
      break;
    }
    case Fault::SigtermLanehub: {
      // How soon it stops is measured in bench/lanehub-status-bench.cpp; the limit ends a hang.
      hub.signal(SIGTERM);
      EXPECT_EQ(hub.waitExit(60000), 0);
      EXPECT_TRUE(hub.logHas("lanehub stopped"));
      break;
    }
    case Fault::KillLanehub:
      hub.signal(SIGKILL);
      EXPECT_EQ(hub.waitExit(5000), 128 + SIGKILL);
      preUnknown = postUnknown = true;  // the sets in flight may have been forwarded
      break;
  }

  const std::size_t preExpected = fault == Fault::KillCoreSim ? 0 : events;
  ASSERT_TRUE(waitFor(
      [&] {
        return eventReportsOf(readCoreReports(lane.sim("post_left").reportsPath)).size() == events &&
               (preExpected == 0 ||
                eventReportsOf(readCoreReports(lane.sim("pre_left").reportsPath)).size() == preExpected);
      },
      60000));
  if (fault == Fault::KillLcSim) {
    // What the lane controller missed waits in lanehub's queues until it is taken.
    ASSERT_TRUE(waitFor([&] {
      return eventQueriesOf(lane.lc, "pre").size() >= events && eventQueriesOf(lane.lc, "post").size() >= events;
    }, 60000));
    EXPECT_EQ(sendingServiceState(hub), "normal");
  }
  if (fault == Fault::KillLcSim || fault == Fault::KillCoreSim) {
    EXPECT_EQ(hub.ask("op=Shutdown").rc, 0);
    EXPECT_EQ(hub.waitExit(10000), 0);
  }

  for (const auto& [axis, unknown] : {std::pair<std::string, bool>{"pre", preUnknown}, {"post", postUnknown}}) {
    const std::vector<CoreReport> reports = eventReportsOf(readCoreReports(lane.sim(axis + "_left").reportsPath));
    const Ledger ledger = balance(axis, reports, eventQueriesOf(lane.lc, axis), unknown);
    EXPECT_TRUE(ledger.problem.empty()) << axis << ": " << ledger;
    std::cout << GetParam().name << " " << axis << ": " << ledger << "\n";
    if (axis == "post" || fault != Fault::KillCoreSim) {
      EXPECT_EQ(ledger.sent, events) << axis;
    }
    if (fault == Fault::KillLcSim) {
      EXPECT_EQ(ledger.acknowledged, events) << axis;
      EXPECT_EQ(ledger.delivered, events) << axis;
    } else if (fault != Fault::KillCoreSim) {
      EXPECT_GT(ledger.reportedFailed, 0u) << axis << ": the fault should have cost something";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable,
                         testing::Values(FaultCase{"KillCoreSim", Fault::KillCoreSim},
                                         FaultCase{"KillLcSim", Fault::KillLcSim},
                                         FaultCase{"SigtermLanehub", Fault::SigtermLanehub},
                                         FaultCase{"KillLanehub", Fault::KillLanehub}),
                         [](const testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
