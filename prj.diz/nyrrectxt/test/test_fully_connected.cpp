// Configure of the fully connected layer for every numeric type, and the float forward pass: the
// worked example, the record rules, and a one-layer OpenCV dnn InnerProduct net on random layers.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "activation_support.h"
#include "model_builder.h"
#include "nyrrectxt/src/layer_fully_connected.h"
#include "opencv_dense.h"
#include "test-support/page-faults.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::RawOf;
using Perceptron::AbstractLayer;
using Info = DizRecogLayerInfo::AdditionalInfo;

// The layer's stored matrices as raw values, read through one interface for every type.
struct Stored {
  Eigen::Index rows, cols;
  std::vector<double> weights;  // column-major storage
  std::vector<double> bias;
};

// One row per numeric type. The captureless lambdas behind make and stored hide the template
// argument, so the tests can loop over types that share only AbstractLayer.
struct DenseType {
  const char* name;
  int n;            // Fixed16 fraction bits, 0 for float, -1 for fixed8_32
  bool transposed;  // P x O storage
  std::unique_ptr<AbstractLayer> (*make)();
  Stored (*stored)(const AbstractLayer&);
};

// Builds the row for T. The caller passes n to match T, since nothing here derives the fraction
// bits from the type.
template <class T>
DenseType DenseTypeOf(const char* name, int n) {
  // Float is the only type that keeps the outputs x inputs layout; every other one is expected in
  // the transposed, padded form.
  return {name, n, !std::is_same_v<T, float>,
          [] { return std::unique_ptr<AbstractLayer>(new Perceptron::LayerFullyConnected<T>); },
          [](const AbstractLayer& l) {
            // The cast is unchecked, so stored may only be given a layer that came from the make
            // of the same row.
            const auto& fc = static_cast<const Perceptron::LayerFullyConnected<T>&>(l);
            Stored s{fc.weights.rows(), fc.weights.cols(), {}, {}};
            for (Eigen::Index i = 0; i < fc.weights.size(); ++i) s.weights.push_back(RawOf(fc.weights.data()[i]));
            for (Eigen::Index i = 0; i < fc.bias.size(); ++i) s.bias.push_back(RawOf(fc.bias(i)));
            return s;
          }};
}

// The order matters: BiasConversionsAndApplyRange picks Fixed16<7> as element 1 and fixed8_32 as
// element 6, so a new type belongs at the end or those indices must move too.
const DenseType kDenseTypes[] = {
    DenseTypeOf<float>("float", 0),           DenseTypeOf<Fixed16<7>>("Fixed16<7>", 7),    DenseTypeOf<Fixed16<8>>("Fixed16<8>", 8),
    DenseTypeOf<Fixed16<9>>("Fixed16<9>", 9), DenseTypeOf<Fixed16<10>>("Fixed16<10>", 10), DenseTypeOf<Fixed16<11>>("Fixed16<11>", 11),
    DenseTypeOf<fixed8_32>("fixed8_32", -1)};

// The raw value Configure should store for v. Fixed16 scales by 2^n and cuts towards zero, so
// -1.25 with n = 7 becomes -160; fixed8_32 drops the fraction, so -1.25 becomes -1. Nothing
// saturates here, so it suits only values that fit the type.
double StoredValue(const DenseType& t, double v) {
  if (t.n > 0) return std::trunc(v * (1 << t.n));
  if (t.n < 0) return std::trunc(v);
  return v;
}

// Weights run row after row, one row per output, and cycle through quarter steps from -1.5 to 1.5;
// with seed 1 the first two are -1.25 and 0.5. Biases cycle through -2 to 2. Quarter steps are
// exact in every Fixed16 type used, so only fixed8_32 loses fractions.
LayerMessage DenseMessage(int outputs, int inputs, unsigned seed = 1) {
  std::vector<float> w;
  std::vector<float> b;
  for (int i = 0; i < outputs * inputs; ++i)
    w.push_back(static_cast<float>((i * 7 + static_cast<int>(seed)) % 13) / 4.0f - 1.5f);
  for (int o = 0; o < outputs; ++o) b.push_back(static_cast<float>(o % 5) - 2.0f);
  return LayerMessage("fc1", LayerProto::FullyConnected).FloatWeights(outputs, inputs, w).Bias(b);
}

