// The network's layers without weight matrices beside OpenCV's dnn layers, single-threaded: 2 x 2
// maximum and average pooling (stride 2) of float maps of 16 x 32 x 32 and 32 x 16 x 16 against
// Pooling (goal: not slower); across-map response normalisation of 5 maps with a window of 5
// against LRN (float and Fixed16<9>, beta 0.75 and 0.6), reported only: the layer sums every
// window afresh in the fixed order, where OpenCV keeps running sums. Read vs_opencv. Each float
// result is checked once against OpenCV's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench-support.h"
#include "nyrrectxt-bench.h"
#include "nyrrectxt/src/layer_pooling.h"
#include "nyrrectxt/src/layer_response_norm_maps.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

using Info = DizRecogLayerInfo::AdditionalInfo;
using Message = pb::Recognizer_NeuralNetworkLayer;

using nyrrectxt_bench::MakeOpenCv;
using nyrrectxt_bench::OpenCvLayer;

std::vector<float> RandomMaps(int maps, int side, unsigned seed) {
  std::vector<float> v(static_cast<size_t>(maps * side * side));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (float& x : v) x = u(rng);
  return v;
}

cv::Mat Blob(std::vector<float>& v, int maps, int side) {
  const int sizes[] = {1, maps, side, side};
  return cv::Mat(4, sizes, CV_32F, v.data());
}

// args: maps, map side, 1 average or 2 maximum.
void BM_Pooling(benchmark::State& state) {
  const int maps = static_cast<int>(state.range(0)), side = static_cast<int>(state.range(1));
  const bool average = state.range(2) == 1;
  std::vector<float> in = RandomMaps(maps, side, 19);

  Message m;
  m.set_name("pool");
  m.set_type(Message::Pooling);
  m.set_channelscount(maps);
  m.mutable_paddingsize()->set_width(0);
  m.mutable_paddingsize()->set_height(0);
  for (auto* size : {m.mutable_stridesize(), m.mutable_windowsize()}) {
    size->set_width(2);
    size->set_height(2);
  }
  m.mutable_dimsize()->set_width(side);
  m.mutable_dimsize()->set_height(side);
  m.set_poolingtype(average ? Message::AVG : Message::MAX);
  m.set_poolingpaddingtype(Message::PADDING_FULL);
  Perceptron::LayerPooling<float> layer;
  if (layer.Configure(m, "") != 0) throw std::runtime_error("configure");
  std::vector<float> out(static_cast<size_t>(maps * (side / 2) * (side / 2)));
  auto ours = [&] {
    Info info{};
    info.inputWidth = info.inputHeight = side;
    info.inputChannels = maps;
    layer.Apply(in.data(), out.data(), nullptr, &info, 0.0);
  };

  cv::dnn::LayerParams params;
  params.name = "pool";
  params.type = "Pooling";
  params.set("pool", average ? "ave" : "max");
  params.set("kernel_size", 2);
  params.set("stride", 2);
  OpenCvLayer theirs = MakeOpenCv(params, Blob(in, maps, side));
  ours();
  theirs();
  const float* reference = theirs.outputs[0].ptr<float>();
  for (size_t i = 0; i < out.size(); ++i)
    if (std::fabs(out[i] - reference[i]) > (average ? 1e-6f * std::fabs(reference[i]) : 0.0f))
      state.SkipWithError("results differ from OpenCV");
  tro_bench::RunSideBySide(state, ours, theirs);
}

BENCHMARK(BM_Pooling)
    ->ArgNames({"maps", "side", "kind"})
    ->Args({16, 32, 2})
    ->Args({32, 16, 2})
    ->Args({16, 32, 1})
    ->Args({32, 16, 1})
    ->UseManualTime();

// args: map side, beta in hundredths; 5 maps, window 5, alpha 1e-4. Fixed16<9> runs on the same
// values rounded to its step; its whole-valued quotients are its own rule (checked in the tests),
// so only float is checked against OpenCV.
template <class T>
void BM_ResponseNormAcrossMaps(benchmark::State& state) {
  constexpr int kMaps = 5;
  const int side = static_cast<int>(state.range(0));
  const float beta = static_cast<float>(state.range(1)) / 100.0f;
  std::vector<float> in = RandomMaps(kMaps, side, 23);
  Message m;
  m.set_name("lrn");
  m.set_type(Message::ResponseNormalizationAcrossMaps);
  m.set_channelscount(kMaps);
  m.mutable_windowsize()->set_width(5);
  m.mutable_windowsize()->set_height(5);
  m.mutable_dimsize()->set_width(side);
  m.mutable_dimsize()->set_height(side);
  m.add_bias(1e-4f);
  m.add_bias(beta);
  Perceptron::LayerResponseNormalizationAcrossMaps<T> layer;
  if (layer.Configure(m, "") != 0) throw std::runtime_error("configure");
  std::vector<T> input, out(in.size());
  for (float v : in) {
    if constexpr (std::is_same_v<T, float>) {
      input.push_back(v);
    } else {
      input.push_back(T::FromFloat(v));
    }
  }
  auto ours = [&] {
    Info info{};
    info.inputWidth = info.inputHeight = side;
    info.inputChannels = kMaps;
    layer.Apply(input.data(), out.data(), nullptr, &info, 0.0);
  };

  cv::dnn::LayerParams params;
  params.name = "lrn";
  params.type = "LRN";
  params.set("local_size", 5);
  params.set("alpha", 1e-4f);
  params.set("beta", beta);
  params.set("bias", 1.0);
  params.set("norm_region", "ACROSS_CHANNELS");
  OpenCvLayer theirs = MakeOpenCv(params, Blob(in, kMaps, side));
  ours();
  theirs();
  if constexpr (std::is_same_v<T, float>) {
    const float* reference = theirs.outputs[0].ptr<float>();
    for (size_t i = 0; i < out.size(); ++i)
      if (std::fabs(out[i] - reference[i]) > 1e-5f * std::fabs(reference[i]))
        state.SkipWithError("results differ from OpenCV");
  }
  tro_bench::RunSideBySide(state, ours, theirs);
}

BENCHMARK(BM_ResponseNormAcrossMaps<float>)
    ->ArgNames({"side", "beta%"})
    ->Args({32, 75})
    ->Args({64, 75})
    ->Args({32, 60})
    ->UseManualTime();
BENCHMARK(BM_ResponseNormAcrossMaps<Fixed16<9>>)
    ->ArgNames({"side", "beta%"})
    ->Args({32, 75})
    ->Args({32, 60})
    ->UseManualTime();

}  // namespace

TRO_BENCHMARK_MAIN()
