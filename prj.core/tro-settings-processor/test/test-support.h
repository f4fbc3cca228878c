// Helpers of the settings processor's tests: log capture, a temporary directory and a scoped
// environment variable.
#pragma once

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "test-support/temp-dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tro::test {

// Collects every record of the settings processor's logger while it lives.
class LogCapture {
public:
  LogCapture() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::registerListener(listener_);
  }
  ~LogCapture() {
    mxlog::unregisterListener(listener_);
    mxlog::setLogPriority(mxlog::INFO);
    mxlog::setConsoleLogEnabled(true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Messages of the given priority, in logging order.
  std::vector<std::string> messages(mxlog::Priority priority) const { return listener_->messages(priority); }

  void clear() {
    std::lock_guard<std::mutex> lock(listener_->mutex);
    listener_->records.clear();
  }

  bool contains(mxlog::Priority priority, const std::string& message) const {
    for (const std::string& m : messages(priority))
      if (m == message) return true;
    return false;
  }

private:
  struct Listener : mxlog::ILogListener {
    void processLogRecord(const mxlog::LogRecord& record) override {
      if (record.logger != "tro_settings_processor") return;
      std::lock_guard<std::mutex> lock(mutex);
      records.push_back(record);
    }
    std::vector<std::string> messages(mxlog::Priority priority) const {
      std::lock_guard<std::mutex> lock(mutex);
      std::vector<std::string> result;
      for (const auto& r : records)
        if (r.priority == priority) result.push_back(r.message);
      return result;
    }
    mutable std::mutex mutex;
    std::vector<mxlog::LogRecord> records;
  };
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

// A tree and the configuration handle that the settings processor works on.
struct ConfigTree {
  mxprops::PTree tree;
  mxprops::PTree::Ref config = tree.root("settings-processor").getSubtree("config");
};

using TempDir = tro_test::TempDir;

// Test names from the `what` text of a parameter case.
template <class Case>
std::string caseName(const testing::TestParamInfo<Case>& caseInfo) {
  std::string name = caseInfo.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Sets (or, with nullopt, removes) an environment variable and restores the old state afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tro::test
