/*
 * Thins the frames of a pass into a bounded queue of scaled copies and later counts the wheels a
 * cascade finds in them. push_frame passes a frame through the step gate, a halving when the queue
 * is full, the scaler and keepCopy; detect_bikes then walks the queue and hands each result to
 * push_wheels. init must come first, as the bound is 0 until then. detect_bikes empties neither
 * queue nor detections, so without a reset a second search appends its wheels to the earlier ones.
 */
#include "wheel-detectors/delayed-bike-detector.h"

#include <limits>
#include <utility>

#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "stopwatch/dizstopwatch.h"

namespace tro {

namespace {

constexpr const char* kLogger = "DelayedBikeDetector";

DizStopwatch gsw_DelayedBikeDetector_push_frame("gsw_DelayedBikeDetector_push_frame", __FILE__, __LINE__,
                                                "Delayed bike detector / push_frame");
DizStopwatch gsw_DelayedBikeDetector_detect_bikes("gsw_DelayedBikeDetector_detect_bikes", __FILE__, __LINE__,
                                                  "Delayed bike detector");

}  // namespace

DelayedBikeDetector::DelayedBikeDetector(std::shared_ptr<VeskoWheelDetector> cascade)
    : scaler(std::make_shared<FrameScaler>()), detector(std::move(cascade)) {}

// Released in the order the owner expects: detections, kept frames, then the detector and scaler.
DelayedBikeDetector::~DelayedBikeDetector() {
  bikeWheels.clear();
  buffer.clear();
  detector.reset();
  scaler.reset();
}

int DelayedBikeDetector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, scaler->init(services().getForSubId("bike-frame-scaler", "bike-frame-scaler")));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, detector->init(services().getForSubId("bike-detector", "bike-detector")));
  const mxprops::PTree::ConstRef& c = services().getMyConfig();
  const int maxBufferSize = c.get<int>("bike-detector.max-buffer-size", 20);
  // Below 1 every kept frame would halve the buffer and double the step.
  if (!mxprops::withinRange(c, "bike-detector.max-buffer-size", maxBufferSize, 1, std::numeric_limits<int>::max())) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"bike-detector.max-buffer-size\" is invalid: %d, must be >= 1",
          maxBufferSize);
    return INTERNAL_ERROR;
  }
  // The default of -1 counts as unset, and the warning needs both sizes above 0. It does not stop
  // init.
  if (c.get<int>("bike-detector.closest-wheel-max-size", -1) > 0 &&
      c.get<int>("bike-detector.closest-wheel-min-size", -1) > 0) {
    MXLOG(mxlog::WARNING, kLogger,
          "bike-detector.closest-wheel-max-size/min-size are set: the perspective band assumes the wheel ROI, "
          "but the bike detector searches whole downscaled frames");
  }
  max_buffer_size = maxBufferSize;
  score_threshold = c.get<int>("score-threshold", 5);
  initialized = true;
  return 0;
}

int DelayedBikeDetector::push_frame(const tbf::PFramePart& frame) {
  DizStopwatchControl timing(gsw_DelayedBikeDetector_push_frame);
  if (!frame) return BAD_ARGS;
  const DizImg* image = *frame;
  if (image->data == nullptr) return BAD_ARGS;
  // 64-bit sum: a saturated step must not wrap the bound below the last number.
  if (!buffer.empty() &&
      static_cast<std::int64_t>(frame->getFrameNo()) <
          static_cast<std::int64_t>(buffer.back()->getFrameNo()) + cur_frame_step) {
    return 0;
  }
  // The frame has already passed the gate with the old step. With a bound of 20 and frames 0 to 19
  // kept, frame 20 halves the queue to 1, 3, ... 19, sets the step to 2 and is added as the
  // eleventh; the next one kept is 22 or later.
  if (static_cast<std::int64_t>(buffer.size()) >= max_buffer_size) {
    halve_buffer();
    // Compared before multiplying, because signed overflow is undefined. From 1 the step doubles
    // up to 1073741824, and the next halving sets it to 2147483647.
    cur_frame_step = cur_frame_step > std::numeric_limits<std::int32_t>::max() / 2
                         ? std::numeric_limits<std::int32_t>::max()
                         : cur_frame_step * 2;
    MXLOG(mxlog::TRACE, kLogger, "Halved buffer, cur_frame_step=%d", cur_frame_step);
  }
  // A failure from here on loses this frame, while a halving done above and its doubled step stay
  // in force.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, scaler->pushFrame(*frame));
  tbf::PFramePart kept = keepCopy(scaler->result(), frame);
  if (!kept) {
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d",
          "tbf::FramePart::createByCopy(scaler->result(), frame)", -1);
    return INTERNAL_ERROR;
  }
  buffer.push_back(std::move(kept));
  return 0;
}

