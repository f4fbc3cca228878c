// The wheel band's preparation and the edge wheel detector on wheel-kit frames (752x480, a car and
// a three-axle truck passing), the band being the whole frame scaled by 0.5 to 376x240. The frame
// time is 25 ms at the camera's 40 fps. Goals: Canny plus the edge wheel detector (old method) at
// most 2 ms a frame, printed beside cv::GaussianBlur + cv::Canny of the same image ("vs_opencv");
// the edge wheel detector alone at most 0.5 ms; the frame scaler at most 1.2 times
// cv::resize(INTER_AREA) of the same frame. Also the kit: one frame with its wheel truth (200 of
// them are meant to take under a second). OpenCV runs single-threaded; frames are drawn once and
// cycled.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "edgewheeldetector/edgewheeldetector.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "wheel-detectors/canny-edge-detector.h"
#include "wheel-detectors/frame-scaler.h"

namespace {

constexpr int kKitFrames = 200;

lane_scene::Scenario WheelKitScene() {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(81, kKitFrames);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 5}}));
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "truck", 20, {{1, -8}}));
  return scene;
}

const std::vector<cv::Mat>& KitFrames() {
  static const std::vector<cv::Mat> frames = [] {
    tro_test::LaneKit kit(WheelKitScene());
    std::vector<cv::Mat> out;
    for (int k = 0; k < kKitFrames; ++k) out.push_back(kit.frame(k));
    return out;
  }();
  return frames;
}

// The scaled frames (376x240) as the scaler makes them.
const std::vector<cv::Mat>& ScaledFrames() {
  static const std::vector<cv::Mat> frames = [] {
    std::vector<cv::Mat> out;
    for (const cv::Mat& m : KitFrames()) {
      cv::Mat half;
      cv::resize(m, half, cv::Size(376, 240), 0, 0, cv::INTER_AREA);
      out.push_back(half);
    }
    return out;
  }();
  return frames;
}

// Settings and services for the wheel parts: scale 0.5, the default Canny, the size limits of the
// kit's wheels at that scale.
class WheelParts {
 public:
  explicit WheelParts(bool oldMethod) {
    mxlog::setLogPriority(mxlog::WARNING);
    config_.set("core.wheels-frame-scaler.scale", "0.5");
    config_.set("core.edge-wheel-detector.use-old-detector", oldMethod ? "true" : "false");
    config_.set("core.edge-wheel-detector.min-wheel-size", "30");
    config_.set("core.edge-wheel-detector.max-wheel-size", "90");
    root_ = std::make_shared<tbf::SubsystemServicesProvider>("", config_, config_, data_, data_,
                                                             std::make_shared<tbf::ObjectRegistry>());
  }
  tbf::PSubsystemServices services(const std::string& name) const { return root_->getForSubId("", "core")->getForSubId(name, name); }

 private:
  mxprops::PTree tree_;
  mxprops::PTree::Ref config_ = tree_.root("bench").getSubtree("config");
  mxprops::PTree::Ref data_ = tree_.root("bench").getSubtree("data");
  tbf::PSubsystemServices root_;
};

// The Canny edge detector and the edge wheel detector, initialised.
struct EdgeChain {
  explicit EdgeChain(bool oldMethod) : parts(oldMethod) {
    ready = canny.init(parts.services("canny-edge-detector")) == 0 && detector.init(parts.services("edge-wheel-detector")) == 0;
  }
  WheelParts parts;
  CannyEdgeDetector canny;
  tro::EdgeWheelDetector detector;
  bool ready = false;
};

std::vector<DizImg> Headers(const std::vector<cv::Mat>& frames) {
  std::vector<DizImg> out;
  for (const cv::Mat& m : frames) out.push_back(tro_bench::Wrap(const_cast<cv::Mat&>(m)));
  return out;
}

