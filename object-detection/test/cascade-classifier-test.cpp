// Cascade and parallel classifiers on scripted leaves: stopping rules, the answers vector, the
// fast passes' group orders, stage indexes and flags, the record shapes of the four-window pass,
// reading, writing and expansion.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/cascade-classifier.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/scripted-leaf.h"

namespace {

using od_test::Flags;
using od_test::LeafOwner;
using od_test::ListedScores;
using od_test::Record;
using od_test::ScriptedLeaf;
using od_test::Single;
using vesko::CascadeClassifier;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::ParallelClassifier;

// Two stump models of a 9x7 window.
struct StumpModelText {
  std::string a = od_test::StumpModel{}.Json();
  // The second model needs several statements to set up, so a lambda called on the spot supplies
  // the member's initial value.
  std::string b = [] {
    od_test::StumpModel m;
    m.rects = {{-4, -3, 4, 6}, {0, -3, 4, 6}};
    m.normalize = true;
    return m.Json();
  }();
};

// Appends the leaves in the given order, which is the order of the walk. The chain is handed raw
// pointers; in these tests the LeafOwner is declared before the chain and so is destroyed after
// it.
template <class Kind>
std::unique_ptr<Kind> Chain(const std::vector<ScriptedLeaf*>& leaves, int size = 9) {
  auto chain = std::make_unique<Kind>(size, size);
  for (ScriptedLeaf* leaf : leaves) chain->append(leaf);
  return chain;
}

// Only x is set, so the windows lie side by side in one row and a score listed for {3, 0} belongs
// to the single that started at index 3.
std::vector<ObjectCandidate> Row(int count) {
  std::vector<ObjectCandidate> singles(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) singles[static_cast<size_t>(i)].x = static_cast<int16_t>(i);
  return singles;
}

TEST(CascadeEdges, EmptyCascade) {
  CascadeClassifier empty(9, 7);
  // A recognisable value, so the check after the failed call can show that the score was not
  // written.
  float score = 3.5f;
  EXPECT_FALSE(empty.evaluate(&score, 4, 4));
  EXPECT_EQ(score, 3.5f);
  std::vector<ObjectCandidate> singles = Row(3);
  singles[1].score = 2.0f;
  EXPECT_FALSE(empty.evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  EXPECT_EQ(singles[1].score, 2.0f);
  EXPECT_EQ(singles[1].x, 1);
  std::vector<ObjectCandidate4> records(1);
  // The pass takes its two end iterators as variables it may move, so they need names of their own
  // here.
  auto last4 = records.end();
  auto last = singles.end();
  EXPECT_FALSE(empty.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  std::vector<float> answers;
  // Unlike evaluate, this call succeeds without members: there is no answer to give, and an empty
  // list states that correctly.
  EXPECT_TRUE(empty.evaluateAndWriteAllAnswers(answers, 4, 4));
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(empty.prepare(nullptr));
  std::ostringstream text;
  EXPECT_EQ(empty.serialize(text), 0);
  qx::yajl::Parser parser(text.str(), "");
  EXPECT_EQ(parser.GetRoot()["clList"].Length(), 0u);
  EXPECT_TRUE(empty.expand(1.0));
  // The cascade was built as 9 by 7, but expansion takes the window from the largest member, and
  // without members that leaves 0 by 0 even at factor 1.
  EXPECT_EQ(empty.width(), 0);
  EXPECT_EQ(empty.height(), 0);
  ParallelClassifier none(5, 5);
  EXPECT_FALSE(none.evaluate(&score, 2, 2));
  EXPECT_FALSE(none.evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
}

// One chain of constant members. The number of members evaluated shows where the walk stopped,
// which the score alone would not prove when two members answer alike.
struct WalkCase {
  bool cascade;
  std::vector<float> scores;  // one constant per member
  float expected;
  int membersEvaluated;
};

class ChainWalks : public testing::TestWithParam<WalkCase> {};

// Exactly 0 rejects in a cascade and passes on in a parallel classifier; NaN passes on in both.
TEST_P(ChainWalks, StopWhereTheirTestSays) {
  const WalkCase& wc = GetParam();
  LeafOwner owner;
  std::vector<ScriptedLeaf*> leaves;
  // Each leaf gives the same score for any window, so the position passed to evaluate below plays
  // no part in the expected results.
  for (float s : wc.scores) leaves.push_back(owner.make(5, 5, s));
  std::unique_ptr<vesko::Classifier> chain;
  if (wc.cascade) {
    chain = Chain<CascadeClassifier>(leaves);
  } else {
    chain = Chain<ParallelClassifier>(leaves);
  }
  float score = 99.0f;
  // True means that a score was produced, not that the window was accepted: a cascade of 0 and 5
  // returns true with the rejecting score 0.
  EXPECT_TRUE(chain->evaluate(&score, 4, 4));
  EXPECT_TRUE(od_test::SameScore(score, wc.expected)) << score;
  int evaluated = 0;
  for (ScriptedLeaf* leaf : leaves) evaluated += leaf->evaluateCalls;
  EXPECT_EQ(evaluated, wc.membersEvaluated);
}

using od_test::kNaN;

// In the cascade row 1, -0.0, 3 the negative zero is not above 0 and stops the walk at the second
// member. In the parallel row -1, 0, -3 nothing accepts, so all three run and the last score, -3,
// is the answer. The two rows of eight and seven members stop at members 7 and 6.
INSTANTIATE_TEST_SUITE_P(
    Tables, ChainWalks,
    testing::Values(WalkCase{true, {0.0f, 5.0f}, 0.0f, 1}, WalkCase{true, {1.0f, -0.0f, 3.0f}, -0.0f, 2},
                    WalkCase{true, {1.0f, 2.0f, 3.0f}, 3.0f, 3}, WalkCase{true, {kNaN, -1.0f}, -1.0f, 2},
                    WalkCase{true, {1, 1, 1, 1, 1, 1, -2, 1}, -2.0f, 7},
                    WalkCase{false, {0.0f, 5.0f}, 5.0f, 2}, WalkCase{false, {-1.0f, 2.0f, 3.0f}, 2.0f, 2},
                    WalkCase{false, {-1.0f, 0.0f, -3.0f}, -3.0f, 3}, WalkCase{false, {kNaN, 4.0f}, 4.0f, 2},
                    WalkCase{false, {-1, -1, -1, -1, -1, 7, -1}, 7.0f, 6}));

// The first member's 1 sends the window on to the failing one. Its failure is passed up as the
// result of the chain, and the member behind it is not asked.
TEST(ChainWalks, AFailingMemberEndsTheWalkWithFalse) {
  LeafOwner owner;
  ScriptedLeaf* first = owner.make(5, 5, 1.0f);
  ScriptedLeaf* failing = owner.make(5, 5, 2.0f);
  ScriptedLeaf* last = owner.make(5, 5, 3.0f);
  failing->failEvaluate = true;
  auto cascade = Chain<CascadeClassifier>({first, failing, last});
  float score = 0.0f;
  EXPECT_FALSE(cascade->evaluate(&score, 2, 2));
  EXPECT_EQ(last->evaluateCalls, 0);
}

TEST(CascadeAnswers, EveryStageReachedInOrder) {
  LeafOwner owner;
  auto cascade = Chain<CascadeClassifier>({owner.make(5, 5, 1.0f), owner.make(5, 5, -0.5f), owner.make(5, 5, 2.0f)});
  std::vector<float> answers;
  EXPECT_TRUE(cascade->evaluateAndWriteAllAnswers(answers, 2, 2));
  // The rejecting stage's own answer, -0.5, is the last in the list. The 2 of the third stage is
  // missing because the window does not get that far.
  EXPECT_EQ(answers, (std::vector<float>{1.0f, -0.5f}));
  // The vector must come in empty. One that already holds something is refused and keeps its
  // contents, so answers of two windows cannot run together.
  std::vector<float> used{7.0f};
  EXPECT_FALSE(cascade->evaluateAndWriteAllAnswers(used, 2, 2));
  EXPECT_EQ(used, (std::vector<float>{7.0f}));

  ScriptedLeaf* failing = owner.make(5, 5, 3.0f);
  failing->failEvaluate = true;
  auto broken = Chain<CascadeClassifier>({owner.make(5, 5, 4.0f), failing});
  std::vector<float> partial;
  EXPECT_FALSE(broken->evaluateAndWriteAllAnswers(partial, 2, 2));
  // A failure halfway leaves the answers gathered before it in the vector, so a caller has to look
  // at the return value before using them.
  EXPECT_EQ(partial, (std::vector<float>{4.0f}));
}

// Scores per window x of the three members of the order tests.
struct OrderLeaves {
  LeafOwner owner;
  // Window 1 scores -1 and window 4 scores 0. A cascade drops both here, while a parallel
  // classifier sends just these two on.
  ScriptedLeaf* stage0 = owner.make(5, 5, ListedScores({{{0, 0}, 1}, {{1, 0}, -1}, {{2, 0}, 1}, {{3, 0}, 1}, {{4, 0}, 0}, {{5, 0}, 1}}, 0));
  // The entries for windows 1 and 4 matter to the parallel chain only, as the cascade has rejected
  // them before this stage.
  ScriptedLeaf* stage1 = owner.make(5, 5, ListedScores({{{0, 0}, -1}, {{2, 0}, 1}, {{3, 0}, -1}, {{5, 0}, 1}, {{4, 0}, -3}, {{1, 0}, 4}}, 0));
  // The cascade arrives here with windows 2 and 5, the parallel chain with window 4 alone.
  ScriptedLeaf* stage2 = owner.make(5, 5, ListedScores({{{2, 0}, 1}, {{5, 0}, -2}, {{4, 0}, 7}}, 0));
};

enum Which { kX, kStage, kActive };

std::vector<int> Field(const std::vector<ObjectCandidate>& singles, Which which) {
  std::vector<int> values;
  for (const ObjectCandidate& c : singles) values.push_back(which == kX ? c.x : which == kStage ? c.stage : c.active);
  return values;
}

// Stage 0 moves windows 4 and 1 to the front, leaving 2, 3, 0, 5. Stage 1 rejects 0 and 3, and the
// swap puts them in that order before 2 and 5. After the last stage nothing is rearranged: 2 is
// accepted and 5 rejected in place, both with index 2.
TEST(CascadeRunPass, GroupsByRejectingStageWithIndexesAndFlags) {
  OrderLeaves leaves;
  auto cascade = Chain<CascadeClassifier>({leaves.stage0, leaves.stage1, leaves.stage2});
  std::vector<ObjectCandidate> singles = Row(6);
  EXPECT_TRUE(cascade->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  EXPECT_EQ(Field(singles, kX), (std::vector<int>{4, 1, 0, 3, 2, 5}));
  EXPECT_EQ(Field(singles, kStage), (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(Field(singles, kActive), (std::vector<int>{0, 0, 0, 0, 1, 0}));
  std::vector<float> scores;
  for (const ObjectCandidate& c : singles) scores.push_back(c.score);
  EXPECT_EQ(scores, (std::vector<float>{0, -1, -1, -1, 1, -2}));
  // Each later stage is handed just the windows that came through: four of six, then two.
  EXPECT_EQ(leaves.stage1->fastRanges, (std::vector<std::ptrdiff_t>{4}));
  EXPECT_EQ(leaves.stage2->fastRanges, (std::vector<std::ptrdiff_t>{2}));
}

// Accepted windows are settled here and go to the front. The first member keeps 0, 5, 2, 3 and
// leaves 4, 1; the second accepts 1, which swaps before 4; the third then scores 4 with 7.
TEST(ParallelRunPass, GroupsByAcceptingMemberWithoutIndexesOrFlags) {
  OrderLeaves leaves;
  auto parallel = Chain<ParallelClassifier>({leaves.stage0, leaves.stage1, leaves.stage2});
  std::vector<ObjectCandidate> singles = Row(6);
  EXPECT_TRUE(parallel->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  EXPECT_EQ(Field(singles, kX), (std::vector<int>{0, 5, 2, 3, 1, 4}));
  EXPECT_EQ(Field(singles, kStage), (std::vector<int>(6, 0)));
  EXPECT_EQ(Field(singles, kActive), (std::vector<int>(6, 0)));
  std::vector<float> scores;
  for (const ObjectCandidate& c : singles) scores.push_back(c.score);
  EXPECT_EQ(scores, (std::vector<float>{1, 1, 1, 1, 4, 7}));
}

// In this pass a stage is called even when no window is left, with a range of length 0, so a
// member's fast pass must cope with an empty range. The four-window pass below stops instead.
TEST(CascadeRunPass, LaterStagesRunOnEmptyRangesWhenStageZeroRejectsAll) {
  LeafOwner owner;
  ScriptedLeaf* s1 = owner.make(5, 5, 1.0f);
  ScriptedLeaf* s2 = owner.make(5, 5, 1.0f);
  auto cascade = Chain<CascadeClassifier>({owner.make(5, 5, -1.0f), s1, s2});
  std::vector<ObjectCandidate> singles = Row(5);
  EXPECT_TRUE(cascade->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  EXPECT_EQ(s1->fastRanges, (std::vector<std::ptrdiff_t>{0}));
  EXPECT_EQ(s2->fastRanges, (std::vector<std::ptrdiff_t>{0}));
  for (const ObjectCandidate& c : singles) {
    EXPECT_EQ(c.stage, 0);
    EXPECT_EQ(c.active, 0);
  }
}

TEST(CascadeRunPass, OneStageIndexesAllAndFlagsThePositive) {
  LeafOwner owner;
  auto cascade = Chain<CascadeClassifier>({owner.make(5, 5, ListedScores({{{1, 0}, 2.0f}, {{3, 0}, kNaN}}, -1.0f))});
  std::vector<ObjectCandidate> singles = Row(4);
  // A stage value left from earlier use must be overwritten, even in a cascade with one stage
  // where no partition takes place.
  for (ObjectCandidate& c : singles) c.stage = 9;
  EXPECT_TRUE(cascade->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  for (const ObjectCandidate& c : singles) {
    EXPECT_EQ(c.stage, 0);
    // NaN passes on, so it ends accepted as far as the flag goes.
    EXPECT_EQ(c.active, c.x == 1 || c.x == 3 ? 1 : 0) << c.x;
  }
}

TEST(ChainRunPass, AMemberWithoutFastPassFailsWhileTheOthersRun) {
  for (bool cascade : {true, false}) {
    LeafOwner owner;
    ScriptedLeaf* without = owner.make(5, 5, 1.0f);
    without->noFastPasses = true;
    // The scores make the windows pass on, above 0 in a cascade and below 0 in a parallel chain.
    // That matters for the four-window pass, which calls a later member only if something is left
    // for it.
    ScriptedLeaf* last = owner.make(5, 5, cascade ? 1.0f : -1.0f);
    std::unique_ptr<vesko::Classifier> chain;
    ScriptedLeaf* first = owner.make(5, 5, cascade ? 1.0f : -1.0f);
    if (cascade) {
      chain = Chain<CascadeClassifier>({first, without, last});
    } else {
      chain = Chain<ParallelClassifier>({first, without, last});
    }
    std::vector<ObjectCandidate> singles = Row(4);
    EXPECT_FALSE(chain->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
    // The failure is remembered, not acted on at once: the last member still gets its call, and
    // the chain reports false at the end.
    EXPECT_EQ(last->fastCalls, 1);
    std::vector<ObjectCandidate4> records(2);
    records[1].x = 4;
    // Behind the four singles there must be room for the eight columns of the two records. The
    // resize comes before the iterators are taken, since it may move the storage.
    singles.resize(4 + 8);
    auto last4 = records.end();
    auto lastSingle = singles.begin() + 4;
    EXPECT_FALSE(chain->evaluateFastVector(records.begin(), last4, singles.begin(), lastSingle, vesko::kReplaceScore));
    EXPECT_EQ(last->vectorCalls, 1);
  }
}

TEST(ChainRunPass, LogicOfTheCallerReachesEveryMember) {
  LeafOwner owner;
  ScriptedLeaf* s0 = owner.make(5, 5, 1.0f);
  ScriptedLeaf* s1 = owner.make(5, 5, 2.0f);
  auto cascade = Chain<CascadeClassifier>({s0, s1});
  std::vector<ObjectCandidate> singles = Row(2);
  for (ObjectCandidate& c : singles) c.score = 0.5f;
  EXPECT_TRUE(cascade->evaluateFast(singles.begin(), singles.end(), vesko::kAddScore));
  EXPECT_EQ(singles[0].score, 3.5f);  // 0.5 + 1 + 2: with logic 0 the partition reads the sum
  // The second member was given the caller's logic as well; with a replacing logic it would have
  // left 2 instead of the sum.
  EXPECT_EQ(s1->fastLogics, (std::vector<vesko::UpdateScoreLogic>{vesko::kAddScore}));
}

// ---- the four-window pass

std::vector<Single> SinglesOf(std::vector<ObjectCandidate>::iterator first, std::vector<ObjectCandidate>::iterator last) {
  // Keeps position and score only, so the expected lists need not name the stage and flag of a
  // single.
  std::vector<Single> out;
  for (; first != last; ++first) out.push_back({first->x, first->y, first->score});
  return out;
}

// Records at rows 0, 1, 2 with column scores (-1 -1 -1 +1), (+1 +1 +1 -1), (+1 -1 +1 -1), and the
// singles (10, 0) and (10, 1); the parallel case uses the scores negated.
std::map<std::pair<int, int>, float> ShapeScores(float sign) {
  // A row of this table is the record with that y. With sign 1 and a cascade, -1 settles a column
  // and 1 sends it on; negating everything gives a parallel chain the same course.
  const float columns[3][4] = {{-1, -1, -1, 1}, {1, 1, 1, -1}, {1, -1, 1, -1}};
  std::map<std::pair<int, int>, float> scores;
  for (int y = 0; y < 3; ++y) {
    for (int column = 0; column < 4; ++column) scores[{column, y}] = sign * columns[y][column];
  }
  // Of the two loose singles the one in row 0 settles at the first member and the one in row 1
  // goes on. The 2 differs from the column scores, but the second member replaces it.
  scores[{10, 0}] = -sign;
  scores[{10, 1}] = 2 * sign;
  return scores;
}

TEST(ChainVectorPass, RecordShapesAfterAMember) {
  for (bool cascade : {true, false}) {
    const float sign = cascade ? 1.0f : -1.0f;
    LeafOwner owner;
    ScriptedLeaf* first = owner.make(5, 5, ListedScores(ShapeScores(sign), 0));
    ScriptedLeaf* second = owner.make(5, 5, 5.0f * sign);
    std::unique_ptr<vesko::Classifier> chain;
    if (cascade) {
      chain = Chain<CascadeClassifier>({first, second});
    } else {
      chain = Chain<ParallelClassifier>({first, second});
    }
    std::vector<ObjectCandidate4> records{Record(0, 0), Record(0, 1), Record(0, 2)};
    // Two singles are in use, and the twelve further slots are enough for all columns of the three
    // records to become singles behind them.
    std::vector<ObjectCandidate> singles(2 + 12);
    singles[0].x = 10;
    singles[1].x = 10;
    singles[1].y = 1;
    auto last4 = records.end();
    auto last = singles.begin() + 2;
    ASSERT_TRUE(chain->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
    // The end moves from 3 to 2 because the evenly split record has been taken apart; it now lies
    // behind the new end with no active column.
    ASSERT_EQ(last4 - records.begin(), 2);
    // Two singles were there; the first two records gave one column each and the third gave all
    // four, which makes eight.
    ASSERT_EQ(last - singles.begin(), 8);
    // The record whose columns settle stays in front with its settled columns active; its other
    // column went on as a single.
    EXPECT_EQ(records[0].y, 0);
    EXPECT_EQ(Flags(records[0]), (std::vector<int>{1, 1, 1, 0}));
    // The record going on was scored by the second member; its settled column became a single.
    EXPECT_EQ(records[1].y, 1);
    EXPECT_EQ(Flags(records[1]), (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(records[1].score[0], 5.0f * sign);
    // The two-and-two record was dissolved.
    EXPECT_EQ(records[2].y, 2);
    EXPECT_EQ(Flags(records[2]), (std::vector<int>{0, 0, 0, 0}));
    // Settled windows keep the first member's score, while those that went on carry the second
    // member's.
    const float settled = -sign;
    const float on = 5.0f * sign;
    // The singles are partitioned too: four settled ones in front, beginning with (10, 0), then
    // the four that went on.
    EXPECT_EQ(SinglesOf(singles.begin(), last),
              (std::vector<Single>{{10, 0, settled}, {3, 1, settled}, {1, 2, settled}, {3, 2, settled},
                                   {10, 1, on}, {3, 0, on}, {0, 2, on}, {2, 2, on}}));
    // The second member saw one record, the one going on, and four singles; settled windows are
    // not evaluated again.
    EXPECT_EQ(second->vectorRanges, (std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>>{{1, 4}}));
    EXPECT_EQ(second->vectorLogics, (std::vector<vesko::UpdateScoreLogic>{vesko::kReplaceScore}));
  }
}

TEST(ChainVectorPass, LaterMembersAreNotCalledWhenNothingGoesOn) {
  for (bool cascade : {true, false}) {
    LeafOwner owner;
    // A score of 0 rejects in the cascade, and 1 accepts in the parallel chain, so either way the
    // first member settles all nine windows.
    ScriptedLeaf* first = owner.make(5, 5, cascade ? 0.0f : 1.0f);
    ScriptedLeaf* s1 = owner.make(5, 5, 1.0f);
    ScriptedLeaf* s2 = owner.make(5, 5, 1.0f);
    std::unique_ptr<vesko::Classifier> chain;
    if (cascade) {
      chain = Chain<CascadeClassifier>({first, s1, s2});
    } else {
      chain = Chain<ParallelClassifier>({first, s1, s2});
    }
    std::vector<ObjectCandidate4> records{Record(0, 0), Record(4, 0)};
    std::vector<ObjectCandidate> singles(1 + 8);
    singles[0].x = 8;
    auto last4 = records.end();
    auto last = singles.begin() + 1;
    EXPECT_TRUE(chain->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kAddScore));
    EXPECT_EQ(s1->vectorCalls, 0);
    EXPECT_EQ(s2->vectorCalls, 0);
    // Everything stayed where it was: settled records in front, the single in place.
    EXPECT_EQ(last4 - records.begin(), 2);
    EXPECT_EQ(last - singles.begin(), 1);
    // The caller asked for kAddScore, yet the member received kReplaceScore: in the four-window
    // pass the chain hands on its own logic.
    EXPECT_EQ(first->vectorLogics, (std::vector<vesko::UpdateScoreLogic>{vesko::kReplaceScore}));
  }
}

TEST(ChainVectorPass, OneMemberLeavesTheRangesAsItsMemberDoes) {
  LeafOwner owner;
  // Column 1 is accepted and the other three rejected, a mix that a further member would have made
  // the chain split up. With one member there is nobody to sort for, so the record stays whole
  // with all its flags.
  auto cascade = Chain<CascadeClassifier>({owner.make(5, 5, ListedScores({{{1, 0}, 1.0f}}, -1.0f))});
  std::vector<ObjectCandidate4> records{Record(0, 0)};
  std::vector<ObjectCandidate> singles(1 + 4);
  singles[0].x = 4;
  auto last4 = records.end();
  auto last = singles.begin() + 1;
  EXPECT_TRUE(cascade->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  EXPECT_EQ(last4, records.end());
  EXPECT_EQ(last - singles.begin(), 1);
  EXPECT_EQ(Flags(records[0]), (std::vector<int>{1, 1, 1, 1}));
}

// ---- reading, writing, copies, expansion

TEST(ChainModels, ReadWriteAndCopy) {
  const StumpModelText stumps;
  for (const char* type : {"cascadeClassifier", "parallelClassifier"}) {
    // A member of an unknown kind stands between the two stumps. It must be left out while the
    // chain and the member after it are still read.
    const std::string json = std::string(R"({"type": ")") + type + R"(", "width": 9, "height": 7, "clList": [)" +
                             stumps.a + R"(, {"type": "noSuchKind"}, )" + stumps.b + "]}";
    od_test::ClassifierPtr chain = od_test::FromJson(json);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->type(), type);
    std::ostringstream text;
    ASSERT_EQ(chain->serialize(text), 0);
    const std::string written = text.str();
    EXPECT_LT(written.find("\"type\""), written.find("\"width\""));
    EXPECT_LT(written.find("\"height\""), written.find("\"clList\""));
    // What was written is read again and written once more. Equal text means that the written form
    // loses nothing the writer would put out.
    od_test::ClassifierPtr back = od_test::FromJson(written);
    std::ostringstream again;
    ASSERT_EQ(back->serialize(again), 0);
    EXPECT_EQ(again.str(), written);
    qx::yajl::Parser parser(written, "");
    // The two stumps remain of the three listed members.
    EXPECT_EQ(parser.GetRoot()["clList"].Length(), 2u);
    // The clone comes as a raw pointer and is wrapped at once, so that it is released at the end
    // of the round.
    od_test::ClassifierPtr copy(chain->clone());
    std::ostringstream copied;
    ASSERT_EQ(copy->serialize(copied), 0);
    EXPECT_EQ(copied.str(), written);
  }
}

TEST(CascadeExpand, FactorsAndWindow) {
  const StumpModelText stumps;
  const std::string json =
      R"({"type": "cascadeClassifier", "width": 9, "height": 7, "clList": [)" + stumps.a + ", " + stumps.b + "]}";
  od_test::ClassifierPtr cascade = od_test::FromJson(json);
  // A factor below 1 would shrink the window and is refused. The width check after the refused
  // call shows that the cascade was left as it was.
  EXPECT_FALSE(cascade->canBeExpanded(0.99));
  EXPECT_FALSE(cascade->expand(0.99));
  EXPECT_EQ(cascade->width(), 9);
  EXPECT_TRUE(cascade->expand(1.0));
  EXPECT_EQ(cascade->width(), 9);
  EXPECT_EQ(cascade->height(), 7);
  EXPECT_TRUE(cascade->expand(2.0));
  // The cast is valid because the type in the JSON text made this object a CascadeClassifier; it
  // is needed to get at the members.
  const auto* chain = static_cast<const CascadeClassifier*>(cascade.get());
  int width = 0;
  int height = 0;
  for (vesko::Classifier* stage : chain->members().all()) {
    width = std::max(width, stage->width());
    height = std::max(height, stage->height());
  }
  // After the expansion the window is the largest width and the largest height among the members,
  // each taken on its own, so the two may come from different stages.
  EXPECT_EQ(cascade->width(), width);
  EXPECT_EQ(cascade->height(), height);
  // A parallel classifier cannot be enlarged.
  od_test::ClassifierPtr parallel = od_test::FromJson(R"({"type": "parallelClassifier", "width": 9, "height": 7})");
  EXPECT_FALSE(parallel->canBeExpanded(2.0));
  EXPECT_FALSE(parallel->expand(2.0));
}

}  // namespace
