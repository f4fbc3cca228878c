// Haar piecewise classifiers: worked codes and bins, the approximate rule over every pair of small
// sums, codes against a 64-bit reference from pixels, the four-column pass against its one-column
// twin, score logic, expansion, reading limits, writing, copies and the binding to a pool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/haar-piecewise.h"
#include "object-detection/test/classifier-test-support.h"
#include "object-detection/test/scan-layout.h"
#include "test-support/image.h"

namespace {

using od_test::ClassifierPtr;
using od_test::IntegralOf;
using od_test::ReadError;
using od_test::Serialized;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::Rect;

// The JSON text of a one-, two- or three-rectangle model, with defaults that the tests override
// field by field. Rectangle offsets count from the window centre at (width / 2, height / 2), so in
// the default 9x3 window x = -4 is column 0 and y = -1 is row 0.
struct PwModel {
  int width = 9;
  int height = 3;
  std::vector<Rect<int>> rects{{-4, -1, 3, 3}};
  bool normalize = false;
  std::string preproc = "gray";
  std::vector<double> bins{0, 1, 2, 3};

  // PiecewiseReadErrors edits this text by exact substring, so a change to the key order, the
  // spacing or the number format here must be carried over to its cases.
  std::string Json() const {
    std::ostringstream out;
    // Seventeen significant digits let a double survive the trip through text, so the bins that
    // are read equal the ones in the model.
    out.precision(17);
    out << "{\"type\": \"haar" << rects.size() << "PwClassifier\", \"width\": " << width << ", \"height\": " << height;
    // A single rectangle has nothing to normalize against, so its model carries no such key, and
    // its rectangle is called "rect" instead of "rect0".
    if (rects.size() > 1) out << ", \"normalize\": " << (normalize ? "true" : "false");
    for (size_t i = 0; i < rects.size(); ++i) {
      const Rect<int>& r = rects[i];
      const std::string key = rects.size() == 1 ? "rect" : "rect" + std::to_string(i);
      out << ", \"" << key << "\": {\"x\": " << r.x << ", \"y\": " << r.y << ", \"width\": " << r.width
          << ", \"height\": " << r.height << "}";
    }
    out << ", \"preproc\": \"" << preproc << "\", \"bins\": [";
    for (size_t i = 0; i < bins.size(); ++i) out << (i ? ", " : "") << bins[i];
    out << "]}";
    return out.str();
  }
};

// Bins 0, 1, .., n - 1: the response is the bin index.
std::vector<double> IndexBins(int n) {
  // Since a score is a float, indices of this size are represented exactly and can be compared
  // with EXPECT_EQ.
  std::vector<double> bins;
  for (int i = 0; i < n; ++i) bins.push_back(i);
  return bins;
}

// ---- worked examples on a 9x3 frame: rect0 covers columns 0..2, rect1 3..5, rect2 6..8.

struct WorkedCase {
  // Becomes the suffix of the gtest case name, so it must be unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  int rects;
  bool normalize;
  int sums[3];  // spread over the nine pixels of each rectangle
  int bins;
  // The code lies in 0..255 and selects bin code * bins / 256 in integer division: with 4 bins,
  // code 63 gives 252 / 256 = 0 and code 64 gives 256 / 256 = 1.
  uint32_t code;
  int exactBin;
  // The bin of evaluateFastAndApproximately, which in the normalized form skips the code and
  // divides bins * inner sum by total sum + 1 directly.
  int approximateBin;
};

// Builds a 9x3 frame whose three 3x3 blocks have exactly the given pixel sums. The remainder of
// the division by nine goes one each to the first pixels: 1000 becomes one pixel of 112 and eight
// of 111. A sum above 2295 would need pixels over 255.
std::vector<std::vector<int>> ThreeBlocks(const int (&sums)[3]) {
  std::vector<std::vector<int>> rows(3, std::vector<int>(9, 0));
  for (int block = 0; block < 3; ++block) {
    for (int i = 0; i < 9; ++i) rows[i / 3][block * 3 + i % 3] = sums[block] / 9 + (i < sums[block] % 9 ? 1 : 0);
  }
  return rows;
}

class PiecewiseWorked : public testing::TestWithParam<WorkedCase> {};

// Runs one case through code(), evaluate and both single-window passes at (4, 1), the only centre
// where a 9x3 window fits a 9x3 frame.
TEST_P(PiecewiseWorked, CodeAndBins) {
  const WorkedCase& c = GetParam();
  PwModel model;
  model.rects = {{-4, -1, 3, 3}, {-1, -1, 3, 3}, {2, -1, 3, 3}};
  // Drops the rectangles the case does not use; the size also decides which classifier type the
  // JSON names.
  model.rects.resize(static_cast<size_t>(c.rects));
  model.normalize = c.normalize;
  model.bins = IndexBins(c.bins);
  ClassifierPtr made = od_test::FromJson(model.Json());
  ASSERT_NE(made, nullptr);
  IntegralOf frame(ThreeBlocks(c.sums));
  ASSERT_TRUE(made->prepare(&frame.pool));
  uint32_t code = 0;
  // The reference cast throws std::bad_cast if the reader built another type than the rectangle
  // count calls for, so a wrong type fails the test instead of leaving code at 0.
  if (c.rects == 1) code = dynamic_cast<const vesko::Haar1PwClassifier&>(*made).code(4, 1);
  if (c.rects == 2) code = dynamic_cast<const vesko::Haar2PwClassifier&>(*made).code(4, 1);
  if (c.rects == 3) code = dynamic_cast<const vesko::Haar3PwClassifier&>(*made).code(4, 1);
  EXPECT_EQ(code, c.code);
  // No bin index is negative, so a score that evaluate left unwritten would show up.
  float score = -9.0f;
  ASSERT_TRUE(made->evaluate(&score, 4, 1));
  EXPECT_EQ(score, static_cast<float>(c.exactBin));
  std::vector<ObjectCandidate> run(1);
  run[0].x = 4;
  run[0].y = 1;
  ASSERT_TRUE(made->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_EQ(run[0].score, static_cast<float>(c.exactBin));
  // The same run is used again without a reset: replacing the score ignores what the exact pass
  // left in it.
  ASSERT_TRUE(made->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_EQ(run[0].score, static_cast<float>(c.approximateBin));
}

// Three traces: equal means of 100 give (100 + 255 - 100) / 2 = 127 and bin 508 / 256 = 1; three
// black blocks give 255 / 3 = 85; normalized 1000 against 0 gives 255000 / 1001, cut to 254, and
// bin 1016 / 256 = 3. The + 1 in the divisor is why the normalized form gives 254 here, not 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseWorked,
    testing::Values(WorkedCase{"One255", 1, false, {2295, 0, 0}, 4, 255, 3, 3},
                    WorkedCase{"OneMean63", 1, false, {567, 0, 0}, 4, 63, 0, 0},
                    WorkedCase{"OneMean64", 1, false, {576, 0, 0}, 4, 64, 1, 1},
                    WorkedCase{"OneBin", 1, false, {2295, 0, 0}, 1, 255, 0, 0},
                    WorkedCase{"TwoPlain255And0", 2, false, {2295, 0, 0}, 4, 255, 3, 3},
                    WorkedCase{"TwoPlain0And255", 2, false, {0, 2295, 0}, 4, 0, 0, 0},
                    WorkedCase{"TwoPlainEqual", 2, false, {900, 900, 0}, 4, 127, 1, 1},
                    WorkedCase{"ThreePlain255_0_255", 3, false, {2295, 0, 2295}, 4, 255, 3, 3},
                    WorkedCase{"ThreePlainAll0", 3, false, {0, 0, 0}, 4, 85, 1, 1},
                    WorkedCase{"ThreePlainAll255", 3, false, {2295, 2295, 2295}, 4, 170, 2, 2},
                    WorkedCase{"TwoNormalizedAllZero", 2, true, {0, 0, 0}, 4, 0, 0, 0},
                    WorkedCase{"TwoNormalized1000And0", 2, true, {1000, 0, 0}, 4, 254, 3, 3},
                    WorkedCase{"ThreeNormalizedAllZero", 3, true, {0, 0, 0}, 4, 0, 0, 0},
                    WorkedCase{"ThreeNormalized1000", 3, true, {1000, 0, 0}, 4, 254, 3, 3},
                    // The approximate rule is one bin above the code's here, in the normalized
                    // form only.
                    WorkedCase{"TwoNormalizedSums1And2", 2, true, {1, 2, 0}, 4, 63, 0, 1},
                    WorkedCase{"TwoPlainSums1And2", 2, false, {1, 2, 0}, 4, 127, 1, 1}),
    [](const testing::TestParamInfo<WorkedCase>& param) { return param.param.name; });

TEST(PiecewiseLogic, ScoreUpdateOnEveryPass) {
  PwModel model;
  // With one bin each code maps to index 0, so the response is 0.25 whatever the pixels are and
  // the result depends on the score logic alone.
  model.bins = {0.25};
  ClassifierPtr c = od_test::FromJson(model.Json());
  // Twelve columns leave room for centres 4 to 7 of a 9-wide window, which is exactly one
  // four-column record starting at x = 4.
  IntegralOf frame(std::vector<std::vector<int>>(3, std::vector<int>(12, 7)));
  ASSERT_TRUE(c->prepare(&frame.pool));
  // All scores start at 1.5: adding gives 1.75, the maximum keeps 1.5 and replacing gives 0.25.
  // The value 7 names none of the three and is expected to act like replacing.
  const struct {
    vesko::UpdateScoreLogic logic;
    float expected;
  } cases[] = {{vesko::kAddScore, 1.75f}, {vesko::kMaximumScore, 1.5f}, {vesko::kReplaceScore, 0.25f},
               {static_cast<vesko::UpdateScoreLogic>(7), 0.25f}};
  for (const auto& k : cases) {
    // The second single lies behind the end passed to the pass and serves as a sentinel: its score
    // must still be 0 afterwards.
    std::vector<ObjectCandidate> singles(2);
    singles[0].x = 4;
    singles[0].y = 1;
    singles[0].score = 1.5f;
    std::vector<ObjectCandidate4> records(1);
    records[0].x = 4;
    records[0].y = 1;
    for (float& s : records[0].score) s = 1.5f;
    // The pass takes both ends as variables that it may move when it drops windows. A piecewise
    // classifier rejects none, so both must come back where they were.
    auto last4 = records.end();
    auto last = singles.begin() + 1;
    ASSERT_TRUE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, k.logic));
    EXPECT_EQ(last4, records.end());
    EXPECT_EQ(last, singles.begin() + 1);
    EXPECT_EQ(singles[0].score, k.expected) << k.logic;
    EXPECT_EQ(singles[1].score, 0.0f);
    for (float s : records[0].score) EXPECT_EQ(s, k.expected) << k.logic;
    // The vector pass has already changed this score, so the start value is set again before the
    // approximate pass applies the same logic.
    singles[0].score = 1.5f;
    ASSERT_TRUE(c->evaluateFastAndApproximately(singles.begin(), singles.begin() + 1, k.logic));
    EXPECT_EQ(singles[0].score, k.expected) << k.logic;
  }
}

