// Cross-check of every float layer kind against independent references: seeded random models,
// written as model files (the builder's bytes, parsed back) and run by the network, against
// numpy in float64 (cross_check_numpy.py, written from each kind's definition) and, for the kinds
// that OpenCV's dnn module has, against OpenCV. The worst error of each kind, relative to
// max(1, |reference|), is printed in a table and held to a bound. The fast Hough layer has no
// independent reference here (neither numpy nor OpenCV's dnn has its dyadic line pattern); its
// tests check it against worked tables.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "convolution_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "test_pooling_support.h"
#include "opencv_dense.h"
#include "test-support/temp-dir.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::RandomValues;

// One model of one kind and what the library made of its input.
struct CrossCase {
  // Which test row the case belongs to: errors are collected per kind, and the worst file is
  // matched to the OpenCV results by this string.
  std::string kind;
  // Sizes and function codes as plain numbers, in the order each Cross function lists them. They
  // are written to the case file unnamed, so that order is part of the file's format.
  std::vector<int> geom, codes;
  // These reach numpy as flat lists. s holds the weights, and for a BLSTM also the biases and
  // start states; bias carries {alpha, beta} for the response norms; params is filled for
  // activations only.
  std::vector<float> s, bias, params, in, out;
  std::vector<float> theirs;  // OpenCV's output, when OpenCV has the kind
};

// Nine significant digits are enough to give back the same float when read, so numpy works on the
// values the network had. An empty vector gives an empty string, which leaves the field in the
// case file as a bare "codes=".
std::string CrossJoined(const std::vector<float>& v) {
  std::ostringstream out;
  out.precision(9);
  for (size_t i = 0; i < v.size(); ++i) out << (i ? "," : "") << v[i];
  return out.str();
}

// Goes through float, which is exact for integers up to 2^24; the sizes and codes here are far
// below that.
std::string CrossJoined(const std::vector<int>& v) { return CrossJoined(std::vector<float>(v.begin(), v.end())); }

// The model's network, configured from the model file's bytes, run on `in`.
std::vector<float> CrossRunModel(const nn_test::ModelMessage& model, const std::vector<float>& in) {
  // Going through bytes and back means the network sees what a model file would give it, not the
  // builder's own objects. The checks are EXPECT, as ASSERT cannot be used in a function that
  // returns a value; the test stops on HasFailure before it compares anything.
  pb::Recognizer parsed;
  EXPECT_TRUE(parsed.ParseFromString(model.Bytes()));
  Perceptron::MultiLayerPerceptron net;
  EXPECT_EQ(net.Configure(parsed, "/dev/null"), 0);
  std::vector<float> out;
  EXPECT_EQ(net.Simulate(in, &out, -1.0), 0);
  return out;
}

// Returns the model by value, so a caller can chain another Add, as CrossActivation does to put
// its function behind the identity layer.
nn_test::ModelMessage CrossOneLayer(const LayerMessage& layer) {
  return nn_test::ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, 1, 1, "a").Add(layer);
}

// ---- OpenCV --------------------------------------------------------------------------------------

cv::dnn::LayerParams CrossParams(const std::string& type) {
  // The type string is the name under which OpenCV registers the layer, so it must be spelt as
  // OpenCV spells it ("TanH", "AbsVal").
  cv::dnn::LayerParams params;
  params.name = "layer";
  params.type = type;
  return params;
}

// ---- cases ---------------------------------------------------------------------------------------

CrossCase CrossDense(std::mt19937& rng) {
  CrossCase c;
  // The two declarators are evaluated in order, so rows is drawn before cols; swapping them would
  // change every model drawn after this point.
  const int rows = std::uniform_int_distribution<int>(1, 16)(rng), cols = std::uniform_int_distribution<int>(1, 40)(rng);
  c.kind = "dense";
  c.geom = {rows, cols};
  c.s = RandomValues(rng, static_cast<size_t>(rows * cols), -1.0f, 1.0f);
  c.bias = RandomValues(rng, static_cast<size_t>(rows), -1.0f, 1.0f);
  c.in = RandomValues(rng, static_cast<size_t>(cols), -2.0f, 2.0f);
  c.out = CrossRunModel(CrossOneLayer(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(rows, cols, c.s).Bias(c.bias)),
                   c.in);
  cv::dnn::LayerParams p = CrossParams("InnerProduct");
  p.set("num_output", rows);
  p.set("bias_term", true);
  p.set("axis", 1);
  // A Mat built on a pointer only borrows the vector's memory; clone gives the blob its own copy,
  // independent of the case that is returned. Weights are rows x cols with one row per output, and
  // axis 1 keeps the leading 1 of the input shape as the batch.
  p.blobs = {cv::Mat(rows, cols, CV_32F, c.s.data()).clone(), cv::Mat(1, rows, CV_32F, c.bias.data()).clone()};
  c.theirs = nn_test::OpenCvSingleLayer(p, {1, cols}, c.in);
  return c;
}

