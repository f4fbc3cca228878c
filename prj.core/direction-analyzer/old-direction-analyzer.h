// tro::diranalyzer::OldDirectionAnalyzer: speed and direction of a pass from frame differences.
//
// On every qualifying frame (significant, or with at least one wheel in its pack) the wheel
// region (roi) is scaled by "frame-scale", converted to 0 .. 1 and smoothed; against the frame
// before, each pixel's speed is -(temporal change) / (horizontal gradient), voted into a speed
// histogram weighted by |temporal change| after the global brightness change is removed. The
// histogram's best local maximum is the frame's speed, confirmed against the frame two back (and
// helped by the wheel displacements with "use-wheels"). At exit the averaged histograms of the
// first and last frames give the enter and exit directions and their confidences.
//
// Settings (own subtree; defaults): "sigma-x" 4.0, "sigma-y" 1.4, "dx-threshold" 0.005,
// "speed-weight-threshold" 1.5, "speed-round-step" 0.5 (> 0), "avg-frames-count" 15 (>= 1),
// "frame-scale" 0.25 (> 0), "min-speed" -80, "max-speed" 80 (corrected-frame pixels per frame; at
// least 3 bins), "min-speed-diff-to-pass-interrupt" 8.0, "min-move-frames-count-to-pass-interrupt"
// 8, "min-static-frames-count-to-pass-interrupt" 5, "dt-hist-upscale" 100 (1 .. 10^6), "use-wheels"
// (1 switches it on), "roi" (default: x 0, y "core.wheel-roi-y-top", width
// "core.corrected-frame-width", height "core.wheel-roi-y-bottom" - "core.wheel-roi-y-top"). A value
// outside its range fails init with -31 after an ERROR naming the key; a missing root key raises
// the property tree's error.
//
// Frames: 8-bit, one channel; the caller's frame is only read. The working images are allocated
// on the first processed frame after init and fix the frame size; a later frame of another type
// or a region outside it fails with -4. pushFrame answers 0, the frame check's negative status,
// -1, or -4 after logging the failing step at CRITICAL under "OldDirectionAnalyzer"; every call is
// timed by the stopwatch "gsw_DirectionAnalyzer". One thread, no locks.
#pragma once

#include <cstdint>

#include "direction-analyzer/direction-analyzer-impl.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-stack.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::diranalyzer {

class OldDirectionAnalyzer : public tbf::AbstractSubsystem, public DirectionAnalyzerImpl {
 public:
  OldDirectionAnalyzer() = default;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) override;
  void reset() override;
  float rescaleSpeed(int bin) const override;

 protected:
  int processFrame(const DizImg* frame, const PWheelPack& wheels);
  int evaluateExit();
  int initFrames(const DizImg* frame);
  int shiftDtImg(DizImg* pDt, DizImg* hist);
  int calcVImg(DizImg* pDst, const DizImg* dtImg, const DizImg* dxImg);
  int calcHistogram(DizImg* histImg, const DizImg* dx, const DizImg* dt, const DizImg* v) const;
  int calcWheelsHistogram(const PWheelPack& prev, const PWheelPack& curr, DizImg* hist) const;
  int calcLocalMaxSpeed(const DizImg* hist, std::int32_t& speed, float& weight) const;
  float calcSumPassWeight() const;
  // Appends the rows of passRows with a non-zero speed, from the first (or the last) on, until
  // avgFramesCount rows or more than half the pass weight are taken; answers how many.
  int collectEndRows(ruvo::ImageStack& stack, const DizImg* passRows, bool fromEnd) const;

  ruvo::ImgConverter8uTo32f bgConverter;
  double sigmaX = 0.0;
  double sigmaY = 0.0;
  std::int32_t histogramSize = 0;
  double dxThreshold = 0.0;
  double speedWeightThreshold = 0.0;
  double speedRoundStep = 1.0;
  std::int32_t avgFramesCount = 1;
  double frameScale = 1.0;
  Scoped_DizImg scaledFrame;
  Scoped_DizImg prPrFrame;
  Scoped_DizImg prevFrame;
  Scoped_DizImg currFrame;
  Scoped_DizImg curDtImg;
  Scoped_DizImg curDxImg;
  Scoped_DizImg curVImg;
  Scoped_DizImg difDtImg;
  Scoped_DizImg divXtImg;
  Scoped_DizImg dtHist;
  std::int32_t curSpeed = 0;
  std::int32_t enterSpeed = 0;
  std::int32_t exitSpeed = 0;
  ruvo::ImageStack histogramStack{100, 0.5};
  ruvo::ImageStack enterHistStack{10, 0.5};
  ruvo::ImageStack exitHistStack{10, 0.5};
  Scoped_DizImg prevHistogram;
  Scoped_DizImg avgEnterHistogram;
  Scoped_DizImg avgExitHistogram;
  std::int32_t prevSpeed = 0;
  std::int32_t dtHistRoundUpscale = 0;
  bool useWheels = false;
  PWheelPack prevWheels;
  PWheelPack currWheels;
  Scoped_DizImg wheelsHistogram;
  std::int32_t curWheelSpeed = 0;
  float curWheelWeight = 0.0f;
};

}  // namespace tro::diranalyzer
