// ClassificationSubsystem: one closed pass of the recognition pipeline becomes one classified
// `Vehicle`. The pipeline announces a pass with pushEnterEvent and hands, with pushExitEvent, what
// the measuring modules found; the exit is paired with the pending enter, pixel rows become metres
// through the calibration geometry, and processPass decides the direction, repairs the axle count,
// decides whether the pass is ignored and looks the class up in the class table. The result stays
// in lastVehicle until the next processed pass.
//
// Settings (subtree "classifier" of the services' configuration, read once by init in this order):
//   max-ignorable-frames 40, max-unconditionally-ignorable-frames 5, min-allowed-fa-height 0.9 m,
//   min-fa-height-difference-px 20, y-shield-class-boundary-fraction 0.4 (0 or less: no boundary),
//   force-type-1-on-axle-deficit true, prefer-direction-forward false, loop-heuristic-enabled
//   false, ignore-without-shield-heuristic-enabled true, min-distance-between-1and2-axle 1.5 m,
//   use-distance-between-wheels-heuristic false, penultimate-wheel-height-border 1.7 m,
//   tailgater-default-wheel-count 2, path (required: the class table file),
//   fa-top-margin-factor 2.2, top-margin-threshold-m 0.1, id (required, only logged),
//   length-rules-enabled false, length-rules-file-path "../config/length-rules.json".
// The geometry reads "world-3d-geometry", the length rules "wheels-count-by-length-corrector".
// A required key that is missing raises mxprops::PropsError out of init; a fraction or a margin
// factor that is not finite refuses init with kStatusBadConfig (the margin and the boundary row
// saturate at the int32 limits).
//
// Run-time values read (root data): vp.shield-controller.cell-height (init),
// vp.shield-controller.is-overexposed-filtered (enter), vp.pass-detector.last-pass-has-*,
// vp.wheel-integrator.last-pass-has-tracks, vp.y-fa-top-source, vp.y-top-source,
// vp.y-second-top-source, vp.shield-controller.current-shield-rect (exit). Written: the own data
// value "y-fa-top-class-1-2-boundary" at every processed pass. Alerts "LastResortHeuristic" and
// "AlgorithmResultMismatch" go to the registry's "encp-adapter".
//
// Statuses: init 0; kStatusFailed once initialised, for a failed geometry or length-rule set-up;
// kStatusBadFile for a class table that cannot be loaded (after an ERROR naming the path);
// kStatusBadConfig for a refused setting. pushEnterEvent 0. pushExitEvent 0 classified, 1 ignored
// (class 0), kStatusBadArgument null frame or negative axle count (the enter stays pending),
// kStatusFailed no pending enter, an exit before a successful init or a failed length correction
// (lastVehicle unchanged). Nothing throws out of pushEnterEvent and pushExitEvent: an exception
// inside (the data tree's, memory) is logged at ERROR and gives kStatusFailed.
//
// One thread (the pipeline's frame thread) drives a pass; the class table locks itself, so the
// network adapter may replace it meanwhile. Logger name "ClassificationSubsystem".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/logic/tribool.hpp>

#include "classifier/ivehicle-classifier.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/iclassification-subsystem.h"
#include "qelvpsubsystems/wheels-by-length-corrector.h"
#include "qelvpsubsystems/world-3d-geometry.h"
#include "rerazud-services/vehicle.h"
#include "subsystem-framework/abstract-subsystem.h"

// "UNKNOWN", "BACKWARD", "FORWARD"; "ERROR" for any other value.
const char* directionToString(tro::diranalyzer::Direction direction);

class ClassificationSubsystem : public tbf::AbstractSubsystem, public IClassificationSubsystem {
 public:
  // The closed pass, assembled by pushExitEvent and decided by processPass.
  struct Pass {
    std::int32_t wiWheels = 0;
    double wiSpeedPxPerFrame = 0.0;
    bool trustWiDirection = false;
    std::int32_t yWheelsPx = -1;
    std::int32_t yShieldTopPx = -1;
    std::int32_t yShieldFirstAxleTop = -1;
    std::int32_t yHmTopPx = -1;
    std::int32_t yHmFirstAxleTop = -1;
    bool tailgaterSuspected = false;
    std::int32_t yTgFirstShieldTopPx = -1, yTgFirstHmTopPx = -1;
    std::int32_t yTgSecondShieldTopPx = -1, yTgSecondHmTopPx = -1;
    std::int32_t yPenultimateAxleTopPx = -1;
    std::int32_t frameWidth = 0;
    std::int32_t enterFrameNo = -1, exitFrameNo = -1;
    std::int32_t enterRelFrameNo = -1, exitRelFrameNo = -1;
    std::optional<tro::diranalyzer::DirectionAnalyzerInfo> directionAnalyzerInfo;
    bool bikesFound = false;
    std::int32_t faHeightFrameNo = -1, topHeightFrameNo = -1;
    bool distanceBetweenWheelsHeuristicFired = false;
    std::string uuid;
    bool wiHasTracks = false;
    boost::logic::tribool hasShield = boost::logic::indeterminate;
    boost::logic::tribool hasGoodShield = boost::logic::indeterminate;
    bool shieldOverexposedOnEnter = false;
    boost::logic::tribool hasInductionLoop = boost::logic::indeterminate;
    std::string yFaTopSource, yTopSource, ySecondTopSource;
    boost::posix_time::ptime enterTime, leaveTime;
    std::int32_t passDurationF = 0;
    tro::diranalyzer::Direction wiDirection = tro::diranalyzer::FORWARD;
    double speedKMH = 0.0;
    double shieldTopHeightM = 0.0, shieldFaHeightM = 0.0, hmTopHeightM = 0.0, hmFaHeightM = 0.0;
    double penultimateHeightM = 0.0;
    bool tgHeightsValid = false;
    double tgFirstShieldHeightM = -1.0, tgFirstHmHeightM = -1.0, tgSecondShieldHeightM = -1.0,
           tgSecondHmHeightM = -1.0;
  };

