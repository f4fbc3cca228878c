// Whole-image correlations, the best-window search, row reductions, the contrast stretch, the
// human-readable dump and the merge and gradient-smoothing filters: worked examples, the pinned
// summation order, and OpenCV's template matching and row reductions as oracles.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "image-files/image-files.h"
#include "nyrimgprc/imgguard.h"
#include "ruvoimgprc/image-arithmetics.h"
#include "ruvoimgprc/image-correlation.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"

namespace {

using tro_test::WrapMat;

// Takes the values row by row. The plain copy relies on a newly made matrix having no gaps between
// rows, and the list must hold exactly rows x cols values.
cv::Mat CorrelationFloats(int rows, int cols, std::initializer_list<float> values) {
  cv::Mat m(rows, cols, CV_32F);
  std::memcpy(m.data, values.begin(), values.size() * sizeof(float));
  return m;
}

// The generator is made from the seed on each call, so equal arguments give equal data whatever
// ran before.
cv::Mat RandomReal(int rows, int cols, uint64_t seed, int gap = 0) {
  cv::RNG rng(seed);
  return tro_test::RandomMat(rows, cols, CV_32F, rng, gap, 1.0);
}

// Starts from -9, which no correlation can be, so a result that was never written stands out. The
// two optional outputs receive the sums of squared deviations of a and b.
float Correlation(const cv::Mat& a, const cv::Mat& b, float* sa = nullptr, float* sb = nullptr) {
  const DizImg ia = WrapMat(a), ib = WrapMat(b);
  float corr = -9;
  EXPECT_EQ(ruvo::correlateImages32f(&ia, &ib, &corr, sa, sb), 0);
  return corr;
}

TEST(CorrelateImages32f, GuardedExamples) {
  const cv::Mat a = RandomReal(9, 11, 1);
  const cv::Mat negated = -a;
  // The denominator carries an extra 1/65536, so even identical images stay just below 1: the
  // result is S / (S + 1/65536).
  const float same = Correlation(a, a);
  EXPECT_LT(same, 1.0f);
  EXPECT_GT(same, 0.999f);
  const float opposite = Correlation(a, negated);
  EXPECT_GT(opposite, -1.0f);
  EXPECT_LT(opposite, -0.999f);
  float sa = -1, sb = -1;
  // The constant image has no deviation, so its sum is 0 and the added term turns what would be 0
  // / 0 into exactly 0. The second image is a view of 4 rows and 5 columns, matching the first.
  EXPECT_EQ(Correlation(cv::Mat(4, 5, CV_32F, cv::Scalar(3)), a(cv::Rect(0, 0, 5, 4)), &sa, &sb), 0.0f);
  EXPECT_EQ(sa, 0.0f);
  EXPECT_GT(sb, 0.0f);
}

// The sums run in eight slots, element x of a row in slot x % 8 and the rows in order; widths
// around the slot count and rows with gaps show that the vector body and the tail keep one order.
TEST(CorrelateImages32f, PinnedSlotOrder) {
  for (const int width : {1, 7, 8, 9, 15, 16, 17, 33}) {
    // The gaps differ, so the two images have different strides and the inputs cannot be walked
    // with a shared row step.
    const cv::Mat a = RandomReal(5, width, 10 + width, 3), b = RandomReal(5, width, 20 + width, 1);
    const DizImg ia = WrapMat(a), ib = WrapMat(b);
    const ruvo::TRect<int> whole{0, 0, width, 5};
    double ma = 0, mb = 0;
    ASSERT_EQ(ruvo::averageImageRegion(&ia, &whole, &ma), 0);
    ASSERT_EQ(ruvo::averageImageRegion(&ib, &whole, &mb), 0);
    float ab[8] = {}, aa[8] = {}, bb[8] = {};
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < width; ++x) {
        // The mean is computed in double but rounded to float before the subtraction. Subtracting
        // in double would change the last bits and break the exact comparisons below.
        const float da = a.at<float>(y, x) - static_cast<float>(ma), db = b.at<float>(y, x) - static_cast<float>(mb);
        ab[x % 8] += da * db;
        aa[x % 8] += da * da;
        bb[x % 8] += db * db;
      }
    // Float addition is not associative, so the order in which the eight slots are joined is part
    // of the expected result: slots four apart first, then the even and the odd halves, then both
    // together.
    const auto combine = [](const float* l) { return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7])); };
    const float sab = combine(ab), saa = combine(aa), sbb = combine(bb);
    float gotA = 0, gotB = 0;
    const float corr = Correlation(a, b, &gotA, &gotB);
    EXPECT_EQ(gotA, saa) << width;
    EXPECT_EQ(gotB, sbb) << width;
    // Compared without tolerance, including the added 1/65536; a different summation order or a
    // fused multiply-add in the library could fail here.
    EXPECT_EQ(corr, sab / (std::sqrt(saa * sbb) + 1.0f / 65536)) << width;
  }
}