TEST(FullyConnectedConfigure, ShapesAndLayoutsOfEveryType) {
  // padded is inputs rounded up to a multiple of 8, which gives 16 for 10 and 24 for 17 but leaves
  // 8 alone. The last shape shows that a layer with no outputs and no inputs is accepted.
  const struct { int outputs, inputs, padded; } kShapes[] = {{3, 10, 16}, {2, 8, 8}, {1, 1, 8}, {4, 17, 24}, {0, 0, 0}};
  for (const DenseType& t : kDenseTypes)
    for (const auto& s : kShapes) {
      const LayerMessage m = DenseMessage(s.outputs, s.inputs);
      const auto layer = t.make();
      // The counter is global and keeps its count across types, shapes and other tests, so only
      // the difference around one call means something.
      const int64_t before = Perceptron::gsw_MLP_FC_Configure.activations.load();
      ASSERT_EQ(layer->Configure(m, "ignored"), 0) << t.name;
      EXPECT_EQ(Perceptron::gsw_MLP_FC_Configure.activations.load() - before, 1);
      EXPECT_EQ(layer->name, "fc1");
      EXPECT_EQ(layer->inputWidth, s.inputs) << t.name;
      EXPECT_EQ(layer->outputWidth, s.outputs) << t.name;
      for (int32_t one : {layer->inputHeight, layer->outputHeight, layer->inputChannels, layer->outputChannels})
        EXPECT_EQ(one, 1) << t.name;
      // The message sets no apply range, and -1 is what an absent bound reads as.
      EXPECT_EQ(layer->applyStart, -1);
      EXPECT_EQ(layer->applyEnd, -1);
      const Stored st = t.stored(*layer);
      const auto& values = m.message().weights();
      if (!t.transposed) {
        ASSERT_EQ(st.rows, s.outputs);
        ASSERT_EQ(st.cols, s.inputs);
        // The message is row-major and the storage column-major: with 3 outputs and 10 inputs,
        // output 1 and input 2 sit at 12 in the message and at 7 in the layer.
        for (int o = 0; o < s.outputs; ++o)
          for (int k = 0; k < s.inputs; ++k) EXPECT_EQ(st.weights[o + k * s.outputs], values.Get(o * s.inputs + k));
      } else {
        ASSERT_EQ(st.rows, s.padded) << t.name;
        ASSERT_EQ(st.cols, s.outputs) << t.name;
        for (int o = 0; o < s.outputs; ++o)
          for (int r = 0; r < s.padded; ++r) {
            // Each output owns one column of padded rows. With 10 inputs, rows 10 to 15 must hold
            // zero, because the forward pass works on whole blocks of eight and anything else
            // there could add to the sum.
            const double expected = r < s.inputs ? StoredValue(t, values.Get(o * s.inputs + r)) : 0.0;
            EXPECT_EQ(st.weights[r + o * s.padded], expected) << t.name << " output " << o << " row " << r;
          }
      }
      ASSERT_EQ(st.bias.size(), static_cast<size_t>(s.outputs));
      for (int o = 0; o < s.outputs; ++o) EXPECT_EQ(st.bias[o], StoredValue(t, m.message().bias(o))) << t.name;
    }
}

