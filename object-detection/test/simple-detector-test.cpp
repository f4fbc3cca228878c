// The simple detector: reading and writing its model, the ladder, the grid and the mapping of
// windows, clipping, worker sets, pool states and the detection error. Raw detections are seen
// through overlap 1 and no merging, which answer every rectangle as a cluster of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/detector-scan.h"
#include "object-detection/simple-detector.h"
#include "object-detection/test/detector-test-support.h"
#include "test-support/page-faults.h"

namespace {

using od_test::Box;
using od_test::CentrePixelClassifier;
using od_test::DarkFrame;
using od_test::FillBlock;
using od_test::MakeDetector;
using od_test::ScanParams;
using od_test::Text;
using od_test::Written;

// The reference cast throws std::bad_cast for a detector of another kind, so callers need no null
// check. The result refers to the object d holds and must not outlive it.
vesko::SimpleDetector& AsSimple(const od_test::DetectorPtr& d) { return dynamic_cast<vesko::SimpleDetector&>(*d); }

// Shows a detector's settings through the text it writes, so a test checks what a saved model
// would hold and needs no access to the fields themselves.
qx::yajl::Parser ParseWritten(const vesko::Detector& d) { return qx::yajl::Parser(Written(d), ""); }

// The line of the source file that holds the quoted call text.
int LineOf(const std::string& file, const std::string& call) {
  // The line number is looked up in the source tree while the test runs, so the expected messages
  // follow edits that move a call. The sources must therefore be readable at OD_SOURCE_DIR on the
  // machine that runs the test.
  std::ifstream in(std::string(OD_SOURCE_DIR) + "/src/" + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // The quotes belong to the search: the call as plain code does not match, its text inside a
    // string literal does. That literal has to stand on one line, and the first match wins.
    if (line.find("\"" + call + "\"") != std::string::npos) return number;
  }
  // A file that cannot be opened also ends here, because the first getline fails. The -1 then goes
  // into the expected message, and the comparison there reports the mismatch.
  return -1;
}

// Turns the outcome of a serial detection into a text to compare, with a fixed text for a call
// that does not throw. Exceptions outside std::runtime_error, such as std::invalid_argument, pass
// through and fail the test.
std::string ErrorOf(vesko::Detector& d, const DizImg* image) {
  try {
    d.detect(image, false);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

// Window 8 x 6 (hw 4, hh 3), steps of 2 x 1 pixels at scale 1 only, raw rectangles.
ScanParams RawParams() {
  ScanParams p;
  p.minScale = 1.0;
  // The end of the ladder is exclusive, so it has to lie above 1.0 or there would be no scale at
  // all; at 1.05 a step factor of 1.1 already leaves the ladder after the first scale.
  p.maxScale = 1.05;
  // Steps are fractions of the window's sides: 0.25 of 8 is 2 pixels across, and 1/6 of 6 is 1
  // pixel down.
  p.xStep = 0.25;
  p.yStep = 1.0 / 6.0;
  p.overlap = 1.0;
  p.mergeIncluded = false;
  return p;
}

// Compares two generations of written text, which covers the keys the checks below do not name.
// The margin 0.125 has an exact binary form, so it can be compared with EXPECT_EQ after its way
// through decimal text.
TEST(SimpleDetector, ReadsTheModelAndWritesItBack) {
  ScanParams p = RawParams();
  p.left = 0.125;
  p.numThreads = 3;
  const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type(), "simpleDetector");
  const std::string written = Written(*d);
  const auto back = MakeDetector(written);
  EXPECT_EQ(Written(*back), written);
  qx::yajl::Parser parser(written, "");
  const qx::yajl::Node root = parser.GetRoot();
  EXPECT_EQ(root["leftMargin"].Double(), 0.125);
  EXPECT_EQ(root["numThreads"].Int(), 3);
  EXPECT_EQ(root["classifier"]["type"].String(), "cascadeClassifier");
}

// One key of the written model and the value it must have. Numbers and booleans share the double
// field, with true as 1 and false as 0.
struct ReadingCase {
  const char* name;
  std::string extra;  // keys after the classifier
  const char* key;
  double expected;
};

// An empty fixture that gives the suite its own parameter type; the parameterized suites below use
// the same pattern.
class SimpleDetectorReading : public testing::TestWithParam<ReadingCase> {};

// Appends the case's keys to a model with a valid classifier, reads it, writes it and looks at one
// key of the result. What is checked is therefore the value the detector kept, which can differ
// from the value in the input: numThreads -4 comes back as 1.
TEST_P(SimpleDetectorReading, StoredValue) {
  const ReadingCase& c = GetParam();
  const auto d = MakeDetector(R"({"type": "simpleDetector", "classifier": )" + CentrePixelClassifier(8, 6) + c.extra + "}");
  ASSERT_NE(d, nullptr);
  const auto parser = ParseWritten(*d);
  const qx::yajl::Node value = parser.GetRoot()[c.key];
  EXPECT_EQ(value.IsBoolean() ? (value.Boolean() ? 1.0 : 0.0) : value.Double(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleDetectorReading,
    testing::Values(ReadingCase{"NumThreadsZeroReadsAsOne", R"(, "xStep": 0.1, "yStep": 0.1, "numThreads": 0)", "numThreads", 1},
                    ReadingCase{"NumThreadsNegativeReadsAsOne", R"(, "xStep": 0.1, "yStep": 0.1, "numThreads": -4)", "numThreads", 1},
                    ReadingCase{"Defaults", R"(, "xStep": 0.1, "yStep": 0.1)", "stpScale", 1.1},
                    ReadingCase{"DefaultOverlap", R"(, "xStep": 0.1, "yStep": 0.1)", "overlap", 0.5},
                    ReadingCase{"DefaultMerge", R"(, "xStep": 0.1, "yStep": 0.1)", "mergeIncluded", 1},
                    // A negative step ends the reading: the steps keep what was read, the rest its defaults.
                    ReadingCase{"NegativeStepKeepsStep", R"(, "xStep": -0.1, "yStep": 0.2, "maxScale": 3, "numThreads": 5)", "xStep", -0.1},
                    ReadingCase{"NegativeStepStopsBeforeMaxScale", R"(, "xStep": -0.1, "yStep": 0.2, "maxScale": 3)", "maxScale", 1},
                    ReadingCase{"NegativeStepStopsBeforeThreads", R"(, "xStep": -0.1, "yStep": 0.2, "numThreads": 5)", "numThreads", 1},
                    ReadingCase{"NegativeStepStopsBeforeMerge", R"(, "xStep": 0.1, "yStep": -2, "mergeIncluded": false)", "mergeIncluded", 1}),
    [](const testing::TestParamInfo<ReadingCase>& tc) { return std::string(tc.param.name); });

// A model that must not be read. The keys are raw JSON placed behind the classifier, so they start
// with a comma.
struct RefusedCase {
  const char* name;
  std::string keys;
  const char* message;  // part of the error text
};

class SimpleDetectorRefused : public testing::TestWithParam<RefusedCase> {};

// A model is refused while it is read, with std::invalid_argument, and not later in detect.
// ADD_FAILURE is reached only when MakeDetector returns; an exception of another type leaves the
// try block and fails the test by itself.
TEST_P(SimpleDetectorRefused, InvalidArgument) {
  const RefusedCase& c = GetParam();
  const std::string json = R"({"type": "simpleDetector", "classifier": )" + CentrePixelClassifier(8, 6) + c.keys + "}";
  try {
    MakeDetector(json);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// The ladders here either never reach their end or need too many steps. Factor 1 stays in place,
// 0.9 shrinks towards zero, 0 times a factor remains 0, and -1 times a factor above 1 moves
// further down. From 1 to 2 by 1.0005 takes about 1387 steps, above the limit of 1000. The last
// two cases also look for the key in the message, which shows which number was refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimpleDetectorRefused,
    testing::Values(
        RefusedCase{"MissingXStep", R"(, "yStep": 0.1)", "node not a double"},
        RefusedCase{"MissingYStep", R"(, "xStep": 0.1)", "node not a double"},
        RefusedCase{"StepOfWrongType", R"(, "xStep": "0.1", "yStep": 0.1)", "node not a double"},
        RefusedCase{"ThreadsNotInteger", R"(, "xStep": 0.1, "yStep": 0.1, "numThreads": 1.5)", "node not an int"},
        RefusedCase{"MergeNotBoolean", R"(, "xStep": 0.1, "yStep": 0.1, "mergeIncluded": 1)", "node not a boolean"},
        RefusedCase{"FactorOne", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": 2, "stpScale": 1)", "1000 steps"},
        RefusedCase{"FactorBelowOne", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": 2, "stpScale": 0.9)", "1000 steps"},
        RefusedCase{"FirstScaleZero", R"(, "xStep": 0.1, "yStep": 0.1, "minScale": 0, "maxScale": 2)", "1000 steps"},
        RefusedCase{"FirstScaleNegative", R"(, "xStep": 0.1, "yStep": 0.1, "minScale": -1, "maxScale": 2)", "1000 steps"},
        RefusedCase{"AdditiveZero", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": 2, "stpScale": 0, "multiplicativeStpScale": false)", "1000 steps"},
        RefusedCase{"AdditiveNegative", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": 2, "stpScale": -1, "multiplicativeStpScale": false)", "1000 steps"},
        RefusedCase{"TooManySteps", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": 2, "stpScale": 1.0005)", "1000 steps"},
        // Numbers beyond the double range never arrive as infinities.
        RefusedCase{"HugeMargin", R"(, "leftMargin": 1e999, "xStep": 0.1, "yStep": 0.1)", "[leftMargin]: node not a double"},
        RefusedCase{"HugeScale", R"(, "xStep": 0.1, "yStep": 0.1, "maxScale": -1e999)", "[maxScale]: node not a double"}),
    [](const testing::TestParamInfo<RefusedCase>& tc) { return std::string(tc.param.name); });

// The counterpart of the refused ladders: the limit applies to the steps really taken, not to the
// factor alone. A start at or above the end takes no step, so the factors 1 and 0.5 do no harm
// there. From 1 to 2 by 1.001 takes about 694 steps. From -1 by adding 0.5 the end is reached
// after six, although the start is negative.
TEST(SimpleDetector, LaddersThatEndAreAccepted) {
  for (const std::string keys : {R"(, "maxScale": 1, "stpScale": 1)", R"(, "minScale": 3, "maxScale": 2, "stpScale": 0.5)",
                                 R"(, "maxScale": 2, "stpScale": 1.001)",
                                 R"(, "minScale": -1, "maxScale": 2, "stpScale": 0.5, "multiplicativeStpScale": false)"}) {
    EXPECT_NE(MakeDetector(R"({"type": "simpleDetector", "classifier": )" + CentrePixelClassifier(8, 6) +
                           R"(, "xStep": 0.1, "yStep": 0.1)" + keys + "}"),
              nullptr)
        << keys;
  }
}

// Covers a missing classifier and one of an unknown kind, which must behave alike. The second
// model also has a text as xStep; next to a valid classifier that is refused, so its acceptance
// here shows that the steps are not read once the classifier is missing.
TEST(SimpleDetector, WithoutClassifierWritesNullAndReadsBackToItself) {
  for (const std::string& model : {std::string(R"({"type": "simpleDetector"})"),
                                  std::string(R"({"type": "simpleDetector", "classifier": {"type": "noSuchKind"}, "xStep": "x"})")}) {
    const auto d = MakeDetector(model);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(AsSimple(d).classifier(), nullptr);
    auto frame = DarkFrame(32, 24, {{10, 10}});
    const DizImg header = frame.header();
    // A detector without a classifier answers an empty list even though the frame is valid and has
    // a bright pixel; it does not throw.
    EXPECT_TRUE(d->detect(&header, true).empty());
    const std::string written = Written(*d);
    const auto parser = ParseWritten(*d);
    EXPECT_EQ(parser.GetRoot()["type"].String(), "simpleDetector");
    EXPECT_TRUE(parser.GetRoot()["classifier"].IsNull());
    const auto back = MakeDetector(written);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Written(*back), written);
  }
  // A default-constructed detector and one read from a model with nothing but its type must hold
  // the same defaults, so their written texts are equal.
  vesko::SimpleDetector plain;
  EXPECT_EQ(Written(plain), Written(*MakeDetector(R"({"type": "simpleDetector"})")));
}

// The classifier can be read but not written, so the failure arises inside the detector's own
// serialize. Its code has to come back unchanged; what was already put into the stream is left
// unchecked.
TEST(SimpleDetector, SerializeAnswersTheClassifiersFailure) {
  // The mean classifier cannot be written (-3).
  const auto d = MakeDetector(R"({"type": "simpleDetector", "xStep": 0.1, "yStep": 0.1, "classifier": )"
                              R"({"type": "meanClassifier", "width": 8, "height": 6}})");
  ASSERT_NE(d, nullptr);
  std::ostringstream out;
  EXPECT_EQ(d->serialize(out), -3);
}

// The last of the eight scales is 1.1 to the seventh power, 1.9487171; the next, 2.1436, lies
// beyond the end.
TEST(ScaleLadder, EightScalesFromOneToTwo) {
  const vesko::LadderSpec ladder{1.0, 2.0, 1.1, true};
  const std::vector<double> scales = vesko::ScaleLadder(ladder, 640, 480, 1, 1);
  std::vector<double> expected;
  // The expected scales come from repeated multiplication because they are compared exactly. A
  // power function could differ in the last bit and fail the comparison.
  for (double s = 1.0; s < 2.0; s *= 1.1) expected.push_back(s);
  EXPECT_EQ(scales, expected);
  ASSERT_EQ(scales.size(), 8u);
  EXPECT_NEAR(scales.back(), 1.9487171, 1e-12);
}

// A ladder together with the unscaled image size and the grid steps in pixels, since a scale is
// dropped when the scaled image cannot hold a step.
struct LadderCase {
  const char* name;
  vesko::LadderSpec ladder;
  int width;
  int height;
  int xStep;
  int yStep;
  std::vector<double> expected;
};

class ScaleLadderCases : public testing::TestWithParam<LadderCase> {};

TEST_P(ScaleLadderCases, Scales) {
  const LadderCase& c = GetParam();
  EXPECT_EQ(vesko::ScaleLadder(c.ladder, c.width, c.height, c.xStep, c.yStep), c.expected);
}

// In the first size case 1.1 to the sixth power is kept, as 10 / 1.7716 = 5.64 rounds to 6. For
// the 40000 wide image, 40000 / 1.21 = 33058 is too wide, 40000 / 1.331 = 30053 fits, and the next
// scale 1.4641 is past the end of 1.4, which leaves one. The products are written out from left to
// right so that they round as the ladder's own multiplication does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleLadderCases,
    testing::Values(
        LadderCase{"EqualBoundsEmpty", {1.0, 1.0, 1.1, true}, 640, 480, 1, 1, {}},
        LadderCase{"MaxBelowMinEmpty", {2.0, 1.0, 1.1, true}, 640, 480, 1, 1, {}},
        // R(10 / s) must hold one step of 6: 10 / 1.9487171 = 5.13 loses the last scale.
        LadderCase{"TooSmallForAStep", {1.0, 2.0, 1.1, true}, 10, 40, 6, 1, {1.0, 1.1, 1.1 * 1.1, 1.1 * 1.1 * 1.1, 1.1 * 1.1 * 1.1 * 1.1, 1.1 * 1.1 * 1.1 * 1.1 * 1.1, 1.1 * 1.1 * 1.1 * 1.1 * 1.1 * 1.1}},
        LadderCase{"Additive", {1.0, 2.0, 0.5, false}, 64, 64, 1, 1, {1.0, 1.5}},
        // Positions are 16-bit: a scaled side above 32767 leaves the ladder.
        LadderCase{"WiderThanPositions", {1.0, 1.4, 1.1, true}, 40000, 100, 1, 1, {1.1 * 1.1 * 1.1}},
        LadderCase{"NegativeAndZeroScalesHoldNothing", {-1.0, 1.2, 0.5, false}, 64, 64, 1, 1, {0.5, 1.0}}),
    [](const testing::TestParamInfo<LadderCase>& tc) { return std::string(tc.param.name); });

// Converting a double outside the int range is undefined in C++, so the function must settle those
// inputs itself: values too large and infinity go to the nearest limit, and NaN becomes 0. The
// value 2.5 tells it from rounding halves to even, which would give 2.
TEST(RoundHalfAway, HalvesAwayFromZeroAndSaturates) {
  EXPECT_EQ(vesko::RoundHalfAway(2.5), 3);
  EXPECT_EQ(vesko::RoundHalfAway(-2.5), -3);
  EXPECT_EQ(vesko::RoundHalfAway(2.4999), 2);
  EXPECT_EQ(vesko::RoundHalfAway(-0.4), 0);
  EXPECT_EQ(vesko::RoundHalfAway(3e9), INT32_MAX);
  EXPECT_EQ(vesko::RoundHalfAway(-3e9), INT32_MIN);
  EXPECT_EQ(vesko::RoundHalfAway(1.0 / 0.0), INT32_MAX);
  EXPECT_EQ(vesko::RoundHalfAway(0.0 / 0.0), 0);
}

// For centre (10, 9) the bare window starts at (6, 6); the margins move it to (4, 5) and make it
// 14 x 10. Centre (34, 3) gives x = 28, and since 28 + 14 = 42 exceeds the frame width of 40, the
// width becomes 12. For (34, 26) the height is cut the same way to 30 - 22 = 8. Negative left and
// top edges stay as they are.
TEST(SimpleDetector, GridMappingAndClippingOnTheRightAndBottomOnly) {
  ScanParams p = RawParams();
  p.left = -0.25;  // 2 pixels out on the left
  p.right = -0.5;  // 4 on the right: 14 wide
  p.top = -1.0 / 6.0;
  p.bottom = -0.5;  // 1 up, 3 down: 10 high
  const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  // Centres x = 4, 6, .. 34 and y = 3 .. 26; (11, 9) lies off the x grid.
  auto frame = DarkFrame(40, 30, {{10, 9}, {11, 9}, {4, 3}, {34, 26}, {34, 3}});
  const DizImg header = frame.header();
  // The boxes come in grid order, row by row and left to right, not in the order in which the
  // pixels were listed; the text comparison depends on this.
  EXPECT_EQ(Text(d->detect(&header, false)),
            Text(std::vector{Box(-2, -1, 14, 10), Box(28, -1, 12, 10), Box(4, 5, 14, 10), Box(28, 22, 12, 8)}));
}

TEST(SimpleDetector, EdgesBeyondInt32Saturate) {
  // Margins of 1.6e9 pixels each way: the width 8 - 3.2e9 is taken in 64 bits and saturates.
  ScanParams p = RawParams();
  // For centre (10, 9) the left edge is 10 - 4 + 1600000000 = 1600000006. The width of -3199999992
  // lies below the int range and becomes INT32_MIN. The vertical margins stay untouched, so y and
  // the height are the plain 6 and 6.
  p.left = 2e8;
  p.right = 2e8;
  const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  auto frame = DarkFrame(40, 30, {{10, 9}});
  const DizImg header = frame.header();
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{Box(1600000006, 6, INT32_MIN, 6)}));
}

// In the half-size image the window around (10, 5) is (6, 2) with 8 x 6 pixels; times 2 this gives
// (12, 4) with 16 x 12. The end of 2.05 keeps the ladder at this one scale.
TEST(SimpleDetector, ScaledWindowsMapBackTimesTheScale) {
  ScanParams p = RawParams();
  p.minScale = 2.0;
  p.maxScale = 2.05;
  const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  // A bright 2 x 2 block averages to one bright pixel at (10, 5) of the half-size image.
  auto frame = DarkFrame(40, 30, {{20, 10}, {21, 10}, {20, 11}, {21, 11}});
  const DizImg header = frame.header();
  EXPECT_EQ(Text(d->detect(&header, false)), Text(std::vector{Box(12, 4, 16, 12)}));
}

// In a 9 x 7 image the centre (4, 3) is the only one that fits, since 4 + 4 < 9 and 3 + 3 < 7. At
// the next scale, 1.5, the image is 6 pixels wide and has no centre for an 8 pixel window. The
// scan must pass over such scales without an error.
TEST(SimpleDetector, ScaleWithoutRoomForAWindowGivesNothing) {
  ScanParams p = RawParams();
  p.maxScale = 8.0;
  p.stpScale = 1.5;
  const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  // 9 x 7 is the smallest image with a centre; smaller scaled images hold steps but no window.
  auto frame = DarkFrame(9, 7);
  FillBlock(frame, 0, 0, 8, 6, 255);
  const DizImg header = frame.header();
  EXPECT_EQ(Text(d->detect(&header, true)), Text(std::vector{Box(0, 0, 8, 6)}));
}

// The order of the answer may not depend on which worker finishes first: the texts are compared,
// so the results of the scales have to be put together in a fixed order whatever the number of
// threads.
TEST(SimpleDetector, WorkerSetsAndThreadsGiveOneAnswer) {
  ScanParams p;
  p.maxScale = 2.0;  // eight scales
  p.xStep = 0.125;
  p.yStep = 1.0 / 6.0;
  od_test::GrayFrame frame = DarkFrame(64, 48);
  FillBlock(frame, 10, 10, 17, 15, 255);
  FillBlock(frame, 40, 20, 55, 35, 200);
  const DizImg header = frame.header();
  std::string first;
  for (int threads : {1, 3, 4, 8, 20}) {
    p.numThreads = threads;
    const auto d = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
    for (bool parallel : {false, true}) {
      const std::string got = Text(d->detect(&header, parallel));
      // The first run, with one thread and no parallel flag, sets the answer that the later runs
      // are held to.
      if (first.empty()) first = got;
      EXPECT_EQ(got, first) << threads << " " << parallel;
    }
    // One set without the parallel flag, min(8, numThreads) with it; kept for the next call.
    EXPECT_EQ(AsSimple(d).idleWorkerSets(), static_cast<size_t>(std::min(threads, 8))) << threads;
  }
  EXPECT_FALSE(first.empty());

  // A ladder of two scales with four threads makes two sets; an empty ladder makes none.
  p.numThreads = 4;
  // Up to 1.2 the ladder holds 1.0 and 1.1, as 1.21 is already too large; so the scales, not the
  // four threads, limit the sets.
  p.maxScale = 1.2;
  const auto two = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  two->detect(&header, true);
  EXPECT_EQ(AsSimple(two).idleWorkerSets(), 2u);
  p.maxScale = 1.0;
  const auto none = MakeDetector(p.Json("simpleDetector", CentrePixelClassifier(8, 6)));
  EXPECT_TRUE(none->detect(&header, true).empty());
  EXPECT_EQ(AsSimple(none).idleWorkerSets(), 0u);
}

// A null image and a frame of 0 x 0 count as nothing to search and give an empty list. A header
// with a negative width is different: it is an error, as DetectionErrors shows.
TEST(SimpleDetector, NothingWithoutImageOrPool) {
  const auto d = MakeDetector(RawParams().Json("simpleDetector", CentrePixelClassifier(8, 6)));
  EXPECT_TRUE(d->detect(nullptr, false).empty());
  auto frame = DarkFrame(0, 0);
  const DizImg empty = frame.header();
  EXPECT_TRUE(d->detect(&empty, false).empty());
}

// The codes tried outside -1 to -8, among them the positive 1, share one name, so a number the
// table does not know still gives a readable message.
TEST(DetectionError, NamesOfTheImageLibraryCodes) {
  const std::vector<std::pair<int, std::string>> names = {
      {-1, "BAD_ARGS"},      {-2, "NO_MEMORY"},     {-3, "NOT_IMPLEMENTED"},   {-4, "INTERNAL_ERROR"},
      {-5, "FILE_ERROR"},    {-6, "NOT_SUPPORTED"}, {-7, "BAD_STATE"},         {-8, "NO_SENSE"},
      {-9, "UKNOWN_ERROR_CODE"}, {-100, "UKNOWN_ERROR_CODE"}, {1, "UKNOWN_ERROR_CODE"}};
  for (const auto& [code, name] : names) EXPECT_EQ(vesko::errorCodeName(code), name) << code;
}

// What is needed to build the full text of one error. The file and the call lead to the line
// number through LineOf, while function and error are compared as written here.
struct ErrorCase {
  const char* name;
  const char* type;
  const char* file;
  const char* function;
  const char* call;
  const char* error;
};

class DetectionErrors : public testing::TestWithParam<ErrorCase> {};

// What each case feeds the detector: a negative width, a one-bit image that cannot be
// resampled, a classifier whose pool image cannot be made from a gray frame, and a soft cascade
// without stages (its fast pass answers false).
TEST_P(DetectionErrors, ExactMessage) {
  const ErrorCase& c = GetParam();
  // The case name steers the set-up: the words Pool, Fast, Scale and Header in it choose what is
  // broken. A new case needs one of them, otherwise the detector gets a valid input and ErrorOf
  // answers "no error".
  const std::string what = c.name;
  ScanParams p = RawParams();
  // The coarse steps are for the lazy detector and equal the fine ones, 2 x 1 pixels; the same
  // parameters serve both kinds.
  p.xRawStep = 0.25;
  p.yRawStep = 1.0 / 6.0;
  std::string classifier = CentrePixelClassifier(8, 6);
  if (what.find("Pool") != std::string::npos) {
    classifier = R"({"type": "cascadeClassifier", "width": 8, "height": 6, "clList": [{"type": "haar1StumpClassifier", )"
                 R"("width": 8, "height": 6, "rect": {"x": 0, "y": 0, "width": 1, "height": 1}, "threshold": 1, )"
                 R"("preproc": "channel2", "values": [1, -1]}]})";
  }
  if (what.find("Fast") != std::string::npos) {
    classifier = R"({"type": "softCascadeClassifier", "width": 8, "height": 6, "clList": [], "thresholds": []})";
  }
  if (what.find("Scale") != std::string::npos) {
    // Starting at 2 makes the first scale a real resampling, the step that has to fail for a
    // one-bit image.
    p.minScale = 2.0;
    p.maxScale = 2.5;
  }
  const auto d = MakeDetector(p.Json(c.type, classifier));
  ASSERT_NE(d, nullptr);
  auto frame = DarkFrame(40, 30, {{10, 9}});
  DizImg header = frame.header();
  // The change is made to the header alone; the pixels behind it keep their size.
  if (what.find("Header") != std::string::npos) header.width = -1;
  if (what.find("Scale") != std::string::npos) {
    header.element_type = TYP_UINT1;
    // A row of 40 one-bit pixels needs 5 bytes, so a stride of 8 holds it, and 30 such rows stay
    // well within the 1200 bytes of the gray frame.
    header.stride = 8;
  }
  const std::string expected = std::string("Call of [") + c.call + "] from [" + c.function + ":" +
                               std::to_string(LineOf(c.file, c.call)) + "] failed with error " + c.error;
  EXPECT_EQ(ErrorOf(*d, &header), expected);
  // The worker sets went back to the detector and are released with it (ASan checks the rest).
  if (std::string(c.type) == "simpleDetector") {
    // The header is checked before a worker set is made, hence 0. The other cases fail during the
    // scan, when the serial call has taken its one set, and that set must be back with the
    // detector although an exception ended the call.
    EXPECT_EQ(dynamic_cast<vesko::SimpleDetector&>(*d).idleWorkerSets(), what.find("Header") != std::string::npos ? 0u : 1u);
  }
}

// The signatures as the error message spells them. A change to the return type or the parameters
// of these functions has to be repeated here, or the comparison fails.
constexpr const char* kSimpleDetect = "virtual vesko::DetectionList vesko::SimpleDetector::detect(const DizImg*, bool)";
constexpr const char* kLazyDetect = "virtual vesko::DetectionList vesko::LazyDetector::detect(const DizImg*, bool)";
// Both detectors scan their scales with the one ladder scan.
constexpr const char* kLadderScan =
    "std::vector<std::vector<tro::geom::Rect<int> > > vesko::ScanScales(const DizImg*, const std::vector<double>&, "
    "WorkerSets::Lease&, const WindowGeometry&, int, int, const FinePass&)";

// Both detectors meet the same four failures. The header check belongs to each detector's own
// detect, so the file and function differ there; the other three arise in the shared scan and
// expect the same place for both.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionErrors,
    testing::Values(
        ErrorCase{"SimpleHeader", "simpleDetector", "simple-detector.cpp", kSimpleDetect, "AssureDizImageIsValid(image)", "BAD_ARGS"},
        ErrorCase{"SimpleScale", "simpleDetector", "detector-scan.cpp", kLadderScan, "ScaleImage(&scaledImage, image, QO_PIXEL)", "NOT_IMPLEMENTED"},
        ErrorCase{"SimplePool", "simpleDetector", "detector-scan.cpp", kLadderScan, "pool->update(&scaledImage)", "BAD_ARGS"},
        ErrorCase{"SimpleFast", "simpleDetector", "detector-scan.cpp", kLadderScan,
                  "classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)", "BAD_STATE"},
        ErrorCase{"LazyHeader", "lazyDetector", "lazy-detector.cpp", kLazyDetect, "AssureDizImageIsValid(image)", "BAD_ARGS"},
        ErrorCase{"LazyScale", "lazyDetector", "detector-scan.cpp", kLadderScan, "ScaleImage(&scaledImage, image, QO_PIXEL)", "NOT_IMPLEMENTED"},
        ErrorCase{"LazyPool", "lazyDetector", "detector-scan.cpp", kLadderScan, "pool->update(&scaledImage)", "BAD_ARGS"},
        ErrorCase{"LazyFast", "lazyDetector", "detector-scan.cpp", kLadderScan,
                  "classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)", "BAD_STATE"}),
    [](const testing::TestParamInfo<ErrorCase>& tc) { return std::string(tc.param.name); });

