// The network's dense blocks beside OpenCV's dnn layers, single-threaded: fully connected layers
// of 512 -> 128 and 2048 -> 64 inputs in float and in Fixed16<10> against InnerProduct, and TANH
// over 4096 floats against TanH. Read vs_opencv; the Fixed16 layer should also not be slower than
// the float layer of the same size (compare the two rows' times). Each result is checked once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench-support.h"
#include "nyrrectxt-bench.h"
#include "nyrrectxt/src/activation.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "nyrrectxt/test/opencv_dense.h"

namespace {

using Info = DizRecogLayerInfo::AdditionalInfo;

// Feeds one set of seeded random data to our layer and to a directly called OpenCV layer, compares
// the two outputs, then hands both calls to RunSideBySide for timing. MakeData supplies the
// weights, bias and input; Message packs them for our Configure, InnerProduct for OpenCV. Both
// sides must run once before the comparison, since that run fills the outputs it reads. The tanh
// benchmark follows the same path with its own inputs and no weights.
struct DenseData {
  int outputs, inputs;
  std::vector<float> w, b, x;
};

// The fixed seed gives every run the same data. One generator serves w, b and x in turn, so
// reordering the loops changes all values. Weights stay within 1/16 and inputs within 2 in
// magnitude, so one product is at most 0.125.
DenseData MakeData(int outputs, int inputs) {
  DenseData d{outputs, inputs, {}, {}, {}};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (int i = 0; i < outputs * inputs; ++i) d.w.push_back(u(rng) / 8.0f);
  for (int o = 0; o < outputs; ++o) d.b.push_back(u(rng));
  for (int k = 0; k < inputs; ++k) d.x.push_back(u(rng) * 4.0f);
  return d;
}

pb::Recognizer_NeuralNetworkLayer Message(const DenseData& d) {
  pb::Recognizer_NeuralNetworkLayer m;
  m.set_name("fc");
  m.set_type(pb::Recognizer_NeuralNetworkLayer::FullyConnected);
  m.mutable_weightsshape()->set_width(d.inputs);
  m.mutable_weightsshape()->set_height(d.outputs);
  for (float v : d.w) m.add_weights(v);
  for (float v : d.b) m.add_bias(v);
  return m;
}

using nyrrectxt_bench::MakeOpenCv;
using nyrrectxt_bench::OpenCvLayer;

// The const_cast header borrows d.x just for this call: MakeOpenCv clones it, so the layer never
// writes into d.
OpenCvLayer InnerProduct(const DenseData& d) {
  return MakeOpenCv(nn_test::OpenCvInnerProduct("ip", d.w, d.b, d.outputs, d.inputs), cv::Mat(1, d.inputs, CV_32F, const_cast<float*>(d.x.data())));
}

template <class T>
void BM_FullyConnected(benchmark::State& state) {
  // Args lists inputs first while MakeData takes outputs first, hence the swapped ranges: {512,
  // 128} becomes MakeData(128, 512).
  const DenseData d = MakeData(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)));
  Perceptron::LayerFullyConnected<T> layer;
  if (layer.Configure(Message(d), "") != 0) throw std::runtime_error("configure");
  std::vector<T> in(d.x.size()), out(d.b.size());
  for (size_t k = 0; k < d.x.size(); ++k) {
    if constexpr (std::is_same_v<T, float>)
      in[k] = d.x[k];
    else
      in[k] = T::FromFloat(d.x[k]);
  }
  Info info{};
  info.inputWidth = d.inputs;
  info.inputHeight = info.inputChannels = 1;
  // Apply receives a mutable pointer, so each call gets a fresh copy of info and nothing written
  // there reaches the next call.
  auto ours = [&] {
    Info record = info;
    layer.Apply(in.data(), out.data(), nullptr, &record, 0.0);
  };
  OpenCvLayer theirs = InnerProduct(d);
  ours();
  theirs();
  const float* reference = theirs.outputs[0].ptr<float>();
  for (int o = 0; o < d.outputs; ++o) {
    float value;
    if constexpr (std::is_same_v<T, float>)
      value = out[static_cast<size_t>(o)];
    else
      value = out[static_cast<size_t>(o)].ToFloat();
    // Fixed16<10>: one raw step per two products at most.
    const float tolerance = std::is_same_v<T, float> ? 1e-4f : static_cast<float>(d.inputs) / 2048.0f + 1e-3f;
    // With 512 inputs the Fixed16<10> tolerance is 512 / 2048 + 0.001 = 0.251; with 2048 it is
    // 1.001.
    if (std::fabs(value - reference[o]) > tolerance) state.SkipWithError("results differ from OpenCV");
  }
  tro_bench::RunSideBySide(state, ours, theirs);
}

void BM_TanhFloat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<float> in(static_cast<size_t>(n)), out(static_cast<size_t>(n));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (float& v : in) v = u(rng);
  Perceptron::LayerFunction<float> tanh_function;
  tanh_function.functionCode = Perceptron::kFunctionTanh;
  auto ours = [&] { tanh_function.Apply(in.data(), out.data(), n); };
  cv::dnn::LayerParams params;
  params.name = "tanh";
  params.type = "TanH";
  OpenCvLayer theirs = MakeOpenCv(params, cv::Mat(1, n, CV_32F, in.data()));
  ours();
  theirs();
  // Just below 1, neighbouring floats lie about 6e-8 apart, so 2e-7 allows roughly three steps
  // there.
  for (int i = 0; i < n; ++i)
    if (std::fabs(out[static_cast<size_t>(i)] - theirs.outputs[0].ptr<float>()[i]) > 2e-7f)
      state.SkipWithError("results differ from OpenCV");
  tro_bench::RunSideBySide(state, ours, theirs);
}

BENCHMARK(BM_FullyConnected<float>)->Args({512, 128})->Args({2048, 64})->UseManualTime();
BENCHMARK(BM_FullyConnected<Fixed16<10>>)->Args({512, 128})->Args({2048, 64})->UseManualTime();
BENCHMARK(BM_TanhFloat)->Arg(4096)->UseManualTime();

}  // namespace

TRO_BENCHMARK_MAIN()
