// processPass: the decision of one assembled pass. In order: the shield-class boundary, which
// sensor's tops to believe, the tops' places against the boundary, the first-axle height's
// checks, the direction, its agreement with the wheel tracks, the signed speed, the axle-count
// repairs, the bike rule, ignore and forced class, the class look-ups, and the new `Vehicle`.
// Disagreements and last-resort rules are reported as core alerts; only a failed length
// correction fails the pass (before any record is written).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <string>

#include "classification-internal.h"
#include "mxlog/mxlog.h"
#include "pass-decision.h"
#include "qelvpsubsystems/classification-subsystem.h"

using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::Direction;
using tro::diranalyzer::FORWARD;
using tro::diranalyzer::UNKNOWN;

namespace classification_internal {

namespace {

constexpr const char* kLastResort = "LastResortHeuristic";
constexpr const char* kMismatch = "AlgorithmResultMismatch";
// Compared exactly with the source names in the pass. Another name selects the shield, provided
// the shield is good.
constexpr const char* kHeightMeter = "height-meter";

// One chosen value: the height meter's when the shield is not good or the source names it, the
// shield's otherwise; with the shield overexposed at enter, the lower top (larger row, smaller
// height) of the two.
struct SourceChoice {
  // Takes precedence over `overexposed`: once the height meter is chosen, the shield's value is
  // not looked at.
  bool heightMeter;
  bool overexposed;
  // Rows grow downwards, so the lower top is the larger row. Overexposed with height-meter row 120
  // and shield row 100 gives 120; without overexposure the same pair gives 100.
  int row(int hmRow, int shieldRow) const {
    if (heightMeter) return hmRow;
    return overexposed ? std::max(hmRow, shieldRow) : shieldRow;
  }
  // Mirrors `row` for metres, where the lower top is the smaller number: 1.9 and 2.1 give 1.9 when
  // overexposed. Row and height are picked by separate comparisons, so the two need not come from
  // the same sensor.
  double height(double hmHeight, double shieldHeight) const {
    if (heightMeter) return hmHeight;
    // std::min would pass a NaN first argument on; a NaN height matches nothing either way.
    return overexposed ? (hmHeight < shieldHeight ? hmHeight : shieldHeight) : shieldHeight;
  }
};

// Anything but FORWARD turns into FORWARD, UNKNOWN included, so the caller rules out UNKNOWN
// first.
Direction oppositeOf(Direction direction) { return direction == FORWARD ? BACKWARD : FORWARD; }

// Where a row stands against the level boundary: above it, below it, or no boundary set.
constexpr int kAboveLevel = 1;
// The rescue, the bike rule and the withdrawal of the first-axle height write -1 and 0 as plain
// numbers, so these values can't change without changing those places too.
constexpr int kBelowLevel = -1;
constexpr int kNoLevel = 0;

// A row exactly on the boundary counts as below it: with boundary 300, row 299 gives 1 and row 300
// gives -1.
int levelSign(int boundary, int row) {
  if (boundary <= 0) return kNoLevel;
  return row < boundary ? kAboveLevel : kBelowLevel;
}

std::string directionsText(Directions directions) {
  return std::string(directionToString(directions.enter)) + ", " + directionToString(directions.exit);
}

// No axles but tracks: the vehicle came and went back. The analyzer's ends fill in what they
// know; a missing end is the opposite of the other.
Directions reversiveDirections(const Pass& p) {
  // Each way out of this function returns two different ends. The later steps recognise the pass
  // by `reversive()`, which is just that inequality, so a new branch must keep it.
  if (!p.directionAnalyzerInfo) return {FORWARD, BACKWARD};
  const Direction enter = p.directionAnalyzerInfo->directions.first.dir;
  const Direction exit = p.directionAnalyzerInfo->directions.second.dir;
  // With the enter end missing, an exit of FORWARD gives (BACKWARD, FORWARD); an exit of BACKWARD
  // or UNKNOWN gives (FORWARD, BACKWARD).
  if (enter == UNKNOWN) {
    if (exit == FORWARD) return {BACKWARD, FORWARD};
    return {FORWARD, exit == UNKNOWN ? BACKWARD : exit};
  }
  // Two known ends that differ are taken as they are. If they are equal, the enter end wins and
  // the exit is turned round: (FORWARD, FORWARD) becomes (FORWARD, BACKWARD).
  if (exit != UNKNOWN && exit != enter) return {enter, exit};
  return {enter, oppositeOf(enter)};
}

// The rescue of a pass without axles and tracks that the shield and the loop saw.
void rescueZeroAxles(const Pass& p, const AlertSink& alert, PassDecision& decision) {
  // The missing tracks separate this case from zero axles with tracks, which `decideDirection` has
  // already made reversive. The -1 written below has to come after `withdrawFirstAxleHeight`,
  // which runs for these passes as well (fewer than two wheels) and would reset it to 0.
  if (decision.axleCount == 0 && !p.wiHasTracks && static_cast<bool>(p.hasShield) &&
      static_cast<bool>(p.hasInductionLoop)) {
    alert(kLastResort, "Zero axles with shield and loop and without tracks is 2 axles and faShieldLevelSign=-1");
    decision.axleCount = 2;
    decision.signs.fa = -1;
  }
}

int correctAxleCountByLength(const Pass& p, const DecisionSettings& settings, const AlertSink& alert,
                             PassDecision& decision) {
  // Returning 0 here means "nothing to correct", not a failure: the count stays as it was and the
  // later rules still run.
  if (decision.directions.reversive() || settings.wheelsByLengthCorrector == nullptr || !p.directionAnalyzerInfo)
    return 0;
  const double passLength = p.directionAnalyzerInfo->passLength;
  // Starts at the current count, so a corrector that leaves it untouched reads as no change and
  // sends no alert.
  int correctedAxleCount = decision.axleCount;
  // A failed call leaves the function here with a negative status, before the count is changed or
  // an alert is sent. `decideAxleCount` hands that status on.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, settings.wheelsByLengthCorrector->correctWheelsCount(
                                          decision.axleCount, passLength,
                                          p.directionAnalyzerInfo->passDirectionInstability, correctedAxleCount));
  if (correctedAxleCount != decision.axleCount) {
    // snprintf cuts a text longer than the buffer (a huge length) at its end.
    char text[256];
    std::snprintf(text, sizeof text, "Corrected axle count from %d to %d by pass length %.2f", decision.axleCount,
                  correctedAxleCount, passLength);
    alert(kMismatch, text);
    decision.axleCount = correctedAxleCount;
  }
  return 0;
}

