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
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "item-fixtures.h"
#include "program-timing.h"
#include "mxlog/mxlog.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/vis-video-recorder.h"
#include "test-support/temp-dir.h"
#include "vstream/ovstream.h"

namespace {

constexpr int kFrames = 400;

struct LaneViews {
  std::vector<cv::Mat> bgr;
  tro_test::TempDir dir;
  std::string raw;

  LaneViews() {
    lane_scene::Scenario s = item_test::laneScenario();
    s.frames = kFrames;
    s.noiseSigma = 2;
    lane_scene::TrafficSpec traffic;
    traffic.count = 2;
    traffic.seed = 96;
    lane_scene::addTraffic(s, traffic);
    const lane_scene::LaneWorld world(s);
    lane_scene::Renderer renderer(world);
    raw = dir.file("lane.bgr");
    std::ofstream out(raw, std::ios::binary);
    cv::Mat rgb(s.height, s.width, CV_8UC3);
    for (int k = 0; k < kFrames; ++k) {
      DizImg header = tro_test::WrapMat(rgb);
      if (renderer.render(k, &header) != 0) std::abort();
      cv::Mat frame;
      cv::cvtColor(rgb, frame, cv::COLOR_RGB2BGR);
      out.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3));
      bgr.push_back(frame);
    }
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
};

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

}  // namespace

BENCHMARK_MAIN();
