/*
 * Turns a sequence of 8-bit frames, and optionally wheel records, into a speed per frame and a
 * direction at each end of a pass. pushFrame() drives it: VPC_ENTER clears the old pass,
 * processFrame() compares the new frame with one or two kept ones, and VPC_EXIT runs
 * evaluateExit(). Each comparison adds one row to histogramStack and one entry to speeds and
 * weights, and collectEndRows() relies on these staying in step. init() must succeed first, since
 * it supplies the scale, the bin range and the buffer sizes.
 */
#include "direction-analyzer/old-direction-analyzer.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "direction-analyzer/img-utils.h"
#include "mxlog/mxlog.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "old-direction-steps.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::diranalyzer {

namespace {

DizStopwatch gsw_DirectionAnalyzer("gsw_DirectionAnalyzer", __FILE__, __LINE__, "OldDirectionAnalyzer");

using steps::calcAverageImgByLines;
using steps::calcDtImg;
using steps::calcDxImg;
using steps::calcMedianSpeed;
using steps::filterHistogram;
using steps::kLogger;

// -31 after an ERROR naming the key when the value is outside what the arithmetic can use.
bool refused(bool bad, const char* key, const std::string& rule) {
  if (bad) MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" must be %s", key, rule.c_str());
  return bad;
}

}  // namespace

// The step turns a bin into pixels of the scaled frame and the division undoes the scaling. With
// the default step 0.5 and scale 0.25, bin 3 is 3 x 0.5 / 0.25 = 6 full-size pixels per frame.
float OldDirectionAnalyzer::rescaleSpeed(int bin) const {
  return static_cast<float>(bin * speedRoundStep / frameScale);
}

// Settings are read into locals and copied to the members after the last check, so a refused
// configuration leaves the earlier settings whole.
int OldDirectionAnalyzer::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const double newSigmaX = config.get<double>("sigma-x", 4.0);
  const double newSigmaY = config.get<double>("sigma-y", 1.4);
  const double newDxThreshold = config.get<double>("dx-threshold", 0.005);
  const double newWeightThreshold = config.get<double>("speed-weight-threshold", 1.5);
  const double newRoundStep = config.get<double>("speed-round-step", 0.5);
  const int newAvgFramesCount = config.get<int>("avg-frames-count", 15);
  const double newFrameScale = config.get<double>("frame-scale", 0.25);
  const int frameWidth = root.get<int>("core.corrected-frame-width");
  const int roiTop = root.get<int>("core.wheel-roi-y-top");
  const int roiBottom = root.get<int>("core.wheel-roi-y-bottom");
  const Roi newRoi = readRoi(config, Roi{0, roiTop, frameWidth, roiBottom - roiTop});
  const int minSpeedPx = config.get<int>("min-speed", -80);
  const int maxSpeedPx = config.get<int>("max-speed", 80);
  const double newSpeedDiff = config.get<double>("min-speed-diff-to-pass-interrupt", 8.0);
  const int newMoveFrames = config.get<int>("min-move-frames-count-to-pass-interrupt", 8);
  const int newStaticFrames = config.get<int>("min-static-frames-count-to-pass-interrupt", 5);
  const int newUpscale = config.get<int>("dt-hist-upscale", 100);
  // Without boolalpha the stream reads a bool as a number: "1" turns the wheels on, while "0",
  // "true" or a missing key leave them off.
  bool newUseWheels = false;
  if (const auto text = config.getOptional<std::string>("use-wheels")) {
    std::istringstream stream(*text);
    bool on = false;
    if (stream >> on) newUseWheels = on;
  }

  // Scale and step both serve as divisors, so zero is refused, and isfinite catches NaN, which
  // would slip past a plain comparison with 0. The chain stops at the first refusal, so one bad
  // setting is logged per call.
  if (refused(!std::isfinite(newFrameScale) || newFrameScale <= 0, "frame-scale", "a finite number above 0") ||
      refused(!std::isfinite(newRoundStep) || newRoundStep <= 0, "speed-round-step", "a finite number above 0") ||
      refused(newUpscale < 1 || newUpscale > 1000000, "dt-hist-upscale", "within 1 .. 1000000") ||
      refused(newAvgFramesCount < 1, "avg-frames-count", "at least 1"))
    return kStatusBadConfig;
  // The limits arrive in full-size pixels per frame and become bins. By default 80 x 0.25 / 0.5 =
  // 40, so the bins run from -40 to 40 and the histogram has 81 columns with bin 0 at index 40.
  // The 64-bit type keeps highest - lowest + 1 from overflowing.
  const std::int64_t lowest = round(minSpeedPx * newFrameScale / newRoundStep);
  const std::int64_t highest = round(maxSpeedPx * newFrameScale / newRoundStep);
  // round answers INT32_MIN for what does not fit, which no range may start or end at.
  const bool badRange = lowest == INT32_MIN || highest == INT32_MIN || highest - lowest + 1 < 3 ||
                        highest - lowest + 1 > 1000000;
  if (refused(badRange, "min-speed", "with \"max-speed\" a range of 3 .. 1000000 speed bins")) return kStatusBadConfig;

  sigmaX = newSigmaX;
  sigmaY = newSigmaY;
  dxThreshold = newDxThreshold;
  speedWeightThreshold = newWeightThreshold;
  speedRoundStep = newRoundStep;
  avgFramesCount = newAvgFramesCount;
  frameScale = newFrameScale;
  roi = newRoi;
  minSpeed = static_cast<std::int32_t>(lowest);
  maxSpeed = static_cast<std::int32_t>(highest);
  histogramSize = maxSpeed - minSpeed + 1;
  minSpeedDiffToPassInterrupt = newSpeedDiff;
  minMoveFramesCountToPassInterrupt = newMoveFrames;
  minStaticFramesCountToPassInterrupt = newStaticFrames;
  dtHistRoundUpscale = newUpscale;
  useWheels = newUseWheels;
  // Buffer sizes depend on frameScale, histogramSize and dtHistRoundUpscale, so the next processed
  // frame has to allocate them anew.
  framesInitialized = false;
  initialized = true;
  return NO_ERRORS;
}

