// tro::heightmeter::NewHeightMeter: a height meter assembled from six chosen steps. Per measured
// frame of a pass: a function image of the control zone (brightness or a gradient measure), its
// comparison with the earlier frames of the pass, a reduction across the zone to one value per
// row, an optional running maximum down the rows, an accumulation over the pass, and a
// combination of the found edge row with the previous one. The edge row splits the accumulated
// row profile by least squares into a quiet upper part and a busier lower part and is the last
// row of the upper part.
//
// Settings (the meter's own subtree): "zone-center" -1 (below 1: half the first frame's width),
// "zone-width" 32, "signal-v-margin" 10 (the first frame must have at least as many rows),
// "y-start" 450 (rows of the zone, counted from row 0), the six method strings
// "function_from_frame" "DIR_GRAD", "inter_frame" "AVG", "reduction_x" "SUM_QUADR",
// "filter_signal" "NO_FILTER", "concatenation_signal" "MAX_CONC", "concatenation_y" "NO_CONC_Y"
// (exact, case-sensitive; any other text makes init answer -31), "grad-sigma-x" 2.0 and
// "grad-sigma-y" 1.0.
//
// Frames: one-channel 8-bit, only read; measured while they carry an object and on the exit
// frame. The enter frame restarts the pass; its first measured frame stores "y-start" - 1. A
// failed frame stores no point, except when only the steps after storing it failed.
//
// One thread drives the meter; no locks. Logger "NewHeightMeter"; stopwatch "gsw_HeightMeter".
#pragma once

#include <memory>
#include <string>

#include "height-meter/height-meter.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro::heightmeter {

class NewHeightMeter : public tbf::AbstractSubsystem, public IHeightMeter {
 public:
  enum func_image : int { VAL = 0, MOD_GRAD = 1, DIR_GRAD = 2, SUM_VAL_GRAD = 3, INVALID_FUNC_IMAGE = 4 };
  enum inter_frame : int { AVG = 0, INTER_FRAME = 1, INVALID_INTER_FRAME = 2 };
  enum reduction_x : int { MAX_X = 0, SUM_MOD = 1, SUM_QUADR = 2, INVALID_REDUCTION_X = 3 };
  enum filter_signal : int { MAX_FILTER = 0, NO_FILTER = 1, INVALID_FILTER_SIGNAL = 2 };
  enum concatenation_signal : int { SUM_CONC = 0, MAX_CONC = 1, NO_CONC = 2, INVALID_CONCATENATION_SIGNAL = 3 };
  enum concatenation_y : int { MAX_Y = 0, NO_CONC_Y = 1, INVALID_CONCATENATION_Y = 2 };

  static func_image func_imageFromString(const std::string& text);
  static inter_frame inter_frameFromString(const std::string& text);
  static reduction_x reduction_xFromString(const std::string& text);
  static filter_signal filter_signalFromString(const std::string& text);
  static concatenation_signal concatenation_signalFromString(const std::string& text);
  static concatenation_y concatenation_yFromString(const std::string& text);

  NewHeightMeter();
  ~NewHeightMeter() override;

  int init(const tbf::PSubsystemServices& services) override;
  void reset() override;
  int pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) override;
  HeightMeterSignal& getProfile() override { return signal; }
  int getControlZoneCenter() const override { return zoneCenter; }
  int getControlZoneWidth() const override { return controlZoneWidth; }

  // The steps of a frame, open so that each can be driven on its own; each answers 0 or a
  // negative status. The inter-frame step and the edge search depend on how many frames of the
  // pass were measured, which setProcessedFrames sets for that purpose.
  int fImg(DizImg* dst, const DizImg* src) const;
  int interImg(DizImg* dst, DizImg* prev, const DizImg* cur) const;
  int reductionX(DizImg* dst, const DizImg* src) const;
  int filterSignal(DizImg* dst, const DizImg* src) const;
  int concatenSignal(DizImg* dst, const DizImg* acc, const DizImg* cur) const;
  int CalcEdge(const DizImg* signal, int& edge) const;
  int Concatenation_y(int& out, int prev, int edge) const;
  static int IntegrateImg(DizImg* dst, const DizImg* src);

  int processedFrameCount() const { return processedFrames; }
  void setProcessedFrames(int count) { processedFrames = count; }
  // The accumulated row profile of the pass (an empty header before the first measured frame).
  const DizImg* getAccumulatedProfile() const { return &concFrames; }

 private:
  int initFrames(const DizImg* frame);
  int measure(const DizImg* frame, int frameNo);

  // Memory the steps reuse from frame to frame (the gradient filters' images, the edge search's
  // running sums), so that a frame loop maps nothing new; it holds no state of the pass, which is
  // why the const steps may use it.
  struct Workspace;
  std::unique_ptr<Workspace> workspace;

  int FuncImage = DIR_GRAD;
  int InterFrame = AVG;
  int ReductionX = SUM_QUADR;
  int FilterSignal = NO_FILTER;
  int ConcatenationSignal = MAX_CONC;
  int ConcatenationY = NO_CONC_Y;
  int processedFrames = 0;
  // Owned, freed by the destructor. With INTER_FRAME the previous frame's function image, with
  // AVG the sum of the earlier ones of the pass.
  DizImg fncPrevFrame{};
  DizImg concFrames{};
  int prevYTop = 449;
  double gradSigmaX = 2.0;
  double gradSigmaY = 1.0;
  HeightMeterSignal signal;
  int zoneCenter = -1;
  int controlZoneWidth = 32;
  int signalMargin = 10;
  int yStart = 450;
  bool framesInitialized = false;
  ruvo::ImgConverter8uTo32f bgConverter;
};

}  // namespace tro::heightmeter
