// The wheel network of the tests, generated with the model builder: grey values (unsmoothed) on a
// 12 x 16 grid over the padded region (pads 0 and 0.16: 2 x 2.64 wheel radii), one fully
// connected layer to two outputs and a softmax, alphabet "01". Output 0 is 0; output 1 is
// kGain x (mean of the rim ring cells - mean of the tyre ring cells - kContrast), so the wheel
// class wins when the rim is brighter than the tyre by kContrast (in grey / 255). The kit's logo
// disc has no bright rim. Also the wheels and logos the tests draw.
#pragma once

#include <opencv2/core.hpp>

#include "nyrrectxt/test/model_builder.h"

namespace nn_wheel_test {

inline constexpr int kGridX = 12;
inline constexpr int kGridY = 16;
inline constexpr int kInputs = kGridX * kGridY;
inline constexpr float kGain = 10.0f;
inline constexpr float kContrast = 0.25f;

// The layer's weight of input k (row-major grid cell) for an output.
float wheelWeight(int output, int input);

nn_test::ModelMessage wheelModel();
// Three classes: refused by the detector.
nn_test::ModelMessage threeClassModel();
// No softmax and no weights: the outputs are the biases, whatever the region.
nn_test::ModelMessage constantModel(float p0, float p1);

// The kit's wheel look: tyre annulus 0.6 r .. r, bright rim, dark hub to 0.2 r.
void drawWheel(cv::Mat& m, int x, int y, int diameter);
// The kit's round logo: a dark disc without rim.
void drawLogo(cv::Mat& m, int x, int y, int diameter);

}  // namespace nn_wheel_test
