// The float activation functions against OpenCV's dnn activation layers (single thread) and, for
// the functions OpenCV has no layer for, against double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "activation_support.h"

namespace {

using namespace nn_test;

// One OpenCV layer over a 1 x n blob.
std::vector<float> OpenCvLayer(const std::string& type, const std::vector<float>& in) {
  cv::setNumThreads(1);
  cv::dnn::LayerParams params;
  params.name = "act";
  params.type = type;
  if (type == "Softmax") params.set("axis", 1);
  cv::dnn::Net net;
  net.addLayerToPrev(params.name, params.type, params);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  const int sizes[] = {1, static_cast<int>(in.size())};
  cv::Mat blob(2, sizes, CV_32F);
  std::copy(in.begin(), in.end(), blob.ptr<float>());
  net.setInput(blob);
  const cv::Mat out = net.forward();
  return {out.ptr<float>(), out.ptr<float>() + in.size()};
}

std::vector<float> Ours(int32_t code, const std::vector<float>& in, float a = 1.0f, float b = 0.0f) {
  Perceptron::LayerFunction<float> f;
  f.functionCode = code;
  f.a = a;
  f.b = b;
  std::vector<float> input = in, output(in.size());
  f.Apply(input.data(), output.data(), static_cast<ptrdiff_t>(in.size()));
  return output;
}

double Ulp(float x) { return std::nextafter(std::fabs(x), INFINITY) - std::fabs(x); }

std::vector<float> Uniform(float lo, float hi, size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

struct OpenCvCase {
  int32_t code;
  const char* layer;
  float lo, hi;
  bool absolute;  // within 2e-7 absolute, else within 2 ulp of OpenCV's value
};

TEST(ActivationOpenCv, FloatFunctionsMatchOpenCvLayers) {
  const OpenCvCase cases[] = {
      {0, "TanH", -6.0f, 6.0f, true},     {5, "Sigmoid", -12.0f, 12.0f, true}, {7, "ReLU", -5.0f, 5.0f, false},
      {13, "AbsVal", -5.0f, 5.0f, false}, {3, "Exp", -20.0f, 20.0f, false},    {4, "Log", 1e-3f, 1e3f, false},
      {8, "Softmax", -4.0f, 4.0f, false},
  };
  for (const OpenCvCase& c : cases) {
    // OpenCV sums the softmax terms in single precision, so its error grows with the length.
    const size_t n = c.code == 8 ? 8 : 1000;
    const std::vector<float> in = Uniform(c.lo, c.hi, n, static_cast<unsigned>(c.code) + 11);
    const std::vector<float> theirs = OpenCvLayer(c.layer, in);
    const std::vector<float> ours = Ours(c.code, in);
    for (size_t i = 0; i < in.size(); ++i) {
      // OpenCV's softmax forms its terms with a vectorised single-precision exponential and sums
      // them in single precision; ours sums exact double terms (checked to 1 ulp below).
      const double tolerance = c.absolute ? 2e-7 : (c.code == 8 ? 4 : 2) * Ulp(theirs[i]);
      ASSERT_NEAR(ours[i], theirs[i], tolerance) << c.layer << " x " << in[i];
    }
  }
}

struct ReferenceCase {
  int32_t code;
  const char* name;
  float lo, hi, a, b;
  double (*reference)(double x, double a, double b);
  double (*tolerance)(double x, double reference);
};

TEST(ActivationOpenCv, OtherFloatFunctionsMatchDoubleReferences) {
  const ReferenceCase cases[] = {
      {1, "TANHZ", -6, 6, 1, 0, [](double x, double, double) { return std::max(0.0, std::tanh(x)); },
       [](double, double) { return 2e-7; }},
      {2, "IDENTITY", -100, 100, -1.75f, 0.3f, [](double x, double a, double b) { return a * x + b; },
       [](double, double r) { return Ulp(static_cast<float>(r)) * 0.5; }},
      {6, "RBF", -3, 3, 1, 0, [](double x, double, double) { return std::exp(-x * x); },
       // (-x) x rounds in single precision before the exponential: x^2 2^-24 relative, plus 2 ulp.
       [](double x, double r) { return r * (x * x + 2.0) * 0x1p-23; }},
      {9, "BRELU", -2, 2, 1, 0, [](double x, double, double) { return x < 0 ? 0.0 : (x < 1 ? x : 1.0); },
       [](double, double) { return 0.0; }},
      {11, "SYMRELU", -2, 2, 1, 0, [](double x, double, double) { return x < -1 ? -1.0 : (x < 1 ? x : 1.0); },
       [](double, double) { return 0.0; }},
      {12, "RATIO", -4, 4, 2.0f, 0.5f,
       [](double x, double a, double b) { return std::pow(x, a) / (std::pow(std::fabs(x), a) + b); },
       [](double, double r) { return std::fabs(r) * 0x1p-21; }},
  };
  for (const ReferenceCase& c : cases) {
    const std::vector<float> in = Uniform(c.lo, c.hi, 2000, static_cast<unsigned>(c.code) + 3);
    const std::vector<float> ours = Ours(c.code, in, c.a, c.b);
    for (size_t i = 0; i < in.size(); ++i) {
      const double r = c.reference(in[i], c.a, c.b);
      ASSERT_NEAR(ours[i], r, c.tolerance(in[i], r)) << c.name << " x " << in[i];
    }
  }
}

TEST(ActivationOpenCv, SoftmaxMatchesTheDoubleReference) {
  const std::vector<float> in = Uniform(-30.0f, 30.0f, 300, 8);
  const std::vector<float> ours = Ours(8, in);
  float max = in[0];
  for (float x : in) max = std::max(max, x);
  // The differences to the maximum are single-precision values by the rule.
  const auto term = [&](float x) { return std::exp(static_cast<double>(x - max)); };
  double sum = 0;
  for (float x : in) sum += term(x);
  for (size_t i = 0; i < in.size(); ++i) {
    const double r = term(in[i]) / sum;
    ASSERT_NEAR(ours[i], r, Ulp(static_cast<float>(r))) << "x " << in[i];
  }
}

}  // namespace
