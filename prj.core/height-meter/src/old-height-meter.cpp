// The deviation is taken from the mean gradient of the pass so far, which includes the frame
// itself: on the first two frames of a pass it is the frame's own gradient (or the mean of two
// equally weighted ones, each the other's mirror), so they deviate nowhere. The running maximum
// then only grows over the pass, and the top only rises.
#include "height-meter/old-height-meter.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "mxlog/mxlog.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/morphology.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::heightmeter {

namespace {

constexpr const char* kLogger = "OldHeightMeter";

DizStopwatch gsw_HeightMeter("gsw_HeightMeter", __FILE__, __LINE__, "OldHeightMeter");

#define OLD_GUARDED_CALL(call) QEL_LOGGED_GUARDED_CALL_AS(kLogger, call)

const float* valuesOf(const DizImg* column) { return reinterpret_cast<const float*>(column->data); }

}  // namespace

// Ignores white space around the word, then accepts exactly "1" or "true": " true\n" switches on,
// while "TRUE", "yes" and blank text do not.
bool parseSwitch(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return false;
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  const std::string word = text.substr(first, last - first + 1);
  if (word == "1" || word == "true") return true;
  return false;
}

OldHeightMeter::OldHeightMeter() {
  gradFrameFilter.merge.op = BIOP_DIF;
  gradFrameFilterX.merge.op = BIOP_DIF;
}

OldHeightMeter::~OldHeightMeter() {
  FreeDizImage(&adfImg);
  FreeDizImage(&adfImgX);
  FreeDizImage(&maxAdfTImg);
  FreeDizImage(&maxAdfTImgX);
}

int OldHeightMeter::init(const tbf::PSubsystemServices& ss) {
  OLD_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  threshold = config.get<double>("v-bounds-threshold", 0.2);
  zoneCenter = config.get<int>("zone-center", -1);
  controlZoneWidth = config.get<int>("zone-width", 32);
  signalMargin = config.get<int>("signal-v-margin", 10);
  signalMorphWing = config.get<int>("signal-morph-wing", 2);
  yStart = config.get<int>("y-start", 450);
  gradFrameFilter.gauss.sigmaY = config.get<double>("grad-sigma-y", 2.0);
  gradFrameFilter.gauss.sigmaX = config.get<double>("grad-sigma-x", 2.0);
  gradFrameFilterX.gauss.sigmaY = config.get<double>("grad-sigma-y", 2.0);
  gradFrameFilterX.gauss.sigmaX = config.get<double>("grad-sigma-x", 2.0);
  if (const auto text = config.getOptional<std::string>("experimental-mode"); text && parseSwitch(*text))
    enableExperimentalMode();
  initialized = true;
  return 0;
}

// Both flags are set together because topRow reads signalFilterX whenever closeAndSearchUp is on,
// and pushFrame feeds that filter only when horizontalBranch is on.
void OldHeightMeter::enableExperimentalMode() {
  MXLOG(mxlog::TRACE, kLogger, "experimental mode enabled");
  horizontalBranch = true;
  closeAndSearchUp = true;
}

// Clears the points and the four filters that carry state from frame to frame. The image buffers
// can stay, since pushFrame overwrites those in use before reading them.
void OldHeightMeter::reset() {
  signal.points.clear();
  bgFilter.reset();
  signalFilter.reset();
  bgFilterX.reset();
  signalFilterX.reset();
}

// Allocates for the height of the first frame, which later frames must then match. adfImg has the
// size of the zone; maxAdfTImg is one row with a value for each frame row.
int OldHeightMeter::initFrames(const DizImg* frame) {
  if (framesInitialized || adfImg.data != nullptr || maxAdfTImg.data != nullptr) return INTERNAL_ERROR;
  if (const int status = AssureDizImageIsValid(frame); status != 0) return status < 0 ? status : BAD_ARGS;
  if (zoneCenter < 1) zoneCenter = frame->width / 2;
  signal.zoneCenterX = zoneCenter;
  OLD_GUARDED_CALL(NewDizImagePrototype(&adfImg, controlZoneWidth, frame->height, frame->channels, TYP_REAL32));
  OLD_GUARDED_CALL(CloneDizImagePrototype(&adfImgX, &adfImg));
  OLD_GUARDED_CALL(CloneResizedDizImagePrototype(&maxAdfTImg, &adfImg, adfImg.height, 1));
  OLD_GUARDED_CALL(CloneDizImagePrototype(&maxAdfTImgX, &maxAdfTImg));
  // The margin copy reads the value just inside each margin, which a margin of the whole column
  // does not have.
  if (signalMargin >= frame->height) return kStatusBadConfig;
  frameChannels = frame->channels;
  framesInitialized = true;
  return 0;
}

