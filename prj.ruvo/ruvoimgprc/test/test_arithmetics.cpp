// The whole-image helpers by worked examples and against independent computations: the maximum,
// angle images, masked projections, the outer product, region averages, element reads, and the
// local correlation against a composition of OpenCV box filters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/image-arithmetics.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/compare.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"

namespace {

using tro_test::WrapMat;

// Exercises the image helpers on small OpenCV matrices: each test fills a cv::Mat, wraps it as a
// DizImg over the same pixels, calls the helper and reads the result back from the matrix. The
// matrices therefore have to outlive their wrappers. Expected values are worked by hand or
// recomputed by a plain loop or by OpenCV. The refusal checks separate -1, for null or mismatched
// arguments, from -3, for an element type or channel count that is not supported.
cv::Mat Floats(int rows, int cols, std::initializer_list<float> values) {
  cv::Mat m(rows, cols, CV_32F);
  // A newly allocated matrix has no gaps between rows, so one copy fills it in raster order. The
  // list must hold exactly rows * cols values: a longer one would overrun the pixels, a shorter
  // one would leave some unset.
  std::memcpy(m.data, values.begin(), values.size() * sizeof(float));
  return m;
}

// The cases pin a search that starts from the lowest float at (0, 0) and moves only for a strictly
// greater element. In the first image 5 stands at (1, 0), (0, 1) and (2, 1), and the first one
// wins; with only NaN, only lowest floats or no rows, the starting values come back.
TEST(FindMax, FirstMaximumInRasterOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float lowest = std::numeric_limits<float>::lowest();
  struct Case {
    const char* name;
    cv::Mat image;
    int x, y;
    float value;
  } const cases[] = {
      {"two equal maxima", Floats(2, 3, {1, 5, 2, 5, 0, 5}), 1, 0, 5},
      {"later row", Floats(2, 2, {1, 2, 3, 2}), 0, 1, 3},
      {"NaN never wins", Floats(1, 3, {nan, -1, nan}), 1, 0, -1},
      {"all NaN", Floats(1, 2, {nan, nan}), 0, 0, lowest},
      {"lowest float", Floats(1, 2, {lowest, lowest}), 0, 0, lowest},
      {"empty", cv::Mat(0, 4, CV_32F), 0, 0, lowest},
  };
  for (const auto& c : cases) {
    const DizImg image = WrapMat(c.image);
    // Neither coordinate can be -9, so an output that was not written shows up even where the
    // expected position is 0.
    int x = -9, y = -9;
    float value = 0;
    ASSERT_EQ(ruvo::DizImg_FindMax(&image, &x, &y, &value), 0) << c.name;
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
    // Each output pointer is optional, and leaving out all three still succeeds.
    EXPECT_EQ(ruvo::DizImg_FindMax(&image, nullptr, nullptr, nullptr), 0) << c.name;
  }
  cv::Mat bytes(2, 2, CV_8U);
  const DizImg b = WrapMat(bytes);
  int x = -9;
  EXPECT_EQ(ruvo::DizImg_FindMax(&b, &x, nullptr, nullptr), -3);
  EXPECT_EQ(ruvo::DizImg_FindMax(nullptr, &x, nullptr, nullptr), -1);
  EXPECT_EQ(x, -9) << "nothing written on failure";
}

// The row screening must not change which element wins: seeded images of every width around the
// vector steps, with NaN, infinities, signed zeros, repeated values and rising rows, against the
// plain raster scan. Row gaps and an odd column offset keep the rows unaligned.
TEST(FindMax, ScreenedRowsAgreeWithThePlainScan) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {nan, inf, -inf, 0.0f, -0.0f, 7.0f, std::numeric_limits<float>::lowest()};
  cv::RNG rng(20261215);
  for (int trial = 0; trial < 300; ++trial) {
    // The upper bound of uniform is exclusive for integers: 1 to 8 rows and 1 to 40 columns.
    const int rows = rng.uniform(1, 9), cols = rng.uniform(1, 41);
    cv::Mat storage(rows, cols + 3, CV_32F);
    // Each row starts one float into the storage and leaves two floats unused at its end, so
    // consecutive rows are 3 floats further apart than their width.
    cv::Mat image = storage.colRange(1, cols + 1);
    const int flavour = trial % 3;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // Integers from -3 to 3 repeat often within a row. In the rising flavour row r holds 2r to
        // 2r + 2, so the best usually moves down, yet neighbouring rows can tie: rows 0 and 1 can
        // both hold 2, and the earlier one must win.
        float v = flavour == 0 ? static_cast<float>(rng.uniform(-3, 4))           // many ties
                  : flavour == 1 ? static_cast<float>(r * 2 + rng.uniform(0, 3))  // rising rows
                                 : rng.uniform(-1.0f, 1.0f);
        // About one element in six is replaced by one of the seven specials, whatever the flavour.
        if (rng.uniform(0, 6) == 0) v = specials[rng.uniform(0, 7)];
        image.at<float>(r, c) = v;
      }
    // The reference scan. The strict comparison is false for NaN and for equal values, so the
    // first of several maxima stays; 0 and -0 compare equal, so the sign of the first zero stays
    // too.
    float best = std::numeric_limits<float>::lowest();
    int bestX = 0, bestY = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c)
        if (image.at<float>(r, c) > best) {
          best = image.at<float>(r, c);
          bestX = c;
          bestY = r;
        }
    const DizImg wrapped = WrapMat(image);
    int x = -9, y = -9;
    float value = 0;
    ASSERT_EQ(ruvo::DizImg_FindMax(&wrapped, &x, &y, &value), 0);
    ASSERT_EQ(x, bestX) << "trial " << trial;
    ASSERT_EQ(y, bestY) << "trial " << trial;
    // Compared as bytes because == would accept -0 in place of 0. NaN cannot reach best, so its
    // many bit patterns do not matter here.
    ASSERT_EQ(std::memcmp(&value, &best, sizeof value), 0) << "trial " << trial << ": same bits, signed zero too";
  }
}

