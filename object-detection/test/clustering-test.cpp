// Clustering of detections: worked examples in int and double, the bounding-box and median forms,
// Ward's grouping, 64-bit sums, and random rectangles against a plain transcription of the rule.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "object-detection/clustering.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/detector-test-support.h"

namespace {

using od_test::MakeCluster;

using vesko::Cluster;
using vesko::Rect;
using od_test::PlainMeanClusters;
using od_test::Text;


// Converts an integer table to another coordinate type one field at a time, so a single input list
// can drive both the int and the double instantiation. Input order is kept, which matters because
// the clusters formed depend on it.
template <class T>
std::vector<Rect<T>> Rects(const std::vector<Rect<int>>& rects) {
  std::vector<Rect<T>> out;
  for (const auto& r : rects) out.push_back({T(r.x), T(r.y), T(r.width), T(r.height)});
  return out;
}

// One input with separate expectations for int and double, because int results lose the fraction:
// left edges 0 and 5 average to 2 in int and to 2.5 in double.
struct ClusterMeanCase {
  const char* name;
  std::vector<Rect<int>> rects;
  // Share of a rectangle's area that the intersection must exceed, strictly, for a join. Values at
  // or below 0 and at or above 1 are legal and have cases of their own.
  double overlap;
  std::vector<Cluster<int>> asInt;
  std::vector<Cluster<double>> asDouble;
};

class MeanClustering : public testing::TestWithParam<ClusterMeanCase> {};

TEST_P(MeanClustering, IntAndDouble) {
  const ClusterMeanCase& c = GetParam();
  EXPECT_EQ(Text(vesko::cluster<int>(c.rects, c.overlap)), Text(c.asInt));
  EXPECT_EQ(Text(vesko::cluster<double>(Rects<double>(c.rects), c.overlap)), Text(c.asDouble));
}

// The far corner, 2147483100, still fits an int, but the sum of two such corners does not, so an
// int accumulator would overflow at the second member.
const Rect<int> kBig{2147483000, 2147483000, 100, 100};

// The cases pin a strict comparison of the intersection with overlap times area. Two 10 x 10
// rectangles 5 apart share 50 of 100: they join at 0.3 but not at 0.5. At 1.0 even identical ones
// stay apart, since 100 is not above 100. A negative overlap joins disjoint rectangles, yet empty
// ones stay apart because 0 is not above 0. Near and far edges are averaged separately and the
// size is their difference: for 0 .. 10 and 100 .. 105, x is 50 and the far edge 115 / 2 = 57,
// hence width 7 in int and 7.5 in double.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeanClustering,
    testing::Values(
        ClusterMeanCase{"JoinAt03", {{0, 0, 10, 10}, {5, 0, 10, 10}}, 0.3, {MakeCluster(2, 0, 10, 10, 2)}, {MakeCluster(2.5, 0.0, 10.0, 10.0, 2)}},
        ClusterMeanCase{"ApartAt05",
                 {{0, 0, 10, 10}, {5, 0, 10, 10}},
                 0.5,
                 {MakeCluster(0, 0, 10, 10, 1), MakeCluster(5, 0, 10, 10, 1)},
                 {MakeCluster(0.0, 0.0, 10.0, 10.0, 1), MakeCluster(5.0, 0.0, 10.0, 10.0, 1)}},
        ClusterMeanCase{"OverlapOneKeepsAll",
                 {{0, 0, 10, 10}, {0, 0, 10, 10}},
                 1.0,
                 {MakeCluster(0, 0, 10, 10, 1), MakeCluster(0, 0, 10, 10, 1)},
                 {MakeCluster(0.0, 0.0, 10.0, 10.0, 1), MakeCluster(0.0, 0.0, 10.0, 10.0, 1)}},
        ClusterMeanCase{"OverlapAboveOneKeepsAll",
                 {{3, 3, 4, 4}, {3, 3, 4, 4}},
                 1.5,
                 {MakeCluster(3, 3, 4, 4, 1), MakeCluster(3, 3, 4, 4, 1)},
                 {MakeCluster(3.0, 3.0, 4.0, 4.0, 1), MakeCluster(3.0, 3.0, 4.0, 4.0, 1)}},
        ClusterMeanCase{"OverlapZeroTouchingStayApart",
                 {{0, 0, 10, 10}, {10, 0, 10, 10}},
                 0.0,
                 {MakeCluster(0, 0, 10, 10, 1), MakeCluster(10, 0, 10, 10, 1)},
                 {MakeCluster(0.0, 0.0, 10.0, 10.0, 1), MakeCluster(10.0, 0.0, 10.0, 10.0, 1)}},
        ClusterMeanCase{"OverlapZeroOnePixelJoins", {{0, 0, 10, 10}, {9, 9, 10, 10}}, 0.0, {MakeCluster(4, 4, 10, 10, 2)},
                 {MakeCluster(4.5, 4.5, 10.0, 10.0, 2)}},
        ClusterMeanCase{"NegativeOverlapJoinsApartRects", {{0, 0, 10, 10}, {100, 100, 5, 5}}, -0.5, {MakeCluster(50, 50, 7, 7, 2)},
                 {MakeCluster(50.0, 50.0, 7.5, 7.5, 2)}},
        ClusterMeanCase{"NegativeOverlapEmptyRectsStayApart",
                 {{0, 0, 0, 0}, {50, 50, 0, 0}},
                 -0.5,
                 {MakeCluster(0, 0, 0, 0, 1), MakeCluster(50, 50, 0, 0, 1)},
                 {MakeCluster(0.0, 0.0, 0.0, 0.0, 1), MakeCluster(50.0, 50.0, 0.0, 0.0, 1)}},
        // R overlaps the clusters of P and Q enough and joins Q, the newer.
        ClusterMeanCase{"NewestClusterFirst",
                 {{0, 0, 10, 10}, {5, 0, 10, 10}, {3, 0, 10, 10}},
                 0.5,
                 {MakeCluster(0, 0, 10, 10, 1), MakeCluster(4, 0, 10, 10, 2)},
                 {MakeCluster(0.0, 0.0, 10.0, 10.0, 1), MakeCluster(4.0, 0.0, 10.0, 10.0, 2)}},
        // x = -5 / 2 truncates to -2; width = 15 / 2 - (-2) = 9.
        ClusterMeanCase{"TruncationTowardZero", {{-5, 0, 10, 10}, {0, 0, 10, 10}}, 0.3, {MakeCluster(-2, 0, 9, 10, 2)},
                 {MakeCluster(-2.5, 0.0, 10.0, 10.0, 2)}},
        // Areas of 2.5e9 and corner sums past 2^31 are taken in 64 bits.
        ClusterMeanCase{"LargeAreasJoin", {{0, 0, 50000, 50000}, {0, 0, 50000, 50000}}, 0.5, {MakeCluster(0, 0, 50000, 50000, 2)},
                 {MakeCluster(0.0, 0.0, 50000.0, 50000.0, 2)}},
        ClusterMeanCase{"LargeCornerSums",
                 {kBig, kBig, kBig},
                 0.5,
                 {MakeCluster(2147483000, 2147483000, 100, 100, 3)},
                 {MakeCluster(2147483000.0, 2147483000.0, 100.0, 100.0, 3)}}),
    [](const testing::TestParamInfo<ClusterMeanCase>& tc) { return std::string(tc.param.name); });