// ---- the approximate rule over every pair of sums up to 600

TEST(PiecewiseApproximate, EveryPairOfSmallSums) {
  // Window 3x1: rect0 is the pixel left of the centre, rect1 the centre. The hand-made integral
  // gives S0 = I(1, 1) and S1 = I(2, 1) - I(1, 1).
  PwModel model;
  model.width = 3;
  model.height = 1;
  model.rects = {{-1, 0, 1, 1}, {0, 0, 1, 1}};
  model.normalize = true;
  // The first differing pairs can be checked by hand. Four bins at (1, 0): the code is 255 / 2 =
  // 127 and its bin 508 / 256 = 1, while the integer rule gives 4 / 2 = 2. Seven bins at (1, 5):
  // the code is 255 / 7 = 36 and its bin 252 / 256 = 0, against 7 / 7 = 1.
  const struct {
    int bins;
    int offByOne;  // pairs where the integer rule is one bin above, counted in numpy's float32
    int firstS0, firstS1;
  } cases[] = {{4, 3175, 1, 0}, {7, 9360, 1, 5}};
  for (const auto& k : cases) {
    model.bins = IndexBins(k.bins);
    ClassifierPtr c = od_test::FromJson(model.Json());
    // An integral image has one column and one row more than its frame, so the 3x1 frame needs 4x2
    // entries. Row 0 and column 0 must stay zero for the two sums to come out as described above.
    od_test::HandMadePool pool(4, 2);
    ASSERT_TRUE(c->prepare(&pool));
    int off = 0;
    int firstS0 = -1;
    int firstS1 = -1;
    std::vector<ObjectCandidate> run(1);
    run[0].x = 1;
    // S0 is the outer loop, which defines the meaning of "first" in the table: the smallest S0,
    // then the smallest S1. Swapping the loops could change the expected pair.
    for (uint32_t s0 = 0; s0 <= 600; ++s0) {
      for (uint32_t s1 = 0; s1 <= 600; ++s1) {
        // The integral is rewritten in place under a classifier prepared once, so each evaluation
        // has to read the current entries and not values kept from prepare.
        pool.at(1, 1) = s0;
        pool.at(2, 1) = s0 + s1;
        // The third pixel is 0, so the running sum stays flat. Neither rectangle reaches it.
        pool.at(3, 1) = s0 + s1;
        ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
        const float exact = run[0].score;
        ASSERT_TRUE(c->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kReplaceScore));
        const float approximate = run[0].score;
        // The integer rule, in 64 bits.
        const uint64_t integerBin = uint64_t{static_cast<uint32_t>(k.bins)} * s0 / (uint64_t{s0} + s1 + 1);
        ASSERT_EQ(approximate, static_cast<float>(integerBin)) << s0 << " " << s1;
        // The code is cut down before it is scaled and then divided by 256 rather than 255, so its
        // bin can only fall below the integer one. Before the final rounding down the gap is under
        // 2 * bins / 256, less than one bin for 4 and for 7; a table with far more bins could
        // break this assertion.
        ASSERT_TRUE(approximate == exact || approximate == exact + 1.0f) << s0 << " " << s1;
        if (approximate != exact) {
          if (off == 0) {
            firstS0 = static_cast<int>(s0);
            firstS1 = static_cast<int>(s1);
          }
          ++off;
        }
      }
    }
    EXPECT_EQ(off, k.offByOne) << k.bins;
    EXPECT_EQ(firstS0, k.firstS0);
    EXPECT_EQ(firstS1, k.firstS1);
  }
}

