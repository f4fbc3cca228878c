// FrameNormalizer: settings, frame kinds, the geometry of the corrected frame, the brightness
// stretch, the enhancer, point mappings and the caller's frame left untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "frame-normalizer/frame-normalizer.h"
#include "normalizer-test-support.h"
#include "ruvoimgprc/local-contrast-enhancer.h"
#include "test-support/page-faults.h"

namespace {

using fn_test::Header;
using fn_test::MatOf;
using fn_test::NoDistortion;
using fn_test::SameMat;
using fn_test::Settings;

// Takes width before height, while RandomBytesMat takes rows first, so the two are swapped in the
// call. The default seed is fixed; a test that needs frames with different pixels passes its own
// seeds.
cv::Mat RandomFrame(int width, int height, int type = CV_8UC1, uint64_t seed = 5) {
  return tro_test::RandomBytesMat(height, width, type, seed);
}

// A normaliser initialised from the settings with distortion-free parameters for the frame size.
struct Normalizer {
  // Keeps the result of init in status instead of asserting it, because gtest's fatal assertions
  // cannot be used in a constructor; tests check status themselves before they push. Settings must
  // be complete when this runs: what is set afterwards reaches the normaliser only through another
  // init, and that is refused. An exception from init passes straight through.
  Normalizer(Settings& settings, int width, int height, bool skipInverseMap = false) : fn(skipInverseMap) {
    status = fn.init(settings.services(), NoDistortion(width, height));
  }
  FrameNormalizer fn;
  int status;
};

TEST(FrameNormalizer, IdentitySettingsGiveTheFrameItself) {
  fn_test::RecorderScope log;
  Settings settings;
  cv::Mat frame = RandomFrame(61, 37);
  // A known corner value that differs from the default background of 125: if the pixel at (0, 0)
  // were mistaken for "no source", the comparison below would see 125 instead of 7.
  frame.at<uint8_t>(0, 0) = 7;
  Normalizer n(settings, frame.cols, frame.rows);
  ASSERT_EQ(n.status, 0);
  const DizImg header = Header(frame);
  ASSERT_EQ(n.fn.pushFrame(&header, 3), 0);
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), frame));
  // Compares pointers, not pixels: with the stretch off both getters must hand out the same image.
  EXPECT_EQ(n.fn.getBrightDistortCorrectedFrame(), n.fn.getCorrectedFrame());
  const tbf::PFramePart part = n.fn.getBrightDistortCorrectedPFrame();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->getFrameNo(), 3);
  EXPECT_EQ(part->getSourceRect(), (ruvo::TRect<int>{0, 0, 61, 37}));
  EXPECT_TRUE(SameMat(MatOf(*part), frame));
  EXPECT_FALSE(log.recorder->logged(mxlog::TRACE, "Color dimension correction enabled"));
  EXPECT_TRUE(log.recorder->logged(mxlog::TRACE, "Raw video properties: 61x37 scalar_type=1 channels=1"));
}

TEST(FrameNormalizer, FrameKinds) {
  struct Case {
    const char* name;
    int cvType;
    int status;
    // Whether the conversion trace is expected. It is true for the refused kinds as well, since
    // that message is logged even where the push then ends with -4.
    bool converted;
  };
  const Case cases[] = {
      {"three-channel bytes give the green channel", CV_8UC3, 0, true},
      {"reals in [0, 1] are scaled by 255", CV_32FC1, 0, true},
      {"two channels are refused", CV_8UC2, -4, true},
      {"16-bit elements are refused", CV_16UC1, -4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fn_test::RecorderScope log;
    Settings settings;
    cv::Mat frame = RandomFrame(33, 21, c.cvType);
    cv::Mat expected(frame.size(), CV_8UC1);
    if (c.cvType == CV_8UC3) cv::extractChannel(frame, expected, 1);
    // Random bytes read as floats can be huge, negative or NaN, so the real frame is filled again
    // with values from 0 up to 1 before the expected bytes are computed.
    if (c.cvType == CV_32FC1) {
      cv::RNG rng(2);
      rng.fill(frame, cv::RNG::UNIFORM, 0.0, 1.0);
      // Scaling rounds to nearest by adding a half and cutting off the fraction: 0.5 gives 127.5 +
      // 0.5 = 128. The fma rounds only once; a separate multiplication and addition could land on
      // the other side of an integer for some values.
      for (int y = 0; y < frame.rows; ++y)
        for (int x = 0; x < frame.cols; ++x)
          expected.at<uint8_t>(y, x) = static_cast<uint8_t>(std::fma(frame.at<float>(y, x), 255.0f, 0.5f));
    }
    Normalizer n(settings, frame.cols, frame.rows);
    const DizImg header = Header(frame);
    ASSERT_EQ(n.fn.pushFrame(&header, 1), c.status);
    EXPECT_EQ(log.recorder->logged(mxlog::TRACE, "Color dimension correction enabled"), c.converted);
    if (c.status == 0) {
      EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), expected));
    }
  }
}