// The rules that follow the length correction: one detected axle, no shield, reversive motion.
int lastResortAxleCount(const Pass& p, const DecisionSettings& settings, const AlertSink& alert, Directions directions,
                        int axleCount) {
  // Tests the wheel integrator's own count, not the corrected one, so this rule also applies when
  // the length correction has already raised the count.
  if (p.wiWheels == 1) {
    // Without a loop and with the heuristic enabled, the single axle is taken as no vehicle, and a
    // count raised by the length correction is dropped too.
    if (!p.hasInductionLoop && settings.loopHeuristicEnabled) {
      alert(kLastResort, "1 axle without induction loop is 0 axles");
      axleCount = 0;
    } else {
      alert(kLastResort, "1 axle extrapolated to 2 axles");
      // Raises the count to at least two without undoing a larger correction: 1 becomes 2, but a
      // count corrected to 3 stays 3.
      axleCount = std::max(axleCount, 2);
    }
  }
  // Comes after the one-axle rule, so the two axles extrapolated there are cleared again when the
  // shield is missing. The test for nonzero keeps the alert from being sent when nothing changes.
  if (!p.hasShield && settings.ignoreWithoutShieldHeuristicEnabled && axleCount != 0) {
    alert(kLastResort, "Nonzero axles without shield is 0 axles");
    axleCount = 0;
  }
  // Last, so that it overrides the rescue and the extrapolation. The zero does not make the pass
  // ignored by itself, because `ignoreOrForce` exempts reversive passes from its zero-axle rule.
  if (directions.reversive() && axleCount != 0) {
    MXLOG(mxlog::TRACE, kLogger, "Setting axleCount=0 due to reversive motion (was %d)", axleCount);
    axleCount = 0;
  }
  return axleCount;
}

}  // namespace

