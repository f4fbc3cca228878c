// CascadeLayout and LevelPyramid: the windows the cascade wheel detector scans on one frame, laid
// out as the program lays them, so that a sample cut here is a window the detector evaluates.
//
// - The wheel band (the ROI of WheelGeometry) is scaled by the wheel scaler's factor with the real
//   FrameScaler; level k of the pyramid is that image downscaled by s_k = minScale * scaleStep^k
//   (pixel-area resampling, trunc(W / s + 0.5) x trunc(H / s + 0.5)), the levels counted by
//   repeated multiplication while below maxScale, exactly as the detector makes them.
// - A window of level k is named by its centre (cx, cy); it covers the offsets -(w/2) .. w/2 of a
//   window of odd side w. The rows scanned are those whose window bottom lies at or below the
//   minimum wheel bottom row carried into the level (as the wheel detectors assembly hands it to
//   the detector); columns and rows step by xStep and yStep. The perspective band is left off.
// - A window reports the wheel the detector and the assembly would report for it, in
//   corrected-frame pixels: centre trunc((c + 0.5) s + 0.5) in the scaled band, then divided by the
//   factor and moved by the ROI, size trunc(w s + 0.5) likewise.
// - Integral images here are 32-bit, one row and column larger than the image, zero first row and
//   column: element (c, r) sums the pixels left of column c and above row r.
// - build answers 0 or the image library's (or the scaler's) negative status; the levels of the last
//   good frame are not kept on failure. A pyramid belongs to one thread; the layout is a value.
#pragma once

#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/subsystem-services.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-models/lane-frames.h"

namespace wheel_models {

// The lane's wheels, 0.5 to 1.0 m at 80 px a metre (40 to 80 px), on a band at the wheel scaler's
// factor 1: a 15 px window at scales 2.5 .. 5.78 in steps of 1.15 reports 37.5 .. 86.7 px, so that
// every size from 34 to 92 px lies within 15 % of a level's size. Seven small levels: the levels and
// the pool's images are most of the detector's cost on the band. Every other row and column: a step
// of 2.5 to 5.8 px leaves a tyre's centre at most half that from a scanned window, within a quarter
// radius (5 to 10 px), and a quarter of the windows; a tyre then gets a few candidates a frame, not
// a dozen, so that in the wheel integrator's x-t image the cascade's wheels do not bury the edge
// detector's.
struct CascadeLayout {
  int window = 15;  // odd
  double minScale = 2.5;
  double maxScale = 5.9;
  double scaleStep = 1.15;
  int xStep = 2, yStep = 2;

  int levelCount() const;
  double scale(int k) const;
};

// A wheel as the detector reports it, in corrected-frame pixels.
struct FrameWheel {
  int x = 0, y = 0, size = 0;
};

struct LevelImage {
  int k = 0;
  double s = 1.0;
  int width = 0, height = 0;
  int lowerBottom = 0;                // the lowest window bottom row scanned
  std::vector<std::uint8_t> pixels;   // width x height, row after row
  std::vector<std::uint32_t> integral;  // (width + 1) x (height + 1)
};

// Sums of the integral element (c, r) with `stride` elements a row.
inline std::uint32_t integralAt(const std::uint32_t* integral, int stride, int c, int r) {
  return integral[static_cast<std::ptrdiff_t>(r) * stride + c];
}

// The integral image of a width x height image (row after row) into `out`.
void integrate(const std::uint8_t* pixels, int width, int height, std::vector<std::uint32_t>& out);

class LevelPyramid {
 public:
  // The scaler is made from `core` as the assembly makes it ("wheels-frame-scaler").
  LevelPyramid(const CascadeLayout& layout, const WheelGeometry& geometry, const tbf::PSubsystemServices& core);

  // The levels of one corrected frame; 0 or the image library's status.
  int build(const DizImg* correctedFrame);
  const std::vector<LevelImage>& levels() const { return levels_; }
  const CascadeLayout& layout() const { return layout_; }
  const WheelGeometry& geometry() const { return geometry_; }

  // The scanned centres of level k: rows first, then columns, each from its least value.
  template <class Visit>
  void forEachWindow(int k, Visit&& visit) const;
  FrameWheel wheelOf(int k, int cx, int cy) const;
  // The bottom limit handed to the detector, in the scaled band.
  int detectorMinWheelBottomY() const;

 private:
  CascadeLayout layout_;
  WheelGeometry geometry_;
  FrameScaler scaler_;
  std::vector<LevelImage> levels_;
};

template <class Visit>
void LevelPyramid::forEachWindow(int k, Visit&& visit) const {
  const LevelImage& level = levels_[static_cast<std::size_t>(k)];
  const int half = layout_.window / 2;
  for (int t = half; t < level.height - half; t += layout_.yStep) {
    const int bottom = t + half;
    if (bottom < level.lowerBottom || bottom > level.height) continue;
    for (int x = half; x < level.width - half; x += layout_.xStep) visit(x, t);
  }
}

}  // namespace wheel_models
