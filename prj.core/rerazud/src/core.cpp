/*
 * Builds the recognition core out of the creators in CoreModules, wires the parts together and
 * drives a run loop that reconnects to the camera. The constructor makes the parts, init
 * configures and registers them, and run needs a completed init. Each round of run waits for the
 * adapter, turns the source on, lets it deliver frames until it ends, turns it off and sleeps
 * before the next attempt. Frames go from the video source to the attached consumers, while the
 * pipeline's events go to listeners attached separately. The failed flag is shared by all stages:
 * while it is set, turnOn, turnOff and run refuse to work.
 */
#include "rerazud/core.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <json/value.h>

#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "rerazud-output/period-writer-set.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "rerazud-services/video-recorder-state.h"
#include "tro_axis_core_bridge/axis-core-bridge.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace tro {

// One published reading serves as both the left and the right side, so a consumer that expects two
// sides sees them equal.
void PassSensorsEcho::publish_my_sensors(const PassDetectorSensors& sensors) {
  both.left = sensors;
  both.right = sensors;
}

// Returns the last published reading whatever frame is asked for; no history per frame is kept.
BiPassDetectorSensors PassSensorsEcho::get_both_sensors(int /*frameNo*/) { return both; }

}  // namespace tro

namespace tro::rerazud {

namespace {

constexpr const char* kLogger = "TROCore";
constexpr const char* kMonitoringName = "core-monitoring-service";
constexpr const char* kRecorderId = "recorder";
constexpr char kRecorderLetter = 'u';

// The failure blockers' period and start: 10 s of capture time, no failure seen yet.
std::shared_ptr<VideoConsumerFailureBlocker> blocked(const std::shared_ptr<VideoConsumer>& consumer) {
  return std::make_shared<VideoConsumerFailureBlocker>(
      consumer, boost::posix_time::seconds(VideoConsumerFailureBlocker::kDefaultBlockSeconds));
}

// Turns a missing module into an exception at construction, which is why later code uses the
// output director and the adapter without null checks.
template <class T>
T required(T value, const char* what) {
  if (!value) throw std::invalid_argument(std::string("Core: no ") + what);
  return value;
}

// The pipeline's creators, with the two modules the core wires itself kept on the way.
RovadezazadaModules keeping(RovadezazadaModules modules, passdetector::PPassDetectorAssembly& passDetectors,
                            PClassificationSubsystem& classification) {
  // An empty creator stays empty, so the pipeline still sees that the module is not offered.
  // Wrapping it regardless would replace that absence with a call to an empty function, which
  // throws.
  if (modules.createPassDetectorAssembly) {
    // The original creator is captured by copy before the member is overwritten, so the wrapper
    // calls the original and not itself. The captured references point at members of Core, so the
    // wrapper must not be called after the core is gone.
    modules.createPassDetectorAssembly = [create = modules.createPassDetectorAssembly, &passDetectors] {
      passDetectors = create();
      return passDetectors;
    };
  }
  if (modules.createClassificationSubsystem) {
    modules.createClassificationSubsystem = [create = modules.createClassificationSubsystem, &classification] {
      classification = create();
      return classification;
    };
  }
  return modules;
}

}  // namespace

// Both passDetectors and classification stay null until the pipeline calls the wrapped creators,
// so their users have to test them. A missing output director or adapter ends construction with
// std::invalid_argument.
Core::Core(const CoreModules& coreModules) : modules(coreModules) {
  videoProcessor = std::make_shared<Rovadezazada>(keeping(modules.pipeline, passDetectors, classification));
  frameBuffer = std::make_shared<FrameBufferImpl>();
  frameBufferConsumer = blocked(frameBuffer);
  coreMonitoringService = std::make_shared<CoreMonitoringServiceImpl>(MonitoringClock{}, modules.monitor);
  outputDirector = required(modules.createOutputDirector ? modules.createOutputDirector() : nullptr,
                            "output director");
  encpAdapter = required(modules.createEncpAdapter ? modules.createEncpAdapter() : nullptr, "network adapter");
  encpAdapterConsumer = blocked(encpAdapter);
  // A monitor given in the modules takes precedence over the process-wide one. With neither,
  // videoSourceEntity stays null and turnOn skips the state reporting.
  if (monitoring::IMonitor* monitor = modules.monitor ? modules.monitor : monitoring::get_main_monitor()) {
    videoSourceEntity = monitor->find_entity("videosource");
    if (videoSourceEntity == nullptr) videoSourceEntity = monitor->create_entity("videosource");
    if (videoSourceEntity != nullptr) {
      // An existing entity and state are reused before new ones are made; an id of 0 or below
      // counts as not found.
      videoSourceFailedState = videoSourceEntity->find_custom_state("failed");
      if (videoSourceFailedState <= 0)
        videoSourceFailedState = videoSourceEntity->register_state("failed", monitoring::IMPORTANCE_CRITICAL);
    }
  }
}

Core::~Core() {
  // The adapter keeps a plain pointer to the source; the source goes with its provider.
  encpAdapter->setVideoSource(nullptr);
  // The pipeline holds the adapter as its induction-loop provider and the adapter (like the
  // visualizer) holds the pipeline: without this the modules, and their threads, would outlive
  // the core.
  encpAdapter->setVideoProcessor(nullptr);
  if (visualizer) visualizer->setTROVP(nullptr);
}

// Returns 0 or a negative status. The order of the steps matters, because later modules receive
// earlier ones as arguments: the sensor providers and the output go into the pipeline, and the
// classifier goes into the adapter.
int Core::init(const tbf::PSubsystemServices& subsystemServices) {
  // Whichever way init leaves, a terminate is heard from here on.
  struct SetUpDone {
    std::atomic<bool>& settingUp;
    ~SetUpDone() { settingUp = false; }
  } setUpDone{settingUp};
  try {
    if (tbf::AbstractSubsystem::init(subsystemServices) < 0) return kStatusAlreadyInitialised;
    if (failed || turnedOn) return kStatusNotInitialised;
    const mxprops::PTree::ConstRef& config = services().getMyConfig();

    QEL_LOGGED_GUARDED_CALL_AS(kLogger, coreMonitoringService->init(
                                            services().getForSubId("core-monitoring-service", "monitoring")));
    if (!services().registerObject(kMonitoringName, coreMonitoringService)) return kStatusFailed;

    // A camera back from a short outage is taken up again within a couple of seconds: the first
    // attempt comes a quarter of a second after the loss, the later ones at most 2 s apart.
    minReconnectDelayMs = config.get<std::int32_t>("min-reconnect-delay-ms", 250);
    maxReconnectDelayMs = config.get<std::int32_t>("max-reconnect-delay-ms", 2000);
    reconnectDelayFactor = config.get<float>("reconnect-delay-factor", 1.3F);
    reconnectDelayMs = minReconnectDelayMs;
    // A day between two attempts is no reconnect any more; such a delay is a typing error.
    constexpr std::int32_t kLongestReconnectDelayMs = 24 * 3600 * 1000;
    // Both limits go through the same check, and the loop's key names the offending setting in the
    // log.
    for (const auto& [key, value] : {std::pair{"min-reconnect-delay-ms", minReconnectDelayMs},
                                     std::pair{"max-reconnect-delay-ms", maxReconnectDelayMs}}) {
      if (!mxprops::withinRange(config, key, value, 0, kLongestReconnectDelayMs)) {
        MXLOG(mxlog::ERROR, kLogger, "Setting %s.%s=%d is out of range 0..%d", config.getPrefix().c_str(), key, value,
              kLongestReconnectDelayMs);
        return kStatusFailed;
      }
    }
    // NaN, infinity, zero and negative factors are refused. A factor below 1 is accepted and
    // shortens the delay from one attempt to the next: 0.5 turns 250 ms into 125 ms.
    if (!std::isfinite(reconnectDelayFactor) || reconnectDelayFactor <= 0.0F) {
      MXLOG(mxlog::ERROR, kLogger, "Setting %s.reconnect-delay-factor=%g must be a number above 0",
            config.getPrefix().c_str(), static_cast<double>(reconnectDelayFactor));
      return kStatusFailed;
    }

    // Has to come before the pipeline's init, which is handed loopProvider and sensorsProvider.
    if (const int status = initSensorProviders(); status < 0) return status;

    if (outputDirector->init(services().getForSubId("output-director", "output")) < 0) {
      failed = true;
      return kStatusFailed;
    }
    const POutputService output = outputDirector;
    if (videoProcessor->init(services().getForSubId("vp", ""), output, loopProvider, sensorsProvider) < 0) {
      failed = true;
      return kStatusFailed;
    }
    // Read after the pipeline's init because classification is filled in only when the pipeline
    // calls its creator. Without that subsystem the adapter is given a null classifier.
    const PVehicleClassifier classifier = classification ? classification->getClassifier() : nullptr;
    if (encpAdapter->init(services().getForSubId("encp-adapter", ""), classifier, output) < 0) {
      failed = true;
      return kStatusFailed;
    }
    if (!services().registerObject(videoProcessor->services().getMyId(), videoProcessor) ||
        !services().registerObject(encpAdapter->services().getMyId(), encpAdapter) ||
        !services().registerObject(outputDirector->services().getMyId(), outputDirector))
      return kStatusFailed;

    if (const int status = initRecorders(); status < 0) return status;
    if (const int status = initVisualizer(); status < 0) return status;
    if (const int status = initFrameBuffer(); status < 0) return status;
    if (const int status = initRawSlitRecorder(); status < 0) return status;

    encpAdapter->setVideoProcessor(videoProcessor);
    // Comes after the init of every module. The result is dropped on purpose, so neither a missing
    // output service nor an unsuccessful snapshot makes init fail.
    if (const POutputService found = lookupOutputService(services())) (void)found->takeSettingsSnapshot();
    // Set on this path alone. After any early return above, turnOn and run refuse even where
    // failed was not set.
    initialized = true;
    return 0;
  } catch (const std::exception& e) {
    MXLOG(mxlog::CRITICAL, kLogger, "Caught exception: %s", e.what());
    return kStatusFailed;
  }
}

// Chooses where induction-loop data and pass-sensor data come from; the two choices are
// independent of each other. It leaves both providers set when it returns 0.
int Core::initSensorProviders() {
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  useExternalInductionLoop = config.get<bool>("use-external-induction-loop", false);
  if (useExternalInductionLoop) {
    auto reader = std::make_shared<InductionLoopReader>();
    inductionLoopReader = reader;
    const auto path = config.get<std::string>("induction-loop-log-path");
    MXLOG(mxlog::TRACE, kLogger, "Using external induction loop file: %s", path.c_str());
    if (const int status = reader->load(path); status < 0) {
      MXLOG(mxlog::ERROR, kLogger, "Failed to load external induction loop file (%d)", status);
      failed = true;
      return kStatusFailed;
    }
    // With an external file the reader takes the adapter's place as loop provider; otherwise the
    // pipeline holds the adapter, which is one half of the cycle the destructor breaks.
    loopProvider = reader;
  } else {
    loopProvider = encpAdapter;
  }

  const bool useExternalPassSensors = config.get<bool>("use-external-pass-sensors", false);
  const boost::optional<std::string> sensorsPath = config.getOptional<std::string>("pass-sensors-log-path");
  // The external file needs both the switch and a path. With the switch on but no path, the bridge
  // branch is ruled out as well, so the echo is used even if axis-core-bridge-enabled is true.
  if (useExternalPassSensors && sensorsPath) {
    MXLOG(mxlog::TRACE, kLogger, "Using external pass sensors file: %s", sensorsPath->c_str());
    auto psReader = std::make_shared<PassSensorsReader>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, psReader->load(*sensorsPath));
    sensorsProvider = psReader;
  } else if (!useExternalPassSensors && config.get<bool>("axis-core-bridge-enabled", false)) {
    MXLOG(mxlog::TRACE, kLogger, "AxisCoreBridge enabled");
    std::shared_ptr<AxisCoreBridge> bridge(AxisCoreBridge::create());
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, bridge->init(services().getForSubId("axis-core-bridge", "axis-core-bridge")));
    sensorsProvider = bridge;
  } else {
    MXLOG(mxlog::TRACE, kLogger, "Using PassSensorsEcho");
    sensorsProvider = std::make_shared<PassSensorsEcho>();
  }
  return 0;
}

