// The first-frame correlation kind: a reference image per wheel, cut from the scaled current frame
// at every addWheel of that wheel and dropped with the wheel.
#include <algorithm>
#include <cstdint>

#include <json/value.h>

#include "qelvpsubsystems/corr-wheel-tracker.h"

#include "rerazud-services/subsystem-status.h"

namespace tro {

int FirstFrameCorrWheelTracker::addWheel(const Wheel& wheel) {
  if (!framesInitialised()) return kStatusFailed;
  const DizImg* current = frameImage(kCurrentFrameImage);
  const std::int64_t h = wheel.size / 2;
  const std::int64_t left = std::max<std::int64_t>(wheel.x - h, 0);
  const std::int64_t top = std::max<std::int64_t>(wheel.y - h, 0);
  const std::int64_t width = overlapLength(wheel.x - h, wheel.size, 0, current->width);
  const std::int64_t height = overlapLength(wheel.y - h, wheel.size, 0, current->height);
  if (width <= 0 || height <= 0) return kStatusBadArgument;
  const ruvo::TRect<int> box = scaled(
      {static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)});
  tbf::PFramePart reference;
  DizImg view{};
  // A box of less than one scaled pixel keeps an empty reference: the wheel is lost at its next step.
  if (box.width >= 1 && box.height >= 1 &&
      GetDizImageRegion(&view, currentFrameScaler.getValue(), box.x, box.y, box.width, box.height) >= 0) {
    reference = tbf::FramePart::createByCopy(&view, 0, box, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, Json::Value(Json::objectValue));
  }
  references_[wheel.id] = reference;
  return WheelTracker::addWheel(wheel);
}

int FirstFrameCorrWheelTracker::removeWheel(const int& id) {
  references_.erase(id);
  return WheelTracker::removeWheel(id);
}

void FirstFrameCorrWheelTracker::reset() {
  references_.clear();
  WheelTracker::reset();
}

WheelTracker::WheelTable::iterator FirstFrameCorrWheelTracker::eraseWheel(WheelTable::iterator it) {
  references_.erase(it->second.id);
  return WheelTracker::eraseWheel(it);
}

tbf::PFramePart FirstFrameCorrWheelTracker::referenceOf(int id) const {
  const auto found = references_.find(id);
  return found == references_.end() ? tbf::PFramePart() : found->second;
}

int FirstFrameCorrWheelTracker::trackWheel(Wheel& wheel, const ruvo::TRect<int>& rect) {
  const tbf::PFramePart reference = referenceOf(wheel.id);
  return corrTrackWheel(wheel, rect, reference ? static_cast<const DizImg*>(*reference) : nullptr);
}

}  // namespace tro
