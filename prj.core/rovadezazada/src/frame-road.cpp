// The per-frame road: admission of a frame, the modules that run on every frame, the pass
// decision, the vehicle or empty frame, the visualizer and the heartbeat; the stream operations,
// setup mode, the reset and the recognizer face.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/json-forms.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "stopwatch/dizstopwatch.h"

DizStopwatch gsw_Rovadezazada("gsw_Rovadezazada", __FILE__, __LINE__, "Rovadezazada");

namespace tro {

namespace {

constexpr int kStatusWrongFrameSize = kStatusBadConfig;

// The file named by TRO_FRAME_TIMES_FILE, opened at the first frame (null without the variable
// or when it cannot be opened): the time of every frame, for measuring how many cameras a machine
// serves, where the stopwatch table gives only sums.
std::FILE* frameTimesFile() {
  static std::FILE* const file = openTimesFile("TRO_FRAME_TIMES_FILE");
  return file;
}

// Ends the frame's timing however the road leaves it. With the frame times file, one line a frame:
// "<frame number> <start, CLOCK_MONOTONIC ns> <time on the road, ns>".
class FrameTiming {
 public:
  FrameTiming(FpsStatsCollector& stats, int frameNo, std::int64_t& roadNs)
      : stats_(stats),
        stopwatch_(gsw_Rovadezazada),
        frameNo_(frameNo),
        roadNs_(roadNs),
        start_(std::chrono::steady_clock::now()) {}
  FrameTiming(const FrameTiming&) = delete;
  FrameTiming& operator=(const FrameTiming&) = delete;
  ~FrameTiming() {
    stats_.end_frame();
    roadNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    if (std::FILE* file = frameTimesFile()) {
      const auto ns = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
      };
      std::fprintf(file, "%d %lld %lld\n", frameNo_, ns(start_.time_since_epoch()),
                   ns(std::chrono::steady_clock::now() - start_));
    }
  }

 private:
  FpsStatsCollector& stats_;
  DizStopwatchControl stopwatch_;
  int frameNo_;
  std::int64_t& roadNs_;
  std::chrono::steady_clock::time_point start_;
};

bool isStopCode(int status) { return status == kStatusDisabled || status == kStatusStopped; }

}  // namespace

int Rovadezazada::pushFrame(IVideoSource* source, const tbf::PFramePart& frame) {
  if (!initialized || !frame) return kStatusFailed;
  videoSource = source;
  currentFrame = frame;
  frameNo = frame->getFrameNo();
  if (hardBreakAtFrame > 0 && hardBreakAtFrame <= frameNo) {
    MXLOG(mxlog::INFO, kRovadezazadaLogger, "Breaking due to hardBreakAtFrame=%d >= frameNo=%d", hardBreakAtFrame,
          frameNo);
    return kStatusDisabled;
  }
  if (!frameDropSimulator->frameAllowed(frameNo)) return 0;
  fpsStatsCollector.startFrame();
  if (startSetupPending) {
    startSetupPending = false;
    endSetupFrameNo = frameNo + setupDurationFrames;
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "shouldStartSetup: endSetupFrameNo=%d, frameNo=%d", endSetupFrameNo,
          frameNo);
  }
  if (endSetupFrameNo >= 0 && frameNo >= endSetupFrameNo) setSetupMode(false);
  const FrameTiming timing(fpsStatsCollector, frameNo, lastRoadNs);
  return processAdmittedFrame(frame);
}

