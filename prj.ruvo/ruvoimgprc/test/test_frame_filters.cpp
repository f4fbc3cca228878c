// The frame filters by their worked examples, the converters against OpenCV's convertTo, and the
// refusals of every filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "ruvoimgprc/frame-filters.h"
#include "test-support/compare.h"
#include "test-support/opencv.h"

namespace {

using tro_test::WrapMat;

// Pushes frames of known content through each filter and compares the result with values worked
// out by hand, by a matching formula or by OpenCV, often bit for bit. The filters that keep a
// running result start from the first frame, which also fixes the size; later frames are combined
// with that result, and a reset makes the next frame a first one again. Refusals are told by
// negative codes, and where the tests look afterwards, the held image is unchanged. This helper
// fills all channels with one value, so a single expected number describes a whole frame.
cv::Mat Constant(int rows, int cols, int type, double value) { return cv::Mat(rows, cols, type, cv::Scalar::all(value)); }

// The result as a matrix over the filter's own pixels.
cv::Mat FilteredValueOf(const DizImg* value) {
  // Indexed by the image's element type and yielding OpenCV's depth: 1 gives CV_8U, 10 gives
  // CV_32F. Entries of -1 have no depth here, and the index is not range-checked. The returned
  // matrix is a view that uses the filter's stride, so a later push or reset can change or
  // invalidate it.
  static constexpr int kDepths[] = {-1, CV_8U, CV_16U, -1, -1, CV_8S, CV_16S, CV_32S, -1, -1, CV_32F, CV_64F};
  return cv::Mat(value->height, value->width, CV_MAKETYPE(kDepths[value->element_type], value->channels),
                 value->data, static_cast<size_t>(value->stride));
}

TEST(ImgExpFilter, WeightsOverTime) {
  struct Case {
    double alpha, dt;
    // The share kept by the old average, (1 - alpha)^dt. For alpha 0.75 and dt 0.5 it is 0.25^0.5
    // = 0.5; for dt 0 it is 1, so a second frame at the same time changes nothing.
    float oldWeight;
  } const cases[] = {{0.5, 0, 1.0f}, {0.3, 0, 1.0f}, {0.5, 2, 0.25f}, {0.5, 1, 0.5f}, {0.75, 0.5, 0.5f}};
  for (const auto& c : cases) {
    ruvo::ImgExpFilter filter;
    filter.alpha = c.alpha;
    cv::Mat first = Constant(3, 5, CV_32F, 8), second = Constant(3, 5, CV_32F, 4);
    const DizImg f = WrapMat(first), s = WrapMat(second);
    ASSERT_EQ(filter.pushFrame(&f, 10), 0);
    // Times start at 10, not 0, so the weight must come from the difference between pushes and not
    // from the time itself.
    ASSERT_EQ(filter.pushFrame(&s, 10 + c.dt), 0);
    const float w = c.oldWeight;
    // The fused multiply-add rounds once, and the comparison below allows no error, so a separate
    // product and sum could differ in the last bit. With a weight of 0.25 the result is 2 + 3 = 5.
    const float expected = std::fma(w, 8.0f, (1.0f - w) * 4.0f);
    EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), Constant(3, 5, CV_32F, expected), cv::NORM_INF), 0)
        << "alpha " << c.alpha << " dt " << c.dt;
  }
}

TEST(ImgExpFilter, RefusalsKeepTheAverage) {
  ruvo::ImgExpFilter filter;
  filter.alpha = 2.0;  // (1 - 2)^0.5 is NaN
  cv::Mat first = Constant(2, 2, CV_32F, 1), other = Constant(2, 3, CV_32F, 5);
  const DizImg f = WrapMat(first), o = WrapMat(other);
  ASSERT_EQ(filter.pushFrame(&f, 0), 0);
  EXPECT_EQ(filter.pushFrame(&o, 1), -1) << "another size";
  EXPECT_EQ(filter.pushFrame(&f, 0.5), -1) << "a non-finite weight";
  EXPECT_EQ(filter.pushFrame(nullptr, 2), -1);
  // Checked after all three refusals, so none of them may have touched the average.
  EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), first, cv::NORM_INF), 0);
  EXPECT_EQ(filter.reset(), 0);
  // The 2 x 3 frame was refused above; now it sets the size. The unusable alpha does no harm,
  // since a first frame needs no weight.
  EXPECT_EQ(filter.pushFrame(&o, 3), 0) << "after reset any frame starts again";
  EXPECT_EQ(filter.getValue()->width, 3);
}