// ---- codes and bins from pixels, against a 64-bit reference

// A frame of texture with saturated blocks (0 and 255), so that sums reach both ends.
tro_test::TestImage PatchedFrame(int width, int height, uint32_t seed) {
  tro_test::TestImage frame(width, height, 1, TYP_UINT8, tro_test::Layout{3});
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Tiles of 7x5 pixels cycle through five kinds: kind 0 is white, kind 1 black and the other
      // three are noise. The factor 3 shifts the cycle from one row of tiles to the next, so the
      // saturated tiles do not line up in columns.
      const int block = (x / 7 + 3 * (y / 5)) % 5;
      frame.Row(y)[x] = static_cast<uint8_t>(block == 0 ? 255 : block == 1 ? 0 : random() % 256);
    }
  }
  return frame;
}

// Adds the pixels one by one, independent of any integral image. The rectangle is relative to the
// centre (x, y), and nothing is clipped, so the window must lie inside the frame.
uint64_t WindowPixelSum(const tro_test::TestImage& frame, int x, int y, const Rect<int>& r) {
  uint64_t sum = 0;
  for (int row = y + r.y; row < y + r.y + r.height; ++row) {
    for (int col = x + r.x; col < x + r.x + r.width; ++col) sum += frame.Row(row)[col];
  }
  return sum;
}

