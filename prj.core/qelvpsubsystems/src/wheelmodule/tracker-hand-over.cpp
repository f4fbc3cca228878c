// The hand-over of a frame's detections to the tracker: detections that overlap a tracked wheel
// pull it toward their mean, the rest are clustered around representatives, and a cluster of more
// than the tracker's minimum size starts a wheel. All geometry is in the tracker's scaled band.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qelvpsubsystems/wheel-module.h"
#include "wheel-geometry.h"

namespace tro {
namespace {

// A running mean of wheel centres with the largest size seen.
struct Cluster {
  explicit Cluster(const Wheel& first) : sumX(first.x), sumY(first.y), size(first.size) {}
  void add(const Wheel& wheel) {
    sumX += wheel.x;
    sumY += wheel.y;
    ++count;
    size = std::max(size, wheel.size);
  }
  // Centre as the mean truncated toward zero, size the largest.
  void writeInto(Wheel& wheel) const {
    wheel.x = static_cast<std::int32_t>(sumX / count);
    wheel.y = static_cast<std::int32_t>(sumY / count);
    wheel.size = size;
  }
  std::int64_t sumX, sumY;
  std::int64_t count = 1;
  std::int32_t size;
};

}  // namespace

void WheelModule::fillWheelList(const PWheelPack& pack) {
  if (!pack) return;
  for (const Wheel& wheel : pack->wheels)
    if (wheel.type == kTrackableType0 || wheel.type == kTrackableType4) wheelList_.push_back(wheel);
}

void WheelModule::addWheelsIntoTracker() {
  if (!tracker_) return;
  if (trackerScaler_) {
    const double s = trackerScaler_->factor();
    for (Wheel& wheel : wheelList_) wheelmodule::toTrackerScale(wheel, region_, s);
  }

  // A copy: the tracker's vector stays as it was reported while its wheels are updated.
  const std::vector<Wheel> tracked = tracker_->getWheels();
  for (Wheel wheel : tracked) {
    Cluster cluster(wheel);
    for (auto it = wheelList_.begin(); it != wheelList_.end();) {
      if (wheelmodule::boxOverlapArea(wheel, *it) > 0) {
        cluster.add(*it);
        it = wheelList_.erase(it);
      } else {
        ++it;
      }
    }
    cluster.writeInto(wheel);
    tracker_->addWheel(wheel);
  }

  const auto n = static_cast<std::int32_t>(tracked.size());
  std::vector<Wheel> representatives;
  for (auto it = wheelList_.begin(); it != wheelList_.end();) {
    std::size_t j = 0;
    while (j < representatives.size() && !wheelmodule::boxHoldsCentre(representatives[j], *it)) ++j;
    it->id = n + static_cast<std::int32_t>(j);
    if (j < representatives.size()) {
      ++it;
    } else {
      representatives.push_back(*it);
      it = wheelList_.erase(it);
    }
  }

  for (Wheel& representative : representatives) {
    Cluster cluster(representative);
    for (auto it = wheelList_.begin(); it != wheelList_.end();) {
      if (it->id == representative.id) {
        cluster.add(*it);
        it = wheelList_.erase(it);
      } else {
        ++it;
      }
    }
    cluster.writeInto(representative);
    if (cluster.count > tracker_->getMinClusterSize()) tracker_->addWheel(representative);
  }
}

}  // namespace tro
