// The aligned-lines sensor: its zone and refusals, statuses, learning and the visible rule, the
// smoothed count, static point removal, and its gradients, edge points and tracks against OpenCV,
// numpy and a plain reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "cor-detector-test-support.h"
#include "pass-detector/aligned-hor-lines-sensor.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

using cor_detector_test::setShield;
using pass_detector_test::Tree;
using tro::passdetector::AlignedHorLinesSensor;
using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Frames are 300 x 420; with the worked shield (hull 100, 50, 40, 200) and the defaults the zone is
// 121 x 181 at (80, 210).
constexpr int kAlignedFrameW = 300;
constexpr int kAlignedFrameH = 420;

void setAlignedTree(Tree& tree, const KeyValues& own = {}, const KeyValues& root = {}) {
  setShield(tree);
  tree.config().set("core.wheel-roi-y-top", std::string("0"));
  tree.config().set("core.wheel-roi-y-bottom", std::string("400"));
  tree.config().set("core.corrected-frame-width", std::string("300"));
  for (const auto& [k, v] : own) tree.config().set("core.pass-detector.link-detector." + k, v);
  for (const auto& [k, v] : root) tree.config().set(k, v);
}

// Exact geometry: no smoothing, no scaling, and a zone 50 columns wide (116 .. 165), so a thin line
// across it gives two tracks of 50 points.
const KeyValues kExactSettings = {
    {"scale", "1"}, {"hl-gauss-sigma-x", "0"}, {"hl-gauss-sigma-y", "0"}, {"aligned-link-roi-width", "49"}};

std::unique_ptr<AlignedHorLinesSensor> initAligned(Tree& tree, int expect = 0) {
  auto s = std::make_unique<AlignedHorLinesSensor>();
  EXPECT_EQ(s->init(tree.passDetector()->getForSubId("link-detector", "link-detector")), expect);
  return s;
}

// A flat frame with one-row lines of the given brightness across the zone, at frame rows.
cv::Mat linesFrame(const std::vector<std::pair<int, int>>& lines, int base = 80) {
  cv::Mat m(kAlignedFrameH, kAlignedFrameW, CV_8UC1, cv::Scalar(base));
  for (const auto& [y, value] : lines) m(cv::Rect(40, y, 240, 1)).setTo(value);
  return m;
}

struct Flags {
  bool pass = false;
  bool loop = false;
  bool shield = false;
  bool cor = false;
};

int pushAligned(AlignedHorLinesSensor& s, const cv::Mat& m, const Flags& f = {}) {
  const DizImg img = tro_test::WrapMat(m);
  return s.pushFrame(&img, 0, f.pass, f.loop, f.shield, f.cor, 0);
}

template <class T>
cv::Mat matOf(const DizImg* img, int cvType) {
  return cv::Mat(img->height, img->width, cvType, img->data, static_cast<size_t>(img->stride)).clone();
}

TEST(AlignedSensorZone, PlacementAndClipping) {
  struct Case {
    const char* name;
    KeyValues own;
    KeyValues root;
    ruvo::TRect<int> zone;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, {}, {80, 210, 121, 181}},
      {"quantile 0 starts at the shield bottom", {{"shield-bottom-intersect-quantile", "0"}}, {}, {80, 250, 121, 151}},
      {"quantile 1 starts at the shield top", {{"shield-bottom-intersect-quantile", "1"}}, {}, {80, 50, 121, 181}},
      {"never above the wheel region", {{"shield-bottom-intersect-quantile", "1"}}, {{"core.wheel-roi-y-top", "120"}},
       {80, 120, 121, 181}},
      {"product truncated", {{"shield-bottom-intersect-quantile", "0.333"}}, {}, {80, 183, 121, 181}},
      {"shield near the left border",
       {},
       {{"core.shield-controller.shield-top-left-vertex", "10 50"},
        {"core.shield-controller.shield-top-right-vertex", "50 50"},
        {"core.shield-controller.shield-bottom-right-vertex", "50 250"},
        {"core.shield-controller.shield-bottom-left-vertex", "10 250"}},
       {0, 210, 121, 181}},
      {"cut at the last column", {}, {{"core.corrected-frame-width", "150"}}, {80, 210, 70, 181}},
      {"cut at the wheel bottom", {}, {{"core.wheel-roi-y-bottom", "300"}}, {80, 210, 121, 91}},
  };
  for (const Case& c : cases) {
    Tree tree;
    setAlignedTree(tree, c.own, c.root);
    auto s = initAligned(tree);
    EXPECT_EQ(s->getControlZone(), c.zone) << c.name;
    // The zone is unscaled; the track length is scaled: 20 x 0.5.
    EXPECT_EQ(s->getMinEdgeLength(), 10) << c.name;
  }
}