// One activation to test: the enum value goes into the model, while code is the number handed to
// numpy as the case's geometry. Inputs are drawn between low and high.
struct CrossActivationKind {
  const char* name;
  LayerProto::NeuronFunctionType model;
  int code;
  float low, high;
  const char* opencv;  // null when OpenCV's dnn has no such layer
};

// LOG draws from 0.05 up, since the logarithm needs a positive argument. Each name becomes its own
// kind ("activation-LOG"), so each entry adds a row to the printed table and one to the count
// expected at the end of the test.
constexpr CrossActivationKind kCrossActivations[] = {
    {"TANH", LayerProto::TANH, 0, -4, 4, "TanH"},           {"TANHZ", LayerProto::TANHZ, 1, -4, 4, nullptr},
    {"IDENTITY", LayerProto::IDENTITY, 2, -4, 4, nullptr},  {"EXP", LayerProto::EXP, 3, -4, 4, "Exp"},
    {"LOG", LayerProto::LOG, 4, 0.05f, 8, "Log"},           {"SIGMOID", LayerProto::SIGMOID, 5, -6, 6, "Sigmoid"},
    {"RBF", LayerProto::RBF, 6, -3, 3, nullptr},            {"RELU", LayerProto::RELU, 7, -4, 4, "ReLU"},
    {"SOFTMAX", LayerProto::SOFTMAX, 8, -4, 4, "Softmax"},  {"BRELU", LayerProto::BRELU, 9, -2, 2, nullptr},
    {"SYMRELU", LayerProto::SYMRELU, 11, -2, 2, nullptr},   {"RATIO", LayerProto::RATIO, 12, -3, 3, nullptr},
    {"ABS", LayerProto::ABS, 13, -4, 4, "AbsVal"},
};

// An identity dense layer in front (exact: one product by 1 and zeros), since an activation
// layer alone has no size of its own for the network to start from.
CrossCase CrossActivation(std::mt19937& rng, const CrossActivationKind& a) {
  CrossCase c;
  const int n = std::uniform_int_distribution<int>(1, 24)(rng);
  c.kind = std::string("activation-") + a.name;
  c.geom = {a.code};
  // Code 12 gets its own a and b. All three constants are set in the model for each function, so
  // numpy needs them in params in this order: a, b, alpha.
  const float ka = a.code == 12 ? 3.0f : 1.5f, kb = a.code == 12 ? 0.5f : -0.25f, alpha = 1.5f;
  c.params = {ka, kb, alpha, -1.0f};
  c.in = RandomValues(rng, static_cast<size_t>(n), a.low, a.high);
  std::vector<float> eye(static_cast<size_t>(n * n), 0.0f);
  // The diagonal of a row-major n x n table: for n = 3 the ones land at 0, 4 and 8.
  for (int i = 0; i < n; ++i) eye[static_cast<size_t>(i * n + i)] = 1.0f;
  LayerMessage f("f", LayerProto::Neuron);
  f.Function(a.model);
  f.mutable_message().set_alpha(alpha);
  f.mutable_message().set_a(ka);
  f.mutable_message().set_b(kb);
  c.out = CrossRunModel(CrossOneLayer(LayerMessage("eye", LayerProto::FullyConnected)
                                .FloatWeights(n, n, eye)
                                .Bias(std::vector<float>(static_cast<size_t>(n), 0.0f)))
                       .Add(f),
                   c.in);
  if (a.opencv != nullptr) {
    cv::dnn::LayerParams p = CrossParams(a.opencv);
    // OpenCV's softmax has no scale factor, so alpha is multiplied into a copy of the input: with
    // alpha 1.5 an input of 2 goes in as 3. c.in stays unscaled, as numpy gets alpha separately.
    if (a.code == 8) {
      p.set("axis", 1);
      std::vector<float> scaled = c.in;
      for (float& v : scaled) v *= alpha;
      c.theirs = nn_test::OpenCvSingleLayer(p, {1, n}, scaled);
    } else {
      c.theirs = nn_test::OpenCvSingleLayer(p, {1, n}, c.in);
    }
  }
  return c;
}

