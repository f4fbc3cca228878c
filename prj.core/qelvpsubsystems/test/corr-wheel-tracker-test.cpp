// The correlation tracker kinds: settings and their refusals, the correlation step's edge cases,
// the scale's effect on template and size, and the first-frame kind's reference table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "test-support/log-capture.h"
#include "wheel-tracker-test-support.h"

namespace {

using namespace wheel_tracker_test;

// A texture that no shift repeats within a wheel's size.
int CorrTexture(int x, int y) { return static_cast<int>((x * 2654435761u ^ y * 40503u) >> 7) % 200 + 20; }

// The using-declarations republish base members, so tests can call corrTrackWheel and trackWheel
// on a wheel of their own without going through pushFrame's tracking of the added wheels.
class PreviousProbe : public tro::PreviousFrameCorrWheelTracker {
 public:
  using tro::PreviousFrameCorrWheelTracker::corrTrackWheel;
  using tro::PreviousFrameCorrWheelTracker::frameImage;
  using tro::PreviousFrameCorrWheelTracker::trackWheel;
};

class FirstProbe : public tro::FirstFrameCorrWheelTracker {};

// One setting and the result init must give for it: a negative status also demands an ERROR
// message holding the quoted key, while 0 means the tracker comes up.
struct CorrInitCase {
  const char* name;
  const char* key;
  const char* value;
  int status;
};

// Each case sets one key on top of the working defaults, so the status can be traced to that key
// alone.
class CorrTrackerInit : public ::testing::TestWithParam<CorrInitCase> {};

// Both tracker kinds are given the same settings and must answer alike. The two branches then
// check what init leaves behind: after a refusal the same object can still be initialised with
// good settings, after a success a second init is refused with -4.
TEST_P(CorrTrackerInit, RefusesUnusableScaleAndStepsNamingTheKey) {
  const CorrInitCase& c = GetParam();
  auto settings = TrackerSettings("corr-wheel-tracker");
  settings.set(c.key, c.value);
  PreviousProbe previous;
  FirstProbe first;
  tro_test::ScopedLogCapture log("WheelTracker");
  EXPECT_EQ(previous.init(settings.services()), c.status);
  EXPECT_EQ(first.init(settings.services()), c.status);
  if (c.status < 0) {
    EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + c.key + "\""));
    // A refused init must leave the tracker uninitialised; if it counted as done, this call would
    // return -4 like the repeated init in the other branch.
    auto mended = TrackerSettings("corr-wheel-tracker");
    EXPECT_EQ(previous.init(mended.services()), 0);
  } else {
    EXPECT_EQ(previous.init(settings.services()), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(CorrWheelTracker::init(ss)) => -4"));
  }
}

// Numbers out of range (0 or below for scale and steps) are refused with -31. Text that is no
// number, such as "half" or "high", does not stop init, so a typing error of that sort is not
// reported through the status.
INSTANTIATE_TEST_SUITE_P(Table, CorrTrackerInit,
                         ::testing::Values(CorrInitCase{"scale_0", "scale", "0", -31},
                                           CorrInitCase{"scale_negative", "scale", "-0.5", -31},
                                           CorrInitCase{"scale_text", "scale", "half", 0},
                                           CorrInitCase{"x_step_0", "x-step", "0", -31},
                                           CorrInitCase{"y_step_negative", "y-step", "-1", -31},
                                           CorrInitCase{"steps_1", "x-step", "1", 0},
                                           CorrInitCase{"threshold_text", "threshold", "high", 0}),
                         [](const ::testing::TestParamInfo<CorrInitCase>& corrCase) {
                           return std::string(corrCase.param.name);
                         });

// Holds a tracker with one textured frame already pushed, so that the correlation step can be
// called directly with a rectangle and a template.
class CorrTrackerStep : public ::testing::Test {
 protected:
  // The threshold has to be set before init reads the settings. The assertions return from this
  // helper only, so a failure here is recorded but the calling test carries on.
  void start(const char* threshold) {
    settings.set("threshold", threshold);
    ASSERT_EQ(tracker.init(settings.services()), 0);
    ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  }
  // The view of the current float frame at rect.
  DizImg cut(const ruvo::TRect<int>& rect) {
    DizImg view{};
    EXPECT_EQ(GetDizImageRegion(&view, tracker.frameImage(7), rect.x, rect.y, rect.width, rect.height), 0);
    return view;
  }

  qelvp_test::ModuleSettings settings = TrackerSettings("corr-wheel-tracker");
  PreviousProbe tracker;
  std::unique_ptr<Scoped_DizImg> frame = MakeFrame(200, 120, CorrTexture);
};

