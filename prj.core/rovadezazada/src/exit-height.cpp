// The measurement sequence of a pass exit: axle crossings, tops of the two height signals, the
// tailgater border and the pass snapshots.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazada/src/pipeline-internal.h"
#include "rovadezazadavis/visualizer-item-names.h"

namespace tro {

namespace {

constexpr const char* kShieldSource = "shield-controller";
constexpr const char* kHeightMeterSource = "height-meter";

// Found: a crossing frame and a top both at least 1.
bool axleFound(const AxleCrossing& axle) { return axle.first >= 1 && axle.second.yTop >= 1; }

// sensor: "HM" or "SC".
void logAxle(const AxleCrossing& axle, const char* sensor) {
  if (axle.first < 0) {
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "firstAxleFrame%s not found", sensor);
  } else {
    MXLOG(mxlog::TRACE, kRovadezazadaLogger, "firstAxleFrame%s=%d, top=%d", sensor, axle.first, axle.second.yTop);
  }
}

}  // namespace

int Rovadezazada::takePassSnapshots(const std::vector<int>& crossings, const PassExit& exit) {
  if (crossings.empty() || !exit.frameBufferFound) return 0;
  const int margin = crossings.size() > 2 ? extendedShapshotModeInterval / 2 : extendedShapshotModeInterval;
  std::set<int> frames;
  for (const int crossing : crossings) {
    frames.insert(crossing);
    if (extendedShapshotModeEnabled) {
      frames.insert(crossing - margin);
      frames.insert(crossing + margin);
    }
  }
  for (const int snapshotFrameNo : frames) {
    const auto held = exit.bufferedFrames.find(snapshotFrameNo);
    if (held != exit.bufferedFrames.end()) logImage(services(), held->second, "pass-frame", "");
  }
  return 0;
}

void Rovadezazada::captureExitInputs(PassExit& exit) {
  exit.enterFrameNo = classifier.getEnterFrameNo();
  exit.exitFrame = normalizer.getBrightDistortCorrectedPFrame();
  exit.inductionLoopActivation = passDetectorAssembly->getPassInfo().inductionLoopActivation;
  exit.shieldActivations = passDetectorAssembly->getShieldActivations();
  exit.shieldSignal = shieldController->getHeightSignal();
  if (heightMeter) {
    exit.heightProfile = heightMeter->getProfile();
    if (saveHeightMeterProfile) exit.tailDiffImage = heightMeter->getTailDiffImg();
  }
  const PFrameBuffer frameBuffer = lookupFrameBuffer(services());
  exit.frameBufferFound = frameBuffer != nullptr;
  if (!frameBuffer) return;
  // The frames a snapshot can ask for: the pass with the frames replayed before its enter, and the
  // snapshot margin on both sides. Held until the snapshots are taken, so that a frame the buffer
  // held at the exit is still found however late the exit work runs.
  const int margin = extendedShapshotModeEnabled ? std::max(extendedShapshotModeInterval, 0) : 0;
  const std::int64_t kept = std::int64_t{std::max(prePassFrameStashSize, 0)} * std::max(prePassFrameStashStep, 1);
  const std::int64_t first = std::int64_t{std::min(exit.enterFrameNo, frameNo)} - kept - margin;
  const std::int64_t last = std::int64_t{frameNo} + margin;
  for (std::int64_t n = std::max<std::int64_t>(first, 0); n <= last; ++n) {
    if (tbf::PFramePart frame = frameBuffer->findFrame(static_cast<int>(n))) {
      exit.bufferedFrames.emplace(static_cast<int>(n), std::move(frame));
    }
  }
}

int Rovadezazada::measureExit(ExitMeasurements& m, const wi::WheelIntegratorResult& wiResult) {
  PassExit exit;
  captureExitInputs(exit);
  exit.frameNo = frameNo;
  const int status = measureExit(m, wiResult, exit);
  if (status >= 0) shieldController->getHeightSignal().points.clear();
  return status;
}