TEST(FullyConnectedConfigure, BiasConversionsAndApplyRange) {
  // The weights are zero because only the bias matters here. 2.9 and -2.9 tell cutting towards
  // zero (2 and -2) from rounding (3 and -3) and from flooring (2 and -3).
  LayerMessage m = LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(2, 1, {0, 0}).Bias({2.9f, -2.9f});
  // Only the start is set, which shows that the two bounds are read independently: the end keeps
  // its -1.
  m.mutable_message().set_applystart(5);
  const auto integer = kDenseTypes[6].make();
  ASSERT_EQ(integer->Configure(m, ""), 0);
  EXPECT_EQ(kDenseTypes[6].stored(*integer).bias, (std::vector<double>{2, -2}));
  EXPECT_EQ(integer->applyStart, 5);
  EXPECT_EQ(integer->applyEnd, -1);

  const auto q7 = kDenseTypes[1].make();
  // 300 x 128 = 38400 lies above the int16 limit, so the stored bias is clamped to 32767 and the
  // overflow is reported on stderr. The capture has to start before Configure to catch that line.
  testing::internal::CaptureStderr();
  ASSERT_EQ(q7->Configure(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(1, 1, {0}).Bias({300.0f}), ""),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Overflow in initialization.\n");
  EXPECT_EQ(kDenseTypes[1].stored(*q7).bias, std::vector<double>{32767});
}

TEST(FullyConnectedConfigure, Refusals) {
  // Every case takes a fresh layer, since a refused Configure can leave some members set and would
  // blur the next check.
  for (const DenseType& t : kDenseTypes) {
    // No name: nothing changes, nothing printed.
    const auto unnamed = t.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(unnamed->Configure(DenseMessage(2, 3).WithoutName(), ""), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(unnamed->name, "");
    EXPECT_TRUE(t.stored(*unnamed).bias.empty());

    // Three bias values for two rows: the message, -1, shape members as they were.
    const auto inconsistent = t.make();
    testing::internal::CaptureStderr();
    EXPECT_EQ(inconsistent->Configure(DenseMessage(2, 3).Bias({1, 2, 3}), ""), -1) << t.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Inconsistent layer: fc1\n");
    EXPECT_EQ(inconsistent->name, "fc1");
    EXPECT_EQ(inconsistent->inputWidth, 0);
    EXPECT_EQ(inconsistent->outputWidth, 0);
    // All three values are kept, so the bias is filled before the sizes are compared. A refused
    // layer is therefore not back in its initial state.
    EXPECT_EQ(t.stored(*inconsistent).bias.size(), 3u);

    // A failing weight fill passes its status on, with the name and the bias already set.
    LayerMessage packed_empty = LayerMessage("fc2", LayerProto::FullyConnected);
    packed_empty.mutable_message().set_packedweights("");
    const auto empty = t.make();
    EXPECT_EQ(empty->Configure(packed_empty, ""), -1) << t.name;
    EXPECT_EQ(empty->name, "fc2");
    EXPECT_EQ(empty->inputWidth, 0);
    LayerMessage negative = DenseMessage(2, 3);
    // The six weight values stay in the message; only the declared height turns negative.
    negative.mutable_message().mutable_weightsshape()->set_height(-2);
    EXPECT_EQ(t.make()->Configure(negative, ""), -1) << t.name;
  }
}

// The -9 outputs and the scale of 0.75 are markers: they show whether Apply wrote a field, left it
// alone or reset it. The element count the layer checks is width x height x channels.
Info DenseInputRecord(int width, int height, int channels) {
  Info info{};
  info.inputWidth = width;
  info.inputHeight = height;
  info.inputChannels = channels;
  info.outputWidth = info.outputHeight = info.outputChannels = -9;
  info.scale = 0.75f;
  return info;
}

TEST(FullyConnectedFloat, WorkedExampleAndRecordRules) {
  Perceptron::LayerFullyConnected<float> layer;
  ASSERT_EQ(
      layer.Configure(
          LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(2, 3, {1, 2, 3, 4, 5, 6}).Bias({0.5f, -1.0f}),
          ""),
      0);
  std::vector<float> in = {1, 0, -1}, out = {9, 9};
  // Any shape of three elements; the output is always 2 x 1 x 1.
  Info info = DenseInputRecord(1, 3, 1);
  const int64_t before = Perceptron::gsw_MLP_FC_Apply.activations.load();
  ASSERT_EQ(layer.Apply(in.data(), out.data(), nullptr, &info, 0.0), 0);
  EXPECT_EQ(Perceptron::gsw_MLP_FC_Apply.activations.load() - before, 1);
  // Row one gives 1 - 3 + 0.5 = -1.5 and row two 4 - 6 - 1 = -3. The starting nines would show an
  // output that was not written.
  EXPECT_EQ(out, (std::vector<float>{-1.5f, -3.0f}));
  EXPECT_EQ(info.outputWidth, 2);
  EXPECT_EQ(info.outputHeight, 1);
  EXPECT_EQ(info.outputChannels, 1);
  EXPECT_EQ(info.scale, 0.75f);

  // Four inputs, or missing pointers: -1 and the record and output untouched.
  const struct {
    const char* what;
    Info info;
    bool null_in, null_out, null_info;
  } kRefusals[] = {{"four inputs", DenseInputRecord(4, 1, 1), false, false, false},
                   {"two inputs", DenseInputRecord(1, 1, 2), false, false, false},
                   {"no input", DenseInputRecord(3, 1, 1), true, false, false},
                   {"no output", DenseInputRecord(3, 1, 1), false, true, false},
                   {"no record", DenseInputRecord(3, 1, 1), false, false, true}};
  for (const auto& r : kRefusals) {
    // Each case works on its own copy so that r.info stays as the reference for the byte
    // comparison. In the "no record" case the copy is never handed over, so that comparison holds
    // by itself.
    Info record = r.info;
    std::vector<float> untouched = {9, 9};
    EXPECT_EQ(layer.Apply(r.null_in ? nullptr : in.data(), r.null_out ? nullptr : untouched.data(), nullptr,
                          r.null_info ? nullptr : &record, 0.0),
              -1)
        << r.what;
    EXPECT_EQ(std::memcmp(&record, &r.info, sizeof record), 0) << r.what;
    EXPECT_EQ(untouched, (std::vector<float>{9, 9})) << r.what;
  }
}

// The product's blocks of 64 and 8 outputs against each output's own chain of fused
// multiply-adds in input order plus its bias, to the bit, on both sides of every block width.
TEST(FullyConnectedFloat, VectorBlocksGiveTheBitsOfOneChainPerOutput) {
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> values(-3.0f, 3.0f);
  // 77 runs through a block of 64, one of 8 and five single outputs; 136 takes two blocks of 64
  // and one of 8.
  for (const ptrdiff_t outputs : {1, 7, 8, 9, 63, 64, 65, 77, 136})
    for (const ptrdiff_t inputs : {1, 3, 17}) {
      // FloatProduct is called directly, so w is in the layer's column-major order, not the row
      // order of a message. The random fill needs no reordering, but the reference below must
      // index with o + k * outputs.
      std::vector<float> w(static_cast<size_t>(outputs * inputs)), x(static_cast<size_t>(inputs)),
          b(static_cast<size_t>(outputs)), out(static_cast<size_t>(outputs), -9.0f);
      for (float& v : w) v = values(rng);
      for (float& v : x) v = values(rng);
      for (float& v : b) v = values(rng);
      Perceptron::dense::FloatProduct(w.data(), outputs, inputs, x.data(), b.data(), out.data());
      for (ptrdiff_t o = 0; o < outputs; ++o) {
        // fmaf rounds once per step, where a separate multiply and add would round twice and could
        // differ in the last bit. The bias comes in by a plain addition at the end; starting the
        // chain from it would also change the rounding.
        float sum = 0.0f;
        for (ptrdiff_t k = 0; k < inputs; ++k)
          sum = std::fmaf(w[static_cast<size_t>(o + k * outputs)], x[static_cast<size_t>(k)], sum);
        const float expected = sum + b[static_cast<size_t>(o)];
        // Comparing bit patterns is stricter than ==, which treats 0.0 and -0.0 as equal.
        ASSERT_EQ(std::bit_cast<uint32_t>(out[static_cast<size_t>(o)]), std::bit_cast<uint32_t>(expected))
            << outputs << " x " << inputs << ", output " << o;
      }
    }
}

// Runs one input vector through a net that holds a single inner product layer, with the weights
// given row after row as in the layer message.
std::vector<float> InnerProduct(const std::vector<float>& w, const std::vector<float>& b, int outputs, int inputs,
                                const std::vector<float>& x) {
  cv::dnn::Net net = nn_test::OpenCvSequence({nn_test::OpenCvInnerProduct("ip", w, b, outputs, inputs)});
  // The Mat header only borrows x, and its constructor wants a non-const pointer. The clone gives
  // the net a buffer of its own, so the caller's vector is neither written nor referred to later.
  net.setInput(cv::Mat(1, inputs, CV_32F, const_cast<float*>(x.data())).clone());
  const cv::Mat out = net.forward();
  // Pointers do not convert to float, so the braces choose the iterator-range constructor and copy
  // the values out of the Mat.
  return {out.ptr<float>(), out.ptr<float>() + outputs};
}

TEST(FullyConnectedFloat, MatchesOpenCvInnerProduct) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  const int kOutputs[] = {1, 7, 8, 9, 63, 64, 65, 130};
  const int kInputs[] = {1, 13, 100};
  for (int outputs : kOutputs)
    for (int inputs : kInputs) {
      std::vector<float> w(static_cast<size_t>(outputs * inputs)), b(static_cast<size_t>(outputs)),
          x(static_cast<size_t>(inputs));
      for (float& v : w) v = d(rng);
      for (float& v : b) v = d(rng);
      for (float& v : x) v = d(rng);
      Perceptron::LayerFullyConnected<float> layer;
      ASSERT_EQ(
          layer.Configure(LayerMessage("fc", LayerProto::FullyConnected).FloatWeights(outputs, inputs, w).Bias(b), ""),
          0);
      std::vector<float> ours(static_cast<size_t>(outputs));
      Info info = DenseInputRecord(inputs, 1, 1);
      ASSERT_EQ(layer.Apply(x.data(), ours.data(), nullptr, &info, 0.0), 0);
      const std::vector<float> theirs = InnerProduct(w, b, outputs, inputs, x);
      for (int o = 0; o < outputs; ++o) {
        // Rounding error follows the size of the terms, not of the result, which may cancel to
        // almost nothing. The tolerance therefore grows with the sum of the absolute products: a
        // sum of 100 allows about 0.001. The small constant keeps it above zero when the products
        // are tiny.
        double magnitude = 0;
        for (int k = 0; k < inputs; ++k) magnitude += std::fabs(double(w[o * inputs + k]) * x[k]);
        ASSERT_NEAR(ours[o], theirs[o], 1e-5 * magnitude + 1e-7) << outputs << " x " << inputs << " output " << o;
      }
    }
}

TEST(FullyConnectedFloat, RepeatedCallsTouchNoNewMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizer";
  Perceptron::LayerFullyConnected<float> real;
  Perceptron::LayerFullyConnected<Fixed16<10>> fixed;
  ASSERT_EQ(real.Configure(DenseMessage(300, 700), ""), 0);
  ASSERT_EQ(fixed.Configure(DenseMessage(300, 700), ""), 0);
  std::vector<float> x(700, 0.5f), y(300);
  // Raw 512 is 0.5 with 10 fraction bits, the same input as for the float layer. The vector holds
  // exactly 700 elements although the stored weight columns are padded to 704 rows.
  std::vector<Fixed16<10>> xq(700, Fixed16<10>::FromRaw(512)), yq(300);
  // Inputs and outputs are allocated outside the lambda, so the calls themselves reuse the same
  // buffers. The records are rebuilt on each run because Apply writes to them.
  const long faults = tro_test::FaultsAfterWarmUp([&] {
    Info a = DenseInputRecord(700, 1, 1), b = DenseInputRecord(700, 1, 1);
    real.Apply(x.data(), y.data(), nullptr, &a, 0.0);
    fixed.Apply(xq.data(), yq.data(), nullptr, &b, 0.0);
  });
  // The limit is kRepeatedCalls rather than zero, which leaves room for a few stray faults.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

// Configure accepts the type and stores its weights, but Apply answers -3 whatever it is given:
// even with all pointers null it does not return the -1 the other types use for missing arguments.
// The marked outputs and the record must come back unchanged.
TEST(FullyConnectedFixed8, ConfiguresButDoesNotRun) {
  Perceptron::LayerFullyConnected<fixed8_32> layer;
  ASSERT_EQ(layer.Configure(DenseMessage(3, 5), ""), 0);
  std::vector<int32_t> in(8, 1), out(3, 7);
  Info info = DenseInputRecord(5, 1, 1);
  const Info before = info;
  EXPECT_EQ(layer.Apply(in.data(), out.data(), nullptr, &info, 0.0), -3);
  EXPECT_EQ(layer.Apply(nullptr, nullptr, nullptr, nullptr, 0.0), -3);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
  EXPECT_EQ(out, (std::vector<int32_t>{7, 7, 7}));
}

}  // namespace
