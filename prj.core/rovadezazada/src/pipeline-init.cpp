// Initialisation of the pipeline: the settings, the frame-drop simulator, the background modeler
// and the modules made or initialised once before the first stream.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "background-modeler/codebook-background-modeler.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/rovadezazada.h"
#include "property-tree/settings-use.h"
#include "rovadezazada/src/pipeline-internal.h"

namespace tro {

namespace {

// A defaulted setting: the default when the key is not set; a text that is no value of the type
// is refused, so that a typing error in the settings does not pass for the default.
template <class T>
T setting(const mxprops::PTree::ConstRef& config, const char* key, const T& defaultValue) {
  // isSet tells a missing key from a malformed one, as both can come back without a value. A
  // missing "setup-duration-frames" gives 800, while a text such as "8oo" throws.
  bool isSet = false;
  const boost::optional<T> value = config.getOptionalWithDefault<T>(key, defaultValue, &isSet);
  if (value) return *value;
  if (isSet) throw mxprops::PropsError(mxprops::PTree::joinPaths(config.getPrefix(), key), "Malformed value of ");
  return defaultValue;
}

}  // namespace

// Brings the pipeline up in order of dependence: services, settings, the modules made from them,
// their initialisation, and last the preparation for the expected frame size. The first failing
// step ends it with a negative status, and initialized is set only once all the required steps
// have succeeded.
int Rovadezazada::init(const tbf::PSubsystemServices& subsystemServices, const POutputService& output,
                       const std::shared_ptr<IInductionLoopProvider>& loopProvider,
                       const std::shared_ptr<IPassSensorsProvider>& sensorsProvider) {
  try {
    // A second call is refused before anything is changed, so the running pipeline keeps its
    // services and modules.
    if (initialized) {
      MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
            "tbf::AbstractSubsystem::init(subsystemServices)", kStatusAlreadyInitialised);
      return kStatusAlreadyInitialised;
    }
    // Comes first because services(), which the remaining steps use for settings and sub-services,
    // depends on it.
    services_ = subsystemServices;
    const mxprops::PTree::ConstRef& config = services().getMyConfig();

    if (const int status = readSetupSettings(config); status < 0) return status;
    readRecordSettings(config);
    if (const int status = readFrameSettings(config); status < 0) return status;
    if (const int status = chooseFrameDropSimulator(config); status < 0) return status;
    ROVA_GUARDED_CALL(initBackgroundModeler());
    if (const int status = readPassSettings(config); status < 0) return status;

    takeProviders(output, loopProvider, sensorsProvider);
    // Loaded before initCameraModules, which passes the parameters to the normalizer.
    intrinsicCameraParams.load(services().getRootConfig().getSubtree("core.intrinsic-camera-params"));
    if (const int status = makeHeightMeter(config); status < 0) return status;
    if (const int status = makeOptionalDetectors(config); status < 0) return status;
    if (const int status = initCameraModules(); status < 0) return status;
    if (const int status = initPassModules(); status < 0) return status;
    // Gives no status: preparing ahead saves time on the first frames, and what fails here is
    // logged and does not stop the initialisation.
    prepareFrameGeometry();

    initialized = true;
    firstFrameProcessed = false;
    visualizerZonesInitialised = false;
    return 0;
  } catch (const std::exception& e) {
    // Settings readers and modules may throw; the caller still gets a status, with the reason in
    // the log.
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "Caught exception: %s", e.what());
    return kStatusFailed;
  }
}

// Sets the starting mode of the pipeline. A set-up length outside the limits is refused and not
// clamped, so the mistake is seen at start-up; the limit of 144000 frames is 3600 s at 40 fps.
int Rovadezazada::readSetupSettings(const mxprops::PTree::ConstRef& config) {
  simulatePermanentPass = setting(config, "simulate-permanent-pass", false);
  if (simulatePermanentPass) MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Permanent pass mode");
  setRecognitionEnabled(setting(config, "initial-recognition-enabled", true));
  setupDurationFrames = setting(config, "setup-duration-frames", 800);
  // An hour of set-up at 40 fps is already far beyond any camera's settling; a longer one (or a
  // negative one) is a typing error that would keep the pipeline from ever recognising.
  constexpr std::int32_t kLongestSetupFrames = 144000;
  if (!mxprops::withinRange(config, "setup-duration-frames", setupDurationFrames, 0, kLongestSetupFrames)) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "Setting %s=%d is out of range 0..%d",
          mxprops::PTree::joinPaths(config.getPrefix(), "setup-duration-frames").c_str(), setupDurationFrames,
          kLongestSetupFrames);
    return kStatusFailed;
  }
  return 0;
}

