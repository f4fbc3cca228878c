// Pass exit: the exit events, the wheel work of the pass, classification and the vehicle result.
#include <cmath>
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

void setLabel(std::set<std::string>& labels, const char* label, bool present) {
  if (present) {
    labels.insert(label);
  } else {
    labels.erase(label);
  }
}

}  // namespace

DizVehicle Rovadezazada::buildExitVehicle(std::optional<diranalyzer::DirectionAnalyzerInfo>& dirInfo) const {
  DizVehicle vehicle;
  vehicle.uuid = passUuid;
  const passdetector::PassDetectorInfo passInfo = passDetectorAssembly->getPassInfo();
  vehicle.hasShield = passInfo.hasShield.value_or(false);
  vehicle.hasInductionLoop = passInfo.hasInductionLoop.value_or(false);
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

int Rovadezazada::doProcessExit() {
  passEnterEmitted = false;
  passEventSource.emitExit();
  passEndNs = now();
  lastExitFrameNo = frameNo;
  const bool enterEmitted = std::exchange(vehicleEnterEmitted, false);
  std::optional<diranalyzer::DirectionAnalyzerInfo> dirInfo;
  if (!recognitionEnabled) {
    wheelModule.closePass();
    // Recognition went off during the pass: the listeners that heard its enter still get its end.
    if (enterEmitted) {
      vehicleEventSource.emitVehicleExit(buildExitVehicle(dirInfo));
      vehicleEventSource.emitPhantomVehicle(Vehicle());
    }
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Pass detected, but recognition is disabled");
    return 0;
  }

  const DizVehicle exitVehicle = buildExitVehicle(dirInfo);
  vehicleEventSource.emitVehicleExit(exitVehicle);
  // From here on a failed step still gives the vehicle listeners a result for the pass.
  const auto failPass = [this] {
    vehicleEventSource.emitPhantomVehicle(Vehicle());
    return kStatusFailed;
  };
  ROVA_GUARDED_CALL_OR(recoverDroppedFrames(), return failPass());
  ROVA_GUARDED_CALL_OR(processPreEnterFrames(), return failPass());
  wheelModule.closePass();

  const POutputService output = lookupOutputService(services());
  std::string wheelsName;
  if (wheelsSerializationEnabled && output) wheelsName = output->saveObject(wheelsJson, "wheels", "");

  wi::WheelIntegratorResult wiResult;
  wheelIntegrator.setPassInterval(classifier.getEnterFrameNo(), frameNo);
  const PRovadezazadaVisualizer vis = lockVisualizer();
  if (const int status = wheelIntegrator.getResult(wiResult); status < 0) {
    MXLOG(mxlog::ERROR, kRovadezazadaLogger, "WheelIntegrator failed: %d; resetting WI and ignoring the pass", status);
    wheelIntegrator.reset();
    if (vis) vis->setLastVehicleIgnored();
    vehicleEventSource.emitPhantomVehicle(Vehicle());
    return 0;
  }
  if (vis) {
    if (const DizImg* xtImage = wheelIntegrator.getXTImage()) vis->showImage(xtImage, visitems::kXtImg);
  }
  MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Current pass wheel data: %s, %s, %s", wheelsName.c_str(),
        wiResult.narrativeName.c_str(), wiResult.rawXTImageName.c_str());

  bool bikesFound = false;
  if (bikeDetector) {
    if (wiResult.wheelCount > 1) {
      bikeDetector->reset();
    } else {
      int ret = 0;
      ROVA_GUARDED_CALL_OR((ret = bikeDetector->detect_bikes()), return failPass());
      bikesFound = ret == 1;
      if (bikeObjectsSerializationEnabled) saveBikeDetections(ret, output);
    }
  }

  const std::int64_t processedNs = now();
  outsidePassStartNs = processedNs;
  const double passFps = passFrameCount / (static_cast<double>(passEndNs - passStartNs) / 1e9);
  const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services());
  if (monitoring) monitoring->setPassFps(passFps);
  MXLOG(mxlog::TRACE, kRovadezazadaLogger,
        "Pass fps=%.3f sec, pass frames=%d, dropped=%d, post-pass processing time=%d ms", passFps, passFrameCount,
        passDroppedFrames, static_cast<int>(static_cast<double>(processedNs - passEndNs) / 1e6));

  ExitMeasurements measurements;
  if (measureExit(measurements, wiResult) < 0) return failPass();
  return classifyAndEmit(wiResult, exitVehicle, dirInfo, bikesFound, passFps, measurements, output);
}

