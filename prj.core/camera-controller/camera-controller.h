// tro::CameraController: keeps the wheel camera's picture usable as light changes. This unit holds
// the controller's settings (read once by init from its configuration subtree, 58 keys, "SUK_ZONE"
// mandatory), the variables the network adapter reaches, the per-frame record, the data values it
// publishes into its data subtree, the JSON info and the periodic "camera_controller_info" event.
//
// Threads: everything runs on the pipeline's frame thread except getInfo, which the network
// adapter's variable server calls without a lock; the values it reads are relaxed atomics, so one
// answer may mix frames. Errors: init throws mxprops::PropsError naming the key of a missing,
// malformed or unsound setting. Logger "CameraController".
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "camera-controller/settings.h"
#include "rerazud-services/camera-controller-state.h"
#include "rerazud-services/event-listeners.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/abstract-subsystem.h"

struct DizImg;
class IVideoSource;

namespace tro {

class CameraController : public tbf::AbstractSubsystem, public IPassEventListener {
 public:
  CameraController() = default;
  ~CameraController() override = default;

  int setVariable(const std::string& name, const std::string& value) override;
  std::optional<std::string> getVariable(const std::string& name) const override;
  // 0, or kStatusFailed (-4) when already initialised; throws mxprops::PropsError on bad settings.
  int init(const tbf::PSubsystemServices& services) override;
  void processEnter() override { passInProgress_ = true; }
  void processExit() override { passInProgress_ = false; }

  const CameraControllerState* getState();
  Json::Value getInfo() const;

  void setSetupMode(bool on);
  void cameraInitRequest() { firstFrameDone_ = false; }
  int enable();
  int disable();
  void setPassInProgress(bool on) { passInProgress_ = on; }

  // The data values of the controller's data subtree after a measurement and after an adjustment.
  void publishMeasurement();
  void publishAdjustment();
  // The "camera_controller_info" event with the frame saved as "cc-frame", when the saving period
  // has passed since the last one (the first call always sends).
  void sendStateEventIfDue(const DizImg* frame);

  // The frame step on the pipeline's corrected frame (8-bit, one channel): binds to the camera,
  // starts it on the first frame, measures, raises the darkness and overexposure alerts and, every
  // "SUK_EVERY_FRAME" + 1 frames while enabled, adjusts. 0, kStatusBadArgument (-1: first frame of a wrong
  // format) or kStatusFailed (-4: a failed step, logged). frameNo is not used.
  int pushFrame(IVideoSource* source, const DizImg* frame, int frameNo);
  // The wheel step on a frame of a pass: 0, kStatusBadArgument (null pack), kStatusFailed, or the image library's code for
  // an invalid frame.
  int adjustOnWheels(const PWheelPack& wheels, const DizImg* frame);

  // The camera writes, each read back; 0, or kStatusFailed after the setter's alert. The asked value is kept.
  int cameraInit();
  int setExposure(double ms);
  int setGain(int gain);
  int setGainBoost(int boost);
  int setIris(double iris);
  int stopIris();

  bool shiftTargetUp();
  bool shiftTargetDown();

  bool isEnabled() const { return settings_.enabled; }
  const camctl::Settings& settings() const { return settings_; }

 protected:
  enum AlertKind { TooDark, ShieldOverexposure, CannotBrighten, CannotDarken, TargetShifts, ExposureAlert, GainAlert,
                   BoostAlert, IrisAlert, AlertKindCount };
  void raiseAlert(AlertKind kind, const std::string& text);

  int updateCamId(IVideoSource* source);
  int firstFrame(const DizImg* frame);
  int measure(const DizImg* frame, bool passInProgress, bool exitFrame);
  int updateImageSum(const DizImg* frame);
  int updateZoneSum(const DizImg* frame);
  int updateShieldVals(const DizImg* frame, const ruvo::TRect<int>& shieldRect);
  int getAdjDirection();
  int adjustCamera();
  // One move of one rung, clamped to its limit, written to the camera.
  void raiseGain();
  void lowerGain();
  void raiseExposure();
  void lowerExposure();
  // Boost on with "SUK_GAIN_AFTER_BOOST_ON", or off with "SUK_GAIN_AFTER_BOOST_OFF".
  void switchBoost(bool on);
  bool giveMeMoreLight();
  bool giveMeLessLight();
  int adjustTargets(int mean, int lower, int upper);
  int doPushCalibrationFrame(const DizImg* frame, int frameNo);
  void decayFloatingBound();

  camctl::Settings settings_;
  bool setupMode_ = false;
  bool passInProgress_ = false;
  bool firstFrameDone_ = false;

  camctl::Relaxed<int> gain_ = 0;
  camctl::Relaxed<int> gainBoost_ = 0;
  camctl::Relaxed<double> exposure_ = 0.0;
  camctl::Relaxed<double> iris_ = 0.0;
  camctl::Relaxed<double> irisBase_ = 0.0;
  camctl::Relaxed<int> irisDirection_ = 0;
  bool irisMoving_ = false;
  camctl::Relaxed<int> method_ = 0;
  std::string adjustmentReason_;

  camctl::Relaxed<int> imageSum_ = 0;
  camctl::Relaxed<int> zoneSum_ = 0;
  camctl::Relaxed<int> zoneSumPassMean_ = 0;
  camctl::Relaxed<int> wheelMean_ = -1;
  camctl::Relaxed<int> wheelPassMean_ = 0;
  camctl::Relaxed<int> shieldDarkVal_ = 0;
  camctl::Relaxed<bool> shieldDarkValid_ = false;
  camctl::Relaxed<int> shieldBrightVal_ = 0;
  camctl::Relaxed<bool> shieldBrightValid_ = false;
  camctl::Relaxed<bool> shieldCorrectionMode_ = false;

  int prevZoneSum_ = 0;
  int passZoneSum_ = 0;
  int passZoneCount_ = 0;
  int passWheelSum_ = 0;
  int passWheelCount_ = 0;
  bool prevPassInProgress_ = false;
  bool blockedByPass_ = false;
  bool tooDarkInPass_ = false;
  bool shieldDecision_ = false;
  int targetFailCount_ = 0;
  int calibrationPhase_ = 0;
  int calibrationCount_ = 0;
  uint32_t cameraHandle_ = 0;
  const DizImg* currentFrame_ = nullptr;
  // The measured regions, fixed at the first frame: the zone and the margins around the image region.
  int imageXMargin_ = 0;
  int imageYMargin_ = 0;
  ruvo::TRect<int> zoneRect_{};
  time_t alertTimes_[AlertKindCount] = {};
  int shieldBrightFloatingLowerVal_ = 0;
  int everyFrameCounter_ = 0;
  time_t lastStateEvent_ = 0;
  bool stateEventSent_ = false;
  CameraControllerState state_;
};

// Raises the alert "BadImage" with text + " (img-uuid=" + the saved image's name + ")", the image
// (when valid) saved through the output service under "bad-img"; rate-limited by *lastTime as
// tro::sendCoreAlert is.
void sendBadImageCoreAlert(const tbf::ISubsystemServices& services, const std::string& text, const DizImg* image,
                           time_t* lastTime);

}  // namespace tro
