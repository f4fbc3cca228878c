/*
 * Turns reports about the camera, passes, shield, storage and sending into states of monitor
 * entities, and some of them into alerts. The constructor registers the entities and their states,
 * so reports work with default thresholds even before init, which reads the settings and judges
 * the configuration once. Pass speed and loop reports go through weighted means, while shield
 * faults must outlast a time threshold before they count. Several faults have an "_inactive" twin
 * of no importance, chosen when the recognizer says recognition is off.
 */
#include "rerazud/core-monitoring-service.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/output.h"
#include "rerazud-services/vehicle-recognizer.h"

namespace tro {

namespace {

constexpr const char* kLogger = "CoreMonitoringService";
constexpr monitoring::Importance kNone = monitoring::IMPORTANCE_NONE;
constexpr monitoring::Importance kWarning = monitoring::IMPORTANCE_WARNING;
constexpr monitoring::Importance kMalfunction = monitoring::IMPORTANCE_MALFUNCTION;
constexpr monitoring::Importance kCritical = monitoring::IMPORTANCE_CRITICAL;

// Comment texts are cut to 2047 characters.
std::string formatComment(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts at the buffer's size and still ends the text with a zero, so a long text is
// shortened and never overruns.
std::string formatComment(const char* format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

// A setting that is absent takes its default; one that is set but of the wrong form raises the
// property tree's "Bad format" error instead of passing for the default.
template <class T>
T setting(const mxprops::PTree::ConstRef& config, std::string_view key, const T& defaultValue) {
  bool isSet = false;
  const boost::optional<T> value = config.getOptionalWithDefault<T>(key, defaultValue, &isSet);
  if (value) return *value;
  // The value is empty here. If the key is set, the text could not be converted, and get is called
  // for the error it raises.
  return isSet ? config.get<T>(key) : defaultValue;
}

}  // namespace

CoreMonitoringServiceImpl::CoreMonitoringServiceImpl(MonitoringClock clock, monitoring::IMonitor* monitor)
    : clock_(std::move(clock)), monitor_(monitor ? monitor : monitoring::get_main_monitor()) {
  image_ = createEntity("image");
  imageUnder_ = image_->register_state("underexposure", kWarning);
  imageOver_ = image_->register_state("overexposure", kWarning);
  imageUnderInactive_ = image_->register_state("underexposure_inactive", kNone);
  imageOverInactive_ = image_->register_state("overexposure_inactive", kNone);
  shieldImage_ = createEntity("shield_image");
  shieldImageOver_ = shieldImage_->register_state("overexposed", kMalfunction);
  shieldImageOverInactive_ = shieldImage_->register_state("overexposed_inactive", kNone);
  fps_ = createEntity("fps");
  fpsLow_ = fps_->register_state("low", kWarning);
  fpsTooLow_ = fps_->register_state("too_low", kMalfunction);
  loop_ = createEntity("loop");
  loopOccasionallyBad_ = loop_->register_state("occasionally_bad", kWarning);
  loopBad_ = loop_->register_state("bad", kMalfunction);
  shield_ = createEntity("shield");
  shieldShifted_ = shield_->register_state("shifted", kWarning);
  shieldNotFound_ = shield_->register_state("not_found", kMalfunction);
  shieldNotFoundInactive_ = shield_->register_state("not_found_inactive", kNone);
  storage_ = createEntity("storage_space");
  storageLow_ = storage_->register_state("low", kWarning);
  storageInsufficient_ = storage_->register_state("insufficient", kMalfunction);
  storageCantMeasure_ = storage_->register_state("cant_measure", kCritical);
  altStorage_ = createEntity("alt_storage_space");
  altStorageLow_ = altStorage_->register_state("low", kWarning);
  altStorageInsufficient_ = altStorage_->register_state("insufficient", kMalfunction);
  altStorageCantMeasure_ = altStorage_->register_state("cant_measure", kCritical);
  sending_ = createEntity("sending_service");
  sendingFailed_ = sending_->register_state("failed", kMalfunction);
  config_ = createEntity("config");
  configSuspicious_ = config_->register_state("suspicious", kWarning);

  // Both fault timers start at construction. With the default time points, the first bad report
  // could already look older than its threshold.
  lastNormalExposure_ = lastShieldFound_ = clock_.monotonic();
  lastNormalExposureLocal_ = lastShieldFoundLocal_ = localNow();
  fpsFilter_.alpha = loopFilter_.alpha = 1.0 / 3600.0;
  fpsFilter_.count = fpsAverageCount_;
  loopFilter_.count = loopAverageCount_;
  // An overflow report of 0 equals the initial last value and returns early in
  // setCameraAdjustmentOverflow, so a camera that is fine from the start gets its normal state
  // only from here.
  image_->set_state_normal();
}

monitoring::IEntity* CoreMonitoringServiceImpl::createEntity(const char* name) {
  // A null answer is turned into an exception, so the constructor can register states on the
  // result without checking it.
  monitoring::IEntity* entity = monitor_->create_entity(name);
  if (!entity) throw std::logic_error(std::string("monitoring entity '") + name + "' exists already");
  return entity;
}

boost::posix_time::ptime CoreMonitoringServiceImpl::localNow() const {
  return clock_.local ? clock_.local() : boost::posix_time::microsec_clock::local_time();
}

int CoreMonitoringServiceImpl::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = ss->getMyConfig();
  const double alpha = setting<double>(config, "average-alpha", 1.0 / 3600.0);
  singleFpsAlertThreshold_ = setting<double>(config, "single-low-fps-alert-threshold", 20.0);
  averageFpsAlertThreshold_ = setting<double>(config, "average-low-fps-alert-threshold", 30.0);
  fpsAverageCount_ = setting<int>(config, "fps-average-count", 5);
  fpsLowThreshold_ = setting<double>(config, "fps-low-threshold", 25.0);
  fpsTooLowThreshold_ = setting<double>(config, "fps-too-low-threshold", 15.0);
  droppedAlertThreshold_ = setting<int>(config, "dropped-frames-alert-threshold", 20);
  droppedOnLeaveThreshold_ = setting<int>(config, "dropped-frames-on-exit-alert-threshold", 40);
  droppedWithinPassThreshold_ = setting<int>(config, "dropped-frames-within-pass-alert-threshold", 3);
  loopAverageCount_ = setting<int>(config, "loop-average-count", 50);
  loopWarningThreshold_ = setting<double>(config, "loop-warning-threshold", 0.85);
  shieldShiftThreshold_ = setting<int>(config, "shield-shift-threshold", 15);
  notFoundThreshold_ = std::chrono::seconds(setting<int>(config, "shield-not-found-duration-threshold-s", 60));
  overexposureThreshold_ = std::chrono::seconds(setting<int>(config, "shield-overexposed-duration-threshold-s", 60));
  wheelRoiBottomMargin_ = setting<int>(config, "wheel-roi-y-bottom-margin", 5);
  // The constructor gave the filters the default decay and counts; they must be set again here, as
  // they hold their own copies and do not follow the settings.
  fpsFilter_.alpha = loopFilter_.alpha = alpha;
  fpsFilter_.count = fpsAverageCount_;
  loopFilter_.count = loopAverageCount_;
  checkConfig();
  initialized = true;
  return 0;
}

void CoreMonitoringServiceImpl::checkConfig() {
  // The height has no default, so a missing key raises an error that leaves init before it sets
  // the initialized flag.
  const int height = services().getRootConfig().get<int>("core.corrected-frame-height");
  const char* key = "core.wheel-roi-y-bottom";
  bool bottomSet = false;
  boost::optional<int> bottom = services().getRootConfig().getOptional<int>(key, &bottomSet);
  if (bottomSet && !bottom) bottom = services().getRootConfig().get<int>(key);  // raises "Bad format"
  if (!bottom) {
    config_->set_state(configSuspicious_);
    config_->set_comment(key);
    MXLOG(mxlog::WARNING, kLogger, "suspicious config: %s not defined", key);
  } else if (std::abs(static_cast<long long>(*bottom) - height) > wheelRoiBottomMargin_) {
    config_->set_state(configSuspicious_);
    config_->set_comment(key);
    MXLOG(mxlog::WARNING, kLogger, "suspicious config: %s possibly invalid", key);
  } else {
    config_->set_state_normal();
    MXLOG(mxlog::TRACE, kLogger, "config check passed");
  }
}

// Asks the recognizer anew at each call, so a switch takes effect with the next report. Without
// services or a recognizer the answer is true, which keeps faults in their alarming states instead
// of the inactive ones.
bool CoreMonitoringServiceImpl::coreIsActive() const {
  const std::shared_ptr<tbf::Object> object = services_ ? services_->lookupObject("vp") : nullptr;
  const auto recognizer = std::dynamic_pointer_cast<IVehicleRecognizer>(object);
  if (!recognizer) {
    MXLOG(mxlog::ERROR, kLogger, "VideoProcessor not found");
    return true;
  }
  return recognizer->isRecognitionEnabled();
}

void CoreMonitoringServiceImpl::sendAlert(const char* name, const std::string& text, time_t* lastAlertTime) {
  // Reports that come before init have nowhere to send to; the state changes still happen.
  if (services_) sendCoreAlert(*services_, name, text, lastAlertTime);
}

// The single-pass alert looks at the raw value and has no rate limit; the average alert is limited
// through its time stamp. The entity's state follows the average alone and has its own thresholds:
// by default an average of 27 raises the alert (below 30) yet leaves the state normal (not below
// 25), 22 is low and 14 too low.
void CoreMonitoringServiceImpl::setPassFps(double fps) {
  if (fps < singleFpsAlertThreshold_) sendAlert("BadPerformance", formatComment("Low single pass fps: %.1f", fps), nullptr);
  const double avg = fpsFilter_.filter(fps, clock_.monotonic());
  // The average alert waits until the filter is full, so a few slow passes after the start do not
  // raise it. With a count of 1 or less the filter keeps no samples and its size stays 0, hence
  // the separate test.
  if (avg < averageFpsAlertThreshold_ &&
      (fpsAverageCount_ <= 1 || fpsFilter_.size() == static_cast<std::size_t>(fpsAverageCount_)))
    sendAlert("BadPerformance", formatComment("Low average pass fps: %.1f", avg), &lastAverageFpsAlert_);
  if (avg < fpsTooLowThreshold_)
    fps_->set_state(fpsTooLow_);
  else if (avg < fpsLowThreshold_)
    fps_->set_state(fpsLow_);
  else
    fps_->set_state_normal();
}

void CoreMonitoringServiceImpl::setDroppedFrames(int frameNo, int droppedCount, bool withinPass, bool onVehicleLeave) {
  std::string text = "Dropped " + std::to_string(droppedCount) + " frames at frame " + std::to_string(frameNo);
  const char* where = nullptr;
  // The leave flag is tested first and shuts out the other limits: by default 35 frames dropped on
  // leaving raise nothing, though 21 without a vehicle would. All comparisons are strict, so 40 on
  // leaving is still silent and 41 is not.
  if (onVehicleLeave) {
    if (droppedCount > droppedOnLeaveThreshold_) where = " (on vehicle leave)";
  } else if (withinPass && droppedCount > droppedWithinPassThreshold_) {
    where = " (within pass)";
  } else if (droppedCount > droppedAlertThreshold_) {
    where = " (without vehicle)";
  }
  if (where) sendAlert("BadPerformance", text + where, nullptr);
}

void CoreMonitoringServiceImpl::setStorage(monitoring::IEntity* entity, const char* what, StorageSpaceState state,
                                           int freeMb) {
  std::string comment = formatComment("%d MB", freeMb);
  MXLOG(mxlog::TRACE, kLogger, "%s(%d, %d)", what, state, freeMb);
  // State numbers are handed out by the entity that registered them, so the alternative storage
  // must be given its own set.
  const bool alt = entity == altStorage_;
  switch (state) {
    case 0:
      entity->set_state(alt ? altStorageCantMeasure_ : storageCantMeasure_);
      // When the space could not be measured, the number of megabytes means nothing and is not
      // shown.
      comment.clear();
      break;
    case 1:
      entity->set_state_normal();
      break;
    case 2:
      entity->set_state(alt ? altStorageLow_ : storageLow_);
      break;
    case 3:
      entity->set_state(alt ? altStorageInsufficient_ : storageInsufficient_);
      break;
    // An unlisted state leaves the entity's state as it was, but the comment below still shows the
    // new number.
    default:
      break;
  }
  entity->set_comment(comment.c_str());
}

void CoreMonitoringServiceImpl::setStorageSpace(StorageSpaceState state, int freeMb) {
  setStorage(storage_, "setStorageSpace", state, freeMb);
}

void CoreMonitoringServiceImpl::setAltStorageSpace(StorageSpaceState state, int freeMb) {
  setStorage(altStorage_, "setAltStorageSpace", state, freeMb);
}

void CoreMonitoringServiceImpl::setShieldOverexposure(bool overexposed) {
  const Steady::time_point now = clock_.monotonic();
  if (!overexposed) {
    lastNormalExposure_ = now;
    lastNormalExposureLocal_ = localNow();
    shieldImage_->set_state_normal();
    return;
  }
  // Strictly longer than the threshold: at exactly 60 s the state is still normal. A single normal
  // report restarts the timer.
  if (now - lastNormalExposure_ > overexposureThreshold_) {
    const bool active = coreIsActive();
    MXLOG(active ? mxlog::WARNING : mxlog::DEBUG, kLogger, "Shield overexposed for too long (last normal %s)",
          boost::posix_time::to_iso_string(lastNormalExposureLocal_).c_str());
    shieldImage_->set_state(active ? shieldImageOver_ : shieldImageOverInactive_);
  } else {
    shieldImage_->set_state_normal();
  }
}

void CoreMonitoringServiceImpl::setCameraAdjustmentOverflow(int overflow) {
  // A repeated value returns at once, so recognition is queried and the state set only when the
  // overflow changes. Its sign picks the state: above 0 over-, below 0 underexposure.
  if (overflow == lastAdjustmentOverflow_) return;
  MXLOG(mxlog::TRACE, kLogger, "setCameraAdjustmentOverflow(%d)", overflow);
  lastAdjustmentOverflow_ = overflow;
  if (overflow > 0)
    image_->set_state(coreIsActive() ? imageOver_ : imageOverInactive_);
  else if (overflow < 0)
    image_->set_state(coreIsActive() ? imageUnder_ : imageUnderInactive_);
  else
    image_->set_state_normal();
}

// Only remembers and traces changes; no entity state depends on the target's overflow.
void CoreMonitoringServiceImpl::setCameraTargetAdjustmentOverflow(int overflow) {
  if (overflow == lastTargetAdjustmentOverflow_) return;
  MXLOG(mxlog::TRACE, kLogger, "setCameraTargetAdjustmentOverflow(%d)", overflow);
  lastTargetAdjustmentOverflow_ = overflow;
}

void CoreMonitoringServiceImpl::setLastPassInductionLoop(InductionLoopActivationType type) {
  MXLOG(mxlog::TRACE, kLogger, "setLastPassInductionLoop(%s)", std::to_string(type).c_str());
  // Type 0 counts as 1 and any other type as 0, so the mean is the weighted share of type 0
  // passes.
  const double avg = loopFilter_.filter(type == 0 ? 1.0 : 0.0, clock_.monotonic());
  loop_->set_comment(formatComment("%.3f", avg).c_str());
  // The limit is half the share of one pass in a full filter. With a count of 50 it is 0.01: one
  // recent type 0 pass among 50 gives about 0.02 and is only occasionally bad, while none at all
  // gives 0 and is bad.
  if (avg < 0.5 / loopAverageCount_)
    loop_->set_state(loopBad_);
  else if (avg < loopWarningThreshold_)
    loop_->set_state(loopOccasionallyBad_);
  else
    loop_->set_state_normal();
}

void CoreMonitoringServiceImpl::setShieldShift(bool found, int offsetX, int offsetY, int verticalShift) {
  const Steady::time_point now = clock_.monotonic();
  const char* comment = nullptr;
  if (found) {
    lastShieldFound_ = now;
    lastShieldFoundLocal_ = localNow();
  }
  // A shield missing for no longer than the threshold is judged by the shifts passed in, like a
  // found one. The larger of the two absolute offsets counts: with the default threshold of 15,
  // offsets of -15 and 4 mean shifted, 14 and 14 normal.
  if (!found && now - lastShieldFound_ > notFoundThreshold_) {
    MXLOG(mxlog::WARNING, kLogger, "Shield not found for too long (last found %s)",
          boost::posix_time::to_iso_string(lastShieldFoundLocal_).c_str());
    // The flag comes first: a shield already reported missing when recognition was switched off
    // stays a malfunction rather than fading into the inactive state.
    shield_->set_state(notFoundWhenSwitchedOff_ || coreIsActive() ? shieldNotFound_ : shieldNotFoundInactive_);
  } else if (verticalShift != 0) {
    shield_->set_state(shieldShifted_);
    comment = "shifted vertically by 2N cells";
  } else if (std::max(std::abs(static_cast<long long>(offsetX)), std::abs(static_cast<long long>(offsetY))) >=
             shieldShiftThreshold_) {
    shield_->set_state(shieldShifted_);
  } else {
    shield_->set_state_normal();
  }
  // Reset on the other paths, or the text about a vertical shift would outlive that shift.
  if (comment)
    shield_->set_comment(comment);
  else
    shield_->reset_comment();
}

bool CoreMonitoringServiceImpl::isShieldGood() {
  // Only the two not-found states count as bad; a shifted shield, or one whose state was reset,
  // still counts as good.
  const monitoring::state_t state = shield_->get_state();
  return state != shieldNotFound_ && state != shieldNotFoundInactive_;
}

void CoreMonitoringServiceImpl::notifyRecognitionChanged(bool enabled) {
  if (services_)
    if (const POutputService output = lookupOutputService(*services_)) output->takeSettingsSnapshot();
  if (!enabled) {
    // Both entities are fed by passes, so their last states are withdrawn when recognition goes
    // off. The filters keep their samples, which go on counting afterwards.
    fps_->set_state_undefined();
    loop_->set_state_undefined();
    // Read from the entity before any later shield report can change it. The inactive twin does
    // not set the flag.
    notFoundWhenSwitchedOff_ = shield_->get_state() == shieldNotFound_;
  } else {
    notFoundWhenSwitchedOff_ = false;
  }
}

void CoreMonitoringServiceImpl::sendingServiceStateChanged(bool working) {
  MXLOG(mxlog::TRACE, kLogger, "sendingServiceStateChanged(working=%s)", working ? "true" : "false");
  if (working)
    sending_->set_state_normal();
  else
    sending_->set_state(sendingFailed_);
}

void CoreMonitoringServiceImpl::resetStates() {
  // The sending service and the configuration are left out. The configuration is judged only in
  // init, so a reset would lose its verdict for good.
  for (monitoring::IEntity* entity : {image_, shieldImage_, fps_, loop_, shield_, storage_, altStorage_})
    entity->set_state_undefined();
  storage_->reset_comment();
  altStorage_->reset_comment();
}

}  // namespace tro
