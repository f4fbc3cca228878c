// The costs the output's callers see: sendEvent of a 10-member event while the output thread
// writes (p50 and p99 per call, beside a copy of the same Json::Value: goal p50 at most 10 times
// the copy, p99 at most 20 us); records written per second beside a plain loop of open(O_APPEND),
// write, close of the same lines (goal at least 0.7 of it); an unforced output check inside its
// interval and shouldSave with 100 keys (goal at most 1 us each: recorders ask at every frame).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/value.h>

#include "property-tree/mxprops.h"
#include "rerazud-output/image-save-rate-limiter.h"
#include "rerazud-output/output-checker.h"
#include "sendobject/async-base.h"
#include "sendobject/json-line.h"
#include "test-support/temp-dir.h"

namespace {

using Clock = std::chrono::steady_clock;

Json::Value tenMemberEvent(int i) {
  Json::Value event(Json::objectValue);
  event["what"] = "vehicle_result";
  event["frame"] = i;
  event["class"] = 2;
  event["axles"] = 3;
  event["speed"] = 57.25;
  event["height"] = 1.875;
  event["uuid"] = "3f2c1a9e-8d7b-4c6a-9e5f-1b2d3c4e5f60";
  event["direction"] = "FORWARD";
  event["shield"] = true;
  event["comment"] = "ordinary pass";
  return event;
}

double percentile(std::vector<double>& values, int p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() * static_cast<std::size_t>(p) / 100];
}

// Copy and submission measured call by call in the same run, so the ratio is what to read.
void BM_SendEventBesideCopy(benchmark::State& state) {
  tro_test::TempDir dir;
  auto service = tro::sendobject::createFileSendingService(dir.file("_sendobject.txt"), "LOC_01_A_L");
  const Json::Value event = tenMemberEvent(1);
  std::vector<double> sendNs;
  std::vector<double> copyNs;
  sendNs.reserve(1 << 20);
  copyNs.reserve(1 << 20);
  for (auto _ : state) {
    auto t0 = Clock::now();
    Json::Value copy = event;
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(copy);
    service->sendEvent(event);
    auto t2 = Clock::now();
    copyNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    sendNs.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  service.reset();  // the output thread writes the backlog before the numbers are read
  const double copyP50 = percentile(copyNs, 50);
  state.counters["send_p50_ns"] = percentile(sendNs, 50);
  state.counters["send_p99_us"] = percentile(sendNs, 99) / 1000.0;
  state.counters["copy_p50_ns"] = copyP50;
  state.counters["p50_over_copy"] = state.counters["send_p50_ns"] / std::max(1.0, copyP50);
}
BENCHMARK(BM_SendEventBesideCopy)->Iterations(20000)->UseRealTime();

// Records per second through the service (submission to the last line on disk) against the plain
// loop, each over the same rendered lines.
void BM_RecordsPerSecondBesidePlainLoop(benchmark::State& state) {
  constexpr int kRecords = 5000;
  std::vector<Json::Value> events;
  for (int i = 0; i < kRecords; ++i) events.push_back(tenMemberEvent(i));
  double serviceRate = 0.0;
  double plainRate = 0.0;
  for (auto _ : state) {
    tro_test::TempDir dir;
    const auto t0 = Clock::now();
    {
      auto service = tro::sendobject::createFileSendingService(dir.file("service.txt"), "LOC_01_A_L");
      for (const auto& event : events) service->sendEvent(event);
    }
    const auto t1 = Clock::now();
    const std::string plain = dir.file("plain.txt");
    for (const auto& event : events) {
      const std::string line = tro::sendobject::toJsonLine(event);
      const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
      ::close(fd);
    }
    const auto t2 = Clock::now();
    serviceRate = kRecords / std::chrono::duration<double>(t1 - t0).count();
    plainRate = kRecords / std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["service_records_per_s"] = serviceRate;
  state.counters["plain_records_per_s"] = plainRate;
  state.counters["service_over_plain"] = serviceRate / plainRate;
}
BENCHMARK(BM_RecordsPerSecondBesidePlainLoop)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnforcedCheckInsideInterval(benchmark::State& state) {
  tro_test::TempDir dir;
  tro::OutputChecker checker("output");
  checker.init(1, 1.0, 3600);
  checker.setDirectory(dir.file(""));
  checker.check(true);
  for (auto _ : state) benchmark::DoNotOptimize(checker.check(false));
}
BENCHMARK(BM_UnforcedCheckInsideInterval);

void BM_ShouldSaveHundredKeys(benchmark::State& state) {
  mxprops::PTree tree;
  const auto root = tree.root("bench");
  root.set("limiter.default", "0.5");
  tro::ImageSaveRateLimiter limiter;
  limiter.init(root.getSubtree("limiter"));
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("image-key-" + std::to_string(i));
  for (const auto& key : keys) limiter.shouldSave(key);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(limiter.shouldSave(keys[i]));
    i = (i + 1) % keys.size();
  }
}
BENCHMARK(BM_ShouldSaveHundredKeys);

}  // namespace

BENCHMARK_MAIN();
