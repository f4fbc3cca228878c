// tro::diranalyzer::DirectionAnalyzerImpl: the base of the direction analyzers (their pass
// summary DirectionAnalyzerInfo is declared with their interface in idirection-analyzer.h).
//
// During a pass an analyzer records one speed (pixels per frame of the corrected frame, positive
// towards larger x) and one weight per processed frame after the first; passLength sums the
// speeds. At exit the derived analyzer fills the enter and exit directions. The base answers what
// follows from that state alone: the summary, the direction of a speed, the share of sign changes,
// the pass-interruption rule and the candidate speeds of the current histogram.
//
// Region of interest: the derived init reads the required root integers
// "core.corrected-frame-width", "core.wheel-roi-y-top" and "core.wheel-roi-y-bottom" (the property
// tree's error when one is missing or malformed) and the optional own key "roi" ("x y width
// height"; anything else gives the analyzer's default region, silently); createRoi views that
// rectangle of a frame and fails for a region outside it (and before init, when roi is -1).
//
// One thread (the pipeline's frame thread); nothing is locked.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "direction-analyzer/idirection-analyzer.h"
#include "height-meter/height-meter.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/vehicle.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro::diranalyzer {

// "UNKNOWN", "BACKWARD", "FORWARD"; "ERROR" for any other value.
const char* directionText(std::int32_t direction);

class DirectionAnalyzerImpl {
 public:
  // Histogram value and speed (pixels per frame, rounded) of one candidate.
  using SpeedCandidate = std::pair<float, int>;

  DirectionAnalyzerImpl();
  virtual ~DirectionAnalyzerImpl() = default;
  DirectionAnalyzerImpl(const DirectionAnalyzerImpl&) = delete;
  DirectionAnalyzerImpl& operator=(const DirectionAnalyzerImpl&) = delete;

  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual int pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) = 0;
  virtual DirectionAnalyzerInfo getPassInfo() const { return passInfo; }
  virtual double getCurrOffset() const { return currOffset; }
  virtual float getCurrWeight() const { return currWeight; }
  virtual std::int32_t getCurLocalMax() const { return currLocalMax; }
  // The local maxima of the current histogram, best first (ties: the larger speed first), at most
  // count of them; empty before the second processed frame and for a count <= 0.
  virtual std::vector<SpeedCandidate> getCurrSpeedDistribution(const int& count) const;
  virtual bool passInterrupted() const;
  virtual std::vector<float> getSpeedVector() { return speeds; }
  virtual std::vector<float> getWeightVector() { return weights; }
  // Starts a new pass; keeps the working images, the speed range, the thresholds and roi.
  virtual void reset();
  // A histogram bin as pixels per frame of the corrected frame.
  virtual float rescaleSpeed(int bin) const = 0;
  virtual Direction calcDirection(int speed) const;
  virtual double calcDirectionInstability() const;

  int createRoi(DizImg* dst, const DizImg* frame) const;

 protected:
  // The shared region rule; defaultRoi is used when "roi" is absent or malformed.
  struct Roi {
    std::int32_t x = -1, y = -1, width = -1, height = -1;
  };
  static Roi readRoi(const mxprops::PTree::ConstRef& myConfig, const Roi& defaultRoi);

  bool framesInitialized = false;
  std::int32_t frameCount = 0;
  std::vector<float> speeds;
  std::vector<float> weights;
  DirectionAnalyzerInfo passInfo;
  Scoped_DizImg currHistogram;
  std::int32_t minSpeed = 0;
  std::int32_t maxSpeed = 0;
  double minSpeedDiffToPassInterrupt = 0.0;
  std::int32_t minMoveFramesCountToPassInterrupt = 0;
  std::int32_t minStaticFramesCountToPassInterrupt = 0;
  float currOffset = 0.0f;
  float currWeight = 0.0f;
  std::int32_t currLocalMax = 0;
  Roi roi;
};

}  // namespace tro::diranalyzer