nn_test::ConvGeometry CrossRandomGeometry(std::mt19937& rng) {
  // Each pick takes from the shared generator, so the order of the calls below is part of what the
  // seed reproduces.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  nn_test::ConvGeometry g;
  g.groups = pick(1, 2);
  // A multiple of the group count, so that the channels split evenly: two groups give 2 or 4
  // channels.
  g.channels = g.groups * pick(1, 2);
  g.filters = pick(1, 3);
  g.fw = pick(1, 3);
  g.fh = pick(1, 3);
  // The map is at least as wide as the filter, so there is at least one position even without
  // padding: width 3, filter 3 and stride 2 give floor(0 / 2) + 1 = 1.
  g.width = pick(g.fw, 9);
  g.height = pick(g.fh, 9);
  g.sx = pick(1, 2);
  g.sy = pick(1, 2);
  g.px = pick(0, 1);
  g.py = pick(0, 1);
  return g;
}

std::vector<int> CrossGeom(const nn_test::ConvGeometry& g) {
  // Eleven numbers; CrossLocal appends its four block numbers behind them, so anything new added
  // here would shift those as well.
  return {g.channels, g.filters, g.groups, g.width, g.height, g.fw, g.fh, g.sx, g.sy, g.px, g.py};
}

CrossCase CrossConvolution(std::mt19937& rng) {
  CrossCase c;
  const nn_test::ConvGeometry g = CrossRandomGeometry(rng);
  c.kind = "convolution";
  c.geom = CrossGeom(g);
  // k() weights for each of the O() outputs, and one bias per output; the same filter serves all
  // positions, unlike in CrossLocal.
  c.s = RandomValues(rng, static_cast<size_t>(g.k() * g.O()), -1.0f, 1.0f);
  c.bias = RandomValues(rng, static_cast<size_t>(g.O()), -1.0f, 1.0f);
  c.in = RandomValues(rng, static_cast<size_t>(g.channels * g.width * g.height), -2.0f, 2.0f);
  c.out = CrossRunModel(CrossOneLayer(nn_test::ConvMessage(g, LayerProto::Convolution, g.O(), c.s, c.bias)), c.in);
  // OpenCV counts floor((n + 2p - f) / s) + 1 positions, which equals ceil((n + 2p - f + 1) / s).
  c.theirs = nn_test::OpenCvConvolution(g, c.s, c.bias, c.in, g.width, g.height);
  return c;
}

CrossCase CrossLocal(std::mt19937& rng) {
  CrossCase c;
  nn_test::ConvGeometry g = CrossRandomGeometry(rng);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  g.bx = pick(1, 2);
  g.by = pick(1, 2);
  g.ux = pick(1, 2);
  g.uy = pick(1, 2);
  // The weight table has a set of columns for each block, so it grows with Blocks(). Weights count
  // R() per block while biases count O() per block; the two must not be exchanged. OpenCV's result
  // stays empty, which leaves this kind to numpy alone.
  const int columns = g.Blocks() * g.R();
  c.kind = "local";
  c.geom = CrossGeom(g);
  c.geom.insert(c.geom.end(), {g.bx, g.by, g.ux, g.uy});
  c.s = RandomValues(rng, static_cast<size_t>(g.k() * columns), -1.0f, 1.0f);
  c.bias = RandomValues(rng, static_cast<size_t>(g.Blocks() * g.O()), -1.0f, 1.0f);
  c.in = RandomValues(rng, static_cast<size_t>(g.channels * g.width * g.height), -2.0f, 2.0f);
  c.out = CrossRunModel(CrossOneLayer(nn_test::ConvMessage(g, LayerProto::Local, columns, c.s, c.bias)), c.in);
  return c;
}

