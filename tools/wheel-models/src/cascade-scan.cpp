/*
 * Turns a corrected frame into a pyramid of grey levels with integral images, and maps a window
 * position on a level back to a wheel in the frame. build crops the wheel region, scales it once,
 * then resizes that scaled image for each level; wheelOf undoes these steps in reverse order. Each
 * build overwrites the levels, so a frame's windows must be used up before the next frame is
 * built.
 */
#include "wheel-models/cascade-scan.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "nyrimgprc/scale.h"

namespace wheel_models {

// maxScale itself is excluded: from 1.0 to 2.0 by 1.25 the scales are 1, 1.25, 1.5625 and 1.953,
// so 4 levels. The test on n ends the loop at 101 when the step does not grow the scale.
int CascadeLayout::levelCount() const {
  int n = 0;
  for (double f = minScale; f < maxScale && n <= 100; f *= scaleStep) ++n;
  return n;
}

double CascadeLayout::scale(int k) const { return minScale * std::pow(scaleStep, k); }

// Entry (r, c) holds the sum of the pixels above row r and left of column c, so row 0 and column 0
// stay zero and rectangles at the border need no special case. The pixels must be packed, width
// bytes to a row.
void integrate(const std::uint8_t* pixels, int width, int height, std::vector<std::uint32_t>& out) {
  const int stride = width + 1;
  out.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height + 1), 0u);
  for (int r = 0; r < height; ++r) {
    std::uint32_t row = 0;
    const std::uint8_t* line = pixels + static_cast<std::ptrdiff_t>(r) * width;
    std::uint32_t* above = out.data() + static_cast<std::ptrdiff_t>(r) * stride;
    std::uint32_t* here = above + stride;
    for (int c = 0; c < width; ++c) {
      row += line[c];
      here[c + 1] = above[c + 1] + row;
    }
  }
}

LevelPyramid::LevelPyramid(const CascadeLayout& layout, const WheelGeometry& geometry,
                           const tbf::PSubsystemServices& core)
    : layout_(layout), geometry_(geometry) {
  if (layout_.window < 3 || layout_.window % 2 == 0) throw std::runtime_error("the window side must be odd and at least 3");
  if (scaler_.init(core->getForSubId("wheels-frame-scaler", "wheels-frame-scaler")) != 0)
    throw std::runtime_error("the wheel scaler refuses its settings");
  levels_.resize(static_cast<std::size_t>(layout_.levelCount()));
}

int LevelPyramid::detectorMinWheelBottomY() const {
  return static_cast<int>((geometry_.minWheelBottomY - geometry_.roiY) * scaler_.factor() + 0.5);
}

int LevelPyramid::build(const DizImg* correctedFrame) {
  DizImg band{};
  if (const int status = GetDizImageRegion(&band, correctedFrame, geometry_.roiX, geometry_.roiY, geometry_.roiWidth,
                                           geometry_.roiHeight);
      status < 0)
    return status;
  if (const int status = scaler_.pushFrame(&band); status < 0) return status;
  const DizImg* scaled = scaler_.result();
  const int minBottom = detectorMinWheelBottomY();
  for (std::size_t k = 0; k < levels_.size(); ++k) {
    LevelImage& level = levels_[k];
    level.k = static_cast<int>(k);
    level.s = layout_.scale(static_cast<int>(k));
    const int ws = static_cast<int>(std::trunc(scaled->width / level.s + 0.5));
    const int hs = static_cast<int>(std::trunc(scaled->height / level.s + 0.5));
    Scoped_DizImg image;
    if (const int status = CloneResizedDizImagePrototype(image.get(), scaled, ws, hs, AO_ALLOCATE); status < 0)
      return status;
    if (const int status = ScaleImage(image.get(), scaled, QO_PIXEL); status < 0) return status;
    level.width = ws;
    level.height = hs;
    level.lowerBottom = minBottom > 0 ? static_cast<int>(std::trunc(minBottom / level.s + 0.5)) : 0;
    level.pixels.resize(static_cast<std::size_t>(ws) * static_cast<std::size_t>(hs));
    // Copied row by row because the image's stride may exceed its width, while integrate expects
    // packed rows.
    for (int r = 0; r < hs; ++r)
      std::memcpy(level.pixels.data() + static_cast<std::ptrdiff_t>(r) * ws,
                  image.get()->data + static_cast<std::ptrdiff_t>(r) * image.get()->stride, static_cast<std::size_t>(ws));
    integrate(level.pixels.data(), ws, hs, level.integral);
  }
  return 0;
}

// With s = 2, factor 0.5 and roiX = 100, cx = 10 gives trunc(10.5 * 2 + 0.5) = 21, then 21 / 0.5 +
// 100 = 142; a window of 25 gives size 50, then 100.
FrameWheel LevelPyramid::wheelOf(int k, int cx, int cy) const {
  const double s = levels_[static_cast<std::size_t>(k)].s;
  const double f = scaler_.factor();
  const int x = static_cast<int>(std::trunc((cx + 0.5) * s + 0.5));
  const int y = static_cast<int>(std::trunc((cy + 0.5) * s + 0.5));
  const int size = static_cast<int>(std::trunc(layout_.window * s + 0.5));
  return {static_cast<int>(std::trunc(x / f + geometry_.roiX)), static_cast<int>(std::trunc(y / f + geometry_.roiY)),
          static_cast<int>(std::trunc(size / f))};
}

}  // namespace wheel_models
