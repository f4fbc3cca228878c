// Tree classifier on scripted leaves: the four shapes, routing of 0 and NaN, the block moves of
// the four-window pass on small tables, reading (branches, missing central classifier, window
// and nesting limits) and writing.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scan-layout.h"
#include "object-detection/test/scripted-leaf.h"
#include "object-detection/tree-classifier.h"
#include "test-support/temp-dir.h"

namespace {

using od_test::Flags;
using od_test::LeafOwner;
using od_test::ListedScores;
using od_test::Record;
using od_test::ScriptedLeaf;
using od_test::Single;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::TreeClassifier;

using od_test::kNaN;

// Builds a 9x9 node around a raw central pointer. Callers pass branch nodes with release(), so
// after the call only the parent refers to them. Leaves come from a LeafOwner, and tests keep
// their pointers to set failure flags and read call counters afterwards.
std::unique_ptr<TreeClassifier> Node(vesko::Classifier* central, TreeClassifier* left = nullptr,
                                     TreeClassifier* right = nullptr) {
  auto node = std::make_unique<TreeClassifier>(9, 9);
  node->setCentral(central);
  node->setLeft(left);
  node->setRight(right);
  return node;
}

// left and right say which branches exist, central is the score of the central leaf, and expected
// is what the whole tree must answer. NaN may appear in central, so scores are compared with
// SameScore, not with ==.
struct ShapeCase {
  bool left;
  bool right;
  float central;
  float expected;
};

class TreeShapes : public testing::TestWithParam<ShapeCase> {};

// Left branch scores -5, right branch +5: the output is the last central response on the path.
TEST_P(TreeShapes, OutputOfTheLastCentralResponse) {
  const ShapeCase& sc = GetParam();
  LeafOwner owner;
  // An absent branch stays nullptr, which Node hands on to the setter unchanged.
  TreeClassifier* left = sc.left ? Node(owner.make(5, 5, -5.0f)).release() : nullptr;
  TreeClassifier* right = sc.right ? Node(owner.make(5, 5, 5.0f)).release() : nullptr;
  auto tree = Node(owner.make(5, 5, sc.central), left, right);
  float score = 0.0f;
  EXPECT_TRUE(tree->evaluate(&score, 4, 4));
  EXPECT_TRUE(od_test::SameScore(score, sc.expected)) << score;
  // Starting from 100 makes adding visible: with a central response of 2 and no branches, a sum
  // would give 102 where 2 is expected.
  std::vector<ObjectCandidate> singles(3);
  for (ObjectCandidate& c : singles) c.score = 100.0f;
  // Add and maximum logic still replace.
  for (auto logic : {vesko::kAddScore, vesko::kMaximumScore}) {
    EXPECT_TRUE(tree->evaluateFast(singles.begin(), singles.end(), logic));
    for (const ObjectCandidate& c : singles) EXPECT_TRUE(od_test::SameScore(c.score, sc.expected));
  }
}

// Only a response above 0 goes right, so 0, -0 and NaN all go left. When the chosen side has no
// branch the central response stands: with a right branch alone, -1 stays -1 and 0 stays 0, but 1
// becomes 5.
INSTANTIATE_TEST_SUITE_P(Table, TreeShapes,
                         testing::Values(ShapeCase{false, false, 2.0f, 2.0f}, ShapeCase{false, false, -2.0f, -2.0f},
                                         ShapeCase{true, true, 0.0f, -5.0f}, ShapeCase{true, true, -0.0f, -5.0f},
                                         ShapeCase{true, true, kNaN, -5.0f}, ShapeCase{true, true, 0.5f, 5.0f},
                                         ShapeCase{false, true, -1.0f, -1.0f}, ShapeCase{false, true, 0.0f, 0.0f},
                                         ShapeCase{false, true, 1.0f, 5.0f}, ShapeCase{true, false, 1.0f, 1.0f},
                                         ShapeCase{true, false, 0.0f, -5.0f}, ShapeCase{true, false, kNaN, -5.0f}));

TEST(TreeShapes, AFailingCentralClassifierIsAnsweredAtOnce) {
  // Shapes 0 and 1 have only a left branch, 2 and 3 only a right one, and odd shapes score +1
  // instead of -1. In shapes 0 and 3 the response points at the existing branch, so there only the
  // failure keeps the branch leaf from being called.
  for (int shape = 0; shape < 4; ++shape) {
    LeafOwner owner;
    ScriptedLeaf* central = owner.make(5, 5, shape % 2 == 0 ? -1.0f : 1.0f);
    central->failEvaluate = true;
    ScriptedLeaf* branchLeaf = owner.make(5, 5, 3.0f);
    TreeClassifier* branch = Node(branchLeaf).release();
    auto tree = Node(central, shape < 2 ? branch : nullptr, shape >= 2 ? branch : nullptr);
    float score = 0.0f;
    EXPECT_FALSE(tree->evaluate(&score, 1, 1));
    EXPECT_EQ(branchLeaf->evaluateCalls, 0) << shape;
  }
}

// A node that never got a central classifier refuses to evaluate, prepare or expand. Writing it
// still returns 0, the success value, and simply leaves the centralCl key out.
TEST(TreeWithoutCentral, AnswersFalse) {
  TreeClassifier tree(9, 9);
  float score = 1.0f;
  EXPECT_FALSE(tree.evaluate(&score, 4, 4));
  EXPECT_FALSE(tree.prepare(nullptr));
  std::vector<ObjectCandidate> singles(2);
  EXPECT_FALSE(tree.evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  std::vector<ObjectCandidate4> records(1);
  // The vector pass takes both end positions as variables because it moves them: records can
  // dissolve and singles can be added. Here last equals begin, so the pass starts with no singles.
  auto last4 = records.end();
  auto last = singles.begin();
  EXPECT_FALSE(tree.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  EXPECT_FALSE(tree.canBeExpanded(2.0));
  EXPECT_FALSE(tree.expand(2.0));
  std::ostringstream text;
  EXPECT_EQ(tree.serialize(text), 0);
  EXPECT_EQ(text.str().find("centralCl"), std::string::npos);
}

TEST(TreeRunPass, PartitionsByTheCentralResponse) {
  LeafOwner owner;
  // The table maps (x, y) to a response, and the last argument answers for windows not listed.
  // Both 0 and NaN are included to show that the block pass routes them like the single evaluation
  // does.
  ScriptedLeaf* central = owner.make(5, 5, ListedScores({{{0, 0}, 1}, {{1, 0}, 0}, {{2, 0}, kNaN}, {{3, 0}, -1}, {{4, 0}, 2}}, 0));
  ScriptedLeaf* leftLeaf = owner.make(5, 5, -4.0f);
  auto tree = Node(central, Node(leftLeaf).release());
  std::vector<ObjectCandidate> singles(5);
  // x doubles as an identity here, so the order after the partition can be read back from the
  // candidates.
  for (int i = 0; i < 5; ++i) singles[static_cast<size_t>(i)].x = static_cast<int16_t>(i);
  EXPECT_TRUE(tree->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
  std::vector<int> order;
  for (const ObjectCandidate& c : singles) order.push_back(c.x);
  // Two-ended: 0 and 4 go right; 3 swaps with 0; 1, 2 (NaN) and 3 go left.
  EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 0, 4}));
  // The left branch is called once, on the whole block of three, and not once per candidate.
  EXPECT_EQ(leftLeaf->fastRanges, (std::vector<std::ptrdiff_t>{3}));
  EXPECT_EQ(singles[0].score, -4.0f);
  // Index 3 holds the candidate with x 0 after the swap. There is no right branch, so it keeps its
  // central response of 1.
  EXPECT_EQ(singles[3].score, 1.0f);
}

// Central responses: records at rows 0, 1, 2 with columns (-1 -2 -3 +1), (+1 +2 +3 -1),
// (+1 -1 +1 -1); singles (10, 0) -1, (10, 1) +1, (10, 2) -2.
std::map<std::pair<int, int>, float> CentralScores() {
  const float columns[3][4] = {{-1, -2, -3, 1}, {1, 2, 3, -1}, {1, -1, 1, -1}};
  std::map<std::pair<int, int>, float> scores;
  for (int y = 0; y < 3; ++y) {
    for (int column = 0; column < 4; ++column) scores[{column, y}] = columns[y][column];
  }
  // The singles sit at x 10, away from record columns 0 to 3, so no key is shared between a single
  // and a record window.
  scores[{10, 0}] = -1;
  scores[{10, 1}] = 1;
  scores[{10, 2}] = -2;
  return scores;
}

// Runs one vector pass over three records and three singles and keeps the outcome. last4 and last
// point into the struct's own vectors, so a copy would hold iterators into the original.
struct VectorRun {
  std::vector<ObjectCandidate4> records{Record(0, 0), Record(0, 1), Record(0, 2)};
  // The pass appends dissolved windows behind the given singles, so the storage must already be
  // large enough: 3 singles plus 3 records of 4 windows make 15.
  std::vector<ObjectCandidate> singles = std::vector<ObjectCandidate>(3 + 12);
  vesko::Candidate4Iterator last4;
  vesko::CandidateIterator last;

