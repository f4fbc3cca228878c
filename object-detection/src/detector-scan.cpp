// What the sliding-window detectors share (see detector-scan.h).
#include "object-detection/detector-scan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"
#include "object-detection/clustering.h"
#include "object-detection/merge-included.h"

namespace vesko {

// Rounds halves away from zero, 2.5 to 3 and -2.5 to -3, by shifting and truncating. NaN gives 0.
// Values outside the int range are caught before the cast, which would be undefined for them.
int RoundHalfAway(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 0.0) {
    const double shifted = value + 0.5;
    return shifted >= 2147483647.0 ? INT32_MAX : static_cast<int>(shifted);
  }
  const double shifted = value - 0.5;
  return shifted <= -2147483648.0 ? INT32_MIN : static_cast<int>(shifted);
}

// A step is at least 1, so 0.3 gives 1 and not 0: the grid code divides by the step and advances
// by it.
int GridStep(double pixels) { return std::clamp(RoundHalfAway(pixels), 1, 65536); }

const char* errorCodeName(int code) {
  switch (code) {
    case BAD_ARGS: return "BAD_ARGS";
    case NO_MEMORY: return "NO_MEMORY";
    case NOT_IMPLEMENTED: return "NOT_IMPLEMENTED";
    case INTERNAL_ERROR: return "INTERNAL_ERROR";
    case FILE_ERROR: return "FILE_ERROR";
    case NOT_SUPPORTED: return "NOT_SUPPORTED";
    case BAD_STATE: return "BAD_STATE";
    case NO_SENSE: return "NO_SENSE";
    default: return "UKNOWN_ERROR_CODE";
  }
}

// Example of the text: Call of [classifier->clone()] from [take:12] failed with error BAD_STATE.
void ThrowDetectionError(const char* call, const char* function, int line, int code) {
  throw std::runtime_error(std::string("Call of [") + call + "] " + "from [" + function + ":" + std::to_string(line) +
                           "] " + "failed with error " + errorCodeName(code));
}

// Walks the ladder exactly as ScaleLadder does, only counting. ScaleLadder has no step limit of
// its own, so a ladder must pass here first; one whose next stops growing would loop there
// forever. Keep the two loops in step.
void CheckLadder(const LadderSpec& ladder, const qx::yajl::Node& node) {
  // Written as a negated comparison so that a NaN bound also counts as an empty ladder.
  if (!(ladder.maxScale > ladder.minScale)) return;
  double scale = ladder.minScale;
  int steps = 0;
  do {
    if (++steps > kMaxWalkSteps) {
      node.ThrowInvalidArgument("scale ladder does not reach maxScale within " + std::to_string(kMaxWalkSteps) +
                                " steps");
    }
    scale = ladder.next(scale);
  } while (ladder.maxScale > scale);
}

// The same check for a walk that multiplies by a factor. From 1 to 2 by 1.25 takes four steps:
// 1.25, 1.5625, 1.95, 2.44. A positive start with a factor of 1 or less runs into the limit and is
// refused.
void CheckWalk(double first, double end, double factor, const qx::yajl::Node& node) {
  if (!(end > first)) return;
  double position = first;
  int steps = 0;
  do {
    if (++steps > kMaxWalkSteps) {
      node.ThrowInvalidArgument("walk does not reach its end within " + std::to_string(kMaxWalkSteps) + " steps");
    }
    position *= factor;
  } while (end > position);
}

// Lists the scales from minScale, included, up to maxScale, excluded. The steps must not be 0. A
// scale that fails the size test is skipped without ending the walk, because images too large at
// small scales can fit at later ones.
std::vector<double> ScaleLadder(const LadderSpec& ladder, int width, int height, int xStep, int yStep) {
  std::vector<double> scales;
  if (!(ladder.maxScale > ladder.minScale)) return scales;
  double scale = ladder.minScale;
  do {
    const int scaledWidth = RoundHalfAway(width / scale);
    const int scaledHeight = RoundHalfAway(height / scale);
    // The scaled image must hold at least one full step each way. The upper bound matters to
    // FillGrid, which stores centres as int16_t.
    if (scaledHeight / yStep > 0 && scaledWidth / xStep > 0 && scaledWidth <= kMaxScaledSide &&
        scaledHeight <= kMaxScaledSide) {
      scales.push_back(scale);
    }
    scale = ladder.next(scale);
  } while (ladder.maxScale > scale);
  return scales;
}

