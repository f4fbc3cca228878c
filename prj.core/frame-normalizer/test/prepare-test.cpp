// FrameNormalizer::prepare: the layout made ahead for a known frame size gives the very bytes,
// frame parts and point mappings that a normaliser preparing at its first frame gives; the first
// frame fixes the kind; a first frame of another size prepares for itself; refusals.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frame-normalizer/frame-normalizer.h"
#include "normalizer-test-support.h"

namespace {

using fn_test::Header;
using fn_test::MatOf;
using fn_test::SameMat;
using fn_test::Settings;

struct PrepareCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> settings;
  bool skipInverseMap;
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

// Radial distortion and an off-centre axis, so that the tables are no identity.
IntrinsicCameraParams Distorted(int width, int height) {
  IntrinsicCameraParams p = fn_test::NoDistortion(width, height);
  p.radialAlpha = -0.18;
  p.radialBeta = 0.02;
  p.f = 0.7 * width;
  p.x0 = 0.46 * width;
  p.y0 = 0.54 * height;
  return p;
}

struct Pair {
  explicit Pair(const PrepareCase& c, int width, int height) : ahead(c.skipInverseMap), atFirst(c.skipInverseMap) {
    for (const auto& [key, value] : c.settings) settings.set(key, value);
    statusAhead = ahead.init(settings.services(), Distorted(width, height));
    statusAtFirst = atFirst.init(settings.services(), Distorted(width, height));
  }
  Settings settings;
  FrameNormalizer ahead;
  FrameNormalizer atFirst;
  int statusAhead;
  int statusAtFirst;
};

class PreparedLayout : public testing::TestWithParam<PrepareCase> {};

// Grey, three-channel and real frames through a normaliser prepared ahead and one that prepares
// at its first frame: the same answers, pixels, parts and mappings, frame after frame.
TEST_P(PreparedLayout, GivesWhatTheFirstFramePreparationGives) {
  constexpr int kWidth = 75, kHeight = 53;
  for (const int type : {CV_8UC1, CV_8UC3, CV_32FC1}) {
    SCOPED_TRACE(type);
    Pair n(GetParam(), kWidth, kHeight);
    ASSERT_EQ(n.statusAhead, 0);
    ASSERT_EQ(n.statusAtFirst, 0);
    ASSERT_EQ(n.ahead.prepare(kWidth, kHeight), 0);
    for (int frameNo = 1; frameNo <= 3; ++frameNo) {
      cv::Mat frame = tro_test::RandomBytesMat(kHeight, kWidth, type, static_cast<uint64_t>(frameNo));
      if (type == CV_32FC1) cv::randu(frame, 0.0, 1.0);
      const DizImg header = Header(frame);
      ASSERT_EQ(n.ahead.pushFrame(&header, frameNo), n.atFirst.pushFrame(&header, frameNo));
      EXPECT_TRUE(SameMat(MatOf(n.ahead.getCorrectedFrame()), MatOf(n.atFirst.getCorrectedFrame()))) << frameNo;
      EXPECT_TRUE(SameMat(MatOf(n.ahead.getBrightDistortCorrectedFrame()),
                          MatOf(n.atFirst.getBrightDistortCorrectedFrame())))
          << frameNo;
      const tbf::PFramePart a = n.ahead.getBrightDistortCorrectedPFrame(), b = n.atFirst.getBrightDistortCorrectedPFrame();
      ASSERT_TRUE(a && b);
      EXPECT_EQ(a->getFrameNo(), b->getFrameNo());
      EXPECT_EQ(a->getSourceRect(), b->getSourceRect());
      EXPECT_TRUE(SameMat(MatOf(*a), MatOf(*b)));
    }
    const DizImg* corrected = n.atFirst.getCorrectedFrame();
    for (int y = 0; y < corrected->height; y += 5)
      for (int x = 0; x < corrected->width; x += 3) {
        int ax = 0, ay = 0, bx = 0, by = 0;
        ASSERT_EQ(n.ahead.correctedToOriginal(x, y, ax, ay), n.atFirst.correctedToOriginal(x, y, bx, by));
        ASSERT_EQ(std::make_pair(ax, ay), std::make_pair(bx, by)) << x << "," << y;
      }
    for (int y = 0; y < kHeight; y += 4)
      for (int x = 0; x < kWidth; x += 4) {
        int ax = 0, ay = 0, bx = 0, by = 0;
        ASSERT_EQ(n.ahead.originalToCorrected(x, y, ax, ay), n.atFirst.originalToCorrected(x, y, bx, by));
        ASSERT_EQ(std::make_pair(ax, ay), std::make_pair(bx, by)) << x << "," << y;
      }
  }
}

const PrepareCase kPrepareCases[] = {
    {"Plain", {}, false},
    {"FlipTurn1Wider", {{"vflip", "true"}, {"rotate-by", "1"}, {"post-correction-width", "90"}}, false},
    {"Projective", {{"projective-matrix", "0.9 0.1 4 -0.05 1.1 -3 0.0004 0.0002 1"}}, false},
    {"Prescale", {{"prescale-x", "1.5"}, {"prescale-y", "1.25"}}, false},
    {"Stretch", {{"brightness-distorsion-enabled", "true"}, {"bg-pixel", "31"}}, false},
    {"Enhancer", {{"use-LCE", "true"}, {"lce-morph-wing", "4"}, {"lce-aver-wing", "3"}}, true},
    {"NoInverseMap", {{"rotate-by", "3"}}, true},
};

INSTANTIATE_TEST_SUITE_P(FrameNormalizer, PreparedLayout, testing::ValuesIn(kPrepareCases),
                         [](const testing::TestParamInfo<PrepareCase>& param) { return param.param.name; });

TEST(FrameNormalizerPrepare, TheLayoutExistsBeforeAnyFrame) {
  Settings settings;
  settings.set("post-correction-width", "90").set("brightness-distorsion-enabled", "true");
  FrameNormalizer fn;
  ASSERT_EQ(fn.init(settings.services(), Distorted(64, 40)), 0);
  int x = 0, y = 0;
  EXPECT_EQ(fn.correctedToOriginal(10, 10, x, y), -4);
  ASSERT_EQ(fn.prepare(64, 40), 0);
  EXPECT_EQ(fn.correctedToOriginal(10, 10, x, y), 0);
  EXPECT_EQ(fn.originalToCorrected(10, 10, x, y), 0);
  EXPECT_EQ(fn.getBrightDistortCorrectedFrame()->width, 90);
  EXPECT_EQ(fn.getBrightDistortCorrectedFrame()->height, 40);
  EXPECT_EQ(fn.getCorrectedFrame()->width, 90);
  // No frame has been taken yet.
  EXPECT_FALSE(fn.getBrightDistortCorrectedPFrame());
}

// The first frame logs the raw kind as it always did; the prepared layout is not made again.
TEST(FrameNormalizerPrepare, TheFirstFrameFixesTheKind) {
  fn_test::RecorderScope log;
  Settings settings;
  FrameNormalizer fn;
  ASSERT_EQ(fn.init(settings.services(), Distorted(16, 12)), 0);
  ASSERT_EQ(fn.prepare(16, 12), 0);
  EXPECT_TRUE(log.recorder->logged(mxlog::TRACE, "Corrected frame properties: 16x12"));
  EXPECT_FALSE(log.recorder->logged(mxlog::TRACE, "Raw video properties"));
  const cv::Mat colour = tro_test::RandomBytesMat(12, 16, CV_8UC3, 1), grey = tro_test::RandomBytesMat(12, 16, CV_8UC1, 2);
  const DizImg c = Header(colour), g = Header(grey);
  log.recorder->clear();
  ASSERT_EQ(fn.pushFrame(&c, 1), 0);
  EXPECT_TRUE(log.recorder->logged(mxlog::TRACE, "Raw video properties: 16x12 scalar_type=1 channels=3"));
  EXPECT_TRUE(log.recorder->logged(mxlog::TRACE, "Color dimension correction enabled"));
  EXPECT_FALSE(log.recorder->logged(mxlog::TRACE, "Corrected frame properties"));
  // From now on grey frames are of another kind than the first.
  EXPECT_EQ(fn.pushFrame(&g, 2), -1);
  EXPECT_EQ(fn.getBrightDistortCorrectedPFrame()->getFrameNo(), 1);
}

// A first frame of another size than the prepared one is taken as an unprepared normaliser takes it.
TEST(FrameNormalizerPrepare, AFirstFrameOfAnotherSizePreparesForItself) {
  Settings settings;
  settings.set("vflip", "true");
  FrameNormalizer ahead, atFirst;
  ASSERT_EQ(ahead.init(settings.services(), Distorted(40, 30)), 0);
  ASSERT_EQ(atFirst.init(settings.services(), Distorted(40, 30)), 0);
  ASSERT_EQ(ahead.prepare(40, 30), 0);
  const cv::Mat other = tro_test::RandomBytesMat(31, 40, CV_8UC1, 4), prepared = tro_test::RandomBytesMat(30, 40, CV_8UC1, 5);
  const DizImg o = Header(other), p = Header(prepared);
  ASSERT_EQ(ahead.pushFrame(&o, 1), 0);
  ASSERT_EQ(atFirst.pushFrame(&o, 1), 0);
  EXPECT_EQ(ahead.getCorrectedFrame()->height, 31);
  EXPECT_TRUE(SameMat(MatOf(ahead.getCorrectedFrame()), MatOf(atFirst.getCorrectedFrame())));
  // The first frame's size holds now: the prepared one is refused like any other.
  EXPECT_EQ(ahead.pushFrame(&p, 2), -1);
  EXPECT_EQ(atFirst.pushFrame(&p, 2), -1);
}

// An unknown centre is the middle of the corrected frame: of the first frame's, not of the
// prepared size's.
TEST(FrameNormalizerPrepare, AnUnknownCentreFollowsTheFirstFramesSize) {
  Settings settings;
  IntrinsicCameraParams params = Distorted(40, 30);
  params.x0 = std::numeric_limits<double>::quiet_NaN();
  params.y0 = std::numeric_limits<double>::quiet_NaN();
  FrameNormalizer ahead, atFirst;
  ASSERT_EQ(ahead.init(settings.services(), params), 0);
  ASSERT_EQ(atFirst.init(settings.services(), params), 0);
  ASSERT_EQ(ahead.prepare(40, 30), 0);
  EXPECT_EQ(ahead.getIntrinsicCameraParams().x0, 20.0);
  EXPECT_EQ(ahead.getIntrinsicCameraParams().y0, 15.0);
  const cv::Mat other = tro_test::RandomBytesMat(36, 48, CV_8UC1, 8);
  const DizImg o = Header(other);
  ASSERT_EQ(ahead.pushFrame(&o, 1), 0);
  ASSERT_EQ(atFirst.pushFrame(&o, 1), 0);
  EXPECT_EQ(ahead.getIntrinsicCameraParams().x0, 24.0);
  EXPECT_EQ(ahead.getIntrinsicCameraParams().y0, 18.0);
  EXPECT_TRUE(SameMat(MatOf(ahead.getCorrectedFrame()), MatOf(atFirst.getCorrectedFrame())));
}

TEST(FrameNormalizerPrepare, Refusals) {
  Settings settings;
  const cv::Mat frame = tro_test::RandomBytesMat(12, 16, CV_8UC1, 6);
  const DizImg header = Header(frame);
  {
    FrameNormalizer fn;
    EXPECT_EQ(fn.prepare(16, 12), -4);  // before init
  }
  struct Size {
    int width, height;
  };
  for (const Size s : {Size{0, 12}, Size{16, 0}, Size{-3, 12}}) {
    FrameNormalizer fn;
    ASSERT_EQ(fn.init(settings.services(), Distorted(16, 12)), 0);
    EXPECT_EQ(fn.prepare(s.width, s.height), -1) << s.width << "x" << s.height;
    ASSERT_EQ(fn.pushFrame(&header, 1), 0);  // nothing was kept
  }
  FrameNormalizer fn;
  ASSERT_EQ(fn.init(settings.services(), Distorted(16, 12)), 0);
  ASSERT_EQ(fn.prepare(16, 12), 0);
  EXPECT_EQ(fn.prepare(16, 12), -4);
  ASSERT_EQ(fn.pushFrame(&header, 1), 0);
  EXPECT_EQ(fn.prepare(16, 12), -4);
}

// A preparation that fails keeps nothing (LeakSanitizer sees to it in the sanitizer build) and
// leaves the first frame to try as a normaliser that was never prepared.
TEST(FrameNormalizerPrepare, AFailedPreparationIsLeftToTheFirstFrame) {
  fn_test::RecorderScope log;
  Settings settings;
  settings.set("post-correction-width", "0").set("rotate-by", "1");
  FrameNormalizer fn;
  ASSERT_EQ(fn.init(settings.services(), Distorted(16, 12)), 0);
  EXPECT_EQ(fn.prepare(16, 12), -4);
  EXPECT_TRUE(log.recorder->logged(mxlog::CRITICAL, "RotateDizImageBy90(&correctionMap, &preRotMap, rotateBy)"));
  int x = 0, y = 0;
  EXPECT_EQ(fn.correctedToOriginal(0, 0, x, y), -4);
  log.recorder->clear();
  const cv::Mat frame = tro_test::RandomBytesMat(12, 16, CV_8UC1, 7);
  const DizImg header = Header(frame);
  EXPECT_EQ(fn.pushFrame(&header, 1), -4);
  EXPECT_TRUE(log.recorder->logged(mxlog::TRACE, "Raw video properties: 16x12"));
  EXPECT_TRUE(log.recorder->logged(mxlog::CRITICAL, "RotateDizImageBy90(&correctionMap, &preRotMap, rotateBy)"));
}

}  // namespace