// Follows the pool through its states: owned at first, then borrowed, then owned again after a
// reset. The classifier has to be prepared with each new pool, which the integral name "gray"
// shows after every change.
TEST(SimpleDetector, PoolOwnedBorrowedAndCopied) {
  const auto d = MakeDetector(RawParams().Json("simpleDetector", CentrePixelClassifier(8, 6)));
  vesko::SimpleDetector& s = AsSimple(d);
  EXPECT_TRUE(s.ownsImagePool());
  vesko::ImagePool* own = s.imagePool();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->integralNames(), std::vector<std::string>{"gray"});  // the classifier was prepared with it

  // Null and the pool held now change nothing.
  d->setImagePool(nullptr);
  // Handing back the pool the detector already owns must not turn it into a borrower, or nobody
  // would release that pool.
  d->setImagePool(own);
  EXPECT_EQ(s.imagePool(), own);
  EXPECT_TRUE(s.ownsImagePool());

  // A copy of an owner owns a pool of its own.
  const od_test::DetectorPtr ownerCopy(d->clone());
  EXPECT_TRUE(AsSimple(ownerCopy).ownsImagePool());
  EXPECT_NE(AsSimple(ownerCopy).imagePool(), own);
  EXPECT_EQ(Written(*ownerCopy), Written(*d));

  // The test creates this pool and remains its owner, so it has to destroy it itself once the
  // detectors have finished with it.
  vesko::ImagePool* lent = vesko::ImagePool::create();
  d->setImagePool(lent);
  EXPECT_EQ(s.imagePool(), lent);
  EXPECT_FALSE(s.ownsImagePool());
  EXPECT_EQ(lent->integralNames(), std::vector<std::string>{"gray"});
  d->setImagePool(lent);
  EXPECT_EQ(s.imagePool(), lent);

  // A copy of a borrower shares the borrowed pool.
  const od_test::DetectorPtr borrowerCopy(d->clone());
  EXPECT_EQ(AsSimple(borrowerCopy).imagePool(), lent);
  EXPECT_FALSE(AsSimple(borrowerCopy).ownsImagePool());

  auto frame = DarkFrame(40, 30, {{10, 9}});
  const DizImg header = frame.header();
  // The original and its copy work on one pool, so the two detections run one after the other. The
  // next check makes sure that the equal answers are not just two empty lists.
  EXPECT_EQ(Text(borrowerCopy->detect(&header, false)), Text(d->detect(&header, false)));
  EXPECT_FALSE(d->detect(&header, false).empty());

  d->resetImagePool();
  EXPECT_TRUE(s.ownsImagePool());
  // The lent pool still exists at this point, so a different address proves that the reset made a
  // new pool.
  EXPECT_NE(s.imagePool(), lent);
  EXPECT_EQ(s.imagePool()->integralNames(), std::vector<std::string>{"gray"});
  // The borrowed pool outlives its borrowers' use of it and goes back to its owner.
  vesko::ImagePool::destroy(lent);
}

