// Pass exit: the exit events, the wheel work of the pass, classification and the vehicle result.
// The exit frame closes the pass (events, recovery, the wheel module) and takes what the rest
// reads; the rest runs on the exit worker while the frames go on. Until the next pass's enter the
// frame thread leaves the wheel integrator, pass classification, the bike detector and the pass's
// wheel records to it; the signals it reads of the other modules are copies.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rerazud-services/alerts.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/json-forms.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "rovadezazadavis/visualizer-item-names.h"

namespace tro {

namespace {

// The file named by TRO_EXIT_TIMES_FILE, opened at the first exit work (null without the variable
// or when it cannot be opened): one line per pass handed to the exit worker, "<exit frame number>
// <processor time of the worker's part, ns> <its wall time, ns> <its end, CLOCK_MONOTONIC ns>", for
// measuring the exit beside the frame times (TRO_FRAME_TIMES_FILE), which hold only the exit
// frame's own part; the end places the result on the frames' clock.
std::FILE* exitTimesFile() {
  // A function-local static is initialised once, even if two threads come here together. A null
  // result is remembered too, so a file that could not be opened is not tried again for later
  // passes.
  static std::FILE* const file = openTimesFile("TRO_EXIT_TIMES_FILE");
  return file;
}

// Processor time used so far by the calling thread, so a difference of two readings has meaning
// only when both come from the same thread. The seconds are widened to 64 bits before the
// multiplication: 2 s and 5 ns give 2'000'000'005.
std::int64_t threadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Scope guard around one job of the exit worker: the constructor takes both clocks and the
// destructor writes the line. It must be made and destroyed on the same thread, because the
// processor clock belongs to a thread.
class ExitTiming {
 public:
  explicit ExitTiming(int frameNo)
      : frameNo_(frameNo), startCpuNs_(threadCpuNs()), start_(std::chrono::steady_clock::now()) {}
  // A copy would write a second line for the same pass when it is destroyed.
  ExitTiming(const ExitTiming&) = delete;
  ExitTiming& operator=(const ExitTiming&) = delete;
  // Writing from the destructor gives a line for a pass whose exit work failed or returned early
  // as well as for a classified one. Without the file nothing is measured at the end.
  ~ExitTiming() {
    if (std::FILE* file = exitTimesFile()) {
      const auto end = std::chrono::steady_clock::now();
      const auto ns = [](std::chrono::steady_clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
      };
      std::fprintf(file, "%d %lld %lld %lld\n", frameNo_, static_cast<long long>(threadCpuNs() - startCpuNs_),
                   ns(end - start_), ns(end.time_since_epoch()));
    }
  }

 private:
  int frameNo_;
  std::int64_t startCpuNs_;
  std::chrono::steady_clock::time_point start_;
};

// Makes the set agree with the flag in both directions. The erase matters when the vehicle already
// carries the label: a condition that no longer holds takes it away.
void setLabel(std::set<std::string>& labels, const char* label, bool present) {
  if (present) {
    labels.insert(label);
  } else {
    labels.erase(label);
  }
}

}  // namespace

// Collects what is known of the vehicle before the wheels are integrated: the pass id, the sensor
// answers and the directions. closePassForExit uses it both for a normal exit and for a pass
// during which recognition went off.
DizVehicle Rovadezazada::buildExitVehicle(std::optional<diranalyzer::DirectionAnalyzerInfo>& dirInfo) const {
  DizVehicle vehicle;
  vehicle.uuid = passUuid;
  const passdetector::PassDetectorInfo passInfo = passDetectorAssembly->getPassInfo();
  // The sensor answers are optional; one that is not given counts as false, so the vehicle does
  // not tell "no" from "not known".
  vehicle.hasShield = passInfo.hasShield.value_or(false);
  vehicle.hasInductionLoop = passInfo.hasInductionLoop.value_or(false);
  // Without the analyzer dirInfo stays as the caller passed it, empty in both uses here, and the
  // directions keep the values a new DizVehicle has.
  if (dirAnalyzer) {
    dirInfo = dirAnalyzer->getPassInfo();
    vehicle.enterDir = dirInfo->directions.first.dir;
    vehicle.exitDir = dirInfo->directions.second.dir;
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Directions: Enter: %s Exit: %s", vehicleDirectionText(vehicle.enterDir),
          vehicleDirectionText(vehicle.exitDir));
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Pass length: %.2f", dirInfo->passLength);
  }
  return vehicle;
}

