// The wheel module's settings, pass gate and frame step; the hand-over of detections to the tracker
// is in tracker-hand-over.cpp.
#include "qelvpsubsystems/wheel-module.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "qelvpsubsystems/symm-wheel-tracker.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"
#include "wheel-geometry.h"

namespace {

// Turns each frame of an open pass into a pack of detected and tracked wheels. pushFrame runs the
// detectors, feeds the scaled wheel region to the optional tracker through trackFrame, marks
// wheels that lie off the foreground and publishes the pack last. Detections and packs are in
// frame pixels, while the tracker works in its scaled band, so region_ and the scaler's factor
// must match in both directions. Ending a pass clears the tracker and detector state, so nothing
// carries over to the next one.
DizStopwatch gsw_FindWheels("gsw_FindWheels", __FILE__, __LINE__, "WheelModule");
DizStopwatch gsw_FindWheelsTracker("gsw_FindWheelsTracker", __FILE__, __LINE__, "WheelTracker");

}  // namespace

namespace tro {

// The other methods dereference detectors_ without a check, so a null pointer is refused here.
WheelModule::WheelModule(PWheelDetectors detectors) : detectors_(std::move(detectors)) {
  if (!detectors_) throw std::invalid_argument("WheelModule: no wheel detectors");
}

// Symmetric leaves the switch and shares the final return, so a value outside the enumerators also
// gets the symmetric tracker.
std::shared_ptr<WheelTracker> WheelModule::createTracker(TrackerKind kind) {
  switch (kind) {
    case TrackerKind::FirstFrameCorrelation:
      return std::make_shared<FirstFrameCorrWheelTracker>();
    case TrackerKind::PreviousFrameCorrelation:
      return std::make_shared<PreviousFrameCorrWheelTracker>();
    case TrackerKind::Symmetric:
      break;
  }
  return std::make_shared<SymmWheelTracker>();
}

int WheelModule::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  permanentPass_ = config.get("simulate-permanent-pass", false);
  if (permanentPass_) MXLOG(mxlog::DEBUG, kWheelModuleLogger, "Permanent pass mode");

  // The scaler and the tracker are created together: prepare and trackFrame test or assume only
  // tracker_ before they use trackerScaler_. With the setting off, both stay unset and the module
  // only detects.
  if (config.get("wheel-tracker-enabled", false)) {
    trackerScaler_ = std::make_shared<FrameScaler>();
    QEL_LOGGED_GUARDED_CALL_AS(
        kWheelModuleLogger,
        trackerScaler_->init(services().getForSubId("wheel-tracker-frame-scaler", "wheel-tracker-frame-scaler")));
    if (!config.get("use-corr-wheel-tracker", false)) {
      tracker_ = createTracker(TrackerKind::Symmetric);
      QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger,
                                 tracker_->init(services().getForSubId("wheel-tracker", "symm-wheel-tracker")));
    } else {
      // This choice is read only when correlation tracking is on, and defaults to the first-frame
      // kind.
      tracker_ = createTracker(config.get("use-first-frame-corr-wheel-tracker", true)
                                   ? TrackerKind::FirstFrameCorrelation
                                   : TrackerKind::PreviousFrameCorrelation);
      QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger,
                                 tracker_->init(services().getForSubId("wheel-tracker", "corr-wheel-tracker")));
    }
  }
  MXLOG(mxlog::TRACE, kWheelModuleLogger, "wheel-tracker-enabled: %s", tracker_ ? "true" : "false");

  IWheelDetectors& wheelDetectors = *detectors_;
  QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, wheelDetectors.init(services().getForSubId("wheel-detectors", "")));
  // Set only after the detectors and any tracker have started, because prepare refuses to run
  // without it.
  initialized = true;
  return 0;
}

// Does the set-up ahead of the first frame; without it, the tracker allocates its images in its
// first pushFrame. A null frame, or a module without a tracker, ends with the detectors' status.
int WheelModule::prepare(const DizImg* frame) {
  if (!initialized) return kStatusBadState;
  const int status = detectors_->prepare(frame);
  if (status < 0 || !tracker_ || frame == nullptr) return status;
  // The band the first vehicle frame would hand the tracker, with the region the detectors fixed.
  const ruvo::TRect<int> region = detectors_->getWheelRoi();
  DizImg band{};
  if (GetDizImageRegion(&band, frame, region.x, region.y, region.width, region.height) < 0) return kStatusBadArgument;
  QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, trackerScaler_->prepare(&band));
  // initFrames works once and answers a repeat with kStatusAlreadyInitialised.
  QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, tracker_->initFrames(trackerScaler_->result()));
  return 0;
}

// A second call only warns and keeps the wheels tracked so far. Permanent pass mode opens the pass
// itself, so the warning is left out there.
void WheelModule::openPass() {
  if (passOpen_ && !permanentPass_) MXLOG(mxlog::WARNING, kWheelModuleLogger, "duplicate openPass call");
  passOpen_ = true;
}

// The clean-up runs even when no pass was open.
void WheelModule::closePass() {
  if (!passOpen_) MXLOG(mxlog::WARNING, kWheelModuleLogger, "duplicate closePass call");
  endPass();
}

void WheelModule::reset() {
  endPass();
  wheelList_.clear();
}

void WheelModule::endPass() {
  passOpen_ = false;
  // Drops the tracked wheels but keeps the tracker's allocated frame images for the next pass.
  if (tracker_) tracker_->reset();
  detectors_->resetCascadeDetector();
  // What was detected ahead belongs to the pass's frames.
  detectors_->dropAhead();
  // Allows the empty-rectangle warning once more in the next pass.
  emptyIndicatorWarned_ = false;
}

