// The iris calibrator against the camera stand-in in lock-step: the check, the passes and their
// edge cases, the searches' answers against the lens thresholds, the logger and the saved frame.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench-fixtures.h"
#include "image-files/image-files.h"
#include "iris-test/iris-calibrator.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

using iris_bench_test::ConnectedDude;
using iris_bench_test::LockStepClock;

// The line ends are dropped, and a final line end adds no empty entry: "a\nb\n" gives two lines.
// The tests that count lines rely on this.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A connected camera, its lock-step clock and a calibrator without live view.
struct Bench {
  explicit Bench(const camera_sim::CameraConfig& config, bool extended = true)
      : open(config), clock(*open.camera, open.dude), calibrator(open.dude, false, extended, input) {}
  // The order of the members matters. The clock needs the connected camera, and the calibrator
  // holds on to the camera and the input, so both must be built before it. Destruction runs
  // backwards: the calibrator goes while the clock is still bound, and the connection goes last.
  ConnectedDude open;
  LockStepClock clock;
  std::istringstream input;
  IrisCalibrator calibrator;
};

// Runs `body` with standard output and error captured.
template <class Body>
std::pair<std::string, std::string> captured(Body&& body) {
  // GoogleTest allows one capture of a stream at a time, and ConnectedDude captures standard
  // output while it connects. A Bench must therefore be built before this call, not inside the
  // body.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // An ASSERT that fails in the body leaves only the body, so the capture is still ended properly
  // and the test goes on after it.
  body();
  std::string out = testing::internal::GetCapturedStdout();
  return {out, testing::internal::GetCapturedStderr()};
}

// A uniformly grey scene in plain light, so that the averages depend on the lens and not on where
// the target zone lies. The tests expect opening answers above the first threshold and closing
// answers below the second.
camera_sim::CameraConfig lensCamera(double open, double close) {
  camera_sim::CameraConfig config = iris_bench_test::flatCamera(128, 1.0);
  config.iris.openThreshold = open;
  config.iris.closeThreshold = close;
  return config;
}

TEST(CalibratorCheck, AWorkingLensPassesAndIsLeftClosed) {
  Bench bench(lensCamera(0.55, 0.45));
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.checkIris(), 0); });
  EXPECT_TRUE(bench.calibrator.checkPassed());
  EXPECT_GE(bench.calibrator.openAverage(), 60);
  EXPECT_LE(bench.calibrator.closedAverage(), 30);
  // Exact comparison is fine here: 0.0 is representable without rounding, and the check is
  // expected to leave the iris at just that value.
  EXPECT_EQ(bench.open.dude.getIris(), 0.0);
  EXPECT_EQ(bench.open.camera->aperture(), 0.0);
  const auto lines = splitLines(out);
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], "opening iris, waiting...");
  EXPECT_EQ(lines[1], "adjusting camera parameters...");
  // Searching backwards from position 0 can match only at the start of the line, so this tests the
  // prefix and leaves the measured number open.
  EXPECT_EQ(lines[2].rfind("frame average with full opened iris: ", 0), 0u);
  EXPECT_EQ(lines[3], "closing iris, waiting...");
  EXPECT_EQ(lines[4].rfind("frame average with full closed iris: ", 0), 0u);
  EXPECT_EQ(err, "");
}

TEST(CalibratorCheck, ALeakyLensFailsOnItsClosedAverage) {
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  // Half of the light still passes through the closed lens, so the open half of the check succeeds
  // and only the closed average, with its limit of 30, fails.
  config.model.minTransmission = 0.5;
  Bench bench(config);
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.checkIris(), -4); });
  EXPECT_FALSE(bench.calibrator.checkPassed());
  EXPECT_GT(bench.calibrator.closedAverage(), 30);
  // Comparing the whole of standard error also shows that the opening half gave no warning.
  EXPECT_EQ(err, "ERROR: average frame value with full closed iris is too high\n");
}

