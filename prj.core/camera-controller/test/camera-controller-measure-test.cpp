/*
 * Pushes synthetic grey frames through a controller tied to a simulated camera and compares the
 * brightness figures it reports with expected levels. Settings go in when the rig is built,
 * because the controller reads them in init; the shield rectangle and the overexposure value are
 * written to the root data between frames and count from the next push. Results come back through
 * the data tree, getInfo, the log and the rig's recorders. The first four tests switch the
 * controller off to look at measuring alone, while the last two leave it on with SUK_EVERY_FRAME
 * at 0.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "camera-rig.h"
#include "test-support/log-capture.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::UniformFrame;
using MeasureSettings = std::vector<std::pair<std::string, std::string>>;

// The level below which a quantile of the region's pixels lie, from the sorted pixels.
int sortedQuantile(std::vector<uint8_t> pixels, double quantile) {
  // The vector is taken by value, so sorting leaves the caller's pixels in their order.
  std::sort(pixels.begin(), pixels.end());
  // The index is truncated: 1000 pixels at 0.05 give element 50. The vector must not be empty and
  // the quantile must stay below 1, or the index runs past the end.
  return pixels[static_cast<size_t>(static_cast<double>(pixels.size()) * quantile)];
}

TEST(CameraControllerMeasure, ShieldQuantilesOfTheUpperPartOfTheRectangle) {
  CameraRig rig({}, false);
  UniformFrame frame(100);
  std::mt19937 random(7);
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 200; ++x) frame.row(y)[x] = static_cast<uint8_t>(random() % 256);
  }
  ASSERT_EQ(rig.push(frame), 0);
  struct Case {
    const char* rect;
    bool measured;
  };
  // The upper h / 2 rows are what must fit the 200x160 frame. "20 140 50 40" ends at row 180 as a
  // whole, yet its upper 20 rows end at 160 and are measured; "20 150 50 40" would need rows up to
  // 170 and is not. A height of 1 halves to no rows at all. Blanks around the four numbers are
  // accepted, a fifth number or a trailing letter is not.
  const std::vector<Case> cases = {{"20 30 50 41", true},   {" 0 0 200 160 ", true}, {"20 30 50", false},
                                   {"20 30 50 41 7", false}, {"20 30 50 41x", false}, {"190 30 50 40", false},
                                   {"20 150 50 40", false}, {"20 140 50 40", true}, {"20 30 50 1", false}};
  for (const Case& c : cases) {
    rig.tree.root()->getRootData().set("vp.shield-controller.current-shield-rect", c.rect);
    ASSERT_EQ(rig.push(frame), 0) << c.rect;
    const Json::Value info = rig.controller.getInfo();
    ASSERT_EQ(!info["shield_dark_val"].isNull(), c.measured) << c.rect;
    if (!c.measured) {
      // The data tree shows an unmeasured shield as -1, while getInfo shows it as null. The value
      // of an earlier measured case must not linger here.
      EXPECT_EQ(rig.tree.data().get<std::string>("shield-dark-val"), "-1") << c.rect;
      continue;
    }
    int x = 0, y = 0, w = 0, h = 0;
    std::sscanf(c.rect, "%d %d %d %d", &x, &y, &w, &h);
    std::vector<uint8_t> pixels;
    for (int row = y; row < y + h / 2; ++row) pixels.insert(pixels.end(), frame.row(row) + x, frame.row(row) + x + w);
    EXPECT_EQ(info["shield_dark_val"].asInt(), sortedQuantile(pixels, 0.05)) << c.rect;
    EXPECT_EQ(info["shield_bright_val"].asInt(), sortedQuantile(pixels, 0.95)) << c.rect;
  }
}

TEST(CameraControllerMeasure, RoundedMeansOfImageAndZone) {
  // A margin is cut from both sides: 200 - 2 * 99 and 160 - 2 * 79 leave a 2x2 region starting at
  // (99, 79).
  CameraRig rig({{"SUK_ZONE", "10 10 2 1"}, {"image_x_margin", "99"}, {"image_y_margin", "79"}}, false);
  UniformFrame frame(0);
  frame.row(10)[10] = 3;  // zone mean 1.5 rounds to 2
  frame.row(79)[99] = 1;  // image region 2x2: 1 / 4 rounds to 0, 2 / 4 to 1
  frame.row(80)[100] = 1;
  ASSERT_EQ(rig.push(frame), 0);
  ASSERT_EQ(rig.push(frame), 0);
  EXPECT_EQ(rig.tree.data().get<std::string>("zone-sum"), "2");
  EXPECT_EQ(rig.tree.data().get<std::string>("image-sum"), "1");
}

// The means are summed 32 pixels at a time with a pixel-wise rest: zones just below, at and above
// each step, starting off any alignment inside a wider frame, give the exact rounded mean.
TEST(CameraControllerMeasure, ZoneMeansAtEveryRowLengthAreExact) {
  // Fill 255 gives the largest possible sums, so an accumulator that is too narrow would show;
  // fill 0 marks the frame that is overwritten with noise below.
  for (const uint8_t fill : {uint8_t{0}, uint8_t{255}}) {
    UniformFrame frame(fill, 752, 40);
    std::mt19937 random(11);
    if (fill == 0) {
      for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 752; ++x) frame.row(y)[x] = static_cast<uint8_t>(random() % 256);
      }
    }
    for (const int width : {1, 7, 31, 32, 33, 63, 64, 65, 97, 255, 745, 752}) {
      // The start column is 5 for every width but 752, which fills the row and has to start at 0.
      const int x0 = std::min(5, 752 - width);
      const int y0 = 3, height = 31;
      CameraRig rig({{"SUK_ZONE", std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(width) + " " +
                                      std::to_string(height)}},
                    false);
      ASSERT_EQ(rig.push(frame), 0);
      ASSERT_EQ(rig.push(frame), 0);
      int64_t sum = 0;
      for (int y = y0; y < y0 + height; ++y) {
        for (int x = x0; x < x0 + width; ++x) sum += frame.row(y)[x];
      }
      const int64_t n = static_cast<int64_t>(width) * height;
      // Adding n / 2 before the division rounds halves up, as the controller does. The plus before
      // fill prints it as a number instead of a character.
      EXPECT_EQ(rig.tree.data().get<int>("zone-sum"), (sum + n / 2) / n) << "width " << width << ", fill " << +fill;
    }
  }
}

TEST(CameraControllerMeasure, BadRegionsMeasureTheWholeFrame) {
  struct Case {
    MeasureSettings settings;
    const char* error;
  };
  // The zone of the first case ends at column 150 + 60 = 210 of 200; the margin of the third
  // leaves 200 - 2 * 100 = 0 columns.
  const std::vector<Case> cases = {
      {{{"SUK_ZONE", "150 10 60 10"}},
       "SUK_ZONE x=150 y=10 w=60 h=10 is empty or not inside the 200x160 frame; the whole frame is measured"},
      {{{"SUK_ZONE", "10 10 0 10"}},
       "SUK_ZONE x=10 y=10 w=0 h=10 is empty or not inside the 200x160 frame; the whole frame is measured"},
      {{{"image_x_margin", "100"}},
       "Image region x=100 y=50 w=0 h=60 (image_x_margin, image_y_margin) is empty or not inside the 200x160 "
       "frame; the whole frame is measured"},
  };
  for (const Case& c : cases) {
    CameraRig rig(c.settings, false);
    // Capturing starts after the rig has run init, so the error seen below comes from the first
    // frame, when the frame size is known. Three more frames must not repeat it.
    tro_test::ScopedLogCapture log("CameraController");
    UniformFrame frame(100);
    for (int x = 0; x < 200; ++x) frame.row(0)[x] = 0;  // only a whole-frame mean sees the top row
    ASSERT_EQ(rig.push(frame), 0);
    EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{c.error});
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.push(frame), 0);
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 1u);
    // With the top row black the whole-frame mean is 100 * 159 / 160 = 99.4, rounded to 99. In the
    // zone cases the image region keeps its default margins, starts at row 50 and still gives 100.
    // In the margin case the zone is the rig's default, the whole frame, so both means are 99.
    EXPECT_EQ(rig.tree.data().get<int>("zone-sum") + rig.tree.data().get<int>("image-sum"),
              c.error[0] == 'S' ? 99 + 100 : 99 + 99);
  }
}

TEST(CameraControllerMeasure, ShieldOverexposureReportedOnEveryFrameOutsideAPass) {
  CameraRig rig(MeasureSettings{{"SUK_EVERY_FRAME", "0"}});
  UniformFrame frame(125);
  ASSERT_EQ(rig.push(frame), 0);
  // Text that is no number is still reported, as not overexposed.
  const std::vector<std::pair<const char*, bool>> values = {{"181", true}, {"150", false}, {"127", false}, {"junk", false}};
  std::vector<bool> modes;
  for (const auto& [value, overexposed] : values) {
    rig.tree.root()->getRootData().set("vp.shield-controller.overexposure-value", value);
    ASSERT_EQ(rig.push(frame), 0);
    EXPECT_EQ(rig.monitoring->shieldOverexposure.back(), overexposed) << value;
    modes.push_back(rig.controller.getInfo()["shield_correction_mode"].asBool());
  }
  // Overexposure starts the mode; it lasts until the value falls below the guard of 128.
  EXPECT_EQ(modes, (std::vector<bool>{true, true, false, false}));
  // The frame pushed before a value was set left no report, so the count equals the number of
  // values tried.
  EXPECT_EQ(rig.monitoring->shieldOverexposure.size(), 4u);
  EXPECT_EQ(rig.alerts->texts, std::vector<std::string>{"Shield overexposure detected (img-uuid=)"});
  // During a pass even a value of 200 adds no report.
  rig.controller.processEnter();
  rig.tree.root()->getRootData().set("vp.shield-controller.overexposure-value", "200");
  ASSERT_EQ(rig.push(frame), 0);
  EXPECT_EQ(rig.monitoring->shieldOverexposure.size(), 4u);
}

TEST(CameraControllerMeasure, PassHoldsUnlessTooDarkAndShiftsTheTargetAfter) {
  CameraRig rig(MeasureSettings{{"SUK_EVERY_FRAME", "0"}});
  UniformFrame frame(125);
  ASSERT_EQ(rig.push(frame), 0);
  // Drops the calls made on the first frame, so that the emptiness check below covers the pass
  // alone.
  rig.calls();
  rig.controller.processEnter();
  frame.fill(60);  // below the pass window, above "Image too dark"
  for (int i = 0; i < 4; ++i) ASSERT_EQ(rig.push(frame), 0);
  EXPECT_EQ(rig.controller.reason(), "blocked_by_pass (0)");
  // The held camera hears nothing during the pass.
  EXPECT_TRUE(rig.calls().empty());
  frame.fill(20);  // too dark: the pass rules apply
  ASSERT_EQ(rig.push(frame), 0);
  EXPECT_EQ(rig.controller.reason(), "zoneSum < pass_lower_val (+1)");
  EXPECT_FALSE(rig.calls().empty());
  // The level-125 frame pushed after the exit stays out of the pass mean; counted in, it would
  // give 385 / 6 = 64 instead of 52.
  rig.controller.processExit();
  frame.fill(125);
  ASSERT_EQ(rig.push(frame), 0);
  // Pass mean trunc((60 * 4 + 20) / 5) = 52 is below 80: the window moves up by 5.
  EXPECT_EQ(rig.tree.data().get<std::string>("zone-sum-pass-mean"), "52");
  EXPECT_EQ(rig.controller.getVariable("lower_val"), "125");
  EXPECT_EQ(rig.controller.getVariable("upper_val"), "135");
  EXPECT_EQ(rig.monitoring->targetOverflow, std::vector<int>{0});
}

}  // namespace
