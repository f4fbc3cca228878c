// tro::heightmeter::CorrHeightMeter: the default height meter. It learns the empty control zone
// between passes and, during a pass, compares each frame's zone with it window by window from the
// bottom up; the top-most window that differs gives the frame's top row.
//
// Settings (the meter's own subtree; the last two below "core" of the root):
//   "background-filter-alpha" 0.3   learning rate of the background (per frame of time)
//   "scale" 0.5                     factor of the zone's reduction; must be above 0
//   "zone-center" -1                frame column of the zone's centre; negative: half the width
//                                   of the first frame
//   "zone-width" 40                 times "scale", truncated: the zone's width in frame pixels
//   "corr-threshold" 0.8            a window counts as object when its value is at least this
//   "cor-wind-size" 30, "y-step" 10 window height and window step in frame rows (times "scale",
//                                   truncated; each must come to at least 1 scaled row)
//   "gauss-sigma-x" 0, "gauss-sigma-y" 0   smoothing of the scaled zone
//   "world-3d-geometry.y-top-px-cutoff" 10 frame row at which the zone starts
//   "height-signal-filter-wind" 3   half-width of the median filter at the exit
// A key that is absent or does not parse takes its default. init answers -4 for a second call or
// a "scale" the scaler refuses, -31 (after an ERROR naming the key) when the zone or a window
// would be under one scaled pixel.
//
// Frames: a one-channel 8-bit frame, the caller's, only read. The first frame fixes the zone and
// the window layout; later frames must have its size (else -1, nothing changed). prepare(width,
// height) fixes them ahead for frames of that size, with the same results, so that the first frame
// of a live camera does no set-up. Frames without
// an object feed the background; the enter frame clears the pass and stores no point; every
// later object frame stores its top row; the exit median-filters the signal, stores the pass's
// highest top as the exit point and forgets the background. A frame that finds no window stores
// the row just below the last window (464 at the defaults on 480 rows), and so does the exit of a
// pass that never found one. pushFrame answers 0, -1 for a null or resized frame, -4 after a
// failed step logged at CRITICAL (a measured frame without a learned background is one: it fails
// until the next exit). A failed frame stores no point.
//
// One thread drives the meter; no locks. Logger "CorrHeightMeter"; stopwatch "gsw_HeightMeter".
#pragma once

#include <functional>
#include <vector>

#include "height-meter/height-meter.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-stack.h"
#include "ruvoimgprc/ruvo-geometry.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "height-meter/time-ordered-filter.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::heightmeter {

using WindowCorr = ruvo::InterFramesCorEstimator::Corr;

// The per-window rules of one measured frame, from the lowest window up to window 1 (window 0 is
// never evaluated and keeps its value). `signal` holds each window's value from the frames before
// and receives the new ones; `current[i]` is window i of the frame against the background;
// `againstPrevious(i, corr)` gives window i of the frame against the previous frame when a window
// above every earlier object window reaches the threshold. Answers the top window (signal's size
// when none counted) or the negative status of againstPrevious, with the windows written so far
// kept.
int evaluateWindows(std::vector<float>& signal, const std::vector<WindowCorr>& current, int passTopWindow,
                    double threshold, const std::function<int(int, WindowCorr&)>& againstPrevious);

// 1 - |C| / sqrt(SA SB) in single precision: 0 for windows that move together (or exactly
// against each other), 1 for unrelated ones.
float windowDissimilarity(const WindowCorr& corr);

class CorrHeightMeter : public tbf::AbstractSubsystem, public IHeightMeter {
 public:
  CorrHeightMeter();
  ~CorrHeightMeter() override;

  int init(const tbf::PSubsystemServices& services) override;
  void reset() override;
  int pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) override;
  // After init, before any frame: the zone, the window layout and the working images for frames of
  // width x height. 0; -6 before init; -4 when a frame or an earlier call fixed them already; -1
  // when the zone does not lie in such a frame (the first frame then answers -4 as it would).
  int prepare(int width, int height) override;
  HeightMeterSignal& getProfile() override { return signal; }
  int getControlZoneCenter() const override { return zoneCenter; }
  int getControlZoneWidth() const override { return zoneWidth; }
  // The window values of every measured frame of the pass, one row each; empty before the first.
  tbf::PImage getTailDiffImg() const override;
  // A copy of the learned background; empty when there is none.
  tbf::PImage getEnterSignal() const override;

  // The zone in the frame and in the scaled image, the number of windows and the row a frame
  // stores when no window counts; fixed by the first frame (all 0 before).
  ruvo::TRect<int> getControlZoneRect() const { return controlZoneRect; }
  ruvo::TRect<int> getScaledZoneRect() const { return scaledZoneRect; }
  int getSignalLength() const { return signalLen; }
  int getNoObjectRow() const { return noObjectRow; }
  // The scaler's result: the zone as it is compared.
  const DizImg* getScaledZone() const { return scaler.getValue(); }

 private:
  int initFrames(const DizImg* frame);
  // The zone of the first frame of the given size.
  void fixZone(int width, int height);
  int measure(int frameNo);
  int rowOfWindow(int window) const;

  TimeOrderedFilter<ruvo::ImgExpFilter> bgFilter;
  ruvo::ImgConverter8uTo32f bgConverter;
  ruvo::InterFramesCorEstimator corrEstimator;
  HeightMeterSignal signal;
  int zoneWidth = 20;
  int zoneCenter = -1;
  double threshold = 0.8;
  Scoped_DizImg curFrameImage, prevFrameImage, curSignalImage;
  DizImg* const curFrame = curFrameImage.get();
  DizImg* const prevFrame = prevFrameImage.get();
  DizImg* const curSignal = curSignalImage.get();
  ruvo::ImageStack signalStack{100, 0.5};
  int signalLen = 0;
  double scale = 0.5;
  ruvo::ImgScaler scaler;
  bool framesInitialized = false;
  ruvo::TRect<int> controlZoneRect{0, 0, 0, 0};
  ruvo::TRect<int> scaledZoneRect{0, 0, 0, 0};
  int corWindSize = 15;
  int yStep = 5;
  double gaussSigmaX = 0;
  double gaussSigmaY = 0;
  int zoneTop = 10;
  int passYTop = 0;
  int passTopWindow = 0;
  int medianWing = 3;

  // The row stored when no window counts, known once the layout is fixed.
  int noObjectRow = 0;
  // The first frame's size, which every later frame must have.
  int frameWidth = 0, frameHeight = 0;
  std::vector<WindowCorr> windowCorrs;
  std::vector<float> windowValues;
};

}  // namespace tro::heightmeter