TEST(CalibratorCheck, AnOpenAverageBelowSixtyFailsAndTheNextSearchAnswersMinusSeven) {
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  // So little light that even the fully opened lens stays below the limit of 60. The warning about
  // the camera parameters alone does not fail a check: the case with an average of exactly 60.00
  // below gets it too and passes.
  config.model.light = 0.002;
  Bench bench(config);
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.checkIris(), -4); });
  EXPECT_LT(bench.calibrator.openAverage(), 60);
  EXPECT_EQ(err,
            "WARNING: can't adjust camera parameters\n"
            "ERROR: average frame value with full opened iris is too low\n");
  IrisInterval range{0.5, 0.7};
  double value = -1;
  // The check has not passed, so the search makes it again, fails again and answers -7 instead of
  // trying any value. The messages of the second check therefore come before the search's own
  // error.
  const auto [out2, err2] = captured([&] { EXPECT_EQ(bench.calibrator.searchOpeningValue(value, range), -7); });
  EXPECT_EQ(out2.find("opening iris, waiting..."), 0u);  // the check ran again
  EXPECT_EQ(err2,
            "WARNING: can't adjust camera parameters\n"
            "ERROR: average frame value with full opened iris is too low\n"
            "ERROR: full opened average or full closed average is invalid\n");
  // A refused search must leave the caller's value alone; -1 is no possible iris value, so a write
  // would show.
  EXPECT_EQ(value, -1);
}

// Every fifth frame of one reflectance, the others of another: any five frames in a row hold one
// of the fifth, so a five-frame mean is exact whatever frame it starts on.
class FifthFrameScene : public camera_sim::FrameSource {
 public:
  FifthFrameScene(uint8_t most, uint8_t fifth) : most_(most), fifth_(fifth) {}
  void draw(uint64_t frameNo, DizImg& out) override {
    // Frames 3 to 7, for example, hold one number divisible by five, frame 5, and so do frames 5
    // to 9.
    iris_bench_test::FlatScene(frameNo % 5 == 0 ? fifth_ : most_).draw(frameNo, out);
  }

 private:
  uint8_t most_;
  uint8_t fifth_;
};

// One row of the table: the reflectance of every fifth frame, the exact line the check must print
// for the open average, and whether that average passes.
struct OpenAverageCase {
  uint8_t fifthReflectance;
  const char* line;
  bool passes;
};

class CalibratorOpenAverages : public testing::TestWithParam<OpenAverageCase> {};

// The light is chosen so that, with the ladder at its top (exposure 24 ms, gain 100, boost on),
// reflectance 255 reads 60.0 and reflectance 248 reads 58.97: grey levels 60 and 59.
TEST_P(CalibratorOpenAverages, SixtyIsTheLowestOpenAverageThatPasses) {
  const OpenAverageCase c = GetParam();
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  config.customSource = std::make_shared<FifthFrameScene>(255, c.fifthReflectance);
  config.model.light = 0.016074094043592963;
  Bench bench(config);
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.checkIris(), c.passes ? 0 : -4); });
  const auto lines = splitLines(out);
  // Stops the test before the third line is read from a transcript that is too short.
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines[2], c.line);
  EXPECT_EQ(bench.calibrator.checkPassed(), c.passes);
  const std::string tooLow = "ERROR: average frame value with full opened iris is too low\n";
  // Both rows expect the warning, because the light is too weak for the adjustment in either case;
  // only the failing row adds the error.
  EXPECT_EQ(err, "WARNING: can't adjust camera parameters\n" + (c.passes ? std::string() : tooLow));

  // A failed check is made again by the next search, which then refuses to search.
  IrisInterval range{0.5, 0.7};
  double value = -1;
  const auto [out2, err2] = captured([&] {
    const int answer = bench.calibrator.searchOpeningValue(value, range);
    // Only the failing row fixes the answer of the search. For the passing row the point is that
    // the check is not repeated, which the transcript shows below.
    if (!c.passes) {
      EXPECT_EQ(answer, -7);
    }
  });
  if (!c.passes) {
    EXPECT_EQ(out2.find("opening iris, waiting..."), 0u);
    EXPECT_EQ(err2, "WARNING: can't adjust camera parameters\n" + tooLow +
                        "ERROR: full opened average or full closed average is invalid\n");
    EXPECT_EQ(value, -1);
  } else {
    EXPECT_EQ(out2.find("opening iris, waiting..."), std::string::npos);  // no second check
  }
}