// Restates the code rule in 64 bits. The sums must be given in the order of the rectangles, with
// at least as many entries as the model has rectangles.
uint64_t ReferenceCode(const PwModel& m, const uint64_t* sums) {
  const size_t n = m.rects.size();
  // Each mean is rounded down on its own before the means are combined. Dividing a combined sum
  // once would give other codes: sums 1 and 2 over nine pixels both have mean 0, hence code 127.
  const auto mean = [&](size_t i) { return sums[i] / (uint64_t{static_cast<uint32_t>(m.rects[i].width)} * m.rects[i].height); };
  if (n == 1) return mean(0);
  // Adding 255 before subtracting keeps the unsigned value from wrapping when rect1 is the
  // brighter one. The numerator spans 0..510 or 0..765, so the quotient stays within 0..255.
  if (!m.normalize) return n == 2 ? (mean(0) + 255 - mean(1)) / 2 : (mean(0) + 255 - mean(1) + mean(2)) / 3;
  const uint64_t inner = sums[0] + (n == 3 ? sums[2] : 0);
  // The extra 1 keeps the divisor above zero when all pixels are black; the code is then 0.
  const uint64_t total = sums[0] + sums[1] + (n == 3 ? sums[2] : 0) + 1;
  // The division is done in single precision on purpose of matching the classifier bit for bit:
  // near a whole number an exact integer division could give a neighbouring code.
  return static_cast<uint64_t>(std::trunc(static_cast<float>(255 * inner) / static_cast<float>(total)));
}

PwModel RandomPiecewise(std::mt19937& random, int rects, bool normalize, int width, int height) {
  od_test::StumpModel stump = od_test::RandomStump(random, rects, normalize, width, height);
  PwModel m;
  m.width = width;
  m.height = height;
  m.rects = stump.rects;
  m.normalize = normalize;
  // One to 300 bins: beyond 256 there are more bins than codes, so some are never selected, and
  // the index rule must still agree.
  const int n = 1 + static_cast<int>(random() % 300);
  m.bins.clear();
  // Steps of 0.5 are exact in a float and the values are all different, so a matching score proves
  // that the right bin was chosen, not merely an equal one.
  for (int i = 0; i < n; ++i) m.bins.push_back(0.5 * i - 3.0);
  return m;
}

template <int kRects>
void ExpectCodesOfEveryWindow(const vesko::Classifier& made, const PwModel& m, const tro_test::TestImage& frame,
                              const std::string& label) {
  // kRects must equal the number of rectangles in the model; otherwise the cast throws
  // std::bad_cast.
  const auto& c = dynamic_cast<const vesko::HaarPiecewiseClassifier<kRects>&>(made);
  const uint64_t n = m.bins.size();
  std::vector<ObjectCandidate> all = od_test::AllWindows(frame.width(), frame.height(), m.width, m.height);
  // The pass writes into a copy. Comparing run[w] with all[w] below relies on evaluateFast keeping
  // the order and the number of the windows.
  std::vector<ObjectCandidate> run = all;
  ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore)) << label;
  for (size_t w = 0; w < all.size(); ++w) {
    uint64_t sums[3] = {0, 0, 0};
    for (size_t i = 0; i < m.rects.size(); ++i) sums[i] = WindowPixelSum(frame, all[w].x, all[w].y, m.rects[i]);
    const uint64_t code = ReferenceCode(m, sums);
    // This bound also guards the bin lookup below: with code at most 255, code * n / 256 stays
    // below n.
    ASSERT_LE(code, 255u) << label;
    ASSERT_EQ(c.code(all[w].x, all[w].y), code) << label << " at " << all[w].x << ", " << all[w].y;
    ASSERT_EQ(run[w].score, static_cast<float>(m.bins[code * n / 256])) << label;
  }
}

TEST(PiecewiseCodes, EveryWindowAgainstPixelSums) {
  std::mt19937 random(2024);
  od_test::PoolOwner pool;
  const tro_test::TestImage frame = PatchedFrame(41, 29, 5);
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  for (int trial = 0; trial < 60; ++trial) {
    const int rects = 1 + trial % 3;
    // Rectangle counts repeat every three trials and normalization flips after each such group, so
    // six trials visit the single form twice and the other four forms once.
    const bool normalize = rects > 1 && (trial / 3) % 2 == 0;
    const PwModel m = RandomPiecewise(random, rects, normalize, 3 + static_cast<int>(random() % 15),
                                      3 + static_cast<int>(random() % 12));
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_TRUE(c->prepare(pool.pool));
    const std::string label = m.Json();
    if (rects == 1) ExpectCodesOfEveryWindow<1>(*c, m, frame, label);
    if (rects == 2) ExpectCodesOfEveryWindow<2>(*c, m, frame, label);
    if (rects == 3) ExpectCodesOfEveryWindow<3>(*c, m, frame, label);
    // A failed ASSERT only leaves the helper it stands in, so the loop has to stop itself here.
    if (HasFatalFailure()) return;
  }
}

