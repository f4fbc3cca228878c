// The fast passes of seeded random composites (cascades, parallels, trees, max and additive
// nests over stumps and scripted leaves with 0, -0, infinities and NaN) against per-window
// evaluate on generated frames, and the stage indexes and flags of a cascade's run pass against
// the stages its walk reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "object-detection/member-list.h"
#include "object-detection/test/equivalence.h"
#include "object-detection/test/scan-layout.h"

namespace {

class CompositeEquivalence : public testing::TestWithParam<uint32_t> {};

TEST_P(CompositeEquivalence, FastPassesGiveEveryWindowOnceWithItsEvaluateScore) {
  const uint32_t seed = GetParam();
  od_test::LeafOwner owner;
  od_test::CompositeGenerator generator(seed, &owner);
  const int frameWidth = 22 + static_cast<int>(seed % 13);
  const int frameHeight = 15 + static_cast<int>(seed % 7);
  const tro_test::TestImage frame = od_test::SyntheticScene(frameWidth, frameHeight, seed, {{frameWidth / 3, 8, 5}});
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  for (int trial = 0; trial < 40; ++trial) {
    const int width = 3 + static_cast<int>(generator.random()() % 9);
    const int height = 3 + static_cast<int>(generator.random()() % 7);
    // Given back through the factory only: a scripted leaf at the top stays with the owner.
    vesko::OwnedClassifier c(generator.make(width, height, 1 + trial % 3, od_test::ScoreRange{}));
    const std::string label = "seed " + std::to_string(seed) + " trial " + std::to_string(trial) + " " + c->type();
    ASSERT_TRUE(c->prepare(pool.pool)) << label;
    od_test::ExpectFastPassesEqualEvaluate(*c, frameWidth, frameHeight, label);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, CompositeEquivalence, testing::Range(1u, 13u));

TEST(CascadeStages, RunPassIndexesAndFlagsFollowTheWalk) {
  od_test::LeafOwner owner;
  od_test::CompositeGenerator generator(99, &owner);
  const tro_test::TestImage frame = od_test::SyntheticScene(30, 20, 5, {{12, 9, 6}});
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  for (int trial = 0; trial < 30; ++trial) {
    auto cascade = std::make_unique<vesko::CascadeClassifier>(9, 7);
    const int stages = 1 + trial % 5;
    // Leaves only: a nested cascade flags the windows its own last stage accepts, for good.
    for (int s = 0; s < stages; ++s) cascade->append(generator.make(9, 7, 0, od_test::ScoreRange{}));
    ASSERT_TRUE(cascade->prepare(pool.pool));
    std::vector<vesko::ObjectCandidate> run = od_test::AllWindows(30, 20, 9, 7);
    ASSERT_TRUE(cascade->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
    for (const vesko::ObjectCandidate& w : run) {
      std::vector<float> answers;
      ASSERT_TRUE(cascade->evaluateAndWriteAllAnswers(answers, w.x, w.y));
      ASSERT_EQ(w.stage, static_cast<int>(answers.size()) - 1) << trial;
      ASSERT_TRUE(od_test::SameScore(w.score, answers.back()));
      const bool accepted = static_cast<int>(answers.size()) == stages && !(answers.back() <= 0.0f);
      ASSERT_EQ(w.active, accepted ? 1 : 0) << trial;
    }
    // Groups in stage order.
    for (size_t i = 1; i < run.size(); ++i) ASSERT_LE(run[i - 1].stage, run[i].stage);
  }
}

}  // namespace
