// Max, linear and additive classifiers: the worked examples, the members' logics in the fast
// passes (and where they differ from evaluate on purpose), reading, writing, expansion, and the
// window and nesting limits of every composite kind.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/cascade-classifier.h"
#include "object-detection/combining-classifiers.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/scripted-leaf.h"

namespace {

using od_test::LeafOwner;
using od_test::ScriptedLeaf;
using vesko::AdditiveClassifier;
using vesko::LinearClassifier;
using vesko::MaxClassifier;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;

// The most negative finite float, written out. It is what evaluate of a max classifier is expected
// to give when no member's score is above it: with no members at all, and also with a single
// member answering -infinity.
constexpr float kLowest = -3.4028235e38f;
constexpr float kInf = std::numeric_limits<float>::infinity();
using od_test::kNaN;

// Builds a composite with a 9 x 9 window, wide and high enough for the 5 x 5 leaves used here as
// well as for a nested 9 x 9 composite, because append throws on a member larger than the window.
// Members are appended in list order, and that order matters: the first member is run with a
// different logic from the rest.
template <class Kind>
std::unique_ptr<Kind> Of(const std::vector<vesko::Classifier*>& members) {
  auto composite = std::make_unique<Kind>(9, 9);
  for (vesko::Classifier* member : members) composite->append(member);
  return composite;
}

// Scores of one window: evaluate, the run pass and the four-window pass (column 0).
struct Scores {
  float evaluate;
  float run;
  float vector;
  // True only when all three passes answered true, so it does not tell which of them failed.
  bool ok;
};

// Judges the window at (4, 4) three ways. The two fast passes are given kAddScore and
// kMaximumScore on purpose: a composite that handed the caller's logic on to its members would
// show up in the scores or in the logics the leaves record.
Scores ScoresOf(const vesko::Classifier& c) {
  Scores s{};
  s.ok = c.evaluate(&s.evaluate, 4, 4);
  // The run pass covers slot 0 only. The four slots behind it leave room for the four windows of
  // the one record, which the vector pass can move to the singles, as a cascade does.
  std::vector<ObjectCandidate> singles(1 + 4);
  singles[0].x = 4;
  singles[0].y = 4;
  // A marker that must vanish. The caller asks for adding, so if the first member added instead of
  // replacing, members 1.5, -0.25 and 2 would end at 45.25 rather than 3.25.
  singles[0].score = 42.0f;
  // The call stands before s.ok so that && cannot skip it. With the operands swapped, a failed
  // evaluate would keep the fast passes from running, and the call counts in the failure test
  // would stay at 0.
  s.ok = c.evaluateFast(singles.begin(), singles.begin() + 1, vesko::kAddScore) && s.ok;
  s.run = singles[0].score;
  std::vector<ObjectCandidate4> records(1);
  records[0].x = 4;
  records[0].y = 4;
  // Both ends are named variables because the vector pass can move them: a cascade shortens or
  // extends the ranges it is given. The singles range starts out empty, so the record alone is
  // judged.
  auto last4 = records.end();
  auto last = singles.begin();
  s.ok = c.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kMaximumScore) && s.ok;
  s.vector = records[0].score[0];
  return s;
}

// One row of the table: the scores the leaves answer, in member order, and the results expected
// from the composite made of them.
struct CombineCase {
  const char* label;
  bool additive;
  std::vector<float> members;
  // Expected from evaluate. For max, a NaN member loses wherever it stands: both {NaN, 1} and {1,
  // NaN} give 1.
  float evaluate;
  // Expected from both fast passes. Here the first member replaces the score, so for max the order
  // counts: {NaN, 1} stays NaN because 1 does not compare greater than NaN, while {1, NaN} stays
  // 1. For the same reason a lone -infinity survives, and a composite without members gives 0.
  float fast;
};

class CombineExamples : public testing::TestWithParam<CombineCase> {};

