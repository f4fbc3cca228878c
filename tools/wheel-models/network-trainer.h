// The wheel network: a two-class recogniser model that tells tyres from the cascade's false
// candidates on the full corrected frame, trained here and scored by the product's recogniser.
//
// - Regions: the NN wheel detector's own, a candidate's size padded by "x-padding" and "y-padding"
//   on each side (width trunc((2 xp + 1) size + 0.5), height likewise, centred as the detector
//   centres it); regions not wholly inside the frame are skipped, as the detector skips them.
// - Features: the recogniser's grey-value engine (frame in 0 .. 1, "scale" mapping into a grid of
//   gridX x gridY cells, no presmoothing), extracted by the recogniser itself
//   (DizCharRecogSessionExtractAndVectorizeFeatures), so training sees what the detector's network
//   sees.
// - Network: fully connected gridX*gridY -> hidden (ReLU) -> 2, softmax; alphabet "01", variant 1
//   the tyre. Trained in double by Adam on softmax cross-entropy, both classes weighted to the same
//   total, seeded (initial weights, the order of the minibatches): the same samples and options
//   give the same bytes.
// - modelBytes: the serialised model message; the file the NN wheel detector loads.
// - NetworkFeatures holds one recogniser engine and session (one thread); its constructor throws
//   std::runtime_error when the recogniser refuses the feature engine, bind answers the converter's
//   or the recogniser's status. trainNetwork throws std::runtime_error without samples.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "wheel-models/cascade-scan.h"

namespace wheel_models {

struct NetworkShape {
  int gridX = 12, gridY = 14;
  int hidden = 24;
  double xPadding = 0.1, yPadding = 0.2;
  int inputs() const { return gridX * gridY; }
};

struct NetworkTrainingOptions {
  std::uint64_t seed = 1;
  int epochs = 40;
  int batch = 64;
  double learningRate = 0.003;
};

struct WheelNetwork {
  NetworkShape shape;
  std::vector<float> w1, b1;  // hidden x inputs row after row, hidden
  std::vector<float> w2, b2;  // 2 x hidden, 2

  std::string modelBytes() const;
  // The tyre probability of a feature vector, computed here in double (for training reports; the
  // product's answer comes from the recogniser).
  double tyreProbability(const float* features) const;
};

// The detector's region of a candidate; false when it is not wholly inside a width x height frame.
bool networkRegion(const NetworkShape& shape, const FrameWheel& candidate, int width, int height, int* left, int* top,
                   int* regionWidth, int* regionHeight);

// Extracts features of candidate regions of one frame through the recogniser.
class NetworkFeatures {
 public:
  explicit NetworkFeatures(const NetworkShape& shape);
  ~NetworkFeatures();
  NetworkFeatures(const NetworkFeatures&) = delete;
  NetworkFeatures& operator=(const NetworkFeatures&) = delete;

  // Binds a corrected frame (8-bit, one channel); 0 or the recogniser's status.
  int bind(const DizImg* frame);
  // Appends the candidate's features to `out`; false when its region is skipped or fails.
  bool extract(const FrameWheel& candidate, std::vector<float>& out);

 private:
  NetworkShape shape_;
  struct Engine;
  Engine* engine_;
};

// Trains on rows of `features` (inputs values each) with labels (1 tyre, 0 not).
WheelNetwork trainNetwork(const NetworkShape& shape, const std::vector<float>& features,
                          const std::vector<int>& labels, const NetworkTrainingOptions& options, std::ostream* log);

}  // namespace wheel_models