// Input clusters count as that many rectangles: x = (3 * 0 + 1 * 5) / 4 = 1.25, cut to 1 in int,
// and the counts add up to 4.
TEST(ClusterForm, WeighsByCountAndKeepsInputAtOverlapOne) {
  const std::vector<Cluster<int>> in = {MakeCluster(0, 0, 10, 10, 3), MakeCluster(5, 0, 10, 10, 1)};
  EXPECT_EQ(Text(vesko::cluster<int>(in, 0.3)), Text(std::vector{MakeCluster(1, 0, 10, 10, 4)}));
  const std::vector<Cluster<double>> inD = {MakeCluster(0.0, 0.0, 10.0, 10.0, 3), MakeCluster(5.0, 0.0, 10.0, 10.0, 1)};
  EXPECT_EQ(Text(vesko::cluster<double>(inD, 0.3)), Text(std::vector{MakeCluster(1.25, 0.0, 10.0, 10.0, 4)}));
  // Nothing can join at 1.0, so the incoming counts 3 and 1 must survive rather than restart at 1.
  EXPECT_EQ(Text(vesko::cluster<int>(in, 1.0)), Text(in));
  // A summed count of 0 leaves the rectangle as it stood instead of dividing by 0.
  const std::vector<Cluster<int>> zero = {MakeCluster(0, 0, 10, 10, 0), MakeCluster(5, 0, 10, 10, 0)};
  EXPECT_EQ(Text(vesko::cluster<int>(zero, 0.3)), Text(std::vector{MakeCluster(0, 0, 10, 10, 0)}));
}