// Reads the top from the filtered profile. Normally it scans down and returns the first row above
// the threshold: with 0.2 and values 0, 0.1, 0.3, 0.5 that is row 2. In the other mode it scans up
// from yStart over the sum of both profiles and returns the first row below the threshold, or 0
// when none is.
int OldHeightMeter::topRow() const {
  const int rows = maxAdfTImg.width;
  const float* s = valuesOf(signalFilter.getValue());
  if (!closeAndSearchUp) {
    for (int i = 0; i < rows; ++i)
      if (static_cast<double>(s[i]) > threshold) return i;
    return kNoTop;
  }
  // "y-start" may come from the calibration, beyond the frame: the search starts inside it.
  const float* sx = valuesOf(signalFilterX.getValue());
  for (int i = std::min(yStart, rows - 1); i >= 0; --i)
    if (static_cast<double>(s[i] + sx[i]) < threshold) return i;
  return 0;
}

// Measures one frame: zone, gradient, deviation from the background, one mean per row, morphology,
// signal filter, top row. Unlike the skip for missing objects, a null frame is refused first. Any
// failing step returns before signal.put, so the frame gets no point.
int OldHeightMeter::pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) {
  DizStopwatchControl timing(gsw_HeightMeter);
  if (frame == nullptr) return BAD_ARGS;
  if (!hasObject && control != VPC_EXIT) return 0;
  if (!framesInitialized)
    if (const int status = initFrames(frame); status < 0) return status;
  if (control == VPC_ENTER) reset();
  // The buffers were sized by the first frame, so a frame of another height or channel count must
  // stop here. A positive status becomes BAD_ARGS, so it can't pass for success.
  if (const int status = AssureDizImageFits(frame, TYP_UINT8, frameChannels, -1, adfImg.height); status != 0)
    return status < 0 ? status : BAD_ARGS;

  const int x0 = zoneCenter - controlZoneWidth / 2;
  DizImg czFrame{};
  OLD_GUARDED_CALL(GetDizImageRegion(&czFrame, frame, x0, 0, controlZoneWidth, frame->height));
  OLD_GUARDED_CALL(bgConverter.pushFrame(&czFrame));
  OLD_GUARDED_CALL(gradFrameFilter.pushFrame(bgConverter.getValue()));
  // The background takes in the frame before the deviation is computed, so it has a value to
  // compare with even on the first frame of a pass.
  OLD_GUARDED_CALL(bgFilter.pushFrame(gradFrameFilter.getValue(), frameNo));
  if (horizontalBranch) {
    OLD_GUARDED_CALL(gradFrameFilterX.pushFrame(bgConverter.getValue()));
    OLD_GUARDED_CALL(bgFilterX.pushFrame(gradFrameFilterX.getValue(), frameNo));
  }
  OLD_GUARDED_CALL(MergeImage(&adfImg, gradFrameFilter.getValue(), bgFilter.getValue(), BIOP_ADF));
  // Averages the zone's columns, so each frame row gives one value in maxAdfTImg, whatever the
  // name suggests.
  OLD_GUARDED_CALL(ruvo::rowMeanT32f1(&adfImg, &maxAdfTImg));
  // The choice follows the search direction in topRow. Scanning down stops at the first high
  // value, so opening removes narrow peaks; scanning up stops at the first low value, so closing
  // fills narrow dips.
  if (!closeAndSearchUp)
    OLD_GUARDED_CALL(OpenImage(&maxAdfTImg, &maxAdfTImg, signalMorphWing, 0, BO_REPEAT));
  else
    OLD_GUARDED_CALL(CloseImage(&maxAdfTImg, &maxAdfTImg, signalMorphWing, 0, BO_REPEAT));
  if (horizontalBranch) {
    OLD_GUARDED_CALL(MergeImage(&adfImgX, gradFrameFilterX.getValue(), bgFilterX.getValue(), BIOP_ADF));
    OLD_GUARDED_CALL(ruvo::rowMeanT32f1(&adfImgX, &maxAdfTImgX));
    OLD_GUARDED_CALL(CloseImage(&maxAdfTImgX, &maxAdfTImgX, signalMorphWing, 0, BO_REPEAT));
  }
  // Overwrites the margins with the nearest value inside. With 480 rows and a margin of 10, rows 0
  // to 9 take the value of row 10 and rows 470 to 479 that of row 469. A value above the threshold
  // at row 10 therefore gives row 0 as the top.
  if (!closeAndSearchUp && signalMargin > 0) {
    float* v = reinterpret_cast<float*>(maxAdfTImg.data);
    const int n = maxAdfTImg.width;
    std::fill(v, v + signalMargin, v[signalMargin]);
    std::fill(v + n - signalMargin, v + n, v[n - 1 - signalMargin]);
  }
  // Must follow the margin copy: the filter keeps what it is given for the rest of the pass.
  OLD_GUARDED_CALL(signalFilter.pushFrame(&maxAdfTImg));
  if (horizontalBranch) OLD_GUARDED_CALL(signalFilterX.pushFrame(&maxAdfTImgX));

  signal.put(frameNo, topRow());
  return 0;
}

}  // namespace tro::heightmeter
