// The debug visualizer's drawing and recording at the wheel camera's rendered view (564x360),
// one thread, on 400 generated lane frames:
// - BM_DrawAllItems: the 35 configured items with values, 4 marks and a 10x4 shield drawn on one
//   view, as a render draws them; goal at most 1 ms (4% of the camera's 25 ms frame period);
// - BM_FfmpegProgram: FFmpeg's program encoding the same BGR frames into the recorder's format
//   (`ffmpeg -threads 1 -f rawvideo -pix_fmt bgr24 -s 564x360 -r 40 -i - -c:v mpeg4 -b:v 4M
//   -g 220`); its time is the user time it reports;
// - BM_VisVideoWriterPushFrame: the video writer alone on the same frames turned into RGB
//   beforehand, the part of the recorder's time it does not control: the writer takes RGB only,
//   and FFmpeg's scaler turns RGB24 into YUV 4:2:0 on its generic path (chroma input in plain C),
//   while the program's BGR24 takes a special converter about three times faster, whose chroma
//   differs, so the recorder cannot take that path without changing the video;
// - BM_VisVideoRecorderPushFrame: the recorder on the same frames; goal at most 5 ms per frame
//   and at most 1.3 times the program (vs_ffmpeg).
// Times are the calling thread's user time per frame (ms_per_frame); the program runs three times
// and the writer and the recorder three times each, and the fastest of each counts, as a loaded
// machine only ever adds time.
//
// The visualizer at work on 752x480 grey lane frames (its own thread renders while the caller runs):
// - BM_PipelineVisualizerCalls/with: the calls a pipeline frame makes (setup-mode, the time
//   series, y-top, the shield geometry, the frame, the mask, y-top-shield) at 40 frames a second
//   while the render runs with the recorder on; p50_us and p99_us of each frame's calls, wall
//   time, the values built beforehand; goal p99 at most 50 us (0.2% of the 25 ms frame period).
//   Each call's p50, p99 and max (<call>_p50 ...) too, "free" being the freeing of the values.
//   /with:0 the same frames without a visualizer (nothing is called);
// - BM_RenderAllItemsWithMask/recorder:0 and /recorder:1: one render (scale 0.75, shield view,
//   mask tint, the composed texts, every item) with the recorder off (goal at most 5 ms) and on
//   (goal at most 10 ms), wall time per render;
// - BM_ViewBuilding: the main view's scaler and grey-to-colour conversion beside cv::resize with
//   INTER_AREA plus cv::cvtColor of the same frames in the same run (vs_opencv, goal at most 1.5).
// - BM_Frame2Read: a remote viewer's "frame2" read over loopback from the real network adapter
//   while frames come at 40 a second; window and recorder off, a refresh period of 1 ms and 5 ms
//   between reads, so that every read waits for a render made for it and its encoding (with the
//   default period of 1 s most reads would take the text of the last one). p50_ms, p99_ms and
//   max_ms of the reads, wall time, goal p99 at most 100 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "item-fixtures.h"
#include "program-timing.h"
#include "mxlog/mxlog.h"
#include "classifier/vehicle-classifier.h"
#include "rerazud-networking/encp-adapter.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/vis-video-recorder.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "test-support/loopback.h"
#include "test-support/recording-output.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"
#include "vstream/ovstream.h"
#include "visualizer-test-support.h"

namespace {

constexpr int kFrames = 400;

// The frames of a lane movie with traffic and a little noise, each in RGB to `use`.
template <typename Use>
void renderLaneMovie(lane_scene::Scenario s, int frames, int vehicles, std::uint64_t seed, Use use) {
  s.frames = frames;
  s.noiseSigma = 2;
  lane_scene::TrafficSpec traffic;
  traffic.count = vehicles;
  traffic.seed = seed;
  lane_scene::addTraffic(s, traffic);
  const lane_scene::LaneWorld world(s);
  lane_scene::Renderer renderer(world);
  cv::Mat rgb(s.height, s.width, CV_8UC3);
  for (int k = 0; k < frames; ++k) {
    DizImg header = tro_test::WrapMat(rgb);
    if (renderer.render(k, &header) != 0) std::abort();
    use(k, rgb);
  }
}

struct LaneViews {
  std::vector<cv::Mat> bgr;
  tro_test::TempDir dir;
  std::string raw;

