// The link detector: statuses and refusals, the zone from the shield, the hysteresis, reset, the
// background rule replayed in double precision, static-edge removal by the dilation wing, and the
// component count against OpenCV.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cor-detector-test-support.h"
#include "pass-detector/link-detector.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"

namespace {

using cor_detector_test::setShield;
using pass_detector_test::Tree;
using tro::passdetector::LinkDetector;

// Frames are 200 wide, 300 high; with the worked shield (hull 100, 50, 40, 200) and these
// settings the zone is 40 x 20 at (100, 220).
constexpr int kLinkFrameW = 200;
constexpr int kLinkFrameH = 300;
const ruvo::TRect<int> kLinkZone{100, 220, 40, 20};

void setLinkSettings(Tree& tree, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  setShield(tree);
  const std::vector<std::pair<std::string, std::string>> base = {
      {"roi-width", "40"},          {"roi-height", "20"},           {"pos-x0", "0"},
      {"pos-y0", "30"},             {"frame-scale-rate", "1"},      {"edge-thresh", "0.1"}, {"gauss-sigma-x", "2"}, {"gauss-sigma-y", "2"},
      {"edge-min-length-ratio", "0.5"}, {"y-dilation-wing", "1"},   {"bg-accumulation-alpha", "0.2"},
      {"bg-updating-beta", "0.5"},  {"in-thresh", "0"},             {"out-thresh", "0"}};
  for (const auto& [k, v] : base) tree.config().set("core.pass-detector.link-detector." + k, v);
  for (const auto& [k, v] : extra) tree.config().set("core.pass-detector.link-detector." + k, v);
}

tbf::PSubsystemServices linkServices(const Tree& tree) {
  return tree.passDetector()->getForSubId("link-detector", "link-detector");
}

// A flat frame with bright horizontal bars across the zone: each bar is (first row, rows) in zone
// rows; its top and bottom are two horizontal edges.
cv::Mat barsFrame(const std::vector<std::pair<int, int>>& bars, int base = 80, int bright = 200) {
  cv::Mat m(kLinkFrameH, kLinkFrameW, CV_8UC1, cv::Scalar(base));
  for (const auto& [row, rows] : bars)
    m(cv::Rect(kLinkZone.x - 5, kLinkZone.y + row, kLinkZone.width + 10, rows)).setTo(bright);
  return m;
}

int pushLink(LinkDetector& d, const cv::Mat& m, int frameNo, bool pass) {
  const DizImg img = tro_test::WrapMat(m);
  return d.pushFrame(&img, frameNo, pass, false, false, false, 0);
}

cv::Mat floatImage(const tbf::PImage& image) {
  const DizImg* img = *image;
  return cv::Mat(img->height, img->width, CV_32FC1, img->data, static_cast<size_t>(img->stride)).clone();
}

// The count the detector should report: 8-connected pieces of the clean edges, the outermost rows
// and columns not labelled.
int opencvComponents(const tbf::PImage& clean) {
  cv::Mat edges;
  floatImage(clean).convertTo(edges, CV_8U, 255.0);
  edges.row(0).setTo(0);
  edges.row(edges.rows - 1).setTo(0);
  edges.col(0).setTo(0);
  edges.col(edges.cols - 1).setTo(0);
  cv::Mat labels;
  return cv::connectedComponents(edges, labels, 8, CV_32S) - 1;
}

std::unique_ptr<LinkDetector> initLink(Tree& tree, int expect = 0) {
  auto d = std::make_unique<LinkDetector>();
  EXPECT_EQ(d->init(linkServices(tree)), expect);
  return d;
}

TEST(LinkDetectorStatus, ZoneWithoutPixelsAnswersZeroAndKeepsNothing) {
  for (const char* key : {"roi-width", "roi-height"}) {
    Tree tree;
    setLinkSettings(tree, {{key, "0"}});
    auto d = initLink(tree);
    for (int f = 0; f < 3; ++f) EXPECT_EQ(pushLink(*d, barsFrame({{5, 4}}), f, false), 0) << key;
    EXPECT_FALSE(d->isLinkVisible());
    EXPECT_FALSE(d->getLinkZoneFrame());
    EXPECT_FALSE(d->getCleanEdges());
    EXPECT_FALSE(d->getLinkZoneBackground());
  }
}

TEST(LinkDetectorStatus, ZoneReachingTheLastColumnOrRowIsRefusedEachFrame) {
  struct Case {
    const char* posX0;
    const char* posY0;
    int expect;
  };
  // x + width = 200 (refused), 199 (accepted); y + height = 300 (refused), 299 (accepted).
  const std::vector<Case> cases = {{"-60", "30", -31}, {"-59", "30", 0}, {"0", "-30", -31}, {"0", "-29", 0}, {"101", "30", -31}};
  for (const Case& c : cases) {
    Tree tree;
    setLinkSettings(tree, {{"pos-x0", c.posX0}, {"pos-y0", c.posY0}});
    auto d = initLink(tree);
    tro_test::ScopedLogCapture log("LinkDetector");
    for (int f = 0; f < 3; ++f) EXPECT_EQ(pushLink(*d, barsFrame({}), f, false), c.expect) << c.posX0 << " " << c.posY0;
    const auto lines = log.messages(mxlog::CRITICAL);
    EXPECT_EQ(lines.size(), c.expect == 0 ? 0u : 3u);
    if (c.expect != 0) {
      const ruvo::TRect<int> z = d->getControlZone();
      EXPECT_EQ(lines[0], "Invalid ROI: link-zone (frame 200x300, roi 40x20 at " + std::to_string(z.x) + "," +
                              std::to_string(z.y) + ")");
    }
  }
}

TEST(LinkDetectorStatus, OtherFramesAndCallsBeforeInit) {
  Tree tree;
  setLinkSettings(tree);
  LinkDetector fresh;
  EXPECT_EQ(pushLink(fresh, barsFrame({}), 0, false), -31);
  auto d = initLink(tree);
  const cv::Mat colour(kLinkFrameH, kLinkFrameW, CV_8UC3, cv::Scalar(1, 2, 3));
  const cv::Mat wide(kLinkFrameH, kLinkFrameW, CV_16UC1, cv::Scalar(7));
  EXPECT_EQ(pushLink(*d, colour, 0, false), -1);
  EXPECT_EQ(pushLink(*d, wide, 1, false), -1);
  EXPECT_LT(d->pushFrame(nullptr, 2, false, false, false, false, 0), 0);
  EXPECT_FALSE(d->getLinkZoneFrame());
  EXPECT_FALSE(d->getLinkZoneBackground());
  // Nothing was started: the next good frame is the background.
  ASSERT_EQ(pushLink(*d, barsFrame({{5, 4}}), 3, false), 0);
  EXPECT_TRUE(cv::norm(floatImage(d->getLinkZoneBackground()), floatImage(d->getLinkZoneFrame()), cv::NORM_INF) == 0);
}

TEST(LinkDetectorInit, SecondInitAndBadSettingsAreRefused) {
  {
    Tree tree;
    setLinkSettings(tree);
    auto d = initLink(tree);
    tro_test::ScopedLogCapture log("LinkDetector");
    EXPECT_EQ(d->init(linkServices(tree)), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "tbf::AbstractSubsystem::init(ss)"));
  }
  struct Bad {
    const char* key;
    const char* value;
  };
  for (const Bad& b : std::vector<Bad>{{"frame-scale-rate", "0"},
                                       {"frame-scale-rate", "-1"},
                                       {"frame-scale-rate", "nan"},
                                       {"frame-scale-rate", "0.04"},
                                       {"y-dilation-wing", "-1"}}) {
    Tree tree;
    setLinkSettings(tree, {{b.key, b.value}});
    tro_test::ScopedLogCapture log("LinkDetector");
    auto d = initLink(tree, -31);
    EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + b.key + "\"")) << b.key << "=" << b.value;
    EXPECT_EQ(pushLink(*d, barsFrame({}), 0, false), -31);
  }
  // Without a zone the scale is never used.
  Tree tree;
  setLinkSettings(tree, {{"roi-width", "0"}, {"frame-scale-rate", "0"}});
  initLink(tree, 0);
}

