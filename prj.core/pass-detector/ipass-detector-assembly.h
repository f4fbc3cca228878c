// tro::passdetector::IPassDetectorAssembly: what the recognition pipeline asks of the pass
// detector assembly, which decides from the corrected frames, the induction loop, the shield and
// the foreground indicator when a vehicle enters and leaves the lane, and PassDetectorInfo, its
// summary of the last pass.
//
// Per frame the pipeline first hands in the frame's induction-loop value, foreground indicator,
// shield quality and shield visibility, then calls pushFrame; while a pass is open it hands on the
// direction analyzer's interruption signal after pushFrame. The pass summary and the shield
// activations are read once the pass has ended. Everything runs on the pipeline's frame thread.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "pass-detector/pass-sensors-trig-listener.h"
#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/pass-detector-sensors.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro::passdetector {

// The summary of the last pass; the three flags are always set.
struct PassDetectorInfo {
  InductionLoopActivationType inductionLoopActivation = 0;
  std::optional<bool> hasShield;
  std::optional<bool> hasGoodShield;
  std::optional<bool> hasInductionLoop;
};

// (first frame, last frame) of each interval in which the shield was covered, in time order.
using ShieldActivations = std::deque<std::pair<int, int>>;

class IPassDetectorAssembly {
 public:
  IPassDetectorAssembly() = default;
  IPassDetectorAssembly(const IPassDetectorAssembly&) = delete;
  IPassDetectorAssembly& operator=(const IPassDetectorAssembly&) = delete;
  virtual ~IPassDetectorAssembly() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual void reset() = 0;
  virtual void setSetupMode(bool setupMode) = 0;
  virtual void setShieldGood(bool good) = 0;
  virtual void setInductionLoop(bool value, int frameNo) = 0;
  virtual void setShieldVisible(bool visible, int frameNo) = 0;
  // Accepted and ignored.
  virtual void setBiPassDetectorSensors(const BiPassDetectorSensors& sensors, int frameNo) = 0;
  // 1 a pass begins, 2 a pass ends, 0 no change, negative on failure.
  virtual int pushFrame(const DizImg* frame, int frameNo) = 0;
  // 0 or a negative status.
  virtual int pushForegroundIndicator(const tbf::PFramePart& foregroundIndicator) = 0;
  // A vehicle is in the lane after the last pushFrame.
  virtual bool hasObject() const = 0;
  virtual bool hasCorObjSensorObject() const = 0;
  virtual bool hasHorEdgesDetectorObject() const = 0;
  virtual const std::vector<ruvo::TRect<int>>& getCorrZones() const = 0;
  virtual ruvo::TRect<int> getLinkRoi() const = 0;
  // The link detector's images; empty when it has none.
  virtual tbf::PImage getLinkBgValue() const = 0;
  virtual tbf::PImage getLinkCZFrame() const = 0;
  virtual tbf::PImage getLinkCleanEdges() const = 0;
  virtual PassDetectorInfo getPassInfo() const = 0;
  virtual ShieldActivations getShieldActivations() = 0;
  // The direction analyzer's pass-interrupted flag for the pass breaker.
  virtual void setDirAnalyzerPassBreak(bool interrupted, int frameNo) = 0;
  // The listener is not owned and must outlive its registration.
  virtual void addPassSensorsTrigListener(IPassSensorsTrigListerner* listener) = 0;
  virtual void removePassSensorsTrigListener(IPassSensorsTrigListerner* listener) = 0;
};

using PPassDetectorAssembly = std::shared_ptr<IPassDetectorAssembly>;

}  // namespace tro::passdetector
