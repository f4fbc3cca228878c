// tro::ImageSaveRateLimiter: whether enough time has passed since the last saved image of a key.
//
// Settings (the subtree given to init):
//   "default"    double seconds, default 0.0: minimum period of a key without a setting of its own
//   any key      double seconds, default "default": minimum period between two saved images of it
// A key's period is read once, when the key is first seen; a text that does not convert gives the
// default and one WARNING naming the key. The first image of every key is allowed, a period of 0 or
// less allows every image, and a refused image does not restart the period.
//
// The periods run on the monotonic clock: a wall clock set back does not refuse a key for an hour.
// Thread-safe (one lock for the lookup, the settings read of a new key and the update); never
// throws. Logger name "ImageSaveRateLimiter".
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "property-tree/mxprops.h"

namespace tro {

class ImageSaveRateLimiter {
 public:
  using MonotonicClock = std::chrono::steady_clock::time_point (*)();

  struct Record {
    boost::posix_time::time_duration minPeriod;
    std::chrono::steady_clock::time_point lastSave;
  };

  // nullptr: the system's monotonic clock.
  explicit ImageSaveRateLimiter(MonotonicClock clock = nullptr);

  void init(const mxprops::PTree::ConstRef& settings);
  bool shouldSave(const std::string& key);

 private:
  std::optional<mxprops::PTree::ConstRef> settings_;
  double defaultMinPeriodS_ = 0.0;
  std::mutex lock_;
  std::map<std::string, Record, std::less<>> records_;
  MonotonicClock clock_;
};

}  // namespace tro
