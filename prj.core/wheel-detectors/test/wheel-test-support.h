// What the wheel-detector tests share: services over a property tree, stopwatch counts and 8-bit
// images held in OpenCV matrices with a DizImg header over them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"
#include "object-detection/classifier.h"
#include "property-tree/mxprops.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/settings-tree.h"

namespace wd_test {

// A configuration tree with root services; `services(path)` are those a subsystem gets for the
// subtree "core.<path>".
class Settings : public tro_test::SettingsTree {
 public:
  Settings& set(const std::string& key, const std::string& value) {
    config().set(key, value);
    return *this;
  }
  mxprops::PTree::Ref configRoot() { return config(); }
  tbf::PSubsystemServices services(const std::string& path) const { return SettingsTree::services(path, path); }
};

struct StopwatchRow {
  std::string name;
  std::string file;
  std::string comment;
  long long activations = -1;  // -1: not registered
};

// The frame of the tests' own classifiers: a 24 x 24 window over "gray" that keeps the pool it was
// prepared with; the subclass decides the windows in evaluateFastVector.
class TestClassifier : public vesko::Classifier {
 public:
  int width() const override { return 24; }
  int height() const override { return 24; }
  bool prepare(vesko::ImagePool* pool) override {
    pool_ = pool;
    return true;
  }
  bool evaluate(float*, int, int) const override { return false; }
  std::set<std::string> preprocs() const override { return {"gray"}; }
  int serialize(std::ostream&) const override { return -1; }
  int serialize(qx::yajl::Emitter&) const override { return -1; }
  vesko::Classifier* clone() const override { return nullptr; }

 protected:
  vesko::ImagePool* pool_ = nullptr;
};

inline StopwatchRow stopwatchRow(const std::string& name) {
  StopwatchRow row{name, "", "", -1};
  _enumerateDizStopwatchStats(
      [](const char* n, const char* file, int, const char* comment, std::int64_t activations, std::int64_t, double,
         void* data) {
        auto* r = static_cast<StopwatchRow*>(data);
        if (r->name != n) return;
        r->file = file;
        r->comment = comment;
        r->activations = activations;
      },
      &row);
  return row;
}

inline bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A DizImg header over a matrix's pixels (the matrix keeps them).
inline DizImg headerOf(const cv::Mat& m) {
  return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), m.channels(), TYP_UINT8, 0,
                const_cast<std::uint8_t*>(m.data), nullptr};
}

// A matrix that copies the image's pixels.
inline cv::Mat matOf(const DizImg* image) {
  return cv::Mat(image->height, image->width, CV_MAKETYPE(CV_8U, image->channels), image->data,
                 static_cast<std::size_t>(image->stride))
      .clone();
}

}  // namespace wd_test
