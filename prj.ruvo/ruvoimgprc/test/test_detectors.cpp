// The correlation object detectors and the foreground detectors: first frames, a frozen
// background, resets, the Gaussian detector's floor (also where rounding leaves S - M M below 0),
// and the segmenter's similarity at correlations 1 and 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-correlation.h"
#include "ruvoimgprc/object-detectors.h"
#include "test-support/opencv.h"

namespace {

using tro_test::WrapMat;

// Feeds small frames to the detectors and compares their correlation, contrast or per-pixel values
// with figures obtained separately, by hand or by calling the converter and the whole-image
// correlation directly. The detectors carry state between pushes, so the order inside a test
// matters: the first frame becomes the reference, and later frames are measured against what is
// held by then. Parameters go in through init, which the detectors tested for it refuse with -4
// once a frame has been accepted. The seed only shifts the brightness by 0 to 4, so seeds 1 and 6
// add the same offset.
cv::Mat Frame(uint64_t seed) { return tro_test::CameraLikeFrame(64, 48) + cv::Scalar(static_cast<double>(seed % 5)); }

// A view over the image's own pixels, not a copy, so it is valid only while the image keeps its
// buffer. It takes the pixels to be single-channel floats without checking, so an image of another
// type would be misread.
cv::Mat MatOf(const DizImg* img) { return cv::Mat(img->height, img->width, CV_32F, img->data, img->stride); }

// The correlation and the background spread as the detector should see them: both frames scaled
// by 1/255 through the converter, correlated whole.
float ScaledCorrelation(const cv::Mat& background, const cv::Mat& frame, float* spread = nullptr) {
  // Two converters, because the correlation reads both scaled frames at the same time.
  ruvo::ImgConverter8uTo32f a, b;
  const DizImg ia = WrapMat(background), ib = WrapMat(frame);
  // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which does not
  // compile in a function returning float.
  EXPECT_EQ(a.pushFrame(&ia), 0);
  EXPECT_EQ(b.pushFrame(&ib), 0);
  float corr = 0;
  EXPECT_EQ(ruvo::correlateImages32f(a.getValue(), b.getValue(), &corr, spread), 0);
  return corr;
}

TEST(ImgCorObjDetector, FirstFrameIsItsOwnBackground) {
  ruvo::ImgCorObjDetector detector;
  EXPECT_EQ(detector.correlation, 1.0f);
  EXPECT_EQ(detector.contrast, 0.0f);
  const cv::Mat frame = Frame(1);
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(detector.pushFrame(&f, 0.0, true), 0);
  // A frame against itself lands just under 1, not on it, hence bounds on both sides instead of an
  // equality.
  EXPECT_LT(detector.correlation, 1.0f);
  EXPECT_GT(detector.correlation, 0.9999f);
  // The contrast from an independent sum in double over the scaled frame.
  cv::Mat scaled;
  frame.convertTo(scaled, CV_64F, 1.0 / 255);
  // Sum of squared deviations from the mean, not divided by the pixel count. If its root were
  // 25.6, the expected contrast would be 25.6 / 256 = 0.1, with a tolerance of 1e-5.
  const double sumSq = cv::norm(scaled - cv::mean(scaled)[0], cv::NORM_L2SQR);
  EXPECT_NEAR(detector.contrast, std::sqrt(sumSq) / 256, 1e-4 * std::sqrt(sumSq) / 256);

  ruvo::ImgCorObjDetector uniform;
  const cv::Mat flat(20, 30, CV_8U, cv::Scalar(90));
  const DizImg u = WrapMat(flat);
  ASSERT_EQ(uniform.pushFrame(&u, 0.0, true), 0);
  // A uniform frame has no spread, so a plain quotient would be 0 / 0; the detector must report 0
  // and not NaN.
  EXPECT_EQ(uniform.correlation, 0.0f);
  EXPECT_EQ(uniform.contrast, 0.0f);
}

TEST(ImgCorObjDetector, FrozenBackgroundSeesAnObject) {
  ruvo::ImgCorObjDetector detector;
  // With rates this large, a background update made by mistake would mix in a good part of the
  // object and break the exact comparisons in the loop.
  detector.bgFilter.alpha = 0.5;
  detector.bgFilter.beta = 0.5;
  const cv::Mat background = Frame(2);
  const DizImg b = WrapMat(background);
  ASSERT_EQ(detector.pushFrame(&b, 0.0, true), 0);
  cv::Mat withObject = background.clone();
  cv::rectangle(withObject, cv::Rect(10, 5, 30, 30), cv::Scalar(250), cv::FILLED);
  const DizImg o = WrapMat(withObject);
  // Three pushes, so that a background drifting a little on every push would show as well as one
  // replaced at once.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(detector.pushFrame(&o, i, false), 0);
    float spread = 0;
    EXPECT_EQ(detector.correlation, ScaledCorrelation(background, withObject, &spread)) << "background kept, push " << i;
    EXPECT_EQ(detector.contrast, std::sqrt(spread) / 256.0f);
  }
  // Makes sure the rectangle really lowers the correlation; otherwise the equalities above would
  // say little about seeing an object.
  EXPECT_LT(detector.correlation, 0.9f);

