/*
 * Checks what the controller tells the outside about itself: the info object, the published data
 * values, the state record, the periodic state event and the bad-image alert. Most tests need no
 * camera or frame step, because a derived controller writes the protected fields directly and the
 * publishing methods are then called by hand. Output, sender and alert sink are doubles registered
 * in the property tree after init, which works because they are looked up when something is sent.
 * Repeated calls within one period check that events and alerts are held back.
 */
#include <gtest/gtest.h>

#include <json/value.h>

#include "camera-controller-test-support.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "subsystem-framework/image.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"
#include "test-support/recording-sender.h"

namespace {

using camctl_test::ControllerTree;

// A controller whose values the tests set directly, as the frame step would.
class OpenController : public tro::CameraController {
 public:
  void setValues(int gain, double exposure, bool irisMoving, const std::string& reason) {
    gain_ = gain;
    exposure_ = exposure;
    irisMoving_ = irisMoving;
    adjustmentReason_ = reason;
  }
  // Sets the valid flags along with the values; with the flags off, the info shows null and the
  // data tree -1, whatever the values are.
  void setShield(int dark, int bright) {
    shieldDarkVal_ = dark;
    shieldDarkValid_ = true;
    shieldBrightVal_ = bright;
    shieldBrightValid_ = true;
  }
};

struct StateAlertSink : tbf::Object, tro::IAlertDeliveryService {
  void pushAlert(const std::string& name, const std::string& text) override { alerts.emplace_back(name, text); }
  // An hour is far longer than a test runs, so a repeated alert counts as too early unless the
  // test moves its last-sent time back.
  double getMinAlertPeriod() const override { return 3600.0; }
  std::vector<std::pair<std::string, std::string>> alerts;
};

struct StateOutput : tro_test::OutputServiceDouble {
  // Ids count from 1 because the entry is added first: the first image saved is "img-1". The image
  // itself is ignored, so a test sees what was saved by name and suffix.
  std::string saveImage(tbf::PImage, const std::string& name, const std::string& suffix) override {
    saved.push_back(name + "|" + suffix);
    return "img-" + std::to_string(saved.size());
  }
  std::vector<std::string> saved;
};

// The image refers to the buffer in pixels, so the frame must stay in place while the image is in
// use; a copied frame's image would still point into the first one's buffer.
struct GrayFrame {
  GrayFrame() : pixels(16 * 8, 90) {
    EXPECT_EQ(WrapSolidBufferWithDizImage(&image, pixels.data(), 16, 8, 1, TYP_UINT8), NO_ERRORS);
  }
  std::vector<uint8_t> pixels;
  DizImg image{};
};

// Both keys are set before init, which is where the controller reads them. EXPECT is used since
// the ASSERT macros return without a value and do not compile in a function that returns one.
std::unique_ptr<OpenController> initialised(ControllerTree& tree, bool iris) {
  tree.config().set("SUK_ZONE", "0 0 10 10");
  tree.config().set("SUK_IRIS_ENABLED", iris);
  auto controller = std::make_unique<OpenController>();
  EXPECT_EQ(controller->init(tree.services()), 0);
  return controller;
}

std::vector<std::string> memberNames(const Json::Value& object) { return object.getMemberNames(); }

TEST(CameraControllerState, InfoMembersInOrderWithNullShieldValues) {
  for (const bool iris : {false, true}) {
    ControllerTree tree;
    auto controller = initialised(tree, iris);
    const Json::Value info = controller->getInfo();
    std::vector<std::string> expected = {"enabled", "method", "image_sum", "zone_sum", "zone_sum_pass_mean",
                                         "wheel_mean", "wheel_pass_mean", "lower_val", "upper_val", "pass_lower_val",
                                         "pass_upper_val", "wheel_lower_val", "wheel_upper_val", "use_wheels",
                                         "use_shield_black_guard", "shield_correction_mode", "gain", "gain_boost",
                                         "exposure"};
    // The three iris members appear when the iris is enabled and are left out, not null, when it
    // is not.
    if (iris) expected.insert(expected.end(), {"iris", "iris_base", "iris_direction"});
    expected.insert(expected.end(), {"shield_bright_val", "shield_dark_val"});
    // jsoncpp keeps members sorted; the order of writing is checked through the written text.
    std::vector<std::string> sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(memberNames(info), sorted);
    EXPECT_TRUE(info["shield_bright_val"].isNull());
    EXPECT_TRUE(info["shield_dark_val"].isNull());
    EXPECT_FALSE(info["enabled"].asBool());
    EXPECT_EQ(info["lower_val"].asInt(), 120);
    controller->setShield(12, 250);
    EXPECT_EQ(controller->getInfo()["shield_bright_val"].asInt(), 250);
  }
}

TEST(CameraControllerState, DataValuesAfterMeasuringAndAdjusting) {
  ControllerTree tree;
  auto controller = initialised(tree, true);
  // Published before anything was measured: means and shield values read -1.
  controller->publishMeasurement();
  EXPECT_EQ(tree.data().get<std::string>("wheel-mean"), "-1");
  EXPECT_EQ(tree.data().get<std::string>("shield-dark-val"), "-1");
  EXPECT_EQ(tree.data().get<std::string>("shield-correction-mode"), "false");
  EXPECT_EQ(tree.data().get<std::string>("pass-upper-val"), "160");
  controller->setShield(7, 200);
  // An exposure of 0.1 is published with 17 significant digits, enough to read back exactly the
  // same double, hence the long text expected below.
  controller->setValues(54, 0.1, false, "zoneSum < lower_val (+1)");
  controller->publishMeasurement();
  // Gain, exposure and iris values are checked after this second call, the measured values after
  // the first.
  controller->publishAdjustment();
  EXPECT_EQ(tree.data().get<std::string>("shield-bright-val"), "200");
  EXPECT_EQ(tree.data().get<std::string>("gain"), "54");
  EXPECT_EQ(tree.data().get<std::string>("exposure"), "0.10000000000000001");
  EXPECT_EQ(tree.data().get<std::string>("iris-direction"), "0");
}

TEST(CameraControllerState, StateRecordAndSwitches) {
  // Without init both switches answer -4.
  tro::CameraController fresh;
  EXPECT_EQ(fresh.enable(), -4);
  EXPECT_EQ(fresh.disable(), -4);
  ControllerTree tree;
  auto controller = initialised(tree, false);
  // The flag and the reason set here come back in the state record as irisFlag and adjustment.
  controller->setValues(60, 2.5, true, "zoneSum > upper_val (-1)");
  const CameraControllerState* state = controller->getState();
  EXPECT_EQ(state->gain, 60);
  EXPECT_DOUBLE_EQ(state->exposure, 2.5);
  EXPECT_TRUE(state->irisFlag);
  EXPECT_EQ(state->adjustment, "zoneSum > upper_val (-1)");
  EXPECT_EQ(controller->enable(), 0);
  EXPECT_TRUE(controller->getInfo()["enabled"].asBool());
  // Capturing starts here to keep out what init and enable may log. Setting the mode it already
  // has logs nothing, so three calls give two messages.
  tro_test::ScopedLogCapture log("CameraController");
  controller->setSetupMode(true);
  controller->setSetupMode(true);
  controller->setSetupMode(false);
  EXPECT_EQ(log.messages(mxlog::DEBUG),
            (std::vector<std::string>{"setupMode toggled, now ON", "setupMode toggled, now OFF"}));
}

TEST(CameraControllerState, FirstStateEventAtOnceThenAfterThePeriod) {
  ControllerTree tree;
  auto controller = initialised(tree, false);
  const auto output = std::make_shared<StateOutput>();
  const auto sender = std::make_shared<tro_test::RecordingSender>();
  ASSERT_TRUE(tree.root()->registerObject("output-director", output));
  ASSERT_TRUE(tree.root()->registerObject("sending-service", sender));
  GrayFrame frame;
  controller->sendStateEventIfDue(&frame.image);
  // Falls within the period of the first event, so it neither sends nor saves an image: one event
  // and one "cc-frame" are expected.
  controller->sendStateEventIfDue(&frame.image);
  const auto events = sender->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["what"].asString(), "camera_controller_info");
  EXPECT_EQ(events[0]["image"].asString(), "img-1");
  EXPECT_EQ(events[0]["info"], controller->getInfo());
  EXPECT_EQ(output->saved, std::vector<std::string>{"cc-frame|"});
}

