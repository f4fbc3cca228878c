// Pass enter, the frames of a pass, the frames outside one and the replay of the frames kept
// before the enter.
#include <string>

#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rovadezazada/json-forms.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "stopwatch/dizstopwatch.h"

extern DizStopwatch gsw_Rovadezazada_wheels_json;

namespace tro {

int Rovadezazada::doProcessEnter() {
  // The previous pass's exit work owns the wheel integrator, classification and the bike detector
  // until it ends; its result goes out before this pass's enter.
  waitForExitWork();
  const double fps = outsidePassFrameCount / (static_cast<double>(now() - outsidePassStartNs) / 1e9);
  MXLOG(mxlog::TRACE, kRovadezazadaLogger, "outside-pass fps=%.3f, dropped=%d", fps, outsidePassDroppedFrames);
  outsidePassFrameCount = 0;
  outsidePassDroppedFrames = 0;

  Json::Value stats(Json::objectValue);
  stats["what"] = "outside_pass_stats";
  stats["frame_no"] = frameNo;
  stats["fps_stats"] = asJsonValue(fpsStatsCollector.closeInterval());
  sendEvent(services(), stats);

  wheelsJson = Json::Value(Json::arrayValue);
  wheelsJsonFrameCount = 0;
  passEnterEmitted = true;
  passEventSource.emitEnter();
  wheelModule.openPass();
  // Nothing detected ahead outlives the pass it was detected for, however that pass ended.
  wheelModule.dropAhead();
  keptFramesDetectedAhead = 0;
  if (recognitionEnabled) {
    // Set first: a listener that throws leaves the others waiting for this pass's exit all the same.
    vehicleEnterEmitted = true;
    vehicleEventSource.emitVehicleEnter(passUuid);
  }

  Json::Value preEnterSnapshot(Json::objectValue);
  if (const PFrameBuffer frameBuffer = lookupFrameBuffer(services())) {
    const int snapshotFrameNo = frameNo - preEnterSnapshotMargin;
    if (const tbf::PFramePart frame = frameBuffer->findFrame(snapshotFrameNo)) {
      MXLOG(mxlog::TRACE, kRovadezazadaLogger, "Saving pre-enter snapshot for frame %d", snapshotFrameNo);
      preEnterSnapshot["frame_no"] = snapshotFrameNo;
      preEnterSnapshot["img"] = logImage(services(), frame, "pass-frame", "");
    } else {
      MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "Unable to look up pre-enter snapshot for frame %d", snapshotFrameNo);
    }
  }

  Json::Value enter(Json::objectValue);
  enter["what"] = "vehicle_enter";
  enter["frame_no"] = frameNo;
  enter["outside_fps"] = asJsonValue(fps);
  if (minstopwatchSnapshotPeriod > 0 && vehicleSerialNo % minstopwatchSnapshotPeriod == 0) {
    const POutputService output = lookupOutputService(services());
    enter["minstopwatch_snapshot"] = output ? output->takeNyrstopwatchSnapshot() : std::string();
  }
  enterFrameSnapshotPath = currentFrame ? logImage(services(), currentFrame, "pass-frame", "") : std::string();
  enter["frame_snapshot"] = enterFrameSnapshotPath;
  enter["pre_enter_snapshot"] = preEnterSnapshot;
  sendEvent(services(), enter);

  if (saveHeightMeterEnterState && heightMeter) {
    if (const tbf::PImage image = heightMeter->getEnterSignal()) logImage(services(), image, "height-meter-enter-state", "");
  }
  if (saveLinkCzDebugInfo) {
    const tbf::PImage background = passDetectorAssembly->getLinkBgValue();
    const tbf::PImage zoneFrame = passDetectorAssembly->getLinkCZFrame();
    const tbf::PImage cleanEdges = passDetectorAssembly->getLinkCleanEdges();
    if (background && zoneFrame && cleanEdges) {
      logImage(services(), background, "link-CZ-backround-value.tif", "");
      logImage(services(), zoneFrame, "link-CZ-frame-value.tif", "");
      logImage(services(), cleanEdges, "link-CZ-clean-edges.tif", "");
    }
  }

