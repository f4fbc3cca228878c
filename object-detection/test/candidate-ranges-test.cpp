// The two-ended partition on small tables and, against the walk element by element, on long
// ranges; the column extraction with its worked example, its NaN side and against the walk column by
// column, and the merging of included detections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "object-detection/candidate-ranges.h"
#include "object-detection/merge-included.h"
#include "object-detection/test/classifier-test-support.h"

namespace {

using od_test::MakeCluster;

using vesko::Cluster;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::Rect;

using od_test::kNaN;

// Stage and flag are derived from the index that x also holds, so a test can tell from x alone
// what the other two must be, wherever a partition has moved the record. The single at index 3 has
// x 3, stage 13 and flag 1.
std::vector<ObjectCandidate> SinglesScored(const std::vector<float>& scores) {
  std::vector<ObjectCandidate> singles(scores.size());
  for (size_t i = 0; i < scores.size(); ++i) {
    singles[i].x = static_cast<int16_t>(i);
    singles[i].score = scores[i];
    singles[i].stage = static_cast<int32_t>(10 + i);
    singles[i].active = static_cast<uint8_t>(i % 2);
  }
  return singles;
}

struct PartitionCase {
  std::vector<float> scores;
  // Chooses the predicate. ScoreNotAbove0 counts a NaN as low and ScoreAtMost0 counts it as high;
  // for ordinary numbers the two agree, with 0 on the low side.
  bool nanIsLow;
  std::vector<int> order;  // x of the singles after the partition
  // Length of the low group and so the index of the first high single: 0 when nothing is low, the
  // table size when everything is.
  int mid;
};

class TwoEndedPartitionCases : public testing::TestWithParam<PartitionCase> {};

// The exact permutation is checked, not just the grouping. Swapping from both ends does not keep
// the input order inside a group, but it does fix one result for a given input.
TEST_P(TwoEndedPartitionCases, LeaveTheFixedOrder) {
  const PartitionCase& pc = GetParam();
  std::vector<ObjectCandidate> singles = SinglesScored(pc.scores);
  const auto low = [&](const ObjectCandidate& c) {
    return pc.nanIsLow ? vesko::ScoreNotAbove0{}(c.score) : vesko::ScoreAtMost0{}(c.score);
  };
  const auto mid = vesko::TwoEndedPartition(singles.begin(), singles.end(), low);
  EXPECT_EQ(mid - singles.begin(), pc.mid);
  std::vector<int> order;
  for (const ObjectCandidate& c : singles) {
    order.push_back(c.x);
    // Whole records travel: stage and flag stay with their window.
    EXPECT_EQ(c.stage, 10 + c.x);
    EXPECT_EQ(c.active, c.x % 2);
  }
  EXPECT_EQ(order, pc.order);
}

// In the first row index 0 (score 1) is the first high single and index 4 (score 0) the last low
// one, so they swap; then indexes 2 and 3 swap. That gives 4, 1, 3, 2, 0, 5 with three low singles
// in front. The rows with one group only must come back unmoved, and the empty table must give 0.
INSTANTIATE_TEST_SUITE_P(
    Tables, TwoEndedPartitionCases,
    testing::Values(PartitionCase{{1, -1, 2, -2, 0, 3}, false, {4, 1, 3, 2, 0, 5}, 3},
                    PartitionCase{{-1, 1, -1, 1}, false, {0, 2, 1, 3}, 2},
                    PartitionCase{{-1, 0, -3}, false, {0, 1, 2}, 3},
                    PartitionCase{{1, 2, 3}, false, {0, 1, 2}, 0},
                    PartitionCase{{}, false, {}, 0},
                    PartitionCase{{kNaN, -1, 1}, false, {1, 0, 2}, 1},
                    PartitionCase{{kNaN, -1, 1}, true, {0, 1, 2}, 2},
                    PartitionCase{{1, 1, 0, 0}, false, {3, 2, 1, 0}, 2}));

// The two-ended walk as the steps say it, element by element: the reference for long ranges.
template <class Iterator, class InFront>
Iterator WalkTwoEnded(Iterator first, Iterator last, InFront inFront) {
  // On each round everything before first belongs in front and everything from last on belongs
  // behind; only the elements between them are still undecided.
  for (;;) {
    while (first != last && inFront(*first)) ++first;
    // The front scan used up the undecided elements, so first is the boundary. The test must come
    // before the decrement, which would otherwise step below first, and on an empty range below
    // its beginning.
    if (first == last) return first;
    --last;
    while (first != last && !inFront(*last)) --last;
    // Here first stands on an element already known to belong behind, and the back scan found
    // nothing to exchange it with, so the boundary lies right at that element.
    if (first == last) return first;
    // Both exchanged elements are now on their sides. The increment steps over the front one; the
    // back one stays at last, which the next round decrements before reading.
    std::iter_swap(first, last);
    ++first;
  }
}

// Lengths around the blocks the partition looks at, shares of the front group from none to all.
TEST(TwoEndedPartitionLong, EqualsTheWalkElementByElement) {
  std::mt19937 random(21);
  // The lengths lie just below, on and just above 64 and 128, with very short ranges and some that
  // end in the middle of a block.
  for (int length : {1, 2, 63, 64, 65, 127, 128, 129, 200, 1000}) {
    for (uint32_t frontPercent : {0u, 3u, 50u, 97u, 100u}) {
      std::vector<ObjectCandidate> singles(static_cast<size_t>(length));
      for (int i = 0; i < length; ++i) {
        singles[i].x = static_cast<int16_t>(i);
        // A share of about frontPercent gets -1 and goes in front. Of the rest about one in seven
        // is NaN, which ScoreAtMost0 puts behind together with the 1s. With 0 and 100 percent one
        // of the groups is empty.
        singles[i].score = random() % 100 < frontPercent ? -1.0f : (random() % 7 == 0 ? kNaN : 1.0f);
      }
      // The copy is taken before the partition, as both functions reorder in place and have to
      // start from the same order.
      std::vector<ObjectCandidate> walked = singles;
      const auto low = [](const ObjectCandidate& c) { return vesko::ScoreAtMost0{}(c.score); };
      const auto mid = vesko::TwoEndedPartition(singles.begin(), singles.end(), low);
      const auto walkedMid = WalkTwoEnded(walked.begin(), walked.end(), low);
      ASSERT_EQ(mid - singles.begin(), walkedMid - walked.begin()) << length << " " << frontPercent;
      for (int i = 0; i < length; ++i) {
        // Each x is the input index and occurs once, so equal x at every position means that both
        // functions made the same permutation.
        ASSERT_EQ(singles[i].x, walked[i].x) << length << " " << frontPercent << " at " << i;
      }
    }
  }
}

// Column k of a record stands for the window at x + k in row y. The active flags are left as
// constructed, and the tests below rely on all four columns being active then.
ObjectCandidate4 Record(int x, int y, float s0, float s1, float s2, float s3) {
  ObjectCandidate4 r;
  r.x = static_cast<int16_t>(x);
  r.y = static_cast<int16_t>(y);
  r.score[0] = s0;
  r.score[1] = s1;
  r.score[2] = s2;
  r.score[3] = s3;
  return r;
}

// Output storage whose stage and flag fields must survive the writes.
std::vector<ObjectCandidate> Storage(size_t n) {
  // The marks are values that differ from what the extraction should leave in a written single's
  // x, so a changed stage or flag, or a write past the reported end, can be seen by comparison.
  std::vector<ObjectCandidate> out(n);
  for (ObjectCandidate& c : out) {
    c.x = -1;
    c.stage = 77;
    c.active = 5;
  }
  return out;
}

// The three fields an extraction writes into a single; stage and flag are checked against the
// marks of Storage instead.
struct Written {
  int x;
  int y;
  float score;
};

void ExpectWritten(const std::vector<ObjectCandidate>& out, size_t count, const std::vector<Written>& expected) {
  // The count is compared first, because the loop indexes by the expected list. A failed ASSERT
  // leaves this helper only, and the calling test goes on with its next check.
  ASSERT_EQ(count, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(out[i].x, expected[i].x) << i;
    EXPECT_EQ(out[i].y, expected[i].y) << i;
    EXPECT_EQ(out[i].score, expected[i].score) << i;
    EXPECT_EQ(out[i].stage, 77);
    EXPECT_EQ(out[i].active, 5);
  }
}

TEST(Extraction, ThirdRangeSplitsEveryActiveColumnBySign) {
  // Columns 0 and 3 are above 0 and become the high singles at x 10 and 13. Columns 1 and 2 become
  // the low singles at 11 and 12, since a score of exactly 0 is low.
  std::vector<ObjectCandidate4> records{Record(10, 5, 1.5f, -2.0f, 0.0f, 0.5f)};
  std::vector<ObjectCandidate> low = Storage(4);
  std::vector<ObjectCandidate> high = Storage(4);
  auto lowOut = low.begin();
  auto highOut = high.begin();
  // The record arguments are three begin and end pairs. The first two are empty here, so the whole
  // table goes through the third range, which gives up both signs.
  vesko::ExtractObjectCandidatesFromObjectCandidates4(records.begin(), records.begin(), records.begin(),
                                                      records.begin(), records.begin(), records.end(), lowOut,
                                                      highOut);
  // The call moves the two output iterators forward, so their distance from the beginning is the
  // number of singles written.
  ExpectWritten(high, static_cast<size_t>(highOut - high.begin()), {{10, 5, 1.5f}, {13, 5, 0.5f}});
  ExpectWritten(low, static_cast<size_t>(lowOut - low.begin()), {{11, 5, -2.0f}, {12, 5, 0.0f}});
  // A column that has become a single is switched off in its record, otherwise the same window
  // would be present twice.
  for (int column = 0; column < 4; ++column) EXPECT_EQ(records[0].active[column], 0) << column;
}

TEST(Extraction, FirstAndSecondRangesLeaveTheOtherSignActive) {
  // Both records carry the same scores, so the differences in the results come from the range each
  // is in and from the one flag cleared below.
  std::vector<ObjectCandidate4> records{Record(0, 1, 1.0f, -1.0f, 0.0f, 2.0f), Record(4, 1, 1.0f, -1.0f, 0.0f, 2.0f)};
  records[0].active[3] = 0;  // inactive columns are never taken
  std::vector<ObjectCandidate> low = Storage(4);
  std::vector<ObjectCandidate> high = Storage(4);
  auto lowOut = low.begin();
  auto highOut = high.begin();
  vesko::ExtractObjectCandidatesFromObjectCandidates4(records.begin(), records.begin() + 1, records.begin() + 1,
                                                      records.end(), records.end(), records.end(), lowOut, highOut);
  ExpectWritten(high, static_cast<size_t>(highOut - high.begin()), {{0, 1, 1.0f}});
  // The second range gives up its low columns: record x 4 yields 5 and 6. The high columns 0 and 3
  // stay in the record.
  ExpectWritten(low, static_cast<size_t>(lowOut - low.begin()), {{5, 1, -1.0f}, {6, 1, 0.0f}});
  // Column 0 was taken, columns 1 and 2 are low and stay, and column 3 was inactive from the
  // start, which is why its score of 2 is missing among the high singles.
  EXPECT_EQ(std::vector<int>(records[0].active, records[0].active + 4), (std::vector<int>{0, 1, 1, 0}));
  EXPECT_EQ(std::vector<int>(records[1].active, records[1].active + 4), (std::vector<int>{1, 0, 0, 1}));
}

// A NaN column is on one side of the predicate in every range, so no group keeps it by mistake.
TEST(Extraction, NaNColumnsFollowThePredicate) {
  for (bool nanIsLow : {false, true}) {
    // One record for each range, with the NaN in column 0. The other columns of the first are all
    // high and those of the second all low, so they are taken whichever predicate runs, and only
    // the NaN column depends on it.
    std::vector<ObjectCandidate4> records{Record(0, 0, kNaN, 1, 1, 1), Record(4, 0, kNaN, -1, -1, -1),
                                          Record(8, 0, kNaN, 1, -1, 1)};
    std::vector<ObjectCandidate> low = Storage(12);
    std::vector<ObjectCandidate> high = Storage(12);
    auto lowOut = low.begin();
    auto highOut = high.begin();
    // The two predicates are different types, so the shared call sits in a generic lambda. It
    // captures the output iterators by reference, and the caller sees them advanced.
    const auto run = [&](auto predicate) {
      vesko::ExtractColumns(records.begin(), records.begin() + 1, records.begin() + 1, records.begin() + 2,
                          records.begin() + 2, records.end(), lowOut, highOut, predicate);
    };
    if (nanIsLow) {
      run(vesko::ScoreNotAbove0{});
    } else {
      run(vesko::ScoreAtMost0{});
    }
    // Range 1 takes the NaN column only when it is high, range 2 only when it is low; range 3 always.
    EXPECT_EQ(records[0].active[0], nanIsLow ? 1 : 0);
    EXPECT_EQ(records[1].active[0], nanIsLow ? 0 : 1);
    EXPECT_EQ(records[2].active[0], 0);
    const auto nanBegin = nanIsLow ? low.begin() : high.begin();
    const auto nanEnd = nanIsLow ? lowOut : highOut;
    // The single with x 8 can only come from column 0 of the third record. It is searched for by
    // x, as its place in the group depends on how many singles came before it.
    const bool mixedNaNFound = std::any_of(nanBegin, nanEnd, [](const ObjectCandidate& c) { return c.x == 8; });
    EXPECT_TRUE(mixedNaNFound) << nanIsLow;
  }
}

// The extraction against a column-by-column walk: every pattern of active flags (any nonzero byte is
// active), signed zeros, infinities and NaN payloads, x at the 16-bit edge (x + column wraps), each
// range and both predicates. Scores are compared by their bits; the storage behind the written
// singles and the singles' stage and flag fields stay as they were.
template <class Low>
void ExpectExtractionLikeTheWalk(const std::vector<ObjectCandidate4>& input, size_t end1, size_t end2, Low low) {
  std::vector<ObjectCandidate4> records = input;
  std::vector<ObjectCandidate4> walkedRecords = input;
  // Four singles per record is the most that can be written. The extra slot leaves at least one
  // unwritten element in each storage, even if all columns land in the same one.
  const size_t room = 4 * input.size() + 1;
  std::vector<ObjectCandidate> lowSingles = Storage(room);
  std::vector<ObjectCandidate> highSingles = Storage(room);
  std::vector<ObjectCandidate> walkedLow = Storage(room);
  std::vector<ObjectCandidate> walkedHigh = Storage(room);
  size_t lowCount = 0;
  size_t highCount = 0;
  for (size_t r = 0; r < walkedRecords.size(); ++r) {
    ObjectCandidate4& record = walkedRecords[r];
    for (int column = 0; column < 4; ++column) {
      if (record.active[column] == 0) continue;
      const bool isLow = low(record.score[column]);
      // Records before end1 give up their high columns, those from end1 to end2 their low ones,
      // and the rest give up both. With end1 at 32 and end2 at 64, a low column is kept in record
      // 31 and taken in record 32.
      const bool take = r < end1 ? !isLow : (r < end2 ? isLow : true);
      if (!take) continue;
      ObjectCandidate& out = isLow ? walkedLow[lowCount++] : walkedHigh[highCount++];
      // The sum is formed as int and then narrowed: x 32765 with column 3 gives 32768, which is
      // stored as -32768.
      out.x = static_cast<int16_t>(record.x + column);
      out.y = record.y;
      out.score = record.score[column];
      record.active[column] = 0;
    }
  }
  auto lowOut = lowSingles.begin();
  auto highOut = highSingles.begin();
  vesko::ExtractColumns(records.begin(), records.begin() + static_cast<ptrdiff_t>(end1),
                      records.begin() + static_cast<ptrdiff_t>(end1), records.begin() + static_cast<ptrdiff_t>(end2),
                      records.begin() + static_cast<ptrdiff_t>(end2), records.end(), lowOut, highOut, low);
  ASSERT_EQ(static_cast<size_t>(lowOut - lowSingles.begin()), lowCount);
  ASSERT_EQ(static_cast<size_t>(highOut - highSingles.begin()), highCount);
  // The whole storages are compared, including the slots behind the written singles. Scores go
  // through memcmp because == calls a NaN unequal to itself and takes 0.0 and -0.0 for equal.
  const auto sameSingles = [](const std::vector<ObjectCandidate>& a, const std::vector<ObjectCandidate>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].x != b[i].x || a[i].y != b[i].y || std::memcmp(&a[i].score, &b[i].score, sizeof(float)) != 0 ||
          a[i].stage != b[i].stage || a[i].active != b[i].active) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(sameSingles(lowSingles, walkedLow));
  EXPECT_TRUE(sameSingles(highSingles, walkedHigh));
  for (size_t r = 0; r < records.size(); ++r) {
    // Comparing the bytes also shows that a column left in place keeps its flag as it was: a 7 or
    // 255 must not turn into 1.
    EXPECT_EQ(std::memcmp(records[r].active, walkedRecords[r].active, 4), 0) << r;
    EXPECT_EQ(std::memcmp(records[r].score, walkedRecords[r].score, sizeof records[r].score), 0) << r;
  }
}