CrossCase CrossPooling(std::mt19937& rng) {
  CrossCase c;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  pool_test::PoolGeometry g{};
  // 1 is average, 2 maximum and 3 minimum, as the kind names below spell out.
  g.kind = pick(1, 3);
  g.padding_mode = pick(0, 1);
  g.channels = pick(1, 3);
  // Minimum pooling answers 0 below 5 x 5 windows: larger maps and windows for it.
  g.win_w = g.kind == 3 ? pick(4, 6) : pick(1, 4);
  g.win_h = g.kind == 3 ? pick(4, 6) : pick(1, 4);
  // A map no smaller than the window leaves room for at least one full window.
  g.in_w = pick(g.win_w, 11);
  g.in_h = pick(g.win_h, 11);
  // Strides up to the window: no window lies wholly beyond the map.
  g.stride_w = pick(1, std::min(3, g.win_w));
  g.stride_h = pick(1, std::min(3, g.win_h));
  // Padding stays below the window size, so a window at the border still covers some of the map: a
  // window of 4 is padded by at most 3.
  g.pad_w = pick(0, g.win_w - 1);
  g.pad_h = pick(0, g.win_h - 1);
  c.kind = g.kind == 1 ? "pooling-AVG" : g.kind == 2 ? "pooling-MAX" : "pooling-MIN";
  c.geom = {g.channels, g.in_w, g.in_h, g.win_w, g.win_h, g.stride_w, g.stride_h, g.pad_w, g.pad_h, g.kind,
            g.padding_mode};
  c.in = RandomValues(rng, static_cast<size_t>(g.channels * g.in_w * g.in_h), -5.0f, 5.0f);
  c.out = CrossRunModel(CrossOneLayer(pool_test::PoolingMessage(g)), c.in);
  // Only average and maximum in padding mode 0 go to OpenCV, so the second count in the printed
  // table is smaller than the first for pooling.
  if (g.kind != 3 && g.padding_mode == 0) c.theirs = pool_test::OpenCvPooling(g, c.in);
  return c;
}

CrossCase CrossResponseNorm(std::mt19937& rng, bool across) {
  CrossCase c;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // 2 * {0, 1, 2} + 1 gives windows of 1, 3 or 5: odd, so that each has a centre element.
  const int ch = pick(1, 6), w = pick(1, 8), h = pick(1, 8), window = 2 * pick(0, 2) + 1;
  // Across maps the window runs over channels; its size is passed as the height and the width is
  // fixed at 1.
  const int ww = across ? 1 : window, wh = window;
  const float alpha = std::uniform_real_distribution<float>(0.01f, 2.0f)(rng);
  const float beta = std::uniform_real_distribution<float>(0.1f, 1.5f)(rng);
  c.kind = across ? "response-norm-maps" : "response-norm";
  c.geom = across ? std::vector<int>{ch, w, h, wh} : std::vector<int>{ch, w, h, ww, wh};
  // The layer takes alpha and beta through its bias field, in this order, so the case hands them
  // to numpy the same way.
  c.bias = {alpha, beta};
  c.in = RandomValues(rng, static_cast<size_t>(ch * w * h), -3.0f, 3.0f);
  c.out = CrossRunModel(CrossOneLayer(LayerMessage("rn", across ? LayerProto::ResponseNormalizationAcrossMaps
                                                      : LayerProto::ResponseNormalization)
                                .Channels(ch)
                                .Dim(w, h)
                                .Window(ww, wh)
                                .Bias(c.bias)),
                   c.in);
  cv::dnn::LayerParams p = CrossParams("LRN");
  p.set("local_size", window);
  p.set("alpha", alpha);
  p.set("beta", beta);
  // With bias 1 and norm_by_size, OpenCV divides by (1 + alpha / N * sum of squares) ^ beta, where
  // N is the number of elements in the window: for a window of 3 that is 3 across channels and 9
  // within one.
  p.set("bias", 1.0);
  p.set("norm_by_size", true);
  p.set("norm_region", across ? "ACROSS_CHANNELS" : "WITHIN_CHANNEL");
  c.theirs = nn_test::OpenCvSingleLayer(p, {1, ch, h, w}, c.in);
  return c;
}

