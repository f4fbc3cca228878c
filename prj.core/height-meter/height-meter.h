// tro::heightmeter::IHeightMeter: the interface of the height meters, which measure on the frames
// of a pass the top row of the passing object in a narrow vertical control zone of the corrected
// frame and keep it as a HeightMeterSignal. The pipeline creates one meter, initialises it, feeds
// it every frame with the frame's place in a pass (VPControl) and reads the signal at the exit.
// A meter is used on the frame thread only. The two diagnostic images have default bodies that
// answer an empty pointer: a meter without such images does not override them.
#pragma once

#include <memory>
#include <string>

#include "height-meter/height-meter-signal.h"
#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/image.h"
#include "subsystem-framework/subsystem-services.h"

// The place of a frame in a pass.
enum VPControl : int {
  VPC_NONE = 0,   // an ordinary frame, inside or outside a pass
  VPC_ENTER = 1,  // the frame on which a pass began
  VPC_EXIT = 2,   // the frame on which it ended
};

namespace tro::heightmeter {

class IHeightMeter {
 public:
  virtual ~IHeightMeter() = default;

  // Forgets the current pass: the signal and the per-pass state.
  virtual void reset() = 0;
  // The signal of the current pass; callers only read it.
  virtual HeightMeterSignal& getProfile() = 0;
  // The frame column of the control zone's centre: the configured one, or half the width of the
  // first measured frame once that was seen when none was configured.
  virtual int getControlZoneCenter() const = 0;
  // The width of the control zone in frame pixels.
  virtual int getControlZoneWidth() const = 0;
  // Reads the settings: 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // Measures one frame: 0 or a negative status.
  virtual int pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) = 0;
  // After init: sets up ahead for frames of width x height what the first frame would, with the
  // same results. 0 or a negative status (the first frame then sets up as it would have). A meter
  // whose set-up needs the first frame's pixels keeps it for that frame and answers 0.
  virtual int prepare(int width, int height);
  // A diagnostic image of the pass; empty by default.
  virtual tbf::PImage getTailDiffImg() const;
  // A diagnostic image of the meter's state at enter; empty by default.
  virtual tbf::PImage getEnterSignal() const;
};

using PHeightMeter = std::shared_ptr<IHeightMeter>;

// A new meter of the kind `type` names exactly: "NEW", "OLD", "THRESHOLDED" or "CORR" (the
// pipeline's default). Any other text is logged at ERROR ("HeightMeter") and answers an empty
// pointer.
PHeightMeter createHeightMeter(const std::string& type);

}  // namespace tro::heightmeter