TEST(FrameNormalizer, TheCallersFrameIsNeverWritten) {
  // Runs both without and with enlargement. Prescale keeps the top left corner in place, so the
  // same corrected pixel shows source (0, 0) in both rounds.
  for (const char* prescale : {"1.0", "2.0"}) {
    SCOPED_TRACE(testing::Message() << "prescale " << prescale);
    Settings settings;
    // Widening 64 columns to 90 leaves (90 - 64) / 2 = 13 background columns on the left, hence
    // column 13 in the last check.
    settings.set("prescale-x", prescale).set("prescale-y", prescale).set("post-correction-width", "90");
    settings.set("bg-pixel", "200");
    cv::Mat frame = RandomFrame(64, 40);
    // A deep copy is needed: plain assignment of a cv::Mat shares the pixels, and the comparison
    // would then hold whatever the pushes wrote.
    const cv::Mat before = frame.clone();
    Normalizer n(settings, frame.cols, frame.rows);
    const DizImg header = Header(frame);
    ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
    // The first push also prepares the layout; the second takes the path of later frames, which
    // must leave the caller's pixels alone too.
    ASSERT_EQ(n.fn.pushFrame(&header, 2), 0);
    EXPECT_TRUE(SameMat(frame, before));
    // The corrected pixel whose source is (0, 0) shows that pixel, not the background.
    EXPECT_EQ(MatOf(n.fn.getCorrectedFrame()).at<uint8_t>(0, 13), frame.at<uint8_t>(0, 0));
  }
}

TEST(FrameNormalizer, QuarterTurns) {
  cv::Mat frame = RandomFrame(640, 480);
  const DizImg header = Header(frame);
  // Builds a fresh normaliser for each turn count, because settings are taken at init. The push is
  // checked with EXPECT since a fatal assertion cannot be used in a lambda that returns a value.
  auto corrected = [&](const char* rotateBy) {
    Settings settings;
    settings.set("rotate-by", rotateBy);
    Normalizer n(settings, frame.cols, frame.rows, true);
    EXPECT_EQ(n.fn.pushFrame(&header, 1), 0);
    return MatOf(n.fn.getCorrectedFrame());
  };
  const cv::Mat once = corrected("1");
  // cv::Size is width by height: an odd number of turns swaps 640x480 into 480x640.
  EXPECT_EQ(once.size(), cv::Size(480, 640));
  cv::Mat clockwise;
  cv::rotate(frame, clockwise, cv::ROTATE_90_CLOCKWISE);
  EXPECT_TRUE(SameMat(once, clockwise));
  // The turn count works modulo 4: four turns give the frame back, and one turn backwards equals
  // three clockwise.
  EXPECT_TRUE(SameMat(corrected("4"), frame));
  EXPECT_TRUE(SameMat(corrected("-1"), corrected("3")));
}

TEST(FrameNormalizer, WiderCorrectedFrameShiftsTheCentreAndShowsTheBackground) {
  Settings settings;
  settings.set("post-correction-width", "104");
  cv::Mat frame = RandomFrame(64, 30);
  Normalizer n(settings, frame.cols, frame.rows);
  const DizImg header = Header(frame);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  const cv::Mat out = MatOf(n.fn.getCorrectedFrame());
  ASSERT_EQ(out.size(), cv::Size(104, 30));
  // The margin is (104 - 64) / 2 = 20 columns on each side, so the frame fills columns 20 to 83
  // and the background fills 0 to 19 and 84 to 103.
  EXPECT_TRUE(SameMat(out(cv::Rect(20, 0, 64, 30)), frame));
  // The comparison yields a mask of the pixels that differ from the default background 125; a
  // count of zero means the whole margin is background.
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 20, 30)) != 125), 0);
  EXPECT_EQ(cv::countNonZero(out(cv::Rect(84, 0, 20, 30)) != 125), 0);
  int ox = 0, oy = 0;
  ASSERT_EQ(n.fn.correctedToOriginal(20, 5, ox, oy), 0);
  EXPECT_EQ(ox, 0);
  EXPECT_EQ(oy, 5);
  // Column 3 lies inside the corrected frame but in the margin. That is no error: the call returns
  // 0 and reports the missing source as (-1, -1). A point outside the corrected frame gets status
  // -1 instead, see PointMappings.
  ASSERT_EQ(n.fn.correctedToOriginal(3, 5, ox, oy), 0);
  EXPECT_EQ(ox, -1);
  EXPECT_EQ(oy, -1);
  ASSERT_EQ(n.fn.originalToCorrected(0, 5, ox, oy), 0);
  EXPECT_EQ(ox, 20);
  EXPECT_EQ(oy, 5);
}