TEST_P(CombineExamples, EvaluateAndFastPasses) {
  const CombineCase& cc = GetParam();
  LeafOwner owner;
  std::vector<vesko::Classifier*> members;
  for (float s : cc.members) members.push_back(owner.make(5, 5, s));
  std::unique_ptr<vesko::Classifier> c;
  if (cc.additive) {
    c = Of<AdditiveClassifier>(members);
  } else {
    c = Of<MaxClassifier>(members);
  }
  const Scores s = ScoresOf(*c);
  EXPECT_TRUE(s.ok);
  // SameScore instead of EXPECT_EQ, because some rows expect NaN and NaN never equals itself under
  // ==.
  EXPECT_TRUE(od_test::SameScore(s.evaluate, cc.evaluate)) << cc.label << " " << s.evaluate;
  EXPECT_TRUE(od_test::SameScore(s.run, cc.fast)) << cc.label << " " << s.run;
  EXPECT_TRUE(od_test::SameScore(s.vector, cc.fast)) << cc.label << " " << s.vector;
}

// The caller's logic never enters; where evaluate and the fast passes differ, they differ as
// the rows say.
INSTANTIATE_TEST_SUITE_P(
    Table, CombineExamples,
    testing::Values(CombineCase{"empty max", false, {}, kLowest, 0.0f},
                    CombineCase{"max", false, {-1.0f, -2.0f}, -1.0f, -1.0f},
                    CombineCase{"max NaN first", false, {kNaN, 1.0f}, 1.0f, kNaN},
                    CombineCase{"max NaN later", false, {1.0f, kNaN}, 1.0f, 1.0f},
                    CombineCase{"max -inf", false, {-kInf}, kLowest, -kInf},
                    CombineCase{"empty additive", true, {}, 0.0f, 0.0f},
                    CombineCase{"additive", true, {1.5f, -0.25f, 2.0f}, 3.25f, 3.25f},
                    CombineCase{"additive infinities", true, {kInf, -kInf}, kNaN, kNaN}));

// Each leaf keeps a list of the logics it was called with. Comparing whole lists of one element
// also proves that each pass calls a member exactly once.
TEST(CombineLogic, FirstMemberReplacesLaterOnesTakeMaximumOrAdd) {
  LeafOwner owner;
  ScriptedLeaf* a = owner.make(5, 5, 1.0f);
  ScriptedLeaf* b = owner.make(5, 5, 2.0f);
  ScriptedLeaf* c = owner.make(5, 5, 3.0f);
  ScriptedLeaf* d = owner.make(5, 5, 4.0f);
  auto max = Of<MaxClassifier>({a, b});
  auto additive = Of<AdditiveClassifier>({c, d});
  ScoresOf(*max);
  ScoresOf(*additive);
  using L = vesko::UpdateScoreLogic;
  // ScoresOf asked for kAddScore in this pass, yet the first member sees kReplaceScore.
  EXPECT_EQ(a->fastLogics, (std::vector<L>{vesko::kReplaceScore}));
  EXPECT_EQ(b->fastLogics, (std::vector<L>{vesko::kMaximumScore}));
  EXPECT_EQ(c->vectorLogics, (std::vector<L>{vesko::kReplaceScore}));
  EXPECT_EQ(d->vectorLogics, (std::vector<L>{vesko::kAddScore}));
}

// A max classifier after the first member of an additive one overwrites the sum in the fast
// passes (its own first member replaces); evaluate adds it.
TEST(CombineLogic, NestedMaxOverwritesTheSumInTheFastPassesOnly) {
  LeafOwner owner;
  auto inner = Of<MaxClassifier>({owner.make(5, 5, 2.0f)});
  // release() hands the inner composite over to the outer one, while the leaves stay with the
  // LeafOwner. evaluate gives 1 + 2 = 3; in the fast passes the 1 is written first and then
  // replaced by 2.
  auto outer = Of<AdditiveClassifier>({owner.make(5, 5, 1.0f), inner.release()});
  const Scores s = ScoresOf(*outer);
  EXPECT_EQ(s.evaluate, 3.0f);
  EXPECT_EQ(s.run, 2.0f);
  EXPECT_EQ(s.vector, 2.0f);
}