// Turns a window centre in the scaled image into a rectangle in the original: back to the corner,
// in by the margin, then times scale. With w 24, hw 12, margins of 2, cx 20 and scale 2, x is (20
// - 12 + 2) * 2 = 20 and width (24 - 4) * 2 = 40. The offset is added after scaling, so it counts
// in original pixels.
Rect<int> WindowGeometry::map(int cx, int cy, double scale, double yOffset) const {
  Rect<int> r;
  r.x = RoundHalfAway(static_cast<double>(int64_t{cx} - hw + left) * scale);
  r.y = RoundHalfAway(static_cast<double>(int64_t{cy} - hh + top) * scale + yOffset);
  r.width = RoundHalfAway(static_cast<double>(int64_t{w} - left - right) * scale);
  r.height = RoundHalfAway(static_cast<double>(int64_t{h} - top - bottom) * scale);
  return r;
}

// Margins come as shares of the window and become whole pixels: 0.1 of 24 is 2.4, so 2. Half sizes
// drop the fraction, so width 25 gives 12.
WindowGeometry FractionalGeometry(const Classifier& classifier, double left, double right, double top,
                                  double bottom) {
  WindowGeometry g;
  g.w = classifier.width();
  g.h = classifier.height();
  g.hw = g.w / 2;
  g.hh = g.h / 2;
  g.left = RoundHalfAway(g.w * left);
  g.right = RoundHalfAway(g.w * right);
  g.top = RoundHalfAway(g.h * top);
  g.bottom = RoundHalfAway(g.h * bottom);
  return g;
}

// Centres keep half a window from each border, with the far limit excluded: width 100, hw 12 and
// step 4 give 12, 16 up to 84. An image too small for the window leaves the list empty. Clearing
// keeps the capacity for the next scale.
void FillGrid(std::vector<ObjectCandidate>& candidates, const WindowGeometry& g, int width, int height, int xStep,
              int yStep) {
  candidates.clear();
  candidates.reserve(static_cast<size_t>(width / xStep) * static_cast<size_t>(height / yStep));
  for (int cy = g.hh; cy < height - g.hh; cy += yStep) {
    for (int cx = g.hw; cx < width - g.hw; cx += xStep) {
      ObjectCandidate candidate;
      candidate.x = static_cast<int16_t>(cx);
      candidate.y = static_cast<int16_t>(cy);
      candidates.push_back(candidate);
    }
  }
}

void AppendAccepted(const std::vector<ObjectCandidate>& candidates, const WindowGeometry& g, double scale,
                    std::vector<Rect<int>>& rects) {
  for (const ObjectCandidate& c : candidates) {
    if (ObjectCandidate::IsActive(c)) rects.push_back(g.map(c.x, c.y, scale));
  }
}

// Handles the scales one after another, and found[i] belongs to scales[i]. The sets are used in
// turn, so scale i gets set i modulo the lease size; the lease must not be empty if there are
// scales.
std::vector<std::vector<Rect<int>>> ScanScales(const DizImg* image, const std::vector<double>& scales,
                                               WorkerSets::Lease& lease, const WindowGeometry& g, int xStep,
                                               int yStep, const FinePass& fine) {
  std::vector<std::vector<Rect<int>>> found(scales.size());
  for (size_t i = 0; i < scales.size(); ++i) {
    WorkerSet& set = *lease[i % lease.size()];
    const double scale = scales[i];
    const int scaledImageWd = RoundHalfAway(image->width / scale);
    const int scaledImageHt = RoundHalfAway(image->height / scale);
    diz::ScratchImage scaledImage([&](DizImg* target) {
      return CloneResizedDizImagePrototype(target, image, scaledImageWd, scaledImageHt, AO_EMPTY);
    });
    VESKO_DETECTION_CHECK("CloneResizedDizImagePrototype(&scaledImage, image, scaledImageWd, scaledImageHt)", scaledImage.status());
    VESKO_DETECTION_CHECK("ScaleImage(&scaledImage, image, QO_PIXEL)", ScaleImage(scaledImage.get(), image, QO_PIXEL));
    // The pool has to take in the scaled image before the classifier, which was prepared with this
    // pool, evaluates windows on it.
    VESKO_DETECTION_CHECK("pool->update(&scaledImage)", set.pool->update(scaledImage.get()));

    std::vector<ObjectCandidate>& candidates = set.candidates;
    FillGrid(candidates, g, scaledImageWd, scaledImageHt, xStep, yStep);
    // No windows fit at this scale, so the fine pass is skipped too.
    if (candidates.empty()) continue;
    if (!set.classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)) {
      VESKO_DETECTION_CHECK("classifier->evaluateFast(candidates.begin(), candidates.end(), kReplaceScore)", BAD_STATE);
    }
    // The accepted windows in their order, as a stable partition would put them first.
    AppendAccepted(candidates, g, scale, found[i]);
    // Runs after the accepted windows are in found[i], and before the set's pool is updated for
    // another scale.
    if (fine) fine(ScaleScan{set, scale, scaledImageWd, scaledImageHt, found[i]});
  }
  return found;
}