TEST(CorrelateImages32f, Refusals) {
  cv::Mat a(3, 4, CV_32F, cv::Scalar(1)), other(3, 5, CV_32F, cv::Scalar(1)), bytes(3, 4, CV_8U, cv::Scalar(1));
  const DizImg ia = WrapMat(a), io = WrapMat(other), ib = WrapMat(bytes);
  float corr = 7;
  EXPECT_EQ(ruvo::correlateImages32f(&ia, &io, &corr), -1);
  // The sizes agree here, so the refusal comes from the byte type alone.
  EXPECT_EQ(ruvo::correlateImages32f(&ib, &ib, &corr), -1);
  EXPECT_EQ(ruvo::correlateImages32f(&ia, &ib, &corr), -1);
  EXPECT_EQ(ruvo::correlateImages32f(nullptr, &ia, &corr), -1);
  EXPECT_EQ(ruvo::correlateImages32f(&ia, &ia, nullptr), -1);
  EXPECT_EQ(corr, 7) << "nothing written on failure";
}

TEST(DizImageCorrelation, AgreesWithTheDirectSumsAndHasNoGuard) {
  const cv::Mat a = RandomReal(12, 19, 3), b = RandomReal(12, 19, 4);
  const DizImg ia = WrapMat(a), ib = WrapMat(b);
  double corr = 0, sa = 0, sb = 0;
  ASSERT_EQ(ruvo::DizImageCorrelation(corr, &ia, &ib, &sa, &sb), 0);
  float direct = 0, da = 0, db = 0;
  ASSERT_EQ(ruvo::correlateImages32f(&ia, &ib, &direct, &da, &db), 0);
  EXPECT_NEAR(corr, direct, 1e-4);
  // The sums grow with the image, so their tolerance is relative, while the correlation itself is
  // compared with a fixed one.
  EXPECT_NEAR(sa, da, 1e-4 * da);
  EXPECT_NEAR(sb, db, 1e-4 * db);
  ASSERT_EQ(ruvo::DizImageCorrelation(corr, &ia, &ia), 0);
  EXPECT_NEAR(corr, 1.0, 1e-5);

  cv::Mat flat(4, 4, CV_32F, cv::Scalar(2));
  const DizImg iflat = WrapMat(flat);
  // A constant image is not refused. The call succeeds and the division by a zero variance leaves
  // a result that is not finite, where correlateImages32f would give 0.
  ASSERT_EQ(ruvo::DizImageCorrelation(corr, &iflat, &iflat), 0);
  EXPECT_FALSE(std::isfinite(corr));

  cv::Mat bytes(4, 4, CV_8U), twoChannels(4, 4, CV_32FC2), other(4, 5, CV_32F);
  const DizImg i8 = WrapMat(bytes), i2 = WrapMat(twoChannels), io = WrapMat(other);
  // Only the element type gives -3; a second channel or unequal sizes give -1.
  EXPECT_EQ(ruvo::DizImageCorrelation(corr, &i8, &i8), -3);
  EXPECT_EQ(ruvo::DizImageCorrelation(corr, &i2, &i2), -1);
  EXPECT_EQ(ruvo::DizImageCorrelation(corr, &iflat, &io), -1);
  if (tro_test::kFaultCountsMeaningful) {
    EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::DizImageCorrelation(corr, &ia, &ib); }), tro_test::kRepeatedCalls)
        << "temporaries are reused";
  }
}

