// The bidirectional LSTM layer beside OpenCV's dnn LSTM, single-threaded: 2 x 64 units, 32
// inputs, 40 steps, in float and in Fixed16<10>. OpenCV runs the same two directions as two LSTM
// layers (the second reversed). Read vs_opencv (float goal: at most 1.5) and GFLOP/s (the
// multiply-adds of the products, two flops each). The float result is checked once against
// OpenCV's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/shape_utils.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench-support.h"
#include "nyrrectxt-bench.h"
#include "nyrrectxt/src/layer_blstm.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"

namespace {

using nyrrectxt_bench::MakeOpenCv;
using nyrrectxt_bench::OpenCvLayer;
using Info = DizRecogLayerInfo::AdditionalInfo;

// Builds two random Direction sets and gives the same numbers to both implementations: as JSON
// text to our single bidirectional layer, and as rearranged matrices to two OpenCV layers.
// DirectionJson and OpenCvDirection are therefore two encodings of one source, and a change to the
// layout of Direction must be made in both. The benchmark runs each side once, compares the float
// outputs step by step, then times our one call against the pair of OpenCV calls.
constexpr int kSteps = 40, kInputs = 32, kUnits = 64;

// One direction's weights: per gate (input, forget, cell, output) w_in inputs x units and w_hid
// units x units row after row, b units; initial states.
struct Direction {
  // The unit index runs fastest: the weight from input j to unit u is w_in[g][j * kUnits + u], so
  // input 2 to unit 5 is element 2 * 64 + 5 = 133. w_hid is indexed the same way, with the source
  // unit as j.
  std::vector<float> w_in[4], w_hid[4], b[4], cell_init, hid_init;
  bool backwards;
};

// All arrays come from one generator in a fixed order, so a seed determines the whole direction.
// The callers use different seeds, which lets the comparison notice exchanged directions.
Direction MakeDirection(unsigned seed, bool backwards) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.25f, 0.25f);
  const auto values = [&](int n) {
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = u(rng);
    return v;
  };
  Direction d;
  for (int g = 0; g < 4; ++g) {
    d.w_in[g] = values(kInputs * kUnits);
    d.w_hid[g] = values(kUnits * kUnits);
    d.b[g] = values(kUnits);
  }
  d.cell_init = values(kUnits);
  d.hid_init = values(kUnits);
  d.backwards = backwards;
  return d;
}

// Writes a quoted list, the dimensions first: prefix "64" with 0.5 and -0.25 gives "64 0.5 -0.25".
// Nine significant digits are enough to restore a float exactly; fewer would give our layer
// slightly different weights from OpenCV's.
std::string Text(const char* prefix, const std::vector<float>& v) {
  std::string text = prefix;
  char number[32];
  for (const float x : v) {
    std::snprintf(number, sizeof number, " %.9g", static_cast<double>(x));
    text += number;
  }
  return "\"" + text + "\"";
}

std::string DirectionJson(const Direction& d, const char* name) {
  static const char* kGates[] = {"in_gate", "forget_gate", "cell_gate", "out_gate"};
  const std::string matrix_in = std::to_string(kInputs) + " " + std::to_string(kUnits);
  const std::string matrix_hid = std::to_string(kUnits) + " " + std::to_string(kUnits);
  const std::string row = "1 " + std::to_string(kUnits);
  std::string json = std::string("{\"name\": \"") + name + "\", \"sequence_length\": " + std::to_string(kSteps) +
                     ", \"num_inputs\": " + std::to_string(kInputs) + ", \"num_units\": " + std::to_string(kUnits) +
                     ", \"backwards\": " + (d.backwards ? "true" : "false");
  // kGates follows the index order of Direction's arrays, so g == 2 is the cell gate, the one with
  // tanh instead of sigmoid. Biases carry a single dimension, "64", while the initial states are
  // written as a row, "1 64".
  for (int g = 0; g < 4; ++g) {
    json += std::string(", \"") + kGates[g] + "\": {\"w_in\": " + Text(matrix_in.c_str(), d.w_in[g]) +
            ", \"w_hid\": " + Text(matrix_hid.c_str(), d.w_hid[g]) +
            ", \"b\": " + Text(std::to_string(kUnits).c_str(), d.b[g]) +
            ", \"nonlinearity\": \"" + (g == 2 ? "tanh" : "sigmoid") + "\"}";
  }
  return json + ", \"cell_init\": " + Text(row.c_str(), d.cell_init) + ", \"hid_init\": " +
         Text(row.c_str(), d.hid_init) + ", \"nonlinearity_out\": \"tanh\"}";
}

