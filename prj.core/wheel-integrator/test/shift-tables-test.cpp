// Shift tables and the thinning of small offsets: the edge cases as tables, the refused arguments,
// and 500 random row images and random occupancy patterns against a numpy re-derivation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "python-oracle.h"
#include "test-support/opencv.h"
#include "test-support/temp-dir.h"
#include "wheel-integrator/shift-tables.h"

namespace {

using namespace tro::wi;

// The four caller-owned buffers of one table and its outputs.
struct TableRun {
  // RunTable fills all four with -5 before the call, so a buffer that buildShiftsTable failed to
  // initialise shows up as wrong cells.
  cv::Mat active, total, minimum, maximum;
  std::vector<int> shifts;
  // The presets here and on the flag are values the tests do not expect from a normal run, so an
  // output left unwritten is noticed.
  std::int32_t smallest = -7, largest = -7;
  bool overflow = true;
  int status = 0;

  // Rows laid on the buffers: the depth added over all cells, over the row width.
  int laidRows(float depth, int width) const {
    // Each laid row adds 1 to total in the W cells it covers, on top of the depth every cell
    // starts with. With W 8, 33 cells and depth 5 the bare sum is 165; five rows bring it to 205,
    // and (205 - 165) / 8 = 5. Rounding absorbs the error of float depths.
    return static_cast<int>(std::lround((cv::sum(total)[0] - depth * total.cols) / width));
  }
};

// Settings of one run. RunTable passes shiftLimit both as the limit and as the margin, which is
// the smallest margin accepted, since a margin below the limit is refused.
struct TableArgs {
  std::int32_t shiftLimit = 2;
  std::int32_t bufferLength = 2;
  // Any negative value selects the default, which is the middle of the buffer: W 8 and
  // bufferLength 2 give 33 cells and position 16, with 16 cells on either side.
  std::int32_t initialPosition = -1;  // -1: W x bufferLength
  float probability = 0.01f;
  float depth = 5.0f;
  double sigma = 30.0;
  double beta = 0.6;
  double gamma = 0.3;
};

// Runs buildShiftsTable on fresh buffers and returns everything it wrote. An empty xMap stands for
// the identity map 0, 1, ..., W - 1.
TableRun RunTable(const cv::Mat& rows, const TableArgs& args, std::vector<int> xMap = {}) {
  TableRun run;
  const int W = rows.cols;
  const std::int32_t B = shiftTableBufferLength(W, args.bufferLength);
  // The width must come from shiftTableBufferLength for the same W and bufferLength, and all four
  // buffers must share it, or the call is refused.
  for (cv::Mat* m : {&run.active, &run.total, &run.minimum, &run.maximum}) *m = cv::Mat(1, B, CV_32F, cv::Scalar(-5));
  if (xMap.empty()) {
    xMap.resize(static_cast<std::size_t>(W));
    std::iota(xMap.begin(), xMap.end(), 0);
  }
  // The headers refer to the pixels of the matrices in run, so what the call writes is read back
  // from run afterwards.
  DizImg a = tro_test::WrapMat(run.active), t = tro_test::WrapMat(run.total), mn = tro_test::WrapMat(run.minimum),
         mx = tro_test::WrapMat(run.maximum);
  const DizImg img = tro_test::WrapMat(rows);
  const std::int32_t p0 = args.initialPosition < 0 ? W * args.bufferLength : args.initialPosition;
  run.status = buildShiftsTable(run.overflow, &a, &t, &mn, &mx, run.shifts, run.smallest, run.largest, &img, xMap,
                                args.shiftLimit, args.shiftLimit, args.probability, args.depth, p0, args.sigma,
                                args.beta, args.gamma);
  return run;
}

// A bump of ones `width` columns wide, starting at column start + step x r in row r.
cv::Mat DriftingBump(int rows, int cols, int start, int step, int width) {
  cv::Mat m(rows, cols, CV_32F, cv::Scalar(0));
  // Columns outside the image are dropped, so a bump that drifts out leaves empty rows behind.
  // With 8 columns, start 0, step 1 and width 3, row 7 holds just column 7 and the rows from 8 on
  // are zero.
  for (int r = 0; r < rows; ++r)
    for (int c = start + step * r; c < start + step * r + width; ++c)
      if (c >= 0 && c < cols) m.at<float>(r, c) = 1.0f;
  return m;
}

// With a zero row over a flat approximation no shift fits better than another, so the distance to
// the prediction alone decides.
TEST(FindBestShiftSsq, ZeroRowTakesTheShiftNearestThePredictionTiesToTheSmallest) {
  struct Case {
    double predicted;
    std::int32_t first, last;
    std::int32_t shift;
  };
  // Ties: 1.5 lies midway between 1 and 2 and gives 1, -0.5 lies midway between -1 and 0 and gives
  // -1. A prediction outside the range gives the nearer end, so 10 in -3..3 gives 3.
  const Case cases[] = {
      {0.0, -3, 3, 0},   {1.5, -3, 3, 1},   {-0.5, -3, 3, -1}, {2.4, -3, 3, 2},
      {10.0, -3, 3, 3},  {-9.0, -3, 3, -3}, {0.0, 2, 5, 2},    {0.0, 0, 0, 0},
  };
  const std::vector<float> row(4, 0.0f), approx(40, 0.25f);
  for (const Case& c : cases) {
    std::int32_t shift = 99;
    double score = 0;
    findBestShiftSsq(shift, score, row.data(), 4, approx.data(), 40, 10, c.predicted, c.first, c.last, 2.0);
    EXPECT_EQ(shift, c.shift) << c.predicted << " in " << c.first << ".." << c.last;
    // The score is the distance term alone, although the approximation is 0.25 and not 0: a zero
    // row adds nothing to it. For prediction 2.4 and shift 2 that is -0.5 x (-0.4 / 2)^2 = -0.02.
    EXPECT_DOUBLE_EQ(score, -0.5 * std::pow((c.shift - c.predicted) / 2.0, 2));
  }
  std::int32_t shift = 99;
  double score = 0;
  // An empty range, first 1 above last 0, still writes both outputs: shift 0 and the lowest
  // double, which no real candidate can fall below.
  findBestShiftSsq(shift, score, row.data(), 4, approx.data(), 40, 10, 0.0, 1, 0, 2.0);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(score, std::numeric_limits<double>::lowest());
}

// The vector search against the scalar rule, bit for bit, at row widths and shift counts on both
// sides of every vector step. A tight cost around each shift in turn makes that shift win, so every
// slot's sum shows in the score. The approximation holds exactly the cells the search may read.
TEST(FindBestShiftSsq, VectorPathGivesTheScalarRulesBytes) {
  std::mt19937 rng(115);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (const std::int32_t width : {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 784}) {
    for (const std::int32_t shifts : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33}) {
      // The range straddles 0: 8 shifts run from -4 to 3, and a single shift is 0 alone.
      const std::int32_t first = -(shifts / 2), last = first + shifts - 1;
      std::vector<float> row(static_cast<std::size_t>(width));
      std::vector<float> approx(static_cast<std::size_t>(shifts + width - 1));
      for (float& v : row) v = unit(rng);
      for (float& v : approx) v = unit(rng);
      for (std::int32_t target = first; target <= last; ++target) {
        // The two sides start from different values, so a function that left its outputs untouched
        // could not pass by agreeing with the other.
        std::int32_t vectorShift = 99, scalarShift = 98;
        double vectorScore = 0, scalarScore = 1;
        // Puts the window of the first shift at cell 0 and the end of the last one at the last
        // cell. With 8 shifts and width 3 there are 10 cells: shift -4 reads from 4 - 4 = 0, shift
        // 3 ends at 4 + 3 + 2 = 9.
        const std::int32_t position = -first;
        // With sigma 1e-3 a shift one step off the target costs 0.5 x 1000^2 = 500000, far more
        // than values in 0..1 over at most 784 columns can make up for.
        findBestShiftSsq(vectorShift, vectorScore, row.data(), width, approx.data(), 0, position, target, first, last,
                         1e-3);
        findBestShiftSsqScalar(scalarShift, scalarScore, row.data(), width, approx.data(), 0, position, target, first,
                               last, 1e-3);
        ASSERT_EQ(vectorShift, target) << width << " x " << shifts;
        ASSERT_EQ(scalarShift, target) << width << " x " << shifts;
        // Compares bytes because the order of additions may change the last bits of a sum, which a
        // tolerance would hide; == would also take 0.0 and -0.0 as equal.
        ASSERT_EQ(std::memcmp(&vectorScore, &scalarScore, sizeof(double)), 0)
            << width << " x " << shifts << " at " << target << ": " << vectorScore << " vs " << scalarScore;
      }
    }
  }
}

