// Soft cascade: worked cases of both evaluations, the partition's order on small tables, a
// running-sum reference, the equivalence of evaluate and evaluateFast over random stages on a
// frame, reading, writing and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/soft-cascade-classifier.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/equivalence.h"
#include "object-detection/test/scripted-leaf.h"

namespace {

using od_test::ClassifierPtr;
using od_test::LeafOwner;
using od_test::ScriptedLeaf;
using vesko::ObjectCandidate;
using vesko::SoftCascadeClassifier;

using od_test::kNaN;

// Candidates at x = 0 .. count - 1 on row 0, with the given starting fields.
std::vector<ObjectCandidate> PresetRow(int count) {
  // The y, active and other fields keep their defaults, so later checks on active start from the
  // default flag.
  std::vector<ObjectCandidate> run(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    run[static_cast<size_t>(i)].x = static_cast<int16_t>(i);
    // The values 99 and -5 differ from what the tests expect a finished pass to write, so a field
    // the pass left alone can be told from one it set.
    run[static_cast<size_t>(i)].score = 99.0f;
    run[static_cast<size_t>(i)].stage = -5;
  }
  return run;
}

// A leaf scoring scores[x] at (x, y).
ScriptedLeaf* TableLeaf(LeafOwner& owner, std::vector<float> scores) {
  // The leaf owns its table through the move. The index is unchecked, so the windows given to it
  // must have x from 0 to the table's size minus 1; y is ignored.
  return owner.make(1, 1, [scores = std::move(scores)](int x, int) { return scores[static_cast<size_t>(x)]; });
}

// PresetRow gives each window a distinct x, so the list of x values shows how a pass has moved the
// windows.
std::vector<int> Order(const std::vector<ObjectCandidate>& run) {
  std::vector<int> xs;
  for (const auto& c : run) xs.push_back(c.x);
  return xs;
}

// With a single stage its threshold is also the last one, which evaluateFast leaves unapplied: -2
// and 0.5 are below 1 and yet come out active at stage 0. evaluate does apply it, accepts just the
// 3, and writes the score even when it rejects.
TEST(SoftCascade, OneStage) {
  LeafOwner owner;
  SoftCascadeClassifier c(1, 1);
  c.append(TableLeaf(owner, {-2.0f, 0.5f, 3.0f}), 1.0f);
  std::vector<ObjectCandidate> run = PresetRow(3);
  // The preset score is 99, so adding the first response would give 97 for x 0. The expected -2
  // shows that the first stage overwrites whatever the caller left there.
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kAddScore));
  for (size_t i = 0; i < run.size(); ++i) {
    EXPECT_EQ(run[i].x, static_cast<int>(i));
    EXPECT_EQ(run[i].stage, 0);
    EXPECT_EQ(run[i].active, 1);
  }
  EXPECT_EQ(run[0].score, -2.0f);  // replaced, whatever logic was asked for
  float score = 0.0f;
  EXPECT_FALSE(c.evaluate(&score, 0, 0));
  EXPECT_EQ(score, -2.0f);
  EXPECT_FALSE(c.evaluate(&score, 1, 0));
  EXPECT_TRUE(c.evaluate(&score, 2, 0));
  EXPECT_EQ(score, 3.0f);
}