Tops chooseTops(const Pass& p) {
  const bool goodShield = static_cast<bool>(p.hasGoodShield);
  // Without a good shield the named source no longer matters: each value comes from the height
  // meter.
  auto choice = [&](const std::string& source) {
    return SourceChoice{!goodShield || source == kHeightMeter, p.shieldOverexposedOnEnter};
  };
  const SourceChoice fa = choice(p.yFaTopSource), top = choice(p.yTopSource), second = choice(p.ySecondTopSource);
  Tops tops;
  tops.faPx = fa.row(p.yHmFirstAxleTop, p.yShieldFirstAxleTop);
  tops.topPx = top.row(p.yHmTopPx, p.yShieldTopPx);
  // The first vehicle of a tailgater pair shares the source of the overall top; the second has a
  // source of its own.
  tops.tgFirstPx = top.row(p.yTgFirstHmTopPx, p.yTgFirstShieldTopPx);
  tops.tgSecondPx = second.row(p.yTgSecondHmTopPx, p.yTgSecondShieldTopPx);
  tops.faHeightM = fa.height(p.hmFaHeightM, p.shieldFaHeightM);
  tops.heightM = top.height(p.hmTopHeightM, p.shieldTopHeightM);
  tops.tgFirstHeightM = top.height(p.tgFirstHmHeightM, p.tgFirstShieldHeightM);
  tops.tgSecondHeightM = second.height(p.tgSecondHmHeightM, p.tgSecondShieldHeightM);
  return tops;
}

LevelSigns shieldLevelSigns(int boundary, const Tops& tops) {
  // Positional: the order must match the fields of `LevelSigns` (fa, top, tgFirst, tgSecond).
  return {levelSign(boundary, tops.faPx), levelSign(boundary, tops.topPx), levelSign(boundary, tops.tgFirstPx),
          levelSign(boundary, tops.tgSecondPx)};
}

bool firstAxleHeightPlausible(const Pass& p, const Tops& tops, const DecisionSettings& settings) {
  bool plausible = true;
  // The first axle's top lies lower in the picture than the vehicle's, so the difference of rows
  // is normally positive. With a minimum of 10, rows 210 and 205 differ by 5 and the height is
  // rejected; a difference of exactly 10 passes. The widening keeps the subtraction of two extreme
  // rows from overflowing.
  if (p.yFaTopSource == kHeightMeter &&
      (tops.faHeightM < settings.minAllowedFaHeight ||
       static_cast<long long>(tops.faPx) - tops.topPx < static_cast<long long>(settings.minFaHeightDifferencePx))) {
    MXLOG(mxlog::DEBUG, kLogger,
          "faHeight rejected due to its being derived from height-meter and heuristic deemed it unreliable (was %.3f)",
          tops.faHeightM);
    plausible = false;
  }
  // Checked even when the height is already rejected, so that the log shows both reasons. It uses
  // the detected wheels, since the axle count is not decided until later.
  if (p.wiWheels <= 1) {
    MXLOG(mxlog::DEBUG, kLogger, "faHeight rejected due to %d < 2 axles (was %.3f)", p.wiWheels, tops.faHeightM);
    plausible = false;
  }
  return plausible;
}

Directions decideDirection(const Pass& p, bool preferDirectionForward) {
  Directions directions;
  const bool hasInfo = p.directionAnalyzerInfo.has_value();
  const Direction infoEnter = hasInfo ? p.directionAnalyzerInfo->directions.first.dir : UNKNOWN;
  const Direction infoExit = hasInfo ? p.directionAnalyzerInfo->directions.second.dir : UNKNOWN;
  // Has to be tested first: the branches below could give the same direction for both ends, and
  // the pass would then lose its reversive treatment.
  if (p.wiWheels == 0 && p.wiHasTracks) {
    directions = reversiveDirections(p);
    MXLOG(mxlog::TRACE, kLogger, "Direction: reversive for wiWheelCount == 0 && wiHasTracks");
  } else if (preferDirectionForward && p.wiWheels > 0 && p.wiDirection == FORWARD) {
    directions = {FORWARD, FORWARD};
    MXLOG(mxlog::TRACE, kLogger, "Direction: FORWARD due to preferDirectionForward");
  } else if (hasInfo && (infoEnter != UNKNOWN || infoExit != UNKNOWN) && !p.trustWiDirection) {
    // One known end stands in for the other: (UNKNOWN, BACKWARD) becomes (BACKWARD, BACKWARD), so
    // a missing end does not make the pass look reversive. Two known ends that differ are kept and
    // do make it reversive.
    directions = {infoEnter != UNKNOWN ? infoEnter : infoExit, infoExit != UNKNOWN ? infoExit : infoEnter};
    MXLOG(mxlog::TRACE, kLogger, "Direction: Trusting direction-analyzer");
  } else {
    // Reached either because the wheels are to be trusted or because the analyzer gave nothing at
    // either end; the extra log line tells the two apart.
    if (p.trustWiDirection) MXLOG(mxlog::TRACE, kLogger, "Direction: trusting wi instead of direction-analyzer");
    MXLOG(mxlog::TRACE, kLogger, "Direction: resorting to wiSpeedPxPerFrame=%.3f", p.wiSpeedPxPerFrame);
    directions = {p.wiDirection, p.wiDirection};
  }
  MXLOG(mxlog::TRACE, kLogger, "Direction: Result: %s", directionsText(directions).c_str());
  // Possible only through the last branch, when the wheel integrator's own direction is UNKNOWN.
  // It is logged and the decision goes on with it.
  if (directions.enter == UNKNOWN || directions.exit == UNKNOWN)
    MXLOG(mxlog::ERROR, kLogger, "Direction: should not be UNKNOWN at this point; miracles may occur");
  return directions;
}