// Each case checks the flag, the shifts, the number of rows laid, the position range and the cells
// no row reached.
TEST(ShiftTables, EdgeCases) {
  struct Case {
    const char* name;
    cv::Mat rows;
    TableArgs args;
    bool overflow;
    std::vector<int> shifts;  // expected list
    int laid;                 // rows laid on the buffers
  };
  TableArgs outside;
  outside.initialPosition = 1;  // the first window starts at -1
  TableArgs upper;
  // The buffer has 33 cells and this is position 24. A shift of 2 would lay the 8 columns on cells
  // 26 to 33, one past the last cell 32; from position 23 they would still end at 32.
  upper.initialPosition = 2 * 8 * 2 + 1 - 8 - 2 + 1;  // one past the last fitting position
  TableArgs drift;  // W 8, B 33, start 16: the bump moving right pulls the position down by one a row
  // Fifteen rows lie at positions 16 down to 2. The sixteenth shift leads to 1, where a window
  // with margin 2 would start at -1, so that shift is recorded but its row is not laid. The bump
  // has left the 8 columns after row 7; the empty rows follow the prediction, which keeps the
  // drift of -1.
  std::vector<int> driftShifts(16, -1);
  driftShifts[0] = 0;  // the first row sees only the flat prior: the cost keeps it in place
  const Case cases[] = {
      {"zero rows stay where the prediction is", cv::Mat(5, 8, CV_32F, cv::Scalar(0)), {}, false, {0, 0, 0, 0, 0}, 5},
      {"first window below the buffer", DriftingBump(6, 8, 2, 0, 3), outside, true, {}, 0},
      {"first window above the buffer", DriftingBump(6, 8, 2, 0, 3), upper, true, {}, 0},
      {"steady drift ends with one shift more than rows laid", DriftingBump(40, 8, 0, 1, 3), drift, true, driftShifts, 15},
      {"a still bump stays in place", DriftingBump(12, 8, 3, 0, 2), {}, false, std::vector<int>(12, 0), 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TableRun run = RunTable(c.rows, c.args);
    // Running off the buffer is not an error: the status stays 0 and the flag alone tells that the
    // table was cut short.
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.overflow, c.overflow);
    EXPECT_EQ(run.shifts, c.shifts);
    EXPECT_EQ(run.laidRows(c.args.depth, c.rows.cols), c.laid);
    // The position range is the initial position and every position reached.
    const int p0 = c.args.initialPosition < 0 ? c.rows.cols * c.args.bufferLength : c.args.initialPosition;
    int p = p0, lo = p0, hi = p0;
    // The comma orders the two steps: p moves inside the first min, and the max then sees the new
    // p. The last shift of an overflowing run counts too, so the steady drift has smallest 1
    // although no row was laid there.
    for (int s : run.shifts) lo = std::min(lo, p += s), hi = std::max(hi, p);
    EXPECT_EQ(run.smallest, lo);
    EXPECT_EQ(run.largest, hi);
    // Cells that no row covered keep the prior and W and -1.
    for (int x = 0; x < run.total.cols; ++x) {
      // A covered cell has total of at least depth + 1, so a total still equal to depth marks a
      // cell that no row reached.
      if (run.total.at<float>(0, x) != c.args.depth) continue;
      EXPECT_EQ(run.active.at<float>(0, x), c.args.probability * c.args.depth);
      // The starting extent is reversed, minimum W above maximum -1, so that the first coordinate
      // laid on a cell can lower the one and raise the other.
      EXPECT_EQ(run.minimum.at<float>(0, x), static_cast<float>(c.rows.cols));
      EXPECT_EQ(run.maximum.at<float>(0, x), -1.0f);
    }
  }
}