CrossCase CrossBlstm(std::mt19937& rng, bool standard) {
  CrossCase c;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int steps = pick(1, 6), ni = pick(1, 4);
  // A standard case has no peephole weights and, because of the short circuit, makes no draw for
  // them.
  const bool peephole = !standard && pick(0, 1) == 1;
  const char* words[] = {"tanh", "identity", "sigmoid"};
  const int word_codes[] = {0, 2, 5};
  c.kind = "blstm";
  // Builds one direction and, as a side effect, appends its codes and weights to the case, so
  // calling it twice lays the two directions one behind the other.
  auto direction = [&](bool backwards) {
    nn_test::DirectionTable d;
    d.name = backwards ? "b" : "f";
    d.sequence_length = steps;
    d.num_inputs = ni;
    d.num_units = pick(1, 4);
    d.backwards = backwards;
    const int nu = d.num_units;
    nn_test::GateTable* gates[] = {&d.in_gate, &d.forget_gate, &d.cell_gate, &d.out_gate};
    for (int i = 0; i < 4; ++i) {
      nn_test::GateTable& g = *gates[i];
      g.inputs = ni;
      g.units = nu;
      g.w_in = RandomValues(rng, static_cast<size_t>(ni * nu), -1.0f, 1.0f);
      g.w_hid = RandomValues(rng, static_cast<size_t>(nu * nu), -1.0f, 1.0f);
      g.b = RandomValues(rng, static_cast<size_t>(nu), -0.5f, 0.5f);
      if (peephole) g.w_cell = RandomValues(rng, static_cast<size_t>(nu), -1.0f, 1.0f);
      // Standard means tanh for the cell gate (i == 2) and sigmoid for the other three, the form
      // that OpenCV's LSTM computes; otherwise the function is drawn at random.
      const int w = standard ? (i == 2 ? 0 : 2) : pick(0, 2);
      g.nonlinearity = words[w];
      c.codes.push_back(word_codes[w]);
      // Layout per gate: input weights, hidden weights, biases, then peephole weights if present;
      // the two start states follow the fourth gate. With 2 inputs, 3 units and no peepholes a
      // gate takes 6 + 9 + 3 = 18 values and a direction 4 * 18 + 6 = 78.
      for (const auto* part : {&g.w_in, &g.w_hid, &g.b}) c.s.insert(c.s.end(), part->begin(), part->end());
      if (peephole) c.s.insert(c.s.end(), g.w_cell->begin(), g.w_cell->end());
    }
    d.cell_init = RandomValues(rng, static_cast<size_t>(nu), -0.5f, 0.5f);
    d.hid_init = RandomValues(rng, static_cast<size_t>(nu), -0.5f, 0.5f);
    const int w = standard ? 0 : pick(0, 2);
    d.nonlinearity_out = words[w];
    // The fifth code of the direction, after its four gates; a standard direction gives 5, 5, 0,
    // 5, 0.
    c.codes.push_back(word_codes[w]);
    c.s.insert(c.s.end(), d.cell_init.begin(), d.cell_init.end());
    c.s.insert(c.s.end(), d.hid_init.begin(), d.hid_init.end());
    return d;
  };
  // Forward must come first: the declarators run in order, and both c.codes and c.s are laid out
  // by that order.
  const nn_test::DirectionTable forward = direction(false), backward = direction(true);
  c.geom = {steps, ni, forward.num_units, backward.num_units, 0, 1, peephole ? 1 : 0};
  c.in = RandomValues(rng, static_cast<size_t>(steps * ni), -2.0f, 2.0f);
  c.out = CrossRunModel(CrossOneLayer(nn_test::BlstmLayer(forward, backward)), c.in);
  if (standard) {
    const std::vector<float> f = nn_test::OpenCvLstm(forward, c.in), b = nn_test::OpenCvLstm(backward, c.in);
    EXPECT_EQ(f.size(), static_cast<size_t>(steps * forward.num_units));
    EXPECT_EQ(b.size(), static_cast<size_t>(steps * backward.num_units));
    // The slices below would run past the end of a result that is too short. The EXPECTs above
    // have already recorded the failure, so the test still stops.
    if (f.size() != static_cast<size_t>(steps * forward.num_units) ||
        b.size() != static_cast<size_t>(steps * backward.num_units))
      return c;
    // OpenCV runs each direction alone, so the outputs are joined step by step, forward units
    // before backward ones. With 2 forward and 3 backward units, step 1 takes f[2..3] and b[3..5].
    for (int t = 0; t < steps; ++t) {
      c.theirs.insert(c.theirs.end(), f.begin() + t * forward.num_units, f.begin() + (t + 1) * forward.num_units);
      c.theirs.insert(c.theirs.end(), b.begin() + t * backward.num_units, b.begin() + (t + 1) * backward.num_units);
    }
  }
  return c;
}

double CrossWorstError(const std::vector<float>& ours, const std::vector<float>& theirs) {
  // Infinity is above any bound, so a wrong output size fails the same check as a wrong value.
  if (ours.size() != theirs.size()) return INFINITY;
  double worst = 0.0;
  for (size_t i = 0; i < ours.size(); ++i)
    worst = std::max(worst, std::fabs(double{ours[i]} - theirs[i]) / std::max(1.0, std::fabs(double{theirs[i]})));
  return worst;
}

