// tro::sendobject::AsyncBaseSendingService and FileSendingService: the asynchronous base (queue,
// record building, output thread, termination) and the sink that appends each record to the record
// file.
//
// A record is the submitted object (or {"_data": value} for anything else) with "_id" (a new event
// identifier), "_aid" (the application identifier), "_ty" ("ev" or "obj") and "_t" (the submission
// timestamp) set over members of the same names; the name given to sendObject is not stored.
// Submitting copies the record into an unbounded queue under a short lock and never touches the
// file or logs. One output thread renders each record in the JSON line form and hands it to the
// sink outside the lock; destruction queues a termination item (rendered "null") behind everything
// submitted and joins the thread, so every record reaches the sink first.
//
// Failures: a record whose rendering or delivery throws, or that the sink cannot write, is dropped
// whole and the thread goes on. The drops are logged at most once a minute at ERROR with their count,
// in messages that begin with kDisableSendobjectMarker so that the log adapter does not send them
// back. Logger name "sendobject-async-base".
//
// The record file ("_sendobject.txt" by default) is opened for every record, appended to with one
// write(2) of the whole line and closed; a relative name follows the working directory of the
// moment. A pass's events must survive a power cut: whenever the queue runs dry, every record file
// written since is fdatasync'ed once (a burst costs one sync, not one per record). A record that cannot be written is
// dropped, the file cut back to its last whole line and the working state set false; the next
// record written sets it true.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "sendobject/sendobject.h"

namespace tro::sendobject {

class AsyncBaseSendingService : public BaseSendingService {
 public:
  struct OutputItem {
    std::int32_t kind = 0;  // 0 event, 1 object, -1 termination
    Json::Value value;
  };

  ~AsyncBaseSendingService() override;

  void sendEvent(const Json::Value& event) override;
  void sendObject(const std::string& name, const Json::Value& object) override;
  // Queues the termination item; the thread ends after delivering everything queued before it.
  virtual void requestTermination();

  void setBackupFileName(const std::string& name);
  // With a backup file set, appends the application identifier, a blank and the text to it.
  void discardMaybePreserve(const OutputItem& item, const std::string& text);
  // Queues a copy of the item again, for a sink that wants to try it later.
  void repost(const OutputItem& item);

 protected:
  explicit AsyncBaseSendingService(std::string appId);

  // The sink's delivery of one rendered item (the termination item included), on the output thread.
  virtual void send(const OutputItem& item, const std::string& text) = 0;
  virtual void doTerminate() {}
  // Called on the output thread whenever it has delivered the last queued item (and before it
  // ends): the moment for a sink to make a group of deliveries durable at once.
  virtual void onQueueDrained() {}

  // Requests termination and joins the thread; every derived destructor calls it first, while the
  // sink is still whole.
  void terminateAndJoin();

  // Counts one dropped record and logs the count at most once a minute (output thread only).
  void reportDrop(const std::string& reason);

 private:
  class OutputThreadProc;
  void queueRecord(std::int32_t kind, const char* type, const Json::Value& value);
  void push(OutputItem item);

  std::thread outputThread_;
  bool addEventId_ = true;
  bool addAppId_ = true;
  bool objectsEnabled_ = true;
  std::deque<OutputItem> queue_;
  std::mutex queueMutex_;
  std::condition_variable queueCondition_;
  std::int32_t queueLimit_ = -1;
  std::mutex backupMutex_;
  std::string backupFileName_;

  // Drop reports, touched by the output thread only.
  std::chrono::steady_clock::time_point lastDropReport_{};
  bool dropReported_ = false;
  std::int64_t dropsSinceReport_ = 0;
};

class FileSendingService : public AsyncBaseSendingService {
 public:
  FileSendingService(std::string appId, std::string fileName);
  ~FileSendingService() override;

 protected:
  void send(const OutputItem& item, const std::string& text) override;
  void onQueueDrained() override;

 private:
  const std::string fileName_;
  // Record files written since the last sync, output thread only.
  struct UnsyncedFile {
    int fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<UnsyncedFile> unsynced_;
};

// The clock that spaces the drop reports; nullptr restores the steady clock (tests step it).
using DropReportClock = std::chrono::steady_clock::time_point (*)();
void setDropReportClock(DropReportClock clock);

// Throws std::system_error when the output thread cannot be started.
PSendingService createFileSendingService(const std::string& fileName, const std::string& appId);

}  // namespace tro::sendobject
