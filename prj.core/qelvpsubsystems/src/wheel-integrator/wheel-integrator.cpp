// The wheel integrator subsystem: wheel collection per frame and the integration at pass exit.
#include "qelvpsubsystems/wheel-integrator.h"

#include <json/json.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "mxlog/mxlog.h"
#include "nyrimgprc/scale.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/output.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"
#include "wheel-integrator/composite-search.h"
#include "wheel-integrator/wheel-filter.h"
#include "wheel-integrator/xt-image.h"

namespace tro::wi {

namespace {

constexpr const char* kLogger = "WheelIntegrator";

DizStopwatch gsw_WheelIntegrator("gsw_WheelIntegrator", __FILE__, __LINE__, "WheelIntegrator");
DizStopwatch gsw_WheelIntegrator_filterWheels_hough("gsw_WheelIntegrator_filterWheels_hough", __FILE__, __LINE__,
                                                    "WheelIntegrator_filterWheels_hough");
DizStopwatch gsw_WheelIntegrator_filterWheels_median("gsw_WheelIntegrator_filterWheels_median", __FILE__, __LINE__,
                                                     "WheelIntegrator_filterWheels_median");
DizStopwatch gsw_WheelIntegrator_prepareImage("gsw_WheelIntegrator_prepareImage", __FILE__, __LINE__,
                                              "WheelIntegrator_prepareImage");
DizStopwatch gsw_WheelIntegrator_integrate("gsw_WheelIntegrator_integrate", __FILE__, __LINE__,
                                           "WheelIntegrator_integrate");

// A null pointer and an image without pixel data both count as absent, so callers need a single
// test.
bool hasPixels(const tbf::PImage& image) {
  return image && static_cast<const DizImg*>(*image)->data != nullptr;
}

// Lines closer than this share of the candidates' median size (along the lane, at the centre) are
// one axle: tyres stand a tyre's size apart at least, and the lane's closest axles (tandems, a
// caravan's pair) 1.3 to 1.4 sizes. Below one size, since the pass's mean speed converts the rows
// to pixels and a stop-and-go vehicle crosses at another speed: on generated lanes doubled lines
// lay at most 0.68 sizes apart and distinct axles at least 0.83.
constexpr double kCloseLineWheelShare = 0.75;

// The axle distance of a pass with fewer lines than it takes.
constexpr double kNoAxleDistancePx = -1.0;

// Partial sorting puts the element of index size / 2 in its sorted place, so an even count yields
// the upper of the two middle values: 10, 20, 30, 40 give 30. An empty list gives 0.
std::int32_t medianSize(const std::vector<WheelWithTime>& wheels) {
  if (wheels.empty()) return 0;
  std::vector<std::int32_t> sizes;
  sizes.reserve(wheels.size());
  for (const WheelWithTime& wheel : wheels) sizes.push_back(wheel.size);
  const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
  std::nth_element(sizes.begin(), middle, sizes.end());
  return *middle;
}

// a - b, held within int32: the frame numbers come from the caller and may be anything.
std::int32_t saturatedDifference(std::int64_t a, std::int64_t b) {
  // The operands are 64 bits wide, so the subtraction of two int32 values cannot overflow before
  // the clamp: -2147483648 less 1 is held at -2147483648.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(a - b, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The real number as a default-formatted stream writes it.
std::string streamed(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

WheelIntegrator::~WheelIntegrator() { FreeDizImage(&puddleLog_); }

int WheelIntegrator::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  settings_.load(services().getMyConfig(), services().getRootConfig());
  // Values with which a search would never end or would size an image negatively fail the
  // initialisation instead of the first pass.
  const std::vector<std::string> refused = settings_.outOfRangeKeys();
  // All refused keys are logged before the failure is returned, so one start shows every setting
  // to correct.
  for (const std::string& key : refused) MXLOG(mxlog::ERROR, kLogger, "Out-of-range setting: %s", key.c_str());
  return refused.empty() ? 0 : tro::kStatusBadConfig;
}

int WheelIntegrator::setFrameGeometry(const DizImg* frame) {
  if (frame == nullptr || frame->width <= 0) return tro::kStatusBadArgument;
  // endBeforeFilters fails an integration while this is below 1, so a frame's geometry has to be
  // set before the first result is asked for. reset() leaves it in place.
  passInfo_.frameWidth = frame->width;
  // Reserved for whichever thread integrates: the first exit then maps nothing.
  if (const int status = reserveIntegrationMemory(frame->width, settings_.image); status < 0)
    MXLOG(mxlog::WARNING, kLogger, "Integration memory not reserved (%d); the first pass maps its own", status);
  return 0;
}

void WheelIntegrator::setPassInterval(int frameIn, int frameOut) {
  // The method returns nothing, so the outcome is kept in a member. An interval that is empty or
  // reversed is refused and leaves the former frameIn and frameOut unchanged.
  passIntervalStatus_ = frameIn < frameOut ? 0 : tro::kStatusBadArgument;
  if (passIntervalStatus_ != 0) return;
  passInfo_.frameIn = frameIn;
  passInfo_.frameOut = frameOut;
}

int WheelIntegrator::pushWheels(const PWheelPack& pack, int frameNo) {
  if (!pack || !pack->detectionInfo) {
    MXLOG(mxlog::ERROR, kLogger, "Empty WheelDetectionInfo");
    return tro::kStatusBadArgument;
  }
  // Each pack replaces the one before, so the XY filter at pass exit works with the detection info
  // of the last pack pushed.
  detectionInfo_ = *pack->detectionInfo;
  // Taken before the wheels are looked at, so a pack without wheels counts too: this is the
  // earliest frame pushed, not the earliest with a wheel. searchTracks compares it with the pass's
  // first frame.
  firstFrame_ = std::min(firstFrame_, frameNo);
  // The test comes before the new wheels are added, so the buffer can exceed the limit by one
  // pack. With a limit of 100, 100 stored wheels still pass and 101 are flushed; the current pack
  // is stored in either case. A negative limit counts as 0.
  if (wheels_.size() > static_cast<std::size_t>(std::max(settings_.max_wheel_buffer_size, 0))) {
    MXLOG(mxlog::ERROR, kLogger, "Too many wheels accumulated (%d); flushing to avoid system crash (frame %d)",
          static_cast<int>(wheels_.size()), frameNo);
    wheels_.clear();
    // The flag describes the buffered wheels, so it has to fall together with them.
    hasRejectedWheels_ = false;
  }
  for (const tro::Wheel& wheel : pack->wheels) {
    WheelWithTime w;
    w.frame = frameNo;
    w.x = wheel.x;
    w.y = wheel.y;
    w.size = wheel.size;
    w.score = wheel.score;
    w.rejected = wheel.rejected;
    w.type = wheel.type;
    wheels_.push_back(w);
    // Remembered here so that integrateWheels can tell, without a scan, whether a second run that
    // ignores rejection could find anything more.
    if (wheel.rejected) hasRejectedWheels_ = true;
  }
  return 0;
}

int WheelIntegrator::getResult(WheelIntegratorResult& result) {
  // The first run respects rejection; integrateWheels itself decides whether to repeat without it.
  // Every negative status reaches the caller as kStatusFailed.
  return integrateWheels(result, false) < 0 ? tro::kStatusFailed : 0;
}

void WheelIntegrator::reset() {
  wheels_.clear();
  // The largest value lets the first frame pushed afterwards win the minimum in pushWheels.
  firstFrame_ = std::numeric_limits<std::int32_t>::max();
  // A result handed out earlier points at this member, so its tracks are emptied as well. Callers
  // must read them before the reset.
  tracks_ = WheelTracks();
  // The frame width, the puddle log and the pass count are left alone, since they outlast a single
  // pass.
  passInfo_.frameIn = passInfo_.frameOut = 0;
  hasRejectedWheels_ = false;
}

void WheelIntegrator::resetPassData() {
  // Written at the start of every integration, so that one ending early leaves zeros here and not
  // the values of the pass before.
  const mxprops::PTree::Ref& data = services().getMyData();
  data.set("wheel-count", 0);
  data.set("logic-branch", 0);
  data.set("tried-fht", false);
  data.set("last-pass-has-tracks", false);
}

std::vector<int> WheelIntegrator::findFirstWheelFrameWithX(int x) const {
  // Tracks are stored in columns of the x-t image, which begins at xMin: x = 500 with xMin = -100
  // is column 600. The 64-bit difference is checked before it is narrowed, and a column outside
  // int32 gives an empty list.
  const std::int64_t column = std::int64_t{x} - passInfo_.xMin;
  if (column < std::numeric_limits<std::int32_t>::min() || column > std::numeric_limits<std::int32_t>::max()) return {};
  const std::vector<std::int32_t> frames =
      findFirstFramesWhereWheelTrackIsX(tracks_.tracks, static_cast<std::int32_t>(column), passInfo_.tMin);
  return std::vector<int>(frames.begin(), frames.end());
}

const DizImg* WheelIntegrator::getXTImage() const {
  // The image stays owned by the member, which the next integration replaces, so the pointer
  // should not be kept beyond that.
  return rawXTImage_ ? static_cast<const DizImg*>(*rawXTImage_) : nullptr;
}

int WheelIntegrator::puddleLogger(const tbf::PImage& rawXTImage, tbf::PImage& puddleLogImage) {
  if (!hasPixels(rawXTImage)) return tro::kStatusBadArgument;
  DizImg row{};
  // The log's five rows serve as a ring: pass count 7 writes row 2, overwriting what count 2 left
  // there. endBeforeFilters has allocated the log by the time this runs.
  if (const int status = GetDizImageRegion(&row, &puddleLog_, 0, passCount_ % 5, puddleLog_.width, 1); status < 0)
    return status;
  // Scaling fits an x-t image of any size into the one row, which makes passes of different widths
  // comparable column by column.
  if (const int status = ScaleImage(&row, *rawXTImage, QO_PIXEL); status < 0) return status;
  DizImg summary{};
  if (NewDizImagePrototype(&summary, puddleLog_.width, 1, 1, TYP_REAL32) != NO_ERRORS || summary.data == nullptr) {
    // The summary serves logging alone, so failing to allocate it yields a null image and success,
    // and the integration goes on.
    FreeDizImage(&summary);
    puddleLogImage = nullptr;
    return 0;
  }
  const int status = ScaleImage(&summary, &puddleLog_, QO_PIXEL);
  // Copied because the pixels of summary are released on the next line.
  if (status >= 0) puddleLogImage = tbf::Image::createByCopy(&summary);
  FreeDizImage(&summary);
  return status < 0 ? tro::kStatusFailed : 0;
}

// What one integration carries from step to step.
struct WheelIntegrator::Integration {
  Integration(WheelIntegratorResult& answer, bool ignoreRejection)
      : result(answer), ignoreRejectionFlag(ignoreRejection) {
    narrative["what"] = "wheel_integrator_narrative";
  }

  // A reference, so each step writes straight into the caller's answer, and what was set before an
  // early end or a failure remains visible there.
  WheelIntegratorResult& result;
  const bool ignoreRejectionFlag;
  Json::Value narrative{Json::objectValue};
  // Held in 64 bits, since the span between two int32 bounds may not fit into 32.
  std::int64_t width = 0;  // of the x-t image
  std::vector<WheelWithTime> filteredWheels;
  tbf::PImage smooth;
  std::int32_t count = 0;  // the track search's axle count
};

// Runs the steps in a fixed order, each relying on what the former left in the Integration or in
// members: bounds, wheel filter, x-t images, track search, removal of doubled lines, report. A
// repeat starts again from the bounds with the same buffered wheels.
int WheelIntegrator::integrateWheels(WheelIntegratorResult& result, bool ignoreRejectionFlag) {
  DizStopwatchControl timing(gsw_WheelIntegrator);
  resetPassData();
  result.logicBranch = WI_BRANCH_UNK;
  Integration run(result, ignoreRejectionFlag);
  // A held status ends the call even if it is 0, as for a pass without wheels; only an empty
  // optional lets the filters run.
  if (const std::optional<int> status = endBeforeFilters(run)) return *status;
  // Preset for the steps ahead: if filtering or image preparation fails, the result keeps this
  // branch.
  result.logicBranch = WI_BRANCH_FHT;
  if (const int status = filterPassWheels(run); status < 0) return status;
  result.yWheelsPx = computeYWheelsPx(run.filteredWheels, settings_.image);
  if (const int status = prepareXTImages(run); status < 0) return status;
  searchTracks(run);
  dropDoubledLines(run);
  // Comes before the possible repeat, so a repeated pass reports both runs and the caller receives
  // the narrative name of the second.
  reportIntegration(run);
  // A single axle is implausible enough to give rejected wheels a second chance. The repeat passes
  // true, which makes this condition false, so there is at most one.
  if (run.count == 1 && settings_.recover_rejected && !ignoreRejectionFlag && hasRejectedWheels_) {
    MXLOG(mxlog::WARNING, kLogger, "wheelCount==1 ==> re-running integrateWheels with ignoreRejectionFlag=true");
    return integrateWheels(result, true);
  }
  // Not reached by a run that is repeated, so both runs of one pass write the same row of the
  // puddle log.
  ++passCount_;
  MXLOG(mxlog::DEBUG, kLogger, "wiLogicBranch=%s", logicBranchShortCode(result.logicBranch));
  MXLOG(mxlog::DEBUG, kLogger, "wheelCount=%d", run.count);
  // A failed search is turned into an error only here, after its narrative was saved and the pass
  // counted.
  if (run.count < 0) return tro::kStatusFailed;
  result.wheelCount = run.count;
  // Points into this object: reset() and the next integration change what the caller sees through
  // it.
  result.tracks = &tracks_;
  return 0;
}

std::optional<int> WheelIntegrator::endBeforeFilters(Integration& run) {
  if (passInfo_.frameWidth < 1) {
    MXLOG(mxlog::ERROR, kLogger, "Must call setFrameGeometry() before use");
    return tro::kStatusFailed;
  }
  if (wheels_.empty()) {
    run.result.wheelCount = 0;
    run.result.logicBranch = WI_BRANCH_NOWHEELS;
    MXLOG(mxlog::DEBUG, kLogger, "WI_BRANCH_NOWHEELS");
    return 0;
  }
  passInfo_.determineXTBounds(wheels_, settings_.image);
  // Both bounds belong to the image, hence the added 1: xMin = -10 and xMax = 9 give 20 columns.
  run.width = std::int64_t{passInfo_.xMax} - passInfo_.xMin + 1;
  if (const int status = allocatePuddleLog(run.width); status < 0) return status;
  if (run.width < settings_.composite.min_xt_width) {
    run.result.wheelCount = 0;
    run.result.logicBranch = WI_BRANCH_XTWIDTH_ELIMINATION;
    MXLOG(mxlog::DEBUG, kLogger, "WI_BRANCH_XTWIDTH_ELIMINATION");
    return 0;
  }
  const std::int64_t frames = std::int64_t{passInfo_.tMax} - passInfo_.tMin;
  // Caps the height of the x-t image before anything is allocated for it. A span equal to the
  // limit is still accepted.
  if (frames > settings_.max_pass_length) {
    MXLOG(mxlog::ERROR, kLogger, "Too many frames to process (%d); afraid of system crash",
          static_cast<int>(std::min<std::int64_t>(frames, std::numeric_limits<int>::max())));
    return tro::kStatusFailed;
  }
  return std::nullopt;
}

int WheelIntegrator::allocatePuddleLog(std::int64_t xtWidth) {
  // Created once; later passes are scaled to the width that the first one set.
  if (puddleLog_.data != nullptr) return 0;
  FreeDizImage(&puddleLog_);
  // A quarter of the x-t width: 1000 columns give 250. The width is capped to int first, which
  // keeps the product within int as well.
  const int logWidth = static_cast<int>(std::min<std::int64_t>(xtWidth, std::numeric_limits<int>::max()) * 0.25);
  if (const int status = NewDizImagePrototype(&puddleLog_, logWidth, 5, 1, TYP_REAL32); status < 0) return status;
  if (const int status = ZeroFillDizImage(&puddleLog_); status < 0) return status;
  return 0;
}

int WheelIntegrator::filterPassWheels(Integration& run) {
  const std::int32_t minWheelBottomY = settings_.min_wheel_bottom_y;
  const auto& imagePreparationParams = settings_.image;
  const auto& xyFilterParams = settings_.xyfilter;
  const auto& detectionInfo = detectionInfo_;
  const auto& wheels = wheels_;
  std::vector<WheelWithTime>& filteredWheels = run.filteredWheels;
  const bool ignoreRejectionFlag = run.ignoreRejectionFlag;
  // The Hough filter needs strictly more wheels than the setting: with 10, a pass of ten wheels
  // goes to the median filter. The count covers all buffered wheels, rejected ones included.
  // Either filter fills run.filteredWheels, so the later steps do not depend on the choice.
  if (static_cast<std::int64_t>(wheels_.size()) > xyFilterParams.min_wheel_size_for_xy_filtration &&
      xyFilterParams.enabled) {
    DizStopwatchControl filterTiming(gsw_WheelIntegrator_filterWheels_hough);
    MXLOG(mxlog::DEBUG, kLogger, "Method of wheels filtering: HOUGH.");
    tbf::PImage xyProcessedImage;
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, filterWheelsXY(xyProcessedImage, filteredWheels, wheels, imagePreparationParams,
                                                       xyFilterParams, detectionInfo, minWheelBottomY,
                                                       ignoreRejectionFlag));
    MXLOG(mxlog::DEBUG, kLogger, "XY-Filter: %d wheels out of %d passed through.", static_cast<int>(filteredWheels.size()),
          static_cast<int>(wheels_.size()));
    run.narrative["xy_image"] = logImage(services(), xyProcessedImage, "wi-xy", "");
  } else {
    DizStopwatchControl filterTiming(gsw_WheelIntegrator_filterWheels_median);
    MXLOG(mxlog::DEBUG, kLogger, "Method of wheels filtering: MEDIAN.");
    QEL_LOGGED_GUARDED_CALL_AS(
        kLogger, filterWheels(filteredWheels, wheels, imagePreparationParams, minWheelBottomY, ignoreRejectionFlag));
  }
  return 0;
}

int WheelIntegrator::prepareXTImages(Integration& run) {
  DizStopwatchControl imageTiming(gsw_WheelIntegrator_prepareImage);
  // Kept in a member because getXTImage hands it out after the integration has ended.
  rawXTImage_ = prepareRawXTImage(run.filteredWheels, passInfo_, settings_.image);
  if (!hasPixels(rawXTImage_)) {
    MXLOG(mxlog::ERROR, kLogger, "Error in prepareRawXTImage");
    return tro::kStatusFailed;
  }
  const tbf::PImage rawXTImage = rawXTImage_;
  run.result.rawXTImageName = logImage(services(), rawXTImage, "wi-raw-xt", "");
  run.narrative["raw_xt_image"] = run.result.rawXTImageName;
  tbf::PImage puddleLogImage;
  // Uses the raw image, before smoothing, and needs the row selected by the current pass count.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, puddleLogger(rawXTImage, puddleLogImage));
  run.narrative["x-logger"] = logImage(services(), puddleLogImage, "x-logger", "");
  run.smooth = prepareSmoothXTImage(rawXTImage_, settings_.image);
  if (!hasPixels(run.smooth)) {
    MXLOG(mxlog::ERROR, kLogger, "Error in prepareSmoothXTImage");
    return tro::kStatusFailed;
  }
  return 0;
}

void WheelIntegrator::searchTracks(Integration& run) {
  const std::int32_t passX = settings_.general.pass_intersection_x;
  // The setting is a frame column and is shifted to the x-t image: 600 with xMin = -200 becomes
  // 800. Zero or a negative setting selects the middle, so a width of 1001 gives column 500.
  intersectionX_ = passX > 0 ? static_cast<std::int32_t>(std::int64_t{passX} - passInfo_.xMin)
                             : static_cast<std::int32_t>(run.width / 2);
  run.narrative["find_tracks"] = Json::Value(Json::objectValue);
  {
    DizStopwatchControl searchTiming(gsw_WheelIntegrator_integrate);
    // The first value is the enter relative to the image's first frame, the second the length of
    // the pass: tMin = 90, frameIn = 100 and frameOut = 160 give 10 and 60.
    RelPassInfo relPass{saturatedDifference(passInfo_.frameIn, passInfo_.tMin),
                        saturatedDifference(passInfo_.frameOut, passInfo_.frameIn)};
    // Without frames from before the enter there is no earlier bound: a small vehicle's first axle
    // may reach the centre a frame or two before the pass detector opens its pass.
    if (firstFrame_ < passInfo_.frameIn) relPass.relFirstKeptFrame = saturatedDifference(firstFrame_, passInfo_.tMin);
    run.count = integrateWheelsComposite(rawXTImage_, run.smooth, run.result, tracks_, services().getMyData(),
                                         settings_.general, settings_.composite, settings_.fht, settings_.cc,
                                         settings_.corr, relPass, intersectionX_, run.narrative["find_tracks"],
                                         searches_);
  }
  // The search was the last user of the smoothed image, so its memory is released before the
  // report is built.
  run.smooth.reset();
}

void WheelIntegrator::dropDoubledLines(Integration& run) {
  WheelIntegratorResult& result = run.result;
  // Lines are thinned out only for these two branches, and only if the count equals the number of
  // tracks; otherwise subtracting the dropped lines would not give a matching count.
  const bool lines = result.logicBranch == WI_BRANCH_FHT || result.logicBranch == WI_BRANCH_RFH;
  if (!(run.count > 1 && lines && tracks_.uniform && run.count == static_cast<std::int32_t>(tracks_.tracks.size())))
    return;
  // The limit is in pixels: a median size of 80 gives 60. The speed is what relates it to lines
  // placed in time.
  const std::int32_t dropped = dropCloseLines(tracks_.tracks, intersectionX_, result.speedPxPerFrame,
                                              kCloseLineWheelShare * medianSize(run.filteredWheels));
  if (dropped <= 0) return;
  run.count -= dropped;
  MXLOG(mxlog::DEBUG, kLogger, "%d line(s) closer than a wheel to a stronger one dropped", static_cast<int>(dropped));
  const WheelTrackInfoVector& kept = tracks_.tracks;
  // The former distance may have been measured to a dropped line, so it is taken anew from the
  // first two kept ones: t0 of 10 and 25 at 8 pixels per frame give 120. With two lines or fewer
  // it is set to -1.
  result.axleDistancePx = kept.size() > 2 ? (kept[1].t0 - kept[0].t0) * result.speedPxPerFrame : kNoAxleDistancePx;
  run.narrative["find_tracks"]["close_lines_dropped"] = dropped;
  run.narrative["find_tracks"]["wheel_count"] = run.count;
  // The count also stands in the narrative and in run, and all three have to agree after the drop.
  services().getMyData().set("wheel-count", run.count);
}

void WheelIntegrator::reportIntegration(Integration& run) {
  const POutputService output = lookupOutputService(services());
  // Without an output service the name is empty and the integration still succeeds.
  run.result.narrativeName = output ? output->saveObject(run.narrative, "wi", "") : std::string();
  // searchTracks made this an object before the search, so the lookups below work even if the
  // search added no keys; a missing flag reads as false.
  const Json::Value& found = run.narrative["find_tracks"];
  if (found.get("cc_corr_results_mismatch", false).asBool()) {
    sendCoreAlert(services(), "AlgorithmResultMismatch",
                  "Cc and corr results mismatch: cc result = " + std::to_string(found["cc_result"].asInt()) +
                      ", speed = " + streamed(found["cc_direction"].asDouble()) +
                      ", corr result = " + std::to_string(found["corr_result"].asInt()) +
                      ", speed = " + streamed(found["corr_direction"].asDouble()));
  }
  // The type is tested before the flag is read, because JsonCpp's get() fails on a value such as a
  // number or a string.
  if (found.isMember("fht") && found["fht"].isObject() && found["fht"].get("puddle", false).asBool())
    sendCoreAlert(services(), "InterestingData", "Puddle");
}

}  // namespace tro::wi