  explicit VectorRun(const TreeClassifier& tree) {
    for (int i = 0; i < 3; ++i) {
      singles[static_cast<size_t>(i)].x = 10;
      singles[static_cast<size_t>(i)].y = static_cast<int16_t>(i);
    }
    last4 = records.end();
    // Only the first three slots are input; the other twelve are spare room.
    last = singles.begin() + 3;
    ok = tree.evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kAddScore);
  }
  // Reads the singles up to the moved end, in storage order, so the tests check the block layout
  // as well as the scores.
  std::vector<Single> result() const {
    std::vector<Single> out;
    // In a const method begin() gives a const_iterator while last is a plain iterator, so last is
    // converted to make the two comparable.
    for (auto c = singles.begin(); c != std::vector<ObjectCandidate>::const_iterator(last); ++c) {
      out.push_back({c->x, c->y, c->score});
    }
    return out;
  }
  bool ok = false;
};

// A record stays whole when three of its columns agree. Row 0 stays for the left branch and gives
// up column 3 to the right; row 1 stays for the right and gives up column 3 to the left; row 2 is
// split 2 to 2 and dissolves into four singles.
TEST(TreeVectorPass, MajorRecordsStayAndTheRightSinglesMoveDown) {
  LeafOwner owner;
  auto tree = Node(owner.make(5, 5, ListedScores(CentralScores(), 0)), Node(owner.make(5, 5, -7.0f)).release(),
                   Node(owner.make(5, 5, 9.0f)).release());
  VectorRun run(*tree);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.last4 - run.records.begin(), 2);
  EXPECT_EQ(run.records[0].y, 0);
  EXPECT_EQ(Flags(run.records[0]), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(run.records[0].score[0], -7.0f);
  EXPECT_EQ(run.records[1].y, 1);
  EXPECT_EQ(Flags(run.records[1]), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(run.records[1].score[2], 9.0f);
  // The dissolved record now lies behind last4, and its active flags have been cleared.
  EXPECT_EQ(Flags(run.records[2]), (std::vector<int>{0, 0, 0, 0}));
  // Three given singles, one from each kept record and four from row 2 make nine. The five left
  // ones come first, then the four right ones.
  EXPECT_EQ(run.result(), (std::vector<Single>{{10, 0, -7}, {10, 2, -7}, {3, 1, -7}, {1, 2, -7}, {3, 2, -7},
                                              {10, 1, 9}, {3, 0, 9}, {0, 2, 9}, {2, 2, 9}}));
}

TEST(TreeVectorPass, RightRecordsMoveBehindWhatTheLeftBranchKept) {
  LeafOwner owner;
  // The left branch dissolves the left-major record: its central classifier splits it 1 to 2.
  ScriptedLeaf* leftCentral = owner.make(5, 5, ListedScores({{{1, 0}, 1.0f}, {{2, 0}, 1.0f}, {{0, 0}, -1.0f}}, -7.0f));
  auto tree = Node(owner.make(5, 5, ListedScores(CentralScores(), 0)), Node(leftCentral).release(),
                   Node(owner.make(5, 5, 9.0f)).release());
  VectorRun run(*tree);
  ASSERT_TRUE(run.ok);
  // The left branch kept no record, so the right one moves down from index 1 to index 0. If it
  // stayed in place, the range up to last4 would hold the wrong record.
  ASSERT_EQ(run.last4 - run.records.begin(), 1);
  EXPECT_EQ(run.records[0].y, 1);
  EXPECT_EQ(Flags(run.records[0]), (std::vector<int>{1, 1, 1, 0}));
  // The left branch grew its block from five singles to eight, so the four right singles have to
  // move up behind them before the end is set to twelve.
  EXPECT_EQ(run.result(), (std::vector<Single>{{10, 0, -7}, {10, 2, -7}, {3, 1, -7}, {1, 2, -7}, {3, 2, -7},
                                              {0, 0, -1}, {1, 0, 1}, {2, 0, 1},
                                              {10, 1, 9}, {3, 0, 9}, {0, 2, 9}, {2, 2, 9}}));
}

// The split is the same as with branches, but each window keeps its own central response: single
// (10, 2) stays at -2 where the left branch would have replaced it.
TEST(TreeVectorPass, WithoutBranchesMinorityAndMixedColumnsBecomeSingles) {
  LeafOwner owner;
  auto tree = Node(owner.make(5, 5, ListedScores(CentralScores(), 0)));
  VectorRun run(*tree);
  ASSERT_TRUE(run.ok);
  ASSERT_EQ(run.last4 - run.records.begin(), 2);
  EXPECT_EQ(Flags(run.records[0]), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(Flags(run.records[1]), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(run.result(), (std::vector<Single>{{10, 0, -1}, {10, 2, -2}, {3, 1, -1}, {1, 2, -1}, {3, 2, -1},
                                              {10, 1, 1}, {3, 0, 1}, {0, 2, 1}, {2, 2, 1}}));
}

// Both active columns agree, yet two are too few to keep a record. They become singles at x 0 and
// 2, and the inactive columns 1 and 3 produce nothing.
TEST(TreeVectorPass, TwoActiveNegativeColumnsMakeAMixedRecord) {
  LeafOwner owner;
  auto tree = Node(owner.make(5, 5, -1.0f));
  std::vector<ObjectCandidate4> records{Record(0, 0)};
  records[0].active[1] = 0;
  records[0].active[3] = 0;
  std::vector<ObjectCandidate> singles(4);
  auto last4 = records.end();
  auto last = singles.begin();
  ASSERT_TRUE(tree->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  EXPECT_EQ(last4, records.begin());
  ASSERT_EQ(last - singles.begin(), 2);
  EXPECT_EQ(singles[0].x, 0);
  EXPECT_EQ(singles[1].x, 2);
}

// ---- reading and writing

const std::string kLeafStump = od_test::StumpModel{}.Json();  // a 9x7 window

// central is pasted in as raw JSON, so it can be an object, null or a quoted file name. extra must
// bring its own leading comma.
std::string TreeJson(const std::string& central, const std::string& extra = "") {
  return R"({"type": "treeClassifier", "width": 9, "height": 9, "centralCl": )" + central + extra + "}";
}

TEST(TreeModels, BranchesAbsentNullOrNodes) {
  od_test::ClassifierPtr none = od_test::FromJson(TreeJson(kLeafStump, R"(, "leftCl": null)"));
  const auto* tree = static_cast<const TreeClassifier*>(none.get());
  EXPECT_EQ(tree->left(), nullptr);
  EXPECT_EQ(tree->right(), nullptr);
  // The type of a branch is not looked at: the left one has none and the right one names an
  // unknown kind, yet both are read as tree nodes.
  od_test::ClassifierPtr both = od_test::FromJson(TreeJson(
      kLeafStump, R"(, "leftCl": {"width": 9, "height": 9, "centralCl": )" + kLeafStump +
                      R"(}, "rightCl": {"type": "ignored", "width": 9, "height": 9, "centralCl": )" + kLeafStump + "}"));
  tree = static_cast<const TreeClassifier*>(both.get());
  EXPECT_NE(tree->left(), nullptr);
  EXPECT_NE(tree->right(), nullptr);
}

TEST(TreeModels, RefusedNodes) {
  // A stump 11 wide cannot be the central classifier of a node that is 9 wide.
  const std::string oversized = [] {
    od_test::StumpModel m;
    m.width = 11;
    m.rects = {{-5, -3, 10, 6}};
    return m.Json();
  }();
  // A branch must be an object, so a file name is refused there although centralCl accepts one.
  // The last case puts the bad value one level down, so the checks must also hold inside branches.
  const std::string bad[] = {
      TreeJson(kLeafStump, R"(, "leftCl": "branch.json")"),
      R"({"type": "treeClassifier", "width": 9, "height": 9})",
      TreeJson("null"),
      TreeJson(R"({"type": "noSuchKind"})"),
      TreeJson(oversized),
      TreeJson(kLeafStump, R"(, "rightCl": {"width": 7, "height": 9, "centralCl": )" + kLeafStump + "}"),
      TreeJson(kLeafStump, R"(, "rightCl": {"width": 9, "height": 9})"),
      TreeJson(kLeafStump, R"(, "leftCl": {"width": 9, "height": 9, "centralCl": )" + kLeafStump +
                               R"(, "rightCl": 5})"),
  };
  for (const std::string& json : bad) EXPECT_THROW(od_test::FromJson(json), std::invalid_argument) << json;
}

TEST(TreeModels, BranchesCountTowardTheNestingLimit) {
  // Builds the chain from the inside out, each turn wrapping the text so far as a leftCl, so depth
  // wraps give depth + 1 nodes. substr(1) drops the opening brace so that the type key can be put
  // in front for the root.
  const auto chain = [](int depth) {
    std::string json = R"({"width": 9, "height": 9, "centralCl": )" + kLeafStump + "}";
    for (int i = 0; i < depth; ++i) {
      json = R"({"width": 9, "height": 9, "centralCl": )" + kLeafStump + R"(, "leftCl": )" + json + "}";
    }
    return R"({"type": "treeClassifier", )" + json.substr(1);
  };
  EXPECT_NO_THROW(od_test::FromJson(chain(40)));
  EXPECT_THROW(od_test::FromJson(chain(vesko::kMaxModelNesting + 5)), std::invalid_argument);
}

TEST(TreeModels, WrittenInOrderAndReadBackWithTheCentralFileInline) {
  tro_test::TempDir dir;
  const std::string file = dir.write("central.json", kLeafStump);
  // rightCl is given before leftCl, so the order checked below must come from the writer and not
  // from the input.
  const std::string json = TreeJson("\"" + file + "\"", R"(, "rightCl": {"width": 9, "height": 9, "centralCl": )" +
                                                           kLeafStump + R"(}, "leftCl": {"width": 9, "height": 9, "centralCl": )" +
                                                           kLeafStump + "}");
  od_test::ClassifierPtr tree = od_test::FromJson(json);
  std::ostringstream text;
  ASSERT_EQ(tree->serialize(text), 0);
  const std::string written = text.str();
  EXPECT_EQ(written.find(file), std::string::npos);
  const size_t central = written.find("\"centralCl\"");
  EXPECT_LT(written.find("\"height\""), central);
  EXPECT_LT(central, written.find("\"leftCl\""));
  EXPECT_LT(written.find("\"leftCl\""), written.find("\"rightCl\""));
  // Reading the written text and writing it again must give the same bytes, and so must a clone.
  od_test::ClassifierPtr back = od_test::FromJson(written);
  std::ostringstream again;
  ASSERT_EQ(back->serialize(again), 0);
  EXPECT_EQ(again.str(), written);
  od_test::ClassifierPtr copy(tree->clone());
  std::ostringstream copied;
  ASSERT_EQ(copy->serialize(copied), 0);
  EXPECT_EQ(copied.str(), written);
  // All three stumps read gray, and the set holds it once.
  EXPECT_EQ(tree->preprocs(), (std::set<std::string>{"gray"}));
}

// A failing central classifier must not stop the branches from being prepared; the failure only
// shows in the result. The second call succeeds once the flag is cleared, so a failure is not
// remembered.
TEST(TreeBinding, PreparesEveryPartEvenAfterAFailure) {
  LeafOwner owner;
  ScriptedLeaf* central = owner.make(5, 5, 1.0f);
  central->failPrepare = true;
  ScriptedLeaf* left = owner.make(5, 5, 1.0f);
  ScriptedLeaf* right = owner.make(5, 5, 1.0f);
  auto tree = Node(central, Node(left).release(), Node(right).release());
  EXPECT_FALSE(tree->prepare(nullptr));
  EXPECT_EQ(left->prepareCalls, 1);
  EXPECT_EQ(right->prepareCalls, 1);
  central->failPrepare = false;
  EXPECT_TRUE(tree->prepare(nullptr));
}

}  // namespace
