// The frame scaler and the Canny edge detector: settings, sizes, copies, refusals and their log
// lines, the edge image against the operator called directly, pixel-area scaling of kit frames
// against OpenCV, and the stopwatches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgprc/canny.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/lane-kit.h"
#include "test-support/log-capture.h"
#include "wheel-detectors/canny-edge-detector.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-test-support.h"

namespace {

using wd_test::headerOf;
using wd_test::matOf;
using wd_test::Settings;

constexpr const char* kGuardLogger = "guarded-call";

// The same seed gives the same bytes on each run. The upper bound 256 is exclusive, so all values
// from 0 to 255 occur. Width comes first here, whereas cv::Mat takes rows first.
cv::Mat randomBytes(int width, int height, int channels, int seed) {
  cv::Mat m(height, width, CV_MAKETYPE(CV_8U, channels));
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

TEST(FrameScaler, SettingsSizesAndRefusals) {
  struct Case {
    const char* scale;  // null: unset
    int initStatus;
    double factor;
    const char* log;  // the CRITICAL line, or null
  };
  // Zero and negative scales convert but are refused: the inner -1 goes to the log and init
  // returns -4. The factor in those two rows is not checked. Text that is no finite number counts
  // as unset and gives 1.0 without a log line.
  const Case cases[] = {
      {"0.5", 0, 0.5, nullptr},
      {"1.0", 0, 1.0, nullptr},
      {nullptr, 0, 1.0, nullptr},
      {"0", -4, 1.0, "QEL_LOGGED_GUARDED_CALL(scaler.init(scale)) => -1"},
      {"-1", -4, 1.0, "QEL_LOGGED_GUARDED_CALL(scaler.init(scale)) => -1"},
      // Texts that do not convert leave the default.
      {"nan", 0, 1.0, nullptr},
      {"inf", 0, 1.0, nullptr},
      {"1e999", 0, 1.0, nullptr},
      {"0.5x", 0, 1.0, nullptr},
  };
  // The odd height 301 makes half of it 150.5, which shows that sizes round half up to 151 and are
  // not cut to 150.
  const cv::Mat roi = randomBytes(1200, 301, 1, 3);
  const DizImg roiHeader = headerOf(roi);
  for (const Case& c : cases) {
    const std::string label = c.scale ? c.scale : "(unset)";
    Settings settings;
    // A null scale leaves the key out entirely, which tests the default and not an empty value.
    if (c.scale) settings.set("core.wheels-frame-scaler.scale", c.scale);
    tro_test::ScopedLogCapture log(kGuardLogger);
    FrameScaler scaler;
    EXPECT_EQ(scaler.init(settings.services("wheels-frame-scaler")), c.initStatus) << label;
    const auto critical = log.messages(mxlog::CRITICAL);
    if (c.log) {
      ASSERT_EQ(critical.size(), 1u) << label;
      EXPECT_EQ(critical[0], c.log) << label;
      // A scaler whose init failed is not given any frames.
      continue;
    }
    EXPECT_TRUE(critical.empty()) << label;
    EXPECT_EQ(scaler.factor(), c.factor) << label;
    ASSERT_EQ(scaler.pushFrame(&roiHeader), 0) << label;
    const DizImg* out = scaler.result();
    if (c.factor == 0.5) {
      EXPECT_EQ(out->width, 600) << label;
      EXPECT_EQ(out->height, 151) << label;  // trunc(150.5 + 0.5)
    } else {
      // 1.0 copies byte for byte.
      EXPECT_EQ(cv::norm(matOf(out), roi, cv::NORM_INF), 0) << label;
    }
  }
}

TEST(FrameScaler, FirstFrameFixesTheSizeAndInitRunsOnce) {
  Settings settings;
  settings.set("core.wheels-frame-scaler.scale", "0.5");
  FrameScaler scaler;
  ASSERT_EQ(scaler.init(settings.services("wheels-frame-scaler")), 0);
  {
    tro_test::ScopedLogCapture log(kGuardLogger);
    EXPECT_EQ(scaler.init(settings.services("wheels-frame-scaler")), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  }
  // The refused null frame does not fix the size; the first real frame after it is still accepted.
  EXPECT_EQ(scaler.pushFrame(nullptr), -1);
  // One frame differs from the first only in height and the other only in width, so each dimension
  // is shown to be checked by itself.
  const cv::Mat first = randomBytes(100, 60, 1, 4), other = randomBytes(100, 62, 1, 5), wider = randomBytes(102, 60, 1, 6);
  const DizImg firstHeader = headerOf(first), otherHeader = headerOf(other), widerHeader = headerOf(wider);
  ASSERT_EQ(scaler.pushFrame(&firstHeader), 0);
  const cv::Mat kept = matOf(scaler.result());
  EXPECT_EQ(scaler.pushFrame(&otherHeader), -1);
  EXPECT_EQ(scaler.pushFrame(&widerHeader), -1);
  // A refused frame leaves the last result.
  EXPECT_EQ(cv::norm(matOf(scaler.result()), kept, cv::NORM_INF), 0);
  // Different content at the original size is accepted after two refusals, so a refused frame
  // neither blocks the scaler nor changes the size it expects.
  const cv::Mat again = randomBytes(100, 60, 1, 7);
  const DizImg againHeader = headerOf(again);
  EXPECT_EQ(scaler.pushFrame(&againHeader), 0);
  EXPECT_EQ(scaler.result()->width, 50);
  EXPECT_EQ(scaler.result()->height, 30);
}

TEST(CannyEdgeDetector, SettingsEdgeImageAndRefusals) {
  struct Case {
    const char* label;
    const char* sigma;
    const char* hiThr;
    double expectSigma, expectHi;
  };
  // Only sigma and the high threshold are varied. The low threshold and the minimum gradient are
  // left unset and must stay 0 in every case.
  const Case cases[] = {{"defaults", nullptr, nullptr, 3.0, 0.04}, {"set", "1.5", "0.1", 1.5, 0.1},
                        {"unconverted", "x", "nan", 3.0, 0.04}};
  // Blurring softens the noise, and the bright ring adds strong edges. Size (0, 0) lets OpenCV
  // derive the kernel from the sigma of 2.
  const cv::Mat frame = [] {
    cv::Mat m = randomBytes(160, 90, 1, 8);
    cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
    cv::circle(m, cv::Point(80, 45), 30, cv::Scalar(250), 6);
    return m;
  }();
  const DizImg frameHeader = headerOf(frame);
  for (const Case& c : cases) {
    Settings settings;
    if (c.sigma) settings.set("core.canny.sigma", c.sigma);
    if (c.hiThr) settings.set("core.canny.hi-thr", c.hiThr);
    CannyEdgeDetector canny;
    ASSERT_EQ(canny.init(settings.services("canny")), 0) << c.label;
    EXPECT_EQ(canny.getSigma(), c.expectSigma) << c.label;
    EXPECT_EQ(canny.getLoThr(), 0.0) << c.label;
    EXPECT_EQ(canny.getHiThr(), c.expectHi) << c.label;
    EXPECT_EQ(canny.getMinGrad(), 0.0) << c.label;
    ASSERT_EQ(canny.pushFrame(&frameHeader), 0) << c.label;
    const cv::Mat edges = matOf(canny.edges());
    cv::Mat direct(frame.size(), CV_8UC1);
    DizImg directHeader = headerOf(direct);
    // The operator gets the expected numbers, not the detector's getters, so a setting that is
    // read but not passed on would make the two images differ.
    ASSERT_EQ(GetImageEdgesCanny(&directHeader, &frameHeader, c.expectSigma, 0.0, c.expectHi, 0.0), 0);
    EXPECT_EQ(cv::norm(edges, direct, cv::NORM_INF), 0) << c.label;
    EXPECT_EQ(cv::countNonZero((edges != 0) & (edges != 255)), 0) << c.label;
    // Two blank images would also be equal, so this makes sure that there are edges to compare.
    EXPECT_GT(cv::countNonZero(edges), 100) << c.label;
  }
}

TEST(CannyEdgeDetector, NullThreeChannelAndSecondInit) {
  Settings settings;
  CannyEdgeDetector canny;
  ASSERT_EQ(canny.init(settings.services("canny")), 0);
  EXPECT_EQ(canny.pushFrame(nullptr), -1);
  EXPECT_EQ(canny.initFrames(nullptr), -1);
  const cv::Mat colour = randomBytes(40, 30, 3, 9);
  const DizImg colourHeader = headerOf(colour);
  tro_test::ScopedLogCapture log(kGuardLogger);
  // The operator takes no three-channel image. Its refusal is logged, and pushFrame returns -4.
  EXPECT_EQ(canny.pushFrame(&colourHeader), -4);
  const auto critical = log.messages(mxlog::CRITICAL);
  ASSERT_EQ(critical.size(), 1u);
  // rfind with position 0 tests that the line starts with this text. The operator's own status
  // after the arrow is left open.
  EXPECT_EQ(critical[0].rfind("QEL_LOGGED_GUARDED_CALL(GetImageEdgesCanny(filteredFrame, frame, sigma, loThr, hiThr, minGrad)) => ", 0), 0u)
      << critical[0];
  // The edge image exists from the first frame on: a second allocation is refused.
  EXPECT_EQ(canny.initFrames(&colourHeader), -4);
  EXPECT_EQ(canny.init(settings.services("canny")), -4);
}

// The image library's reduction along one axis: every source line goes whole to the destination
// line that holds its centre (a centre on a boundary to the later one), means rounded half up.
cv::Mat wholePixelReduction(const cv::Mat& src, int dstRows) {
  // dstRows must not exceed src.rows. Otherwise some output line holds no source centre, and count
  // is still 0 at the division below.
  cv::Mat out(dstRows, src.cols, CV_8UC1);
  for (int r = 0; r < dstRows; ++r) {
    for (int x = 0; x < src.cols; ++x) {
      long sum = 0, count = 0;
      for (int i = 0; i < src.rows; ++i)
        if ((2L * i + 1) * dstRows / (2L * src.rows) == r) {
          sum += src.at<std::uint8_t>(i, x);
          ++count;
        }
      // Adding half the count before dividing rounds half up: a sum of 3 over 2 lines gives (6 +
      // 2) / 4 = 2.
      out.at<std::uint8_t>(r, x) = static_cast<std::uint8_t>((2 * sum + count) / (2 * count));
    }
  }
  return out;
}

// Rows are reduced and rounded first, then the columns by way of a transpose. The order matters
// because of the rounding in between: a block with 0, 1 above 0, 0 gives column means 0 and 1 and
// then 1, while a single rounding of its mean 0.25 gives 0.
cv::Mat wholePixelScale(const cv::Mat& src, cv::Size size) {
  const cv::Mat rows = wholePixelReduction(src, size.height);
  return wholePixelReduction(rows.t(), size.width).t();
}

TEST(FrameScaler, KitRoiMatchesOpenCvInterArea) {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(21, 60);
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "car", 0, {{1, 14}}));
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "truck", 0, {{1, -16}}));
  tro_test::LaneKit kit(scene);
  // Both edges come from the kit's own settings. If either key were absent its edge would stay 0,
  // and the height check after the loop is there to catch an unusable band.
  int top = 0, bottom = 0;
  for (const auto& [key, value] : lane_scene::wheelSettings(kit.world())) {
    if (key == "core.wheel-roi-y-top") top = std::stoi(value);
    if (key == "core.wheel-roi-y-bottom") bottom = std::stoi(value);
  }
  ASSERT_GT(bottom - top, 40);
  // 0.5 divides into whole pixels, while 0.4 makes 2.5 source pixels per output pixel and so tests
  // how the split ones are assigned.
  for (const char* scale : {"0.5", "0.4"}) {
    Settings settings;
    settings.set("core.wheels-frame-scaler.scale", scale);
    FrameScaler scaler;
    ASSERT_EQ(scaler.init(settings.services("wheels-frame-scaler")), 0);
    double largestOpenCvGap = 0;
    for (int k = 0; k < scene.frames; k += 7) {
      const cv::Mat frame = kit.frame(k);
      ASSERT_FALSE(frame.empty());
      // rowRange is a view into the frame's pixels, not a copy, so the frame has to stay alive
      // until the scaler has taken the header.
      const cv::Mat roi = frame.rowRange(top, bottom);
      const DizImg roiHeader = headerOf(roi);
      ASSERT_EQ(scaler.pushFrame(&roiHeader), 0);
      const cv::Mat ours = matOf(scaler.result());
      cv::Mat theirs;
      cv::resize(roi, theirs, ours.size(), 0, 0, cv::INTER_AREA);
      const double gap = cv::norm(ours, theirs, cv::NORM_INF);
      largestOpenCvGap = std::max(largestOpenCvGap, gap);
      // At 0.5 every destination pixel covers whole source pixels; the library rounds the row
      // means before the column means, OpenCV rounds once, so they part by one grey level at most.
      if (std::string(scale) == "0.5") {
        EXPECT_LE(gap, 1) << "frame " << k;
      }
      // At other factors the library assigns whole source pixels where OpenCV weighs fractions.
      EXPECT_EQ(cv::norm(ours, wholePixelScale(roi, ours.size()), cv::NORM_INF), 0) << "scale " << scale << " frame " << k;
    }
    // The gap to OpenCV is bounded only at 0.5. For 0.4 it is just printed, and the exact
    // comparison with wholePixelScale decides.
    std::printf("scale %s: largest difference to cv::resize(INTER_AREA) %.0f grey levels\n", scale, largestOpenCvGap);
  }
}

