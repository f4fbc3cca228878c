// Ground-truth passes painted into raw x-t images the way the integrator's default image settings
// paint them: a margin of 16 columns on both sides, weights by detector type (score x 1.0 for types
// 1 and 5, 50 for types 6 and 7), summed at (x - xMin, frame - tMin) and clamped into the image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "mxlog/mxlog.h"
#include "test-support/stopwatch-counts.h"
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

// A band of a synthetic x-t image from row t0 up to t1, `width` columns wide.
inline tro_test::XtBand MakeBand(double x0, int t0, int t1, double slope, double width = 5.0, float weight = 1.0f) {
  tro_test::XtBand band;
  band.x0 = x0;
  band.t0 = t0;
  band.t1 = t1;
  band.slope = slope;
  band.width = width;
  band.weight = weight;
  return band;
}

// Passes judged right, in all and per vehicle kind.
struct Tally {
  int right = 0, total = 0;
  std::map<std::string, std::pair<int, int>> byKind;

  void add(const std::string& kind, bool ok) {
    right += ok;
    ++total;
    byKind[kind].first += ok;
    ++byKind[kind].second;
  }
  void print(const char* title) const {
    std::printf("  %s: %d of %d right (%.1f %%);", title, right, total, 100.0 * right / total);
    for (const auto& [kind, counts] : byKind) std::printf(" %s %d/%d", kind.c_str(), counts.first, counts.second);
    std::printf("\n");
  }
};

// The searches' own records would flood the output of runs over many passes.
class QuietConsole {
 public:
  QuietConsole() { mxlog::setConsoleLogEnabled(false); }
  ~QuietConsole() { mxlog::setConsoleLogEnabled(true); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
};

}  // namespace wi_test
