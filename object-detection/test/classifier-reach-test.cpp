// What each classifier kind reports that it reads around a window centre (reach): the corners
// of its rectangles, the whole window of a mean classifier, nothing for a region classifier, a
// stump whose two values are the same or a mean classifier without entries, the union of the
// members of a composite, and the whole window for a kind that does not say. A classifier
// evaluated where its reach fits reads nothing else: the last test runs every kind, through each
// of its passes, up to the right and bottom ends of what fits on a pool image whose last row
// ends its allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scripted-leaf.h"
#include "object-detection/test/widest-models.h"

namespace {

using od_test::ClassifierPtr;
using vesko::WindowReach;

std::string ReachText(const WindowReach& r) {
  if (r.none) return "none";
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
         std::to_string(r.bottom);
}

// A one-rectangle stump of a 9 x 7 window.
std::string Stump1(int x, int y, int width, int height, const std::string& values = "[1, -1]") {
  return od_test::SizedJson("haar1StumpClassifier", 9, 7,
                            R"(, "rect": )" + od_test::JsonRect(x, y, width, height) +
                                R"(, "threshold": 5, "preproc": "gray", "values": )" + values);
}

std::string Composite(const std::string& type, const std::string& members, const std::string& extra = "") {
  return od_test::SizedJson(type, 9, 7, R"(, "clList": [)" + members + "]" + extra);
}

struct ReachCase {
  const char* name;
  std::string model;
  std::string reach;  // left top right bottom, or "none"
};

class ReachOfKinds : public testing::TestWithParam<ReachCase> {};

TEST_P(ReachOfKinds, AsTheModelReads) {
  const ClassifierPtr c = od_test::FromJson(GetParam().model);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ReachText(c->reach()), GetParam().reach);
}

const std::string kLeft = Stump1(-4, -1, 2, 2);   // columns -4 .. -2, rows -1 .. 1
const std::string kRight = Stump1(1, -3, 4, 7);   // columns 1 .. 5, rows -3 .. 4

