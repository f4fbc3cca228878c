// What the modeler tests share: settings trees with services, byte frames as frame parts, pixels
// of an indicator, and a recorder of the logger's records.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"

namespace bgm_test {

// A settings tree whose "core" subtree is the pipeline's configuration; services(path) are the
// services of the child at "core" + path, as the pipeline hands them to its modeler.
class Settings : public tro_test::SettingsTree {
 public:
  void set(const std::string& key, const std::string& value) { config().set("core." + key, value); }
  tbf::PSubsystemServices services(const std::string& child) const { return SettingsTree::services(child, child); }
};

// A one-channel byte image held by the test, row after row without gaps.
struct Bytes {
  Bytes(int w, int h, uint8_t value = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, value) {}
  uint8_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
  DizImg header() {
    DizImg image{};
    WrapSolidBufferWithDizImage(&image, pixels.data(), width, height, 1, TYP_UINT8);
    return image;
  }
  tbf::PFramePart part(int frameNo) { return part(frameNo, ruvo::TRect<int>{0, 0, width, height}); }
  tbf::PFramePart part(int frameNo, const ruvo::TRect<int>& source) {
    const DizImg image = header();
    return tbf::FramePart::createByCopy(&image, frameNo, source);
  }
  int width, height;
  std::vector<uint8_t> pixels;
};

inline uint8_t PixelOf(const DizImg* image, int x, int y) { return image->data[int64_t{y} * image->stride + x]; }

inline std::vector<uint8_t> PixelsOf(const DizImg* image) {
  std::vector<uint8_t> out;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) out.push_back(PixelOf(image, x, y));
  return out;
}

// Collects the records of the process-wide logger while it lives; DEBUG records pass and the
// console stays quiet.
class LogRecorder : public mxlog::ILogListener {
 public:
  static std::shared_ptr<LogRecorder> install() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::TRACE);
    auto recorder = std::make_shared<LogRecorder>();
    mxlog::registerListener(recorder);
    return recorder;
  }
  ~LogRecorder() override = default;
  void processLogRecord(const mxlog::LogRecord& record) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(record);
  }
  // The messages logged under `logger` at `priority`.
  std::vector<std::string> messages(const std::string& logger, int priority) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& r : records_)
      if (r.logger == logger && r.priority == priority) out.push_back(r.message);
    return out;
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<mxlog::LogRecord> records_;
};

// Unregisters the recorder at the end of a test.
struct RecorderScope {
  RecorderScope() : recorder(LogRecorder::install()) {}
  ~RecorderScope() { mxlog::unregisterListener(recorder); }
  std::shared_ptr<LogRecorder> recorder;
};

}  // namespace bgm_test