void Rovadezazada::saveBikeDetections(int detectResult, const POutputService& output) {
  Json::Value objects(Json::arrayValue);
  int appended = 0;
  for (const BikeDetection& detection : bikeDetector->getDetections()) {
    for (const Wheel& wheel : detection.second) {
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

int Rovadezazada::classifyAndEmit(const wi::WheelIntegratorResult& wiResult, const DizVehicle& exitVehicle,
                                  const std::optional<diranalyzer::DirectionAnalyzerInfo>& dirInfo, bool bikesFound,
                                  double passFps, const ExitMeasurements& m, const POutputService& output) {
  // Set before the call and not read afterwards: the vehicle record carries the speed.
  double speedKMH = 0.0;
  const int result = classifier.pushExitEvent(
      normalizer.getBrightDistortCorrectedFrame(), frameNo, relFrameNo, wiResult.wheelCount, m.scYTop, m.hmYTop,
      m.tailgaterDetected, m.firstPartTop, m.hmFirstPartTop, m.secondPartTop, m.hmSecondPartTop, wiResult.yWheelsPx,
      m.yShieldFirstAxleTop, m.yHmFirstAxleTop, m.firstAxleFrame, m.scTopFrame, wiResult.speedPxPerFrame,
      wiResult.directionError, wheelIntegrator.getWheelTracks(), &speedKMH, exitVehicle, dirInfo, bikesFound,
      wiResult.axleDistancePx, m.penultimateAxleTop);
  if (result < 0) {
    MXLOG(mxlog::CRITICAL, kRovadezazadaLogger, "Error %d in VehicleClassifier", result);
    vehicleEventSource.emitPhantomVehicle(Vehicle());
    return kStatusFailed;
  }

  Vehicle v = classifier.getLastVehicle();
  v.wiLogicBranch = wiResult.logicBranch;
  v.avgFrameRate = passFps;
  ensureCorrectDirection(v);
  const std::string d = std::to_string(v.frameOut - v.frameIn);
  // Taken once: a character arriving while the vehicles are built cannot split the decision.
  const std::int32_t vtypeOverride = auxControlDecoder->takeVtypeOverride();
  const bool overridePending = vtypeOverride >= 0;

  std::vector<Vehicle> vehicles;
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
    if (!overridePending) {
      v.type = v.wheels = -1;
      v.enterDir = v.exitDir = kDirectionUnknown;
    }
    vehicles.push_back(v);
  } else {
    if (const PCoreMonitoringService monitoring = lookupCoreMonitoringService(services())) {
      monitoring->setLastPassInductionLoop(passDetectorAssembly->getPassInfo().inductionLoopActivation);
    }
    if (!v.hasInductionLoop) {
      sendCoreAlert(services(), "PassWithoutInductionLoop", "Registered pass without induction loop (duration=" + d + "f)");
    }
    if (m.scCrossings.size() > 3) {
      MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "v.penultimateHeightM = %.2fm @ %d", v.penultimateHeightM,
            m.scCrossings[m.scCrossings.size() - 2]);
    }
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
    Vehicle converted = vehicle;
    convertBounds(converted);
    Json::Value event(Json::objectValue);
    event["what"] = "vehicle";
    event["vehicle"] = asJsonValue(converted);
    if (minstopwatchSnapshotPeriod > 0 && vehicleSerialNo % minstopwatchSnapshotPeriod == 0) {
      event["minstopwatch_snapshot"] = output ? output->takeNyrstopwatchSnapshot() : std::string();
    }
    event["serial_no"] = vehicleSerialNo++;
    events.append(std::move(event));
  }

  if (overridePending) {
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
    events[0]["vehicle-after-override"] = asJsonValue(back_v);
  }

  const PRovadezazadaVisualizer vis = lockVisualizer();
  for (std::size_t i = 0; i < vehicles.size(); ++i) {
    Vehicle& vehicle = vehicles[i];
    if (vehicle.type < 1) {
      if (vis) vis->setLastVehicleIgnored();
      continue;
    }
    convertBounds(vehicle);
    sendEvent(services(), events[static_cast<Json::ArrayIndex>(i)]);
    if (vis) vis->setLastVehicle(vehicle);
  }
  vehicleEventSource.emitVehicleResult(vehicles);
  return 0;
}

void Rovadezazada::ensureCorrectDirection(Vehicle& v) {
  const std::int32_t directionOverride = auxControlDecoder->takeDirectionOverride();
  if (directionOverride == kDirectionOverrideNone) return;
  if (directionOverride == kDirectionOverrideForward && v.speedKMH <= 0) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "direction override to FORWARD by auxControlDecoder");
    v.speedKMH = v.speedPxPerFrame = 1.0;
  } else if (directionOverride == kDirectionOverrideBackward && v.speedKMH >= 0) {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "direction override to BACKWARD by auxControlDecoder");
    v.speedKMH = v.speedPxPerFrame = -1.0;
  }
  const std::int32_t c = v.enterDir;
  const std::int32_t e = v.exitDir;
  const bool inverse = (c == kDirectionUnknown && e == kDirectionBackward) ||
                       (c == kDirectionBackward && e == kDirectionUnknown) ||
                       (c == kDirectionBackward && e == kDirectionBackward);
  setLabel(v.labels, "inverse_direction", inverse);
  setLabel(v.labels, "incomplete_pass", c != kDirectionUnknown && e != kDirectionUnknown && c != e);
  setLabel(v.labels, "wi_alt_branch", static_cast<std::uint32_t>(v.wiLogicBranch) > 1);
}

void Rovadezazada::convertBounds(Vehicle& v) const {
  v.unchangedTopBound = v.topBound;
  v.unchangedTrueTopBound = v.trueTopBound;
  v.unchangedBottomBound = v.bottomBound;
  v.unchangedFaTopBound = v.faTopBound;
  for (std::optional<Vehicle::Point>* bound : {&v.topBound, &v.faTopBound, &v.trueTopBound, &v.bottomBound}) {
    if (!*bound) continue;
    Vehicle::Point original;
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