// Each later clone takes its prototype from a buffer made above it, so the order matters. The flag
// drops first and rises last: if a call in between fails, the next processed frame starts the
// whole allocation again.
int OldDirectionAnalyzer::initFrames(const DizImg* frame) {
  if (AssureDizImageFits(frame, TYP_UINT8, 1) != NO_ERRORS) return BAD_ARGS;
  framesInitialized = false;
  for (Scoped_DizImg* image : {&scaledFrame, &currFrame, &prPrFrame, &prevFrame, &curDtImg, &curDxImg, &difDtImg,
                               &divXtImg, &curVImg, &currHistogram, &wheelsHistogram, &avgEnterHistogram,
                               &avgExitHistogram, &prevHistogram, &dtHist})
    image->release();
  // Kept on one line: the call's text is what a failure logs.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(scaledFrame, frame, round(frame->width * frameScale), round(frame->height * frameScale)));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneRetypifiedDizImagePrototype(currFrame, scaledFrame, TYP_REAL32));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prPrFrame, currFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevFrame, currFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(curDtImg, currFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(curDxImg, currFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(difDtImg, curDtImg));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(divXtImg, curDtImg));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneRetypifiedDizImagePrototype(curVImg, currFrame, TYP_INT32));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(currHistogram, currFrame, histogramSize, 1));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(wheelsHistogram, currHistogram));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(avgEnterHistogram, currHistogram));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(avgExitHistogram, currHistogram));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(prevHistogram, currHistogram));
  // The odd width gives zero difference a middle bin. The default upscale 100 makes 201 bins, 0.01
  // of a grey value apart for frames in 0 .. 1.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(dtHist, currFrame, 2 * dtHistRoundUpscale + 1, 1));
  framesInitialized = true;
  return NO_ERRORS;
}

int OldDirectionAnalyzer::shiftDtImg(DizImg* pDt, DizImg* hist) { return steps::shiftDtImg(pDt, hist, difDtImg); }

int OldDirectionAnalyzer::calcVImg(DizImg* pDst, const DizImg* dtImg, const DizImg* dxImg) {
  return steps::calcVImg(pDst, dtImg, dxImg, divXtImg, speedRoundStep);
}

int OldDirectionAnalyzer::calcHistogram(DizImg* histImg, const DizImg* dx, const DizImg* dt, const DizImg* v) const {
  return steps::calcHistogram(histImg, dx, dt, v, {minSpeed, maxSpeed}, dxThreshold);
}

int OldDirectionAnalyzer::calcWheelsHistogram(const PWheelPack& prev, const PWheelPack& curr, DizImg* hist) const {
  return steps::calcWheelsHistogram(prev, curr, hist, {minSpeed, maxSpeed}, frameScale, speedRoundStep);
}

