// tro::sendobject::BaseSendingService, LoggingNullSendingService and MxLogAdapter: the base of
// every sending service (working state, state monitor, object identifiers), the event identifiers
// and timestamps every service stamps its records with, and the log listener that turns log
// records into events.
//
// Working state: an atomic flag, true after construction; only derived services change it through
// setServiceState. The monitor pointer has a mutex of its own, held while the monitor is told, so
// the monitor hears every change in order and with no other lock of the service held.
//
// Event identifiers: application identifier, "_", the local time as "%Y%m%d%H%M%S", "_", a
// process-wide counter modulo 1000 as "%04d". Timestamps: local time YYYYMMDDTHHMMSS.ffffff, the
// point and fraction left out at an exact second. Both read the clock through one replaceable
// function (tests set an exact time).
//
// Logger names: "sendobject" (logging null service), "sendobject_factory" (factory.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "mxlog/mxlog.h"
#include "rerazud-services/sendobject.h"
#include "subsystem-framework/object.h"

namespace tro::sendobject {

// Every event identifier of the process advances it; 0 at program start.
extern std::atomic<std::int64_t> g_eventIdCounter;

// The local wall clock that stamps identifiers and records; nullptr restores Boost's microsecond
// clock.
using LocalClock = boost::posix_time::ptime (*)();
void setLocalClock(LocalClock clock);

// Adds 1 to the counter and returns the new value as a signed 32-bit int, modulo 1000.
int newEventIdCounter();
std::string newEventId(const std::string& appId);
// The same with the local time already taken (one clock read stamps a whole record).
std::string newEventId(const std::string& appId, const boost::posix_time::ptime& now);
std::string getTimestamp();
// The local time the identifiers and timestamps are made from.
boost::posix_time::ptime currentLocalTime();
// The timestamp form of a given local time.
std::string formatTimestamp(const boost::posix_time::ptime& time);

// The silent null service and the base of every service. Published in the object registry through
// its tbf::Object base.
class BaseSendingService : public tbf::Object, public ISendingService {
 public:
  explicit BaseSendingService(std::string appId);
  ~BaseSendingService() override;

  void setStateMonitor(const std::shared_ptr<ISendingServiceStateMonitor>& monitor) override;
  void sendEvent(const Json::Value& event) override;
  void sendObject(const std::string& name, const Json::Value& object) override;
  // Throws boost::uuids::entropy_error ("getrandom" and the error number) when the system's
  // random source fails.
  std::string newObjectId() override;

  // Derived services report whether their last delivery worked; the monitor hears changes only.
  void setServiceState(bool working);
  bool isWorking() const { return working_.load(); }
  const std::string& appId() const { return appId_; }

 private:
  std::atomic<bool> working_{true};
  std::mutex monitorMutex_;
  std::shared_ptr<ISendingServiceStateMonitor> monitor_;
  const std::string appId_;
};

// Logs every call at TRACE and sends nothing.
class LoggingNullSendingService : public BaseSendingService {
 public:
  using BaseSendingService::BaseSendingService;
  void sendEvent(const Json::Value& event) override;
  void sendObject(const std::string& name, const Json::Value& object) override;
  std::string newObjectId() override;
};

// A message that begins with this marker (blank included) is logged but never sent: the sink's own
// complaints would otherwise come back to it as records that fail again.
inline constexpr const char* kDisableSendobjectMarker = "_disable_sendobject_ ";

// Forwards log records with a priority number up to the threshold as events {"what":"log", "t",
// "priority", "msg", "comp"}; runs on the logging thread and never throws.
class MxLogAdapter : public mxlog::ILogListener {
 public:
  MxLogAdapter(PSendingService service, mxlog::Priority threshold);
  void processLogRecord(const mxlog::LogRecord& record) override;

 private:
  const PSendingService service_;
  const mxlog::Priority threshold_;
};

// Empty when the service pointer is empty.
std::shared_ptr<MxLogAdapter> createMxLogAdapter(const PSendingService& service, mxlog::Priority threshold);

}  // namespace tro::sendobject