  LaneViews() {
    raw = dir.file("lane.bgr");
    std::ofstream out(raw, std::ios::binary);
    renderLaneMovie(item_test::laneScenario(), kFrames, 2, 96, [&](int, const cv::Mat& rgb) {
      cv::Mat frame;
      cv::cvtColor(rgb, frame, cv::COLOR_RGB2BGR);
      out.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
      bgr.push_back(frame);
    });
  }
};

LaneViews& views() {
  static LaneViews v;
  return v;
}

double ffmpegSecondsPerFrame() {
  static const double perFrame = [] {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
      const double seconds = tro_bench::ProgramUserSeconds(
          {"ffmpeg", "-nostdin", "-y", "-benchmark", "-threads", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
           "564x360", "-r", "40", "-i", views().raw, "-c:v", "mpeg4", "-b:v", "4M", "-g", "220", "-f", "avi",
           views().dir.file("program.avi")});
      if (seconds > 0 && (best == 0 || seconds < best)) best = seconds;
    }
    return best / kFrames;
  }();
  return perFrame;
}

// Sets the counters from the fastest of the iterations so far.
void reportFastest(benchmark::State& state, double seconds, double& best) {
  if (best == 0 || seconds < best) best = seconds;
  state.SetIterationTime(seconds);
  state.counters["ms_per_frame"] = best / kFrames * 1e3;
  if (ffmpegSecondsPerFrame() > 0) state.counters["vs_ffmpeg"] = best / kFrames / ffmpegSecondsPerFrame();
}

class Visualizer : public tro::AsyncOCVRovadezazadaVisualizer {
 public:
  using tro::AsyncOCVRovadezazadaVisualizer::AsyncOCVRovadezazadaVisualizer;

  // One render of the frame and mask, as the loop makes it; the loop itself gets no frames.
  int renderOnce(const tbf::PFramePart& frame, const tbf::PFramePart& mask) {
    std::lock_guard<std::mutex> lock(frameMutex);
    storedWCFrame = frame;
    storedWCFrameNo = frame->getFrameNo();
    storedBgMask = mask;
    storedBgMaskFrameNo = mask->getFrameNo();
    return renderWC(false);
  }
};

void feed(const Visualizer& v);

constexpr int kGreyFrames = 100;

// Grey 752x480 lane frames with traffic, and their foreground masks (0 where the frame is close
// to the empty road's grey).
struct GreyFrames {
  std::vector<cv::Mat> grey, masks;
  std::vector<tbf::PFramePart> frames, maskParts;

  GreyFrames() {
    lane_scene::Scenario s;
    s.seed = 97;
    renderLaneMovie(s, kGreyFrames, 1, 97, [&](int k, const cv::Mat& rgb) {
      cv::Mat g, m;
      cv::cvtColor(rgb, g, cv::COLOR_RGB2GRAY);
      cv::threshold(g, m, 100, 255, cv::THRESH_BINARY_INV);
      grey.push_back(g);
      masks.push_back(m);
      DizImg dg = tro_test::WrapMat(grey.back()), dm = tro_test::WrapMat(masks.back());
      frames.push_back(tbf::FramePart::createByCopy(&dg, k, {0, 0, g.cols, g.rows}));
      maskParts.push_back(tbf::FramePart::createByCopy(&dm, k, {0, 0, m.cols, m.rows}));
    });
  }
};

GreyFrames& greyFrames() {
  static GreyFrames f;
  return f;
}

// A visualizer as the core sets it up, window off, with every item fed; the recorder when asked.
struct WorkingVisualizer {
  vis_test::Rig rig;
  std::shared_ptr<Visualizer> v;

  WorkingVisualizer(bool record, const std::string& file) {
    mxlog::setLogPriority(mxlog::WARNING);
    if (record) rig.vis.set("record-file-name", file);
    rig.vis.set("send-to-encp", false);
    rig.data.set("vp.camera-controller.zone-sum", std::string("1234"));
    v = std::make_shared<Visualizer>();
    if (v->init(rig.services()) != 0) std::abort();
    feed(*v);
    v->update(tro::visitems::kShieldRoi, item_test::parse(R"({"x":300,"y":200,"w":100,"h":60})"));
  }
  ~WorkingVisualizer() { v->stopThread(); }
};

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