// Four frames of grey level 60 and one of 59 give 299 / 5 = 59.80, just under the limit, and five
// of 60 give 60.00, just on it. A mean cut to a whole number would print 59 for the first row and
// miss the expected line.
INSTANTIATE_TEST_SUITE_P(Table, CalibratorOpenAverages,
                         testing::Values(OpenAverageCase{248, "frame average with full opened iris: 59.80", false},
                                         OpenAverageCase{255, "frame average with full opened iris: 60.00", true}));

struct RangeCase {
  double lo;
  double hi;
};

class CalibratorRanges : public testing::TestWithParam<RangeCase> {};

TEST_P(CalibratorRanges, BadRangesAreRefused) {
  Bench bench(lensCamera(0.55, 0.45));
  IrisInterval range{GetParam().lo, GetParam().hi};
  // The start values lie outside the range of iris values, so that a refused call which still
  // wrote a result would be noticed.
  IrisInterval result{-2, -2};
  double value = -2;
  captured([&] {
    EXPECT_EQ(bench.calibrator.searchInterval(result, range), -1);
    EXPECT_EQ(bench.calibrator.searchOpeningValue(value, range), -1);
  });
  EXPECT_EQ(result.lo, -2);
  EXPECT_EQ(value, -2);
}

// The rows are a reversed range, a lower end below 0, an upper end above 1 and a lower end that is
// not a number. The last needs its own row because every ordering comparison with NaN is false, so
// a test for "too low" or "too high" would let it through.
INSTANTIATE_TEST_SUITE_P(Table, CalibratorRanges,
                         testing::Values(RangeCase{0.7, 0.5}, RangeCase{-0.1, 0.5}, RangeCase{0.5, 1.1},
                                         RangeCase{std::nan(""), 0.5}));

// The opening tries of one pass, from the extended transcript.
std::vector<std::string> tries(const std::string& out, const char* what) {
  std::vector<std::string> found;
  // Four characters after this prefix are the value with its two decimals, such as "0.53";
  // whatever follows on the line is ignored.
  const std::string prefix = std::string("trying ") + what + " value = ";
  for (const auto& line : splitLines(out))
    if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size(), 4));
  return found;
}

TEST(CalibratorPasses, AnOpeningPassEndsOnTheIntervalsTopAsItsLastTry) {
  Bench bench(lensCamera(0.55, 0.45));
  // The check is made beforehand in a capture of its own, so its lines stay out of the transcripts
  // compared below.
  captured([&] { ASSERT_EQ(bench.calibrator.checkIris(), 0); });
  IrisInterval interval{0.5, 0.53};
  double value = -1;
  // A target out of reach: every try fails, so all of them show.
  const auto [out, err] = captured([&] {
    EXPECT_EQ(bench.calibrator.searchOpeningValue(value, interval, 0.03, 1e9, 1e9, 1000), -4);
  });
  // One step of 0.03 from 0.50 lands on 0.53, the top itself. The list shows that the top is tried
  // once, neither skipped nor repeated, whatever rounding the addition brings.
  EXPECT_EQ(tries(out, "opening"), (std::vector<std::string>{"0.50", "0.53"}));
  EXPECT_EQ(err, "WARNING: can't find opening value in interval (0.50 - 0.53)\n");
  EXPECT_EQ(value, -1);
  const auto [out2, err2] = captured([&] {
    // The closing pass runs the other way, from the top down to the bottom, again with a target
    // that no grey average reaches. Its warning still names the interval with the lower end first.
    EXPECT_EQ(bench.calibrator.searchClosingValue(value, interval, 0.03, 0, -1e9, 1000), -4);
  });
  EXPECT_EQ(tries(out2, "closing"), (std::vector<std::string>{"0.53", "0.50"}));
  EXPECT_EQ(err2, "WARNING: can't find closing value in interval (0.50 - 0.53)\n");
}

// The passes a search runs, from its "step" lines.
std::vector<std::string> steps(const std::string& out) {
  std::vector<std::string> found;
  for (const auto& line : splitLines(out))
    if (line.rfind("step = ", 0) == 0) found.push_back(line);
  return found;
}

