// The codebook modeler through its push: the set-up phase, promotion, the kept foreground codes,
// eviction of stale background codes, the merge with the previous frame, size changes and reset,
// settings, failures and their log records, and a scene with a moving object.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "background-modeler/codebook-background-modeler.h"
#include "modeler-test-support.h"

namespace {

using bgm_test::Bytes;
using bgm_test::PixelOf;
using bgm_test::RecorderScope;
using bgm_test::Settings;
using tro::bgm::CodeBookBackgroundModeler;

// The tests filter recorded messages by this name, so it has to equal the logger name the modeler
// writes under, or the expected records are not found.
constexpr char kLogger[] = "CodeBookBackgroundModeler";

// A 3 x 3 frame whose centre has `code` at radius 1 and threshold 5 (every other pixel has 0):
// centre 100, a neighbour 50 where the centre is to be brighter, 150 where it is to be darker.
Bytes FrameWithCode(int code) {
  Bytes frame(3, 3, 100);
  // The order has to follow the bit order of encodeImage, where bit k and bit k + 4 belong to
  // neighbour k. Code 64 is 16 << 2, so it sets (1, 2), the lower neighbour, to 150, and 100 - 150
  // = -50 lies below -5.
  const int neighbours[4][2] = {{1, 0}, {2, 1}, {1, 2}, {0, 1}};  // up, right, down, left
  for (int k = 0; k < 4; ++k) {
    if (code & (1 << k)) frame.at(neighbours[k][0], neighbours[k][1]) = 50;
    // Written after the 50, so a code with both bits of one neighbour would end up as darker
    // alone; such a code cannot occur in an image.
    if (code & (16 << k)) frame.at(neighbours[k][0], neighbours[k][1]) = 150;
  }
  return frame;
}

// Every code a centre can show (a neighbour is brighter, darker or neither), 0 first.
std::vector<int> PossibleCodes() {
  std::vector<int> codes;
  // The four base-3 digits of the index, lowest first, give the state of up, right, down and left,
  // so 3^4 = 81 distinct codes result. Index 5 has the digits 2, 1, 0, 0: up gives 16, right gives
  // 2, and the code is 18.
  for (int combination = 0; combination < 81; ++combination) {
    int code = 0, rest = combination;
    for (int k = 0; k < 4; ++k, rest /= 3) code |= rest % 3 == 1 ? 1 << k : rest % 3 == 2 ? 16 << k : 0;
    codes.push_back(code);
  }
  return codes;
}

// A modeler on 3 x 3 frames without morphology, so the indicator is the codebook step's result.
struct PixelModeler {
  // The extra settings come after the fixed ones, so a test can replace a default of this fixture,
  // and all of them are in place before init reads the configuration.
  explicit PixelModeler(std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
    settings.set("background-modeler.feature-radius", "1");
    settings.set("background-modeler.contrast-threshold", "5");
    // Morphology has to be off here: an opening would erase a lone foreground pixel such as the
    // centre, which is the one pixel that receives a code in a 3 x 3 frame at radius 1.
    settings.set("background-modeler.fg-noise-morph-wing", "0");
    settings.set("background-modeler.fg-hole-morph-wing", "0");
    for (const auto& [key, value] : extra) settings.set(std::string("background-modeler.") + key, value);
    EXPECT_EQ(modeler.init(settings.services("background-modeler")), 0);
  }
  // The centre's indicator after pushing a frame with this code; -1 when the push fails.
  int push(int code, int t) {
    Bytes frame = FrameWithCode(code);
    // Any failing status becomes -1, which cannot be mistaken for a pixel value of 0 to 255. A
    // test that needs the exact status has to call pushFrame itself or read the log.
    if (modeler.pushFrame(frame.part(t)) != 0) return -1;
    return PixelOf(*modeler.getForegroundIndicator(), 1, 1);
  }
  Settings settings;
  CodeBookBackgroundModeler modeler;
};

TEST(CodeBookModeler, SetUpFramesAreBackgroundAndTheFirstLogsTheSize) {
  RecorderScope scope;
  PixelModeler m({{"setup-frames", "3"}});
  EXPECT_EQ(m.modeler.getForegroundIndicator(), nullptr);
  // Three different codes, so a zero indicator shows that set-up takes in each new code as
  // background, not just the first one.
  const int codes[] = {15, 64, 32};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m.push(codes[i], i), 0);
    const auto indicator = m.modeler.getForegroundIndicator();
    EXPECT_EQ(bgm_test::PixelsOf(*indicator), std::vector<uint8_t>(9, 0));
    EXPECT_EQ(indicator->getFrameNo(), i);
    EXPECT_EQ(indicator->getSourceRect(), (ruvo::TRect<int>{0, 0, 3, 3}));
  }
  EXPECT_EQ(m.push(16, 3), 255) << "a new code after set-up";
  EXPECT_EQ(m.push(15, 4), 0) << "a code learnt in set-up";
  EXPECT_EQ(scope.recorder->messages(kLogger, mxlog::DEBUG),
            std::vector<std::string>{"Resetting modeArray, frame size mismatch (array w=0 h=0 img w=3 h=3 t=0)"});
}

