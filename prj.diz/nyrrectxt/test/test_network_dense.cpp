// A generated shield-sized dense model (512 grey-value features and one additional input ->
// 128 TANH -> 2 SOFTMAX) run end to end in float against OpenCV's dnn, and in Fixed16 and mixed
// chains against the float run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "opencv_dense.h"
#include "test-support/page-faults.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;
using Perceptron::MultiLayerPerceptron;

constexpr int kFeatures = 64 * 8;
constexpr int kInputs = kFeatures + 1;
constexpr int kHidden = 128;
constexpr int kClasses = 2;

struct Weights {
  std::vector<float> w1, b1, w2, b2;  // outputs x inputs, row after row
};

Weights RandomWeights(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.1f, 0.1f);
  Weights w;
  w.w1.resize(static_cast<size_t>(kHidden) * kInputs);
  w.b1.resize(kHidden);
  w.w2.resize(static_cast<size_t>(kClasses) * kHidden);
  w.b2.resize(kClasses);
  for (auto* v : {&w.w1, &w.b1, &w.w2, &w.b2})
    for (float& x : *v) x = d(rng);
  return w;
}

std::vector<float> RandomInput(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> x(kInputs);
  for (float& v : x) v = d(rng);
  return x;
}

// Data types of the four layers: fc1, tanh, fc2, softmax.
ModelMessage ShieldModel(const Weights& w, const std::vector<LayerProto::DataType>& types) {
  ModelMessage model(pb::Recognizer_FeatureExtractor::GreyValue, 64, 8, "ab");
  model.AdditionalInputs(1, -1);
  model.Add(LayerMessage("fc1", LayerProto::FullyConnected)
                .FloatWeights(kHidden, kInputs, w.w1)
                .Bias(w.b1)
                .DataType(types[0]));
  model.Add(LayerMessage("tanh", LayerProto::Neuron).Function(LayerProto::TANH).DataType(types[1]));
  model.Add(LayerMessage("fc2", LayerProto::FullyConnected)
                .FloatWeights(kClasses, kHidden, w.w2)
                .Bias(w.b2)
                .DataType(types[2]));
  model.Add(LayerMessage("softmax", LayerProto::Neuron).Function(LayerProto::SOFTMAX).DataType(types[3]));
  return model;
}

std::vector<float> OpenCvForward(const Weights& w, const std::vector<float>& x) {
  cv::dnn::Net net = nn_test::OpenCvClassifier(w.w1, w.b1, w.w2, w.b2, kInputs, kHidden, kClasses);
  net.setInput(cv::Mat(1, kInputs, CV_32F, const_cast<float*>(x.data())).clone());
  const cv::Mat out = net.forward();
  return {out.ptr<float>(), out.ptr<float>() + kClasses};
}

using DataTypes = std::vector<LayerProto::DataType>;
const DataTypes kAllFloat = {LayerProto::REAL32, LayerProto::REAL32, LayerProto::REAL32, LayerProto::REAL32};

TEST(ShieldNetwork, FloatMatchesOpenCv) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Weights w = RandomWeights(seed);
    MultiLayerPerceptron net;
    ASSERT_EQ(net.Configure(ShieldModel(w, kAllFloat).message(), "/dev/null"), 0);
    EXPECT_EQ(net.GetNumberOfLayers(), 4);
    EXPECT_EQ(net.GetInputVectorSize(), kInputs);
    EXPECT_EQ(net.GetOutputVectorSize(), kClasses);
    EXPECT_EQ(net.GetAdditionalInputVectorSize(), 1);
    for (unsigned input = 0; input < 4; ++input) {
      const std::vector<float> x = RandomInput(100 * seed + input);
      std::vector<float> ours;
      ASSERT_EQ(net.Simulate(x, &ours, -1.0), 0);
      const std::vector<float> theirs = OpenCvForward(w, x);
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_NEAR(ours[i], theirs[i], 1e-5 * std::fabs(theirs[i])) << "seed " << seed << " input " << input;
    }
  }
}

// The fixed-point chains against the float chain. With 10 fraction bits every weight, bias and
// input is off by at most 2^-11 and every product by at most 2^-11 after rounding; the 513 terms
// of a hidden unit are independent roundings whose sum stays within about 0.03 (four standard
// deviations), tanh does not widen it, the output unit adds its 128 terms at weights of at most
// 0.1, and softmax over two classes moves a probability by at most a quarter of the change of the
// logit difference. 0.02 covers that with room; 9 fraction bits double the steps.
TEST(ShieldNetwork, FixedPointChainsStayNearFloat) {
  struct Chain {
    const char* what;
    DataTypes types;
    int layers;
    double bound;
  };
  const std::vector<Chain> chains = {
      {"Fixed16<10>",
       {LayerProto::FIXED16_10, LayerProto::FIXED16_10, LayerProto::FIXED16_10, LayerProto::FIXED16_10},
       6,
       0.02},
      {"Fixed16<10> then float",
       {LayerProto::FIXED16_10, LayerProto::FIXED16_10, LayerProto::REAL32, LayerProto::REAL32},
       6,
       0.02},
      {"Fixed16<9> then Fixed16<10> then float",
       {LayerProto::FIXED16_9, LayerProto::FIXED16_9, LayerProto::FIXED16_10, LayerProto::REAL32},
       7,
       0.04},
  };
  for (unsigned seed = 1; seed <= 3; ++seed) {
    const Weights w = RandomWeights(seed);
    MultiLayerPerceptron reference;
    ASSERT_EQ(reference.Configure(ShieldModel(w, kAllFloat).message(), ""), 0);
    for (const Chain& chain : chains) {
      MultiLayerPerceptron net;
      ASSERT_EQ(net.Configure(ShieldModel(w, chain.types).message(), ""), 0) << chain.what;
      EXPECT_EQ(net.GetNumberOfLayers(), chain.layers) << chain.what;
      EXPECT_EQ(net.GetInputVectorSize(), kInputs) << chain.what;
      EXPECT_EQ(net.GetOutputVectorSize(), kClasses) << chain.what;
      for (unsigned input = 0; input < 4; ++input) {
        const std::vector<float> x = RandomInput(100 * seed + input);
        std::vector<float> expected, got;
        ASSERT_EQ(reference.Simulate(x, &expected, -1.0), 0);
        ASSERT_EQ(net.Simulate(x, &got, -1.0), 0) << chain.what;
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
          EXPECT_NEAR(got[i], expected[i], chain.bound) << chain.what << " seed " << seed << " input " << input;
      }
    }
  }
}

// The work vectors and the scratch come from memory that the thread keeps: repeated runs of a
// network with megabyte vectors map no fresh pages.
TEST(ShieldNetwork, RepeatedRunsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  constexpr int kWide = 300000;
  std::vector<float> w(kWide, 0.5f);
  ModelMessage model(pb::Recognizer_FeatureExtractor::GreyValue, 64, 8, "a");
  model.Add(LayerMessage("wide", LayerProto::FullyConnected).FloatWeights(1, kWide, w).Bias({0.0f}));
  MultiLayerPerceptron net;
  ASSERT_EQ(net.Configure(model.message(), ""), 0);
  const std::vector<float> x(kWide, 1.0f);
  std::vector<float> out;
  const long faults = tro_test::FaultsAfterWarmUp([&] { ASSERT_EQ(net.Simulate(x, &out, 0.0), 0); });
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
  EXPECT_EQ(out, std::vector<float>{150000.0f});
}

}  // namespace
