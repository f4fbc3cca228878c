// The recording harness: a lane movie played through a scripted first consumer (the pass events of
// the director and the recorder at the truth's enters and exits) and the frame buffer with one of the
// wheel-camera recorders chained, and the recordings it leaves read back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
#include "test-support/run-program.h"
#include "vstream/test/ovstream-frames.h"

namespace harness_test {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;

constexpr int kBuffer = 40;
constexpr int kDelay = 40;
// Small enough that a pass of the continuous recording meets a file change.
constexpr int kMaxFrames = 500;

// The default suite's movie: 40 s at a quarter of the camera's size.
inline tro_test::RecordingMovie& movie() {
  static tro_test::RecordingMovie m(tro_test::recordingTraffic(40, 94), output_director_test::kStartTime);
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

// Every recorder, with "record-only-passes" off and on.
inline constexpr HarnessCase kHarnessCases[] = {
    {"Continuous", Kind::Continuous, false},       {"ContinuousOnlyPasses", Kind::Continuous, true},
    {"PassTriggered", Kind::PassTriggered, false}, {"PassTriggeredOnlyPasses", Kind::PassTriggered, true},
    {"NoVideo", Kind::NoVideo, false},             {"NoVideoOnlyPasses", Kind::NoVideo, true},
};

inline std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int n = from; n <= to; ++n) out.push_back(n);
  return out;
}

// The codes of a video, decoded by ffmpeg; only the rows of the code leave it, which keeps reading
// minutes of camera-size video cheap.
inline std::vector<int> videoCodes(const std::string& file) {
  constexpr int width = ovstream_test::kCodeBits * ovstream_test::kBlock, height = ovstream_test::kBlock;
  const std::string crop = "crop=" + std::to_string(width) + ":" + std::to_string(height) + ":0:0";
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"ffmpeg", "-v", "error", "-threads", "1", "-i", file, "-vf", crop, "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  std::vector<int> codes;
  const std::size_t size = std::size_t{width} * height;
  for (std::size_t at = 0; at + size <= run.out.size(); at += size)
    codes.push_back(ovstream_test::readCode(std::vector<std::uint8_t>(run.out.begin() + static_cast<std::ptrdiff_t>(at),
                                                                     run.out.begin() + static_cast<std::ptrdiff_t>(at + size)),
                                            width));
  return codes;
}

// One recording: where each period's files start (their prefix) and which movie frames each holds.
struct Recording {
  std::string prefix;
  std::vector<int> frames;  // decoded codes; without video the frames the period saw
};

class HarnessRun {
 public:
  explicit HarnessRun(tro_test::RecordingMovie& m = movie()) : movie_(m) {}

  int init(const HarnessCase& c) {
    kind_ = c.kind;
    run_.own().set("record-only-passes", c.onlyPasses);
    run_.config().set("core.frame-buffer.max-frames", movie_.frames());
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
  void play(const std::function<void(int)>& beforeFrame = {}) { playTogether({this}, beforeFrame); }

  // Several runs of one movie side by side, each frame rendered once and handed to every run.
  static void playTogether(const std::vector<HarnessRun*>& runs, const std::function<void(int)>& beforeFrame = {}) {
    ASSERT_FALSE(runs.empty());
    tro_test::RecordingMovie& m = runs.front()->movie_;
    for (HarnessRun* r : runs) {
      ASSERT_EQ(&r->movie_, &m);
      r->buffer_.streamStarted();
    }
    int seconds = 0;
    for (int k = 0; k < m.frames(); ++k) {
      for (; seconds < k / 40; ++seconds)
        for (HarnessRun* r : runs) r->run_.clock().advanceSeconds(1);
      for (const auto& p : m.passes()) {
        for (HarnessRun* r : runs) {
          if (p.enter == k) {
            r->run_.director().processEnter();
            r->recorder_->processEnter();
          }
          if (p.exit == k) {
            r->run_.director().processExit();
            r->recorder_->processExit();
          }
        }
      }
      if (beforeFrame) beforeFrame(k);
      const tbf::PFramePart frame = m.frame(k, [k](DizImg& image) { stampCode(image, k); });
      ASSERT_TRUE(frame) << k;
      for (HarnessRun* r : runs) ASSERT_EQ(r->buffer_.pushFrame(nullptr, frame), 0) << k;
    }
    for (HarnessRun* r : runs) {
      r->buffer_.streamStopped();
      r->recorder_->ensureFileClosed();
    }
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
  tro_test::RecordingMovie& played() { return movie_; }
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
    for (const auto& video : filesEnding(out(), ".avi"))
      all.push_back({video.substr(0, video.size() - 5), videoCodes(video)});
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

  tro_test::RecordingMovie& movie_;
  Kind kind_ = Kind::Continuous;
  std::string outRoot_;
  DirectorRun run_;
  tro::FrameBufferImpl buffer_;
  std::unique_ptr<tro::IVideoRecorder> recorder_;
};

inline std::string caseName(const testing::TestParamInfo<HarnessCase>& info) { return info.param.name; }

// The checks of a clean run over a whole movie: the frame buffer holds every frame, no ".part" is
// left, the videos hold exactly the frames the rules select, the loop and sensor logs replay the
// truth at every recorded frame, and every vehicle log lists each pass once with its result, at
// frame numbers that place its enter and exit in that period's recording.
void expectFilesExplainEveryPass(HarnessRun& run, const HarnessCase& c);

}  // namespace harness_test