int OldDirectionAnalyzer::calcLocalMaxSpeed(const DizImg* hist, std::int32_t& speed, float& weight) const {
  return steps::calcLocalMaxSpeed(hist, {minSpeed, maxSpeed}, speedWeightThreshold, speed, weight);
}

float OldDirectionAnalyzer::calcSumPassWeight() const {
  float sum = 0.0f;
  for (const float w : weights) sum += w;
  return sum;
}

// The per-frame results are cleared before the frame is checked, so a refused or skipped one
// reports no speed. The entering frame must come after reset() to count in the new pass, and the
// exiting frame's row must be stacked before evaluateExit() averages the ends.
int OldDirectionAnalyzer::pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) {
  DizStopwatchControl timing(gsw_DirectionAnalyzer);
  curSpeed = 0;
  currOffset = 0.0f;
  currWeight = 0.0f;
  currLocalMax = -1;
  curWheelSpeed = 0;
  curWheelWeight = 0.0f;
  if (const int status = AssureDizImageIsValid(frame)) return status < 0 ? status : BAD_ARGS;
  if (control == VPC_ENTER) reset();
  // A skipped frame changes neither frameCount nor the kept frames, so the next processed frame is
  // compared with the last processed one, however many were skipped between.
  if (significFrame || (wheels && !wheels->wheels.empty()))
    if (const int status = processFrame(frame, wheels)) return status;
  if (control == VPC_EXIT)
    if (const int status = evaluateExit()) return status;
  return NO_ERRORS;
}

// Finds a speed against the previous frame, then looks for support two frames back or in the
// wheels. A failing guarded call leaves the function, and the last such call is the push to
// histogramStack, so the row, its speed, its weight and the moved frames are recorded together.
int OldDirectionAnalyzer::processFrame(const DizImg* frame, const PWheelPack& wheels) {
  DizImg czFrame{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, createRoi(&czFrame, frame));
  if (!framesInitialized) QEL_LOGGED_GUARDED_CALL_AS(kLogger, initFrames(&czFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ScaleImage(scaledFrame, &czFrame, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, bgConverter.pushFrame(scaledFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, GaussFilterImage(currFrame, bgConverter.getValue(), sigmaX, sigmaY, BO_REPEAT));
  currWheels = wheels;

  if (frameCount > 0) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcDtImg(curDtImg, prevFrame, currFrame));
    // The overall brightness change has to go before calcVImg() divides by the slope; otherwise a
    // change of light would look like motion at the edges.
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, shiftDtImg(curDtImg, dtHist));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcDxImg(curDxImg, prevFrame, currFrame));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcVImg(curVImg, curDtImg, curDxImg));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcHistogram(currHistogram, curDxImg, curDtImg, curVImg));
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, filterHistogram(currHistogram));
    if (useWheels) {
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcWheelsHistogram(prevWheels, currWheels, wheelsHistogram));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcLocalMaxSpeed(wheelsHistogram, curWheelSpeed, curWheelWeight));
    }
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcLocalMaxSpeed(currHistogram, curSpeed, currWeight));

    // A speed must also show against the frame two back, or in the wheels' displacements.
    if (curSpeed != 0 && frameCount > 1) {
      float prevWeight = 0.0f;
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcDtImg(curDtImg, prPrFrame, currFrame));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, shiftDtImg(curDtImg, dtHist));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcDxImg(curDxImg, prPrFrame, currFrame));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcVImg(curVImg, curDtImg, curDxImg));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcHistogram(prevHistogram, curDxImg, curDtImg, curVImg));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, filterHistogram(prevHistogram));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcLocalMaxSpeed(prevHistogram, prevSpeed, prevWeight));
      // prevSpeed is tested for zero and not compared with curSpeed, since steady motion covers
      // about twice the distance over two frames. Either support is enough: the speed is dropped
      // when both are absent.
      if (prevSpeed == 0 && curWheelWeight == 0.0f) {
        curSpeed = 0;
        currWeight = 0.0f;
      } else if (useWheels) {
        // Added after curSpeed has been chosen, so the wheels leave this frame's speed alone but
        // do weigh in the rows that decide the enter and exit directions.
        QEL_LOGGED_GUARDED_CALL_AS(kLogger, MergeImage(currHistogram, currHistogram, wheelsHistogram, BIOP_ADD));
      }
    }
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, histogramStack.pushFrame(currHistogram, false));

    // With minSpeed -40, speed 6 is at index 46. No speed gives the index of bin 0, while the -1
    // from pushFrame() means that no comparison was made.
    currLocalMax = curSpeed - minSpeed;
    currOffset = rescaleSpeed(curSpeed);
    if (currOffset == 0.0f) currWeight = 0.0f;
    speeds.push_back(currOffset);
    weights.push_back(currWeight);
    passInfo.passLength += currOffset;
  }

  // The frames move back by one without copying: the one two back becomes the next frame's
  // working image, which the Gauss filter overwrites whole.
  std::swap(*prPrFrame.get(), *prevFrame.get());
  std::swap(*prevFrame.get(), *currFrame.get());
  prevWheels = currWheels;
  ++frameCount;
  return NO_ERRORS;
}