TEST(AlignedSensorZone, RefusedSettingsAndMissingRootKeys) {
  struct Case {
    KeyValues own;
    KeyValues root;
    const char* named;
  };
  const std::vector<Case> cases = {
      {{{"scale", "0"}}, {}, "\"scale\""},
      {{{"scale", "-0.5"}}, {}, "\"scale\""},
      {{{"scale", "0.001"}}, {}, "\"scale\""},
      {{{"edges-count-alpha", "-0.1"}}, {}, "\"edges-count-alpha\""},
      {{{"edges-count-alpha", "1.5"}}, {}, "\"edges-count-alpha\""},
      // The zone's top (210) lies below the wheel region's bottom: a negative height.
      {{}, {{"core.wheel-roi-y-bottom", "150"}}, "has no pixels"},
      {{}, {{"core.corrected-frame-width", "50"}}, "has no pixels"},
  };
  for (const Case& c : cases) {
    Tree tree;
    setAlignedTree(tree, c.own, c.root);
    tro_test::ScopedLogCapture log("AlignedHorLinesSensor");
    auto s = initAligned(tree, -31);
    EXPECT_TRUE(log.contains(mxlog::ERROR, c.named)) << c.named;
    EXPECT_EQ(pushAligned(*s, linesFrame({})), -31);
  }
  for (const char* key : {"core.wheel-roi-y-top", "core.wheel-roi-y-bottom", "core.corrected-frame-width",
                          "core.shield-controller.shield-top-right-vertex"}) {
    Tree tree;
    setAlignedTree(tree, {}, {{key, "x"}});
    AlignedHorLinesSensor s;
    EXPECT_THROW(s.init(tree.passDetector()->getForSubId("link-detector", "link-detector")), mxprops::PropsError)
        << key;
  }
  // With the boundary values the settings are accepted.
  Tree tree;
  setAlignedTree(tree, {{"edges-count-alpha", "1"}});
  initAligned(tree, 0);
  Tree zero;
  setAlignedTree(zero, {{"edges-count-alpha", "0"}});
  initAligned(zero, 0);
}

TEST(AlignedSensorStatus, BeforeInitSecondInitAndOtherFrames) {
  Tree tree;
  setAlignedTree(tree, kExactSettings);
  {
    AlignedHorLinesSensor fresh;
    tro_test::ScopedLogCapture log("AlignedHorLinesSensor");
    EXPECT_EQ(pushAligned(fresh, linesFrame({})), -31);
    EXPECT_TRUE(log.records().empty());
  }
  auto s = initAligned(tree);
  {
    tro_test::ScopedLogCapture log("AlignedHorLinesSensor");
    EXPECT_EQ(s->init(tree.passDetector()->getForSubId("link-detector", "link-detector")), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "tbf::AbstractSubsystem::init(ss)"));
  }
  const cv::Mat colour(kAlignedFrameH, kAlignedFrameW, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat wide(kAlignedFrameH, kAlignedFrameW, CV_16UC1, cv::Scalar(7));
  const cv::Mat small(300, 150, CV_8UC1, cv::Scalar(7));
  tro_test::ScopedLogCapture log("AlignedHorLinesSensor");
  EXPECT_EQ(pushAligned(*s, colour), -4);
  EXPECT_EQ(pushAligned(*s, wide), -4);
  EXPECT_EQ(s->pushFrame(nullptr, 0, false, false, false, false, 0), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL).size(), 3u);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "checkFrame(frame)"));
  // A frame smaller than the zone fails at the view; the memory learnt nothing from any of them.
  EXPECT_EQ(pushAligned(*s, small), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "GetDizImageRegion"));
  EXPECT_EQ(s->getBgMemoryLength(), 0);
  ASSERT_EQ(pushAligned(*s, linesFrame({{300, 200}})), 0);
  EXPECT_EQ(s->getBgMemoryLength(), 1);
  EXPECT_EQ(s->getEdgesCount(), 100);
}

