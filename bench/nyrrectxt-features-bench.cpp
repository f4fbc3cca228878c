// The feature engines on a camera-like 752x480 frame (Real32, values in [0, 1]): grey-value
// binding with presmoothing sigmas 1.0 / 0.4 (goal 2 ms), one 64 x 8 feature computation from a
// 128 x 16 region (goal 10 us), and the structure-tensor binding. No OpenCV counterpart exists;
// each benchmark checks that the calls succeed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "nyrrectxt-bench.h"
#include "nyrrectxt/src/feature_engine.h"
#include "test-support/opencv.h"

namespace {

using Extractor = pb::Recognizer_FeatureExtractor;

using nyrrectxt_bench::Frame;
using nyrrectxt_bench::RealFrame;

Extractor Message(Extractor::Type type, int gx, int gy) {
  Extractor m;
  m.set_type(type);
  m.set_gridsizex(gx);
  m.set_gridsizey(gy);
  m.set_presmoothingsigmax(1.0f);
  m.set_presmoothingsigmay(0.4f);
  if (type == Extractor::StructureTensor) {
    m.set_structuretensorsigmax(1.5f);
    m.set_structuretensorsigmay(1.5f);
  }
  return m;
}

void BM_Binding(benchmark::State& state, Extractor::Type type) {
  Frame frame = RealFrame(752, 480);
  const auto engine = CreateFeatureComputingEngine(Message(type, 64, 8));
  if (!engine) return state.SkipWithError("no engine");
  const auto session = engine->SpawnFeatureComputingSession();
  if (session->BindImage(&frame.header) != 0) return state.SkipWithError("binding failed");
  for (auto _ : state) benchmark::DoNotOptimize(session->BindImage(&frame.header));
}

void BM_GreyValueFeatures(benchmark::State& state, Extractor::MappingMode mode, qx::rect2<int> region) {
  Frame frame = RealFrame(752, 480);
  Extractor m = Message(Extractor::GreyValue, 64, 8);
  m.set_mappingmode(mode);
  const auto engine = CreateFeatureComputingEngine(m);
  if (!engine) return state.SkipWithError("no engine");
  const auto session = engine->SpawnFeatureComputingSession();
  if (session->BindImage(&frame.header) != 0) return state.SkipWithError("binding failed");
  std::vector<float> features;
  if (session->ComputeFeatures(region, features, FVM_DEINTERLEAVED) != 0 || features.size() != 512)
    return state.SkipWithError("computation failed");
  for (auto _ : state) benchmark::DoNotOptimize(session->ComputeFeatures(region, features, FVM_DEINTERLEAVED));
}

BENCHMARK_CAPTURE(BM_Binding, GreyValue/752x480, Extractor::GreyValue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Binding, StructureTensor/752x480, Extractor::StructureTensor)->Unit(benchmark::kMillisecond);
constexpr qx::rect2<int> kRegion{300, 200, 128, 16};
// The homothetic canvas is 43/31 of the region's height wide and must cover the grid's width.
constexpr qx::rect2<int> kTallRegion{300, 200, 64, 48};
BENCHMARK_CAPTURE(BM_GreyValueFeatures, Subsample/128x16to64x8, Extractor::subsample, kRegion)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GreyValueFeatures, Scale/128x16to64x8, Extractor::scale, kRegion)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GreyValueFeatures, Homothetic/64x48to64x8, Extractor::homothetic, kTallRegion)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

TRO_BENCHMARK_MAIN()
