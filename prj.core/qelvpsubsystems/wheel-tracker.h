// tro::WheelTracker: follows the wheels of one pass from frame to frame on the (scaled) wheel band
// of the corrected frame. The base keeps the tracked wheels by id, turns each pushed frame into a
// float image in [0, 1] (frame image 7), asks the kind to find every wheel again in a search
// rectangle around its last box (`trackWheel`), and drops wheels that are lost (size 0) or that
// moved more than "max-delta-x"/"max-delta-y" times their new size. The kinds differ only in
// `trackWheel` and the images they prepare around it.
//
// Settings (the tracker's subtree; absent or unparsable keys take the default):
//   "delta-x", "delta-y"           1.5  search margin per side, fraction of the wheel size
//   "max-delta-x", "max-delta-y"   1.0  largest accepted move per frame, fraction of the new size
//   "min-intersect-percent"        80.0 addWheel moves a tracked wheel when the overlap is below it
//   "min-cluster-size"             3    read by the wheel module
//
// Frames: one-channel 8-bit, all of the size of the first pushed frame (another type or size:
// kStatusBadArgument). The wheel table is walked in ascending wheel id, so the wheels vector and
// the packs built from it are reproducible. A wheel added at frame N is reported from frame N + 1.
// `reset` empties the table but keeps the frame images, so a frame of another size stays refused
// for the tracker's life. Statuses: 0, kStatusBadArgument bad frame or unknown id, kStatusFailed
// repeated init/initFrames, or the negative status of an image operation or of the kind. Logger
// "WheelTracker". Wheel module thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

inline constexpr const char* kWheelTrackerLogger = "WheelTracker";

class WheelTracker : public tbf::AbstractSubsystem {
 public:
  // Ordered by id: the walk order of the table is the ascending wheel id.
  using WheelTable = std::map<int, Wheel>;
  static constexpr int kFrameImageCount = 8;
  static constexpr int kCurrentFrameImage = 7;

  ~WheelTracker() override = default;

  int init(const tbf::PSubsystemServices& services) override;
  // Adds a new wheel or updates the tracked wheel of the same id; 0.
  virtual int addWheel(const Wheel& wheel);
  // 0 when the id was tracked, kStatusBadArgument otherwise.
  virtual int removeWheel(const int& id);
  virtual void reset();

  int pushFrame(const DizImg* frame, int frameNo);
  // The wheels found in the last frame, in ascending id.
  const std::vector<Wheel>& getWheels() const { return wheels_; }
  int getMinClusterSize() const { return minClusterSize_; }
  int wheelById(const int& id, Wheel& out) const;
  // Every wheel of the last frame whose centre lies in the closed rectangle; 0.
  int findWheelsInRect(const ruvo::TRect<int>& rect, std::vector<Wheel>& out) const;
  int initFrames(const DizImg* frame);

  // The search rectangle of a wheel: its box widened by trunc(size * delta) on each side, clipped
  // to an image of width x height (width or height 0 when the box lies outside).
  static ruvo::TRect<int> searchRect(const Wheel& wheel, double deltaX, double deltaY, int width, int height);

 protected:
  virtual WheelTable::iterator eraseWheel(WheelTable::iterator it);
  virtual int prepareImagesForCurrentFrame() { return 0; }
  virtual int prepareImagesForNextFrame() { return 0; }
  // Sets the wheel's new centre (and size/score as the kind decides), or size 0 when it is lost.
  virtual int trackWheel(Wheel& wheel, const ruvo::TRect<int>& searchRect) = 0;

  // The length of [begin, begin + length) inside [lo, lo + extent), never negative.
  static std::int64_t overlapLength(std::int64_t begin, std::int64_t length, std::int64_t lo, std::int64_t extent) {
    return std::max<std::int64_t>(0, std::min(lo + extent, begin + length) - std::max(begin, lo));
  }

  int findWheels();
  // A setting outside what the kind can use: an ERROR naming the key, the tracker left
  // uninitialised (so it may be initialised again) and kStatusBadConfig.
  int refuseSetting(const char* key, const char* rule);
  bool framesInitialised() const { return framesInitialised_; }
  const DizImg* frameImage(int index) const { return frames_[static_cast<std::size_t>(index)].get(); }
  DizImg* frameImage(int index) { return frames_[static_cast<std::size_t>(index)].get(); }

  std::array<Scoped_DizImg, kFrameImageCount> frames_;
  double deltaX_ = 1.5;
  double deltaY_ = 1.5;
  double maxDeltaX_ = 1.0;
  double maxDeltaY_ = 1.0;
  double minIntersectPercent_ = 80.0;
  int minClusterSize_ = 3;

 private:
  bool framesInitialised_ = false;
  std::vector<Wheel> wheels_;
  WheelTable table_;
};

}  // namespace tro
