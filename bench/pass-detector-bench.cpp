// The horizontal-edge votes and the pass detector assembly per frame on lane-kit frames at 752x480:
// the link detector at frame-scale-rate 0.5 over a 60 x 40 zone below the shield (goal at most
// 0.1 ms per frame), the aligned-lines sensor with its defaults (goal at most 0.2 ms) and the
// assembly's pushFrame with the two-zone correlation detector and the aligned sensor (goal at most
// 0.4 ms); the whole pass-detection step as the pipeline runs it, the shield controller's pushFrame
// and then the assembly's, on the kit's 4 x 4 shield and on a lane's 10 x 4 one (goal at most 1 ms
// per frame; at most 5 ms with the shield's recogniser trusted, a generated model of the shield
// kind). The frames, a textured van passing the shield after an empty lane, are drawn once per
// shield and cycled; each run first feeds the empty lane, so the loop measures the steady state.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mxlog/mxlog.h"
#include "nyrrectxt/test/model_builder.h"
#include "pass-detector/hor-edges-detector.h"
#include "pass-detector/pass-detector-assembly.h"
#include "property-tree/mxprops.h"
#include "shield-controller/shield-controller.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"
#include "van-pass-frames.h"

namespace {

constexpr int kPassFrames = 120;
constexpr int kQuietFrames = 60;

lane_scene::Scenario PassScene(int shieldCols = 4) {
  return bench_support::VanPassScene(kPassFrames, kQuietFrames, shieldCols);
}

const std::vector<cv::Mat>& PassFrames(int shieldCols = 4) {
  static const std::vector<cv::Mat> kit = bench_support::DrawFrames(PassScene(4));
  static const std::vector<cv::Mat> lane = bench_support::DrawFrames(PassScene(10));
  return shieldCols == 10 ? lane : kit;
}

using Settings = std::vector<std::pair<std::string, std::string>>;

// The kit's settings and `settings` (keys below "core") in a tree, and the assembly's services.
struct BenchTree {
  explicit BenchTree(const Settings& settings, int shieldCols = 4) {
    tro_test::LaneKit kit(PassScene(shieldCols));
    kit.writeSettings(config);
    config.set("core.instance.axis", "pre");
    for (const auto& [key, value] : settings) config.set("core." + key, value);
  }
  tbf::PSubsystemServices assemblyServices() const { return coreServices()->getForSubId("pass-detector", "pass-detector"); }
  tbf::PSubsystemServices shieldServices() const {
    return coreServices()->getForSubId("shield-controller", "shield-controller");
  }
  tbf::PSubsystemServices coreServices() const {
    const auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                       std::make_shared<tbf::ObjectRegistry>());
    return root->getForSubId("vp", "core");
  }
  mxprops::PTree tree;
  mxprops::PTree::Ref config = tree.root("bench").getSubtree("config");
  mxprops::PTree::Ref data = tree.root("bench").getSubtree("data");
};

// The link zone of the link detector's scene tests: 60 x 40 below the shield, over the lower body.
const Settings kLinkSettings = {{"pass-detector.link-detector.roi-width", "60"},
                                 {"pass-detector.link-detector.roi-height", "40"},
                                 {"pass-detector.link-detector.pos-y0", "-40"},
                                 {"pass-detector.link-detector.frame-scale-rate", "0.5"},
                                 {"pass-detector.link-detector.edge-thresh", "0.05"},
                                 {"pass-detector.link-detector.gauss-sigma-x", "2"},
                                 {"pass-detector.link-detector.gauss-sigma-y", "1"},
                                 {"pass-detector.link-detector.edge-min-length-ratio", "0.5"},
                                 {"pass-detector.link-detector.y-dilation-wing", "1"},
                                 {"pass-detector.link-detector.bg-accumulation-alpha", "0.05"}};

void RunHorEdges(benchmark::State& state, const char* type, const Settings& settings) {
  mxlog::setLogPriority(mxlog::WARNING);
  BenchTree tree(settings);
  const auto detector = tro::passdetector::HorEdgesDetector::create(type);
  if (!detector || detector->init(tree.assemblyServices()->getForSubId("link-detector", "link-detector")) != 0)
    return state.SkipWithError("init failed");
  const std::vector<DizImg> images = bench_support::FrameHeaders(PassFrames());
  for (int k = 0; k < kQuietFrames; ++k)
    if (detector->pushFrame(&images[static_cast<std::size_t>(k)], k, false, false, false, false, 0) != 0)
      return state.SkipWithError("push failed");
  std::size_t next = kQuietFrames;
  for (auto _ : state) {
    if (detector->pushFrame(&images[next], static_cast<int>(next), false, false, false, false, 0) != 0)
      return state.SkipWithError("push failed");
    next = next + 1 < images.size() ? next + 1 : static_cast<std::size_t>(kQuietFrames);
  }
}