WheelAgreement agreeWithWheels(const Pass& p, Directions directions, double faHeightM, const AlertSink& alert) {
  // A single wheel direction can't equal two different ends, so a reversive pass always takes the
  // path below: it sends the alert and loses its first-axle height.
  if (p.wiDirection == directions.enter && p.wiDirection == directions.exit) return {true, p.wiSpeedPxPerFrame};
  alert(kMismatch, std::string("Corrected direction from ") + directionToString(p.wiDirection) + " to (" +
                       directionsText(directions) + ")");
  MXLOG(mxlog::DEBUG, kLogger, "faHeight rejected due to WI direction error (was %.3f)", faHeightM);
  // The size 1 is no measurement, just a carrier for the sign that `signedSpeedKMH` reads. A
  // reversive (FORWARD, BACKWARD) pass gets 1, as the enter end decides.
  return {false, directions.enter == BACKWARD ? -1.0 : 1.0};
}

double signedSpeedKMH(double speedKMH, double speedPxPerFrame) {
  // Flips the speed when the signs differ: 60 with -3.5 gives -60, while -60 with -1 stays -60. A
  // pixel speed of zero leaves the speed unchanged.
  return speedKMH * speedPxPerFrame < 0 ? -speedKMH : speedKMH;
}

// NaN makes each later ordered comparison with the height false, which a 0 would not. The row in
// `tops.faPx` stays. Call this before the axle-count and bike steps, because both may set the sign
// to -1 on purpose.
void withdrawFirstAxleHeight(PassDecision& decision) {
  decision.tops.faHeightM = std::numeric_limits<double>::quiet_NaN();
  decision.signs.fa = 0;
}

// Needs `decision.directions` to be set already, as the length correction and the last rules read
// it. Each step works on the count the previous one left: 0 detected wheels may be rescued to 2,
// then corrected by length, then cleared by the no-shield rule.
int decideAxleCount(const Pass& p, const DecisionSettings& settings, const AlertSink& alert, PassDecision& decision) {
  decision.axleCount = p.wiWheels;
  rescueZeroAxles(p, alert, decision);
  if (const int status = correctAxleCountByLength(p, settings, alert, decision); status < 0) return status;
  decision.axleCount = lastResortAxleCount(p, settings, alert, decision.directions, decision.axleCount);
  return 0;
}

// Runs after the axle-count repairs, so its two axles replace even a zero set by the no-shield or
// reversive rule. Both signs become -1 whether or not a boundary is set. More than two detected
// wheels overrule the bike finding.
bool applyBikeRule(const Pass& p, const AlertSink& alert, PassDecision& decision) {
  if (!p.bikesFound || p.wiWheels > 2) return false;
  alert(kLastResort, "Bike detected");
  MXLOG(mxlog::DEBUG, kLogger, "Bike detected: bikesFound=%d wiWheels=%d", 1, p.wiWheels);
  decision.axleCount = 2;
  decision.signs.fa = -1;
  decision.signs.top = -1;
  return true;
}