// A code's volume counts its sightings from 1, and promotion needs a volume above the threshold.
// The default acts as 1200 here: sighting 1200 is still foreground, sighting 1201 is background.
// Frame 0 uses up the set-up phase with code 0, so that 15 starts as a foreground code.
TEST(CodeBookModeler, PromotionOnThe1201stSighting) {
  PixelModeler m({{"setup-frames", "1"}});
  ASSERT_EQ(m.push(0, 0), 0);
  for (int t = 1; t <= 1200; ++t) ASSERT_EQ(m.push(15, t), 255) << "sighting " << t;
  EXPECT_EQ(m.push(15, 1201), 0) << "sighting 1201";
  EXPECT_EQ(m.push(15, 1202), 0);
}

TEST(CodeBookModeler, TwentyMostRecentForegroundCodesOutOfTwentyOne) {
  PixelModeler m({{"setup-frames", "1"}, {"promotion-volume-threshold", "1"}});
  ASSERT_EQ(m.push(0, 0), 0);
  const std::vector<int> codes = PossibleCodes();
  // Starts at 1 because codes[0] is code 0, which the set-up frame has already made background.
  for (int i = 1; i <= 21; ++i) ASSERT_EQ(m.push(codes[i], i), 255) << "code " << i;
  // A second sighting of a kept code promotes it (volume 2 > 1); the first code was evicted by
  // the 21st, so it is new again.
  EXPECT_EQ(m.push(codes[2], 22), 0);
  // The order of these pushes matters. Promoting codes[2] takes it out of the full foreground
  // list, so codes[1] finds a free place. Pushed first, codes[1] would evict codes[2], by then the
  // stalest.
  EXPECT_EQ(m.push(codes[1], 23), 255);
  EXPECT_EQ(m.push(codes[21], 24), 0);
}

TEST(CodeBookModeler, SixthBackgroundCodeEvictsTheStalest) {
  // Seven set-up frames cover the whole sequence a, b, c, d, e, a, f, so the new codes go to the
  // background list, which holds five by default.
  PixelModeler m({{"setup-frames", "7"}});
  const std::vector<int> codes = PossibleCodes();
  const int a = codes[1], b = codes[2], c = codes[3], d = codes[4], e = codes[5], f = codes[6];
  int t = 1;
  // The last frames become a 6, b 2, c 3, d 4, e 5 when f arrives in frame 7. Showing a again
  // separates eviction by last sighting, which drops b, from eviction by age of entry, which would
  // drop a.
  for (const int code : {a, b, c, d, e, a, f}) ASSERT_EQ(m.push(code, t++), 0);
  EXPECT_EQ(m.push(b, t++), 255) << "b had the smallest last frame when f came";
  // The returning b went to the foreground list, so it displaced none of these five background
  // codes.
  for (const int code : {a, c, d, e, f}) EXPECT_EQ(m.push(code, t++), 0) << code;
}

TEST(CodeBookModeler, StalestTieEvictsTheFirstInListOrder) {
  PixelModeler m({{"setup-frames", "3"}, {"max-bg-modes", "2"}});
  const std::vector<int> codes = PossibleCodes();
  // Both codes carry frame number 5 on purpose: staleness is judged by the frame number passed in,
  // so this makes a real tie. The third code then displaces codes[1], which entered the list
  // first.
  ASSERT_EQ(m.push(codes[1], 5), 0);
  ASSERT_EQ(m.push(codes[2], 5), 0);
  ASSERT_EQ(m.push(codes[3], 6), 0);
  EXPECT_EQ(m.push(codes[1], 7), 255);
  EXPECT_EQ(m.push(codes[2], 8), 0);
}

