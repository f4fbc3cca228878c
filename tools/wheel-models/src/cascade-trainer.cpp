/*
 * Trains a cascade of boosted stump stages over a pool of Haar features, each later stage against
 * false windows that the stages before it still accept. train thins both sample sets, then for
 * each stage runs trainStage, drops the positives the new stage rejects and replaces the negatives
 * with what mine finds in the frames. The weights and scores live only within one stage. Equal
 * stumps are ranked by feature index, so the split of the work over threads does not change the
 * choice.
 */
#include "wheel-models/cascade-trainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <random>

#include <omp.h>

namespace wheel_models {

namespace {

constexpr int kKeys = 256;
constexpr double kMaxValue = 4.0;

// The defaults mean that nothing is chosen yet: a finite z beats them, and feature stays -1 when
// no stump was tried.
struct StumpChoice {
  double z = std::numeric_limits<double>::infinity();
  int feature = -1;
  int threshold = 0;
};

// For equal z and the same feature neither is better, so the first threshold tried, which is the
// highest, stays.
bool better(const StumpChoice& a, const StumpChoice& b) {
  if (a.z != b.z) return a.z < b.z;
  return a.feature < b.feature;
}

int drawIn(std::mt19937_64& rng, int low, int high) {  // low .. high inclusive
  return low + static_cast<int>(drawBelow(rng, static_cast<std::size_t>(high - low + 1)));
}

// A rectangle of the given size placed anywhere in the window (offsets -half .. half).
HaarRect placed(std::mt19937_64& rng, int half, int width, int height) {
  // Rectangle ends are exclusive, hence the + 1: with half = 12 and width 5, x runs from -12 to 8
  // and the last column covered is 12. The size must not exceed the window, or the range to draw
  // from is empty.
  return {drawIn(rng, -half, half + 1 - width), drawIn(rng, -half, half + 1 - height), width, height};
}

// Half the log of the weight ratio: 0.4 against 0.1 gives about 0.69. The smoothing keeps the
// value finite when one class has no weight on this side, and the clamp stops a single stump from
// outweighing many others.
float boostValue(double positive, double negative, double smoothing) {
  const double v = 0.5 * std::log((positive + smoothing) / (negative + smoothing));
  return static_cast<float>(std::clamp(v, -kMaxValue, kMaxValue));
}

// Index of the (1 - hit)-quantile of the positives' scores: the bias lets that one and all above
// it through (fl(F + b) > 0 exactly when F > -b for floats).
float biasFor(std::vector<float> scores, double hitRate) {
  if (scores.empty()) return 0.0f;
  std::sort(scores.begin(), scores.end());
  // The number of positives that may be lost: 200 scores at a hit rate of 0.75 give 50, so
  // scores[50] is the lowest that must pass. At a hit rate of 0 this equals the size, hence the
  // min below.
  const std::size_t lost = static_cast<std::size_t>(std::floor((1.0 - hitRate) * static_cast<double>(scores.size())));
  const float threshold = std::nextafter(scores[std::min(lost, scores.size() - 1)], -std::numeric_limits<float>::infinity());
  return -threshold;
}

}  // namespace

// Draws features of six kinds until count are kept. All draws come from one generator, so adding,
// removing or reordering a draw changes every feature after it.
std::vector<HaarFeature> featurePool(int window, int count, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const int half = window / 2;
  std::vector<HaarFeature> pool;
  pool.reserve(static_cast<std::size_t>(count));
  while (static_cast<int>(pool.size()) < count) {
    HaarFeature f;
    const int kind = drawIn(rng, 0, 5);
    // Drawn for every kind, but cleared again for the single rectangle, for which featureKey does
    // not read it.
    f.normalize = drawBelow(rng, 2) == 0;
    if (kind == 0 || kind == 1) {  // edge: two adjacent rectangles
      const bool across = kind == 0;
      const int w = drawIn(rng, 1, across ? half : window);
      const int h = drawIn(rng, 1, across ? window : half);
      // The outline of both rectangles together is placed, so neither can leave the window: for a
      // window of 25, w is at most 12 and the pair at most 24 wide.
      const HaarRect a = placed(rng, half, across ? 2 * w : w, across ? h : 2 * h);
      f.rectCount = 2;
      f.rects[0] = {a.x, a.y, w, h};
      f.rects[1] = across ? HaarRect{a.x + w, a.y, w, h} : HaarRect{a.x, a.y + h, w, h};
    } else if (kind == 2 || kind == 3) {  // line: three adjacent rectangles, the middle one second
      const bool across = kind == 2;
      const int w = drawIn(rng, 1, across ? window / 3 : window);
      const int h = drawIn(rng, 1, across ? window : window / 3);
      const HaarRect a = placed(rng, half, across ? 3 * w : w, across ? h : 3 * h);
      f.rectCount = 3;
      f.rects[0] = {a.x, a.y, w, h};
      f.rects[1] = across ? HaarRect{a.x + w, a.y, w, h} : HaarRect{a.x, a.y + h, w, h};
      f.rects[2] = across ? HaarRect{a.x + 2 * w, a.y, w, h} : HaarRect{a.x, a.y + 2 * h, w, h};
    } else if (kind == 4) {  // two equal rectangles anywhere
      const int w = drawIn(rng, 2, half);
      const int h = drawIn(rng, 2, half);
      f.rectCount = 2;
      f.rects[0] = placed(rng, half, w, h);
      f.rects[1] = placed(rng, half, w, h);
    } else {  // the mean of one rectangle
      f.rectCount = 1;
      f.normalize = false;
      f.rects[0] = placed(rng, half, drawIn(rng, 2, window), drawIn(rng, 2, window));
    }
    bool areas = true;
    // featureKey divides by rectangle areas, so an empty rectangle must not enter the pool.
    for (int i = 0; i < f.rectCount; ++i) areas = areas && f.rects[i].width > 0 && f.rects[i].height > 0;
    if (areas) pool.push_back(f);
  }
  return pool;
}

CascadeTrainer::CascadeTrainer(const CascadeLayout& layout, const CascadeTrainingOptions& options, std::ostream* log)
    : layout_(layout), options_(options), log_(log), features_(featurePool(layout.window, options.features, options.seed)) {}

// Each round adds the stump with the smallest z, raises the weight of the samples it gets wrong
// and fits the bias anew. The stage ends when it has minStumps and few enough negatives pass, or
// at maxStumps even if the false rate is still too high.
void CascadeTrainer::trainStage(HaarCascade& cascade, const SampleSet& positives, const SampleSet& negatives) const {
  const std::size_t np = positives.size(), nn = negatives.size();
  const std::size_t n = np + nn;
  std::vector<double> weight(n);
  // Each class gets half the total weight whatever its size: 1000 positives weigh 0.0005 each,
  // 4000 negatives 0.000125 each.
  for (std::size_t i = 0; i < n; ++i) weight[i] = i < np ? 0.5 / static_cast<double>(np) : 0.5 / static_cast<double>(nn);
  auto integral = [&](std::size_t i) { return i < np ? positives.integral(i) : negatives.integral(i - np); };
  const int stride = positives.stride(), c = positives.centre();
  std::vector<float> score(n, 0.0f);
  std::vector<std::uint8_t> keys(n);
  HaarStage stage;
  const double smoothing = 1.0 / static_cast<double>(n);
  const int threads = std::max(1, options_.threads);

  for (int round = 0; round < options_.maxStumps; ++round) {
    std::vector<StumpChoice> best(static_cast<std::size_t>(threads));
#pragma omp parallel num_threads(threads)
    {
      std::vector<std::uint8_t> own(n);
      StumpChoice mine;
#pragma omp for schedule(static)
      for (int fi = 0; fi < static_cast<int>(features_.size()); ++fi) {
        const HaarFeature& f = features_[static_cast<std::size_t>(fi)];
        // One pass over the samples collects the weight per key; all 255 thresholds are then
        // judged from these sums without reading the samples again. This relies on featureKey
        // staying within 0 .. 255.
        std::array<double, kKeys> wp{}, wn{};
        for (std::size_t i = 0; i < n; ++i) {
          const int key = featureKey(f, integral(i), stride, c, c);
          (i < np ? wp : wn)[static_cast<std::size_t>(key)] += weight[i];
        }
        double abovePos = 0, aboveNeg = 0, totalPos = 0, totalNeg = 0;
        for (int k = 0; k < kKeys; ++k) totalPos += wp[k], totalNeg += wn[k];
        // Side 0 holds the keys above t: walk t down from the top.
        for (int t = kKeys - 2; t >= 0; --t) {
          abovePos += wp[static_cast<std::size_t>(t + 1)];
          aboveNeg += wn[static_cast<std::size_t>(t + 1)];
          // z is the sum over both sides of sqrt(positive * negative weight): 0 when each side
          // holds one class only, 0.5 when a stump separates nothing in the first round. With 0.4
          // and 0.1 above and 0.1 and 0.4 below it is 0.2 + 0.2 = 0.4. The max guards the roots
          // against differences that rounding pushes below zero.
          const double z = std::sqrt(abovePos * aboveNeg) +
                           std::sqrt(std::max(0.0, totalPos - abovePos) * std::max(0.0, totalNeg - aboveNeg));
          const StumpChoice candidate{z, fi, t};
          if (better(candidate, mine)) mine = candidate;
        }
      }
      best[static_cast<std::size_t>(omp_get_thread_num())] = mine;
    }
    StumpChoice chosen;
    // OpenMP may grant fewer threads than asked for; the unused entries keep their infinite z and
    // cannot win.
    for (const StumpChoice& b : best)
      if (better(b, chosen)) chosen = b;
    if (chosen.feature < 0) break;

    HaarStump stump;
    stump.feature = features_[static_cast<std::size_t>(chosen.feature)];
    stump.threshold = chosen.threshold;
    double w[2][2] = {{0, 0}, {0, 0}};  // [side][positive?]
    for (std::size_t i = 0; i < n; ++i) {
      // Side 0 is a key strictly above the threshold, the same test as in HaarCascade::stageScore;
      // the two must change together.
      keys[i] = featureKey(stump.feature, integral(i), stride, c, c) > stump.threshold ? 0 : 1;
      w[keys[i]][i < np ? 1 : 0] += weight[i];
    }
    stump.values[0] = boostValue(w[0][1], w[0][0], smoothing);
    stump.values[1] = boostValue(w[1][1], w[1][0], smoothing);
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const float v = stump.values[keys[i]];
      // The same float additions in the same order as in HaarCascade::stageScore, so that the bias
      // fitted to these scores fits the scores computed there.
      score[i] = round == 0 ? v : score[i] + v;
      // A positive on a side with v = 0.69 halves its weight and a negative there doubles it, so
      // the next round looks at what is still wrong.
      weight[i] *= std::exp(-(i < np ? 1.0 : -1.0) * static_cast<double>(v));
      total += weight[i];
    }
    // Brings the sum back to 1, so that the smoothing of 1/n keeps the same relative size in every
    // round.
    for (double& x : weight) x /= total;
    stage.stumps.push_back(stump);

    // The first np scores are the positives. Every round changes all scores, so the bias of the
    // round before no longer holds.
    stage.bias = biasFor(std::vector<float>(score.begin(), score.begin() + static_cast<std::ptrdiff_t>(np)),
                         options_.stageHitRate);
    std::size_t passing = 0;
    for (std::size_t i = np; i < n; ++i) passing += (score[i] + stage.bias) > 0.0f ? 1 : 0;
    // Without negatives the rate counts as 0 and the stage stops at minStumps.
    const double falseRate = nn ? static_cast<double>(passing) / static_cast<double>(nn) : 0.0;
    if (static_cast<int>(stage.stumps.size()) >= options_.minStumps && falseRate <= options_.stageFalseRate) break;
  }
  cascade.stages.push_back(stage);
}