// Rejection is a strict "sum below threshold". At x 0 the sums 1 and 1.5 equal their thresholds
// and stay. At x 1 each comparison with NaN is false, so the window passes with a NaN score. At x
// 2, 0.999 is below 1 and the walk stops there, so the score is 0.999 and not 1.499.
TEST(SoftCascade, SumEqualToThresholdAndNaNAreKept) {
  LeafOwner owner;
  SoftCascadeClassifier c(1, 1);
  c.append(TableLeaf(owner, {1.0f, kNaN, 0.999f}), 1.0f);
  c.append(TableLeaf(owner, {0.5f, 0.5f, 0.5f}), 1.5f);
  float score = 0.0f;
  EXPECT_TRUE(c.evaluate(&score, 0, 0));
  EXPECT_EQ(score, 1.5f);
  EXPECT_TRUE(c.evaluate(&score, 1, 0));
  EXPECT_TRUE(std::isnan(score));
  EXPECT_FALSE(c.evaluate(&score, 2, 0));
  EXPECT_EQ(score, 0.999f);
  std::vector<ObjectCandidate> run = PresetRow(3);
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  // After stage 0 x 0 and 1 are kept and x 2 is rejected. The front cursor stops at x 0, the back
  // cursor at x 2, and the swap puts the rejected window first.
  EXPECT_EQ(Order(run), (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(run[0].stage, 0);
  EXPECT_EQ(run[0].active, 0);
  EXPECT_EQ(run[0].score, 0.999f);
  EXPECT_EQ(run[1].stage, 1);
  EXPECT_TRUE(std::isnan(run[1].score));
  EXPECT_EQ(run[2].score, 1.5f);
  EXPECT_EQ(run[2].active, 1);
}

// What matters is whether the two lists have equal lengths. Both empty: evaluate accepts with
// score 0. Different lengths: it rejects and leaves the score alone. A value that is not an array,
// such as 4 or {}, counts as an empty list and is not an error.
TEST(SoftCascade, EmptyListsAndMissingThresholds) {
  const struct {
    const char* json;
    bool evaluates;  // evaluate answers true with 0; evaluateFast answers false either way
  } cases[] = {
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3})", true},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": [], "thresholds": []})", true},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": 4, "thresholds": {}})", true},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": [{"type": "roiClassifier", "width": 3, "height": 3}]})",
       false},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "thresholds": [0.5]})", false},
      // The factory makes nothing of these elements: they are left out, and the lengths differ.
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": [null, {"type": "noSuchKind"}, 7],
           "thresholds": [0, 0, 0]})",
       false},
  };
  od_test::HandMadePool pool(8, 8);
  for (const auto& k : cases) {
    ClassifierPtr c = od_test::FromJson(k.json);
    ASSERT_NE(c, nullptr) << k.json;
    // Unequal lengths do not make prepare fail; they show up at evaluation.
    EXPECT_TRUE(c->prepare(&pool));
    // The 7 shows whether evaluate wrote to the score: it must become 0 for matching lists and
    // stay 7 for differing ones.
    float score = 7.0f;
    EXPECT_EQ(c->evaluate(&score, 3, 3), k.evaluates) << k.json;
    EXPECT_EQ(score, k.evaluates ? 0.0f : 7.0f) << k.json;
    std::vector<ObjectCandidate> run = PresetRow(3);
    // A false answer here also promises an untouched run, so order, scores and stages are compared
    // with their preset values.
    EXPECT_FALSE(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore)) << k.json;
    EXPECT_EQ(Order(run), (std::vector<int>{0, 1, 2}));
    for (const auto& w : run) {
      EXPECT_EQ(w.score, 99.0f);
      EXPECT_EQ(w.stage, -5);
    }
    std::ostringstream out;
    EXPECT_EQ(c->serialize(out), 0);  // built and written all the same
  }
}