TEST(LinkDetectorInit, ZoneFromTheCurrentShieldRectangleWhenItIsOne) {
  struct Case {
    const char* current;
    ruvo::TRect<int> zone;
  };
  const std::vector<Case> cases = {
      {nullptr, {100, 220, 40, 20}},
      {"10 20 30", {100, 220, 40, 20}},
      {"10 20 30 40 50", {100, 220, 40, 20}},
      {"10 20 30 x", {100, 220, 40, 20}},
      {"10 20 30 40", {10, 30, 40, 20}},
      {" 5 6 7 100 ", {5, 76, 40, 20}},
  };
  for (const Case& c : cases) {
    Tree tree;
    setLinkSettings(tree);
    if (c.current != nullptr) tree.data().set("vp.shield-controller.current-shield-rect", std::string(c.current));
    auto d = initLink(tree);
    EXPECT_EQ(d->getControlZone(), c.zone) << (c.current ? c.current : "unset");
  }
  // No current rectangle and an unreadable vertex: the tree's error leaves init.
  Tree tree;
  setLinkSettings(tree);
  tree.config().set("core.shield-controller.shield-bottom-left-vertex", std::string("left"));
  LinkDetector d;
  EXPECT_THROW(d.init(linkServices(tree)), mxprops::PropsError);
}