// A recorder is needed even when wheel camera recording is off: the kind is then empty, but a
// missing creator or a negative init still fails the core.
int Core::initRecorders() {
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  wheelCameraRecorderEnabled = config.get<bool>("wheel-camera-recorder-enabled", false);
  RecorderKind kind = RecorderKind::empty;
  if (wheelCameraRecorderEnabled) {
    // Asked for only when wheel camera recording is enabled, and unlike the neighbouring settings
    // it is read without a fallback value.
    if (config.get<bool>("use-buffered-recorder")) {
      MXLOG(mxlog::DEBUG, kLogger, "Using BufferedVideoRecorder");
      kind = RecorderKind::buffered;
    } else {
      MXLOG(mxlog::DEBUG, kLogger, "Using plain VideoRecorder");
      kind = RecorderKind::plain;
    }
  } else {
    MXLOG(mxlog::DEBUG, kLogger, "Using EmptyVideoRecorder");
  }
  videoRecorder = modules.createVideoRecorder ? modules.createVideoRecorder(kind) : nullptr;
  if (!videoRecorder ||
      videoRecorder->init(services().getForSubId(kRecorderId, "recorder"), outputDirector, kRecorderLetter) < 0) {
    failed = true;
    return kStatusFailed;
  }
  if (!services().registerObject(kVideoRecorderObjectName, std::dynamic_pointer_cast<tbf::Object>(videoRecorder))) {
    failed = true;
    return kStatusFailed;
  }
  return 0;
}

