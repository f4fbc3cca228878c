/*
 * Labels scanned windows against the true wheels and stores the chosen ones as small integral
 * images of their own. Two size and distance tests, one strict and one wide, lead to three labels:
 * tyre, other, and a band between that is used for neither. Sampling takes a built pyramid, adds
 * the windows that match a tyre, then wrong-sized windows on tyre centres and randomly drawn ones.
 * Only positions the scan visits are taken, so the samples look like what a detector meets.
 */
#include "wheel-models/wheel-samples.h"

#include <cmath>
#include <cstring>

namespace wheel_models {

namespace {

double centreDistance(const FrameWheel& c, const lane_scene::WheelTruth& t) { return std::hypot(c.x - t.x, c.y - t.y); }

// The scanned window of level k whose centre reports nearest to frame point (x, y): the centres
// around the level's own point, checked against the scan's rows and columns.
bool scanned(const LevelPyramid& pyramid, int k, int cx, int cy) {
  const LevelImage& level = pyramid.levels()[static_cast<std::size_t>(k)];
  const CascadeLayout& layout = pyramid.layout();
  const int half = layout.window / 2;
  if (cx < half || cx >= level.width - half || cy < half || cy >= level.height - half) return false;
  // The scan starts half a window in and moves by the steps, so offsets from there must be whole
  // steps. This has to agree with forEachWindow.
  if ((cx - half) % layout.xStep != 0 || (cy - half) % layout.yStep != 0) return false;
  return cy + half >= level.lowerBottom;
}

// The level point of a frame point.
void levelPoint(const LevelPyramid& pyramid, int k, double x, double y, int* cx, int* cy) {
  const WheelGeometry& g = pyramid.geometry();
  // The 0.5 turns a position into the index of the pixel whose centre it is. With roiX 100,
  // frameScale 0.5 and s 2, x = 302 gives 50.5 - 0.5 = 50.
  const double s = pyramid.levels()[static_cast<std::size_t>(k)].s;
  *cx = static_cast<int>(std::lround((x - g.roiX) * g.frameScale / s - 0.5));
  *cy = static_cast<int>(std::lround((y - g.roiY) * g.frameScale / s - 0.5));
}

}  // namespace

// For a diameter of 40 the centre may be off by 5 pixels and the size by 6, so 34 to 46.
bool isTrueCandidate(const FrameWheel& candidate, const lane_scene::WheelTruth& tyre) {
  const double d = tyre.diameterPx;
  return centreDistance(candidate, tyre) <= d / 8.0 && std::abs(candidate.size - d) <= 0.15 * d;
}

// For a diameter of 40 this allows 10 pixels and sizes from 31.2 to 51.2. Every true candidate is
// also near, which the labels and the evaluation count on.
bool isNearTyre(const FrameWheel& candidate, const lane_scene::WheelTruth& tyre) {
  const double d = tyre.diameterPx;
  return centreDistance(candidate, tyre) <= d / 4.0 && candidate.size >= 0.78 * d && candidate.size <= 1.28 * d;
}

// A true match with any whole wheel wins at once; otherwise being near any wheel leaves the window
// out. The order of the wheels does not change the result.
WindowLabel labelOf(const FrameWheel& candidate, const std::vector<lane_scene::WheelTruth>& wheels) {
  WindowLabel label = WindowLabel::kOther;
  for (const lane_scene::WheelTruth& w : wheels) {
    // A wheel that the frame's edge cuts by a little looks whole in a window on it: neither.
    if (!w.whole && isNearTyre(candidate, w)) label = WindowLabel::kLeftOut;
    if (!w.whole) continue;
    if (isTrueCandidate(candidate, w)) return WindowLabel::kTyre;
    if (isNearTyre(candidate, w)) label = WindowLabel::kLeftOut;
  }
  return label;
}

// The header points into pixels without a copy, so it is valid only while this frame lives and its
// buffer is not resized. The const_cast serves the wrapping call; do not write through the header.
DizImg TrainingFrame::image() const {
  DizImg header{};
  WrapSolidBufferWithDizImage(&header, const_cast<std::uint8_t*>(pixels.data()), width, height, 1, TYP_UINT8);
  return header;
}

// The window must lie wholly inside the level, as the reads are not checked here. Its first row
// and column come out as zero, and the unsigned differences stay right even if a step between them
// wraps.
void SampleSet::add(const LevelImage& level, const WindowSample& sample) {
  const int half = window_ / 2;
  const std::size_t at = integrals_.size();
  integrals_.resize(at + side_ * side_);
  std::uint32_t* out = integrals_.data() + at;
  const int stride = level.width + 1;
  const std::uint32_t* in = level.integral.data();
  const int c0 = sample.cx - half, r0 = sample.cy - half;
  // The window's own integral: differences against its top row and left column.
  for (std::size_t r = 0; r < side_; ++r)
    for (std::size_t c = 0; c < side_; ++c) {
      const int lc = c0 + static_cast<int>(c), lr = r0 + static_cast<int>(r);
      out[r * side_ + c] = integralAt(in, stride, lc, lr) - integralAt(in, stride, c0, lr) -
                           integralAt(in, stride, lc, r0) + integralAt(in, stride, c0, r0);
    }
  samples_.push_back(sample);
}

// Closes the gaps in place and keeps the order: flags 1, 0, 1 move sample 2 to slot 1. flags needs
// one entry per sample. Samples and integrals must move together, because sample i owns block i of
// integrals_.
void SampleSet::keep(const std::vector<char>& flags) {
  std::size_t to = 0;
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    if (!flags[i]) continue;
    if (to != i) {
      samples_[to] = samples_[i];
      std::memcpy(integrals_.data() + to * side_ * side_, integrals_.data() + i * side_ * side_,
                  side_ * side_ * sizeof(std::uint32_t));
    }
    ++to;
  }
  samples_.resize(to);
  integrals_.resize(to * side_ * side_);
}

