// The classification subsystem's settings, initialisation and pass assembly: an exit is paired
// with the pending enter, its rows and distances are turned into metres by the calibration
// geometry, and the assembled pass goes to processPass. Run-time values of other modules are read
// from the shared data tree at every call (each read takes the tree's mutex); the pass's outcome
// stays in lastVehicle.
#include "qelvpsubsystems/classification-subsystem.h"

#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "classifier/vehicle-classifier.h"
#include "direction-analyzer/direction-analyzer-impl.h"
#include "mxlog/mxlog.h"
#include "classification-internal.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/subsystem-status.h"

using namespace classification_internal;

const char* directionToString(tro::diranalyzer::Direction direction) {
  return tro::diranalyzer::directionText(direction);
}

// The geometry object exists from construction on, so getGeometry has something to return even
// before init. init sets this same object up and registers it; it is not replaced later.
ClassificationSubsystem::ClassificationSubsystem() : geometry(std::make_shared<World3DGeometrySubsystem>()) {}

// Reads the settings that have defaults and need no other module. A refused fraction returns
// early, so the members assigned below it keep the values they had. init calls this before it
// touches the geometry or the class table.
int ClassificationSubsystem::initSettings() {
  const mxprops::PTree::ConstRef config = services().getMyConfig().getSubtree("classifier");
  maxIgnorableFrames = config.get<int>("max-ignorable-frames", 40);
  maxUnconditionallyIgnorableFrames = config.get<int>("max-unconditionally-ignorable-frames", 5);
  minAllowedFaHeight = config.get<double>("min-allowed-fa-height", 0.9);
  minFaHeightDifferencePx = config.get<int>("min-fa-height-difference-px", 20);
  yShieldClassBoundaryFraction = config.get<double>("y-shield-class-boundary-fraction", 0.4);
  // Zero and negative fractions pass, since they mean "no boundary". NaN has to be caught here
  // because getYShieldClassBoundary would take it for switched off, and an infinite fraction would
  // only give a saturated or missing row.
  if (!std::isfinite(yShieldClassBoundaryFraction)) {
    MXLOG(mxlog::ERROR, kLogger, "Invalid setting: y-shield-class-boundary-fraction = %g must be finite",
          yShieldClassBoundaryFraction);
    return tro::kStatusBadConfig;
  }
  forceType1OnAxleDeficit = config.get<bool>("force-type-1-on-axle-deficit", true);
  preferDirectionForward = config.get<bool>("prefer-direction-forward", false);
  loopHeuristicEnabled = config.get<bool>("loop-heuristic-enabled", false);
  ignoreWithoutShieldHeuristicEnabled = config.get<bool>("ignore-without-shield-heuristic-enabled", true);
  minDistanceBetween1and2Axle = config.get<double>("min-distance-between-1and2-axle", 1.5);
  useDistanceBetweenWheelsHeuristic = config.get<bool>("use-distance-between-wheels-heuristic", false);
  penultimateWheelHeightBorder = config.get<double>("penultimate-wheel-height-border", 1.7);
  tailgaterDefaultWheelCount = config.get<int>("tailgater-default-wheel-count", 2);
  return 0;
}