// The cluster calls spell out the vector type because that function is called with both rectangles
// and clusters, and the element type selects the form.
TEST(ClusterForms, EmptyInputGivesEmptyResult) {
  EXPECT_TRUE(vesko::cluster<int>(std::vector<Rect<int>>{}, 0.5).empty());
  EXPECT_TRUE(vesko::cluster<double>(std::vector<Cluster<double>>{}, 0.5).empty());
  EXPECT_TRUE(vesko::clusterMax<int>({}, 0.5).empty());
  EXPECT_TRUE(vesko::clusterMid<double>({}, 0.5).empty());
}

TEST(ClusterMax, BoundingBox) {
  // The first two share 5 * 8 = 40 of 100, above 0.3, and the box runs to the largest edges, 15
  // and 12. Intersection over union would be 40 / 160 = 0.25 and would keep them apart.
  EXPECT_EQ(Text(vesko::clusterMax<int>({{0, 0, 10, 10}, {5, 2, 10, 10}, {40, 40, 2, 2}}, 0.3)),
            Text(std::vector{MakeCluster(0, 0, 15, 12, 2), MakeCluster(40, 40, 2, 2, 1)}));
  // The fractional left edge is kept in double: 15 - 0.5 = 14.5.
  EXPECT_EQ(Text(vesko::clusterMax<double>({{0.5, 0, 10, 10}, {5, 2, 10, 10}}, 0.3)),
            Text(std::vector{MakeCluster(0.5, 0.0, 14.5, 12.0, 2)}));
}

TEST(ClusterMid, UpperMedianOfEachEdge) {
  // Left edges 0, 2, 10: x = 2; right edges 19, 21, 29: width = 21 - 2 + 1.
  EXPECT_EQ(Text(vesko::clusterMid<int>({{0, 0, 20, 10}, {2, 0, 20, 10}, {10, 0, 20, 10}}, 0.3)),
            Text(std::vector{MakeCluster(2, 0, 20, 10, 3)}));
  // Left edges 0 and 4: the upper of the two middles.
  EXPECT_EQ(Text(vesko::clusterMid<int>({{0, 0, 20, 10}, {4, 0, 20, 10}}, 0.3)), Text(std::vector{MakeCluster(4, 0, 20, 10, 2)}));
  // Edges are chosen independently: the top median comes from another member than the left one.
  EXPECT_EQ(Text(vesko::clusterMid<double>({{0, 0, 20, 10}, {4, 2, 20, 10}, {1, 4, 20, 10}}, 0.3)),
            Text(std::vector{MakeCluster(1.0, 2.0, 20.0, 10.0, 3)}));
}

// Builds a group that differs from others only along the first axis, so expected costs can be
// worked out from x alone. The cost list stays empty for the caller to fill.
vesko::WeightedCluster<int> Group(double x, double weight, int id) {
  vesko::WeightedCluster<int> g;
  g.position[0] = x;
  g.weight = weight;
  // The id is stored as the member's x, so a test can tell after merging which groups went where.
  g.rects = {{id, 0, 1, 1}};
  return g;
}

// Groups at x = 0, 1, 10 (weights 1) with the costs the caller fills in.
std::vector<vesko::WeightedCluster<int>> ThreeGroups() {
  // Entry j of a group's distances is the cost of merging it with the earlier group j, so the
  // first group has none. The cost is the squared distance times w1 * w2 / (w1 + w2): 1 * 1 / 2 =
  // 0.5, 100 / 2 = 50 and 81 / 2 = 40.5.
  std::vector<vesko::WeightedCluster<int>> groups = {Group(0, 1, 0), Group(1, 1, 1), Group(10, 1, 2)};
  groups[1].distances = {0.5};
  groups[2].distances = {50.0, 40.5};
  return groups;
}

TEST(ClusterWeighted, ThresholdAtOrBelowEveryCostChangesNothing) {
  // 0.5 equals the cheapest cost, so a merge needs a cost strictly below the threshold.
  for (double threshold : {0.5, 0.4, -1.0}) {
    auto groups = ThreeGroups();
    vesko::clusterWeighted(groups, threshold);
    ASSERT_EQ(groups.size(), 3u) << threshold;
    EXPECT_EQ(groups[1].distances, std::vector<double>{0.5});
    EXPECT_EQ(groups[2].distances, (std::vector<double>{50.0, 40.5}));
  }
}

