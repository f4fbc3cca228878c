// The controller's settings, variables and published state.
#include "camera-controller/camera-controller.h"

#include "mxlog/mxlog.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "subsystem-framework/image.h"

namespace tro {

namespace {
// Loads the controller's settings and hands its state out in three forms: a record from getState,
// a JSON object from getInfo and keys in the data subtree. The measurement and adjustment keys are
// published separately, so each group can be refreshed when its own values change.
// sendStateEventIfDue wraps the getInfo object in an event together with a saved copy of the
// frame. enable and disable work only once init has completed.
constexpr const char* kLogger = "CameraController";
}  // namespace

int CameraController::init(const tbf::PSubsystemServices& services) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(services));
  // Read into a local first: a bad key throws out of read, and settings_ then keeps its former
  // values instead of a partly filled set.
  camctl::Settings read;
  read.read(services->getMyConfig());
  settings_ = read;
  // Starting at the floor leaves the bound nothing to decay until an overexposed shield lifts it.
  shieldBrightFloatingLowerVal_ = settings_.shieldBrightLowerVal;
  // The first frame step that reaches the counter adjusts at once.
  everyFrameCounter_ = settings_.everyFrame + 1;
  MXLOG(mxlog::INFO, kLogger, settings_.enabled ? "CameraController is enabled" : "CameraController is NOT enabled");
  // Set last, so that enable and disable keep returning kStatusFailed until the settings are in
  // place.
  initialized = true;
  return 0;
}

int CameraController::setVariable(const std::string& name, const std::string& value) {
  MXLOG(mxlog::INFO, kLogger, "setVariable: %s=%s", name.c_str(), value.c_str());
  // Changes settings only. Nothing is written to the camera here; a new limit or step takes effect
  // when the frame thread next reads it.
  return camctl::setVariable(settings_, name, value);
}

std::optional<std::string> CameraController::getVariable(const std::string& name) const {
  return camctl::getVariable(settings_, name);
}

// Refills the single state_ member and returns its address, so the next call overwrites what an
// earlier caller still points to; copy the record to keep it. It reads adjustmentReason_, a plain
// string, and therefore belongs on the frame thread, unlike getInfo.
const CameraControllerState* CameraController::getState() {
  state_.gain = gain_;
  state_.gainBoost = gainBoost_;
  state_.exposure = exposure_;
  state_.iris = iris_;
  state_.irisFlag = irisMoving_;
  state_.adjustment = adjustmentReason_;
  return &state_;
}

Json::Value CameraController::getInfo() const {
  Json::Value info(Json::objectValue);
  info["enabled"] = settings_.enabled.get();
  info["method"] = method_.get();
  info["image_sum"] = imageSum_.get();
  info["zone_sum"] = zoneSum_.get();
  info["zone_sum_pass_mean"] = zoneSumPassMean_.get();
  info["wheel_mean"] = wheelMean_.get();
  info["wheel_pass_mean"] = wheelPassMean_.get();
  info["lower_val"] = settings_.lowerVal.get();
  info["upper_val"] = settings_.upperVal.get();
  info["pass_lower_val"] = settings_.passLowerVal.get();
  info["pass_upper_val"] = settings_.passUpperVal.get();
  info["wheel_lower_val"] = settings_.wheelLowerVal.get();
  info["wheel_upper_val"] = settings_.wheelUpperVal.get();
  info["use_wheels"] = settings_.useWheels.get();
  info["use_shield_black_guard"] = settings_.useShieldBlackGuard.get();
  info["shield_correction_mode"] = shieldCorrectionMode_.get();
  info["gain"] = gain_.get();
  info["gain_boost"] = gainBoost_.get();
  info["exposure"] = exposure_.get();
  // Without an iris the three keys are absent, not null, so a reader has to allow for their
  // absence.
  if (settings_.irisEnabled) {
    info["iris"] = iris_.get();
    info["iris_base"] = irisBase_.get();
    info["iris_direction"] = irisDirection_.get();
  }
  // JSON null marks a shield value that was not measured; publishMeasurement writes -1 to the data
  // subtree for the same case.
  info["shield_bright_val"] = shieldBrightValid_.get() ? Json::Value(shieldBrightVal_.get()) : Json::Value();
  info["shield_dark_val"] = shieldDarkValid_.get() ? Json::Value(shieldDarkVal_.get()) : Json::Value();
  return info;
}