TEST(CodeBookModeler, MergeWithThePreviousFrame) {
  // Of these texts, 1 and true, the latter also with blanks around it, switch merging on. Others
  // such as 2, yes or 1x leave it off, and init still succeeds.
  const struct {
    const char* text;
    bool merged;
  } cases[] = {{"1", true},   {"true", true},   {" true ", true}, {"0", false}, {"false", false},
               {"yes", false}, {"1x", false},    {"2", false},     {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("merge-with-prev-frame \"") + c.text + "\"");
    PixelModeler m({{"setup-frames", "1"}, {"merge-with-prev-frame", c.text}});
    ASSERT_EQ(m.push(0, 0), 0);
    EXPECT_EQ(m.push(15, 1), 255);
    EXPECT_EQ(m.push(0, 2), c.merged ? 255 : 0) << "the blob has vanished";
    // The merge takes the previous frame's own result, not its merged one. Frame 2 is background
    // by itself and shows 255 only through frame 1, so frame 3 merges two zeros. Feeding the
    // merged result back would keep the blob for good.
    EXPECT_EQ(m.push(0, 3), 0);
  }
}

TEST(CodeBookModeler, SizeChangeRebuildsCodebooksWithoutNewSetUp) {
  RecorderScope scope;
  PixelModeler m({{"setup-frames", "1"}});
  ASSERT_EQ(m.push(0, 0), 0);
  Bytes wide(5, 3, 100);
  ASSERT_EQ(m.modeler.pushFrame(wide.part(1)), 0);
  EXPECT_EQ(bgm_test::PixelsOf(*m.modeler.getForegroundIndicator()), std::vector<uint8_t>(15, 0))
      << "empty codebooks take the first code as background";
  // The pixel now exceeds its four neighbours by 100, giving code 15, while its new codebook holds
  // just code 0 from the frame before.
  wide.at(2, 1) = 200;
  ASSERT_EQ(m.modeler.pushFrame(wide.part(2)), 0);
  EXPECT_EQ(PixelOf(*m.modeler.getForegroundIndicator(), 2, 1), 255) << "no new set-up phase";
  EXPECT_EQ(scope.recorder->messages(kLogger, mxlog::DEBUG),
            (std::vector<std::string>{"Resetting modeArray, frame size mismatch (array w=0 h=0 img w=3 h=3 t=0)",
                                      "Resetting modeArray, frame size mismatch (array w=3 h=3 img w=5 h=3 t=1)"}));
}

// After a reset the set-up count starts again and the codes are forgotten, but the array keeps its
// dimensions, so a frame of the same size causes no mismatch message. The recorder is cleared
// first because the very first push did log one.
TEST(CodeBookModeler, ResetStartsANewSetUpPhaseWithoutTheSizeMessage) {
  RecorderScope scope;
  PixelModeler m({{"setup-frames", "2"}});
  ASSERT_EQ(m.push(0, 0), 0);
  ASSERT_EQ(m.push(0, 1), 0);
  ASSERT_EQ(m.push(15, 2), 255);
  m.modeler.reset();
  EXPECT_EQ(m.modeler.getForegroundIndicator(), nullptr);
  scope.recorder->clear();
  EXPECT_EQ(m.push(32, 3), 0);
  EXPECT_EQ(m.push(64, 4), 0);
  EXPECT_EQ(m.push(15, 5), 255) << "15 was forgotten";
  EXPECT_EQ(m.push(32, 6), 0);
  EXPECT_TRUE(scope.recorder->messages(kLogger, mxlog::DEBUG).empty());
}