Verdict ignoreOrForce(const Pass& p, const PassDecision& decision, const DecisionSettings& settings) {
  const int axleCount = decision.axleCount;
  // A reversive pass also has zero axles as a rule, but it is to be recorded with class 0 rather
  // than dropped, hence the exemption.
  Verdict verdict{axleCount == 0 && !decision.directions.reversive(), kNoClass};
  if (decision.directions.reversive()) {
    MXLOG(mxlog::INFO, kLogger, "Reversive motion, setting vehicleTypeHardOverride=0");
    verdict.forcedClass = 0;
  }
  // Meant for counts that come from a repair and not from detection, such as one wheel
  // extrapolated to two axles. The check against `kNoClass` keeps the class 0 of a reversive pass
  // from being replaced, for example after the bike rule has given it two axles.
  if (axleCount > 0 && p.wiWheels <= 1 && settings.forceType1OnAxleDeficit && verdict.forcedClass == kNoClass) {
    MXLOG(mxlog::DEBUG, kLogger, "Axle deficit (wi=%d, w=%d), setting vehicleTypeHardOverride=1", p.wiWheels,
          axleCount);
    verdict.forcedClass = 1;
  }
  // With limits of 5 and 20 frames, a pass of 5 is ignored whatever its axles, and one of 12 only
  // with zero axles. The second limit matters for reversive passes, since other passes with zero
  // axles are ignored already.
  if (p.passDurationF <= settings.maxUnconditionallyIgnorableFrames) {
    MXLOG(mxlog::INFO, kLogger, "Pass ignored passDurationF=%d <= maxUnconditionallyIgnorableFrames", p.passDurationF);
    verdict.ignored = true;
  } else if (p.passDurationF <= settings.maxIgnorableFrames && axleCount == 0) {
    MXLOG(mxlog::INFO, kLogger, "Pass ignored passDurationF=%d <= maxIgnorableFrames && axleCount == 0",
          p.passDurationF);
    verdict.ignored = true;
  }
  return verdict;
}

Classes lookUpClasses(const tro::IVehicleClassifier& classifier, const Pass& p, const PassDecision& decision,
                      int boundary, const DecisionSettings& settings, bool ignored) {
  const Tops& t = decision.tops;
  const LevelSigns& s = decision.signs;
  const int margin = settings.faTopMarginPx;
  const double marginM = settings.topMarginThresholdM;
  Classes c;
  // The results come first in the argument list and the inputs after them. The look-up runs for
  // ignored passes too; `applyVerdict` overwrites the type afterwards.
  classifier.classify(c.type, c.marginalType, c.faTopBoundMarginal, c.topBoundMarginal, decision.axleCount,
                      t.heightM, t.faHeightM, s.fa, s.top, t.faPx, t.topPx, margin, boundary, marginM);
  if (p.tgHeightsValid) {
    int unusedMarginal = kNoClass;
    bool unusedFa = false, unusedTop = false;
    // The first vehicle gets the axles left after the default count for the second: 5 in all with
    // a default of 2 makes 3 and 2. It keeps the pass's first-axle height, but its own level sign
    // serves for both the first axle and the top. The marginal results are not kept for either
    // vehicle.
    classifier.classify(c.tgFirstType, unusedMarginal, unusedFa, unusedTop,
                        decision.axleCount - settings.tailgaterDefaultWheelCount, t.tgFirstHeightM, t.faHeightM,
                        s.tgFirst, s.tgFirst, t.faPx, t.tgFirstPx, margin, boundary, marginM);
    // Gives the second look-up the same starting values as the first, with nothing carried over.
    unusedMarginal = kNoClass, unusedFa = false, unusedTop = false;
    // The second vehicle's first axle is taken to be the penultimate axle of the pass, so that
    // axle's height and row stand in the first-axle places.
    classifier.classify(c.tgSecondType, unusedMarginal, unusedFa, unusedTop, settings.tailgaterDefaultWheelCount,
                        t.tgSecondHeightM, p.penultimateHeightM, s.tgSecond, s.tgSecond, p.yPenultimateAxleTopPx,
                        t.tgSecondPx, margin, boundary, marginM);
    MXLOG(mxlog::WARNING, kLogger, "Tailgater detected; first vtype=%d, second vtype=%d", c.tgFirstType,
          c.tgSecondType);
  } else {
    MXLOG(mxlog::DEBUG, kLogger, "vtype=%d, shouldIgnore=%d", c.type, ignored ? 1 : 0);
  }
  if (c.faTopBoundMarginal) MXLOG(mxlog::DEBUG, kLogger, "faTopBoundMarginal");
  if (c.topBoundMarginal) MXLOG(mxlog::DEBUG, kLogger, "topBoundMarginal");
  return c;
}