// Each stage partitions just the windows still alive, so the groups end up ordered by the stage
// they left at, with the survivors at the back.
TEST(SoftCascade, ThreeStagesFieldsAndGroupOrder) {
  LeafOwner owner;
  SoftCascadeClassifier c(1, 1);
  // Running sums per x after stages 0, 1, 2 with thresholds 0, 0, 100 (the last one only
  // matters to evaluate).
  c.append(TableLeaf(owner, {1, -1, 1, 1, 2, -3}), 0.0f);   // 1 -1  1  1  2 -3
  // At x 1 and 5 the table holds 5, which would lift their sums above 0 again. Both left after
  // stage 0, so their scores must stay -1 and -3.
  c.append(TableLeaf(owner, {1, 5, -2, 1, -3, 5}), 0.0f);   // 2  .  -1 2 -1  .
  // At x 3 the sum falls from 2 to -7, far below 100, but the run pass does not apply the last
  // threshold and the window stays active.
  c.append(TableLeaf(owner, {1, 1, 1, -9, 1, 1}), 100.0f);  // 3  .  .  -7 .  .
  std::vector<ObjectCandidate> run = PresetRow(6);
  run[1].active = 1;  // a rejected window keeps its flag
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kMaximumScore));
  // Stage 0 rejects x 1 and 5, stage 1 rejects x 2 and 4; x 0 and 3 pass.
  ASSERT_EQ(run.size(), 6u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(run[i].stage, 0);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(run[i].stage, 1);
  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(run[i].stage, 2);
    EXPECT_EQ(run[i].active, 1);
  }
  // Stage 0 swaps x 0 with x 5, giving 5 1 | 2 3 4 0. Stage 1 works on the part after the bar,
  // where x 2 is already in place and x 3 is swapped with x 4, giving 2 4 | 3 0.
  EXPECT_EQ(Order(run), (std::vector<int>{5, 1, 2, 4, 3, 0}));
  // These are in run order, not x order: -3 belongs to x 5, -7 to x 3 and 3 to x 0.
  const std::vector<float> scores{-3, -1, -1, -1, -7, 3};
  for (size_t i = 0; i < run.size(); ++i) EXPECT_EQ(run[i].score, scores[i]) << i;
  EXPECT_EQ(run[1].active, 1);
  EXPECT_EQ(run[0].active, 0);
  EXPECT_EQ(run[2].active, 0);
  float score = 0.0f;
  EXPECT_FALSE(c.evaluate(&score, 0, 0));  // 3 is below the last threshold
  EXPECT_EQ(score, 3.0f);
}

// The two-ended partition's order: front cursor over rejected, back cursor over kept, swap.
struct SoftPartitionCase {
  // It becomes part of the test's name, so GoogleTest needs it unique within the suite and free of
  // spaces and punctuation.
  const char* name;
  std::vector<float> stage0;  // rejected: below 0
  // Expected x values from front to back after the pass.
  std::vector<int> order;
};

class SoftCascadePartition : public testing::TestWithParam<SoftPartitionCase> {};

TEST_P(SoftCascadePartition, OrderAfterOneCut) {
  const SoftPartitionCase& k = GetParam();
  LeafOwner owner;
  SoftCascadeClassifier c(1, 1);
  c.append(TableLeaf(owner, k.stage0), 0.0f);
  // The second stage is needed for the first threshold to cut at all, since the last one is not
  // applied in a run pass. Its zeros leave the sums unchanged.
  c.append(TableLeaf(owner, std::vector<float>(k.stage0.size(), 0.0f)), 0.0f);
  std::vector<ObjectCandidate> run = PresetRow(static_cast<int>(k.stage0.size()));
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_EQ(Order(run), k.order);
  // A window rejected by the cut keeps stage 0, while a kept one goes on to stage 1. In
  // AllRejected nothing reaches the second stage, and the pass must still answer true.
  for (const auto& w : run) EXPECT_EQ(w.stage, k.stage0[static_cast<size_t>(w.x)] < 0.0f ? 0 : 1);
}

// Mixed, traced: x 0 (kept) is swapped with x 4 (the last rejected), giving 4 1 2 3 0 5; then x 2
// is swapped with x 3, giving 4 1 3 2 0 5. The partition is not stable, so KeptThenRejected comes
// out fully reversed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftCascadePartition,
    testing::Values(SoftPartitionCase{"Mixed", {1, -1, 1, -1, -1, 1}, {4, 1, 3, 2, 0, 5}},
                    SoftPartitionCase{"AllRejected", {-1, -1, -1}, {0, 1, 2}},
                    SoftPartitionCase{"AllKept", {1, 1, 1}, {0, 1, 2}},
                    SoftPartitionCase{"KeptThenRejected", {1, 1, -1, -1}, {3, 2, 1, 0}},
                    SoftPartitionCase{"RejectedThenKept", {-1, -1, 1, 1}, {0, 1, 2, 3}},
                    SoftPartitionCase{"One", {-1}, {0}},
                    SoftPartitionCase{"AlternatingFromKept", {1, -1, 1, -1, 1}, {3, 1, 2, 0, 4}}),
    [](const testing::TestParamInfo<SoftPartitionCase>& param) { return param.param.name; });

