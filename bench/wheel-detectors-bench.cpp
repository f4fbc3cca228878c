// The network wheel detector, the histogram index selector and the whole wheel detectors assembly
// on wheel-kit frames (752x480, a car and a three-axle truck passing). The frame time is 25 ms at
// 40 fps. Goals: the network detector with 8 evaluations at most 1 ms a frame, and its own
// overhead (conversion, binding, selection) at most 0.5 ms over 8 direct recognitions of the same
// regions in the same run ("direct_ms", "overhead_ms"); the histogram selector with 200
// candidates at most 0.5 ms; the assembly with every family on (ROI 752x480 scaled 0.5 to
// 376x240, and the kit's band) goal 8 ms a frame, must 12.5 ms, each stage's share from its
// stopwatch. Frames are drawn once and cycled.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "mxlog/mxlog.h"
#include "nyrrectxt/dizcharrecog.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "stopwatch/dizstopwatch.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"
#include "utils/load-nn.h"
#include "wheel-detectors/assembly/wheel-detectors.h"
#include "wheel-detectors/nn-wheel-detector.h"
#include "wheel-detectors/test/nn/wheel-network.h"
#include "wheel-detectors/test/wheel-models.h"

namespace {

// Scene length in frames, used both to place the vehicles and to bound the drawing loop. The
// benchmarks cycle over KitFrames().size() instead, which can be smaller because frames with few
// candidates are dropped.
constexpr int kKitFrames = 100;

// Both the drawn frames and the assembly benchmark's own kit come from this scene, so the band
// taken from that kit's world fits the images that are pushed.
lane_scene::Scenario WheelKitScene() {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(83, kKitFrames);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 8}}));
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "truck", 10, {{1, -10}}));
  return scene;
}

struct KitFrame {
  cv::Mat image;
  tro::WheelVector candidates;  // the true wheels and jittered copies, as a cascade gives them
};

// The function-local static is filled on the first call, and later calls return the same vector.
// The fixed seed makes the jitter repeat from run to run.
const std::vector<KitFrame>& KitFrames() {
  static const std::vector<KitFrame> frames = [] {
    tro_test::LaneKit kit(WheelKitScene());
    std::mt19937 random(5);
    std::vector<KitFrame> out;
    for (int k = 0; k < kKitFrames; ++k) {
      KitFrame f{kit.frame(k), {}};
      for (const lane_scene::WheelTruth& t : kit.wheels(k))
        for (int copy = 0; copy < 4; ++copy) {
          tro::Wheel w;
          // The remainder 0..6 less 3 shifts the truncated centre by -3..3 pixels: 200.6 with a
          // remainder of 5 gives 202.
          w.x = static_cast<int>(t.x) + static_cast<int>(random() % 7) - 3;
          w.y = static_cast<int>(t.y) + static_cast<int>(random() % 7) - 3;
          // The four copies take 0.9, 0.95, 1.0 and 1.05 of the true diameter, truncated: 50 px
          // gives 45, 47, 50 and 52.
          w.size = static_cast<int>(t.diameterPx * (0.9 + 0.05 * copy));
          f.candidates.push_back(w);
        }
      // Eight candidates means at least two true wheels with four copies each. Dropping the others
      // means that an index into the result is not the scene's frame number.
      if (f.candidates.size() >= 8) out.push_back(f);
    }
    return out;
  }();
  return frames;
}

class Config {
 public:
  Config() {
    mxlog::setLogPriority(mxlog::WARNING);
    // One subtree serves as both configuration arguments and one as both data arguments. The
    // benchmarks write their settings through set() after this and before they call init on a
    // detector.
    root_ = std::make_shared<tbf::SubsystemServicesProvider>("", config_, config_, data_, data_,
                                                             std::make_shared<tbf::ObjectRegistry>());
  }
  void set(const std::string& key, const std::string& value) { config_.set(key, value); }
  // The path goes through "core" and then the given name, which is why the network's own keys
  // start with "core.nn." while the shared frame settings sit directly under "core.".
  tbf::PSubsystemServices services(const std::string& name) const {
    return root_->getForSubId("", "core")->getForSubId(name, name);
  }
  tro_test::TempDir dir;

 private:
  // Must stay declared before config_ and data_: members are initialised in declaration order, and
  // both of those are taken from this tree.
  mxprops::PTree tree_;
  mxprops::PTree::Ref config_ = tree_.root("bench").getSubtree("config");
  mxprops::PTree::Ref data_ = tree_.root("bench").getSubtree("data");
  tbf::PSubsystemServices root_;
};

