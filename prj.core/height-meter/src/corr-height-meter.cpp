// Window values are float32 and every comparison widens them to double, so a threshold such as
// 0.8 (whose float32 lies just above it) counts a window that was set to the threshold, while 0.7
// (float32 just below) does not. The frame's own windows are all correlated before any rule runs;
// the rules then walk from the bottom window up with a carry, so an ambiguous window takes the
// larger of its old value and the value of the window below it.
#include "height-meter/corr-height-meter.h"

#include <algorithm>
#include <cmath>

#include "mxlog/mxlog.h"
#include "nyrimgprc/filter.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::heightmeter {

namespace {

constexpr const char* kLogger = "CorrHeightMeter";

DizStopwatch gsw_HeightMeter("gsw_HeightMeter", __FILE__, __LINE__, "CorrHeightMeter");

#define CORR_GUARDED_CALL(call) QEL_LOGGED_GUARDED_CALL_AS(kLogger, call)

bool refused(bool bad, const char* key, const char* rule) {
  if (bad) MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" must %s", key, rule);
  return bad;
}

// A scaled size in pixels: the setting times the factor, truncated; 0 for what is not a number of
// pixels at all.
int scaledPixels(double value, double factor) {
  const double scaled = std::trunc(value * factor);
  return std::isfinite(scaled) && scaled >= -2147483648.0 && scaled <= 2147483647.0 ? static_cast<int>(scaled) : 0;
}

}  // namespace

float windowDissimilarity(const WindowCorr& corr) {
  return 1.0f - std::fabs(corr.sumCoDev) / std::sqrt(corr.sumSqDev1 * corr.sumSqDev2);
}

int evaluateWindows(std::vector<float>& signal, const std::vector<WindowCorr>& current, int passTopWindow,
                    double threshold, const std::function<int(int, WindowCorr&)>& againstPrevious) {
  const int count = static_cast<int>(signal.size());
  const float thresholdValue = static_cast<float>(threshold);
  int top = count;
  float carry = 0;
  for (int i = count - 1; i >= 1; --i) {
    const WindowCorr& w = current[static_cast<std::size_t>(i)];
    const double sMax = std::max(w.sumSqDev1, w.sumSqDev2);
    const double sMin = std::min(w.sumSqDev1, w.sumSqDev2);
    const double delta = std::fabs(w.mean1 - w.mean2);
    const float kept = std::max(signal[static_cast<std::size_t>(i)], carry);
    float v;
    if (sMax < 0.05) {
      v = delta < 0.1 ? 0.0f : delta > 0.3 ? thresholdValue : kept;
    } else if (sMin < 0.001) {
      v = sMax < 0.1 && delta < 0.1 ? 0.0f : delta > 0.3 ? thresholdValue : kept;
    } else if (sMin < 0.025 && delta < 0.1 && sMax < 0.1 && passTopWindow - i > 5) {
      v = kept;
    } else {
      v = windowDissimilarity(w);
    }
    // A window above everything the pass has shown so far must also have changed since the last
    // frame; a still one is a lasting change of the scene, not the object.
    if (v >= threshold && passTopWindow < count && i < passTopWindow) {
      WindowCorr p;
      if (const int status = againstPrevious(i, p); status < 0) return status;
      const double pMax = std::max(p.sumSqDev1, p.sumSqDev2);
      const double pDelta = std::fabs(p.mean1 - p.mean2);
      if (pMax < 0.05) {
        if (pDelta < 0.05) v = 0;
      } else if (p.sumSqDev1 * p.sumSqDev2 != 0.0f) {
        const float d = windowDissimilarity(p);
        if (d < 0.07) v = d;
      } else if (pMax <= 0.1 && pDelta < 0.05) {
        v = 0;
      }
    }
    signal[static_cast<std::size_t>(i)] = v;
    if (v >= threshold) top = i;
    carry = v;
  }
  return top;
}

CorrHeightMeter::CorrHeightMeter() = default;

CorrHeightMeter::~CorrHeightMeter() = default;