  cv::Mat bytes3(48, 64, CV_8UC3), other(10, 10, CV_8U);
  const DizImg c3 = WrapMat(bytes3), oth = WrapMat(other);
  EXPECT_LT(detector.pushFrame(&c3, 4, false), 0);
  EXPECT_LT(detector.pushFrame(&oth, 4, false), 0);
  EXPECT_EQ(detector.pushFrame(nullptr, 4, false), -1);
}

TEST(InterframeCorObjDetector, ResetAndPairs) {
  ruvo::InterframeCorObjDetector detector;
  const cv::Mat first = Frame(3);
  // The clone is needed because assigning a cv::Mat shares its pixels, and the circle would then
  // be drawn into the first frame too.
  cv::Mat second = first.clone();
  cv::circle(second, cv::Point(30, 20), 8, cv::Scalar(0), cv::FILLED);
  const DizImg f = WrapMat(first), s = WrapMat(second);
  ASSERT_EQ(detector.pushFrame(&f), 0);
  EXPECT_EQ(detector.correlation, ScaledCorrelation(first, first)) << "the first frame meets itself";
  ASSERT_EQ(detector.pushFrame(&s), 0);
  EXPECT_EQ(detector.correlation, ScaledCorrelation(first, second));
  // The reset puts the correlation back to its starting 1 at once, before another frame arrives.
  EXPECT_EQ(detector.reset(), 0);
  EXPECT_EQ(detector.correlation, 1.0f);
  ASSERT_EQ(detector.pushFrame(&s), 0);
  EXPECT_EQ(detector.correlation, ScaledCorrelation(second, second)) << "after a reset, the frame meets itself";
  EXPECT_EQ(detector.pushFrame(nullptr), -1);
}

TEST(UnimodalGaussianForegroundDetector, InitRules) {
  ruvo::UnimodalGaussianForegroundDetector detector;
  EXPECT_EQ(detector.init(0.5, -1), -1);
  EXPECT_EQ(detector.init(-0.5, 1), -1);
  // NaN needs its own case: every ordering comparison with it is false, so a test for negative
  // values alone would let it through.
  EXPECT_EQ(detector.init(std::numeric_limits<double>::quiet_NaN(), 1), -1);
  cv::Mat bytes(4, 4, CV_8U, cv::Scalar(1)), twoChannels(4, 4, CV_32FC2);
  const DizImg b = WrapMat(bytes), t = WrapMat(twoChannels);
  // The refused frames must not count as a start: init still succeeds after them, and only the
  // accepted frame below locks it.
  EXPECT_EQ(detector.pushFrame(&b, 0), -3);
  EXPECT_EQ(detector.pushFrame(&t, 0), -3);
  EXPECT_EQ(detector.pushFrame(nullptr, 0), -1);
  ASSERT_EQ(detector.init(0.5, 0.25), 0);
  cv::Mat frame(4, 4, CV_32F, cv::Scalar(1));
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(detector.pushFrame(&f, 0), 0);
  EXPECT_EQ(detector.init(0.5, 0.25), -4);
  EXPECT_EQ(detector.initFrames(&f), -4);
}