TEST(ClusterWeighted, MergesBelowThresholdAndAppendsTheMergedGroup) {
  auto groups = ThreeGroups();
  // Only the cost 0.5 is below 1. The merged group then lies 9.5 from the group at 10 and costs
  // 90.25 * 2 / 3, about 60.2, so merging stops.
  vesko::clusterWeighted(groups, 1.0);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].position[0], 10.0);
  // Both of its costs referred to groups that are now gone. The cost to the merged group is held
  // by that group, which comes later.
  EXPECT_TRUE(groups[0].distances.empty());
  EXPECT_EQ(groups[1].position[0], 0.5);
  EXPECT_EQ(groups[1].weight, 2.0);
  EXPECT_EQ(groups[1].rects, (std::vector<Rect<int>>{{0, 0, 1, 1}, {1, 0, 1, 1}}));  // a's first on equal lengths
  ASSERT_EQ(groups[1].distances.size(), 1u);
  EXPECT_EQ(groups[1].distances[0], 90.25 * 2.0 * 1.0 / 3.0);

  auto all = ThreeGroups();
  // Now 60.2 is below the threshold as well, so a second merge follows, using the cost computed
  // after the first.
  vesko::clusterWeighted(all, 100.0);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].weight, 3.0);
  // The mean is weighted, 11 / 3; an unweighted mean of 0.5 and 10 would give 5.25.
  EXPECT_EQ(all[0].position[0], (2.0 * 0.5 + 1.0 * 10.0) / 3.0);
  // The longer member list first.
  EXPECT_EQ(all[0].rects, (std::vector<Rect<int>>{{0, 0, 1, 1}, {1, 0, 1, 1}, {2, 0, 1, 1}}));
}

TEST(ClusterWeighted, TiesGoToTheFirstInScanOrderAndFewGroupsStay) {
  std::vector<vesko::WeightedCluster<int>> groups = {Group(0, 1, 0), Group(2, 1, 1), Group(4, 1, 2)};
  // Pairs 0-1 and 1-2 both cost 4 / 2 = 2, which makes the tie.
  groups[1].distances = {2.0};
  groups[2].distances = {8.0, 2.0};
  vesko::clusterWeighted(groups, 3.0);
  // Groups 0 and 1 merge (found first); the merged group at 1 with weight 2 costs 9 * 2 / 3 = 6 to group 2.
  ASSERT_EQ(groups.size(), 2u);
  // Group 2 being left over shows that the pair 0-1 was taken; had 1-2 merged, id 0 would be here.
  EXPECT_EQ(groups[0].rects[0].x, 2);
  EXPECT_EQ(groups[1].position[0], 1.0);
  EXPECT_EQ(groups[1].distances, std::vector<double>{6.0});

  // With fewer than two groups there is no pair to merge, however high the threshold.
  std::vector<vesko::WeightedCluster<int>> one = {Group(0, 1, 0)};
  vesko::clusterWeighted(one, 1e9);
  EXPECT_EQ(one.size(), 1u);
  std::vector<vesko::WeightedCluster<int>> none;
  vesko::clusterWeighted(none, 1e9);
  EXPECT_TRUE(none.empty());
}

TEST(ClusterRandom, TenThousandRectanglesAsTheRuleReads) {
  // A fixed seed gives the same rectangles on each run, so a mismatch can be reproduced.
  std::mt19937 random(48);
  std::vector<Rect<int>> rects;
  for (int i = 0; i < 10000; ++i) {
    const int size = 8 + static_cast<int>(random() % 40);
    // Negative coordinates bring in truncation toward zero. Sides stay positive: the width is at
    // least 8 - 4 = 4. The braces evaluate the random calls left to right, which keeps the
    // sequence fixed.
    rects.push_back({static_cast<int>(random() % 400) - 100, static_cast<int>(random() % 300) - 100,
                     size + static_cast<int>(random() % 9) - 4, size});
  }
  // The range runs from joining disjoint rectangles at -0.1 to joining none at 1.0.
  for (double overlap : {-0.1, 0.0, 0.3, 0.6, 1.0}) {
    const auto got = vesko::cluster<int>(rects, overlap);
    EXPECT_EQ(Text(got), Text(PlainMeanClusters<int>(rects, overlap))) << overlap;
    const auto rectsD = Rects<double>(rects);
    // The reference runs in the same type as the code under test, so int truncation and double
    // rounding are each compared with their own kind.
    EXPECT_EQ(Text(vesko::cluster<double>(rectsD, overlap)), Text(PlainMeanClusters<double>(rectsD, overlap)))
        << overlap;
  }
}

}  // namespace
