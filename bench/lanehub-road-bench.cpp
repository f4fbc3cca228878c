// The lanehub program's pass road as a lane drives it: lc-sim and lanehub (the demo settings) as
// real processes on free loopback ports, and one ENCP client per axis in this process, each in a
// session of the cores' account, sending its axis's passes (enter, exit, result) as a core does:
// an event, its answer, the next.
//
// BM_LanehubRoadSaturated: both clients as fast as lanehub answers them for one second an
// iteration. Read passes_per_s (PassInfo requests the lane controller received a second; goal at
// least 2000 under `taskset -c 0,1`) and lanehub_cpu_ms_per_pass (lanehub's user and system time
// over the passes).
// BM_LanehubRoadPaced/R: R passes a second in all, half on each axis, for three seconds. Read
// added_p50_ms and added_p99_ms: from the moment a client sends an event to the moment the lane
// controller received its request (lc-sim's monotonic arrival stamp; goal p99 at most 5 ms), and
// answer_p99_ms, the event's round trip as the client sees it.
// A refused or failed event, a request the lane controller did not get, or one of an axis out of
// the order its client sent it stops the run with an error.
#include "lane-sim/json-lines.h"
#include "test-support/lc-sim-process.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"
#include "variable-protocol/vehicle-text.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCorePassword = "bench-road-core";