// A failing member does not stop the walk. Its score still counts, so evaluate gives 1 + 2 = 3
// beside the false result, and the member after it is called once in each pass.
TEST(CombineFailures, EveryMemberRunsAndTheResultIsTheirAnd) {
  LeafOwner owner;
  ScriptedLeaf* failing = owner.make(5, 5, 1.0f);
  failing->failEvaluate = true;
  failing->failFast = true;
  ScriptedLeaf* after = owner.make(5, 5, 2.0f);
  auto additive = Of<AdditiveClassifier>({failing, after});
  const Scores s = ScoresOf(*additive);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.evaluate, 3.0f);
  EXPECT_EQ(after->evaluateCalls, 1);
  EXPECT_EQ(after->fastCalls, 1);
  EXPECT_EQ(after->vectorCalls, 1);
}

// Without members there is nobody to replace the old scores, so the composite itself must clear
// them; otherwise the 7s would pass for results. Only scores inside the ranges are cleared.
TEST(CombineFastPasses, EmptyCompositesZeroScoresAndKeepFlags) {
  for (bool additive : {false, true}) {
    std::unique_ptr<vesko::Classifier> c;
    if (additive) {
      c = std::make_unique<AdditiveClassifier>(5, 5);
    } else {
      c = std::make_unique<MaxClassifier>(5, 5);
    }
    std::vector<ObjectCandidate4> records(2);
    // A window flagged inactive beforehand. Its score is zeroed like the others, but the flag must
    // stay 0.
    records[1].active[2] = 0;
    for (auto& r : records) {
      for (float& s : r.score) s = 7.0f;
    }
    std::vector<ObjectCandidate> singles(3);
    for (auto& s : singles) s.score = 7.0f;
    auto last4 = records.end();
    auto last = singles.begin() + 1;
    EXPECT_TRUE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
    for (const auto& r : records) {
      for (float s : r.score) EXPECT_EQ(s, 0.0f);
    }
    EXPECT_EQ(records[1].active[2], 0);
    EXPECT_EQ(singles[0].score, 0.0f);
    EXPECT_EQ(singles[1].score, 7.0f);  // behind the range
  }
}