TEST(PiecewiseCodes, LargestAreasOfSaturatedPixels) {
  // 181 x 181 = 32761 pixels of 255: the largest square within the area limit. The normalized
  // three-rectangle form splits the limit between rect0 and rect2.
  const int size = 183;
  tro_test::TestImage frame(size, size, 1, TYP_UINT8, tro_test::Layout{3});
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) frame.Row(y)[x] = 255;
  }
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  PwModel one;
  one.width = 183;
  one.height = 183;
  // The window equals the frame, so it fits only at centre (91, 91). The rectangle covers rows and
  // columns 1 to 181, and its mean of 255 is the highest code.
  one.rects = {{-90, -90, 181, 181}};
  PwModel two = one;
  // The inner sum is 32761 * 255 = 8354055, and 255 times that is about 2.130e9, close below 2^31
  // = 2147483648. The white pixel at the corner makes the divisor 8354311, so the code is 254.
  two.rects = {{-90, -90, 181, 181}, {-91, -91, 1, 1}};
  two.normalize = true;
  PwModel three = one;
  // Heights 90 and 91 split the 181 rows between rect0 and rect2, so their joint sum is the same
  // 8354055 as in the two-rectangle model.
  three.rects = {{-90, -90, 181, 90}, {-91, -91, 1, 1}, {-90, 0, 181, 91}};
  three.normalize = true;
  for (const PwModel& m : {one, two, three}) {
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_NE(c, nullptr) << m.Json();
    ASSERT_TRUE(c->prepare(pool.pool));
    if (m.rects.size() == 1) ExpectCodesOfEveryWindow<1>(*c, m, frame, m.Json());
    if (m.rects.size() == 2) ExpectCodesOfEveryWindow<2>(*c, m, frame, m.Json());
    if (m.rects.size() == 3) ExpectCodesOfEveryWindow<3>(*c, m, frame, m.Json());
  }
}

// ---- the four-column pass against its one-column twin

template <int kRects>
void ExpectColumnsEqual(const vesko::Classifier& made, int frameWidth, int frameHeight, const std::string& label) {
  // Both passes are called directly on the records, without the split into records and singles
  // that evaluateFastVector takes.
  const auto& c = dynamic_cast<const vesko::HaarPiecewiseClassifier<kRects>&>(made);
  std::vector<ObjectCandidate4> records;
  const int hw = c.width() / 2;
  const int hh = c.height() / 2;
  for (int y = hh; y + hh < frameHeight; ++y) {
    // The record's x is the centre of its first column; the last column is centred three pixels
    // further right and needs its half window inside the frame as well.
    for (int x = hw; x + 3 + hw < frameWidth; ++x) {
      ObjectCandidate4 r;
      r.x = static_cast<int16_t>(x);
      r.y = static_cast<int16_t>(y);
      // Start scores run from -1 to 1 in steps of 0.25 and differ between the columns of a record,
      // so swapped columns show up when the logic adds or takes the maximum.
      for (int column = 0; column < 4; ++column) r.score[column] = 0.25f * static_cast<float>((x + column + y) % 9) - 1.0f;
      records.push_back(r);
    }
  }
  for (int logic = 0; logic < 3; ++logic) {
    // Each pass gets its own copy because adding and the maximum read the score they overwrite.
    std::vector<ObjectCandidate4> vector = records;
    std::vector<ObjectCandidate4> scalar = records;
    const auto l = static_cast<vesko::UpdateScoreLogic>(logic);
    ASSERT_TRUE(c.evaluateRecords(vector.begin(), vector.end(), l));
    ASSERT_TRUE(c.evaluateRecordsScalar(scalar.begin(), scalar.end(), l));
    for (size_t i = 0; i < records.size(); ++i) {
      for (int column = 0; column < 4; ++column) {
        ASSERT_TRUE(od_test::SameScore(vector[i].score[column], scalar[i].score[column]))
            << label << " logic " << logic << " record " << i << " column " << column;
      }
    }
  }
}

TEST(PiecewiseColumns, FourColumnPassEqualsOneColumnTwin) {
  std::mt19937 random(77);
  od_test::PoolOwner pool;
  const tro_test::TestImage frame = PatchedFrame(37, 23, 9);
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  for (int trial = 0; trial < 60; ++trial) {
    const int rects = 1 + trial % 3;
    const bool normalize = rects > 1 && (trial / 3) % 2 == 1;
    PwModel m = RandomPiecewise(random, rects, normalize, 3 + static_cast<int>(random() % 13),
                                3 + static_cast<int>(random() % 11));
    // Infinite bins travel through the columns as they are.
    if (trial % 2 == 0) m.bins[0] = 1e300;
    // The size check keeps a one-bin table from having its first bin overwritten by the negative
    // one.
    if (m.bins.size() > 1) m.bins.back() = -1e300;
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_TRUE(c->prepare(pool.pool));
    if (rects == 1) ExpectColumnsEqual<1>(*c, frame.width(), frame.height(), m.Json());
    if (rects == 2) ExpectColumnsEqual<2>(*c, frame.width(), frame.height(), m.Json());
    if (rects == 3) ExpectColumnsEqual<3>(*c, frame.width(), frame.height(), m.Json());
    if (HasFatalFailure()) return;
  }
}