// An OpenCV LSTM layer of one direction, called directly, with its blobs.
OpenCvLayer OpenCvDirection(const Direction& d, const std::vector<float>& input) {
  // OpenCV's gate order: input, forget, output, cell; one unit per row.
  const int order[] = {0, 1, 3, 2};
  // Each matrix stacks the four gates in blocks of 64 rows, which makes wx 256 x 32, wh 256 x 64
  // and bias 1 x 256.
  cv::Mat wx(4 * kUnits, kInputs, CV_32F), wh(4 * kUnits, kUnits, CV_32F), bias(1, 4 * kUnits, CV_32F);
  for (int slot = 0; slot < 4; ++slot) {
    const int g = order[slot];
    for (int u = 0; u < kUnits; ++u) {
      // This transposes as well as reorders the gates. For slot 2 (the output gate, g = 3), unit 5
      // and input 7, row 133 column 7 takes w_in[3][7 * 64 + 5], element 453.
      for (int j = 0; j < kInputs; ++j) wx.at<float>(slot * kUnits + u, j) = d.w_in[g][static_cast<size_t>(j * kUnits + u)];
      for (int j = 0; j < kUnits; ++j) wh.at<float>(slot * kUnits + u, j) = d.w_hid[g][static_cast<size_t>(j * kUnits + u)];
      bias.at<float>(0, slot * kUnits + u) = d.b[g][static_cast<size_t>(u)];
    }
  }
  cv::dnn::LayerParams params;
  params.name = "lstm";
  params.type = "LSTM";
  params.set("reverse", d.backwards);
  // OpenCV identifies these blobs by position: hidden weights, input weights, bias, initial hidden
  // state, initial cell state. The last two have equal shapes, so exchanging them would pass
  // unnoticed until the results are compared.
  params.blobs = {wh, wx, bias, cv::Mat(1, kUnits, CV_32F, const_cast<float*>(d.hid_init.data())).clone(),
                  cv::Mat(1, kUnits, CV_32F, const_cast<float*>(d.cell_init.data())).clone()};
  // The axes are steps, batch and inputs, with a batch of one.
  const int shape[] = {kSteps, 1, kInputs};
  return MakeOpenCv(params, cv::Mat(3, shape, CV_32F, const_cast<float*>(input.data())));
}

template <class T>
void BM_BidirectionalLstm(benchmark::State& state) {
  cv::setNumThreads(1);
  const Direction forward = MakeDirection(1, false), backward = MakeDirection(2, true);
  std::vector<float> x(static_cast<size_t>(kSteps * kInputs));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (float& v : x) v = u(rng);
  pb::Recognizer_NeuralNetworkLayer message;
  // Our layer gets its weights through the JSON in the name field; the message's own weights and
  // bias fields stay empty.
  message.set_name("{\"lstm_forward\": " + DirectionJson(forward, "f") + ", \"lstm_backward\": " +
                   DirectionJson(backward, "b") + "}");
  Perceptron::LayerBidirectionalLSTM<T> layer;
  if (layer.Configure(message, "") != 0) throw std::runtime_error("configure");
  std::vector<T> in(x.size()), out(static_cast<size_t>(4 * kUnits * kSteps));
  // Conversion to T happens before timing, so the Fixed16 row doesn't include it.
  for (size_t k = 0; k < x.size(); ++k) {
    if constexpr (std::is_same_v<T, float>)
      in[k] = x[k];
    else
      in[k] = T::FromFloat(x[k]);
  }
  // The sequence is described as an image with one step per row: 32 wide, 40 high.
  Info info{};
  info.inputWidth = kInputs;
  info.inputHeight = kSteps;
  info.inputChannels = 1;
  auto ours = [&] {
    Info record = info;
    if (layer.Apply(in.data(), out.data(), nullptr, &record, 0.0) != 0) state.SkipWithError("Apply failed");
  };
  // Both layers receive x in forward order; the reverse parameter makes the second one walk it
  // backwards.
  OpenCvLayer theirs_forward = OpenCvDirection(forward, x), theirs_backward = OpenCvDirection(backward, x);
  auto theirs = [&] {
    theirs_forward();
    theirs_backward();
  };
  ours();
  theirs();
  if constexpr (std::is_same_v<T, float>) {
    for (int t = 0; t < kSteps; ++t) {
      for (int k = 0; k < 2 * kUnits; ++k) {
        // Our output holds 128 values per step, the forward units first. At t = 2, k = 70 is
        // element 326 of ours and element 2 * 64 + 6 = 134 of the backward layer's output.
        const cv::Mat& o = (k < kUnits ? theirs_forward : theirs_backward).outputs[0];
        const float reference = o.ptr<float>()[t * kUnits + k % kUnits];
        if (std::fabs(out[static_cast<size_t>(t * 2 * kUnits + k)] - reference) > 1e-5f)
          state.SkipWithError("results differ from OpenCV");
      }
    }
  }
  tro_bench::RunSideBySide(state, ours, theirs);
  // Two directions times two flops, 40 steps, 256 gate rows and 96 columns give 3,932,160 flops
  // per call. Bias additions and activations are left out.
  const double flops = 2.0 * 2.0 * kSteps * (4.0 * kUnits) * (kInputs + kUnits);
  // The iteration count is final once the timing loop has ended, so this must follow
  // RunSideBySide.
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops * static_cast<double>(state.iterations()) * 1e-9, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BidirectionalLstm<float>)->UseManualTime();
BENCHMARK(BM_BidirectionalLstm<Fixed16<10>>)->UseManualTime();

}  // namespace

TRO_BENCHMARK_MAIN()