// At threshold 0.5 the pairs (1, 0) and (0.5, 1) give 0, while (1, 1) keeps pi / 4. The pair (-2,
// 3) keeps its angle as well, so it is the magnitude that counts and not the sign.
TEST(Atan2Image, WorkedExamplesAndThreshold) {
  const float pi = 3.14159265358979f;
  struct Case {
    float dy, dx;
    double thresh;  // < 0: the unthresholded form
    float expected;
  } const cases[] = {
      {1, 0, -1, std::atan2(1.0f, 0.0f)}, {0, 1, -1, 0}, {-1, -1, -1, std::atan2(-1.0f, -1.0f)},
      {1, 0, 0.5, 0},                     {1, 1, 0.5, pi / 4}, {0.5f, 1, 0.5, 0}, {-2, 3, 0.5, std::atan2(-2.0f, 3.0f)},
  };
  // Checks the reference itself: the library's angle for (1, 0) must be pi / 2 rounded to float
  // before it is used to judge the helper.
  EXPECT_EQ(std::atan2(1.0f, 0.0f), static_cast<float>(M_PI / 2));
  for (const auto& c : cases) {
    // Channel 0 holds dy and channel 1 holds dx. The destination starts at 7, so an expected 0 has
    // to be written by the call and cannot be left over.
    cv::Mat src(1, 1, CV_32FC2, cv::Scalar(c.dy, c.dx)), dst(1, 1, CV_32F, cv::Scalar(7));
    const DizImg s = WrapMat(src), d = WrapMat(dst);
    ASSERT_EQ(c.thresh < 0 ? ruvo::atan2Image(&d, &s) : ruvo::atan2ImageThresholded(&d, &s, c.thresh), 0);
    EXPECT_FLOAT_EQ(dst.at<float>(0, 0), c.expected) << c.dy << "," << c.dx << " thresh " << c.thresh;
  }
  cv::Mat pairs(2, 3, CV_32FC2), one(2, 3, CV_32F), other(3, 2, CV_32F), bytePairs(2, 3, CV_8UC2);
  const DizImg p = WrapMat(pairs), o = WrapMat(one), t = WrapMat(other), bp = WrapMat(bytePairs);
  EXPECT_EQ(ruvo::atan2Image(&o, &t), -1) << "other size";
  EXPECT_EQ(ruvo::atan2Image(&o, &o), -1) << "one-channel source";
  EXPECT_EQ(ruvo::atan2Image(&p, &p), -1) << "two-channel destination";
  // Size and channel count are right here and only the element type is not, which is why the
  // status is -3 and not -1.
  EXPECT_EQ(ruvo::atan2Image(&o, &bp), -3) << "byte source";
  EXPECT_EQ(ruvo::atan2Image(nullptr, &p), -1);
}