// What is written beside the results. All these records are on unless the settings turn them off,
// and as there is no range to check, only a malformed value can stop the start, by the exception
// from setting().
void Rovadezazada::readRecordSettings(const mxprops::PTree::ConstRef& config) {
  wheelsSerializationEnabled = setting(config, "wheels-serialization-enabled", true);
  saveHeightMeterEnterState = setting(config, "save-height-meter-enter-state", true);
  saveHeightMeterProfile = setting(config, "save-height-meter-profile", true);
  bikeObjectsSerializationEnabled = setting(config, "bike-objects-serialization-enabled", true);
  heightSignalSerializationEnabled = setting(config, "height-signal-serialization-enabled", true);
  saveCameraControllerState = setting(config, "save-camera-controller-state", true);
  saveLinkCzDebugInfo = setting(config, "save-link-cz-debug-info", true);
  maxFramesInWheelsFile = setting(config, "max-frames-in-wheels-file", 2400);
  maxBikeObjectsInFile = setting(config, "max-bike-objects-in-file", 10000);
}

int Rovadezazada::readFrameSettings(const mxprops::PTree::ConstRef& config) {
  hardBreakAtFrame = setting(config, "hard-break-at-frame", 0);
  if (hardBreakAtFrame > 0) MXLOG(mxlog::INFO, kRovadezazadaLogger, "hardBreakAtFrame=%d", hardBreakAtFrame);
  // The expected size of the camera's frames, used by prepareFrameGeometry to set modules up
  // before any frame has arrived.
  rawFrameWidth = setting(config, "raw-frame-width", 752);
  rawFrameHeight = setting(config, "raw-frame-height", 480);
  shieldActivatonsMergeBorder = setting(config, "shield-activatons-merge-border", 5);
  tailgaterSumMinWheelCount = setting(config, "tailgater-sum-min-wheel-count", 4);
  // The tailgater test reads the third-to-last wheel crossing.
  if (tailgaterSumMinWheelCount < 3) {
    // With three crossings the third-to-last is index 0; with two it would lie before the start of
    // the list. That is why a smaller minimum ends the initialisation.
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "tailgater-sum-min-wheel-count=%d: at least 3 is needed",
          tailgaterSumMinWheelCount);
    return kStatusFailed;
  }
  tailgaterDetectionEnabled = setting(config, "tailgater-detection-enabled", false);
  // Only the exact text "post" counts; a missing key or another text gives false.
  isPostAxis = setting<std::string>(config, "instance.axis", "") == "post";
  return 0;
}

// Picks at most one way to drop frames, in a fixed order: a file of intervals, then a skip period,
// then a processing period. If a file and a skip period of 5 are both set, the file is used and
// the period ignored. With the simulation off no simulator is made.
int Rovadezazada::chooseFrameDropSimulator(const mxprops::PTree::ConstRef& config) {
  if (!setting(config, "simulate-frame-drops", false)) return 0;
  MXLOG(mxlog::INFO, kRovadezazadaLogger, "simulateFrameDrops=true");
  const std::string intervalsToDropPath = setting<std::string>(config, "intervals-to-drop-path", "");
  const std::int32_t skipEveryKThFrame = setting(config, "skip-every-kth-frame", 0);
  if (!intervalsToDropPath.empty()) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "dropping frames using intervals from file %s",
          intervalsToDropPath.c_str());
    auto ifds = std::make_shared<InvervalFrameDropSimulator>();
    // The simulator is installed only after its file has loaded; a failed load ends the
    // initialisation instead of running with no intervals.
    ROVA_GUARDED_CALL(ifds->loadFromFile(intervalsToDropPath));
    frameDropSimulator = ifds;
  } else if (skipEveryKThFrame >= 1) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "dropping frames using period");
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "skipEveryKThFrame=%d", skipEveryKThFrame);
    frameDropSimulator = std::make_shared<EveryKThFrameDropSimulator>(skipEveryKThFrame);
  } else {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "processing frames using period");
    const std::int32_t processEveryKThFrame = setting(config, "process-every-kth-frame", 0);
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "processEveryKThFrame=%d", processEveryKThFrame);
    frameDropSimulator = std::make_shared<ExceptKThFrameDropSimulator>(processEveryKThFrame);
  }
  return 0;
}

