// The recording harness: a lane movie played through a scripted first consumer (the pass events of
// the director and the recorder at the truth's enters and exits) and the frame buffer with one of the
// wheel-camera recorders chained, and the recordings it leaves read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelvpsubsystems/frame-buffer-impl.h"
#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/videorecorder.h"
#include "test-support/recording-movie.h"
#include "test-support/video-files.h"
#include "vstream/test/ovstream-frames.h"

namespace harness_test {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;

constexpr int kSeconds = 40;
constexpr int kBuffer = 40;
constexpr int kDelay = 40;
// Small enough that a pass of the continuous recording meets a file change.
constexpr int kMaxFrames = 500;

inline tro_test::RecordingMovie& movie() {
  static tro_test::RecordingMovie m(tro_test::recordingTraffic(kSeconds, 94), output_director_test::kStartTime);
  return m;
}

static_assert(tro_test::kMovieCodeBits == ovstream_test::kCodeBits && tro_test::kMovieCodeBlock == ovstream_test::kBlock);
using tro_test::stampCode;

enum class Kind { Continuous, PassTriggered, NoVideo };

struct HarnessCase {
  const char* name;
  Kind kind;
  bool onlyPasses;
};

// One recording: where each period's files start (their prefix) and which movie frames each holds.
struct Recording {
  std::string prefix;
  std::vector<int> frames;  // decoded codes; without video the frames the period saw
};

class HarnessRun {
 public:
  int init(const HarnessCase& c) {
    kind_ = c.kind;
    run_.own().set("record-only-passes", c.onlyPasses);
    run_.config().set("core.frame-buffer.max-frames", movie().frames());
    auto settings = run_.config().getSubtree("core.recorder");
    settings.set("buffer-size", kBuffer);
    settings.set("stop-delay", kDelay);
    settings.set("max-frames-per-file", kMaxFrames);
    if (run_.init() != 0) return -1;
    if (c.kind == Kind::Continuous) recorder_ = std::make_unique<tro::VideoRecorder>();
    if (c.kind == Kind::PassTriggered) recorder_ = std::make_unique<tro::BufferedVideoRecorder>();
    if (c.kind == Kind::NoVideo) recorder_ = std::make_unique<tro::EmptyVideoRecorder>();
    if (recorder_->init(run_.servicesFor("recorder", "recorder"), run_.shared(), 'u') != 0) return -2;
    buffer_.setChainedConsumer(recorder_.get());
    return buffer_.init(run_.servicesFor("frame-buffer", "frame-buffer"));
  }

  // The movie through the scripted first consumer and the frame buffer; the director's clock
  // keeps pace with the capture times.
  void play(const std::function<void(int)>& beforeFrame = {}) {
    buffer_.streamStarted();
    int seconds = 0;
    for (int k = 0; k < movie().frames(); ++k) {
      for (; seconds < k / 40; ++seconds) run_.clock().advanceSeconds(1);
      for (const auto& p : movie().passes()) {
        if (p.enter == k) {
          run_.director().processEnter();
          recorder_->processEnter();
        }
        if (p.exit == k) {
          run_.director().processExit();
          recorder_->processExit();
        }
      }
      if (beforeFrame) beforeFrame(k);
      const tbf::PFramePart frame = movie().frame(k, [k](DizImg& image) { stampCode(image, k); });
      ASSERT_TRUE(frame) << k;
      ASSERT_EQ(buffer_.pushFrame(nullptr, frame), 0) << k;
    }
    buffer_.streamStopped();
    recorder_->ensureFileClosed();
  }

  std::string out() { return outRoot_.empty() ? run_.scratch() + "/output_dir" : outRoot_; }
  // Periods and videos on `root` instead of the scratch directory.
  void placeOutput(const std::string& root) {
    outRoot_ = root;
    std::filesystem::create_directories(root + "/tro_pre_left");
    run_.own().set("prefix", root + "/output_dir/");
    run_.own().set("heavy-output-dir", root);
  }
  tro::FrameBufferImpl& buffer() { return buffer_; }
  DirectorRun& directorRun() { return run_; }

  // Every recording in time order.
  std::vector<Recording> recordings() {
    std::vector<Recording> all;
    if (kind_ == Kind::NoVideo) {
      for (const auto& log : filesEnding(out(), "_induction.log"))
        all.push_back({log.substr(0, log.size() - std::string("_induction.log").size()), {}});
      sortByName(all);
      return all;
    }
    const int width = movie().world().scenario().width, height = movie().world().scenario().height;
    for (const auto& video : filesEnding(out(), ".avi")) {
      Recording r{video.substr(0, video.size() - 5), {}};
      for (const auto& f : tro_test::decodeGrey(video, width, height)) r.frames.push_back(ovstream_test::readCode(f, width));
      all.push_back(r);
    }
    sortByName(all);
    return all;
  }

  // The movie frame a recording's relative number r stands for.
  int absolute(const Recording& r, int rel) const {
    if (kind_ == Kind::NoVideo) return rel;
    return r.frames.front() + rel + (kind_ == Kind::Continuous ? 1 : 0);
  }

 private:
  static void sortByName(std::vector<Recording>& all) {
    std::sort(all.begin(), all.end(), [](const Recording& a, const Recording& b) {
      return std::filesystem::path(a.prefix).filename() < std::filesystem::path(b.prefix).filename();
    });
  }

  Kind kind_ = Kind::Continuous;
  std::string outRoot_;
  DirectorRun run_;
  tro::FrameBufferImpl buffer_;
  std::unique_ptr<tro::IVideoRecorder> recorder_;
};

inline std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

// The codes of a video, decoded by ffmpeg.
inline std::vector<int> videoCodes(const std::string& file) {
  const int width = movie().world().scenario().width, height = movie().world().scenario().height;
  std::vector<int> codes;
  for (const auto& f : tro_test::decodeGrey(file, width, height)) codes.push_back(ovstream_test::readCode(f, width));
  return codes;
}

inline std::string caseName(const testing::TestParamInfo<HarnessCase>& info) { return info.param.name; }

}  // namespace harness_test
