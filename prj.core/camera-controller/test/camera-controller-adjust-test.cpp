/*
 * Runs a camera controller through a test rig and checks which way it adjusts, which camera
 * setting it changes and what it reports. Some tests write the controller's members and ask a
 * single method; others push uniform frames and read the log of camera calls. The first pushed
 * frame only starts the camera, so the ladder tests spend one push on it and empty the log with
 * rig.calls() before comparing. They also set SUK_EVERY_FRAME to 0, which turns each later push
 * into an adjustment.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "camera-rig.h"
#include "test-support/log-capture.h"

namespace {

using camctl_test::CameraRig;
using camctl_test::ControllerTree;
using camctl_test::UniformFrame;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Matching is by prefix, so gain and boost calls that only read a value count as well. The tests
// therefore compare the result with zero and not with an exact number; rungWrites() is the one
// that leaves reads out.
int countSetCalls(const std::vector<std::string>& calls) {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("is_Exposure(12", 0) == 0 || c.rfind("is_SetHardwareGain(", 0) == 0 ||
           c.rfind("is_SetGainBoost(", 0) == 0 || c.rfind("is_IO(26", 0) == 0;
  }));
}

TEST(CameraControllerAdjust, DirectionRules) {
  struct Case {
    const char* what;
    int zone;
    bool pass;
    bool blocked;
    const char* shieldOver;  // data value, nullptr: absent
    int dark;                // -1: not measured
    int bright;
    bool correction;
    int direction;
    const char* reason;
  };
  // Both windows include their limits: outside a pass 120 and 130 give 0 while 119 and 131 move,
  // and in a pass 80 gives 0 while 79 moves. Most shield cases use zone 125, inside the window, so
  // that only a shield rule can decide. Zone 10 would ask for +1 by itself, so the cases that use
  // it show which rule goes first.
  const std::vector<Case> cases = {
      {"at the lower limit", 120, false, false, nullptr, -1, -1, false, 0, "nothing (0)"},
      {"at the upper limit", 130, false, false, nullptr, -1, -1, false, 0, "nothing (0)"},
      {"below", 119, false, false, nullptr, -1, -1, false, +1, "zoneSum < lower_val (+1)"},
      {"above", 131, false, false, nullptr, -1, -1, false, -1, "zoneSum > upper_val (-1)"},
      {"correction mode outside", 125, false, false, nullptr, -1, -1, true, -1,
       "use_shield_black_guard && shieldCorrectionMode (-1)"},
      {"correction mode in a pass", 10, true, false, nullptr, -1, -1, true, 0,
       "use_shield_black_guard && shieldCorrectionMode (0)"},
      {"blocked by pass", 10, true, true, nullptr, -1, -1, false, 0, "blocked_by_pass (0)"},
      {"pass window at its limit", 80, true, false, nullptr, -1, -1, false, 0, "nothing (0)"},
      {"pass window below", 79, true, false, nullptr, -1, -1, false, +1, "zoneSum < pass_lower_val (+1)"},
      {"pass window above", 161, true, false, nullptr, -1, -1, false, -1, "zoneSum > pass_upper_val (-1)"},
      {"dark shield", 125, false, false, "false", 193, 200, false, -1, "shieldDarkVal > shield_dark_guard_val (-1)"},
      {"dark shield at its guard", 125, false, false, "false", 192, 200, false, 0, "nothing (0)"},
      {"dim shield", 125, false, false, nullptr, 10, 98, false, +1,
       "shieldBrightVal < shield_bright_floating_lower_val (+1)"},
      {"bright shield over", 125, false, false, "true", 10, 246, false, -1,
       "shieldBrightVal > shield_bright_upper_val (-1)"},
      {"shield rule before the pass hold", 10, true, true, "1", 10, 250, false, -1,
       "shieldBrightVal > shield_bright_upper_val (-1)"},
      {"malformed shield flag reads as absent", 125, false, false, "maybe", 193, 200, false, -1,
       "shieldDarkVal > shield_dark_guard_val (-1)"},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps the floating bound and other state from leaking into the next
    // one.
    CameraRig rig;
    auto& cc = rig.controller;
    if (c.shieldOver) rig.tree.root()->getRootData().set("vp.shield-controller.is-shield-over", c.shieldOver);
    cc.zoneSum_ = c.zone;
    cc.setPassInProgress(c.pass);
    // Written directly because pushFrame(), which normally works this flag out, is not run here.
    cc.blockedByPass_ = c.blocked;
    cc.shieldCorrectionMode_ = c.correction;
    cc.shieldDarkVal_ = c.dark;
    // A level of -1 in the table becomes a cleared valid flag, the same state measure() leaves
    // when no shield rectangle can be measured.
    cc.shieldDarkValid_ = c.dark >= 0;
    cc.shieldBrightVal_ = c.bright;
    cc.shieldBrightValid_ = c.bright >= 0;
    EXPECT_EQ(cc.getAdjDirection(), c.direction) << c.what;
    // Several rules give the same direction, so the reason text is what proves that the intended
    // one decided.
    EXPECT_EQ(cc.reason(), c.reason) << c.what;
  }
}

TEST(CameraControllerAdjust, FloatingBoundJumpsTo235AndDecaysTo100) {
  CameraRig rig;
  auto& cc = rig.controller;
  rig.tree.root()->getRootData().set("vp.shield-controller.is-shield-over", true);
  cc.zoneSum_ = 125;
  cc.shieldBrightVal_ = 250;
  cc.shieldBrightValid_ = true;
  EXPECT_EQ(cc.getAdjDirection(), -1);
  EXPECT_EQ(cc.shieldBrightFloatingLowerVal_, 235);
  // 240 is not above the upper limit, so the bound does not jump again, and it stays above the
  // bound, so each call below only lets it decay.
  cc.shieldBrightVal_ = 240;
  std::vector<int> bounds;
  // The limit of 200 calls ends the loop if the bound stops falling; the check on the last value
  // then fails.
  for (int i = 0; i < 200 && cc.shieldBrightFloatingLowerVal_ > 100; ++i) {
    cc.getAdjDirection();
    bounds.push_back(cc.shieldBrightFloatingLowerVal_);
  }
  int expected = 235;
  for (const int bound : bounds) {
    // The step grows as the bound falls. At 235 the quotient is 1.56, so the step is 1 and the
    // bound becomes 234; from 183 the step is 2, and from 121 it is 3. The outer maximum holds the
    // bound at 100.
    expected = std::max(expected - std::max(1, static_cast<int>(367.5 / expected)), 100);
    ASSERT_EQ(bound, expected);
  }
  EXPECT_EQ(bounds.front(), 234);
  EXPECT_EQ(bounds.back(), 100);
}

TEST(CameraControllerAdjust, EveryFrameCadenceAdjustsAtOnceThenOnceInSix) {
  CameraRig rig;
  UniformFrame dark(60);
  ASSERT_EQ(rig.push(dark), 0);  // first frame: camera start only
  rig.calls();
  std::vector<int> moved;
  for (int i = 0; i < 13; ++i) {
    ASSERT_EQ(rig.push(dark), 0);
    moved.push_back(countSetCalls(rig.calls()) > 0 ? 1 : 0);
  }
  // Pushes 0, 6 and 12 adjust and the five between them are skipped. The first push after the
  // camera start adjusts at once instead of waiting out a full count.
  EXPECT_EQ(moved, (std::vector<int>{1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
}

TEST(CameraControllerAdjust, MoreLightRungsInOrder) {
  CameraRig more({{"SUK_IRIS_ENABLED", "1"}, {"SUK_INIT_IRIS", "0.7"}, {"SUK_INIT_GAIN", "92"},
                  {"SUK_EVERY_FRAME", "0"}});
  UniformFrame dark(20);
  ASSERT_EQ(more.push(dark), 0);
  more.calls();
  // The iris opens first, by iris_step once it moves without the zone rising, up to max_iris.
  int irisSteps = 0;
  double lastBase = 0.0;
  for (; irisSteps < 40; ++irisSteps) {
    more.push(dark);
    // In these tests method_ 1 is the iris, 2 gain, 3 exposure and 0 no change. The push that
    // breaks out of the loop has already made the first gain step.
    if (more.controller.method_ != 1) break;
    EXPECT_GE(more.controller.irisBase_, lastBase);
    lastBase = more.controller.irisBase_;
  }
  // The first adjustment starts the iris at 0.7 and ten steps of 0.01 take it to 0.8, which makes
  // eleven.
  EXPECT_EQ(irisSteps, 11);
  EXPECT_DOUBLE_EQ(lastBase, 0.8);
  // The lists begin with the push that ended the loop, so the first gain is 92 + 4 = 96.
  std::vector<int> methods = {more.controller.method_};
  std::vector<int> gains = {more.controller.gain_};
  for (int i = 0; i < 4; ++i) {
    more.push(dark);
    methods.push_back(more.controller.method_);
    gains.push_back(more.controller.gain_);
  }
  // Then gain by 4 to the maximum, boost with gain 50 and gain again; exposure by 1.05 only once
  // gain is at its maximum with boost on.
  EXPECT_EQ(methods, (std::vector<int>{2, 2, 2, 2, 2}));
  EXPECT_EQ(gains, (std::vector<int>{96, 100, 50, 54, 58}));
  EXPECT_EQ(more.camera->settings().gainBoost, 1);
  // Gain stands at 58. Ten pushes bring it to 98 and the eleventh is capped at 100, so exposure
  // must still be untouched at this point.
  for (int i = 0; i < 11; ++i) more.push(dark);
  EXPECT_EQ(more.controller.gain_, 100);
  EXPECT_DOUBLE_EQ(more.controller.exposure_, 1.0);
  more.push(dark);
  EXPECT_EQ(more.controller.method_, 3);
  EXPECT_DOUBLE_EQ(more.controller.exposure_, 1.05);
  EXPECT_EQ(more.camera->settings().gain, 100);
}

TEST(CameraControllerAdjust, LessLightRungsInOrder) {
  CameraRig less({{"SUK_IRIS_ENABLED", "1"}, {"SUK_INIT_EXPOSURE", "0.11"}, {"SUK_INIT_GAIN", "4"},
                  {"SUK_INIT_GAIN_BOOST", "1"}, {"SUK_EVERY_FRAME", "0"}});
  UniformFrame bright(240);
  ASSERT_EQ(less.push(bright), 0);
  std::vector<int> methods;
  std::vector<int> gains;
  for (int i = 0; i < 6; ++i) {
    less.push(bright);
    methods.push_back(less.controller.method_);
    gains.push_back(less.controller.gain_);
  }
  // Exposure down to min_exposure, gain down, boost off with gain 15, then gain again, then iris.
  EXPECT_EQ(methods, (std::vector<int>{3, 3, 2, 2, 2, 2}));
  // 0.11 / 1.05 is 0.1048, and the next division would fall below 0.1, so exposure takes two
  // pushes. Gain then goes 4 to 0, jumps to 15 as boost goes off, and falls by 4 again.
  EXPECT_EQ(gains, (std::vector<int>{4, 4, 0, 15, 11, 7}));
  EXPECT_DOUBLE_EQ(less.controller.exposure_, 0.1);
  EXPECT_EQ(less.camera->settings().gainBoost, 0);
  // Two more pushes take gain from 7 to 3 and then to 0, where it is cut off instead of reaching
  // -1. Only the push after that may turn to the iris.
  less.push(bright);
  less.push(bright);
  EXPECT_EQ(less.controller.gain_, 0);
  less.push(bright);
  EXPECT_EQ(less.controller.method_, 1);
  EXPECT_EQ(less.controller.irisDirection_, -1);
  EXPECT_TRUE(less.controller.irisMoving_);
}

// The camera writes of one adjustment, by rung: "iris" with the iris value (1 - duty), "gain",
// "boost", "exposure"; read-backs left out.
std::string rungWrites(const std::vector<std::string>& calls) {
  std::string out;
  const auto add = [&](const std::string& write) { out += (out.empty() ? "" : "; ") + write; };
  for (const std::string& call : calls) {
    double frequency = 0, duty = 0, exposure = 0;
    int gain = 0;
    unsigned boost = 0;
    char text[32];
    // sscanf converts a number only if the literal text before it matches, so the count tells the
    // calls apart. A call that fits no branch adds nothing to the result.
    if (std::sscanf(call.c_str(), "is_IO(26, %lf, %lf", &frequency, &duty) == 2) {
      std::snprintf(text, sizeof text, "iris %.3f", 1.0 - duty);
      add(text);
    } else if (std::sscanf(call.c_str(), "is_SetHardwareGain(%d,", &gain) == 1 && gain != UEYE_GET_MASTER_GAIN) {
      // The same camera function also reads the gain when given UEYE_GET_MASTER_GAIN, so that
      // value is excluded here; boost is handled likewise below.
      add("gain " + std::to_string(gain));
    } else if (std::sscanf(call.c_str(), "is_SetGainBoost(0x%x)", &boost) == 1 &&
               boost != static_cast<unsigned>(UEYE_GET_GAIN_BOOST)) {
      add("boost " + std::to_string(boost));
    } else if (std::sscanf(call.c_str(), "is_Exposure(12, %lf", &exposure) == 1) {
      std::snprintf(text, sizeof text, "exposure %.6f", exposure);
      add(text);
    }
  }
  return out;
}

TEST(CameraControllerAdjust, RungsInOrderInTheCameraCallLog) {
  struct Case {
    const char* what;
    Settings settings;
    uint8_t level;
    std::vector<std::string> adjustments;
  };
  // Each string holds the writes of one push. A moving iris is first set back by 0.05 against its
  // direction and then given its new value: opening from 0.79 writes 0.740 and 0.800, closing from
  // 0.22 writes 0.270 and 0.210. When the iris has reached its limit only the set-back is written,
  // followed by the next rung if there is one. SUK_MAX_GAIN 58 keeps the gain climb short.
  const std::vector<Case> cases = {
      {"more light: iris (stopped before each step) up to max_iris, gain by 4, boost with gain 50, exposure x1.05",
       {{"SUK_INIT_IRIS", "0.79"}, {"SUK_INIT_GAIN", "54"}, {"SUK_MAX_GAIN", "58"}},
       20,
       {"iris 0.790", "iris 0.740; iris 0.800", "iris 0.750; gain 58", "boost 1; gain 50", "gain 54", "gain 58",
        "exposure 1.050000", "exposure 1.102500"}},
      {"less light: exposure / 1.05 to min_exposure, gain by 4, boost off with gain 15, iris down to min_iris",
       {{"SUK_INIT_IRIS", "0.22"}, {"SUK_INIT_EXPOSURE", "0.11"}, {"SUK_INIT_GAIN", "4"}, {"SUK_INIT_GAIN_BOOST", "1"}},
       240,
       {"exposure 0.104762", "exposure 0.100000", "gain 0", "boost 0; gain 15", "gain 11", "gain 7", "gain 3", "gain 0",
        "iris 0.220", "iris 0.270; iris 0.210", "iris 0.260; iris 0.200", "iris 0.250"}},
  };
  for (const Case& c : cases) {
    Settings settings = c.settings;
    settings.emplace_back("SUK_IRIS_ENABLED", "1");
    settings.emplace_back("SUK_EVERY_FRAME", "0");
    CameraRig rig(settings);
    UniformFrame frame(c.level);
    ASSERT_EQ(rig.push(frame), 0) << c.what;
    rig.calls();
    std::vector<std::string> adjustments;
    // One push is made for each expected string, so an adjustment that writes nothing shows up as
    // an empty string in its place.
    for (size_t i = 0; i < c.adjustments.size(); ++i) {
      ASSERT_EQ(rig.push(frame), 0) << c.what;
      adjustments.push_back(rungWrites(rig.calls()));
    }
    EXPECT_EQ(adjustments, c.adjustments) << c.what;
  }
}

TEST(CameraControllerAdjust, ExhaustedLadderAlertsAndOverflows) {
  struct Case {
    const char* what;
    Settings settings;
    uint8_t level;
    const char* alert;
    int overflow;
  };
  // Each case starts with its settings already at the end of the ladder, so the first adjustment
  // has nowhere to go. Level 50 is too dark for the zone but not below image_lower_val; otherwise
  // the plain "Image too dark" alert of pushFrame() would appear in the list as well.
  const std::vector<Case> cases = {
      {"dark at the top of the ladder",
       {{"SUK_INIT_GAIN", "100"}, {"SUK_INIT_GAIN_BOOST", "1"}, {"SUK_INIT_EXPOSURE", "24"}},
       50,
       "Image too dark, CameraController can't go higher (img-uuid=)",
       -1},
      {"bright at the bottom of the ladder",
       {{"SUK_INIT_GAIN", "0"}, {"SUK_INIT_EXPOSURE", "0.1"}},
       240,
       "Image too bright, CameraController can't go lower (img-uuid=)",
       +1},
      {"bright with the iris at min_iris",
       {{"SUK_INIT_GAIN", "0"}, {"SUK_INIT_EXPOSURE", "0.1"}, {"SUK_IRIS_ENABLED", "1"}, {"SUK_INIT_IRIS", "0.2"}},
       240,
       "Image too bright, CameraController can't go lower (img-uuid=)",
       +1},
  };
  for (const Case& c : cases) {
    Settings settings = c.settings;
    settings.emplace_back("SUK_EVERY_FRAME", "0");
    CameraRig rig(settings);
    UniformFrame frame(c.level);
    ASSERT_EQ(rig.push(frame), 0) << c.what;
    rig.calls();
    ASSERT_EQ(rig.push(frame), 0) << c.what;
    // The second adjustment separates the two reports: the alert must not repeat, while the
    // overflow must.
    ASSERT_EQ(rig.push(frame), 0) << c.what;
    EXPECT_EQ(countSetCalls(rig.calls()), 0) << c.what;
    EXPECT_EQ(rig.controller.method_, 0) << c.what;
    // Once within the alert period, the overflow on every adjustment.
    EXPECT_EQ(rig.alerts->texts, std::vector<std::string>{c.alert}) << c.what;
    EXPECT_EQ(rig.monitoring->adjustmentOverflow, (std::vector<int>{c.overflow, c.overflow})) << c.what;
    // 125 lies inside the target window, so the next adjustment has to take the overflow back to
    // 0.
    frame.fill(125);
    rig.push(frame);
    EXPECT_EQ(rig.monitoring->adjustmentOverflow.back(), 0) << c.what;
  }
}

TEST(CameraControllerAdjust, DisabledMeasuresWithoutCallingTheCamera) {
  CameraRig rig({}, false);
  // Drops whatever building the rig has logged, so the check below covers the pushes alone.
  rig.calls();
  UniformFrame frame(77);
  // Eight pushes are more than one cycle of the frame counter, so the point where an enabled
  // controller would adjust is passed too. The zone value is still published because that happens
  // before the enabled check.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(rig.push(frame), 0);
  EXPECT_TRUE(rig.calls().empty());
  EXPECT_EQ(rig.tree.data().get<std::string>("zone-sum"), "77");
  EXPECT_FALSE(rig.controller.getInfo()["enabled"].asBool());
}

TEST(CameraControllerAdjust, OfflineSourceWarnedOnceAndWrongFirstFrame) {
  ControllerTree tree;
  tree.config().set("SUK_ZONE", "0 0 -5 10");
  tree.config().set("SUK_ENABLED", true);
  camctl_test::OpenCameraController cc;
  ASSERT_EQ(cc.init(tree.services()), 0);
  tro_test::ScopedLogCapture log("CameraController");
  std::vector<float> reals(16 * 8);
  DizImg wrong{};
  ASSERT_EQ(WrapSolidBufferWithDizImage(&wrong, reals.data(), 16, 8, 1, TYP_REAL32), NO_ERRORS);
  // The wrong format does not use up the first frame, so the next good frame still goes through
  // firstFrame() and logs the zone. The null source has already cleared the enabled flag by then,
  // which is why its warning appears once over all four pushes.
  EXPECT_EQ(cc.pushFrame(nullptr, &wrong, 0), -1);
  UniformFrame frame(90, 120, 110);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cc.pushFrame(nullptr, frame.get(), 0), 0);
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"IVideoSource is not DDVideoSource. CameraController will be disabled"});
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"Frame format is wrong. CameraController will be disabled permanently"});
  // A negative width: the whole frame.
  EXPECT_EQ(log.messages(mxlog::TRACE), std::vector<std::string>{"SUK_ZONE: x=0 y=0 w=120 h=110"});
  EXPECT_EQ(tree.data().get<std::string>("zone-sum"), "90");
}

TEST(CameraControllerAdjust, WheelsTenPixelsApartFormOneGroup) {
  CameraRig rig;
  UniformFrame frame(100);
  ASSERT_EQ(rig.push(frame), 0);
  // adjustOnWheels() returns 0 at once outside a pass, so without this call nothing would be
  // measured.
  rig.controller.processEnter();
  // Left wheels at 40, right wheel at 160.
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 200; ++x) frame.row(y)[x] = x < 100 ? 40 : 160;
  }
  auto pack = std::make_shared<tro::WheelPack>();
  // The wheels at 60 and 50 are given out of order to exercise the sort. They merge into a box
  // from 30 to 80, all at level 40, and the wheel at 150 forms the second group. Without merging,
  // or with the rejected wheel counted, the mean would be (40 + 40 + 160) / 3 = 80 instead of 100.
  pack->wheels = {{.x = 60, .y = 80, .size = 40}, {.x = 50, .y = 80, .size = 40}, {.x = 150, .y = 80, .size = 40},
                  {.x = 10, .y = 10, .size = 40, .rejected = true}};
  ASSERT_EQ(rig.controller.adjustOnWheels(pack, frame.get()), 0);
  EXPECT_EQ(rig.controller.wheelMean_, (40 + 160) / 2);
  EXPECT_EQ(rig.controller.adjustOnWheels(nullptr, frame.get()), -1);
  EXPECT_EQ(rig.controller.adjustOnWheels(std::make_shared<tro::WheelPack>(), frame.get()), 0);
  EXPECT_LT(rig.controller.adjustOnWheels(pack, nullptr), 0);
  rig.controller.processExit();
  EXPECT_EQ(rig.controller.adjustOnWheels(pack, frame.get()), 0);
}

TEST(CameraControllerAdjust, TargetShiftsAndTheirAlert) {
  CameraRig rig({{"lower_val", "190"}, {"upper_val", "200"}});
  auto& cc = rig.controller;
  // The mean of 50 is below the pass window, but the targets cannot move from 190 and 200 here.
  // Each of the 14 failures reports an overflow of 1, while the alert is raised only once.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(cc.adjustTargets(50, 80, 160), 0);
  EXPECT_EQ(rig.alerts->texts.size(), 1u);
  EXPECT_EQ(rig.monitoring->targetOverflow, std::vector<int>(14, 1));
  // 100 lies inside 80..160, so no shift is needed and the overflow returns to 0.
  EXPECT_EQ(cc.adjustTargets(100, 80, 160), 0);
  EXPECT_EQ(rig.monitoring->targetOverflow.back(), 0);
  EXPECT_EQ(cc.adjustTargets(170, 80, 160), 0);
  // 170 is above the window, so the target moves down by one step of 5, from 190 to 185.
  EXPECT_EQ(cc.getVariable("lower_val"), "185");
  // A pass without a measured value shifts nothing and reports nothing.
  EXPECT_EQ(cc.adjustTargets(-1, 60, 100), 0);
  // 14 failures, one mean inside the window and one real shift make 16 reports. The value -1 must
  // add none, although it is below 60 and would otherwise pass for a very dark pass.
  EXPECT_EQ(rig.monitoring->targetOverflow.size(), 16u);
}

}  // namespace
