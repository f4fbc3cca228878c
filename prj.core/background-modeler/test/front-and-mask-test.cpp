// The scaled front, the fixed mask with its hole, background removal, the pipeline's default chain
// built by hand, and the modelers' stopwatches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "background-modeler/background-modeler.h"
#include "background-modeler/codebook-background-modeler.h"
#include "modeler-test-support.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/page-faults.h"

namespace {

using bgm_test::Bytes;
using bgm_test::PixelOf;
using bgm_test::RecorderScope;
using bgm_test::Settings;
using ruvo::TRect;

// An inner modeler that keeps what it was given and answers a chosen status.
class RecordingModeler : public tro::bgm::IBackgroundModeler {
 public:
  // Leaves the recorded parts in place, so a test can still inspect them after a reset.
  void reset() override { ++resets; }
  int pushFrame(const tbf::PFramePart& fp) override {
    // Recorded before the status is answered, so a push that is told to fail is still visible to
    // the test.
    pushed.push_back(fp);
    return status;
  }
  // Answers the very part that was pushed last, which lets a test see by pointer whether the front
  // hands the inner indicator through unchanged.
  tbf::PFramePart getForegroundIndicator() const override { return pushed.empty() ? nullptr : pushed.back(); }

  std::vector<tbf::PFramePart> pushed;
  int resets = 0;
  int status = 0;
};

TEST(ScaledModeler, ShrunkenSizesKeepTheFullSizeSourceRectangle) {
  struct Case {
    // Sizes are rounded to the nearest integer with halves going up: 300 * 0.125 = 37.5 gives 38,
    // and 101 * 0.5 = 50.5 gives 51.
    int width, height;
    double scale;
    int expectedWidth, expectedHeight;
  } const cases[] = {{1280, 300, 0.125, 160, 38}, {101, 101, 0.5, 51, 51}, {752, 240, 0.125, 94, 30},
                     {10, 10, 1.0, 10, 10},       {3, 2, 2.0, 6, 4}};
  for (const auto& c : cases) {
    auto inner = std::make_shared<RecordingModeler>();
    tro::bgm::ScaledBackgroundModeler modeler(c.scale, inner);
    Bytes frame(c.width, c.height, 90);
    // Offset from the origin and twice the frame's size, so a rectangle rebuilt from the image or
    // scaled along with it would not compare equal.
    const TRect<int> source{7, 200, 2 * c.width, 2 * c.height};
    ASSERT_EQ(modeler.pushFrame(frame.part(42, source)), 0);
    ASSERT_EQ(inner->pushed.size(), 1u);
    const auto& part = inner->pushed[0];
    const DizImg* image = *part;
    EXPECT_EQ(image->width, c.expectedWidth) << c.width << "x" << c.height << " by " << c.scale;
    EXPECT_EQ(image->height, c.expectedHeight) << c.width << "x" << c.height << " by " << c.scale;
    EXPECT_EQ(part->getFrameNo(), 42);
    EXPECT_EQ(part->getSourceRect(), source);
    // A constant frame must stay constant, also where 300 rows shrink to 38 and the ratio is not
    // whole.
    EXPECT_EQ(bgm_test::PixelsOf(image), std::vector<uint8_t>(static_cast<size_t>(c.expectedWidth) * c.expectedHeight, 90));
    EXPECT_EQ(modeler.getForegroundIndicator(), part);
  }
}

TEST(ScaledModeler, ShrinkingAveragesTheSourcePixels) {
  auto inner = std::make_shared<RecordingModeler>();
  tro::bgm::ScaledBackgroundModeler modeler(0.5, inner);
  Bytes frame(4, 2);
  // Two rows of four, so the left 2x2 block is 0, 10, 20, 30 and the right one 100, 101, 200, 201.
  const uint8_t values[] = {0, 10, 100, 101, 20, 30, 200, 201};
  frame.pixels.assign(std::begin(values), std::end(values));
  ASSERT_EQ(modeler.pushFrame(frame.part(1)), 0);
  // (0 + 10 + 20 + 30) / 4 = 15; (100 + 101 + 200 + 201) / 4 = 150.5, rounded half up.
  EXPECT_EQ(bgm_test::PixelsOf(*inner->pushed[0]), (std::vector<uint8_t>{15, 151}));
}

// A part of the wrong kind answers -1 without a critical record, while a scale that gives no
// usable size answers -4 and logs exactly one.
TEST(ScaledModeler, RefusesAndFailsWithoutReachingTheInnerModeler) {
  Bytes frame(16, 8, 1);
  DizImg pairs = frame.header();
  // Eight pixels of two channels, like four 4-byte floats below, fill the same 16-byte rows, so
  // the changed headers still describe the buffer.
  pairs.width = 8;
  pairs.channels = 2;
  DizImg floats = frame.header();
  floats.width = 4;
  floats.element_type = TYP_REAL32;
  const struct {
    const char* name;
    // For the 16x8 frame, 1e9 asks for a width of 16e9, beyond the range of int, and 0.01 gives
    // 0.16, which rounds to no pixel.
    double scale;
    tbf::PFramePart part;
    int status;
  } cases[] = {
      {"empty pointer", 0.5, nullptr, -1},
      {"two channels", 0.5, tbf::FramePart::createByCopy(&pairs, 1, {0, 0, 8, 8}), -1},
      {"floats", 0.5, tbf::FramePart::createByCopy(&floats, 1, {0, 0, 4, 8}), -1},
      {"scale 0", 0.0, frame.part(1), -4},
      {"negative scale", -0.5, frame.part(1), -4},
      {"NaN scale", std::nan(""), frame.part(1), -4},
      {"infinite scale", std::numeric_limits<double>::infinity(), frame.part(1), -4},
      {"too large a scale", 1e9, frame.part(1), -4},
      {"too small to keep a pixel", 0.01, frame.part(1), -4},
  };
  for (const auto& c : cases) {
    // A new recorder for each case, so the count below holds that case's records alone.
    RecorderScope scope;
    auto inner = std::make_shared<RecordingModeler>();
    tro::bgm::ScaledBackgroundModeler modeler(c.scale, inner);
    EXPECT_EQ(modeler.pushFrame(c.part), c.status) << c.name;
    EXPECT_TRUE(inner->pushed.empty()) << c.name;
    const auto logged = scope.recorder->messages("background-modeler", mxlog::CRITICAL);
    EXPECT_EQ(logged.size(), c.status == -4 ? 1u : 0u) << c.name;
  }
}

TEST(ScaledModeler, InnerFailureIsLoggedAndResetReachesTheInnerModeler) {
  RecorderScope scope;
  auto inner = std::make_shared<RecordingModeler>();
  inner->status = -1;
  tro::bgm::ScaledBackgroundModeler modeler(0.5, inner);
  Bytes frame(8, 8, 3);
  // The inner status -1 does not come through as it is: the front answers -4 and the original
  // value appears in the log record.
  EXPECT_EQ(modeler.pushFrame(frame.part(1)), -4);
  // The record quotes the source text of the guarded call, so rewording that call in the modeler
  // changes this expectation too.
  EXPECT_EQ(scope.recorder->messages("background-modeler", mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(bgm->pushFrame(tbf::FramePart::createByOwning(imgScaled, "
                                     "fp->getFrameNo(), fp->getSourceRect()))) => -1"});
  modeler.reset();
  EXPECT_EQ(inner->resets, 1);
}

struct MaskModeler {
  // A null hole leaves the setting out of the tree, which is how a missing hole is tested.
  explicit MaskModeler(const char* hole) {
    if (hole != nullptr) settings.set("background-modeler-hole.hole", hole);
  }
  // Kept apart from the constructor, so a test can check the status, call it twice or catch what
  // it throws.
  int init() { return modeler.init(settings.services("background-modeler-hole")); }
  Settings settings;
  tro::bgm::ExcludedRectBackgroundModeler modeler;
};

TEST(ExcludedRectModeler, HoleMappedThroughTheSourceRectangle) {
  struct Case {
    const char* hole;
    // The hole is given in source coordinates: its offset from the source's origin is multiplied
    // by the image size and divided by the source size. For "110 20 40 20", x is (110 - 100) * 8 /
    // 80 = 1 and the width 40 * 8 / 80 = 4. In the last case x is 1 * 8 / 16, cut to 0, and the
    // width 3 * 8 / 16, cut to 1.
    TRect<int> source;
    int width, height;
    TRect<int> expected;  // the zero region in the image
  } const cases[] = {
      {"2 1 3 2", {0, 0, 8, 6}, 8, 6, {2, 1, 3, 2}},
      {"110 20 40 20", {100, 10, 80, 60}, 8, 6, {1, 1, 4, 2}},  // the image at a tenth of the source
      {"1 1 2 1", {0, 0, 4, 3}, 8, 6, {2, 2, 4, 2}},             // the image at twice the source
      {"5 5 3 3", {4, 4, 16, 12}, 8, 6, {0, 0, 1, 1}},           // products truncated
  };
  for (const auto& c : cases) {
    MaskModeler m(c.hole);
    ASSERT_EQ(m.init(), 0);
    Bytes frame(c.width, c.height, 7);
    ASSERT_EQ(m.modeler.pushFrame(frame.part(3, c.source)), 0) << c.hole;
    const auto indicator = m.modeler.getForegroundIndicator();
    EXPECT_EQ(indicator->getFrameNo(), 3);
    EXPECT_EQ(indicator->getSourceRect(), c.source);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        // The right and bottom edges are exclusive: x 2 with width 3 covers columns 2 to 4.
        const bool inHole = x >= c.expected.x && x < c.expected.x + c.expected.width && y >= c.expected.y &&
                            y < c.expected.y + c.expected.height;
        EXPECT_EQ(PixelOf(*indicator, x, y), inHole ? 0 : 255) << c.hole << " at " << x << "," << y;
      }
  }
}

TEST(ExcludedRectModeler, FirstMaskKeptForLaterSizesAndReset) {
  MaskModeler m("1 1 2 2");
  ASSERT_EQ(m.init(), 0);
  Bytes first(4, 4, 0), later(10, 3, 0);
  ASSERT_EQ(m.modeler.pushFrame(first.part(1)), 0);
  const auto mask = m.modeler.getForegroundIndicator();
  // A frame of another size is accepted, yet the indicator stays the 4x4 mask, so its size need
  // not match the latest frame.
  EXPECT_EQ(m.modeler.pushFrame(later.part(2)), 0);
  // Compares pointers: the mask must be the same object, not an equal one built again.
  EXPECT_EQ(m.modeler.getForegroundIndicator(), mask);
  m.modeler.reset();
  EXPECT_EQ(m.modeler.getForegroundIndicator(), mask);
  EXPECT_EQ(bgm_test::PixelsOf(*mask),
            (std::vector<uint8_t>{255, 255, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
}

TEST(ExcludedRectModeler, HoleOutsideFailsEveryPush) {
  RecorderScope scope;
  // The source rectangle equals the 5x5 frame, so the hole is not rescaled and its end at 3 + 4 =
  // 7 lies outside.
  MaskModeler m("3 3 4 4");
  ASSERT_EQ(m.init(), 0);
  Bytes frame(5, 5, 0);
  // Repeated because a failed push must leave no half-built mask behind that a later push could
  // take for the finished one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.modeler.pushFrame(frame.part(i)), -4);
    EXPECT_EQ(m.modeler.getForegroundIndicator(), nullptr);
  }
  const auto logged = scope.recorder->messages("background-modeler", mxlog::CRITICAL);
  // Asserted, not just expected, because the next check reads the first element.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0],
            "QEL_LOGGED_GUARDED_CALL(GetDizImageRegion(&holeRoi, &fgi, hole.x, hole.y, hole.width, hole.height)) => -1");
}

TEST(ExcludedRectModeler, RefusedFrames) {
  MaskModeler m("0 0 1 1");
  ASSERT_EQ(m.init(), 0);
  Bytes frame(4, 4, 0);
  DizImg pairs = frame.header();
  pairs.width = 2;
  pairs.channels = 2;
  // The source's width and height are divisors in the hole's mapping, so a zero in either has to
  // be refused before the mapping.
  const struct {
    const char* name;
    tbf::PFramePart part;
  } cases[] = {
      {"empty pointer", nullptr},
      {"two channels", tbf::FramePart::createByCopy(&pairs, 1, {0, 0, 2, 4})},
      {"source of zero width", frame.part(1, {0, 0, 0, 4})},
      {"source of zero height", frame.part(1, {0, 0, 4, 0})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.modeler.pushFrame(c.part), -1) << c.name;
    EXPECT_EQ(m.modeler.getForegroundIndicator(), nullptr) << c.name;
  }
}

TEST(ExcludedRectModeler, InitOnceAndHoleRequired) {
  RecorderScope scope;
  MaskModeler m("0 0 1 1");
  ASSERT_EQ(m.init(), 0);
  // The second call is turned down by the base class with -4, and that failure is logged once.
  EXPECT_EQ(m.init(), -4);
  EXPECT_EQ(scope.recorder->messages("background-modeler", mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
  MaskModeler missing(nullptr);
  // A missing hole is reported by an exception and not by a status, so a caller of init has to be
  // ready for both.
  EXPECT_THROW(missing.init(), mxprops::PropsError);
}

TEST(RemoveBackground, KeepsForegroundAndClearsBackground) {
  // The indicator has half the image's width and height, so one of its pixels decides a 2x2 block:
  // 255 keeps columns 0 and 1 in both rows, 0 clears columns 2 and 3.
  Bytes src(4, 2), dst(4, 2, 9), indicator(2, 1);
  const uint8_t values[] = {10, 20, 30, 40, 50, 60, 70, 80};
  src.pixels.assign(std::begin(values), std::end(values));
  indicator.pixels = {255, 0};
  DizImg d = dst.header(), s = src.header(), i = indicator.header();
  ASSERT_EQ(tro::bgm::removeBackground(&d, &s, &i), 0);
  EXPECT_EQ(dst.pixels, (std::vector<uint8_t>{10, 20, 0, 0, 50, 60, 0, 0}));
}

TEST(RemoveBackground, Refusals) {
  Bytes src(4, 2), dst(4, 2, 9), narrow(3, 2, 9), indicator(2, 1);
  DizImg d = dst.header(), s = src.header(), n = narrow.header(), i = indicator.header();
  DizImg words = s;
  // Two 16-bit pixels fill the 4-byte rows. Source and destination are changed alike, so their
  // sizes agree and the element type is what gets refused.
  words.width = 2;
  words.element_type = TYP_UINT16;
  DizImg wordsDst = d;
  wordsDst.width = 2;
  wordsDst.element_type = TYP_UINT16;
  DizImg invalid = s;
  invalid.width = -1;
  const struct {
    const char* name;
    const DizImg *dst, *src, *indicator;
    int status;
  } cases[] = {
      {"null dst", nullptr, &s, &i, -1},     {"invalid src", &d, &invalid, &i, -1},
      {"null indicator", &d, &s, nullptr, -1}, {"other size", &n, &s, &i, -1},
      {"16-bit", &wordsDst, &words, &i, -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tro::bgm::removeBackground(c.dst, c.src, c.indicator), c.status) << c.name;
    // A refusal must come before the first write, so the filler 9 has to survive in all eight
    // bytes.
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(8, 9)) << c.name;
  }
}

// The pipeline's default chain: the codebook model behind the scaled front at 0.125.
TEST(DefaultChain, ScaledCodebookOnTheWheelBand) {
  Settings settings;
  auto codebook = std::make_shared<tro::bgm::CodeBookBackgroundModeler>();
  ASSERT_EQ(codebook->init(settings.services("background-modeler")), 0);
  tro::bgm::ScaledBackgroundModeler modeler(0.125, codebook);
  const int width = 752, height = 240;
  Bytes band(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) band.at(x, y) = static_cast<uint8_t>((x / 16 * 53 + y / 16 * 101) % 200);
  const TRect<int> source{0, 120, width, height};
  // Twenty identical frames give a pixel the same code each time, so the model knows the band as
  // background before the object appears.
  for (int t = 0; t < 20; ++t) ASSERT_EQ(modeler.pushFrame(band.part(t, source)), 0);
  // The object covers about columns 37 to 57 and rows 8 to 23 of the scaled image. It is uniform,
  // so pixels well inside it lose the contrast the pattern gave them, and their codes change.
  for (int y = 64; y < 192; ++y)
    for (int x = 300; x < 460; ++x) band.at(x, y) = 250;
  ASSERT_EQ(modeler.pushFrame(band.part(20, source)), 0);
  const auto indicator = modeler.getForegroundIndicator();
  const DizImg* image = *indicator;
  EXPECT_EQ(image->width, 94);
  EXPECT_EQ(image->height, 30);
  EXPECT_EQ(indicator->getSourceRect(), source);
  EXPECT_EQ(indicator->getFrameNo(), 20);
  // The object's centre, and a corner of the band far from it.
  EXPECT_EQ(PixelOf(image, 47, 16), 255);
  EXPECT_EQ(PixelOf(image, 2, 2), 0);
  EXPECT_EQ(PixelOf(image, 90, 27), 0);
}

struct StopwatchCount {
  const char* name;
  // Stays -1 if the enumeration reports no stopwatch of that name, which tells a missing one from
  // one that has not run yet.
  long long activations = -1;
};

void CountActivations(const char* name, const char*, int, const char*, std::int64_t activations, std::int64_t,
                      double, void* data) {
  // The enumeration passes the caller's pointer through untyped, so it must be given a vector of
  // StopwatchCount.
  auto* wanted = static_cast<std::vector<StopwatchCount>*>(data);
  for (auto& w : *wanted)
    if (std::string(w.name) == name) w.activations = activations;
}

TEST(Stopwatches, RegisteredUnderTheirNamesAndCounting) {
  std::vector<StopwatchCount> wanted = {
      {"gsw_bgm_CodeBookBackgroundModeler"}, {"gsw_bgm_encodeImage"}, {"gsw_bgm_ScaledBackgroundModeler"}};
  // Enumerated before this test builds a modeler, so the names have to be registered without one.
  // The counts may already be above 0 from other tests in the process, hence the comparison by
  // difference.
  _enumerateDizStopwatchStats(CountActivations, &wanted);
  std::vector<long long> before;
  for (const auto& w : wanted) {
    EXPECT_GE(w.activations, 0) << w.name << " is not registered";
    before.push_back(w.activations);
  }
  Settings settings;
  auto codebook = std::make_shared<tro::bgm::CodeBookBackgroundModeler>();
  ASSERT_EQ(codebook->init(settings.services("background-modeler")), 0);
  tro::bgm::ScaledBackgroundModeler modeler(0.5, codebook);
  Bytes frame(16, 16, 4);
  ASSERT_EQ(modeler.pushFrame(frame.part(0)), 0);
  _enumerateDizStopwatchStats(CountActivations, &wanted);
  // One push runs once through the front, the codebook model and the encoder, so each count rises
  // by exactly one.
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(wanted[i].activations, before[i] + 1) << wanted[i].name;
}

}  // namespace

namespace {

TEST(DefaultChain, RepeatedPushesReuseTheirMemory) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under the sanitizers";
  Settings settings;
  settings.set("background-modeler.merge-with-prev-frame", "true");
  auto codebook = std::make_shared<tro::bgm::CodeBookBackgroundModeler>();
  ASSERT_EQ(codebook->init(settings.services("background-modeler")), 0);
  tro::bgm::ScaledBackgroundModeler modeler(0.125, codebook);
  Bytes band(752, 240);
  for (size_t i = 0; i < band.pixels.size(); ++i) band.pixels[i] = static_cast<uint8_t>(i * 7919 % 251);
  int t = 0;
  // The part is created by copying the band inside the measured call, so the memory for that copy
  // counts towards the limit as well.
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { modeler.pushFrame(band.part(++t)); }), tro_test::kRepeatedCalls);
  // 94x30 is the band at an eighth of its size. The buffers are made before the measured calls, so
  // their allocation is not counted.
  Bytes dst(752, 240), indicator(94, 30, 255);
  DizImg d = dst.header(), s = band.header(), i = indicator.header();
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { tro::bgm::removeBackground(&d, &s, &i); }), tro_test::kRepeatedCalls);
}

}  // namespace
