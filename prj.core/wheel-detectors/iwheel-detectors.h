// tro::IWheelDetectors: what the wheel module asks of the wheel detectors assembly, which runs the
// enabled detector families on the wheel band of each corrected frame and hands out one wheel pack
// per frame in frame coordinates.
//
// - init: the assembly reads its keys from the subtree it is given (the wheel module hands it its
//   own); 0, or INTERNAL_ERROR on failure.
// - pushFrame: replaces the current pack on success; BAD_ARGS for a null frame, kStatusBadConfig
//   when the wheel region does not fit the frame, INTERNAL_ERROR for a failed detector. A failed
//   frame keeps the previous pack.
// - getWheelPack: the current pack, empty before the first successful frame. getWheelRoi and
//   getMinWheelBottomY: the wheel region (frame pixels) and the lowest wheel bottom row, final
//   after the first frame.
// - prepare: after init, sets up ahead for frames like the given one (its size and kind; its
//   pixels are not read) what the first frame would, with the same results; 0 or negative (the
//   first frame then sets up as it would have). An assembly that needs no set-up answers 0.
// - resetCascadeDetector: clears the cascade detector's per-pass state; nothing when that detector
//   is switched off.
// - detectAhead: the part of a frame's detection that depends on no other frame, done before the
//   frame's turn (the pipeline replays the frames it kept before a pass at the pass's exit, and
//   their detection would otherwise all fall on that one frame). The frame is held until it is
//   pushed, which then uses what was found and does only the rest, with the same pack as without;
//   a frame is recognised by its identity, not its pixels. 0, or negative when nothing was kept
//   (the push then detects in full). dropAhead forgets every frame kept so. An assembly with
//   nothing to do ahead answers 0 and keeps nothing.
// Frame thread only.
#pragma once

#include <memory>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

class IWheelDetectors {
 public:
  IWheelDetectors() = default;
  IWheelDetectors(const IWheelDetectors&) = delete;
  IWheelDetectors& operator=(const IWheelDetectors&) = delete;
  virtual ~IWheelDetectors() = default;

  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual int pushFrame(const DizImg* frame, int frameNo) = 0;
  virtual int prepare(const DizImg* /*frame*/) { return 0; }
  virtual PWheelPack getWheelPack() const = 0;
  virtual ruvo::TRect<int> getWheelRoi() const = 0;
  virtual int getMinWheelBottomY() const = 0;
  virtual void resetCascadeDetector() = 0;
  virtual int detectAhead(const tbf::PFramePart& /*frame*/) { return 0; }
  virtual void dropAhead() {}
};

using PWheelDetectors = std::unique_ptr<IWheelDetectors>;

}  // namespace tro