// Walks inward from one end, taking rows with a non-zero speed until there are avgFramesCount of
// them or their weights exceed half the pass total; the row that crosses the half is included.
// With weights 2, 3, 5, 4 the half is 7: the start takes three rows (2 + 3 + 5 = 10) and the end
// two (4 + 5 = 9), so both can share a row.
int OldDirectionAnalyzer::collectEndRows(ruvo::ImageStack& stack, const DizImg* passRows, bool fromEnd) const {
  const float half = 0.5f * calcSumPassWeight();
  const int rows = std::min(passRows->height, static_cast<int>(speeds.size()));
  int taken = 0;
  float sum = 0.0f;
  for (int k = 0; k < rows; ++k) {
    const int i = fromEnd ? rows - 1 - k : k;
    if (speeds[static_cast<std::size_t>(i)] == 0.0f) continue;
    DizImg histLine{};
    if (GetDizImageRegion(&histLine, passRows, 0, i, passRows->width, 1) != NO_ERRORS) continue;
    stack.pushFrame(&histLine, false);  // a row that cannot be added only leaves the average
    if (++taken >= avgFramesCount) break;
    sum += weights[static_cast<std::size_t>(i)];
    if (sum > half) break;
  }
  return taken;
}

// A pass without usable rows leaves both speeds 0; the directions are still set from that, but the
// confidences are not written here. The end stacks are emptied by reset(), so a new pass has to
// begin with VPC_ENTER.
int OldDirectionAnalyzer::evaluateExit() {
  enterSpeed = 0;
  exitSpeed = 0;
  const tbf::PImage passHistStack = frameCount > 0 ? histogramStack.getResult() : tbf::PImage{};
  const DizImg* passRows = passHistStack ? static_cast<const DizImg*>(*passHistStack) : nullptr;
  if (passRows != nullptr && passRows->data != nullptr && passRows->height >= 1) {
    const int nEnter = collectEndRows(enterHistStack, passRows, false);
    const int nExit = collectEndRows(exitHistStack, passRows, true);
    if (nEnter > 0) {
      const tbf::PImage enterRows = enterHistStack.getResult();
      const DizImg* enterImage = enterRows ? static_cast<const DizImg*>(*enterRows) : nullptr;
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcAverageImgByLines(avgEnterHistogram, enterImage));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcMedianSpeed(avgEnterHistogram, enterSpeed));
      passInfo.directions.first.confidence = steps::getConfidence(avgEnterHistogram, enterSpeed);
    }
    if (nExit > 0) {
      const tbf::PImage exitRows = exitHistStack.getResult();
      const DizImg* exitImage = exitRows ? static_cast<const DizImg*>(*exitRows) : nullptr;
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcAverageImgByLines(avgExitHistogram, exitImage));
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, calcMedianSpeed(avgExitHistogram, exitSpeed));
      passInfo.directions.second.confidence = steps::getConfidence(avgExitHistogram, exitSpeed);
    }
  }
  passInfo.passDirectionInstability = calcDirectionInstability();
  passInfo.directions.first.dir = calcDirection(enterSpeed);
  passInfo.directions.second.dir = calcDirection(exitSpeed);
  return NO_ERRORS;
}

// The wheels go too, so that the first frame of a pass is not paired with wheels of the pass
// before.
void OldDirectionAnalyzer::reset() {
  prevWheels.reset();
  currWheels.reset();
  enterSpeed = 0;
  exitSpeed = 0;
  histogramStack.reset();
  enterHistStack.reset();
  exitHistStack.reset();
  DirectionAnalyzerImpl::reset();
}

}  // namespace tro::diranalyzer