// With view and template both 30 by 30 there is a single grid position, offset (0, 0). The centre
// is the rectangle's origin plus half the template: 20 + 30 / 2 = 35 and 10 + 30 / 2 = 25. The
// wheel comes in with size 5 and leaves with 30, so size is taken from the template.
TEST_F(CorrTrackerStep, TemplateOfTheViewsSizeMatchesAtTheOrigin) {
  start("0.5");
  const DizImg templ = cut({20, 10, 30, 30});
  tro::Wheel wheel = MakeWheel(1, 0, 0, 5);
  ASSERT_EQ(tracker.corrTrackWheel(wheel, {20, 10, 30, 30}, &templ), 0);
  EXPECT_EQ(wheel.size, 30);
  EXPECT_EQ(wheel.x, 35);
  EXPECT_EQ(wheel.y, 25);
  EXPECT_NEAR(wheel.score, 1.0, 1e-4);
  // One pixel larger than the view: lost without matching.
  const DizImg larger = cut({20, 10, 31, 30});
  // The wheel is built anew because the match above wrote 30 into its size. The step still returns
  // 0 below: a lost wheel is reported by size 0, not by the status.
  wheel = MakeWheel(1, 0, 0, 5);
  ASSERT_EQ(tracker.corrTrackWheel(wheel, {20, 10, 30, 30}, &larger), 0);
  EXPECT_EQ(wheel.size, 0);
}

// The wheel after matching a patch of another place (best correlation well below 1) with the
// threshold given as text.
tro::Wheel MatchOtherPatch(const Scoped_DizImg& frame, const std::string& threshold) {
  // Every call uses a fresh tracker, since the threshold is read at init and a second init is
  // refused. The template covers x 150 to 169 and y 70 to 89, the search rectangle x and y 20 to
  // 79, so the patch cannot be matched with itself.
  auto settings = TrackerSettings("corr-wheel-tracker");
  settings.set("threshold", threshold);
  PreviousProbe probe;
  EXPECT_EQ(probe.init(settings.services()), 0);
  EXPECT_EQ(probe.pushFrame(frame.get(), 0), 0);
  DizImg templ{};
  EXPECT_EQ(GetDizImageRegion(&templ, probe.frameImage(7), 150, 70, 20, 20), 0);
  tro::Wheel wheel = MakeWheel(1, 50, 50, 20);
  EXPECT_EQ(probe.corrTrackWheel(wheel, {20, 20, 60, 60}, &templ), 0);
  return wheel;
}

// The first run uses -1, the lowest value a normalised correlation can take, to learn the score.
// The same match is then repeated with the threshold at exactly that score, which keeps the wheel,
// and at the next float above it, which loses it. This pins the comparison as inclusive.
TEST(CorrTrackerThreshold, CorrelationEqualToTheThresholdIsAccepted) {
  auto frame = MakeFrame(200, 120, CorrTexture);
  const tro::Wheel any = MatchOtherPatch(*frame, "-1");
  ASSERT_GT(any.size, 0);
  const auto score = static_cast<float>(any.score);
  // Guards the set-up: a score near 1 would mean the patch had found a copy of itself in the
  // texture.
  ASSERT_LT(score, 0.9f);
  struct { float threshold; bool kept; } cases[] = {{score, true}, {std::nextafter(score, 2.0f), false}};
  for (const auto& c : cases) {
    char text[64];
    // Nine significant digits are enough for a float to survive the trip through text. With fewer,
    // the two neighbouring thresholds could print alike and the test would prove nothing.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(c.threshold));
    EXPECT_EQ(MatchOtherPatch(*frame, text).size != 0, c.kept) << text;
  }
}

// A wheel of size 20 at (100, 60) has a box from (90, 50) that covers x up to 109 and y up to 69.
// The first rectangle starts at x 111, the second at y 70, directly below the box's last row, so
// touching without overlap also loses the wheel.
TEST_F(CorrTrackerStep, PreviousFrameKindLosesWheelWhoseBoxLiesOutsideTheRectangle) {
  start("0.5");
  // The second push gives the tracker a previous frame as well as a current one before trackWheel
  // is called directly.
  ASSERT_EQ(tracker.pushFrame(frame->get(), 1), 0);
  tro::Wheel wheel = MakeWheel(1, 100, 60, 20);
  ASSERT_EQ(tracker.trackWheel(wheel, {111, 0, 50, 120}), 0);
  EXPECT_EQ(wheel.size, 0);
  wheel = MakeWheel(1, 100, 60, 20);
  ASSERT_EQ(tracker.trackWheel(wheel, {0, 70, 200, 50}), 0);
  EXPECT_EQ(wheel.size, 0);
  // Its own frame again: found in place, score 1.
  tracker.addWheel(MakeWheel(2, 100, 60, 20));
  ASSERT_EQ(tracker.pushFrame(frame->get(), 2), 0);
  // Wheel 1 was passed to trackWheel but never added, so the list holds wheel 2 alone.
  ASSERT_EQ(tracker.getWheels().size(), 1u);
  EXPECT_EQ(tracker.getWheels()[0].x, 100);
  EXPECT_EQ(tracker.getWheels()[0].y, 60);
  EXPECT_NEAR(tracker.getWheels()[0].score, 1.0, 1e-4);
}

