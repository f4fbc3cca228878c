// Wheel tracks and row masks: every edge case of the checks and the mask operations as one table,
// each case printing its answer, and the refusals of the mask operations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "test-support/opencv.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

using namespace tro::wi;

// Checks wheel tracks and row masks by turning each answer into a short text and comparing it with
// the text expected. The helpers build masks, tracks and images from compact literals and print
// results back. EdgeCases holds the table of named lambdas, and a parameterised test runs one
// entry per index, so a failure names its case. Refused inputs are tested separately, because
// there the status and the untouched outputs matter. Images wrap cv::Mat pixels, so the matrices
// stay in scope while the wrapped headers are used.
std::string MaskText(const RowMask& mask) {
  std::string text;
  for (bool kept : mask) text += kept ? '1' : '0';
  return text;
}

// Character i stands for row i; '1' keeps the row and any other character excludes it.
RowMask MaskOf(const std::string& text) {
  RowMask mask;
  for (char c : text) mask.push_back(c == '1');
  return mask;
}

// std::to_string prints doubles with six decimals, so expected texts for scores read "5.000000"
// while integer lists stay short. An empty list gives an empty text.
template <class T>
std::string ListText(const std::vector<T>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
  return text;
}

// The pairs are column first, then row, and all points get the same score. The isLine flag keeps
// its default.
WheelTrackInfo PointTrack(std::vector<std::pair<int, int>> xt, double score = 1.0) {
  WheelTrackInfo track;
  for (const auto& [x, t] : xt) track.points.push_back({x, t, 0, score});
  return track;
}

// The line passes row t0 at column 0 and gains deltaT rows over distance columns, so at column x
// it is at t0 + deltaT * x / distance. LineTrack(10, 50, 100) reaches row 30 at column 40.
WheelTrackInfo LineTrack(int t0, int deltaT, int distance) {
  WheelTrackInfo track;
  track.t0 = t0;
  track.deltaT = deltaT;
  track.distance = distance;
  track.isLine = true;
  return track;
}

// Lines of slope 1/2 (rows t0 + 50 at column 100) with the given starts and scores, through
// dropCloseLines at column 100: the count dropped, then the starts kept.
std::string CloseLinesKept(std::vector<std::pair<int, double>> lines, double speed, double minGapPx) {
  // The slopes are equal, so the difference between two starts is also the row gap at column 100.
  // Times the speed it becomes pixels: starts 0 and 3 at speed 10 are 30 px apart, under a gap of
  // 40, while 0 and 4 are exactly 40 apart and both stay.
  WheelTrackInfoVector list;
  for (const auto& [t0, score] : lines) {
    list.push_back(LineTrack(t0, 100, 200));
    list.back().score = score;
  }
  // The list is edited in place, so the starts are read afterwards. Stronger lines are settled
  // first: with starts 0, 3, 6 and scores 9, 5, 8, the lines at 0 and 6 are 60 px apart and stay,
  // and the one at 3 goes.
  const std::int32_t dropped = dropCloseLines(list, 100, speed, minGapPx);
  std::vector<int> starts;
  for (const WheelTrackInfo& track : list) starts.push_back(track.t0);
  return std::to_string(dropped) + ":" + ListText(starts);
}

// Positions are all zero because the filter cases that use these points depend on the scores
// alone.
std::vector<WheelTrackPoint> ScoredPoints(std::vector<double> scores) {
  std::vector<WheelTrackPoint> points;
  for (double s : scores) points.push_back({0, 0, 0, s});
  return points;
}

// Row r of the image holds the value r + 1 in every element, so a copied row names its source.
cv::Mat RowNumbered(int rows, int cols) {
  cv::Mat m(rows, cols, CV_32F);
  for (int r = 0; r < rows; ++r) m.row(r).setTo(r + 1);
  return m;
}

// Reads the first float of each row, stepping by stride in bytes, so it also works when rows are
// padded. It suits images whose rows hold one value throughout; the other columns are not looked
// at.
std::string RowsText(const DizImg& image) {
  std::vector<int> rows;
  for (int r = 0; r < image.height; ++r) rows.push_back(static_cast<int>(reinterpret_cast<const float*>(
                                             image.data + static_cast<std::ptrdiff_t>(r) * image.stride)[0]));
  return ListText(rows);
}

// The answer is a callable, so the code under test runs inside the test body and not while the
// table is being built.
struct EdgeCase {
  const char* name;
  std::function<std::string()> answer;
  const char* expected;
};