std::int64_t monotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// lanehub's user and system time so far, from /proc (the bench is not its parent's waiter).
double cpuSecondsOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < text.size()) {
    const std::size_t end = text.find(' ', at);
    fields.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Fields from the state on: utime and stime are the 12th and 13th after it.
  if (fields.size() < 13) return 0;
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct LcRequest {
  std::int64_t inNs = 0;
  std::string op;
  std::string where;
};

struct Lane {
  tro_test::LcSimProcess lc{LC_SIM_PATH};
  tro_test::TempDir dir;
  std::unique_ptr<tro_test::ChildProcess> hub;
  int encpPort = 0;

  Lane() {
    encpPort = tro_test::freePort();
    // The cores' own ports answer nothing: lanehub's core checks fail quietly beside the road.
    const std::vector<std::string> argv{
        "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null 2>&1", dir.path().string(), LANEHUB_PATH,
        LANEHUB_CONFIG, "-dispatcher/efc-port", std::to_string(tro_test::freePort()),
        "-dispatcher/encp-server-port", std::to_string(encpPort), "-dispatcher/lane-controller/port",
        std::to_string(lc.port()), "-dispatcher/logger/console-log-enabled", "false",
        "-dispatcher/encp-account/password", kCorePassword, "-dispatcher/pre/left/port",
        std::to_string(tro_test::freePort()), "-dispatcher/post/left/port", std::to_string(tro_test::freePort())};
    hub = std::make_unique<tro_test::ChildProcess>(argv);
  }

  // lanehub's own pid: the shell execs it.
  int hubPid() const { return hub->pid(); }

  encp::ClientSession* session() const {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      encp::ClientSession* s = nullptr;
      if (encp::encpOpenSession(&s, "127.0.0.1", static_cast<std::uint16_t>(encpPort), "ruvo", kCorePassword.c_str(),
                                nullptr) == 0)
        return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  std::vector<LcRequest> requests() const {
    std::vector<LcRequest> out;
    for (const Json::Value& line : lc.logLines()) {
      const std::string op = line["op"].asString();
      if (op != "VehicleEnter" && op != "VehicleExit" && op != "PassInfo") continue;
      out.push_back({line["in_ns"].asInt64(), op, lane_sim::queryParameter(line["query"].asString(), "where")});
    }
    return out;
  }
};

// One core's reports on one axis: events in the cycle a core sends them, each stamped when sent.
struct AxisClient {
  std::string axis;
  encp::ClientSession* session = nullptr;
  std::string vehicleText;
  std::vector<std::int64_t> sentNs;
  std::vector<double> answerMs;
  bool failed = false;

  bool event(std::size_t n) {
    static const char* const kPre[] = {"preEnterEvent", "preExitEvent", "newVehiclePre"};
    static const char* const kPost[] = {"postEnterEvent", "postExitEvent", "newVehiclePost"};
    const char* variable = (axis == "pre" ? kPre : kPost)[n % 3];
    const std::int64_t sent = monotonicNs();
    int resCode = 1;
    const bool ok = encp::encpClientSetWaiting(session, variable, vehicleText.c_str(), encp::kEventReplyWaitMs, &resCode) == 0 && resCode == 0;
    sentNs.push_back(sent);
    answerMs.push_back(static_cast<double>(monotonicNs() - sent) / 1e6);
    failed = failed || !ok;
    return ok;
  }
};

std::string vehicleText(const char* uuid) {
  tro::Vehicle vehicle;
  vehicle.uuid = uuid;
  vehicle.type = 2;
  vehicle.wheels = 2;
  vehicle.enterDir = tro::kDirectionForward;
  vehicle.exitDir = tro::kDirectionForward;
  vehicle.coreSide = "left";
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &vehicle, nullptr, 0);
  return text;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Road {
  Lane lane;
  AxisClient clients[2];

  bool start() {
    clients[0].axis = "pre";
    clients[1].axis = "post";
    for (AxisClient& c : clients) {
      c.session = lane.session();
      if (c.session == nullptr) return false;
      c.vehicleText = vehicleText(("bench-" + c.axis).c_str());
    }
    return true;
  }

  ~Road() {
    for (AxisClient& c : clients)
      if (c.session != nullptr) encp::encpCloseSession(&c.session, nullptr);
  }

  // Each client's events up to `until`, at most one every `gapNs` (0: back to back). Whole passes.
  void drive(Clock::time_point until, std::int64_t gapNs) {
    std::vector<std::thread> threads;
    for (AxisClient& c : clients) {
      threads.emplace_back([&c, until, gapNs] {
        const std::int64_t start = monotonicNs();
        for (std::size_t n = c.sentNs.size() % 3 == 0 ? 0 : 3 - c.sentNs.size() % 3, i = 0;; ++i) {
          if (i % 3 == 0 && Clock::now() >= until) return;
          if (gapNs > 0) {
            const std::int64_t due = start + static_cast<std::int64_t>(i) * gapNs;
            const std::int64_t wait = due - monotonicNs();
            if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
          }
          if (!c.event(n + i)) return;
        }
      });
    }
    for (std::thread& t : threads) t.join();
  }

  // The lane controller's arrival of each client's events, in the order sent; false when one is
  // missing or out of order.
  bool arrivals(std::vector<double>& addedMs) const {
    const std::vector<LcRequest> requests = lane.requests();
    static const char* const kOps[] = {"VehicleEnter", "VehicleExit", "PassInfo"};
    for (const AxisClient& c : clients) {
      std::size_t n = 0;
      for (const LcRequest& r : requests) {
        if (r.where != c.axis) continue;
        if (n >= c.sentNs.size() || r.op != kOps[n % 3]) return false;
        addedMs.push_back(static_cast<double>(r.inNs - c.sentNs[n]) / 1e6);
        ++n;
      }
      if (n != c.sentNs.size()) return false;
    }
    return true;
  }
};

// Sessions for both clients and a short warm-up; false (the run stopped) when lanehub took none.
bool startWarm(Road& road, benchmark::State& state) {
  if (!road.start()) {
    state.SkipWithError("lanehub took no session");
    return false;
  }
  road.drive(Clock::now() + std::chrono::milliseconds(300), 0);
  return true;
}

// Every event acknowledged and at the lane controller in its axis's order, with each one's added
// latency; false (the run stopped) otherwise.
bool delivered(const Road& road, benchmark::State& state, std::vector<double>& addedMs) {
  if (road.clients[0].failed || road.clients[1].failed) {
    state.SkipWithError("an event was not acknowledged");
    return false;
  }
  // lc-sim writes its line as the answer goes out.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!road.arrivals(addedMs)) {
    state.SkipWithError("the lane controller missed an event or got one out of its axis's order");
    return false;
  }
  return true;
}

void BM_LanehubRoadSaturated(benchmark::State& state) {
  Road road;
  if (!startWarm(road, state)) return;
  const std::size_t eventsBefore = road.clients[0].sentNs.size() + road.clients[1].sentNs.size();
  const double cpuBefore = cpuSecondsOf(road.lane.hubPid());
  const double lcCpuBefore = cpuSecondsOf(road.lane.lc.process()->pid());
  const double ownCpuBefore = cpuSecondsOf(::getpid());
  const auto start = Clock::now();
  for (auto _ : state) road.drive(Clock::now() + std::chrono::seconds(1), 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpuSecondsOf(road.lane.hubPid()) - cpuBefore;
  const double lcCpu = cpuSecondsOf(road.lane.lc.process()->pid()) - lcCpuBefore;
  const double ownCpu = cpuSecondsOf(::getpid()) - ownCpuBefore;
  const std::size_t events = road.clients[0].sentNs.size() + road.clients[1].sentNs.size() - eventsBefore;
  std::vector<double> added;
  if (!delivered(road, state, added)) return;
  const double passes = static_cast<double>(events) / 3.0;
  state.counters["passes_per_s"] = passes / seconds;
  state.counters["lanehub_cpu_ms_per_pass"] = cpu * 1000.0 / passes;
  state.counters["lc_cpu_ms_per_pass"] = lcCpu * 1000.0 / passes;
  state.counters["clients_cpu_ms_per_pass"] = ownCpu * 1000.0 / passes;
  state.counters["answer_p50_ms"] =
      percentile(road.clients[0].answerMs, 0.5);  // the pre client's, as the post one's are alike
}
BENCHMARK(BM_LanehubRoadSaturated)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LanehubRoadPaced(benchmark::State& state) {
  Road road;
  if (!startWarm(road, state)) return;
  for (AxisClient& c : road.clients) c.answerMs.clear();
  const std::size_t warm[2] = {road.clients[0].sentNs.size(), road.clients[1].sentNs.size()};
  // Each axis: half the passes, three events each.
  const std::int64_t gapNs = 1000000000LL * 2 / (state.range(0) * 3);
  for (auto _ : state) road.drive(Clock::now() + std::chrono::seconds(3), gapNs);
  std::vector<double> added;
  if (!delivered(road, state, added)) return;
  // The warm-up's events come first in each axis's share.
  std::vector<double> measured;
  std::size_t at = 0;
  for (int c = 0; c < 2; ++c) {
    const std::size_t count = road.clients[c].sentNs.size();
    for (std::size_t n = 0; n < count; ++n, ++at)
      if (n >= warm[c]) measured.push_back(added[at]);
  }
  std::vector<double> answers = road.clients[0].answerMs;
  answers.insert(answers.end(), road.clients[1].answerMs.begin(), road.clients[1].answerMs.end());
  state.counters["added_p50_ms"] = percentile(measured, 0.5);
  state.counters["added_p99_ms"] = percentile(measured, 0.99);
  state.counters["answer_p99_ms"] = percentile(answers, 0.99);
  state.counters["passes_per_s"] =
      static_cast<double>(measured.size()) / 3.0 / (3.0 * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LanehubRoadPaced)->Arg(1000)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