namespace {

// Keeps a seeded choice of `limit` samples, in their order.
void drawDown(SampleSet& set, std::size_t limit, std::mt19937_64& rng) {
  if (set.size() <= limit) return;
  std::vector<std::size_t> order(set.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A partial shuffle: after step i the first i + 1 places hold distinct drawn indices. The flags
  // then select by index, which is what keeps the samples in their old order.
  for (std::size_t i = 0; i < limit; ++i) std::swap(order[i], order[i + drawBelow(rng, order.size() - i)]);
  std::vector<char> flags(set.size(), 0);
  for (std::size_t i = 0; i < limit; ++i) flags[order[i]] = 1;
  set.keep(flags);
}

}  // namespace

// Scans every level of each frame and collects the windows that all stages so far accept and
// labelOf calls kOther. found is the count before thinning to limit, which train needs for its
// stop test. Frames without a pyramid are skipped.
SampleSet CascadeTrainer::mine(const HaarCascade& cascade, const std::vector<TrainingFrame>& frames,
                               LevelPyramid& pyramid, std::size_t limit, std::uint64_t seed, std::size_t* found) const {
  SampleSet all(layout_.window);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const DizImg image = frames[f].image();
    if (pyramid.build(&image) != 0) continue;
    for (const LevelImage& level : pyramid.levels()) {
      const int stride = level.width + 1;
      pyramid.forEachWindow(level.k, [&](int x, int y) {
        if (!cascade.accepts(level.integral.data(), stride, x, y)) return;
        if (labelOf(pyramid.wheelOf(level.k, x, y), frames[f].wheels) != WindowLabel::kOther) return;
        all.add(level, {static_cast<int>(f), level.k, x, y, false});
      });
    }
  }
  *found = all.size();
  std::mt19937_64 rng(seed);
  drawDown(all, limit, rng);
  return all;
}

