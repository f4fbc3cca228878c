// The image-save rate limiter.
#include "rerazud-output/image-save-rate-limiter.h"

#include <cmath>

#include "mxlog/mxlog.h"

namespace tro {
namespace {

constexpr const char* kLogger = "ImageSaveRateLimiter";

std::chrono::steady_clock::time_point systemMonotonic() { return std::chrono::steady_clock::now(); }

// Seconds truncated toward zero to whole microseconds; 0 or less allows every image, and a period
// beyond any duration (or not a number) allows only the first.
boost::posix_time::time_duration periodOf(double seconds) {
  const double micros = std::trunc(seconds * 1e6);
  if (micros <= 0.0) return boost::posix_time::microseconds(static_cast<std::int64_t>(micros < -9e18 ? 0.0 : micros));
  if (!(micros < 9e18)) return boost::posix_time::hours(24 * 365 * 1000);
  return boost::posix_time::microseconds(static_cast<std::int64_t>(micros));
}

}  // namespace

ImageSaveRateLimiter::ImageSaveRateLimiter(MonotonicClock clock) : clock_(clock ? clock : &systemMonotonic) {}

void ImageSaveRateLimiter::init(const mxprops::PTree::ConstRef& settings) {
  const std::lock_guard<std::mutex> guard(lock_);
  settings_ = settings;
  defaultMinPeriodS_ = settings.get("default", 0.0);
  MXLOG(mxlog::DEBUG, kLogger, "ImageSaveRateLimiter.defaultMinPeriodS = %f", defaultMinPeriodS_);
}

bool ImageSaveRateLimiter::shouldSave(const std::string& key) {
  try {
    std::string warning;
    double periodS = 0.0;
    {
      const std::lock_guard<std::mutex> guard(lock_);
      const auto now = clock_();
      if (const auto found = records_.find(key); found != records_.end()) {
        Record& record = found->second;
        if (now - record.lastSave < std::chrono::microseconds(record.minPeriod.total_microseconds())) return false;
        record.lastSave = now;
        return true;
      }
      periodS = defaultMinPeriodS_;
      if (settings_) {
        bool isSet = false;
        if (const auto value = settings_->getOptional<double>(key, &isSet)) periodS = *value;
        else if (isSet) warning = key;
      }
      records_.emplace(key, Record{periodOf(periodS), now});
    }
    // Logged outside the lock: a log listener may save an image in turn.
    if (!warning.empty())
      MXLOG(mxlog::WARNING, kLogger, "ImageSaveRateLimiter: the period of %s is not a number; the default %f is used",
            warning.c_str(), periodS);
    MXLOG(mxlog::DEBUG, kLogger, "ImageSaveRateLimiter.minPeriodS[%s] = %f", key.c_str(), periodS);
    return true;
  } catch (...) {
    // Out of memory: refusing one debug image is the safe answer.
    return false;
  }
}

}  // namespace tro