DetectionList FinishDetection(const std::vector<Rect<int>>& rects, double overlap, bool merge) {
  DetectionList clusters = cluster<int>(rects, overlap);
  if (merge) return mergeIncluded<int>(clusters);
  return clusters;
}

// Only width and height are cut; the corner stays. A box at x 90 with width 20 in an image 100
// wide gets width 10. The sum is taken in 64 bits so that it cannot overflow.
void ClipToImage(DetectionList& list, int width, int height) {
  for (Cluster<int>& c : list) {
    if (int64_t{c.x} + c.width > width) c.width = static_cast<int>(int64_t{width} - c.x);
    if (int64_t{c.y} + c.height > height) c.height = static_cast<int>(int64_t{height} - c.y);
  }
}

// False means that nothing changed: the pool was null or is the one already held. Otherwise an
// owned pool is destroyed first, and the new one stays the property of its lender.
bool PoolSlot::borrow(ImagePool* pool) {
  if (pool == nullptr || pool == pool_) return false;
  release();
  pool_ = pool;
  owns_ = false;
  return true;
}

void PoolSlot::renew() {
  release();
  pool_ = ImagePool::create();
  owns_ = true;
}

// Copies the kind of ownership, not an owned pool: if the source owns its pool, this slot keeps or
// creates its own, since two owners would destroy one pool twice. A borrowed pointer is shared.
void PoolSlot::copyStateOf(const PoolSlot& source) {
  if (source.owns_) {
    if (!owns_) renew();
    return;
  }
  release();
  pool_ = source.pool_;
  owns_ = false;
}

void PoolSlot::release() {
  if (owns_) ImagePool::destroy(pool_);
  pool_ = nullptr;
  owns_ = false;
}

// The classifier goes first because it was prepared with the pool.
WorkerSet::~WorkerSet() {
  Classifier::destroy(classifier);
  ImagePool::destroy(pool);
}

// Reuses idle sets first and clones the source only for the rest. Idle sets are not compared with
// source, so one WorkerSets must serve one classifier. Cloning happens outside the lock and does
// not hold up other threads.
WorkerSets::Lease WorkerSets::take(const Classifier& source, size_t count) {
  Lease lease;
  lease.reserve(count);
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    while (lease.size() < count && !idle_.empty()) {
      lease.push_back(std::move(idle_.back()));
      idle_.pop_back();
    }
  }
  try {
    while (lease.size() < count) {
      auto set = std::make_unique<WorkerSet>();
      set->classifier = source.clone();
      if (set->classifier == nullptr) ThrowDetectionError("classifier->clone()", __PRETTY_FUNCTION__, __LINE__, BAD_STATE);
      set->pool = ImagePool::create();
      set->classifier->prepare(set->pool);
      lease.push_back(std::move(set));
    }
  } catch (...) {
    // Puts the sets gathered so far back into the idle list, so a failed clone does not lose them.
    giveBack(lease);
    throw;
  }
  return lease;
}

void WorkerSets::giveBack(Lease& lease) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Last first, so that the next lease takes the sets in the same order: each set then keeps
  // the scales it had, and its pool and lists the sizes they grew to.
  for (auto it = lease.rbegin(); it != lease.rend(); ++it) {
    std::unique_ptr<WorkerSet>& set = *it;
    if (set == nullptr) continue;
    try {
      idle_.push_back(std::move(set));
    } catch (...) {
      set.reset();  // no room to keep it: the set is released instead
    }
  }
  lease.clear();
}

size_t WorkerSets::idle() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

int SerializeToStream(const Detector& detector, std::ostream& stream) {
  int status = 0;
  {
    qx::yajl::Emitter emitter(stream, true, true);
    status = detector.serialize(emitter);
  }
  // Positive statuses are reported as 0; only negative codes reach the caller.
  return status < 0 ? status : 0;
}

}  // namespace vesko
