// core-sim as the recognition core of a test: started on a free loopback port, spoken to with the
// plain ENCP client (so the test sees resCodes), and the records that a module logs, captured.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "test-support/core-sim-process.h"

namespace lanehub_test {

inline std::unique_ptr<tro_test::ChildProcess> startCoreSim(int& port, const std::vector<std::string>& extra = {},
                                                            const std::string& axis = "pre",
                                                            const std::string& side = "left") {
  return tro_test::startCoreSim(CORE_SIM_PROGRAM, port, extra, axis, side);
}

using tro_test::EncpReply;
using tro_test::encpGet;
using tro_test::encpSet;
using tro_test::encpSetInSession;

// The records of one logger while it exists, as "PRIORITY message" lines.
class LogCapture : public mxlog::ILogListener {
 public:
  explicit LogCapture(std::string logger) : logger_(std::move(logger)) {}
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger != logger_) return;
    static const char* const names[] = {"FATAL", "CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
    const int p = static_cast<int>(record.priority);
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string(p >= 0 && p <= 6 ? names[p] : "?") + " " + record.message);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::string logger_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Registers a capture for the scope.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(const std::string& logger) : capture_(std::make_shared<LogCapture>(logger)) {
    mxlog::registerListener(capture_);
  }
  ~ScopedLogCapture() { mxlog::unregisterListener(capture_); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  std::vector<std::string> take() { return capture_->take(); }

 private:
  std::shared_ptr<LogCapture> capture_;
};

}  // namespace lanehub_test