TEST(CalibratorSearches, ANarrowRangeSkipsTheCoarsePassAndTheAnswersLieBeyondTheThresholds) {
  Bench bench(lensCamera(0.55, 0.45));
  IrisInterval narrow{0.5, 0.7};
  double opening = 0;
  // No check is made before this call, so the search has to succeed on a freshly built calibrator.
  const auto [out, err] = captured([&] { ASSERT_EQ(bench.calibrator.searchOpeningValue(opening, narrow), 0); });
  // A range 0.2 wide is searched in two passes only, with steps of 0.03 and then 0.01. The full
  // range below starts with a step of 0.10 instead, and its 0.01 pass waits 7000 ms rather than
  // 4000.
  EXPECT_EQ(steps(out), (std::vector<std::string>{"step = 0.03, wait = 1000 ms", "step = 0.01, wait = 4000 ms"}));
  EXPECT_GT(opening, 0.55);
  EXPECT_EQ(err, "");

  IrisInterval full{0.0, 1.0};
  IrisInterval result{};
  const auto [out2, err2] = captured([&] { ASSERT_EQ(bench.calibrator.searchInterval(result, full), 0); });
  const auto passes = steps(out2);
  // Guards the indexes below and requires at least one more pass after the three that the checks
  // reach into.
  ASSERT_GE(passes.size(), 4u);
  EXPECT_EQ(passes[0], "step = 0.10, wait = 1000 ms");
  EXPECT_EQ(passes[2], "step = 0.01, wait = 7000 ms");
  // The upper end of the interval is the opening value and the lower end the closing value, so
  // each must lie beyond its own threshold and the gap between 0.45 and 0.55 falls inside.
  EXPECT_GT(result.hi, 0.55);
  EXPECT_LT(result.lo, 0.45);
  EXPECT_EQ(err2, "");
}

// After an opening value the next pass starts two steps below it (not below the range).
TEST(CalibratorSearches, TheNextPassStartsTwoStepsBelowTheOpeningValue) {
  Bench bench(lensCamera(0.55, 0.45));
  IrisInterval narrow{0.5, 0.7};
  double opening = 0;
  const auto [out, err] = captured([&] { ASSERT_EQ(bench.calibrator.searchOpeningValue(opening, narrow), 0); });
  // The transcript holds the tries of both passes in one list. Values rise within a pass, so the
  // first try that is not higher than the one before it begins the second pass.
  const auto all = tries(out, "opening");
  // Pass 1 tries 0.50, 0.53, ... up to its opening value; pass 2 starts at max(0.5, that - 0.06).
  size_t passOneEnd = 0;
  while (passOneEnd + 1 < all.size() && std::stod(all[passOneEnd + 1]) > std::stod(all[passOneEnd])) ++passOneEnd;
  // With a single pass the loop would stop at the last try, and the next index would lie outside
  // the list.
  ASSERT_LT(passOneEnd + 1, all.size());
  const double passOne = std::stod(all[passOneEnd]);
  // Two steps of 0.03 make 0.06: an opening value of 0.59 would give a start of 0.53, while 0.53
  // would give 0.47, which is lifted to the range's lower end, 0.50.
  EXPECT_NEAR(std::stod(all[passOneEnd + 1]), std::max(0.5, passOne - 0.06), 1e-9);
}

TEST(CalibratorSearches, ALensOpeningOnlyAboveTheRangeFindsNoOpeningValue) {
  // Both thresholds lie outside the range of 0.35 to 0.65, so no value within it can open the
  // lens.
  Bench bench(lensCamera(0.70, 0.30));
  IrisInterval quick{0.35, 0.65};
  IrisInterval result{-2, -2};
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.searchInterval(result, quick), -4); });
  // The opening value is searched first and its failure ends the search: there is no second
  // warning about a closing value, and the result stays untouched.
  EXPECT_EQ(err, "WARNING: can't find opening value in interval (0.35 - 0.65)\n");
  EXPECT_EQ(result.lo, -2);
}