TEST(AlignedSensorLearning, VisibleOnlyAfterEnoughQuietFramesAndPassIgnored) {
  // Returns (visible, smoothed count, memory length) per frame.
  auto run = [](bool passFlag) {
    Tree tree;
    setAlignedTree(tree, kExactSettings);
    auto s = initAligned(tree);
    std::vector<std::tuple<bool, int, int>> out;
    const cv::Mat line = linesFrame({{300, 200}});
    const cv::Mat empty = linesFrame({});
    // Lines under a loop, a covered shield or a correlation object are not learnt.
    for (const Flags f : {Flags{passFlag, true, false, false}, Flags{passFlag, false, true, false},
                          Flags{passFlag, false, false, true}}) {
      EXPECT_EQ(pushAligned(*s, line, f), 0);
      out.emplace_back(s->isLinkVisible(), s->getSmoothedEdgesCount(), s->getBgMemoryLength());
    }
    for (int i = 0; i < 7; ++i) {
      // Quiet frames of the empty lane, then a line under the correlation flag after 5 and 6 of them.
      if (i == 5 || i == 6) {
        EXPECT_EQ(pushAligned(*s, line, Flags{passFlag, false, false, true}), 0);
      } else {
        EXPECT_EQ(pushAligned(*s, empty, Flags{passFlag, false, false, false}), 0);
      }
      out.emplace_back(s->isLinkVisible(), s->getSmoothedEdgesCount(), s->getBgMemoryLength());
    }
    return out;
  };
  const auto quiet = run(false);
  EXPECT_EQ(quiet, run(true));
  const std::vector<std::tuple<bool, int, int>> expected = {
      {false, 70, 0}, {false, 91, 0}, {false, 97, 0},  // counted but not trusted: nothing learnt
      {false, 29, 1}, {false, 9, 2},  {false, 3, 3},  {false, 1, 4}, {false, 0, 5},
      // Memory 5 is not more than 5: still not visible.
      {false, 70, 5}, {false, 91, 5}};
  ASSERT_EQ(quiet.size(), expected.size());
  EXPECT_EQ(quiet, expected);

  Tree tree;
  setAlignedTree(tree, kExactSettings);
  auto s = initAligned(tree);
  for (int i = 0; i < 6; ++i) ASSERT_EQ(pushAligned(*s, linesFrame({})), 0);
  ASSERT_EQ(pushAligned(*s, linesFrame({{300, 200}}), Flags{false, true, false, false}), 0);
  EXPECT_TRUE(s->isLinkVisible());
  // reset: down at once; the next frame clears the memory, so learning starts again.
  s->reset();
  EXPECT_FALSE(s->isLinkVisible());
  ASSERT_EQ(pushAligned(*s, linesFrame({{300, 200}}), Flags{false, true, false, false}), 0);
  EXPECT_FALSE(s->isLinkVisible());
  EXPECT_EQ(s->getBgMemoryLength(), 0);
  EXPECT_EQ(s->getSmoothedEdgesCount(), 91);  // the smoothed count survives the reset
}

TEST(AlignedSensorLearning, SmoothedCountRunsUpToTheSteadyCount) {
  Tree tree;
  setAlignedTree(tree, kExactSettings);
  auto s = initAligned(tree);
  std::vector<int> smoothed;
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(pushAligned(*s, linesFrame({{300, 200}}), Flags{false, false, true, false}), 0);
    ASSERT_EQ(s->getEdgesCount(), 100);
    smoothed.push_back(s->getSmoothedEdgesCount());
  }
  EXPECT_EQ(smoothed, (std::vector<int>{70, 91, 97, 99, 100, 100}));
}

TEST(AlignedSensorStatic, LearntPointsRemovedUnlessTheirDirectionDiffers) {
  struct Case {
    const char* name;
    KeyValues extra;
    int lineValue;  // the line of the test frame; the learnt one is bright (200)
    int count;
  };
  const std::vector<Case> cases = {
      {"learnt line removed", {}, 200, 0},
      {"negative angle threshold removes nothing", {{"angle-untolerance-threshold", "-1"}}, 200, 100},
      {"score below the threshold", {{"bg-mask-value-threshold", "1000"}}, 200, 100},
      {"opposite direction is new", {}, 20, 100},
  };
  for (const Case& c : cases) {
    Tree tree;
    KeyValues settings = kExactSettings;
    settings.insert(settings.end(), c.extra.begin(), c.extra.end());
    setAlignedTree(tree, settings);
    auto s = initAligned(tree);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(pushAligned(*s, linesFrame({{300, 200}})), 0);
    ASSERT_EQ(pushAligned(*s, linesFrame({{300, c.lineValue}}), Flags{false, true, false, false}), 0);
    EXPECT_EQ(s->getEdgesCount(), c.count) << c.name;
    const cv::Mat mask = matOf<uint8_t>(s->getMask(), CV_8UC1);
    EXPECT_EQ(cv::countNonZero(mask), 100) << c.name;  // the points are found; removal is later
  }
}

