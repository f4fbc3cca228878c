// The equivalence property of the fast passes: with logic 2, the four-window pass over the scan
// layout and evaluateFast over every window as a single give each window exactly once, with the
// bits of its per-window evaluate score (NaN matching NaN), and leave the sentinels behind the
// room alone. Also a generator of random composites over stumps and scripted leaves, built so
// that the property holds: the members after the first of a max or additive classifier are
// leaves (the caller's logic does not reach into composites), max members never score NaN or
// -inf, and the first member of an additive classifier never scores -0 (evaluate adds it to 0).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "object-detection/cascade-classifier.h"
#include "object-detection/combining-classifiers.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/scripted-leaf.h"
#include "object-detection/tree-classifier.h"

namespace od_test {

// What the scores of a generated subtree may be.
struct ScoreRange {
  bool specials = true;  // +-inf and NaN
  bool negativeZero = true;
};

// A score from a fixed palette, picked by a hash of (x, y) and the leaf's seed.
inline float PaletteScore(uint32_t seed, int x, int y, ScoreRange range) {
  static const float kPlain[] = {1.0f, -1.0f, 0.5f, -0.25f, 0.0f, 2.0f, -3.0f, 0.125f, 4.0f, -0.5f};
  static const float kSpecial[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(), -0.0f};
  uint32_t h = seed * 2654435761u ^ static_cast<uint32_t>(x) * 40503u ^ static_cast<uint32_t>(y) * 2246822519u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  const uint32_t pick = h % 14;
  if (pick < 10) return kPlain[pick];
  const float special = kSpecial[pick - 10];
  if (std::isnan(special) || std::isinf(special)) return range.specials ? special : 1.5f;
  return range.negativeZero ? special : -1.5f;
}

class CompositeGenerator {
 public:
  CompositeGenerator(uint32_t seed, LeafOwner* owner) : random_(seed), owner_(owner) {}

  // A classifier of at most width x height (>= 3 each), owned by the caller (its scripted
  // leaves by the owner).
  vesko::Classifier* make(int width, int height, int depth, ScoreRange range) {
    const int kind = depth <= 0 ? 5 : static_cast<int>(random_() % 7);
    switch (kind) {
      case 0: return chain<vesko::CascadeClassifier>(width, height, depth, range);
      case 1: return chain<vesko::ParallelClassifier>(width, height, depth, range);
      case 2: return tree(width, height, depth, range);
      case 3: return combine<vesko::MaxClassifier>(width, height, depth, ScoreRange{false, range.negativeZero}, 1);
      case 4: return combine<vesko::AdditiveClassifier>(width, height, depth, range, 0);
      default: return leaf(width, height, range);
    }
  }

  std::mt19937& random() { return random_; }

 private:
  int pick(int lo, int hi) { return lo + static_cast<int>(random_() % static_cast<uint32_t>(hi - lo + 1)); }

  vesko::Classifier* leaf(int width, int height, ScoreRange range) {
    const int w = pick(3, width);
    const int h = pick(3, height);
    if (random_() % 2 == 0) {
      const int rects = pick(1, 3);
      StumpModel m = RandomStump(random_, rects, rects > 1 && random_() % 2 == 0, w, h);
      return FromJson(m.Json()).release();
    }
    const uint32_t seed = random_();
    return owner_->make(w, h, [seed, range](int x, int y) { return PaletteScore(seed, x, y, range); });
  }

  template <class Kind>
  vesko::Classifier* chain(int width, int height, int depth, ScoreRange range) {
    auto made = std::make_unique<Kind>(width, height);
    const int members = pick(1, 4);
    for (int i = 0; i < members; ++i) made->append(make(pick(3, width), pick(3, height), depth - 1, range));
    return made.release();
  }

  vesko::TreeClassifier* tree(int width, int height, int depth, ScoreRange range) {
    auto made = std::make_unique<vesko::TreeClassifier>(width, height);
    made->setCentral(make(pick(3, width), pick(3, height), depth - 1, range));
    if (depth > 0 && random_() % 3 != 0) made->setLeft(tree(pick(3, width), pick(3, height), depth - 1, range));
    if (depth > 0 && random_() % 3 != 0) made->setRight(tree(pick(3, width), pick(3, height), depth - 1, range));
    return made.release();
  }

  // laterLogic 1 (max) or 0 (additive): members after the first are leaves.
  template <class Kind>
  vesko::Classifier* combine(int width, int height, int depth, ScoreRange range, int laterLogic) {
    auto made = std::make_unique<Kind>(width, height);
    const int members = pick(laterLogic == 1 ? 1 : 0, 3);
    for (int i = 0; i < members; ++i) {
      ScoreRange memberRange = range;
      if (i == 0 && laterLogic == 0) memberRange.negativeZero = false;
      vesko::Classifier* member = i == 0 ? make(pick(3, width), pick(3, height), depth - 1, memberRange)
                                         : leaf(pick(3, width), pick(3, height), memberRange);
      made->append(member);
    }
    return made.release();
  }

  std::mt19937 random_;
  LeafOwner* owner_;
};

// Checks the property for a prepared classifier over a frame of frameWidth x frameHeight.
inline void ExpectFastPassesEqualEvaluate(const vesko::Classifier& c, int frameWidth, int frameHeight,
                                          const std::string& label) {
  ScanLayout layout = MakeScanLayout(frameWidth, frameHeight, c.width(), c.height());
  const std::vector<vesko::ObjectCandidate> all = AllWindowsOf(layout);
  std::map<std::pair<int, int>, float> expected;
  for (const vesko::ObjectCandidate& w : all) {
    float score = 0.0f;
    ASSERT_TRUE(c.evaluate(&score, w.x, w.y)) << label;
    expected[{w.x, w.y}] = score;
  }
  ASSERT_EQ(expected.size(), all.size()) << label;

  std::vector<vesko::ObjectCandidate> run = all;
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore)) << label;
  std::map<std::pair<int, int>, int> seen;
  for (const vesko::ObjectCandidate& w : run) {
    ++seen[{w.x, w.y}];
    const auto it = expected.find({w.x, w.y});
    ASSERT_NE(it, expected.end()) << label;
    ASSERT_TRUE(SameScore(w.score, it->second))
        << label << " evaluateFast at " << w.x << ", " << w.y << ": " << w.score << " against " << it->second;
  }
  ASSERT_EQ(seen.size(), expected.size()) << label;

  auto last4 = layout.recordsEnd();
  auto last = layout.singlesEnd();
  ASSERT_TRUE(c.evaluateFastVector(layout.recordsBegin(), last4, layout.singlesBegin(), last, vesko::kReplaceScore))
      << label;
  ASSERT_TRUE(last4 >= layout.records.begin() && last4 <= layout.records.end()) << label;
  ASSERT_TRUE(last >= layout.singles.begin() && last - layout.singles.begin() <= static_cast<std::ptrdiff_t>(layout.windows))
      << label;
  ASSERT_EQ(SentinelDamage(layout), "") << label;
  const auto found = FoundWindows(layout, last4, last);
  ASSERT_EQ(found.size(), expected.size()) << label;
  for (const auto& [position, window] : found) {
    ASSERT_EQ(window.times, 1) << label << " window " << position.first << ", " << position.second;
    const auto it = expected.find(position);
    ASSERT_NE(it, expected.end()) << label;
    ASSERT_TRUE(SameScore(window.score, it->second)) << label << " four-window pass at " << position.first << ", "
                                                      << position.second << ": " << window.score << " against "
                                                      << it->second;
  }
}

}  // namespace od_test