TEST(FindMaxCorrelation, ScanOrderAndSteps) {
  // A 1 x 2 pattern (0, 1) against rows where rising pairs correlate near 1 and falling ones near -1.
  const cv::Mat pattern = CorrelationFloats(1, 2, {0, 1});
  // In the first case the pair (0, 1) occurs at (1, 0), (0, 1) and (2, 1), and the one met first
  // in row order wins. In the last, rows 1 and 2 both match, but a step of 2 visits only rows 0
  // and 2, so the answer is y = 2.
  struct Case {
    const char* name;
    cv::Mat img;
    int stepX, stepY;
    int x, y;
  } const cases[] = {
      {"first of equal maxima in row-major order", CorrelationFloats(2, 4, {5, 0, 1, 0, 0, 1, 0, 1}), 1, 1, 1, 0},
      {"pattern as large as the image", CorrelationFloats(1, 2, {1, 0}), 1, 1, 0, 0},
      {"step beyond the difference: only x = 0", CorrelationFloats(1, 4, {1, 0, 0, 1}), 3, 1, 0, 0},
      {"step 2 skips odd columns", CorrelationFloats(1, 4, {1, 0, 0, 1}), 2, 1, 2, 0},
      {"step in y", CorrelationFloats(3, 2, {1, 0, 0, 1, 0, 1}), 1, 2, 0, 2},
  };
  for (const auto& c : cases) {
    const DizImg img = WrapMat(c.img), pat = WrapMat(pattern);
    // The search must overwrite both outputs: (-5, -5) is no position and 9 no correlation.
    ruvo::TPoint<int> best{-5, -5};
    float corr = 9;
    ASSERT_EQ(ruvo::findMaxCorrelation(best, corr, &img, &pat, c.stepX, c.stepY), 0) << c.name;
    EXPECT_EQ(best.x, c.x) << c.name;
    EXPECT_EQ(best.y, c.y) << c.name;
    EXPECT_LE(corr, 1.0f) << c.name;
  }
  // Every position correlates as -1 at best: the start (-1, (0, 0)) is kept.
  const cv::Mat flat(2, 3, CV_32F, cv::Scalar(4));
  const DizImg img = WrapMat(flat), pat = WrapMat(pattern);
  ruvo::TPoint<int> best{-5, -5};
  float corr = 9;
  ASSERT_EQ(ruvo::findMaxCorrelation(best, corr, &img, &pat, 1, 1), 0);
  // A window without contrast correlates as 0, which beats the starting value of -1. The first
  // window at (0, 0) takes the lead and the later ones, being equal, do not replace it.
  EXPECT_EQ(corr, 0.0f);
  EXPECT_EQ(best, (ruvo::TPoint<int>{0, 0}));
}

TEST(FindMaxCorrelation, Refusals) {
  cv::Mat img(4, 4, CV_32F, cv::Scalar(0)), pat(2, 2, CV_32F, cv::Scalar(0)), big(5, 2, CV_32F), bytes(4, 4, CV_8U),
      smallBytes(2, 2, CV_8U), twoChannels(2, 2, CV_32FC2);
  const DizImg i = WrapMat(img), p = WrapMat(pat), b = WrapMat(big), i8 = WrapMat(bytes), p8 = WrapMat(smallBytes),
               p2 = WrapMat(twoChannels);
  ruvo::TPoint<int> best{-5, -5};
  float corr = 9;
  // Steps below 1 are refused before any search, since the scan could not advance with them.
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &p, 0, 1), -1);
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &p, 1, -2), -1);
  // Five rows do not fit into an image of four, although the width would.
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &b, 1, 1), -1);
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &p2, 1, 1), -1);
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i8, &p8, 1, 1), -3);
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, &i8, &p, 1, 1), -3);
  EXPECT_EQ(ruvo::findMaxCorrelation(best, corr, nullptr, &p, 1, 1), -1);
  // Both outputs keep their starting values through the whole series of refusals.
  EXPECT_EQ(best.x, -5);
  EXPECT_EQ(corr, 9);
}