const std::vector<EdgeCase>& EdgeCases() {
  // A function-local static is built on the first call, so the table is ready when the suite below
  // asks for its size, before main starts. New entries are picked up through that size.
  static const std::vector<EdgeCase> cases = {
      {"limit 2: kept, excluded x5, kept",
       [] {
         // An excluded run keeps its first limit + 1 rows excluded and the rest are switched back
         // to kept. Here rows 1 to 5 are excluded: 1, 2 and 3 stay so, 4 and 5 become kept.
         RowMask m = MaskOf("1000001");
         limitRowMaskExclusions(m, 2);
         return MaskText(m);
       },
       "1000111"},
      {"limit 0 keeps one excluded row per run",
       [] {
         // With limit 0 that leaves one excluded row per run, a run at the very start or end of
         // the mask included.
         RowMask m = MaskOf("0001001100000");
         limitRowMaskExclusions(m, 0);
         return MaskText(m);
       },
       "0111011101111"},
      {"five-row reassembly: rows 0 and 2, map 0, 2",
       [] {
         cv::Mat src = RowNumbered(5, 3);
         DizImg img = tro_test::WrapMat(src), compressed{};
         // The map starts with values that cannot be right, so the answer 0,2 shows that it was
         // replaced and not appended to.
         ReverseYMap map{9, 9};
         const int status = reassembleMaskedRows(MaskOf("10100"), &compressed, map, &img);
         // The text is built before the image is freed, since RowsText reads the pixels that the
         // reassembly allocated and the caller must release.
         const std::string text = std::to_string(status) + " rows " + RowsText(compressed) + " map " + ListText(map);
         FreeDizImage(&compressed);
         return text;
       },
       "0 rows 1,3 map 0,2"},
      {"its inverse: compressed rows 0, 1, 1, 1, 1",
       [] {
         cv::Mat small(2, 3, CV_32F);
         small.row(0).setTo(10);
         small.row(1).setTo(11);
         // Filled with -1 so that a row the inverse leaves unwritten would show up in the answer.
         cv::Mat full(5, 3, CV_32F, cv::Scalar(-1));
         DizImg s = tro_test::WrapMat(small), f = tro_test::WrapMat(full);
         // Kept rows 0 and 2 take compressed rows 0 and 1. Excluded row 1 takes the row of the
         // next kept one, and rows 3 and 4, with no kept row after them, repeat the last.
         const int status = inverseReassembleMaskedRows(&f, &s, MaskOf("10100"));
         return std::to_string(status) + " rows " + RowsText(f);
       },
       "0 rows 10,11,11,11,11"},
      {"no kept row: one zero row, empty map",
       [] {
         cv::Mat src = RowNumbered(3, 4);
         DizImg img = tro_test::WrapMat(src), compressed{};
         // The map starts non-empty to show that it is cleared. The image still gets one row, of
         // zeros, so callers never receive an image of height 0 here.
         ReverseYMap map{1};
         const int status = reassembleMaskedRows(MaskOf("000"), &compressed, map, &img);
         const std::string text = std::to_string(status) + " rows " + RowsText(compressed) + " map [" + ListText(map) + "]";
         FreeDizImage(&compressed);
         return text;
       },
       "0 rows 0 map []"},
      {"a threshold equal to a row's maximum excludes it",
       [] {
         // Row 1 holds 2 throughout, exactly the threshold, so a row needs a maximum strictly
         // above the threshold to be kept.
         cv::Mat src = RowNumbered(4, 5);
         src.at<float>(2, 4) = 7.5f;
         DizImg img = tro_test::WrapMat(src);
         RowMask m;
         const int status = constructRowMask(&img, 2.0, m);
         return std::to_string(status) + " " + MaskText(m);
       },
       "0 0011"},
      {"intersection delta 10 to 30 at column 20",
       [] { return std::to_string(getTrackIntersectionDelta(PointTrack({{10, 0}, {30, 5}}), 20)); }, "10"},
      {"intersection delta 10 to 30 at column 10",
       [] { return std::to_string(getTrackIntersectionDelta(PointTrack({{10, 0}, {30, 5}}), 10)); }, "0"},
      {"intersection delta 30 to 10 at column 20",
       [] { return std::to_string(getTrackIntersectionDelta(PointTrack({{30, 0}, {10, 5}}), 20)); }, "-10"},
      {"intersection delta of a track without points", [] { return std::to_string(getTrackIntersectionDelta({}, 0)); },
       "0"},
      {"directions counted",
       [] {
         // The starting values show that both counters are overwritten, not added to. Two tracks
         // run from 0 to 40 and one from 40 to 0; the track that starts on column 20 itself has a
         // delta of 0 there and counts for neither side.
         int negative = -7, positive = -7;
         countTrackDirections(negative, positive,
                              {PointTrack({{0, 0}, {40, 9}}), PointTrack({{40, 0}, {0, 9}}), PointTrack({{0, 0}, {40, 9}}),
                               PointTrack({{20, 0}, {40, 9}})},
                              20);
         return std::to_string(negative) + " " + std::to_string(positive);
       },
       "1 2"},
      {"parallel lines never cross",
       [] { return std::to_string(checkForWheelLineSelfIntersections({LineTrack(0, 10, 100), LineTrack(5, 10, 100)}, 0, 0)); },
       "0"},
      {"lines crossing at column -1, before 0",
       [] { return std::to_string(checkForWheelLineSelfIntersections({LineTrack(0, 10, 10), LineTrack(1, 20, 10)}, 0, 0)); },
       "0"},
      {"lines crossing at column -1, before 2",
       [] {
         // The lines are t = x and t = 1 + 2x, which meet at x = -1. The previous case ignores
         // that crossing with a bound of 0, while a bound of 2 admits it. The odd starting values
         // prove that the indices and the column are written.
         int first = -5, second = -5;
         double column = 99;
         const bool crossed =
             checkForWheelLineSelfIntersections({LineTrack(0, 10, 10), LineTrack(1, 20, 10)}, 2, 0, &first, &second, &column);
         return std::to_string(crossed) + " " + std::to_string(first) + " " + std::to_string(second) + " " +
                std::to_string(column);
       },
       "1 0 1 -1.000000"},
      {"a line of distance 0 crosses nothing",
       [] { return std::to_string(checkForWheelLineSelfIntersections({LineTrack(0, 10, 0), LineTrack(1, 20, 10)}, 50, 50)); },
       "0"},
      {"findFirstWheelTrack on an empty list", [] { return std::to_string(findFirstWheelTrack({}, false)); }, "-1"},
      {"findFirstWheelTrack on starts 5, 3, 3",
       [] {
         // The answer is an index into the list as given. The smallest first row is 3, and of the
         // two tracks that share it the earlier one wins.
         return std::to_string(
             findFirstWheelTrack({PointTrack({{0, 5}}), PointTrack({{0, 3}}), PointTrack({{9, 3}})}, false));
       },
       "1"},
      {"findFirstWheelTrack on lines 5, 3, 3",
       [] { return std::to_string(findFirstWheelTrack({LineTrack(5, 1, 1), LineTrack(3, 1, 1), LineTrack(3, 2, 1)}, true)); },
       "1"},
      {"ratio 0.5 on means 10, 4, 6 keeps the first and the third",
       [] {
         // The cut is the ratio times the largest mean: 0.5 * 10 = 5, so the mean 4 falls out and
         // 6 stays.
         const auto kept = filterTracksWithTwoThresholds({ScoredPoints({5, 15}), ScoredPoints({4}), ScoredPoints({6, 6, 6})}, 0.5);
         std::vector<double> firsts;
         // Prints the first point's score, not the mean, to identify the track. A kept track
         // wrongly marked as a line would show as a value above 1000.
         for (const auto& t : kept) firsts.push_back(t.points.front().score + (t.isLine ? 1000 : 0));
         return ListText(firsts);
       },
       "5.000000,6.000000"},
      {"ratio 0 keeps the non-negative means",
       [] { return std::to_string(filterTracksWithTwoThresholds({ScoredPoints({-1}), ScoredPoints({0}), ScoredPoints({3})}, 0).size()); },
       "2"},
      {"an empty set is uniform",
       [] {
         // The list type is spelled out so that the set is built from an empty list and not merely
         // default-constructed.
         WheelTracks set{WheelTrackInfoVector{}};
         return std::to_string(set.uniform) + " " + std::to_string(set.tracks.size());
       },
       "1 0"},
      {"a point track set is not uniform and sorted by first row, empty last",
       [] {
         // The first rows are 8 and 4, so the track at x = 2 comes before the one at x = 1. The
         // track without points has no first row and goes to the end.
         WheelTracks set{{PointTrack({}), PointTrack({{1, 8}}), PointTrack({{2, 4}})}};
         return std::to_string(set.uniform) + " " + std::to_string(set.tracks[0].points.front().x) + " " +
                std::to_string(set.tracks[1].points.front().x) + " " + std::to_string(set.tracks[2].points.size());
       },
       "0 2 1 0"},
      {"a line set is uniform and sorted by t0",
       [] {
         WheelTracks set{{LineTrack(9, 1, 1), LineTrack(-2, 1, 1)}};
         return std::to_string(set.uniform) + " " + std::to_string(set.tracks[0].t0);
       },
       "1 -2"},
      {"crossing rows of uniform lines, deltaT 0 included",
       [] {
         // The last argument is added to the row: 10 + 50 * 40 / 100 = 30 gives 130, and 3 - 30 *
         // 40 / 60 = -17 gives 83. Answers follow the input order and are not sorted by row.
         return ListText(findFirstFramesWhereWheelTrackIsX({LineTrack(10, 50, 100), LineTrack(7, 0, 100), LineTrack(3, -30, 60)}, 40, 100));
       },
       "130,107,83"},
      {"crossing rows of backward lines come before their t0, in their order",
       [] {
         return ListText(findFirstFramesWhereWheelTrackIsX({LineTrack(120, -60, 100), LineTrack(150, -60, 100)}, 50, 1000));
       },
       "1090,1120"},
      {"crossing rows round to the nearest row both ways",
       [] {
         // At column 1 the exact rows are 100.7, 99.3, 100.5 and 99.5, so a half goes up to the
         // next row in both directions.
         return ListText(findFirstFramesWhereWheelTrackIsX(
             {LineTrack(100, 7, 10), LineTrack(100, -7, 10), LineTrack(100, 5, 10), LineTrack(100, -5, 10)}, 1, 0));
       },
       "101,99,101,100"},
      {"a backward crossing before the first row rounds down",
       [] { return ListText(findFirstFramesWhereWheelTrackIsX({LineTrack(2, -50, 100), LineTrack(2, -70, 100)}, 10, 0)); },
       "-3,-5"},
      {"crossing rows of point tracks: a touching point listed twice",
       [] {
         // For point tracks the answer is the middle row of each segment that touches the column,
         // not an interpolated row. Both segments of the first track touch column 20: rows 0 to 3
         // give 1.5, rounded to 2, and rows 3 to 6 give 4.5, rounded to 5. The second track stays
         // right of the column and adds nothing.
         return ListText(findFirstFramesWhereWheelTrackIsX({PointTrack({{10, 0}, {20, 3}, {30, 6}}), PointTrack({{50, 2}, {40, 4}, {30, 8}})}, 20, 100));
       },
       "102,105"},
      {"crossing rows of a track that crosses twice",
       [] { return ListText(findFirstFramesWhereWheelTrackIsX({PointTrack({{10, 0}, {30, 2}, {10, 5}})}, 20, 0)); }, "1,4"},
      {"hasCrossedFrameCenter with passLength 0",
       [] { return std::to_string(hasCrossedFrameCenter({1000, 0, 1}, 0, {0, 0})); }, "1"},
      {"hasCrossedFrameCenter strict at the end row",
       [] {
         // The line's row at column 50 is 10 + 20 * 50 / 100 = 20, and the end row is 5 + 15 = 20,
         // so it has not crossed. At column 49 the row is 19 and it has.
         return std::to_string(hasCrossedFrameCenter({10, 20, 100}, 50, {5, 15})) +
                std::to_string(hasCrossedFrameCenter({10, 20, 100}, 49, {5, 15}));
       },
       "01"},
      {"hasCrossedFrameCenter inclusive at the first kept frame's row, a backward line too",
       [] {
         return std::to_string(hasCrossedFrameCenter({10, 20, 100}, 50, {25, 15, 20})) +
                std::to_string(hasCrossedFrameCenter({10, 20, 100}, 50, {25, 15, 21})) +
                std::to_string(hasCrossedFrameCenter({30, -20, 100}, 50, {25, 15, 20})) +
                std::to_string(hasCrossedFrameCenter({30, -20, 100}, 50, {25, 15, 21}));
       },
       "1010"},
      {"dropCloseLines: the weaker of two lines under the gap goes",
       [] { return CloseLinesKept({{0, 5.0}, {3, 9.0}, {20, 7.0}}, 10.0, 40.0); }, "1:3,20"},
      {"dropCloseLines: lines exactly the gap apart both stay",
       [] { return CloseLinesKept({{0, 5.0}, {4, 9.0}}, 10.0, 40.0); }, "0:0,4"},
      {"dropCloseLines: a backward speed gives the same gaps",
       [] { return CloseLinesKept({{0, 5.0}, {3, 9.0}, {20, 7.0}}, -10.0, 40.0); }, "1:3,20"},
      {"dropCloseLines: stronger lines first, a weak one between two kept",
       [] { return CloseLinesKept({{0, 9.0}, {3, 5.0}, {6, 8.0}}, 10.0, 40.0); }, "1:0,6"},
      {"dropCloseLines: no speed, no gap or a point track leave the list",
       [] {
         // One point track in the list is enough to switch the dropping off. The final "02" is two
         // numbers, 0 dropped and 2 tracks left.
         WheelTrackInfoVector mixed = {LineTrack(0, 100, 200), PointTrack({{10, 1}, {30, 3}})};
         return CloseLinesKept({{0, 5.0}, {1, 9.0}}, 0.0, 40.0) + " " + CloseLinesKept({{0, 5.0}, {1, 9.0}}, 10.0, 0.0) +
                " " + std::to_string(dropCloseLines(mixed, 100, 10.0, 40.0)) + std::to_string(mixed.size());
       },
       "0:0,1 0:0,1 02"},
      {"hasCrossedFrameCenter truncates toward zero",
       [] { return std::to_string(hasCrossedFrameCenter({20, -3, 2}, 1, {5, 14})); }, "0"},
      {"a line of distance 0 has not crossed the centre",
       [] { return std::to_string(hasCrossedFrameCenter({0, 1, 0}, 10, {5, 15})); }, "0"},
      {"long tracks strictly longer than the rows; empty tracks passed over",
       [] {
         // The span is last row minus first: 13 - 3 = 10 is not longer than 10, while 14 - 3 = 11
         // is. The empty track comes first to show that the search goes on past it.
         return std::to_string(checkForLongTTracks({PointTrack({}), PointTrack({{0, 3}, {0, 13}})}, 10)) +
                std::to_string(checkForLongTTracks({PointTrack({}), PointTrack({{0, 3}, {0, 14}})}, 10));
       },
       "01"},
  };
  return cases;
}

