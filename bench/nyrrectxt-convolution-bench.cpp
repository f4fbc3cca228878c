// The network's convolution beside OpenCV's dnn Convolution, single-threaded, on the wheel
// network's two shapes: 1 x 32 x 32 to 16 maps of 5 x 5 with padding 2, and 16 x 16 x 16 to 32
// maps of 5 x 5. The float and the Fixed16<9> layers run against OpenCV (vs_opencv; goal at
// most 1); Fixed16<9> and the 8-bit quantised layers also run against our float layer, so for
// those rows the "opencv" columns are our float layer (goal for the quantised layer: below 1).
// GFLOP/s counts two operations per multiply-add. Each result is checked once: float against
// OpenCV, Fixed16 against OpenCV and our float within its quantisation, the quantised layer
// exactly against a plain loop of its integer rule.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <stdexcept>
#include <vector>

#include "bench-support.h"
#include "nyrrectxt/src/layer_convolution.h"

namespace {

using Info = DizRecogLayerInfo::AdditionalInfo;

struct Shape {
  int channels, size, filters, pad;
};
constexpr Shape kShapes[] = {{1, 32, 16, 2}, {16, 16, 32, 0}};

struct ConvData {
  Shape shape;
  int out;  // output width and height
  std::vector<float> s, bias, x;
};

ConvData MakeData(int index) {
  const Shape sh = kShapes[index];
  ConvData d{sh, sh.size + 2 * sh.pad - 4, {}, {}, {}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  const int k = 25 * sh.channels;
  for (int i = 0; i < k * sh.filters; ++i) d.s.push_back(u(rng) / static_cast<float>(sh.channels));
  for (int o = 0; o < sh.filters; ++o) d.bias.push_back(u(rng));
  for (int i = 0; i < sh.channels * sh.size * sh.size; ++i) d.x.push_back(u(rng) + 0.5f);
  return d;
}

pb::Recognizer_NeuralNetworkLayer Message(const ConvData& d) {
  pb::Recognizer_NeuralNetworkLayer m;
  m.set_name("conv");
  m.set_type(pb::Recognizer_NeuralNetworkLayer::Convolution);
  m.set_channelscount(d.shape.channels);
  m.set_filterscount(d.shape.filters);
  m.mutable_paddingsize()->set_width(d.shape.pad);
  m.mutable_paddingsize()->set_height(d.shape.pad);
  m.mutable_stridesize()->set_width(1);
  m.mutable_stridesize()->set_height(1);
  m.mutable_dimsize()->set_width(d.shape.size);
  m.mutable_dimsize()->set_height(d.shape.size);
  m.mutable_filtersize()->set_width(5);
  m.mutable_filtersize()->set_height(5);
  m.mutable_weightsshape()->set_width(d.shape.filters);
  m.mutable_weightsshape()->set_height(25 * d.shape.channels);
  for (float v : d.s) m.add_weights(v);
  for (float v : d.bias) m.add_bias(v);
  return m;
}

double Flops(const ConvData& d) { return 2.0 * d.shape.filters * 25.0 * d.shape.channels * d.out * d.out; }

// One of our layers with its buffers; every call starts from the planar input again, since the
// layer leaves its input interleaved.
template <class T>
struct Ours {
  Perceptron::LayerConvolution<T> layer;
  std::vector<T> input, work;
  std::vector<unsigned char> buffer;
  std::vector<std::conditional_t<std::is_same_v<T, fixed8_32i>, int32_t, T>> output;
  Info info{};

  explicit Ours(const ConvData& d) {
    if (layer.Configure(Message(d), "") != 0) throw std::runtime_error("configure");
    for (float v : d.x) {
      if constexpr (std::is_same_v<T, float>) {
        input.push_back(v);
      } else if constexpr (std::is_same_v<T, fixed8_32i>) {
        input.push_back(fixed8_32i{static_cast<uint8_t>(v * 255.0f)});
      } else {
        input.push_back(T::FromFloat(v));
      }
    }
    work = input;
    info.inputWidth = info.inputHeight = d.shape.size;
    info.inputChannels = d.shape.channels;
    info.scale = 1.0f / 255.0f;
    Info sizing = info;
    layer.FillOutputShapeInfo(sizing);
    buffer.resize(static_cast<size_t>(layer.GetBufferSize(&sizing)));
    output.resize(static_cast<size_t>(layer.GetOutputVectorSize(&sizing)));
  }
  int operator()() {
    std::memcpy(work.data(), input.data(), sizeof(T) * input.size());
    Info record = info;
    return layer.Apply(work.data(), output.data(), buffer.data(), &record, 0.0);
  }
  float Value(size_t i) const {
    if constexpr (std::is_same_v<T, float>) {
      return output[i];
    } else if constexpr (std::is_same_v<T, fixed8_32i>) {
      return static_cast<float>(output[i]);
    } else {
      return output[i].ToFloat();
    }
  }
};

struct OpenCvConvolution {
  cv::Ptr<cv::dnn::Layer> layer;
  std::vector<cv::Mat> inputs, outputs, internals;
  explicit OpenCvConvolution(const ConvData& d) {
    cv::setNumThreads(1);
    cv::dnn::LayerParams params;
    params.name = "conv";
    params.type = "Convolution";
    params.set("kernel_size", 5);
    params.set("pad", d.shape.pad);
    params.set("stride", 1);
    params.set("num_output", d.shape.filters);
    params.set("bias_term", true);
    const int shape[] = {d.shape.filters, d.shape.channels, 5, 5};
    cv::Mat w(4, shape, CV_32F);
    float* wp = w.ptr<float>();
    // Ours: S row (c 25 + p), column o; OpenCV: [o][c][p].
    for (int o = 0; o < d.shape.filters; ++o)
      for (int e = 0; e < 25 * d.shape.channels; ++e)
        wp[o * 25 * d.shape.channels + e] = d.s[static_cast<size_t>(e * d.shape.filters + o)];
    params.blobs.push_back(w);
    params.blobs.push_back(cv::Mat(1, d.shape.filters, CV_32F, const_cast<float*>(d.bias.data())).clone());
    layer = cv::dnn::LayerFactory::createLayerInstance("Convolution", params);
    const int in_shape[] = {1, d.shape.channels, d.shape.size, d.shape.size};
    inputs = {cv::Mat(4, in_shape, CV_32F, const_cast<float*>(d.x.data())).clone()};
    std::vector<cv::dnn::MatShape> in_shapes = {cv::dnn::shape(inputs[0])}, out_shapes, internal_shapes;
    layer->getMemoryShapes(in_shapes, 1, out_shapes, internal_shapes);
    for (const auto& s : out_shapes) outputs.emplace_back(s, CV_32F);
    for (const auto& s : internal_shapes) internals.emplace_back(s, CV_32F);
    layer->finalize(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs));
  }
  void operator()() {
    layer->forward(cv::InputArrayOfArrays(inputs), cv::OutputArrayOfArrays(outputs),
                   cv::OutputArrayOfArrays(internals));
  }
};

void ReportRate(benchmark::State& state, const ConvData& d) {
  state.counters["GFLOPs"] = benchmark::Counter(Flops(d) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConvolutionFloat(benchmark::State& state) {
  const ConvData d = MakeData(static_cast<int>(state.range(0)));
  Ours<float> ours(d);
  OpenCvConvolution theirs(d);
  if (ours() != 0) state.SkipWithError("apply");
  theirs();
  const float* reference = theirs.outputs[0].ptr<float>();
  for (size_t i = 0; i < ours.output.size(); ++i)
    if (std::fabs(ours.Value(i) - reference[i]) > 1e-4f) state.SkipWithError("results differ from OpenCV");
  auto call = [&] { ours(); };
  tro_bench::RunSideBySide(state, call, theirs);
  ReportRate(state, d);
}

// The quantised layer's result in 32-bit wrapping arithmetic: sum (q - zx)(w - zw) over the
// window, the padding holding zx, plus r (bias unit - bias zero point), on the planar input.
bool QuantisedMatches(const Ours<fixed8_32i>& ours, const ConvData& d) {
  const auto& layer = ours.layer;
  const int c_count = d.shape.channels, size = d.shape.size, pad = d.shape.pad;
  const uint32_t zx = ours.info.zeroPoint, zw = layer.weightZeroPoint;
  const auto r = static_cast<uint32_t>(static_cast<int32_t>(layer.biasScale / (ours.info.scale * layer.weightScale)));
  size_t i = 0;
  for (int o = 0; o < d.shape.filters; ++o)
    for (int oy = 0; oy < d.out; ++oy)
      for (int ox = 0; ox < d.out; ++ox, ++i) {
        uint32_t sum = r * (uint32_t{layer.bias(o).value} - layer.biasZeroPoint);
        for (int fy = 0; fy < 5; ++fy)
          for (int fx = 0; fx < 5; ++fx)
            for (int c = 0; c < c_count; ++c) {
              const int x = ox + fx - pad, y = oy + fy - pad;
              const uint32_t q = x < 0 || y < 0 || x >= size || y >= size
                                     ? zx
                                     : ours.input[(static_cast<size_t>(c) * size + y) * size + x].value;
              sum += (q - zx) * (uint32_t{layer.weights(o, (fy * 5 + fx) * c_count + c).value} - zw);
            }
        if (ours.output[i] != static_cast<int32_t>(sum)) return false;
      }
  return true;
}

// Against our float layer: Fixed16<9> within its quantisation, the quantised layer in its units.
template <class T>
void BM_ConvolutionAgainstFloat(benchmark::State& state) {
  const ConvData d = MakeData(static_cast<int>(state.range(0)));
  Ours<T> ours(d);
  Ours<float> real(d);
  if (ours() != 0 || real() != 0) state.SkipWithError("apply");
  if constexpr (Perceptron::kIsFixed16<T>) {
    const float tolerance = 25.0f * static_cast<float>(d.shape.channels) / 512.0f;
    for (size_t i = 0; i < real.output.size(); ++i)
      if (std::fabs(ours.Value(i) - real.Value(i)) > tolerance) state.SkipWithError("results differ from float");
  } else {
    if (!QuantisedMatches(ours, d)) state.SkipWithError("results differ from the integer rule");
  }
  auto call = [&] { ours(); };
  auto float_call = [&] { real(); };
  tro_bench::RunSideBySide(state, call, float_call);
  ReportRate(state, d);
}

// Fixed16<9> beside OpenCV's float layer: the ratio the fixed-point layer is held to.
void BM_ConvolutionFixed16(benchmark::State& state) {
  const ConvData d = MakeData(static_cast<int>(state.range(0)));
  Ours<Fixed16<9>> ours(d);
  OpenCvConvolution theirs(d);
  if (ours() != 0) state.SkipWithError("apply");
  theirs();
  const float* reference = theirs.outputs[0].ptr<float>();
  const float tolerance = 25.0f * static_cast<float>(d.shape.channels) / 512.0f;
  for (size_t i = 0; i < ours.output.size(); ++i)
    if (std::fabs(ours.Value(i) - reference[i]) > tolerance) state.SkipWithError("results differ from OpenCV");
  auto call = [&] { ours(); };
  tro_bench::RunSideBySide(state, call, theirs);
  ReportRate(state, d);
}

BENCHMARK(BM_ConvolutionFloat)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_ConvolutionFixed16)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_ConvolutionAgainstFloat<Fixed16<9>>)->Arg(0)->Arg(1)->UseManualTime();
BENCHMARK(BM_ConvolutionAgainstFloat<fixed8_32i>)->Arg(0)->Arg(1)->UseManualTime();

}  // namespace

TRO_BENCHMARK_MAIN()