TEST(CodeBookModeler, CapacitiesOfZeroActAsOne) {
  // ModeArray clamps both capacities to 1 .. 256, so 0 and -3 each become 1 and a pixel has two
  // slots in all.
  PixelModeler m({{"setup-frames", "2"}, {"max-bg-modes", "0"}, {"max-fg-modes", "-3"}});
  const std::vector<int> codes = PossibleCodes();
  ASSERT_EQ(m.push(codes[1], 0), 0);
  ASSERT_EQ(m.push(codes[2], 1), 0);  // evicts codes[1]
  EXPECT_EQ(m.push(codes[1], 2), 255);
  EXPECT_EQ(m.push(codes[3], 3), 255);  // evicts codes[1] from the foreground list
  EXPECT_EQ(m.push(codes[2], 4), 0);
  // This is the second sighting of codes[3], far below the default promotion threshold, so it
  // stays foreground.
  EXPECT_EQ(m.push(codes[3], 5), 255);
}

TEST(CodeBookModeler, RefusedFrames) {
  PixelModeler m({{"setup-frames", "1"}});
  ASSERT_EQ(m.push(0, 0), 0);
  const auto before = m.modeler.getForegroundIndicator();
  Bytes frame(4, 3);
  // Both altered headers halve the width and double the bytes per pixel, so a row still takes 4
  // bytes and stays inside the 4 x 3 buffer.
  DizImg pairs = frame.header();
  pairs.width = 2;
  pairs.channels = 2;
  DizImg words = frame.header();
  words.width = 2;
  words.element_type = TYP_UINT16;
  struct Case {
    const char* name;
    tbf::PFramePart part;
    int status;
  } const cases[] = {
      {"empty pointer", nullptr, -1},
      {"two channels", tbf::FramePart::createByCopy(&pairs, 1, {0, 0, 2, 3}), -1},
      {"16-bit", tbf::FramePart::createByCopy(&words, 1, {0, 0, 2, 3}), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.modeler.pushFrame(c.part), c.status) << c.name;
    // A refused frame must leave the last good indicator in place, which is why one frame is
    // pushed successfully first.
    EXPECT_EQ(m.modeler.getForegroundIndicator(), before) << c.name;
  }
}

TEST(CodeBookModeler, FailedCallsAreLoggedUnderTheModulesName) {
  // The bad values pass init and fail at the first push. The messages hold the source text of the
  // failing call, so renaming an argument or variable in the modeler changes them. The status is
  // checked through the text too, since push turns any failure into -1.
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  } const cases[] = {
      {"feature-radius", "-1", "QEL_LOGGED_GUARDED_CALL(encodeImage(encoded, img, featureRadius, contrastThreshold)) => -1"},
      {"contrast-threshold", "-2", "QEL_LOGGED_GUARDED_CALL(encodeImage(encoded, img, featureRadius, contrastThreshold)) => -1"},
      {"fg-noise-morph-wing", "-1",
       "QEL_LOGGED_GUARDED_CALL(OpenImage(fgi, fgi, fgNoiseMorphWing, fgNoiseMorphWing, BO_REPEAT)) => -1"},
      {"fg-hole-morph-wing", "-1",
       "QEL_LOGGED_GUARDED_CALL(CloseImage(fgi, fgi, fgHoleMorphWing, fgHoleMorphWing, BO_REPEAT)) => -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    RecorderScope scope;
    PixelModeler m({{"setup-frames", "1"}, {c.key, c.value}});
    EXPECT_EQ(m.push(0, 0), -1);
    EXPECT_EQ(m.modeler.getForegroundIndicator(), nullptr);
    EXPECT_EQ(scope.recorder->messages(kLogger, mxlog::CRITICAL), std::vector<std::string>{c.message});
    // The record must appear under the modeler's name alone, not a second time under the default
    // logger of the guard macro.
    EXPECT_TRUE(scope.recorder->messages(QEL_GUARDED_CALL_LOGGER, mxlog::CRITICAL).empty());
  }
}

TEST(CodeBookModeler, RefusedFramesDoNotCount) {
  PixelModeler m({{"setup-frames", "2"}});
  ASSERT_EQ(m.push(0, 0), 0);
  EXPECT_EQ(m.modeler.pushFrame(nullptr), -1);
  EXPECT_EQ(m.push(15, 1), 0) << "still the second set-up frame";
  EXPECT_EQ(m.push(32, 2), 255);
}

