/*
 * Turns each pushed image into an edge image in one buffer that the next push overwrites, so
 * readers of edges() must be done with it by then. The settings are read once in init, and the
 * buffer is set up by the first frame or by an earlier initFrames call.
 */
#include "wheel-detectors/canny-edge-detector.h"

#include "mxlog/mxlog.h"
#include "nyrimgprc/canny.h"
#include "stopwatch/dizstopwatch.h"

namespace {

DizStopwatch gsw_CannyEdgeDetector("gsw_CannyEdgeDetector", __FILE__, __LINE__, "CannyEdgeDetector");

}  // namespace

int CannyEdgeDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  sigma = config.get<double>("sigma", 3.0);
  loThr = config.get<double>("lo-thr", 0.0);
  hiThr = config.get<double>("hi-thr", 0.04);
  minGrad = config.get<double>("min-grad", 0.0);
  initialized = true;
  return 0;
}

int CannyEdgeDetector::initFrames(const DizImg* frame) {
  if (frame == nullptr) return BAD_ARGS;
  if (framesInitialised || edgeImage.hasPixels()) return INTERNAL_ERROR;
  DizImg* filteredFrame = edgeImage.get();
  QEL_LOGGED_GUARDED_CALL(CloneDizImagePrototype(filteredFrame, frame));
  framesInitialised = true;
  return 0;
}

int CannyEdgeDetector::pushFrame(const DizImg* frame) {
  if (frame == nullptr) return BAD_ARGS;
  // A failed set-up leaves framesInitialised false and ends the call here. The stopwatch starts
  // below, so allocation is not counted in the edge timing.
  if (!framesInitialised) QEL_LOGGED_GUARDED_CALL(initFrames(frame));
  DizStopwatchControl timing(gsw_CannyEdgeDetector);
  DizImg* filteredFrame = edgeImage.get();
  QEL_LOGGED_GUARDED_CALL(GetImageEdgesCanny(filteredFrame, frame, sigma, loThr, hiThr, minGrad));
  return 0;
}