int CorrHeightMeter::init(const tbf::PSubsystemServices& ss) {
  CORR_GUARDED_CALL(tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const mxprops::PTree::ConstRef core = services().getRootConfig().getSubtree("core");
  bgFilter.filter().alpha = config.get<double>("background-filter-alpha", 0.3);
  scale = config.get<double>("scale", 0.5);
  CORR_GUARDED_CALL(scaler.init(scale));
  zoneCenter = config.get<int>("zone-center", -1);
  zoneWidth = scaledPixels(config.get<int>("zone-width", 40), scale);
  threshold = config.get<double>("corr-threshold", 0.8);
  corWindSize = scaledPixels(config.get<int>("cor-wind-size", 30), scale);
  yStep = scaledPixels(config.get<int>("y-step", 10), scale);
  gaussSigmaX = config.get<double>("gauss-sigma-x", 0.0);
  gaussSigmaY = config.get<double>("gauss-sigma-y", 0.0);
  zoneTop = core.get<int>("world-3d-geometry.y-top-px-cutoff", 10);
  medianWing = core.get<int>("height-signal-filter-wind", 3);
  // The windows are counted by steps until they pass the zone's bottom: without a step of at least
  // one scaled row that count never ends, and an empty window or zone has nothing to correlate.
  if (refused(scaledPixels(zoneWidth, scale) < 1, "zone-width", "come to at least one pixel of the scaled zone") ||
      refused(corWindSize < 1, "cor-wind-size", "come to at least one scaled row") ||
      refused(yStep < 1, "y-step", "come to at least one scaled row"))
    return kStatusBadConfig;
  initialized = true;
  return 0;
}

void CorrHeightMeter::reset() {
  signal.points.clear();
  signalStack.reset();
  bgFilter.reset();
  passYTop = noObjectRow;
  passTopWindow = signalLen;
}

int CorrHeightMeter::rowOfWindow(int window) const {
  return static_cast<int>((window * yStep + scaledZoneRect.y + corWindSize / 2) / scale + 0.5);
}

int CorrHeightMeter::initFrames(const DizImg* frame) {
  if (frame->element_type != TYP_REAL32) return BAD_ARGS;
  curFrameImage.release();
  prevFrameImage.release();
  curSignalImage.release();
  CORR_GUARDED_CALL(CloneDizImagePrototype(curFrame, frame));
  CORR_GUARDED_CALL(CloneDizImagePrototype(prevFrame, frame));
  // Windows are cut from the scaled image, so its rows bound them.
  const int below = frame->height - corWindSize;
  signalLen = below <= 0 ? 0 : (below + yStep - 1) / yStep;
  CORR_GUARDED_CALL(CloneResizedDizImagePrototype(curSignal, frame, signalLen, 1));
  CORR_GUARDED_CALL(ZeroFillDizImage(curSignal));
  windowCorrs.assign(static_cast<std::size_t>(signalLen), WindowCorr{});
  windowValues.assign(static_cast<std::size_t>(signalLen), 0.0f);
  noObjectRow = rowOfWindow(signalLen);
  passYTop = noObjectRow;
  passTopWindow = signalLen;
  framesInitialized = true;
  return 0;
}

void CorrHeightMeter::fixZone(int width, int height) {
  if (zoneCenter < 0) zoneCenter = width / 2;
  controlZoneRect = {zoneCenter - zoneWidth / 2, zoneTop, zoneWidth, height - zoneTop};
  scaledZoneRect = {scaledPixels(controlZoneRect.x, scale), scaledPixels(controlZoneRect.y, scale),
                    scaledPixels(controlZoneRect.width, scale), scaledPixels(controlZoneRect.height, scale)};
  signal.zoneCenterX = zoneCenter;
}

int CorrHeightMeter::prepare(int width, int height) {
  if (!initialized) return kStatusNotInitialised;
  if (framesInitialized) return INTERNAL_ERROR;
  const int center = zoneCenter < 0 ? width / 2 : zoneCenter;
  const long long left = static_cast<long long>(center) - zoneWidth / 2;
  if (width <= 0 || height <= zoneTop || zoneTop < 0 || left < 0 || left + zoneWidth > width) return BAD_ARGS;
  fixZone(width, height);
  // The zone goes through the scaler and the converter as a frame's would: both keep nothing of a
  // frame but their result images, which the first frame overwrites.
  Scoped_DizImg zone;
  DizImg header{};
  header.width = controlZoneRect.width;
  header.height = controlZoneRect.height;
  header.channels = 1;
  header.element_type = TYP_UINT8;
  const unsigned char zero = 0;
  CORR_GUARDED_CALL(CloneDizImagePrototype(zone, &header));
  CORR_GUARDED_CALL(FillDizImage(zone, &zero, 1));
  CORR_GUARDED_CALL(scaler.pushFrame(zone));
  CORR_GUARDED_CALL(bgConverter.pushFrame(scaler.getValue()));
  CORR_GUARDED_CALL(initFrames(bgConverter.getValue()));
  frameWidth = width;
  frameHeight = height;
  return 0;
}

int CorrHeightMeter::measure(int frameNo) {
  const DizImg* bgFiltered = bgFilter.getValue();
  for (int i = 0; i < signalLen; ++i) {
    const int yTop = i * yStep;
    DizImg passFrameWind{}, bgFrameWind{};
    CORR_GUARDED_CALL(GetDizImageRegion(&passFrameWind, curFrame, 0, yTop, curFrame->width, corWindSize));
    CORR_GUARDED_CALL(
        GetDizImageRegion(&bgFrameWind, bgFiltered, 0, yTop, bgFiltered->width, passFrameWind.height));
    CORR_GUARDED_CALL(corrEstimator.push(&bgFrameWind, &passFrameWind));
    windowCorrs[static_cast<std::size_t>(i)] = corrEstimator.corr;
  }

  float* values = reinterpret_cast<float*>(curSignal->data);
  std::copy(values, values + signalLen, windowValues.begin());
  const auto againstPrevious = [this](int i, WindowCorr& corr) {
    DizImg prevFrameRoi{}, currFrameRoi{};
    CORR_GUARDED_CALL(GetDizImageRegion(&prevFrameRoi, prevFrame, 0, i * yStep, prevFrame->width, corWindSize));
    CORR_GUARDED_CALL(GetDizImageRegion(&currFrameRoi, curFrame, 0, i * yStep, curFrame->width, corWindSize));
    CORR_GUARDED_CALL(corrEstimator.push(&prevFrameRoi, &currFrameRoi));
    corr = corrEstimator.corr;
    return 0;
  };
  const int top = evaluateWindows(windowValues, windowCorrs, passTopWindow, threshold, againstPrevious);
  std::copy(windowValues.begin(), windowValues.end(), values);
  if (top < 0) return top;

  const int yTop = rowOfWindow(top);
  CORR_GUARDED_CALL(signalStack.pushFrame(curSignal, false));
  signal.put(frameNo, yTop);
  passYTop = std::min(passYTop, yTop);
  passTopWindow = std::min(passTopWindow, top);
  return 0;
}

int CorrHeightMeter::pushFrame(const DizImg* frame, int frameNo, bool hasObject, VPControl control) {
  DizStopwatchControl timing(gsw_HeightMeter);
  if (frame == nullptr) return BAD_ARGS;
  if (framesInitialized && (frame->width != frameWidth || frame->height != frameHeight)) return BAD_ARGS;

  if (!framesInitialized) fixZone(frame->width, frame->height);

  DizImg czFrame{};
  CORR_GUARDED_CALL(GetDizImageRegion(&czFrame, frame, controlZoneRect.x, controlZoneRect.y, controlZoneRect.width,
                                      controlZoneRect.height));
  CORR_GUARDED_CALL(scaler.pushFrame(&czFrame));
  CORR_GUARDED_CALL(bgConverter.pushFrame(scaler.getValue()));
  if (!framesInitialized) {
    CORR_GUARDED_CALL(initFrames(bgConverter.getValue()));
    frameWidth = frame->width;
    frameHeight = frame->height;
  }
  CORR_GUARDED_CALL(GaussFilterImage(curFrame, bgConverter.getValue(), gaussSigmaX, gaussSigmaY, BO_REPEAT));

  if (!hasObject) {
    CORR_GUARDED_CALL(bgFilter.pushFrame(curFrame, frameNo));
  } else if (control == VPC_ENTER) {
    signal.points.clear();
    signalStack.reset();
    if (!bgFilter.getValue()->data) CORR_GUARDED_CALL(bgFilter.pushFrame(curFrame, frameNo));
    passYTop = noObjectRow;
    const float rzero = 0;
    CORR_GUARDED_CALL(FillDizImage(curSignal, &rzero));
    passTopWindow = signalLen;
  } else {
    if (const int status = measure(frameNo)) return status;
  }

  if (control == VPC_EXIT) {
    signal.medianFilterYTop(medianWing);
    signal.put(frameNo, passYTop);
    bgFilter.reset();
  }
  CORR_GUARDED_CALL(CopyDizImage(prevFrame, curFrame));
  return 0;
}

tbf::PImage CorrHeightMeter::getTailDiffImg() const { return signalStack.getResult(); }

tbf::PImage CorrHeightMeter::getEnterSignal() const {
  if (bgFilter.getValue()->data == nullptr) return {};
  return tbf::Image::createByCopy(bgFilter.getValue());
}

}  // namespace tro::heightmeter
