// Per-frame costs of the core services: the shield report with the shield question the pipeline
// asks on every frame (goal at most 1 us, no allocation on the normal path), and the axis core
// bridge's read plus publish (goal p99 at most 20 us), with the allocations of each frame counted.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "rerazud/core-monitoring-service.h"
#include "subsystem-framework/subsystem-services.h"
#include "tro_axis_core_bridge/src/axis_core_bridge_impl.h"
#include "utils/iddefs.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new above takes its memory from malloc, which GCC does not see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

struct Tree {
  Tree() {
    config().set("core.corrected-frame-height", 480);
    config().set("core.wheel-roi-y-bottom", 480);
    config().set("core.instance.axis", "1");
    config().set("core.instance.side", "left");
    config().set("lane.lane-id", 4);
    config().set("lane.location-id", "bench67-" + std::to_string(::getpid()));
    root = std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(),
                                                            std::make_shared<tbf::ObjectRegistry>());
  }
  mxprops::PTree::Ref config() { return tree.root("").getSubtree("config"); }
  mxprops::PTree::Ref data() { return tree.root("").getSubtree("data"); }
  mxprops::PTree tree;
  std::shared_ptr<tbf::SubsystemServicesProvider> root;
};

void BM_ShieldShiftAndShieldGoodPerFrame(benchmark::State& state) {
  Tree tree;
  monitoring::Monitor monitor("main");
  tro::CoreMonitoringServiceImpl service({}, &monitor);
  if (service.init(tree.root->getForSubId("", "core")->getForSubId("core-monitoring-service", "monitoring")) != 0)
    state.SkipWithError("init failed");
  // The first report changes the state from undefined (logged once); frames after it are the normal path.
  service.setShieldShift(true, 0, 0, 0);
  int frame = 0;
  const long before = allocations.load();
  for (auto _ : state) {
    service.setShieldShift(true, frame % 7, -(frame % 5), 0);
    benchmark::DoNotOptimize(service.isShieldGood());
    ++frame;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(std::max<long>(1, state.iterations()));
}
BENCHMARK(BM_ShieldShiftAndShieldGoodPerFrame);

void BM_BridgeReadAndPublishPerFrame(benchmark::State& state) {
  Tree tree;
  tro::AxisCoreBridgeImpl bridge;
  bridge.init(tree.root->getForSubId("", "core")->getForSubId("axis-core-bridge", "axis-core-bridge"));
  std::vector<double> us;
  us.reserve(1 << 22);
  const long before = allocations.load();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bridge.get_both_sensors(0));
    bridge.publish_my_sensors({true, false, true, false, true});
    if (us.size() < us.capacity())
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  const long allocated = allocations.load() - before;
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["allocs_per_frame"] = static_cast<double>(allocated) / static_cast<double>(std::max<long>(1, state.iterations()));
  ::shm_unlink(bridge.sharedMemory()->objectName().c_str());
}
BENCHMARK(BM_BridgeReadAndPublishPerFrame);

}  // namespace

BENCHMARK_MAIN();