TEST(AdaptiveImgExpFilter, WeightAdaptsToSuspendedUpdates) {
  ruvo::AdaptiveImgExpFilter filter;
  // The weight here belongs to the new frame. It starts at 1, and each update moves it towards
  // alpha: 0.5 * 1 + 0.5 * 0.05 = 0.525.
  filter.alpha = 0.05;
  filter.beta = 0.5;
  // Used when the update is suspended: the weight then moves towards 1, 0.5 * 0.525 + 0.5 * 1 =
  // 0.7625, so the background catches up faster once updates resume.
  filter.betaObject = 0.5;
  cv::Mat f0 = Constant(2, 3, CV_32F, 100), f1 = Constant(2, 3, CV_32F, 0), f2 = Constant(2, 3, CV_32F, 1000);
  const DizImg d0 = WrapMat(f0), d1 = WrapMat(f1), d2 = WrapMat(f2);
  auto value = [&] { return FilteredValueOf(filter.getValue()).at<float>(1, 2); };
  ASSERT_EQ(filter.pushFrame(&d0, true), 0);
  EXPECT_EQ(value(), 100.0f) << "the first frame is copied (weight 1.0)";
  ASSERT_EQ(filter.pushFrame(&d1, true), 0);
  const float w1 = 0.525f;
  EXPECT_EQ(value(), std::fma(w1, 0.0f, (1.0f - w1) * 100.0f)) << "weight 0.525";
  const float afterUpdate = value();
  ASSERT_EQ(filter.pushFrame(&d2, false), 0);
  EXPECT_EQ(value(), afterUpdate) << "no update: the image stays (weight now 0.7625)";
  ASSERT_EQ(filter.pushFrame(&d2, true), 0);
  // Comes to 0.40625, so the value becomes about 406.25 + 0.59375 * 47.5 = 434.45. Had the
  // suspended push not raised the weight, it would be 0.2875.
  const float w3 = static_cast<float>(0.5 * 0.7625 + 0.5 * 0.05);
  EXPECT_EQ(value(), std::fma(w3, 1000.0f, (1.0f - w3) * afterUpdate));
  EXPECT_EQ(filter.reset(), 0);
  // The pointer itself stays usable after a reset; only the pixel data is gone, so callers must
  // test the data.
  EXPECT_FALSE(filter.getValue()->data);
}

TEST(ImgMeanFilter, TimeWeightedMean) {
  ruvo::ImgMeanFilter filter;
  // Each frame stands for the time since the previous one, and its weight is that interval over
  // the time since the start. At time 2 it is 1 / 2, giving (3 + 6) / 2 = 4.5.
  const struct {
    double time, frame, mean;
  } steps[] = {{0, 0, 0}, {1, 3, 3}, {2, 6, 4.5}};
  for (const auto& s : steps) {
    cv::Mat frame = Constant(2, 4, CV_32F, s.frame);
    const DizImg f = WrapMat(frame);
    ASSERT_EQ(filter.pushFrame(&f, s.time), 0);
    EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), Constant(2, 4, CV_32F, s.mean), cv::NORM_INF), 0) << s.time;
  }
  filter.reset();
  cv::Mat a = Constant(2, 4, CV_32F, 7), b = Constant(2, 4, CV_32F, 9);
  const DizImg da = WrapMat(a), db = WrapMat(b);
  ASSERT_EQ(filter.pushFrame(&da, 5), 0);
  ASSERT_EQ(filter.pushFrame(&db, 5), 0) << "no time since the start";
  EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), a, cv::NORM_INF), 0) << "keeps its value";
  // One unit after the start the weight is 1 / 1, so the 9 replaces the 7 completely: the first
  // frame covers no time of its own.
  ASSERT_EQ(filter.pushFrame(&db, 6), 0);
  // Going back to the start time leaves an elapsed time of 0 as divisor, so the push is refused
  // and the mean stays 9.
  ASSERT_EQ(filter.pushFrame(&da, 5), -1) << "weight 1 / 0";
  EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), b, cv::NORM_INF), 0);
}