TEST(FrameNormalizer, UnknownCentreIsTheMiddleOfTheCorrectedFrame) {
  Settings settings;
  settings.setRoot("core.intrinsic-camera-params.radial-alpha", "0");
  settings.setRoot("core.intrinsic-camera-params.radial-beta", "0");
  settings.setRoot("core.intrinsic-camera-params.radial-gamma", "0");
  settings.setRoot("core.intrinsic-camera-params.f", "500");
  // "nan" is an accepted value that marks the coordinate as unknown, and the spaces around 12.5
  // are tolerated. With the radial coefficients at zero the lens leaves the geometry alone, so
  // only the shift of the centre shows.
  settings.setRoot("core.intrinsic-camera-params.x0", "nan");
  settings.setRoot("core.intrinsic-camera-params.y0", " 12.5 ");
  settings.set("post-correction-width", "50");
  IntrinsicCameraParams params;
  params.load(settings.services()->getRootConfig().getSubtree("core.intrinsic-camera-params"));
  EXPECT_TRUE(std::isnan(params.x0));
  EXPECT_EQ(params.y0, 12.5);
  FrameNormalizer fn(true);
  ASSERT_EQ(fn.init(settings.services(), params), 0);
  cv::Mat frame = RandomFrame(40, 24);
  const DizImg header = Header(frame);
  ASSERT_EQ(fn.pushFrame(&header, 1), 0);
  // The getter gives the resolved value after the push: the middle of the 50 columns is 25. The
  // given y0 stays, as the corrected height equals the frame's 24 rows.
  EXPECT_EQ(fn.getIntrinsicCameraParams().x0, 25.0);
  EXPECT_EQ(fn.getIntrinsicCameraParams().y0, 12.5);
  // The centre moved by (50 - 40) / 2 = 5: the frame sits in columns 5 .. 44.
  EXPECT_TRUE(SameMat(MatOf(fn.getCorrectedFrame())(cv::Rect(5, 0, 40, 24)), frame));
}

TEST(FrameNormalizer, IntrinsicParametersAreMandatory) {
  Settings settings;
  settings.setRoot("core.intrinsic-camera-params.radial-alpha", "0");
  IntrinsicCameraParams params;
  // Only radial-alpha is set at this point, so load meets an absent key and throws instead of
  // assuming a default.
  EXPECT_THROW(params.load(settings.services()->getRootConfig().getSubtree("core.intrinsic-camera-params")),
               mxprops::PropsError);
  settings.setRoot("core.intrinsic-camera-params.radial-alpha", "nano");
  EXPECT_THROW(params.load(settings.services()->getRootConfig().getSubtree("core.intrinsic-camera-params")),
               mxprops::PropsError);
}

TEST(FrameNormalizer, ZeroFocalLengthShowsOnlyTheBackground) {
  Settings settings;
  settings.set("bg-pixel", "9");
  IntrinsicCameraParams params = NoDistortion(30, 20);
  params.f = 0;
  FrameNormalizer fn;
  ASSERT_EQ(fn.init(settings.services(), params), 0);
  cv::Mat frame = RandomFrame(30, 20);
  const DizImg header = Header(frame);
  ASSERT_EQ(fn.pushFrame(&header, 1), 0);
  // With a focal length of zero no corrected pixel finds a source, yet init and push both succeed
  // and the output is filled with bg-pixel.
  EXPECT_EQ(cv::countNonZero(MatOf(fn.getCorrectedFrame()) != 9), 0);
  int cx = 0, cy = 0;
  // The inverse direction agrees: a frame pixel that is shown nowhere maps to (-1, -1) with status
  // 0.
  ASSERT_EQ(fn.originalToCorrected(4, 4, cx, cy), 0);
  EXPECT_EQ(cx, -1);
  EXPECT_EQ(cy, -1);
}

TEST(FrameNormalizer, PrescaleEnlargesTheTopLeftPart) {
  Settings settings;
  settings.set("prescale-x", "2.0").set("prescale-y", "2.0");
  cv::Mat frame = RandomFrame(640, 480);
  Normalizer n(settings, frame.cols, frame.rows, true);
  const DizImg header = Header(frame);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  cv::Mat enlarged;
  // The output keeps the frame's size, so a factor of 2 leaves room for 640 / 2 by 480 / 2 source
  // pixels. Each of them is repeated, not interpolated: output columns 0 and 1 both show source
  // column 0.
  cv::resize(frame(cv::Rect(0, 0, 320, 240)), enlarged, frame.size(), 0, 0, cv::INTER_NEAREST);
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), enlarged));
}

