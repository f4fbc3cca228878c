#include "camera-sim/lane-sources/lane-sources.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <json/reader.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/frame-filters.h"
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
      : reader_(createVideoReader(VideoReader::TYPE_FFMPEG, false), &deleteVideoReader) {
    if (reader_ == nullptr || !reader_->open(config.source.path.c_str()))
      throw std::invalid_argument("movie " + config.source.path + " cannot be opened");
    if (reader_->getWidth() != config.width || reader_->getHeight() != config.height)
      throw std::invalid_argument("movie " + config.source.path + " is not of the camera's size");
  }

  // Frames in the movie's order; at its end it starts again (a frame that cannot be read keeps
  // the picture before it).
  void draw(uint64_t, DizImg& out) override {
    const DizImg* frame = reader_->readNextFrame();
    if (frame == nullptr && reader_->seek(0)) frame = reader_->readNextFrame();
    if (frame == nullptr || grey_.pushFrame(frame) != NO_ERRORS) return;
    copyRows(*grey_.getValue(), out);
  }

 private:
  std::unique_ptr<VideoReader, void (*)(VideoReader*)> reader_;
  ruvo::ImgRGB2Grey grey_;
};

}  // namespace

std::unique_ptr<FrameSource> makeSceneSource(const CameraConfig& config) { return std::make_unique<SceneSource>(config); }
std::unique_ptr<FrameSource> makeMovieSource(const CameraConfig& config) { return std::make_unique<MovieSource>(config); }

void registerLaneSources() {
  registerSourceKind("scene", &makeSceneSource);
  registerSourceKind("movie", &makeMovieSource);
}

}  // namespace camera_sim