// The values a pipeline frame builds for the visualizer, built before the timed calls and handed
// over as the pipeline's temporaries are; what the calls leave of them is freed in the timing.
struct FrameValues {
  Json::Value setupMode{""}, yTop{Json::objectValue}, shield, yTopShield{Json::objectValue};
  explicit FrameValues(int k) {
    shield = item_test::laneShieldGeometry();
    yTop["x"] = 300;
    yTop["y"] = 120 + k % 7;
    yTopShield["x"] = 120;
    yTopShield["y"] = 110 + k % 5;
  }
};

void BM_PipelineVisualizerCalls(benchmark::State& state) {
  const bool withVisualizer = state.range(0) != 0;
  const GreyFrames& frames = greyFrames();
  std::optional<WorkingVisualizer> working;
  if (withVisualizer) working.emplace(true, views().dir.file("calls.avi"));
  constexpr int kPacedFrames = 400;
  // Each call's own time too (microseconds), to see which one makes the tail.
  constexpr int kTimedSteps = 8;
  static constexpr std::array<const char*, kTimedSteps> kStepNames = {
      "setup", "series", "ytop", "shield", "frame", "mask", "ytopshield", "free"};
  std::array<std::vector<double>, kTimedSteps> stepMicros;
  for (auto& m : stepMicros) m.reserve(kPacedFrames);
  for (auto _ : state) {
    std::vector<std::optional<FrameValues>> values(kPacedFrames);
    for (int k = 0; k < kPacedFrames; ++k) values[k].emplace(k);
    std::vector<double> micros;
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < kPacedFrames; ++k) {
      std::this_thread::sleep_until(next);
      next += std::chrono::microseconds(25000);
      FrameValues& v = *values[k];
      const auto start = std::chrono::steady_clock::now();
      if (withVisualizer) {
        tro::AsyncOCVRovadezazadaVisualizer& vis = *working->v;
        // Each call's end time; the last step is the freeing of what the calls left of the values.
        std::array<std::chrono::steady_clock::time_point, kTimedSteps> ends;
        vis.update(tro::visitems::kSetupMode, std::move(v.setupMode));
        ends[0] = std::chrono::steady_clock::now();
        vis.pushFrameTimeSeries(k, k * 0.025);
        ends[1] = std::chrono::steady_clock::now();
        vis.update(tro::visitems::kYTop, std::move(v.yTop));
        ends[2] = std::chrono::steady_clock::now();
        vis.update(tro::visitems::kShieldFeatures, std::move(v.shield));
        ends[3] = std::chrono::steady_clock::now();
        vis.pushWheelCameraFrame(frames.frames[k % kGreyFrames]);
        ends[4] = std::chrono::steady_clock::now();
        vis.pushBgMask(frames.maskParts[k % kGreyFrames]);
        ends[5] = std::chrono::steady_clock::now();
        vis.update(tro::visitems::kYTopShield, std::move(v.yTopShield));
        ends[6] = std::chrono::steady_clock::now();
        values[k].reset();
        ends[7] = std::chrono::steady_clock::now();
        auto from = start;
        for (int step = 0; step < kTimedSteps; ++step) {
          stepMicros[step].push_back(std::chrono::duration<double, std::micro>(ends[step] - from).count());
          from = ends[step];
        }
      } else {
        // The pipeline without a visualizer: its weak reference found empty.
        benchmark::DoNotOptimize(working.has_value());
      }
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetIterationTime(kPacedFrames * 0.025);
    state.counters["p50_us"] = percentile(micros, 0.5);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
    for (int step = 0; withVisualizer && step < kTimedSteps; ++step) {
      state.counters[std::string(kStepNames[step]) + "_p50"] = percentile(stepMicros[step], 0.5);
      state.counters[std::string(kStepNames[step]) + "_p99"] = percentile(stepMicros[step], 0.99);
      state.counters[std::string(kStepNames[step]) + "_max"] = percentile(stepMicros[step], 1.0);
      stepMicros[step].clear();
    }
  }
}

void BM_RenderAllItemsWithMask(benchmark::State& state) {
  const GreyFrames& frames = greyFrames();
  WorkingVisualizer working(state.range(0) != 0, views().dir.file("render.avi"));
  std::vector<double> millis;
  int k = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (working.v->renderOnce(frames.frames[k % kGreyFrames], frames.maskParts[k % kGreyFrames]) != 0) std::abort();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++k;
    state.SetIterationTime(seconds);
    millis.push_back(seconds * 1e3);
  }
  state.counters["p50_ms"] = percentile(millis, 0.5);
  state.counters["p99_ms"] = percentile(millis, 0.99);
}

