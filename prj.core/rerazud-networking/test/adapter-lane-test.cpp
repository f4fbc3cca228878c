// The adapter as the pre/left core of a real lane: lanehub and lc-sim run as processes, the adapter
// in this process is told of scripted passes as the pipeline would tell it, and what reaches the
// lane controller is checked against what the adapter learnt of each event.
#include <csignal>
#include <cstddef>
#include <iostream>
#include <memory>
#include <string>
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

// What the adapter learnt of each event set, in sending order: every set is announced at TRACE
// before it goes, and a failed one is followed by its ERROR.
void markOutcomes(const tro_test::ScopedLogCapture& log, std::vector<CoreReport>& reports, std::string& problem) {
  std::size_t next = 0;
  for (const mxlog::LogRecord& record : log.records()) {
    const std::string& message = record.message;
    if (record.priority == mxlog::TRACE && message.rfind("SetVar: ", 0) == 0) {
      if (next >= reports.size() || message != "SetVar: " + reports[next].variable) {
        problem = "set " + std::to_string(next) + " unexpected: " + message;
        return;
      }
      reports[next].answered = true;
      reports[next].resCode = 0;
      ++next;
    } else if (record.priority == mxlog::ERROR && message.rfind("Failed to transmit variable", 0) == 0) {
      if (next == 0) {
        problem = "a failure before any set: " + message;
        return;
      }
      reports[next - 1].result = 1;
    }
  }
  if (next != reports.size()) problem = std::to_string(next) + " of " + std::to_string(reports.size()) + " sets made";
}

// Whether the lane controller's requests are the acknowledged events in order, with failed events
// that nevertheless reached it in their places (a kill mid-request, or lanehub's answer bound
// passed: the protocol cannot tell the core). Counts those in `unknown`.
bool deliveredInOrder(const std::vector<CoreReport>& reports, const std::vector<std::string>& delivered,
                      std::size_t& unknown) {
  const std::size_t r = reports.size();
  const std::size_t d = delivered.size();
  // fits[i][j]: reports from i on account for exactly the requests from j on.
  std::vector<std::vector<char>> fits(r + 1, std::vector<char>(d + 1, 0));
  fits[r][d] = 1;
  std::vector<std::string> expected(r);
  for (std::size_t i = 0; i < r; ++i) expected[i] = lanehub_test::trafficQuery("pre", reports[i]);
  for (std::size_t i = r; i-- > 0;)
    for (std::size_t j = d + 1; j-- > 0;) {
      const bool match = j < d && delivered[j] == expected[i] && fits[i + 1][j + 1];
      fits[i][j] = reports[i].acknowledged() ? match : (match || fits[i + 1][j]);
    }
  if (!fits[0][0]) return false;
  std::size_t acknowledged = 0;
  for (const CoreReport& report : reports) acknowledged += report.acknowledged() ? 1 : 0;
  unknown = d - acknowledged;
  return true;
}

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

// lanehub killed while passes flow and started again on its port: every set the adapter made was
// either acknowledged or logged as failed, the acknowledged ones reached the lane controller in
// order, and the passes after the restart arrive.
TEST_F(LaneTest, LanehubKilledAndRestartedMidTraffic) {
  const long before = kPasses / 5;
  const long whileDown = 10;
  const long after = kPasses / 5;
  std::unique_ptr<Hub> hub = startHub();
  ASSERT_EQ(initAdapter(), 0);
  ASSERT_TRUE(hub->waitReady(60000)) << hub->log();
  tro_test::ScopedLogCapture log("EncpAdapter");
  std::vector<CoreReport> reports;

  for (long n = 1; n <= before; ++n) pass(n);
  addReports(reports, 1, before);
  ASSERT_TRUE(waitFor([&] { return lc_.queries("PassInfo").size() >= static_cast<std::size_t>(before / 4); },
                      kDrainMs));
  hub->signal(SIGKILL);
  ASSERT_TRUE(hub->waitExit(30000).has_value());

  // Sets made while nothing listens fail; at least these do, whatever of the first passes is left.
  for (long n = before + 1; n <= before + whileDown; ++n) pass(n);
  addReports(reports, before + 1, before + whileDown);
  ASSERT_TRUE(waitFor([&] { return setsBegun(log) >= reports.size(); }, kDrainMs));

  hub = startHub();
  ASSERT_TRUE(hub->waitReady(60000)) << hub->log();
  const long last = before + whileDown + after;
  for (long n = before + whileDown + 1; n <= last; ++n) pass(n);
  addReports(reports, before + whileDown + 1, last);
  // Works off every queued set.
  adapter_.reset();

  std::string problem;
  markOutcomes(log, reports, problem);
  ASSERT_TRUE(problem.empty()) << problem;
  std::size_t acknowledged = 0;
  std::size_t failed = 0;
  for (const CoreReport& r : reports) (r.acknowledged() ? acknowledged : failed) += 1;
  EXPECT_EQ(acknowledged + failed, reports.size());
  EXPECT_EQ(log.messages(mxlog::ERROR).size(), failed);
  EXPECT_GE(failed, static_cast<std::size_t>(3 * whileDown));
  EXPECT_GE(acknowledged, static_cast<std::size_t>(3 * after));
  // The passes after the restart arrive.
  for (std::size_t i = reports.size() - 3 * static_cast<std::size_t>(after); i < reports.size(); ++i)
    EXPECT_TRUE(reports[i].acknowledged()) << reports[i].variable << " " << reports[i].uuid;

  const std::vector<std::string> delivered = lanehub_test::eventQueriesOf(lc_, "pre");
  std::size_t unknown = 0;
  EXPECT_TRUE(deliveredInOrder(reports, delivered, unknown))
      << "sent " << reports.size() << ", acknowledged " << acknowledged << ", failed " << failed << ", delivered "
      << delivered.size();
  // Failed, yet taken by the lane controller: the one in flight at the kill, or one lanehub
  // answered past its bound on a slow machine.
  std::cout << "sent " << reports.size() << ", acknowledged " << acknowledged << ", failed " << failed
            << ", delivered though failed " << unknown << "\n";

  EXPECT_EQ(hub->ask("op=Shutdown").rc, 0);
  EXPECT_EQ(hub->waitExit(30000), 0);
}

}  // namespace
}  // namespace adapter_test