void applyVerdict(const Verdict& verdict, PassDecision& decision) {
  // Replaces just the type; the marginal type and the tailgater types stay as the table answered
  // them.
  if (verdict.forcedClass != kNoClass) {
    decision.classes.type = verdict.forcedClass;
    MXLOG(mxlog::DEBUG, kLogger, "Applying vehicleTypeHardOverride=%d", verdict.forcedClass);
  }
  // Comes after the forced class so that ignoring wins: a pass forced to class 1 but too short
  // ends with class 0. The directions may be cleared only now, because `ignoreOrForce` still needs
  // them to recognise a reversive pass.
  if (verdict.ignored) {
    MXLOG(mxlog::DEBUG, kLogger, "Pass ignored axleCount=0 and not reversive motion");
    decision.classes.type = 0;
    decision.directions = {UNKNOWN, UNKNOWN};
  }
}

std::set<std::string> passLabels(Directions directions, bool bike) {
  const Direction enter = directions.enter, exit = directions.exit;
  const auto known = [](Direction d) { return d == FORWARD || d == BACKWARD; };
  // Lets through just the three named directions, so another value at either end prevents the
  // inverse label.
  const auto valid = [&](Direction d) { return known(d) || d == UNKNOWN; };
  std::set<std::string> labels;
  // One BACKWARD end is enough if the other is not FORWARD: (BACKWARD, UNKNOWN) gets the label,
  // (UNKNOWN, UNKNOWN) does not.
  if (enter != FORWARD && exit != FORWARD && valid(enter) && valid(exit) && (enter == BACKWARD || exit == BACKWARD))
    labels.insert("inverse_direction");
  // Needs one end of each direction, so it can't occur together with inverse_direction.
  if (known(enter) && known(exit) && enter != exit) labels.insert("incomplete_pass");
  if (bike) labels.insert("bike");
  return labels;
}

tro::Vehicle passRecord(const Pass& p, const PassDecision& decision, std::int32_t tailgaterDefaultWheelCount) {
  tro::Vehicle v;
  // The middle column of the frame, shared by the bound points below; they differ in their rows
  // alone. Integer division rounds down: 1921 gives 960.
  const int w = p.frameWidth / 2;
  v.frameIn = p.enterRelFrameNo;
  v.frameOut = p.exitRelFrameNo;
  v.absFrameIn = p.enterFrameNo;
  v.absFrameOut = p.exitFrameNo;
  v.type = decision.classes.type;
  v.wheels = decision.axleCount;
  v.wiWheels = p.wiWheels;
  v.tgFirstType = decision.classes.tgFirstType;
  v.tgSecondType = decision.classes.tgSecondType;
  // Filled in for each pass, tailgater or not. Without valid tailgater heights the two types above
  // stay at `kNoClass`, which tells a reader that these counts describe no pair.
  v.tgFirstWheels = decision.axleCount - tailgaterDefaultWheelCount;
  v.tgSecondWheels = tailgaterDefaultWheelCount;
  v.faShieldLevelSign = decision.signs.fa;
  v.shieldLevelSign = decision.signs.top;
  v.faHeightFrameNo = p.faHeightFrameNo;
  v.topHeightFrameNo = p.topHeightFrameNo;
  v.enterDir = decision.directions.enter;
  v.exitDir = decision.directions.exit;
  v.passLength = p.directionAnalyzerInfo ? p.directionAnalyzerInfo->passLength : 0.0;
  v.topBound = tro::Vehicle::Point{w, decision.tops.topPx};
  v.topBoundMarginal = decision.classes.topBoundMarginal;
  v.bottomBound = tro::Vehicle::Point{w, p.yWheelsPx};
  v.faTopBound = tro::Vehicle::Point{w, decision.tops.faPx};
  v.faTopBoundMarginal = decision.classes.faTopBoundMarginal;
  v.hasInductionLoop = p.hasInductionLoop;
  v.hasShield = p.hasShield;
  v.hasGoodShield = p.hasGoodShield;
  v.heightM = decision.tops.heightM;
  // NaN when the height was withdrawn, so readers of the record must be ready for it.
  v.faHeightM = decision.tops.faHeightM;
  v.penultimateHeightM = p.penultimateHeightM;
  v.enterTime = p.enterTime;
  v.leaveTime = p.leaveTime;
  v.marginalType = decision.classes.marginalType;
  v.speedKMH = decision.speedKMH;
  v.speedPxPerFrame = decision.speedPxPerFrame;
  v.distanceBetweenWheelsHeuristicFired = p.distanceBetweenWheelsHeuristicFired;
  v.uuid = p.uuid;
  // Uses the directions left by `applyVerdict`: an ignored pass has UNKNOWN at both ends and gets
  // neither direction label, though it may still be labelled a bike.
  v.labels = passLabels(decision.directions, decision.bike);
  return v;
}

}  // namespace classification_internal

