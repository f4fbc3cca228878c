// Captures the "monitoring" logger's messages for the duration of a test.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"

namespace monitoring::test {

class CaptureListener : public mxlog::ILogListener {
public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger != "monitoring") {
      return;
    }
    std::lock_guard lock(mutex);
    records.push_back(record);
  }

  std::vector<mxlog::LogRecord> taken() {
    std::lock_guard lock(mutex);
    return std::move(records);
  }

private:
  std::mutex mutex;
  std::vector<mxlog::LogRecord> records;
};

// Registers a capturing listener for its own lifetime.
class ScopedCapture {
public:
  ScopedCapture() : listener(std::make_shared<CaptureListener>()) { mxlog::registerListener(listener); }
  ~ScopedCapture() { mxlog::unregisterListener(listener); }
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;

  std::vector<mxlog::LogRecord> taken() { return listener->taken(); }

private:
  std::shared_ptr<CaptureListener> listener;
};

}  // namespace monitoring::test