// Settings for the work around a pass: the frames kept before the enter, the recovery of dropped
// ones, and the snapshots. Only the snapshot period at the end can be refused for its range.
int Rovadezazada::readPassSettings(const mxprops::PTree::ConstRef& config) {
  heightSignalFilterWind = setting(config, "height-signal-filter-wind", 3);
  maxDroppedFramesToRecover = setting(config, "max-dropped-frames-to-recover", 0);
  // Zero, the default, turns the keeping of frames off: processEmptyFrame then returns before
  // storing anything, and the replay at the exit has nothing to do.
  prePassFrameStashSize = setting(config, "pre-pass-frame-stash-size", 0);
  // The least distance in frame numbers between two kept frames. With a step of 4 and frame 100
  // kept last, 103 is passed over and 104 is kept, so ten kept frames cover at least 36 frame
  // numbers. Zero or a negative step is raised to 1, which keeps the numbers in the stash rising.
  prePassFrameStashStep = std::max(1, setting(config, "pre-pass-frame-stash-step", 1));
  if (prePassFrameStashSize > 0) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "pre-pass-frame-stash-size=%d, step=%d", prePassFrameStashSize,
          prePassFrameStashStep);
  }
  // A period that is no number leaves the default, as the key's optional form allows.
  if (const boost::optional<double> period = config.getOptional<double>("heartbeat-period-s")) {
    heartbeatPeriodS = *period;
  }

  // How far back the enter looks for a picture from before the vehicle: an enter at frame 1000
  // with a margin of 5 asks the frame buffer for 995.
  preEnterSnapshotMargin = setting(config, "pre-enter-snapshot-margin", 5);
  extendedShapshotModeEnabled = setting(config, "extended-shapshot-mode-enabled", false);
  if (extendedShapshotModeEnabled) {
    // Read only when the mode is on; otherwise the member keeps its value and a wrong interval in
    // the settings goes unnoticed.
    extendedShapshotModeInterval = setting(config, "extended-shapshot-mode-interval", 5);
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "Extended pass shapshot mode: interval = %d",
          extendedShapshotModeInterval);
  }
  // Counts vehicle serial numbers, not frames of video: doProcessEnter and classifyAndEmit attach
  // a snapshot when the serial number is a multiple of it.
  minstopwatchSnapshotPeriod = setting(config, "minstopwatch-snapshot-period", 50);
  // The period divides frame counts.
  if (minstopwatchSnapshotPeriod <= 0) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "minstopwatch-snapshot-period=%d: must be positive",
          minstopwatchSnapshotPeriod);
    return kStatusFailed;
  }
  return 0;
}

void Rovadezazada::takeProviders(const POutputService& output,
                                 const std::shared_ptr<IInductionLoopProvider>& loopProvider,
                                 const std::shared_ptr<IPassSensorsProvider>& sensorsProvider) {
  outputService = output;
  inductionLoopProvider = loopProvider;
  passSensorsProvider = sensorsProvider;
  // A missing sensors provider is worth a warning but does not stop the initialisation.
  if (!passSensorsProvider) MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Null passSensorsProvider");
}

// Makes the height meter without initialising it; initPassModules does that later and uses the
// pointer unchecked, so a null must not get past this step.
int Rovadezazada::makeHeightMeter(const mxprops::PTree::ConstRef& config) {
  const std::string heightMeterType = setting<std::string>(config, "height-meter.type", "CORR");
  // A factory that is not set and a type it does not know both end in a null pointer and the same
  // error.
  heightMeter = modules.createHeightMeter ? modules.createHeightMeter(heightMeterType) : nullptr;
  if (!heightMeter) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "height-meter.type=%s: no height meter of that type",
          heightMeterType.c_str());
    return kStatusFailed;
  }
  return 0;
}

