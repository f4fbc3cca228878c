#include "camera-sim/lane-sources/lane-sources.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include <json/reader.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "videosources/video-reader.h"

namespace camera_sim {

namespace {

void copyRows(const DizImg& from, DizImg& to) {
  for (int y = 0; y < to.height; ++y)
    std::memcpy(to.data + static_cast<ptrdiff_t>(y) * to.stride, from.data + static_cast<ptrdiff_t>(y) * from.stride,
                static_cast<size_t>(to.width));
}

lane_scene::Scenario scenarioOf(const CameraConfig& config) {
  lane_scene::Scenario scenario;
  if (config.source.path.empty()) {
    scenario.width = config.width;
    scenario.height = config.height;
    return scenario;
  }
  std::ifstream in(config.source.path);
  Json::Value document;
  std::string errors;
  Json::CharReaderBuilder builder;
  if (!in || !Json::parseFromStream(builder, in, &document, &errors))
    throw std::invalid_argument("scenario " + config.source.path + " cannot be read " + errors);
  try {
    return lane_scene::readScenario(document);
  } catch (const lane_scene::ScenarioError& error) {
    throw std::invalid_argument("scenario " + config.source.path + ": " + error.what());
  }
}

class SceneSource : public FrameSource {
 public:
  explicit SceneSource(const CameraConfig& config) : world_(scenarioOf(config)), renderer_(world_) {
    const lane_scene::Scenario& scenario = world_.scenario();
    if (scenario.width != config.width || scenario.height != config.height)
      throw std::invalid_argument("scenario " + config.source.path + " is not of the camera's size");
    if (renderer_.status() != NO_ERRORS || NewDizImagePrototype(grey_.get(), scenario.width, scenario.height, 1, TYP_UINT8) != NO_ERRORS)
      throw std::invalid_argument("scenario " + config.source.path + " cannot be drawn");
  }
  void draw(uint64_t frameNo, DizImg& out) override {
    const int frames = world_.scenario().frames;
    const int index = static_cast<int>((frameNo - 1) % static_cast<uint64_t>(frames));
    if (renderer_.renderGrey(index, grey_.get()) == NO_ERRORS) copyRows(*grey_.get(), out);
  }
  int64_t shownIndex(uint64_t frameNo) const override {
    return static_cast<int64_t>((frameNo - 1) % static_cast<uint64_t>(world_.scenario().frames));
  }

 private:
  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
  Scoped_DizImg grey_;
};

class MovieSource : public FrameSource {
 public:
  // The reader is owned from the start: a movie that is refused throws from here, where no
  // destructor of ours would run.
  explicit MovieSource(const CameraConfig& config)
      : path_(config.source.path),
        once_(config.source.once),
        fps_(config.fps),
        reader_(createVideoReader(VideoReader::TYPE_FFMPEG, false), &deleteVideoReader) {
    if (reader_ == nullptr || !reader_->open(path_.c_str()))
      throw std::invalid_argument("movie " + path_ + " cannot be opened");
    if (reader_->getWidth() != config.width || reader_->getHeight() != config.height)
      throw std::invalid_argument("movie " + path_ + " is not of the camera's size");
    if (once_) keepHeldFrame(config.source.holdFrame);
  }

  void draw(uint64_t frameNo, DizImg& out) override { drawAt(frameNo, 0, out); }

  void drawAt(uint64_t, int64_t captureNs, DizImg& out) override {
    if (once_)
      playOnce(captureNs, out);
    else
      playLooped(out);
  }

  int64_t shownIndex(uint64_t) const override { return shown_; }

 private:
  // Frames in the movie's order; at its end it starts again (a frame that cannot be read keeps
  // the picture before it).
  void playLooped(DizImg& out) {
    const DizImg* frame = reader_->readNextGreyFrame();
    if (frame == nullptr && reader_->seek(0)) {
      frame = reader_->readNextGreyFrame();
      next_ = 0;
    }
    if (frame == nullptr) return;
    shown_ = next_++;
    copyRows(*frame, out);
  }

  // The road goes on while the camera misses frames (a slow client, dropped frames, an unplugged
  // camera): the movie frame is the one of the capture time, the frames in between are passed over.
  void playOnce(int64_t captureNs, DizImg& out) {
    if (!started_) {
      started_ = true;
      firstNs_ = captureNs;
    }
    const auto wanted = static_cast<int64_t>(std::llround(static_cast<double>(captureNs - firstNs_) * fps_ * 1e-9));
    while (!ended_ && next_ <= wanted) {
      const DizImg* frame = reader_->readNextGreyFrame();
      if (frame == nullptr) {
        ended_ = true;
        break;
      }
      if (next_++ == wanted) {
        copyRows(*frame, out);
        shown_ = wanted;
        return;
      }
    }
    // Past the movie's end: the empty road. Otherwise the capture fell on the frame shown last (a
    // camera faster than the movie), which `out` still holds.
    if (ended_) {
      copyRows(*held_.get(), out);
      shown_ = -1;
    }
  }

  // The frame held after the movie, read before the first capture so that the end costs nothing.
  void keepHeldFrame(int64_t index) {
    const DizImg* frame = nullptr;
    for (int64_t k = 0; k <= index; ++k)
      if ((frame = reader_->readNextGreyFrame()) == nullptr)
        throw std::invalid_argument("movie " + path_ + " has no frame " + std::to_string(index) + " to hold");
    if (NewDizImagePrototype(held_.get(), frame->width, frame->height, 1, TYP_UINT8) != NO_ERRORS)
      throw std::invalid_argument("movie " + path_ + " cannot be read");
    copyRows(*frame, *held_.get());
    if (!reader_->seek(0)) throw std::invalid_argument("movie " + path_ + " cannot be read from its start again");
  }

  std::string path_;
  bool once_;
  double fps_;
  std::unique_ptr<VideoReader, void (*)(VideoReader*)> reader_;
  Scoped_DizImg held_;
  bool started_ = false;
  bool ended_ = false;
  int64_t firstNs_ = 0;
  int64_t next_ = 0;    // the index of the next frame the reader gives
  int64_t shown_ = -1;  // the index of the last frame drawn
};

}  // namespace

std::unique_ptr<FrameSource> makeSceneSource(const CameraConfig& config) { return std::make_unique<SceneSource>(config); }
std::unique_ptr<FrameSource> makeMovieSource(const CameraConfig& config) { return std::make_unique<MovieSource>(config); }

void registerLaneSources() {
  registerSourceKind("scene", &makeSceneSource);
  registerSourceKind("movie", &makeMovieSource);
}

}  // namespace camera_sim