// The base goes first because everything after it uses services(). Each failing step returns at
// once, and initialized is set at the very end, so until one init has gone through completely
// pushExitEvent refuses to classify.
int ClassificationSubsystem::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  if (const int status = initSettings(); status != 0) return status;

  const tbf::PSubsystemServices geometryServices = services().getForSubId("world-3d-geometry", "world-3d-geometry");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, geometry->init(geometryServices));
  const std::string& geometryId = geometryServices->getMyId();
  // A failed registration is only logged: this class reaches the geometry through its own member,
  // so passes can still be measured. Only look-ups through the registry would miss it.
  if (services().registerObject(geometryId, geometry))
    MXLOG(mxlog::TRACE, kLogger, "Registered world-3d-geometry at id=%s", geometryId.c_str());
  else
    MXLOG(mxlog::ERROR, kLogger, "Unable to register world-3d-geometry at id=%s", geometryId.c_str());

  const mxprops::PTree::Ref& rootData = services().getRootData();
  // These four references are filled nowhere else and are dereferenced without a test in
  // takePassSensors, captureExitState and pushExitEvent. That holds because the last two check
  // initialized before they get there, and takePassSensors is called from pushExitEvent after its
  // check.
  lastPassHasInductionLoop = rootData.getSubtree("vp.pass-detector.last-pass-has-induction-loop");
  lastPassHasShield = rootData.getSubtree("vp.pass-detector.last-pass-has-shield");
  lastPassHasGoodShield = rootData.getSubtree("vp.pass-detector.last-pass-has-good-shield");
  lastPassHasTracks = rootData.getSubtree("vp.wheel-integrator.last-pass-has-tracks");

  const mxprops::PTree::ConstRef config = services().getMyConfig().getSubtree("classifier");
  const std::string path = config.get<std::string>("path");
  auto table = std::make_shared<tro::VehicleClassifier>();
  if (const int status = table->loadFromFile(path); status < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Unable to load the classification table from %s: status %d", path.c_str(), status);
    return tro::kStatusBadFile;
  }
  // Assigned only after the file has loaded, so getClassifier never hands out a table whose
  // loading failed.
  classifier = table;

  int cellHeight = 0;
  bool cellHeightRead = false;
  {
    // Presence and value are examined under one hold of the tree's lock, so another thread cannot
    // change the entry between the two. The separate flag tells an unreadable height from a height
    // that really is 0; only the unreadable one is replaced by 10 below.
    const auto lock = rootData.lock();
    const mxprops::PTree::Record record = rootData.getRecord("vp.shield-controller.cell-height");
    cellHeightRead = record.isSet && mxprops::parseValue(record.value, cellHeight);
  }
  if (!cellHeightRead) {
    MXLOG(mxlog::WARNING, kLogger, "Couldn't get shieldCellHeight");
    cellHeight = 10;
  }
  const double marginFactor = config.get<double>("fa-top-margin-factor", 2.2);
  if (!std::isfinite(marginFactor)) {
    MXLOG(mxlog::ERROR, kLogger, "Invalid setting: fa-top-margin-factor = %g must be finite", marginFactor);
    // The table was already published above, so it is withdrawn here; otherwise getClassifier
    // would offer a table from an init that was refused.
    classifier.reset();
    return tro::kStatusBadConfig;
  }
  // The margin is cut to whole pixels, not rounded: factor 2.2 and a cell height of 12 give 26.4,
  // hence 26. With the fallback height of 10 the margin is 22.
  faTopMarginPx = saturatedInt(std::trunc(marginFactor * cellHeight));
  topMarginThresholdM = config.get<double>("top-margin-threshold-m", 0.1);
  const std::string id = config.get<std::string>("id");
  MXLOG(mxlog::DEBUG, kLogger, "Classification table (id=%s): %s", id.c_str(), classifier->saveToXmlString().c_str());

  // While the rules are disabled the member stays null. When enabled, the corrector is built in a
  // local pointer and stored only after both its init and its rule file have succeeded, so a
  // half-prepared one cannot be reached through the getter.
  if (config.get<bool>("length-rules-enabled", false)) {
    auto corrector = std::make_shared<WheelsByLengthCorrector>();
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, corrector->init(services().getForSubId("wheels-count-by-length-corrector",
                                                                               "wheels-count-by-length-corrector")));
    const std::string rulesPath = config.get<std::string>("length-rules-file-path", "../config/length-rules.json");
    MXLOG(mxlog::TRACE, kLogger, "Wheels count by pass length correction enabled from %s", rulesPath.c_str());
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, corrector->loadFromJsonFile(rulesPath));
    wheelsByLengthCorrector = corrector;
  }
  initialized = true;
  return 0;
}

// Values captured for the previous pass are dropped first, or this pass's exit would be classified
// with the old shield rectangle, verdicts and leave time. The pending flag and frame numbers are
// set before anything that can throw, so a failing data read still leaves a pass that can be
// closed, with the overexposure flag false. An enter before init is accepted too; its exit is then
// refused.
int ClassificationSubsystem::pushEnterEvent(const DizImg*, int frameNo, int relFrameNo) {
  exitShieldRect.reset();
  exitPassSensors.reset();
  exitLeaveTime.reset();
  enterPending = true;
  enterFrameNo = frameNo;
  enterRelFrameNo = relFrameNo;
  shieldOverexposedOnEnter = false;
  try {
    if (services_) {
      shieldOverexposedOnEnter =
          services().getRootData().get<bool>("vp.shield-controller.is-overexposed-filtered", false);
    }
    enterTime = boost::posix_time::microsec_clock::local_time();
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Enter not fully recorded: %s", e.what());
  }
  return 0;
}

// The frame numbers and the enter time stay, so getEnterFrameNo still answers with the last enter
// after a reset. The captured exit values go along with the flag because they belong to the same
// pass.
void ClassificationSubsystem::clearEnterPending() {
  enterPending = false;
  exitShieldRect.reset();
  exitPassSensors.reset();
  exitLeaveTime.reset();
}