// The exit done wholly on the calling thread. Only a result of 1 from closePassForExit leaves work
// for finishExit; 0 means the pass is already over and a negative value is its failure.
int Rovadezazada::doProcessExit() {
  PassExit exit;
  const int closed = closePassForExit(exit);
  if (closed <= 0) return closed;
  return finishExit(exit);
}

// The same two halves as doProcessExit, but finishExit is posted to the worker. The return value
// therefore covers the closing alone; a failure of the rest shows up in exitWorkStatus.
int Rovadezazada::startExit() {
  // Shared ownership keeps the inputs alive after this function returns, for as long as the posted
  // job needs them.
  auto exit = std::make_shared<PassExit>();
  const int closed = closePassForExit(*exit);
  if (closed <= 0) return closed;
  ++exitWorkCounts.handedOver;
  exitWorker.post([this, exit] {
    const ExitTiming timing(exit->frameNo);
    // Only a failure is stored, so the success of a later pass does not wipe out the status of an
    // earlier one.
    if (const int status = finishExit(*exit); status < 0) exitWorkStatus = status;
  });
  return 0;
}

// Has to run before the frame thread touches anything the exit work owns, which is why
// doProcessEnter and processVehicleFrame call it first. With an idle worker it costs no wait and
// just does the pending trimming of the shield points.
void Rovadezazada::waitForExitWork() {
  // Only a real wait enters the counters, so they tell how often and for how long the exit work
  // has held up a frame.
  if (const std::int64_t waitedNs = exitWorker.waitIdle(); waitedNs > 0) {
    ++exitWorkCounts.waits;
    exitWorkCounts.longestWaitNs = std::max(exitWorkCounts.longestWaitNs, waitedNs);
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Frame %d waited %.1f ms for the previous pass's exit work", frameNo,
          static_cast<double>(waitedNs) / 1e6);
  }
  // The exit frame cleared the shield's signal once it was measured; the points since stay.
  const std::int32_t measuredThrough = shieldPointsMeasuredThrough.exchange(-1);
  // The exchange leaves -1, meaning nothing to trim, so one measured pass is trimmed once.
  // upper_bound includes the measured key itself: with 120 measured and points at 118, 120 and
  // 121, the first two go and 121 stays for the next pass.
  if (measuredThrough >= 0) {
    std::map<std::int32_t, HeightMeterPoint>& points = shieldController->getHeightSignal().points;
    points.erase(points.begin(), points.upper_bound(measuredThrough));
  }
}

// The part of the exit that needs the state of the exit frame. Returns 1 when the PassExit is
// filled and finishExit must follow, 0 when the pass ended here because recognition is off, and a
// negative status on failure. On failure the vehicle listeners have already had their phantom
// result, so the caller must not emit another.
int Rovadezazada::closePassForExit(PassExit& exit) {
  passEnterEmitted = false;
  passEventSource.emitExit();
  passEndNs = now();
  lastExitFrameNo = frameNo;
  // Read and cleared in one step before anything can fail, so an announced enter is answered by
  // one exit and the flag cannot leak into the next pass.
  const bool enterEmitted = std::exchange(vehicleEnterEmitted, false);
  // The wheel module is closed on this path too, since doProcessEnter opens it whether recognition
  // is on or not.
  if (!recognitionEnabled) {
    wheelModule.closePass();
    // Recognition went off during the pass: the listeners that heard its enter still get its end.
    if (enterEmitted) {
      std::optional<diranalyzer::DirectionAnalyzerInfo> dirInfo;
      // The direction details are dropped here because nothing is classified; only the directions
      // copied into the vehicle reach the listeners.
      vehicleEventSource.emitVehicleExit(buildExitVehicle(dirInfo));
      vehicleEventSource.emitPhantomVehicle(Vehicle());
    }
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Pass detected, but recognition is disabled");
    return 0;
  }

  // Built and emitted ahead of the recovery and the replay, so the listeners learn of the exit
  // without waiting for them.
  exit.exitVehicle = buildExitVehicle(exit.dirInfo);
  vehicleEventSource.emitVehicleExit(exit.exitVehicle);
  // From here on a failed step still gives the vehicle listeners a result for the pass.
  const auto failPass = [this] {
    vehicleEventSource.emitPhantomVehicle(Vehicle());
    return kStatusFailed;
  };
  // Dropped frames and the frames kept before the enter are worked through while the wheel module
  // still has the pass open; closing it first would leave their wheels outside the pass.
  ROVA_GUARDED_CALL_OR(recoverDroppedFrames(), return failPass());
  ROVA_GUARDED_CALL_OR(processPreEnterFrames(), return failPass());
  wheelModule.closePass();
  captureExitInputs(exit);
  // From here on the worker must read these copies. The members move on with the next frames:
  // frameNo grows while finishExit may still be running, and the pass counters are cleared at the
  // next enter.
  exit.frameNo = frameNo;
  exit.relFrameNo = relFrameNo;
  exit.passFrameCount = passFrameCount;
  exit.passDroppedFrames = passDroppedFrames;
  exit.passStartNs = passStartNs;
  exit.passEndNs = passEndNs;
  exit.source = videoSource;
  // The class table's boundary row follows the shield's place as this frame left it.
  classifier.captureExitState();
  return 1;
}