TEST(ImgAMeFilter, MovesByAtMostStepPerPeriod) {
  ruvo::ImgAMeFilter filter;
  filter.step = 1;
  filter.period = 1;
  cv::Mat start(2, 3, CV_32F), target(2, 3, CV_32F);
  const float from[] = {0, 0, 0, 10, 10, 10}, to[] = {0.5f, 5, -5, 10, 12, 9.25f};
  // One flat copy works because a freshly allocated cv::Mat has no gaps between rows.
  std::memcpy(start.data, from, sizeof from);
  std::memcpy(target.data, to, sizeof to);
  const DizImg s = WrapMat(start), t = WrapMat(target);
  ASSERT_EQ(filter.pushFrame(&s, 0), 0);
  ASSERT_EQ(filter.pushFrame(&t, 0.5), 0);
  EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), start, cv::NORM_INF), 0) << "half a period: no change";
  // Only 0.9 has passed since the push at 0.5. Short intervals are dropped, not added up, so
  // frames arriving faster than one period would never move the result.
  ASSERT_EQ(filter.pushFrame(&t, 1.4), 0);
  EXPECT_EQ(cv::norm(FilteredValueOf(filter.getValue()), start, cv::NORM_INF), 0) << "the interval restarted at 0.5";
  ASSERT_EQ(filter.pushFrame(&t, 2.4), 0);
  // One period allows a move of at most 1: 5 is approached to 1, -5 to -1 and 12 to 11, while 0.5
  // and 9.25 are within reach and taken exactly.
  const float one[] = {0.5f, 1, -1, 10, 11, 9.25f};
  // The clone packs the rows, as the filter's own rows may be padded; memcmp then compares bits,
  // so even -0 would not pass for 0.
  EXPECT_EQ(std::memcmp(FilteredValueOf(filter.getValue()).clone().data, one, sizeof one), 0) << "one period";
  ASSERT_EQ(filter.pushFrame(&s, 5.4), 0);
  const float three[] = {0, 0, 0, 10, 10, 10};
  EXPECT_EQ(std::memcmp(FilteredValueOf(filter.getValue()).clone().data, three, sizeof three), 0) << "three periods";
  ASSERT_EQ(filter.pushFrame(&t, 8.4), 0);
  // Three periods allow a move of 3: 0 reaches 3 on the way to 5, and 10 reaches 12 without
  // overshooting.
  const float again[] = {0.5f, 3, -3, 10, 12, 9.25f};
  EXPECT_EQ(std::memcmp(FilteredValueOf(filter.getValue()).clone().data, again, sizeof again), 0);
}

TEST(ImgAMeFilter, Refusals) {
  ruvo::ImgAMeFilter filter;
  filter.step = 1;
  cv::Mat real = Constant(2, 2, CV_32F, 1), bytes = Constant(2, 2, CV_8U, 1), other = Constant(3, 2, CV_32F, 1);
  const DizImg r = WrapMat(real), b = WrapMat(bytes), o = WrapMat(other);
  EXPECT_EQ(filter.pushFrame(&b, 0), -3);
  filter.period = 0;
  // A period that cannot divide the time is refused already on the first frame, before any
  // interval exists.
  EXPECT_EQ(filter.pushFrame(&r, 0), -1);
  filter.period = std::nan("");
  EXPECT_EQ(filter.pushFrame(&r, 0), -1);
  filter.period = 1;
  ASSERT_EQ(filter.pushFrame(&r, 0), 0);
  EXPECT_EQ(filter.pushFrame(&o, 5), -1);
  // A NaN time is accepted, unlike a NaN period, which is refused above.
  EXPECT_EQ(filter.pushFrame(&r, std::nan("")), 0) << "NaN periods count as none";
  EXPECT_EQ(filter.pushFrame(&r, 1e300), 0) << "periods clamped";
  EXPECT_EQ(filter.reset(), 0);
  EXPECT_EQ(filter.pushFrame(&o, 0), 0);
}