HaarCascade CascadeTrainer::train(SampleSet positives, SampleSet negatives, const std::vector<TrainingFrame>& frames,
                                  LevelPyramid& pyramid) const {
  HaarCascade cascade;
  cascade.window = layout_.window;
  // The feature pool is seeded with options_.seed itself; the changed seed keeps these draws from
  // following the same sequence.
  std::mt19937_64 rng(options_.seed ^ 0x5eedu);
  drawDown(positives, static_cast<std::size_t>(options_.positives), rng);
  drawDown(negatives, static_cast<std::size_t>(options_.negatives), rng);
  for (int s = 0; s < options_.maxStages; ++s) {
    trainStage(cascade, positives, negatives);
    const std::size_t stage = cascade.stages.size() - 1;
    auto passes = [&](const SampleSet& set) {
      std::vector<char> flags(set.size());
      for (std::size_t i = 0; i < set.size(); ++i)
        flags[i] = cascade.stageScore(stage, set.integral(i), set.stride(), set.centre(), set.centre()) > 0.0f;
      return flags;
    };
    const std::size_t before = positives.size();
    positives.keep(passes(positives));
    std::size_t found = 0;
    negatives = mine(cascade, frames, pyramid, static_cast<std::size_t>(options_.negatives), rng(), &found);
    if (log_)
      *log_ << "stage " << s << ": " << cascade.stages.back().stumps.size() << " stumps, positives " << positives.size()
            << " of " << before << ", false windows left on " << frames.size() << " frames: " << found << "\n"
            << std::flush;
    // Too few false windows are left to train another stage on; the stage just trained stays in
    // the cascade.
    if (found < static_cast<std::size_t>(options_.minMined)) break;
  }
  return cascade;
}

}  // namespace wheel_models