int Rovadezazada::processAdmittedFrame(const tbf::PFramePart& frame) {
  accountDroppedFrames();
  relFrameNo = outputService ? outputService->translateFrameNo(frameNo) : frameNo;

  // A frame of the wrong size would fix the normaliser's layout for the run: it reaches no module.
  if (!firstFrameProcessed) {
    if (const int size = checkRawFrameSize(*frame); size < 0) return size;
  }
  const int regular = processRegularFrame(frame);
  if (isStopCode(regular)) return regular;
  if (regular < 0) {
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", "processRegularFrame(frame)",
          regular);
    return kStatusFailed;
  }
  visualizeShieldPoint();
  if (!firstFrameProcessed) {
    const int first = processFirstFrame(frame);
    // A camera of the wrong format stays wrong on every reconnect: the caller must see why.
    if (first == kStatusWrongFrameSize) return first;
    ROVA_GUARDED_CALL_OR(first, return kStatusFailed);
  }

  const int state = determinePassState();
  if (state < 0) {
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "Error in PassDetectorAssembly: %d", state);
    return kStatusFailed;
  }
  VPControl vpc = VPC_NONE;
  if (state == 1) {
    drawPassUuid();
    ROVA_GUARDED_CALL(doProcessEnter());
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "doProcessEnter() finished");
    vpc = VPC_ENTER;
  } else if (state == 2) {
    vpc = VPC_EXIT;
  }

  ROVA_GUARDED_CALL(heightMeter->pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo,
                                           passDetectorAssembly->hasObject(), vpc));

  if (state == 2 || passDetectorAssembly->hasObject() || simulatePermanentPass) {
    if (heightSignalSerializationEnabled && videoSource && !heightMeter->getProfile().points.empty()) {
      videoSource->setHeightMeterState(heightMeter->getProfile().getLast());
    }
    ROVA_GUARDED_CALL(processVehicleFrame(vpc));
    if (state == 2) {
      // A source that waits for its consumers loses no frame to a long exit: the exit stays on
      // this thread, and the frames after it see its result as they always did.
      if (videoSource && !videoSource->waitsForConsumers()) {
        ROVA_GUARDED_CALL(startExit());
      } else {
        ROVA_GUARDED_CALL(doProcessExit());
      }
      MXLOG(mxlog::TRACE, kRovadezazadaLogger, "doProcessExit() finished");
      drawPassUuid();
      fpsStatsCollector.closeInterval();
    }
  } else {
    ROVA_GUARDED_CALL(processEmptyFrame());
  }

  const int visRet = visualizeFrame();
  if (visRet < 0) return visRet;

  const std::int64_t nowNs = monotonicNs();
  if (!lastHeartbeatNs || static_cast<double>(nowNs - *lastHeartbeatNs) >= heartbeatPeriodS * 1e9) {
    lastHeartbeatNs = nowNs;
    sendHeartbeat();
  }
  // A pass whose exit work failed is answered as its exit frame would have been, one frame late.
  if (exitWorkStatus.exchange(0) < 0) return kStatusFailed;
  return 0;
}

int Rovadezazada::processRegularFrame(const tbf::PFramePart& frame) {
  const int valid = AssureDizImageIsValid(*frame);
  if (valid < 0) return valid;
  // Only a negative code is taken; one stored meanwhile by another thread stays for the next frame.
  std::int32_t code = interruptCode.load();
  while (code < 0 && !interruptCode.compare_exchange_weak(code, 0)) {
  }
  if (code < 0) return code;
  if (forcedExitPending.exchange(false)) passDetectorAssembly->reset();

  ROVA_GUARDED_CALL(normalizer.pushFrame(frame, frameNo));
  int slitRecorderRet = 0;
  ROVA_WARNED_CALL(slitRecorderRet = slitRecorder.pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo));
  if (slitRecorderRet == 1) {
    logImage(services(), slitRecorder.getLastSegment(), "vp-slit",
             "segmentStartFrameNo=" + std::to_string(slitRecorder.getLastSegmentStartFrameNo()));
  }

  if (passSensorsProvider) {
    const BiPassDetectorSensors sensors = passSensorsProvider->get_both_sensors(frameNo);
    passDetectorAssembly->setBiPassDetectorSensors(sensors, frameNo);
    if (videoSource) videoSource->setBiPassDetectorSensorsLastState(sensors);
  }
  if (videoSource) {
    videoSource->setInductionLoopLastState(inductionLoopProvider && inductionLoopProvider->getInductionLoopValue(frameNo));
  }

  ROVA_GUARDED_CALL(cameraController->pushFrame(videoSource, normalizer.getCorrectedFrame(), frameNo));
  if (saveCameraControllerState && videoSource) {
    if (const CameraControllerState* state = cameraController->getState()) videoSource->setCameraControllerState(*state);
  }

  if (inductionLoopProvider) {
    const bool loop = inductionLoopProvider->getInductionLoopValue(frameNo);
    services().getMyData().set("induction-loop", loop);
    passDetectorAssembly->setInductionLoop(loop, frameNo);
  }

  if (backgroundModeler) {
    ROVA_GUARDED_CALL(backgroundModeler->pushFrame(normalizer.getBrightDistortCorrectedPFrame()->createRoi(backgroundModelerRoi)));
    ROVA_GUARDED_CALL(passDetectorAssembly->pushForegroundIndicator(backgroundModeler->getForegroundIndicator()));
  }

  ROVA_GUARDED_CALL(shieldController->pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo, passDetectorAssembly->hasObject()));
  const bool shieldVisible = shieldController->isDefinitelyVisible();
  services().getMyData().set("shield-visible", shieldVisible);
  if (heightSignalSerializationEnabled && videoSource) {
    // An empty signal gives frame 0, top 0 and both flags set: no usable top.
    videoSource->setShieldControllerState(shieldController->getHeightSignal().getLast());
  }
  if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
    passDetectorAssembly->setShieldGood(monitoring->isShieldGood());
  }
  passDetectorAssembly->setShieldVisible(shieldVisible, frameNo);
  if (passSensorsProvider) publishSideSensors(shieldVisible);
  return 0;
}