TEST(AlignedSensorTracks, NonPositiveMinimumLengthKeepsEveryPixel) {
  for (const char* length : {"0", "-3", "2"}) {
    Tree tree;
    setAlignedTree(tree, {{"min-track-length", length}});
    auto s = initAligned(tree);
    ASSERT_EQ(pushAligned(*s, cor_detector_test::texture(kAlignedFrameH, kAlignedFrameW, 91)), 0);
    const cv::Mat tracks = matOf<uint8_t>(s->getTracks(), CV_8UC1);
    const int all = tracks.rows * tracks.cols;
    // The transposed zone: 181 x 0.5 columns, 121 x 0.5 rows.
    EXPECT_EQ(tracks.size(), cv::Size(90, 60));
    if (std::string(length) == "2") {  // 2 x 0.5: tracks of one point
      EXPECT_EQ(s->getEdgesCount(), cv::countNonZero(matOf<uint8_t>(s->getFilteredMask(), CV_8UC1)));
      EXPECT_LT(s->getEdgesCount(), all);
    } else {
      EXPECT_EQ(s->getEdgesCount(), all) << length;
    }
  }
}

// The plain reference of the track rule: labels row by row, a point joins the track of its only
// accepted neighbour above. Counts the points that had two or three accepted neighbours.
cv::Mat referenceTracks(const cv::Mat& mask, const cv::Mat& mod, const cv::Mat& dir, int minLength, float sTol,
                        float aTol, int* forks) {
  cv::Mat labels(mask.size(), CV_32S, cv::Scalar(0));
  std::vector<int> lengths{0};
  for (int r = 0; r < mask.rows; ++r)
    for (int c = 0; c < mask.cols; ++c) {
      if (!mask.at<uint8_t>(r, c)) continue;
      std::vector<int> accepted;
      for (int p = c - 1; r > 0 && p <= c + 1; ++p) {
        if (p < 0 || p >= mask.cols || !mask.at<uint8_t>(r - 1, p)) continue;
        const float da = tro::passdetector::wrapAngle(dir.at<float>(r, c) - dir.at<float>(r - 1, p));
        const bool aOk = aTol < 0 || std::fabs(da) <= aTol;
        const bool sOk = sTol < 0 || std::fabs(mod.at<float>(r, c) - mod.at<float>(r - 1, p)) <= sTol;
        if (aOk && sOk) accepted.push_back(labels.at<int>(r - 1, p));
      }
      if (accepted.size() > 1) ++*forks;
      if (accepted.size() == 1) {
        labels.at<int>(r, c) = accepted[0];
        ++lengths[static_cast<size_t>(accepted[0])];
      } else {
        labels.at<int>(r, c) = static_cast<int>(lengths.size());
        lengths.push_back(1);
      }
    }
  cv::Mat out(mask.size(), CV_8U, cv::Scalar(0));
  for (int r = 0; r < mask.rows; ++r)
    for (int c = 0; c < mask.cols; ++c)
      if (lengths[static_cast<size_t>(labels.at<int>(r, c))] >= minLength) out.at<uint8_t>(r, c) = 1;
  return out;
}