// ---- against a running-sum reference

TEST(SoftCascade, RunningSumReference) {
  // The fixed seed and plain modulo draws make the same cases on each platform; the standard fixes
  // this engine's output but not that of its distributions.
  std::mt19937 random(31);
  // NaN and minus infinity can reject nothing, since no sum compares below them. The draw further
  // down uses modulo 8, the length of this array.
  const float kThresholds[] = {-1.0f, 0.0f, 0.5f, 1.0f, -0.25f, kNaN, -std::numeric_limits<float>::infinity(), 2.0f};
  for (int trial = 0; trial < 40; ++trial) {
    LeafOwner owner;
    const int stages = 1 + trial % 6;
    const int windows = 1 + static_cast<int>(random() % 40);
    std::vector<std::vector<float>> tables;
    std::vector<float> thresholds;
    SoftCascadeClassifier c(1, 1);
    for (int s = 0; s < stages; ++s) {
      std::vector<float> table;
      for (int x = 0; x < windows; ++x) {
        // No -0 from the first stage: evaluate adds it to 0 and makes +0, the run pass keeps it.
        table.push_back(od_test::PaletteScore(static_cast<uint32_t>(random()), x, s,
                                              od_test::ScoreRange{true, s > 0}));
      }
      tables.push_back(table);
      thresholds.push_back(kThresholds[random() % 8]);
      // The leaf gets its own copy of the table; the one in tables feeds the reference sums.
      c.append(TableLeaf(owner, table), thresholds.back());
    }
    std::vector<ObjectCandidate> run = PresetRow(windows);
    ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kAddScore));
    ASSERT_EQ(static_cast<int>(run.size()), windows);
    // Counts how often each x comes back, to catch a swap that loses or doubles a window.
    std::vector<int> seen(static_cast<size_t>(windows), 0);
    for (size_t i = 0; i < run.size(); ++i) {
      const int x = run[i].x;
      ++seen[static_cast<size_t>(x)];
      // The reference adds in float and in stage order, because another type or order could round
      // differently and the scores must match.
      float sum = 0.0f;
      int left = stages - 1;  // the stage after which the window left, or the last
      bool passedAll = true;
      for (int s = 0; s < stages; ++s) {
        sum = sum + tables[static_cast<size_t>(s)][static_cast<size_t>(x)];
        // The comparison must have this form: written as "not at least the threshold" it would
        // reject NaN sums, which the cascade keeps.
        if (sum < thresholds[static_cast<size_t>(s)]) {
          left = s;
          passedAll = false;
          break;
        }
      }
      float score = 0.0f;
      ASSERT_EQ(c.evaluate(&score, x, 0), passedAll) << trial << " x " << x;
      ASSERT_TRUE(od_test::SameScore(score, sum)) << trial << " x " << x;
      // Leaving the loop at the failing stage keeps the partial sum, so this also proves that no
      // later response was added to a rejected window.
      ASSERT_TRUE(od_test::SameScore(run[i].score, sum)) << trial << " x " << x;
      // The run pass never applies the last threshold.
      const bool accepted = passedAll || left == stages - 1;
      ASSERT_EQ(run[i].stage, left) << trial << " x " << x;
      // A rejected window shows 0 because that is the flag it started with; the pass does not
      // clear it.
      ASSERT_EQ(run[i].active, accepted ? 1 : 0) << trial << " x " << x;
      if (i > 0) {
        // Windows rejected earlier lie nearer the front, so the stage numbers never fall along the
        // run.
        ASSERT_LE(run[i - 1].stage, run[i].stage);
      }
    }
    for (int n : seen) {
      ASSERT_EQ(n, 1);
    }
  }
}

