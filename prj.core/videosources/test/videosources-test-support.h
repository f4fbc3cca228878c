// What the video-source tests share: an owned 8-bit test image, a consumer that records what it
// is given and answers scripted statuses, and a source that delivers frames on the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg.h"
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