TEST(LinkDetectorDecision, InTwoOutZeroHysteresisAndItsLines) {
  Tree tree;
  setLinkSettings(tree, {{"in-thresh", "2"}, {"out-thresh", "0"}});
  auto d = initLink(tree);
  tro_test::ScopedLogCapture log("LinkDetector");
  // The empty scene is learnt; the vehicle frames come with pass set, so it stays the background.
  ASSERT_EQ(pushLink(*d, barsFrame({}), 0, false), 0);
  // Bars separated by 3 rows or more give two edges each.
  const std::vector<std::vector<std::pair<int, int>>> frames = {
      {{6, 3}}, {{5, 3}, {13, 3}}, {{6, 3}}, {}, {{6, 3}}, {}};
  const std::vector<bool> expected = {false, true, true, false, false, false};
  std::vector<int> counts;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(pushLink(*d, barsFrame(frames[i]), static_cast<int>(i) + 1, true), 0);
    counts.push_back(d->getEdgeComponentsCount());
    EXPECT_EQ(counts.back(), opencvComponents(d->getCleanEdges())) << i;
    EXPECT_EQ(d->isLinkVisible(), expected[i]) << "frame " << i + 1 << " count " << counts.back();
  }
  EXPECT_EQ(counts, (std::vector<int>{2, 4, 2, 0, 2, 0}));
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"Link visible at 2", "Link NOT visible at 4"}));
}

