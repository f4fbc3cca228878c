// The adapter as the pre/left core of a real lane: lanehub and lc-sim run as processes, the adapter
// in this process is told of scripted passes as the pipeline would tell it, and what reaches the
// lane controller is checked against what the adapter learnt of each event.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lanehub/test/hub-process.h"
#include "lanehub/test/pass-ledger.h"
#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/log-capture.h"

namespace adapter_test {
namespace {

using lanehub_test::CoreReport;
using lanehub_test::Hub;
using lanehub_test::LcSim;
using lanehub_test::waitFor;

// Release runs the thousand passes; the sanitizer build a share of them.
constexpr long kPasses = lanehub_test::kSanitized ? 200 : 1000;
// Events go one after another and each waits for lanehub and the lane controller.
constexpr int kDrainMs = 300000;

std::string passUuid(long n) { return "pass-" + std::to_string(n); }

// The event sets the adapter has begun so far.
std::size_t setsBegun(const tro_test::ScopedLogCapture& log) {
  std::size_t n = 0;
  for (const std::string& message : log.messages(mxlog::TRACE)) n += message.rfind("SetVar: ", 0) == 0 ? 1 : 0;
  return n;
}

class LaneTest : public AdapterTest {
 protected:
  LaneTest() {
    encpPort_ = tro_test::freePort();
    set("core.encp.dispatcher-encp-address", "127.0.0.1");
    set("core.encp.dispatcher-encp-port", std::to_string(encpPort_));
    set("core.encp.accounts.ruvo.password", lanehub_test::kDemoCorePassword);
    set("dispatcher.lane-controller.host", "127.0.0.1");
    set("dispatcher.lane-controller.port", std::to_string(lc_.port()));
    postCore_ = lanehub_test::startCoreSim(postPort_, {}, "post", "left");
    if (!postCore_) throw std::runtime_error("core-sim did not start");
  }

  // lanehub with the demo settings, the adapter as its pre core and core-sim as the post one.
  std::unique_ptr<Hub> startHub() const {
    return std::make_unique<Hub>(std::vector<std::string>{lanehub_test::demoConfig()},
                                 lanehub_test::Overrides{{"dispatcher/encp-server-port", std::to_string(encpPort_)},
                                                         {"dispatcher/lane-controller/port", std::to_string(lc_.port())},
                                                         {"dispatcher/pre/left/host", "127.0.0.1"},
                                                         {"dispatcher/pre/left/port", std::to_string(port_)},
                                                         {"dispatcher/post/left/port", std::to_string(postPort_)}});
  }

  // Pass n as the pipeline reports it: enter, exit, result; class 1 + n % 4 with 2 + n % 5 axles,
  // forward both ways (the traffic the ledger expects).
  void pass(long n) {
    adapter_->processVehicleEnter(passUuid(n));
    tro::DizVehicle exit;
    exit.uuid = passUuid(n);
    exit.enterDir = tro::kDirectionForward;
    exit.exitDir = tro::kDirectionForward;
    adapter_->processVehicleExit(exit);
    tro::Vehicle vehicle;
    vehicle.uuid = passUuid(n);
    vehicle.type = static_cast<int>(1 + n % 4);
    vehicle.wheels = static_cast<int>(2 + n % 5);
    vehicle.enterDir = tro::kDirectionForward;
    vehicle.exitDir = tro::kDirectionForward;
    adapter_->processVehicleResult({vehicle});
  }

  // The events of passes `first` to `last`, as the reports a core would log of them.
  static void addReports(std::vector<CoreReport>& reports, long first, long last) {
    for (long n = first; n <= last; ++n)
      for (const char* variable : {"preEnterEvent", "preExitEvent", "newVehiclePre"}) {
        CoreReport r;
        r.uuid = passUuid(n);
        r.variable = variable;
        reports.push_back(r);
      }
  }