TEST(ImgConverter8uTo32f, ExactAgainstConvertTo) {
  ruvo::ImgConverter8uTo32f converter;
  // One pixel for each possible byte, so the whole mapping is covered.
  cv::Mat all(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) all.at<uint8_t>(v) = static_cast<uint8_t>(v);
  const DizImg a = WrapMat(all);
  ASSERT_EQ(converter.pushFrame(&a), 0);
  cv::Mat expected;
  all.convertTo(expected, CV_32F, 1 / 255.);
  EXPECT_TRUE(tro_test::SameImages(*converter.getValue(), WrapMat(expected)));
  EXPECT_EQ(FilteredValueOf(converter.getValue()).at<float>(255), 1.0f);

  cv::RNG rng(4);
  ruvo::ImgConverter8uTo32f frames;
  // The second round pushes into a converter that already holds an output, and must overwrite all
  // of it. The odd width of 127 leaves a remainder in each row for code that works on groups of
  // pixels.
  for (int i = 0; i < 2; ++i) {
    cv::Mat frame = tro_test::RandomMat(61, 127, CV_8UC1, rng, 3);
    const DizImg f = WrapMat(frame);
    ASSERT_EQ(frames.pushFrame(&f), 0);
    frame.convertTo(expected, CV_32F, 1 / 255.);
    EXPECT_TRUE(tro_test::SameImages(*frames.getValue(), WrapMat(expected)));
  }
  cv::Mat three(2, 2, CV_8UC3), other(2, 3, CV_8U), real(61, 127, CV_32F);
  // The float frame has the accepted size, so only its element type can cause the refusal.
  const DizImg t = WrapMat(three), o = WrapMat(other), r = WrapMat(real);
  EXPECT_EQ(frames.pushFrame(&t), -1);
  EXPECT_EQ(frames.pushFrame(&o), -1);
  EXPECT_EQ(frames.pushFrame(&r), -1);
}

TEST(ImgConverter32fTo8u, AgainstConvertToWithoutTies) {
  cv::RNG rng(6);
  cv::Mat frame(61, 127, CV_32F);
  // The range goes past 0 and 1 on purpose, so clamping is tested too: 1.5 * 255 = 382.5 must
  // become 255.
  rng.fill(frame, cv::RNG::UNIFORM, -0.5, 1.5);
  // Values whose scaled form lies exactly halfway between two bytes round differently in OpenCV.
  for (int y = 0; y < frame.rows; ++y)
    for (int x = 0; x < frame.cols; ++x) {
      const float scaled = frame.at<float>(y, x) * 255.0f;
      // The replacement is no tie itself: 0.25 * 255 = 63.75. OpenCV rounds ties to the even
      // number, so 0.5 would give 0 there.
      if (scaled - std::floor(scaled) == 0.5f) frame.at<float>(y, x) = 0.25f;
    }
  ruvo::ImgConverter32fTo8u converter;
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(converter.pushFrame(&f), 0);
  cv::Mat expected;
  frame.convertTo(expected, CV_8U, 255);
  EXPECT_TRUE(tro_test::SameImages(*converter.getValue(), WrapMat(expected)));
  cv::Mat bytes(61, 127, CV_8U);
  const DizImg b = WrapMat(bytes);
  EXPECT_EQ(converter.pushFrame(&b), -1);
}