TEST(LinkDetectorDecision, FirstFrameAfterResetIsQuietAndIsTheBackground) {
  Tree tree;
  setLinkSettings(tree);
  auto d = initLink(tree);
  ASSERT_EQ(pushLink(*d, barsFrame({}), 0, false), 0);
  ASSERT_EQ(pushLink(*d, barsFrame({{4, 3}}), 1, true), 0);
  ASSERT_TRUE(d->isLinkVisible());
  tro_test::ScopedLogCapture log("LinkDetector");
  d->reset();
  EXPECT_FALSE(d->isLinkVisible());
  EXPECT_FALSE(d->getLinkZoneFrame());
  EXPECT_FALSE(d->getLinkZoneBackground());
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"reset"}));
  // A frame with edges the old background did not have: still not visible, and it is the background.
  ASSERT_EQ(pushLink(*d, barsFrame({{10, 3}}), 2, true), 0);
  EXPECT_FALSE(d->isLinkVisible());
  EXPECT_EQ(d->getEdgeComponentsCount(), 0);
  EXPECT_EQ(cv::norm(floatImage(d->getLinkZoneBackground()), floatImage(d->getLinkZoneFrame()), cv::NORM_INF), 0.0);
  EXPECT_EQ(log.messages(mxlog::DEBUG).size(), 1u);
  // From then on the ordinary decision: the same frame is background, nothing new.
  ASSERT_EQ(pushLink(*d, barsFrame({{10, 3}}), 3, true), 0);
  EXPECT_FALSE(d->isLinkVisible());
  ASSERT_EQ(pushLink(*d, barsFrame({}), 4, true), 0);
  EXPECT_EQ(d->getEdgeComponentsCount(), opencvComponents(d->getCleanEdges()));
}

TEST(LinkDetectorBackground, DoubleReplayOfTheBlendsAndPassFramesLeaveIt) {
  Tree tree;
  setLinkSettings(tree, {{"bg-accumulation-alpha", "0.05"}, {"bg-updating-beta", "0.3"},
                         {"bg-updating-beta-object", "0.1"}});
  auto d = initLink(tree);
  const double alpha = 0.05, beta = 0.3, betaObject = 0.1;
  cv::Mat model;
  double w = 1.0;
  for (int f = 0; f < 30; ++f) {
    cv::Mat frame = cor_detector_test::texture(kLinkFrameH, kLinkFrameW, 740 + f);
    const bool pass = f >= 10 && f < 18;
    ASSERT_EQ(pushLink(*d, frame, f, pass), 0);
    // The detector blends the float zone (pixel / 255 in single precision).
    cv::Mat zoneF, zone;
    frame(cv::Rect(kLinkZone.x, kLinkZone.y, kLinkZone.width, kLinkZone.height)).convertTo(zoneF, CV_32F, 1.0 / 255);
    zoneF.convertTo(zone, CV_64F);
    if (f == 0) {
      model = zone.clone();
    } else if (!pass) {
      w = (1 - beta) * w + beta * alpha;
      model = w * zone + (1 - w) * model;
    } else {
      w = (1 - betaObject) * w + betaObject * 1.0;
    }
    cv::Mat got;
    floatImage(d->getLinkZoneBackground()).convertTo(got, CV_64F);
    EXPECT_LT(cv::norm(got, model, cv::NORM_INF), 1e-5) << "frame " << f;
  }
}

TEST(LinkDetectorStaticEdges, EdgesWithinTheWingOfABackgroundEdgeNeverCount) {
  struct Case {
    int wing;
    int shift;
    bool counts;
  };
  // The background bar is at zone rows 6..8; the current one moved down by `shift` rows.
  const std::vector<Case> cases = {{0, 0, false}, {0, 1, true},  {1, 1, false}, {1, 2, true},
                                   {2, 2, false}, {2, 3, true}, {3, 3, false}};
  for (const Case& c : cases) {
    Tree tree;
    setLinkSettings(tree, {{"y-dilation-wing", std::to_string(c.wing)}});
    auto d = initLink(tree);
    ASSERT_EQ(pushLink(*d, barsFrame({{6, 3}}), 0, false), 0);
    ASSERT_EQ(pushLink(*d, barsFrame({{6 + c.shift, 3}}), 1, true), 0);
    EXPECT_EQ(d->getEdgeComponentsCount() > 0, c.counts) << "wing " << c.wing << " shift " << c.shift;
    EXPECT_EQ(d->isLinkVisible(), c.counts);
    EXPECT_EQ(d->getEdgeComponentsCount(), opencvComponents(d->getCleanEdges()));
  }
}