// The three verdicts come either all from the capture or all from the live tree, never mixed. A
// value that is not set becomes indeterminate, which keeps "not known" apart from "no". Needs a
// completed init for the live reads.
void ClassificationSubsystem::takePassSensors(Pass& p) const {
  if (exitPassSensors) {
    p.hasShield = exitPassSensors->hasShield;
    p.hasGoodShield = exitPassSensors->hasGoodShield;
    p.hasInductionLoop = exitPassSensors->hasInductionLoop;
    return;
  }
  p.hasShield = lastPassHasShield->get<boost::logic::tribool>("", boost::logic::indeterminate);
  p.hasGoodShield = lastPassHasGoodShield->get<boost::logic::tribool>("", boost::logic::indeterminate);
  p.hasInductionLoop = lastPassHasInductionLoop->get<boost::logic::tribool>("", boost::logic::indeterminate);
}

void ClassificationSubsystem::captureExitState() {
  // Taken before the services test, so the leave time is kept even when nothing else can be
  // captured.
  exitLeaveTime = boost::posix_time::microsec_clock::local_time();
  if (!services_) return;
  {
    const mxprops::PTree::Ref& rootData = services().getRootData();
    const auto lock = rootData.lock();
    // The record is kept unparsed; getYShieldClassBoundary parses it later. An unset record is
    // stored as well and still takes precedence there, so a rectangle that appears after the exit
    // frame is not used for this pass.
    exitShieldRect = rootData.getRecord("vp.shield-controller.current-shield-rect");
  }
  // Each read takes the tree's lock itself.
  if (initialized) {
    using boost::logic::indeterminate;
    using boost::logic::tribool;
    exitPassSensors = ExitPassSensors{lastPassHasShield->get<tribool>("", indeterminate),
                                      lastPassHasGoodShield->get<tribool>("", indeterminate),
                                      lastPassHasInductionLoop->get<tribool>("", indeterminate)};
  }
}

