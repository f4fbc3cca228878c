// The correlation vote per frame on lane-kit frames at 752x480: the two-zone kind on the kit's
// shield (goal at most 0.1 ms per frame), the celled kind (goal at most 0.1 ms), and 20 bands over a
// 400x120 region, reported. The frames, a textured van passing a shield after an empty lane, are
// drawn once and cycled; each run first feeds the empty lane so that the loop measures the steady
// state. Also the kit itself: one frame with its truth (200 of them are meant to take under a
// second).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "mxlog/mxlog.h"
#include "pass-detector/cor-object-detector.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "van-pass-frames.h"

namespace {

constexpr int kFrames = 120;
constexpr int kSetup = 60;

lane_scene::Scenario KitScene() { return bench_support::VanPassScene(kFrames, kSetup); }

const std::vector<cv::Mat>& KitFrames() {
  static const std::vector<cv::Mat> frames = bench_support::DrawFrames(KitScene());
  return frames;
}

void Run(benchmark::State& state, const char* type, const std::vector<std::pair<const char*, const char*>>& settings) {
  mxlog::setLogPriority(mxlog::WARNING);
  const std::vector<cv::Mat>& frames = KitFrames();
  tro_test::LaneKit kit(KitScene());
  mxprops::PTree tree;
  const mxprops::PTree::Ref config = tree.root("bench").getSubtree("config");
  const mxprops::PTree::Ref data = tree.root("bench").getSubtree("data");
  kit.writeSettings(config);
  config.set("core.instance.axis", "pre");
  for (const auto& [key, value] : settings) config.set(key, value);
  const auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                     std::make_shared<tbf::ObjectRegistry>());
  const auto detector = tro::passdetector::CorObjectDetector::create(type);
  if (detector->init(root->getForSubId("", "core")->getForSubId("pass-detector", "pass-detector")->getForSubId(
          "corr-detector", "corr-detector")) != 0)
    return state.SkipWithError("init failed");
  const std::vector<DizImg> images = bench_support::FrameHeaders(frames);
  for (int k = 0; k < kSetup; ++k)
    if (detector->pushFrame(&images[static_cast<std::size_t>(k)], k, true) != 0) return state.SkipWithError("push failed");
  std::size_t next = kSetup;
  for (auto _ : state) {
    if (detector->pushFrame(&images[next], static_cast<int>(next), !detector->hasObject()) != 0)
      return state.SkipWithError("push failed");
    next = next + 1 < images.size() ? next + 1 : static_cast<std::size_t>(kSetup);
  }
}

void BM_TwoZone_KitFrame(benchmark::State& state) { Run(state, "two-zone", {}); }

void BM_Celled_KitFrame(benchmark::State& state) {
  Run(state, "celled", {{"core.pass-detector.corr-detector.vertical-cells-count", "2"}});
}

void BM_Banded20_400x120(benchmark::State& state) {
  Run(state, "banded", {{"core.pass-detector.corr-detector.roi", "176 300 400 120"}});
}

void BM_KitFrameWithTruth(benchmark::State& state) {
  tro_test::LaneKit kit(KitScene());
  int k = 0;
  for (auto _ : state) {
    const cv::Mat frame = kit.frame(k);
    const lane_scene::FrameTruth truth = kit.truth(k);
    benchmark::DoNotOptimize(frame.data);
    benchmark::DoNotOptimize(truth.vehicles.size());
    k = (k + 1) % kFrames;
  }
}

BENCHMARK(BM_TwoZone_KitFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Celled_KitFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Banded20_400x120)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitFrameWithTruth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
