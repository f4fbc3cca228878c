// What the device-driver tests share: a scripted device (a ddBase whose connect answer, frame
// prototype, stream kind and frames the test chooses), numbered frames, and a callback that
// records what each delivery was handed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dd/dd-base.h"
#include "dd/dd-stream.h"
#include "dd/dd.h"

namespace dd_test {

// An allocated image that frees itself.
class OwnedImage {
 public:
  OwnedImage(int width, int height, int channels = 1, int type = TYP_UINT8) {
    EXPECT_EQ(NewDizImagePrototype(&image_, width, height, channels, type), NO_ERRORS);
  }
  ~OwnedImage() { FreeDizImage(&image_); }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  DizImg* get() { return &image_; }
  const DizImg* get() const { return &image_; }

 private:
  DizImg image_{};
};

// Frames of 8-bit images that carry their index in the first four bytes of every row (the rest
// of a row repeats its low byte), so a delivery shows which frame it holds and whether all its
// rows come from one frame.
inline void WriteIndex(DizImg* image, uint32_t index) {
  for (int y = 0; y < image->height; ++y) {
    uint8_t* row = image->data + static_cast<ptrdiff_t>(y) * image->stride;
    std::memcpy(row, &index, sizeof index);
    std::memset(row + sizeof index, static_cast<int>(index & 0xff), static_cast<size_t>(image->width) - sizeof index);
  }
}

inline uint32_t IndexOf(const DizImg* image) {
  uint32_t index = 0;
  std::memcpy(&index, image->data, sizeof index);
  return index;
}

// Whether every row of the image holds the index of the first.
inline bool RowsAgree(const DizImg* image) {
  const size_t rowBytes = static_cast<size_t>(image->width);
  for (int y = 1; y < image->height; ++y)
    if (std::memcmp(image->data, image->data + static_cast<ptrdiff_t>(y) * image->stride, rowBytes) != 0) return false;
  return true;
}

struct DeviceScript {
  int width = 32;
  int height = 8;
  int channels = 1;
  int type = TYP_UINT8;
  std::optional<int> connectAnswer;  // answered instead of the base connect
  std::optional<int> pauseAnswer;    // answered instead of the base pause
  std::optional<int> capabilitiesAnswer;  // answered instead of the prototype
  bool realtime = false;             // opens camera-like streams with callback threads
  ddStreamRealtime::Timing timing{};
};

// A device that takes frames numbered 1, 2, 3, ... (one per ddWaitForNextFrame); `nextFrameOther`
// makes the next frame an image of another size, which no stream can copy.
class ScriptedDevice : public ddBase {
 public:
  explicit ScriptedDevice(DeviceScript deviceScript = {})
      : ddBase(DD_NULL_DEVICE), script(deviceScript), frame(script.width, script.height, script.channels, script.type),
        other(script.width + 1, script.height, script.channels, script.type) {}

  int connect(const char* text) override { return script.connectAnswer ? *script.connectAnswer : ddBase::connect(text); }
  int pause() override { return script.pauseAnswer ? *script.pauseAnswer : ddBase::pause(); }
  int getCapabilities(ddCapabilities* capabilities) override {
    if (capabilities == nullptr) return DD_BAD_ARGUMENT;
    if (!connected) return DD_INTERNAL_ERROR;
    if (script.capabilitiesAnswer) return *script.capabilitiesAnswer;
    *capabilities = DizImg{script.width, script.height, 0, script.channels, script.type, 0, nullptr, nullptr};
    return DD_OK;
  }
  int openStream(void** stream) override {
    if (!script.realtime) return ddBase::openStream(stream);
    if (stream == nullptr || *stream != nullptr) return DD_BAD_ARGUMENT;
    return addStream(stream, std::make_unique<ddStreamRealtime>(this, script.timing));
  }
  int waitForNextFrame() override {
    ++index;
    if (nextFrameOther) {
      nextFrameOther = false;
      frameHeader = *other.get();
    } else {
      if (script.type == TYP_UINT8 && script.channels == 1) WriteIndex(frame.get(), index);
      frameHeader = *frame.get();
    }
    return ddBase::waitForNextFrame();
  }

  using ddBase::abort;
  DeviceScript script;
  OwnedImage frame;
  OwnedImage other;
  uint32_t index = 0;
  bool nextFrameOther = false;
};

// A connected scripted device behind a handle, disconnected at the end of the scope.
class DeviceHandle {
 public:
  explicit DeviceHandle(DeviceScript script = {}, const char* text = "scripted-7") {
    auto device = std::make_unique<ScriptedDevice>(script);
    device_ = device.get();
    connectAnswer_ = dd::connectDevice(&handle_, std::move(device), text);
  }
  ~DeviceHandle() {
    if (handle_ != nullptr) ddDisconnect(&handle_);
  }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  ddHandle get() const { return handle_; }
  ddHandle* address() { return &handle_; }
  ScriptedDevice& device() { return *device_; }
  int connectAnswer() const { return connectAnswer_; }

