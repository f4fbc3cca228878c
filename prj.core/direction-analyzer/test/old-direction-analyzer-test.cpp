/*
 * Drives the analyzer through a probe that exposes its internals, checking settings, frame
 * selection, exit averaging, failure paths and call timing. A test fills a settings object,
 * initialises a probe from it and pushes synthetic lane frames, each with a wheel pack, a pass
 * control value and a significance flag. Results are then read from return codes, probe getters
 * and captured log records. Init has to succeed once before frames are pushed, and a log capture
 * has to exist before the call whose records it should hold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "lane-texture.h"
#include "old-analyzer-probe.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"

namespace {

using da_test::OldProbe;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;

constexpr int kFrameWidth = 752, kFrameHeight = 480;

// Frames of a 752 x 480 lane whose side moves by whole pixels.
class Lane : public da_test::LaneFrames {
 public:
  Lane() : LaneFrames(kFrameWidth, kFrameHeight, 400, 11) {}
};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. A failed
// init is therefore recorded, but the probe is still returned and the test goes on.
std::unique_ptr<OldProbe> Ready(da_test::Settings& settings) {
  auto probe = std::make_unique<OldProbe>();
  EXPECT_EQ(probe->init(settings.services()), 0);
  return probe;
}

// The pack holds a single wheel, so with `rejected` set it has no accepted wheel but is still not
// empty, which is the difference the frame selection test needs.
tro::PWheelPack OneWheel(bool rejected) {
  auto pack = std::make_shared<tro::WheelPack>();
  tro::Wheel wheel;
  wheel.x = 100;
  wheel.rejected = rejected;
  pack->wheels.push_back(wheel);
  return pack;
}

// Bins run from -40 to 40 with zero included, hence 81 rather than 80. A bin is worth 2 units of
// speed, so bin 4 reads as 8 and bin -40 as -80. Before any pass the length is NaN, which keeps
// "no pass yet" apart from a pass of length 0.
TEST(OldDirectionAnalyzer, DefaultsGiveFortyBinsEachWay) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  EXPECT_EQ(probe->lowestBin(), -40);
  EXPECT_EQ(probe->highestBin(), 40);
  EXPECT_EQ(probe->bins(), 81);
  EXPECT_EQ(probe->rescaleSpeed(4), 8.0f);
  EXPECT_EQ(probe->rescaleSpeed(-40), -80.0f);
  EXPECT_FALSE(probe->wheelsUsed());
  EXPECT_TRUE(std::isnan(probe->getPassInfo().passLength));
}

// A refused value gives -31 and an ERROR naming a key, which need not be the key that was set: a
// "max-speed" of -78 is reported under "min-speed", while -72 still leaves an accepted range. Text
// that is no number, such as "abc" for "frame-scale", does not fail init.
TEST(OldDirectionAnalyzer, SettingsOutsideWhatTheArithmeticTakesAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    const char* named;  // the key the ERROR names; null: accepted
  };
  const Case cases[] = {
      {"frame-scale", "0", "frame-scale"},         {"frame-scale", "-0.25", "frame-scale"},
      {"speed-round-step", "0", "speed-round-step"}, {"speed-round-step", "-1", "speed-round-step"},
      {"dt-hist-upscale", "0", "dt-hist-upscale"}, {"dt-hist-upscale", "1000001", "dt-hist-upscale"},
      {"avg-frames-count", "0", "avg-frames-count"}, {"max-speed", "-78", "min-speed"},
      {"dt-hist-upscale", "1", nullptr},           {"avg-frames-count", "1", nullptr},
      {"frame-scale", "abc", nullptr},             {"max-speed", "-72", nullptr},
  };
  for (const auto& c : cases) {
    da_test::Settings settings;
    settings.set(c.key, c.value);
    // A fresh capture for each case keeps an ERROR from an earlier case from satisfying this one.
    tro_test::ScopedLogCapture log("OldDirectionAnalyzer");
    OldProbe probe;
    const int status = probe.init(settings.services());
    if (c.named == nullptr) {
      EXPECT_EQ(status, 0) << c.key << '=' << c.value;
      continue;
    }
    EXPECT_EQ(status, -31) << c.key << '=' << c.value;
    EXPECT_TRUE(log.contains(mxlog::ERROR, std::string("\"") + c.named + "\"")) << c.key;
    // Refused means not initialised: a corrected setting is taken by the next init.
    settings.set(c.key, c.named == std::string("min-speed") ? "80" : "1");
    EXPECT_EQ(probe.init(settings.services()), 0) << c.key;
  }
}

// Root keys are stricter than the analyzer's own settings: they must be present and wholly
// numeric, so "12px" throws, and the failure arrives as an exception instead of a status. Each
// attempt gets its own probe, so no state is carried over from a throwing init.
TEST(OldDirectionAnalyzer, MissingOrMalformedRootKeysRaiseThePropertyError) {
  for (const char* key : {"core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom"}) {
    da_test::Settings missing;
    missing.eraseRoot(key);
    OldProbe a;
    EXPECT_THROW(a.init(missing.services()), mxprops::PropsError) << key;
    da_test::Settings malformed;
    malformed.setRoot(key, "12px");
    OldProbe b;
    EXPECT_THROW(b.init(malformed.services()), mxprops::PropsError) << key;
  }
}

TEST(OldDirectionAnalyzer, SecondInitIsAGuardedFailure) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  // Capturing starts after the successful init, so the CRITICAL record can only come from the
  // second call.
  tro_test::ScopedLogCapture log("OldDirectionAnalyzer");
  EXPECT_EQ(probe->init(settings.services()), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
}

// The region is taken only when the text holds exactly four whole numbers; surrounding white space
// is allowed. Three numbers, five numbers or a trailing letter fall back to the default start at
// column 0, row 280, without failing init.
TEST(OldDirectionAnalyzer, RoiTextAndUseWheelsSwitch) {
  struct Case {
    const char* roi;
    int x, y;  // where the region starts
  };
  const Case cases[] = {{"10 20 100 50", 10, 20},  {"  10 20 100 50 \n", 10, 20}, {"10 20 100", 0, 280},
                        {"10 20 100 50 7", 0, 280}, {"10 20 100 5x", 0, 280},     {"", 0, 280}};
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kFrameWidth) * kFrameHeight);
  const DizImg frame{kFrameWidth, kFrameHeight, kFrameWidth, 1, TYP_UINT8, 0, pixels.data(), nullptr};
  for (const auto& c : cases) {
    da_test::Settings settings;
    settings.set("roi", c.roi);
    auto probe = Ready(settings);
    DizImg view{};
    ASSERT_EQ(probe->createRoi(&view, &frame), 0) << c.roi;
    // The view points into the frame's own buffer, so its start can be checked by address. With
    // one byte per pixel and 752 bytes per row, "10 20 100 50" starts at 20 * 752 + 10 = 15050,
    // and the default region at 280 * 752 = 210560.
    EXPECT_EQ(view.data, pixels.data() + c.y * kFrameWidth + c.x) << c.roi;
  }
  // The switch compares with "1" rather than reading a truth value: "true" and "2" leave wheels
  // off.
  const std::pair<const char*, bool> switches[] = {{"1", true}, {"0", false}, {"true", false}, {"2", false}};
  for (const auto& [text, on] : switches) {
    da_test::Settings settings;
    settings.set("use-wheels", text);
    EXPECT_EQ(Ready(settings)->wheelsUsed(), on) << text;
  }
}

TEST(OldDirectionAnalyzer, WhichFramesAreProcessed) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  Lane lane;
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, true), 0);
  ASSERT_EQ(probe->pushFrame(lane.at(8), nullptr, VPC_NONE, true), 0);
  EXPECT_EQ(probe->frames(), 2);
  // A speed needs a frame and the processed one before it, so two processed frames give one speed.
  EXPECT_EQ(probe->getSpeedVector().size(), 1u);
  // Not significant, no wheels: skipped.
  ASSERT_EQ(probe->pushFrame(lane.at(16), std::make_shared<tro::WheelPack>(), VPC_NONE, false), 0);
  EXPECT_EQ(probe->frames(), 2);
  // One rejected wheel is enough.
  ASSERT_EQ(probe->pushFrame(lane.at(24), OneWheel(true), VPC_NONE, false), 0);
  EXPECT_EQ(probe->frames(), 3);
  // An enter frame that does not qualify only resets.
  ASSERT_EQ(probe->pushFrame(lane.at(32), nullptr, VPC_ENTER, false), 0);
  EXPECT_EQ(probe->frames(), 0);
  EXPECT_TRUE(probe->getSpeedVector().empty());
  // After an enter frame the length is 0, no longer the NaN of a probe that has seen no pass.
  EXPECT_EQ(probe->getPassInfo().passLength, 0.0);
  EXPECT_EQ(probe->stackRows(), 0);
}

// The exit frame is neither significant nor has wheels, so it is not processed, yet it still
// closes the pass. That leaves one processed frame and no pair to compare: no speed, zero length,
// and unknown directions with zero confidence at both ends.
TEST(OldDirectionAnalyzer, PassWithOneQualifyingFrameEndsUnknown) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  Lane lane;
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, true), 0);
  ASSERT_EQ(probe->pushFrame(lane.at(8), nullptr, VPC_EXIT, false), 0);
  const auto info = probe->getPassInfo();
  EXPECT_EQ(info.directions.first.dir, UNKNOWN);
  EXPECT_EQ(info.directions.second.dir, UNKNOWN);
  EXPECT_EQ(info.directions.first.confidence, 0.0);
  EXPECT_EQ(info.directions.second.confidence, 0.0);
  EXPECT_EQ(info.passLength, 0.0);
  EXPECT_TRUE(probe->getSpeedVector().empty());
}

// Rows are taken from one end until their summed weight exceeds half the total, or 15 rows are
// taken. With twenty weights of 1 half is 10, so the eleventh row ends it. With a first weight of
// 100 the total is 119 and half is 59.5: one row is enough from the start, while from the end 15
// rows sum to 15 and the cap applies. All-zero weights never exceed half of zero, so the cap
// applies there too.
TEST(OldDirectionAnalyzer, ExitAveragesTakeAtMostTheCountUpToHalfTheWeightAndSkipStillRows) {
  // Each row is filled with its own index, so the first element of a stacked row tells which
  // source row it came from.
  da_test::Owned<float> rows(81, 20, 1, TYP_REAL32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 81; ++x) rows.at(x, y) = static_cast<float>(y);
  struct Case {
    std::vector<float> speeds, weights;
    bool fromEnd;
    int taken;
    float firstRow;  // the row the stack starts with
  };
  std::vector<float> moving(20, 8.0f), ones(20, 1.0f), zeros(20, 0.0f);
  std::vector<float> heavyFirst = ones;
  heavyFirst[0] = 100.0f;
  // Skipped still rows count in the total but not in the running sum. Two still rows leave half at
  // 10, so 11 moving rows are needed, from row 2 on; dropping their weight from the total would
  // give half 9 and 10 rows.
  std::vector<float> startsStill = moving;
  startsStill[0] = startsStill[1] = 0.0f;
  std::vector<float> endsStill = moving;
  endsStill[19] = 0.0f;
  const Case cases[] = {
      {moving, ones, false, 11, 0.0f},       // the eleventh row takes the sum above 10
      {moving, ones, true, 11, 19.0f},
      {moving, heavyFirst, false, 1, 0.0f},  // the first row alone outweighs half
      {moving, heavyFirst, true, 15, 19.0f}, // 15 light rows never pass half
      {moving, zeros, false, 15, 0.0f},      // at most avg-frames-count rows
      {startsStill, ones, false, 11, 2.0f},  // still rows are skipped, their weight still counts
      {endsStill, ones, true, 11, 18.0f},
  };
  for (const auto& c : cases) {
    da_test::Settings settings;
    auto probe = Ready(settings);
    EXPECT_EQ(probe->collect(&rows, c.speeds, c.weights, c.fromEnd), c.taken);
    const int stored = c.fromEnd ? probe->exitRows() : probe->enterRows();
    EXPECT_EQ(stored, c.taken);
    // The stack filled from the end is in reverse order, so its row 0 is the last moving source
    // row.
    const auto first = probe->row(0, c.fromEnd ? 2 : 1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], c.firstRow);
  }
}

struct FailCase {
  const char* image;    // the working image made unfit before the frame
  bool narrower;        // one column less; otherwise another element type
  VPControl control;
  const char* step;     // the guarded text logged by pushFrame
};

// Makes one working image unfit at a time and checks that the push stops at the step using it,
// with that step's text in the log. Different images can break the same step, as "dtHist" and
// "difDtImg" do for the shift. The averaging cases push an exit frame, since averages are formed
// when the pass ends.
TEST(OldDirectionAnalyzer, EachFailingStepIsLoggedAndAnswersMinusFour) {
  const FailCase cases[] = {
      {"scaledFrame", false, VPC_NONE, "ScaleImage(scaledFrame, &czFrame, QO_PIXEL)"},
      {"currFrame", false, VPC_NONE, "GaussFilterImage(currFrame, bgConverter.getValue(), sigmaX, sigmaY, BO_REPEAT)"},
      {"prevFrame", true, VPC_NONE, "calcDtImg(curDtImg, prevFrame, currFrame)"},
      {"dtHist", false, VPC_NONE, "shiftDtImg(curDtImg, dtHist)"},
      {"difDtImg", true, VPC_NONE, "shiftDtImg(curDtImg, dtHist)"},
      {"curDxImg", true, VPC_NONE, "calcDxImg(curDxImg, prevFrame, currFrame)"},
      {"divXtImg", false, VPC_NONE, "calcVImg(curVImg, curDtImg, curDxImg)"},
      {"curVImg", true, VPC_NONE, "calcVImg(curVImg, curDtImg, curDxImg)"},
      {"currHistogram", true, VPC_NONE, "calcHistogram(currHistogram, curDxImg, curDtImg, curVImg)"},
      {"prevHistogram", true, VPC_NONE, "calcHistogram(prevHistogram, curDxImg, curDtImg, curVImg)"},
      {"wheelsHistogram", true, VPC_NONE, "calcWheelsHistogram(prevWheels, currWheels, wheelsHistogram)"},
      {"prPrFrame", true, VPC_NONE, "calcDtImg(curDtImg, prPrFrame, currFrame)"},
      {"avgEnterHistogram", false, VPC_EXIT, "calcAverageImgByLines(avgEnterHistogram, enterImage)"},
      {"avgExitHistogram", false, VPC_EXIT, "calcAverageImgByLines(avgExitHistogram, exitImage)"},
  };
  for (const auto& c : cases) {
    da_test::Settings settings;
    // Without wheels switched on, the wheel histogram case would have no step to fail in.
    settings.set("use-wheels", "1");
    auto probe = Ready(settings);
    Lane lane;
    // Three good frames come first so that the working images exist and both the previous frame
    // and the one before it are filled when the fourth is pushed.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(probe->pushFrame(lane.at(8 * k), OneWheel(false), VPC_NONE, true), 0);
    DizImg* image = probe->image(c.image);
    ASSERT_NE(image, nullptr) << c.image;
    // Copies the header only, the pixels stay shared. It is put back straight after the push, so
    // the altered width or type lasts for that one call.
    const DizImg saved = *image;
    if (c.narrower)
      --image->width;
    else
      image->element_type = image->element_type == TYP_INT32 ? TYP_REAL32 : TYP_INT32;
    tro_test::ScopedLogCapture log("OldDirectionAnalyzer");
    const int status = probe->pushFrame(lane.at(24), OneWheel(false), c.control, true);
    *image = saved;
    EXPECT_EQ(status, -4) << c.image;
    // The expected text stops at the closing bracket, so the inner status that follows in the
    // record is left open; only pushFrame's own -4 is fixed.
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + c.step + ")"))
        << c.image << ": " << (log.messages(mxlog::CRITICAL).empty() ? "" : log.messages(mxlog::CRITICAL).back());
  }
}

// The same 16-bit frame fails at different steps depending on state: while setting up the working
// images if it comes first, and at scaling once a good frame has set them up. Setup that failed is
// tried again with the next frame.
TEST(OldDirectionAnalyzer, FramesThatDoNotFitAreRefused) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  Lane lane;
  tro_test::ScopedLogCapture log("OldDirectionAnalyzer");
  // A first frame of 16-bit elements cannot set up the working images.
  std::vector<std::uint16_t> wide(static_cast<std::size_t>(kFrameWidth) * kFrameHeight, 100);
  // The row stride is in bytes, so two-byte elements need 752 * 2 = 1504.
  const DizImg sixteen{kFrameWidth, kFrameHeight, kFrameWidth * 2, 1, TYP_UINT16, 0,
                       reinterpret_cast<std::uint8_t*>(wide.data()), nullptr};
  EXPECT_EQ(probe->pushFrame(&sixteen, nullptr, VPC_NONE, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(initFrames(&czFrame)) => -1"));
  ASSERT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_NONE, true), 0);
  EXPECT_EQ(probe->pushFrame(&sixteen, nullptr, VPC_NONE, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(ScaleImage(scaledFrame, &czFrame, QO_PIXEL))"));
  // A frame that ends above the wheel band's bottom row.
  std::vector<std::uint8_t> small(static_cast<std::size_t>(kFrameWidth) * 400, 90);
  const DizImg shorter{kFrameWidth, 400, kFrameWidth, 1, TYP_UINT8, 0, small.data(), nullptr};
  EXPECT_EQ(probe->pushFrame(&shorter, nullptr, VPC_NONE, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(createRoi(&czFrame, frame))"));
  // Invalid frames answer the check's status without a log record.
  DizImg broken = shorter;
  broken.data = nullptr;
  // This header is also too short for the wheel band, so -1 instead of -4 shows that validity is
  // checked before the region is cut.
  EXPECT_EQ(probe->pushFrame(&broken, nullptr, VPC_NONE, true), -1);
  EXPECT_EQ(probe->pushFrame(nullptr, nullptr, VPC_NONE, true), -1);
  // Only the one good frame was counted; a refused push leaves the count alone.
  EXPECT_EQ(probe->frames(), 1);
}

// The region's right edge is 700 + 100 = 800, beyond the 752 columns. Init accepts it because the
// frame size is not checked against it until a frame arrives, so the error shows on the first
// push.
TEST(OldDirectionAnalyzer, RegionOutsideTheFrameBeforeAnyFrame) {
  da_test::Settings settings;
  settings.set("roi", "700 0 100 10");
  auto probe = Ready(settings);
  Lane lane;
  tro_test::ScopedLogCapture log("OldDirectionAnalyzer");
  EXPECT_EQ(probe->pushFrame(lane.at(0), nullptr, VPC_NONE, true), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(createRoi(&czFrame, frame)) => -1"));
}

// Returns the activation count of the stopwatch with this name and the analyzer's comment, or -1
// when none matches, so a caller can tell an absent stopwatch from one that has not run.
std::int64_t StopwatchActivations(const char* name) {
  struct Found {
    const char* name;
    std::int64_t activations = -1;
  } found{name};
  // The lambda captures nothing so that it converts to a plain function pointer; the name sought
  // and the result travel through the `user` pointer instead.
  _enumerateDizStopwatchStats(
      [](const char* n, const char*, int, const char* comment, std::int64_t activations, std::int64_t, double,
         void* user) {
        auto* f = static_cast<Found*>(user);
        if (std::strcmp(n, f->name) == 0 && std::strcmp(comment, "OldDirectionAnalyzer") == 0)
          f->activations = activations;
      },
      &found);
  return found.activations;
}

// The count belongs to the stopwatch, not to the probe, and other tests in the same process may
// have raised it, so the difference is checked. All four calls count, including the skipped frame
// and the null one that is refused.
TEST(OldDirectionAnalyzer, StopwatchCountsEveryCall) {
  da_test::Settings settings;
  auto probe = Ready(settings);
  Lane lane;
  const std::int64_t before = StopwatchActivations("gsw_DirectionAnalyzer");
  ASSERT_GE(before, 0);
  probe->pushFrame(lane.at(0), nullptr, VPC_ENTER, true);
  probe->pushFrame(lane.at(4), nullptr, VPC_NONE, false);
  probe->pushFrame(nullptr, nullptr, VPC_NONE, true);
  probe->pushFrame(lane.at(8), nullptr, VPC_EXIT, true);
  EXPECT_EQ(StopwatchActivations("gsw_DirectionAnalyzer") - before, 4);
}

}  // namespace
