// The old height meter: the first frames of a pass, the top row in both modes, the margins, the
// frames it skips or refuses, its settings, its failing steps, and its value column and running
// maximum against numpy and scipy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "height-meter/old-height-meter.h"
#include "hm-test-support.h"
#include "test-support/log-capture.h"

namespace {

using hm_test::Frame8;
using hm_test::NoiseFrame;
using hm_test::Settings;
using hm_test::Tops;
using tro::heightmeter::OldHeightMeter;

// The expectation is not fatal: when init fails, the test is marked failed but the meter is still
// returned, so callers never get a null pointer.
std::unique_ptr<OldHeightMeter> InitOld(Settings& settings) {
  auto meter = std::make_unique<OldHeightMeter>();
  EXPECT_EQ(meter->init(settings.services()), 0);
  return meter;
}

// One constant grey over the whole single-channel frame, so it has no gradient in any row. The
// grey is cast to eight bits: a value outside 0 to 255 would wrap round.
std::unique_ptr<Frame8> FlatFrame(int grey = 128, int width = 752, int height = 480) {
  return std::make_unique<Frame8>(width, height, 1, TYP_UINT8, static_cast<std::uint8_t>(grey));
}

// Brightness falling by one grey level every other row: the same small gradient on every row.
std::unique_ptr<Frame8> RampFrame() {
  auto frame = FlatFrame();
  // The integer division gives rows in pairs: rows 0 and 1 are 250, rows 2 and 3 are 249, and rows
  // 478 and 479 are 11, so the value never wraps below 0.
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 752; ++x) frame->at(x, y) = static_cast<std::uint8_t>(250 - y / 2);
  return frame;
}

// Pushes the frames as one pass (enter on the first) and answers the stored tops.
std::vector<int> RunPass(OldHeightMeter& meter, const std::vector<const Frame8*>& frames, int firstFrameNo = 1) {
  // Frame numbers run on without gaps from firstFrameNo, and only the first frame carries the
  // enter event. A non-zero status fails the test but the remaining frames are still pushed, so
  // the answer then lacks the tops of frames that were not stored.
  int frameNo = firstFrameNo;
  for (const Frame8* frame : frames) {
    const int status = meter.pushFrame(&frame->header, frameNo, true, frameNo == firstFrameNo ? VPC_ENTER : VPC_NONE);
    EXPECT_EQ(status, 0) << "frame " << frameNo;
    ++frameNo;
  }
  return Tops(meter.getProfile());
}

TEST(OldHeightMeter, FirstTwoFramesOfAPassDeviateNowhere) {
  auto a = NoiseFrame(40);
  auto b = NoiseFrame(41);
  for (const bool experimental : {false, true}) {
    SCOPED_TRACE(experimental ? "experimental" : "normal");
    Settings settings;
    if (experimental) settings.set("experimental-mode", "true");
    auto meter = InitOld(settings);
    // "No row deviates" reads differently in the two modes: -1 in normal mode, and the row where
    // the upward search starts, here 450, in experimental mode. The two frames hold different
    // noise, so the result does not rest on equal images.
    EXPECT_EQ(RunPass(*meter, {a.get(), b.get()}), experimental ? (std::vector<int>{450, 450}) : (std::vector<int>{-1, -1}));
    for (const auto& entry : meter->getProfile().points) {
      EXPECT_FALSE(entry.second.yTopOver);
      EXPECT_FALSE(entry.second.yTopUnder);
    }
  }
}

TEST(OldHeightMeter, TopRowInNormalMode) {
  auto flat = FlatFrame();
  auto ramp = RampFrame();
  {
    Settings settings;
    auto meter = InitOld(settings);
    // Frames identical to one another never deviate, however many follow, so this run is the
    // control for the ramp run below.
    EXPECT_EQ(RunPass(*meter, {flat.get(), flat.get(), flat.get(), flat.get()}), (std::vector<int>{-1, -1, -1, -1}));
  }
  {
    // The ramp's gradient differs from the pass's mean by the same small amount on every row.
    Settings settings;
    // The ramp changes by only one grey level every other row, so the threshold is lowered until
    // so small a gradient counts.
    settings.set("v-bounds-threshold", "0.0001");
    auto meter = InitOld(settings);
    // The third frame brings the ramp, and as all rows deviate alike the topmost, 0, is the
    // answer. The fourth frame is flat again and still gives 0: the ramp's effect outlasts its own
    // frame within the pass.
    EXPECT_EQ(RunPass(*meter, {flat.get(), flat.get(), ramp.get(), flat.get()}), (std::vector<int>{-1, -1, 0, 0}));
  }
}

