// The recogniser's flat interface with the shield-like model (GreyValue 64 x 8, sigmas 1.0 / 0.4,
// 512 -> 2 dense layer, softmax) on a camera-like 752x480 frame (Real32, values in [0, 1]): one
// region recognised (goal 50 us), and the binding of the frame through the flat call beside the
// feature engine's own binding of the same frame. No OpenCV counterpart exists; each benchmark
// checks that its calls succeed and the cell holds the two variants.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "bench-support.h"
#include "nyrrectxt-bench.h"
#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/feature_engine.h"
#include "nyrrectxt/test/model_builder.h"
#include "test-support/opencv.h"

namespace {

using nyrrectxt_bench::Frame;
using nyrrectxt_bench::RealFrame;

// Engine and session of the shield-like model.
class Shield {
 public:
  Shield() {
    const std::string bytes = nn_test::ShieldLikeModel().Bytes();
    if (DizCharRecogCreateFromProtobuf(&engine_, bytes.data(), static_cast<int32_t>(bytes.size())) == 0)
      DizCharRecogCreateSession(engine_, &session_);
  }
  ~Shield() {
    DizCharRecogSessionDestroy(&session_);
    DizCharRecogDestroy(&engine_);
  }
  Shield(const Shield&) = delete;
  Shield& operator=(const Shield&) = delete;
  DizCharRecogSessionHandle session() const { return session_; }

 private:
  CharacterRecognitionEngine* engine_ = nullptr;
  DizCharRecogSessionHandle session_ = nullptr;
};

constexpr qx::rect2<int> kRegion{300, 200, 128, 16};

void BM_RecogniseRegion(benchmark::State& state) {
  Frame frame = RealFrame(752, 480);
  Shield shield;
  if (shield.session() == nullptr) return state.SkipWithError("no recogniser");
  if (DizCharRecogSessionBindImage(shield.session(), &frame.header) != 0) return state.SkipWithError("binding failed");
  DizOcrCell cell{};
  if (AllocateDizOcrCell(&cell, DizCharRecogSessionGetVariantCount(shield.session())) != 0)
    return state.SkipWithError("no cell");
  if (DizCharRecogSessionRecognize(&cell, kRegion, shield.session()) != 0 || cell.count != 2 ||
      cell.variants[0].character != '0' || cell.variants[1].character != '1')
    state.SkipWithError("recognition failed");
  for (auto _ : state) benchmark::DoNotOptimize(DizCharRecogSessionRecognize(&cell, kRegion, shield.session()));
  FreeDizOcrCell(&cell);
}

void BM_BindFrame(benchmark::State& state) {
  Frame frame = RealFrame(752, 480);
  Shield shield;
  if (shield.session() == nullptr) return state.SkipWithError("no recogniser");
  if (DizCharRecogSessionBindImage(shield.session(), &frame.header) != 0) return state.SkipWithError("binding failed");
  for (auto _ : state) benchmark::DoNotOptimize(DizCharRecogSessionBindImage(shield.session(), &frame.header));
}

// The feature engine of the same extractor binding the frame itself: the figure the flat call
// adds to.
void BM_FeatureEngineBindFrame(benchmark::State& state) {
  Frame frame = RealFrame(752, 480);
  const auto engine = CreateFeatureComputingEngine(nn_test::ShieldLikeModel().message().featureextractor());
  if (!engine) return state.SkipWithError("no engine");
  const auto session = engine->SpawnFeatureComputingSession();
  if (session->BindImage(&frame.header) != 0) return state.SkipWithError("binding failed");
  for (auto _ : state) benchmark::DoNotOptimize(session->BindImage(&frame.header));
}

BENCHMARK(BM_RecogniseRegion)->Name("Recognise/Shield/128x16of752x480")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BindFrame)->Name("Bind/Recogniser/752x480")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureEngineBindFrame)->Name("Bind/FeatureEngine/752x480")->Unit(benchmark::kMillisecond);

}  // namespace

TRO_BENCHMARK_MAIN()