TEST(FrameNormalizer, ProjectiveMatrixAndObsoleteRotationSettings) {
  struct Case {
    const char* name;
    // A null pointer leaves the setting as Settings provides it, which differs from setting an
    // empty text.
    const char* matrix;
    const char* rotation;
    bool matrixError, rotationError, warped;
  };
  const Case cases[] = {
      {"eight numbers", "1 0 0 0 1 0 0 0", nullptr, true, false, false},
      {"empty text", "", nullptr, false, false, false},
      {"nine numbers shift by one column", "1 0 1 0 1 0 0 0 1", nullptr, false, false, true},
      {"rotation 0 only logs", nullptr, "0", false, true, false},
      {"rotation -1 is silent", nullptr, "-1", false, false, false},
  };
  cv::Mat frame = RandomFrame(24, 16);
  const DizImg header = Header(frame);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fn_test::RecorderScope log;
    Settings settings;
    if (c.matrix) settings.set("projective-matrix", c.matrix);
    if (c.rotation) settings.set("rotation", c.rotation);
    Normalizer n(settings, frame.cols, frame.rows);
    // Neither a matrix of the wrong length nor the obsolete rotation makes init fail; both are
    // logged as errors and the frame goes through unchanged.
    ASSERT_EQ(n.status, 0);
    ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
    EXPECT_EQ(log.recorder->logged(mxlog::ERROR, "Failed to parse projective-matrix. Projective transform canceled"),
              c.matrixError);
    EXPECT_EQ(log.recorder->logged(mxlog::ERROR, "'rotation' property is obsolete; use 'rotate-by' and 'vflip'"),
              c.rotationError);
    const cv::Mat out = MatOf(n.fn.getCorrectedFrame());
    if (c.warped) {
      // The nine numbers are the rows of a 3x3 matrix with a 1 in the x translation, and it leads
      // from corrected to source coordinates: output column 0 shows frame column 1. Output column
      // 23 would need column 24 of a 24-column frame, so it shows the background.
      EXPECT_TRUE(SameMat(out(cv::Rect(0, 0, 23, 16)), frame(cv::Rect(1, 0, 23, 16))));
      EXPECT_EQ(cv::countNonZero(out.col(23) != 125), 0);
    } else {
      EXPECT_TRUE(SameMat(out, frame));
    }
  }
}

TEST(FrameNormalizer, BackgroundPixelSettings) {
  struct Case {
    const char* name;
    const char* bgPixel;
    const char* lower;
    const char* upper;
    // Without a usable bg-pixel the value is the middle of the two camera-controller levels, cut
    // to an integer and clamped to a byte: (99 + 102) / 2 = 100, (400 + 500) / 2 = 450 becomes
    // 255, (-400 + 10) / 2 = -195 becomes 0. A bg-pixel outside the byte range is not clamped but
    // dropped in favour of that middle.
    int expected;
  };
  const Case cases[] = {
      {"camera-controller defaults", nullptr, nullptr, nullptr, 125},
      {"given", " 17 ", nullptr, nullptr, 17},
      {"300 falls back", "300", nullptr, nullptr, 125},
      {"text falls back", "grey", nullptr, nullptr, 125},
      {"negative falls back", "-3", nullptr, nullptr, 125},
      {"other camera-controller levels", nullptr, "99", "102", 100},
      {"levels beyond a byte are clamped", nullptr, "400", "500", 255},
      {"negative levels are clamped", nullptr, "-400", "10", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    if (c.bgPixel) settings.set("bg-pixel", c.bgPixel);
    if (c.lower) settings.setRoot("core.camera-controller.SUK_WEAK_LOWER_VAL", c.lower);
    if (c.upper) settings.setRoot("core.camera-controller.SUK_WEAK_UPPER_VAL", c.upper);
    // Two rows more than the frame's 10 give one background row at the top and one at the bottom,
    // so row 0 of the output can be read as pure background.
    settings.set("post-correction-height", "12");
    Normalizer n(settings, 8, 10);
    ASSERT_EQ(n.status, 0);
    EXPECT_EQ(n.fn.getBgPixel(), c.expected);
    cv::Mat frame = RandomFrame(8, 10);
    const DizImg header = Header(frame);
    ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
    EXPECT_EQ(MatOf(n.fn.getCorrectedFrame()).at<uint8_t>(0, 3), c.expected);
  }
}

TEST(FrameNormalizer, MalformedSettingsLeaveInit) {
  struct Case {
    const char* key;
    const char* value;
  };
  // The whole text has to be a number of the expected kind: "2,0" and "1e3" begin with valid
  // digits and are still rejected. Unlike a bad bg-pixel or projective-matrix, which fall back,
  // these values make init throw. The obsolete rotation is parsed as well.
  const Case cases[] = {{"rotate-by", "one"},          {"prescale-x", "2,0"},
                        {"post-correction-width", "wide"}, {"post-correction-height", "1e3"},
                        {"radial-distortion-stable-radius-factor", "x"}, {"rotation", "-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Settings settings;
    settings.set(c.key, c.value);
    FrameNormalizer fn;
    EXPECT_THROW(fn.init(settings.services(), NoDistortion(8, 8)), mxprops::PropsError);
  }
  Settings missing;
  // An absent key throws just as a malformed one does.
  missing.erase("brightness-distorsion-enabled");
  FrameNormalizer fn;
  EXPECT_THROW(fn.init(missing.services(), NoDistortion(8, 8)), mxprops::PropsError);
}

TEST(FrameNormalizer, EnhancerSettings) {
  cv::Mat frame = tro_test::CameraLikeFrame(160, 120);
  const DizImg header = Header(frame);
  {
    Settings off;
    // With the enhancer switched off its settings are not parsed, so even this text must not
    // disturb init.
    off.set("lce-morph-wing", "not a number");
    Normalizer n(off, frame.cols, frame.rows);
    ASSERT_EQ(n.status, 0);
    // Nothing consulted the averaging wing: a read leaves an unset record behind.
    for (const std::string& key : off.consultedKeys()) EXPECT_NE(key, "lce-aver-wing");
  }
  Settings on;
  on.set("use-LCE", "true");
  Normalizer n(on, frame.cols, frame.rows, true);
  ASSERT_EQ(n.status, 0);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  ruvo::LocalContrastEnhancer expected;
  // The reference enhancer gets the values the normaliser is expected to use when only use-LCE is
  // changed; if the defaults in the settings change, these arguments must follow.
  expected.init(50, 50, 20, 20);
  ASSERT_EQ(expected.pushFrame(&header), 0);
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), MatOf(expected.getValue())));
  // The frame part carries the corrected frame, not the enhancer's output.
  EXPECT_TRUE(SameMat(MatOf(*n.fn.getBrightDistortCorrectedPFrame()), frame));

  Settings negative;
  // init accepts the negative wing; the refusal comes only with the first push, as -4.
  negative.set("use-LCE", "1").set("lce-morph-wing", "-2");
  Normalizer bad(negative, frame.cols, frame.rows, true);
  ASSERT_EQ(bad.status, 0);
  EXPECT_EQ(bad.fn.pushFrame(&header, 1), -4);
}