// The search against correlateImages32f of every window on the grid, bit for bit: best position
// and value, for patterns of every small shape (a side of 1, the 3:1 column average, widths
// around the 8 slots), window counts around the 8 windows of a vector step and the two steps
// taken together, 8 rows of windows or more (the last windows of a row taken eight rows at a
// time), steps of 1 to 5, on gapped rows; the data mix random reals with constant
// patches (guarded zero correlations and ties), signed zeros and repeated levels, and the best
// window moves over the grid.
TEST(FindMaxCorrelation, SameAsCorrelationOfEveryWindow) {
  struct Shape {
    int img_w, img_h, pat_w, pat_h;
  } const shapes[] = {{12, 5, 1, 1},  {12, 5, 1, 3},  {20, 6, 3, 1},   {20, 6, 3, 2},  {25, 9, 2, 2},
                      {30, 7, 8, 3},  {31, 8, 9, 4},  {40, 6, 17, 3},  {16, 4, 16, 4}, {23, 5, 7, 5},
                      {50, 12, 11, 7}, {47, 9, 24, 2}, {66, 10, 32, 4}, {70, 6, 5, 2},
                      {21, 20, 5, 4}, {40, 19, 3, 1}, {27, 13, 1, 3}, {30, 17, 8, 2}, {60, 11, 9, 4}, {30, 20, 6, 5},
                      {28, 15, 12, 7}, {18, 12, 6, 3}};
  int compared = 0;
  // Raised for each image, so every combination of shape, steps and kind works on data of its own
  // while staying repeatable.
  uint64_t seed = 50;
  for (const Shape& shape : shapes)
    for (const auto& [step_x, step_y] : {std::pair<int, int>{1, 1}, {2, 1}, {1, 3}, {3, 2}, {4, 1}, {5, 2}, {3, 1}})
      for (const int kind : {0, 1, 2, 3}) {
        cv::Mat img = RandomReal(shape.img_h, shape.img_w, ++seed, 3);
        if (kind == 1) {
          // Repeated levels and signed zeros, and a constant patch.
          cv::RNG rng(seed);
          // 0.0f and -0.0f compare equal but differ in their bits, and with only six levels equal
          // correlations become likely in small windows.
          const float levels[] = {0.0f, -0.0f, 1.0f, 2.0f, -3.0f, 0.5f};
          for (int y = 0; y < img.rows; ++y)
            for (int x = 0; x < img.cols; ++x) img.at<float>(y, x) = levels[rng.uniform(0, 6)];
          // Two columns wider than the pattern, the patch holds three constant windows side by
          // side at step 1 where the image is wide enough. The minimum keeps the rectangle inside
          // narrow images.
          img(cv::Rect(0, 0, std::min(img.cols, shape.pat_w + 2), shape.pat_h)).setTo(2.0f);
        }
        // Kind 3 takes the pattern from a grid position that moves with the seed, so that the
        // best window falls in every slot and every vector step of a row in turn.
        const int nx = (shape.img_w - shape.pat_w) / step_x, ny = (shape.img_h - shape.pat_h) / step_y;
        // A multiple of the step is needed for the search to visit the window. With 12 columns, a
        // pattern 1 wide and step 2, nx is 5 and from_x is one of 0, 2 to 10. The other kinds use
        // the bottom right corner, here column 11, which the search steps over.
        const int from_x = kind == 3 ? step_x * static_cast<int>(seed * 5 % (nx + 1)) : shape.img_w - shape.pat_w;
        const int from_y = kind == 3 ? step_y * static_cast<int>(seed * 3 % (ny + 1)) : shape.img_h - shape.pat_h;
        // Kind 2 uses a constant pattern, so each correlation is 0 and the tie must go to (0, 0).
        const cv::Mat pattern = kind == 2 ? cv::Mat(shape.pat_h, shape.pat_w, CV_32F, cv::Scalar(7))
                                          : img(cv::Rect(from_x, from_y, shape.pat_w, shape.pat_h)).clone();
        const DizImg i = WrapMat(img), p = WrapMat(pattern);
        // Follows the rule of the search: start from -1 at (0, 0), and let only a strictly greater
        // value replace the best, so the first of equal windows stays.
        float expected = -1;
        ruvo::TPoint<int> expected_at{0, 0};
        // The limits include the last window that ends exactly at the image edge, provided the
        // step reaches it.
        for (int y = 0; y + shape.pat_h <= shape.img_h; y += step_y)
          for (int x = 0; x + shape.pat_w <= shape.img_w; x += step_x) {
            DizImg window{};
            ASSERT_EQ(GetDizImageRegion(&window, &i, x, y, shape.pat_w, shape.pat_h, 0), 0);
            float c = 0;
            ASSERT_EQ(ruvo::correlateImages32f(&p, &window, &c), 0);
            if (c > expected) {
              expected = c;
              expected_at = {x, y};
            }
            ++compared;
          }
        ruvo::TPoint<int> best{-5, -5};
        float corr = 9;
        ASSERT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &p, step_x, step_y), 0);
        const std::string where = std::to_string(shape.img_w) + "x" + std::to_string(shape.img_h) + " pattern " +
                                  std::to_string(shape.pat_w) + "x" + std::to_string(shape.pat_h) + " steps " +
                                  std::to_string(step_x) + "," + std::to_string(step_y) + " kind " +
                                  std::to_string(kind);
        EXPECT_EQ(best, expected_at) << where;
        // Comparing the bytes also tells 0 from -0, which == would take as equal.
        EXPECT_EQ(std::memcmp(&corr, &expected, sizeof corr), 0) << where << ": " << corr << " " << expected;
      }
  // Guards against a change to the tables or loop limits that would leave hardly any windows to
  // compare.
  EXPECT_GT(compared, 5000);
}

