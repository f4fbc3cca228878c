// The log records of one logger, captured while a capture object lives. Listeners are called on
// the logging thread before the log call returns, so a record is there as soon as the code that
// logs it has returned.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mxlog/mxlog.h"

namespace tro_test {

class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(std::string logger) : listener_(std::make_shared<Listener>(std::move(logger))) {
    mxlog::registerListener(listener_);
  }
  ~ScopedLogCapture() { mxlog::unregisterListener(listener_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<mxlog::LogRecord> records() const { return listener_->records(); }

  // The messages logged at `priority`, in order.
  std::vector<std::string> messages(mxlog::Priority priority) const {
    std::vector<std::string> out;
    for (const auto& record : records())
      if (record.priority == priority) out.push_back(record.message);
    return out;
  }

  bool contains(mxlog::Priority priority, const std::string& text) const {
    const auto all = messages(priority);
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& message) { return message.find(text) != std::string::npos; });
  }

 private:
  class Listener : public mxlog::ILogListener {
   public:
    explicit Listener(std::string logger) : logger_(std::move(logger)) {}
    void processLogRecord(const mxlog::LogRecord& record) override {
      if (record.logger != logger_) return;
      const std::lock_guard<std::mutex> lock(mutex_);
      records_.push_back(record);
    }
    std::vector<mxlog::LogRecord> records() const {
      const std::lock_guard<std::mutex> lock(mutex_);
      return records_;
    }

   private:
    const std::string logger_;
    mutable std::mutex mutex_;
    std::vector<mxlog::LogRecord> records_;
  };

  std::shared_ptr<Listener> listener_;
};

}  // namespace tro_test