TEST(AlignedSensorCrossCheck, GradientsEdgePointsAndTracksAgainstReferences) {
  struct Case {
    KeyValues settings;
    float sTol;
    float aTol;
  };
  const std::vector<Case> cases = {
      {{{"scale", "1"}, {"hl-gauss-sigma-x", "0"}, {"hl-gauss-sigma-y", "0"}, {"min-track-length", "4"},
        {"aligned-link-roi-width", "49"}}, 0.1f,
       static_cast<float>(M_PI / 8)},
      {{{"min-track-length", "6"}, {"edge-strengh-tolerance", "-1"}}, -1.0f, static_cast<float>(M_PI / 8)},
      {{{"min-track-length", "6"}, {"edge-angle-tolerance", "-1"}, {"edge-strengh-tolerance", "0.3"}}, 0.3f, -1.0f},
  };
  tro_test::TempDir dir;
  std::ostringstream pairs;
  std::vector<float> ours;
  int totalForks = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Tree tree;
    setAlignedTree(tree, c.settings);
    auto s = initAligned(tree);
    cv::Mat frame = cor_detector_test::texture(kAlignedFrameH, kAlignedFrameW, 300 + i, 60, 160);
    for (int y = 230; y < 380; y += 17) frame(cv::Rect(40, y, 240, 2)).setTo(static_cast<int>(20 + 11 * y % 220));
    ASSERT_EQ(pushAligned(*s, frame), 0);
    const cv::Mat dx = matOf<float>(s->getDx(), CV_32FC1);
    const cv::Mat dy = matOf<float>(s->getDy(), CV_32FC1);
    const cv::Mat mod = matOf<float>(s->getGradientModule(), CV_32FC1);
    const cv::Mat dirs = matOf<float>(s->getGradientDirection(), CV_32FC1);
    const cv::Mat mask = matOf<uint8_t>(s->getMask(), CV_8UC1);
    if (i == 0) {
      // Unscaled and unsmoothed: the derivatives are central differences of the transposed zone / 255
      // with the edge pixel repeated.
      cv::Mat zone, f, padded;
      cv::transpose(frame(cv::Rect(116, 210, 50, 181)), zone);
      zone.convertTo(f, CV_32F, 1.0 / 255);
      cv::copyMakeBorder(f, padded, 1, 1, 1, 1, cv::BORDER_REPLICATE);
      const cv::Mat refDx = padded(cv::Rect(2, 1, f.cols, f.rows)) - padded(cv::Rect(0, 1, f.cols, f.rows));
      const cv::Mat refDy = padded(cv::Rect(1, 2, f.cols, f.rows)) - padded(cv::Rect(1, 0, f.cols, f.rows));
      EXPECT_LT(cv::norm(dx, refDx, cv::NORM_INF), 1e-6);
      EXPECT_LT(cv::norm(dy, refDy, cv::NORM_INF), 1e-6);
    }
    cv::Mat refMod;
    cv::magnitude(dx, dy, refMod);
    EXPECT_LE(cv::norm(mod, refMod, cv::NORM_INF), 2.5e-7) << i;  // one ulp of values up to 2
    // Edge points: strict extrema along the rows, at least the threshold.
    cv::Mat refMask(dx.size(), CV_8U, cv::Scalar(0));
    for (int r = 0; r < dx.rows; ++r)
      for (int col = 1; col + 1 < dx.cols; ++col) {
        const float v = dx.at<float>(r, col);
        const float l = v - dx.at<float>(r, col - 1), rr = v - dx.at<float>(r, col + 1);
        if (std::fabs(v) >= 0.01f && ((l > 0 && rr > 0) || (l < 0 && rr < 0))) refMask.at<uint8_t>(r, col) = 1;
      }
    EXPECT_EQ(cv::countNonZero(mask != refMask), 0) << i;
    ASSERT_GT(cv::countNonZero(mask), 100);
    // Before the memory is trusted every point is kept.
    EXPECT_EQ(cv::countNonZero(matOf<uint8_t>(s->getFilteredMask(), CV_8UC1) != mask), 0);
    const cv::Mat refTracks = referenceTracks(mask, mod, dirs, s->getMinEdgeLength(), c.sTol, c.aTol, &totalForks);
    EXPECT_EQ(cv::countNonZero(matOf<uint8_t>(s->getTracks(), CV_8UC1) != refTracks), 0) << i;
    EXPECT_EQ(s->getEdgesCount(), cv::countNonZero(refTracks));
    EXPECT_GT(s->getEdgesCount(), 0);
    for (int r = 0; r < mask.rows; ++r)
      for (int col = 0; col < mask.cols; ++col)
        if (mask.at<uint8_t>(r, col)) {
          char text[64];
          std::snprintf(text, sizeof text, "%.9g %.9g\n", static_cast<double>(dx.at<float>(r, col)),
                        static_cast<double>(dy.at<float>(r, col)));
          pairs << text;
          ours.push_back(dirs.at<float>(r, col));
        }
  }
  // Forks occurred, and they cut tracks in the reference as in the sensor.
  EXPECT_GT(totalForks, 0);
  const std::string input = (dir.path() / "pairs.txt").string();
  std::ofstream(input) << pairs.str();
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"/usr/bin/python3", "-c",
       "import sys, numpy as np\n"
       "a = np.loadtxt(sys.argv[1], dtype=np.float32, ndmin=2).astype(np.float64)\n"
       "for v in np.arctan2(a[:, 0], a[:, 1]).astype(np.float32): print(repr(float(v)))\n",
       input});
  if (run.exitStatus != 0) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  std::istringstream theirs(run.out);
  std::size_t k = 0;
  for (double v = 0; theirs >> v; ++k) {
    ASSERT_LT(k, ours.size());
    const float t = static_cast<float>(v);
    EXPECT_LE(std::fabs(ours[k] - t), std::fabs(std::nextafter(t, 10.0f) - t)) << k;
  }
  EXPECT_EQ(k, ours.size());
}

