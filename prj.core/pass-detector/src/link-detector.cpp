/*
 * Decides whether a link is visible in a zone placed relative to the bottom of the shield by
 * counting horizontal edges that the background does not share. init derives the zone and its
 * scaled size; pushFrame cuts out the zone, scales it, converts it to float, feeds the background
 * accumulator and calls searchForLink, which subtracts background edges, labels what is left and
 * applies two thresholds to the count. The work images are kept between frames, built by prepare
 * or the first frame and rebuilt after a reset. The image getters give copies and stay empty until
 * a frame has been processed.
 */
#include "pass-detector/link-detector.h"

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "nyrimgprc/scale.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/pass-detector-records.h"
#include "ruvoimgprc/connected-components.h"
#include "ruvoimgprc/image-stack.h"
#include "stopwatch/dizstopwatch.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tro::passdetector {

namespace {

constexpr const char* kLinkLogger = "LinkDetector";
constexpr double kRoofThresh = 0.001;

DizStopwatch gsw_passdetector_LinkDetector("gsw_passdetector_LinkDetector", "prj.core/pass-detector/src/link-detector",
                                           __LINE__, "tro::passdetector::LinkDetector::pushFrame");

// Gives an empty image for a null, dataless or invalid source; otherwise a copy, so the caller's
// image does not change with the next frame.
tbf::PImage copyIfValid(const DizImg* image) {
  if (image == nullptr || image->data == nullptr || AssureDizImageIsValid(image) != NO_ERRORS) return {};
  return tbf::Image::createByCopy(image);
}

}  // namespace

LinkDetector::LinkDetector() {
  bgAccumulator.beta = 1.0;
  bgAccumulator.alpha = 1.0;
  bgAccumulator.betaObject = 1.0;
}

// Prefers the rectangle in the live data tree, read and parsed under its lock, and falls back to
// the root configuration when the record is unset or does not parse.
ruvo::TRect<int> LinkDetector::shieldRect() const {
  std::optional<ruvo::TRect<int>> current;
  {
    const mxprops::PTree::Ref& rootData = services().getRootData();
    const auto lock = rootData.lock();
    const mxprops::PTree::Record record = rootData.getRecord("vp.shield-controller.current-shield-rect");
    ruvo::TRect<int> rect{};
    if (record.isSet && mxprops::parseValue(record.value, rect)) current = rect;
  }
  return current ? *current : readShieldRect(services().getRootConfig());
}

int LinkDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  roiHeight = config.get<int>("roi-height", 0);
  roiWidth = config.get<int>("roi-width", 0);
  inThresh = config.get<int>("in-thresh", 0);
  outThresh = config.get<int>("out-thresh", 0);
  gaussSigmaX = config.get<double>("gauss-sigma-x", 0.0);
  gaussSigmaY = config.get<double>("gauss-sigma-y", 0.0);
  edgeThresh = config.get<double>("edge-thresh", 0.0);
  edgeMinLengthRatio = config.get<double>("edge-min-length-ratio", 0.0);
  bgAccumulationAlpha = config.get<double>("bg-accumulation-alpha", 0.0);
  xDilationWing = config.get<int>("x-dilation-wing", 0);
  yDilationWing = config.get<int>("y-dilation-wing", 0);
  frameScaleRate = config.get<double>("frame-scale-rate", 0.0);
  posX0 = config.get<int>("pos-x0", 0);
  posY0 = config.get<int>("pos-y0", 0);
  bgUpdatingBeta = config.get<double>("bg-updating-beta", 0.5);
  bgUpdatingBetaObject = config.get<double>("bg-updating-beta-object", 0.001);

  // A zone with pixels must give a scaled zone with pixels and a usable dilation; otherwise every
  // frame would fail in the middle of its steps.
  if (roiWidth > 0 && roiHeight > 0) {
    const char* badKey = nullptr;
    if (!std::isfinite(frameScaleRate) || frameScaleRate <= 0) {
      badKey = "frame-scale-rate";
    } else {
      const double w = roiWidth * frameScaleRate;
      const double h = roiHeight * frameScaleRate;
      // Below one pixel the scaled zone would be empty, and from 2^31 the casts to int below would
      // be undefined: roi-width 100 at rate 0.005 gives 0.5 and is refused.
      if (!(w >= 1 && h >= 1 && w < 2147483648.0 && h < 2147483648.0)) badKey = "frame-scale-rate";
      else if (yDilationWing < 0) badKey = "y-dilation-wing";
    }
    if (badKey != nullptr) {
      MXLOG(mxlog::ERROR, kLinkLogger, "bad setting \"%s\": the link zone cannot be processed", badKey);
      return kBadConfiguration;
    }
  }

  const ruvo::TRect<int> shield = shieldRect();
  // The offsets are subtracted: a shield at y 100 of height 50 with pos-y0 10 puts the top of the
  // zone at 140. The zone is fixed here, so a shield that moves later has no effect until init
  // runs again.
  linkZone = {shield.x - posX0, shield.y + shield.height - posY0, roiWidth, roiHeight};
  scaledWidth = static_cast<int>(roiWidth * frameScaleRate);
  scaledHeight = static_cast<int>(roiHeight * frameScaleRate);
  // Counted in scaled pixels: roi-width 200 at rate 0.25 is 50 wide, and a ratio of 0.5 then asks
  // for 25.
  minEdgeLength = static_cast<int>(scaledWidth * edgeMinLengthRatio);
  bgAccumulator.beta = bgUpdatingBeta;
  bgAccumulator.alpha = bgAccumulationAlpha;
  bgAccumulator.betaObject = bgUpdatingBetaObject;
  MXLOG(mxlog::DEBUG, kLinkLogger, "BG Beta and BetaObject parameters are = %f, %f", bgUpdatingBeta,
        bgUpdatingBetaObject);
  linkVisible = false;
  initialized = true;
  return 0;
}