TEST(CrossCheck, EveryLayerKindAgainstNumpyAndOpenCv) {
  // One fixed seed feeds all cases in turn, so a run can be repeated; an extra draw anywhere
  // changes all the cases after it.
  std::mt19937 rng(2026);
  std::vector<CrossCase> cases;
  constexpr int kPerKind = 24;
  for (int i = 0; i < kPerKind; ++i) {
    cases.push_back(CrossDense(rng));
    for (const CrossActivationKind& a : kCrossActivations) cases.push_back(CrossActivation(rng, a));
    cases.push_back(CrossConvolution(rng));
    cases.push_back(CrossLocal(rng));
    cases.push_back(CrossPooling(rng));
    cases.push_back(CrossResponseNorm(rng, false));
    cases.push_back(CrossResponseNorm(rng, true));
    // Every second BLSTM is a standard one, so 12 of the 24 are also compared with OpenCV.
    cases.push_back(CrossBlstm(rng, i % 2 == 0));
  }
  // A model that failed to configure or run has no usable output, and comparing it would only bury
  // the first failure.
  if (HasFailure()) return;

  // OpenCV, where it has the kind.
  std::map<std::string, std::pair<int, double>> opencv;
  for (const CrossCase& c : cases) {
    if (c.theirs.empty()) continue;
    // The first case of a kind creates its entry as {0, 0.0}, from which the count and the maximum
    // start.
    auto& [count, worst] = opencv[c.kind];
    ++count;
    worst = std::max(worst, CrossWorstError(c.out, c.theirs));
  }

  // numpy.
  tro_test::TempDir temp;
  {
    // The inner block closes the file, and so flushes it, before the script is started.
    std::ofstream file(temp.file("cases.txt"));
    for (const CrossCase& c : cases) {
      // One line per case: spaces separate the fields and commas the values, so neither a kind nor
      // a list may contain a space.
      file << c.kind << " geom=" << CrossJoined(c.geom) << " codes=" << CrossJoined(c.codes) << " s=" << CrossJoined(c.s)
           << " bias=" << CrossJoined(c.bias) << " params=" << CrossJoined(c.params) << " in=" << CrossJoined(c.in)
           << " out=" << CrossJoined(c.out) << "\n";
    }
  }
  const char* source_dir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(source_dir ? source_dir : ".") + "/test/cross_check_numpy.py";
  const int status = std::system(
      ("/usr/bin/python3 " + script + " " + temp.file("cases.txt") + " " + temp.file("worst.txt")).c_str());
  // The script signals a missing numpy by exit code 77. WEXITSTATUS has a meaning only after a
  // normal exit, hence the WIFEXITED in front. The bounds below are checked only when the script
  // has run.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no numpy for /usr/bin/python3";
  ASSERT_EQ(status, 0);
  std::ifstream worst_file(temp.file("worst.txt"));
  std::string kind;
  int count = 0;
  double worst = 0.0;
  std::printf("%-22s %6s %12s %8s %12s\n", "kind", "cases", "numpy", "cases", "OpenCV dnn");
  int kinds = 0;
  // Each line holds a kind, its case count and its worst error, separated by white space; the loop
  // ends when no full triple can be read.
  while (worst_file >> kind >> count >> worst) {
    ++kinds;
    const auto theirs = opencv.find(kind);
    if (theirs == opencv.end()) {
      std::printf("%-22s %6d %12.3e %8s %12s\n", kind.c_str(), count, worst, "-", "-");
    } else {
      std::printf("%-22s %6d %12.3e %8d %12.3e\n", kind.c_str(), count, worst, theirs->second.first,
                  theirs->second.second);
      // OpenCV computes in float32 with its own rounding, so its bound is ten times wider than the
      // one for the float64 reference.
      EXPECT_LT(theirs->second.second, 1e-4) << kind << " against OpenCV";
    }
    EXPECT_LT(worst, 1e-5) << kind << " against numpy";
  }
  // Nine kinds besides the activations: dense, convolution, local, three poolings, two response
  // norms and BLSTM, so 22 with the 13 activations. This catches a script that drops a kind. The
  // pooling kinds are drawn at random, so another seed or far fewer cases could leave one out.
  EXPECT_EQ(kinds, 9 + static_cast<int>(std::size(kCrossActivations)));
}

}  // namespace