TEST(CalibratorSearches, AnUnplugDuringASearchIsAFailedMeasurement) {
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  Bench bench(config);
  // The check passes while the camera is still plugged in. The later failure is thus the search's
  // own, -4, and not the -7 of a failed check.
  captured([&] { ASSERT_EQ(bench.calibrator.checkIris(), 0); });
  bench.open.camera->unplug();
  IrisInterval narrow{0.5, 0.7};
  double opening = -2;
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.searchOpeningValue(opening, narrow), -4); });
  // Only the presence of an error line is required, not its wording or how many there are.
  EXPECT_NE(err.find("ERROR: "), std::string::npos);
  EXPECT_EQ(opening, -2);
}

// Dots for debug lines in mode 1; any other line ends a pending row of dots first.
TEST(CalibratorLogger, DotsAndTheirLineEnds) {
  struct Step {
    char kind;  // d debug, i info, e error, w warning
    const char* text;
  };
  struct LoggerCase {
    int mode;
    std::vector<Step> steps;
    const char* out;
    const char* err;
  };
  // In the second row two debug lines leave "..", and the info line first ends that row, giving
  // "..\nc\n". An error or warning ends the dots on standard output too, although its own text
  // goes to standard error. A row of dots at the very end stays open, and mode 2 prints nothing
  // for debug lines.
  const std::vector<LoggerCase> cases = {
      {0, {{'d', "a"}, {'i', "b"}}, "a\nb\n", ""},
      {1, {{'d', "a"}, {'d', "b"}, {'i', "c"}}, "..\nc\n", ""},
      {1, {{'d', "a"}, {'e', "x"}}, ".\n", "ERROR: x\n"},
      {1, {{'d', "a"}, {'w', "x"}, {'d', "b"}}, ".\n.", "WARNING: x\n"},
      {1, {{'i', "c"}, {'e', "x"}}, "c\n", "ERROR: x\n"},
      {2, {{'d', "a"}, {'i', "c"}}, "c\n", ""},
  };
  for (const auto& c : cases) {
    // A new logger for each case, so that no row of dots is still pending from the case before.
    Logger logger(c.mode);
    const auto [out, err] = captured([&] {
      for (const auto& step : c.steps) {
        switch (step.kind) {
          case 'd': logger.debugInfo("%s", step.text); break;
          case 'i': logger.info("%s", step.text); break;
          case 'e': logger.error("%s", step.text); break;
          default: logger.warning("%s", step.text); break;
        }
      }
    });
    EXPECT_EQ(out, c.out) << c.mode;
    EXPECT_EQ(err, c.err) << c.mode;
  }
}

TEST(CalibratorSave, TheSavedFrameIsTheCamerasFrame) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1);
  // Noise makes the pixels differ, so that shifted or mixed-up rows in the saved file would not go
  // unnoticed as they could in a flat picture.
  config.model.noiseSigma = 2;
  Bench bench(config);
  tro_test::TempDir dir;
  const std::string path = (dir.path() / "_frame.tif").string();
  // A frame must have arrived before there is anything to save, and no further one is awaited
  // until the comparison, so the file and the camera's frame show the same picture.
  ASSERT_EQ(bench.open.dude.waitForNextFrame(), 0);
  ASSERT_EQ(bench.calibrator.saveImage(path.c_str()), 0);
  // An outside program reads the file first, so the format is not judged only by the library that
  // is also used to load it.
  const auto info = tro_test::runProgram({"tiffinfo", path});
  EXPECT_NE(info.out.find("Image Width: 752 Image Length: 480"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Bits/Sample: 8"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Samples/Pixel: 1"), std::string::npos) << info.out;
  DizImg loaded{};
  // The order is fixed: the file's properties fill in the header, the header tells how much memory
  // to allocate, and only then can the pixels be loaded.
  ASSERT_EQ(GetDizImageFileProps(&loaded, path.c_str(), 0), 0);
  ASSERT_EQ(AllocDizImage(&loaded, 16), 0);
  ASSERT_EQ(LoadDizImage(&loaded, path.c_str(), 0), 0);
  EXPECT_EQ(CompareDizImages(&loaded, bench.open.dude.getFrame()), 0);
  FreeDizImage(&loaded);
}

