// tro::diranalyzer::EdgesDirAnalyzer: speed and direction of a pass from moving vertical edges.
//
// On every significant frame the region of interest is converted to 0 .. 1, scaled by
// "frame-scale" and turned into vertical boundary tracks (4 channels: falling and rising edges,
// ridges, valleys). Tracks that have a previous track within "x-dilate-wing" scaled columns did
// not move and are removed from both frames; the x positions of the remaining edge points are
// listed per row and channel, and every pair of a current and a previous point of the same row
// and channel with a displacement d = current - previous inside the speed range votes 1 into bin
// d (histogram index d - minSpeed; + is towards larger x). The histogram, Gauss-smoothed by
// "histogramsigma", gives the frame's speed (its first maximum, or the second one when that fits
// the two speeds before it better), a weight and a direction. At exit the first and the last
// "avg-frames-count" directed frames, weighted, give the enter and the exit direction.
//
// Settings (own subtree; defaults; constraint): "frame-scale" 0.5 (> 0 and <= 1), "min-speed" -100
// (<= "max-speed", and a range of at most 10^6 bins), "max-speed" 100 (corrected-frame pixels per
// frame), "min-edge-track-length" 20 (>= 0), "frame-gauss-sigma-x" 3.0, "frame-gauss-sigma-y" 1.0,
// "wheels-roi-height-mul" 1.3 (> 0), "edges-dx-threshold" 0.01, "ridges-intensity-threshold" 0.01,
// "x-dilate-wing" 1, "edges-smoothing-sigma" 1.0 (checked only), "min-speed-weight-threshold" 2.0,
// "change-speed-threshold" 15.0, "avg-frames-count" 10, "histogramsigma" 1.0 (0 switches the
// smoothing off); the sigmas, thresholds and "x-dilate-wing" >= 0. A value outside its
// constraint fails init with -31 after an ERROR naming the key (the first in this order). The pass-interruption rule reads
// "min-speed-diff-to-pass-interrupt" 8.0, "min-move-frames-count-to-pass-interrupt" 8 and
// "min-static-frames-count-to-pass-interrupt" 5. "roi": as the base says; the default keeps the
// bottom of the wheel band and grows it upwards by ("wheels-roi-height-mul" - 1) x its height,
// never above row 0. init never marks the analyzer initialised: a repeated init runs in full.
//
// Frames: 8-bit, one channel, only read. The working images are allocated on the first
// significant frame and fix the size. pushFrame answers 0, the frame check's negative status, -1
// for another type, or -4 after logging the failing step at CRITICAL under
// "NewDirectionAnalyzer". Each analysed frame writes one line of its two maxima to standard
// output. One thread, no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "direction-analyzer/direction-analyzer-impl.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::diranalyzer {

class EdgesDirAnalyzer : public tbf::AbstractSubsystem, public DirectionAnalyzerImpl {
 public:
  EdgesDirAnalyzer() = default;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) override;
  void reset() override;
  float rescaleSpeed(int bin) const override;

 protected:
  int initFrames(const DizImg* frame);
  // dstCurr = the current tracks without a previous track within xDilateWing columns; dstPrev =
  // the previous tracks without the current tracks' static part. Four 8-bit images of one size
  // with trackChannels channels, else -1.
  int deleteStaticEdges(DizImg* dstPrevFrame, DizImg* dstCurrFrame, const DizImg* srcPrevFrame,
                        const DizImg* srcCurrFrame);
  // Per row and channel the ascending x (1 .. width - 2) of the non-zero edges, the count in the
  // last column.
  int selectPoints(DizImg* points, const DizImg* edges) const;
  // Every pair of a row and channel with minSpeed <= current - previous <= maxSpeed, counted
  // once, then smoothed.
  int calcCorrelation(DizImg* dstLineImg, const DizImg* currPoints, const DizImg* prevPoints);
  int calcOffset(std::int32_t& localMax, float& weight, const DizImg* hist) const;
  int calcPassDirections(Direction& first, Direction& second) const;

  std::int32_t trackChannels = 0;
  double frameScale = 0.5;
  std::int32_t histogramSize = 0;
  std::int32_t minTrackLength = 0;
  double frameGaussSmoothingSigmaX = 0.0;
  double frameGaussSmoothingSigmaY = 0.0;
  double wheelsRoiHeightMul = 0.0;
  double dxEdgeThreshold = 0.0;
  double intensityRidgeThreshold = 0.0;
  std::int32_t xDilateWing = 0;
  double edgesSmoothingSigma = 0.0;
  double histogramGaussSigma = 0.0;
  double minSpeedWeightThreshold = 0.0;
  double changeSpeedThreshold = 0.0;
  std::int32_t avgFramesCount = 0;
  ruvo::ImgConverter8uTo32f bgConverter;
  Scoped_DizImg scaledFrame;
  Scoped_DizImg currTracks;
  Scoped_DizImg prevTracks;
  Scoped_DizImg currMoveEdges;
  Scoped_DizImg prevMoveEdges;
  Scoped_DizImg currPoints;
  Scoped_DizImg prevPoints;
  std::int32_t speedBin = 0;
  Direction currDirection = UNKNOWN;
  std::vector<Direction> frameDirections;

 private:
  // deleteStaticEdges' scratch images, kept between frames; the pair counts of calcCorrelation,
  // kept exact as integers before they become the float histogram.
  Scoped_DizImg dilateScratch_;
  Scoped_DizImg diffScratch_;
  std::vector<std::uint32_t> pairCounts_;
};

}  // namespace tro::diranalyzer
