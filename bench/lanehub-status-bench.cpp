// The lanehub program's status request under load: lc-sim, four core-sims and lanehub with the
// four-core demo settings, all real processes on free loopback ports, the cores sending 200
// passes a second in all. Each iteration is one GetStatus (every core polled state and its
// monitor tree in the reply). Read status_p50_ms and status_p99_ms (goal: p99 under 50 ms) and
// passes_per_s, the rate the lane controller received meanwhile. A failed request, a reply without
// four cores or a lost traffic stops the run with an error.
#include "efc/client.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The lane's core password for the bench's lanehub and its core-sims.
const std::string kCorePassword = "bench-lane-core";

struct Lane {
  tro_test::TempDir dir;
  std::unique_ptr<tro_test::ChildProcess> lc;
  std::vector<std::unique_ptr<tro_test::ChildProcess>> cores;
  std::vector<int> corePorts;
  std::unique_ptr<tro_test::ChildProcess> hub;
  int lcPort = 0;
  int efcPort = 0;
  std::string lcLog;

  Lane() {
    lcLog = dir.file("lc.jsonl");
    lc = tro_test::startOnFreePort(lcPort, [&](int p) {
      return std::vector<std::string>{LC_SIM_PATH, "--port", std::to_string(p), "--log", lcLog};
    });
    const int encpPort = tro_test::freePort();
    efcPort = tro_test::freePort();
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null 2>&1", dir.path().string(),
                                  LANEHUB_PATH, LANEHUB_4CORES_CONFIG,
                                  "-dispatcher/efc-port", std::to_string(efcPort),
                                  "-dispatcher/encp-server-port", std::to_string(encpPort),
                                  "-dispatcher/lane-controller/port", std::to_string(lcPort),
                                  "-dispatcher/logger/console-log-enabled", "false",
                                  "-dispatcher/encp-account/password", kCorePassword};
    for (const char* axis : {"pre", "post"}) {
      for (const char* side : {"left", "right"}) {
        int port = 0;
        cores.push_back(tro_test::startOnFreePort(port, [&](int p) {
          return std::vector<std::string>{CORE_SIM_PATH, "--port", std::to_string(p), "--axis", axis, "--side", side,
                                          "--dispatcher", "127.0.0.1:" + std::to_string(encpPort), "--log",
                                          dir.file(std::string("core-") + axis + side + ".jsonl"), "--login",
                                          "ruvo:" + kCorePassword};
        }));
        corePorts.push_back(port);
        argv.insert(argv.end(), {std::string("-dispatcher/") + axis + "/" + side + "/port", std::to_string(port)});
      }
    }
    hub = std::make_unique<tro_test::ChildProcess>(argv);
  }

  bool status(pugi::xml_document& reply) const {
    efc::client::Request request;
    request.query << "version=1&op=GetStatus";
    int code = 0;
    std::string text;
    return efc::client::perform_query({"127.0.0.1", efcPort, "", ""}, request, reply, code, text) == 0;
  }

  long passInfos() const {
    std::ifstream in(lcLog);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
      if (line.find("\"op\":\"PassInfo\"") != std::string::npos) ++n;
    return n;
  }
};

double percentileMs(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

void BM_LanehubGetStatusUnderTraffic(benchmark::State& state) {
  Lane lane;
  pugi::xml_document reply;
  const auto upEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(lane.status(reply) && reply.select_nodes("/GetStatus/cores/axis/core[@status='up']").size() == 4)) {
    if (std::chrono::steady_clock::now() > upEnd) {
      state.SkipWithError("lanehub did not come up with four cores");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int port : lane.corePorts) {
    int code = 1;
    if (encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), "simTraffic",
                                     "count=1000000&rate=50", &code) != 0 ||
        code != 0) {
      state.SkipWithError("a core-sim refused the traffic");
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long passesBefore = lane.passInfos();
  const auto start = std::chrono::steady_clock::now();
  std::vector<double> latenciesMs;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = lane.status(reply);
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!ok || reply.select_nodes("/GetStatus/cores/axis/core").size() != 4) {
      state.SkipWithError("GetStatus failed or lacked a core");
      return;
    }
    // Paced like an operator's screen, so the traffic rather than the requests sets the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double passesPerS = static_cast<double>(lane.passInfos() - passesBefore) / seconds;
  state.counters["status_p50_ms"] = percentileMs(latenciesMs, 0.5);
  state.counters["status_p99_ms"] = percentileMs(latenciesMs, 0.99);
  state.counters["passes_per_s"] = passesPerS;
  if (passesPerS < 150) state.SkipWithError("the traffic did not flow at 200 passes a second");
  else if (percentileMs(latenciesMs, 0.99) >= 50) state.SkipWithError("GetStatus p99 is 50 ms or more");
}
BENCHMARK(BM_LanehubGetStatusUnderTraffic)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