INSTANTIATE_TEST_SUITE_P(
    Cases, ReachOfKinds,
    testing::Values(
        ReachCase{"OneRectangleStump", kLeft, "-4 -1 -2 1"},
        ReachCase{"StumpToTheWindowsLastPixel", Stump1(-4, -3, 9, 7), "-4 -3 5 4"},
        ReachCase{"StumpOfEqualValuesReadsNothing", Stump1(-4, -3, 9, 7, "[0.5, 0.5]"), "none"},
        ReachCase{"StumpOfDifferentZerosReads", Stump1(-4, -3, 9, 7, "[0.0, -0.0]"), "-4 -3 5 4"},
        ReachCase{"ThreeRectangleStump",
                  od_test::SizedJson("haar3StumpClassifier", 9, 7,
                                     R"(, "normalize": true, "rect0": )" + od_test::JsonRect(-1, 0, 1, 1) +
                                         R"(, "rect1": )" + od_test::JsonRect(2, -2, 1, 1) + R"(, "rect2": )" +
                                         od_test::JsonRect(0, 1, 2, 2) +
                                         R"(, "threshold": 5, "preproc": "gray", "values": [1, -1])"),
                  "-1 -2 3 3"},
        ReachCase{"TwoRectanglePiecewise",
                  R"({"type": "haar2PwClassifier", "width": 9, "height": 7, "normalize": false, "rect0": )" +
                      od_test::JsonRect(-4, -3, 3, 3) + R"(, "rect1": )" + od_test::JsonRect(0, 0, 5, 4) +
                      R"(, "preproc": "gray", "bins": [1, -1]})",
                  "-4 -3 5 4"},
        ReachCase{"OddMeanWindow",
                  od_test::SizedJson("meanClassifier", 9, 7, R"(, "meanList": [{"min": 0, "max": 9, "preproc": "gray"}])"),
                  "-4 -3 5 4"},
        ReachCase{"EvenMeanWindow",
                  od_test::SizedJson("meanClassifier", 8, 6, R"(, "meanList": [{"min": 0, "max": 9, "preproc": "gray"}])"),
                  "-4 -3 4 3"},
        ReachCase{"MeanWithoutEntries", R"({"type": "meanClassifier", "width": 9, "height": 7})", "none"},
        ReachCase{"RegionOfInterest", R"({"type": "roiClassifier", "width": 9, "height": 7})", "none"},
        ReachCase{"Cascade", Composite("cascadeClassifier", kLeft + ", " + kRight), "-4 -3 5 4"},
        ReachCase{"EmptyCascade", Composite("cascadeClassifier", ""), "none"},
        ReachCase{"ParallelOfOne", Composite("parallelClassifier", kRight), "1 -3 5 4"},
        ReachCase{"MaxWithAReadlessMember",
                  Composite("maxClassifier", kLeft + R"(, {"type": "roiClassifier", "width": 9, "height": 7})"),
                  "-4 -1 -2 1"},
        ReachCase{"Additive", Composite("additiveClassifier", kRight + ", " + kLeft), "-4 -3 5 4"},
        ReachCase{"Linear", Composite("linearClassifier", kLeft, R"(, "alphaList": [2])"), "-4 -1 -2 1"},
        ReachCase{"SoftCascade", Composite("softCascadeClassifier", kRight, R"(, "thresholds": [0])"), "1 -3 5 4"},
        ReachCase{"TreeWithBranches",
                  R"({"type": "treeClassifier", "width": 9, "height": 7, "centralCl": )" + Stump1(0, 0, 1, 1) +
                      R"(, "leftCl": {"width": 9, "height": 7, "centralCl": )" + kLeft +
                      R"(}, "rightCl": {"width": 9, "height": 7, "centralCl": )" + Stump1(0, 2, 2, 2) + "}}",
                  "-4 -1 2 4"}),
    [](const testing::TestParamInfo<ReachCase>& tc) { return std::string(tc.param.name); });

TEST(ReachOfKinds, FollowsAnEnlargement) {
  const ClassifierPtr c = od_test::FromJson(Stump1(-4, -3, 9, 7));
  ASSERT_TRUE(c->expand(2.0));
  // Rectangle (-8, -6, 18, 14) in a window grown to 21 x 17.
  EXPECT_EQ(ReachText(c->reach()), "-8 -6 10 8");
  EXPECT_EQ(c->width(), 21);
}

TEST(ReachOfKinds, AKindThatDoesNotSayReadsItsWholeWindow) {
  for (const int size : {8, 9}) {
    const od_test::ScriptedLeaf leaf(size, size - 2, 1.0f);
    const WindowReach r = leaf.reach();
    EXPECT_EQ(ReachText(r), std::to_string(-(size / 2)) + " " + std::to_string(-((size - 2) / 2)) + " " +
                                std::to_string(size / 2 + 1) + " " + std::to_string((size - 2) / 2 + 1));
  }
}

TEST(WindowReach, FitsAndUnion) {
  WindowReach r = WindowReach::OfRect(-2, -1, 5, 3);  // corners -2 .. 3, -1 .. 2
  EXPECT_TRUE(r.fits(2, 1, 5, 3));
  EXPECT_FALSE(r.fits(1, 1, 5, 3));
  EXPECT_FALSE(r.fits(3, 1, 5, 3));
  EXPECT_FALSE(r.fits(2, 0, 5, 3));
  EXPECT_FALSE(r.fits(2, 2, 5, 3));
  EXPECT_TRUE(WindowReach{}.fits(-100, 1000, 1, 1));
  r.include(WindowReach{});
  EXPECT_EQ(ReachText(r), "-2 -1 3 2");
  r.include(WindowReach::OfRect(0, -4, 1, 1));
  EXPECT_EQ(ReachText(r), "-2 -4 3 2");
  WindowReach empty;
  empty.include(r);
  EXPECT_EQ(ReachText(empty), "-2 -4 3 2");
}

