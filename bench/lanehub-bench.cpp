// The dispatcher's pass road over loopback, all in this process: one event from the core's ENCP
// set through the core event server, the axis manager and the lane controller client to the
// simulated lane controller's handler, beside the two bare exchanges it chains (an ENCP set that
// is answered at once, and a GetCapabilities query to the same lane controller). Read the ratio
// of the rates (items_per_second; the goal is at least 70% of the chained rate) and, from the
// paced run at 100 passes a second, the latency the road adds (added_p99_ms; goal at most 5 ms).
// Every exchange's result is checked, and a lane-controller request that failed stops the run.
#include "efc/client.h"
#include "lanehub/axis-manager.h"
#include "lanehub/core-event-server.h"
#include "lanehub/lc-client.h"
#include "lc-sim/lane-controller-sim.h"
#include "mxlog/mxlog.h"
#include "subsystem-framework/subsystem-services.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback-bench.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the failures the core never sees: the lane controller client's, and events out of cycle.
class FailureCounter : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.priority <= mxlog::ERROR) ++failures;
  }
  std::atomic<long> failures{0};
};

// The lane controller and the dispatcher's event path, started once for the run.
struct Road {
  Road() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::WARNING);
    mxlog::registerListener(failures);
    laneControllerPort = startOnFreePort([this](int port) { return laneController.start(port) == 0; });
    client.setLaneControllerSocket({"127.0.0.1", laneControllerPort, "", ""});
    pre.set_lane_controller(&client);
    post.set_lane_controller(&client);
    encpPort = startOnFreePort([this](int port) {
      encp::encpServerResetForTests();
      encp::encpSetBindAddress("127.0.0.1");
      tree.root("").getSubtree("config.dispatcher").set("encp-server-port", std::to_string(port));
      const mxprops::PTree::Ref config = tree.root("").getSubtree("config");
      const mxprops::PTree::Ref data = tree.root("").getSubtree("data");
      auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config.getSubtree("dispatcher"), data,
                                                                   data, std::make_shared<tbf::ObjectRegistry>());
      server = std::make_unique<tro::dispatcher::TROEncpServerInterface>();
      server->preAxisManager = &pre;
      server->postAxisManager = &post;
      server->setCoreAddresses({"127.0.0.1"}, {"127.0.0.1"});
      return server->init(root->getForSubId("tro-encp-server-interface", "")) == 0;
    });
    tro::Vehicle vehicle;
    vehicle.uuid = "bench-pass";
    vehicle.type = 2;
    vehicle.wheels = 2;
    vehicle.enterDir = tro::kDirectionForward;
    vehicle.exitDir = tro::kDirectionForward;
    vehicle.coreSide = "left";
    encp::qelEncpSerializeVehicle(&vehicleText, &vehicle, nullptr, 0);
    // The dispatcher takes events in a session of the cores' account (its default one here).
    if (encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(encpPort), "ruvo", "wexo", nullptr) != 0)
      throw std::runtime_error("no session at the dispatcher");
  }

  template <class TryStart>
  static int startOnFreePort(TryStart tryStart) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = tro_bench::listenLoopback();
      const int port = tro_bench::portOf(fd);
      ::close(fd);
      if (tryStart(port)) return port;
    }
    throw std::runtime_error("no free port");
  }

  // One core's set, in its session; true when it was acknowledged.
  bool set(const char* variable, const std::string& value) const {
    int resCode = 1;
    return encp::encpClientSet(session, variable, value.c_str(), &resCode) == 0 && resCode == 0;
  }

  // The next event of the passes, in the order a core sends them; the cycle goes on across runs.
  bool nextEvent() {
    static constexpr std::array<const char*, 3> kVariables = {"preEnterEvent", "preExitEvent", "newVehiclePre"};
    return set(kVariables[events++ % 3], vehicleText);
  }

  bool bareChain() const {
    efc::client::ServerCapabilities capabilities;
    return set("forceCoreCheck", "1") &&
           efc::client::get_server_capabilities({"127.0.0.1", laneControllerPort, "", ""}, capabilities, nullptr,
                                                nullptr) == 0 &&
           capabilities.request_is_supported("PassInfo");
  }

  std::shared_ptr<FailureCounter> failures = std::make_shared<FailureCounter>();
  lc_sim::LaneControllerSim laneController{true, 0, nullptr};
  int laneControllerPort = 0;
  mxprops::PTree tree;
  tro::dispatcher::LaneController client;
  tro::dispatcher::AxisManager pre{"pre"};
  tro::dispatcher::AxisManager post{"post"};
  std::unique_ptr<tro::dispatcher::TROEncpServerInterface> server;
  int encpPort = 0;
  encp::ClientSession* session = nullptr;
  std::string vehicleText;
  std::size_t events = 0;
};

Road& road() {
  static Road instance;
  return instance;
}

void checkNoFailures(benchmark::State& state, long before) {
  if (road().failures->failures.load() != before) state.SkipWithError("a request failed or came out of cycle");
}

void BM_Event_SetToLaneController(benchmark::State& state) {
  Road& r = road();
  const long failuresBefore = r.failures->failures.load();
  tro_bench::timedLoop(state, [&] { return r.nextEvent(); });
  checkNoFailures(state, failuresBefore);
}

void BM_BareChain_SetThenGetCapabilities(benchmark::State& state) {
  Road& r = road();
  tro_bench::timedLoop(state, [&] { return r.bareChain(); });
}

double percentile(std::vector<double>& values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

// 100 passes a second, each pass's three events back to back as a core sends them, and one bare
// chain after each pass for the baseline of the same moment.
void BM_Paced_100PassesPerSecond(benchmark::State& state) {
  Road& r = road();
  const long failuresBefore = r.failures->failures.load();
  const int passes = static_cast<int>(state.range(0));
  std::vector<double> eventMs;
  std::vector<double> chainMs;
  for (auto _ : state) {
    eventMs.clear();
    chainMs.clear();
    const Clock::time_point start = Clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * pass));
      for (int e = 0; e < 3; ++e) {
        const Clock::time_point begin = Clock::now();
        if (!r.nextEvent()) {
          state.SkipWithError("event not acknowledged");
          return;
        }
        eventMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
      }
      const Clock::time_point begin = Clock::now();
      if (!r.bareChain()) {
        state.SkipWithError("bare chain failed");
        return;
      }
      chainMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    }
  }
  checkNoFailures(state, failuresBefore);
  state.SetItemsProcessed(state.iterations() * passes * 3);
  const double chainP50 = percentile(chainMs, 0.50);
  state.counters["chain_p99_ms"] = percentile(chainMs, 0.99);
  const double eventP99 = percentile(eventMs, 0.99);
  state.counters["event_p50_ms"] = percentile(eventMs, 0.50);
  state.counters["event_p99_ms"] = eventP99;
  state.counters["chain_p50_ms"] = chainP50;
  state.counters["added_p99_ms"] = eventP99 - chainP50;
}

BENCHMARK(BM_BareChain_SetThenGetCapabilities)->UseRealTime();
BENCHMARK(BM_Event_SetToLaneController)->UseRealTime();
BENCHMARK(BM_Paced_100PassesPerSecond)->Arg(300)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