// Asks the detectors for the region on the first call only; later calls return that same single
// zone.
const std::vector<ruvo::TRect<int>>& WheelModule::getZones() {
  if (!zonesTaken_) {
    zones_.push_back(detectors_->getWheelRoi());
    zonesTaken_ = true;
  }
  return zones_;
}

// While no pass is open this returns 0 and leaves pack_ as it was. A failing step does the same,
// since pack_ is replaced only at the end.
int WheelModule::pushFrame(const DizImg* normalizedFrame, int frameNo, const tbf::PFramePart& foregroundIndicator) {
  DizStopwatchControl timing(gsw_FindWheels);
  if (normalizedFrame == nullptr) return kStatusBadArgument;
  // Repeated on each frame, because endPass clears the flag in this mode too.
  if (permanentPass_) passOpen_ = true;
  if (!passOpen_) return 0;

  wheelList_.clear();
  auto pack = std::make_shared<WheelPack>();
  IWheelDetectors& wheelDetectors = *detectors_;
  QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, wheelDetectors.pushFrame(normalizedFrame, frameNo));
  if (const PWheelPack detected = wheelDetectors.getWheelPack()) {
    pack->detectionInfo = detected->detectionInfo;
    // The wheels are copied, so the tracked wheels and rejection marks added below don't alter the
    // detectors' own pack.
    pack->wheels = detected->wheels;
  }
  // Must run before trackFrame appends its wheels to the pack, so that only detections are handed
  // to the tracker.
  fillWheelList(pack);

  // Set before trackFrame, which uses region_ to map wheels into the tracker's band and back.
  region_ = wheelDetectors.getWheelRoi();
  DizImg band{};
  if (GetDizImageRegion(&band, normalizedFrame, region_.x, region_.y, region_.width, region_.height) < 0) return kStatusFailed;
  if (tracker_) {
    const int status = trackFrame(band, frameNo, *pack);
    if (status < 0) return status;
  }
  if (foregroundIndicator) rejectOutsideForeground(*foregroundIndicator, *pack);

  pack->detectionInfo = WheelDetectionInfo{region_, wheelDetectors.getMinWheelBottomY()};
  pack_ = std::move(pack);
  return 0;
}

int WheelModule::trackFrame(const DizImg& band, int frameNo, WheelPack& pack) {
  {
    // The inner block ends this timing before the hand-over, so it covers only scaling and
    // tracking.
    DizStopwatchControl trackerTiming(gsw_FindWheelsTracker);
    int ret = trackerScaler_->pushFrame(&band);
    if (ret >= 0) ret = tracker_->pushFrame(trackerScaler_->result(), frameNo);
    QEL_LOGGED_GUARDED_CALL_AS(kWheelModuleLogger, ret);
  }
  // Comes after the tracker's own step, so detections are compared with wheel positions already
  // moved to this frame. A wheel started here enters the tracker's table and is first reported
  // after the next frame's search.
  addWheelsIntoTracker();
  const double s = trackerScaler_->factor();
  for (Wheel wheel : tracker_->getWheels()) {
    // Works on a copy, so the tracker keeps its scaled values. With a factor of 0.5 and region_.x
    // 100, x 40 becomes 40 / 0.5 + 100 = 180 and size 30 becomes 60.
    wheelmodule::toFrame(wheel, region_, s);
    wheel.type = kTrackedType;
    pack.wheels.push_back(wheel);
  }
  return 0;
}

// Marks wheels whose centre falls on a zero indicator pixel or outside the indicator. They stay in
// the pack, and the tracker is not told. An indicator without pixels leaves the marks unchanged.
void WheelModule::rejectOutsideForeground(const tbf::FramePart& indicator, WheelPack& pack) {
  const DizImg& image = *static_cast<const DizImg*>(indicator);
  if (image.data == nullptr || image.width <= 0 || image.height <= 0) return;
  const ruvo::TRect<int>& r = indicator.getSourceRect();
  if (r.width <= 0 || r.height <= 0) {
    // The mapping would divide by the rectangle's size.
    if (!emptyIndicatorWarned_) {
      MXLOG(mxlog::WARNING, kWheelModuleLogger,
            "Foreground indicator of frame %d has an empty source rectangle (w=%d h=%d); wheels not checked",
            indicator.getFrameNo(), r.width, r.height);
      emptyIndicatorWarned_ = true;
    }
    return;
  }
  // The indicator may be smaller than the area it covers: 160 columns for a width of 640 give
  // 0.25, so x 300 with r.x 100 lands in column 50.
  const double scaleX = static_cast<double>(image.width) / r.width;
  const double scaleY = static_cast<double>(image.height) / r.height;
  for (Wheel& wheel : pack.wheels) {
    // Range-checked in double: a centre far outside must not wrap into the image through int.
    const double u = std::trunc((static_cast<double>(wheel.x) - r.x) * scaleX);
    const double v = std::trunc((static_cast<double>(wheel.y) - r.y) * scaleY);
    // Truncation goes toward zero, so a centre less than one indicator pixel left of or above the
    // rectangle still counts as column or row 0.
    if (!(u >= 0 && u < image.width && v >= 0 && v < image.height)) {
      wheel.rejected = true;
      continue;
    }
    // Rows are stepped by stride and columns by channels, so only the pixel's first channel
    // decides.
    const std::uint8_t* pixel = image.data + static_cast<std::ptrdiff_t>(v) * image.stride +
                                static_cast<std::ptrdiff_t>(u) * image.channels;
    wheel.rejected = *pixel == 0;
  }
}

}  // namespace tro
