// IClassificationSubsystem: what the recognition pipeline asks of pass classification, which
// turns one closed pass into a classified vehicle record. The pipeline records each pass enter,
// hands everything measured over the pass to pushExitEvent at its exit and reads the vehicle
// record afterwards; its reset clears the pending enter. Frame thread only, apart from the class
// table, which guards itself.
#pragma once

#include <memory>
#include <optional>

#include "classifier/ivehicle-classifier.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/vehicle.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "subsystem-framework/subsystem-services.h"

class IClassificationSubsystem {
 public:
  IClassificationSubsystem() = default;
  IClassificationSubsystem(const IClassificationSubsystem&) = delete;
  IClassificationSubsystem& operator=(const IClassificationSubsystem&) = delete;
  virtual ~IClassificationSubsystem() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // The class table; set once initialised.
  virtual tro::PVehicleClassifier getClassifier() const = 0;
  // Records the pass enter: 0 or negative.
  virtual int pushEnterEvent(const DizImg* frame, int frameNo, int relFrameNo) = 0;
  // Classifies the closed pass into the vehicle record: negative on error, 1 when the pass is
  // ignored, another non-negative value when a vehicle was registered. speedKMH may be null.
  virtual int pushExitEvent(const DizImg* frame, int frameNo, int relFrameNo, int wiWheels, int yShieldTopPx,
                            int yHmTopPx, bool tailgaterSuspected, int yTgFirstShieldTopPx, int yTgFirstHmTopPx,
                            int yTgSecondShieldTopPx, int yTgSecondHmTopPx, int yWheelsPx, int yShieldFirstAxleTop,
                            int yHmFirstAxleTop, int faHeightFrameNo, int topHeightFrameNo, double wiSpeedPxPerFrame,
                            bool trustWiDirection, const tro::wi::WheelTrackInfoVector& wheelTracks, double* speedKMH,
                            const tro::DizVehicle& exitVehicle,
                            const std::optional<tro::diranalyzer::DirectionAnalyzerInfo>& directionAnalyzerInfo,
                            bool bikesFound, double distanceBetween1and2AxlePx, int yPenultimateAxleTopPx) = 0;
  // Takes, at the exit frame, the frame-driven values that pushExitEvent reads besides its
  // arguments, and the leave time, so that it may run later on another thread and classify the
  // pass as of that frame.
  // Up to the next pushEnterEvent, which forgets them; without it pushExitEvent reads them itself.
  virtual void captureExitState() {}
  // The vehicle record of the last classified pass.
  virtual const tro::Vehicle& getLastVehicle() const = 0;
  // The frame number recorded by the last pushEnterEvent.
  virtual int getEnterFrameNo() const = 0;
  // Forgets a pending enter (the pipeline's reset).
  virtual void clearEnterPending() = 0;
};

using PClassificationSubsystem = std::shared_ptr<IClassificationSubsystem>;