TEST(AcosImage, RefusalsAndInPlace) {
  cv::Mat values = Floats(1, 4, {1, -1, 0, 2});
  DizImg v = WrapMat(values);
  // Source and destination are the same image, so each element must be read before its result
  // replaces it. The inputs 1, -1 and 0 must match exactly, and 2 lies outside the domain and
  // gives NaN.
  ASSERT_EQ(ruvo::acosImage(&v, &v), 0);
  EXPECT_EQ(values.at<float>(0, 0), 0.0f);
  EXPECT_EQ(values.at<float>(0, 1), std::acos(-1.0f));
  EXPECT_EQ(values.at<float>(0, 2), std::acos(0.0f));
  EXPECT_TRUE(std::isnan(values.at<float>(0, 3)));
  cv::Mat bytes(1, 4, CV_8U), wide(1, 5, CV_32F);
  const DizImg b = WrapMat(bytes), w = WrapMat(wide);
  EXPECT_EQ(ruvo::acosImage(&b, &b), -3);
  // The images differ in width, 5 against 4; both are real, so the mismatch alone decides the
  // status.
  EXPECT_EQ(ruvo::acosImage(&w, &v), -1);
}

TEST(MaskedProjection, RowAndColumnMeansWithFill) {
  // src 3 x 4 (rows x cols); mask >= 0.5 selects.
  cv::Mat src = Floats(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  cv::Mat mask = Floats(3, 4, {1, 0, 1, 0, 0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.49f});
  cv::Mat rows(3, 1, CV_32F), cols(1, 4, CV_32F);
  const DizImg s = WrapMat(src), m = WrapMat(mask), r = WrapMat(rows), c = WrapMat(cols);
  // One mean per row. Row 0 selects 1 and 3, giving 2; row 1 selects nothing; row 2 selects 9, 10
  // and 11, giving 10, because a mask value of exactly 0.5 counts and 0.49 does not.
  ASSERT_EQ(ruvo::maskedYProjectImage(&r, &s, &m, 0.5f, -7.0f), 0);
  EXPECT_EQ(rows.at<float>(0), 2.0f);
  EXPECT_EQ(rows.at<float>(1), -7.0f) << "no element selected: the fill";
  EXPECT_EQ(rows.at<float>(2), 10.0f);
  // One mean per column from the same mask: (1 + 9) / 2 = 5, then 10 alone, then (3 + 11) / 2 = 7.
  // The last column has only 0, 0 and 0.49 in the mask and gets the fill.
  ASSERT_EQ(ruvo::maskedXProjectImage(&c, &s, &m, 0.5f, -7.0f), 0);
  EXPECT_EQ(cols.at<float>(0), 5.0f);
  EXPECT_EQ(cols.at<float>(1), 10.0f);
  EXPECT_EQ(cols.at<float>(2), 7.0f);
  EXPECT_EQ(cols.at<float>(3), -7.0f);

  cv::Mat bsrc(1, 3, CV_8U), bmask(1, 3, CV_8U), brow(1, 1, CV_8U);
  bsrc.at<uint8_t>(0) = 10, bsrc.at<uint8_t>(1) = 11, bsrc.at<uint8_t>(2) = 200;
  bmask.at<uint8_t>(0) = 1, bmask.at<uint8_t>(1) = 1, bmask.at<uint8_t>(2) = 0;
  const DizImg bs = WrapMat(bsrc), bm = WrapMat(bmask), br = WrapMat(brow);
  // The mask selects 10 and 11 and leaves out 200. Their mean of 10.5 is stored as 10, so byte
  // means are not rounded to nearest.
  ASSERT_EQ(ruvo::maskedYProjectImage(&br, &bs, &bm, 1, 0), 0);
  EXPECT_EQ(brow.at<uint8_t>(0), 10) << "21 / 2 truncated";
  // Threshold 2 is above every mask byte, so nothing is selected and the fill itself is stored.
  // Its conversion to a byte drops the fraction, clamps to 0 and 255 and turns NaN into 0.
  const struct {
    float fill;
    int expected;
  } fills[] = {{3.9f, 3}, {-5, 0}, {300, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& f : fills) {
    ASSERT_EQ(ruvo::maskedYProjectImage(&br, &bs, &bm, 2, f.fill), 0);
    EXPECT_EQ(brow.at<uint8_t>(0), f.expected) << f.fill;
  }
}

TEST(MaskedProjection, Refusals) {
  cv::Mat src(3, 4, CV_32F), mask(3, 4, CV_32F), rows(3, 1, CV_32F), tall(4, 1, CV_32F), words(3, 4, CV_16U),
      wordRows(3, 1, CV_16U), pairs(3, 4, CV_32FC2), pairRows(3, 1, CV_32FC2), smallMask(3, 3, CV_32F);
  const DizImg s = WrapMat(src), m = WrapMat(mask), r = WrapMat(rows), t = WrapMat(tall), w = WrapMat(words),
               wr = WrapMat(wordRows), p = WrapMat(pairs), pr = WrapMat(pairRows), sm = WrapMat(smallMask);
  // The 16-bit and two-channel cases use images that agree with each other, so only the
  // unsupported kind can refuse them with -3. A 16-bit destination beside real sources is a
  // mismatch and gives -1.
  struct Case {
    const char* name;
    const DizImg *dst, *src, *mask;
    int status;
  } const cases[] = {
      {"16-bit", &wr, &w, &w, -3},      {"taller dst", &t, &s, &m, -1}, {"mask of another size", &r, &s, &sm, -1},
      {"two channels", &pr, &p, &p, -3}, {"null mask", &r, &s, nullptr, -1}, {"dst of another type", &wr, &s, &m, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ruvo::maskedYProjectImage(c.dst, c.src, c.mask, 0, 0), c.status) << c.name;
}

// The column gives the factor of each row and the row that of each column, with 255 standing for
// one. For 3 and 128 the product is 384 / 255 = 1.506, which adding 0.5 and truncating turns into
// 2; plain truncation would give 1.
TEST(OuterMultiply, ScaledProductRoundedHalfUp) {
  cv::Mat column(3, 1, CV_8U), row(1, 4, CV_8U), dst(3, 4, CV_8U);
  const uint8_t cv_[] = {0, 255, 3}, rv[] = {255, 1, 128, 85};
  for (int i = 0; i < 3; ++i) column.at<uint8_t>(i) = cv_[i];
  for (int i = 0; i < 4; ++i) row.at<uint8_t>(i) = rv[i];
  const DizImg c = WrapMat(column), r = WrapMat(row), d = WrapMat(dst);
  ASSERT_EQ(ruvo::outerMultiplyImages(&d, &c, &r), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(dst.at<uint8_t>(y, x),
                static_cast<int>(static_cast<float>(cv_[y]) * static_cast<float>(rv[x]) / 255.0f + 0.5f))
          << x << "," << y;
  EXPECT_EQ(dst.at<uint8_t>(2, 3), 1) << "3 * 85 / 255 = 1";
  EXPECT_EQ(dst.at<uint8_t>(1, 2), 128);
  cv::Mat wideDst(3, 5, CV_8U), words(3, 1, CV_16U), wordRow(1, 4, CV_16U), wordDst(3, 4, CV_16U);
  const DizImg wd = WrapMat(wideDst), w = WrapMat(words), wr = WrapMat(wordRow), wdst = WrapMat(wordDst);
  // A destination 5 wide for a row of 4, and a 16-bit column beside a byte row, are mismatches.
  // Three matching 16-bit images fail on the type alone.
  EXPECT_EQ(ruvo::outerMultiplyImages(&wd, &c, &r), -1);
  EXPECT_EQ(ruvo::outerMultiplyImages(&d, &w, &r), -1);
  EXPECT_EQ(ruvo::outerMultiplyImages(&wdst, &w, &wr), -3);
}

TEST(RegionAverages, BoxMeanThresholdedAndRelative) {
  cv::Mat bytes(2, 4, CV_8U);
  const uint8_t values[] = {1, 2, 3, 4, 5, 6, 7, 9};
  std::memcpy(bytes.data, values, 8);
  const DizImg b = WrapMat(bytes);
  double avg = 0;
  // Rectangles are x, y, width, height. The one named outside begins at column 3 and is 2 wide, so
  // it ends at 5 in an image of 4 columns.
  const ruvo::TRect<int> whole{0, 0, 4, 2}, right{2, 0, 2, 2}, outside{3, 0, 2, 2};
  ASSERT_EQ(ruvo::averageImageRegion(&b, &whole, &avg), 0);
  EXPECT_EQ(avg, 5.0) << "37 / 8 rounded";
  ASSERT_EQ(ruvo::averageImageRegion(&b, &right, &avg), 0);
  EXPECT_EQ(avg, 6.0) << "23 / 4 rounded";
  EXPECT_EQ(ruvo::averageImageRegion(&b, &outside, &avg), -1);
  EXPECT_EQ(ruvo::averageImageRegion(&b, nullptr, &avg), -1);
  cv::Mat pairs(2, 2, CV_8UC2);
  const DizImg p = WrapMat(pairs);
  // The rectangle also lies outside this image of 2 columns, so a status of -3 shows that the kind
  // of image is checked before the bounds.
  EXPECT_EQ(ruvo::averageImageRegion(&p, &right, &avg), -3);

  cv::Mat real = Floats(1, 5, {1, 2, 3, std::numeric_limits<float>::quiet_NaN(), 10});
  const DizImg r = WrapMat(real);
  // Elements equal to the threshold count and NaN does not: (2 + 3 + 10) / 3 = 5.
  ASSERT_EQ(ruvo::averageImageRegionThresholded(&r, 2, 0, &avg), 0);
  EXPECT_EQ(avg, 5.0);
  // The second number is a lower limit for the divisor. Three elements are selected but 6 are
  // required, so the sum of 15 is divided by 6.
  ASSERT_EQ(ruvo::averageImageRegionThresholded(&r, 2, 6, &avg), 0);
  EXPECT_EQ(avg, 15.0 / 6);
  ASSERT_EQ(ruvo::averageImageRegionThresholded(&r, 11, 0, &avg), 0);
  EXPECT_TRUE(std::isnan(avg)) << "no element and no minimum count: 0 / 0";
  // The threshold is 0.25 times the maximum 10, which selects 3 and 10. The required count comes
  // from 0.5 times all 5 elements, NaN included; it is 3, more than the 2 selected, so 13 is
  // divided by 3. Both products happen to be 2.5.
  ASSERT_EQ(ruvo::averageImageRegionThresholdedRelative(&r, 0.25, 0.5, &avg), 0);
  EXPECT_EQ(avg, 13.0 / 3) << "threshold 2.5, at least trunc(2.5 + 0.5) = 3 elements";
  EXPECT_EQ(ruvo::averageImageRegionThresholdedRelative(&r, 0.25, std::nan(""), &avg), -1);
  EXPECT_EQ(ruvo::averageImageRegionThresholded(&b, 0, 0, &avg), -3);
  EXPECT_EQ(ruvo::averageImageRegionThresholded(&r, 0, 0, nullptr), -1);
}

// Several expectations share their bits and differ only in signedness: 200 and -56, 65000 and
// -536, 4000000000 and -294967296. Reading with the wrong signedness therefore fails. 1.8e19 is
// beyond the range of a signed 64-bit integer.
TEST(ImagePixelAs, EveryElementType) {
  struct Case {
    int type;
    double expected;
  } const cases[] = {{TYP_UINT8, 200},      {TYP_INT8, -56},           {TYP_UINT16, 65000},     {TYP_INT16, -536},
                     {TYP_UINT32, 4e9},     {TYP_INT32, -294967296},   {TYP_REAL32, -2.5},      {TYP_REAL64, 1e300},
                     {TYP_UINT64, 1.8e19},  {TYP_INT64, -5e18},        {TYP_UINT1, 200},        {TYP_REAL16, 200}};
  for (const auto& c : cases) {
    // Room for four two-channel pixels of the widest type, 4 * 2 * 8 = 64 bytes. Everything except
    // the tested element stays 0, so reading a neighbour is noticed.
    alignas(8) uint8_t bytes[64] = {};
    // Pixel 1, channel 1 of a two-channel row: element 3; types without a read of their own are bytes.
    const int size = c.type == TYP_UINT1 || c.type == TYP_REAL16 ? 1 : GetDizTypeBytes(c.type);
    uint8_t* at = bytes + 3 * size;
    switch (c.type) {
      case TYP_INT8: { const int8_t v = -56; std::memcpy(at, &v, sizeof v); break; }
      case TYP_UINT16: { const uint16_t v = 65000; std::memcpy(at, &v, sizeof v); break; }
      case TYP_INT16: { const int16_t v = -536; std::memcpy(at, &v, sizeof v); break; }
      case TYP_UINT32: { const uint32_t v = 4000000000u; std::memcpy(at, &v, sizeof v); break; }
      case TYP_INT32: { const int32_t v = -294967296; std::memcpy(at, &v, sizeof v); break; }
      case TYP_REAL32: { const float v = -2.5f; std::memcpy(at, &v, sizeof v); break; }
      case TYP_REAL64: { const double v = 1e300; std::memcpy(at, &v, sizeof v); break; }
      case TYP_UINT64: { const uint64_t v = 18000000000000000000ull; std::memcpy(at, &v, sizeof v); break; }
      case TYP_INT64: { const int64_t v = -5000000000000000000ll; std::memcpy(at, &v, sizeof v); break; }
      default: *at = 200; break;
    }
    const DizImg image{4, 1, 64, 2, c.type, 0, bytes, nullptr};
    EXPECT_EQ(ruvo::imagePixelAs<double>(&image, 1, 0, 1), c.expected) << "type " << c.type;
  }
}

TEST(CorrelateImages, AgainstBoxFilterComposition) {
  cv::RNG rng(9);
  const struct {
    int rows, cols, wingX, wingY;
  } cases[] = {{33, 61, 2, 3}, {17, 9, 1, 1}, {48, 64, 4, 0}};
  for (const auto& c : cases) {
    cv::Mat a = tro_test::RandomMat(c.rows, c.cols, CV_32F, rng, 0, 1.0);
    // Half of b is a and half is independent noise, so the correlation is partial and an error in
    // the covariance is not hidden behind values of 1.
    cv::Mat b = 0.5 * a + 0.5 * tro_test::RandomMat(c.rows, c.cols, CV_32F, rng, 0, 1.0);
    cv::Mat dst(a.size(), CV_32F), norm(a.size(), CV_32F);
    const DizImg da = WrapMat(a), db = WrapMat(b), dd = WrapMat(dst), dn = WrapMat(norm);
    ASSERT_EQ(ruvo::correlateImages(&dd, &dn, &da, &db, c.wingX, c.wingY), 0);
    // A wing is the reach to each side of the centre: wings 4 and 0 make a window 9 wide and 1
    // high.
    const cv::Size window(2 * c.wingX + 1, 2 * c.wingY + 1);
    auto box = [&](const cv::Mat& m) {
      cv::Mat out;
      // Edge pixels are repeated beyond the border, so the comparison below covers the whole image
      // and not just its interior.
      cv::blur(m, out, window, cv::Point(-1, -1), cv::BORDER_REPLICATE);
      return out;
    };
    const cv::Mat ma = box(a), mb = box(b);
    // Variance as the mean of squares minus the square of the mean; the covariance follows the
    // same pattern. The norm is the root of the product of both variances, and the correlation is
    // the covariance divided by it.
    const cv::Mat varA = box(a.mul(a)) - ma.mul(ma), varB = box(b.mul(b)) - mb.mul(mb);
    const cv::Mat cov = box(a.mul(b)) - ma.mul(mb);
    cv::Mat expectedNorm;
    cv::sqrt(varA.mul(varB), expectedNorm);
    const cv::Mat expected = cov / expectedNorm;
    EXPECT_LE(cv::norm(norm, expectedNorm, cv::NORM_INF), 1e-4) << c.rows << "x" << c.cols;
    EXPECT_LE(cv::norm(dst, expected, cv::NORM_INF), 1e-4) << c.rows << "x" << c.cols;
  }
}

TEST(CorrelateImages, AnImageWithItselfGivesOneWhereTheWindowIsNotFlat) {
  cv::Mat a(12, 20, CV_32F, cv::Scalar(0.25));
  // The step lies between columns 9 and 10. Both values and their squares are exact in binary, so
  // summing them over a window adds no rounding error.
  a(cv::Rect(10, 0, 10, 12)).setTo(0.75);
  cv::Mat dst(a.size(), CV_32F), norm(a.size(), CV_32F);
  const DizImg da = WrapMat(a), dd = WrapMat(dst), dn = WrapMat(norm);
  ASSERT_EQ(ruvo::correlateImages(&dd, &dn, &da, &da, 2, 2), 0);
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) {
      // With a wing of 2 the window at x spans x - 2 to x + 2. It meets both sides of the step
      // from x = 8 (6 to 10) to x = 11 (9 to 13); at 7 and 12 it is flat.
      if (x >= 8 && x <= 11) {
        EXPECT_EQ(dst.at<float>(y, x), 1.0f) << x << "," << y;
      } else {
        EXPECT_TRUE(std::isnan(dst.at<float>(y, x))) << "a flat window: 0 / 0 at " << x << "," << y;
      }
    }
}

TEST(CorrelateImages, RefusalsAndInPlace) {
  cv::Mat a(4, 5, CV_32F, cv::Scalar(1)), other(4, 6, CV_32F), bytes(4, 5, CV_8U);
  DizImg da = WrapMat(a);
  const DizImg o = WrapMat(other), by = WrapMat(bytes);
  EXPECT_EQ(ruvo::correlateImages(&o, &da, &da, &da, 1, 1), -1);
  EXPECT_EQ(ruvo::correlateImages(&by, &by, &by, &by, 1, 1), -3);
  EXPECT_EQ(ruvo::correlateImages(nullptr, &da, &da, &da, 1, 1), -1);
  cv::Mat b = a.clone();
  b.at<float>(1, 1) = 3;
  a.at<float>(2, 3) = -2;
  cv::Mat separate(a.size(), CV_32F), norm(a.size(), CV_32F);
  const DizImg db = WrapMat(b), ds = WrapMat(separate), dn = WrapMat(norm);
  // The separate result has to come first, because the next call overwrites a, which is also its
  // source.
  ASSERT_EQ(ruvo::correlateImages(&ds, &dn, &da, &db, 1, 1), 0);
  ASSERT_EQ(ruvo::correlateImages(&da, &dn, &da, &db, 1, 1), 0) << "the result over the first source";
  EXPECT_TRUE(tro_test::SameImages(WrapMat(a), WrapMat(separate)));
}

TEST(CorrelateImages, RepeatedCallsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizers";
  cv::RNG rng(1);
  cv::Mat a = tro_test::RandomMat(240, 752, CV_32F, rng, 0, 1.0), b = tro_test::RandomMat(240, 752, CV_32F, rng, 0, 1.0);
  cv::Mat dst(a.size(), CV_32F), norm(a.size(), CV_32F), column(1, 752, CV_32F);
  const DizImg da = WrapMat(a), db = WrapMat(b), dd = WrapMat(dst), dn = WrapMat(norm), dc = WrapMat(column);
  // An image here takes 240 * 752 * 4 = 721920 bytes, well over a hundred pages of 4 KiB. Mapping
  // even one working image anew in each call would far exceed this limit.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::correlateImages(&dd, &dn, &da, &db, 3, 3); }),
            tro_test::kRepeatedCalls);
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { ruvo::maskedXProjectImage(&dc, &da, &db, 0.0f, 0.0f); }),
            tro_test::kRepeatedCalls);
}

