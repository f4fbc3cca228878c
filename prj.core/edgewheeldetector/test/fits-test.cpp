// The shape gate, the circle and conic fits against numpy, and the old method's acceptance tests
// on conics of every kind.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "edgewheeldetector/edgewheeldetector.h"
#include "ewd-test-support.h"

namespace {

using tro::pt;
using namespace tro::edgewheel;

// A noisy arc: integer points within a pixel of a circle, over a random span.
std::vector<pt> noisyArc(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0, 1);
  const double cx = 20 + u(rng) * 300, cy = 20 + u(rng) * 200, r = 8 + u(rng) * 150;
  // The detector fits chains of at least 50 points.
  const double from = u(rng) * 2 * std::numbers::pi, span = 1.0 + u(rng) * (2 * std::numbers::pi - 1.0);
  const int n = 50 + static_cast<int>(u(rng) * 400);
  std::vector<pt> points;
  for (int i = 0; i < n; ++i) {
    const double a = from + span * i / (n - 1);
    points.push_back({static_cast<int>(std::lround(cx + r * std::cos(a) + u(rng) - 0.5)),
                      static_cast<int>(std::lround(cy + r * std::sin(a) + u(rng) - 0.5))});
  }
  return points;
}

double relativeGap(const std::vector<double>& ours, const std::vector<double>& theirs) {
  double gap = 0, scale = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    gap = std::max(gap, std::fabs(ours[i] - theirs[i]));
    scale = std::max(scale, std::fabs(theirs[i]));
  }
  return gap / scale;
}

TEST(EdgeWheelFits, CircleAndConicEqualNumpyLstsq) {
  std::mt19937 rng(1030);
  std::vector<std::vector<pt>> arcs;
  std::ostringstream input;
  for (int i = 0; i < 1000; ++i) {
    arcs.push_back(noisyArc(rng));
    for (const pt& p : arcs.back()) input << p.x << ' ' << p.y << ' ';
    input << '\n';
  }
  const std::vector<std::string> lines = ewd_test::runPython("fits_numpy.py", input.str());
  if (lines.empty()) GTEST_SKIP() << "/usr/bin/python3 with numpy is not available";
  ASSERT_EQ(lines.size(), arcs.size());
  double worstCircle = 0, worstConic = 0;
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    std::istringstream in(lines[i]);
    std::vector<double> numpy(8);
    for (double& v : numpy) in >> v;
    const CircleFit circle = fitCircle(arcs[i]);
    const ConicFit conic = fitConic(arcs[i]);
    const double circleGap = relativeGap({circle.cx, circle.cy, circle.radius}, {numpy[0], numpy[1], numpy[2]});
    const double conicGap = relativeGap({conic.a, conic.f, conic.b, conic.d, conic.e},
                                        {numpy[3], numpy[4], numpy[5], numpy[6], numpy[7]});
    worstCircle = std::max(worstCircle, circleGap);
    worstConic = std::max(worstConic, conicGap);
    ASSERT_LE(circleGap, 1e-9) << "arc " << i;
    ASSERT_LE(conicGap, 1e-9) << "arc " << i;
  }
  std::printf("largest relative gap to numpy: circle %.2e, conic %.2e\n", worstCircle, worstConic);
}

// Points of x = x(t), y = y(t) rounded to pixels.
template <class Curve>
std::vector<pt> sampled(Curve curve, double from, double to, int n) {
  std::vector<pt> points;
  for (int i = 0; i < n; ++i) {
    const auto [x, y] = curve(from + (to - from) * i / (n - 1));
    points.push_back({static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))});
  }
  return points;
}

