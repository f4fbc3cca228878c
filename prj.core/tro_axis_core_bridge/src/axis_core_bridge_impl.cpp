/*
 * Exchanges the pass-sensor flags of the two sides of an axis through one record in shared memory.
 * After init has mapped the record, a publish writes this side's flags with the current stamp, and
 * a read copies both halves and reports a half as absent when its stamp is too far from now. Both
 * paths go through acquire, which either leaves the record's mutex held for the caller to release
 * or logs a rate-limited message and lets the frame go on without the exchange.
 */
#include "tro_axis_core_bridge/src/axis_core_bridge_impl.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/interprocess/exceptions.hpp>

#include "mxlog/mxlog.h"
#include "utils/iddefs.h"

namespace tro {

namespace {

constexpr const char* kLogger = "?";

// The seconds setting in microseconds, in 64 bits (an int overflows above about 2147 s); a text
// that is not a number gives the default.
int64_t warningIntervalUs(const mxprops::PTree::ConstRef& config) {
  double seconds = 10.0;
  bool isSet = false;
  if (const boost::optional<double> value = config.getOptional<double>("logging-warnings-min-interval-s", &isSet))
    seconds = *value;
  const double us = seconds * 1e6;
  // NaN fails both range checks below, so it has to be caught before the cast. The bounds matter
  // because casting a double outside the int64_t range is undefined; 2.5 s passes them and gives
  // 2500000.
  if (std::isnan(us)) return 10'000'000;
  if (us >= static_cast<double>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
  if (us <= static_cast<double>(std::numeric_limits<int64_t>::min())) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(us);
}

// With a threshold of 50000, a stamp 50000 us old still counts and one 50001 us old does not. A
// zeroed record needs no special case: its stamp of 0 lies about 2.1e17 us before now, beyond what
// an int threshold can reach.
std::optional<PassDetectorSensors> fresh(const AxisCoreBridgeSideData& side, int64_t now, int64_t thresholdUs) {
  if (side.stamp == kStampNotADateTime) return std::nullopt;
  // A stamp ahead of now by more than the threshold is a clock set back, not a live side.
  int64_t age = 0;
  if (__builtin_sub_overflow(now, side.stamp, &age)) return std::nullopt;  // garbage far away either way
  if (age > thresholdUs || age < -static_cast<int64_t>(thresholdUs)) return std::nullopt;
  return PassDetectorSensors{side.loop, side.shield, side.cor, side.link, side.pass};
}

}  // namespace

AxisCoreBridgeException::AxisCoreBridgeException(const std::string& message)
    : std::runtime_error("AxisCoreBridge error: " + message) {}

AxisCoreBridge* AxisCoreBridge::create() { return new AxisCoreBridgeImpl(); }

// The two programs compare these stamps directly, so they must run in the same time zone. One
// second past the local epoch gives 210866803201000000.
int64_t axisCoreBridgeStampNow() {
  const boost::posix_time::ptime now = boost::posix_time::microsec_clock::local_time();
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return kStampOfUnixEpoch + (now - epoch).total_microseconds();
}

AxisCoreBridgeImpl::AxisCoreBridgeImpl(Clock warningClock) : warningClock_(std::move(warningClock)) {}

int AxisCoreBridgeImpl::init(const tbf::PSubsystemServices& ss) {
  if (initialized) throw AxisCoreBridgeException("subsystems initialization failed");
  tbf::AbstractSubsystem::init(ss);
  const mxprops::PTree::ConstRef& root = ss->getRootConfig();
  const std::string axis = root.get<std::string>("core.instance.axis");
  const std::string direction = root.get<std::string>("lane.direction", "forward");
  const int laneId = root.get<int>("lane.lane-id");
  const std::string location = root.get<std::string>("lane.location-id");
  const std::string identifier = utils::getAppId(location, laneId, direction, axis);
  const std::string sideName = root.get<std::string>("core.instance.side");
  sharedMemory_ = std::make_shared<AxisCoreBridgeDataSharedMemory>(identifier);
  // Any other name gives side 0: such a bridge can read both halves, but its publish changes
  // nothing.
  side_ = sideName == "left" ? 1 : sideName == "right" ? 2 : 0;
  const mxprops::PTree::ConstRef& config = ss->getMyConfig();
  lockTimeoutUs_ = config.get<int>("lock-timeout-duration-us", 5000);
  timeSyncThresholdUs_ = config.get<int>("time-sync-thres-us", 50000);
  warningsMinIntervalUs_ = warningIntervalUs(config);
  initialized = true;
  return 0;
}

AxisCoreBridgeSharedData* AxisCoreBridgeImpl::record() const {
  AxisCoreBridgeSharedData* data = sharedMemory_ ? sharedMemory_->getMyData() : nullptr;
  if (!data) throw AxisCoreBridgeException("null AxisCoreBridgeSharedData");
  return data;
}

// One time is shared by all lock messages, and dropped ones do not move it. With 10 s, a message
// exactly 10 s after the last logged one is still dropped.
void AxisCoreBridgeImpl::rateLimited(int priority, const char* message) {
  const std::chrono::steady_clock::time_point now = warningClock_();
  if (lastLockWarningTime_ &&
      std::chrono::duration_cast<std::chrono::microseconds>(now - *lastLockWarningTime_).count() <= warningsMinIntervalUs_)
    return;
  lastLockWarningTime_ = now;
  MXLOG(static_cast<mxlog::Priority>(priority), kLogger, "%s", message);
}

AxisCoreBridgeImpl::Locked AxisCoreBridgeImpl::lock(AxisCoreBridgeSharedData* data) {
  // The deadline runs on the monotonic clock: a wall-clock step cannot stretch the frame's wait.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  // The product is formed in 64 bits because an int would overflow above 2147483 us. For example,
  // 998000000 ns plus 5000 us is 1003000000 ns, which carries one second and leaves 3000000 ns.
  const long long ns = static_cast<long long>(deadline.tv_nsec) + static_cast<long long>(lockTimeoutUs_) * 1000;
  deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // Only a negative time-out gets here, since % keeps the sign: -4000000 becomes 996000000 with
  // one second less. A tv_nsec outside 0..999999999 is invalid for the lock call.
  if (deadline.tv_nsec < 0) {
    deadline.tv_nsec += 1'000'000'000;
    deadline.tv_sec -= 1;
  }
  const int rc = pthread_mutex_clocklock(&data->lock, CLOCK_MONOTONIC, &deadline);
  switch (rc) {
    case 0:
      return Locked::Yes;
    case ETIMEDOUT:
      return Locked::TimedOut;
    // This caller already owns the mutex. Unlocking it without first marking it consistent would
    // make it unrecoverable for both programs.
    case EOWNERDEAD:
      // The other program died holding the lock; its half may be half-written, which the stamp
      // check and the next write settle.
      pthread_mutex_consistent(&data->lock);
      MXLOG(mxlog::WARNING, kLogger, "AxisCoreBridge lock recovered from a program that ended while holding it");
      return Locked::Yes;
    case ENOTRECOVERABLE:
      return Locked::Unrecoverable;
    default:
      throw boost::interprocess::lock_exception();
  }
}

// After true the caller must unlock the mutex; after false it does not hold it and must not touch
// the record.
bool AxisCoreBridgeImpl::acquire(AxisCoreBridgeSharedData* data, const char* timeoutMessage) {
  switch (lock(data)) {
    case Locked::Yes:
      return true;
    case Locked::TimedOut:
      rateLimited(mxlog::WARNING, timeoutMessage);
      return false;
    case Locked::Unrecoverable:
      rateLimited(mxlog::ERROR, "AxisCoreBridge lock is not recoverable until both programs restart");
      return false;
  }
  return false;
}

void AxisCoreBridgeImpl::publish_my_sensors(const PassDetectorSensors& sensors) {
  AxisCoreBridgeSharedData* data = record();
  if (!acquire(data, "Can't lock AxisCoreBridge for writing")) return;
  AxisCoreBridgeSideData* half = side_ == 1 ? &data->left : side_ == 2 ? &data->right : nullptr;
  if (half) {
    // Stamp and flags change under one lock, so a reader does not pair a new stamp with old flags.
    half->stamp = axisCoreBridgeStampNow();
    half->loop = sensors.loop;
    half->shield = sensors.shield;
    half->cor = sensors.cor;
    half->link = sensors.link;
    half->pass = sensors.pass;
  }
  pthread_mutex_unlock(&data->lock);
}

BiPassDetectorSensors AxisCoreBridgeImpl::get_both_sensors(int /*frameNo*/) {
  AxisCoreBridgeSharedData* data = record();
  if (!acquire(data, "Can't lock AxisCoreBridge for reading")) return {};
  const AxisCoreBridgeSideData left = data->left;
  const AxisCoreBridgeSideData right = data->right;
  pthread_mutex_unlock(&data->lock);
  // Taken after the copy, so a stamp just written by the other side is not ahead of now unless the
  // clock was set back. One value judges both halves, and this side's own half also goes absent
  // when it has not published lately.
  const int64_t now = axisCoreBridgeStampNow();
  return {fresh(left, now, timeSyncThresholdUs_), fresh(right, now, timeSyncThresholdUs_)};
}

}  // namespace tro