TEST(OldHeightMeter, MarginHidesTheTopRows) {
  auto flat = FlatFrame();
  auto stripes = FlatFrame();
  // Only rows 0 to 8 are striped, so the last edge lies between rows 8 and 9, just inside a margin
  // of 10.
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 752; ++x) stripes->at(x, y) = y % 2 == 0 ? 0 : 255;
  for (const auto& [margin, expectedTop] : {std::pair{"10", -1}, std::pair{"0", 0}}) {
    SCOPED_TRACE(std::string("margin ") + margin);
    Settings settings;
    // With both sigmas at 0 the stripes' gradient is not smoothed into rows beyond the margin,
    // which would give a top even with margin 10.
    settings.set("signal-v-margin", margin).set("grad-sigma-x", "0").set("grad-sigma-y", "0");
    auto meter = InitOld(settings);
    EXPECT_EQ(RunPass(*meter, {flat.get(), flat.get(), stripes.get()}), (std::vector<int>{-1, -1, expectedTop}));
  }
}

TEST(OldHeightMeter, ExperimentalModeSearchesUpwards) {
  auto flat = FlatFrame();
  auto ramp = RampFrame();
  struct Case {
    const char* yStart;
    // The first two tops show the start row after it is brought into the frame: -3 becomes 0 and
    // 1000 becomes 479, the last of 480 rows. The third is 0 in all cases, since the ramp deviates
    // on every row and the search climbs to the top.
    std::vector<int> tops;
  } const cases[] = {
      {"450", {450, 450, 0}},
      {"-3", {0, 0, 0}},
      // Beyond the frame: the search starts at the last row.
      {"1000", {479, 479, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("y-start ") + c.yStart);
    Settings settings;
    settings.set("experimental-mode", "1").set("v-bounds-threshold", "0.0001").set("y-start", c.yStart);
    auto meter = InitOld(settings);
    EXPECT_EQ(RunPass(*meter, {flat.get(), flat.get(), ramp.get()}), c.tops);
  }
}

TEST(OldHeightMeter, FramesWithoutAnObjectChangeNothing) {
  Settings settings;
  auto meter = InitOld(settings);
  auto frame = NoiseFrame(42);
  // An enter event without an object is accepted with 0 but does not fix the control zone; the
  // pass below therefore enters again at frame 2.
  EXPECT_EQ(meter->pushFrame(&*frame, 1, false, VPC_ENTER), 0);
  EXPECT_EQ(meter->getControlZoneCenter(), -1);  // nothing measured yet
  RunPass(*meter, {frame.get(), frame.get()}, 2);
  // With no centre set, the zone lies in the middle of the frame: 752 / 2 = 376.
  EXPECT_EQ(meter->getControlZoneCenter(), 376);
  EXPECT_EQ(meter->getProfile().zoneCenterX, 376);
  EXPECT_EQ(meter->getControlZoneWidth(), 32);
  EXPECT_EQ(meter->pushFrame(&*frame, 4, false, VPC_NONE), 0);
  // Even an enter event leaves the stored pass alone when there is no object: the two points of
  // frames 2 and 3 must survive it.
  EXPECT_EQ(meter->pushFrame(&*frame, 5, false, VPC_ENTER), 0);
  EXPECT_EQ(meter->getProfile().points.size(), 2u);
  // The exit is measured with or without an object.
  EXPECT_EQ(meter->pushFrame(&*frame, 6, false, VPC_EXIT), 0);
  EXPECT_EQ(meter->getProfile().points.size(), 3u);
}

TEST(OldHeightMeter, RefusedFrames) {
  Settings settings;
  auto meter = InitOld(settings);
  EXPECT_EQ(meter->pushFrame(nullptr, 1, true, VPC_ENTER), -1);
  auto frame = NoiseFrame(43);
  // The accepted frame fixes the size that later ones are held to. It is asserted because the
  // refusals below mean nothing without it.
  ASSERT_EQ(meter->pushFrame(&*frame, 1, true, VPC_ENTER), 0);
  // Each refused frame differs from the accepted one in a single respect: this one in height, the
  // next in pixel type. Neither may add a point to the profile.
  auto shorter = NoiseFrame(43, 752, 479);
  EXPECT_EQ(meter->pushFrame(&*shorter, 2, true, VPC_NONE), -1);
  hm_test::Owned<float> real(752, 480, 1, TYP_REAL32);
  EXPECT_EQ(meter->pushFrame(&real, 2, true, VPC_NONE), -1);
  EXPECT_EQ(meter->getProfile().points.size(), 1u);
}

TEST(OldHeightMeter, MarginMustLeaveRows) {
  auto frame = NoiseFrame(44);
  // The frame has 480 rows: a margin of 480 or more leaves none to measure and is refused with
  // -31, while 479 leaves one row and passes.
  for (const auto& [margin, status] : {std::pair{"480", -31}, std::pair{"481", -31}, std::pair{"479", 0}}) {
    SCOPED_TRACE(std::string("margin ") + margin);
    Settings settings;
    settings.set("signal-v-margin", margin);
    auto meter = InitOld(settings);
    EXPECT_EQ(meter->pushFrame(&*frame, 1, true, VPC_ENTER), status);
    // The images are there after a refusal: the next frame cannot fix the zone again.
    if (status != 0) {
      EXPECT_EQ(meter->pushFrame(&*frame, 2, true, VPC_NONE), -4);
    }
  }
}

TEST(OldHeightMeter, ExperimentalModeSetting) {
  struct Case {
    // Whitespace around the text is ignored, but what remains must be exactly "1" or "true". "1 0"
    // shows that a leading 1 is not enough, and "2" that other numbers do not count as true.
    const char* text;
    bool on;
  } const cases[] = {{" 1 ", true}, {"true", true}, {"\ttrue\n", true}, {"yes", false}, {"2", false},
                     {"0", false}, {"false", false}, {"", false}, {"1 0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    Settings settings;
    settings.set("experimental-mode", c.text);
    // The capture and the TRACE priority must be in place before InitOld, because the message is
    // written during init.
    tro_test::ScopedLogCapture log("OldHeightMeter");
    mxlog::setLogPriority(mxlog::TRACE);
    auto meter = InitOld(settings);
    EXPECT_EQ(meter->isExperimentalMode(), c.on);
    EXPECT_EQ(log.contains(mxlog::TRACE, "experimental mode enabled"), c.on);
  }
  Settings unset;
  EXPECT_FALSE(InitOld(unset)->isExperimentalMode());
}

TEST(OldHeightMeter, SecondInitFails) {
  Settings settings;
  settings.set("zone-width", "20");
  auto meter = InitOld(settings);
  Settings other;
  tro_test::ScopedLogCapture log("OldHeightMeter");
  EXPECT_EQ(meter->init(other.services()), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  // The refused second init leaves the first settings in force: the width stays 20 and does not
  // become the 32 that unset settings give.
  EXPECT_EQ(meter->getControlZoneWidth(), 20);
}

TEST(OldHeightMeter, FailingStepsAreLoggedAndAnswerMinusFour) {
  // Each case breaks a different step, and its text is the call expected in the log. The wing
  // appears twice because normal mode opens the column and experimental mode closes it. In the
  // first case a zone 32 wide centred on 5 would begin at 5 - 16 = -11, left of the frame.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int channels;
    const char* text;
  } const cases[] = {
      {"zone outside", {{"zone-center", "5"}}, 1, "GetDizImageRegion(&czFrame, frame, x0, 0, controlZoneWidth, frame->height)"},
      {"two channels", {}, 2, "bgConverter.pushFrame(&czFrame)"},
      {"negative sigma", {{"grad-sigma-x", "-1"}}, 1, "gradFrameFilter.pushFrame(bgConverter.getValue())"},
      {"negative wing", {{"signal-morph-wing", "-1"}}, 1,
       "OpenImage(&maxAdfTImg, &maxAdfTImg, signalMorphWing, 0, BO_REPEAT)"},
      {"negative wing, experimental", {{"signal-morph-wing", "-1"}, {"experimental-mode", "1"}}, 1,
       "CloseImage(&maxAdfTImg, &maxAdfTImg, signalMorphWing, 0, BO_REPEAT)"},
      {"negative zone width", {{"zone-width", "-4"}}, 1,
       "NewDizImagePrototype(&adfImg, controlZoneWidth, frame->height, frame->channels, TYP_REAL32)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    auto meter = InitOld(settings.setAll(c.settings));
    hm_test::Owned<std::uint8_t> frame(752, 480, c.channels, TYP_UINT8, 100);
    // The count belongs to the name and not to one meter, so it keeps growing from case to case;
    // only the difference tells what this meter added.
    const std::int64_t before = hm_test::Activations("OldHeightMeter");
    tro_test::ScopedLogCapture log("OldHeightMeter");
    EXPECT_EQ(meter->pushFrame(&frame, 1, true, VPC_ENTER), -4);
    // The second push must fail as the first did: a failed step does not leave the meter in a
    // state that lets the next frame through.
    EXPECT_EQ(meter->pushFrame(&frame, 2, true, VPC_NONE), -4);
    hm_test::ExpectGuardedCallLine(log.messages(mxlog::CRITICAL), c.text);
    EXPECT_TRUE(meter->getProfile().points.empty());
    // Failed pushes are counted as well, one activation each.
    EXPECT_EQ(hm_test::Activations("OldHeightMeter") - before, 2);
  }
  int entries = 0;
  // Adds 1 for each entry with this name. All the meters made above must share one stopwatch entry
  // and not register one each.
  for (const auto& entry : hm_test::StopwatchEntries("gsw_HeightMeter")) entries += entry.first == "OldHeightMeter";
  EXPECT_EQ(entries, 1);
}

// A frame number that goes back restarts the mean gradient from that frame: its own gradient
// then deviates nowhere.
TEST(OldHeightMeter, MeanRestartsWhenTheFrameNumberGoesBack) {
  Settings settings;
  // Without a margin every row takes part, so the check below covers the whole column.
  settings.set("signal-v-margin", "0");
  auto meter = InitOld(settings);
  auto flat = FlatFrame();
  auto ramp = RampFrame();
  ASSERT_EQ(meter->pushFrame(&*flat, 10, true, VPC_ENTER), 0);
  ASSERT_EQ(meter->pushFrame(&*flat, 11, true, VPC_NONE), 0);
  // The number falls from 11 to 5 with no enter event, so the number alone causes the restart. Had
  // the mean of the flat frames been kept, the ramp would deviate from it.
  ASSERT_EQ(meter->pushFrame(&*ramp, 5, true, VPC_NONE), 0);
  // The column is stored as an image one row high: its width is the number of frame rows, and y is
  // passed as the horizontal position. Zero is compared exactly, because the mean of a single
  // frame is that frame.
  const DizImg* column = meter->getValueColumn();
  for (int y = 0; y < column->width; ++y) ASSERT_EQ(hm_test::PixelOf(column, y, 0), 0.0f) << y;
}

// The value column and the running maximum of a pass of textured frames with gaps in the frame
// numbers, in both modes, against numpy and scipy; the opening (closing) exactly, on the column of
// a meter beside it whose wing of 0 leaves its column as it was before that step.
TEST(OldHeightMeter, ValueColumnAgainstNumpy) {
  for (const bool experimental : {false, true}) {
    SCOPED_TRACE(experimental ? "experimental" : "normal");
    Settings settings, unfilteredSettings;
    // Both meters get the same settings apart from the wing, so their columns can differ only by
    // the opening or closing.
    for (Settings* s : {&settings, &unfilteredSettings}) {
      s->set("signal-v-margin", "0");
      if (experimental) s->set("experimental-mode", "1");
    }
    unfilteredSettings.set("signal-morph-wing", "0");
    auto meter = InitOld(settings);
    auto unfiltered = InitOld(unfilteredSettings);
    // The steps between the frames are 1, 2, 3, 1 and 4, so a mean that ignored the time between
    // frames would not match.
    const int frameNos[] = {3, 4, 6, 9, 10, 14};
    std::string request = "6 32 480 2 " + std::to_string(experimental ? 1 : 0) + "\n";
    for (int k = 0; k < 6; ++k) {
      auto frame = NoiseFrame(50 + static_cast<std::uint32_t>(k), 752, 480, 128, 40 + 10 * k);
      ASSERT_EQ(meter->pushFrame(&*frame, frameNos[k], true, k == 0 ? VPC_ENTER : VPC_NONE), 0);
      ASSERT_EQ(unfiltered->pushFrame(&*frame, frameNos[k], true, k == 0 ? VPC_ENTER : VPC_NONE), 0);
      // The order per frame is part of the script's input format: number, gradient, value column,
      // running maximum, then the column without morphology. Change it only together with the
      // script.
      request += std::to_string(frameNos[k]) + "\n" + hm_test::ValuesLine(meter->getGradient()) +
                 hm_test::ValuesLine(meter->getValueColumn()) + hm_test::ValuesLine(meter->getRunningMaximum()) +
                 hm_test::ValuesLine(unfiltered->getValueColumn());
    }
    const auto answer = hm_test::RunPython("old_meter_numpy.py", request);
    // Tested before the answer is looked at, so that a machine without Python skips the test,
    // while an empty answer where Python exists counts as a failure.
    if (!hm_test::PythonAvailable()) GTEST_SKIP() << "python3 with numpy and scipy is not available";
    ASSERT_FALSE(answer.empty()) << "the oracle failed";
    ASSERT_EQ(answer.size(), 6u);
    for (const std::string& line : answer) {
      // The starting values would themselves fail the checks below, so a value that was not read
      // cannot pass as a match.
      double column = 1, maximum = 1;
      int morphologyMismatches = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "%lf %lf %d", &column, &maximum, &morphologyMismatches), 3) << line;
      EXPECT_LT(column, 1e-6) << line;
      EXPECT_LT(maximum, 1e-6) << line;
      EXPECT_EQ(morphologyMismatches, 0) << line;
    }
  }
}

}  // namespace