// ---- expansion

struct ExpandCase {
  const char* name;
  int size;
  Rect<int> rect;
  double factor;
  int expectedSize;
  Rect<int> expectedRect;
};

class PiecewiseExpand : public testing::TestWithParam<ExpandCase> {};

TEST_P(PiecewiseExpand, WindowAndRectangle) {
  const ExpandCase& k = GetParam();
  PwModel m;
  m.width = k.size;
  m.height = k.size;
  m.rects = {k.rect};
  ClassifierPtr c = od_test::FromJson(m.Json());
  // The question and the act are checked together: a factor that canBeExpanded accepts must also
  // succeed in expand.
  ASSERT_TRUE(c->canBeExpanded(k.factor));
  ASSERT_TRUE(c->expand(k.factor));
  EXPECT_EQ(c->width(), k.expectedSize);
  EXPECT_EQ(c->height(), k.expectedSize);
  EXPECT_EQ(dynamic_cast<const vesko::Haar1PwClassifier&>(*c).rect(0), k.expectedRect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseExpand,
    testing::Values(ExpandCase{"Six", 6, {-3, -3, 6, 6}, 1.2, 9, {-3, -3, 7, 7}},
                    ExpandCase{"Thirteen", 13, {-3, -3, 6, 6}, 1.5, 19, {-4, -4, 9, 9}},
                    ExpandCase{"TwentyFourByOne", 24, {-12, -12, 12, 12}, 1.0, 25, {-12, -12, 12, 12}}),
    [](const testing::TestParamInfo<ExpandCase>& param) { return param.param.name; });

TEST(PiecewiseExpandLimits, RefusedScalesAndAreasChangeNothing) {
  PwModel m;
  m.width = 6;
  m.height = 6;
  m.rects = {{-3, -3, 6, 6}};
  ClassifierPtr c = od_test::FromJson(m.Json());
  // The written form serves as a snapshot, so a refused expansion that had altered the window, the
  // rectangle or the bins would be noticed.
  const std::string before = Serialized(*c);
  EXPECT_FALSE(c->canBeExpanded(0.99));
  // NaN compares false with everything, so a test of the form factor < 1 alone would let it
  // through.
  EXPECT_FALSE(c->canBeExpanded(std::nan("")));
  EXPECT_FALSE(c->expand(0.99));
  EXPECT_EQ(Serialized(*c), before);
  EXPECT_TRUE(c->canBeExpanded(1.0));

  // 181 x 181 fits the area limit; grown by 1.01 to 182 x 182 it does not.
  PwModel large;
  large.width = 183;
  large.height = 183;
  large.rects = {{-90, -90, 181, 181}};
  // Reading succeeds with 32761 pixels; the refusal below comes from the grown 182 * 182 = 33124.
  ClassifierPtr l = od_test::FromJson(large.Json());
  EXPECT_FALSE(l->canBeExpanded(1.01));
  EXPECT_FALSE(l->expand(1.01));
  // rect0 and rect2 share the limit in the normalized three-rectangle form only.
  PwModel three;
  three.width = 183;
  three.height = 183;
  // Together rect0 and rect2 have 32580 pixels, so both forms can be read. Grown by 1.02 they have
  // 33488, which is too much only where the two areas are added up.
  three.rects = {{-90, -90, 181, 90}, {-1, -1, 2, 2}, {-90, 0, 181, 90}};
  for (bool normalize : {false, true}) {
    three.normalize = normalize;
    ClassifierPtr t = od_test::FromJson(three.Json());
    // 181 x 90 grows to 184 x 91: 16744 each.
    EXPECT_EQ(t->canBeExpanded(1.02), !normalize);
  }
}

TEST(PiecewiseExpandLimits, ExpandedModelAnswersFromItsNewGeometry) {
  PwModel m;
  m.width = 6;
  m.height = 6;
  m.rects = {{-3, -3, 6, 6}};
  // With 256 bins the index equals the code, so the score is the rectangle's mean itself.
  m.bins = IndexBins(256);
  ClassifierPtr c = od_test::FromJson(m.Json());
  std::vector<std::vector<int>> rows(12, std::vector<int>(12, 10));
  // Around centre 6 the 6x6 rectangle covers columns 3 to 8 and the 7x7 one columns 3 to 9, so the
  // brighter column changes the mean only after the expansion.
  for (int i = 0; i < 12; ++i) rows[i][9] = 59;  // column 9 lies in the 7x7 rectangle only
  IntegralOf frame(rows);
  ASSERT_TRUE(c->prepare(&frame.pool));
  float score = 0.0f;
  ASSERT_TRUE(c->evaluate(&score, 6, 6));
  EXPECT_EQ(score, 10.0f);
  ASSERT_TRUE(c->expand(1.2));
  // There is no second prepare: the binding to the pool outlives expand, and the next evaluation
  // has to use the new rectangle.
  ASSERT_TRUE(c->evaluate(&score, 6, 6));
  EXPECT_EQ(score, 17.0f);  // (42 * 10 + 7 * 59) / 49 = 17.0
}

// ---- reading

struct BadPiecewiseModel {
  const char* name;
  const char* from;  // replaced in the default normalized three-rectangle model
  const char* to;
  const char* key;   // what the error names
};

class PiecewiseReadErrors : public testing::TestWithParam<BadPiecewiseModel> {};

TEST_P(PiecewiseReadErrors, NameTheKey) {
  PwModel model;
  model.rects = {{-4, -1, 3, 3}, {-1, -1, 3, 3}, {2, -1, 3, 3}};
  model.normalize = true;
  std::string json = model.Json();
  const size_t at = json.find(GetParam().from);
  // Fails when the text to replace no longer occurs in the model, so that a case cannot go on with
  // an unchanged, valid model.
  ASSERT_NE(at, std::string::npos) << json;
  // Only the first occurrence is replaced. The rectangles share much of their text, so a case has
  // to include enough of the surroundings to hit the one it means.
  json.replace(at, std::string(GetParam().from).size(), GetParam().to);
  const std::string message = ReadError(json);
  EXPECT_NE(message.find(GetParam().key), std::string::npos) << json << "\n" << message;
}

// The corner cases follow from the centre at column 4: x = 2 with width 4 ends after column 9 of a
// 9-wide window, and x = -5 starts at column -1. Renaming a key, as in "binz", makes the expected
// key missing while the JSON stays well formed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PiecewiseReadErrors,
    testing::Values(
        BadPiecewiseModel{"WidthMissing", "\"width\": 9, ", "", "[width]"},
        BadPiecewiseModel{"NormalizeMissing", "\"normalize\": true, ", "", "[normalize]"},
        BadPiecewiseModel{"NormalizeNotBoolean", "\"normalize\": true", "\"normalize\": 1", "[normalize]"},
        BadPiecewiseModel{"PreprocMissing", "\"preproc\"", "\"preprocs\"", "[preproc]"},
        BadPiecewiseModel{"BinsMissing", "\"bins\"", "\"binz\"", "[bins]"},
        BadPiecewiseModel{"BinsNotArray", "\"bins\": [0, 1, 2, 3]", "\"bins\": 3", "[bins]"},
        BadPiecewiseModel{"BinsEmpty", "\"bins\": [0, 1, 2, 3]", "\"bins\": []", "no bins"},
        BadPiecewiseModel{"BinNotNumber", "\"bins\": [0, 1, 2, 3]", "\"bins\": [0, true]", "[bins][1]"},
        BadPiecewiseModel{"RectWidthZero", "\"x\": -1, \"y\": -1, \"width\": 3", "\"x\": -1, \"y\": -1, \"width\": 0", "[rect1]"},
        BadPiecewiseModel{"RectHeightNegative", "\"width\": 3, \"height\": 3}, \"rect2\"", "\"width\": 3, \"height\": -3}, \"rect2\"",
                 "[rect1]"},
        BadPiecewiseModel{"RectCornerOutside", "\"x\": 2, \"y\": -1, \"width\": 3", "\"x\": 2, \"y\": -1, \"width\": 4", "[rect2]"},
        BadPiecewiseModel{"RectLeftOfWindow", "\"x\": -4, \"y\": -1", "\"x\": -5, \"y\": -1", "[rect0]"}),
    [](const testing::TestParamInfo<BadPiecewiseModel>& param) { return param.param.name; });