TEST(Extraction, EqualsTheWalkColumnByColumn) {
  float nanPayload;
  const uint32_t payloadBits = 0x7FC01234u;
  // The bits are copied rather than converted, so the float holds exactly this NaN pattern and a
  // changed payload would show in the comparison.
  std::memcpy(&nanPayload, &payloadBits, sizeof nanPayload);
  const float inf = std::numeric_limits<float>::infinity();
  const float scores[] = {-1.0f, 0.0f, -0.0f, 2.5f, kNaN, -kNaN, nanPayload, inf, -inf, 1e-45f};
  const uint8_t flags[] = {0, 1, 7, 255};
  std::mt19937 random(46);
  std::vector<ObjectCandidate4> records(96);
  for (size_t i = 0; i < records.size(); ++i) {
    ObjectCandidate4& r = records[i];
    // Three kinds of x: near the upper 16-bit limit, where 32765 wraps in column 3 while 32762 to
    // 32764 do not; -2, whose columns run from -2 to 1 across zero; and plain multiples of 4.
    const int x = i % 3 == 0 ? 32765 - static_cast<int>(i % 4) : (i % 3 == 1 ? -2 : static_cast<int>(i * 4));
    r.x = static_cast<int16_t>(x);
    r.y = static_cast<int16_t>(i % 5 == 0 ? -3 : static_cast<int>(i));
    for (int column = 0; column < 4; ++column) {
      r.score[column] = scores[random() % std::size(scores)];
      // Every pattern of active columns appears in each range.
      r.active[column] = ((i >> column) & 1u) != 0 ? flags[1 + random() % 3] : flags[0];
    }
  }
  // The splits are three equal ranges, then everything in the third, in the first and in the
  // second range, and last uneven lengths of 17, 33 and 46 records.
  for (const auto& [end1, end2] : {std::pair<size_t, size_t>{32, 64}, {0, 0}, {96, 96}, {0, 96}, {17, 50}}) {
    SCOPED_TRACE(testing::Message() << end1 << " " << end2);
    ExpectExtractionLikeTheWalk(records, end1, end2, vesko::ScoreAtMost0{});
    ExpectExtractionLikeTheWalk(records, end1, end2, vesko::ScoreNotAbove0{});
  }
}