// Step 1 against OpenCV's normalised cross-correlation: the same position on random data (no
// near-ties) and values within 1e-4.
TEST(FindMaxCorrelation, AgreesWithMatchTemplate) {
  for (const uint64_t seed : {31u, 32u, 33u}) {
    const cv::Mat img = RandomReal(40, 53, seed, 2);
    // The pattern is cut from the image at x = 17, 18 or 19 and y = 9, then disturbed a little.
    // The best match is thus clear but not perfect.
    const cv::Mat pattern = img(cv::Rect(17 + static_cast<int>(seed % 3), 9, 11, 7)).clone() + RandomReal(7, 11, seed + 7) * 0.2;
    const DizImg i = WrapMat(img), p = WrapMat(pattern);
    ruvo::TPoint<int> best{};
    float corr = 0;
    ASSERT_EQ(ruvo::findMaxCorrelation(best, corr, &i, &p, 1, 1), 0);
    cv::Mat scores;
    // This mode subtracts the means and divides by the norms, the same measure as the library's
    // apart from the small term in the denominator, hence the tolerance.
    cv::matchTemplate(img, pattern, scores, cv::TM_CCOEFF_NORMED);
    double top = 0;
    cv::Point at;
    cv::minMaxLoc(scores, nullptr, &top, nullptr, &at);
    EXPECT_EQ(best.x, at.x) << seed;
    EXPECT_EQ(best.y, at.y) << seed;
    EXPECT_NEAR(corr, top, 1e-4) << seed;
    const DizImg window = [&] {
      DizImg v{};
      GetDizImageRegion(&v, &i, 5, 3, pattern.cols, pattern.rows, 0);
      return v;
    }();
    float one = 0;
    ASSERT_EQ(ruvo::correlateImages32f(&p, &window, &one), 0);
    // A second value away from the planted match; the window at x = 5, y = 3 is row 3 and column 5
    // of the score image.
    EXPECT_NEAR(one, scores.at<float>(3, 5), 1e-4) << seed;
  }
}

TEST(RowReductions, ExamplesAndRefusals) {
  // The destination has one row with one element per source row, so these sources of one row need
  // a single output value.
  struct Case {
    cv::Mat src;
    float max, mean;
  } const cases[] = {
      {CorrelationFloats(1, 3, {1, 2, 3}), 3, 2},
      {CorrelationFloats(1, 3, {-5, -2, -9}), -2, -16.0f / 3},
      {CorrelationFloats(1, 1, {7.5f}), 7.5f, 7.5f},
      // A NaN never replaces the maximum; a NaN first element is never replaced.
      {CorrelationFloats(1, 3, {1, std::numeric_limits<float>::quiet_NaN(), 0}), 1, std::numeric_limits<float>::quiet_NaN()},
      {CorrelationFloats(1, 3, {std::numeric_limits<float>::quiet_NaN(), 1, 0}), std::numeric_limits<float>::quiet_NaN(),
       std::numeric_limits<float>::quiet_NaN()},
  };
  for (const auto& c : cases) {
    cv::Mat out(1, 1, CV_32F, cv::Scalar(-1));
    const DizImg s = WrapMat(c.src), d = WrapMat(out);
    ASSERT_EQ(ruvo::rowMaxT32f1(&s, &d), 0);
    // NaN is unequal to itself, so the expected NaN cases need a check of their own instead of a
    // comparison.
    if (std::isnan(c.max))
      EXPECT_TRUE(std::isnan(out.at<float>(0, 0)));
    else
      EXPECT_EQ(out.at<float>(0, 0), c.max);
    ASSERT_EQ(ruvo::rowMeanT32f1(&s, &d), 0);
    if (std::isnan(c.mean))
      EXPECT_TRUE(std::isnan(out.at<float>(0, 0)));
    else
      EXPECT_FLOAT_EQ(out.at<float>(0, 0), c.mean);
  }
  cv::Mat src(3, 4, CV_32F, cv::Scalar(1)), column(3, 1, CV_32F), narrow(1, 2, CV_32F), bytes(1, 3, CV_8U),
      noColumns(3, 0, CV_32F), row(1, 3, CV_32F);
  const DizImg s = WrapMat(src), c = WrapMat(column), n = WrapMat(narrow), b = WrapMat(bytes), e = WrapMat(noColumns),
               r = WrapMat(row);
  using Reduction = int (*)(const DizImg*, const DizImg*);
  for (const Reduction f : {Reduction{&ruvo::rowMaxT32f1}, Reduction{&ruvo::rowMeanT32f1}}) {
    // The column has the three elements needed for three rows, so only its orientation is wrong.
    EXPECT_EQ(f(&s, &c), -1) << "a column instead of a row";
    EXPECT_EQ(f(&s, &n), -1);
    EXPECT_EQ(f(&s, &b), -1);
    // A row without elements has neither a maximum nor a mean, so the source is refused although
    // the destination fits its three rows.
    EXPECT_EQ(f(&e, &r), -1) << "rows without elements";
    EXPECT_EQ(f(nullptr, &r), -1);
  }
}