TEST(PiecewiseReading, AreaLimits) {
  PwModel one;
  one.width = 365;
  one.height = 365;
  one.rects = {{-182, -182, 181, 182}};  // 32942
  EXPECT_NE(od_test::FromJson(one.Json()), nullptr);
  one.rects = {{-182, -182, 182, 182}};  // 33124
  EXPECT_NE(ReadError(one.Json()).find("[rect]"), std::string::npos);
  // 5 * 6605 * 255 * 255 = 2147450625 still fits below 2^31, and one pixel more would not. From y
  // = -182 the rectangle ends at 6423, inside the half height of 6605.
  one.rects = {{-182, -182, 5, 6605}};  // 33025 exactly, in a window tall enough
  one.height = 13211;
  EXPECT_NE(od_test::FromJson(one.Json()), nullptr);

  PwModel three;
  three.width = 365;
  three.height = 365;
  three.rects = {{-182, -182, 181, 100}, {0, 0, 1, 1}, {-182, 0, 181, 83}};  // 18100 + 15023 = 33123
  // Without normalization each rectangle is measured alone, and 18100 and 15023 both pass. With it
  // their sum counts, and the error names rect2, the one that takes the total over the limit.
  three.normalize = false;
  EXPECT_NE(od_test::FromJson(three.Json()), nullptr);
  three.normalize = true;
  EXPECT_NE(ReadError(three.Json()).find("[rect2]"), std::string::npos);
  three.rects[2].height = 82;  // 18100 + 14842 = 32942
  EXPECT_NE(od_test::FromJson(three.Json()), nullptr);
}