// Unlike the height meter, these two may be absent: a switched-off setting, a missing factory or a
// null from it leaves the pointer null, and the frame and exit code test for that. A detector that
// was made but fails to initialise does fail the whole start.
int Rovadezazada::makeOptionalDetectors(const mxprops::PTree::ConstRef& config) {
  if (setting(config, "delayed-bike-detector-enabled", true)) {
    bikeDetector = modules.createBikeDetector ? modules.createBikeDetector() : nullptr;
    if (bikeDetector) {
      MXLOG(mxlog::TRACE, kRovadezazadaLogger, "DelayedBikeDetector enabled");
      ROVA_GUARDED_CALL(bikeDetector->init(services().getForSubId("delayed-bike-detector", "")));
    }
  }
  if (setting(config, "direction-analyzer-enabled", true)) {
    dirAnalyzer = modules.createDirectionAnalyzer ? modules.createDirectionAnalyzer() : nullptr;
    if (dirAnalyzer) {
      MXLOG(mxlog::TRACE, kRovadezazadaLogger, "DirectionAnalyzer enabled");
      ROVA_GUARDED_CALL(dirAnalyzer->init(services().getForSubId("direction-analyzer", "direction-analyzer")));
    }
  }
  return 0;
}

// Initialises the modules close to the camera and connects the event listeners. The listeners are
// added only after all three modules have initialised, so a failure among those leaves none
// connected.
int Rovadezazada::initCameraModules() {
  ROVA_GUARDED_CALL(normalizer.init(services().getForSubId("frame-normalizer", "wheel-camera-frame-normalizer"),
                                    intrinsicCameraParams));
  ROVA_GUARDED_CALL(shieldController->init(services().getForSubId("shield-controller", "shield-controller")));
  ROVA_GUARDED_CALL(cameraController->init(services().getForSubId("camera-controller", "camera-controller")));

  // The shield controller is published when it is a registry object (the interface does not make it one).
  if (const auto shieldObject = std::dynamic_pointer_cast<tbf::Object>(shieldController)) {
    services().registerObject(services().getForSubId("shield-controller", "shield-controller")->getMyId(),
                              shieldObject);
  }
  // The sources are given plain pointers and take no share in ownership, so the camera controller
  // and this object must stay alive while events can be emitted.
  passEventSource.addConsumer(cameraController.get());
  // The pipeline listens to its own pass and vehicle events, so its handlers run inside the emit
  // calls of the enter and the exit, on whichever thread makes them.
  passEventSource.addConsumer(this);
  vehicleEventSource.addConsumer(this);
  services().registerObject(cameraController->services().getMyId(), cameraController);
  return 0;
}

// Initialises the modules that work on a pass, each with the services of its own settings section.
// The first failure is returned and the modules after it stay uninitialised.
int Rovadezazada::initPassModules() {
  ROVA_GUARDED_CALL(passDetectorAssembly->init(services().getForSubId("pass-detector", "pass-detector")));
  ROVA_GUARDED_CALL(heightMeter->init(services().getForSubId("height-meter", "height-meter")));
  ROVA_GUARDED_CALL(wheelModule.init(services().getForSubId("wheelmodule", "")));
  ROVA_GUARDED_CALL(wheelIntegrator.init(services().getForSubId("wheel-integrator", "wheel-integrator")));
  ROVA_GUARDED_CALL(classifier.init(services().getForSubId("classification-subsystem", "")));
  ROVA_GUARDED_CALL(slitRecorder.init(services().getForSubId("slit-recorder", "vp-slit-recorder")));
  return 0;
}