void BM_CannyAndEdgeWheels(benchmark::State& state) {
  cv::setNumThreads(1);
  const bool oldMethod = state.range(0) != 0;
  EdgeChain chain(oldMethod);
  if (!chain.ready) return state.SkipWithError("init failed");
  CannyEdgeDetector& canny = chain.canny;
  tro::EdgeWheelDetector& detector = chain.detector;
  const std::vector<DizImg> images = Headers(ScaledFrames());
  // OpenCV's Gauss filter with the same sigma (3) and wing, and its Canny at comparable thresholds.
  const int wing = static_cast<int>(std::fma(3.0, 3.0, 0.5));
  cv::Mat blurred, theirs;
  // OpenCV works half the cycle ahead: a frame just read by one side would be warm for the other.
  std::size_t ourNext = 0, theirNext = images.size() / 2;
  long wheels = 0;
  const auto ours = [&] {
    if (canny.pushFrame(&images[ourNext]) != 0 || detector.pushFrame(canny.edges()) != 0) state.SkipWithError("push failed");
    wheels += static_cast<long>(detector.getWheels().size());
    ourNext = (ourNext + 1) % images.size();
  };
  const auto opencv = [&] {
    cv::GaussianBlur(ScaledFrames()[theirNext], blurred, cv::Size(2 * wing + 1, 2 * wing + 1), 3.0, 3.0, cv::BORDER_REPLICATE);
    cv::Canny(blurred, theirs, 10, 40, 3, true);
    theirNext = (theirNext + 1) % images.size();
  };
  tro_bench::RunSideBySide(state, ours, opencv);
  state.counters["wheels_per_frame"] = static_cast<double>(wheels) / static_cast<double>(state.iterations());
  state.SetLabel(std::string("376x240, ") + (oldMethod ? "old" : "new") + " method; OpenCV: GaussianBlur + Canny");
}

void BM_EdgeWheelDetectorAlone(benchmark::State& state) {
  const bool oldMethod = state.range(0) != 0;
  EdgeChain chain(oldMethod);
  if (!chain.ready) return state.SkipWithError("init failed");
  CannyEdgeDetector& canny = chain.canny;
  tro::EdgeWheelDetector& detector = chain.detector;
  std::vector<cv::Mat> edges;
  for (DizImg image : Headers(ScaledFrames())) {
    if (canny.pushFrame(&image) != 0) return state.SkipWithError("Canny failed");
    const DizImg* e = canny.edges();
    edges.push_back(cv::Mat(e->height, e->width, CV_8UC1, e->data, static_cast<std::size_t>(e->stride)).clone());
  }
  const std::vector<DizImg> images = Headers(edges);
  std::size_t next = 0;
  for (auto _ : state) {
    if (detector.pushFrame(&images[next]) != 0) return state.SkipWithError("push failed");
    benchmark::DoNotOptimize(detector.getWheels().data());
    next = (next + 1) % images.size();
  }
  state.SetLabel(std::string("376x240 edge images, ") + (oldMethod ? "old" : "new") + " method");
}

void BM_FrameScaler(benchmark::State& state) {
  cv::setNumThreads(1);
  const WheelParts parts(true);
  FrameScaler scaler;
  if (scaler.init(parts.services("wheels-frame-scaler")) != 0) return state.SkipWithError("init failed");
  const std::vector<DizImg> images = Headers(KitFrames());
  cv::Mat theirs;
  // OpenCV works half the cycle ahead: a frame just read by one side would be warm for the other.
  std::size_t ourNext = 0, theirNext = images.size() / 2;
  const auto ours = [&] {
    if (scaler.pushFrame(&images[ourNext]) != 0) state.SkipWithError("push failed");
    ourNext = (ourNext + 1) % images.size();
  };
  const auto opencv = [&] {
    cv::resize(KitFrames()[theirNext], theirs, cv::Size(376, 240), 0, 0, cv::INTER_AREA);
    theirNext = (theirNext + 1) % images.size();
  };
  tro_bench::RunSideBySide(state, ours, opencv);
  state.SetLabel("752x480 to 376x240; OpenCV: resize INTER_AREA");
}

void BM_WheelKitFrameWithTruth(benchmark::State& state) {
  tro_test::LaneKit kit(WheelKitScene());
  int k = 0;
  for (auto _ : state) {
    const cv::Mat frame = kit.frame(k);
    const std::vector<lane_scene::WheelTruth> wheels = kit.wheels(k);
    benchmark::DoNotOptimize(frame.data);
    benchmark::DoNotOptimize(wheels.data());
    k = (k + 1) % kKitFrames;
  }
}

BENCHMARK(BM_CannyAndEdgeWheels)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_EdgeWheelDetectorAlone)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameScaler)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_WheelKitFrameWithTruth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
