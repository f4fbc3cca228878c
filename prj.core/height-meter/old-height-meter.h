// tro::heightmeter::OldHeightMeter: the gradient-deviation height meter. Per frame of a pass it
// takes the smoothed vertical gradient of a full-height strip of the frame, its deviation from
// the pass's mean gradient, averaged across the strip into one value per frame row, cleaned by a
// one-dimensional opening, and the running maximum of that column over the pass; the top is the
// first row from the top where the maximum exceeds the threshold (kNoTop, -1, when none does). The
// experimental mode adds the horizontal gradient, closes instead of opening, and searches upwards
// from "y-start" for the first row where the two maxima together fall below the threshold.
//
// Settings (the meter's own subtree): "v-bounds-threshold" 0.2, "zone-center" -1 (below 1: half
// the first frame's width), "zone-width" 32, "signal-v-margin" 10 (rows at each end that take the
// nearest inner row's value; the first frame must have more rows), "signal-morph-wing" 2,
// "y-start" 450, "grad-sigma-y" 2.0, "grad-sigma-x" 2.0, "experimental-mode" false (on for a
// whole text, blanks around it allowed, of "1" or "true"). Keys that do not parse take their
// defaults.
//
// Frames: one-channel 8-bit, only read; measured only while they carry an object and on the exit
// frame. The first measured frame fixes the zone and the images (-31 when its row count is not
// above "signal-v-margin"); later ones must have its channels and height (else -1). The enter
// frame restarts the pass. pushFrame answers 0, -1, -31, or -4 after a failed step logged at
// CRITICAL; a failed frame stores no point.
//
// One thread drives the meter; no locks. Logger "OldHeightMeter"; stopwatch "gsw_HeightMeter".
#pragma once

#include <string>

#include "height-meter/height-meter.h"
#include "height-meter/time-ordered-filter.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-correlation.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::heightmeter {

class OldHeightMeter : public tbf::AbstractSubsystem, public IHeightMeter {
 public:
  OldHeightMeter();
  ~OldHeightMeter() override;

  int init(const tbf::PSubsystemServices& services) override;
  void reset() override;
  int pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) override;
  HeightMeterSignal& getProfile() override { return signal; }
  int getControlZoneCenter() const override { return zoneCenter; }
  int getControlZoneWidth() const override { return controlZoneWidth; }

  void enableExperimentalMode();
  bool isExperimentalMode() const { return closeAndSearchUp; }
  // The cleaned value column of the last measured frame and the running maximum S, one value per
  // frame row (empty headers before the first measured frame).
  const DizImg* getValueColumn() const { return &maxAdfTImg; }
  const DizImg* getRunningMaximum() const { return signalFilter.getValue(); }
  // The smoothed gradient of the zone as last measured.
  const DizImg* getGradient() const { return gradFrameFilter.getValue(); }

 private:
  // The top of a frame where no row exceeds the threshold.
  static constexpr int kNoTop = -1;

  int initFrames(const DizImg* frame);
  int topRow() const;

  HeightMeterSignal signal;
  TimeOrderedFilter<ruvo::ImgMeanFilter> bgFilter;
  int zoneCenter = -1;
  int controlZoneWidth = 32;
  int signalMargin = 10;
  int signalMorphWing = 2;
  int yStart = 450;
  double threshold = 0.2;
  ruvo::ImgVGradSmoothFilter gradFrameFilter;
  // Owned, freed by the destructor.
  DizImg adfImg{};
  DizImg maxAdfTImg{};
  ruvo::ImgMaxFilter signalFilter;
  bool framesInitialized = false;
  bool horizontalBranch = false;
  bool closeAndSearchUp = false;
  TimeOrderedFilter<ruvo::ImgMeanFilter> bgFilterX;
  ruvo::ImgHGradSmoothFilter gradFrameFilterX;
  DizImg adfImgX{};
  DizImg maxAdfTImgX{};
  ruvo::ImgMaxFilter signalFilterX;
  ruvo::ImgConverter8uTo32f bgConverter;
  // The first measured frame's channels: later frames must have them.
  int frameChannels = 0;
};

// The "experimental-mode" text as the meter reads it: a whole 0/1 or false/true, blanks around
// it allowed; anything else is off.
bool parseSwitch(const std::string& text);

}  // namespace tro::heightmeter