// A detector whose images were made ahead and one that makes them at its first frame: the same
// answers, counts, edges and background frame after frame, across a reset; the prepared one made
// its images once before any frame (and again at the reset), the other at its first frame.
TEST(LinkDetectorPrepare, PreparedAheadGivesWhatTheFirstFrameGives) {
  for (const char* scale : {"1", "0.5"}) {
    SCOPED_TRACE(scale);
    Tree tree;
    setLinkSettings(tree, {{"frame-scale-rate", scale}, {"in-thresh", "1"}});
    auto ahead = initLink(tree);
    auto atFirst = initLink(tree);
    ASSERT_EQ(ahead->prepare(), 0);
    EXPECT_EQ(ahead->getFrameSetUps(), 1);
    EXPECT_EQ(atFirst->getFrameSetUps(), 0);
    // Nothing to show before a frame, prepared or not.
    EXPECT_EQ(ahead->getCurrentEdges(), nullptr);
    EXPECT_FALSE(ahead->getLinkZoneFrame());
    const std::vector<std::pair<std::vector<std::pair<int, int>>, bool>> frames = {
        {{}, false}, {{{6, 3}}, true}, {{{5, 3}, {13, 3}}, true}, {{}, false}, {{{4, 2}}, true}};
    int frameNo = 0;
    for (int round = 0; round < 2; ++round) {
      for (const auto& [bars, pass] : frames) {
        ++frameNo;
        ASSERT_EQ(pushLink(*ahead, barsFrame(bars), frameNo, pass), pushLink(*atFirst, barsFrame(bars), frameNo, pass));
        EXPECT_EQ(ahead->isLinkVisible(), atFirst->isLinkVisible()) << frameNo;
        EXPECT_EQ(ahead->getEdgeComponentsCount(), atFirst->getEdgeComponentsCount()) << frameNo;
        for (const auto& [a, b] : {std::pair{ahead->getCurrentEdges(), atFirst->getCurrentEdges()},
                                   std::pair{ahead->getBackgroundEdges(), atFirst->getBackgroundEdges()}}) {
          ASSERT_TRUE(a != nullptr && b != nullptr);
          const cv::Mat ma(a->height, a->width, CV_8UC1, a->data, static_cast<size_t>(a->stride));
          const cv::Mat mb(b->height, b->width, CV_8UC1, b->data, static_cast<size_t>(b->stride));
          EXPECT_EQ(cv::norm(ma, mb, cv::NORM_INF), 0.0) << frameNo;
        }
        EXPECT_EQ(cv::norm(floatImage(ahead->getCleanEdges()), floatImage(atFirst->getCleanEdges()), cv::NORM_INF), 0.0);
        EXPECT_EQ(cv::norm(floatImage(ahead->getLinkZoneBackground()), floatImage(atFirst->getLinkZoneBackground()),
                           cv::NORM_INF),
                  0.0);
      }
      EXPECT_EQ(ahead->getFrameSetUps(), 1 + round);
      EXPECT_EQ(atFirst->getFrameSetUps(), 1 + round);
      ahead->reset();
      atFirst->reset();
      // The prepared detector makes its images at the reset, the other at its next frame.
      EXPECT_EQ(ahead->getFrameSetUps(), 2 + round);
      EXPECT_EQ(atFirst->getFrameSetUps(), 1 + round);
      EXPECT_EQ(ahead->getCurrentEdges(), nullptr);
    }
  }
}

// prepare before init is refused; a zone without pixels has nothing to make.
TEST(LinkDetectorPrepare, BeforeInitAndZoneWithoutPixels) {
  LinkDetector fresh;
  EXPECT_EQ(fresh.prepare(), -31);
  Tree tree;
  setLinkSettings(tree, {{"roi-width", "0"}});
  auto d = initLink(tree);
  EXPECT_EQ(d->prepare(), 0);
  EXPECT_EQ(d->getFrameSetUps(), 0);
}

}  // namespace