void BM_LinkDetector_KitFrame(benchmark::State& state) { RunHorEdges(state, "link", kLinkSettings); }

void BM_AlignedSensor_KitFrame(benchmark::State& state) { RunHorEdges(state, "aligned", {}); }

void BM_Assembly_TwoZoneAligned_KitFrame(benchmark::State& state) {
  // Without a loop every pass end reports an absent loop at WARNING.
  mxlog::setLogPriority(mxlog::ERROR);
  BenchTree tree({{"pass-detector.link-detector-enabled", "true"}, {"pass-detector.link-detector.type", "aligned"}});
  const auto assembly = tro::passdetector::PassDetectorAssembly::create();
  if (assembly->init(tree.assemblyServices()) != 0) return state.SkipWithError("init failed");
  const std::vector<DizImg> images = bench_support::FrameHeaders(PassFrames());
  std::size_t next = 0;
  for (int k = 0; k < kQuietFrames; ++k, ++next)
    if (assembly->pushFrame(&images[next], k) < 0) return state.SkipWithError("push failed");
  int frameNo = kQuietFrames;
  for (auto _ : state) {
    assembly->setInductionLoop(false, frameNo);
    assembly->setShieldGood(true);
    assembly->setShieldVisible(true, frameNo);
    if (assembly->pushFrame(&images[next], frameNo) < 0) return state.SkipWithError("push failed");
    ++frameNo;
    next = next + 1 < images.size() ? next + 1 : static_cast<std::size_t>(kQuietFrames);
  }
}

// The pipeline's order: the shield with the assembly's current object flag, its visibility handed to
// the assembly, then the assembly's frame. The first frame's offset search falls in the warm-up
// (with the recogniser trusted it runs beside the frames; "max_ms" is the slowest frame, wall time).
// Arguments: the shield's columns (4 or 10), the recogniser trusted (0 or 1).
void BM_PassStep_ShieldAndAssembly_KitFrame(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::ERROR);
  const int cols = static_cast<int>(state.range(0));
  const bool trusted = state.range(1) != 0;
  Settings settings{{"pass-detector.link-detector-enabled", "true"}, {"pass-detector.link-detector.type", "aligned"}};
  tro_test::TempDir dir;
  if (trusted) {
    settings.push_back({"shield-controller.trust-nn-recognizer", "true"});
    settings.push_back({"shield-controller.nn-recognizer.nn-path", dir.write("shield.pb", nn_test::ShieldLikeModel().Bytes())});
  }
  BenchTree tree(settings, cols);
  const auto assembly = tro::passdetector::PassDetectorAssembly::create();
  tro::shieldcontroller::ShieldController shield;
  if (assembly->init(tree.assemblyServices()) != 0 || shield.init(tree.shieldServices()) != 0)
    return state.SkipWithError("init failed");
  const std::vector<DizImg> images = bench_support::FrameHeaders(PassFrames(cols));
  int frameNo = 0;
  std::size_t next = 0;
  double slowestMs = 0;
  const auto step = [&] {
    if (shield.pushFrame(&images[next], frameNo, assembly->hasObject()) < 0) return false;
    assembly->setInductionLoop(false, frameNo);
    assembly->setShieldGood(true);
    assembly->setShieldVisible(shield.isDefinitelyVisible(), frameNo);
    if (assembly->pushFrame(&images[next], frameNo) < 0) return false;
    ++frameNo;
    next = next + 1 < images.size() ? next + 1 : static_cast<std::size_t>(kQuietFrames);
    return true;
  };
  for (int k = 0; k < kQuietFrames; ++k)
    if (!step()) return state.SkipWithError("push failed");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return state.SkipWithError("push failed");
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  shield.waitForOffsetSearch();
  state.counters["max_ms"] = slowestMs;
  state.counters["features"] = static_cast<double>(shield.getFeatures().size());
}

BENCHMARK(BM_LinkDetector_KitFrame);
BENCHMARK(BM_AlignedSensor_KitFrame);
BENCHMARK(BM_Assembly_TwoZoneAligned_KitFrame);
BENCHMARK(BM_PassStep_ShieldAndAssembly_KitFrame)
    ->ArgNames({"cols", "trusted"})
    ->Args({4, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
