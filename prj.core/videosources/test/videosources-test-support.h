// What the video-source tests share: an owned 8-bit test image, a consumer that records what it
// is given and answers scripted statuses, a source that delivers frames on the calling thread, the
// core's settings tree, a consumer of live frames on stream threads, and dump lines.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera-sim/sim-camera.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"
#include "test-support/sim-cameras.h"
#include "videosources/base-video-source.h"
#include "videosources/video-consumer.h"
#include "videosources/video-source-status.h"

namespace vs_test {

// An allocated image whose element i of row y holds (i * 7 + y * 13 + seed) mod 256.
class OwnedImage {
 public:
  OwnedImage(int width, int height, int channels = 1, int type = TYP_UINT8, int seed = 0) {
    EXPECT_EQ(NewDizImagePrototype(&image_, width, height, channels, type), NO_ERRORS);
    const int rowBytes = GetDizImageBytesPerLine(&image_);
    for (int y = 0; y < height; ++y)
      for (int i = 0; i < rowBytes; ++i) row(y)[i] = static_cast<uint8_t>(i * 7 + y * 13 + seed);
  }
  ~OwnedImage() { FreeDizImage(&image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;

  DizImg* get() { return &image_; }
  uint8_t* row(int y) { return image_.data + static_cast<ptrdiff_t>(y) * image_.stride; }

 private:
  DizImg image_{};
};

// The image shapes frame parts are built on: the wheel camera's frame, an odd-sized colour
// 16-bit image and one float pixel.
struct ImageShape {
  const char* name;
  int width, height, channels, type;
};

inline const ImageShape kImageShapes[] = {
    {"Wheel640x480", 640, 480, 1, TYP_UINT8},
    {"Colour17x5U16", 17, 5, 3, TYP_UINT16},
    {"OnePixelReal", 1, 1, 1, TYP_REAL32},
};

inline std::string imageShapeName(const testing::TestParamInfo<ImageShape>& param) { return param.param.name; }

// Records every frame part and answers the scripted statuses in turn (0 once they run out).
class RecordingConsumer : public VideoConsumer {
 public:
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    sources.push_back(source);
    frames.push_back(frame);
    if (answers.empty()) return videosources::kOk;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void streamStarted() override { ++started; }
  void streamStopped() override { ++stopped; }

  std::deque<int> answers;
  std::vector<IVideoSource*> sources;
  std::vector<tbf::PFramePart> frames;
  int started = 0;
  int stopped = 0;
};

// Delivers `frameCount` frames of one image to its consumers on the thread that runs it, as the
// recorded sources do; `beforeFrame` runs before frame n is built (a consumer's push-back stands
// in for it).
class ThreadSource : public BaseVideoSource {
 public:
  ThreadSource(DizImg* image, int frameCount) : image_(image), frameCount_(frameCount) {}

  int run() override {
    for (VideoConsumer* consumer : consumers) consumer->streamStarted();
    for (int n = 0; n < frameCount_ && !stopped_; ++n) {
      if (beforeFrame) beforeFrame(n);
      const tbf::PFramePart part = createFramePart(image_, n);
      for (VideoConsumer* consumer : consumers) consumer->pushFrame(this, part);
    }
    for (VideoConsumer* consumer : consumers) consumer->streamStopped();
    return videosources::kOk;
  }
  int stop() override {
    stopped_ = true;
    return videosources::kOk;
  }
  const std::vector<VideoConsumer*>& attached() const { return consumers; }

  std::function<void(int)> beforeFrame;

 private:
  DizImg* image_;
  int frameCount_;
  bool stopped_ = false;
};

}  // namespace vs_test


namespace vs_test {

// A property tree with root services as the start-up builds them, and the core's services
// (configuration "core") that the core hands to the video source provider.
class CoreTree : public tro_test::SettingsTree {
 public:
  CoreTree() : SettingsTree(""), core_(SettingsTree::core()) {}

