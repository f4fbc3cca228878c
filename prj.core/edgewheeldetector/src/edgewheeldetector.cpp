/*
 * Turns an edge image into a list of wheels by tracing its contours, cutting them at corners,
 * tracing the pieces again and fitting circles to them. Setup reads the settings once, and the
 * first pushed image fixes the size of a work image that later pushes reuse. Every stage runs on
 * that copy: tracing erases what it visits, cutting draws the kept chains back, and the second
 * trace reads the result. The order of the stages is therefore fixed, and the wheel list holds the
 * outcome of the latest processed push.
 */
#include "edgewheeldetector/edgewheeldetector.h"

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro {

namespace {

constexpr const char* kLogger = "EdgeWheelDetector";

DizStopwatch gsw_EdgeWheelDetector_collectSegments("gsw_EdgeWheelDetector_collectSegments", __FILE__, __LINE__,
                                                   "EdgeWheelDetector: collectSegments");
DizStopwatch gsw_EdgeWheelDetector("gsw_EdgeWheelDetector", __FILE__, __LINE__, "EdgeWheelDetector");
DizStopwatch gsw_EdgeWheelDetector_filterCut("gsw_EdgeWheelDetector_filterCut", __FILE__, __LINE__,
                                             "EdgeWheelDetector: filter by size, cut by curvature");
DizStopwatch gsw_EdgeWheelDetector_oldMethod("gsw_EdgeWheelDetector_oldMethod", __FILE__, __LINE__,
                                             "EdgeWheelDetector: solve wheels, old method");
DizStopwatch gsw_EdgeWheelDetector_newMethod("gsw_EdgeWheelDetector_newMethod", __FILE__, __LINE__,
                                             "EdgeWheelDetector: solve wheels, new method");

// Runs twice per frame, so this stopwatch gathers both traces.
void timedCollect(DizImg* image, edgewheel::Segments& segments) {
  DizStopwatchControl timing(gsw_EdgeWheelDetector_collectSegments);
  edgewheel::collectSegments(image, segments);
}

}  // namespace

// Settings are gathered in a local copy and stored only after the check, so a refused
// configuration leaves the parameters as they were. The base class goes first because the
// configuration is reached through its services.
int EdgeWheelDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& c = services().getMyConfig();
  EdgeWheelDetectorParams p;
  // The defaults that count are the ones given here: the struct's own initial values differ, with
  // the old method off and the parts limits at 0.
  p.useOldDetector = c.get<bool>("use-old-detector", true);
  p.ccMinLen = c.get<int>("cc-min-len", 50);
  p.ccMaxLen = c.get<int>("cc-max-len", 1000);
  p.curvatWing = c.get<int>("curvat-wing", 5);
  p.curvatCoef = c.get<double>("curvat-coef", 0.9);
  p.excentrThres = c.get<double>("excentr-thres", 25.0);
  p.minWheelSize = c.get<int>("min-wheel-size", 75);
  p.maxWheelSize = c.get<int>("max-wheel-size", 300);
  p.baseScore = c.get<double>("base-score", 3.0);
  p.partsCcMinLen = c.get<int>("parts-cc-min-len", 50);
  p.partsCcMaxLen = c.get<int>("parts-cc-max-len", 1000);
  p.partsExcentrThres = c.get<double>("parts-excentr-thres", 10000.0);
  p.partsMaxError = c.get<double>("parts-max-error", 2.0);
  p.mainDiagonalBonus = c.get<double>("main-diagonal-bonus", 0.5);
  p.mainMaxError = c.get<double>("main-max-error", 1.0);
  p.mainErrorSizeBonusDivider = c.get<double>("main-error-size-bonus-divider", 60.0);
  p.mainMinCoverage = c.get<double>("main-min-coverage", 0.5);
  // A wing below 1 would read outside the chain (negative) or divide 0 by 0 (zero).
  if (p.curvatWing < 1) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"curvat-wing\" must be at least 1, not %d", p.curvatWing);
    return kStatusBadConfig;
  }
  params_ = p;
  initialized = true;
  return 0;
}

// Fixes size and format for the detector's lifetime; a second call after success gives
// INTERNAL_ERROR. Pixels are not needed here, so their presence is checked in pushFrame.
int EdgeWheelDetector::initFrames(const DizImg* edges) {
  if (framesInitialised) return INTERNAL_ERROR;
  if (edges == nullptr) return BAD_ARGS;
  // The walk reads one byte per pixel.
  if (edges->channels != 1 || edges->element_type != TYP_UINT8) return BAD_ARGS;
  if (const int status = CloneDizImagePrototype(workImage.get(), edges)) return status;
  // Set only after the clone succeeded, so after a failure the next push tries again.
  framesInitialised = true;
  return 0;
}

int EdgeWheelDetector::pushFrame(const DizImg* edges) {
  if (edges == nullptr || edges->data == nullptr) return BAD_ARGS;
  if (!framesInitialised)
    if (const int status = initFrames(edges)) return status;
  DizStopwatchControl timing(gsw_EdgeWheelDetector);
  // Cleared before the copy, so a frame that fails to copy leaves an empty list and not the
  // previous frame's wheels.
  wheels.clear();
  if (const int status = CopyDizImage(workImage.get(), edges)) return status;
  edgewheel::Segments segments;
  timedCollect(workImage.get(), segments);
  {
    // The inner block ends this timing before the second trace starts its own.
    DizStopwatchControl cutTiming(gsw_EdgeWheelDetector_filterCut);
    edgewheel::filterAndCut(workImage.get(), segments, params_.ccMinLen, params_.ccMaxLen, params_.curvatWing,
                            params_.curvatCoef);
  }
  // Corner pixels are now gaps, so a chain with a sharp bend comes back as separate pieces, and
  // the fit does not have to span the corner.
  timedCollect(workImage.get(), segments);
  if (params_.useOldDetector) {
    DizStopwatchControl methodTiming(gsw_EdgeWheelDetector_oldMethod);
    // Only the old method is given the image size; the new one works from the segments and
    // settings alone.
    edgewheel::oldMethod(segments, params_, workImage.get()->width, workImage.get()->height, wheels);
  } else {
    DizStopwatchControl methodTiming(gsw_EdgeWheelDetector_newMethod);
    edgewheel::newMethod(segments, params_, wheels);
  }
  // Finding no wheel is also a success; the caller tells it by the empty list.
  return 0;
}

}  // namespace tro