class WheelTrackEdgeCase : public testing::TestWithParam<std::size_t> {};

// Gets an index rather than the case itself, so the case name is added to the message to identify
// a failure.
TEST_P(WheelTrackEdgeCase, AnswersAsStated) {
  const EdgeCase& c = EdgeCases()[GetParam()];
  EXPECT_EQ(c.answer(), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, WheelTrackEdgeCase, testing::Range<std::size_t>(0, EdgeCases().size()));

// Order matters here: the one successful reassembly in the middle allocates the 2 by 3 image that
// the inverse calls below use, and it is freed after the last of them.
TEST(RowMaskRefusals, MismatchedInputsAnswerMinusOne) {
  cv::Mat five = RowNumbered(5, 3), wide(2, 4, CV_32F, cv::Scalar(0)), bytes(2, 3, CV_8U, cv::Scalar(0));
  DizImg img = tro_test::WrapMat(five), w = tro_test::WrapMat(wide), b = tro_test::WrapMat(bytes);
  DizImg compressed{};
  ReverseYMap map;
  EXPECT_EQ(reassembleMaskedRows(MaskOf("1010"), &compressed, map, &img), -1);
  // The refusal comes before any allocation, so the header is still empty and can be passed in
  // again.
  EXPECT_EQ(compressed.data, nullptr);
  EXPECT_EQ(reassembleMaskedRows(MaskOf("10100"), nullptr, map, &img), -1);
  EXPECT_EQ(reassembleMaskedRows(MaskOf("10100"), &compressed, map, nullptr), -1);
  // A compressed header that already owns pixels is refused by the allocation.
  ASSERT_EQ(reassembleMaskedRows(MaskOf("10100"), &compressed, map, &img), 0);
  // Compared with "less than 0" because the status comes from the allocation and need not be -1.
  // The pixels from the call before stay in use below.
  EXPECT_LT(reassembleMaskedRows(MaskOf("10100"), &compressed, map, &img), 0);
  EXPECT_EQ(inverseReassembleMaskedRows(&img, &compressed, MaskOf("1010")), -1);
  EXPECT_EQ(inverseReassembleMaskedRows(&w, &compressed, MaskOf("10")), -1);
  EXPECT_EQ(inverseReassembleMaskedRows(&b, &compressed, MaskOf("10")), -1);
  // The roles are swapped: the two-row image is the target and the five-row image the source,
  // which does not fit a mask that keeps one row.
  EXPECT_EQ(inverseReassembleMaskedRows(&compressed, &img, MaskOf("10")), -1);
  EXPECT_EQ(inverseReassembleMaskedRows(nullptr, &compressed, MaskOf("10100")), -1);
  FreeDizImage(&compressed);
  RowMask mask = MaskOf("1");
  EXPECT_EQ(constructRowMask(nullptr, 0.0, mask), -1);
  EXPECT_LT(constructRowMask(&b, 0.0, mask), 0);
  // Both failed calls leave the caller's mask as it was, so a refusal does not destroy an earlier
  // result.
  EXPECT_EQ(MaskText(mask), "1");
}

}  // namespace