// Turns the closed pass into a result: wheel integration, the bike check, the measurements, then
// classification. It may run on the worker, so it takes the frame numbers and times from exit.
// Each return is preceded by one result for the vehicle listeners, a phantom one when the pass
// fails or is ignored.
int Rovadezazada::finishExit(PassExit& exit) {
  const auto failPass = [this, &exit] {
    emitPhantomResult(exit);
    return kStatusFailed;
  };
  const POutputService output = lookupOutputService(services());
  std::string wheelsName;
  // Without an output service the name stays empty, which affects only the debug line below.
  if (wheelsSerializationEnabled && output) wheelsName = output->saveObject(wheelsJson, "wheels", "");

  wi::WheelIntegratorResult wiResult;
  // The integrator has to know the first and last frame of the pass before it is asked for the
  // result.
  wheelIntegrator.setPassInterval(exit.enterFrameNo, exit.frameNo);
  const PRovadezazadaVisualizer vis = lockVisualizer();
  // A failed integration costs this pass only. The integrator is reset so that its state does not
  // reach the next one, and 0 is returned, so startExit's job records no failure.
  if (const int status = wheelIntegrator.getResult(wiResult); status < 0) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "WheelIntegrator failed: %d; resetting WI and ignoring the pass", status);
    wheelIntegrator.reset();
    if (vis) vis->setLastVehicleIgnored();
    emitPhantomResult(exit);
    return 0;
  }
  if (vis) {
    if (const DizImg* xtImage = wheelIntegrator.getXTImage()) vis->showImage(xtImage, visitems::kXtImg);
  }
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Current pass wheel data: %s, %s, %s", wheelsName.c_str(),
        wiResult.narrativeName.c_str(), wiResult.rawXTImageName.c_str());

  bool bikesFound = false;
  if (bikeDetector) {
    // Bikes are looked for only when at most one wheel was integrated. With two or more the
    // detector is reset instead, as processVehicleFrame has been pushing the frames of this pass
    // into it.
    if (wiResult.wheelCount > 1) {
      bikeDetector->reset();
    } else {
      int ret = 0;
      ROVA_GUARDED_CALL_OR((ret = bikeDetector->detect_bikes()), return failPass());
      // Only 1 means bikes were found. Other non-negative results let the pass go on without them,
      // and the raw value is saved with the detections.
      bikesFound = ret == 1;
      if (bikeObjectsSerializationEnabled) saveBikeDetections(ret, output);
    }
  }

  const std::int64_t processedNs = now();
  // doProcessEnter divides the outside-pass frames by the time since this moment. It waits for the
  // exit work first, so it does not read the value while it is being written here.
  outsidePassStartNs = processedNs;
  // The end time was taken when the exit began, so the worker's own time does not lower the rate:
  // 120 frames in 3'000'000'000 ns give 40 fps.
  const double passFps = exit.passFrameCount / (static_cast<double>(exit.passEndNs - exit.passStartNs) / 1e9);
  const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services());
  if (monitoring) monitoring->setPassFps(passFps);
  MXLOG(mxlog::TRACE, kRovadezazadaLogger,
        "Pass fps=%.3f sec, pass frames=%d, dropped=%d, post-pass processing time=%d ms", passFps,
        exit.passFrameCount, exit.passDroppedFrames,
        static_cast<int>(static_cast<double>(processedNs - exit.passEndNs) / 1e6));

  ExitMeasurements measurements;
  if (measureExit(measurements, wiResult, exit) < 0) return failPass();
  return classifyAndEmit(wiResult, exit, bikesFound, passFps, measurements, output);
}