  // Sets a key below config.core.
  template <class T>
  void set(const std::string& key, const T& value) {
    config().getSubtree("core").set(key, value);
  }
  // The keys below config.core that were read or written.
  std::vector<std::string> knownKeys() {
    std::vector<std::string> keys;
    config().getSubtree("core").listKeysRecursive(keys, true);
    return keys;
  }
  const tbf::PSubsystemServices& core() const { return core_; }

  // The settings of a camera source on the device path.
  void cameraSource(const std::string& name = "0") {
    set("source.wheel-camera-name", name);
    set("source.is-device", true);
    set("source.is-realtime", true);
  }

 private:
  tbf::PSubsystemServices core_;
};

// What a live consumer saw of one frame.
struct Seen {
  int frameNo = 0;
  uint32_t rowZero = 0;
  boost::posix_time::ptime captureTime;
};

// A consumer for frames delivered on stream threads: records every frame (number, the camera's
// row-0 number, capture time), gives the lock-step camera its release (before `during` and the
// delay run; at `lastFrame` it opens the camera's gate for good, for frames no consumer will be
// handed), answers scripted statuses by frame number and can take its time.
class LiveConsumer : public VideoConsumer {
 public:
  explicit LiveConsumer(std::shared_ptr<camera_sim::SimCamera> camera = nullptr) : camera_(std::move(camera)) {}

  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    Seen seen;
    if (frame) {
      seen.frameNo = frame->getFrameNo();
      seen.rowZero = tro_test::rowZeroIndex(*frame);
      seen.captureTime = frame->getCaptureTime();
    }
    int answer = videosources::kOk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopped_ > 0) outOfRun_ = true;
      seen_.push_back(seen);
      const auto found = answers.find(seen.frameNo);
      if (found != answers.end()) answer = found->second;
    }
    changed_.notify_all();
    if (camera_) camera_->releaseFrame(seen.frameNo == lastFrame ? kOpenGate : 1);
    if (during) during(source, seen.frameNo);
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return answer;
  }
  void streamStarted() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++started_;
  }
  void streamStopped() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++stopped_;
  }

  std::vector<Seen> seen() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const Seen& s : seen()) out.push_back(s.frameNo);
    return out;
  }
  int started() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return started_;
  }
  int stopped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // A frame delivered after streamStopped.
  bool deliveredAfterStop() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return outOfRun_;
  }
  bool waitForFrames(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
  }

  static constexpr int kOpenGate = 1 << 24;
  std::map<int, int> answers;  // frame number -> status
  std::function<void(IVideoSource* source, int frameNo)> during;
  std::chrono::milliseconds delay{0};
  int lastFrame = -1;

 private:
  std::shared_ptr<camera_sim::SimCamera> camera_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  int started_ = 0;
  int stopped_ = 0;
  bool outOfRun_ = false;
};

// Stops `source` from a thread of its own once every consumer has been handed the camera's frame
// `last` (by its row-0 number), in a pause of the camera after it; the wait's limit, a minute,
// only ends a hang.
class StopAfterFrame {
 public:
  StopAfterFrame(IVideoSource* source, const std::vector<std::unique_ptr<LiveConsumer>>& consumers, uint64_t last)
      : thread_([source, &consumers, last] {
          const auto allHadIt = [&] {
            for (const auto& consumer : consumers) {
              const auto seen = consumer->seen();
              if (seen.empty() || seen.back().rowZero < last) return false;
            }
            return true;
          };
          const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
          while (!allHadIt() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          source->stop();
        }) {}
  ~StopAfterFrame() { join(); }
  StopAfterFrame(const StopAfterFrame&) = delete;
  StopAfterFrame& operator=(const StopAfterFrame&) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// The lines a dump function writes.
template <class Dump>
std::vector<std::string> dumpLines(Dump&& dump) {
  char* text = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&text, &size);
  dump(file);
  std::fclose(file);
  std::vector<std::string> lines;
  std::string all(text, size);
  std::free(text);
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\n', start);
    lines.push_back(all.substr(start, end - start));
    start = end == std::string::npos ? all.size() : end + 1;
  }
  return lines;
}

}  // namespace vs_test
