// CannyEdgeDetector: the Canny edge image of the scaled wheel band, 255 on edge pixels and 0
// elsewhere, for the edge wheel detector.
//
// - Settings (own configuration, doubles handed to GetImageEdgesCanny as read, no range checks):
//   "sigma" 3.0, "lo-thr" 0.0, "hi-thr" 0.04, "min-grad" 0.0. A second `init` gives
//   INTERNAL_ERROR.
// - pushFrame: BAD_ARGS for a null frame; the first frame allocates the edge image with its
//   prototype, so only one-channel 8-bit frames succeed: anything else fails at the operator.
//   Failures are guarded calls: "QEL_LOGGED_GUARDED_CALL(%s) => %d" at CRITICAL and
//   INTERNAL_ERROR.
// - The edge image is kept until destruction and overwritten by every frame. One thread; timed by
//   the stopwatch "gsw_CannyEdgeDetector", one activation per computed edge image.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

class CannyEdgeDetector : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame);
  int initFrames(const DizImg* frame);

  const DizImg* edges() const { return edgeImage.get(); }
  double getSigma() const { return sigma; }
  double getLoThr() const { return loThr; }
  double getHiThr() const { return hiThr; }
  double getMinGrad() const { return minGrad; }

 private:
  double sigma = 0;
  double loThr = 0;
  double hiThr = 0;
  double minGrad = 0;
  Scoped_DizImg edgeImage;
  bool framesInitialised = false;
};