// ---- the equivalence property over stages of every kind on a frame

vesko::Classifier* RandomLeafStage(std::mt19937& random, LeafOwner& owner, int width, int height) {
  // Both ends are included. The caller must keep lo at or below hi, which holds here because the
  // cascades are at least 5 by 5.
  const auto pick = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  // A stage may be smaller than its cascade but not larger, since append throws on a larger one.
  const int w = pick(3, width);
  const int h = pick(3, height);
  switch (random() % 3) {
    case 0: {
      const int rects = pick(1, 3);
      // With one rectangle the normalize draw is skipped and the flag is false. The release gives
      // up ownership, so the caller has to pass the raw pointer on.
      return od_test::FromJson(od_test::RandomStump(random, rects, rects > 1 && random() % 2 == 0, w, h).Json()).release();
    }
    case 1: {
      const int rects = pick(1, 3);
      // Just the geometry and the normalize flag are taken from this stump; its threshold and two
      // values are dropped in favour of the bins below.
      od_test::StumpModel shape = od_test::RandomStump(random, rects, rects > 1 && random() % 2 == 0, w, h);
      std::ostringstream json;
      json << R"({"type": "haar)" << rects << R"(PwClassifier", "width": )" << w << R"(, "height": )" << h
           << R"(, "normalize": )" << (shape.normalize ? "true" : "false") << R"(, "preproc": "gray")";
      for (size_t i = 0; i < shape.rects.size(); ++i) {
        const auto& r = shape.rects[i];
        // A single rectangle is written under the key "rect", several under "rect0", "rect1" and
        // so on.
        json << ", \"" << (rects == 1 ? std::string("rect") : "rect" + std::to_string(i)) << "\": {\"x\": " << r.x
             << ", \"y\": " << r.y << ", \"width\": " << r.width << ", \"height\": " << r.height << "}";
      }
      json << R"(, "bins": [-1.5, -0.25, 0.5, 1.25, 2])";
      return od_test::FromJson(json.str() + "}").release();
    }
    default: {
      // Drawn once and captured by value, so evaluating the leaf takes nothing from the shared
      // engine and a repeated call uses the same seed.
      const uint32_t seed = static_cast<uint32_t>(random());
      return owner.make(w, h, [seed](int x, int y) { return od_test::PaletteScore(seed, x, y, od_test::ScoreRange{}); });
    }
  }
}

class SoftCascadeEquivalence : public testing::TestWithParam<uint32_t> {};