// A sensor whose work images were made ahead and one that makes them at its first frame: the same
// answers, counts and images frame after frame (smoothed by default and on the exact geometry),
// learning, then a reset; the prepared one made its images once, before any frame.
TEST(AlignedSensorPrepare, PreparedAheadGivesWhatTheFirstFrameGives) {
  for (const KeyValues& settings : {KeyValues{}, kExactSettings}) {
    SCOPED_TRACE(settings.size());
    Tree tree;
    setAlignedTree(tree, settings);
    auto ahead = initAligned(tree);
    auto atFirst = initAligned(tree);
    ASSERT_EQ(ahead->prepare(), 0);
    EXPECT_EQ(ahead->getFrameSetUps(), 1);
    EXPECT_EQ(atFirst->getFrameSetUps(), 0);
    // Nothing to show before a frame, prepared or not.
    EXPECT_EQ(ahead->getMask(), nullptr);
    EXPECT_EQ(ahead->getMemoryScore(), nullptr);
    const std::vector<std::pair<cv::Mat, Flags>> frames = {
        {linesFrame({}), {}},
        {linesFrame({{300, 200}}), {}},
        {linesFrame({{300, 200}, {320, 30}}), Flags{false, false, true, false}},
        {linesFrame({}), {}},
        {linesFrame({{290, 180}}), Flags{true, true, false, false}},
        {linesFrame({{300, 200}}), {}},
        {linesFrame({}), {}},
        {linesFrame({{310, 150}}), Flags{false, false, false, true}}};
    for (int round = 0; round < 2; ++round) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        for (std::size_t k = 0; k < frames.size(); ++k) {
          SCOPED_TRACE(k);
          ASSERT_EQ(pushAligned(*ahead, frames[k].first, frames[k].second), 0);
          ASSERT_EQ(pushAligned(*atFirst, frames[k].first, frames[k].second), 0);
          EXPECT_EQ(ahead->isLinkVisible(), atFirst->isLinkVisible());
          EXPECT_EQ(ahead->getEdgesCount(), atFirst->getEdgesCount());
          EXPECT_EQ(ahead->getSmoothedEdgesCount(), atFirst->getSmoothedEdgesCount());
          EXPECT_EQ(ahead->getBgMemoryLength(), atFirst->getBgMemoryLength());
          for (const auto& [a, b] : {std::pair{ahead->getTracks(), atFirst->getTracks()},
                                     std::pair{ahead->getFilteredMask(), atFirst->getFilteredMask()}}) {
            ASSERT_TRUE(a != nullptr && b != nullptr);
            EXPECT_EQ(cv::norm(matOf<std::uint8_t>(a, CV_8UC1), matOf<std::uint8_t>(b, CV_8UC1), cv::NORM_INF), 0.0);
          }
          for (const auto& [a, b] : {std::pair{ahead->getMemoryScore(), atFirst->getMemoryScore()},
                                     std::pair{ahead->getMemoryDirection(), atFirst->getMemoryDirection()},
                                     std::pair{ahead->getGradientModule(), atFirst->getGradientModule()}}) {
            ASSERT_TRUE(a != nullptr && b != nullptr);
            EXPECT_EQ(cv::norm(matOf<float>(a, CV_32FC1), matOf<float>(b, CV_32FC1), cv::NORM_INF), 0.0);
          }
        }
      }
      ahead->reset();
      atFirst->reset();
    }
    EXPECT_EQ(ahead->getFrameSetUps(), 1);
    EXPECT_EQ(atFirst->getFrameSetUps(), 1);
  }
}

// prepare before init is refused.
TEST(AlignedSensorPrepare, BeforeInit) {
  AlignedHorLinesSensor fresh;
  EXPECT_EQ(fresh.prepare(), -31);
  EXPECT_EQ(fresh.getFrameSetUps(), 0);
}

}  // namespace
