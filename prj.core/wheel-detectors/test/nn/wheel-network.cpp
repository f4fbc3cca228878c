/*
 * Builds small recognizer models and draws wheel pictures for the detector tests. The ring
 * predicates sort grid cells by their distance from the centre, wheelWeight turns the rings into
 * balanced weights, and the model functions put those or zero weights into a dense layer over one
 * shared grey input grid.
 */
#include "wheel-detectors/test/nn/wheel-network.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace nn_wheel_test {

namespace {

// Distance of grid cell k from the region's centre in wheel radii (nominal pads 0 and 0.16).
double cellRadius(int k) {
  // Cell centres are measured, not corners: k = 102 is column 6, row 8, so u = 0.0833, v = 0.0825
  // and the radius is 0.117, inside the rim ring's hole.
  const double u = ((k % kGridX) + 0.5) / kGridX * 2.0 - 1.0;
  const double v = (((k / kGridX) + 0.5) / kGridY * 2.0 - 1.0) * 1.32;
  return std::hypot(u, v);
}
bool rimCell(int k) { return cellRadius(k) >= 0.25 && cellRadius(k) <= 0.55; }
bool tyreCell(int k) { return cellRadius(k) >= 0.68 && cellRadius(k) <= 0.95; }

int cellCount(bool (*ring)(int)) {
  int n = 0;
  for (int k = 0; k < kInputs; ++k) n += ring(k) ? 1 : 0;
  return n;
}

float zeroWeight(int, int) { return 0.0f; }

nn_test::ModelMessage gridModel(const char* pins) {
  return nn_test::ModelMessage(pb::Recognizer_FeatureExtractor::GreyValue, kGridX, kGridY, pins).Presmoothing(0.0f, 0.0f);
}

nn_test::LayerMessage softmax() {
  return nn_test::LayerMessage("softmax", nn_test::LayerProto::Neuron).Function(nn_test::LayerProto::SOFTMAX);
}

}  // namespace

float wheelWeight(int output, int input) {
  if (output == 0) return 0.0f;
  static const int rims = cellCount(rimCell);
  static const int tyres = cellCount(tyreCell);
  // Dividing by the cell counts makes each ring's weights sum to plus or minus kGain, so an evenly
  // grey region cancels to 0 and only the bias of -2.5 is left.
  if (rimCell(input)) return kGain / static_cast<float>(rims);
  if (tyreCell(input)) return -kGain / static_cast<float>(tyres);
  return 0.0f;
}

nn_test::ModelMessage wheelModel() {
  return gridModel("01").Add(nn_test::DenseLayer("fc", kInputs, 2, wheelWeight, {0.0f, -kGain * kContrast})).Add(softmax());
}

nn_test::ModelMessage threeClassModel() {
  return gridModel("012").Add(nn_test::DenseLayer("fc", kInputs, 3, zeroWeight, {0.0f, 0.0f, 0.0f})).Add(softmax());
}

nn_test::ModelMessage constantModel(float p0, float p1) {
  return gridModel("01").Add(nn_test::DenseLayer("fc", kInputs, 2, zeroWeight, {p0, p1}));
}

void drawWheel(cv::Mat& m, int x, int y, int diameter) {
  const double r = diameter / 2.0;
  // Painted from the outside in, as each disc covers the middle of the one before.
  cv::circle(m, {x, y}, static_cast<int>(std::lround(r)), cv::Scalar::all(28), cv::FILLED, cv::LINE_AA);
  cv::circle(m, {x, y}, static_cast<int>(std::lround(0.6 * r)), cv::Scalar::all(205), cv::FILLED, cv::LINE_AA);
  cv::circle(m, {x, y}, static_cast<int>(std::lround(0.2 * r)), cv::Scalar::all(55), cv::FILLED, cv::LINE_AA);
}

void drawLogo(cv::Mat& m, int x, int y, int diameter) {
  cv::circle(m, {x, y}, diameter / 2, cv::Scalar::all(34), cv::FILLED, cv::LINE_AA);
}

}  // namespace nn_wheel_test
