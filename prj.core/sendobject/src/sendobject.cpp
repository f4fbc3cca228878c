// The base service, identifiers and timestamps, the logging null service and the log adapter.
#include "sendobject/sendobject.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "sendobject/json-line.h"

namespace tro::sendobject {

// Builds event identifiers and time texts from one replaceable local clock and one process-wide
// counter, and supplies the services that deliver nothing. The base service drops what it is sent,
// but keeps a working state and tells a monitor when it changes; the logging variant writes the
// same calls to the log at TRACE. In the other direction, the log adapter turns log records into
// events and hands them to a service. Clock and counter are atomics and the monitor sits behind a
// mutex, so threads can share them.
std::atomic<std::int64_t> g_eventIdCounter{0};

namespace {

constexpr const char* kNullLogger = "sendobject";

boost::posix_time::ptime systemLocalTime() { return boost::posix_time::microsec_clock::local_time(); }

std::atomic<LocalClock> g_localClock{&systemLocalTime};

}  // namespace

boost::posix_time::ptime currentLocalTime() { return g_localClock.load(std::memory_order_acquire)(); }

// A null clock puts the system clock back, so g_localClock never holds null and currentLocalTime
// can call it unchecked.
void setLocalClock(LocalClock clock) { g_localClock.store(clock ? clock : &systemLocalTime, std::memory_order_release); }

int newEventIdCounter() {
  const auto value = static_cast<std::int32_t>(g_eventIdCounter.fetch_add(1) + 1);
  // The count starts at 1 and wraps: the 999th call gives 999, the 1000th gives 0.
  return value % 1000;
}

std::string newEventId(const std::string& appId) { return newEventId(appId, currentLocalTime()); }

std::string newEventId(const std::string& appId, const boost::posix_time::ptime& now) {
  const auto date = now.date();
  const auto time = now.time_of_day();
  char buffer[48];
  // "app" at 2024-03-05 07:08:09 with counter value 7 becomes "app_20240305070809_0007".
  std::snprintf(buffer, sizeof buffer, "_%04d%02d%02d%02d%02d%02d_%04d", static_cast<int>(date.year()),
                static_cast<int>(date.month()), static_cast<int>(date.day()), static_cast<int>(time.hours()),
                static_cast<int>(time.minutes()), static_cast<int>(time.seconds()), newEventIdCounter());
  return appId + buffer;
}

std::string formatTimestamp(const boost::posix_time::ptime& time) {
  // Special values such as not_a_date_time have no calendar fields to print, so Boost's own text
  // is used.
  if (time.is_special()) return boost::posix_time::to_iso_string(time);
  const auto date = time.date();
  const auto clock = time.time_of_day();
  char buffer[40];
  int length = std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(date.year()),
                             static_cast<int>(date.month()), static_cast<int>(date.day()),
                             static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                             static_cast<int>(clock.seconds()));
  // The fraction appears only when it is not zero: 9 s and 120 µs end in "09.000120", a whole
  // second in "09".
  const auto micros = clock.total_microseconds() % 1000000;
  if (micros != 0) std::snprintf(buffer + length, sizeof buffer - static_cast<std::size_t>(length), ".%06d",
                                 static_cast<int>(micros));
  return buffer;
}

std::string getTimestamp() { return formatTimestamp(currentLocalTime()); }

BaseSendingService::BaseSendingService(std::string appId) : appId_(std::move(appId)) {}

BaseSendingService::~BaseSendingService() = default;

void BaseSendingService::setStateMonitor(const std::shared_ptr<ISendingServiceStateMonitor>& monitor) {
  const std::lock_guard<std::mutex> lock(monitorMutex_);
  monitor_ = monitor;
  // A new monitor hears the current state at once. The call is made with monitorMutex_ held, so a
  // monitor must not call setStateMonitor on the same service from inside it.
  if (monitor_) monitor_->sendingServiceStateChanged(working_.load());
}

void BaseSendingService::setServiceState(bool working) {
  // Cheap check first: the output thread calls this after every record.
  if (working_.load() == working) return;
  const std::lock_guard<std::mutex> lock(monitorMutex_);
  // Another thread may have changed the state since the unlocked check; the exchange under the
  // lock gives one notification per change, in order.
  if (working_.exchange(working) == working) return;
  if (monitor_) monitor_->sendingServiceStateChanged(working);
}

void BaseSendingService::sendEvent(const Json::Value&) {}

void BaseSendingService::sendObject(const std::string&, const Json::Value&) {}

std::string BaseSendingService::newObjectId() {
  boost::uuids::uuid id{};
  std::size_t filled = 0;
  while (filled < id.size()) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from `filled`.
    const ssize_t n = ::getrandom(id.data + filled, id.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw boost::uuids::entropy_error(static_cast<unsigned long>(errno), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  // RFC 4122: version 4 (random), variant 10xx.
  id.data[6] = static_cast<std::uint8_t>((id.data[6] & 0x0F) | 0x40);
  // Only the top two bits change: 0xFF becomes 0xBF.
  id.data[8] = static_cast<std::uint8_t>((id.data[8] & 0x3F) | 0x80);
  return boost::uuids::to_string(id);
}

void LoggingNullSendingService::sendEvent(const Json::Value& event) {
  const std::string id = newEventId(appId());
  MXLOG(mxlog::TRACE, kNullLogger, "sendEvent(%s) => %s", toJsonLine(event).c_str(), id.c_str());
}

void LoggingNullSendingService::sendObject(const std::string& name, const Json::Value& object) {
  MXLOG(mxlog::TRACE, kNullLogger, "sendObject(%s, %s)", name.c_str(), toJsonLine(object).c_str());
}

std::string LoggingNullSendingService::newObjectId() {
  std::string id = BaseSendingService::newObjectId();
  MXLOG(mxlog::TRACE, kNullLogger, "newObjectId() => %s", id.c_str());
  return id;
}

MxLogAdapter::MxLogAdapter(PSendingService service, mxlog::Priority threshold)
    : service_(std::move(service)), threshold_(threshold) {}

void MxLogAdapter::processLogRecord(const mxlog::LogRecord& record) {
  // The sink marks its own errors this way; sending them on would make a failing sink feed itself.
  if (record.message.rfind(kDisableSendobjectMarker, 0) == 0) return;
  // Larger numbers are less urgent: a record equal to the threshold still passes.
  if (static_cast<int>(record.priority) > static_cast<int>(threshold_)) return;
  try {
    Json::Value event(Json::objectValue);
    event["what"] = "log";
    event["t"] = formatTimestamp(record.time);
    event["priority"] = static_cast<int>(record.priority);
    event["msg"] = record.message;
    event["comp"] = record.logger;
    service_->sendEvent(event);
  } catch (...) {
    // A listener runs inside every log call of the program: a record that cannot be built is lost.
  }
}

std::shared_ptr<MxLogAdapter> createMxLogAdapter(const PSendingService& service, mxlog::Priority threshold) {
  if (!service) return nullptr;
  return std::make_shared<MxLogAdapter>(service, threshold);
}

}  // namespace tro::sendobject