// A member that narrows the ranges (a cascade) narrows them for the members after it.
TEST(CombineFastPasses, ACascadeMemberNarrowsTheRangesOfTheNext) {
  LeafOwner owner;
  auto cascade = std::make_unique<vesko::CascadeClassifier>(9, 9);
  // The first stage answers 1 at (3, 0) and -1 everywhere else, so of the record's four windows
  // only the one at x = 3 gets through to the second stage.
  cascade->append(owner.make(5, 5, od_test::ListedScores({{{3, 0}, 1.0f}}, -1.0f)));
  cascade->append(owner.make(5, 5, 1.0f));
  ScriptedLeaf* after = owner.make(5, 5, 0.5f);
  auto additive = Of<AdditiveClassifier>({cascade.release(), after});
  // The record starts at (0, 0) and holds the windows at x = 0 to 3. The singles begin as an empty
  // range with four free slots, one for each window that might be moved there.
  std::vector<ObjectCandidate4> records(1);
  std::vector<ObjectCandidate> singles(4);
  auto last4 = records.end();
  auto last = singles.begin();
  ASSERT_TRUE(additive->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  // The surviving window now lies in the first single, and the next member is called once with the
  // changed ranges. Its score is the cascade's last stage, 1, plus the 0.5 added by the member
  // behind it: 1.5.
  ASSERT_EQ(after->vectorRanges.size(), 1u);
  EXPECT_EQ(after->vectorRanges[0], (std::pair<std::ptrdiff_t, std::ptrdiff_t>{1, 1}));
  EXPECT_EQ(singles[0].x, 3);
  EXPECT_EQ(singles[0].score, 1.5f);
}

// Each member is appended with its weight: 4 * 0.5 + -1 * 2 = 0. The 9 put into score beforehand
// shows that evaluate overwrites the caller's value instead of adding to it.
TEST(LinearClassifier, WeightedSumAndNoFastPasses) {
  LeafOwner owner;
  LinearClassifier linear(9, 9);
  linear.append(owner.make(5, 5, 4.0f), 0.5f);
  linear.append(owner.make(5, 5, -1.0f), 2.0f);
  float score = 9.0f;
  EXPECT_TRUE(linear.evaluate(&score, 1, 1));
  EXPECT_EQ(score, 0.0f);
  std::vector<ObjectCandidate> singles(2);
  singles[0].score = 5.0f;
  // Both fast passes answer false and leave the scores as they were, so a caller has to check the
  // result before reading any score.
  EXPECT_FALSE(linear.evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  EXPECT_EQ(singles[0].score, 5.0f);
  std::vector<ObjectCandidate4> records(1);
  auto last4 = records.end();
  auto last = singles.end();
  EXPECT_FALSE(linear.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  EXPECT_EQ(records[0].score[0], 0.0f);
  std::ostringstream text;
  // Writing is refused with -3 before anything reaches the stream, so no partial model is left
  // behind.
  EXPECT_EQ(linear.serialize(text), -3);
  EXPECT_TRUE(text.str().empty());
  LinearClassifier empty(3, 3);
  EXPECT_TRUE(empty.evaluate(&score, 1, 1));
  EXPECT_EQ(score, 0.0f);
}

TEST(LinearClassifier, ProductsRoundBeforeTheSum) {
  LeafOwner owner;
  LinearClassifier linear(9, 9);
  // 3 * (1 + 2^-23) rounds to 3 + 2^-21 as a product; fused with -3 it would keep 3 * 2^-23.
  const float s = 1.0f + 0x1p-23f;
  // Floats between 2 and 4 lie 2^-22 apart, so the exact product 3 + 3 * 2^-23 falls halfway
  // between two of them. The tie goes to the even neighbour, two steps above 3, which is 3 +
  // 2^-21. Taking 3 away is then exact.
  linear.append(owner.make(5, 5, s), 3.0f);
  linear.append(owner.make(5, 5, -3.0f), 1.0f);
  float score = 0.0f;
  ASSERT_TRUE(linear.evaluate(&score, 0, 0));
  EXPECT_EQ(score, 0x1p-21f);
}

// Weights belong to members by their position in the file. The unknown kind in the middle is
// skipped together with its weight 7, so the last member keeps 2.25 instead of moving up to 7.
TEST(LinearModels, SkippedMembersDropTheirWeights) {
  const std::string a = od_test::StumpModel{}.Json();
  od_test::ClassifierPtr linear = od_test::FromJson(
      R"({"type": "linearClassifier", "width": 9, "height": 7, "clList": [)" + a + R"(, {"type": "noSuchKind"}, )" + a +
      R"(], "alphaList": [0.5, 7, 2.25]})");
  const auto* l = static_cast<const LinearClassifier*>(linear.get());
  EXPECT_EQ(l->members().size(), 2u);
  EXPECT_EQ(l->alphas(), (std::vector<float>{0.5f, 2.25f}));
  // Three members against a list that is too short, one that is absent and one holding a string:
  // each is refused rather than filled up with a default weight.
  for (const char* alphas : {R"(, "alphaList": [0.5, 7])", "", R"(, "alphaList": [0.5, "x", 1])"}) {
    EXPECT_THROW(od_test::FromJson(R"({"type": "linearClassifier", "width": 9, "height": 7, "clList": [)" + a + ", " +
                                   a + ", " + a + "]" + alphas + "}"),
                 std::invalid_argument)
        << alphas;
  }
  // A linear member makes its parent's writer answer -3.
  od_test::ClassifierPtr parent = od_test::FromJson(
      R"({"type": "maxClassifier", "width": 9, "height": 7, "clList": [{"type": "linearClassifier", "width": 9, "height": 7}]})");
  std::ostringstream text;
  EXPECT_EQ(parent->serialize(text), -3);
}

TEST(CombineModels, MaxReadsBackItsMembersInOrder) {
  const od_test::StumpModel a;
  od_test::StumpModel b = a;
  // The members differ only in threshold, 128 against 77, which makes their order visible in the
  // written text.
  b.threshold = 77;
  od_test::ClassifierPtr max = od_test::FromJson(R"({"type": "maxClassifier", "width": 9, "height": 7, "clList": [)" +
                                                 a.Json() + ", " + b.Json() + "]}");
  std::ostringstream text;
  ASSERT_EQ(max->serialize(text), 0);
  const std::string written = text.str();
  EXPECT_LT(written.find("\"type\""), written.find("\"clList\""));
  EXPECT_LT(written.find("\"threshold\": 128"), written.find("\"threshold\": 77"));
  od_test::ClassifierPtr back = od_test::FromJson(written);
  std::ostringstream again;
  ASSERT_EQ(back->serialize(again), 0);
  // Compared as text, so writing, reading and writing again must reproduce the model byte for
  // byte; the clone below is held to the same text.
  EXPECT_EQ(again.str(), written);
  od_test::ClassifierPtr copy(max->clone());
  std::ostringstream copied;
  ASSERT_EQ(copy->serialize(copied), 0);
  EXPECT_EQ(copied.str(), written);
}

TEST(CombineModels, AdditiveWritesItsMembersFirst) {
  od_test::ClassifierPtr additive = od_test::FromJson(R"({"type": "additiveClassifier", "width": 9, "height": 7, "clList": [)" +
                                                      od_test::StumpModel{}.Json() + "]}");
  std::ostringstream text;
  ASSERT_EQ(additive->serialize(text), 0);
  const std::string written = text.str();
  // An additive classifier writes its own type behind the member list. The search includes the
  // value because the member inside the list has a "type" of its own.
  EXPECT_LT(written.find("\"clList\""), written.find("\"type\": \"additiveClassifier\""));
  // rfind, because the 9 x 7 stump writes "width": 9 too and stands earlier in the text; the last
  // occurrence is the composite's.
  EXPECT_LT(written.find("\"type\": \"additiveClassifier\""), written.rfind("\"width\": 9"));
  od_test::ClassifierPtr back = od_test::FromJson(written);
  std::ostringstream again;
  ASSERT_EQ(back->serialize(again), 0);
  EXPECT_EQ(again.str(), written);
}

TEST(AdditiveExpand, FactorsAndWindow) {
  AdditiveClassifier empty(9, 7);
  // With no members the two answers differ: canBeExpanded says yes, but expand still returns false
  // and leaves the window alone. A caller must go by the result of expand.
  EXPECT_TRUE(empty.canBeExpanded(2.0));
  EXPECT_FALSE(empty.expand(2.0));
  EXPECT_EQ(empty.width(), 9);
  od_test::StumpModel small;
  small.width = 5;
  small.height = 5;
  // Covers the whole 5 x 5 window, which starts at width / 2 = 2 columns and rows before the
  // centre.
  small.rects = {{-2, -2, 5, 5}};
  od_test::ClassifierPtr additive = od_test::FromJson(R"({"type": "additiveClassifier", "width": 9, "height": 7, "clList": [)" +
                                                      od_test::StumpModel{}.Json() + ", " + small.Json() + "]}");
  // A refused factor must leave the composite as it was, hence the check of the width afterwards.
  EXPECT_FALSE(additive->canBeExpanded(0.5));
  EXPECT_FALSE(additive->expand(0.5));
  EXPECT_EQ(additive->width(), 9);
  ASSERT_TRUE(additive->expand(1.5));
  const auto* a = static_cast<const AdditiveClassifier*>(additive.get());
  // After expanding, the window is that of the first member, here the 9 x 7 stump and not the
  // smaller 5 x 5 one behind it.
  EXPECT_EQ(additive->width(), a->members()[0].width());
  EXPECT_EQ(additive->height(), a->members()[0].height());
  od_test::ClassifierPtr max = od_test::FromJson(R"({"type": "maxClassifier", "width": 9, "height": 7})");
  EXPECT_FALSE(max->canBeExpanded(2.0));
  EXPECT_FALSE(max->expand(2.0));
}

TEST(CombineBinding, PreparesEveryMemberAndJoinsTheirNames) {
  LeafOwner owner;
  ScriptedLeaf* failing = owner.make(5, 5, 1.0f);
  failing->failPrepare = true;
  failing->names = {"gray", "hog0"};
  ScriptedLeaf* after = owner.make(5, 5, 1.0f);
  after->names = {"gray", "canny1"};
  auto max = Of<MaxClassifier>({failing, after});
  // One member's failure makes the result false, but the members after it are prepared all the
  // same. The names form a set, so "gray", used by both, appears once.
  EXPECT_FALSE(max->prepare(nullptr));
  EXPECT_EQ(after->prepareCalls, 1);
  EXPECT_EQ(max->preprocs(), (std::set<std::string>{"canny1", "gray", "hog0"}));
  EXPECT_TRUE(MaxClassifier(3, 3).prepare(nullptr));
}

// ---- limits on reading, for every composite kind

const char* const kKinds[] = {"maxClassifier", "linearClassifier", "additiveClassifier", "cascadeClassifier",
                              "parallelClassifier"};

TEST(CompositeLimits, MembersLargerThanTheWindowAreRefused) {
  const std::string member = od_test::StumpModel{}.Json();  // 9x7
  for (const char* kind : kKinds) {
    // The weights are there for the linear kind, which needs one for each member. The other kinds
    // accept the extra key, and a list longer than the members is accepted as well.
    const std::string head = std::string(R"({"type": ")") + kind + R"(", "alphaList": [1, 1], )";
    EXPECT_NO_THROW(od_test::FromJson(head + R"("width": 9, "height": 7, "clList": [)" + member + "]}")) << kind;
    // One column too narrow for the 9 x 7 member, whereas a window of exactly its size was
    // accepted above.
    EXPECT_THROW(od_test::FromJson(head + R"("width": 8, "height": 7, "clList": [)" + member + "]}"),
                 std::invalid_argument)
        << kind;
    // The second member is refused after the first was built: nothing may leak.
    EXPECT_THROW(od_test::FromJson(head + R"("width": 9, "height": 6, "clList": [{"type": "maxClassifier", "width": 3, "height": 3}, )" +
                                   member + "]}"),
                 std::invalid_argument)
        << kind;
  }
  LeafOwner owner;
  // The 5 x 5 leaf fits the height of 9 but not the width of 4; one side too large is enough. The
  // refused member must not remain in the list.
  MaxClassifier max(4, 9);
  EXPECT_THROW(max.append(owner.make(5, 5, 1.0f)), std::invalid_argument);
  EXPECT_TRUE(max.members().empty());
}

TEST(CompositeLimits, NestingBeyondTheLimitIsRefused) {
  for (const char* kind : kKinds) {
    // Wraps a plain max classifier in depth composites of the given kind, so the model has depth +
    // 1 levels. All windows are 3 x 3, which keeps the window check from being the reason for a
    // refusal.
    const auto nest = [kind](int depth) {
      std::string json = R"({"type": "maxClassifier", "width": 3, "height": 3})";
      for (int i = 0; i < depth; ++i) {
        json = std::string(R"({"type": ")") + kind + R"(", "width": 3, "height": 3, "alphaList": [1], "clList": [)" +
               json + "]}";
      }
      return json;
    };
    EXPECT_NO_THROW(od_test::FromJson(nest(40))) << kind;
    EXPECT_THROW(od_test::FromJson(nest(vesko::kMaxModelNesting + 3)), std::invalid_argument) << kind;
  }
}

TEST(CompositeLimits, MissingSizesAreRefused) {
  for (const char* kind : kKinds) {
    // The height is absent here; in the next model the width is present but not a whole number.
    // Both are refused rather than defaulted or rounded.
    EXPECT_THROW(od_test::FromJson(std::string(R"({"type": ")") + kind + R"(", "width": 3})"), std::invalid_argument);
    EXPECT_THROW(od_test::FromJson(std::string(R"({"type": ")") + kind + R"(", "width": 3.5, "height": 3})"),
                 std::invalid_argument);
    // No "clList", or one that is not an array: no members.
    EXPECT_NO_THROW(od_test::FromJson(std::string(R"({"type": ")") + kind + R"(", "width": 3, "height": 3, "clList": 4})"));
  }
}

}  // namespace