TEST(UnimodalGaussianForegroundDetector, DistanceInDeviations) {
  struct Case {
    // Lower bound of the divisor. In the second row 2 outweighs the deviation of 1, giving |3 - 2|
    // / 2 = 0.5; in the third the variance is 0, and 0.25 turns 0 / 0 into 0 / 0.25.
    double floor;
    float first, second;
    float expected;  // after the second frame
  } const cases[] = {
      // M = 2, S = 5, std = 1, |3 - 2| / 1.
      {0.0, 1, 3, 1.0f},
      {2.0, 1, 3, 0.5f},
      {0.25, 2, 2, 0.0f},
  };
  for (const auto& c : cases) {
    // A new detector for each row, since init is refused after frames.
    ruvo::UnimodalGaussianForegroundDetector detector;
    ASSERT_EQ(detector.init(0.5, c.floor), 0);
    cv::Mat a(3, 5, CV_32F, cv::Scalar(c.first)), b(3, 5, CV_32F, cv::Scalar(c.second));
    const DizImg ia = WrapMat(a), ib = WrapMat(b);
    ASSERT_EQ(detector.pushFrame(&ia, 0), 0);
    ASSERT_EQ(detector.pushFrame(&ib, 1), 0);
    EXPECT_FLOAT_EQ(MatOf(detector.getValue()).at<float>(1, 2), c.expected) << c.floor;
  }
}

// Values a few units in the last place apart: the running variance S - M M rounds below 0 at some
// pixels, whose square root is NaN; the floor, as the first operand of the maximum, replaces it.
TEST(UnimodalGaussianForegroundDetector, FloorReplacesNaNDeviation) {
  cv::Mat a(16, 16, CV_32F), b(16, 16, CV_32F);
  for (int i = 0; i < 256; ++i) {
    a.at<float>(i / 16, i % 16) = 1.0f + static_cast<float>(i) * 1e-7f;
    b.at<float>(i / 16, i % 16) = 1.0f + static_cast<float>((i * 7) % 13) * 1.2e-7f;
  }
  const DizImg ia = WrapMat(a), ib = WrapMat(b);
  // Rebuilds the two running averages, M of the values and S of their squares, with the rate and
  // times the detector gets below, to show where S - M M turns negative.
  ruvo::ImgExpFilter mean, squareMean;
  mean.alpha = squareMean.alpha = 0.3;
  cv::Mat a2 = a.mul(a), b2 = b.mul(b);
  const DizImg ia2 = WrapMat(a2), ib2 = WrapMat(b2);
  ASSERT_EQ(mean.pushFrame(&ia, 0), 0);
  ASSERT_EQ(squareMean.pushFrame(&ia2, 0), 0);
  ASSERT_EQ(mean.pushFrame(&ib, 1), 0);
  ASSERT_EQ(squareMean.pushFrame(&ib2, 1), 0);
  const cv::Mat m = MatOf(mean.getValue()), s = MatOf(squareMean.getValue());
  int negative = 0;
  for (int i = 0; i < 256; ++i) {
    const float mm = m.at<float>(i / 16, i % 16);
    if (s.at<float>(i / 16, i % 16) - mm * mm < 0) ++negative;
  }
  ASSERT_GT(negative, 0) << "the fixture must reach a negative variance";

  ruvo::UnimodalGaussianForegroundDetector detector;
  ASSERT_EQ(detector.init(0.3, 1e-3), 0);
  ASSERT_EQ(detector.pushFrame(&ia, 0), 0);
  ASSERT_EQ(detector.pushFrame(&ib, 1), 0);
  const cv::Mat value = MatOf(detector.getValue());
  // Only NaN differs from itself, so the mask counts exactly the NaN pixels; checkRange below also
  // rejects infinities.
  EXPECT_EQ(cv::countNonZero(value != value), 0) << "no NaN";
  EXPECT_TRUE(cv::checkRange(value));
}

