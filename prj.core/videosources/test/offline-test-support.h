// What the offline provider's tests share: the provider's settings in a property tree with its
// services (as the video source provider hands them over), the one-channel form of every frame of
// a standard movie (to tell which movie frame a delivery holds), and a consumer that records the
// number and the movie frame of every delivery and may stop the run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "test-support/movies.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/image.h"
#include "test-support/settings-tree.h"
#include "test-support/temp-dir.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-consumer.h"
#include "videosources/video-reader-ffmpeg.h"
#include "videosources/video-source-status.h"

namespace offline_test {

// A settings tree whose "core.source" subtree is the provider's configuration; services() are the
// services of sub-id "offline-vsp" at configuration path "source" below the core's.
class ProviderSettings : public tro_test::SettingsTree {
 public:
  ProviderSettings() { set("brightness-correction-enabled", "false"); }
  // The movie of the standard set, by name.
  ProviderSettings& movie(const std::string& name) { return set("wheel-camera-name", movie_test::moviePath(name)); }
  ProviderSettings& set(const std::string& key, const std::string& value) {
    config().set("core.source." + key, value);
    return *this;
  }
  ProviderSettings& unset(const std::string& key) {
    config().setRecord("core.source." + key, mxprops::PTree::Record{});
    return *this;
  }
  tbf::PSubsystemServices services() const { return SettingsTree::services("offline-vsp", "source"); }
};

// The one-channel frames of a movie, read in order, each mapped to its frame number.
class GreyFrames {
 public:
  static const GreyFrames& of(const std::string& name) {
    static std::map<std::string, std::unique_ptr<GreyFrames>> cache;
    auto& entry = cache[name];
    if (!entry) entry.reset(new GreyFrames(movie_test::moviePath(name)));
    return *entry;
  }
  // The movie frame whose pixels these are; -1 for none.
  int find(const std::vector<uint8_t>& pixels) const {
    const auto it = index_.find(pixels);
    return it == index_.end() ? -1 : it->second;
  }
  int count() const { return static_cast<int>(index_.size()); }

 private:
  explicit GreyFrames(const std::string& path) {
    VideoReaderFFMpeg reader(false);
    EXPECT_TRUE(reader.open(path.c_str()));
    ruvo::ImgRGB2Grey grey;
    for (int k = 0; const DizImg* frame = reader.readNextFrame(); ++k) {
      EXPECT_EQ(grey.pushFrame(frame), 0);
      // Two equal frames would make the content ambiguous.
      EXPECT_TRUE(index_.emplace(tro_test::SnapshotOf(*grey.getValue()), k).second) << path << " frame " << k;
    }
  }
  std::map<std::vector<uint8_t>, int> index_;
};

// A standard movie read with or without the brightness correction, as the grey road is checked:
// both grey containers plain, a grey movie corrected, colour movies plain and corrected.
struct GreyReadCase {
  const char* movie;
  bool brightnessCorrection;
};

inline const GreyReadCase kGreyReadCases[] = {
    {"ffv1.avi", false}, {"ffv1.mkv", false}, {"ffv1.avi", true}, {"mpeg4.avi", false}, {"mjpeg.avi", true}};

inline std::string greyReadCaseName(const testing::TestParamInfo<GreyReadCase>& p) {
  return movie_test::movieTestName({p.param.movie, p.index}) + (p.param.brightnessCorrection ? "_corrected" : "");
}

// One delivery: its number and the movie frame it holds.
struct Delivered {
  int frameNo;
  int movieFrame;
  bool operator==(const Delivered&) const = default;
};

inline void PrintTo(const Delivered& d, std::ostream* os) { *os << d.frameNo << ":" << d.movieFrame; }

// The deliveries numbered first .. first + count - 1 holding the movie frames from `movieFirst` on.
inline std::vector<Delivered> run(int first, int count, int movieFirst) {
  std::vector<Delivered> out;
  for (int i = 0; i < count; ++i) out.push_back({first + i, movieFirst + i});
  return out;
}

inline std::vector<Delivered> operator+(std::vector<Delivered> a, const std::vector<Delivered>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Records every delivery of a movie's frames; `answer` gives the status for the n-th delivery
// (from 0) and may stop the source.
class MovieConsumer : public VideoConsumer {
 public:
  explicit MovieConsumer(const std::string& movie = "mpeg4.avi") : frames_(GreyFrames::of(movie)) {}

  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    const int n = static_cast<int>(delivered.size());
    delivered.push_back({frame->getFrameNo(), frames_.find(tro_test::SnapshotOf(*static_cast<const DizImg*>(*frame)))});
    return answer ? answer(n, source) : videosources::kOk;
  }
  void streamStarted() override { ++started; }
  void streamStopped() override { ++stopped; }

  std::function<int(int n, IVideoSource* source)> answer;
  std::vector<Delivered> delivered;
  int started = 0;
  int stopped = 0;

 private:
  const GreyFrames& frames_;
};

// An answer that stops the source at the delivery of number `n` (from 0).
inline std::function<int(int, IVideoSource*)> stopAt(int n) {
  return [n](int k, IVideoSource* source) {
    if (k == n) source->stop();
    return videosources::kOk;
  };
}

// Runs a test body in a fresh working directory (the frame timing file is written there).
class InScratchDirectory {
 public:
  InScratchDirectory() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }
  ~InScratchDirectory() { std::filesystem::current_path(previous_); }
  InScratchDirectory(const InScratchDirectory&) = delete;
  InScratchDirectory& operator=(const InScratchDirectory&) = delete;
  const tro_test::TempDir& dir() const { return dir_; }

 private:
  tro_test::TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace offline_test
