// tro::IWheelModule: what the recognition pipeline asks of the wheel module of pass
// classification, which detects and tracks the wheels on the frames of a pass. The pipeline opens
// its pass at enter, pushes every vehicle frame (and the recovered ones), reads the frame's wheel
// pack after each push and closes the pass at exit. Frame thread only.
#pragma once

#include <memory>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

class IWheelModule {
 public:
  IWheelModule() = default;
  IWheelModule(const IWheelModule&) = delete;
  IWheelModule& operator=(const IWheelModule&) = delete;
  virtual ~IWheelModule() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual void openPass() = 0;
  virtual void closePass() = 0;
  // Wheel detection and tracking on one frame; foregroundIndicator may be empty. 0 or negative.
  virtual int pushFrame(const DizImg* frame, int frameNo, const tbf::PFramePart& foregroundIndicator) = 0;
  // After init: sets up ahead for frames like `frame` (its size and kind; its pixels are not
  // read) what the first vehicle frame would, with the same results. 0 or negative (that frame
  // then sets up as it would have); a module with nothing to set up answers 0.
  virtual int prepare(const DizImg* /*frame*/) { return 0; }
  // The detection of a frame that will be pushed later, done now (see IWheelDetectors); the push
  // then gives the same pack with less work. 0, or negative when nothing was done ahead (the push
  // detects in full). dropAhead forgets the frames so kept; a module with nothing to do ahead
  // answers 0 and keeps nothing.
  virtual int detectAhead(const tbf::PFramePart& /*frame*/) { return 0; }
  virtual void dropAhead() {}
  // The wheel pack of the last processed frame.
  virtual PWheelPack getWheels() const = 0;
  // The regions in which wheels are searched.
  virtual const std::vector<ruvo::TRect<int>>& getZones() = 0;
  virtual void reset() = 0;
};

using PWheelModule = std::shared_ptr<IWheelModule>;

}  // namespace tro
