// The shield-sized network (512 features and one additional input -> 128 TANH -> 2 SOFTMAX) run
// whole by MultiLayerPerceptron::Simulate, in float and in Fixed16<10>, beside the same net in
// OpenCV's dnn (InnerProduct, TanH, InnerProduct, Softmax) through Net::forward, single-threaded.
// Read vs_opencv (goal for float: at most 1) and regions_per_s. Each result is checked once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench-support.h"
#include "nyrrectxt/src/multilayer_perceptron.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "nyrrectxt/test/opencv_dense.h"

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;

// Generates one set of weights and one input vector, builds the same network from them twice, and
// compares the class outputs before timing. ShieldModel assembles our model message layer by layer
// with AddDense and AddActivation, while OpenCvClassifier receives the same vectors directly. The
// constants here size both networks and must agree with the grid set in ShieldModel: 64 * 8 grid
// values plus one additional input make 513.
constexpr int kInputs = 64 * 8 + 1;
constexpr int kHidden = 128;
constexpr int kClasses = 2;

// w1 and b1 lead into the hidden layer (128 * 513 = 65664 weights), w2 and b2 into the classes
// (256 weights). x is a single input vector that includes the additional value.
struct Weights {
  std::vector<float> w1, b1, w2, b2, x;
};

// Weights stay within 0.1 and inputs within 1 in magnitude, which keeps typical hidden sums below
// about 2, where tanh still varies.
Weights MakeWeights() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.1f, 0.1f);
  Weights w;
  for (int i = 0; i < kHidden * kInputs; ++i) w.w1.push_back(u(rng));
  for (int i = 0; i < kHidden; ++i) w.b1.push_back(u(rng));
  for (int i = 0; i < kClasses * kHidden; ++i) w.w2.push_back(u(rng));
  for (int i = 0; i < kClasses; ++i) w.b2.push_back(u(rng));
  for (int i = 0; i < kInputs; ++i) w.x.push_back(u(rng) * 10.0f);
  return w;
}

// Appends to the model, so the order of these calls is the order of the layers. The data type is
// set per layer, and ShieldModel passes the same one to all four.
void AddDense(pb::Recognizer& model, const char* name, const std::vector<float>& w, const std::vector<float>& b,
              int outputs, int inputs, Layer::DataType type) {
  Layer* m = model.add_layers();
  m->set_name(name);
  m->set_type(Layer::FullyConnected);
  m->set_usedatatype(type);
  m->mutable_weightsshape()->set_width(inputs);
  m->mutable_weightsshape()->set_height(outputs);
  for (float v : w) m->add_weights(v);
  for (float v : b) m->add_bias(v);
}

void AddActivation(pb::Recognizer& model, const char* name, Layer::NeuronFunctionType f, Layer::DataType type) {
  Layer* m = model.add_layers();
  m->set_name(name);
  m->set_type(Layer::Neuron);
  m->set_function(f);
  m->set_usedatatype(type);
}

pb::Recognizer ShieldModel(const Weights& w, Layer::DataType type) {
  pb::Recognizer model;
  auto* extractor = model.mutable_featureextractor();
  extractor->set_type(pb::Recognizer_FeatureExtractor::GreyValue);
  extractor->set_gridsizex(64);
  extractor->set_gridsizey(8);
  extractor->set_additionalin(1);
  model.set_outputpins("ab");
  AddDense(model, "fc1", w.w1, w.b1, kHidden, kInputs, type);
  AddActivation(model, "tanh", Layer::TANH, type);
  AddDense(model, "fc2", w.w2, w.b2, kClasses, kHidden, type);
  AddActivation(model, "softmax", Layer::SOFTMAX, type);
  return model;
}

void BM_ShieldNetwork(benchmark::State& state) {
  const auto type = static_cast<Layer::DataType>(state.range(0));
  const Weights w = MakeWeights();
  Perceptron::MultiLayerPerceptron ours_net;
  if (ours_net.Configure(ShieldModel(w, type), "/dev/null") != 0) throw std::runtime_error("configure");
  cv::dnn::Net theirs_net = nn_test::OpenCvClassifier(w.w1, w.b1, w.w2, w.b2, kInputs, kHidden, kClasses);
  const cv::Mat blob = cv::Mat(1, kInputs, CV_32F, const_cast<float*>(w.x.data())).clone();
  std::vector<float> out;
  cv::Mat reference;
  // Simulate takes and returns floats for either data type, so any conversion to Fixed16 falls
  // within the timed call.
  auto ours = [&] {
    if (ours_net.Simulate(w.x, &out, -1.0) != 0) throw std::runtime_error("simulate");
  };
  auto theirs = [&] {
    theirs_net.setInput(blob);
    reference = theirs_net.forward();
  };
  // Both calls must come before the comparison, as out and reference are empty until then.
  ours();
  theirs();
  // Float agrees to rounding; Fixed16<10> to its quantisation (see the network's dense test).
  const double tolerance = type == Layer::REAL32 ? 1e-5 : 0.02;
  for (int i = 0; i < kClasses; ++i)
    if (std::fabs(out[static_cast<size_t>(i)] - reference.ptr<float>()[i]) > tolerance)
      state.SkipWithError("results differ from OpenCV");
  tro_bench::RunSideBySide(state, ours, theirs);
  // One Simulate call handles one region, so iterations per second is the region rate.
  state.counters["regions_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The argument is the data type's enum value, which the benchmark casts back.
BENCHMARK(BM_ShieldNetwork)->Arg(Layer::REAL32)->Arg(Layer::FIXED16_10)->UseManualTime();

}  // namespace

TRO_BENCHMARK_MAIN()