TEST(EdgeWheelFits, AcceptanceTestsOnConicsOfEveryKind) {
  using P = std::pair<double, double>;
  struct Case {
    const char* name;
    std::vector<pt> points;
    ConicVerdict verdict;
    bool wheel;  // what the old method makes of it in a 400 x 400 image with open size limits
                 // (the line is refused by the shape gate already)
  };
  const Case cases[] = {
      {"circle", sampled([](double t) { return P{100 + 40 * std::cos(t), 80 + 40 * std::sin(t)}; }, 0, 6, 200),
       ConicVerdict::Circle, true},
      {"ellipse", sampled([](double t) { return P{100 + 60 * std::cos(t), 80 + 30 * std::sin(t)}; }, 0, 6, 200),
       ConicVerdict::Circle, true},
      {"hyperbola x^2 - y^2 = 400", sampled([](double t) { return P{100 + 20 * std::cosh(t), 80 + 20 * std::sinh(t)}; }, -2, 2, 200),
       ConicVerdict::NotEllipse, false},
      {"hyperbola xy = 900", sampled([](double t) { return P{50 + t, 50 + 900 / t}; }, 10, 90, 200), ConicVerdict::NotEllipse, false},
      // Rounded to pixels, a parabola and a line are fitted best by a flat ellipse (O just above 0)
      // whose centre lies far outside the image.
      {"parabola", sampled([](double t) { return P{100 + t, 20 + t * t / 40}; }, -60, 60, 200), ConicVerdict::Circle, false},
      {"line", sampled([](double t) { return P{10 + t, 20 + 0.5 * t}; }, 0, 150, 150), ConicVerdict::Circle, false},
  };
  for (const Case& c : cases) {
    const ConicCircle circle = conicCircle(fitConic(c.points));
    EXPECT_EQ(circle.verdict, c.verdict) << c.name;
    tro::EdgeWheelDetectorParams p;
    p.minWheelSize = 0;
    p.maxWheelSize = 2147483647;
    tro::WheelVector wheels;
    oldMethod({Segment(c.points.begin(), c.points.end())}, p, 400, 400, wheels);
    EXPECT_EQ(wheels.size(), c.wheel ? 1u : 0u) << c.name;
  }
  // The sign test: an ellipse with no real points, x^2 + y^2 + 1 = 0 (a = 0.5, f = 0.5).
  EXPECT_EQ(conicCircle({0.5, 0.5, 0, 0, 0}).verdict, ConicVerdict::WrongSign);
  // A real circle written the same way: (x - 3)^2 + (y - 4)^2 = 25 halved.
  const ConicCircle real = conicCircle({0.5, 0.0, 0, -1.5, -2.0});
  EXPECT_EQ(real.verdict, ConicVerdict::Circle);
  EXPECT_NEAR(real.x0, 3, 1e-12);
  EXPECT_NEAR(real.y0, 4, 1e-12);
  EXPECT_NEAR(real.radius, 5, 1e-12);
  // (a + c)^2 - 4 O = (a - c)^2 + 4 b^2 since a + c = 1: the discriminant test never fails for
  // numbers, and NaN passes it too; the centre and size checks then refuse a NaN circle.
  const ConicCircle nan = conicCircle({std::nan(""), 0, 0, 0, 0});
  EXPECT_NE(nan.verdict, ConicVerdict::Circle);
}

TEST(EdgeWheelFits, ShapeGate) {
  struct Case {
    const char* name;
    std::vector<pt> points;
    double limit;
    bool passes;
  };
  const Case cases[] = {
      {"digital circle under 1.05", ewd_test::circleChain(50, 50, 20), 1.05, true},
      {"line: no spread across it, so no finite limit passes", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 1e6, false},
      {"ellipse 2:1, spreads 4:1", sampled([](double t) { return std::pair<double, double>{40 * std::cos(t), 20 * std::sin(t)}; }, 0, 6.2831853, 4000), 3.9, false},
      {"ellipse 2:1 under 4.1", sampled([](double t) { return std::pair<double, double>{40 * std::cos(t), 20 * std::sin(t)}; }, 0, 6.2831853, 4000), 4.1, true},
  };
  for (const Case& c : cases) {
    const Segment s(c.points.begin(), c.points.end());
    EXPECT_EQ(shapeGate(s, c.limit), c.passes) << c.name;
  }
}

}  // namespace