// Lets code called back during an emit find the inputs of the pass being reported. The pointer is
// per thread, so the frame thread does not see the worker's, and it is null outside emitResult and
// emitPhantomResult.
const Rovadezazada::PassExit*& Rovadezazada::exitBeingEmitted() {
  thread_local const PassExit* exit = nullptr;
  return exit;
}

// The pointer is valid during this call alone; a listener that needs the inputs later has to copy
// them, because the PassExit belongs to the caller.
void Rovadezazada::emitResult(const std::vector<Vehicle>& vehicles, const PassExit& exit) {
  exitBeingEmitted() = &exit;
  vehicleEventSource.emitVehicleResult(vehicles);
  exitBeingEmitted() = nullptr;
}

// A default Vehicle tells the listeners that the pass gave no result, so those that heard its
// enter are not left waiting.
void Rovadezazada::emitPhantomResult(const PassExit& exit) {
  exitBeingEmitted() = &exit;
  vehicleEventSource.emitPhantomVehicle(Vehicle());
  exitBeingEmitted() = nullptr;
}

void Rovadezazada::saveBikeDetections(int detectResult, const POutputService& output) {
  Json::Value objects(Json::arrayValue);
  int appended = 0;
  for (const BikeDetection& detection : bikeDetector->getDetections()) {
    for (const Wheel& wheel : detection.second) {
      // Detections are grouped by frame; here they are flattened and each wheel carries its frame
      // number. Two wheels found on frame 812 become two objects, both with "frame" 812.
      Json::Value object = asJsonValue(wheel);
      object["frame"] = detection.first;
      objects.append(std::move(object));
      if (++appended >= maxBikeObjectsInFile) break;
    }
  }
  Json::Value bikes(Json::objectValue);
  bikes["objects"] = std::move(objects);
  bikes["result"] = detectResult;
  const std::string name = output ? output->saveObject(bikes, "bikes", "") : std::string();
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Current bikes detections: %s", name.c_str());
}