// Works in three stages: repair and check the arguments, use up the pending enter, then assemble a
// Pass and hand it to processPass. A null frame or a negative axle count returns before the enter
// is used up, so the caller can repeat the exit with good arguments. From the moment the flag is
// cleared any outcome, failures included, ends the pass, and a new enter is needed. speedKMH is
// written only on the way to processPass; earlier returns leave it untouched.
int ClassificationSubsystem::pushExitEvent(const DizImg* frame, int frameNo, int relFrameNo, int wiWheels,
                                           int yShieldTopPx, int yHmTopPx, bool tailgaterSuspected,
                                           int yTgFirstShieldTopPx, int yTgFirstHmTopPx, int yTgSecondShieldTopPx,
                                           int yTgSecondHmTopPx, int yWheelsPx, int yShieldFirstAxleTop,
                                           int yHmFirstAxleTop, int faHeightFrameNo, int topHeightFrameNo,
                                           double wiSpeedPxPerFrame, bool trustWiDirection,
                                           const tro::wi::WheelTrackInfoVector&, double* speedKMH,
                                           const tro::DizVehicle& exitVehicle,
                                           const std::optional<tro::diranalyzer::DirectionAnalyzerInfo>& directionAnalyzerInfo,
                                           bool bikesFound, double distanceBetween1and2AxlePx,
                                           int yPenultimateAxleTopPx) {
  if (frame == nullptr) {
    MXLOG(mxlog::ERROR, kLogger, "Null frame");
    return tro::kStatusBadArgument;
  }
  const int frameHeight = frame->height;
  // A missing top row (negative) is borrowed from the other source, and with both missing the
  // middle of the frame stands in. Shield -1 and hm 300 give 300 for both; -1 and -1 in a frame
  // 1080 high give 540 for both. The first-axle rows are not repaired and go to the geometry as
  // they came.
  if (yShieldTopPx < 0) {
    MXLOG(mxlog::WARNING, kLogger, "Bad bounds: yShieldTopPx=%d", yShieldTopPx);
    if (yHmTopPx < 0) {
      MXLOG(mxlog::WARNING, kLogger, "Bad bounds: yHmTopPx=%d", yHmTopPx);
      yShieldTopPx = yHmTopPx = frameHeight / 2;
    } else {
      yShieldTopPx = yHmTopPx;
    }
  } else if (yHmTopPx < 0) {
    MXLOG(mxlog::WARNING, kLogger, "Bad bounds: yHmTopPx=%d", yHmTopPx);
    yHmTopPx = yShieldTopPx;
  }
  if (wiWheels < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Bad axles: %d", wiWheels);
    return tro::kStatusBadArgument;
  }
  if (!enterPending) {
    MXLOG(mxlog::ERROR, kLogger, "enter/exit mismatch: no enter");
    return tro::kStatusFailed;
  }
  enterPending = false;
  if (!initialized) {
    MXLOG(mxlog::ERROR, kLogger, "Exit before a successful init");
    return tro::kStatusFailed;
  }

  try {
    Pass p;
    p.wiWheels = wiWheels;
    p.wiSpeedPxPerFrame = wiSpeedPxPerFrame;
    p.trustWiDirection = trustWiDirection;
    p.yWheelsPx = yWheelsPx;
    p.yShieldTopPx = yShieldTopPx;
    p.yShieldFirstAxleTop = yShieldFirstAxleTop;
    p.yHmTopPx = yHmTopPx;
    p.yHmFirstAxleTop = yHmFirstAxleTop;
    p.tailgaterSuspected = tailgaterSuspected;
    p.yTgFirstShieldTopPx = yTgFirstShieldTopPx;
    p.yTgFirstHmTopPx = yTgFirstHmTopPx;
    p.yTgSecondShieldTopPx = yTgSecondShieldTopPx;
    p.yTgSecondHmTopPx = yTgSecondHmTopPx;
    p.yPenultimateAxleTopPx = yPenultimateAxleTopPx;
    p.frameWidth = frame->width;
    p.enterFrameNo = enterFrameNo;
    p.exitFrameNo = frameNo;
    p.enterRelFrameNo = enterRelFrameNo;
    p.exitRelFrameNo = relFrameNo;
    p.directionAnalyzerInfo = directionAnalyzerInfo;
    p.bikesFound = bikesFound;
    p.faHeightFrameNo = faHeightFrameNo;
    p.topHeightFrameNo = topHeightFrameNo;
    p.uuid = exitVehicle.uuid;
    p.wiHasTracks = lastPassHasTracks->get<bool>("", false);
    takePassSensors(p);
    p.shieldOverexposedOnEnter = shieldOverexposedOnEnter;
    const mxprops::PTree::Ref& rootData = services().getRootData();
    p.yFaTopSource = rootData.get<std::string>("vp.y-fa-top-source", "");
    p.yTopSource = rootData.get<std::string>("vp.y-top-source", "");
    p.ySecondTopSource = rootData.get<std::string>("vp.y-second-top-source", "");
    p.enterTime = enterTime;
    p.leaveTime = exitLeaveTime.value_or(boost::posix_time::microsec_clock::local_time());
    // In 64 bits: frame numbers far apart must not wrap.
    p.passDurationF = saturatedInt(static_cast<double>(static_cast<long long>(frameNo) - enterFrameNo));
    // Zero speed counts as forward. NaN needs its own test because every comparison with it is
    // false, which would otherwise turn an unknown speed into BACKWARD.
    p.wiDirection = std::isnan(wiSpeedPxPerFrame) || wiSpeedPxPerFrame >= 0 ? tro::diranalyzer::FORWARD
                                                                            : tro::diranalyzer::BACKWARD;

    double distanceM = 0.0;
    geometry->computeDistBetweenAxlesM(yWheelsPx, frameHeight, distanceBetween1and2AxlePx, &distanceM);
    if (!useDistanceBetweenWheelsHeuristic) {
      MXLOG(mxlog::DEBUG, kLogger, "Deleting wheel track heuristic disabled");
    } else if (p.wiWheels > 2) {
      MXLOG(mxlog::DEBUG, kLogger, "Distance between 1st and 2nd axle = %.2f pixels <-> %.2f meters (min = %.2f)",
            distanceBetween1and2AxlePx, distanceM, minDistanceBetween1and2Axle);
      // Two axles closer than the minimum are taken for one wheel tracked twice. With the default
      // 1.5 m, three axles and 80 px measured as 1.2 m, the count drops to 2. The branch requires
      // more than two axles, so at least two remain. A pixel distance of zero or less removes
      // nothing, however small the metres.
      if (minDistanceBetween1and2Axle > distanceM && distanceBetween1and2AxlePx > 0) {
        MXLOG(mxlog::DEBUG, kLogger, "Deleting 1 wheel track");
        --p.wiWheels;
        p.distanceBetweenWheelsHeuristicFired = true;
      }
    }

    // NaN marks a speed that no geometry call has filled in, which 0 could not be told from a
    // standing vehicle. The shield and penultimate-axle calls share this variable, so a later call
    // may overwrite an earlier result; the hm calls pass null and leave it alone.
    double speed = std::numeric_limits<double>::quiet_NaN();
    geometry->computeHeightM(yWheelsPx, yShieldFirstAxleTop, frameHeight, wiSpeedPxPerFrame, &p.shieldFaHeightM,
                             &speed);
    geometry->computeHeightM(yWheelsPx, yShieldTopPx, frameHeight, wiSpeedPxPerFrame, &p.shieldTopHeightM, &speed);
    geometry->computeHeightM(yWheelsPx, yHmFirstAxleTop, frameHeight, wiSpeedPxPerFrame, &p.hmFaHeightM, nullptr);
    geometry->computeHeightM(yWheelsPx, yHmTopPx, frameHeight, wiSpeedPxPerFrame, &p.hmTopHeightM, nullptr);
    if (tailgaterSuspected) {
      geometry->computeHeightM(yWheelsPx, yPenultimateAxleTopPx, frameHeight, wiSpeedPxPerFrame,
                               &p.penultimateHeightM, &speed);
      // The tailgater heights are computed only when the penultimate axle's height is strictly
      // below the border: with 1.7 m, a height of 1.2 goes on and exactly 1.7 does not. Otherwise
      // tgHeightsValid stays false and the four heights keep their -1.
      if (penultimateWheelHeightBorder > p.penultimateHeightM) {
        p.tgHeightsValid = true;
        geometry->computeHeightM(yWheelsPx, yTgFirstShieldTopPx, frameHeight, wiSpeedPxPerFrame,
                                 &p.tgFirstShieldHeightM, &speed);
        geometry->computeHeightM(yWheelsPx, yTgSecondShieldTopPx, frameHeight, wiSpeedPxPerFrame,
                                 &p.tgSecondShieldHeightM, &speed);
        geometry->computeHeightM(yWheelsPx, yTgFirstHmTopPx, frameHeight, wiSpeedPxPerFrame, &p.tgFirstHmHeightM,
                                 nullptr);
        geometry->computeHeightM(yWheelsPx, yTgSecondHmTopPx, frameHeight, wiSpeedPxPerFrame, &p.tgSecondHmHeightM,
                                 nullptr);
      }
    }
    p.speedKMH = speed;
    // Written before the decision, so the caller has the speed even when processPass answers that
    // the pass is ignored or failed.
    if (speedKMH != nullptr) *speedKMH = speed;
    return processPass(p);
  } catch (const std::exception& e) {
    // The enter was used up before the try block, so repeating the exit after this gives "no
    // enter" until the next pushEnterEvent.
    MXLOG(mxlog::ERROR, kLogger, "Pass not classified: %s", e.what());
    return tro::kStatusFailed;
  }
}

