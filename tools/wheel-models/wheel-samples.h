// The wheel samples of the trainer: which detector windows are tyres, which are surely not, and the
// frames they are cut from.
//
// - A candidate (a wheel the detector reports, frame pixels) finds a truth tyre when its centre lies
//   within a quarter of the tyre's radius of the tyre's centre and its size within 15 % of the
//   tyre's diameter (isTrueCandidate); it is near one when its centre lies within half the radius
//   and its size within 0.78 .. 1.28 diameters (isNearTyre). Windows near a whole tyre but not on it,
//   and windows near a wheel that the frame's edge cuts (a window on it sees it nearly whole), are
//   left out of training: neither a tyre nor surely something else.
// - Positives are the windows of every level that are true candidates of a whole tyre (the disc
//   inside the frame). Negatives are windows that are near no wheel: a seeded draw over all windows
//   the detector scans (road, shadows, arches, chassis, rims seen alone at a smaller level, parts of
//   wheels cut by the frame's edge, the shield), and for every tyre the windows on its centre at
//   the levels of its rim and hub (0.3 .. 0.75 of its size) and of tyre and arch (1.35 .. 2 times),
//   where the detector scans them (the least wheel bottom row keeps it from a rim's own centre on
//   a lane whose band ends at the road).
// - A sample keeps the integral image of its window (window + 1 square) and where it came from.
// - TrainingFrame: a corrected frame with its wheel truth, scenario, seed, number and light.
// - Plain values, one thread at a time; the draws take the caller's seeded engine, so the same
//   frames and seed cut the same samples.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lane-scene/wheel-truth.h"
#include "wheel-models/cascade-scan.h"

namespace wheel_models {

bool isTrueCandidate(const FrameWheel& candidate, const lane_scene::WheelTruth& tyre);
bool isNearTyre(const FrameWheel& candidate, const lane_scene::WheelTruth& tyre);

// True: it finds a whole tyre; false: near no tyre at all; the rest are left out.
enum class WindowLabel { kTyre, kOther, kLeftOut };
WindowLabel labelOf(const FrameWheel& candidate, const std::vector<lane_scene::WheelTruth>& wheels);

struct TrainingFrame {
  std::string scenario;
  std::uint64_t seed = 0;
  int frameNo = 0;
  double light = 1.0;
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // the corrected frame, row after row
  std::vector<lane_scene::WheelTruth> wheels;

  // A header over the pixels.
  DizImg image() const;
};

struct WindowSample {
  int frame = 0;  // index in the caller's frame list
  int level = 0, cx = 0, cy = 0;
  bool tyre = false;
};

class SampleSet {
 public:
  explicit SampleSet(int window) : window_(window), side_(window + 1) {}

  // Copies the integral of the window centred on (cx, cy) of the level.
  void add(const LevelImage& level, const WindowSample& sample);
  std::size_t size() const { return samples_.size(); }
  int window() const { return window_; }
  const WindowSample& sample(std::size_t i) const { return samples_[i]; }
  // The window's integral: stride window + 1, centre (window / 2, window / 2).
  const std::uint32_t* integral(std::size_t i) const { return integrals_.data() + i * side_ * side_; }
  int stride() const { return side_; }
  int centre() const { return window_ / 2; }
  // Keeps the samples whose flag is set, in order.
  void keep(const std::vector<char>& flags);
  void append(const SampleSet& other);

 private:
  int window_;
  std::size_t side_;
  std::vector<WindowSample> samples_;
  std::vector<std::uint32_t> integrals_;
};

// Cuts the positives of one frame and `randomNegatives` drawn negatives plus the targeted ones.
void cutSamples(const LevelPyramid& pyramid, const std::vector<lane_scene::WheelTruth>& wheels, int frameIndex,
                int randomNegatives, std::mt19937_64& rng, SampleSet& positives, SampleSet& negatives);

// A seeded index below n, the same on every platform (no library distribution).
inline std::size_t drawBelow(std::mt19937_64& rng, std::size_t n) { return static_cast<std::size_t>(rng() % n); }

}  // namespace wheel_models
