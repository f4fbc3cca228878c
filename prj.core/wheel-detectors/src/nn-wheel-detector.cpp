/*
 * Confirms or rejects wheel candidates, passed in as predictions, by running a two-class network
 * on the image region around them. For a frame, a selector first picks the candidates that fit the
 * evaluation budget; then the frame is converted and bound to the network session, and
 * recognizePartial cuts a padded region per chosen candidate and keeps those that pass two
 * confidence thresholds. The accepted wheels replace the previous frame's list. init has to
 * succeed before pushFrame or prepare does any work.
 */
#include "wheel-detectors/nn-wheel-detector.h"

#include <cmath>
#include <string>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "rerazud-services/subsystem-status.h"
#include "stopwatch/dizstopwatch.h"
#include "utils/load-nn.h"

namespace tro {

namespace {

constexpr const char* kLogger = "NNWheelDetector";

DizStopwatch gsw_NNWheelDetector_BindImage("gsw_NNWheelDetector_BindImage", __FILE__, __LINE__,
                                           "NNWheelDetector_BindImage");
// The selector's time as this detector sees it, beside the selector's own stopwatch.
DizStopwatch gsw_WheelIndexesSelector("gsw_WheelIndexesSelector", __FILE__, __LINE__, "WheelIndexesSelector");

}  // namespace

NNWheelDetector::NNWheelDetector() = default;

NNWheelDetector::~NNWheelDetector() {
  predictions_indexes_img.release();
  wheelIndexesSelector.reset();
  releaseNetwork();
}

// The session was created from the recognizer, so it is destroyed first. Null handles are skipped
// and both end up null, which lets init, its failure paths and the destructor call this in any
// state.
void NNWheelDetector::releaseNetwork() {
  if (nnSession1 != nullptr) DizCharRecogSessionDestroy(&nnSession1);
  if (nnRecognizer != nullptr) DizCharRecogDestroy(&nnRecognizer);
  nnSession1 = nullptr;
  nnRecognizer = nullptr;
}

std::shared_ptr<WheelIndexesSelector> NNWheelDetector::createSelector() const {
  return std::make_shared<WheelIndexesSelector>();
}

int NNWheelDetector::recognizeRegion(DizOcrCell* cell, const qx::rect2<int>& region,
                                     DizCharRecogSessionHandle session) const {
  return DizCharRecogSessionRecognize(cell, region, session, -1.0);
}

int NNWheelDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& c = services().getMyConfig();
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  maxNnEvalsPerFrame = c.get<int>("max-nn-evals-per-frame", 0);
  xPadding = c.get<double>("x-padding", 0.0);
  yPadding = c.get<double>("y-padding", 0.16);
  positiveConfidenceLowThreshold = c.get<double>("positive-confidence-low-threshold", 0.0);
  confidenceFractionThreshold = c.get<double>("confidence-fraction-threshold", 0.5);
  horizonY = root.get<int>("core.world-3d-geometry.height-calibration-y-horizon", 0);
  frameHeight = root.get<int>("core.corrected-frame-height", 800);
  closestWheelMaxSize = root.get<int>("core.vesko-wheel-detector.closest-wheel-max-size", 0);
  closestWheelMinSize = root.get<int>("core.vesko-wheel-detector.closest-wheel-min-size", 0);
  const std::string path = c.get<std::string>("nn-path", "../data/wheel_nn/convnet_1.pb");

  // A retry after a failed init starts from nothing: the loader does not release a held engine.
  releaseNetwork();
  if (!load_nn_from_pb(&nnRecognizer, path)) return kStatusBadConfig;
  const auto fail = [this](const char* text, int status) {
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", text, status);
    releaseNetwork();
    return INTERNAL_ERROR;
  };
  if (const int status = DizCharRecogCreateSession(nnRecognizer, &nnSession1); status < 0)
    return fail("DizCharRecogCreateSession(nnRecognizer, nnSession1.get())", status);
  alphabetSize = DizCharRecogSessionGetVariantCount(nnSession1);
  // recognizePartial reads exactly variants 0 and 1 of a cell, so a network with any other number
  // of classes is refused here.
  if (alphabetSize != 2) {
    MXLOG(mxlog::ERROR, kLogger, "Unsupported alphabet size: %d", alphabetSize);
    releaseNetwork();
    return INTERNAL_ERROR;
  }
  wheelIndexesSelector = createSelector();
  // The same budget that was read above goes to the selector; with its default of 0 the selector
  // picks nothing and pushFrame returns before touching the network.
  if (const int status = wheelIndexesSelector->init(
          services().getForSubId("indexes-selector-method", "indexes-selector-method"), maxNnEvalsPerFrame);
      status < 0) {
    wheelIndexesSelector.reset();
    return fail(
        "wheelIndexesSelector->init(services().getForSubId(\"indexes-selector-method\", "
        "\"indexes-selector-method\"), maxNnEvalsPerFrame)",
        status);
  }
  initialized = true;
  return 0;
}