  // A new stream with buffers of its own.
  ddStreamHandle openStreamWithBuffers() {
    ddStreamHandle stream = nullptr;
    EXPECT_EQ(ddOpenStream(&stream, handle_), DD_OK);
    EXPECT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_OK);
    return stream;
  }

 private:
  ddHandle handle_ = nullptr;
  ScriptedDevice* device_ = nullptr;
  int connectAnswer_ = 0;
};

// What one callback was handed and saw.
struct Delivery {
  const uint8_t* pixels = nullptr;
  uint32_t index = 0;
  bool rowsAgree = false;
  ddStreamState state{};  // read from inside the callback
};

// The user data of a recording callback: every delivery in order; `during` runs inside the
// callback after the delivery is recorded (it may block, throw or call back into the stream).
class Recorder {
 public:
  static int Callback(const DizImg* frame, ddStreamHandle stream, void* user) {
    return static_cast<Recorder*>(user)->record(frame, stream);
  }

  // Waits until `count` deliveries were recorded; false after `timeout`.
  bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return deliveries_.size() >= count; });
  }
  // Waits until the frame of `index` was delivered; false after `timeout`.
  bool waitForIndex(uint32_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return !deliveries_.empty() && deliveries_.back().index >= index; });
  }
  std::vector<Delivery> deliveries() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
  }

  std::function<void(const DizImg* frame, ddStreamHandle stream)> during;

 private:
  int record(const DizImg* frame, ddStreamHandle stream) {
    Delivery delivery;
    delivery.pixels = frame->data;
    delivery.index = IndexOf(frame);
    delivery.rowsAgree = RowsAgree(frame);
    EXPECT_EQ(ddGetStreamState(stream, &delivery.state), DD_OK);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      deliveries_.push_back(delivery);
    }
    changed_.notify_all();
    if (during) during(frame, stream);
    return 0;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Delivery> deliveries_;
};

inline ddStreamState StateOf(ddStreamHandle stream) {
  ddStreamState state{};
  EXPECT_EQ(ddGetStreamState(stream, &state), DD_OK);
  return state;
}

// A device of the flat table connected with `text`, with one stream of its own buffers whose
// callback is `callback` with `user`, running; disconnected at the end of the scope. When the
// connect fails, nothing else is done and the handle keeps the device for the disconnect.
class PlayingDevice {
 public:
  PlayingDevice(ddType type, const char* text, ddStreamCallback callback, void* user)
      : connectAnswer_(ddConnect(&handle_, type, text)) {
    if (connectAnswer_ != DD_OK) return;
    EXPECT_EQ(ddOpenStream(&stream_, handle_), DD_OK);
    EXPECT_EQ(ddSetStreamBuffers(stream_, nullptr, nullptr), DD_OK);
    EXPECT_EQ(ddSetStreamCallback(stream_, callback, user), DD_OK);
    EXPECT_EQ(ddRun(handle_), DD_OK);
  }
  ~PlayingDevice() {
    if (handle_ != nullptr) {
      EXPECT_EQ(ddDisconnect(&handle_), DD_OK);
    }
  }
  PlayingDevice(const PlayingDevice&) = delete;
  PlayingDevice& operator=(const PlayingDevice&) = delete;

  int connectAnswer() const { return connectAnswer_; }
  ddHandle handle() const { return handle_; }
  int wait() { return ddWaitForNextFrame(handle_); }
  // Waits until a wait fails (at most `limit` waits); its answer.
  int playToEnd(int limit = 1000) {
    int answer = DD_OK;
    for (int k = 0; k < limit && answer == DD_OK; ++k) answer = wait();
    return answer;
  }
  // The running state the stream was told last.
  ddRunningState runningState() const { return StateOf(stream_).runningState; }

 private:
  ddHandle handle_ = nullptr;
  ddStreamHandle stream_ = nullptr;
  int connectAnswer_;
};

// A gate a callback waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Opens a gate when the scope ends, so that a test that stops early does not leave a callback
// waiting at it while its stream is deleted.
class OpenAtScopeEnd {
 public:
  explicit OpenAtScopeEnd(Gate& gate) : gate_(gate) {}
  ~OpenAtScopeEnd() { gate_.open(); }
  OpenAtScopeEnd(const OpenAtScopeEnd&) = delete;
  OpenAtScopeEnd& operator=(const OpenAtScopeEnd&) = delete;

 private:
  Gate& gate_;
};

}  // namespace dd_test
