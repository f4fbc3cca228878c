// The correlation height meter: its zone and window layout at the defaults, the pass cycle
// (enter, measured frames, exit), the per-window rules as one table over hand-made records, its
// refusals and failures, and the background's recurrence against its closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "height-meter/corr-height-meter.h"
#include "hm-test-support.h"
#include "test-support/log-capture.h"

namespace {

using hm_test::Frame8;
using hm_test::NoiseFrame;
using hm_test::Settings;
using tro::heightmeter::CorrHeightMeter;
using tro::heightmeter::WindowCorr;

// A failed init is reported by EXPECT_EQ but the meter is still returned, so the calling test goes
// on and may fail again later.
std::unique_ptr<CorrHeightMeter> InitCorr(Settings& settings) {
  auto meter = std::make_unique<CorrHeightMeter>();
  EXPECT_EQ(meter->init(settings.services()), 0);
  return meter;
}

// The settings object is destroyed on return while the tests go on using the meter, so nothing
// after init may depend on it.
std::unique_ptr<CorrHeightMeter> InitCorr() {
  Settings settings;
  return InitCorr(settings);
}

// Fixes the default geometry in numbers. The centre is 752 / 2 = 376, the zone 20 wide starts at
// 376 - 10 = 366, and it covers rows 10 to 479. At half scale this gives 183, 5, 10 and 235.
TEST(CorrHeightMeter, WorkedLayoutAtTheDefaults) {
  auto meter = InitCorr();
  EXPECT_EQ(meter->getControlZoneWidth(), 20);
  EXPECT_EQ(meter->getControlZoneCenter(), -1);
  auto empty = NoiseFrame(1);
  // A frame without an object is enough to trigger the set-up, and it also teaches the meter its
  // background.
  ASSERT_EQ(meter->pushFrame(&*empty, 0, false, VPC_NONE), 0);
  EXPECT_EQ(meter->getControlZoneCenter(), 376);
  EXPECT_EQ(meter->getProfile().zoneCenterX, 376);
  EXPECT_EQ(meter->getControlZoneRect(), (ruvo::TRect<int>{366, 10, 20, 470}));
  EXPECT_EQ(meter->getScaledZoneRect(), (ruvo::TRect<int>{183, 5, 10, 235}));
  EXPECT_EQ(meter->getScaledZone()->width, 10);
  EXPECT_EQ(meter->getScaledZone()->height, 235);
  EXPECT_EQ(meter->getSignalLength(), 44);
  // The expected rows fit windows of 15 scaled rows set 5 apart. The middle of window 1 is scaled
  // row 12, so 10 + 2 * 12 = 34; a window 44, one past the last, would have its middle at row 227,
  // so 10 + 2 * 227 = 464.
  EXPECT_EQ(meter->getNoObjectRow(), 464);

  // The same scene with an object: no window counts.
  ASSERT_EQ(meter->pushFrame(&*empty, 1, true, VPC_ENTER), 0);
  EXPECT_TRUE(meter->getProfile().points.empty());
  ASSERT_EQ(meter->pushFrame(&*empty, 2, true, VPC_NONE), 0);
  EXPECT_EQ(meter->getProfile().getLast(), (HeightMeterPoint{2, 464, false, false}));
  // A different picture over the whole zone: every window counts but window 0.
  auto object = NoiseFrame(2);
  ASSERT_EQ(meter->pushFrame(&*object, 3, true, VPC_NONE), 0);
  EXPECT_EQ(meter->getProfile().getLast(), (HeightMeterPoint{3, 34, false, false}));
}

// The centre stays at its configured value until a frame gives the width: 1280 / 2 = 640. The
// profile has its own copy, which is 0 until then.
TEST(CorrHeightMeter, ZoneCentreResolvesOnTheFirstFrame) {
  auto meter = InitCorr();
  EXPECT_EQ(meter->getControlZoneCenter(), -1);
  EXPECT_EQ(meter->getProfile().zoneCenterX, 0);
  auto frame = NoiseFrame(3, 1280, 480);
  ASSERT_EQ(meter->pushFrame(&*frame, 0, false, VPC_NONE), 0);
  EXPECT_EQ(meter->getControlZoneCenter(), 640);
  EXPECT_EQ(meter->getProfile().zoneCenterX, 640);

  Settings configured;
  configured.set("zone-center", "0");  // 0 is a column here; only a negative centre is resolved
  auto atZero = InitCorr(configured);
  // With centre 0 the zone would start at column -10, so taking the region fails. The centre is
  // still 0 afterwards, which shows it was not replaced by the middle column.
  EXPECT_EQ(atZero->pushFrame(&*frame, 0, false, VPC_NONE), -4);
  EXPECT_EQ(atZero->getControlZoneCenter(), 0);
}

// Walks through one pass and into the next: learning the background, enter, five measured frames,
// exit, then an object frame without an enter, and a new enter. It checks at each stage which
// images and points exist.
TEST(CorrHeightMeter, PassCycle) {
  auto meter = InitCorr();
  auto empty = NoiseFrame(4);
  auto object = NoiseFrame(5);
  EXPECT_EQ(meter->getTailDiffImg(), nullptr);
  EXPECT_EQ(meter->getEnterSignal(), nullptr);
  ASSERT_EQ(meter->pushFrame(&*empty, 10, false, VPC_NONE), 0);
  const tbf::PImage learned = meter->getEnterSignal();
  ASSERT_NE(learned, nullptr);
  EXPECT_EQ(static_cast<const DizImg*>(*learned)->element_type, TYP_REAL32);

  // The enter frame shows the object, yet the empty frames that follow measure as 464. An enter
  // therefore keeps a background that has already been learned.
  ASSERT_EQ(meter->pushFrame(&*object, 11, true, VPC_ENTER), 0);
  EXPECT_TRUE(meter->getProfile().points.empty());
  EXPECT_EQ(meter->getTailDiffImg(), nullptr);
  // Tops 464, 34, 464, 464, 464: the median filter of half-width 3 keeps 464 everywhere, while the
  // exit point carries the pass's top, 34, unfiltered.
  const Frame8* frames[] = {empty.get(), object.get(), empty.get(), empty.get(), empty.get()};
  int frameNo = 12;
  for (const Frame8* f : frames) {
    const bool exit = frameNo == 16;
    ASSERT_EQ(meter->pushFrame(&f->header, frameNo, true, exit ? VPC_EXIT : VPC_NONE), 0) << frameNo;
    ++frameNo;
  }
  // Five points for five measured frames, 12 to 16; the enter frame 11 has none. The single 34 is
  // outvoted by the 464s around it, so it survives only in the exit point.
  const HeightMeterSignal& profile = meter->getProfile();
  ASSERT_EQ(profile.points.size(), 5u);
  for (int f = 12; f <= 15; ++f) EXPECT_EQ(profile.points.at(f).yTop, 464) << f;
  EXPECT_EQ(profile.points.at(16), (HeightMeterPoint{16, 34, false, false}));
  const tbf::PImage tail = meter->getTailDiffImg();
  ASSERT_NE(tail, nullptr);
  // The tail image has one row for each measured frame and one column for each of the 44 windows.
  EXPECT_EQ(static_cast<const DizImg*>(*tail)->height, 5);
  EXPECT_EQ(static_cast<const DizImg*>(*tail)->width, 44);
  EXPECT_EQ(meter->getEnterSignal(), nullptr);  // forgotten at the exit

  // The next pass starts without a background: the first object frame after a lost enter fails.
  EXPECT_EQ(meter->pushFrame(&*object, 17, true, VPC_NONE), -4);
  // An enter learns it from its own frame.
  ASSERT_EQ(meter->pushFrame(&*empty, 18, true, VPC_ENTER), 0);
  EXPECT_NE(meter->getEnterSignal(), nullptr);
  EXPECT_TRUE(meter->getProfile().points.empty());
}

// Frames that match the background must give 464 at every point, the exit point included, since no
// window of the pass ever counted.
TEST(CorrHeightMeter, APassWithoutAnObjectWindowExitsAtTheNoObjectRow) {
  auto meter = InitCorr();
  auto empty = NoiseFrame(6);
  ASSERT_EQ(meter->pushFrame(&*empty, 0, false, VPC_NONE), 0);
  ASSERT_EQ(meter->pushFrame(&*empty, 1, true, VPC_ENTER), 0);
  ASSERT_EQ(meter->pushFrame(&*empty, 2, true, VPC_NONE), 0);
  ASSERT_EQ(meter->pushFrame(&*empty, 3, true, VPC_EXIT), 0);
  for (const auto& [frame, point] : meter->getProfile().points) EXPECT_EQ(point.yTop, 464) << frame;
  // An exit without an object stores only the exit point.
  meter->reset();
  ASSERT_EQ(meter->pushFrame(&*empty, 4, false, VPC_EXIT), 0);
  ASSERT_EQ(meter->getProfile().points.size(), 1u);
  EXPECT_EQ(meter->getProfile().getLast(), (HeightMeterPoint{4, 464, false, false}));
}

// The first frame fixes the size, and a difference of a single pixel either way is refused with
// -1.
TEST(CorrHeightMeter, BadFrames) {
  auto meter = InitCorr();
  EXPECT_EQ(meter->pushFrame(nullptr, 0, false, VPC_NONE), -1);
  auto frame = NoiseFrame(7);
  ASSERT_EQ(meter->pushFrame(&*frame, 0, false, VPC_NONE), 0);
  auto narrower = NoiseFrame(7, 751, 480);
  auto shorter = NoiseFrame(7, 752, 479);
  EXPECT_EQ(meter->pushFrame(&*narrower, 1, true, VPC_ENTER), -1);
  EXPECT_EQ(meter->pushFrame(&*shorter, 1, true, VPC_ENTER), -1);
  // The refused enters have not cost the meter its background, so the valid enter below can start
  // the pass.
  EXPECT_EQ(meter->getEnterSignal() != nullptr, true);
  ASSERT_EQ(meter->pushFrame(&*frame, 1, true, VPC_ENTER), 0);
  ASSERT_EQ(meter->pushFrame(&*frame, 2, true, VPC_NONE), 0);
  EXPECT_EQ(meter->pushFrame(&*shorter, 3, true, VPC_NONE), -1);
  // Only frame 2 left a point: the enter frame stores none and the refused frame 3 adds none.
  EXPECT_EQ(meter->getProfile().points.size(), 1u);
}

// Each value must make init answer -31 and log an error that names the setting in quotes. At the
// default scale of one half, a step or window of 1 is only half a scaled row.
TEST(CorrHeightMeter, SettingsThatLeaveNoWindowAreRefused) {
  struct Case {
    const char* key;
    const char* value;
  } const cases[] = {{"y-step", "1"}, {"cor-wind-size", "1"}, {"zone-width", "3"}, {"y-step", "-4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    Settings settings;
    settings.set(c.key, c.value);
    tro_test::ScopedLogCapture log("CorrHeightMeter");
    CorrHeightMeter meter;
    EXPECT_EQ(meter.init(settings.services()), -31);
    EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + c.key + "\""));
  }
  // Settings that do not parse take their defaults.
  Settings unparsed;
  unparsed.set("y-step", "ten").set("scale", "0.5x").set("zone-width", "");
  auto meter = InitCorr(unparsed);
  EXPECT_EQ(meter->getControlZoneWidth(), 20);
}

