/*
 * Checks how the detector turns the mean brightness of a control zone in a foreground indicator
 * into the start and end of a pass. Most tests write settings into a tree through FgiFixture,
 * which initialises a detector from them, and then push synthetic indicators and compare the
 * answers: 1 when a pass opens, 2 when it closes, 0 for no change and a negative code for a
 * failure. The open or closed state lives in the detector between pushes, so the order of pushes
 * matters and independent cases build a fresh fixture. Log captures and stopwatch statistics cover
 * the side effects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "pass-detector-test-support.h"
#include "pass-detector/fgi-pass-detector.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::FgiPassDetector;

// An indicator of the given pixels that shows `source` of the camera frame.
tbf::PFramePart indicatorOf(const cv::Mat& pixels, ruvo::TRect<int> source, int frameNo = 7) {
  // The wrapper refers to the caller's pixels, and uniformIndicator passes a temporary Mat, so the
  // frame part needs a copy of its own.
  const DizImg wrapped = tro_test::WrapMat(pixels);
  return tbf::FramePart::createByCopy(&wrapped, frameNo, source);
}

tbf::PFramePart uniformIndicator(int value, int frameNo = 7) {
  // The source rectangle has the same 80 x 60 size as the image, so zone coordinates are also
  // pixel coordinates here.
  return indicatorOf(cv::Mat(60, 80, CV_8UC1, cv::Scalar(value)), {0, 0, 80, 60}, frameNo);
}

// Settings go into the tree before init, since the detector is initialised from the services taken
// from it. Members are destroyed in reverse order, so the detector goes first and the tree last.
struct FgiFixture {
  explicit FgiFixture(const std::string& zone, const std::vector<std::pair<std::string, std::string>>& more = {}) {
    tree.config().set("core.pass-detector.fgi-pass-detector.control-zone", zone);
    for (const auto& [key, value] : more) tree.config().set("core.pass-detector.fgi-pass-detector." + key, value);
    services = tree.passDetector()->getForSubId("fgi-pass-detector", "fgi-pass-detector");
    // EXPECT rather than ASSERT, because gtest's fatal checks cannot be used in a constructor; a
    // failed init is reported and the test body still runs.
    EXPECT_EQ(detector.init(services), 0);
  }
  Tree tree;
  tbf::PSubsystemServices services;
  FgiPassDetector detector;
};

TEST(FgiPassDetector, ThresholdsOpenAndClose) {
  struct Step {
    int value, expected;
  };
  // With the default thresholds 128 / 255 = 0.502 opens a pass and 127 / 255 = 0.498 does not. An
  // open pass survives 77 / 255 = 0.302 and closes at 76 / 255 = 0.298; values in between keep the
  // current state.
  const std::vector<std::vector<Step>> runs = {
      {{127, 0}, {128, 1}, {255, 0}},
      {{128, 1}, {77, 0}, {76, 2}, {76, 0}},
      {{200, 1}, {100, 0}, {127, 0}, {0, 2}, {127, 0}},
  };
  for (const auto& run : runs) {
    FgiFixture f("0 0 80 60");
    for (const Step& s : run) EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(s.value)), s.expected) << s.value;
  }
}

TEST(FgiPassDetector, LogsEnterAndExitWithTheIndicatorsFrameNumber) {
  FgiFixture f("0 0 80 60");
  tro_test::ScopedLogCapture log("FgiPassDetector");
  f.detector.pushForegroundIndicator(uniformIndicator(255, 41));
  f.detector.pushForegroundIndicator(uniformIndicator(0, 44));
  EXPECT_EQ(log.messages(mxlog::DEBUG), (std::vector<std::string>{"(41) Enter", "(44) Exit"}));
}

TEST(FgiPassDetector, ZoneValueIsTheRoundedMeanOfTheMappedRectangle) {
  struct MapCase {
    std::string zone;
    ruvo::TRect<int> source;
    // The zone is shifted by the source origin, scaled by image size over source size and cut down
    // to whole pixels. Zone 300 200 80 40 in source 100 50 400 300 gives (300 - 100) / 2 = 100 and
    // (200 - 50) / 2 = 75; in the last case 101 / 2 = 50.5 becomes 50 and 103 / 2 = 51.5 becomes
    // 51.
    cv::Rect expectedInImage;
  };
  // Indicators of 200 x 150 pixels.
  const std::vector<MapCase> cases = {
      {"100 100 40 20", {0, 0, 400, 300}, {50, 50, 20, 10}},
      {"300 200 80 40", {100, 50, 400, 300}, {100, 75, 40, 20}},
      {"7 9 33 17", {0, 0, 200, 150}, {7, 9, 33, 17}},
      {"101 103 41 21", {0, 0, 400, 300}, {50, 51, 20, 10}},
  };
  cv::RNG rng(72);
  for (const MapCase& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      const cv::Mat pixels = tro_test::RandomMat(150, 200, CV_8UC1, rng);
      // ScaleImage shrinks rows first, rounding each column's mean half up, then the columns.
      cv::Mat columnMeans;
      cv::reduce(pixels(c.expectedInImage), columnMeans, 0, cv::REDUCE_AVG, CV_64F);
      // The Mat_ header shares its data with columnMeans, so writing through x rounds the column
      // means in place.
      for (double& x : cv::Mat_<double>(columnMeans)) x = std::floor(x + 0.5);
      const double mean = cv::mean(columnMeans)[0];
      const int m = static_cast<int>(std::floor(mean + 0.5));
      // zone_avg is whole, so thresholds half a step either side of m pin it down.
      for (const int probe : {m, m + 1}) {
        // For m = 127 the thresholds are 126.5 / 255, which opens, and 127.5 / 255, which does
        // not. to_string keeps six decimals, far finer than the half step of about 0.002. Each
        // probe needs a new detector, because an open pass would no longer answer 1.
        FgiFixture f(c.zone, {{"enter-threshold", std::to_string((probe - 0.5) / 255.0)}});
        EXPECT_EQ(f.detector.pushForegroundIndicator(indicatorOf(pixels, c.source)), probe == m ? 1 : 0)
            << c.zone << " mean " << mean;
      }
    }
  }
}

TEST(FgiPassDetector, ZoneWithoutAreaDisablesIt) {
  for (const std::string zone : {"10 20 0 5", "10 20 5 -1", "", "10 20 30", "10 20 30 40 50", "a b c d", "10,20,30,40"}) {
    // Opened before the fixture, because the message is logged while the fixture initialises the
    // detector.
    tro_test::ScopedLogCapture log("FgiPassDetector");
    FgiFixture f(zone);
    EXPECT_EQ(log.messages(mxlog::DEBUG), std::vector<std::string>{"FgiPassDetector is disabled, empty zone"}) << zone;
    // The indicator is not even looked at.
    EXPECT_EQ(f.detector.pushForegroundIndicator(nullptr), 0) << zone;
    // A full-brightness indicator would open a pass if the zone were in use.
    EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(255)), 0) << zone;
  }
}

TEST(FgiPassDetector, ControlZoneReading) {
  const std::vector<std::pair<std::string, std::optional<ruvo::TRect<int>>>> cases = {
      {"10 20 30 40", ruvo::TRect<int>{10, 20, 30, 40}},
      {"  10\t20\n30 40  ", ruvo::TRect<int>{10, 20, 30, 40}},
      {"-5 +6 30 40", ruvo::TRect<int>{-5, 6, 30, 40}},
      {"10 20 30", std::nullopt},
      {"10 20 30 40 x", std::nullopt},
      {"10 20 30 4x", std::nullopt},
      {"10203040", std::nullopt},
      {"+-1 2 3 4", std::nullopt},
      {"99999999999 1 2 3", std::nullopt},
  };
  // Any run of whitespace separates the numbers and a single sign is accepted. A missing or extra
  // field, trailing characters, a double sign or a number too large for int rejects the whole
  // text.
  for (const auto& [text, expected] : cases) EXPECT_EQ(tro::passdetector::parseControlZone(text), expected) << text;
}

TEST(FgiPassDetector, ResetClosesWithAnUnloggedExit) {
  FgiFixture f("0 0 80 60");
  ASSERT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(255)), 1);
  tro_test::ScopedLogCapture own("FgiPassDetector");
  tro_test::ScopedLogCapture assembly("PassDetectorAssembly");
  // reset only marks the pass for closing: hasObject stays true until the next usable indicator
  // arrives.
  f.detector.reset();
  EXPECT_EQ(assembly.messages(mxlog::DEBUG), std::vector<std::string>{"reset"});
  // A missing indicator keeps the state and the pending reset.
  EXPECT_EQ(f.detector.pushForegroundIndicator(nullptr), -1);
  EXPECT_TRUE(f.detector.hasObject());
  // The pending reset wins over the brightness: 255 would keep the pass open, yet this push closes
  // it. The same indicator then opens a new pass on the following push.
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(255)), 2);
  EXPECT_FALSE(f.detector.hasObject());
  EXPECT_TRUE(own.messages(mxlog::DEBUG).empty());
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(255)), 1);
}

TEST(FgiPassDetector, ResetWithoutPassEvaluatesNormally) {
  FgiFixture f("0 0 80 60");
  f.detector.reset();
  // With no pass open there is nothing to close, so the first push after reset is not used up and
  // can open one.
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(255)), 1);
}

TEST(FgiPassDetector, BadIndicatorsAndFailedSteps) {
  struct BadCase {
    const char* name;
    std::string zone;
    ruvo::TRect<int> source;
    int expected;
    // An empty text means that no CRITICAL line may appear: a source without area is refused
    // before any logged step runs.
    std::string critical;
  };
  const cv::Mat pixels(60, 80, CV_8UC1, cv::Scalar(255));
  // The 1 x 1 zone maps to half a pixel, which leaves no pixels to scale. The zone at 70, 50
  // reaches column 90 and row 70 of an 80 x 60 image, so cutting out the region fails.
  const std::vector<BadCase> cases = {
      {"source without width", "0 0 10 10", {0, 0, 0, 60}, -1, ""},
      {"source without height", "0 0 10 10", {0, 0, 80, -3}, -1, ""},
      {"zone of less than a pixel", "0 0 1 1", {0, 0, 160, 120}, -4,
       "QEL_LOGGED_GUARDED_CALL(ScaleImage(&zone_avg_wrap, &zonePart, QO_PIXEL)) => -1"},
      {"zone beyond the image", "70 50 20 20", {0, 0, 80, 60}, -4,
       "QEL_LOGGED_GUARDED_CALL(GetDizImageRegion(&zonePart, *fgi, cz.x, cz.y, cz.width, cz.height)) => -1"},
  };
  for (const BadCase& c : cases) {
    FgiFixture f(c.zone);
    tro_test::ScopedLogCapture log("FgiPassDetector");
    EXPECT_EQ(f.detector.pushForegroundIndicator(indicatorOf(pixels, c.source)), c.expected) << c.name;
    EXPECT_FALSE(f.detector.hasObject()) << c.name;
    const auto critical = log.messages(mxlog::CRITICAL);
    EXPECT_EQ(critical, c.critical.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.critical})
        << c.name;
  }
}

TEST(FgiPassDetector, SecondInitIsRefused) {
  FgiFixture f("0 0 80 60");
  tro_test::ScopedLogCapture log("FgiPassDetector");
  // The fixture has already initialised this detector, so the refusal comes from the base class
  // call named in the log line.
  EXPECT_EQ(f.detector.init(f.services), -4);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(FgiPassDetector, UnreadableThresholdsTakeTheirDefaults) {
  // Neither text reads as a number, yet init succeeds, and the pushes below find the same limits
  // as with no thresholds set.
  FgiFixture f("0 0 80 60", {{"enter-threshold", "high"}, {"exit-threshold", "0,1"}});
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(127)), 0);
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(128)), 1);
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(77)), 0);
  EXPECT_EQ(f.detector.pushForegroundIndicator(uniformIndicator(76)), 2);
}

struct StopwatchEntry {
  // Stays -1 when the enumeration does not find the stopwatch, which the test tells apart from a
  // count of zero.
  int64_t activations = -1;
  std::string comment;
};

// Called by the enumeration with each stopwatch's figures; userData carries the StopwatchEntry to
// fill, and other names are skipped.
void findFgiStopwatch(const char* name, const char*, int, const char* comment, int64_t activations, int64_t, double,
                      void* userData) {
  if (std::string(name) != "gsw_passdetector_FgiPassDetector") return;
  auto* entry = static_cast<StopwatchEntry*>(userData);
  entry->activations = activations;
  entry->comment = comment;
}

TEST(FgiPassDetector, StopwatchCountsEveryCall) {
  StopwatchEntry before, after;
  _enumerateDizStopwatchStats(&findFgiStopwatch, &before);
  ASSERT_GE(before.activations, 0);
  FgiFixture enabled("0 0 80 60");
  FgiFixture disabled("0 0 0 0");
  enabled.detector.pushForegroundIndicator(uniformIndicator(255));
  enabled.detector.pushForegroundIndicator(nullptr);
  disabled.detector.pushForegroundIndicator(uniformIndicator(255));
  _enumerateDizStopwatchStats(&findFgiStopwatch, &after);
  // The count may include calls from earlier tests, so only the difference is compared. The three
  // are a normal push, a null indicator and a push to a disabled detector: early returns count as
  // well.
  EXPECT_EQ(after.activations - before.activations, 3);
  EXPECT_EQ(after.comment, "tro::passdetector::FgiPassDetector");
}

}  // namespace