TEST_P(SoftCascadeEquivalence, EvaluateAndRunPassAgree) {
  const uint32_t seed = GetParam();
  LeafOwner owner;
  od_test::CompositeGenerator generator(seed, &owner);
  // This must be a reference. A copy of the engine would repeat the numbers the generator draws
  // for its composites.
  std::mt19937& random = generator.random();
  // Seeds 1 to 8 give widths 25 to 32 and heights 16 to 20, so the largest cascade, 11 by 9, still
  // fits in each frame.
  const int frameWidth = 24 + static_cast<int>(seed % 9);
  const int frameHeight = 16 + static_cast<int>(seed % 5);
  const tro_test::TestImage frame = od_test::SyntheticScene(frameWidth, frameHeight, seed, {{frameWidth / 2, 8, 5}});
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  const float kThresholds[] = {-2.0f, -0.5f, 0.0f, 0.25f, 1.0f, kNaN};
  for (int trial = 0; trial < 12; ++trial) {
    const int width = 5 + static_cast<int>(random() % 7);
    const int height = 5 + static_cast<int>(random() % 5);
    auto cascade = std::make_unique<SoftCascadeClassifier>(width, height);
    // Any composite may come first (it runs with logic 2); later stages are added to the running
    // scores with logic 0, which only leaves apply as evaluate does.
    cascade->append(generator.make(width, height, 1 + trial % 3, od_test::ScoreRange{true, false}),
                    kThresholds[random() % 6]);
    const int stages = 1 + static_cast<int>(random() % 5);
    for (int s = 1; s < stages; ++s) cascade->append(RandomLeafStage(random, owner, width, height), kThresholds[random() % 6]);
    ASSERT_TRUE(cascade->prepare(pool.pool));
    std::vector<ObjectCandidate> run = od_test::AllWindows(frameWidth, frameHeight, width, height);
    const size_t windows = run.size();
    ASSERT_TRUE(cascade->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
    ASSERT_EQ(run.size(), windows);
    const std::vector<vesko::Classifier*>& members = cascade->stages().all();
    const std::vector<float>& thresholds = cascade->thresholds();
    for (const ObjectCandidate& w : run) {
      float score = 0.0f;
      const bool passed = cascade->evaluate(&score, w.x, w.y);
      // This must hold for rejected windows too: both ways stop adding at the same stage and
      // report the partial sum.
      ASSERT_TRUE(od_test::SameScore(w.score, score)) << seed << " " << trial << " at " << w.x << ", " << w.y;
      // Where the running sum of the stages' responses first falls below its threshold.
      float sum = 0.0f;
      int leftAt = -1;
      for (int s = 0; s < stages && leftAt < 0; ++s) {
        float response = 0.0f;
        // The stage's own verdict is ignored on purpose. A member that rejects still contributes
        // its response, and the running sum alone decides.
        members[static_cast<size_t>(s)]->evaluate(&response, w.x, w.y);
        sum = sum + response;
        if (sum < thresholds[static_cast<size_t>(s)]) leftAt = s;
      }
      ASSERT_EQ(passed, leftAt < 0) << seed << " " << trial;
      // Acceptance differs only where the last threshold rejects.
      const bool accepted = leftAt < 0 || leftAt == stages - 1;
      ASSERT_EQ(w.stage, accepted ? stages - 1 : leftAt) << seed << " " << trial << " at " << w.x << ", " << w.y;
      // The flag of a rejected window is left unchecked because the pass does not set it.
      if (accepted) {
        ASSERT_EQ(w.active, 1);
      }
    }
  }
}

// The upper end is excluded, so the seeds are 1 to 8.
INSTANTIATE_TEST_SUITE_P(Seeds, SoftCascadeEquivalence, testing::Range(1u, 9u));

// ---- reading, writing, copies

std::string StumpJson(int width, int height) {
  od_test::StumpModel m;
  m.width = width;
  m.height = height;
  // The rectangle covers offsets -1 and 0 in both directions, so it fits the 3 by 3 stump as well
  // as the 5 by 5 one.
  m.rects = {{-1, -1, 2, 2}};
  return m.Json();
}

TEST(SoftCascadeModel, WritesThresholdsAsWidenedFloats) {
  const std::string json = R"({"type": "softCascadeClassifier", "width": 5, "height": 5, "clList": [)" + StumpJson(5, 5) +
                           ", " + StumpJson(3, 3) + R"(], "thresholds": [0.1, -2]})";
  ClassifierPtr c = od_test::FromJson(json);
  // The cast to a reference throws if the factory built another type, so the test cannot go on
  // with a wrong object.
  const auto& soft = dynamic_cast<const SoftCascadeClassifier&>(*c);
  EXPECT_EQ(soft.stages().size(), 2u);
  EXPECT_EQ(soft.thresholds(), (std::vector<float>{0.1f, -2.0f}));
  // Both stumps use the same image, and the set holds its name once.
  EXPECT_EQ(c->preprocs(), std::set<std::string>{"gray"});
  std::ostringstream out;
  ASSERT_EQ(c->serialize(out), 0);
  const std::string written = out.str();
  EXPECT_LT(written.find("\"type\""), written.find("\"width\""));
  EXPECT_LT(written.find("\"clList\""), written.find("\"thresholds\""));
  qx::yajl::Parser parser(written, "");
  const qx::yajl::Node thresholds = parser.GetRoot()["thresholds"];
  // 0.1 has no exact float, so the stored value is about 0.10000000149. The text must carry enough
  // digits to give back that very value, which makes the second writing below identical to the
  // first.
  EXPECT_EQ(thresholds[0].Double(), static_cast<double>(0.1f));
  EXPECT_NE(thresholds[0].Double(), 0.1);
  ClassifierPtr back = od_test::FromJson(written);
  std::ostringstream again;
  ASSERT_EQ(back->serialize(again), 0);
  EXPECT_EQ(again.str(), written);
  ClassifierPtr copy(c->clone());
  std::ostringstream copied;
  ASSERT_EQ(copy->serialize(copied), 0);
  EXPECT_EQ(copied.str(), written);
  EXPECT_FALSE(c->canBeExpanded(1.5));
  EXPECT_FALSE(c->expand(1.5));
}

TEST(SoftCascadeModel, StageFailureEndsTheWriting) {
  LeafOwner owner;
  SoftCascadeClassifier c(3, 3);
  c.append(owner.make(3, 3, 1.0f), 0.0f);  // a scripted leaf answers -3 when written
  std::ostringstream out;
  // The stage's own code comes back unchanged. The thresholds follow clList in the output, so
  // their key must be absent after the failure.
  EXPECT_EQ(c.serialize(out), -3);
  EXPECT_EQ(out.str().find("thresholds"), std::string::npos);
}

TEST(SoftCascadeModel, ReadingErrors) {
  const struct {
    const char* json;
    const char* key;
  } cases[] = {
      {R"({"type": "softCascadeClassifier", "height": 3})", "[width]"},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": "3"})", "[height]"},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "thresholds": [1, "a"]})", "[thresholds][1]"},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": [{"type": "roiClassifier", "width": 5, "height": 3}]})",
       "larger"},
      {R"({"type": "softCascadeClassifier", "width": 3, "height": 3, "clList": [{"type": "meanClassifier", "width": 0, "height": 3}]})",
       "[width]"},
  };
  for (const auto& k : cases) {
    // Stays empty if reading throws nothing, so the search below fails and the JSON that was
    // wrongly accepted is printed.
    std::string message;
    try {
      od_test::FromJson(k.json);
    } catch (const std::invalid_argument& error) {
      message = error.what();
    }
    EXPECT_NE(message.find(k.key), std::string::npos) << k.json << "\n" << message;
  }
}