// Notes each region on its way to the base class's recognition, so the detector behaves as usual
// and leaves a list of exactly the work that the direct recognitions must repeat.
class RegionRecorder : public tro::NNWheelDetector {
 public:
  // Mutable because the overridden method is const. It only grows here, so the caller clears it
  // before each frame; otherwise earlier regions would be replayed too.
  mutable std::vector<qx::rect2<int>> regions;

 protected:
  int recognizeRegion(DizOcrCell* cell, const qx::rect2<int>& region, DizCharRecogSessionHandle session) const override {
    regions.push_back(region);
    return tro::NNWheelDetector::recognizeRegion(cell, region, session);
  }
};

// The detector's frame against 8 direct recognitions of the regions it recognised.
void BM_NNWheelDetector(benchmark::State& state) {
  Config config;
  config.set("core.corrected-frame-width", "752");
  config.set("core.wheel-roi-y-top", "0");
  config.set("core.wheel-roi-y-bottom", "480");
  const std::string model = config.dir.write("wheel.pb", nn_wheel_test::wheelModel().Bytes());
  config.set("core.nn.nn-path", model);
  config.set("core.nn.max-nn-evals-per-frame", "8");
  RegionRecorder detector;
  if (detector.init(config.services("nn")) != 0) return state.SkipWithError("init");
  // A second engine and session from the same model file, apart from the detector's. The loader
  // reports success as true, the session call as 0.
  CharacterRecognitionEngine* engine = nullptr;
  DizCharRecogSessionHandle session = nullptr;
  if (!load_nn_from_pb(&engine, model) || DizCharRecogCreateSession(engine, &session) != 0)
    return state.SkipWithError("engine");
  DizOcrCell cell{};
  AllocateDizOcrCell(&cell, 2);
  // Converted before the loop, so that conversion counts in the detector's time but not in the
  // direct time. Index i matches KitFrames()[i].
  std::vector<Scoped_DizImg> floats(KitFrames().size());
  for (size_t i = 0; i < floats.size(); ++i) {
    cv::Mat f;
    KitFrames()[i].image.convertTo(f, CV_32F, 1.0 / 255);
    DizImg header = tro_bench::Wrap(f);
    // The header only wraps f, whose pixels go away at the end of this pass of the loop, so the
    // image gets its own allocation and then a copy of the pixels.
    CloneDizImagePrototype(floats[i], &header, AO_ALLOCATE);
    CopyDizImage(floats[i], &header);
  }
  size_t k = 0;
  double direct = 0, total = 0;
  long long recognitions = 0;
  for (auto _ : state) {
    const KitFrame& f = KitFrames()[k];
    // Copying a cv::Mat copies the header and shares the pixels, so this costs no image copy.
    cv::Mat image = f.image;
    const DizImg frame = tro_bench::Wrap(image);
    detector.regions.clear();
    const auto t0 = std::chrono::steady_clock::now();
    if (detector.pushFrame(&frame, 0, f.candidates) != 0) return state.SkipWithError("pushFrame");
    const auto t1 = std::chrono::steady_clock::now();
    // Binding falls between t1 and t2, outside both timed spans, so the detector's own binding
    // shows up as overhead.
    DizCharRecogSessionBindImage(session, floats[k]);
    const auto t2 = std::chrono::steady_clock::now();
    for (const qx::rect2<int>& r : detector.regions) DizCharRecogSessionRecognize(&cell, r, session, -1.0);
    const auto t3 = std::chrono::steady_clock::now();
    const double frameSeconds = std::chrono::duration<double>(t1 - t0).count();
    // Reports only the detector's span as the iteration's time; the direct recognitions after it
    // are left out.
    state.SetIterationTime(frameSeconds);
    total += frameSeconds;
    direct += std::chrono::duration<double>(t3 - t2).count();
    recognitions += static_cast<long long>(detector.regions.size());
    k = (k + 1) % KitFrames().size();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["direct_ms"] = direct / n * 1e3;
  // Totals in seconds become milliseconds per frame. With 10 iterations, a total of 9 ms and 6 ms
  // direct give 0.3 ms overhead and 0.6 ms direct.
  state.counters["overhead_ms"] = (total - direct) / n * 1e3;
  state.counters["evals_per_frame"] = static_cast<double>(recognitions) / n;
  FreeDizOcrCell(&cell);
  DizCharRecogSessionDestroy(&session);
  DizCharRecogDestroy(&engine);
}

void BM_HistogramSelector(benchmark::State& state) {
  Config config;
  config.set("core.corrected-frame-width", "752");
  config.set("core.wheel-roi-y-top", "0");
  config.set("core.wheel-roi-y-bottom", "480");
  tro::WheelIndexesSelector selector(1);
  if (selector.init(config.services("sel"), 8) != 0) return state.SkipWithError("init");
  std::mt19937 random(7);
  std::vector<tro::WheelVector> sets(16);
  for (tro::WheelVector& set : sets)
    for (int i = 0; i < static_cast<int>(state.range(0)); ++i) {
      tro::Wheel w;
      // Candidates pile up around six spots 120 pixels apart with a jitter of 0..8: spot 2 with
      // jitter 5 gives x = 305. The largest x is 668, inside the 752 columns.
      const int spot = static_cast<int>(random() % 6);
      w.x = 60 + 120 * spot + static_cast<int>(random() % 9);
      w.y = 300 + static_cast<int>(random() % 9);
      w.size = 90;
      set.push_back(w);
    }
  Scoped_DizImg indexes;
  size_t k = 0;
  for (auto _ : state) {
    int size = 0;
    if (selector.select_indexes(indexes, size, sets[k]) != 0) return state.SkipWithError("select");
    benchmark::DoNotOptimize(size);
    k = (k + 1) % sets.size();
  }
}

struct StopwatchTotals {
  std::map<std::string, double> seconds;
};

// The callback captures nothing, so it can be passed as a plain function pointer; the totals reach
// it through the void pointer.
StopwatchTotals ReadStopwatches() {
  StopwatchTotals totals;
  _enumerateDizStopwatchStats(
      [](const char* name, const char*, int, const char*, std::int64_t, std::int64_t ticks, double perSecond, void* data) {
        // Adding merges stopwatches that share a name. For example, 5,000,000 ticks at 1e9 per
        // second add 0.005 s.
        static_cast<StopwatchTotals*>(data)->seconds[name] += static_cast<double>(ticks) / perSecond;
      },
      &totals);
  return totals;
}

// The assembly with every family on: the cascade's kit wheel model on nine levels, the edge
// family, the network with 8 evaluations. Arg 0: ROI the whole frame; 1: the kit's band.
void BM_WheelDetectorsAssembly(benchmark::State& state) {
  Config config;
  tro_test::LaneKit kit(WheelKitScene());
  if (state.range(0) == 0) {
    config.set("core.corrected-frame-width", "752");
    config.set("core.wheel-roi-y-top", "0");
    config.set("core.wheel-roi-y-bottom", "480");
  } else {
    for (const auto& [key, value] : lane_scene::wheelSettings(kit.world())) config.set(key, value);
  }
  wd_test::RingShape shape;
  shape.darkBelow = 60;
  shape.brightAbove = 70;
  wd_test::writeModel(config.dir.file("wheel.json"), wd_test::wheelModelJson(shape));
  config.set("core.wheels-frame-scaler.scale", "0.5");
  config.set("core.vesko-wheels-enabled", "true");
  config.set("core.nn-wheels-enabled", "true");
  config.set("core.vesko-wheel-detector.classifiers.wheel.path", config.dir.file("wheel.json"));
  config.set("core.nn-wheel-detector.nn-path", config.dir.write("wheel.pb", nn_wheel_test::wheelModel().Bytes()));
  config.set("core.nn-wheel-detector.max-nn-evals-per-frame", "8");
  tro::WheelDetectors detectors;
  if (detectors.init(config.services("")) != 0) return state.SkipWithError("init");
  // Read after init and subtracted later, so that time gathered during init or by earlier
  // benchmarks does not enter the shares.
  const StopwatchTotals before = ReadStopwatches();
  size_t k = 0;
  double wheels = 0;
  for (auto _ : state) {
    cv::Mat image = KitFrames()[k].image;
    const DizImg frame = tro_bench::Wrap(image);
    if (detectors.pushFrame(&frame, static_cast<int>(k)) != 0) return state.SkipWithError("pushFrame");
    wheels += static_cast<double>(detectors.getWheelPack()->wheels.size());
    k = (k + 1) % KitFrames().size();
  }
  const StopwatchTotals after = ReadStopwatches();
  const double n = static_cast<double>(state.iterations());
  // at() throws if a name is absent from either reading, so each stopwatch must already be listed
  // before the first frame. substr(4) drops "gsw_", giving counters such as "FindWheelsNN_ms".
  for (const char* name : {"gsw_FindWheelsVJ", "gsw_FindWheelsFromEdges", "gsw_FindWheelsNN", "gsw_FindWheelsDetectors"})
    state.counters[std::string(name).substr(4) + "_ms"] = (after.seconds.at(name) - before.seconds.at(name)) / n * 1e3;
  state.counters["wheels_per_frame"] = wheels / n;
}

}  // namespace

// UseManualTime goes with the SetIterationTime call in the loop; without it the direct
// recognitions would count in the reported time.
BENCHMARK(BM_NNWheelDetector)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_HistogramSelector)->Arg(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelDetectorsAssembly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

TRO_BENCHMARK_MAIN();