  ClassificationSubsystem();
  ~ClassificationSubsystem() override = default;

  int init(const tbf::PSubsystemServices& services) override;

  // Makes an enter pending (a second one replaces the first); the frame is not looked at.
  int pushEnterEvent(const DizImg* frame, int frameNo, int relFrameNo) override;

  // Closes the pending pass; only the frame's width and height are used, and the wheel tracks not
  // at all. speedKMH, when given, receives the speed in km/h.
  int pushExitEvent(const DizImg* frame, int frameNo, int relFrameNo, int wiWheels, int yShieldTopPx, int yHmTopPx,
                    bool tailgaterSuspected, int yTgFirstShieldTopPx, int yTgFirstHmTopPx, int yTgSecondShieldTopPx,
                    int yTgSecondHmTopPx, int yWheelsPx, int yShieldFirstAxleTop, int yHmFirstAxleTop,
                    int faHeightFrameNo, int topHeightFrameNo, double wiSpeedPxPerFrame, bool trustWiDirection,
                    const tro::wi::WheelTrackInfoVector& wheelTracks, double* speedKMH, const tro::DizVehicle& exitVehicle,
                    const std::optional<tro::diranalyzer::DirectionAnalyzerInfo>& directionAnalyzerInfo, bool bikesFound,
                    double distanceBetween1and2AxlePx, int yPenultimateAxleTopPx) override;

  // Forgets the pending enter (the pipeline's reset).
  void clearEnterPending() override;
  // The shield's rectangle ("vp.shield-controller.current-shield-rect"), which the shield's offset
  // search may move on any frame outside a pass, and the pass detector's verdicts on the pass
  // ("vp.pass-detector.last-pass-has-*"), which the next enter rewrites.
  void captureExitState() override;

  // The decision of one assembled pass: 0 classified, 1 ignored, kStatusFailed failed length
  // correction.
  int processPass(const Pass& p);

  // The shield-class boundary row, or -1 when switched off or the shield rectangle is unreadable.
  int getYShieldClassBoundary() const;

  tro::PVehicleClassifier getClassifier() const override { return classifier; }
  const tro::Vehicle& getLastVehicle() const override { return lastVehicle; }
  int getEnterFrameNo() const override { return enterFrameNo; }
  bool isEnterPending() const { return enterPending; }
  int getFaTopMarginPx() const { return faTopMarginPx; }
  std::shared_ptr<World3DGeometrySubsystem> getGeometry() const { return geometry; }
  std::shared_ptr<WheelsByLengthCorrector> getWheelsByLengthCorrector() const { return wheelsByLengthCorrector; }

 private:
  int initSettings();
  // The pass detector's verdicts on the pass, as captureExitState took them or as they stand.
  void takePassSensors(Pass& p) const;
  void sendAlert(const char* name, const std::string& text) const;

  boost::posix_time::ptime enterTime;
  tro::Vehicle lastVehicle;
  std::int32_t maxIgnorableFrames = 40;
  std::int32_t maxUnconditionallyIgnorableFrames = 5;
  std::int32_t enterFrameNo = -1, enterRelFrameNo = -1;
  bool enterPending = false;
  double minAllowedFaHeight = 0.9;
  double minDistanceBetween1and2Axle = 1.5;
  bool useDistanceBetweenWheelsHeuristic = false;
  std::int32_t minFaHeightDifferencePx = 20;
  double yShieldClassBoundaryFraction = 0.4;
  std::int32_t faTopMarginPx = 0;
  double topMarginThresholdM = 0.1;
  bool shieldOverexposedOnEnter = false;
  bool forceType1OnAxleDeficit = true;
  bool preferDirectionForward = false;
  bool loopHeuristicEnabled = false;
  bool ignoreWithoutShieldHeuristicEnabled = true;
  double penultimateWheelHeightBorder = 1.7;
  std::int32_t tailgaterDefaultWheelCount = 2;
  std::shared_ptr<World3DGeometrySubsystem> geometry;
  tro::PVehicleClassifier classifier;
  std::shared_ptr<WheelsByLengthCorrector> wheelsByLengthCorrector;
  // What captureExitState took; none: read at the exit. The pass detector rewrites its verdicts at
  // the next enter, which may come before a late exit has been classified.
  std::optional<mxprops::PTree::Record> exitShieldRect;
  struct ExitPassSensors {
    boost::logic::tribool hasShield, hasGoodShield, hasInductionLoop;
  };
  std::optional<ExitPassSensors> exitPassSensors;
  // The vehicle left when its exit frame came, not when a late exit gets classified.
  std::optional<boost::posix_time::ptime> exitLeaveTime;
  std::optional<mxprops::PTree::ConstRef> lastPassHasInductionLoop, lastPassHasShield, lastPassHasGoodShield,
      lastPassHasTracks;
};