// Every kind, its reads as wide as its model allows, reports them, and is evaluated on every
// centre where its reach fits, through evaluate and each fast pass it has, on a pool image 24
// elements wide (no row padding) whose last integral row ends its allocation: AddressSanitizer
// sees any read past the right or bottom end.
using od_test::KindWithWidestReads;

class ReachBoundsOfKinds : public testing::TestWithParam<std::tuple<KindWithWidestReads, int>> {};

TEST_P(ReachBoundsOfKinds, EveryPathReadsInsideWhereTheReachFits) {
  const KindWithWidestReads& kind = std::get<0>(GetParam());
  const int window = std::get<1>(GetParam());
  constexpr int kFrameWidth = 23;  // integral rows of 24 elements: no padding behind the last one
  constexpr int kFrameHeight = 17;
  const tro_test::TestImage frame = od_test::SyntheticScene(kFrameWidth, kFrameHeight, 61u, {{11, 8, 4}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  const ClassifierPtr c = od_test::FromJson(kind.model(window, window));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->prepare(owner.pool));
  const WindowReach reach = c->reach();
  const od_test::ModelReads reads = kind.reads(window, window);
  EXPECT_EQ(ReachText(reach),
            reads.none ? "none" : ReachText(WindowReach{reads.left, reads.top, reads.right, reads.bottom, false}));
  const int hw = window / 2;
  std::vector<vesko::ObjectCandidate> singles;
  std::vector<vesko::ObjectCandidate4> records;
  int rightmost = -1;
  int lowest = -1;
  for (int y = hw; y <= kFrameHeight - hw; ++y) {
    for (int x = hw; x <= kFrameWidth - hw; ++x) {
      if (!reach.fits(x, y, kFrameWidth, kFrameHeight)) continue;
      rightmost = std::max(rightmost, x);
      lowest = std::max(lowest, y);
      float score = 0.0f;
      c->evaluate(&score, x, y);  // a soft cascade answers false for a window it rejects
      vesko::ObjectCandidate single;
      single.x = static_cast<int16_t>(x);
      single.y = static_cast<int16_t>(y);
      singles.push_back(single);
      if (reach.fits(x + 3, y, kFrameWidth, kFrameHeight)) records.push_back(od_test::Record(x, y));
    }
  }
  // The reads reach the last column and row of the integral image, or the last centre when the
  // kind reads nothing.
  EXPECT_EQ(reach.none ? rightmost : rightmost + reach.right, reach.none ? kFrameWidth - hw : kFrameWidth);
  EXPECT_EQ(reach.none ? lowest : lowest + reach.bottom, reach.none ? kFrameHeight - hw : kFrameHeight);
  const bool hasFastPasses = std::string(kind.name) != "linear";
  std::vector<vesko::ObjectCandidate> run = singles;
  EXPECT_EQ(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore), hasFastPasses);
  run = singles;
  EXPECT_EQ(c->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kReplaceScore), hasFastPasses);
  if (std::string(kind.name) == "softCascade") return;  // no four-window pass
  // Records and the singles behind them, with room for four singles per record.
  std::vector<vesko::ObjectCandidate> withRoom = singles;
  withRoom.resize(singles.size() + 4 * records.size());
  auto last4 = records.end();
  auto last = withRoom.begin() + static_cast<std::ptrdiff_t>(singles.size());
  EXPECT_EQ(c->evaluateFastVector(records.begin(), last4, withRoom.begin(), last, vesko::kReplaceScore), hasFastPasses);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReachBoundsOfKinds,
                         testing::Combine(testing::ValuesIn(od_test::KindsWithWidestReads()), testing::Values(5, 6)),
                         [](const testing::TestParamInfo<std::tuple<KindWithWidestReads, int>>& tc) {
                           return std::string(std::get<0>(tc.param).name) + "_" +
                                  std::to_string(std::get<1>(tc.param));
                         });

}  // namespace