TEST(ShiftTables, CellsCoveredOnlyByWeakColumnsGetANegativeExtent) {
  // One row: a strong column 3 among weak ones, x map 1, 2, ..., 8 (its last entry at W, the
  // initial minimum): strong cells take their own coordinate, weak ones the map's far ends.
  cv::Mat row(1, 8, CV_32F, cv::Scalar(0.01f));
  row.at<float>(0, 3) = 0.5f;
  const std::vector<int> xMap = {1, 2, 3, 4, 5, 6, 7, 8};
  const TableRun run = RunTable(row, {}, xMap);
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.shifts, std::vector<int>{0});
  // The default start W x 2 = 16; the single shift is 0, so column i of the row lands on cell 16 +
  // i.
  const int p = 16;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // Strong column 3 has map coordinate 4 and sets both ends to it. A weak column offers the
    // map's last entry 8 to the minimum and its first entry 1 to the maximum, so the cell ends
    // with 8 above 1, a negative extent.
    EXPECT_EQ(run.minimum.at<float>(0, p + i), i == 3 ? 4.0f : 8.0f);
    EXPECT_EQ(run.maximum.at<float>(0, p + i), i == 3 ? 4.0f : 1.0f);
    // The prior 0.01 x 5 = 0.05 plus the row's own value, while total goes from 5 to 6 whatever
    // that value is.
    EXPECT_FLOAT_EQ(run.active.at<float>(0, p + i), 0.05f + row.at<float>(0, i));
    EXPECT_EQ(run.total.at<float>(0, p + i), 6.0f);
  }
}