// ---- merging of included detections


template <class T>
class MergeIncluded : public testing::Test {};
using CoordinateTypes = testing::Types<int, double>;
TYPED_TEST_SUITE(MergeIncluded, CoordinateTypes);

// The included cluster is listed first, so the result cannot depend on the larger one being seen
// before it. Its counts add up as 3 + 2.
TYPED_TEST(MergeIncluded, IncludedClusterCreditsItsCount) {
  using T = TypeParam;
  const auto merged = vesko::mergeIncluded<T>(std::vector<Cluster<T>>{MakeCluster<T>(2, 2, 4, 4, 2), MakeCluster<T>(0, 0, 10, 10, 3)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(static_cast<const Rect<T>&>(merged[0]), (Rect<T>{0, 0, 10, 10}));
  EXPECT_EQ(merged[0].count, 5);
}

// Plain rectangles enter with a count of 1. Two equal ones include each other, yet exactly one
// must survive and take over the count of the other.
TYPED_TEST(MergeIncluded, IdenticalRectanglesMakeOneClusterOfTwo) {
  using T = TypeParam;
  const auto merged = vesko::mergeIncluded<T>(std::vector<Rect<T>>{{3, 4, 5, 6}, {3, 4, 5, 6}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].count, 2);
}

// The 3 by 3 cluster spans x from 6 to 9, inside both 0 to 10 and 5 to 15. Its count of 4 goes in
// full to each, giving 1 + 4 and 2 + 4, so the merged counts add up to more than the input's.
TYPED_TEST(MergeIncluded, InsideTwoKeptClustersCreditsBoth) {
  using T = TypeParam;
  const auto merged = vesko::mergeIncluded<T>(
      std::vector<Cluster<T>>{MakeCluster<T>(0, 0, 10, 10, 1), MakeCluster<T>(6, 2, 3, 3, 4), MakeCluster<T>(5, 0, 10, 10, 2)});
  ASSERT_EQ(merged.size(), 2u);
  for (const auto& kept : merged) {
    EXPECT_EQ(kept.width, T(10));
    EXPECT_EQ(kept.count, kept.x == T(0) ? 5 : 6);
  }
}

// The areas are 64 and 36. Order follows the area, not the count or the input position: the
// cluster with count 2 comes first although it was listed last.
TYPED_TEST(MergeIncluded, OverlapWithoutInclusionKeepsBothLargerFirst) {
  using T = TypeParam;
  const auto merged =
      vesko::mergeIncluded<T>(std::vector<Cluster<T>>{MakeCluster<T>(5, 5, 6, 6, 7), MakeCluster<T>(0, 0, 8, 8, 2)});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(static_cast<const Rect<T>&>(merged[0]), (Rect<T>{0, 0, 8, 8}));
  EXPECT_EQ(merged[0].count, 2);
  EXPECT_EQ(merged[1].count, 7);
}

TYPED_TEST(MergeIncluded, ZeroRectangles) {
  using T = TypeParam;
  // The all-zero rectangle lies inside every kept cluster.
  const auto zero = vesko::mergeIncluded<T>(std::vector<Rect<T>>{{0, 0, 0, 0}, {0, 0, 4, 4}, {20, 20, 4, 4}});
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[0].count, 2);
  EXPECT_EQ(zero[1].count, 2);
  // Any other empty rectangle lies inside none and is kept, last.
  const auto empty = vesko::mergeIncluded<T>(std::vector<Rect<T>>{{2, 2, 0, 3}, {0, 0, 4, 4}});
  ASSERT_EQ(empty.size(), 2u);
  // Its edges, x from 2 to 2 and y from 2 to 5, do not save it from being treated apart: it
  // credits nobody, and with an area of 0 it sorts behind the other.
  EXPECT_EQ(static_cast<const Rect<T>&>(empty[1]), (Rect<T>{2, 2, 0, 3}));
  EXPECT_EQ(empty[0].count, 1);
  EXPECT_EQ(empty[1].count, 1);
  EXPECT_TRUE(vesko::mergeIncluded<T>(std::vector<Rect<T>>{}).empty());
}

// Sixty disjoint clusters of two areas interleaved, more than a sort does by insertion: the
// larger ones come first and clusters of equal area keep their input order, counts unchanged.
TYPED_TEST(MergeIncluded, EqualAreasKeepTheirOrder) {
  using T = TypeParam;
  std::vector<Cluster<T>> input;
  for (int i = 0; i < 60; ++i) {
    const T side = (i % 3 == 1 || i % 7 == 0) ? T(6) : T(4);
    // Neighbours start 10 apart and are at most 6 wide, so none touches another. The count i + 1
    // is different for each cluster and identifies it in the result.
    input.push_back(MakeCluster<T>(T(10 * i), T(i % 5), side, side, i + 1));
  }
  std::vector<Cluster<T>> expected;
  // One pass per side length, the larger first, builds the stable order without calling a sort.
  for (const T side : {T(6), T(4)}) {
    for (const auto& c : input) {
      if (c.width == side) expected.push_back(c);
    }
  }
  const auto merged = vesko::mergeIncluded<T>(input);
  ASSERT_EQ(merged.size(), expected.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    EXPECT_EQ(static_cast<const Rect<T>&>(merged[i]), static_cast<const Rect<T>&>(expected[i])) << i;
    EXPECT_EQ(merged[i].count, expected[i].count) << i;
  }
  // The rectangle form: the same order, counts of 1.
  const auto mergedRects = vesko::mergeIncluded<T>(std::vector<Rect<T>>(input.begin(), input.end()));
  // Copying the clusters into rectangles drops their counts, so each one starts again from 1 and,
  // with nothing included, stays there.
  ASSERT_EQ(mergedRects.size(), expected.size());
  for (size_t i = 0; i < mergedRects.size(); ++i) {
    EXPECT_EQ(static_cast<const Rect<T>&>(mergedRects[i]), static_cast<const Rect<T>&>(expected[i])) << i;
    EXPECT_EQ(mergedRects[i].count, 1) << i;
  }
}

TEST(MergeIncludedDouble, FractionalEdgesCompareExactly) {
  // The inner edges lie at 0.5 + 2.25 = 2.75, below 3. Rounding the values to whole numbers could
  // change the answer, so the comparison has to stay in double.
  const auto inside = vesko::mergeIncluded<double>(std::vector<Rect<double>>{{0.5, 0.5, 2.25, 2.25}, {0.0, 0.0, 3.0, 3.0}});
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].count, 2);
  // Sticking out by a hair is not inside.
  const auto out = vesko::mergeIncluded<double>(std::vector<Rect<double>>{{0.5, 0.5, 2.5000001, 2.0}, {0.0, 0.0, 3.0, 3.0}});
  EXPECT_EQ(out.size(), 2u);
}

TEST(MergeIncludedInt, EdgesBeyondTheIntRangeDoNotWrap) {
  const int big = std::numeric_limits<int>::max();
  // c.x + c.width passes INT_MAX; in int arithmetic the edge would wrap negative.
  const auto merged = vesko::mergeIncluded<int>(std::vector<Rect<int>>{{big - 10, 0, big, 100}, {big - 5, 10, 3, 3}});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].count, 2);
}

}  // namespace