// Classifies the pass and reports it. The order matters: the events are built from the
// classifier's answer, a type override is then applied to the vehicles, and only after that is it
// decided which events go out.
int Rovadezazada::classifyAndEmit(const wi::WheelIntegratorResult& wiResult, const PassExit& exit, bool bikesFound,
                                  double passFps, const ExitMeasurements& m, const POutputService& output) {
  // Set before the call and not read afterwards: the vehicle record carries the speed.
  double speedKMH = 0.0;
  const int result = classifier.pushExitEvent(
      exit.exitFrame ? static_cast<const DizImg*>(*exit.exitFrame) : nullptr, exit.frameNo, exit.relFrameNo,
      wiResult.wheelCount, m.scYTop, m.hmYTop,
      m.tailgaterDetected, m.firstPartTop, m.hmFirstPartTop, m.secondPartTop, m.hmSecondPartTop, wiResult.yWheelsPx,
      m.yShieldFirstAxleTop, m.yHmFirstAxleTop, m.firstAxleFrame, m.scTopFrame, wiResult.speedPxPerFrame,
      wiResult.directionError, wheelIntegrator.getWheelTracks(), &speedKMH, exit.exitVehicle, exit.dirInfo, bikesFound,
      wiResult.axleDistancePx, m.penultimateAxleTop);
  if (result < 0) {
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "Error %d in VehicleClassifier", result);
    emitPhantomResult(exit);
    return kStatusFailed;
  }

  // A working copy: the direction and type overrides below change it and not the classifier's own
  // record.
  Vehicle v = classifier.getLastVehicle();
  v.wiLogicBranch = wiResult.logicBranch;
  v.avgFrameRate = passFps;
  ensureCorrectDirection(v);
  const std::string d = std::to_string(v.frameOut - v.frameIn);
  // Taken once: a character arriving while the vehicles are built cannot split the decision.
  const std::int32_t vtypeOverride = auxControlDecoder->takeVtypeOverride();
  // Zero is an override as well, one that makes the pass ignored; only a negative value means that
  // none was given.
  const bool overridePending = vtypeOverride >= 0;

  std::vector<Vehicle> vehicles;
  // Result 1 is a pass the classifier ignores. A fired induction loop contradicts that, hence the
  // alerts; whether wheel tracks exist decides which of the two is sent.
  if (result == 1) {
    if (v.hasInductionLoop) {
      const bool hasTracks = services().getRootData().get<bool>("vp.wheel-integrator.last-pass-has-tracks", false);
      if (hasTracks) {
        sendCoreAlert(services(), "ReturnedVehicleIgnored",
                      "Possibly returned vehicle: pass ignored, induction loop fired, wheel tracks found (duration=" +
                          d + "f)");
      } else {
        sendCoreAlert(services(), "InductionLoopFiredPassIgnored",
                      "Pass ignored but induction loop fired (duration=" + d + "f)");
      }
    }
    // A type of -1 keeps the event from being sent further down. With an override pending the
    // classifier's values stay, because the override sets the type itself and may still use the
    // wheels.
    if (!overridePending) {
      v.type = v.wheels = -1;
      v.enterDir = v.exitDir = kDirectionUnknown;
    }
    // Even an ignored vehicle goes into the list: the override needs a front element and the
    // listeners need a result.
    vehicles.push_back(v);
  } else {
    if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
      monitoring->setLastPassInductionLoop(exit.inductionLoopActivation);
    }
    if (!v.hasInductionLoop) {
      sendCoreAlert(services(), "PassWithoutInductionLoop", "Registered pass without induction loop (duration=" + d + "f)");
    }
    if (m.scCrossings.size() > 3) {
      MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "v.penultimateHeightM = %.2fm @ %d", v.penultimateHeightM,
            m.scCrossings[m.scCrossings.size() - 2]);
    }
    // The pass is split only when both tailgater types are known; one missing type leaves it a
    // single vehicle. The two halves share all fields of the pass except type and wheels, and both
    // carry the same border frame.
    if (v.tgFirstType == -1 || v.tgSecondType == -1) {
      vehicles.push_back(v);
    } else {
      Vehicle first = v;
      first.type = v.tgFirstType;
      first.wheels = v.tgFirstWheels;
      first.tgBorderFrame = m.tgBorder;
      Vehicle second = v;
      second.type = v.tgSecondType;
      second.wheels = v.tgSecondWheels;
      second.tgBorderFrame = m.tgBorder;
      vehicles.push_back(std::move(first));
      vehicles.push_back(std::move(second));
    }
  }

  Json::Value events(Json::arrayValue);
  for (const Vehicle& vehicle : vehicles) {
    // The bounds are converted on a copy, because the vehicles themselves are converted later,
    // just before sending, and must not be converted twice.
    Vehicle converted = vehicle;
    convertBounds(converted);
    Json::Value event(Json::objectValue);
    event["what"] = "vehicle";
    event["vehicle"] = asJsonValue(converted);
    if (minstopwatchSnapshotPeriod > 0 && vehicleSerialNo % minstopwatchSnapshotPeriod == 0) {
      event["minstopwatch_snapshot"] = output ? output->takeNyrstopwatchSnapshot() : std::string();
    }
    // The snapshot test above uses the number before it is raised: with a period of 50, vehicle
    // 100 gets a snapshot and 101 does not. Ignored vehicles use up numbers too, so the events
    // sent may show gaps.
    event["serial_no"] = vehicleSerialNo++;
    events.append(std::move(event));
  }

  if (overridePending) {
    // Both branches above push at least one vehicle, so front() exists. In a split pass the
    // override touches the first vehicle only.
    Vehicle& back_v = vehicles.front();
    MXLOG(mxlog::INFO, kRovadezazadaLogger, "vtype=%d, w=%d", back_v.type, back_v.wheels);
    back_v.type = vtypeOverride;
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "vtype override to %d by auxControlDecoder", vtypeOverride);
    if (vtypeOverride == 0) {
      back_v.type = back_v.wheels = -1;
      back_v.enterDir = back_v.exitDir = kDirectionUnknown;
    } else if (classifier.getClassifier()) {
      ROVA_WARNED_CALL(classifier.getClassifier()->makeValidSample(back_v.wheels, back_v.heightM, back_v.faHeightM, back_v.type));
    }
    // events and vehicles are filled in the same order, so index 0 is the overridden vehicle. Its
    // "vehicle" entry still shows the classifier's answer.
    events[0]["vehicle-after-override"] = asJsonValue(back_v);
  }

  const PRovadezazadaVisualizer vis = lockVisualizer();
  for (std::size_t i = 0; i < vehicles.size(); ++i) {
    Vehicle& vehicle = vehicles[i];
    // No event is sent for a type below 1, but the vehicle stays in the list that emitResult hands
    // to the listeners.
    if (vehicle.type < 1) {
      if (vis) vis->setLastVehicleIgnored();
      continue;
    }
    convertBounds(vehicle);
    sendEvent(services(), events[static_cast<Json::ArrayIndex>(i)]);
    if (vis) vis->setLastVehicle(vehicle);
  }
  emitResult(vehicles, exit);
  return 0;
}