  LcSim lc_;
  int encpPort_ = 0;
  int postPort_ = 0;
  std::unique_ptr<tro_test::ChildProcess> postCore_;
};

TEST_F(LaneTest, PassesSensorsAndShutdownThroughLanehub) {
  std::unique_ptr<Hub> hub = startHub();
  ASSERT_EQ(initAdapter(), 0);
  ASSERT_TRUE(hub->waitReady(60000)) << hub->log();
  tro_test::ScopedLogCapture log("EncpAdapter");

  for (long n = 1; n <= kPasses; ++n) pass(n);
  std::vector<CoreReport> reports;
  addReports(reports, 1, kPasses);
  std::vector<std::string> expected;
  for (const CoreReport& r : reports) expected.push_back(lanehub_test::trafficQuery("pre", r));
  ASSERT_TRUE(waitFor([&] { return lanehub_test::eventQueriesOf(lc_, "pre").size() >= expected.size(); }, kDrainMs))
      << lanehub_test::eventQueriesOf(lc_, "pre").size() << " of " << expected.size() << " events arrived";
  EXPECT_EQ(lanehub_test::eventQueriesOf(lc_, "pre"), expected);
  EXPECT_EQ(setsBegun(log), reports.size());
  EXPECT_FALSE(hub->logHas("Expected ")) << "an event out of its cycle";

  // The lane controller's sensor toggles reach the core's induction loop through lanehub.
  ASSERT_EQ(hub->ask("op=SensorToggled&sensor=ENTRY&on=1").rc, 0);
  EXPECT_TRUE(adapter_->getInductionLoopValue(0));
  ASSERT_EQ(hub->ask("op=SensorToggled&sensor=ENTRY&on=0").rc, 0);
  EXPECT_FALSE(adapter_->getInductionLoopValue(0));

  EXPECT_FALSE(adapter_->terminateRequested());
  EXPECT_EQ(hub->ask("op=Shutdown&all=1").rc, 0);
  EXPECT_EQ(hub->waitExit(30000), 0);
  EXPECT_TRUE(adapter_->terminateRequested());
  // Every set was acknowledged (lanehub answered each after the lane controller took it).
  adapter_.reset();
  const auto errors = log.messages(mxlog::ERROR);
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << (errors.empty() ? "" : errors.front());
}

// Whether `delivered` is `expected`, but for at most one event that came twice in a row: the one
// lanehub had forwarded when it was killed, before it could answer the core, which sent it again.
bool sameButOneRepeat(const std::vector<std::string>& delivered, const std::vector<std::string>& expected) {
  if (delivered == expected) return true;
  if (delivered.size() != expected.size() + 1) return false;
  for (std::size_t i = 1; i < delivered.size(); ++i) {
    if (delivered[i] != delivered[i - 1]) continue;
    std::vector<std::string> once = delivered;
    once.erase(once.begin() + static_cast<std::ptrdiff_t>(i));
    if (once == expected) return true;
  }
  return false;
}

// lanehub killed while passes flow and started again on its port 3 s later: the adapter keeps
// what lanehub did not acknowledge and sends it once lanehub answers, so every pass reaches the
// lane controller, in order, none lost.
TEST_F(LaneTest, LanehubKilledAndRestartedMidTraffic) {
  const long before = kPasses / 5;
  const long whileDown = 10;
  const long after = kPasses / 5;
  std::unique_ptr<Hub> hub = startHub();
  ASSERT_EQ(initAdapter(), 0);
  ASSERT_TRUE(hub->waitReady(60000)) << hub->log();
  tro_test::ScopedLogCapture log("EncpAdapter");

  for (long n = 1; n <= before; ++n) pass(n);
  ASSERT_TRUE(waitFor([&] { return lc_.queries("PassInfo").size() >= static_cast<std::size_t>(before / 4); },
                      kDrainMs));
  hub->signal(SIGKILL);
  ASSERT_TRUE(hub->waitExit(30000).has_value());

  for (long n = before + 1; n <= before + whileDown; ++n) pass(n);
  ASSERT_TRUE(waitFor([&] { return log.contains(mxlog::ERROR, "Failed to transmit variable"); }, kDrainMs));
  std::this_thread::sleep_for(std::chrono::seconds(3));

  hub = startHub();
  ASSERT_TRUE(hub->waitReady(60000)) << hub->log();
  const long last = before + whileDown + after;
  for (long n = before + whileDown + 1; n <= last; ++n) pass(n);
  std::vector<CoreReport> reports;
  addReports(reports, 1, last);
  std::vector<std::string> expected;
  for (const CoreReport& r : reports) expected.push_back(lanehub_test::trafficQuery("pre", r));
  ASSERT_TRUE(waitFor([&] { return lanehub_test::eventQueriesOf(lc_, "pre").size() >= expected.size(); }, kDrainMs))
      << lanehub_test::eventQueriesOf(lc_, "pre").size() << " of " << expected.size() << " events arrived";
  ASSERT_TRUE(waitFor([&] { return adapter_->pendingPassEvents() == 0; }, kDrainMs));
  const std::vector<std::string> delivered = lanehub_test::eventQueriesOf(lc_, "pre");
  EXPECT_TRUE(sameButOneRepeat(delivered, expected)) << "expected " << expected.size() << ", delivered " << delivered.size();
  EXPECT_EQ(adapter_->lostPassEvents(), 0u);
  std::cout << "events " << expected.size() << ", delivered " << delivered.size() << "\n";

  EXPECT_EQ(hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub->waitExit(30000), 0);
}

}  // namespace
}  // namespace adapter_test
