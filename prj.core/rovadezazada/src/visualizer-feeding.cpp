// What the debug visualizer is given: the static zones once per visualizer, the per-frame values
// and the frame itself, whose answer can stop the run.
#include <string>

#include "rerazud-services/subsystem-status.h"
#include "rovadezazada/json-forms.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "rovadezazadavis/visualizer-item-names.h"

namespace tro {

namespace {

// Turns pipeline state into JSON items for the debug visualizer and hands its answer to a frame
// back to the caller. The pipeline does not keep the visualizer alive: each user locks the stored
// pointer first and does nothing when it is gone. visualizeFrame sends the mode and time, then
// feedVisualizer sends the measurements and the frame, whose status decides the result.
Json::Value rectJson(const ruvo::TRect<int>& rect) {
  Json::Value value(Json::objectValue);
  value["x"] = rect.x;
  value["y"] = rect.y;
  value["w"] = rect.width;
  value["h"] = rect.height;
  return value;
}

// A signal without points gives y 0, as there is no last point to read.
Json::Value columnTop(int x, const HeightMeterSignal& signal) {
  Json::Value value(Json::objectValue);
  value["x"] = x;
  value["y"] = signal.points.empty() ? 0 : signal.getLast().yTop;
  return value;
}

}  // namespace

// The mutex is held only for the lock; the returned pointer keeps the visualizer alive while the
// caller uses it.
PRovadezazadaVisualizer Rovadezazada::lockVisualizer() const {
  const std::lock_guard<std::mutex> lock(visualizerMutex);
  return visualizer.lock();
}

void Rovadezazada::setVisualizer(const PRovadezazadaVisualizer& newVisualizer) {
  const PRovadezazadaVisualizer previous = lockVisualizer();
  if (previous) previous->setTROVP(nullptr);
  // A previous visualizer that has expired counts as a change too, so the zones are marked as not
  // yet sent.
  if (!previous || previous != newVisualizer) visualizerZonesInitialised = false;
  // Taken only after lockVisualizer has released the same mutex, which is not recursive: locking
  // it earlier would deadlock.
  const std::lock_guard<std::mutex> lock(visualizerMutex);
  visualizer = newVisualizer;
}

void Rovadezazada::initVisualizerZones(const PRovadezazadaVisualizer& vis) {
  for (const ruvo::TRect<int>& zone : wheelModule.getZones()) vis->update(visitems::kWheelsRoi, rectJson(zone));
  const std::vector<ruvo::TRect<int>>& corrZones = passDetectorAssembly->getCorrZones();
  // The order of the zones carries their meaning: first horizontal, second vertical. Further ones
  // are not shown.
  if (!corrZones.empty()) vis->update(visitems::kHorPassRoi, rectJson(corrZones[0]));
  if (corrZones.size() >= 2) vis->update(visitems::kVerPassRoi, rectJson(corrZones[1]));
  vis->update(visitems::kShieldRoi, rectJson(shieldController->getShieldRect()));
  vis->update(visitems::kLinkRoi, rectJson(passDetectorAssembly->getLinkRoi()));
}

int Rovadezazada::feedVisualizer(const PRovadezazadaVisualizer& vis) {
  const HeightMeterSignal noProfile;
  const HeightMeterSignal& profile = heightMeter ? heightMeter->getProfile() : noProfile;
  vis->update(visitems::kYTop, columnTop(profile.zoneCenterX, profile));
  vis->update(visitems::kShieldFeatures, asJsonValue(shieldController->getCellsGeometry()));
  const int ret = vis->pushWheelCameraFrame(normalizer.getBrightDistortCorrectedPFrame());
  if (ret < 0) {
    // Disabled and stopped are expected answers, so they go back without an error line.
    if (ret != kStatusDisabled && ret != kStatusStopped) {
      MXLOG(mxlog::ERROR, kRovadezazadaLogger, "Unknown error (%d) in visualizer->pushWheelCameraFrame", ret);
    }
    return ret;
  }
  if (backgroundModeler) vis->pushBgMask(backgroundModeler->getForegroundIndicator());
  return 0;
}

void Rovadezazada::visualizeShieldPoint() {
  const PRovadezazadaVisualizer vis = lockVisualizer();
  if (!vis) return;
  vis->update(visitems::kYTopShield, columnTop(shieldController->getShieldCenterX(), shieldController->getHeightSignal()));
}

int Rovadezazada::visualizeFrame() {
  const PRovadezazadaVisualizer vis = lockVisualizer();
  if (!vis) return 0;
  vis->update(visitems::kSetupMode, Json::Value(setupMode ? "SETUP" : ""));
  vis->pushFrameTimeSeries(frameNo, static_cast<double>(now() - startTimeNs) / 1e9);
  const int visRet = feedVisualizer(vis);
  // Has to precede the guarded call, which would log a negative stop answer as critical and
  // replace it with -4, hiding it from the caller.
  if (visRet == kStatusDisabled || visRet == kStatusStopped) return visRet;
  ROVA_GUARDED_CALL(visRet);
  return 0;
}

}  // namespace tro
