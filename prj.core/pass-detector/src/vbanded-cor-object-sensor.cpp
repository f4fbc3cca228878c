/*
 * Detects an object in a region of the image by cutting it into side-by-side bands, each with its
 * own correlation sensor. init reads the settings and builds the bands; after that pushFrame hands
 * a frame to the base detector and publishes the band states in the subsystem's data tree.
 * determineObjectPresence turns correlations into band flags and joins them into one. The sensors,
 * names, rectangles and flags are parallel vectors, so an index means the same band in each.
 */
#include "pass-detector/vbanded-cor-object-sensor.h"

#include "mxlog/mxlog.h"
#include "pass-detector/pass-detector-records.h"
#include "stopwatch/dizstopwatch.h"

#include <cstdint>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "VBandedCorObjectSensor";
constexpr const char* kSourceLocation = "prj.core/pass-detector/src/vbanded-cor-object-detector";

DizStopwatch gsw_passdetector_VBandedCorObjectSensor("gsw_passdetector_VBandedCorObjectSensor", kSourceLocation, __LINE__,
                                                     "tro::passdetector::VBandedCorObjectSensor::pushFrame");
DizStopwatch gsw_passdetector_VBandedCorObjectSensor_UBD("gsw_passdetector_VBandedCorObjectSensor_UBD", kSourceLocation,
                                                         __LINE__,
                                                         "tro::passdetector::VBandedCorObjectSensor::updateBandsData");
DizStopwatch gsw_passdetector_VBandedCorObjectSensor_OBD("gsw_passdetector_VBandedCorObjectSensor_OBD", kSourceLocation,
                                                         __LINE__,
                                                         "tro::passdetector::VBandedCorObjectSensor::outputBandsData");

}  // namespace

// Both edges are computed from the full width, so a band ends exactly where the next begins and
// rounding leaves no gap. A width of 100 in 3 bands gives edges 0, 33, 66 and 100, hence widths
// 33, 33 and 34. n must not be zero; the loop in initSensors ensures that.
ruvo::TRect<int> VBandedCorObjectSensor::bandRect(const ruvo::TRect<int>& region, int k, int n) {
  // 64-bit products: a wide region times a large band index overflows 32 bits.
  const std::int64_t w = region.width;
  const std::int64_t left = w * k / n;
  const std::int64_t right = w * (k + 1) / n;
  return {static_cast<int>(region.x + left), region.y, static_cast<int>(right - left), region.height};
}

int VBandedCorObjectSensor::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  roi = config.get<ruvo::TRect<int>>("roi", ruvo::TRect<int>{});
  // An empty region is not an error: init succeeds with zero bands and no object is reported.
  const bool noPixels = roi.width < 1 || roi.height < 1;
  if (noPixels) MXLOG(mxlog::DEBUG, kLogger, "roi contains no pixels, setting numBands=0");
  const int requestedBands = config.get<int>("num-bands", 20);
  // The requested count is checked before the empty region overrides it, so a bad num-bands fails
  // init even when no bands would be built.
  if (requestedBands < 0) return kBadConfiguration;
  if (requestedBands > kMaxBands) {
    MXLOG(mxlog::ERROR, kLogger, "num-bands %d exceeds %d", requestedBands, kMaxBands);
    return kBadConfiguration;
  }
  numBands = noPixels ? 0 : requestedBands;
  // These rates and thresholds come from the shared "core" subtree of the root configuration, not
  // from this subsystem's own section.
  const mxprops::PTree::ConstRef core = services().getRootConfig().getSubtree("core");
  corAlpha = core.get<double>("cor-alpha", 0.001);
  objCorAlpha = core.get<double>("obj-cor-alpha", 0.0);
  enterThreshold = core.get<double>("cor-threshold-hi", 0.3);
  exitThreshold = core.get<double>("cor-threshold-lo", 0.2);
  corBeta = 0.05;
  objCorBeta = 0.0001;
  // Runs after the coefficients are set, because the sensors receive them on creation. The
  // publication that follows gives readers a state before the first frame.
  initSensors(config);
  updateBandsData();
  // Set last, so after an early return pushFrame keeps refusing frames and reset does not publish.
  initialized = true;
  return 0;
}

int VBandedCorObjectSensor::initSensors(const mxprops::PTree::ConstRef& /*props*/) {
  const mxprops::PTree::Ref bands = services().getMyData().getSubtree("bands");
  for (int k = 0; k < numBands; ++k) {
    const std::string name = std::to_string(k);
    const ruvo::TRect<int> band = bandRect(roi, k, numBands);
    auto sensor = std::make_shared<CorObjectSensor>();
    sensor->init(corAlpha, objCorAlpha, corBeta, objCorBeta);
    bands.getSubtree(name).set("roi", band);
    // The four vectors must grow together; updateBandsData walks bandNames and uses the same index
    // for the flags and sensors.
    sensors.push_back(std::move(sensor));
    bandNames.push_back(name);
    sensorsRoi.push_back(band);
    bandHasObject.push_back(false);
  }
  sensorsCount = static_cast<int>(sensors.size());
  return 0;
}

void VBandedCorObjectSensor::determineObjectPresence() {
  bool anyFlagged = false;
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    // Measures change as the distance from full correlation: 0.65 gives 0.35, above the default
    // upper threshold of 0.3, while 0.75 gives 0.25, between the two thresholds. The previous flag
    // is passed along for the decision.
    const double d = 1.0 - static_cast<double>(sensors[i]->correlation());
    const bool was = bandHasObject[i];
    bandHasObject[i] = nextObjectFlag(was, d, enterThreshold, exitThreshold);
    // The rate follows the flag as it was before this step, also on the step that changes it.
    sensors[i]->setTargetWeight(was ? corAlpha : objCorAlpha);
    anyFlagged = anyFlagged || bandHasObject[i];
  }
  // As a correlation detector the bands vote together: an object while any band sees one.
  objectFlag = anyFlagged;
  averageSensors();
}

// Fails with kFailedStep before a successful init and passes on a negative image check unchanged;
// the timing starts after both. Publishing follows the base step so that the tree shows this
// frame's result.
int VBandedCorObjectSensor::pushFrame(int frameNo, const DizImg* frame, bool updateBgModel) {
  if (!initialized) return kFailedStep;
  const int valid = AssureDizImageIsValid(frame);
  if (valid < 0) return valid;
  DizStopwatchControl timing(gsw_passdetector_VBandedCorObjectSensor);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CorObjectDetector::pushFrame(frame, frameNo, updateBgModel));
  updateBandsData();
  outputBandsData(frameNo);
  return 0;
}

void VBandedCorObjectSensor::reset() {
  CorObjectDetector::reset();
  // The publication needs the services that only a successful init has stored.
  if (initialized) updateBandsData();
}

void VBandedCorObjectSensor::updateBandsData() {
  DizStopwatchControl timing(gsw_passdetector_VBandedCorObjectSensor_UBD);
  const mxprops::PTree::Ref bands = services().getMyData().getSubtree("bands");
  for (std::size_t i = 0; i < bandNames.size(); ++i) {
    const mxprops::PTree::Ref band = bands.getSubtree(bandNames[i]);
    band.set("has-object", bandHasObject[i] ? 1 : 0);
    // Publishes the correlation itself, not the 1 - correlation used for the flag, so a high value
    // here means little change.
    band.set("motion-signal", static_cast<double>(sensors[i]->correlation()));
  }
}

void VBandedCorObjectSensor::outputBandsData(int /*frameNo*/) {
  DizStopwatchControl timing(gsw_passdetector_VBandedCorObjectSensor_OBD);
}

}  // namespace tro::passdetector