TEST(FrameNormalizer, BrightnessStretch) {
  Settings settings;
  settings.set("brightness-distorsion-enabled", "true");
  // A single row with each byte value once, so the column index is also the input grey level.
  cv::Mat frame(1, 256, CV_8UC1);
  for (int v = 0; v < 256; ++v) frame.at<uint8_t>(0, v) = static_cast<uint8_t>(v);
  Normalizer n(settings, frame.cols, frame.rows);
  const DizImg header = Header(frame);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  const cv::Mat stretched = MatOf(n.fn.getBrightDistortCorrectedFrame());
  // The stretch goes to an image of its own; getCorrectedFrame keeps the unstretched pixels.
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), frame));
  EXPECT_EQ(stretched.at<uint8_t>(0, 0), 0);
  // 233 is the first level that saturates: 255 / 219 * 233 - 16 is about 255.3, while 232 gives
  // about 254.1.
  for (int v = 233; v < 256; ++v) EXPECT_EQ(stretched.at<uint8_t>(0, v), 255) << v;
  for (int v = 1; v < 233; ++v) {
    // At the dark end the line is cut at zero: 13 gives about 15.1 - 16 and becomes 0, 14 gives
    // about 0.3. The tolerance of one level leaves the rounding open.
    const double exact = std::max(0.0, 255.0 / 219.0 * v - 16);
    EXPECT_NEAR(stretched.at<uint8_t>(0, v), exact, 1.0) << v;
  }
  EXPECT_TRUE(SameMat(MatOf(*n.fn.getBrightDistortCorrectedPFrame()), stretched));
}

TEST(FrameNormalizer, PointMappings) {
  Settings settings;
  cv::Mat frame = RandomFrame(20, 10);
  const DizImg header = Header(frame);
  Normalizer n(settings, frame.cols, frame.rows);
  // Marker values that reveal whether a call wrote to its outputs.
  int x = 42, y = 43;
  // Until a layout has been prepared, here by the first push, both mappings answer -4.
  EXPECT_EQ(n.fn.correctedToOriginal(1, 1, x, y), -4);
  EXPECT_EQ(n.fn.originalToCorrected(1, 1, x, y), -4);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  struct Case {
    int x, y, status, outX, outY;
  };
  // Columns 20 and rows 10 are one past the end of the 20x10 frame. For points outside, the status
  // is -1 and the outputs must still hold 42 and 43. The identity layout lets both directions
  // share one table of cases.
  for (const Case& c : {Case{3, 4, 0, 3, 4}, Case{-1, 0, -1, 42, 43}, Case{20, 0, -1, 42, 43}, Case{0, 10, -1, 42, 43}}) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
    x = 42, y = 43;
    EXPECT_EQ(n.fn.correctedToOriginal(c.x, c.y, x, y), c.status);
    EXPECT_EQ(x, c.outX);
    EXPECT_EQ(y, c.outY);
    x = 42, y = 43;
    EXPECT_EQ(n.fn.originalToCorrected(c.x, c.y, x, y), c.status);
    EXPECT_EQ(x, c.outX);
    EXPECT_EQ(y, c.outY);
  }
  // Skipping the inverse map costs only originalToCorrected, which keeps answering -4 after a
  // successful push; the other direction works as before.
  Normalizer skipping(settings, frame.cols, frame.rows, true);
  ASSERT_EQ(skipping.fn.pushFrame(&header, 1), 0);
  EXPECT_EQ(skipping.fn.originalToCorrected(1, 1, x, y), -4);
  EXPECT_EQ(skipping.fn.correctedToOriginal(1, 1, x, y), 0);
}

