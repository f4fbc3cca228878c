// The calibration geometry: its settings and the calibrations it refuses, the edge cases of the
// heights, speeds and distances with their log lines, and the three operations against numpy on
// seeded rows, speeds, distances and calibrations with the vehicle plane in front of the camera.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "qelvp-test-support.h"
#include "qelvpsubsystems/world-3d-geometry.h"
#include "test-support/log-capture.h"

namespace {

constexpr const char* kGeometryLogger = "World3DGeometrySubsystem";
constexpr int kImageRows = 960;
const double kGeometryNaN = std::numeric_limits<double>::quiet_NaN();

qelvp_test::ModuleSettings GeometrySettings() { return {"world-3d-geometry", "world-3d-geometry"}; }

// A geometry initialised from the settings, which must be accepted.
struct Geometry {
  explicit Geometry(const qelvp_test::ModuleSettings& settings) { EXPECT_EQ(geometry.init(settings.services()), 0); }
  double height(int yWheels, int yTop) const {
    double h = kGeometryNaN;
    geometry.computeHeightM(yWheels, yTop, kImageRows, 0.0, &h, nullptr);
    return h;
  }
  double speed(int yWheels, double pxPerFrame) const {
    double v = kGeometryNaN;
    geometry.computeHeightM(yWheels, 300, kImageRows, pxPerFrame, nullptr, &v);
    return v;
  }
  World3DGeometrySubsystem geometry;
};

TEST(World3DGeometry, MissingKeysTakeTheirDefaults) {
  auto explicitDefaults = GeometrySettings();
  explicitDefaults.set("min-reasonable-y-wheels-px", "535").set("wheel-roi-y-bottom", "879");
  explicitDefaults.set("max-reasonable-height", "4.5").set("min-reasonable-height", "0.5");
  explicitDefaults.set("synthetic-y-wheels-offset", "0").set("y-top-px-cutoff", "10").set("camera-height", "1.5");
  explicitDefaults.set("height-calibration-y-horizon", "382").set("height-calibration-mm-per-px", "10");
  explicitDefaults.set("height-calibration-pattern-distance", "440");
  auto garbled = GeometrySettings();
  for (const char* key : {"min-reasonable-y-wheels-px", "camera-height", "height-calibration-mm-per-px"})
    garbled.set(key, "x1");
  const Geometry given(explicitDefaults), missing(GeometrySettings()), unreadable(garbled);
  for (const int yWheels : {-1, 400, 600, 800})
    for (const int yTop : {5, 200, 380, 500}) {
      EXPECT_EQ(missing.height(yWheels, yTop), given.height(yWheels, yTop)) << yWheels << " " << yTop;
      EXPECT_EQ(unreadable.height(yWheels, yTop), given.height(yWheels, yTop)) << yWheels << " " << yTop;
    }
  EXPECT_EQ(missing.speed(700, 3.0), given.speed(700, 3.0));
}

TEST(World3DGeometry, ReInitBeforeInitReadsNothing) {
  const auto settings = GeometrySettings();
  World3DGeometrySubsystem geometry;
  EXPECT_EQ(geometry.reInit(settings.services()), -6);
  ASSERT_EQ(geometry.init(settings.services()), 0);
  EXPECT_EQ(geometry.reInit(nullptr), 0);
}

TEST(World3DGeometry, SecondInitIsRefused) {
  const auto settings = GeometrySettings();
  Geometry g(settings);
  tro_test::ScopedLogCapture capture(kGeometryLogger);
  EXPECT_EQ(g.geometry.init(settings.services()), -4);
  EXPECT_EQ(capture.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(World3DGeometry, DegenerateCalibrationsAreRefused) {
  struct BadCase {
    const char* key;
    const char* value;
  };
  const BadCase cases[] = {
      {"camera-height", "0"},
      {"camera-height", "-1.5"},
      {"height-calibration-mm-per-px", "0"},
      {"height-calibration-mm-per-px", "-10"},
      {"height-calibration-pattern-distance", "0"},
      {"height-calibration-pattern-distance", "-0.001"},
      {"min-reasonable-height", "4.6"},
      {"max-reasonable-height", "0.4"},
  };
  for (const BadCase& c : cases) {
    auto settings = GeometrySettings();
    settings.set(c.key, c.value);
    World3DGeometrySubsystem geometry;
    tro_test::ScopedLogCapture capture(kGeometryLogger);
    EXPECT_EQ(geometry.init(settings.services()), -31) << c.key << " " << c.value;
    const auto errors = capture.messages(mxlog::ERROR);
    ASSERT_EQ(errors.size(), 1u) << c.key;
    EXPECT_NE(errors[0].find(c.key), std::string::npos) << errors[0];
    // Refused, the geometry was not initialised: it takes a good calibration afterwards.
    settings.set(c.key, c.key == std::string("min-reasonable-height") ? "0.5"
                        : c.key == std::string("max-reasonable-height") ? "4.5"
                                                                         : "1");
    EXPECT_EQ(geometry.init(settings.services()), 0) << c.key;
  }
  // Equal reasonable heights are a calibration that always answers the one height.
  auto equal = GeometrySettings();
  equal.set("min-reasonable-height", "2").set("max-reasonable-height", "2");
  EXPECT_EQ(Geometry(equal).height(700, 200), 2.0);
}

// With the defaults a 960-row image puts every wheel row more than 90 degrees below the horizon
// (the plane is not in front of the camera); one millimetre per pixel puts row 707 about 40 degrees
// below it, the vehicle plane 1.2 camera heights away.
qelvp_test::ModuleSettings FrontSettings() {
  auto settings = GeometrySettings();
  settings.set("height-calibration-mm-per-px", "1");
  return settings;
}

TEST(World3DGeometry, PredictedWheelRow) {
  for (const bool defaults : {true, false}) {
    const Geometry g(defaults ? GeometrySettings() : FrontSettings());
    tro_test::ScopedLogCapture capture(kGeometryLogger);
    const double predicted = g.height(-1, 300);
    const auto warnings = capture.messages(mxlog::WARNING);
    ASSERT_EQ(warnings.size(), defaults ? 2u : 1u);
    EXPECT_EQ(warnings[0], "Seems like wheel tracks not found, predicting yWheelsPx = 707");
    if (defaults) {
      EXPECT_EQ(warnings[1],
                "Wheel row 707 lies 2.5281 rad below the horizon, outside (0, pi/2): the vehicle plane is not in front "
                "of the camera");
    }
    EXPECT_EQ(predicted, g.height(707, 300));
  }
}

TEST(World3DGeometry, WheelRowAboveTheSmallestIsRaised) {
  for (const bool defaults : {true, false}) {
    const Geometry g(defaults ? GeometrySettings() : FrontSettings());
    for (const int yTop : {100, 300, 450}) EXPECT_EQ(g.height(400, yTop), g.height(535, yTop)) << yTop;
    EXPECT_EQ(g.speed(400, 5.0), g.speed(535, 5.0));
    EXPECT_NE(g.speed(536, 5.0), g.speed(535, 5.0));
  }
  auto offset = FrontSettings();
  offset.set("synthetic-y-wheels-offset", "7");
  EXPECT_EQ(Geometry(offset).speed(400, 5.0), Geometry(FrontSettings()).speed(542, 5.0));
}

TEST(World3DGeometry, HeightsAreClamped) {
  struct HeightCase {
    const char* name;
    const char* cameraHeight;
    int yTop;
    double expected;  // NaN: the formula's own height, inside the range
  };
  const HeightCase cases[] = {
      {"top at the cutoff", "1.5", 10, 4.5},      {"top above the image", "1.5", -50, 4.5},
      {"top at row 0", "1.5", 0, 4.5},            {"top below the cutoff", "1.5", 11, kGeometryNaN},
      {"formula above 4.5 m", "3", 11, 4.5},     {"top just above the wheels", "1.5", 700, 0.5},
      {"top below the wheels", "1.5", 950, 0.5}, {"formula below 0.5 m", "1.5", 650, 0.5},
  };
  for (const HeightCase& c : cases) {
    auto settings = FrontSettings();
    settings.set("camera-height", c.cameraHeight);
    const double h = Geometry(settings).height(707, c.yTop);
    if (std::isnan(c.expected)) {
      EXPECT_GT(h, 0.5) << c.name;
      EXPECT_LT(h, 4.5) << c.name;
    } else {
      EXPECT_EQ(h, c.expected) << c.name;
    }
  }
  // A top at the cutoff takes the largest height however low the formula puts it.
  auto tall = FrontSettings();
  tall.set("max-reasonable-height", "100");
  EXPECT_EQ(Geometry(tall).height(707, 10), 100.0);
  EXPECT_LT(Geometry(tall).height(707, 11), 5.0);
}

TEST(World3DGeometry, SpeedHasTheSignOfThePixelSpeed) {
  for (const bool defaults : {true, false}) {
    const Geometry g(defaults ? GeometrySettings() : FrontSettings());
    for (const double px : {-7.5, -0.25, 0.25, 7.5}) {
      const double v = g.speed(707, px);
      EXPECT_EQ(std::signbit(v), std::signbit(px)) << px;
      EXPECT_NE(v, 0) << px;
      EXPECT_EQ(g.speed(707, -px), -v) << px;
    }
    EXPECT_EQ(g.speed(707, 0.0), 0.0);
  }
  // With the defaults the plane's distance comes out negative: the sign is set right, with the
  // warnings of the row and of the mismatch.
  const Geometry behind(GeometrySettings());
  tro_test::ScopedLogCapture capture(kGeometryLogger);
  double v = 0, h = 0;
  behind.geometry.computeHeightM(700, 200, kImageRows, -4.0, &h, &v);
  EXPECT_LT(v, 0);
  EXPECT_GE(h, 0.5);
  EXPECT_LE(h, 4.5);
  const auto warnings = capture.messages(mxlog::WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("Wheel row 700 "), std::string::npos) << warnings[0];
  char mismatch[128];
  std::snprintf(mismatch, sizeof mismatch, "speedKMH (%.3f) and speedPxPerFrame (-4.000) sign mismatch; correcting", -v);
  EXPECT_EQ(warnings[1], mismatch);
}

TEST(World3DGeometry, SpeedIsInKilometresPerHour) {
  // The horizon at the centre of a 760-row image and the wheels 100 rows below it, where 100 px
  // span 1000 mm at 1000 mm: 45 degrees, the plane one camera height (3 m) away.
  auto settings = GeometrySettings();
  settings.set("camera-height", "3").set("height-calibration-y-horizon", "380").set("min-reasonable-y-wheels-px", "0");
  settings.set("height-calibration-mm-per-px", "10").set("height-calibration-pattern-distance", "1000");
  World3DGeometrySubsystem geometry;
  ASSERT_EQ(geometry.init(settings.services()), 0);
  double v = 0;
  geometry.computeHeightM(480, 100, 760, 1.0, nullptr, &v);
  // 1 px a frame is 0.01 camera heights, 0.03 m; 40 frames a second: 4.32 km/h.
  EXPECT_NEAR(v, 4.32, 1e-12);
}

TEST(World3DGeometry, AxleDistanceIsNaNWhereThePlaneIsNotInFront) {
  struct DistanceCase {
    bool defaults;
    int yWheels;
    bool finite;
  };
  const DistanceCase cases[] = {{false, -1, false}, {false, 0, false},  {false, 381, false}, {false, 382, false},
                                {false, 383, true}, {false, 959, true}, {true, 707, false},  {true, 383, true}};
  for (const DistanceCase& c : cases) {
    const Geometry g(c.defaults ? GeometrySettings() : FrontSettings());
    double d = 1.0;
    g.geometry.computeDistBetweenAxlesM(c.yWheels, kImageRows, 200.0, &d);
    EXPECT_EQ(std::isfinite(d), c.finite) << c.defaults << " " << c.yWheels << ": " << d;
    EXPECT_TRUE(c.finite ? d > 0 : std::isnan(d)) << c.defaults << " " << c.yWheels << ": " << d;
  }
  // The row is taken as it is: no raise to the smallest wheel row, no offset.
  const Geometry g(FrontSettings());
  double raw = 0, raised = 0;
  g.geometry.computeDistBetweenAxlesM(400, kImageRows, 200.0, &raw);
  g.geometry.computeDistBetweenAxlesM(535, kImageRows, 200.0, &raised);
  EXPECT_GT(raw, raised);
}

TEST(World3DGeometry, VerticalPlaneDistance) {
  const Geometry g(GeometrySettings());
  struct PlaneCase {
    ruvo::ABLine line;
    int x1, x2;
    int status;
  };
  const PlaneCase cases[] = {
      {{0.001, 700}, 100, 150, -3},
      {{-0.001, 700}, 100, 150, -3},
      {{kGeometryNaN, 700}, 100, 150, -3},
      {{0, 100}, 0, 150, -3},
      {{0, 100}, 150, 0, -3},
      {{0, 100}, 0, 100, 0},
      {{0, 700}, 100, 150, 0},
      {{0, 700}, -2147483647 - 1, 2147483647, -3},
  };
  for (const PlaneCase& c : cases) {
    double d = -123.0;
    EXPECT_EQ(g.geometry.measureDistanceOnVerticalPlane(c.line, {c.x1, 0}, {c.x2, 5}, kImageRows, &d), c.status)
        << c.line.a << " " << c.line.b << " " << c.x1 << " " << c.x2;
    if (c.status != 0) {
      EXPECT_EQ(d, -123.0);
    }
    EXPECT_EQ(g.geometry.measureDistanceOnVerticalPlane(c.line, {c.x1, 0}, {c.x2, 5}, kImageRows, nullptr), c.status);
  }
  // A distance of 0 stands on the line itself: 0 m above it is the camera height's plane formula
  // with both rows equal, tan(thetaH - theta(b)) / tan(theta(b) - thetaH) + 1 = 0.
  double zero = -1;
  ASSERT_EQ(g.geometry.measureDistanceOnVerticalPlane({0, 700}, {10, 0}, {10, 0}, kImageRows, &zero), 0);
  EXPECT_NEAR(zero, 0.0, 1e-15);
}

// The three operations against numpy's float64 evaluation of their formulas (the speed with the
// camera height), 1e-12 relative, on 10^4 seeded calibrations and rows with the plane in front.
TEST(World3DGeometry, AgreesWithNumpy) {
  // 10^4 calibrations log their planes at TRACE: the logger is held at INFO meanwhile.
  struct QuietLog {
    QuietLog() { mxlog::setLogPriority(mxlog::INFO); }
    ~QuietLog() { mxlog::setLogPriority(mxlog::TRACE); }
  } quiet;
  std::mt19937_64 random(87103);
  auto uniform = [&random](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
  auto integer = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  struct Case {
    std::string settingsLine;
    int imageHeight, yWheels, yTop, x1, x2;
    double speed, distancePx, lineB, cameraHeight;
    double height, kmh, dist, measure;
    int measureStatus;
  };
  std::vector<Case> cases;
  std::string input;
  char line[1024];
  while (cases.size() < 10000) {
    Case c;
    c.imageHeight = integer(240, 1440);
    const double yHorizon = uniform(-0.2, 0.6) * c.imageHeight, mmPerPx = uniform(0.5, 30);
    const double pattern = uniform(100, 3000), camera = uniform(0.3, 4), minH = uniform(-1, 1),
                 maxH = minH + uniform(0, 8);
    const int minYWheels = integer(0, c.imageHeight), offset = integer(-20, 20), cutoff = integer(-5, 30);
    c.yWheels = integer(0, c.imageHeight - 1);
    c.yTop = integer(-50, c.imageHeight + 50);
    c.speed = uniform(-40, 40);
    c.distancePx = uniform(0, 2.0 * c.imageHeight);
    c.lineB = integer(0, c.imageHeight - 1);
    c.x1 = integer(0, 2000);
    c.x2 = c.x1 + integer(-static_cast<int>(c.lineB), static_cast<int>(c.lineB));
    // The plane in front of the camera for each wheel row the operations use, and the line's
    // row too, so that every answer is a finite number.
    auto inFront = [&](double y) {
      const double a = std::atan(((y - 0.5 * c.imageHeight) * mmPerPx) / pattern) -
                       std::atan(((yHorizon - 0.5 * c.imageHeight) * mmPerPx) / pattern);
      return a > 1e-3 && a < 1.5;
    };
    if (!inFront(std::max(c.yWheels, minYWheels) + offset) || !inFront(c.yWheels) || !inFront(c.lineB)) continue;
    c.cameraHeight = camera;
    std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g", yHorizon, mmPerPx, pattern, camera, minH,
                  maxH);
    c.settingsLine = line;
    std::snprintf(line, sizeof line, "%d %s %d %d %d %d %d %.17g %.17g %.17g %d %d\n", c.imageHeight,
                  c.settingsLine.c_str(), minYWheels, offset, cutoff, c.yWheels, c.yTop, c.speed, c.distancePx, c.lineB,
                  c.x1, c.x2);
    input += line;

    auto settings = GeometrySettings();
    char value[64];
    auto setReal = [&](const char* key, double v) {
      std::snprintf(value, sizeof value, "%.17g", v);
      settings.set(key, value);
    };
    setReal("height-calibration-y-horizon", yHorizon);
    setReal("height-calibration-mm-per-px", mmPerPx);
    setReal("height-calibration-pattern-distance", pattern);
    setReal("camera-height", camera);
    setReal("min-reasonable-height", minH);
    setReal("max-reasonable-height", maxH);
    settings.set("min-reasonable-y-wheels-px", std::to_string(minYWheels));
    settings.set("synthetic-y-wheels-offset", std::to_string(offset));
    settings.set("y-top-px-cutoff", std::to_string(cutoff));
    World3DGeometrySubsystem geometry;
    ASSERT_EQ(geometry.init(settings.services()), 0);
    geometry.computeHeightM(c.yWheels, c.yTop, c.imageHeight, c.speed, &c.height, &c.kmh);
    geometry.computeDistBetweenAxlesM(c.yWheels, c.imageHeight, c.distancePx, &c.dist);
    c.measureStatus = geometry.measureDistanceOnVerticalPlane({0, c.lineB}, {c.x1, 3}, {c.x2, 9}, c.imageHeight,
                                                              &c.measure);
    cases.push_back(c);
  }
  const std::vector<std::string> expected = qelvp_test::RunPython("geometry_numpy.py", input, true);
  if (expected.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(expected.size(), cases.size());
  // 1e-12 relative to the result, or to the camera height where the result is smaller: the height
  // and the plane distance add 1 to a ratio that may be near -1, so their rounding error is of the
  // size of the camera height, however small the result.
  auto close = [](double ours, double theirs, double scale = 0) {
    return ours == theirs ||
           std::fabs(ours - theirs) <= 1e-12 * std::max({std::fabs(ours), std::fabs(theirs), scale});
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    double h = 0, kmh = 0, dist = 0, measure = 0;
    ASSERT_EQ(std::sscanf(expected[i].c_str(), "%lf %lf %lf %lf", &h, &kmh, &dist, &measure), 4) << expected[i];
    const std::string where = "case " + std::to_string(i) + ": " + c.settingsLine;
    EXPECT_TRUE(close(c.height, h, c.cameraHeight)) << where << " height " << c.height << " numpy " << h;
    EXPECT_TRUE(close(c.kmh, kmh)) << where << " speed " << c.kmh << " numpy " << kmh;
    EXPECT_TRUE(close(c.dist, dist)) << where << " distance " << c.dist << " numpy " << dist;
    ASSERT_EQ(c.measureStatus, 0) << where;
    EXPECT_TRUE(close(c.measure, measure, c.cameraHeight)) << where << " plane " << c.measure << " numpy " << measure;
  }
}

}  // namespace
