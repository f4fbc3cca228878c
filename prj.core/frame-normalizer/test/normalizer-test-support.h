// What the normaliser tests share: a settings tree with the pipeline's services, frames as OpenCV
// matrices seen through DizImg headers, and a recorder of the logger's records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "frame-normalizer/frame-normalizer.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/opencv.h"
#include "test-support/settings-tree.h"

namespace fn_test {

// The normaliser logs its preparation; the tests read the records through a recorder instead.
inline const bool kConsoleQuiet = (mxlog::setConsoleLogEnabled(false), true);

// A settings tree laid out as the program's: the normaliser's keys under
// "core.wheel-camera-frame-normalizer", its services those the pipeline hands it.
class Settings : public tro_test::SettingsTree {
 public:
  Settings() { set("brightness-distorsion-enabled", "false"); }
  // A key of the normaliser's own configuration.
  Settings& set(const std::string& key, const std::string& value) {
    config().set("core.wheel-camera-frame-normalizer." + key, value);
    return *this;
  }
  void setRoot(const std::string& key, const std::string& value) { config().set(key, value); }
  void erase(const std::string& key) {
    mxprops::PTree::Record unset;
    config().setRecord("core.wheel-camera-frame-normalizer." + key, unset);
  }
  tbf::PSubsystemServices services() const {
    return SettingsTree::services("frame-normalizer", "wheel-camera-frame-normalizer");
  }
  // Every key under the normaliser's configuration that anything consulted (set or not).
  std::vector<std::string> consultedKeys() {
    std::vector<std::string> keys;
    config().getSubtree("core.wheel-camera-frame-normalizer").listKeysRecursive(keys, true);
    return keys;
  }
};

// Parameters without distortion, centred on a frame of the given size.
inline IntrinsicCameraParams NoDistortion(int width, int height) {
  IntrinsicCameraParams p;
  p.f = 1000;
  p.x0 = width / 2.0;
  p.y0 = height / 2.0;
  return p;
}

inline DizImg Header(const cv::Mat& m) { return tro_test::WrapMat(m); }

// A copy of an image the normaliser owns.
inline cv::Mat MatOf(const DizImg* image) {
  return cv::Mat(image->height, image->width, CV_8UC1, image->data, static_cast<size_t>(image->stride)).clone();
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Collects the records of the process-wide logger while it lives; every priority passes and the
// console stays quiet.
class LogRecorder : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  std::vector<std::string> messages(int priority) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.logger == "FrameNormalizer" && r.priority == priority) out.push_back(r.message);
    return out;
  }
  // Forgets what was recorded so far: a later check then sees only what came after.
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }
  bool logged(int priority, const std::string& text) const {
    const auto all = messages(priority);
    return std::any_of(all.begin(), all.end(), [&](const std::string& m) { return m.find(text) != std::string::npos; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

struct RecorderScope {
  RecorderScope() : recorder(std::make_shared<LogRecorder>()) {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::registerListener(recorder);
  }
  ~RecorderScope() { mxlog::unregisterListener(recorder); }
  std::shared_ptr<LogRecorder> recorder;
};

}  // namespace fn_test
