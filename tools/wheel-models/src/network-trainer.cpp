/*
 * Trains a network with one hidden layer that tells tyres from other windows, and cuts its inputs
 * with the recogniser's own feature engine. One function builds the recogniser's model message,
 * both for the finished network and for the feature engine, so samples and model agree on the
 * grid. A frame has to be bound before features are extracted from it; the rows collected that
 * way, with their labels, go to the training. Training runs in double precision and rounds to
 * float at the end. Output 1 means tyre throughout.
 */
#include "wheel-models/network-trainer.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <stdexcept>

#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/recognizer/recognizer.pb.h"
#include "ruvoimgprc/frame-filters.h"
#include "wheel-models/wheel-samples.h"

namespace wheel_models {

namespace {

using Layer = pb::Recognizer_NeuralNetworkLayer;

// The layers are added in the order the data takes: dense, ReLU, dense, softmax. Weights lie row
// by row per output, so input i of hidden unit j is w1[j * inputs + i]. tyreProbability and
// trainNetwork use the same layout, and all three must change together.
pb::Recognizer modelMessage(const NetworkShape& shape, const std::vector<float>& w1, const std::vector<float>& b1,
                            const std::vector<float>& w2, const std::vector<float>& b2) {
  pb::Recognizer model;
  auto* extractor = model.mutable_featureextractor();
  extractor->set_type(pb::Recognizer_FeatureExtractor::GreyValue);
  extractor->set_gridsizex(shape.gridX);
  extractor->set_gridsizey(shape.gridY);
  extractor->set_presmoothingsigmax(0.0f);
  extractor->set_presmoothingsigmay(0.0f);
  extractor->set_mappingmode(pb::Recognizer_FeatureExtractor::scale);
  model.set_featurevectorization(pb::Recognizer::DEINTERLEAVED);
  // The position in this string is the output index: 0 for other and 1 for tyre, like the labels
  // in training.
  model.set_outputpins("01");
  auto dense = [&](const char* name, int inputs, int outputs, const std::vector<float>& w, const std::vector<float>& b) {
    Layer* layer = model.add_layers();
    layer->set_name(name);
    layer->set_type(Layer::FullyConnected);
    layer->mutable_weightsshape()->set_width(inputs);
    layer->mutable_weightsshape()->set_height(outputs);
    for (const float v : w) layer->add_weights(v);
    for (const float v : b) layer->add_bias(v);
  };
  auto neuron = [&](const char* name, Layer::NeuronFunctionType function) {
    Layer* layer = model.add_layers();
    layer->set_name(name);
    layer->set_type(Layer::Neuron);
    layer->set_function(function);
  };
  dense("fc1", shape.inputs(), shape.hidden, w1, b1);
  neuron("relu1", Layer::RELU);
  dense("fc2", shape.hidden, 2, w2, b2);
  neuron("softmax", Layer::SOFTMAX);
  return model;
}

}  // namespace

std::string WheelNetwork::modelBytes() const {
  std::string bytes;
  modelMessage(shape, w1, b1, w2, b2).SerializeToString(&bytes);
  return bytes;
}

// x must hold shape.inputs() values. This is the forward pass of the training, worked out in
// double from the rounded weights.
double WheelNetwork::tyreProbability(const float* x) const {
  const int in = shape.inputs(), h = shape.hidden;
  std::vector<double> hidden(static_cast<std::size_t>(h));
  for (int j = 0; j < h; ++j) {
    double sum = b1[static_cast<std::size_t>(j)];
    for (int i = 0; i < in; ++i) sum += static_cast<double>(w1[static_cast<std::size_t>(j * in + i)]) * x[i];
    hidden[static_cast<std::size_t>(j)] = std::max(0.0, sum);
  }
  double out[2];
  for (int o = 0; o < 2; ++o) {
    double sum = b2[static_cast<std::size_t>(o)];
    for (int j = 0; j < h; ++j) sum += static_cast<double>(w2[static_cast<std::size_t>(o * h + j)]) * hidden[static_cast<std::size_t>(j)];
    out[o] = sum;
  }
  // Subtracting the larger output leaves the ratio as it is but keeps exp from overflowing:
  // outputs of 1000 and 1002 become exp(-2) and 1, which gives about 0.88.
  const double m = std::max(out[0], out[1]);
  const double e0 = std::exp(out[0] - m), e1 = std::exp(out[1] - m);
  return e1 / (e0 + e1);
}

// The outputs may already be written when the last test returns false, so use them only after
// true. The region must lie wholly inside the image; it is not clipped.
bool networkRegion(const NetworkShape& shape, const FrameWheel& c, int width, int height, int* left, int* top,
                   int* regionWidth, int* regionHeight) {
  if (c.size <= 0) return false;
  // The padding is a share of the size on each side, and the 0.5 makes the later cut to int round
  // to nearest. Size 40 with padding 0.25 gives 1.5 * 40 + 0.5 = 60.5, so 60 pixels, and a centre
  // at x = 100 puts the left edge at 70.
  const double cw = (2.0 * shape.xPadding + 1.0) * c.size + 0.5;
  const double ch = (2.0 * shape.yPadding + 1.0) * c.size + 0.5;
  // Written as a negation so that a NaN is refused too. The upper limits keep the conversion to
  // int in range; the exact fit is tested at the end.
  if (!(cw >= 1.0 && ch >= 1.0 && cw <= width + 1.0 && ch <= height + 1.0)) return false;
  *regionWidth = static_cast<int>(cw);
  *regionHeight = static_cast<int>(ch);
  *left = c.x - *regionWidth / 2;
  *top = c.y - *regionHeight / 2;
  return *left >= 0 && *top >= 0 && *left + *regionWidth <= width && *top + *regionHeight <= height;
}

struct NetworkFeatures::Engine {
  CharacterRecognitionEngine* engine = nullptr;
  DizCharRecogSessionHandle session = nullptr;
  ruvo::ImgConverter8uTo32f toFloat;
  // Size of the last bound frame. Both are zero before the first bind, which makes networkRegion
  // refuse every candidate.
  int width = 0, height = 0;
};

NetworkFeatures::NetworkFeatures(const NetworkShape& shape) : shape_(shape), engine_(new Engine) {
  // Any weights do: only the feature engine of this model is used.
  const std::vector<float> w1(static_cast<std::size_t>(shape.inputs() * shape.hidden), 0.0f);
  const std::vector<float> b1(static_cast<std::size_t>(shape.hidden), 0.0f);
  const std::vector<float> w2(static_cast<std::size_t>(2 * shape.hidden), 0.0f), b2(2, 0.0f);
  std::string bytes;
  modelMessage(shape, w1, b1, w2, b2).SerializeToString(&bytes);
  if (DizCharRecogCreateFromProtobuf(&engine_->engine, bytes.data(), static_cast<int32_t>(bytes.size())) != 0 ||
      DizCharRecogCreateSession(engine_->engine, &engine_->session) != 0) {
    // The destructor does not run when a constructor throws, so what was already made is released
    // here. The session may have failed after the engine was created.
    if (engine_->engine) DizCharRecogDestroy(&engine_->engine);
    delete engine_;
    throw std::runtime_error("the recogniser refuses the wheel network's feature engine");
  }
}

// The session was created from the engine, so it goes first.
NetworkFeatures::~NetworkFeatures() {
  DizCharRecogSessionDestroy(&engine_->session);
  DizCharRecogDestroy(&engine_->engine);
  delete engine_;
}

// Only a negative status of the converter is a failure. The session is bound to the converter's
// float image, which stays with the engine object; the next bind replaces it, so extract works on
// the latest frame.
int NetworkFeatures::bind(const DizImg* frame) {
  if (const int status = engine_->toFloat.pushFrame(frame); status < 0) return status;
  engine_->width = frame->width;
  engine_->height = frame->height;
  return DizCharRecogSessionBindImage(engine_->session, engine_->toFloat.getValue());
}

// Appends exactly shape.inputs() values or nothing, so the rows in out stay aligned. False covers
// a region outside the frame, a failed extraction and a wrong count alike.
bool NetworkFeatures::extract(const FrameWheel& candidate, std::vector<float>& out) {
  int left = 0, top = 0, w = 0, h = 0;
  if (!networkRegion(shape_, candidate, engine_->width, engine_->height, &left, &top, &w, &h)) return false;
  const qx::rect2<int> region{left, top, w, h};
  DizFeaturesVector features{nullptr, 0};
  if (DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, engine_->session) != 0) return false;
  const bool whole = features.count == shape_.inputs();
  if (whole) out.insert(out.end(), features.values, features.values + features.count);
  // The recogniser owns these values, so they are copied before this call and freed whether or not
  // the count was right.
  DizCharRecogFreeFeaturesVector(&features);
  return whole;
}