tbf::PFramePart DelayedBikeDetector::keepCopy(const DizImg* image, const tbf::PFramePart& like) {
  if (image == nullptr || image->data == nullptr || !like) return {};
  if (!keptPixels || !keptPixels->fits(*image)) keptPixels = FramePixelPool::create(*image);
  if (!keptPixels) return {};
  DizImg pixels{};
  if (keptPixels->acquire(&pixels) != NO_ERRORS) return {};
  PoolBufferGuard guard(*keptPixels, pixels);
  if (CopyDizImage(&pixels, image) != NO_ERRORS) return {};
  const tbf::FramePart& source = *like;
  // The attributes are passed on unscaled: the frame number is what the step gate and push_wheels
  // read later, and the source rectangle does not shrink with the pixels.
  tbf::PFramePart owner = tbf::FramePart::createByOwning(
      pixels, source.getFrameNo(), source.getSourceRect(), source.getInductionLoop(), source.getPassSensors(),
      source.getHeightMeterPoint(), source.getShieldPoint(), source.getCameraControllerState(), source.getMetadata(),
      source.getCaptureTime());
  return keptPixels->lend(std::move(owner));
}

// Keeps indexes 1, 3, 5 and so on, so an even count keeps its newest frame and an odd count loses
// it: 5 frames leave 2, and a single frame leaves none.
void DelayedBikeDetector::halve_buffer() {
  std::deque<tbf::PFramePart> kept;
  for (std::size_t i = 1; i < buffer.size(); i += 2) kept.push_back(std::move(buffer[i]));
  buffer.swap(kept);
}

// The factor is the inverse of the scale, and results are truncated toward zero: at scale 0.4 it
// is 2.5, so x = 13 becomes 32. Frames without wheels get no entry.
void DelayedBikeDetector::push_wheels(const std::vector<Wheel>& wheels, double factor, int frameNo) {
  if (wheels.empty()) return;
  std::vector<Wheel> scaled = wheels;
  for (Wheel& w : scaled) {
    w.x = static_cast<std::int32_t>(w.x * factor);
    w.y = static_cast<std::int32_t>(w.y * factor);
    w.size = static_cast<std::int32_t>(w.size * factor);
  }
  bikeWheels.emplace_back(frameNo, std::move(scaled));
}

int DelayedBikeDetector::detect_bikes() {
  if (buffer.empty()) MXLOG(mxlog::WARNING, kLogger, "Buffer is empty");
  if (static_cast<std::int64_t>(buffer.size()) > max_buffer_size) {
    MXLOG(mxlog::ERROR, kLogger, "buffer.size() = %d > max_buffer_size = %d", static_cast<int>(buffer.size()),
          max_buffer_size);
    return INTERNAL_ERROR;
  }
  DizStopwatchControl timing(gsw_DelayedBikeDetector_detect_bikes);
  // The cascade carries state between frames, so it is cleared before the oldest kept frame is
  // searched.
  detector->reset();
  // The scaler's init refuses a factor of 0 or less, which keeps this division valid.
  const double factor = 1.0 / scaler->factor();
  int score = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const tbf::PFramePart& frame = buffer[i];
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, detector->pushFrame(*frame));
    push_wheels(detector->wheels, factor, frame->getFrameNo());
    // Counted after recording, so the frame that crosses the threshold is among the detections.
    // With a threshold of 5, frames with 2, 3 and 1 wheels give 2, 5 and 6: the search stops at
    // the third, and later frames are not searched.
    score += static_cast<int>(detector->wheels.size());
    if (score > score_threshold) {
      MXLOG(mxlog::TRACE, kLogger, "Score threshold (%d) reached early at frame %d", score_threshold,
            static_cast<int>(i));
      break;
    }
  }
  if (score > score_threshold) {
    MXLOG(mxlog::DEBUG, kLogger, "Found bikes (score = %d > %d)", score, score_threshold);
    return 1;
  }
  MXLOG(mxlog::DEBUG, kLogger, "Bikes not found (score = %d <= %d)", score, score_threshold);
  return 0;
}

void DelayedBikeDetector::reset() {
  buffer.clear();
  bikeWheels.clear();
  // An empty buffer takes its first frame whatever the step, but a step left over from a long pass
  // would space out the frames after it.
  cur_frame_step = 1;
}

}  // namespace tro
