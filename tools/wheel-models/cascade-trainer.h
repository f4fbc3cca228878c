// CascadeTrainer: boosts the stages of a HaarCascade from wheel samples and mines each next stage's
// negatives from the false windows of the cascade so far on the training frames.
//
// - Features: a seeded pool of Haar features inside the window (edges and lines of two and three
//   adjacent rectangles, pairs of equal rectangles anywhere, single rectangles), each two- and
//   three-rectangle one either as a brightness ratio (normalised: the same answer under any light
//   factor, which is what the scenes' light ramps, shadows and dark chassis ask for) or as a
//   difference of means.
// - A stage is real AdaBoost over stumps: each round takes the feature and threshold with the least
//   Z = sum over both sides of sqrt(W+ W-), its two values 0.5 ln(W+ / W-) (smoothed, at most 4 in
//   size), and reweights. After each round the stage's bias is set so that `stageHitRate` of the
//   stage's positives pass; the stage ends once at most `stageFalseRate` of its negatives pass (and
//   it has `minStumps`), or at `maxStumps`.
// - Between stages: positives that the new stage loses are dropped; the negatives that still pass
//   are kept and the training frames are scanned for windows that pass every stage and near no
//   tyre; a seeded draw of them fills the negatives up to `negatives`. Training stops after
//   `maxStages`, or when fewer than `minMined` such windows are left on all frames.
// - Repeatable: the same samples, frames and options give the same cascade on any thread count
//   (features are scored independently; ties go to the lower feature index).
// - Progress lines go to the stream given (or nowhere).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "wheel-models/haar-cascade.h"
#include "wheel-models/wheel-samples.h"

namespace wheel_models {

struct CascadeTrainingOptions {
  std::uint64_t seed = 1;
  int features = 4000;
  int maxStages = 12;
  int minStumps = 2;
  int maxStumps = 40;
  double stageHitRate = 0.997;
  double stageFalseRate = 0.4;
  int negatives = 16000;
  int positives = 12000;  // drawn from the positives when there are more
  int minMined = 50;
  int threads = 4;
};

std::vector<HaarFeature> featurePool(int window, int count, std::uint64_t seed);

class CascadeTrainer {
 public:
  CascadeTrainer(const CascadeLayout& layout, const CascadeTrainingOptions& options, std::ostream* log);

  // One boosted stage on the given samples, appended to `cascade`.
  void trainStage(HaarCascade& cascade, const SampleSet& positives, const SampleSet& negatives) const;

  // The whole cascade; frames and pyramid give the mining scans (the pyramid must be the one the
  // samples were cut with).
  HaarCascade train(SampleSet positives, SampleSet negatives, const std::vector<TrainingFrame>& frames,
                    LevelPyramid& pyramid) const;

  // Windows of the frames that pass the whole cascade and near no tyre, up to `limit` by a seeded
  // draw; the number found before the draw in *found.
  SampleSet mine(const HaarCascade& cascade, const std::vector<TrainingFrame>& frames, LevelPyramid& pyramid,
                 std::size_t limit, std::uint64_t seed, std::size_t* found) const;

  const std::vector<HaarFeature>& features() const { return features_; }

 private:
  CascadeLayout layout_;
  CascadeTrainingOptions options_;
  std::ostream* log_;
  std::vector<HaarFeature> features_;
};

}  // namespace wheel_models