// The visualizer is optional: if it cannot be made or initialised, init only warns and goes on
// without it. Once it is initialised, however, a refused registration does fail init.
int Core::initVisualizer() {
  if (!services().getMyConfig().get<bool>("visualizer-enabled", false)) return 0;
  PRovadezazadaVisualizer made = modules.createVisualizer ? modules.createVisualizer() : nullptr;
  if (!made || made->init(services().getForSubId("visualizer", "visualizer")) < 0) {
    emitWarning("Could not create visualizer");
    return 0;
  }
  // The member is assigned only after a successful init, so a non-null visualizer is always an
  // initialised one here and in the destructor.
  visualizer = std::move(made);
  if (!services().registerObject(visualizer->services().getMyId(), visualizer)) return kStatusFailed;
  videoProcessor->setVisualizer(visualizer);
  visualizer->setTROVP(videoProcessor);
  return 0;
}

int Core::initFrameBuffer() {
  if (frameBuffer->init(services().getForSubId("frame-buffer", "frame-buffer")) < 0) {
    // The core goes on initialising; the next run refuses.
    failed = true;
  } else if (!services().registerObject(frameBuffer->services().getMyId(), frameBuffer)) {
    failed = true;
    return kStatusFailed;
  }
  // The recorder is missing from the lists in attachVideoConsumers because it hangs behind the
  // frame buffer instead. This relies on initRecorders having run before, and on the core keeping
  // the recorder alive, as only a plain pointer is passed.
  if (videoRecorder) frameBuffer->setChainedConsumer(videoRecorder.get());
  return 0;
}

