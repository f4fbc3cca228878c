// What the dispatcher's tests share: lc-sim as a child process with its request log, the core
// event server's services, a recorder of the dispatcher's log records, and waiting by polling.
#pragma once

#include "efc/client.h"
#include "mxlog/mxlog.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lc-sim-process.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanehub_test {

// Polls `done` every 2 ms until it holds or `timeoutMs` passes (by default a minute, which only a
// hang reaches); answers its last value.
inline bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The services the core event server is initialised with: its settings under config.dispatcher
// of `tree`, its data under data.
inline tbf::PSubsystemServices encpServerServices(mxprops::PTree& tree) {
  const mxprops::PTree::Ref config = tree.root("").getSubtree("config");
  const mxprops::PTree::Ref data = tree.root("").getSubtree("data");
  auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config.getSubtree("dispatcher"), data, data,
                                                               std::make_shared<tbf::ObjectRegistry>());
  return root->getForSubId("tro-encp-server-interface", "");
}

inline std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One line of lc-sim's request log.
struct LcRequest {
  std::int64_t inNs = 0;
  std::int64_t outNs = 0;
  std::string op;
  std::string query;
};

// lc-sim on a free loopback port, logging to a file of its own.
class LcSim : public tro_test::LcSimProcess {
 public:
  explicit LcSim(const std::vector<std::string>& extra = {}) : LcSimProcess(LC_SIM, extra) {
    if (!started()) throw std::runtime_error("lc-sim did not start");
  }

  // Starts it again on the same port (after kill), the log file kept.
  void restart(const std::vector<std::string>& extra = {}) {
    if (!LcSimProcess::restart(extra)) throw std::runtime_error("lc-sim did not restart");
  }

  std::vector<LcRequest> requests() const {
    std::vector<LcRequest> out;
    for (const Json::Value& value : logLines())
      out.push_back({value["in_ns"].asInt64(), value["out_ns"].asInt64(), value["op"].asString(),
                     value["query"].asString()});
    return out;
  }

  // The queries of the requests named `op` (all but GetCapabilities and SimControl when empty).
  std::vector<std::string> queries(const std::string& op = "") const {
    std::vector<std::string> out;
    for (const LcRequest& r : requests())
      if (op.empty() ? (r.op != "GetCapabilities" && r.op != "SimControl") : r.op == op) out.push_back(r.query);
    return out;
  }

  bool waitForQueries(std::size_t count, int timeoutMs = 60000, const std::string& op = "") const {
    return waitFor([&] { return queries(op).size() >= count; }, timeoutMs);
  }

  // Sends SimControl with the given parameters ("delayMs=7000", "answer=status&code=5").
  int control(const std::string& parameters) const {
    efc::client::Request request;
    request.query << "version=1&op=SimControl&" << parameters;
    return efc::client::perform_query(socket(), request);
  }
};

struct LogLine {
  mxlog::Priority priority;
  std::string logger;
  std::string message;
  boost::posix_time::ptime time;
};

// Collects the records of the given loggers while it exists.
class LogRecorder : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({record.priority, record.logger, record.message, record.time});
  }

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // The messages at `priority` of `logger`.
  std::vector<std::string> messages(mxlog::Priority priority, const std::string& logger) const {
    std::vector<std::string> out;
    for (const LogLine& line : lines())
      if (line.priority == priority && line.logger == logger) out.push_back(line.message);
    return out;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

class ScopedLogRecorder {
 public:
  ScopedLogRecorder() : recorder_(std::make_shared<LogRecorder>()) {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::registerListener(recorder_);
  }
  ~ScopedLogRecorder() { mxlog::unregisterListener(recorder_); }
  ScopedLogRecorder(const ScopedLogRecorder&) = delete;
  ScopedLogRecorder& operator=(const ScopedLogRecorder&) = delete;

  LogRecorder* operator->() const { return recorder_.get(); }
  LogRecorder& operator*() const { return *recorder_; }

 private:
  std::shared_ptr<LogRecorder> recorder_;
};

}  // namespace lanehub_test