void Rovadezazada::publishSideSensors(bool shieldVisible) {
  PassDetectorSensors mine;
  mine.loop = inductionLoopProvider && inductionLoopProvider->getInductionLoopValue(frameNo);
  mine.shield = !shieldVisible;
  // The detector's flags are still those of the previous frame: it runs after this step.
  mine.cor = passDetectorAssembly->hasCorObjSensorObject();
  mine.link = passDetectorAssembly->hasHorEdgesDetectorObject();
  mine.pass = passDetectorAssembly->hasObject();
  passSensorsProvider->publish_my_sensors(mine);
}

int Rovadezazada::determinePassState() {
  const int state = passDetectorAssembly->pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo);
  if (state < 0) {
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "Error %d in PassDetectorAssembly", state);
    return kStatusFailed;
  }
  passInProgress = passDetectorAssembly->hasObject();
  services().getMyData().set("has-object", passInProgress || simulatePermanentPass);
  return state;
}

int Rovadezazada::processFirstFrame(const tbf::PFramePart& frame) {
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "pushFirstFrame");
  const int valid = AssureDizImageIsValid(*frame);
  if (valid < 0) return valid;
  if (firstFrameProcessed) return kStatusFailed;
  if (const int size = checkRawFrameSize(*frame); size < 0) return size;
  // Set at init for the configured size, which this frame has.
  if (!frameGeometryPrepared) {
    ROVA_GUARDED_CALL(wheelIntegrator.setFrameGeometry(normalizer.getBrightDistortCorrectedFrame()));
  }
  firstFrameProcessed = true;
  lastFrameNo = frameNo;
  return 0;
}

int Rovadezazada::checkRawFrameSize(const DizImg* image) const {
  if (image->width == rawFrameWidth && image->height == rawFrameHeight) return 0;
  MXLOG(mxlog::ERROR, kRovadezazadaLogger, "Invalid raw frame size: specified (%d, %d), got (%d, %d)", rawFrameWidth,
        rawFrameHeight, image->width, image->height);
  return kStatusWrongFrameSize;
}

void Rovadezazada::drawPassUuid() {
  // Throws boost::uuids::entropy_error when the system's random source fails; the video source
  // catches it.
  boost::uuids::random_generator generate;
  passUuid = boost::uuids::to_string(generate());
}

void Rovadezazada::setSetupMode(bool mode) {
  if (mode != setupMode) {
    setupMode = mode;
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "setupMode toggled, now %s", mode ? "ON" : "OFF");
    if (mode) {
      startSetupPending = true;
    } else {
      endSetupFrameNo = -1;
    }
  }
  ready = !setupMode;
  cameraController->setSetupMode(mode);
  passDetectorAssembly->setSetupMode(setupMode);
}

void Rovadezazada::streamStarted() {
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "streamStarted");
  ready = false;
  fpsStatsCollector.startStream();
  // Frame numbers start again with every stream.
  lastFrameNo = 0;
  setupMode = false;
  setSetupMode(true);
}