void LinkDetector::reportInvalidROI(const DizImg* frame) const {
  MXLOG(mxlog::CRITICAL, kLinkLogger, "Invalid ROI: %s (frame %dx%d, roi %dx%d at %d,%d)", "link-zone", frame->width,
        frame->height, linkZone.width, linkZone.height, linkZone.x, linkZone.y);
}

void LinkDetector::releaseFrames() {
  scaledFrame.release();
  currentEdges.release();
  backgroundEdges.release();
  cleanEdges.release();
  framesInitialised = false;
}

// Builds the work images from a header that carries size and type but no pixels. framesInitialised
// is set last, so after a failure the next frame tries again.
int LinkDetector::initFrames(int zoneWidth, int zoneHeight) {
  releaseFrames();
  ++frameSetUps;
  // The zone of a frame pushFrame accepts: one channel of bytes.
  DizImg zone{};
  zone.width = zoneWidth;
  zone.height = zoneHeight;
  zone.channels = 1;
  zone.element_type = TYP_UINT8;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger,
                             CloneResizedDizImagePrototype(scaledFrame, &zone, scaledWidth, scaledHeight));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneDizImagePrototype(currentEdges, scaledFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneDizImagePrototype(backgroundEdges, scaledFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneDizImagePrototype(cleanEdges, scaledFrame));
  const unsigned char zero = 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, FillDizImage(cleanEdges, &zero, 1));
  framesInitialised = true;
  return 0;
}

// Returns 0 with nothing done for an empty zone, and an error for an invalid frame, one that is
// not single-channel bytes, or a zone that does not fit. The decision itself is left in
// linkVisible, not in the return value.
int LinkDetector::pushFrame(const DizImg* frame, int frameNo, bool pass, bool /*loopHasObject*/,
                            bool /*shieldCovered*/, bool /*corHasObject*/, int /*pdrState*/) {
  if (!initialized) return kBadConfiguration;
  const int valid = AssureDizImageIsValid(frame);
  if (valid < 0) return valid;
  if (frame->channels != 1 || frame->element_type != TYP_UINT8) return kMissingInput;
  if (linkZone.width <= 0 || linkZone.height <= 0) return 0;
  // 64-bit sums: a zone far to the right must not wrap into the frame.
  const bool inside = linkZone.x >= 0 && linkZone.y >= 0 &&
                      static_cast<long long>(linkZone.x) + linkZone.width < frame->width &&
                      static_cast<long long>(linkZone.y) + linkZone.height < frame->height;
  if (!inside) {
    reportInvalidROI(frame);
    return kBadConfiguration;
  }
  DizStopwatchControl timing(gsw_passdetector_LinkDetector);
  DizImg frameROI{};
  QEL_LOGGED_GUARDED_CALL_AS(
      kLinkLogger, GetDizImageRegion(&frameROI, frame, linkZone.x, linkZone.y, linkZone.width, linkZone.height));
  // Needed when prepare was not called or the rebuild in reset failed.
  if (!framesInitialised) QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, initFrames(frameROI.width, frameROI.height));
  framesSeen = true;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, ScaleImage(scaledFrame, &frameROI, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, frameConverter8u32f.pushFrame(scaledFrame));
  // The accumulator is fed before the search because searchForLink takes edges from its value; the
  // flag is false while a pass is open.
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, bgAccumulator.pushFrame(frameConverter8u32f.getValue(), !pass));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, searchForLink(frameConverter8u32f.getValue(), frameNo));
  return 0;
}

int LinkDetector::trackMinimum() const {
  // The library's track selection keeps every inner cell, marked or not, for a minimum of 0; a
  // track has at least one point, so 1 keeps exactly the marked ones.
  return std::max(minEdgeLength, 1);
}

