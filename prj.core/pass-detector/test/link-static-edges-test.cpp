// The link detector's static-edge removal against OpenCV (the vertical dilation of the background
// edges, the saturating difference) and the minimum length ratio 0.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cor-detector-test-support.h"
#include "pass-detector/link-detector.h"
#include "ruvoimgprc/image-stack.h"
#include "test-support/opencv.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::LinkDetector;

// The worked shield with pos-y0 30: a 40 x 20 zone at (100, 220) of a 200 x 300 frame.
const cv::Rect kStaticZone(100, 220, 40, 20);

std::unique_ptr<LinkDetector> staticEdgesLink(const std::vector<std::pair<std::string, std::string>>& extra) {
  Tree tree;
  cor_detector_test::setShield(tree);
  const std::vector<std::pair<std::string, std::string>> base = {
      {"roi-width", "40"},   {"roi-height", "20"},     {"pos-y0", "30"},        {"frame-scale-rate", "1"},
      {"edge-thresh", "0.1"}, {"gauss-sigma-x", "2"}, {"gauss-sigma-y", "2"}, {"edge-min-length-ratio", "0.5"},
      {"bg-accumulation-alpha", "0.2"}};
  for (const auto& [k, v] : base) tree.config().set("core.pass-detector.link-detector." + k, v);
  for (const auto& [k, v] : extra) tree.config().set("core.pass-detector.link-detector." + k, v);
  auto d = std::make_unique<LinkDetector>();
  EXPECT_EQ(d->init(tree.passDetector()->getForSubId("link-detector", "link-detector")), 0);
  return d;
}

// Bright bars (zone row, zone column, rows, columns) on a flat frame.
cv::Mat staticBarsFrame(const std::vector<cv::Rect>& bars) {
  cv::Mat m(300, 200, CV_8UC1, cv::Scalar(70));
  for (const cv::Rect& b : bars) m(b + kStaticZone.tl()).setTo(190);
  return m;
}

cv::Mat edgesMat(const DizImg* img) {
  return cv::Mat(img->height, img->width, CV_8UC1, img->data, static_cast<size_t>(img->stride)).clone();
}

cv::Mat cleanMat(const LinkDetector& d) {
  const tbf::PImage clean = d.getCleanEdges();
  const DizImg* img = *clean;
  cv::Mat f(img->height, img->width, CV_32FC1, img->data, static_cast<size_t>(img->stride));
  cv::Mat m;
  f.convertTo(m, CV_8U, 255.0);
  return m;
}

int pushStatic(LinkDetector& d, const cv::Mat& m, int frameNo, bool pass) {
  const DizImg img = tro_test::WrapMat(m);
  return d.pushFrame(&img, frameNo, pass, false, false, false, 0);
}

TEST(LinkStaticEdges, DilationAndDifferenceAgainstOpenCV) {
  cv::RNG rng(515);
  int removedByDilation = 0;
  for (int wing = 0; wing <= 3; ++wing) {
    auto d = staticEdgesLink({{"y-dilation-wing", std::to_string(wing)}});
    ASSERT_EQ(pushStatic(*d, staticBarsFrame({{-5, 5, 50, 3}, {-5, 12, 50, 4}}), 0, false), 0);
    for (int f = 1; f < 8; ++f) {
      std::vector<cv::Rect> bars;
      for (int b = 0; b < 2; ++b) bars.emplace_back(-5, rng.uniform(1, 15), 50, rng.uniform(2, 5));
      ASSERT_EQ(pushStatic(*d, staticBarsFrame(bars), f, true), 0);
      const cv::Mat current = edgesMat(d->getCurrentEdges());
      const cv::Mat background = edgesMat(d->getBackgroundEdges());
      cv::Mat dilated, remainder;
      cv::dilate(background, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, 2 * wing + 1)),
                 cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      cv::subtract(current, dilated, remainder);
      removedByDilation += cv::countNonZero(current & ~background & dilated);
      // The long horizontal runs of the remainder, selected as the detector selects them.
      cv::Mat remainderT, selectedT(remainder.cols, remainder.rows, CV_8UC1), expected;
      cv::transpose(remainder, remainderT);
      const DizImg in = tro_test::WrapMat(remainderT), out = tro_test::WrapMat(selectedT);
      ASSERT_EQ(ruvo::selectTracks(&out, &in, d->getMinEdgeLength(), 1), 0);
      cv::transpose(selectedT, expected);
      EXPECT_EQ(cv::countNonZero(cleanMat(*d) != expected), 0) << "wing " << wing << " frame " << f;
    }
  }
  // Some current edges lay beside a background edge and were removed only through the wing.
  EXPECT_GT(removedByDilation, 0);
}

TEST(LinkStaticEdges, RatioZeroKeepsEveryEdgePointAndNothingElse) {
  auto zero = staticEdgesLink({{"edge-min-length-ratio", "0"}});
  auto half = staticEdgesLink({});
  EXPECT_EQ(zero->getMinEdgeLength(), 0);
  for (LinkDetector* d : {zero.get(), half.get()}) {
    // The frame of the background itself: no new edge at all.
    ASSERT_EQ(pushStatic(*d, staticBarsFrame({}), 0, false), 0);
    ASSERT_EQ(pushStatic(*d, staticBarsFrame({}), 1, true), 0);
    EXPECT_EQ(d->getEdgeComponentsCount(), 0);
    EXPECT_FALSE(d->isLinkVisible());
  }
  // A bar 8 columns wide: its edges are too short for half the zone width, kept with ratio 0.
  const cv::Mat shortBar = staticBarsFrame({{10, 6, 8, 4}});
  ASSERT_EQ(pushStatic(*half, shortBar, 2, true), 0);
  EXPECT_EQ(half->getEdgeComponentsCount(), 0);
  ASSERT_EQ(pushStatic(*zero, shortBar, 2, true), 0);
  // The pieces of the bar's edge points, as OpenCV counts them (the outer cells are never labelled).
  cv::Mat labels, pieces = cleanMat(*zero);
  pieces.row(0).setTo(0);
  pieces.row(pieces.rows - 1).setTo(0);
  pieces.col(pieces.cols - 1).setTo(0);
  EXPECT_EQ(zero->getEdgeComponentsCount(), cv::connectedComponents(pieces, labels, 8, CV_32S) - 1);
  EXPECT_GT(zero->getEdgeComponentsCount(), 0);
  EXPECT_TRUE(zero->isLinkVisible());
  // Every current edge point is clean (the background has none), apart from the outer cells the
  // selection never keeps.
  const cv::Mat current = edgesMat(zero->getCurrentEdges());
  const cv::Mat inner = current(cv::Rect(1, 1, current.cols - 1, current.rows - 2));
  EXPECT_GT(cv::countNonZero(inner), 0);
  EXPECT_EQ(cv::countNonZero(cleanMat(*zero)(cv::Rect(1, 1, current.cols - 1, current.rows - 2)) != inner), 0);
}

}  // namespace
