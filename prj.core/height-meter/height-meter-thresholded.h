// tro::heightmeter::ThresholdedHeightMeter: compares each frame's control zone with the zones of
// the last few frames of the pass. Per pixel the largest squared difference to any of them,
// averaged across the zone, gives one structure value per frame row; the structure line splits by
// least squares into a quiet upper and a busier lower part, whose last upper row is the frame's
// top. On the exit frame the edges of the whole pass are weighed together: a contrast quantile
// chosen by "threshold" decides which count, and the highest of those is the pass's top. The
// structure lines of the pass (each followed by itself marked with 100.0 at its edge) are saved
// as "hm-avg" on the exit frame.
//
// Settings (the meter's own subtree): "threshold" 0.05 (a fraction from 0 to 1; a text that is
// not a number takes the default, a number outside [0, 1] or NaN refuses init with -31),
// "zone-center" -1 (below 1: half the first frame's width), "zone-width" 32, "y-start" 450,
// "prev-frames-count" 5 (at least 1, else init answers -31).
//
// Frames: one-channel 8-bit, only read; measured while they carry an object and on the exit
// frame. The enter frame restarts the pass; its first measured frame stores "y-start" - 1. A
// failed frame stores no point.
//
// One thread drives the meter; no locks. Logger "ThresholdedHeightMeter"; stopwatch
// "gsw_HeightMeter".
#pragma once

#include <deque>
#include <vector>

#include "height-meter/height-meter.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/image-stack.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::heightmeter {

// A split of a structure line: the means above (rows 0 .. edgeRow) and below it.
struct heightEdge {
  float upperMean = 0;
  float lowerMean = 0;
  int edgeRow = 0;

  float contrast() const { return lowerMean - upperMean; }
  // Whether b's contrast is greater than a's: the order of increasing contrast.
  static bool rel(const heightEdge& a, const heightEdge& b) { return b.contrast() > a.contrast(); }
};

class ThresholdedHeightMeter : public tbf::AbstractSubsystem, public IHeightMeter {
 public:
  ThresholdedHeightMeter() = default;
  ~ThresholdedHeightMeter() override = default;

  int init(const tbf::PSubsystemServices& services) override;
  int pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) override;
  HeightMeterSignal& getProfile() override { return signal; }
  int getControlZoneCenter() const override { return zoneCenter; }
  int getControlZoneWidth() const override { return controlZoneWidth; }
  void reset() override;

  // The steps, open so that each can be driven on its own; each answers 0 or a negative status.
  static int CalcInterFrameStr(const DizImg* cur, const std::deque<tbf::PImage>& prevFrames, DizImg* line);
  static int IntegrateImg(DizImg* dst, const DizImg* src);
  static int CalcEdge(const DizImg* line, heightEdge* edge);
  static int RecalcEdges(std::vector<heightEdge> edges, int& out, int yStart, double fraction);

  const std::vector<heightEdge>& getEdges() const { return edges; }
  const std::deque<tbf::PImage>& getPrevFrames() const { return prevFrames; }
  int getStackedLineCount() const { return structureStack.getLineCount(); }

 private:
  int initFrames(const DizImg* frame);
  int measure(const DizImg* frame, int frameNo, VPControl control);

  HeightMeterSignal signal;
  int zoneCenter = -1;
  int controlZoneWidth = 32;
  int yStart = 450;
  bool framesInitialized = false;
  int processedFrames = 0;
  double threshold = 0.05;
  std::deque<tbf::PImage> prevFrames;
  int prevFramesCount = 5;
  std::vector<heightEdge> edges;
  ruvo::ImageStack structureStack{100, 0.5};
  ruvo::ImgConverter8uTo32f bgConverter;
};

}  // namespace tro::heightmeter