// When the setting is off, both the recorder and its wrapper stay null, and the attach and detach
// loops skip the null entry.
int Core::initRawSlitRecorder() {
  if (!services().getMyConfig().get<bool>("raw-slit-recorder-enabled", false)) return 0;
  rawSlitRecorder = std::make_shared<VideoSlitRecorder>();
  rawSlitRecorderConsumer = blocked(rawSlitRecorder);
  QEL_LOGGED_GUARDED_CALL_AS(
      kLogger, rawSlitRecorder->init(services().getForSubId("raw-slit-recorder", "raw-slit-recorder")));
  return 0;
}

// The caller must have set videoSource first. A missing source or a refused consumer sets failed,
// so no further run is started.
int Core::attachVideoConsumers() {
  if (videoSource == nullptr) {
    failed = true;
    return kStatusFailed;
  }
  encpAdapter->setVideoSource(videoSource);
  // The failure-blocking wrappers are registered, not the objects inside them; the pipeline alone
  // goes in without one. detachVideoConsumers has to pass these same pointers, so a consumer added
  // here must be added there too.
  VideoConsumer* const consumers[] = {videoProcessor.get(), encpAdapterConsumer.get(), frameBufferConsumer.get(),
                                      rawSlitRecorderConsumer.get()};
  for (VideoConsumer* consumer : consumers) {
    if (consumer != nullptr && videoSource->addConsumer(consumer) < 0) {
      failed = true;
      return kStatusFailed;
    }
  }
  return 0;
}