TEST(FrameNormalizer, SecondInitIsRefused) {
  fn_test::RecorderScope log;
  Settings settings;
  Normalizer n(settings, 8, 8);
  ASSERT_EQ(n.status, 0);
  // Changed after the first init, so a turned frame at the end would show that a refused init had
  // still taken settings over.
  settings.set("rotate-by", "1");
  EXPECT_EQ(n.fn.init(settings.services(), NoDistortion(8, 8)), -4);
  EXPECT_TRUE(log.recorder->logged(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  // The overload that takes ready parameters is guarded in the same way as the one that reads
  // settings.
  EXPECT_EQ(n.fn.init(settings.services(), FrameNormalizerParams{}, NoDistortion(8, 8), false), -4);
  cv::Mat frame = RandomFrame(8, 8);
  const DizImg header = Header(frame);
  ASSERT_EQ(n.fn.pushFrame(&header, 1), 0);
  // An 8x8 frame keeps its size when turned, so only the comparison of pixels can tell that no
  // turn took place.
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), frame));  // still no turn
}

TEST(FrameNormalizer, FramesOfAnotherKindThanTheFirstAreRefused) {
  Settings settings;
  cv::Mat first = RandomFrame(16, 12), wider = RandomFrame(17, 12), colour = RandomFrame(16, 12, CV_8UC3, 1);
  // A value inside [0, 1], so this would be a valid first frame; it is refused only because the
  // first one had byte elements.
  cv::Mat real(12, 16, CV_32FC1, cv::Scalar(0.5));
  Normalizer n(settings, 16, 12);
  const DizImg h1 = Header(first), h2 = Header(wider), h3 = Header(colour), h4 = Header(real);
  ASSERT_EQ(n.fn.pushFrame(&h1, 1), 0);
  // The first frame fixes width, channel count and element type. A mismatch is -1, not the -4
  // given for a kind that is unsupported from the start.
  for (const DizImg* other : {&h2, &h3, &h4}) EXPECT_EQ(n.fn.pushFrame(other, 2), -1);
  // A refused push leaves the last good result in place, both the part with its number and the
  // corrected pixels.
  EXPECT_EQ(n.fn.getBrightDistortCorrectedPFrame()->getFrameNo(), 1);
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), first));
  // Another stride is fine: the frame is copied before the remap.
  cv::Mat gapped = tro_test::Gapped(12, 16, CV_8UC1, 5);
  // The size and type already match, so copyTo writes into the existing rows and the gaps between
  // them remain; a reallocation would lose the stride under test.
  first.copyTo(gapped);
  const DizImg h5 = Header(gapped);
  EXPECT_EQ(n.fn.pushFrame(&h5, 3), 0);
  EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), first));
  EXPECT_EQ(n.fn.pushFrame(nullptr, 4), -1);
}

TEST(FrameNormalizer, FailedPreparationsFreeWhatTheyMadeAndAreRetried) {
  // An empty corrected frame cannot be turned: the preparation fails after the working frame and
  // the first maps were made. Run under LeakSanitizer, two attempts show that nothing is kept.
  fn_test::RecorderScope log;
  Settings settings;
  settings.set("post-correction-width", "0").set("rotate-by", "1");
  cv::Mat frame = RandomFrame(16, 12);
  const DizImg header = Header(frame);
  Normalizer n(settings, 16, 12);
  ASSERT_EQ(n.status, 0);
  EXPECT_EQ(n.fn.pushFrame(&header, 1), -4);
  // The second attempt must fail for itself: were the layout marked as prepared after the first
  // failure, this push would run on incomplete maps.
  EXPECT_EQ(n.fn.pushFrame(&header, 2), -4);
  EXPECT_TRUE(log.recorder->logged(mxlog::CRITICAL, "RotateDizImageBy90(&correctionMap, &preRotMap, rotateBy)"));
  int x = 0, y = 0;
  // After a failed preparation the mappings answer as if no frame had been pushed.
  EXPECT_EQ(n.fn.correctedToOriginal(0, 0, x, y), -4);
  EXPECT_FALSE(n.fn.getBrightDistortCorrectedPFrame());
}

