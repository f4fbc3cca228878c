// The measurement sequence of a pass exit: axle crossings, tops of the two height signals, the
// tailgater border and the pass snapshots.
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

int Rovadezazada::takePassSnapshots(const std::vector<int>& crossings) {
  if (crossings.empty()) return 0;
  const PFrameBuffer frameBuffer = lookupFrameBuffer(services());
  if (!frameBuffer) return 0;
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
    if (const tbf::PFramePart frame = frameBuffer->findFrame(snapshotFrameNo)) logImage(services(), frame, "pass-frame", "");
  }
  return 0;
}

int Rovadezazada::measureExit(ExitMeasurements& m, const wi::WheelIntegratorResult& wiResult) {
  HeightMeterSignal& shieldSignal = shieldController->getHeightSignal();
  shieldSignal.medianFilterYTop(heightSignalFilterWind);
  wheelIntersectFrames = wheelIntegrator.findFirstWheelFrameWithX(shieldSignal.zoneCenterX);
  m.scCrossings = wheelIntersectFrames;
  const AxleCrossing scFirstAxle = findFirstAxleWheelTrackIntersection(shieldSignal, wheelIntersectFrames, kShieldSource);
  const AxleCrossing scPenultimate =
      findPenultimateAxleWheelTrackIntersection(shieldSignal, wheelIntersectFrames, kShieldSource);
  m.penultimateAxleTop = scPenultimate.second.yTop;

  passdetector::ShieldActivations activations = passDetectorAssembly->getShieldActivations();
  mergeShieldActivations(activations, shieldActivatonsMergeBorder);
  const TailgaterVerdict tailgater = judgeTailgater(activations, wheelIntersectFrames, frameNo,
                                                    tailgaterDetectionEnabled, isPostAxis, tailgaterSumMinWheelCount);
  m.tgBorder = tailgater.border;
  m.tailgaterDetected = tailgater.detected;

  if (wheelIntersectFrames.empty()) MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "No wheel intersection found");
  for (std::size_t i = 0; i < wheelIntersectFrames.size(); ++i) {
    MXLOG(mxlog::DEBUG, kRovadezazadaLogger, "wheel intersection #%d: %d", static_cast<int>(i + 1),
          wheelIntersectFrames[i]);
  }
  ROVA_GUARDED_CALL(takePassSnapshots(wheelIntersectFrames));

  if (saveHeightMeterProfile && heightMeter) {
    if (const tbf::PImage image = heightMeter->getTailDiffImg()) logImage(services(), image, "height-meter-profile", "");
  }

  const HeightMeterSignal noProfile;
  const HeightMeterSignal& profile = heightMeter ? heightMeter->getProfile() : noProfile;
  const int enterFrameNo = classifier.getEnterFrameNo();
  m.hmYTop = profile.getLast().yTop;
  if (!profile.points.empty()) {
    m.hmFirstPartTop = minimumTop(profile, enterFrameNo, m.tgBorder).top;
    m.hmSecondPartTop = minimumTop(profile, m.tgBorder, frameNo - 1).top;
  }

  wheelIntersectFrames = wheelIntegrator.findFirstWheelFrameWithX(profile.zoneCenterX);
  const AxleCrossing hmFirstAxle = findFirstAxleWheelTrackIntersection(profile, wheelIntersectFrames, kHeightMeterSource);
  logAxle(hmFirstAxle, "HM");
  logAxle(scFirstAxle, "SC");

  const mxprops::PTree::Ref& data = services().getMyData();
  const RangeTop scWhole = minimumTop(shieldSignal, enterFrameNo, frameNo);
  bool scOver = true;
  bool over2 = true;
  if (!shieldSignal.points.empty()) {
    m.scYTop = scWhole.top;
    m.scTopFrame = scWhole.frame;
    scOver = scWhole.over;
    m.firstPartTop = minimumTop(shieldSignal, enterFrameNo, m.tgBorder - 1).top;
    const RangeTop second = minimumTop(shieldSignal, m.tgBorder, frameNo);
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

  shieldSignal.points.clear();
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