int Core::detachVideoConsumers() {
  if (videoSource == nullptr) {
    failed = true;
    return kStatusFailed;
  }
  // The reverse of the attach order, so the pipeline, attached first, is removed last.
  VideoConsumer* const consumers[] = {rawSlitRecorderConsumer.get(), frameBufferConsumer.get(),
                                      encpAdapterConsumer.get(), videoProcessor.get()};
  for (VideoConsumer* consumer : consumers) {
    if (consumer != nullptr && videoSource->removeConsumer(consumer) < 0) {
      failed = true;
      return kStatusFailed;
    }
  }
  return 0;
}

// Listeners are handed over as plain pointers, so detachEventListeners must remove each one under
// the same conditions. The tests on wheelCameraRecorderEnabled, videoRecorder and passDetectors
// therefore have to match in both methods.
int Core::attachEventListeners() {
  videoProcessor->addVehicleEventListener(encpAdapter.get());
  videoProcessor->addPassEventListener(outputDirector.get());
  videoProcessor->addVehicleEventListener(outputDirector.get());
  if (wheelCameraRecorderEnabled && videoRecorder) videoProcessor->addPassEventListener(videoRecorder.get());
  if (passDetectors) passDetectors->addPassSensorsTrigListener(encpAdapter.get());
  return 0;
}

int Core::detachEventListeners() {
  videoProcessor->removeVehicleEventListener(outputDirector.get());
  videoProcessor->removePassEventListener(outputDirector.get());
  videoProcessor->removeVehicleEventListener(encpAdapter.get());
  if (wheelCameraRecorderEnabled && videoRecorder) videoProcessor->removePassEventListener(videoRecorder.get());
  if (passDetectors) passDetectors->removePassSensorsTrigListener(encpAdapter.get());
  return 0;
}

// turnOff calls this after the consumers are detached, so the file is closed once the source no
// longer feeds the recorder's chain.
int Core::closeRecorders() {
  if (wheelCameraRecorderEnabled && videoRecorder) videoRecorder->ensureFileClosed();
  return 0;
}

int Core::resetVideoProcessors() {
  videoProcessor->reset();
  return 0;
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed
// literally.
void Core::emitWarning(const char* text) { MXLOG(mxlog::WARNING, kLogger, "%s", text); }

// Takes the event by value so that adding the sender's id leaves the caller's copy unchanged. If
// no sending service is found, the event is dropped.
void Core::sendCoreEvent(Json::Value event) {
  event["src"] = services().getMyId();
  sendEvent(services(), event);
}

// Makes a fresh provider for each turnOn and separates two kinds of failure. A provider that is
// missing or does not initialise counts as a camera error, which run may retry; a leftover source,
// or a provider that yields none, sets failed and is final.
int Core::setUpVideoSources() {
  if (videoSourceProvider || videoSource != nullptr) {
    failed = true;
    return kStatusFailed;
  }
  videoSourceProvider = modules.createVideoSourceProvider ? modules.createVideoSourceProvider() : nullptr;
  const int status =
      videoSourceProvider ? videoSourceProvider->init(services().getForSubId("vsp", "")) : kStatusFailed;
  if (status < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to init video source: %d; assuming camera connection error", status);
    // Dropped so that the next attempt passes the check at the top, which treats an existing
    // provider as an error.
    videoSourceProvider.reset();
    return kStatusCameraError;
  }
  videoSource = videoSourceProvider->getVideoSource();
  if (videoSource == nullptr) {
    failed = true;
    return kStatusFailed;
  }
  return 0;
}

int Core::tearDownVideoSources() {
  if (!videoSourceProvider || videoSource == nullptr) {
    failed = true;
    return kStatusFailed;
  }
  // The plain pointers to the source are cleared before the provider is released, because the
  // source goes with it and they would otherwise dangle.
  encpAdapter->setVideoSource(nullptr);
  videoSource = nullptr;
  videoSourceProvider.reset();
  return 0;
}

// Needs a finished init and a core that is off. A failed source setup returns before anything is
// attached, leaving turnedOn false.
int Core::turnOn() {
  if (failed || !initialized || turnedOn) return kStatusNotInitialised;
  outputDirector->reset();
  settingUp = true;
  const int setUp = setUpVideoSources();
  settingUp = false;
  if (const int status = setUp; status < 0) {
    if (videoSourceEntity != nullptr) videoSourceEntity->set_state(videoSourceFailedState);
    MXLOG(mxlog::ERROR, kLogger, "Failed to set up video sources: %d", status);
    return status;
  }
  if (videoSourceEntity != nullptr) videoSourceEntity->set_state_normal();
  // Listeners come first, then the reset, and the consumers last: frames can reach the pipeline
  // only through the consumers, so its first frame finds it reset and its listeners in place.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, attachEventListeners());
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, resetVideoProcessors());
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, attachVideoConsumers());
  turnedOn = true;
  return 0;
}