  passFrameCount = 0;
  passDroppedFrames = 0;
  passStartNs = now();
  wheelIntegrator.reset();
  ROVA_GUARDED_CALL(classifier.pushEnterEvent(normalizer.getBrightDistortCorrectedFrame(), frameNo, relFrameNo));
  return 0;
}

int Rovadezazada::processVehicleFrame(VPControl vpc) {
  waitForExitWork();
  ++passFrameCount;
  if (!recognitionEnabled) return 0;
  const tbf::PFramePart foregroundIndicator =
      backgroundModeler ? backgroundModeler->getForegroundIndicator() : tbf::PFramePart();
  ROVA_GUARDED_CALL(wheelModule.pushFrame(normalizer.getBrightDistortCorrectedFrame(), frameNo, foregroundIndicator));
  if (wheelsSerializationEnabled) {
    DizStopwatchControl timing(gsw_Rovadezazada_wheels_json);
    Json::Value record = wheelRecord(frameNo, false);
    if (const PRovadezazadaVisualizer vis = lockVisualizer()) vis->update(visitems::kWheels, record["wheels"]);
    appendWheelRecord(std::move(record), false);
  }
  ROVA_GUARDED_CALL(wheelIntegrator.pushWheels(wheelModule.getWheels(), frameNo));
  if (bikeDetector) {
    ROVA_GUARDED_CALL(bikeDetector->push_frame(normalizer.getBrightDistortCorrectedPFrame()));
  }
  ROVA_GUARDED_CALL(cameraController->adjustOnWheels(wheelModule.getWheels(), normalizer.getCorrectedFrame()));
  if (dirAnalyzer) {
    ROVA_GUARDED_CALL(dirAnalyzer->pushFrame(normalizer.getBrightDistortCorrectedFrame(), wheelModule.getWheels(), vpc, !shieldController->isDefinitelyVisible()));
    passDetectorAssembly->setDirAnalyzerPassBreak(dirAnalyzer->passInterrupted(), frameNo);
  }
  if (const PRovadezazadaVisualizer vis = lockVisualizer(); vis && firstFrameProcessed && !visualizerZonesInitialised) {
    initVisualizerZones(vis);
    visualizerZonesInitialised = true;
  }
  detectKeptFrameAhead();
  return 0;
}

void Rovadezazada::detectKeptFrameAhead() {
  // The exit replays the kept frames in full; all their detection on that one frame would hold the
  // camera up, and it depends on no other frame, so it is spread over the pass's first frames.
  if (keptFramesDetectedAhead >= prePassFrameStash.size()) return;
  // A failure here is not the pass's: the replay detects that frame itself and reports it.
  (void)wheelModule.detectAhead(prePassFrameStash[keptFramesDetectedAhead++]);
}

int Rovadezazada::processEmptyFrame() {
  ++outsidePassFrameCount;
  if (prePassFrameStashSize <= 0) return 0;
  const tbf::PFramePart frame = normalizer.getBrightDistortCorrectedPFrame();
  if (!frame) return 0;
  if (!prePassFrameStash.empty() && frame->getFrameNo() < prePassFrameStash.back()->getFrameNo() + prePassFrameStashStep) {
    return 0;
  }
  while (prePassFrameStash.size() >= static_cast<std::size_t>(prePassFrameStashSize)) prePassFrameStash.pop_front();
  prePassFrameStash.push_back(frame);
  return 0;
}

int Rovadezazada::processPreEnterFrames() {
  int result = 0;
  for (const tbf::PFramePart& frame : prePassFrameStash) {
    result = recoverFrame(frame);
    if (result < 0) break;
  }
  prePassFrameStash.clear();
  keptFramesDetectedAhead = 0;
  return result;
}

}  // namespace tro
