// The wheel detectors on the models of config/wheel-models, on lane frames: 48 frames with a vehicle
// in view of the "demo" and "hard" scenes of seed 201 (pre camera, 20 vehicles, every 12th such
// frame), corrected by the program's normaliser, the wheel band of the lane's settings (752 x 154).
//   Cascade/sessions:1     the cascade detector on one session: one core's cost of a pass frame
//                          (the goal of the whole program: at least 400 frames a second, 2.5 ms);
//   Cascade/sessions:2     the same on the detector's own two sessions;
//   Levels/sessions:1      the same pyramid with a model that rejects every window at once: the
//                          levels and the pool's images alone;
//   Network                the network detector on the cascade's candidates of each frame (its
//                          budget and threshold from wheel-models.xml);
//   Assembly               the wheel detectors assembly with the cascade, the network and the
//                          edge family, as the lane runs it with these models.
// Counters: candidates and accepted wheels per frame.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/assembly/wheel-detectors.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/nn-wheel-detector.h"
#include "wheel-detectors/vesko-wheeldetector.h"
#include "wheel-models/model-training.h"

namespace {

const std::string kModels = std::string(CONFIG_DIR) + "/wheel-models";

// The scenes' settings and the rejecting model, removed at exit.
const tro_test::TempDir& scratch() {
  static const tro_test::TempDir dir;
  return dir;
}

struct LaneSet {
  std::vector<wheel_models::TrainingFrame> frames;
  std::unique_ptr<wheel_models::LaneFrames> lane;  // its settings serve the detectors
};

LaneSet& laneSet() {
  static LaneSet set = [] {
    mxlog::setConsoleLogEnabled(false);
    LaneSet s;
    const std::string work = scratch().file("scenes");
    const wheel_models::BuildPaths paths{CONFIG_DIR, work};
    wheel_models::WheelGeometry geometry;
    std::vector<wheel_models::TrainingFrame> all = wheel_models::collectFrames(
        {{"demo", {201}, 20}, {"hard", {201}, 20}}, {"pre"}, 1, paths, &geometry, nullptr);
    for (std::size_t i = 0; i < all.size() && s.frames.size() < 48; i += 12) s.frames.push_back(std::move(all[i]));
    s.lane = std::make_unique<wheel_models::LaneFrames>(wheel_models::LaneFrames::namedScenario("demo", 201, 20, "pre"),
                                                        "pre", CONFIG_DIR, work + "/settings");
    // The shipped settings, the model files as absolute paths.
    mxprops::PTree tree;
    const mxprops::PTree::Ref root = tree.root("bench");
    if (mxprops::loadFromXml(root, kModels + "/wheel-models.xml") != 0) throw std::runtime_error("no wheel-models.xml");
    for (const char* key :
         {"core.vj-wheels-enabled", "core.vesko-wheels-enabled", "core.nn-wheels-enabled", "core.vesko-wheel-detector.min-scale",
          "core.vesko-wheel-detector.max-scale", "core.vesko-wheel-detector.scale-step", "core.vesko-wheel-detector.x-step",
          "core.vesko-wheel-detector.y-step", "core.vesko-wheel-detector.classifiers.wheel.path", "core.nn-wheel-detector.nn-path",
          "core.nn-wheel-detector.max-nn-evals-per-frame", "core.nn-wheel-detector.x-padding",
          "core.nn-wheel-detector.y-padding", "core.nn-wheel-detector.confidence-fraction-threshold",
          "core.nn-wheel-detector.indexes-selector-method.method"})
      s.lane->set(key, root.get<std::string>(key));
    return s;
  }();
  return set;
}

// The scaled bands of the frames, as the assembly hands them to the cascade.
std::vector<std::vector<std::uint8_t>> bands(const LaneSet& s, int* width, int* height) {
  const wheel_models::WheelGeometry& g = s.lane->geometry();
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& f : s.frames) {
    std::vector<std::uint8_t> band(f.pixels.begin() + static_cast<std::ptrdiff_t>(g.roiY) * f.width,
                                   f.pixels.begin() + static_cast<std::ptrdiff_t>(g.roiY + g.roiHeight) * f.width);
    out.push_back(std::move(band));
  }
  *width = g.roiWidth;
  *height = g.roiHeight;
  return out;
}

