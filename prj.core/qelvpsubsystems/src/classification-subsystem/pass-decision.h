// The steps of processPass, each on what the steps before it decided, so that each can be
// checked alone. They log under the subsystem's logger and send their alerts through the sink
// they are handed; none touches the subsystem.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "classifier/ivehicle-classifier.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "qelvpsubsystems/classification-subsystem.h"
#include "qelvpsubsystems/wheels-by-length-corrector.h"
#include "rerazud-services/vehicle.h"

namespace classification_internal {

using Pass = ClassificationSubsystem::Pass;

// No class: what the class look-ups answer before they run, and no forced class.
inline constexpr int kNoClass = -1;

// The settings the decision reads.
struct DecisionSettings {
  double minAllowedFaHeight = 0.0;
  std::int32_t minFaHeightDifferencePx = 0;
  bool preferDirectionForward = false;
  bool loopHeuristicEnabled = false;
  bool ignoreWithoutShieldHeuristicEnabled = false;
  bool forceType1OnAxleDeficit = false;
  std::int32_t maxIgnorableFrames = 0;
  std::int32_t maxUnconditionallyIgnorableFrames = 0;
  std::int32_t tailgaterDefaultWheelCount = 0;
  std::int32_t faTopMarginPx = 0;
  double topMarginThresholdM = 0.0;
  WheelsByLengthCorrector* wheelsByLengthCorrector = nullptr;  // none: no length correction
};

// Receives the alerts (name, text) in the order the steps send them.
using AlertSink = std::function<void(const char* name, const std::string& text)>;

// The tops the decision believes: rows and heights of the first axle, the whole vehicle and the
// two vehicles of a tailgater pair.
struct Tops {
  int faPx = -1, topPx = -1, tgFirstPx = -1, tgSecondPx = -1;
  double faHeightM = 0.0, heightM = 0.0, tgFirstHeightM = 0.0, tgSecondHeightM = 0.0;
};

// Where the tops lie against the shield-class boundary: 1 above it, -1 on or below it, 0 without
// a boundary (or a withdrawn first-axle height).
struct LevelSigns {
  int fa = 0, top = 0, tgFirst = 0, tgSecond = 0;
};

struct Directions {
  tro::diranalyzer::Direction enter = tro::diranalyzer::UNKNOWN, exit = tro::diranalyzer::UNKNOWN;
  bool reversive() const { return enter != exit; }
};

// The pixel speed the record carries: the wheel integrator's when it agrees with both ends'
// directions, else 1 or -1 from the enter direction.
struct WheelAgreement {
  bool agrees = true;
  double speedPxPerFrame = 0.0;
};

// Whether the pass is ignored (class 0, no direction) and the class forced on it, if any.
struct Verdict {
  bool ignored = false;
  int forcedClass = kNoClass;
};

// What the class table answers for the pass and, for a tailgater pair, for each vehicle.
struct Classes {
  int type = kNoClass, marginalType = kNoClass;
  bool faTopBoundMarginal = false, topBoundMarginal = false;
  int tgFirstType = kNoClass, tgSecondType = kNoClass;
};

// What the steps have decided so far.
struct PassDecision {
  Tops tops;
  LevelSigns signs;
  Directions directions;
  double speedPxPerFrame = 0.0;
  double speedKMH = 0.0;
  int axleCount = 0;
  bool bike = false;
  Classes classes;
};

// 2. Which sensor's tops to believe (the height meter's without a good shield or where the
// source names it; with the shield overexposed at enter, the lower of the two).
Tops chooseTops(const Pass& p);

// 3. The tops against the boundary row (none when 0 or less).
LevelSigns shieldLevelSigns(int boundary, const Tops& tops);

// 4. Whether the first-axle height may be believed: not from the height meter when low or too
// close to the top row, and not with fewer than two axles.
bool firstAxleHeightPlausible(const Pass& p, const Tops& tops, const DecisionSettings& settings);

// 5. The enter and exit directions: reversive for a pass with tracks but no axles, forward when
// preferred and the wheels go forward, else the direction analyzer's unless the wheels are to be
// trusted, else the wheels'.
Directions decideDirection(const Pass& p, bool preferDirectionForward);

// 6. The wheel integrator's direction against both ends'; a disagreement is an alert. faHeightM
// only goes into the log line.
WheelAgreement agreeWithWheels(const Pass& p, Directions directions, double faHeightM, const AlertSink& alert);

// 7. The speed signed as the pixel speed.
double signedSpeedKMH(double speedKMH, double speedPxPerFrame);

// 8. Forgets the first-axle height and its level.
void withdrawFirstAxleHeight(PassDecision& decision);

// 9. The axle count from the wheel integrator's, repaired in order: the rescue of a pass without
// axles and tracks, the length correction (a failed one answers -4 and decides nothing more), the
// one-axle rule, the no-shield rule and none for a reversive pass. 0 otherwise.
int decideAxleCount(const Pass& p, const DecisionSettings& settings, const AlertSink& alert, PassDecision& decision);

// 10. A bike found with at most two wheels is two axles below the boundary: true then.
bool applyBikeRule(const Pass& p, const AlertSink& alert, PassDecision& decision);

// 11. Ignored and forced class.
Verdict ignoreOrForce(const Pass& p, const PassDecision& decision, const DecisionSettings& settings);

// 12. The class look-ups (the table may be replaced between them: each holds its lock for itself);
// `ignored` only goes into the log line.
Classes lookUpClasses(const tro::IVehicleClassifier& classifier, const Pass& p, const PassDecision& decision,
                      int boundary, const DecisionSettings& settings, bool ignored);
// ... then the verdict on them: the forced class, and for an ignored pass class 0 and no direction.
void applyVerdict(const Verdict& verdict, PassDecision& decision);

// 13. The record's labels: inverse_direction, incomplete_pass, bike.
std::set<std::string> passLabels(Directions directions, bool bike);
// The record of the pass.
tro::Vehicle passRecord(const Pass& p, const PassDecision& decision, std::int32_t tailgaterDefaultWheelCount);

}  // namespace classification_internal