// Removes from the current edges those that also lie in the background. The background is first
// widened by yDilationWing rows up and down, so with a wing of 2 an edge that shifts by two rows
// is still cancelled. The subtraction can cut runs into pieces, so runs are selected by length
// once more before the result goes to clean.
int LinkDetector::deleteStaticEdges(DizImg* clean, const DizImg* bgEdges, const DizImg* curEdges) {
  Scoped_DizImg dilated(bgEdges, true);
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, dilated.status());
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, DilateImage(dilated, bgEdges, 0, yDilationWing, BO_REPEAT));
  Scoped_DizImg remainder(curEdges, true);
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, remainder.status());
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, MergeImage(remainder, curEdges, dilated, BIOP_DIF));
  // Tracks are chained along rows, so horizontal runs are selected on the transposed images.
  Scoped_DizImg transposed;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneTransposedDizImagePrototype(transposed, remainder));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, TransposeDizImage(transposed, remainder));
  Scoped_DizImg selected;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneDizImagePrototype(selected, transposed));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, ruvo::selectTracks(selected, transposed, trackMinimum(), 1));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, TransposeDizImage(clean, selected));
  return 0;
}

// Edges of the frame and of the background are found with the same settings, so an edge standing
// in both comes out alike and can be subtracted.
int LinkDetector::searchForLink(const DizImg* frame, int frameNo) {
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, ruvo::getOneDimensionalBoundaryTracks(
                                              currentEdges, frame, ruvo::BoundaryTracksType::HORISONTAL, trackMinimum(),
                                              gaussSigmaX, gaussSigmaY, edgeThresh, kRoofThresh));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, ruvo::getOneDimensionalBoundaryTracks(
                                              backgroundEdges, bgAccumulator.getValue(),
                                              ruvo::BoundaryTracksType::HORISONTAL, trackMinimum(), gaussSigmaX,
                                              gaussSigmaY, edgeThresh, kRoofThresh));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, deleteStaticEdges(cleanEdges, backgroundEdges, currentEdges));
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, fc8u32f.pushFrame(cleanEdges));
  Scoped_DizImg labels;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, CloneRetypifiedDizImagePrototype(labels, cleanEdges, TYP_INT32));
  const int labelCount = ruvo::label8ConnectedComponents(labels, cleanEdges);
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, labelCount);
  // The label count includes the background, so 4 labels mean 3 edge components; a negative count
  // is an error and has already returned.
  edgeComponentsCount = labelCount - 1;

  const bool before = linkVisible;
  int n = edgeComponentsCount;
  // The first frame after a reset is taken as having no components, whatever was found, so unless
  // in-thresh is negative the link can turn visible on the following frame at the earliest.
  if (resetPending) {
    resetPending = false;
    linkVisible = false;
    edgeComponentsCount = 0;
    n = 0;
    linkVisible = n > inThresh;
  } else if (linkVisible) {
    // Separate thresholds give hysteresis: with in-thresh 3 and out-thresh 1 the link appears at 4
    // components, stays at 2 and goes at 1.
    linkVisible = n > outThresh;
  } else {
    linkVisible = n > inThresh;
  }
  if (linkVisible != before)
    MXLOG(mxlog::DEBUG, kLinkLogger, linkVisible ? "Link visible at %d" : "Link NOT visible at %d", frameNo);
  return 0;
}

// Allocates the work images ahead of the first frame. It needs the zone from init, and prepared
// makes reset rebuild the images too.
int LinkDetector::prepare() {
  if (!initialized) return kBadConfiguration;
  if (linkZone.width <= 0 || linkZone.height <= 0) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLinkLogger, initFrames(linkZone.width, linkZone.height));
  prepared = true;
  return 0;
}

void LinkDetector::reset() {
  releaseFrames();
  // The converters may still hold the old images; clearing this keeps the getters from handing
  // them out.
  framesSeen = false;
  // Made again now rather than by the next frame; a failure leaves that to the frame.
  if (prepared && initFrames(linkZone.width, linkZone.height) < 0) releaseFrames();
  edgeComponentsCount = 0;
  linkVisible = false;
  bgAccumulator.reset();
  MXLOG(mxlog::DEBUG, kLinkLogger, "reset");
  resetPending = true;
}

tbf::PImage LinkDetector::getLinkZoneFrame() const {
  return framesSeen ? copyIfValid(frameConverter8u32f.getValue()) : tbf::PImage{};
}

tbf::PImage LinkDetector::getCleanEdges() const {
  return framesSeen ? copyIfValid(fc8u32f.getValue()) : tbf::PImage{};
}

tbf::PImage LinkDetector::getLinkZoneBackground() const {
  return framesSeen ? copyIfValid(bgAccumulator.getValue()) : tbf::PImage{};
}

}  // namespace tro::passdetector
