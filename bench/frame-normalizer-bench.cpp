// The frame normaliser's per-frame cost beside OpenCV's remap through the same correction
// (INTER_NEAREST, CV_16SC2 maps; a distorting lens and one without distortion), and the local contrast enhancer beside the same steps composed
// from OpenCV, on camera frames (752x480, 1920x1080), single-threaded; "vs_opencv" is our time
// over OpenCV's (below 1: faster). Each benchmark first checks that both give the same bytes
// (the enhancer: within one level, the box filters round differently).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "frame-normalizer/frame-normalizer.h"
#include "mxlog/mxlog.h"
#include "ruvoimgprc/local-contrast-enhancer.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/opencv.h"

namespace {

// lens: with radial distortion, or none (the demo lens: the correction moves no pixel).
void BM_FrameNormalizerPushFrame(benchmark::State& state, tro_bench::FrameSize frame, bool distorted) {
  cv::setNumThreads(1);
  mxprops::PTree tree;
  const auto config = tree.root("bench").getSubtree("config");
  const auto data = tree.root("bench").getSubtree("data");
  const auto services = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                         std::make_shared<tbf::ObjectRegistry>());
  FrameNormalizerParams fnp;
  IntrinsicCameraParams params;
  params.radialAlpha = distorted ? -0.18 : 0.0;
  params.radialBeta = distorted ? 0.02 : 0.0;
  // Focal length and centre scale with the frame, so the lens keeps its horizontal field of view:
  // 752x480 gives f = 601.6 and the centre (376, 240).
  params.f = 0.8 * frame.width;
  params.x0 = 0.5 * frame.width;
  params.y0 = 0.5 * frame.height;
  FrameNormalizer fn(true);
  if (fn.init(services, fnp, params, true) != 0) return state.SkipWithError("init failed");
  cv::Mat raw = tro_test::CameraLikeFrame(frame.width, frame.height);
  const DizImg header = tro_bench::Wrap(raw);
  // The first push comes before the corrected frame is asked for, since the maps below take their
  // size from it.
  if (fn.pushFrame(&header, 0) != 0) return state.SkipWithError("pushFrame failed");

  const DizImg* corrected = fn.getCorrectedFrame();
  cv::Mat mapX(corrected->height, corrected->width, CV_32FC1), mapY(mapX.size(), CV_32FC1);
  // Asks the normaliser itself which original pixel each corrected pixel comes from. OpenCV then
  // follows the same lookup, so the comparison tests the moving of pixels and not the lens
  // formula.
  for (int y = 0; y < mapX.rows; ++y)
    for (int x = 0; x < mapX.cols; ++x) {
      int ox = 0, oy = 0;
      fn.correctedToOriginal(x, y, ox, oy);
      mapX.at<float>(y, x) = static_cast<float>(ox);
      mapY.at<float>(y, x) = static_cast<float>(oy);
    }
  cv::Mat map1, map2, theirs;
  // The last argument asks for nearest-neighbour maps: map1 holds whole pixel coordinates and the
  // interpolation table map2 is not needed, which is why remap gets an empty Mat in its place.
  cv::convertMaps(mapX, mapY, map1, map2, CV_16SC2, true);
  // Corrected pixels whose source lies outside the raw frame take the normaliser's own background
  // value, or the two results would differ there.
  const cv::Scalar bg(fn.getBgPixel());
  // Frame 0 was pushed above; the lambda holds the counter by reference, so each further push has
  // a new number.
  int frameNo = 1;
  const auto run_ours = [&] { benchmark::DoNotOptimize(fn.pushFrame(&header, frameNo++)); };
  const auto run_theirs = [&] { cv::remap(raw, theirs, map1, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, bg); };
  run_ours();
  run_theirs();
  // A view on the normaliser's own pixels, made after run_ours so that it takes the data pointer
  // and stride as they are after that push.
  const cv::Mat ours(corrected->height, corrected->width, CV_8UC1, corrected->data, static_cast<size_t>(corrected->stride));
  if (!tro_bench::SameBytes(ours, theirs)) return state.SkipWithError("corrected frame differs from OpenCV");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// Stretches each pixel between the smoothed minimum e and maximum d of its surroundings: with i =
// 0.6, e = 0.2 and d = 0.7 the ratio is 0.4 / 0.5 = 0.8, which becomes level 204. The caller owns
// the intermediate images, so repeated runs reuse their memory.
void OpenCvEnhance(const cv::Mat& frame, cv::Mat& i, cv::Mat& e, cv::Mat& d, cv::Mat& ratio, cv::Mat& out) {
  // 101 is 2 * 50 + 1 and the 41 of the blurs is 2 * 20 + 1, matching the wings given to the
  // enhancer's init; change them together.
  const cv::Mat kernel = cv::Mat::ones(101, 101, CV_8U);
  frame.convertTo(i, CV_32F, 1.0 / 255.0);
  cv::erode(i, e, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::dilate(i, d, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  // The blur reaches 20 pixels and the minimum 50, so every averaged minimum comes from a window
  // that contains the pixel itself. Hence e <= i <= d, and the ratio stays within 0 to 1 apart
  // from rounding.
  cv::blur(e, e, cv::Size(41, 41), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::blur(d, d, cv::Size(41, 41), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  cv::subtract(i, e, ratio);
  // Overwrites the maximum with the range d - e, the divisor of the next step.
  cv::subtract(d, e, d);
  cv::divide(ratio, d, ratio);
  ratio.convertTo(out, CV_8U, 255.0);
}

void BM_LocalContrastEnhancer(benchmark::State& state, tro_bench::FrameSize frame) {
  cv::setNumThreads(1);
  cv::Mat raw = tro_test::CameraLikeFrame(frame.width, frame.height);
  const DizImg header = tro_bench::Wrap(raw);
  ruvo::LocalContrastEnhancer lce;
  lce.init(50, 50, 20, 20);
  cv::Mat i, e, d, ratio, theirs;
  const auto run_ours = [&] { benchmark::DoNotOptimize(lce.pushFrame(&header)); };
  const auto run_theirs = [&] { OpenCvEnhance(raw, i, e, d, ratio, theirs); };
  run_ours();
  run_theirs();
  const DizImg* value = lce.getValue();
  const cv::Mat ours(value->height, value->width, CV_8UC1, value->data, static_cast<size_t>(value->stride));
  cv::Mat diff;
  cv::absdiff(ours, theirs, diff);
  // The largest difference in grey levels over the whole frame; one pixel that is two levels off
  // fails the check.
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst);
  if (worst > 1) return state.SkipWithError("enhanced frame differs from OpenCV by more than one level");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// Runs before main and registers three benchmarks per frame size: the normaliser with a distorting
// lens, the same without distortion, and the enhancer.
const bool kRegistered = [] {
  // The normaliser logs its preparation; the table is what the run is for.
  mxlog::setConsoleLogEnabled(false);
  for (const auto& frame : tro_bench::kFrames) {
    const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
    benchmark::RegisterBenchmark(("FrameNormalizerPushFrame/" + size).c_str(), BM_FrameNormalizerPushFrame, frame, true)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("FrameNormalizerPushFrame/" + size + "/no_distortion").c_str(),
                                 BM_FrameNormalizerPushFrame, frame, false)
        ->UseManualTime();
    benchmark::RegisterBenchmark(("LocalContrastEnhancer/" + size).c_str(), BM_LocalContrastEnhancer, frame)
        ->UseManualTime();
  }
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