TEST(RowReductions, AgreeWithReduce) {
  const cv::Mat src = RandomReal(37, 61, 5, 3) + 2.0;
  cv::Mat maxOurs(1, 37, CV_32F), meanOurs(1, 37, CV_32F), maxCv, meanCv;
  const DizImg s = WrapMat(src), dmax = WrapMat(maxOurs), dmean = WrapMat(meanOurs);
  ASSERT_EQ(ruvo::rowMaxT32f1(&s, &dmax), 0);
  ASSERT_EQ(ruvo::rowMeanT32f1(&s, &dmean), 0);
  cv::reduce(src, maxCv, 1, cv::REDUCE_MAX, CV_32F);
  // Averaging in double makes the reference more precise than the float result under test.
  cv::reduce(src, meanCv, 1, cv::REDUCE_AVG, CV_64F);
  for (int y = 0; y < 37; ++y) {
    // OpenCV returns a column of 37 rows and the library a row of 37 columns, so the indices are
    // swapped between the two.
    EXPECT_EQ(maxOurs.at<float>(0, y), maxCv.at<float>(y, 0));
    EXPECT_NEAR(meanOurs.at<float>(0, y), meanCv.at<double>(y, 0), 1e-5 * std::fabs(meanCv.at<double>(y, 0)));
  }
}

TEST(AutoContrast32fTo8u, StretchesTheRange) {
  // With a low of -1 and a high of 3 the scale is 256 / 4 = 64, so 0 becomes 64 and 3 would become
  // 256 and is cut to 255. An image without any range gives 0 instead of dividing by 0.
  struct Case {
    const char* name;
    cv::Mat src;
    bool fromZero;
    std::vector<uint8_t> expected;
  } const cases[] = {
      // scale 256 / 4 = 64: low 2 goes to 0, 3 to 64, 6 to 256 saturated.
      {"low to 0", CorrelationFloats(1, 3, {2, 3, 6}), false, {0, 64, 255}},
      // scale 256 / 6: 2 -> 85.33 -> 85, 3 -> 128.
      {"from zero", CorrelationFloats(1, 3, {2, 3, 6}), true, {85, 128, 255}},
      {"constant", CorrelationFloats(1, 3, {5, 5, 5}), false, {0, 0, 0}},
      {"zero image from zero", CorrelationFloats(1, 2, {0, 0}), true, {0, 0}},
      {"negative low", CorrelationFloats(1, 3, {-1, 0, 3}), false, {0, 64, 255}},
  };
  for (const auto& c : cases) {
    // 77 appears in none of the expected results, so a byte left unwritten is noticed.
    cv::Mat dst(1, c.src.cols, CV_8U, cv::Scalar(77));
    const DizImg s = WrapMat(c.src), d = WrapMat(dst);
    ASSERT_EQ(ruvo::autoContrast32fTo8u(&s, &d, c.fromZero), 0) << c.name;
    EXPECT_EQ(std::vector<uint8_t>(dst.begin<uint8_t>(), dst.end<uint8_t>()), c.expected) << c.name;
  }
  cv::Mat src(2, 2, CV_32F), wrongSize(2, 3, CV_8U), wrongType(2, 2, CV_16S);
  const DizImg s = WrapMat(src), w = WrapMat(wrongSize), t = WrapMat(wrongType);
  EXPECT_EQ(ruvo::autoContrast32fTo8u(&s, &w, false), -1);
  EXPECT_EQ(ruvo::autoContrast32fTo8u(&s, &t, false), -1);
  // The header order is swapped as well: the source is 16-bit and the destination real, and
  // neither is accepted.
  EXPECT_EQ(ruvo::autoContrast32fTo8u(&t, &s, false), -1);
}