int Core::turnOff() {
  if (failed || !initialized) return kStatusNotInitialised;
  // run calls turnOff after a failed turnOn as well; nothing was attached then, so this counts as
  // success.
  if (!turnedOn) return 0;
  if (const PCoreMonitoringService monitoringService = lookupCoreMonitoringService(services()))
    monitoringService->resetStates();
  // The source is cut off first, so that files are closed and listeners removed without new frames
  // coming in; the source itself is released last because detaching still needs it.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, detachVideoConsumers());
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, closeRecorders());
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, detachEventListeners());
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tearDownVideoSources());
  turnedOn = false;
  return 0;
}

// Blocks in the source's run and maps its result to what the loop in run can act on. It needs a
// source that turnOn has set up, as videoSource is used unchecked.
int Core::runUntilError() {
  Json::Value started(Json::objectValue);
  started["what"] = "run-started";
  sendCoreEvent(started);
  MXLOG(mxlog::INFO, kLogger, "Run started");
  encpAdapter->sendForceCoreCheck();
  const int ret = videoSource->run();
  videoSource->stop();
  encpAdapter->sendForceCoreCheck();
  Json::Value ended(Json::objectValue);
  ended["what"] = "run-ended";
  // The event carries the raw result, before the mapping below.
  ended["ret"] = ret;
  sendCoreEvent(ended);
  MXLOG(mxlog::INFO, kLogger, "Run ended");

  // These results are passed on unchanged because reportClassifierError treats them differently:
  // kStatusDisabled may lead to another round, the other three may not.
  switch (ret) {
    case kStatusBreakFrame:
    case kStatusBadConfig:
    case kStatusStopped:
    case kStatusDisabled:
      MXLOG(mxlog::INFO, kLogger, "Expected program interrupt: ret=%d", ret);
      return ret;
    default:
      break;
  }
  // A source that ends without an error leads to another round only while the adapter is enabled;
  // otherwise the end is turned into a stop. Every other negative result becomes a camera error
  // and can be retried.
  if (ret >= 0) return encpAdapter->encpIsEnabled() ? 0 : kStatusStopped;
  MXLOG(mxlog::ERROR, kLogger, "Unexpected interrupt, probably camera connection error: ret=%d", ret);
  return kStatusCameraError;
}

// The recorder was initialised under the sub-id kRecorderId, so its data is looked up below that
// prefix. Before init there are no services, and the count is 0, as it is when the key is absent.
int Core::vehicleLogFailures() const {
  if (!services_) return 0;
  return services().getMyData().get<int>(std::string(kRecorderId) + "." + kVehicleLogFailuresKey, 0);
}

// Returns true when run has to stop. Only a camera error or a disabled status lets it continue,
// and only while the adapter is enabled; a status of 0 or above is neither sent nor remembered.
bool Core::reportClassifierError(int status) {
  MXLOG(mxlog::DEBUG, kLogger, "reportClassifierError(%d)", status);
  if (status >= 0) return false;
  lastReportedStatus = status;
  Json::Value event(Json::objectValue);
  event["what"] = "reporting-core-error";
  event["error-code"] = status;
  sendCoreEvent(event);
  const bool goOn = (status == kStatusCameraError || status == kStatusDisabled) && encpAdapter->encpIsEnabled();
  return !goOn;
}

// Grows the delay up to maxMs. With the defaults 250, 1.3 and 2000 the waits are 250, 325, 422,
// 548, 712, 925, 1202, 1562 and then 2000 ms.
std::int32_t Core::nextReconnectDelay(std::int32_t delayMs, float factor, std::int32_t maxMs) {
  const float product = static_cast<float>(delayMs) * factor;
  // The limits are tested before the cast, because converting a float outside the int32 range is
  // undefined. For maxMs = INT32_MAX the float limit rounds up to 2147483648, and the next lower
  // float, 2147483520, still fits.
  if (std::isnan(product) || product >= static_cast<float>(maxMs)) return maxMs;
  // Here product < maxMs <= INT32_MAX; only the lower end can still be out of range.
  constexpr float kLowest = static_cast<float>(std::numeric_limits<std::int32_t>::min());
  if (product <= kLowest) return std::numeric_limits<std::int32_t>::min();
  // The fraction is cut off, so a small delay may not grow at all: 1 ms times 1.3 gives 1 ms
  // again.
  return static_cast<std::int32_t>(product);
}