// features holds one row of inputs() values per label, and a label other than 0 means tyre. The
// seed fixes both the starting weights and the shuffles. options.batch must be positive, or the
// batch loop would not advance; with no epochs the starting weights come back.
WheelNetwork trainNetwork(const NetworkShape& shape, const std::vector<float>& features, const std::vector<int>& labels,
                          const NetworkTrainingOptions& options, std::ostream* log) {
  const int in = shape.inputs(), h = shape.hidden;
  const std::size_t n = labels.size();
  if (n == 0 || features.size() != n * static_cast<std::size_t>(in)) throw std::runtime_error("no network samples");
  std::mt19937_64 rng(options.seed);
  // Keeps the top 53 of 64 bits and scales by 2^-53, giving a double in [0, 1). Unlike the
  // standard distributions, this yields the same values with each standard library.
  auto uniform = [&]() { return static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0); };
  // Parameters: w1 (h x in), b1 (h), w2 (2 x h), b2 (2), one vector for Adam.
  const std::size_t nw1 = static_cast<std::size_t>(h * in), nb1 = static_cast<std::size_t>(h),
                    nw2 = static_cast<std::size_t>(2 * h);
  // With 4 inputs and 3 hidden units, w1 takes 0 to 11, b1 12 to 14, w2 15 to 20 and b2 21 to 22,
  // so 23 in all. The gradient and both moment vectors use the same offsets.
  const std::size_t count = nw1 + nb1 + nw2 + 2;
  std::vector<double> p(count, 0.0), m(count, 0.0), v(count, 0.0), g(count, 0.0);
  // Glorot's uniform limits, which suit the spread of the weights to the layer's inputs and
  // outputs. The biases start at zero.
  const double r1 = std::sqrt(6.0 / (in + h)), r2 = std::sqrt(6.0 / (h + 2));
  for (std::size_t i = 0; i < nw1; ++i) p[i] = (2.0 * uniform() - 1.0) * r1;
  for (std::size_t i = 0; i < nw2; ++i) p[nw1 + nb1 + i] = (2.0 * uniform() - 1.0) * r2;
  double classTotal[2] = {0, 0};
  for (const int l : labels) classTotal[l ? 1 : 0] += 1.0;
  // Gives both classes the same total weight. Of 1000 samples with 100 tyres, a tyre weighs 5 and
  // another window about 0.56, so each class adds up to 500. An absent class gets 0 instead of a
  // division by zero.
  const double classWeight[2] = {classTotal[0] ? 0.5 * n / classTotal[0] : 0.0, classTotal[1] ? 0.5 * n / classTotal[1] : 0.0};

  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::vector<double> hidden(static_cast<std::size_t>(h)), dh(static_cast<std::size_t>(h));
  long step = 0;
  for (int epoch = 0; epoch < options.epochs; ++epoch) {
    // Fisher-Yates shuffle of the indices, going on from the last epoch's order; the samples
    // themselves stay in place.
    for (std::size_t i = n; i > 1; --i) std::swap(order[i - 1], order[drawBelow(rng, i)]);
    double loss = 0;
    for (std::size_t start = 0; start < n; start += static_cast<std::size_t>(options.batch)) {
      const std::size_t end = std::min(n, start + static_cast<std::size_t>(options.batch));
      std::fill(g.begin(), g.end(), 0.0);
      for (std::size_t b = start; b < end; ++b) {
        const std::size_t s = order[b];
        const float* x = features.data() + s * static_cast<std::size_t>(in);
        for (int j = 0; j < h; ++j) {
          double sum = p[nw1 + static_cast<std::size_t>(j)];
          const double* row = p.data() + static_cast<std::size_t>(j * in);
          for (int i = 0; i < in; ++i) sum += row[i] * x[i];
          hidden[static_cast<std::size_t>(j)] = std::max(0.0, sum);
        }
        double out[2];
        for (int o = 0; o < 2; ++o) {
          double sum = p[nw1 + nb1 + nw2 + static_cast<std::size_t>(o)];
          for (int j = 0; j < h; ++j) sum += p[nw1 + nb1 + static_cast<std::size_t>(o * h + j)] * hidden[static_cast<std::size_t>(j)];
          out[o] = sum;
        }
        const double mx = std::max(out[0], out[1]);
        const double e0 = std::exp(out[0] - mx), e1 = std::exp(out[1] - mx);
        const double q[2] = {e0 / (e0 + e1), e1 / (e0 + e1)};
        const int y = labels[s] ? 1 : 0;
        const double cw = classWeight[y];
        // The floor keeps the logarithm finite when the right class gets a probability of almost
        // zero.
        loss += -cw * std::log(std::max(q[y], 1e-12));
        // For softmax with cross-entropy the gradient at the outputs is the probability minus the
        // target. A tyre with q[1] = 0.8 and weight 5 gives 1 and -1.
        const double dout[2] = {cw * (q[0] - (y == 0)), cw * (q[1] - (y == 1))};
        for (int j = 0; j < h; ++j) dh[static_cast<std::size_t>(j)] = 0.0;
        for (int o = 0; o < 2; ++o) {
          g[nw1 + nb1 + nw2 + static_cast<std::size_t>(o)] += dout[o];
          for (int j = 0; j < h; ++j) {
            const std::size_t wi = nw1 + nb1 + static_cast<std::size_t>(o * h + j);
            g[wi] += dout[o] * hidden[static_cast<std::size_t>(j)];
            // Uses the weights from before the update: p changes only after the whole batch has
            // been summed.
            dh[static_cast<std::size_t>(j)] += dout[o] * p[wi];
          }
        }
        for (int j = 0; j < h; ++j) {
          // ReLU passes no gradient where it gave zero, so these units are skipped.
          if (hidden[static_cast<std::size_t>(j)] <= 0.0) continue;
          const double d = dh[static_cast<std::size_t>(j)];
          g[nw1 + static_cast<std::size_t>(j)] += d;
          double* row = g.data() + static_cast<std::size_t>(j * in);
          for (int i = 0; i < in; ++i) row[i] += d * x[i];
        }
      }
      ++step;
      // The last batch of an epoch may be shorter, so the mean uses its real size.
      const double scale = 1.0 / static_cast<double>(end - start);
      // Corrects the moments for their start at zero. At step 1, c1 is 0.1 and c2 is 0.001, so the
      // first move is about the learning rate in size. step runs on across epochs and must not
      // restart.
      const double c1 = 1.0 - std::pow(0.9, static_cast<double>(step)), c2 = 1.0 - std::pow(0.999, static_cast<double>(step));
      for (std::size_t i = 0; i < count; ++i) {
        const double gi = g[i] * scale;
        m[i] = 0.9 * m[i] + 0.1 * gi;
        v[i] = 0.999 * v[i] + 0.001 * gi * gi;
        p[i] -= options.learningRate * (m[i] / c1) / (std::sqrt(v[i] / c2) + 1e-8);
      }
    }
    // The loss is the weighted mean over the epoch, summed while the weights were still changing.
    if (log && (epoch % 10 == 9 || epoch + 1 == options.epochs))
      *log << "network epoch " << epoch + 1 << ": loss " << loss / static_cast<double>(n) << "\n" << std::flush;
  }
  WheelNetwork net;
  net.shape = shape;
  auto floats = [&](std::size_t from, std::size_t size) {
    std::vector<float> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<float>(p[from + i]);
    return out;
  };
  net.w1 = floats(0, nw1);
  net.b1 = floats(nw1, nb1);
  net.w2 = floats(nw1 + nb1, nw2);
  net.b2 = floats(nw1 + nb1 + nw2, 2);
  return net;
}

}  // namespace wheel_models
