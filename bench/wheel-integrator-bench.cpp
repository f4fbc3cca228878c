// The wheel integrator's searches and masks beside the OpenCV or memory operations of the same
// size, single-threaded, in the same run: the connected-component search on the smooth x-t image
// of a five-axle pass against OpenCV's closing of that image (goal: at most 3 times, and at most
// 5 ms), the row reassembly against a plain copy of the kept rows' bytes (goal: at most 1.5
// times), and the making of ground-truth passes (goal: 1000 passes in under a second).
// "vs_opencv" is our time over the other's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench-support.h"
#include "mxlog/mxlog.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-cc.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

// The smooth x-t image of a five-axle truck with trailer at 12 km/h: 784 columns (752 and a margin
// of 16 on both sides), 1100 rows (the pass and half the width before and after it), weights summed
// where the candidates fall, then a box average over 5 columns.
cv::Mat FiveAxleXtImage() {
  tro_test::WheelPassSpec spec;
  spec.kind = "truck-trailer";
  spec.speedKmh = 12.0;
  spec.frameMissRate = 0.05;
  spec.duplicateRate = 0.1;
  spec.randomFalseRate = 0.2;
  const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  const int margin = 16, width = pass.frameWidth + 2 * margin, height = 1100;
  const int tMin = (pass.frameIn + pass.frameOut) / 2 - height / 2;
  cv::Mat raw(height, width, CV_32F, cv::Scalar(0));
  for (const auto& frame : pass.frames) {
    for (const auto& wheel : frame.pack.wheels) {
      const int row = std::clamp(frame.frame - tMin, 0, height - 1);
      const int column = std::clamp(wheel.x + margin, 0, width - 1);
      raw.at<float>(row, column) += static_cast<float>(wheel.score);
    }
  }
  cv::Mat smooth;
  cv::blur(raw, smooth, cv::Size(5, 1), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  return smooth;
}

void BM_FindTracksCc(benchmark::State& state) {
  cv::setNumThreads(1);
  // The search's DEBUG and TRACE records stay out of the measurement, as in a lane's INFO log.
  mxlog::setLogPriority(mxlog::INFO);
  cv::Mat image = FiveAxleXtImage();
  const DizImg xt = tro_bench::Wrap(image);
  const tro::wi::CcWiParams params;
  const int closeWt = params.close_wt;
  const cv::Mat kernel = cv::Mat::ones(2 * closeWt + 1, 1, CV_8U);
  cv::Mat closed;
  int count = -1;
  const auto run_ours = [&] {
    double direction = 0;
    tro::wi::WheelTracks tracks;
    bool found = false;
    count = tro::wi::findTracksCc(&xt, direction, tracks, found, tro::wi::GeneralWiParams{}, params, image.cols / 2);
    benchmark::DoNotOptimize(count);
  };
  const auto run_theirs = [&] {
    cv::morphologyEx(image, closed, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  };
  run_ours();
  if (count != 5) return state.SkipWithError("the five-axle pass is not counted as five axles");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

void BM_ReassembleMaskedRows(benchmark::State& state) {
  cv::Mat image = FiveAxleXtImage();
  const DizImg xt = tro_bench::Wrap(image);
  tro::wi::RowMask mask;
  double largest = 0;
  cv::minMaxLoc(image, nullptr, &largest);
  if (tro::wi::constructRowMask(&xt, largest * 0.01, mask) != 0) return state.SkipWithError("no row mask");
  std::vector<int> kept;
  for (int r = 0; r < image.rows; ++r)
    if (mask[static_cast<std::size_t>(r)]) kept.push_back(r);
  const std::size_t rowBytes = static_cast<std::size_t>(image.cols) * sizeof(float);
  std::vector<float> copy(kept.size() * static_cast<std::size_t>(image.cols));
  tro::wi::ReverseYMap map;
  int status = 0;
  const auto run_ours = [&] {
    DizImg compressed{};
    status = tro::wi::reassembleMaskedRows(mask, &compressed, map, &xt);
    benchmark::DoNotOptimize(compressed.data);
    FreeDizImage(&compressed);
  };
  const auto run_theirs = [&] {
    for (std::size_t i = 0; i < kept.size(); ++i)
      std::memcpy(copy.data() + i * static_cast<std::size_t>(image.cols), image.ptr<float>(kept[i]), rowBytes);
    benchmark::DoNotOptimize(copy.data());
  };
  run_ours();
  if (status != 0 || map.size() != kept.size()) return state.SkipWithError("reassembly failed");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
  state.counters["kept_rows"] = static_cast<double>(kept.size());
}

// A thousand ground-truth passes of every kind, with misses and false candidates.
void BM_MakeWheelPasses(benchmark::State& state) {
  const auto& kinds = lane_scene::vehicleKinds();
  for (auto _ : state) {
    std::size_t wheels = 0;
    for (int k = 0; k < 1000; ++k) {
      tro_test::WheelPassSpec spec;
      spec.kind = kinds[static_cast<std::size_t>(k) % kinds.size()];
      spec.speedKmh = 8.0 + k % 30;
      spec.missRate = 0.1;
      spec.randomFalseRate = 0.2;
      spec.seed = static_cast<std::uint64_t>(k);
      const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
      for (const auto& frame : pass.frames) wheels += frame.pack.wheels.size();
    }
    benchmark::DoNotOptimize(wheels);
  }
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("FindTracksCc/784x1100_five_axles", BM_FindTracksCc)->UseManualTime();
  benchmark::RegisterBenchmark("ReassembleMaskedRows/784x1100", BM_ReassembleMaskedRows)->UseManualTime();
  benchmark::RegisterBenchmark("MakeWheelPasses/1000", BM_MakeWheelPasses)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