// Does the set-up that depends on the frame size before the camera starts. A wrong size in the
// settings is not fatal, since the first frames can still do this work.
void Rovadezazada::prepareFrameGeometry() {
  if (const int status = normalizer.prepare(rawFrameWidth, rawFrameHeight); status < 0) {
    MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Frames of %dx%d not prepared (%d); the first frame prepares them",
          rawFrameWidth, rawFrameHeight, status);
    return;
  }
  // The enhancer's output, when it is the corrected frame, exists only from the first frame on.
  const DizImg* corrected = normalizer.getBrightDistortCorrectedFrame();
  // Without a width there is no corrected frame to take the geometry from, so the remaining steps
  // are left to the first frame.
  if (corrected->width <= 0) return;
  // True only if the wheel integrator accepted the geometry; the height meter and the wheel module
  // below do not affect the flag.
  frameGeometryPrepared = wheelIntegrator.setFrameGeometry(corrected) == 0;
  // The height meter's zone and the wheel detectors' images, which the first frame and the first
  // vehicle frame would otherwise make while the camera goes on. What fails is left to them.
  if (heightMeter) {
    if (const int status = heightMeter->prepare(corrected->width, corrected->height); status < 0) {
      MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Height meter not prepared (%d); the first frame sets it up", status);
    }
  }
  if (const int status = wheelModule.prepare(corrected); status < 0) {
    MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Wheel module not prepared (%d); the first vehicle frame sets it up",
          status);
  }
}

// Chooses one background modeler or none. The codebook one wins if both settings are on. With
// neither, backgroundModeler is not set here, and for a null one processVehicleFrame hands the
// wheel module an empty foreground indicator.
int Rovadezazada::initBackgroundModeler() {
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  if (setting(config, "background-modeler-enabled", false)) {
    auto cbbgm = std::make_shared<bgm::CodeBookBackgroundModeler>();
    // The codebook modeler is initialised before it is wrapped, because the scaled one is only
    // constructed here.
    ROVA_GUARDED_CALL(cbbgm->init(services().getForSubId("background-modeler", "background-modeler")));
    // The wrapper lets the codebook work on reduced frames: at 0.125 a width of 752 pixels becomes
    // 94.
    const double scale = config.get<double>("background-modeler.scale", 0.125);
    backgroundModeler = std::make_shared<bgm::ScaledBackgroundModeler>(scale, cbbgm);
  } else if (setting(config, "background-modeler-hole-enabled", false)) {
    auto ehbgm = std::make_shared<bgm::ExcludedRectBackgroundModeler>();
    ROVA_GUARDED_CALL(ehbgm->init(services().getForSubId("background-modeler-hole", "background-modeler-hole")));
    backgroundModeler = ehbgm;
  }
  const mxprops::PTree::ConstRef& rootConfig = services().getRootConfig();
  // The zone keys are read without a default and even when no modeler was chosen, so the root
  // settings have to hold them.
  const int roiTop = rootConfig.get<int>("core.wheel-roi-y-top");
  // The rectangle takes a height and not a lower edge, hence the subtraction: a zone from 100 to
  // 420 is 320 high. It covers the whole width of the corrected frame.
  backgroundModelerRoi = ruvo::TRect<int>(0, roiTop, rootConfig.get<int>("core.corrected-frame-width"),
                                          rootConfig.get<int>("core.wheel-roi-y-bottom") - roiTop);
  return 0;
}

// Switches recognition and tells everyone concerned: the published data, the monitoring service
// and an event with a picture. When it is switched off during a pass, closePassForExit still ends
// that pass for the listeners that heard its enter.
void Rovadezazada::setRecognitionEnabled(bool enabled) {
  // Repeating the current state does nothing, so the event marks real changes only.
  if (enabled == recognitionEnabled) return;
  // Changed before the notifications, so code called from them already sees the new state.
  recognitionEnabled = enabled;
  MXLOG(mxlog::INFO, kRovadezazadaLogger, "Recognition %senabled", enabled ? "" : "NOT ");
  services().getMyData().set("recognition-enabled", enabled);
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    monitoring->notifyRecognitionChanged(enabled);
  }
  Json::Value event(Json::objectValue);
  event["what"] = "recognition_enabled_changed";
  event["recognition_enabled"] = enabled;
  event["camera_controller"] = cameraController->getInfo();
  // Stays empty when there is no frame buffer; the event is sent all the same.
  std::string snapshot;
  if (const PFrameBuffer frameBuffer = lookupFrameBuffer(services())) {
    snapshot = logImage(services(), frameBuffer->getRecentFrame(), std::string("raw-frame") + "-" + "rch",
                        std::string("recognitionEnabled changed: now ") + (enabled ? "true" : "false"));
  }
  event["frame_shapshot"] = snapshot;
  sendEvent(services(), event);
}

}  // namespace tro