struct StopwatchSeen {
  const char* name;
  // Stays -1 until the enumeration reports the name, so a count of 0 or more proves that the
  // stopwatch is registered.
  long long activations = -1;
};

void Collect(const char* name, const char*, int, const char*, std::int64_t activations, std::int64_t, double,
             void* data) {
  // The names are compared as text, since equal names need not share an address. Entries not asked
  // for are ignored.
  for (auto& s : *static_cast<std::vector<StopwatchSeen>*>(data))
    if (std::string(s.name) == name) s.activations = activations;
}

TEST(Stopwatches, RegisteredUnderTheirNames) {
  std::vector<StopwatchSeen> seen = {{"gsw_correlateImages"}, {"gsw_averageImageRegion"}};
  _enumerateDizStopwatchStats(Collect, &seen);
  // Earlier tests in the same process may have run these stopwatches already, so the counts are
  // kept as a baseline. They must be copied, because the second enumeration overwrites the
  // entries.
  const long long correlations = seen[0].activations, averages = seen[1].activations;
  ASSERT_GE(correlations, 0);
  ASSERT_GE(averages, 0);
  cv::Mat a(3, 3, CV_32F, cv::Scalar(1));
  const DizImg da = WrapMat(a);
  double avg = 0;
  const ruvo::TRect<int> rect{0, 0, 2, 2};
  // Only the activation counts matter here, so the results and statuses are ignored and one image
  // can serve as every argument.
  ruvo::correlateImages(&da, &da, &da, &da, 1, 1);
  ruvo::averageImageRegion(&da, &rect, &avg);
  _enumerateDizStopwatchStats(Collect, &seen);
  EXPECT_EQ(seen[0].activations, correlations + 1);
  EXPECT_EQ(seen[1].activations, averages + 1);
}

}  // namespace