using namespace classification_internal;

int ClassificationSubsystem::processPass(const Pass& p) {
  // Designated initialisers must follow the order of the fields in `DecisionSettings`. The
  // corrector is borrowed from the member for the length of this call.
  const DecisionSettings settings{.minAllowedFaHeight = minAllowedFaHeight,
                                  .minFaHeightDifferencePx = minFaHeightDifferencePx,
                                  .preferDirectionForward = preferDirectionForward,
                                  .loopHeuristicEnabled = loopHeuristicEnabled,
                                  .ignoreWithoutShieldHeuristicEnabled = ignoreWithoutShieldHeuristicEnabled,
                                  .forceType1OnAxleDeficit = forceType1OnAxleDeficit,
                                  .maxIgnorableFrames = maxIgnorableFrames,
                                  .maxUnconditionallyIgnorableFrames = maxUnconditionallyIgnorableFrames,
                                  .tailgaterDefaultWheelCount = tailgaterDefaultWheelCount,
                                  .faTopMarginPx = faTopMarginPx,
                                  .topMarginThresholdM = topMarginThresholdM,
                                  .wheelsByLengthCorrector = wheelsByLengthCorrector.get()};
  const AlertSink alert = [this](const char* name, const std::string& text) { sendAlert(name, text); };

  // Read once, so that the published value, the level signs and the class look-ups all work with
  // the same row.
  const int boundary = getYShieldClassBoundary();
  if (p.shieldOverexposedOnEnter)
    MXLOG(mxlog::DEBUG, kLogger, "shield overexposed on enter so ignore shield-controller height");
  services().getMyData().set("y-fa-top-class-1-2-boundary", boundary);

  PassDecision decision;
  decision.tops = chooseTops(p);
  decision.signs = shieldLevelSigns(boundary, decision.tops);
  // Only judged here; the withdrawal waits until the wheel agreement is known, so that the log
  // line in `agreeWithWheels` can still show the original height.
  const bool faHeightPlausible = firstAxleHeightPlausible(p, decision.tops, settings);
  decision.directions = decideDirection(p, settings.preferDirectionForward);
  const WheelAgreement agreement = agreeWithWheels(p, decision.directions, decision.tops.faHeightM, alert);
  decision.speedPxPerFrame = agreement.speedPxPerFrame;
  decision.speedKMH = signedSpeedKMH(p.speedKMH, decision.speedPxPerFrame);
  if (!faHeightPlausible || !agreement.agrees) withdrawFirstAxleHeight(decision);
  // Leaves before `lastVehicle` is assigned, so the record of the previous pass stays in place.
  // Alerts already sent and the published boundary are not taken back.
  if (const int status = decideAxleCount(p, settings, alert, decision); status < 0) return status;
  decision.bike = applyBikeRule(p, alert, decision);
  const Verdict verdict = ignoreOrForce(p, decision, settings);
  decision.classes = lookUpClasses(*classifier, p, decision, boundary, settings, verdict.ignored);
  applyVerdict(verdict, decision);

  // An ignored pass is recorded too, with class 0 and unknown directions. The caller tells the
  // outcomes apart by the result: 0 for a pass that counts, 1 for an ignored one, negative for a
  // failure.
  lastVehicle = passRecord(p, decision, settings.tailgaterDefaultWheelCount);
  return verdict.ignored ? 1 : 0;
}
