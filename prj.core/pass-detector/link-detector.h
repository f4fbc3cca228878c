// tro::passdetector::LinkDetector (kind "link"): a running-average background of the scaled zone,
// horizontal edge tracks of the zone and of the background, the current edges without the
// (vertically dilated) background edges, and the count of their 8-connected pieces turned into the
// visible flag with hysteresis: rises at count > "in-thresh", falls at count <= "out-thresh".
//
// Zone: x = shield x - "pos-x0", y = shield bottom - "pos-y0", "roi-width" x "roi-height"; the shield
// is "vp.shield-controller.current-shield-rect" of the root data when it reads as four integers,
// else the hull of the configured shield vertices (PropsError out of init when one is missing).
// The background is updated only on frames without a pass.
//
// An "edge-min-length-ratio" that gives a minimum length of 0 keeps every edge point (as 1 does).
//
// The zone's working images depend on the settings alone: prepare() makes them ahead of the first
// frame (the pass detector assembly calls it at init), so that no frame of a live camera waits
// for them; without it the first frame makes them, with the same results. reset() makes them
// again at once when they were prepared.
//
// Statuses of pushFrame: 0 (also for a zone without pixels); kBadConfiguration before init, or a
// zone not strictly inside the frame ("Invalid ROI" at CRITICAL each frame); kMissingInput or the
// format test's status for a frame that is not one-channel 8-bit; kFailedStep after a failed step.
// init: kFailedStep when called twice, kBadConfiguration for a positive zone with a scale that is
// not a positive number, a scaled zone under 1x1 or a negative "y-dilation-wing" (an ERROR names
// the key).
#pragma once

#include "pass-detector/hor-edges-detector.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"

#include <optional>
#include <string>

namespace tro::passdetector {

class LinkDetector : public HorEdgesDetector {
 public:
  LinkDetector();

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, int frameNo, bool pass, bool loopHasObject, bool shieldCovered,
                bool corHasObject, int pdrState) override;
  void reset() override;
  // After init: the zone's working images for the one-channel 8-bit frames pushFrame takes. 0, also
  // for a zone without pixels (nothing to make); kBadConfiguration before init; kFailedStep after a
  // failed allocation.
  int prepare() override;
  bool isLinkVisible() const override { return linkVisible; }
  ruvo::TRect<int> getControlZone() const override { return linkZone; }
  tbf::PImage getLinkZoneFrame() const override;
  tbf::PImage getCleanEdges() const override;
  tbf::PImage getLinkZoneBackground() const override;

  int getEdgeComponentsCount() const { return edgeComponentsCount; }
  int getMinEdgeLength() const { return minEdgeLength; }
  // The edge tracks of the latest frame and of the background (8-bit, 1 = edge); null before the
  // first frame and after reset.
  const DizImg* getCurrentEdges() const { return framesSeen ? currentEdges.get() : nullptr; }
  const DizImg* getBackgroundEdges() const { return framesSeen ? backgroundEdges.get() : nullptr; }
  // How many times the zone's working images were made since construction.
  int getFrameSetUps() const { return frameSetUps; }

 private:
  int initFrames(int zoneWidth, int zoneHeight);
  void releaseFrames();
  int searchForLink(const DizImg* frame, int frameNo);
  int deleteStaticEdges(DizImg* clean, const DizImg* bgEdges, const DizImg* curEdges);
  void reportInvalidROI(const DizImg* frame) const;
  // minEdgeLength as the track searches take it: at least 1.
  int trackMinimum() const;
  ruvo::TRect<int> shieldRect() const;

  ruvo::TRect<int> linkZone{};
  int scaledWidth = 0;
  int scaledHeight = 0;
  int minEdgeLength = 0;

  int roiHeight = 0;
  int roiWidth = 0;
  int inThresh = 0;
  int outThresh = 0;
  double gaussSigmaX = 0;
  double gaussSigmaY = 0;
  double edgeThresh = 0;
  double edgeMinLengthRatio = 0;
  double bgAccumulationAlpha = 0;
  int xDilationWing = 0;
  int yDilationWing = 0;
  double frameScaleRate = 0;
  int posX0 = 0;
  int posY0 = 0;
  double bgUpdatingBeta = 0.5;
  double bgUpdatingBetaObject = 0.001;

  ruvo::AdaptiveImgExpFilter bgAccumulator;
  ruvo::ImgConverter8uTo32f frameConverter8u32f;
  ruvo::ImgConverter8uTo32f fc8u32f;
  Scoped_DizImg scaledFrame;
  Scoped_DizImg currentEdges;
  Scoped_DizImg backgroundEdges;
  Scoped_DizImg cleanEdges;
  // The working images exist; framesSeen: a frame went through them since init or reset.
  bool framesInitialised = false;
  bool framesSeen = false;
  bool prepared = false;
  int frameSetUps = 0;
  int edgeComponentsCount = 0;
  bool linkVisible = false;
  bool resetPending = false;
};

}  // namespace tro::passdetector
