// The asynchronous base: records built on the caller's thread, rendered and delivered on one output
// thread.
#include "sendobject/async-base.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <utility>

#include "sendobject/json-line.h"
#include "utils/file-writing.h"

namespace tro::sendobject {
namespace {

constexpr const char* kLogger = "sendobject-async-base";
constexpr auto kDropReportPeriod = std::chrono::minutes(1);

std::chrono::steady_clock::time_point steadyNow() { return std::chrono::steady_clock::now(); }
std::atomic<DropReportClock> g_dropReportClock{&steadyNow};

}  // namespace

void setDropReportClock(DropReportClock clock) { g_dropReportClock.store(clock ? clock : &steadyNow); }

class AsyncBaseSendingService::OutputThreadProc {
 public:
  explicit OutputThreadProc(AsyncBaseSendingService* service) : service_(service) {}

  void operator()() const {
    for (;;) {
      OutputItem item;
      {
        std::unique_lock<std::mutex> lock(service_->queueMutex_);
        service_->queueCondition_.wait(lock, [this] { return !service_->queue_.empty(); });
        item = std::move(service_->queue_.front());
        service_->queue_.pop_front();
      }
      try {
        service_->send(item, toJsonLine(item.value));
      } catch (const std::exception& e) {
        service_->reportDrop(std::string("Exception in OutputThreadProc: ") + e.what());
      } catch (...) {
        service_->reportDrop("Exception in OutputThreadProc: unknown exception");
      }
      bool drained = false;
      {
        const std::lock_guard<std::mutex> lock(service_->queueMutex_);
        drained = service_->queue_.empty();
      }
      if (drained || item.kind == -1) drainedHook();
      if (item.kind == -1) return;
    }
  }

 private:
  void drainedHook() const {
    try {
      service_->onQueueDrained();
    } catch (...) {
      service_->reportDrop("Exception in OutputThreadProc while syncing");
    }
  }

  AsyncBaseSendingService* service_;
};

AsyncBaseSendingService::AsyncBaseSendingService(std::string appId) : BaseSendingService(std::move(appId)) {
  // Started here, not in the member list: the thread is declared before the queue, its mutex and
  // its condition, and must not wait on them before they exist.
  outputThread_ = std::thread(OutputThreadProc(this));
}

AsyncBaseSendingService::~AsyncBaseSendingService() {
  // A derived service has joined already; this only guards against one that forgot.
  terminateAndJoin();
}

void AsyncBaseSendingService::terminateAndJoin() {
  if (!outputThread_.joinable()) return;
  requestTermination();
  outputThread_.join();
}

void AsyncBaseSendingService::push(OutputItem item) {
  const std::lock_guard<std::mutex> lock(queueMutex_);
  // The one consumer waits only for an empty queue: a wake-up per item would cost the submitters
  // a system call each while the thread is busy anyway.
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(item));
  if (wasEmpty) queueCondition_.notify_one();
}

void AsyncBaseSendingService::queueRecord(std::int32_t kind, const char* type, const Json::Value& value) {
  try {
    const boost::posix_time::ptime now = currentLocalTime();
    OutputItem item;
    item.kind = kind;
    if (value.isObject()) {
      item.value = value;
    } else {
      item.value = Json::Value(Json::objectValue);
      item.value["_data"] = value;
    }
    if (addEventId_) item.value["_id"] = newEventId(appId(), now);
    if (addAppId_) item.value["_aid"] = appId();
    item.value["_ty"] = type;
    item.value["_t"] = formatTimestamp(now);
    push(std::move(item));
  } catch (...) {
    // Only memory can run out here; the caller is never told (nothing may leave sendEvent).
  }
}

void AsyncBaseSendingService::sendEvent(const Json::Value& event) { queueRecord(0, "ev", event); }

void AsyncBaseSendingService::sendObject(const std::string&, const Json::Value& object) {
  if (!objectsEnabled_) return;
  if (queueLimit_ > 0) {
    bool cleared = false;
    {
      const std::lock_guard<std::mutex> lock(queueMutex_);
      if (static_cast<std::int64_t>(queue_.size()) > queueLimit_) {
        queue_.clear();
        cleared = true;
      }
    }
    // Logged outside the queue lock: the log adapter may submit to this very queue.
    if (cleared)
      MXLOG(mxlog::ERROR, kLogger, "%sQueue size exceeded its limit (%d) and was cleared losing some data",
            kDisableSendobjectMarker, queueLimit_);
  }
  queueRecord(1, "obj", object);
}

void AsyncBaseSendingService::requestTermination() {
  OutputItem item;
  item.kind = -1;
  push(std::move(item));
}

void AsyncBaseSendingService::setBackupFileName(const std::string& name) {
  const std::lock_guard<std::mutex> lock(backupMutex_);
  backupFileName_ = name;
}

void AsyncBaseSendingService::discardMaybePreserve(const OutputItem&, const std::string& text) {
  const std::lock_guard<std::mutex> lock(backupMutex_);
  if (backupFileName_.empty()) return;
  tro::utils::appendRecord(backupFileName_, appId() + " " + text);
}

void AsyncBaseSendingService::repost(const OutputItem& item) { push(item); }

void AsyncBaseSendingService::reportDrop(const std::string& reason) {
  ++dropsSinceReport_;
  const auto now = g_dropReportClock.load()();
  if (dropReported_ && now - lastDropReport_ < kDropReportPeriod) return;
  MXLOG(mxlog::ERROR, kLogger, "%s%s; %lld record(s) dropped since the last report", kDisableSendobjectMarker,
        reason.c_str(), static_cast<long long>(dropsSinceReport_));
  dropReported_ = true;
  lastDropReport_ = now;
  dropsSinceReport_ = 0;
}

FileSendingService::FileSendingService(std::string appId, std::string fileName)
    : AsyncBaseSendingService(std::move(appId)), fileName_(std::move(fileName)) {}

FileSendingService::~FileSendingService() {
  terminateAndJoin();
  for (const UnsyncedFile& held : unsynced_) ::close(held.fd);
}

void FileSendingService::send(const OutputItem&, const std::string& text) {
  const auto result = tro::utils::appendRecord(fileName_, text);
  setServiceState(result.ok);
  if (!result.ok) {
    reportDrop("record dropped: " + result.error);
    return;
  }
  // Held for the sync when the queue runs dry; one descriptor per file (the name leads to another
  // directory after the working directory changed). Mostly one stat tells the file is held already.
  struct stat written {};
  if (::stat(fileName_.c_str(), &written) != 0) return;
  for (const UnsyncedFile& held : unsynced_)
    if (held.device == written.st_dev && held.inode == written.st_ino) return;
  const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) unsynced_.push_back({fd, written.st_dev, written.st_ino});
}

void FileSendingService::onQueueDrained() {
  bool synced = true;
  std::string error;
  for (const UnsyncedFile& held : unsynced_) {
    synced = tro::utils::syncFileData(held.fd, fileName_, error) && synced;
    ::close(held.fd);
  }
  unsynced_.clear();
  if (!synced) {
    setServiceState(false);
    reportDrop("records not made durable: " + error);
  }
}

PSendingService createFileSendingService(const std::string& fileName, const std::string& appId) {
  return std::make_shared<FileSendingService>(appId, fileName);
}

}  // namespace tro::sendobject
