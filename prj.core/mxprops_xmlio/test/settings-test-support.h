// Shared by the settings tests: a scratch directory with real files, a listener that keeps the log
// records, and a snapshot of a whole tree for all-or-nothing checks.
#pragma once

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "test-support/temp-dir.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace mxprops::test {

using tro_test::TempDir;

// Keeps every record that passes the threshold (TRACE from its installation on). Console output is
// switched off for good, so that the expected errors do not clutter the test output; a test that
// looks at the console switches it on itself.
class LogCapture : public mxlog::ILogListener {
 public:
  static std::shared_ptr<LogCapture> install() {
    auto capture = std::make_shared<LogCapture>();
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::registerListener(capture);
    return capture;
  }
  static void uninstall(const std::shared_ptr<LogCapture>& capture) {
    mxlog::unregisterListener(capture);
    // Records still queued are written with the console setting of the moment they are written.
    mxlog::flush();
  }

  void processLogRecord(const mxlog::LogRecord& record) override {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.push_back(record);
  }

  // True when a record of this priority contains `text`.
  bool contains(mxlog::Priority priority, const std::string& text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& record : records_) {
      if (record.priority == priority && record.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // The number of records that contain `text`, whatever their priority.
  int count(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    int found = 0;
    for (const auto& record : records_) found += record.message.find(text) != std::string::npos ? 1 : 0;
    return found;
  }

  // True when any record contains `text`, whatever its priority.
  bool mentions(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& record : records_) {
      if (record.message.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

// Every record of a tree with its path data, for comparing a tree before and after an operation.
using RecordImage = std::tuple<std::string, std::string, bool, bool, bool, std::string, std::string>;

inline std::vector<RecordImage> snapshot(PTree& tree) {
  const PTree::Ref root = tree.root("");
  std::vector<std::string> keys;
  root.listKeysRecursive(keys, true);
  std::vector<RecordImage> images;
  for (const auto& key : keys) {
    const auto lock = root.lock();
    const PTree::Record record = root.getRecord(key);
    images.emplace_back(key, record.value, record.isSet, record.pathData.isPath, record.pathData.isRelative,
                        record.pathData.rawValue, record.pathData.baseDir);
  }
  return images;
}

// Names the instances of a parameterised test after the `name` member of their case.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

// Fixture base: a scratch directory, a log capture and a tree whose "config" part is the target.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { log_ = LogCapture::install(); }
  void TearDown() override { LogCapture::uninstall(log_); }

  PTree::Ref config() { return tree_.root("config-loader").getSubtree("config"); }

  // The value of a set record under "config"; "<unset>" otherwise.
  std::string valueOf(const std::string& key) {
    const auto value = config().getOptional<std::string>(key);
    return value ? *value : "<unset>";
  }

  PTree::Record recordOf(const std::string& key) {
    const auto lock = config().lock();
    return config().getRecord(key);
  }

  TempDir dir_;
  PTree tree_;
  std::shared_ptr<LogCapture> log_;
};

}  // namespace mxprops::test