// Runs f in a fresh working directory and returns there afterwards.
template <class F>
void InTempDir(const tro_test::TempDir& dir, F&& f) {
  // The working directory belongs to the whole process, so it is put back for the tests that run
  // later. dir must outlive the call, and f should return normally to reach the last line.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  f();
  std::filesystem::current_path(previous);
}

// Loads in the order the image functions need: first the header from the file, then memory for
// that size, then the pixels. The result holds the rows packed together, with interleaved
// channels.
std::vector<uint8_t> LoadBytes(const std::string& path, int* channels = nullptr) {
  DizImg loaded{};
  EXPECT_EQ(GetDizImageFileProps(&loaded, path.c_str(), 0), 0) << path;
  EXPECT_EQ(AllocDizImage(&loaded, 16), 0);
  const imgGuard guard(loaded);
  EXPECT_EQ(LoadDizImage(&loaded, path.c_str(), 0), 0) << path;
  if (channels != nullptr) *channels = loaded.channels;
  std::vector<uint8_t> bytes;
  // Copies only width x channels bytes of each row and leaves out any padding up to the stride.
  // The offsets are computed in 64 bits so that a large image cannot overflow them.
  for (int y = 0; y < loaded.height; ++y)
    bytes.insert(bytes.end(), loaded.data + int64_t{y} * loaded.stride,
                 loaded.data + int64_t{y} * loaded.stride + int64_t{loaded.width} * loaded.channels);
  return bytes;
}

TEST(SaveHumanReadableImage, ScalesChannelZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The largest value of channel 0 is mapped to 255 and fractions are cut off: with a maximum of
  // 2, the value 1 gives 127.5 and is stored as 127. The maximum of 4 turns 2 into 127 in the same
  // way.
  struct Case {
    const char* name;
    cv::Mat img;
    std::vector<uint8_t> expected;
  } const cases[] = {
      {"0 .. 2", CorrelationFloats(1, 3, {0, 1, 2}), {0, 127, 255}},
      {"negative and NaN give 0", CorrelationFloats(1, 4, {-3, nan, 4, 2}), {0, 0, 255, 127}},
      {"no positive value", CorrelationFloats(1, 3, {-1, -2, 0}), {0, 0, 0}},
      {"bytes read as bytes", cv::Mat(1, 3, CV_8U, cv::Scalar(0)).setTo(200, CorrelationFloats(1, 3, {0, 1, 1}) > 0), {0, 255, 255}},
      {"16-bit", cv::Mat(1, 2, CV_16S, cv::Scalar(1000)), {255, 255}},
      {"other channels are 0", cv::Mat(1, 2, CV_32FC3, cv::Scalar(1, 5, 6)), {255, 0, 0, 255, 0, 0}},
  };
  tro_test::TempDir dir;
  for (const auto& c : cases) {
    const DizImg img = WrapMat(c.img);
    // The same file name serves each case, so saving also has to replace the file written before.
    const std::string path = dir.file(std::string("h.tif"));
    ASSERT_EQ(ruvo::SaveHumanReadableImage(path.c_str(), &img), 0) << c.name;
    EXPECT_EQ(LoadBytes(path), c.expected) << c.name;
  }
  EXPECT_EQ(ruvo::SaveHumanReadableImage(dir.file("x.tif").c_str(), nullptr), -1);
}

TEST(SaveHumanReadableImage, NumbersItsFiles) {
  tro_test::TempDir dir;
  const cv::Mat img = CorrelationFloats(1, 2, {0, 1});
  const DizImg header = WrapMat(img);
  InTempDir(dir, [&] {
    // This overload takes no path and writes to the current directory, which is why the calls run
    // inside InTempDir.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ruvo::SaveHumanReadableImage(&header), 0);
  });
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // rfind with start position 0 can match only at the beginning, so this tests for the prefix.
    EXPECT_EQ(name.rfind("_hri", 0), 0u) << name;
    // Checks the length only, so the number may be any four characters and need not start at a
    // certain value.
    EXPECT_EQ(name.size(), std::string("_hri0000.tif").size()) << name;
    ++files;
  }
  EXPECT_EQ(files, 3) << "each call writes a file of its own";
}