TEST(UnimodalGaussImgCorObjDetector, ValueBeforeAndAfterFrames) {
  ruvo::UnimodalGaussImgCorObjDetector detector;
  EXPECT_EQ(detector.getValue(), 0.0f) << "nothing read before the first push";
  ASSERT_EQ(detector.gauss.init(0.5, 0.01), 0);
  const cv::Mat first = Frame(4);
  cv::Mat second = first.clone();
  cv::rectangle(second, cv::Rect(5, 5, 20, 20), cv::Scalar(0), cv::FILLED);
  const DizImg f = WrapMat(first), s = WrapMat(second);
  ASSERT_EQ(detector.pushFrame(&f, 0), 0);
  EXPECT_EQ(detector.getValue(), 0.0f) << "the first correlation is its own mean";
  ASSERT_EQ(detector.pushFrame(&s, 1), 0);
  const float c0 = ScaledCorrelation(first, first);
  // Background after an update with the owner's default rates: the detector's own correlation.
  const float c1 = detector.corDetector.correlation;
  // One time unit at rate 0.5 weighs both correlations equally. With c0 = 1 and c1 = 0.6 the mean
  // is 0.8, the variance 0.68 - 0.64 = 0.04 and the distance 0.2 / 0.2 = 1.
  const float mean = 0.5f * c0 + 0.5f * c1;
  const float var = 0.5f * c0 * c0 + 0.5f * c1 * c1 - mean * mean;
  // The inner maximum keeps a variance rounded below 0 out of the root; the outer one applies the
  // 0.01 given to init. The wide tolerance allows for rounding in the difference of two close
  // numbers.
  EXPECT_NEAR(detector.getValue(), std::fabs(c1 - mean) / std::max(std::sqrt(std::max(var, 0.0f)), 0.01f), 1e-2);
  EXPECT_EQ(detector.pushFrame(nullptr, 2), -1);
}

TEST(CorBgFgSegmenter, SimilarityAtCorrelationOneAndZero) {
  // Background columns -1, 0, 1 repeating; the frame's rows the same: in every 3 x 3 window
  // inside, the covariance is exactly 0 while both vary.
  cv::Mat background(12, 12, CV_32F), crossing(12, 12, CV_32F);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      // Any three neighbouring columns hold -1, 0 and 1 once each, so a window's sum is 0, and so
      // is its sum of products with the row pattern.
      background.at<float>(y, x) = static_cast<float>(x % 3 - 1);
      crossing.at<float>(y, x) = static_cast<float>(y % 3 - 1);
    }
  ruvo::CorBgFgSegmenter segmenter;
  ASSERT_EQ(segmenter.init(1, 1, 0.0), 0);
  const DizImg b = WrapMat(background), c = WrapMat(crossing);
  ASSERT_EQ(segmenter.pushFrame(&b, 0), 0);
  const cv::Mat same = MatOf(segmenter.getValue()).clone();
  EXPECT_EQ(cv::countNonZero(same != 1.0f), 0) << "correlation 1 everywhere";
  // Six of the nine window pixels are -1 or 1, so the squares sum to 6 and the expected spread is
  // 6 / 5 = 1.2.
  EXPECT_FLOAT_EQ(MatOf(segmenter.getSpread()).at<float>(5, 5), (2.0f / 3) * 9 / 5);
  ASSERT_EQ(segmenter.pushFrame(&c, 1), 0);
  // Leaves out a border of two pixels, because windows cut by the image edge need not hold a
  // balanced set of values.
  const cv::Mat inner = MatOf(segmenter.getValue())(cv::Rect(2, 2, 8, 8));
  EXPECT_EQ(cv::countNonZero(inner != 0.0f), 0) << "correlation 0 inside";

  ruvo::CorBgFgSegmenter flat;
  ASSERT_EQ(flat.init(1, 1, 0.0), 0);
  cv::Mat constant(6, 6, CV_32F, cv::Scalar(3));
  const DizImg k = WrapMat(constant);
  ASSERT_EQ(flat.pushFrame(&k, 0), 0);
  EXPECT_EQ(cv::countNonZero(MatOf(flat.getValue()) != 0.0f), 0) << "a flat window's NaN similarity becomes 0";
  EXPECT_EQ(flat.initFrames(&k), -4);
  EXPECT_EQ(flat.pushFrame(nullptr, 1), -1);
}

}  // namespace