void BM_ViewBuilding(benchmark::State& state) {
  const GreyFrames& frames = greyFrames();
  ruvo::ImgScaler scaler;
  scaler.init(0.75);
  ruvo::ImgGrey2RGB toColour;
  cv::Mat resized, colour;
  int k = 0;
  double ours = 0, opencv = 0;
  for (auto _ : state) {
    const DizImg* frame = *frames.frames[k % kGreyFrames];
    const cv::Mat& grey = frames.grey[k % kGreyFrames];
    ++k;
    auto start = std::chrono::steady_clock::now();
    for (int repeat = 0; repeat < 20; ++repeat) {
      if (scaler.pushFrame(frame) != 0 || toColour.pushFrame(scaler.getValue()) != 0) std::abort();
    }
    const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
    start = std::chrono::steady_clock::now();
    for (int repeat = 0; repeat < 20; ++repeat) {
      cv::resize(grey, resized, cv::Size(564, 360), 0, 0, cv::INTER_AREA);
      cv::cvtColor(resized, colour, cv::COLOR_GRAY2BGR);
    }
    const double opencvSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20;
    ours += oursSeconds;
    opencv += opencvSeconds;
    state.SetIterationTime(oursSeconds);
  }
  state.counters["opencv_us"] = opencv / static_cast<double>(k) * 1e6;
  state.counters["vs_opencv"] = ours / opencv;
}

void BM_Frame2Read(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::WARNING);
  encp::encpServerResetForTests();
  const GreyFrames& frames = greyFrames();
  vis_test::Rig rig;
  const int port = tro_test::freePort();
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.encp.enabled", "true"},
           {"core.encp.port", std::to_string(port)},
           {"core.encp.dispatcher-encp-address", "0"},
           {"core.encp.vis-refresh-period", "1"},
           {"core.intrinsic-camera-params.f", "500"},
           {"core.intrinsic-camera-params.x0", "nan"},
           {"core.intrinsic-camera-params.y0", "nan"},
           {"core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "false"}})
    rig.config.set(key, value);
  for (const char* key : {"radial-alpha", "radial-beta", "radial-gamma"})
    rig.config.set(std::string("core.intrinsic-camera-params.") + key, "0");
  const tbf::PSubsystemServices core =
      std::make_shared<tbf::SubsystemServicesProvider>("", rig.config, rig.config, rig.data, rig.data, rig.registry)
          ->getForSubId("", "core");
  auto classifier = std::make_shared<tro::VehicleClassifier>();
  classifier->loadFromXmlString("<classifier><class id=\"2\" axles-from=\"2\"/></classifier>");
  auto output = std::make_shared<tro_test::OutputServiceDouble>();
  output->recording = false;
  auto adapter = std::make_shared<tro::EncpAdapter>();
  auto visualizer = std::make_shared<Visualizer>();
  if (adapter->init(core->getForSubId("encp-adapter", ""), classifier, output) != 0 ||
      visualizer->init(core->getForSubId("visualizer", "visualizer")) != 0) {
    state.SkipWithError("adapter or visualizer init failed");
    return;
  }
  rig.registry->registerObject("encp-adapter", adapter);
  rig.registry->registerObject("visualizer", visualizer);
  feed(*visualizer);
  std::atomic<bool> running{true};
  std::thread pipeline([&] {
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; running; ++k) {
      visualizer->pushWheelCameraFrame(frames.frames[k % kGreyFrames]);
      visualizer->pushBgMask(frames.maskParts[k % kGreyFrames]);
      next += std::chrono::microseconds(25000);
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<char> buffer(4 << 20);
  std::vector<double> millis;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto start = std::chrono::steady_clock::now();
    int resCode = 0;
    if (encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), "frame2", buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), &resCode) != 0 ||
        buffer[0] == '\0') {
      state.SkipWithError("no frame read");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    millis.push_back(seconds * 1e3);
  }
  running = false;
  pipeline.join();
  visualizer->stopThread();
  adapter.reset();
  encp::encpServerResetForTests();
  if (millis.empty()) return;
  state.counters["p50_ms"] = percentile(millis, 0.5);
  state.counters["p99_ms"] = percentile(millis, 0.99);
  state.counters["max_ms"] = percentile(millis, 1.0);
}