TEST(ImgScaler, SizesFactorsAndLaterFrames) {
  ruvo::ImgScaler scaler;
  EXPECT_EQ(scaler.init(0), -1);
  EXPECT_EQ(scaler.init(-1), -1);
  EXPECT_EQ(scaler.init(std::nan("")), -1);
  EXPECT_EQ(scaler.init(std::numeric_limits<double>::infinity()), -1);
  ASSERT_EQ(scaler.init(0.5), 0);
  cv::Mat frame = Constant(51, 101, CV_8U, 40);
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(scaler.pushFrame(&f), 0);
  // Half of 101 x 51 is 50.5 x 25.5, and both halves go up.
  EXPECT_EQ(scaler.getValue()->width, 51);
  EXPECT_EQ(scaler.getValue()->height, 26);
  EXPECT_EQ(scaler.initFrames(&f), -4);
  cv::Mat larger = Constant(80, 200, CV_8U, 60);
  const DizImg l = WrapMat(larger);
  ASSERT_EQ(scaler.pushFrame(&l), 0) << "a later frame of another size is resampled into the first size";
  EXPECT_EQ(scaler.getValue()->width, 51);
  // A constant image stays constant when resampled, so 60 everywhere shows that the new frame
  // replaced the old 40.
  EXPECT_EQ(cv::norm(FilteredValueOf(scaler.getValue()), Constant(26, 51, CV_8U, 60), cv::NORM_INF), 0);
  // The reset drops both the factor and the output size, so the larger frame can now define them.
  ASSERT_EQ(scaler.reset(), 0);
  ASSERT_EQ(scaler.pushFrame(&l), 0) << "factor 1.0 after reset: a copy";
  EXPECT_TRUE(tro_test::SameImages(*scaler.getValue(), l));
  EXPECT_EQ(scaler.pushFrame(&f), -1) << "with factor 1.0 a frame of another size cannot be copied";
}

TEST(ImgMaxFilter, MaximumAndReset) {
  ruvo::ImgMaxFilter filter;
  cv::Mat a(1, 3, CV_8U), b(1, 3, CV_8U);
  a.at<uint8_t>(0) = 1, a.at<uint8_t>(1) = 9, a.at<uint8_t>(2) = 5;
  b.at<uint8_t>(0) = 4, b.at<uint8_t>(1) = 2, b.at<uint8_t>(2) = 5;
  const DizImg da = WrapMat(a), db = WrapMat(b);
  ASSERT_EQ(filter.pushFrame(&da), 0);
  ASSERT_EQ(filter.pushFrame(&db), 0);
  EXPECT_EQ(FilteredValueOf(filter.getValue()).at<uint8_t>(0), 4);
  EXPECT_EQ(FilteredValueOf(filter.getValue()).at<uint8_t>(1), 9);
  filter.reset();
  // The middle pixel must now be 2; a 9 would mean that the old maximum survived the reset.
  ASSERT_EQ(filter.pushFrame(&db), 0);
  EXPECT_TRUE(tro_test::SameImages(*filter.getValue(), db)) << "after reset the frame is copied";
  cv::Mat other(1, 4, CV_8U);
  const DizImg o = WrapMat(other);
  EXPECT_EQ(filter.pushFrame(&o), -1);
}

TEST(GreyAndColour, ChannelsCopiedAndAveraged) {
  cv::Mat grey(2, 3, CV_8U);
  for (int i = 0; i < 6; ++i) grey.data[i] = static_cast<uint8_t>(10 * i);
  ruvo::ImgGrey2RGB toColour;
  const DizImg g = WrapMat(grey);
  ASSERT_EQ(toColour.pushFrame(&g), 0);
  cv::Mat expected;
  cv::merge(std::vector<cv::Mat>{grey, grey, grey}, expected);
  EXPECT_TRUE(tro_test::SameImages(*toColour.getValue(), WrapMat(expected)));
  cv::Mat colour(2, 3, CV_8UC3);
  // The cast to a const reference lets the address of a temporary be taken; the temporary lives
  // until the end of the full expression, so it outlasts the call.
  EXPECT_EQ(toColour.pushFrame(&static_cast<const DizImg&>(WrapMat(colour))), -1);

  ruvo::ImgRGB2Grey toGrey;
  for (int i = 0; i < 18; ++i) colour.data[i] = static_cast<uint8_t>(i * 13 % 256);
  const DizImg c = WrapMat(colour);
  ASSERT_EQ(toGrey.pushFrame(&c), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      const cv::Vec3b p = colour.at<cv::Vec3b>(y, x);
      // Adding 1 before the division rounds to the nearest value: a sum of 5 gives 6 / 3 = 2,
      // where plain integer division would give 1. The bytes are promoted to int, so the sum
      // cannot wrap.
      EXPECT_EQ(FilteredValueOf(toGrey.getValue()).at<uint8_t>(y, x), (p[0] + p[1] + p[2] + 1) / 3) << x << "," << y;
    }
}