void Rovadezazada::ensureCorrectDirection(Vehicle& v) {
  const std::int32_t directionOverride = auxControlDecoder->takeDirectionOverride();
  if (directionOverride == kDirectionOverrideNone) return;
  // The sign of the speed carries the direction. A forward override leaves 12 km/h alone, while
  // -12 or 0 becomes 1.0, a value that stands for the direction and is no measurement. Backward
  // mirrors this with -1.0.
  if (directionOverride == kDirectionOverrideForward && v.speedKMH <= 0) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "direction override to FORWARD by auxControlDecoder");
    v.speedKMH = v.speedPxPerFrame = 1.0;
  } else if (directionOverride == kDirectionOverrideBackward && v.speedKMH >= 0) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "direction override to BACKWARD by auxControlDecoder");
    v.speedKMH = v.speedPxPerFrame = -1.0;
  }
  const std::int32_t c = v.enterDir;
  const std::int32_t e = v.exitDir;
  // Backward at one end is enough if the other end is unknown; a pass that is backward at one end
  // and forward at the other is not inverse but gets "incomplete_pass" below.
  const bool inverse = (c == kDirectionUnknown && e == kDirectionBackward) ||
                       (c == kDirectionBackward && e == kDirectionUnknown) ||
                       (c == kDirectionBackward && e == kDirectionBackward);
  setLabel(v.labels, "inverse_direction", inverse);
  setLabel(v.labels, "incomplete_pass", c != kDirectionUnknown && e != kDirectionUnknown && c != e);
  // The cast turns a negative branch into a very large number, so it is labelled like branches
  // from 2 up; 0 and 1 are not.
  setLabel(v.labels, "wi_alt_branch", static_cast<std::uint32_t>(v.wiLogicBranch) > 1);
}

// Moves the bounds from the corrected frame to the raw one and keeps the corrected positions in
// the unchanged fields. Call it once per vehicle: a second call would overwrite those with raw
// positions and convert again.
void Rovadezazada::convertBounds(Vehicle& v) const {
  v.unchangedTopBound = v.topBound;
  v.unchangedTrueTopBound = v.trueTopBound;
  v.unchangedBottomBound = v.bottomBound;
  v.unchangedFaTopBound = v.faTopBound;
  for (std::optional<Vehicle::Point>* bound : {&v.topBound, &v.faTopBound, &v.trueTopBound, &v.bottomBound}) {
    if (!*bound) continue;
    Vehicle::Point original;
    // The result goes into a separate point, so a failed conversion cannot leave a bound half
    // changed.
    const int status = normalizer.correctedToOriginal((*bound)->x, (*bound)->y, original.x, original.y);
    if (status < 0) {
      MXLOG(mxlog::WARNING, kRovadezazadaLogger, "Bound (%d, %d) has no raw-frame position (%d); kept as it is",
            (*bound)->x, (*bound)->y, status);
      continue;
    }
    **bound = original;
  }
}

}  // namespace tro