TEST(MergeFilters, RampDifferences) {
  cv::Mat ramp(5, 4, CV_32F);
  // Neighbouring rows differ by 10 and neighbouring columns by 1, so the direction of a difference
  // can be read from its value.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) ramp.at<float>(y, x) = static_cast<float>(y * 10 + x);
  const DizImg src = WrapMat(ramp);
  ruvo::ImgVMergeFilter vertical;
  vertical.op = 4;
  ASSERT_EQ(vertical.pushFrame(&src), 0);
  const cv::Mat rows(5, 4, CV_32F, vertical.getValue()->data, vertical.getValue()->stride);
  // With op 4 each row has the next one subtracted from it: y * 10 - (y + 1) * 10 = -10. The last
  // row has no successor and still shows -10, the difference of the last pair.
  EXPECT_EQ(cv::countNonZero(rows != -10.0f), 0) << "every row, the last one included";
  ruvo::ImgHMergeFilter horizontal;
  horizontal.op = 4;
  ASSERT_EQ(horizontal.pushFrame(&src), 0);
  const cv::Mat cols(5, 4, CV_32F, horizontal.getValue()->data, horizontal.getValue()->stride);
  // The same along a row, x - (x + 1) = -1, again including the last column.
  EXPECT_EQ(cv::countNonZero(cols != -1.0f), 0);

  cv::Mat oneRow(1, 4, CV_32F, cv::Scalar(1)), oneColumn(5, 1, CV_32F, cv::Scalar(1)), other(5, 5, CV_32F);
  const DizImg r = WrapMat(oneRow), c = WrapMat(oneColumn), o = WrapMat(other);
  ruvo::ImgVMergeFilter v2;
  v2.op = 4;
  // A difference needs two lines: a single row is refused by the vertical filter, and below a
  // single column by the horizontal one.
  EXPECT_EQ(v2.pushFrame(&r), -1);
  EXPECT_EQ(v2.getValue()->data, nullptr) << "a refused first frame makes no value image";
  ruvo::ImgHMergeFilter h2;
  h2.op = 4;
  EXPECT_EQ(h2.pushFrame(&c), -1);
  // One extra column is enough for the refusal, because this filter has already accepted a frame
  // of 5 x 4.
  EXPECT_EQ(vertical.pushFrame(&o), -1) << "the first frame's prototype holds";
}

TEST(GradSmoothFilters, AbsoluteSmoothedGradient) {
  cv::Mat frame(6, 7, CV_32F);
  // The squares make the vertical difference change from row to row, while the horizontal one is 3
  // everywhere.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) frame.at<float>(y, x) = static_cast<float>(y * y + 3 * x);
  const DizImg src = WrapMat(frame);
  ruvo::ImgVGradSmoothFilter vertical;
  vertical.merge.op = 4;
  ASSERT_EQ(vertical.pushFrame(&src), 0);
  const cv::Mat v(6, 7, CV_32F, vertical.getValue()->data, vertical.getValue()->stride);
  // Row y holds |y * y - (y + 1) * (y + 1)| = 2y + 1, so 1 in row 0 and 9 in row 4. Row 5 repeats
  // the pair before it, |16 - 25| = 9.
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(v.at<float>(y, 3), std::fabs(static_cast<float>(y < 5 ? -(2 * y + 1) : -9))) << y;
  ruvo::ImgHGradSmoothFilter horizontal;
  horizontal.merge.op = 4;
  horizontal.gauss.sigmaX = 1.0;
  ASSERT_EQ(horizontal.pushFrame(&src), 0);
  const cv::Mat h(6, 7, CV_32F, horizontal.getValue()->data, horizontal.getValue()->stride);
  // The raw difference is 3x - 3(x + 1) = -3, and the filter returns its absolute value. A
  // weighted mean of equal values may be off by rounding, hence the small tolerance.
  EXPECT_EQ(cv::countNonZero(cv::abs(h - 3.0f) > 1e-5f), 0) << "a constant difference stays under smoothing";

  cv::Mat bytes(6, 7, CV_8U);
  const DizImg b = WrapMat(bytes);
  ruvo::ImgVGradSmoothFilter other;
  // The type is checked on the first frame already: bytes give -3, a missing frame -1.
  EXPECT_EQ(other.pushFrame(&b), -3);
  EXPECT_EQ(other.pushFrame(nullptr), -1);
}

}  // namespace
