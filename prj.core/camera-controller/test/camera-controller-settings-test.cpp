/*
 * Checks how the controller's settings are read, refused and changed at run time. A test fills the
 * configuration first and then calls init, which reads every key at once and throws a PropsError
 * for a bad one. After a successful init, values are seen through settings() and the variable
 * interface, where a refusal is an answer of -1 and not an exception.
 */
#include <gtest/gtest.h>

#include "camera-controller-test-support.h"
#include "test-support/log-capture.h"

namespace {

using camctl_test::ControllerTree;

TEST(CameraControllerSettings, DefaultsOfEveryKey) {
  ControllerTree tree;
  // The zone has no default and must be set for init to succeed; the other keys are left out on
  // purpose.
  tree.config().set("SUK_ZONE", "10 20 30 40");
  tro::CameraController controller;
  tro_test::ScopedLogCapture log("CameraController");
  ASSERT_EQ(controller.init(tree.services()), 0);
  EXPECT_EQ(log.messages(mxlog::INFO), std::vector<std::string>{"CameraController is NOT enabled"});
  // A key added to or removed from the settings changes this count and the listing below, so both
  // numbers have to be updated together.
  EXPECT_EQ(camctl::settingsKeyCount(), 58);

  // Reading inserts an unset record for every key consulted: all 58 under the controller's subtree.
  std::vector<std::string> keys;
  tree.config().listKeysRecursive(keys, true);
  EXPECT_EQ(keys.size(), 58u);

  const camctl::Settings& s = controller.settings();
  const camctl::Settings defaults;
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.binning, "");
  EXPECT_EQ(s.zone.x, 10);
  EXPECT_EQ(s.zone.height, 40);
  EXPECT_EQ(s.everyFrame, 5);
  EXPECT_EQ(s.lowerVal, 120);
  EXPECT_EQ(s.upperVal, 130);
  EXPECT_DOUBLE_EQ(s.exposureStep, 1.05);
  EXPECT_DOUBLE_EQ(s.maxExposure, 24.0);
  EXPECT_DOUBLE_EQ(s.shieldBrightFloatingLowerValDamp, 1.5);
  EXPECT_EQ(s.targetAdjFailCountAlertThr, 5);
  // Compared with a default-constructed Settings instead of a literal, so this check follows a
  // change of that default.
  EXPECT_EQ(s.calibrateMaxSetupDelay, defaults.calibrateMaxSetupDelay);
  // A second init changes nothing.
  EXPECT_EQ(controller.init(tree.services()), -4);
}

TEST(CameraControllerSettings, BadSettingsThrowNamingTheKey) {
  struct Case {
    const char* key;  // nullptr: leave the zone out
    const char* value;
    const char* message;
  };
  // Where a minimum and a maximum contradict each other, the message names the maximum, even if
  // the minimum was the key set: a SUK_MIN_GAIN of 101 is reported as a bad SUK_MAX_GAIN, and a
  // min_iris of 0.9 as a bad max_iris. A minimum that is bad in itself, such as a min_iris of
  // -0.1, is named directly.
  const std::vector<Case> cases = {
      {nullptr, nullptr, "Undefined property: config.core.camera-controller.SUK_ZONE"},
      {"SUK_ZONE", "1 2 3", "Bad format config.core.camera-controller.SUK_ZONE"},
      {"SUK_EVERY_FRAME", "five", "Bad format config.core.camera-controller.SUK_EVERY_FRAME"},
      {"SUK_ENABLED", "yes", "Bad format config.core.camera-controller.SUK_ENABLED"},
      {"SUK_EXPOSURE_STEP", "1.0", "Bad value config.core.camera-controller.SUK_EXPOSURE_STEP"},
      {"SUK_GAIN_STEP", "0", "Bad value config.core.camera-controller.SUK_GAIN_STEP"},
      {"iris_step", "-0.01", "Bad value config.core.camera-controller.iris_step"},
      {"SUK_IRIS_CALIBRATE_STEP", "0", "Bad value config.core.camera-controller.SUK_IRIS_CALIBRATE_STEP"},
      {"SUK_IRIS_CALIBRATE_WAIT", "0", "Bad value config.core.camera-controller.SUK_IRIS_CALIBRATE_WAIT"},
      {"min_exposure", "0", "Bad value config.core.camera-controller.min_exposure"},
      {"max_exposure", "0.05", "Bad value config.core.camera-controller.max_exposure"},
      {"SUK_INIT_EXPOSURE", "-1", "Bad value config.core.camera-controller.SUK_INIT_EXPOSURE"},
      {"SUK_MIN_GAIN", "101", "Bad value config.core.camera-controller.SUK_MAX_GAIN"},
      {"min_iris", "-0.1", "Bad value config.core.camera-controller.min_iris"},
      {"max_iris", "1.5", "Bad value config.core.camera-controller.max_iris"},
      {"min_iris", "0.9", "Bad value config.core.camera-controller.max_iris"},
  };
  for (const Case& c : cases) {
    ControllerTree tree;
    if (c.key != nullptr) {
      // A valid zone goes in first, since without it the missing zone could be reported in place
      // of the key under test.
      if (std::string(c.key) != "SUK_ZONE") tree.config().set("SUK_ZONE", "0 0 10 10");
      tree.config().set(c.key, c.value);
    }
    tro::CameraController controller;
    try {
      controller.init(tree.services());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << (c.key ? c.key : "missing zone");
    } catch (const mxprops::PropsError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CameraControllerSettings, VariablesTable) {
  ControllerTree tree;
  // A negative x passes init; the zone is not held against a frame size here.
  tree.config().set("SUK_ZONE", "-1 0 10 10");
  tro::CameraController controller;
  ASSERT_EQ(controller.init(tree.services()), 0);
  struct Case {
    const char* name;
    const char* value;
    int setAnswer;
    std::optional<std::string> after;  // getVariable once set (or refused)
  };
  // The rows share one controller and their order matters. The refused "1.5" must leave the 110 of
  // the row before it, and max_exposure 0.2 is refused because min_exposure was raised to 0.25
  // above it. Integers and switches take whole numbers, so "true" is refused for use_wheels;
  // fractions read back with six decimals. Some variables can be set but not read, which shows as
  // an answer of 0 followed by nullopt.
  const std::vector<Case> cases = {
      {"lower_val", "110", 0, "110"},
      {"lower_val", "1.5", -1, "110"},
      {"shield_black_upper_val", "170", 0, "170"},
      {"shield_dark_guard_val", "150", 0, std::nullopt},
      {"shield_bright_upper_val", "240", 0, std::nullopt},
      {"use_wheels", "true", -1, "0"},
      {"use_wheels", "1", 0, "1"},
      {"block_by_pass", "0", 0, "0"},
      {"min_exposure", "0.25", 0, "0.250000"},
      {"max_iris", "0.7", 0, "0.700000"},
      {"iris_step", "0", -1, "0.010000"},
      {"max_exposure", "0.2", -1, "24.000000"},
      {"shield_height_factor", "0.4", 0, std::nullopt},
      {"SUK_GAIN_STEP", "8", -1, std::nullopt},
      {"no_such_variable", "1", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller.setVariable(c.name, c.value), c.setAnswer) << c.name << "=" << c.value;
    EXPECT_EQ(controller.getVariable(c.name), c.after) << c.name;
  }
  // These two cannot be read through getVariable, so the settings themselves show that the new
  // values arrived.
  EXPECT_EQ(controller.settings().shieldDarkGuardVal, 150);
  EXPECT_DOUBLE_EQ(controller.settings().shieldHeightFactor, 0.4);
}

}  // namespace