TEST(FrameNormalizer, ZeroAndHugeCorrectedSizes) {
  // Huge here means rows too long to describe: refused before any memory is asked for.
  struct Case {
    const char* width;
    const char* height;
  };
  for (const Case& c : {Case{"0", "0"}, Case{"-5", "12"}, Case{"2147483647", "16"}, Case{"2147483647", "2147483647"}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    Settings settings;
    settings.set("post-correction-width", c.width).set("post-correction-height", c.height);
    cv::Mat frame = RandomFrame(16, 12);
    const cv::Mat before = frame.clone();
    const DizImg header = Header(frame);
    Normalizer n(settings, 16, 12, true);
    // Impossible sizes pass init and are refused at the push, where the layout is made.
    ASSERT_EQ(n.status, 0);
    // Only the sign is checked, so the test does not depend on which step refuses a given size.
    EXPECT_LT(n.fn.pushFrame(&header, 1), 0);
    EXPECT_TRUE(SameMat(frame, before));
  }
}

// The frame part takes the output's pixels over: the next push must write into other pixels,
// whether the frame goes straight to the output (identity) or through the table, with and
// without the stretch.
TEST(FrameNormalizer, FramePartsKeepTheirPixelsOverLaterPushes) {
  struct Case {
    const char* name;
    // With neither flip nor stretch the frame can go straight to the output; the flip forces the
    // way through the table.
    bool vflip, stretch;
  };
  for (const Case& c : {Case{"identity", false, false}, Case{"identity, stretched", false, true},
                        Case{"flipped", true, false}, Case{"flipped, stretched", true, true}}) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.set("vflip", c.vflip ? "true" : "false").set("brightness-distorsion-enabled", c.stretch ? "1" : "0");
    const cv::Mat first = RandomFrame(45, 21, CV_8UC1, 1), second = RandomFrame(45, 21, CV_8UC1, 2);
    Normalizer n(settings, first.cols, first.rows);
    ASSERT_EQ(n.status, 0);
    const DizImg firstHeader = Header(first), secondHeader = Header(second);
    ASSERT_EQ(n.fn.pushFrame(&firstHeader, 1), 0);
    const tbf::PFramePart firstPart = n.fn.getBrightDistortCorrectedPFrame();
    ASSERT_TRUE(firstPart);
    // Has to be a copy made before the second push: a view of the part would change along with it
    // and hide an overwrite.
    const cv::Mat firstPixels = MatOf(*firstPart).clone();
    EXPECT_TRUE(SameMat(MatOf(n.fn.getBrightDistortCorrectedFrame()), firstPixels));
    const auto corrected = [&](const cv::Mat& frame) {
      cv::Mat flipped;
      if (!c.vflip) return frame;
      // Flip code 0 reverses the order of the rows, which is what vflip stands for.
      cv::flip(frame, flipped, 0);
      return flipped;
    };
    EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), corrected(first)));
    ASSERT_EQ(n.fn.pushFrame(&secondHeader, 2), 0);
    EXPECT_TRUE(SameMat(MatOf(*firstPart), firstPixels));
    const tbf::PFramePart secondPart = n.fn.getBrightDistortCorrectedPFrame();
    ASSERT_TRUE(secondPart);
    EXPECT_EQ(secondPart->getFrameNo(), 2);
    EXPECT_TRUE(SameMat(MatOf(n.fn.getBrightDistortCorrectedFrame()), MatOf(*secondPart)));
    EXPECT_TRUE(SameMat(MatOf(n.fn.getCorrectedFrame()), corrected(second)));
    // With the stretch on, the part is compared above only with the stretched output; its exact
    // values are the subject of BrightnessStretch.
    if (!c.stretch) {
      EXPECT_TRUE(SameMat(MatOf(*secondPart), corrected(second)));
    }
  }
}

