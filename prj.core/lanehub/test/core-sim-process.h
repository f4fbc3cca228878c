// core-sim as the recognition core of a test: started on a free loopback port, spoken to with the
// plain ENCP client (so the test sees resCodes), and the records that a module logs, captured.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "test-support/process.h"
#include "variable-protocol/client.h"

namespace lanehub_test {

inline std::unique_ptr<tro_test::ChildProcess> startCoreSim(int& port, const std::vector<std::string>& extra = {},
                                                            const std::string& axis = "pre",
                                                            const std::string& side = "left") {
  return tro_test::startOnFreePort(port, [&](int p) {
    std::vector<std::string> argv{CORE_SIM_PROGRAM, "--port", std::to_string(p), "--axis", axis, "--side", side};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  });
}

struct EncpReply {
  int result = 0;
  int resCode = 0;
  std::string value;
};

inline EncpReply encpGet(int port, const std::string& name) {
  EncpReply r;
  std::vector<char> buffer(300000, '\0');
  r.result = encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name.c_str(), buffer.data(),
                                          static_cast<std::uint32_t>(buffer.size()), &r.resCode);
  r.value = buffer.data();
  return r;
}

inline EncpReply encpSet(int port, const std::string& name, const std::string& value) {
  EncpReply r;
  r.result = encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name.c_str(), value.c_str(),
                                          &r.resCode);
  return r;
}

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