// Both sets must use the same window size, or the blocks would no longer line up with the samples.
// other must be a different set, since a vector cannot insert its own range.
void SampleSet::append(const SampleSet& other) {
  samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
  integrals_.insert(integrals_.end(), other.integrals_.begin(), other.integrals_.end());
}

void cutSamples(const LevelPyramid& pyramid, const std::vector<lane_scene::WheelTruth>& wheels, int frameIndex,
                int randomNegatives, std::mt19937_64& rng, SampleSet& positives, SampleSet& negatives) {
  const auto& levels = pyramid.levels();
  const int windowSize = pyramid.layout().window;
  // Positives, and the targeted negatives on every tyre's centre.
  for (const lane_scene::WheelTruth& w : wheels) {
    for (std::size_t k = 0; k < levels.size(); ++k) {
      const int kk = static_cast<int>(k);
      const double size = pyramid.wheelOf(kk, windowSize, windowSize).size;
      const double ratio = size / w.diameterPx;
      int cx = 0, cy = 0;
      levelPoint(pyramid, kk, w.x, w.y, &cx, &cy);
      if (w.whole && std::abs(ratio - 1.0) <= 0.15) {
        // Tries 49 centres around the tyre, so slightly shifted windows that the scan would meet
        // also become positives.
        for (int dy = -3; dy <= 3; ++dy)
          for (int dx = -3; dx <= 3; ++dx) {
            if (!scanned(pyramid, kk, cx + dx, cy + dy)) continue;
            if (!isTrueCandidate(pyramid.wheelOf(kk, cx + dx, cy + dy), w)) continue;
            positives.add(levels[k], {frameIndex, kk, cx + dx, cy + dy, true});
          }
      } else if ((ratio >= 0.3 && ratio <= 0.75) || (ratio >= 1.35 && ratio <= 2.0)) {
        // For a diameter of 60, levels of size 18 to 45 and 81 to 120 give negatives centred on
        // the tyre; sizes in the gaps give nothing. The label is still checked, as another wheel
        // close by may fit that size.
        if (scanned(pyramid, kk, cx, cy) && labelOf(pyramid.wheelOf(kk, cx, cy), wheels) == WindowLabel::kOther)
          negatives.add(levels[k], {frameIndex, kk, cx, cy, false});
      }
    }
  }
  // Drawn negatives over every scanned window of the frame.
  std::vector<std::size_t> counts(levels.size(), 0);
  std::size_t total = 0;
  for (std::size_t k = 0; k < levels.size(); ++k) {
    pyramid.forEachWindow(static_cast<int>(k), [&](int, int) { ++counts[k]; });
    total += counts[k];
  }
  if (total == 0) return;
  for (int n = 0; n < randomNegatives; ++n) {
    // Draws over all windows together, so a level with more windows is picked more often. With
    // counts 10 and 5, pick 12 becomes window 2 of level 1.
    std::size_t pick = drawBelow(rng, total);
    std::size_t k = 0;
    while (pick >= counts[k]) pick -= counts[k++];
    const int kk = static_cast<int>(k);
    std::size_t seen = 0;
    int cx = -1, cy = -1;
    pyramid.forEachWindow(kk, [&](int x, int y) {
      if (seen++ == pick) cx = x, cy = y;
    });
    // A draw on or near a tyre is dropped without a new one, so fewer than randomNegatives may be
    // added. The same window can also be drawn twice.
    if (labelOf(pyramid.wheelOf(kk, cx, cy), wheels) == WindowLabel::kOther)
      negatives.add(levels[k], {frameIndex, kk, cx, cy, false});
  }
}

}  // namespace wheel_models
