// The tracker base: frame images, the wheel table walk with its loss rules, and addWheel's overlap
// rule. Box and rectangle arithmetic runs in 64 bits, so wheels with huge sizes or centres far
// outside give clipped (empty) rectangles instead of overflowing.
#include "qelvpsubsystems/wheel-tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "mxlog/mxlog.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/lintransform.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {
namespace {

// 1/255 as the frame's 8-bit values are mapped into [0, 1].
constexpr double kByteToUnit = 0.00392156862745098;

// -1 for a valid frame of another type or size, the check's own negative status for an invalid one.
int checkFrame(const DizImg* frame, int width, int height) {
  const int fits = AssureDizImageFits(frame, TYP_UINT8, 1, width, height);
  if (fits < 0) return fits;
  return fits == 0 ? 0 : kStatusBadArgument;
}

}  // namespace

int WheelTracker::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kWheelTrackerLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = ss->getMyConfig();
  deltaX_ = config.get("delta-x", 1.5);
  deltaY_ = config.get("delta-y", 1.5);
  maxDeltaX_ = config.get("max-delta-x", 1.0);
  maxDeltaY_ = config.get("max-delta-y", 1.0);
  minIntersectPercent_ = config.get("min-intersect-percent", 80.0);
  minClusterSize_ = config.get("min-cluster-size", 3);
  initialized = true;
  return 0;
}

int WheelTracker::refuseSetting(const char* key, const char* rule) {
  MXLOG(mxlog::ERROR, kWheelTrackerLogger, "Setting \"%s\" must be %s", key, rule);
  initialized = false;
  return kStatusBadConfig;
}

int WheelTracker::initFrames(const DizImg* frame) {
  if (framesInitialised_) return kStatusAlreadyInitialised;
  const int fits = checkFrame(frame, -1, -1);
  if (fits != 0) return fits;
  for (Scoped_DizImg& image : frames_) {
    const int status = CloneRetypifiedDizImagePrototype(image.get(), frame, TYP_REAL32, AO_ALLOCATE);
    if (status < 0) return status;
  }
  framesInitialised_ = true;
  return 0;
}

int WheelTracker::pushFrame(const DizImg* frame, int /*frameNo*/) {
  if (!framesInitialised_) {
    const int status = initFrames(frame);
    if (status < 0) return status;
  }
  DizImg* current = frameImage(kCurrentFrameImage);
  const int fits = checkFrame(frame, current->width, current->height);
  if (fits != 0) return fits;
  int status = ConvertImage(current, frame);
  if (status < 0) return status;
  status = LinTransformImage(current, current, kByteToUnit, 0.0);
  if (status < 0) return status;
  status = prepareImagesForCurrentFrame();
  if (status < 0) return status;
  status = findWheels();
  if (status < 0) return status;
  status = prepareImagesForNextFrame();
  return status < 0 ? status : 0;
}

ruvo::TRect<int> WheelTracker::searchRect(const Wheel& wheel, double deltaX, double deltaY, int width,
                                          int height) {
  // In double: margins from any setting and sizes or centres far out clip instead of overflowing.
  const double size = wheel.size;
  const double h = static_cast<double>(wheel.size / 2);
  const double dx = std::trunc(size * deltaX);
  const double dy = std::trunc(size * deltaY);
  const double x0 = wheel.x - h - dx;
  const double y0 = wheel.y - h - dy;
  const double left = std::max(0.0, x0);
  const double top = std::max(0.0, y0);
  const double w = std::max(0.0, std::min(x0 + size + 2 * dx, static_cast<double>(width)) - left);
  const double hgt = std::max(0.0, std::min(y0 + size + 2 * dy, static_cast<double>(height)) - top);
  // A box beyond the far edge leaves the corner at the edge with nothing inside.
  return {static_cast<int>(std::min(left, static_cast<double>(width))),
          static_cast<int>(std::min(top, static_cast<double>(height))), static_cast<int>(w), static_cast<int>(hgt)};
}

int WheelTracker::findWheels() {
  wheels_.clear();
  const DizImg* current = frameImage(kCurrentFrameImage);
  for (auto it = table_.begin(); it != table_.end();) {
    Wheel w = it->second;
    // A size of 0 or below has no box to search in: lost like a wheel the kind could not find.
    if (w.size > 0) {
      const int status = trackWheel(w, searchRect(w, deltaX_, deltaY_, current->width, current->height));
      if (status < 0) return status;
    }
    if (w.size <= 0) {
      it = eraseWheel(it);
      continue;
    }
    const double moveX = std::abs(static_cast<double>(w.x) - static_cast<double>(it->second.x));
    const double moveY = std::abs(static_cast<double>(w.y) - static_cast<double>(it->second.y));
    if (moveX > w.size * maxDeltaX_ || moveY > w.size * maxDeltaY_) {
      it = eraseWheel(it);
      continue;
    }
    it->second = w;
    wheels_.push_back(w);
    ++it;
  }
  return 0;
}

WheelTracker::WheelTable::iterator WheelTracker::eraseWheel(WheelTable::iterator it) { return table_.erase(it); }

int WheelTracker::addWheel(const Wheel& wheel) {
  const auto found = table_.find(wheel.id);
  if (found == table_.end()) {
    table_.emplace(wheel.id, wheel);
    return 0;
  }
  Wheel& e = found->second;
  const std::int64_t oldSize = e.size;
  const std::int64_t eh = oldSize / 2;
  const std::int64_t ah = static_cast<std::int64_t>(wheel.size) / 2;
  const std::int64_t ex = e.x - eh, ey = e.y - eh;
  const std::int64_t ax = wheel.x - ah, ay = wheel.y - ah;
  const std::int64_t overlapW = overlapLength(ex, oldSize, ax, wheel.size);
  const std::int64_t overlapH = overlapLength(ey, oldSize, ay, wheel.size);
  const double area = static_cast<double>(overlapW) * static_cast<double>(overlapH);
  e.size = std::max(e.size, wheel.size);
  if (static_cast<double>(oldSize) * static_cast<double>(oldSize) * minIntersectPercent_ > 100.0 * area) {
    e.x = wheel.x;
    e.y = wheel.y;
  }
  return 0;
}

int WheelTracker::removeWheel(const int& id) { return table_.erase(id) > 0 ? 0 : kStatusBadArgument; }

void WheelTracker::reset() {
  wheels_.clear();
  table_.clear();
}

int WheelTracker::wheelById(const int& id, Wheel& out) const {
  const auto found = table_.find(id);
  if (found == table_.end()) return kStatusBadArgument;
  out = found->second;
  return 0;
}

int WheelTracker::findWheelsInRect(const ruvo::TRect<int>& rect, std::vector<Wheel>& out) const {
  out.clear();
  const std::int64_t right = static_cast<std::int64_t>(rect.x) + rect.width;
  const std::int64_t bottom = static_cast<std::int64_t>(rect.y) + rect.height;
  for (const Wheel& w : wheels_) {
    if (rect.x <= w.x && w.x <= right && rect.y <= w.y && w.y <= bottom) out.push_back(w);
  }
  return 0;
}

}  // namespace tro