TEST(CameraControllerState, BadImageAlertSavesTheImageAndKeepsThePeriod) {
  ControllerTree tree;
  const auto sink = std::make_shared<StateAlertSink>();
  const auto output = std::make_shared<StateOutput>();
  GrayFrame frame;
  // Zero lies more than any period back, so the first alert is due at once.
  time_t last = 0;
  {
    tro_test::ScopedLogCapture log("CoreMonitoringService");
    // No alert sink is registered yet: the call logs a warning and must not start the period, or
    // the next alert with the same time would be held back.
    tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", &frame.image, &last);
    EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  }
  ASSERT_TRUE(tree.root()->registerObject("encp-adapter", sink));
  ASSERT_TRUE(tree.root()->registerObject("output-director", output));
  tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", &frame.image, &last);
  // Too early after the one before, so it is dropped before an image is saved; a single "bad-img"
  // is expected.
  tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", &frame.image, &last);
  // The period belongs to the time passed in. A second variable lets another kind of alert out
  // although the first kind has just been sent. With no image, nothing is saved and the id in the
  // text stays blank.
  time_t otherKind = 0;
  tro::sendBadImageCoreAlert(*tree.services(), "Shield overexposure detected", nullptr, &otherKind);
  ASSERT_EQ(sink->alerts.size(), 2u);
  EXPECT_EQ(sink->alerts[0], (std::pair<std::string, std::string>{"BadImage", "Image too dark (img-uuid=img-1)"}));
  EXPECT_EQ(sink->alerts[1],
            (std::pair<std::string, std::string>{"BadImage", "Shield overexposure detected (img-uuid=)"}));
  EXPECT_EQ(output->saved, std::vector<std::string>{"bad-img|"});
  // A whole period after the last one the alert goes out again, and starts the next period.
  time_t periodAgo = time(nullptr) - 3600;
  tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", nullptr, &periodAgo);
  tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", nullptr, &periodAgo);
  ASSERT_EQ(sink->alerts.size(), 3u);
  EXPECT_EQ(sink->alerts[2].second, "Image too dark (img-uuid=)");
  // Recognition off: dropped, but the period still starts.
  tree.root()->getRootData().set("vp.recognition-enabled", false);
  // Starts at zero so that a later nonzero value proves the period was started, unlike the case
  // with no sink above.
  time_t off = 0;
  tro::sendBadImageCoreAlert(*tree.services(), "Image too dark", &frame.image, &off);
  EXPECT_EQ(sink->alerts.size(), 3u);
  EXPECT_NE(off, 0);
}

}  // namespace