void runCascade(benchmark::State& state, const std::string& modelPath) {
  LaneSet& s = laneSet();
  s.lane->set("core.vesko-wheel-detector.classifiers.wheel.path", modelPath);
  tro::VeskoWheelDetector detector;
  detector.setSessionCount(static_cast<int>(state.range(0)));
  if (detector.init(s.lane->core()->getForSubId("vesko-wheel-detector", "vesko-wheel-detector")) != 0)
    throw std::runtime_error("the cascade detector refuses its settings");
  const wheel_models::WheelGeometry& g = s.lane->geometry();
  int width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> images = bands(s, &width, &height);
  detector.minWheelBottomY = static_cast<std::int32_t>((g.minWheelBottomY - g.roiY) * g.frameScale + 0.5);
  std::size_t i = 0;
  long candidates = 0, frames = 0;
  for (auto _ : state) {
    DizImg band{};
    WrapSolidBufferWithDizImage(&band, images[i].data(), width, height, 1, TYP_UINT8);
    if (detector.pushFrame(&band) != 0) throw std::runtime_error("the cascade failed a frame");
    candidates += static_cast<long>(detector.wheels.size());
    ++frames;
    i = (i + 1) % images.size();
  }
  state.counters["candidates/frame"] = static_cast<double>(candidates) / static_cast<double>(frames);
  s.lane->set("core.vesko-wheel-detector.classifiers.wheel.path", kModels + "/wheel-cascade.json");
}

void Cascade(benchmark::State& state) { runCascade(state, kModels + "/wheel-cascade.json"); }

void Levels(benchmark::State& state) {
  const std::string path = scratch().file("reject.json");
  wheel_models::HaarCascade reject;
  reject.window = wheel_models::CascadeLayout{}.window;
  reject.stages.push_back({{}, -1.0f});
  std::ofstream(path) << reject.json();
  runCascade(state, path);
}

std::unique_ptr<tro::WheelDetectors> assembly(bool edges, bool network) {
  LaneSet& s = laneSet();
  s.lane->set("core.edge-wheels-enabled", edges ? "true" : "false");
  s.lane->set("core.nn-wheels-enabled", network ? "true" : "false");
  auto detectors = std::make_unique<tro::WheelDetectors>();
  if (detectors->init(s.lane->core()->getForSubId("wheel-detectors", "")) != 0)
    throw std::runtime_error("the wheel detectors refuse their settings");
  return detectors;
}

void Network(benchmark::State& state) {
  LaneSet& s = laneSet();
  const auto cascade = assembly(false, false);
  tro::NNWheelDetector network;
  s.lane->set("core.nn-wheels-enabled", "true");
  if (network.init(s.lane->core()->getForSubId("nn-wheel-detector", "nn-wheel-detector")) != 0)
    throw std::runtime_error("the network detector refuses its settings");
  std::vector<tro::WheelVector> candidates;
  for (const auto& f : s.frames) {
    const DizImg image = f.image();
    if (cascade->pushFrame(&image, f.frameNo) != 0) throw std::runtime_error("the cascade failed a frame");
    candidates.push_back(cascade->getWheelPack()->wheels);
  }
  std::size_t i = 0;
  long accepted = 0, frames = 0, offered = 0;
  for (auto _ : state) {
    const DizImg image = s.frames[i].image();
    if (network.pushFrame(&image, s.frames[i].frameNo, candidates[i]) != 0) throw std::runtime_error("network failed");
    accepted += static_cast<long>(network.wheels.size());
    offered += static_cast<long>(candidates[i].size());
    ++frames;
    i = (i + 1) % s.frames.size();
  }
  state.counters["candidates/frame"] = static_cast<double>(offered) / static_cast<double>(frames);
  state.counters["accepted/frame"] = static_cast<double>(accepted) / static_cast<double>(frames);
}

void Assembly(benchmark::State& state) {
  LaneSet& s = laneSet();
  const auto detectors = assembly(true, true);
  std::size_t i = 0;
  long wheels = 0, frames = 0;
  for (auto _ : state) {
    const DizImg image = s.frames[i].image();
    if (detectors->pushFrame(&image, s.frames[i].frameNo) != 0) throw std::runtime_error("the assembly failed a frame");
    wheels += static_cast<long>(detectors->getWheelPack()->wheels.size());
    ++frames;
    i = (i + 1) % s.frames.size();
  }
  state.counters["wheels/frame"] = static_cast<double>(wheels) / static_cast<double>(frames);
}

BENCHMARK(Cascade)->ArgName("sessions")->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(Levels)->ArgName("sessions")->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(Network)->Unit(benchmark::kMicrosecond);
BENCHMARK(Assembly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