TEST(FrameScaler, StopwatchesRegisteredAndCounting) {
  // The counters are shared by the whole process, so the test compares increases and not totals.
  const wd_test::StopwatchRow scalerBefore = wd_test::stopwatchRow("gsw_FrameScaler");
  const wd_test::StopwatchRow cannyBefore = wd_test::stopwatchRow("gsw_CannyEdgeDetector");
  EXPECT_TRUE(wd_test::endsWith(scalerBefore.file, "prj.core/wheel-detectors/src/frame-scaler.cpp")) << scalerBefore.file;
  EXPECT_EQ(scalerBefore.comment, "FrameScaler::pushFrame");
  EXPECT_TRUE(wd_test::endsWith(cannyBefore.file, "prj.core/wheel-detectors/src/canny-edge-detector.cpp")) << cannyBefore.file;
  EXPECT_EQ(cannyBefore.comment, "CannyEdgeDetector");
  Settings settings;
  FrameScaler scaler;
  CannyEdgeDetector canny;
  ASSERT_EQ(scaler.init(settings.services("wheels-frame-scaler")), 0);
  ASSERT_EQ(canny.init(settings.services("canny")), 0);
  const cv::Mat frame = randomBytes(64, 48, 1, 10);
  const DizImg header = headerOf(frame);
  // The scaler has no scale set and passes frames on at factor 1.0. Its result feeds the edge
  // detector, so each round must add one activation to both stopwatches.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(scaler.pushFrame(&header), 0);
    ASSERT_EQ(canny.pushFrame(scaler.result()), 0);
  }
  EXPECT_EQ(wd_test::stopwatchRow("gsw_FrameScaler").activations, scalerBefore.activations + 3);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations, cannyBefore.activations + 3);
}

}  // namespace
