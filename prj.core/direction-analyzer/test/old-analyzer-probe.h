// A view into the old direction analyzer's state for its tests and benchmarks, and the steps a
// frame goes through before the analysis (region, scaling, conversion, smoothing), done with the
// same library calls.
#pragma once

#include <cstdint>
#include <vector>

#include "direction-analyzer/img-utils.h"
#include "direction-analyzer/old-direction-analyzer.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/scale.h"
#include "ruvoimgprc/frame-filters.h"

namespace da_test {

class OldProbe : public tro::diranalyzer::OldDirectionAnalyzer {
 public:
  std::int32_t lowestBin() const { return minSpeed; }
  std::int32_t highestBin() const { return maxSpeed; }
  std::int32_t bins() const { return histogramSize; }
  std::int32_t frames() const { return frameCount; }
  bool wheelsUsed() const { return useWheels; }
  std::int32_t wheelSpeed() const { return curWheelSpeed; }
  float wheelWeight() const { return curWheelWeight; }
  int stackRows() const { return histogramStack.getLineCount(); }
  int enterRows() const { return enterHistStack.getLineCount(); }
  int exitRows() const { return exitHistStack.getLineCount(); }
  // Row i of the pass's histogram stack (or of the enter or exit stack).
  std::vector<float> row(int i, int which = 0) const {
    const ruvo::ImageStack& stack = which == 0 ? histogramStack : which == 1 ? enterHistStack : exitHistStack;
    std::vector<float> values(static_cast<std::size_t>(histogramSize));
    DizImg line{histogramSize, 1, histogramSize * 4, 1, TYP_REAL32, 0, reinterpret_cast<std::uint8_t*>(values.data()),
                nullptr};
    if (stack.getLine(&line, i) != 0) values.clear();
    return values;
  }
  // The exit averages' row choice over hand-made series.
  int collect(const DizImg* passRows, std::vector<float> s, std::vector<float> w, bool fromEnd) {
    speeds = std::move(s);
    weights = std::move(w);
    return collectEndRows(fromEnd ? exitHistStack : enterHistStack, passRows, fromEnd);
  }
  // A working image by name, for tests that make one step fail.
  DizImg* image(const std::string& name) {
    const std::pair<const char*, Scoped_DizImg*> all[] = {
        {"scaledFrame", &scaledFrame},   {"currFrame", &currFrame},         {"prPrFrame", &prPrFrame},
        {"prevFrame", &prevFrame},       {"curDtImg", &curDtImg},           {"curDxImg", &curDxImg},
        {"curVImg", &curVImg},           {"difDtImg", &difDtImg},           {"divXtImg", &divXtImg},
        {"dtHist", &dtHist},             {"currHistogram", &currHistogram}, {"prevHistogram", &prevHistogram},
        {"wheelsHistogram", &wheelsHistogram}, {"avgEnterHistogram", &avgEnterHistogram},
        {"avgExitHistogram", &avgExitHistogram}};
    for (const auto& [n, img] : all)
      if (name == n) return img->get();
    return nullptr;
  }
};

// The smoothed frames the analyzer works on, made the same way from the same frames.
class Smoother {
 public:
  Smoother(int roiX, int roiY, int roiWidth, int roiHeight, double scale, double sigmaX, double sigmaY)
      : x_(roiX), y_(roiY), w_(roiWidth), h_(roiHeight), scale_(scale), sigmaX_(sigmaX), sigmaY_(sigmaY) {}
  // The smoothed frame as row-major floats; empty on failure.
  std::vector<float> smooth(const DizImg* frame) {
    DizImg region{};
    if (GetDizImageRegion(&region, frame, x_, y_, w_, h_) != 0) return {};
    if (!scaled_.hasPixels()) {
      const DizImg prototype{tro::diranalyzer::round(w_ * scale_), tro::diranalyzer::round(h_ * scale_), 0, 1,
                             TYP_UINT8, 0, nullptr, nullptr};
      if (CloneDizImagePrototype(scaled_, &prototype) != 0) return {};
      const DizImg real{prototype.width, prototype.height, 0, 1, TYP_REAL32, 0, nullptr, nullptr};
      if (CloneDizImagePrototype(smoothed_, &real) != 0) return {};
    }
    if (ScaleImage(scaled_, &region, QO_PIXEL) != 0 || converter_.pushFrame(scaled_) != 0 ||
        GaussFilterImage(smoothed_, converter_.getValue(), sigmaX_, sigmaY_, BO_REPEAT) != 0)
      return {};
    std::vector<float> out;
    for (int y = 0; y < smoothed_.get()->height; ++y) {
      const auto* row = reinterpret_cast<const float*>(smoothed_.get()->data + static_cast<std::ptrdiff_t>(y) *
                                                                                  smoothed_.get()->stride);
      out.insert(out.end(), row, row + smoothed_.get()->width);
    }
    return out;
  }
  int width() const { return smoothed_.get()->width; }
  int height() const { return smoothed_.get()->height; }

 private:
  int x_, y_, w_, h_;
  double scale_, sigmaX_, sigmaY_;
  Scoped_DizImg scaled_, smoothed_;
  ruvo::ImgConverter8uTo32f converter_;
};

}  // namespace da_test