void CameraController::setSetupMode(bool on) {
  // Logs only a real change, so repeated calls with the same mode stay silent.
  if (on != setupMode_) MXLOG(mxlog::DEBUG, kLogger, "setupMode toggled, now %s", on ? "ON" : "OFF");
  setupMode_ = on;
}

int CameraController::enable() {
  if (!initialized) return kStatusFailed;
  // Only flips the flag: the camera keeps its present gain, exposure and iris.
  settings_.enabled = true;
  return 0;
}

int CameraController::disable() {
  if (!initialized) return kStatusFailed;
  settings_.enabled = false;
  return 0;
}

void CameraController::publishMeasurement() {
  const mxprops::PTree::Ref& data = services().getMyData();
  data.set("image-sum", imageSum_.get());
  data.set("zone-sum", zoneSum_.get());
  data.set("zone-sum-pass-mean", zoneSumPassMean_.get());
  data.set("wheel-mean", wheelMean_.get());
  data.set("wheel-pass-mean", wheelPassMean_.get());
  data.set("lower-val", settings_.lowerVal.get());
  data.set("upper-val", settings_.upperVal.get());
  data.set("pass-lower-val", settings_.passLowerVal.get());
  data.set("pass-upper-val", settings_.passUpperVal.get());
  data.set("wheel-lower-val", settings_.wheelLowerVal.get());
  data.set("wheel-upper-val", settings_.wheelUpperVal.get());
  data.set("shield-correction-mode", shieldCorrectionMode_.get());
  data.set("shield-dark-val", shieldDarkValid_.get() ? shieldDarkVal_.get() : -1);
  data.set("shield-bright-val", shieldBrightValid_.get() ? shieldBrightVal_.get() : -1);
}

void CameraController::publishAdjustment() {
  const mxprops::PTree::Ref& data = services().getMyData();
  data.set("method", method_.get());
  data.set("gain", gain_.get());
  data.set("gain-boost", gainBoost_.get());
  data.set("exposure", exposure_.get());  // the tree writes reals with 17 significant digits
  if (settings_.irisEnabled) {
    data.set("iris", iris_.get());
    data.set("iris-base", irisBase_.get());
    data.set("iris-direction", irisDirection_.get());
  }
}

void CameraController::sendStateEventIfDue(const DizImg* frame) {
  const time_t now = time(nullptr);
  // The flag lets the first call through whatever the clock says. After that, with the default
  // period of 900, a call 899 seconds later is dropped and one at 900 is sent.
  if (stateEventSent_ && static_cast<double>(now - lastStateEvent_) < settings_.stateSavingPeriodS) return;
  stateEventSent_ = true;
  // Stored before the image is saved and the event sent, so a failure in either still waits a full
  // period before the next try.
  lastStateEvent_ = now;
  std::string imageName;
  // Without a usable frame the name stays empty and the event is sent all the same.
  if (const tbf::PImage image = tbf::Image::createByCopy(frame)) imageName = logImage(services(), image, "cc-frame", "");
  Json::Value event(Json::objectValue);
  event["what"] = "camera_controller_info";
  event["info"] = getInfo();
  event["image"] = imageName;
  sendEvent(services(), event);
}

void sendBadImageCoreAlert(const tbf::ISubsystemServices& services, const std::string& text, const DizImg* image,
                           time_t* lastTime) {
  // The lookup comes first and a null result ends the call, so no image is copied or saved for an
  // alert that will not go out.
  const PAlertDeliveryService sink = detail::lookupAndCheckAlertDeliveryService(services, "BadImage", text, lastTime);
  if (!sink) return;
  std::string name;
  // If no copy can be made, the alert still goes out and its text ends with "(img-uuid=)".
  if (const tbf::PImage copy = tbf::Image::createByCopy(image)) name = logImage(services, copy, "bad-img", "");
  sink->pushAlert("BadImage", text + " (img-uuid=" + name + ")");
}

}  // namespace tro