TEST(ShiftTables, RefusedArgumentsLeaveTheFlagAndTheOutputsAlone) {
  const cv::Mat rows = DriftingBump(4, 8, 2, 1, 2);
  struct Case {
    const char* name;
    std::int32_t shiftLimit, margin;
    double sigma;
    std::size_t mapSize;
    int bufferCols, bufferRows, bufferType;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Width 33 is the right length for W 8 and bufferLength 2, so each case differs from a valid
  // call by the argument it names. The negative limit comes with an equal margin, so that the
  // margin is not below the limit.
  const Case cases[] = {
      {"negative shift limit", -1, -1, 30.0, 8, 33, 1, CV_32F},   {"margin below the limit", 2, 1, 30.0, 8, 33, 1, CV_32F},
      {"sigma 0", 2, 2, 0.0, 8, 33, 1, CV_32F},                   {"sigma NaN", 2, 2, nan, 8, 33, 1, CV_32F},
      {"sigma infinite", 2, 2, inf, 8, 33, 1, CV_32F},            {"x map too short", 2, 2, 30.0, 7, 33, 1, CV_32F},
      {"buffers of two rows", 2, 2, 30.0, 8, 33, 2, CV_32F},      {"buffers of Int32", 2, 2, 30.0, 8, 33, 1, CV_32S},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both starting values are needed: with one of them, a call that wrote that same value would
    // look like a call that wrote nothing.
    for (const bool flag : {false, true}) {
      // clone makes deep copies, so the four buffers are separate, as the call expects them to be.
      cv::Mat a(c.bufferRows, c.bufferCols, c.bufferType, cv::Scalar(3)), t = a.clone(), mn = a.clone(), mx = a.clone();
      DizImg da = tro_test::WrapMat(a), dt = tro_test::WrapMat(t), dmn = tro_test::WrapMat(mn), dmx = tro_test::WrapMat(mx);
      const DizImg img = tro_test::WrapMat(rows);
      std::vector<int> shifts, xMap(c.mapSize, 0);
      bool overflow = flag;
      std::int32_t lo = 77, hi = 78;
      EXPECT_EQ(buildShiftsTable(overflow, &da, &dt, &dmn, &dmx, shifts, lo, hi, &img, xMap, c.shiftLimit, c.margin, 0.01f,
                                 5.0f, 16, c.sigma, 0.6, 0.3),
                -1);
      EXPECT_EQ(overflow, flag);
      EXPECT_EQ(lo, 77);
      EXPECT_EQ(hi, 78);
      EXPECT_TRUE(shifts.empty());
      EXPECT_EQ(cv::countNonZero(a != 3), 0);
    }
  }
  // One buffer of another width than activeCount.
  cv::Mat a(1, 33, CV_32F), t(1, 32, CV_32F), mn(1, 33, CV_32F), mx(1, 33, CV_32F);
  DizImg da = tro_test::WrapMat(a), dt = tro_test::WrapMat(t), dmn = tro_test::WrapMat(mn), dmx = tro_test::WrapMat(mx);
  const DizImg img = tro_test::WrapMat(rows);
  std::vector<int> shifts, xMap(8, 0);
  bool overflow = true;
  std::int32_t lo = 0, hi = 0;
  // Here the map has the required 8 entries and the other three buffers agree at 33 cells, so the
  // total buffer of 32 is the one thing wrong.
  EXPECT_EQ(buildShiftsTable(overflow, &da, &dt, &dmn, &dmx, shifts, lo, hi, &img, xMap, 2, 2, 0.01f, 5.0f, 16, 30.0, 0.6, 0.3), -1);
  EXPECT_EQ(buildShiftsTable(overflow, nullptr, &dt, &dmn, &dmx, shifts, lo, hi, &img, xMap, 2, 2, 0.01f, 5.0f, 16, 30.0, 0.6, 0.3), -1);
  EXPECT_TRUE(overflow);
}

TEST(ShiftTables, BufferLengthIsComputedIn64Bits) {
  EXPECT_EQ(shiftTableBufferLength(8, 2), 33);
  EXPECT_EQ(shiftTableBufferLength(0, 20), 1);
  // 2 x 60000 x 20000 + 1 = 2400000001 is above the largest 32-bit value 2147483647, so the result
  // is the refusal -1. In 32-bit arithmetic the product would overflow before it could be checked.
  EXPECT_EQ(shiftTableBufferLength(60000, 20000), -1);
  EXPECT_EQ(shiftTableBufferLength(-1, 2), -1);
  EXPECT_EQ(shiftTableBufferLength(8, -1), -1);
}

// What one reduceSmallOffsets call returned, with the kept rows copied into a matrix that outlives
// the reduced image.
struct ReduceRun {
  int status = 0;
  std::vector<int> map;
  cv::Mat rows;
};

ReduceRun RunReduce(const cv::Mat& raw, const std::vector<int>& toReduce, int maxOffset, int minHeight, int scale,
                    int maxHeight) {
  ReduceRun run;
  const DizImg img = tro_test::WrapMat(raw);
  DizImg reduced{};
  run.status = reduceSmallOffsets(&reduced, &img, run.map, toReduce, maxOffset, minHeight, scale, maxHeight);
  // The copy goes row by row because the stride of the reduced image may be larger than its width
  // x 4 bytes.
  if (run.status == 0 && reduced.data != nullptr) {
    run.rows = cv::Mat(reduced.height, reduced.width, CV_32F);
    for (int r = 0; r < reduced.height; ++r)
      std::memcpy(run.rows.ptr(r), reduced.data + static_cast<std::ptrdiff_t>(r) * reduced.stride,
                  static_cast<std::size_t>(reduced.width) * 4);
  } else if (run.status == 0) {
    // When no row is kept there are no pixels to copy, but the matrix still gets the reported
    // size, so the caller can check for 0 rows.
    run.rows = cv::Mat(reduced.height, reduced.width, CV_32F);
  }
  FreeDizImage(&reduced);
  return run;
}

// The end is included when a step lands on it: Stepped(0, 119, 5) gives 0, 5, ..., 115, which is
// 24 values. The step must be positive, or the loop would not end.
std::vector<int> Stepped(int from, int to, int step) {
  std::vector<int> out;
  for (int v = from; v <= to; v += step) out.push_back(v);
  return out;
}

TEST(ReduceSmallOffsets, EdgeCases) {
  // A bump standing still for 60 rows, then moving by 4 columns a row.
  cv::Mat stillThenMoving(90, 400, CV_32F, cv::Scalar(0));
  for (int r = 0; r < 90; ++r) {
    const int x = r < 60 ? 10 : 10 + 4 * (r - 59);
    stillThenMoving(cv::Rect(x, r, 3, 1)).setTo(0.7f);
  }
  // The rows 60, 61 and 62 are 4, 8 and 12 columns off the start, within maxOffset 15, and still
  // belong to the run; row 63 is 16 off and closes it. The run of 63 rows reaches minHeight 50 and
  // is thinned.
  std::vector<int> afterStill = Stepped(0, 60, 5);  // the still run [0, 62] keeps every 5th row
  for (int r = 63; r < 90; ++r) afterStill.push_back(r);  // every later row is a segment of its own
  struct Case {
    const char* name;
    cv::Mat raw;
    int maxOffset, minHeight, scale, maxHeight;
    std::vector<int> kept;
  };
  // The step is the scale unless the run is too long for maxHeight: 120 rows with scale 2 and
  // maxHeight 20 need 120 / 20 = 6, which leaves 20 rows, while with maxHeight 100 the scale 5
  // stands. A run of 30 rows is below minHeight 50 and is not thinned.
  const Case cases[] = {
      {"one row: no segment", DriftingBump(1, 20, 3, 0, 4), 15, 50, 5, 100, {}},
      {"still rows keep every step-th row", DriftingBump(120, 20, 3, 0, 4), 15, 50, 5, 100, Stepped(0, 119, 5)},
      {"the step grows with the run", DriftingBump(120, 20, 3, 0, 4), 15, 50, 2, 20, Stepped(0, 119, 6)},
      {"short still runs are kept whole", DriftingBump(30, 20, 3, 0, 4), 15, 50, 5, 100, Stepped(0, 29, 1)},
      {"the offset is not reset when a segment closes", stillThenMoving, 15, 50, 5, 100, afterStill},
      {"rows with nothing stand still", cv::Mat(60, 20, CV_32F, cv::Scalar(0)), 15, 50, 5, 100, Stepped(0, 59, 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> toReduce(static_cast<std::size_t>(c.raw.rows));
    // Entries 3i + 1 differ from the row indices, so a result holding indices instead of the
    // caller's values fails: kept row 5 must come back as 16.
    for (std::size_t i = 0; i < toReduce.size(); ++i) toReduce[i] = 3 * static_cast<int>(i) + 1;
    const ReduceRun run = RunReduce(c.raw, toReduce, c.maxOffset, c.minHeight, c.scale, c.maxHeight);
    ASSERT_EQ(run.status, 0);
    std::vector<int> want;
    for (int k : c.kept) want.push_back(3 * k + 1);
    EXPECT_EQ(run.map, want);
    ASSERT_EQ(run.rows.rows, static_cast<int>(c.kept.size()));
    for (std::size_t k = 0; k < c.kept.size(); ++k)
      EXPECT_EQ(cv::countNonZero(run.rows.row(static_cast<int>(k)) != c.raw.row(c.kept[k])), 0) << k;
  }
}

// Bad settings, a short map and a missing output give -1; an input image that is missing or not of
// 32-bit floats gives -4.
TEST(ReduceSmallOffsets, RefusedInputs) {
  const cv::Mat raw = DriftingBump(10, 20, 3, 0, 4);
  const std::vector<int> map10(10, 0), map9(9, 0);
  EXPECT_EQ(RunReduce(raw, map10, 15, 50, 0, 100).status, -1);
  EXPECT_EQ(RunReduce(raw, map10, 15, 50, 5, 0).status, -1);
  EXPECT_EQ(RunReduce(raw, map9, 15, 50, 5, 100).status, -1);
  const cv::Mat ints(10, 20, CV_32S, cv::Scalar(1));
  EXPECT_EQ(RunReduce(ints, map10, 15, 50, 5, 100).status, -4);
  const DizImg img = tro_test::WrapMat(raw);
  std::vector<int> out;
  EXPECT_EQ(reduceSmallOffsets(nullptr, &img, out, map10, 15, 50, 5, 100), -1);
  DizImg reduced{};
  EXPECT_EQ(reduceSmallOffsets(&reduced, nullptr, out, map10, 15, 50, 5, 100), -4);
  // Height 0: nothing is touched.
  DizImg empty{20, 0, 80, 1, TYP_REAL32, 0, nullptr, nullptr};
  // An old entry shows that height 0 returns success without clearing the map, so a caller that
  // reuses its vector still finds the previous contents.
  out = {42};
  EXPECT_EQ(reduceSmallOffsets(&reduced, &empty, out, {}, 15, 50, 5, 100), 0);
  EXPECT_EQ(out, std::vector<int>{42});
  EXPECT_EQ(reduced.data, nullptr);
}

using wi_test::PutRows;
using wi_test::PutValue;

// Random row images: a few drifting bumps over sparse noise, so that some tables drift off the
// buffer and some rows are empty; random settings around the defaults.
TEST(ShiftTablesNumpy, FiveHundredRandomRowImagesAgree) {
  const std::string script = wi_test::OracleScript("shift_tables_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "tables.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(115);
  const auto uniformInt = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  int overflows = 0;
  constexpr int kCases = 500;
  for (int k = 0; k < kCases; ++k) {
    const int W = uniformInt(1, 20), H = uniformInt(1, 30);
    TableArgs args;
    args.shiftLimit = uniformInt(0, 5);
    args.bufferLength = uniformInt(1, 3);
    args.probability = static_cast<float>(uniform(0.005, 0.2));
    args.depth = static_cast<float>(uniformInt(1, 8));
    // Every seventh case has a negative sigma. It is accepted, as sigma enters the cost squared;
    // zero and non-finite values are the refused ones.
    args.sigma = uniform(0.5, 40.0) * (k % 7 == 0 ? -1.0 : 1.0);
    args.beta = uniform(0.0, 1.0);
    args.gamma = uniform(0.0, 0.6);
    cv::Mat rows(H, W, CV_32F, cv::Scalar(0));
    const int bumps = uniformInt(0, 2);
    for (int b = 0; b < bumps; ++b) {
      const double step = uniform(-2.5, 2.5), start = uniform(0, W);
      const int width = uniformInt(1, 4);
      for (int r = 0; r < H; ++r)
        for (int c = 0; c < width; ++c) {
          // floor keeps the bump moving evenly past the left edge: start 0.4 with step -0.5 gives
          // -0.1 in row 1, which must be column -1, while a plain cast would give 0.
          const int x = static_cast<int>(std::floor(start + step * r)) + c;
          if (x >= 0 && x < W) rows.at<float>(r, x) = static_cast<float>(uniform(0.3, 1.0));
        }
    }
    for (int r = 0; r < H; ++r)
      for (int c = 0; c < W; ++c)
        if (uniform(0, 1) < 0.15) rows.at<float>(r, c) = static_cast<float>(uniform(0.0, 0.05));
    // The map may be up to three entries longer than the row is wide; just a shorter one is
    // refused. The script gets the first W entries.
    std::vector<int> xMap(static_cast<std::size_t>(W) + static_cast<std::size_t>(uniformInt(0, 3)));
    int x = uniformInt(0, 5);
    // Each entry is 1 to 3 above the one before, so the map is strictly increasing and may have
    // gaps, like a map of kept columns.
    for (int& v : xMap) v = x += uniformInt(1, 3);
    const TableRun run = RunTable(rows, args, xMap);
    ASSERT_EQ(run.status, 0);
    overflows += run.overflow;
    // Tags the record as a shift table; the thinning test writes 2 for the same script. The order
    // and types of all the values that follow must match what the script reads.
    PutValue(out, std::int32_t{1});
    for (std::int32_t v : {H, W, args.shiftLimit, args.shiftLimit, W * args.bufferLength, run.active.cols}) PutValue(out, v);
    for (double v : {static_cast<double>(args.probability), static_cast<double>(args.depth), args.sigma, args.beta, args.gamma})
      PutValue(out, v);
    for (int i = 0; i < W; ++i) PutValue(out, static_cast<std::int32_t>(xMap[static_cast<std::size_t>(i)]));
    PutRows(out, rows);
    // The count comes first because an overflowing table has fewer shifts than the image has rows.
    PutValue(out, static_cast<std::int32_t>(run.shifts.size()));
    for (int s : run.shifts) PutValue(out, static_cast<std::int32_t>(s));
    for (std::int32_t v : {run.smallest, run.largest, static_cast<std::int32_t>(run.overflow)}) PutValue(out, v);
    for (const cv::Mat* m : {&run.active, &run.total, &run.minimum, &run.maximum}) PutRows(out, *m);
  }
  // Closing flushes the buffered values; the script opens the file by its path and would otherwise
  // miss the tail.
  out.close();
  // Both outcomes occur often enough to be compared.
  EXPECT_GT(overflows, 20);
  EXPECT_LT(overflows, kCases - 20);
  // The whole report is compared, so one line of disagreement, a failed script or a wrong case
  // count each break the test.
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

// Random occupancy: a span that stands, creeps or jumps, with empty rows between, under random
// reduction settings.
TEST(ReduceSmallOffsetsPython, RandomOccupancyPatternsAgree) {
  const std::string script = wi_test::OracleScript("shift_tables_numpy.py");
  if (script.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  tro_test::TempDir dir;
  const std::string casesPath = (dir.path() / "reduce.bin").string();
  std::ofstream out(casesPath, std::ios::binary);
  std::mt19937 random(116);
  const auto uniformInt = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  constexpr int kCases = 400;
  std::size_t thinned = 0;
  for (int k = 0; k < kCases; ++k) {
    const int H = uniformInt(1, 150), W = uniformInt(1, 30);
    const int maxOffset = uniformInt(-1, 10), minHeight = uniformInt(0, 60), scale = uniformInt(1, 6),
              maxHeight = uniformInt(1, 100);
    cv::Mat raw(H, W, CV_32F, cv::Scalar(0));
    int left = uniformInt(0, W - 1), span = uniformInt(0, W / 2);
    int mode = 0;
    for (int r = 0; r < H; ++r) {
      // About one row in twenty draws a new mode: 0 stands, 1 creeps by -1 to 2 columns a row, 2
      // jumps anywhere. This mixes long still runs with short ones in one image.
      if (uniformInt(0, 19) == 0) mode = uniformInt(0, 2);
      if (mode == 1) left = std::clamp(left + uniformInt(-1, 2), 0, W - 1);
      if (mode == 2) left = uniformInt(0, W - 1);
      // The position has already been updated above, so a creeping span moves on behind the empty
      // row instead of pausing.
      if (uniformInt(0, 9) == 0) continue;  // an empty row
      for (int c = left; c <= std::min(W - 1, left + span); ++c)
        if (uniformInt(0, 3) != 0) raw.at<float>(r, c) = static_cast<float>(uniformInt(1, 100)) / 100.0f;
    }
    std::vector<int> toReduce(static_cast<std::size_t>(H));
    int row = uniformInt(0, 3);
    for (int& v : toReduce) v = row += uniformInt(1, 3);
    const ReduceRun run = RunReduce(raw, toReduce, maxOffset, minHeight, scale, maxHeight);
    ASSERT_EQ(run.status, 0);
    // Counts a case when at least two rows were dropped. A one-row image, whose map is empty, is
    // thus not taken for a thinned one.
    thinned += run.map.size() + 1 < static_cast<std::size_t>(H);
    PutValue(out, std::int32_t{2});
    for (std::int32_t v : {H, W, maxOffset, minHeight, scale, maxHeight}) PutValue(out, v);
    PutRows(out, raw);
    for (int v : toReduce) PutValue(out, static_cast<std::int32_t>(v));
    PutValue(out, static_cast<std::int32_t>(run.map.size()));
    for (int v : run.map) PutValue(out, static_cast<std::int32_t>(v));
    PutRows(out, run.rows);
  }
  out.close();
  // Guards the settings above: if nearly no image were thinned, the agreement with the script
  // would say little about the thinning.
  EXPECT_GT(thinned, 40u);
  EXPECT_EQ(wi_test::RunOracle(script, casesPath), "checked " + std::to_string(kCases) + "\n");
}

}  // namespace