// The size is rounded down at the template: 41 * 0.5 = 20.5 gives 20 pixels, and mapping back
// gives 20 / 0.5 = 40. A wheel of odd size therefore comes back one pixel smaller. Steps of 1 put
// every offset on the grid, including the one the template was cut from.
TEST(CorrTrackerScale, HalfScaleCutsA20PixelTemplateAndGivesSize40) {
  auto settings = TrackerSettings("corr-wheel-tracker");
  settings.set("scale", "0.5").set("x-step", "1").set("y-step", "1");
  FirstProbe tracker;
  ASSERT_EQ(tracker.init(settings.services()), 0);
  auto frame = MakeFrame(200, 120, CorrTexture);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 41)), 0);
  const tbf::PFramePart reference = tracker.referenceOf(1);
  ASSERT_TRUE(reference);
  const DizImg* image = *reference;
  EXPECT_EQ(image->width, 20);
  EXPECT_EQ(image->height, 20);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 1), 0);
  ASSERT_EQ(tracker.getWheels().size(), 1u);
  const tro::Wheel found = tracker.getWheels()[0];
  EXPECT_EQ(found.size, 40);
  // Box (80, 40) scaled to (40, 20), matched in place and mapped back: 80 + 40 / 2.
  EXPECT_EQ(found.x, 100);
  EXPECT_EQ(found.y, 60);
}

// Walks one wheel id through adding, replacing, losing, removing and reset, checking that a
// reference exists just as long as its wheel does. The steps build on each other, so their order
// matters.
TEST(CorrTrackerFirstFrame, ReferenceTableFollowsTheWheels) {
  auto settings = TrackerSettings("corr-wheel-tracker");
  FirstProbe tracker;
  ASSERT_EQ(tracker.init(settings.services()), 0);
  // Without a frame there is nothing to cut a reference from; the add is refused with -4 and
  // leaves no wheel behind, as the look-up after the first push shows.
  EXPECT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 20)), -4);
  auto frame = MakeFrame(200, 120, CorrTexture);
  auto blank = FlatFrame(200, 120, 60);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(1, out), -1);

  // On the 200 by 120 frame the first box starts at x 205, the second ends above row 0, and the
  // third has no area. Each is refused with -1 and must leave neither a wheel nor a reference.
  for (const tro::Wheel& outside : {MakeWheel(2, 215, 60, 20), MakeWheel(2, 100, -11, 20), MakeWheel(2, 100, 60, 0)}) {
    EXPECT_EQ(tracker.addWheel(outside), -1);
    EXPECT_EQ(tracker.wheelById(2, out), -1);
    EXPECT_FALSE(tracker.referenceOf(2));
  }

  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 20)), 0);
  const tbf::PFramePart first = tracker.referenceOf(1);
  ASSERT_TRUE(first);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 1), 0);
  ASSERT_EQ(tracker.getWheels().size(), 1u);
  // Adding an id that is already tracked succeeds and cuts a new reference. The old one is still
  // held in first, so its address cannot be reused and the pointer comparison is meaningful.
  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 20)), 0);
  const tbf::PFramePart second = tracker.referenceOf(1);
  ASSERT_TRUE(second);
  EXPECT_NE(first.get(), second.get());

  // A flat frame correlates 0 with the texture: lost, erased, its reference gone.
  ASSERT_EQ(tracker.pushFrame(blank->get(), 2), 0);
  EXPECT_TRUE(tracker.getWheels().empty());
  EXPECT_EQ(tracker.wheelById(1, out), -1);
  EXPECT_FALSE(tracker.referenceOf(1));

  // Added again on the flat frame: a new reference of flat pixels.
  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 20)), 0);
  const tbf::PFramePart third = tracker.referenceOf(1);
  ASSERT_TRUE(third);
  // Float frames hold the byte value times 1/255, so 60 becomes about 0.2353.
  EXPECT_FLOAT_EQ(FloatAt(*third, 3, 3), static_cast<float>(60 * 0.00392156862745098));

  EXPECT_EQ(tracker.removeWheel(1), 0);
  EXPECT_FALSE(tracker.referenceOf(1));
  // The wheel is added once more so that reset has a reference to drop.
  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 20)), 0);
  tracker.reset();
  EXPECT_FALSE(tracker.referenceOf(1));
}

// A size of 3 at scale 0.25 gives 0.75, less than one pixel, so no template can be cut. The add
// still returns 0, and the wheel disappears only when the next frame is pushed.
TEST(CorrTrackerFirstFrame, ReferenceUnderOneScaledPixelLosesTheWheelAtItsNextStep) {
  auto settings = TrackerSettings("corr-wheel-tracker");
  settings.set("scale", "0.25");
  FirstProbe tracker;
  ASSERT_EQ(tracker.init(settings.services()), 0);
  auto frame = MakeFrame(200, 120, CorrTexture);
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  ASSERT_EQ(tracker.addWheel(MakeWheel(1, 100, 60, 3)), 0);
  EXPECT_FALSE(tracker.referenceOf(1));
  ASSERT_EQ(tracker.pushFrame(frame->get(), 1), 0);
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(1, out), -1);
}

}  // namespace