// Covers the two guarded calls of init. The meter answers -4 for both, while the log line holds
// the failed expression and that call's own status: -4 for a repeated init, -1 for a scale of 0.
TEST(CorrHeightMeter, InitFailures) {
  Settings settings;
  CorrHeightMeter meter;
  ASSERT_EQ(meter.init(settings.services()), 0);
  {
    tro_test::ScopedLogCapture log("CorrHeightMeter");
    EXPECT_EQ(meter.init(settings.services()), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  }
  Settings zeroScale;
  zeroScale.set("scale", "0");
  CorrHeightMeter unscaled;
  {
    tro_test::ScopedLogCapture log("CorrHeightMeter");
    EXPECT_EQ(unscaled.init(zeroScale.services()), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(scaler.init(scale)) => -1"));
  }
  // Left uninitialised: a later init with a usable scale goes through.
  EXPECT_EQ(unscaled.init(settings.services()), 0);
}

// Each step made to fail by what the meter is given.
TEST(CorrHeightMeter, FailingStepsAreLoggedAndAnswerMinusFour) {
  // Each case breaks one step of pushFrame and names the call expected in the log, so the texts
  // must match the source expressions character for character. Centre 5 with width 20 starts the
  // zone at column -5. The unbounded blend needs a learned frame first: from frame 0 to frame 5
  // its weight is about 1e300 to the fifth power, which overflows a double.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int frameType;  // of the frame that fails
    bool learnFirst;  // a frame without an object first
    const char* text;
  } const cases[] = {
      {"zone outside", {{"zone-center", "5"}}, TYP_UINT8, false,
       "GetDizImageRegion(&czFrame, frame, controlZoneRect.x, controlZoneRect.y, controlZoneRect.width, "
       "controlZoneRect.height)"},
      {"half floats", {}, TYP_REAL16, false, "scaler.pushFrame(&czFrame)"},
      {"real frame", {}, TYP_REAL32, false, "bgConverter.pushFrame(scaler.getValue())"},
      {"negative sigma", {{"gauss-sigma-y", "-1"}}, TYP_UINT8, false,
       "GaussFilterImage(curFrame, bgConverter.getValue(), gaussSigmaX, gaussSigmaY, BO_REPEAT)"},
      {"no background", {}, TYP_UINT8, false,
       "GetDizImageRegion(&bgFrameWind, bgFiltered, 0, yTop, bgFiltered->width, passFrameWind.height)"},
      {"unbounded blend", {{"background-filter-alpha", "-1e300"}}, TYP_UINT8, true,
       "bgFilter.pushFrame(curFrame, frameNo)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    auto meter = InitCorr(settings.setAll(c.settings));
    // Taken before the learning frame, so the final count is 2 with that frame and 1 without it.
    const std::int64_t before = hm_test::Activations("CorrHeightMeter");
    if (c.learnFirst) {
      auto learn = NoiseFrame(8);
      ASSERT_EQ(meter->pushFrame(&*learn, 0, false, VPC_NONE), 0);
    }
    // Bytes per pixel for the three types used, needed for the stride and buffer size. The frame
    // only borrows the buffer, so pixels must outlive the call.
    const int bytes = c.frameType == TYP_UINT8 ? 1 : c.frameType == TYP_REAL16 ? 2 : 4;
    std::vector<std::uint8_t> pixels(752u * 480u * bytes, 0x3c);
    DizImg frame{752, 480, 752 * bytes, 1, c.frameType, 0, pixels.data(), nullptr};
    // Starts after the learning frame, so the count of one critical line covers the failing call
    // alone.
    tro_test::ScopedLogCapture log("CorrHeightMeter");
    // Without an object unless the failing step measures.
    const bool measured = std::string(c.name) == "no background";
    EXPECT_EQ(meter->pushFrame(&frame, 5, measured, VPC_NONE), -4);
    EXPECT_EQ(log.messages(mxlog::CRITICAL).size(), 1u);
    hm_test::ExpectGuardedCallLine(log.messages(mxlog::CRITICAL), c.text);
    EXPECT_TRUE(meter->getProfile().points.empty());
    // Every call counts, the failed one included.
    EXPECT_EQ(hm_test::Activations("CorrHeightMeter") - before, c.learnFirst ? 2 : 1);
  }
}

// The meters use the same stopwatch name, so entries are told apart by their label, and this class
// must have exactly one. The null frame counts as well, so timing has to start before the
// arguments are checked.
TEST(CorrHeightMeter, OneStopwatchForTheClass) {
  const auto entries = hm_test::StopwatchEntries("gsw_HeightMeter");
  int corr = 0;
  for (const auto& entry : entries) corr += entry.first == "CorrHeightMeter";
  EXPECT_EQ(corr, 1);
  auto meter = InitCorr();
  const std::int64_t before = hm_test::Activations("CorrHeightMeter");
  auto frame = NoiseFrame(9);
  meter->pushFrame(nullptr, 0, false, VPC_NONE);
  meter->pushFrame(&*frame, 1, false, VPC_NONE);
  EXPECT_EQ(hm_test::Activations("CorrHeightMeter") - before, 2);
}

// A frame number that goes back restarts the background from that frame; the blend weight
// (1 - alpha)^gap would otherwise exceed 1.
TEST(CorrHeightMeter, BackgroundRestartsWhenTheFrameNumberGoesBack) {
  // From frame 100 to frame 50 the gap is -50, and 0.7 to that power is about 5.6e7. With a
  // restart the background must equal the second frame alone, scaled to 0..1.
  auto meter = InitCorr();
  auto first = NoiseFrame(10);
  auto second = NoiseFrame(11);
  ASSERT_EQ(meter->pushFrame(&*first, 100, false, VPC_NONE), 0);
  ASSERT_EQ(meter->pushFrame(&*second, 50, false, VPC_NONE), 0);
  const tbf::PImage background = meter->getEnterSignal();
  ASSERT_NE(background, nullptr);
  const DizImg* zone = meter->getScaledZone();
  for (int y = 0; y < zone->height; ++y)
    for (int x = 0; x < zone->width; ++x)
      ASSERT_FLOAT_EQ(hm_test::PixelOf(*background, x, y), static_cast<float>(zone->data[y * zone->stride + x] * (1.0 / 255)));
}

// The background after a run of updates with gaps: b = 0.7^gap per update, in double.
TEST(CorrHeightMeter, BackgroundFollowsTheClosedForm) {
  // The gaps are 1, 2, 1, 3, 1, 1 and 8, so both neighbouring and distant frames are tried. From
  // frame 4 to 6 the old background keeps 0.7 * 0.7 = 0.49 of its weight and the new frame gets
  // 0.51.
  auto meter = InitCorr();
  const int frames[] = {3, 4, 6, 7, 10, 11, 12, 20};
  std::vector<double> expected;
  for (std::size_t k = 0; k < std::size(frames); ++k) {
    auto frame = NoiseFrame(20 + static_cast<std::uint32_t>(k));
    ASSERT_EQ(meter->pushFrame(&*frame, frames[k], false, VPC_NONE), 0);
    const DizImg* zone = meter->getScaledZone();
    // The size of the scaled zone is known only after the first push, so the expected image can't
    // be allocated before the loop.
    if (expected.empty()) expected.assign(static_cast<std::size_t>(zone->width * zone->height), 0.0);
    // Weight 0 on the first update makes the expected background the first frame itself, as there
    // is nothing older to blend.
    const double b = k == 0 ? 0.0 : std::pow(0.7, frames[k] - frames[k - 1]);
    for (int y = 0; y < zone->height; ++y)
      for (int x = 0; x < zone->width; ++x) {
        double& e = expected[static_cast<std::size_t>(y * zone->width + x)];
        e = b * e + (1 - b) * zone->data[y * zone->stride + x] / 255.0;
      }
  }
  const tbf::PImage background = meter->getEnterSignal();
  ASSERT_NE(background, nullptr);
  const DizImg* image = *background;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      ASSERT_NEAR(hm_test::PixelOf(image, x, y), expected[static_cast<std::size_t>(y * image->width + x)], 1e-6)
          << x << "," << y;
}

// Each window's value on the first measured frame of a pass, where textured windows take their
// dissimilarity, against numpy in float64.
TEST(CorrHeightMeter, WindowDissimilarityAgainstNumpy) {
  // Hands the background, the measured frame and the meter's window values to a Python script that
  // computes them independently. The background is fetched before the pass starts, and the enter
  // uses the same empty picture.
  auto meter = InitCorr();
  auto empty = NoiseFrame(30);
  auto object = NoiseFrame(31);
  ASSERT_EQ(meter->pushFrame(&*empty, 0, false, VPC_NONE), 0);
  const tbf::PImage background = meter->getEnterSignal();
  ASSERT_EQ(meter->pushFrame(&*empty, 1, true, VPC_ENTER), 0);
  ASSERT_EQ(meter->pushFrame(&*object, 2, true, VPC_NONE), 0);
  const DizImg* zone = meter->getScaledZone();
  // Rebuilds the frame as single-precision values in 0..1, the form the background has.
  // currentImage only points into this vector, so the vector must stay alive until the request is
  // written.
  std::vector<float> current(static_cast<std::size_t>(zone->width * zone->height));
  for (int y = 0; y < zone->height; ++y)
    for (int x = 0; x < zone->width; ++x)
      current[static_cast<std::size_t>(y * zone->width + x)] = static_cast<float>(zone->data[y * zone->stride + x] * (1.0 / 255));
  DizImg currentImage{zone->width, zone->height, zone->width * 4, 1, TYP_REAL32, 0,
                      reinterpret_cast<std::uint8_t*>(current.data()), nullptr};
  const tbf::PImage tail = meter->getTailDiffImg();
  ASSERT_NE(tail, nullptr);
  const std::string request = std::to_string(zone->width) + " " + std::to_string(zone->height) + " 15 5 44\n" +
                              hm_test::ValuesLine(*background) + hm_test::ValuesLine(&currentImage) +
                              hm_test::ValuesLine(*tail);
  const auto answer = hm_test::RunPython("corr_windows_numpy.py", request);
  // Missing Python skips the test, while an empty answer with Python present is a failure. The
  // order matters, since both cases may give an empty answer.
  if (!hm_test::PythonAvailable()) GTEST_SKIP() << "python3 with numpy and scipy is not available";
  ASSERT_FALSE(answer.empty()) << "the oracle failed";
  EXPECT_LT(std::stod(answer[0]), 1e-5);
  // Guards against a comparison that proves nothing: the object must really have been detected,
  // well above the no-object row 464.
  EXPECT_LT(meter->getProfile().getLast().yTop, 100);  // the textured object counts
}

// A meter prepared for the frame size ahead and one that sets up at its first frame: the same
// layout, answers, points and pass images through two passes, at several settings.
TEST(CorrHeightMeterPrepare, PreparedAheadGivesWhatTheFirstFrameGives) {
  // Runs two meters with the same settings side by side, one prepared and one not, and requires
  // equal results. The third case gives sizes that do not scale to whole numbers, where rounding
  // could make the two set-ups differ.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    int width, height;
  };
  const Case cases[] = {
      {"defaults", {}, 752, 480},
      {"configured centre, whole scale", {{"zone-center", "100"}, {"scale", "1"}}, 320, 200},
      {"smoothed, odd size", {{"gauss-sigma-x", "1.5"}, {"gauss-sigma-y", "2"}, {"scale", "0.3"}}, 301, 157},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    for (const auto& [key, value] : c.settings) settings.set(key, value);
    auto ahead = InitCorr(settings);
    auto atFirst = InitCorr(settings);
    ASSERT_EQ(ahead->prepare(c.width, c.height), 0);
    // The layout exists after prepare but not before a first frame, and prepare alone learns no
    // background.
    EXPECT_EQ(atFirst->getSignalLength(), 0);
    EXPECT_GT(ahead->getSignalLength(), 0);
    EXPECT_EQ(ahead->getEnterSignal(), nullptr);
    std::vector<std::unique_ptr<hm_test::Frame8>> frames;
    // Index 0 is the empty road, the others are objects. Both rounds start with empty frames,
    // because the exit of the first round makes the meter forget its background.
    for (std::uint32_t seed = 0; seed < 4; ++seed) frames.push_back(NoiseFrame(seed + 20, c.width, c.height));
    // Empty road, enter, measured frames on other pictures, exit; twice.
    const std::vector<std::pair<int, std::pair<bool, VPControl>>> road = {
        {0, {false, VPC_NONE}}, {0, {false, VPC_NONE}}, {1, {true, VPC_ENTER}}, {2, {true, VPC_NONE}},
        {3, {true, VPC_NONE}},  {0, {true, VPC_NONE}},  {2, {true, VPC_EXIT}}};
    // Runs on across both rounds, so the frame number never goes back, which would restart the
    // background.
    int frameNo = 0;
    for (int round = 0; round < 2; ++round) {
      for (const auto& [index, flags] : road) {
        ++frameNo;
        const DizImg* frame = &frames[static_cast<std::size_t>(index)]->header;
        ASSERT_EQ(ahead->pushFrame(frame, frameNo, flags.first, flags.second),
                  atFirst->pushFrame(frame, frameNo, flags.first, flags.second))
            << frameNo;
      }
      EXPECT_EQ(ahead->getControlZoneRect(), atFirst->getControlZoneRect());
      EXPECT_EQ(ahead->getScaledZoneRect(), atFirst->getScaledZoneRect());
      EXPECT_EQ(ahead->getSignalLength(), atFirst->getSignalLength());
      EXPECT_EQ(ahead->getNoObjectRow(), atFirst->getNoObjectRow());
      EXPECT_EQ(ahead->getControlZoneCenter(), atFirst->getControlZoneCenter());
      EXPECT_EQ(ahead->getProfile().zoneCenterX, atFirst->getProfile().zoneCenterX);
      ASSERT_EQ(ahead->getProfile().points.size(), atFirst->getProfile().points.size());
      for (const auto& [f, point] : atFirst->getProfile().points) EXPECT_EQ(ahead->getProfile().points.at(f), point);
      const tbf::PImage a = ahead->getTailDiffImg(), b = atFirst->getTailDiffImg();
      ASSERT_TRUE(a && b);
      const DizImg* ia = *a;
      const DizImg* ib = *b;
      ASSERT_EQ(std::make_pair(ia->width, ia->height), std::make_pair(ib->width, ib->height));
      // Compares the values bit for bit, row by row, because the strides may differ and bytes
      // after the last value of a row mean nothing.
      for (int y = 0; y < ia->height; ++y)
        EXPECT_EQ(std::memcmp(ia->data + static_cast<std::ptrdiff_t>(y) * ia->stride,
                              ib->data + static_cast<std::ptrdiff_t>(y) * ib->stride,
                              static_cast<std::size_t>(ia->width) * sizeof(float)),
                  0)
            << y;
    }
  }
}

// Refusals: before init, a second call or after a frame, and a zone outside such a frame, which
// leaves the set-up to the first frame, answering as before.
TEST(CorrHeightMeterPrepare, Refusals) {
  // Three refusals have three answers: -6 before init, -4 once the layout exists, whether from
  // prepare or from a frame, and -1 for a size that can't hold the zone.
  CorrHeightMeter fresh;
  EXPECT_EQ(fresh.prepare(752, 480), -6);
  auto twice = InitCorr();
  ASSERT_EQ(twice->prepare(752, 480), 0);
  EXPECT_EQ(twice->prepare(752, 480), -4);
  // A frame of another size than the prepared one is refused as after a first frame.
  auto other = NoiseFrame(7, 640, 480);
  EXPECT_EQ(twice->pushFrame(&*other, 0, false, VPC_NONE), -1);
  auto afterFrame = InitCorr();
  auto frame = NoiseFrame(8);
  ASSERT_EQ(afterFrame->pushFrame(&*frame, 0, false, VPC_NONE), 0);
  EXPECT_EQ(afterFrame->prepare(752, 480), -4);

  Settings atZero;
  atZero.set("zone-center", "0");
  auto outside = InitCorr(atZero);
  // The zone would start at column -10. The refused call leaves the signal length at 0, so the
  // next frame tries the set-up itself and fails with its own status, -4.
  EXPECT_EQ(outside->prepare(752, 480), -1);
  EXPECT_EQ(outside->getSignalLength(), 0);
  EXPECT_EQ(outside->pushFrame(&*frame, 0, false, VPC_NONE), -4);
  auto tooLow = InitCorr();
  // The zone starts at row 10, so a frame 10 rows high leaves nothing for it. The second call
  // answers -1 and not -4, which shows that a refused prepare does not count as done.
  EXPECT_EQ(tooLow->prepare(752, 10), -1);
  EXPECT_EQ(tooLow->prepare(0, 480), -1);
}

}  // namespace