TEST(CalibratorZone, ConsoleZonesAreReadAsFourNumbersAndBadOnesKeepTheOldZone) {
  Bench bench(iris_bench_test::flatCamera(128, 1.0));
  struct ZoneInput {
    const char* text;
    const char* err;
  };
  // In the second row 10 + 742 gives 752, the frame's full width, and is already refused. The
  // others fail while being read: letters, a missing fourth number, and a number too large for an
  // int.
  const std::vector<ZoneInput> inputs = {{"10 20 30 40\n", ""},
                                         {"10 20 742 40\n", "ERROR: invalid value\n"},
                                         {"a b c d\n", "ERROR: invalid value\n"},
                                         {"1 2 3\n", "ERROR: invalid value\n"},
                                         {"99999999999 1 1 1\n", "ERROR: invalid value\n"}};
  for (const auto& zone : inputs) {
    // A failed read leaves its error state on the stream, and replacing the text does not reset
    // it. Without this line every row after the first bad one would fail whatever it held.
    bench.input.clear();
    bench.input.str(zone.text);
    const auto [out, err] = captured([&] { bench.calibrator.getNewTargetZone(); });
    EXPECT_EQ(out, "enter target zone (x y width height): ") << zone.text;
    EXPECT_EQ(err, zone.err) << zone.text;
  }
}

TEST(CalibratorView, AFrameOfThreeChannelsIsNotShown) {
  Bench bench(iris_bench_test::flatCamera(128, 1.0));
  // Changes only the channel count in the header of the current frame. The view refuses such a
  // frame before it reaches any window call, so the test needs no display.
  bench.open.dude.getFrame()->channels = 3;
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.showFrame("iris-calibrator"), 1); });
  EXPECT_EQ(err, "ERROR: pImg->channels != 1\n");
  // The pixels were never changed, so the header must describe them correctly again before the
  // bench is taken down.
  bench.open.dude.getFrame()->channels = 1;
}

TEST(CalibratorRefresh, NegativePeriodsAreRefused) {
  Bench bench(iris_bench_test::flatCamera(128, 1.0));
  EXPECT_EQ(bench.calibrator.setImageRefreshPeriod(-5), -1);
  // Zero is a valid period and means no pause between frames.
  EXPECT_EQ(bench.calibrator.setImageRefreshPeriod(0), 0);
  EXPECT_EQ(bench.calibrator.setImageRefreshPeriod(20), 0);
}

}  // namespace

namespace {

// The output never switched to pulse-width modulation: the lens stays open.
TEST(CalibratorFaults, ARefusedOutputModeLeavesTheLensOpen) {
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  config.faults.refusals.push_back({"is_IO", 1, UEYE_ERR_REFUSED, std::nullopt});
  Bench bench(config);
  // Connecting has succeeded in spite of the refusal, so the fault shows only in this setting and,
  // later, in the measurement.
  EXPECT_FALSE(bench.open.camera->settings().pwmMode);
  const auto [out, err] = captured([&] { EXPECT_EQ(bench.calibrator.checkIris(), -4); });
  // Setting the iris has no effect on the lens in this state: the aperture stays at 1.0 after the
  // closing half, and the closed average is therefore too high.
  EXPECT_EQ(bench.open.camera->aperture(), 1.0);
  EXPECT_EQ(err, "ERROR: average frame value with full closed iris is too high\n");
}

// Quitting waits for a slow camera exit and still releases the camera.
TEST(CalibratorFaults, ASlowExitIsWaitedFor) {
  camera_sim::CameraConfig config = lensCamera(0.55, 0.45);
  config.faults.exitDelayMs = 2000;
  // Held by pointer so that the test decides when the connection is destroyed and can time just
  // that.
  auto open = std::make_unique<ConnectedDude>(config);
  // A second owner of the simulated camera, which keeps it alive after the reset so that its state
  // and call log can still be read.
  const auto camera = open->camera;
  const auto start = std::chrono::steady_clock::now();
  open.reset();
  // Measured in real time, without the lock-step clock. The limit lies 100 ms under the delay of
  // 2000 ms to allow for small timing differences.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_FALSE(camera->isOpen());
  // The exit must be the last call the camera saw; any call after it would use a closed camera.
  EXPECT_EQ(camera->callLog().back().call, "is_ExitCamera");
}

}  // namespace