// Frame parts pushed as parts give what their pixels pushed as a frame give, frame by frame, also
// where the part itself becomes the corrected one; no push writes into the pixels of a part that
// was pushed or published before, whichever way the next frame comes.
TEST(FrameNormalizer, FramePartsGiveWhatTheirPixelsGive) {
  struct Case {
    const char* name;
    bool vflip, stretch;
    int type;
    int partFrameNo;  // the pushed part's own number; -1: the number it is pushed with
    bool sharesPart;  // after the first frame, which prepares, the corrected part shows the pushed pixels
  };
  // The pushed parts have the channels of their frames (compared as one-channel rows).
  const auto pixelsOf = [](const DizImg* image) {
    // Builds the matrix with the part's own channel count and row stride, then copies it, so the
    // result does not depend on the part's lifetime.
    return cv::Mat(image->height, image->width, CV_8UC(image->channels), image->data, static_cast<size_t>(image->stride))
        .clone();
  };
  for (const Case& c : {Case{"identity", false, false, CV_8UC1, -1, true},
                        Case{"identity, part of another number", false, false, CV_8UC1, 99, false},
                        Case{"identity, stretched", false, true, CV_8UC1, -1, false},
                        Case{"identity, three channels", false, false, CV_8UC3, -1, false},
                        Case{"flipped", true, false, CV_8UC1, -1, false}}) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.set("vflip", c.vflip ? "true" : "false").set("brightness-distorsion-enabled", c.stretch ? "1" : "0");
    // Two normalisers with the same settings get the same pixels, one mostly as parts and one as
    // plain frames; the second serves as the reference for each comparison below.
    Normalizer byPart(settings, 45, 21), byFrame(settings, 45, 21);
    ASSERT_EQ(byPart.status, 0);
    ASSERT_EQ(byFrame.status, 0);
    std::vector<tbf::PFramePart> pushed, published;
    std::vector<cv::Mat> pushedPixels, publishedPixels;
    // Parts, a plain frame in between, parts again.
    for (int frameNo = 1; frameNo <= 5; ++frameNo) {
      SCOPED_TRACE(frameNo);
      const cv::Mat frame = RandomFrame(45, 21, c.type, static_cast<uint64_t>(frameNo));
      const DizImg header = Header(frame);
      // The plain frame in the middle makes the normaliser switch from taken-over parts to its own
      // output and back, where a leftover reference could lead it to write into a published part.
      if (frameNo == 3) {
        ASSERT_EQ(byPart.fn.pushFrame(&header, frameNo), 0);
      } else {
        // In the case with number 99 the pushed part cannot itself be published, since the result
        // must carry the number given to the push.
        const int own = c.partFrameNo < 0 ? frameNo : c.partFrameNo;
        const tbf::PFramePart part = tbf::FramePart::createByCopy(&header, own, ruvo::TRect<int>{0, 0, 45, 21});
        ASSERT_TRUE(part);
        ASSERT_EQ(byPart.fn.pushFrame(part, frameNo), 0);
        pushed.push_back(part);
        pushedPixels.push_back(frame.clone());
        const DizImg* shown = *byPart.fn.getBrightDistortCorrectedPFrame();
        // Equal data pointers mean that the pushed part was passed on without a copy. In the plain
        // identity case this is expected for frames 2, 4 and 5: frame 1 prepares the layout and
        // frame 3 is not a part.
        EXPECT_EQ(shown->data == static_cast<const DizImg*>(*part)->data, c.sharesPart && frameNo > 1);
      }
      ASSERT_EQ(byFrame.fn.pushFrame(&header, frameNo), 0);
      const tbf::PFramePart mine = byPart.fn.getBrightDistortCorrectedPFrame(),
                            expected = byFrame.fn.getBrightDistortCorrectedPFrame();
      ASSERT_TRUE(mine);
      EXPECT_EQ(mine->getFrameNo(), frameNo);
      EXPECT_EQ(mine->getSourceRect(), expected->getSourceRect());
      EXPECT_TRUE(SameMat(MatOf(*mine), MatOf(*expected)));
      EXPECT_TRUE(SameMat(MatOf(byPart.fn.getCorrectedFrame()), MatOf(byFrame.fn.getCorrectedFrame())));
      EXPECT_TRUE(
          SameMat(MatOf(byPart.fn.getBrightDistortCorrectedFrame()), MatOf(byFrame.fn.getBrightDistortCorrectedFrame())));
      published.push_back(mine);
      publishedPixels.push_back(MatOf(*mine).clone());
    }
    // Checked after all five pushes, so that a late write into an early part is caught too.
    // reshape(1) turns a row of 45 three-channel pixels into 135 single bytes for the comparison.
    for (std::size_t i = 0; i < pushed.size(); ++i)
      EXPECT_TRUE(SameMat(pixelsOf(*pushed[i]).reshape(1), pushedPixels[i].reshape(1))) << i;
    // The published parts outlive the pushed ones.
    pushed.clear();
    // The test's own references to the pushed parts are gone by now, so a published part that
    // shares pixels must keep them alive by itself.
    for (std::size_t i = 0; i < published.size(); ++i)
      EXPECT_TRUE(SameMat(MatOf(*published[i]), publishedPixels[i])) << i;
  }
}

TEST(FrameNormalizer, PushesReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts mean nothing under AddressSanitizer";
  // Prescale copies a part of the frame each time, the enhancer works on images of its own.
  Settings settings;
  // The factors differ and do not divide evenly: 160 / 1.5 is about 106.7 columns and 120 / 1.25
  // is 96 rows, so each push works on a smaller part of the frame than the caller hands in.
  settings.set("prescale-x", "1.5").set("prescale-y", "1.25").set("use-LCE", "1").set("lce-morph-wing", "5");
  settings.set("brightness-distorsion-enabled", "1");
  cv::Mat frame = RandomFrame(160, 120);
  const DizImg header = Header(frame);
  Normalizer n(settings, frame.cols, frame.rows, true);
  ASSERT_EQ(n.status, 0);
  int frameNo = 0;
  // After the warm-up the page faults must stay below the number of repeated calls, that is under
  // one per push on average. Image memory newly mapped at each push would exceed that.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { n.fn.pushFrame(&header, frameNo++); }), tro_test::kRepeatedCalls);
}

}  // namespace