// A sleep function from the modules replaces the wait altogether. Otherwise the predicate ends the
// wait as soon as terminate is set, returns at once if it already was, and ignores spurious
// wake-ups.
void Core::sleepReconnectDelay(std::int32_t ms) {
  if (modules.sleep) {
    modules.sleep(ms);
    return;
  }
  std::unique_lock<std::mutex> lock(terminateMutex);
  terminateChanged.wait_for(lock, std::chrono::milliseconds(ms), [this] { return terminate.load(); });
}

void Core::requestTerminate() {
  {
    // The flag is atomic, yet it is set under the mutex: otherwise the change and its notification
    // could fall between the sleeper's test and its wait, and the sleeper would use up the full
    // delay.
    const std::lock_guard<std::mutex> lock(terminateMutex);
    terminate = true;
  }
  terminateChanged.notify_all();
  if (encpAdapter) encpAdapter->requestTerminate();
  // The adapter interrupts only a pipeline it was given; the program's signal must end a run in
  // any case.
  if (videoProcessor) videoProcessor->interrupt(kStatusStopped);
}

// A terminate may come through the core or through the adapter, and either one is enough.
bool Core::terminateRequested() const {
  return terminate.load() || (encpAdapter && encpAdapter->terminateRequested());
}

// Returns 0 when the loop ends on a terminate or on a status that does not allow another round,
// even though that status was an error; the error itself is sent as an event. A negative result
// means a refused start, a failed wait or an exception.
int Core::run() {
  try {
    if (failed || !initialized || turnedOn) return kStatusNotInitialised;
    for (;;) {
      if (const int waited = encpAdapter->waitTurnOn(); waited < 0) {
        MXLOG(mxlog::FATAL, kLogger, "GUARDED_CALL_WITH_INACTIVATION (%d in %s:%d)", waited, __FILE__, __LINE__);
        failed = true;
        return waited;
      }
      if (terminateRequested()) {
        if (const int t = turnOff(); t < 0) reportClassifierError(t);
        return 0;
      }
      int status = turnOn();
      // The check is made once, after the first turnOn, whether or not that succeeded. If it
      // fails, the source is turned off only if it came on, and the run ends with a bad-config
      // report.
      if (!settingsChecked) {
        settingsChecked = true;
        if (modules.checkSettingsAfterSetUp && !modules.checkSettingsAfterSetUp()) {
          if (status >= 0 && turnOff() < 0) failed = true;
          reportClassifierError(kStatusBadConfig);
          return 0;
        }
      }
      if (status >= 0) {
        // A successful turnOn starts the delays over, so only failed attempts in a row lengthen
        // them. After three failures (250, 325, 422 ms) and a success, the next loss waits 250 ms
        // again.
        reconnectDelayMs = minReconnectDelayMs;
        // turnOn resets the pipeline, which drops a pending interrupt: a terminate that came after
        // the check above must still end this run at its first frame.
        if (terminateRequested()) videoProcessor->interrupt(kStatusStopped);
        status = runUntilError();
      }
      bool stop = false;
      if (status < 0) {
        stop = reportClassifierError(status);
        // The report stands on the left of the || so that it is sent even when stop is already
        // true.
        if (const int t = turnOff(); t < 0) stop = reportClassifierError(t) || stop;
      } else if (const int t = turnOff(); t < 0) {
        stop = reportClassifierError(t);
      }
      if (stop) return 0;
      // The delay grows only after it has been used, so the first wait is the minimum. A minimum
      // of 0 stays 0 when multiplied, and the loop then reconnects without waiting.
      if (reconnectDelayMs > 0) sleepReconnectDelay(reconnectDelayMs);
      reconnectDelayMs = nextReconnectDelay(reconnectDelayMs, reconnectDelayFactor, maxReconnectDelayMs);
    }
  } catch (const std::exception& e) {
    MXLOG(mxlog::CRITICAL, kLogger, "Caught exception: %s", e.what());
    return kStatusFailed;
  }
}

}  // namespace tro::rerazud