// The boundary lies the given fraction of the shield's height below its top edge, and the offset
// is truncated before saturation. A rectangle with y 100 and height 333 at fraction 0.4 gives
// 133.2, cut to 133, so row 233. The rectangle captured at the exit frame wins over the live one,
// which may have moved since.
int ClassificationSubsystem::getYShieldClassBoundary() const {
  if (!(yShieldClassBoundaryFraction > 0)) return kNoRow;
  int rect[4] = {0, 0, -1, -1};
  int boundary = -1;
  {
    const mxprops::PTree::Ref& rootData = services().getRootData();
    const auto lock = rootData.lock();
    const mxprops::PTree::Record record =
        exitShieldRect ? *exitShieldRect : rootData.getRecord("vp.shield-controller.current-shield-rect");
    // Parsed into a separate variable so that a failed parse leaves rect at its start values; the
    // log line then shows [0, 0, -1, -1] with boundary -1.
    ruvo::TRect<int> read{};
    if (record.isSet && mxprops::parseValue(record.value, read)) {
      rect[0] = read.x;
      rect[1] = read.y;
      rect[2] = read.width;
      rect[3] = read.height;
      boundary = saturatedInt(rect[1] + std::trunc(rect[3] * yShieldClassBoundaryFraction));
    }
  }
  MXLOG(mxlog::DEBUG, kLogger, "shield-rect: [%d, %d, %d, %d], shield-class-boundary: %d", rect[0], rect[1], rect[2],
        rect[3], boundary);
  return boundary;
}

void ClassificationSubsystem::sendAlert(const char* name, const std::string& text) const {
  tro::sendCoreAlert(services(), name, text);
}
