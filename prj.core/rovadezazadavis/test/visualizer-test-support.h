// A visualizer at work in a test: its settings and data tree, the registry with an optional
// frame observer as "encp-adapter", a scripted key source, a recognizer that records the keys
// it is passed, and frames filled with one grey value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <atomic>

#include <opencv2/imgproc.hpp>
#include <vector>

#include <opencv2/core.hpp>

#include "rerazud-services/vehicle-recognizer.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/frame-observer.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recognizer-double.h"

namespace vis_test {

using namespace std::chrono_literals;

// Keys handed over by the test; waitKey waits for one as long as asked, -1 when none came.
class ScriptedKeys : public tro::VisKeySource {
 public:
  void press(int key) {
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(key);
    changed.notify_all();
  }
  int waitKey(int milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++waits;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !keys.empty(); });
    if (keys.empty()) return -1;
    const int key = keys.front();
    keys.pop_front();
    return key;
  }
  int waitCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return waits;
  }
  // The loop has come to its key wait more than n times (a render before it has ended).
  bool waitForWaitsAbove(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return waits > n; });
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<int> keys;
  int waits = 0;
};

class KeyRecorder : public tro_test::RecognizerDouble {
 public:
  KeyRecorder() : RecognizerDouble(true, true) {}
  // The keys handed on, each as its unsigned character code.
  std::vector<int> pushed() const {
    std::vector<int> keys;
    for (const char c : aux()) keys.push_back(static_cast<unsigned char>(c));
    return keys;
  }
};

// Every rendered view, as BGR matrices again.
class ViewObserver : public tbf::Object, public tro::IFrameObserver {
 public:
  struct Views {
    cv::Mat main, shield;
  };
  explicit ViewObserver(std::shared_ptr<ScriptedKeys> keys_) : keys(std::move(keys_)) {}
  void observeVisualizerFrame(const tbf::PImage& full, const tbf::PImage& shield) override {
    const int waits = keys->waitCount();
    std::lock_guard<std::mutex> lock(mutex);
    lastWaits = waits;
    views.push_back({toMat(full), toMat(shield)});
    changed.notify_all();
  }
  // False when fewer than n views came within a generous time.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return views.size() >= n; });
  }
  std::vector<Views> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return views;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return views.size();
  }
  // Waits until the last render has ended and the loop waits for keys again.
  bool settle() {
    int waits;
    {
      std::lock_guard<std::mutex> lock(mutex);
      waits = lastWaits;
    }
    return keys->waitForWaitsAbove(waits);
  }

 private:
  static cv::Mat toMat(const tbf::PImage& image) {
    if (!image) return {};
    const DizImg* d = *image;
    cv::Mat rgb(d->height, d->width, CV_8UC3, d->data, static_cast<size_t>(d->stride)), bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Views> views;
  std::shared_ptr<ScriptedKeys> keys;
  int lastWaits = 0;
};

// A rectangle item's value.
inline Json::Value rectValue(const cv::Rect& r) {
  Json::Value value(Json::objectValue);
  value["x"] = r.x;
  value["y"] = r.y;
  value["w"] = r.width;
  value["h"] = r.height;
  return value;
}

inline tbf::PFramePart greyFrame(int frameNo, uint8_t value, int width = 752, int height = 480) {
  cv::Mat m(height, width, CV_8UC1, cv::Scalar(value));
  DizImg d{};
  d.width = width;
  d.height = height;
  d.stride = static_cast<int32_t>(m.step[0]);
  d.channels = 1;
  d.element_type = TYP_UINT8;
  d.data = m.data;
  return tbf::FramePart::createByCopy(&d, frameNo, {0, 0, width, height});
}

class Rig {
 public:
  mxprops::PTree tree;
  mxprops::PTree::Ref config = tree.root("test").getSubtree("config");
  mxprops::PTree::Ref data = tree.root("test").getSubtree("data");
  mxprops::PTree::Ref vis = config.getSubtree("core.visualizer");
  std::shared_ptr<tbf::ObjectRegistry> registry = std::make_shared<tbf::ObjectRegistry>();
  std::shared_ptr<ScriptedKeys> keys = std::make_shared<ScriptedKeys>();
  std::shared_ptr<KeyRecorder> recognizer = std::make_shared<KeyRecorder>();
  std::shared_ptr<ViewObserver> observer = std::make_shared<ViewObserver>(keys);

  Rig() {
    config.set("core.instance.side", std::string("left"));
    config.set("core.instance.axis", std::string("pre"));
    config.set("lane.lane-id", 1);
    config.set("lane.location-id", std::string("DEMO"));
    vis.set("show-window", false);
  }

  tbf::PSubsystemServices services() {
    return std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data, registry)
        ->getForSubId("visualizer", "core.visualizer");
  }

  // The visualizer with the scripted keys, the recorder of keys and the observer in place.
  std::shared_ptr<tro::AsyncOCVRovadezazadaVisualizer> make(bool withKeys = true) {
    auto v = std::make_shared<tro::AsyncOCVRovadezazadaVisualizer>();
    if (withKeys) v->setKeySource(keys);
    registry->registerObject("encp-adapter", observer);
    return v;
  }
};

}  // namespace vis_test