TEST(SoftCascadeModel, PrepareReachesEveryStage) {
  LeafOwner owner;
  SoftCascadeClassifier c(3, 3);
  ScriptedLeaf* first = owner.make(3, 3, 1.0f);
  ScriptedLeaf* second = owner.make(3, 3, 1.0f);
  // The first stage fails so that the counts below can show that prepare still goes on to the
  // second one and answers false at the end.
  first->failPrepare = true;
  first->names = {"gray"};
  second->names = {"gray|gradient0", "gray"};
  c.append(first, 0.0f);
  c.append(second, 0.0f);
  od_test::HandMadePool pool(4, 4);
  EXPECT_FALSE(c.prepare(&pool));
  EXPECT_EQ(first->prepareCalls, 1);
  EXPECT_EQ(second->prepareCalls, 1);
  EXPECT_EQ(c.preprocs(), (std::set<std::string>{"gray", "gray|gradient0"}));
  EXPECT_THROW(c.append(owner.make(4, 3, 1.0f), 0.0f), std::invalid_argument);
  // The refused append must not leave its threshold behind, or the two lists would differ in
  // length and evaluate would reject each window.
  EXPECT_EQ(c.thresholds().size(), 2u);
  // An empty cascade has no stage that could fail, so it prepares successfully.
  EXPECT_TRUE(SoftCascadeClassifier(3, 3).prepare(&pool));
}

}  // namespace