int NNWheelDetector::pushFrame(const DizImg* frame, int /*frameNo*/, const WheelVector& predictions) {
  if (!initialized) return BAD_STATE;
  if (const int status = AssureDizImageIsValid(frame); status < 0) return status;
  // Cleared before selection, so a frame with no chosen candidates, or one that fails later, does
  // not keep the wheels of the frame before it.
  wheels.clear();
  int wheel_indexes_size = 0;
  {
    DizStopwatchControl timing(gsw_WheelIndexesSelector);
    QEL_LOGGED_GUARDED_CALL_AS(
        kLogger, wheelIndexesSelector->select_indexes(predictions_indexes_img, wheel_indexes_size, predictions));
  }
  if (wheel_indexes_size == 0) return 0;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, cvtTo32f.pushFrame(frame));
  {
    DizStopwatchControl timing(gsw_NNWheelDetector_BindImage);
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, DizCharRecogSessionBindImage(nnSession1, cvtTo32f.getValue()));
  }
  // The index image can be wider than the selection because it is reused between frames; only its
  // first wheel_indexes_size entries belong to this one.
  const int* wheel_indexes = reinterpret_cast<const int*>(predictions_indexes_img.get()->data);
  QEL_LOGGED_GUARDED_CALL_AS(
      kLogger, recognizePartial(wheels, predictions, wheel_indexes, 0, wheel_indexes_size, nnSession1, frame));
  return 0;
}

// Takes a blank image of the frame's shape through the same conversion and binding as pushFrame,
// but recognizes nothing and leaves the wheel list alone.
int NNWheelDetector::prepare(const DizImg* frame) {
  if (!initialized) return BAD_STATE;
  if (const int status = AssureDizImageIsValid(frame); status < 0) return status;
  diz::ScratchImage blank([frame](DizImg* image) { return CloneDizImagePrototype(image, frame, AO_EMPTY); });
  if (blank.status() < 0 || ZeroFillDizImage(blank.get()) < 0) return INTERNAL_ERROR;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, cvtTo32f.pushFrame(blank.get()));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, DizCharRecogSessionBindImage(nnSession1, cvtTo32f.getValue()));
  return 0;
}

int NNWheelDetector::recognizePartial(WheelVector& accepted, const WheelVector& predictions, const int* wheel_indexes,
                                      int from, int to, DizCharRecogSessionHandle session,
                                      const DizImg* frame) const {
  DizOcrCell cell{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, AllocateDizOcrCell(&cell, alphabetSize));
  // The band only where it has rows below the horizon, as the cascade's band is.
  const bool perspective = closestWheelMaxSize > 0 && closestWheelMinSize > 0 && frameHeight > horizonY;
  const double d = static_cast<double>(frameHeight) - static_cast<double>(horizonY);
  int result = 0;
  for (int k = from; k < to; ++k) {
    const int index = wheel_indexes[k];
    if (index < 0 || static_cast<std::size_t>(index) >= predictions.size()) continue;
    const Wheel& w = predictions[static_cast<std::size_t>(index)];
    if (w.size <= 0) continue;
    // Padding is added on both sides as a share of the size, and 0.5 rounds the later cast. With
    // size 50, x-padding 0 and y-padding 0.16, the region is 50 wide and 1.32 * 50 + 0.5 = 66.5,
    // so 66 high.
    const double cwReal = (2.0 * xPadding + 1.0) * w.size + 0.5;
    const double chReal = (2.0 * yPadding + 1.0) * w.size + 0.5;
    // Regions beyond the frame are skipped anyway; this also keeps the casts defined.
    if (!(cwReal >= 1.0 && chReal >= 1.0 && cwReal <= frame->width + 1.0 && chReal <= frame->height + 1.0)) continue;
    const int cw = static_cast<int>(cwReal);
    const int ch = static_cast<int>(chReal);
    // The wheel's x and y are the centre of the region. The 64-bit type keeps extreme coordinates
    // from overflowing before the bounds check below.
    const long long left = static_cast<long long>(w.x) - cw / 2;
    const long long top = static_cast<long long>(w.y) - ch / 2;
    if (top < 0 || left < 0 || left + cw > frame->width || top + ch > frame->height) continue;
    if (perspective) {
      // The allowed size grows linearly with the distance c of the wheel's bottom below the
      // horizon, reaching the configured limits at the frame's bottom. With horizon 200, height
      // 800 and maximum 120, a wheel at y 475 of size 50 has c = 300 and d = 600, so its upper
      // limit is 60 and it passes that test.
      const double c = w.y + 0.5 * w.size - horizonY;
      if (w.size > closestWheelMaxSize * c / d || closestWheelMinSize * c / d > w.size) continue;
    }
    result = recognizeRegion(&cell, qx::rect2<int>{static_cast<int>(left), static_cast<int>(top), cw, ch}, session);
    if (result < 0) {
      FreeDizOcrCell(&cell);
      return result;
    }
    const double p0 = cell.variants[0].confidence;
    const double p1 = cell.variants[1].confidence;
    // Class 1 must hold a large enough share of both confidences and also be high enough by
    // itself. Values 0.3 and 0.6 give a share of 0.67, which passes 0.5. If both are zero the
    // share is not a number, the comparison is false and the wheel is dropped.
    if (p1 / (p1 + p0) > confidenceFractionThreshold && p1 > positiveConfidenceLowThreshold) {
      Wheel copy = w;
      // Position, size and cascade fields stay those of the prediction; the network's confidence
      // replaces only the score.
      copy.score = p1;
      accepted.push_back(copy);
    }
  }
  FreeDizOcrCell(&cell);
  return result;
}

}  // namespace tro