TEST(ImgAutoContrastByMax, DividedByTheMaximum) {
  ruvo::ImgAutoContrastByMax filter;
  cv::Mat frame = Constant(2, 2, CV_32F, 1);
  frame.at<float>(1, 0) = 4;
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(filter.pushFrame(&f), 0);
  EXPECT_EQ(FilteredValueOf(filter.getValue()).at<float>(0, 0), 0.25f);
  EXPECT_EQ(FilteredValueOf(filter.getValue()).at<float>(1, 0), 1.0f);
  cv::Mat black = Constant(2, 2, CV_32F, 0);
  // The negative pixel leaves the maximum at 0, which cannot serve as divisor, and shows that the
  // copy keeps values below 0.
  black.at<float>(0, 1) = -3;
  const DizImg b = WrapMat(black);
  ASSERT_EQ(filter.pushFrame(&b), 0);
  EXPECT_TRUE(tro_test::SameImages(*filter.getValue(), b)) << "maximum 0: copied";
  cv::Mat bytes(2, 2, CV_8U);
  const DizImg by = WrapMat(bytes);
  EXPECT_EQ(filter.pushFrame(&by), -3);
  EXPECT_EQ(filter.reset(), 0);
}

TEST(ImgGaussFilter, SmoothsAndRefusesOtherFrames) {
  ruvo::ImgGaussFilter filter;
  cv::Mat frame = Constant(5, 7, CV_32F, 3);
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(filter.pushFrame(&f), 0);
  EXPECT_TRUE(tro_test::SameImages(*filter.getValue(), f)) << "sigmas 0: a copy";
  filter.sigmaX = filter.sigmaY = 1.0;
  ASSERT_EQ(filter.pushFrame(&f), 0);
  // Smoothing a constant should change nothing, but the kernel weights sum to 1 only up to
  // rounding, hence the small tolerance.
  EXPECT_LE(cv::norm(FilteredValueOf(filter.getValue()), frame, cv::NORM_INF), 1e-5);
  cv::Mat other = Constant(5, 8, CV_32F, 3);
  const DizImg o = WrapMat(other);
  EXPECT_EQ(filter.pushFrame(&o), -1);
  filter.sigmaX = -1;
  EXPECT_EQ(filter.pushFrame(&f), -1);
}

TEST(ImgRobertsCross, DiagonalDifferences) {
  cv::Mat frame(2, 3, CV_8U);
  // The rows are 10 50 20 and 30 5 60. Each output pixel needs a 2 x 2 block, so the result is one
  // column and one row smaller: (10 - 5, 30 - 50) and (50 - 60, 5 - 20), where the negative
  // differences become 0.
  const uint8_t values[] = {10, 50, 20, 30, 5, 60};
  std::memcpy(frame.data, values, 6);
  ruvo::ImgRobertsCross filter;
  const DizImg f = WrapMat(frame);
  ASSERT_EQ(filter.pushFrame(&f), 0);
  const DizImg* value = filter.getValue();
  ASSERT_EQ(value->width, 2);
  ASSERT_EQ(value->height, 1);
  ASSERT_EQ(value->channels, 2);
  // Diagonal: top-left minus bottom-right; anti-diagonal: bottom-left minus top-right; saturated at 0.
  const uint8_t expected[] = {10 - 5, 0, 0, 5 - 20 < 0 ? 0 : 5 - 20};
  EXPECT_EQ(std::memcmp(value->data, expected, 4), 0);
  EXPECT_EQ(value->data[0], 5);
  EXPECT_EQ(value->data[2], 0) << "50 - 60 saturates";
  cv::Mat thin(1, 5, CV_8U), narrow(5, 1, CV_8U);
  const DizImg t = WrapMat(thin), n = WrapMat(narrow);
  // A new filter, so the refusals come from the missing second row or column and not from a size
  // fixed by an earlier frame.
  ruvo::ImgRobertsCross fresh;
  EXPECT_EQ(fresh.pushFrame(&t), -1);
  EXPECT_EQ(fresh.pushFrame(&n), -1);
}

}  // namespace
