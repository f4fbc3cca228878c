// The lanehub program's status request under load: lc-sim, four core-sims and lanehub with the
// four-core demo settings, all real processes on free loopback ports, the cores sending 200
// passes a second in all. Each iteration is one GetStatus (every core polled state and its
// monitor tree in the reply). Read status_p50_ms and status_p99_ms (goal: p99 under 50 ms) and
// passes_per_s, the rate the lane controller received meanwhile. A failed request, a reply without
// four cores or a lost traffic stops the run with an error.
// Beside it, one axis's pace while the other axis's cores are down: the pre cores send 100 passes
// a second in all, the post cores are killed, and each iteration counts the pre passes the lane
// controller receives in one second. Read pre_passes_per_s (goal: at least 80% of 100).
// And how soon SIGTERM ends lanehub in the middle of that traffic, with the lane controller
// answering at once (argument 0) or holding each request 300 ms (300), so that events wait:
// read stop_ms, the longest of five (goal: under 1000 ms, 1500 with events waiting).
// And how soon a core's "forceCoreCheck" cuts lanehub's sleep between core checks short (an hour
// apart here), a second and a tenth after the forced pass before: read forced_check_p50_ms and
// forced_check_max_ms (goal: under 120 ms; the sleep watches in 100 ms slices).
#include "efc/client.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
  int encpPort = 0;
  std::string lcLog;

  explicit Lane(const std::vector<std::string>& overrides = {}) {
    lcLog = dir.file("lc.jsonl");
    lc = tro_test::startOnFreePort(lcPort, [&](int p) {
      return std::vector<std::string>{LC_SIM_PATH, "--port", std::to_string(p), "--log", lcLog};
    });
    encpPort = tro_test::freePort();
    efcPort = tro_test::freePort();
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null 2>&1", dir.path().string(),
                                  LANEHUB_PATH, LANEHUB_4CORES_CONFIG,
                                  "-dispatcher/efc-port", std::to_string(efcPort),
                                  "-dispatcher/encp-server-port", std::to_string(encpPort),
                                  "-dispatcher/lane-controller/port", std::to_string(lcPort),
                                  "-dispatcher/logger/console-log-enabled", "false",
                                  "-dispatcher/encp-account/password", kCorePassword};
    argv.insert(argv.end(), overrides.begin(), overrides.end());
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

  // The PassInfo requests the lane controller received, of every axis or of one.
  long passInfos(const std::string& axis = "") const {
    std::ifstream in(lcLog);
    std::string line;
    long n = 0;
    while (std::getline(in, line))
      if (line.find("\"op\":\"PassInfo\"") != std::string::npos &&
          (axis.empty() || line.find("where=" + axis) != std::string::npos))
        ++n;
    return n;
  }

  // The "Forced core check" records of lanehub's daily log so far.
  std::size_t forcedChecks() const {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename().string().rfind("dispatcher_", 0) != 0) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) n += line.find("Forced core check") != std::string::npos;
    }
    return n;
  }

  // Until GetStatus shows `count` cores of the given status (within 20 s).
  bool waitCores(const char* wanted, std::size_t count) const {
    pugi::xml_document reply;
    const std::string path = std::string("/GetStatus/cores/axis/core[@status='") + wanted + "']";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(status(reply) && reply.select_nodes(path.c_str()).size() == count)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }

  // SimControl of lc-sim ("delayMs=300").
  bool control(const std::string& parameters) const {
    efc::client::Request request;
    request.query << "version=1&op=SimControl&" << parameters;
    return efc::client::perform_query({"127.0.0.1", lcPort, "", ""}, request) == 0;
  }

  bool traffic(std::size_t core, const char* value) const {
    int code = 1;
    return encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(corePorts[core]), "simTraffic", value,
                                        &code) == 0 &&
           code == 0;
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

void BM_LanehubOneAxisWhileTheOtherCoresAreDown(benchmark::State& state) {
  // The core check once a second, so that the killed cores are reported down soon.
  Lane lane({"-dispatcher/core-check-period", "1"});
  if (!lane.waitCores("up", 4)) {
    state.SkipWithError("lanehub did not come up with four cores");
    return;
  }
  // cores: pre left, pre right, post left, post right.
  for (std::size_t core = 0; core < 4; ++core) {
    if (!lane.traffic(core, "count=1000000&rate=50")) {
      state.SkipWithError("a core-sim refused the traffic");
      return;
    }
  }
  lane.cores[2].reset();
  lane.cores[3].reset();
  if (!lane.waitCores("down", 2)) {
    state.SkipWithError("the killed post cores were not reported down");
    return;
  }
  long passes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const long before = lane.passInfos("pre");
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    passes += lane.passInfos("pre") - before;
  }
  const double perS = static_cast<double>(passes) / seconds;
  state.counters["pre_passes_per_s"] = perS;
  if (perS < 80) state.SkipWithError("the pre axis fell below 80 passes a second while the post cores were down");
}
BENCHMARK(BM_LanehubOneAxisWhileTheOtherCoresAreDown)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanehubSigtermDuringTraffic(benchmark::State& state) {
  std::vector<double> stopMs;
  for (auto _ : state) {
    state.PauseTiming();
    auto lane = std::make_unique<Lane>();
    if (!lane->waitCores("up", 4)) {
      state.SkipWithError("lanehub did not come up with four cores");
      return;
    }
    if (state.range(0) > 0 && !lane->control("delayMs=" + std::to_string(state.range(0)))) {
      state.SkipWithError("lc-sim refused the delay");
      return;
    }
    for (std::size_t core = 0; core < 4; ++core) {
      if (!lane->traffic(core, "count=1000000&rate=25")) {
        state.SkipWithError("a core-sim refused the traffic");
        return;
      }
    }
    const auto trafficEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lane->passInfos() < 4 && std::chrono::steady_clock::now() < trafficEnd)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (lane->passInfos() < 4) {
      state.SkipWithError("no traffic reached the lane controller");
      return;
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    lane->hub->signal(SIGTERM);
    const std::optional<int> status = lane->hub->waitExit(60000);
    stopMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
      state.SkipWithError("lanehub did not stop with 0");
      return;
    }
    lane.reset();
    state.ResumeTiming();
  }
  state.counters["stop_ms"] = percentileMs(stopMs, 1.0);
}
BENCHMARK(BM_LanehubSigtermDuringTraffic)->Arg(0)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanehubForcedCoreCheck(benchmark::State& state) {
  Lane lane({"-dispatcher/core-check-period", "3600"});
  if (!lane.waitCores("up", 4)) {
    state.SkipWithError("lanehub did not come up with four cores");
    return;
  }
  std::vector<double> delaysMs;
  for (auto _ : state) {
    state.PauseTiming();
    // Forced passes never start less than a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::size_t seen = lane.forcedChecks();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    int code = 1;
    if (encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(lane.encpPort), "forceCoreCheck", "1",
                                     &code) != 0) {
      state.SkipWithError("lanehub refused forceCoreCheck");
      return;
    }
    while (lane.forcedChecks() <= seen) {
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(20)) {
        state.SkipWithError("no forced core check within 20 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    delaysMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["forced_check_p50_ms"] = percentileMs(delaysMs, 0.5);
  state.counters["forced_check_max_ms"] = percentileMs(delaysMs, 1.0);
}
BENCHMARK(BM_LanehubForcedCoreCheck)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