TEST(PiecewiseReading, BinsBecomeFloatsAndTheRectangleRoundTrips) {
  PwModel m;
  m.width = 11;
  m.height = 7;
  // Width, height and both offsets differ from one another, so swapped fields could not survive
  // the round trip unnoticed.
  m.rects = {{-5, -3, 4, 5}};
  m.preproc = "gray|gradient1";
  m.bins = {0.1, -2.5, 7};
  ClassifierPtr c = od_test::FromJson(m.Json());
  const auto& pw = dynamic_cast<const vesko::Haar1PwClassifier&>(*c);
  EXPECT_EQ(pw.type(), "haar1PwClassifier");
  // The bin 0.1 has no exact binary form, so the comparison is with 0.1f, the double narrowed to a
  // float.
  EXPECT_EQ(pw.bins(), (std::vector<float>{0.1f, -2.5f, 7.0f}));
  EXPECT_EQ(pw.preprocs(), std::set<std::string>{"gray|gradient1"});
  const std::string written = Serialized(*c);
  EXPECT_NE(written.find("\"rect\""), std::string::npos);
  // Compares the positions of first occurrences: the type comes before the sizes, and the
  // rectangle before the bins.
  EXPECT_LT(written.find("\"type\""), written.find("\"width\""));
  EXPECT_LT(written.find("\"rect\""), written.find("\"bins\""));
  ClassifierPtr back = od_test::FromJson(written);
  ASSERT_NE(back, nullptr);
  const auto& again = dynamic_cast<const vesko::Haar1PwClassifier&>(*back);
  EXPECT_EQ(again.rect(0), (Rect<int>{-5, -3, 4, 5}));
  EXPECT_EQ(again.width(), 11);
  EXPECT_EQ(again.height(), 7);
  EXPECT_EQ(again.preproc(), "gray|gradient1");
  EXPECT_EQ(again.bins(), pw.bins());
  // Writing the model that was read back gives the same text, so repeated reading and writing does
  // not drift.
  EXPECT_EQ(Serialized(*back), written);
}

// ---- binding

TEST(PiecewiseBinding, CloneAnswersOnlyAfterItsOwnPrepare) {
  PwModel m;
  m.rects = {{-4, -1, 3, 3}, {-1, -1, 3, 3}};
  ClassifierPtr c = od_test::FromJson(m.Json());
  IntegralOf frame(ThreeBlocks({2295, 0, 0}));
  ASSERT_TRUE(c->prepare(&frame.pool));
  // The caller owns the clone. It copies the model but not the binding to the pool, although the
  // original is already prepared.
  ClassifierPtr copy(c->clone());
  EXPECT_EQ(Serialized(*copy), Serialized(*c));
  // None of the bins 0 to 3 equals -7, so an unchanged value proves that the refused call wrote
  // nothing.
  float score = -7.0f;
  EXPECT_FALSE(copy->evaluate(&score, 4, 1));
  EXPECT_EQ(score, -7.0f);
  std::vector<ObjectCandidate> run(1);
  run[0].x = 4;
  run[0].y = 1;
  run[0].score = -7.0f;
  EXPECT_FALSE(copy->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_FALSE(copy->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_EQ(run[0].score, -7.0f);
  ASSERT_TRUE(copy->prepare(&frame.pool));
  ASSERT_TRUE(copy->evaluate(&score, 4, 1));
  // The means are 255 and 0, so the code is (255 + 255 - 0) / 2 = 255 and the bin 1020 / 256 = 3.
  EXPECT_EQ(score, 3.0f);
}

TEST(PiecewiseBinding, UnusableImagesAreRefused) {
  PwModel m;
  m.preproc = "sharpen";
  ClassifierPtr c = od_test::FromJson(m.Json());
  od_test::HandMadePool hand(10, 4);
  EXPECT_FALSE(c->prepare(&hand));
  // An unknown preprocessing name is turned down before the pool is asked for any image.
  EXPECT_TRUE(hand.asked.empty());
  EXPECT_FALSE(c->prepare(nullptr));

  // A header without pixels, as the pool leaves an image it could not compute.
  m.preproc = "gray";
  ClassifierPtr g = od_test::FromJson(m.Json());
  ASSERT_TRUE(g->prepare(&hand));
  // The pixels vanish after a successful prepare, so the check for usable pixels has to happen at
  // evaluation, not only when binding.
  hand.dropPixels();
  float score = -7.0f;
  EXPECT_FALSE(g->evaluate(&score, 4, 1));

  // The eight-channel orientation histogram interleaves its sums: its codes would leave 0..255.
  const tro_test::TestImage frame = PatchedFrame(30, 20, 3);
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  m.preproc = "hog0";
  ClassifierPtr h = od_test::FromJson(m.Json());
  // Binding to this image succeeds; the refusal comes from each evaluation call that follows,
  // single, run or vector.
  ASSERT_TRUE(h->prepare(pool.pool));
  EXPECT_FALSE(h->evaluate(&score, 10, 10));
  std::vector<ObjectCandidate> run(1);
  run[0].x = 10;
  run[0].y = 10;
  EXPECT_FALSE(h->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  std::vector<ObjectCandidate4> records(1);
  records[0].x = 10;
  records[0].y = 10;
  auto last4 = records.end();
  auto last = run.end();
  EXPECT_FALSE(h->evaluateFastVector(records.begin(), last4, run.begin(), last, vesko::kReplaceScore));
  // The score has been through two refused evaluations, one on the image without pixels and one on
  // the histogram, and neither may write to it.
  EXPECT_EQ(score, -7.0f);
}

}  // namespace
