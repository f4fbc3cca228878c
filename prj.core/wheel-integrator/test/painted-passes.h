// Ground-truth passes painted into raw x-t images the way the integrator's default image settings
// paint them: a margin of 16 columns on both sides, weights by detector type (score x 1.0 for types
// 1 and 5, 50 for types 6 and 7), summed at (x - xMin, frame - tMin) and clamped into the image.
#pragma once

#include <algorithm>

#include <opencv2/core.hpp>

#include "mxlog/mxlog.h"
#include "test-support/wheel-passes.h"

namespace wi_test {

struct PaintedPass {
  cv::Mat image;
  int tMin = 0;  // the frame of row 0
};

// With `widen` the frame range grows by half the image width at both ends, as the integrator's
// bounds do; without, the image holds the frames of the pass only.
inline PaintedPass PaintPassXt(const tro_test::WheelPass& pass, bool widen, bool ignoreRejected = true) {
  const int margin = 16, xMin = -margin, width = pass.frameWidth + 2 * margin;
  const int half = widen ? width / 2 : 0;
  PaintedPass painted;
  painted.tMin = pass.frameIn - half;
  const int height = pass.frameOut + half - painted.tMin + 1;
  painted.image = cv::Mat(height, width, CV_32F, cv::Scalar(0));
  for (const auto& frame : pass.frames) {
    for (const auto& wheel : frame.pack.wheels) {
      if (ignoreRejected && wheel.rejected) continue;
      const double weight = wheel.type == 6 || wheel.type == 7 ? 50.0 : wheel.score * 1.0;
      const int row = std::clamp(frame.frame - painted.tMin, 0, height - 1);
      const int column = std::clamp(wheel.x - xMin, 0, width - 1);
      painted.image.at<float>(row, column) += static_cast<float>(weight);
    }
  }
  return painted;
}

// The searches' own records would flood the output of runs over many passes.
class QuietConsole {
 public:
  QuietConsole() { mxlog::setConsoleLogEnabled(false); }
  ~QuietConsole() { mxlog::setConsoleLogEnabled(true); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
};

}  // namespace wi_test