void Rovadezazada::streamStopped() {
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "streamStopped");
  // The pass that left last is completed before its source goes.
  waitForExitWork();
  if (const std::int32_t status = exitWorkStatus.exchange(0); status < 0) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "The last pass's exit work failed (%d) after the frames stopped", status);
  }
  // A movie shorter than the set-up (or a camera lost during it) ends a run that looked at nothing:
  // said aloud, so that an empty result is not taken for an empty road.
  if (setupMode)
    MXLOG(mxlog::WARNING, kRovadezazadaLogger,
          "Stream stopped within its set-up period of %d frames: nothing in it was recognised", setupDurationFrames);
  closeCutPass();
  reset();
  ready = false;
  MXLOG(mxlog::INFO, kRovadezazadaLogger,
        "Frames dropped this run: %lld in %lld gaps, all with the consumer late; %lld passes' exit work ran beside "
        "the frames, %lld frames waited for it (at most %.1f ms)",
        static_cast<long long>(runDroppedFrames.consumerLate), static_cast<long long>(runDroppedFrames.gaps),
        static_cast<long long>(exitWorkCounts.handedOver), static_cast<long long>(exitWorkCounts.waits),
        static_cast<double>(exitWorkCounts.longestWaitNs) / 1e6);
  runDroppedFrames = {};
  exitWorkCounts = {};
  ROVA_WARNED_CALL(slitRecorder.forceSegmentChange());
  if (const tbf::PImage segment = slitRecorder.getLastSegment()) {
    logImage(services(), segment, "vp-slit",
             "segmentStartFrameNo=" + std::to_string(slitRecorder.getLastSegmentStartFrameNo()));
  }
}

void Rovadezazada::closeCutPass() {
  waitForExitWork();
  if (!std::exchange(passEnterEmitted, false)) return;
  MXLOG(mxlog::WARNING, kRovadezazadaLogger, "The frames stopped during pass %s: closed without a result",
        passUuid.c_str());
  passEventSource.emitExit();
  wheelModule.closePass();
  if (std::exchange(vehicleEnterEmitted, false)) {
    std::optional<diranalyzer::DirectionAnalyzerInfo> dirInfo;
    vehicleEventSource.emitVehicleExit(buildExitVehicle(dirInfo));
    vehicleEventSource.emitPhantomVehicle(Vehicle());
  }
}

void Rovadezazada::reset() {
  waitForExitWork();
  interruptCode = 0;
  forcedExitPending = false;
  cameraController->cameraInitRequest();
  auxControlDecoder->directionOverride = kDirectionOverrideNone;
  auxControlDecoder->vtypeOverride = kVtypeOverrideNone;
  classifier.clearEnterPending();
  passDetectorAssembly->reset();
  passInProgress = false;
  // The pass is gone with the detector's state: no exit will close it.
  vehicleEnterEmitted = false;
  passEnterEmitted = false;
  prePassFrameStash.clear();
  if (dirAnalyzer) dirAnalyzer->reset();
  shieldController->reset();
  if (heightMeter) heightMeter->reset();
  if (bikeDetector) bikeDetector->reset();
  wheelIntegrator.reset();
  wheelIntegrator.resetPassData();
  wheelModule.reset();
  services().getMyData().set("induction-loop", false);
  services().getMyData().set("shield-visible", true);
  services().getMyData().set("has-object", false);
}

void Rovadezazada::sendHeartbeat() {
  Json::Value event(Json::objectValue);
  event["what"] = "heartbeat";
  event["frame_no"] = frameNo;
  event["rel_frame_no"] = relFrameNo;
  event["recognition_enabled"] = recognitionEnabled.load();
  event["has_object"] = passDetectorAssembly->hasObject();
  event["camera_controller"] = cameraController->getInfo();
  event["shield"] = shieldController->getInfo();
  event["fps_stats"] = asJsonValue(fpsStatsCollector.closeInterval());
  sendEvent(services(), event);
}

void Rovadezazada::pushAuxControl(char c) {
  const int decoded = auxControlDecoder->decodeControlChar(c);
  if (decoded == kAuxControlNone || decoded == kAuxControlOverride) return;
  if (decoded == kAuxControlForceExit) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "Enforce exit by auxControlDecoder");
    // The pass detector belongs to the frame thread: its next frame resets it.
    forcedExitPending = true;
  } else if (decoded < 0) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "error %d in auxControlDecoder", decoded);
  } else {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "Unknown command %d from auxControlDecoder", decoded);
  }
}

// The exit worker emits results to these listeners: the list changes only while it is idle, and a
// listener removed hears nothing more.
bool Rovadezazada::addVehicleEventListener(IVehicleEventListener* listener) {
  exitWorker.waitIdle();
  return vehicleEventSource.addConsumer(listener);
}

bool Rovadezazada::removeVehicleEventListener(IVehicleEventListener* listener) {
  exitWorker.waitIdle();
  return vehicleEventSource.removeConsumer(listener);
}

bool Rovadezazada::addPassEventListener(IPassEventListener* listener) { return passEventSource.addConsumer(listener); }

bool Rovadezazada::removePassEventListener(IPassEventListener* listener) {
  return passEventSource.removeConsumer(listener);
}

}  // namespace tro