int Rovadezazada::measureExit(ExitMeasurements& m, const wi::WheelIntegratorResult& wiResult, PassExit& exit) {
  const int exitFrameNo = exit.frameNo;
  HeightMeterSignal& shieldSignal = exit.shieldSignal;
  shieldSignal.medianFilterYTop(heightSignalFilterWind);
  wheelIntersectFrames = wheelIntegrator.findFirstWheelFrameWithX(shieldSignal.zoneCenterX);
  m.scCrossings = wheelIntersectFrames;
  const AxleCrossing scFirstAxle = findFirstAxleWheelTrackIntersection(shieldSignal, wheelIntersectFrames, kShieldSource);
  const AxleCrossing scPenultimate =
      findPenultimateAxleWheelTrackIntersection(shieldSignal, wheelIntersectFrames, kShieldSource);
  m.penultimateAxleTop = scPenultimate.second.yTop;

  passdetector::ShieldActivations& activations = exit.shieldActivations;
  mergeShieldActivations(activations, shieldActivatonsMergeBorder);
  const TailgaterVerdict tailgater = judgeTailgater(activations, wheelIntersectFrames, exitFrameNo,
                                                    tailgaterDetectionEnabled, isPostAxis, tailgaterSumMinWheelCount);
  m.tgBorder = tailgater.border;
  m.tailgaterDetected = tailgater.detected;

  if (wheelIntersectFrames.empty()) MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "No wheel intersection found");
  for (std::size_t i = 0; i < wheelIntersectFrames.size(); ++i) {
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "wheel intersection #%d: %d", static_cast<int>(i + 1),
          wheelIntersectFrames[i]);
  }
  ROVA_GUARDED_CALL(takePassSnapshots(wheelIntersectFrames, exit));
  exit.bufferedFrames.clear();

  if (exit.tailDiffImage) logImage(services(), exit.tailDiffImage, "height-meter-profile", "");

  const HeightMeterSignal& profile = exit.heightProfile;
  const int enterFrameNo = exit.enterFrameNo;
  m.hmYTop = profile.getLast().yTop;
  if (!profile.points.empty()) {
    m.hmFirstPartTop = minimumTop(profile, enterFrameNo, m.tgBorder).top;
    m.hmSecondPartTop = minimumTop(profile, m.tgBorder, exitFrameNo - 1).top;
  }

  wheelIntersectFrames = wheelIntegrator.findFirstWheelFrameWithX(profile.zoneCenterX);
  const AxleCrossing hmFirstAxle = findFirstAxleWheelTrackIntersection(profile, wheelIntersectFrames, kHeightMeterSource);
  logAxle(hmFirstAxle, "HM");
  logAxle(scFirstAxle, "SC");

  const mxprops::PTree::Ref& data = services().getMyData();
  const RangeTop scWhole = minimumTop(shieldSignal, enterFrameNo, exitFrameNo);
  bool scOver = true;
  bool over2 = true;
  if (!shieldSignal.points.empty()) {
    m.scYTop = scWhole.top;
    m.scTopFrame = scWhole.frame;
    scOver = scWhole.over;
    m.firstPartTop = minimumTop(shieldSignal, enterFrameNo, m.tgBorder - 1).top;
    const RangeTop second = minimumTop(shieldSignal, m.tgBorder, exitFrameNo);
    m.secondPartTop = second.top;
    over2 = second.over;
  }

  const bool hmFound = axleFound(hmFirstAxle);
  // The shield reads no higher than its top row, and near it a vehicle that hides the whole board
  // can show the cells' contrast at an edge of its own (a van's window ends at the board's top):
  // a bus's 3.2 m first axle came out at 2.0 m, a van's 2.22 m at 1.96 m. So the first axle takes
  // the overall top's rule: in a pass that hid the whole board, a shield's top lower than the
  // height meter's yields to the meter's.
  const bool scBelowMeter = hmFound && (scOver || scFirstAxle.second.yTopOver) &&
                            hmFirstAxle.second.yTop < scFirstAxle.second.yTop;
  const bool scFound = axleFound(scFirstAxle) && !scBelowMeter;
  m.yShieldFirstAxleTop = scFound ? scFirstAxle.second.yTop : hmFound ? hmFirstAxle.second.yTop : -1;
  data.set("y-fa-top-source", std::string(scFound ? kShieldSource : kHeightMeterSource));
  const AxleCrossing* preferred = hmFound ? &hmFirstAxle : scFound ? &scFirstAxle : nullptr;
  m.yHmFirstAxleTop = preferred ? preferred->second.yTop : -1;
  m.firstAxleFrame = preferred ? preferred->first : -1;

  if (m.scYTop < 0 || (scOver && m.scYTop > m.hmYTop)) {
    m.scYTop = m.hmYTop;
    m.firstPartTop = m.hmFirstPartTop;
    data.set("y-top-source", std::string(kHeightMeterSource));
  } else {
    data.set("y-top-source", std::string(kShieldSource));
  }
  if (m.secondPartTop < 0 || (over2 && m.secondPartTop > m.hmSecondPartTop)) {
    m.secondPartTop = m.hmSecondPartTop;
    data.set("y-second-top-source", std::string(kHeightMeterSource));
  } else {
    data.set("y-second-top-source", std::string(kShieldSource));
  }
  MXLOG(mxlog::TRACE, kRovadezazadaLogger, "y-fa-top-source=%s", data.get("y-fa-top-source", "?").c_str());
  MXLOG(mxlog::TRACE, kRovadezazadaLogger, "y-top-source=%s", data.get("y-top-source", "?").c_str());

  // The live signal drops the measured points at the frame thread's next wait, as if cleared now.
  shieldPointsMeasuredThrough = exitFrameNo;
  MXLOG(mxlog::TRACE, kRovadezazadaLogger, "scYTop: %d, hmYTop: %d, yShieldFirstAxleTop: %d yHmFirstAxleTop: %d",
        m.scYTop, m.hmYTop, m.yShieldFirstAxleTop, m.yHmFirstAxleTop);
  if (const PRovadezazadaVisualizer vis = lockVisualizer()) {
    vis->update(visitems::kYTotalTop, Json::Value(m.scYTop));
    vis->update(visitems::kYFaTop, Json::Value(m.yShieldFirstAxleTop));
    vis->update(visitems::kYWheels, Json::Value(wiResult.yWheelsPx));
  }
  return 0;
}

}  // namespace tro