// Every item with a value of the kind the pipeline sends.
void feed(const Visualizer& v) {
  const auto set = [&](const std::string& name, const Json::Value& value) { v.items().at(name)->update(value); };
  for (const auto& [name, item] : v.items()) {
    if (dynamic_cast<tro::TextItem*>(item.get()) != nullptr) item->update(Json::Value(name + " 12.5 / 0.73"));
    if (dynamic_cast<tro::HLineItem*>(item.get()) != nullptr) item->update(Json::Value(150 + static_cast<int>(name.size())));
    if (dynamic_cast<tro::RectItem*>(item.get()) != nullptr)
      item->update(item_test::parse(R"({"x":20,"y":40,"w":300,"h":180})"));
  }
  set("setup-mode", Json::Value());
  set("y-top", item_test::parse(R"({"x":300,"y":120})"));
  set("y-top-shield", item_test::parse(R"({"x":120,"y":110})"));
  set("wheels", item_test::parse(R"([{"type":0,"x":150,"y":300,"size":50},{"type":5,"x":330,"y":300,"size":48,
                                      "rejected":true}])"));
  set("shield-features", item_test::laneShieldGeometry());
}

void BM_DrawAllItems(benchmark::State& state) {
  mxprops::PTree tree;
  const mxprops::PTree::Ref settings = tree.root("bench").getSubtree("visualizer");
  settings.set("mark-count", 4);
  for (int n = 0; n < 4; ++n) {
    settings.set("mark-" + std::to_string(n) + "-x", 100 + 50 * n);
    settings.set("mark-" + std::to_string(n) + "-y", 200);
  }
  Visualizer v(settings);
  v.initVisItems();
  feed(v);
  const std::vector<cv::Mat>& frames = views().bgr;
  cv::Mat view;
  int k = 0;
  for (auto _ : state) {
    frames[k++ % kFrames].copyTo(view);
    const double start = tro_bench::ThreadUserSeconds();
    for (int repeat = 0; repeat < 100; ++repeat)
      for (const auto& [name, item] : v.items()) item->draw(view, 1.0, repeat % 2 == 0, 0, 0);
    const double seconds = (tro_bench::ThreadUserSeconds() - start) / 100;
    state.SetIterationTime(seconds);
    state.counters["ms_per_frame"] = seconds * 1e3;
  }
}

void BM_FfmpegProgram(benchmark::State& state) {
  tro_bench::ReportProgram(state, ffmpegSecondsPerFrame(), kFrames);
}

void BM_VisVideoWriterPushFrame(benchmark::State& state) {
  std::vector<cv::Mat> rgb(kFrames);
  for (int k = 0; k < kFrames; ++k) cv::cvtColor(views().bgr[k], rgb[k], cv::COLOR_BGR2RGB);
  const auto header = [](const cv::Mat& m) {
    return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 3, TYP_UINT8, 0, m.data, nullptr};
  };
  int run = 0;
  double best = 0;
  for (auto _ : state) {
    OVStream stream;
    const std::string file = views().dir.file("writer" + std::to_string(run++) + ".avi");
    const DizImg first = header(rgb[0]);
    const double start = tro_bench::ThreadUserSeconds();
    stream.open(file.c_str(), &first, OVSettings{4000000, 40});
    for (const cv::Mat& m : rgb) {
      const DizImg image = header(m);
      stream.pushFrame(&image);
    }
    const double seconds = tro_bench::ThreadUserSeconds() - start;
    stream.close();
    reportFastest(state, seconds, best);
  }
}

void BM_VisVideoRecorderPushFrame(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::WARNING);
  const std::vector<cv::Mat>& frames = views().bgr;
  int run = 0;
  double best = 0;
  for (auto _ : state) {
    VisVideoRecorder recorder;
    recorder.init(views().dir.file("vis" + std::to_string(run++) + ".avi"), 40, 4000000);
    const double start = tro_bench::ThreadUserSeconds();
    for (int k = 0; k < kFrames; ++k) recorder.pushFrame(frames[k], k);
    reportFastest(state, tro_bench::ThreadUserSeconds() - start, best);
  }
}

BENCHMARK(BM_DrawAllItems)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegProgram)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisVideoWriterPushFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VisVideoRecorderPushFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineVisualizerCalls)->ArgName("with")->Arg(1)->Arg(0)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderAllItemsWithMask)->ArgName("recorder")->Arg(0)->Arg(1)->UseManualTime()->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ViewBuilding)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame2Read)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