// Scaled images come from scratch memory and the worker sets with their pools and candidate lists
// stay with the detector, so repeated detections on frames of one size map no fresh pages.
TEST(SimpleDetector, RepeatedDetectionsReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  ScanParams p;
  p.maxScale = 2.0;
  p.xStep = p.yStep = p.xRawStep = p.yRawStep = 1.0 / 6.0;
  p.numThreads = 3;
  // This detector takes its scale from the row and has keys of its own, so its model is written
  // out here instead of coming from ScanParams.
  const std::string yScale = R"({"type": "yScaleDetector", "classifier": )" + CentrePixelClassifier(8, 6) +
                             R"(, "leftMargin": 0, "rightMargin": 0, "topMargin": 0, "bottomMargin": 0, "y0": 0.1, )"
                             R"("y1": 1, "yStp": 1.2, "y0Scale": 1, "y1Scale": 3, "xStep": 0.2, "yStep": 0.2})";
  od_test::GrayFrame frame = DarkFrame(320, 240);
  FillBlock(frame, 100, 100, 120, 112, 255);
  const DizImg header = frame.header();
  for (const std::string& model : {p.Json("simpleDetector", CentrePixelClassifier(8, 6)),
                                   p.Json("lazyDetector", CentrePixelClassifier(8, 6)), yScale}) {
    const auto d = MakeDetector(model);
    // The frame alone has 76800 bytes, about 19 pages of 4 KiB, so a buffer of that size mapped
    // afresh in each call would push the count over the limit. The calls run in parallel so that
    // the worker sets are covered too.
    EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { d->detect(&header, true); }), tro_test::kRepeatedCalls) << model;
  }
}

}  // namespace