TEST(CodeBookModeler, SecondInitFails) {
  RecorderScope scope;
  Settings settings;
  CodeBookBackgroundModeler modeler;
  ASSERT_EQ(modeler.init(settings.services("background-modeler")), 0);
  EXPECT_EQ(modeler.init(settings.services("background-modeler")), -4);
  EXPECT_EQ(scope.recorder->messages(kLogger, mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

// A textured, static lane learnt in the default set-up phase, then a bright object moving
// through it: foreground on the object, background away from it.
TEST(CodeBookModeler, MovingObjectOverATexturedLane) {
  Settings settings;
  CodeBookBackgroundModeler modeler;
  ASSERT_EQ(modeler.init(settings.services("background-modeler")), 0);
  const int width = 96, height = 48;
  Bytes lane(width, height);
  // The fixed seed makes the texture the same in each run, as the standard defines the sequence of
  // mt19937.
  std::mt19937 random(5);
  for (int y = 0; y < height; y += 2)
    for (int x = 0; x < width; x += 2) {
      // Lane values end at 199, so the object's 240 is at least 41 brighter than any lane pixel.
      const auto value = static_cast<uint8_t>(random() % 200);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) lane.at(x + dx, y + dy) = value;
    }
  int t = 0;
  for (; t < 20; ++t) {
    ASSERT_EQ(modeler.pushFrame(lane.part(t)), 0);
    EXPECT_EQ(bgm_test::PixelsOf(*modeler.getForegroundIndicator()),
              std::vector<uint8_t>(static_cast<size_t>(width) * height, 0));
  }
  // With radius 5, the object's pixels at offsets 5 and 6 in both directions have all four
  // neighbours on the object and get code 0. The remaining object pixels have at least one
  // neighbour on the lane.
  const int side = 12;
  // Feature radius, opening and closing wings: how far the object's influence may reach.
  const int reach = 5 + 1 + 5;
  // Six positions, 20 to 60. Even at the last one the reach ends at column 60 + 12 + 11 = 83 of
  // 96, so background remains to be checked on both sides.
  for (int left = 20; left <= 60; left += 8, ++t) {
    const int top = 18;
    Bytes frame = lane;
    for (int y = top; y < top + side; ++y)
      for (int x = left; x < left + side; ++x) frame.at(x, y) = 240;
    ASSERT_EQ(modeler.pushFrame(frame.part(t)), 0);
    const DizImg* indicator = *modeler.getForegroundIndicator();
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool onObject = x >= left && x < left + side && y >= top && y < top + side;
        // Pixels between the object and this margin are left unchecked, because the neighbour
        // distance and the morphology may turn them either way. For left = 20 the columns below 9
        // and from 43 on must be background.
        const bool farAway = x < left - reach || x >= left + side + reach || y < top - reach || y >= top + side + reach;
        if (onObject) {
          ASSERT_EQ(PixelOf(indicator, x, y), 255) << x << "," << y << " object at " << left;
        }
        if (farAway) {
          ASSERT_EQ(PixelOf(indicator, x, y), 0) << x << "," << y << " object at " << left;
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(CodeBookModeler, CodebookStepRefusesCodeImagesThatDoNotFit) {
  PixelModeler m({{"setup-frames", "1"}});
  Bytes codes(3, 3, 15), wide(4, 3, 15);
  DizImg c = codes.header(), w = wide.header();
  // The codebooks get their size from the first pushed frame, so even a well-formed code image is
  // refused before that.
  EXPECT_EQ(m.modeler.updateForegroundIndicator(&c, 0), -4) << "no frame yet: no codebooks";
  ASSERT_EQ(m.push(0, 0), 0);
  DizImg pairs = w;
  pairs.width = 2;
  pairs.channels = 2;
  DizImg words = w;
  words.width = 2;
  words.element_type = TYP_UINT16;
  for (const DizImg* refused : {static_cast<const DizImg*>(&w), static_cast<const DizImg*>(&pairs),
                                static_cast<const DizImg*>(&words), static_cast<const DizImg*>(nullptr)})
    EXPECT_EQ(m.modeler.updateForegroundIndicator(refused, 1), -4);
  EXPECT_EQ(m.push(15, 2), 255) << "the refused steps changed no codebook";
  EXPECT_EQ(m.modeler.updateForegroundIndicator(&c, 3), 0);
  EXPECT_EQ(m.push(15, 4), 255) << "a step taken directly counts a sighting, not a frame";
}

}  // namespace
