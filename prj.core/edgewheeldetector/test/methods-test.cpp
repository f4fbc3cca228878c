// The old and the new method on hand-made chains: what makes a wheel, its size and score from the
// formulas, the size limits, the merge of parts with its error limit, the coverage and the
// once-only report of a wheel split into parts.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "edgewheeldetector/edgewheeldetector.h"
#include "ewd-test-support.h"

namespace {

using tro::pt;
using tro::WheelVector;
using namespace tro::edgewheel;
using ewd_test::arcChain;
using ewd_test::circleChain;

constexpr double kPi = std::numbers::pi;

tro::EdgeWheelDetectorParams defaults(bool old) {
  tro::EdgeWheelDetectorParams p;
  p.useOldDetector = old;
  p.partsCcMinLen = 50;
  p.partsCcMaxLen = 1000;
  p.partsExcentrThres = 10000.0;
  p.partsMaxError = 2.0;
  p.mainDiagonalBonus = 0.5;
  p.mainMaxError = 1.0;
  p.mainErrorSizeBonusDivider = 60.0;
  p.mainMinCoverage = 0.5;
  return p;
}

Segment segmentOf(const std::vector<pt>& points) { return Segment(points.begin(), points.end()); }

TEST(OldMethod, WheelFromTheFormulas) {
  const std::vector<pt> ring = circleChain(120, 90, 50.3);
  const ConicCircle circle = conicCircle(fitConic(ring));
  ASSERT_EQ(circle.verdict, ConicVerdict::Circle);
  const double n = static_cast<double>(ring.size()), d = 2 * circle.radius;
  WheelVector wheels;
  oldMethod({segmentOf(ring)}, defaults(true), 240, 180, wheels);
  ASSERT_EQ(wheels.size(), 1u);
  const tro::Wheel& w = wheels[0];
  EXPECT_EQ(w.type, -1);
  EXPECT_EQ(w.id, 0);
  EXPECT_EQ(w.x, static_cast<int>(std::trunc(circle.x0 + 0.5)));
  EXPECT_EQ(w.y, static_cast<int>(std::trunc(circle.y0 + 0.5)));
  EXPECT_EQ(w.size, static_cast<int>(std::trunc(d + 0.5)));
  EXPECT_EQ(w.score, std::trunc(n * 3.0 / d * std::sqrt(d) + 0.5));
  EXPECT_EQ(w.realSize, 0.0);
  EXPECT_EQ(w.cascadeId + w.cascadeScaleId + w.groupId, 0);
  EXPECT_FALSE(w.rejected);
}

TEST(OldMethod, WhatGivesNoWheel) {
  struct Case {
    const char* name;
    std::vector<pt> points;
    int width, height;
    bool wheel;
  };
  const Case cases[] = {
      // Three quarters of a circle whose centre is left of the image.
      {"centre outside the image", arcChain(-6, 60, 45, -0.75 * kPi, 0.75 * kPi), 200, 120, false},
      {"the same arc with its centre inside", arcChain(60, 60, 45, -0.75 * kPi, 0.75 * kPi), 200, 120, true},
      // An arc of 1.9 radians of a circle of diameter 120 has about 100 points: fewer than 2r.
      {"diameter above the point count", arcChain(100, 100, 60, 0, 1.9), 200, 200, false},
      {"two thirds of that circle", arcChain(100, 100, 60, 0, 4 * kPi / 3), 200, 200, true},
  };
  ASSERT_LT(cases[2].points.size(), 120u);
  for (const Case& c : cases) {
    WheelVector wheels;
    oldMethod({segmentOf(c.points)}, defaults(true), c.width, c.height, wheels);
    EXPECT_EQ(wheels.size(), c.wheel ? 1u : 0u) << c.name << " (" << c.points.size() << " points)";
  }
}

TEST(OldMethod, ChainsOfFortyNineAndFiftyPoints) {
  // Most of a circle of diameter 30: 2r stays below the point count.
  for (const std::size_t length : {49u, 50u}) {
    std::vector<pt> arc = arcChain(50, 50, 15, 0, 2 * kPi);
    ASSERT_GT(arc.size(), length);
    arc.resize(length);
    tro::EdgeWheelDetectorParams p = defaults(true);
    p.minWheelSize = 10;
    WheelVector wheels;
    oldMethod({segmentOf(arc)}, p, 100, 100, wheels);
    EXPECT_EQ(wheels.size(), length == 50 ? 1u : 0u) << length;
  }
}

TEST(OldMethod, SizeLimitsCompareTheFittedDiameter) {
  // Fitted diameters just below and above a whole number: the limits are compared with 2r itself,
  // not with the rounded size, and hold at equality.
  for (const double radius : {37.3, 37.8, 149.7, 150.2}) {
    const std::vector<pt> ring = circleChain(320, 320, radius);
    const ConicCircle circle = conicCircle(fitConic(ring));
    const double d = 2 * circle.radius;
    struct Limits {
      int min, max;
      bool kept;
    };
    const Limits table[] = {{static_cast<int>(std::floor(d)), 1000, true},
                            {static_cast<int>(std::ceil(d)), 1000, false},
                            {10, static_cast<int>(std::ceil(d)), true},
                            {10, static_cast<int>(std::floor(d)), false}};
    for (const Limits& l : table) {
      tro::EdgeWheelDetectorParams p = defaults(true);
      p.minWheelSize = l.min;
      p.maxWheelSize = l.max;
      WheelVector wheels;
      oldMethod({segmentOf(ring)}, p, 640, 640, wheels);
      EXPECT_EQ(wheels.size(), l.kept ? 1u : 0u) << "2r " << d << " limits " << l.min << " " << l.max;
    }
  }
  // The default limits 75 and 300 hold the diameters between them.
  for (const auto& [radius, kept] : std::vector<std::pair<double, bool>>{{36, false}, {38, true}, {149, true}, {151, false}}) {
    WheelVector wheels;
    oldMethod({segmentOf(circleChain(320, 320, radius))}, defaults(true), 640, 640, wheels);
    EXPECT_EQ(wheels.size(), kept ? 1u : 0u) << radius;
  }
}

// The merge error of a joint chain as the part describes it.
double mergeError(const std::vector<pt>& joint, const CircleFit& fit, double bonus) {
  double sum = 0;
  for (const pt& q : joint) {
    const double d = std::sqrt((q.x - fit.cx) * (q.x - fit.cx) + (q.y - fit.cy) * (q.y - fit.cy)) - fit.radius;
    const double theta = std::atan2(q.y - fit.cy, q.x - fit.cx);
    const double u = (1 - bonus * std::cos(2 * theta) * std::cos(2 * theta)) * d;
    sum += u * u;
  }
  return std::sqrt(sum / static_cast<double>(joint.size()));
}

std::vector<pt> joined(const std::vector<pt>& a, const std::vector<pt>& b) {
  std::vector<pt> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(NewMethod, TwoHalvesMergeIntoOneWheelScoredOnTheMergedPoints) {
  // The longer half first, so that it is the base.
  const std::vector<pt> upper = arcChain(150, 150, 70, kPi, 2 * kPi - 0.02);
  const std::vector<pt> lower = arcChain(150, 150, 70, 0.15, kPi - 0.15);
  ASSERT_GT(upper.size(), lower.size());
  WheelVector wheels;
  newMethod({segmentOf(lower), segmentOf(upper)}, defaults(false), wheels);
  ASSERT_EQ(wheels.size(), 1u);
  const std::vector<pt> joint = joined(upper, lower);
  const CircleFit fit = fitCircle(joint);
  const double m = static_cast<double>(joint.size());
  EXPECT_EQ(wheels[0].x, static_cast<int>(std::trunc(fit.cx + 0.5)));
  EXPECT_EQ(wheels[0].y, static_cast<int>(std::trunc(fit.cy + 0.5)));
  EXPECT_EQ(wheels[0].size, static_cast<int>(std::trunc(2 * fit.radius + 0.5)));
  EXPECT_EQ(wheels[0].score, std::trunc(m * 3.0 / fit.radius * std::sqrt(fit.radius) + 0.5));
  // Each half alone covers too little of its circle to be a wheel.
  for (const auto* half : {&upper, &lower}) {
    WheelVector alone;
    newMethod({segmentOf(*half)}, defaults(false), alone);
    EXPECT_TRUE(alone.empty());
  }
}

TEST(NewMethod, ErrorLimitWithTheDiagonalBonus) {
  // A base of half a circle from 135 to 315 degrees and a partner arc of 60 degrees around theta,
  // 2.5 pixels outside the circle. The merge happens exactly when the weighted error is below
  // r' / 60 + "main-max-error": set that setting just above and just below the error.
  const std::vector<pt> base = arcChain(160, 160, 80, 0.75 * kPi, 1.75 * kPi);
  for (const double thetaDeg : {0.0, 45.0, 90.0}) {
    const double theta = thetaDeg * kPi / 180;
    const std::vector<pt> partner = arcChain(160, 160, 82.5, theta - kPi / 6, theta + kPi / 6);
    ASSERT_GE(partner.size(), 50u);
    const std::vector<pt> joint = joined(base, partner);
    const CircleFit fit = fitCircle(joint);
    const double error = mergeError(joint, fit, 0.5);
    // The bonus moves the error by far more than the margins below, so they see it.
    EXPECT_GT(std::fabs(error - mergeError(joint, fit, 0.0)), 1e-3) << "theta " << thetaDeg;
    for (const double side : {-1e-7, 1e-7}) {
      tro::EdgeWheelDetectorParams p = defaults(false);
      p.mainMaxError = error - fit.radius / 60.0 + side;
      WheelVector wheels;
      newMethod({segmentOf(base), segmentOf(partner)}, p, wheels);
      // Merged, the two cover enough of the circle; apart, neither does.
      EXPECT_EQ(wheels.size(), side > 0 ? 1u : 0u) << "theta " << thetaDeg << " error " << error;
    }
  }
}

TEST(NewMethod, CoverageDividesBySixPointThree) {
  const std::vector<pt> ring = circleChain(100, 100, 60);
  const CircleFit fit = fitCircle(ring);
  const double m = static_cast<double>(ring.size());
  const double coverage = m / 6.3 / fit.radius, withTwoPi = m / (2 * kPi) / fit.radius;
  ASSERT_LT(coverage, withTwoPi);
  struct Case {
    double minCoverage;
    bool wheel;
  };
  for (const Case& c : {Case{coverage - 1e-9, true}, Case{(coverage + withTwoPi) / 2, false}}) {
    tro::EdgeWheelDetectorParams p = defaults(false);
    p.mainMinCoverage = c.minCoverage;
    WheelVector wheels;
    newMethod({segmentOf(ring)}, p, wheels);
    EXPECT_EQ(wheels.size(), c.wheel ? 1u : 0u) << c.minCoverage;
  }
}

TEST(NewMethod, WheelSplitIntoPartsIsReportedOnce) {
  // Four arcs of one circle with gaps between them.
  Segments parts;
  for (int q = 0; q < 4; ++q)
    parts.push_back(segmentOf(arcChain(200, 150, 90, q * kPi / 2 + 0.1, (q + 1) * kPi / 2 - 0.1)));
  WheelVector wheels;
  newMethod(parts, defaults(false), wheels);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_NEAR(wheels[0].x, 200, 1);
  EXPECT_NEAR(wheels[0].y, 150, 1);
  EXPECT_NEAR(wheels[0].size, 180, 2);
}

}  // namespace
