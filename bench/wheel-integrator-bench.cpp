// The wheel integrator's searches and masks beside the OpenCV or memory operations of the same
// size, single-threaded, in the same run: the connected-component search on the smooth x-t image
// of a five-axle pass against OpenCV's closing of that image (goal: at most 3 times, and at most
// 5 ms), the row reassembly against a plain copy of the kept rows' bytes (goal: at most 1.5
// times), the making of ground-truth passes (goal: 1000 passes in under a second), the Hough search
// on the same image (with the weights of the network detectors) against (max_wheels + 2) fast Hough
// transforms of it (goal: at most 1.2 times), the shift table against a plain loop of the same
// (2L + 1) W multiply-adds per row (goal: at most 1.2 times), and the correlation search on an image
// of max_area pixels (goal: at most 30 ms).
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
#include "nyrimgprc/fht.h"
#include "wheel-integrator/find-tracks-cc.h"
#include "wheel-integrator/find-tracks-corr.h"
#include "wheel-integrator/find-tracks-fht.h"
#include "wheel-integrator/shift-tables.h"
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

void BM_FindTracksFht(benchmark::State& state) {
  cv::setNumThreads(1);
  mxlog::setLogPriority(mxlog::INFO);
  cv::Mat image = FiveAxleXtImage() * 50.0;
  const DizImg xt = tro_bench::Wrap(image);
  const tro::wi::GeneralWiParams general;
  cv::Mat hough(image.cols, image.rows, CV_32F);
  DizImg houghImg = tro_bench::Wrap(hough);
  int count = -1;
  const auto run_ours = [&] {
    double speed = 0, axleDistance = 0;
    bool directionError = false;
    tro::wi::WheelTracks tracks;
    Json::Value narrative;
    count = tro::wi::findTracksFht(&xt, &xt, &speed, &directionError, tracks, general, tro::wi::FhtWiParams{},
                                   tro::wi::CorrWiParams{}, tro::wi::RelPassInfo{}, image.cols / 2, narrative,
                                   &axleDistance);
    benchmark::DoNotOptimize(count);
  };
  const auto run_theirs = [&] {
    for (int k = 0; k < general.max_wheels + 2; ++k) benchmark::DoNotOptimize(FHT2(&houghImg, &xt, COOP_ADD, false, k % 2 == 0));
  };
  run_ours();
  if (count != 5) return state.SkipWithError("the five-axle pass is not counted as five axles");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// A prepared-size image of wheel-like rows: 700 columns, 200 rows, shift limit 15.
void BM_BuildShiftsTable(benchmark::State& state) {
  cv::Mat rows(200, 700, CV_32F);
  cv::RNG rng(115);
  rng.fill(rows, cv::RNG::UNIFORM, 0.0, 1.0);
  const DizImg img = tro_bench::Wrap(rows);
  const tro::wi::CorrWiParams params;
  const std::int32_t W = rows.cols, L = params.shift_limit;
  const std::int32_t B = tro::wi::shiftTableBufferLength(W, params.buffer_length);
  tro::wi::ShiftTableBuffers buffers;
  if (buffers.create(&img, B, "bench") != 0) return state.SkipWithError("no buffers");
  std::vector<int> xMap(static_cast<std::size_t>(W));
  for (int i = 0; i < W; ++i) xMap[static_cast<std::size_t>(i)] = i;
  std::vector<float> plainBuffer(static_cast<std::size_t>(B), 0.5f);
  std::size_t registered = 0;
  double plainSum = 0;
  const auto run_ours = [&] {
    std::vector<int> shifts;
    bool overflow = false;
    std::int32_t lo = 0, hi = 0;
    buffers.build(overflow, shifts, lo, hi, &img, xMap, W * params.buffer_length, params);
    registered = shifts.size();
  };
  // The same multiply-adds without the roots, the cost or the update: the search's floor.
  const auto run_theirs = [&] {
    const float* const buffer = plainBuffer.data() + W * params.buffer_length;
    for (int r = 0; r < rows.rows; ++r) {
      const float* const row = rows.ptr<float>(r);
      for (int s = -L; s <= L; ++s) {
        double sum = 0;
        for (int k = 0; k < W; ++k) sum += static_cast<double>(row[k] * buffer[s + k]);
        plainSum += sum;
      }
    }
    benchmark::DoNotOptimize(plainSum);
  };
  run_ours();
  if (registered != static_cast<std::size_t>(rows.rows)) return state.SkipWithError("the table overflowed");
  tro_bench::RunSideBySide(state, run_ours, run_theirs);
}

// Wheel bands over faint noise, so that no row or column is empty: prepared, it keeps all 784 x 765
// pixels (just under max_area); the thinning is off, so that all of them are registered.
void BM_FindTracksCorr(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::INFO);
  std::vector<tro_test::XtBand> bands;
  for (int b = 0; b < 5; ++b) {
    tro_test::XtBand band;
    band.x0 = 0;
    band.t0 = 40 + 90 * b;
    band.t1 = 765;
    band.slope = 4.0;
    band.width = 9;
    bands.push_back(band);
  }
  cv::Mat image = tro_test::makeXtImage(784, 765, bands, 0.05, 7);
  const DizImg xt = tro_bench::Wrap(image);
  tro::wi::CorrWiParams params;
  params.reduce_small_offsets = false;
  int count = -1;
  bool inappropriate = false, tooLarge = false;
  for (auto _ : state) {
    double direction = 0;
    tro::wi::WheelTracks tracks;
    count = tro::wi::findTracksCorr(&xt, &direction, tracks, inappropriate, tooLarge, tro::wi::GeneralWiParams{}, params);
    benchmark::DoNotOptimize(count);
  }
  if (count < 0 || tooLarge) return state.SkipWithError("the search failed or found the image too large");
  state.counters["pixels"] = static_cast<double>(image.total());
  state.counters["tracks"] = count;
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("FindTracksCc/784x1100_five_axles", BM_FindTracksCc)->UseManualTime();
  benchmark::RegisterBenchmark("ReassembleMaskedRows/784x1100", BM_ReassembleMaskedRows)->UseManualTime();
  benchmark::RegisterBenchmark("MakeWheelPasses/1000", BM_MakeWheelPasses)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FindTracksFht/784x1100_five_axles", BM_FindTracksFht)->UseManualTime();
  benchmark::RegisterBenchmark("BuildShiftsTable/700x200_L15", BM_BuildShiftsTable)->UseManualTime();
  benchmark::RegisterBenchmark("FindTracksCorr/784x765", BM_FindTracksCorr)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

TRO_BENCHMARK_MAIN()
