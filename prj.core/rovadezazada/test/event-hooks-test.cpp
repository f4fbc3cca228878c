// The pipeline's own event handlers through a real offline source: each pass and vehicle event is
// written into the source's metadata with the frame number being processed, and the source stamps
// it onto the frames it delivers afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rovadezazada/test/road-rig.h"
#include "test-support/movies.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-reader-ffmpeg.h"

namespace event_hooks_test {

// Keeps the metadata of every frame it receives; on frame `actAt` it runs `act`.
class MetadataRecorder : public VideoConsumer {
 public:
  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    metadata[frame->getFrameNo()] = frame->getMetadata();
    if (frame->getFrameNo() == actAt && act) act();
    return 0;
  }
  void streamStarted() override {}
  void streamStopped() override {}

  std::map<int, Json::Value> metadata;
  int actAt = -1;
  std::function<void()> act;
};

struct MovieSize {
  int width = 0;
  int height = 0;
};

MovieSize sizeOf(const std::string& path) {
  VideoReaderFFMpeg reader(false);
  EXPECT_TRUE(reader.open(path.c_str()));
  const DizImg* frame = reader.readNextFrame();
  return frame ? MovieSize{frame->width, frame->height} : MovieSize{};
}

tro::Vehicle vehicleOfType(int type, const std::string& uuid) {
  tro::Vehicle v;
  v.type = type;
  v.uuid = uuid;
  return v;
}

// A pass from frame 10 to frame 20 of the standard movie, then, on frame 30, a result of two
// vehicles and one of none.
TEST(PipelineEventHooks, EventsReachTheSourcesMetadata) {
  const std::string movie = movie_test::moviePath("ffv1.mkv");
  const MovieSize size = sizeOf(movie);
  ASSERT_GT(size.width, 0);
  pass_stage_test::Road road({{"raw-frame-width", std::to_string(size.width)},
                              {"raw-frame-height", std::to_string(size.height)}});
  road.modules.passDetector->script = {{10, 1}, {20, 2}};
  road.modules.classification->nextVehicle.type = 2;
  road.tree.config().set("core.source.brightness-correction-enabled", "false");
  road.tree.config().set("core.source.wheel-camera-name", movie);
  OfflineVideoSourceProvider provider;
  ASSERT_EQ(provider.init(road.tree.root()->getForSubId("", "core")->getForSubId("offline-vsp", "source")), 0);
  MetadataRecorder recorder;
  recorder.actAt = 30;
  recorder.act = [&road] {
    road.pipeline->processVehicleResult({vehicleOfType(3, "first"), vehicleOfType(5, "second")});
    road.pipeline->processVehicleResult({});
  };
  IVideoSource& source = *provider.getVideoSource();
  ASSERT_EQ(source.addConsumer(road.pipeline.get()), 0);
  ASSERT_EQ(source.addConsumer(&recorder), 0);
  source.run();
  source.removeConsumer(&recorder);
  source.removeConsumer(road.pipeline.get());

  ASSERT_TRUE(recorder.metadata.count(31));
  // Before the enter nothing is written.
  EXPECT_FALSE(recorder.metadata[10].isMember("last_enter"));
  const Json::Value& afterEnter = recorder.metadata[11];
  EXPECT_EQ(afterEnter["last_enter"], Json::Value(10));
  EXPECT_EQ(afterEnter["last_v_enter"]["f"].asInt(), 10);
  const std::string uuid = afterEnter["last_v_enter"]["uuid"].asString();
  EXPECT_EQ(uuid.size(), 36U);
  EXPECT_FALSE(afterEnter.isMember("last_exit"));

  const Json::Value& afterExit = recorder.metadata[21];
  EXPECT_EQ(afterExit["last_enter"], Json::Value(10));
  EXPECT_EQ(afterExit["last_exit"], Json::Value(20));
  EXPECT_EQ(afterExit["last_v_exit"]["f"].asInt(), 20);
  EXPECT_EQ(afterExit["last_v_exit"]["uuid"].asString(), uuid);
  EXPECT_EQ(afterExit["last_v_result"]["f"].asInt(), 20);
  EXPECT_EQ(afterExit["last_v_result"]["uuid"].asString(), uuid);
  EXPECT_EQ(afterExit["last_v_result"]["type"].asInt(), 2);
  EXPECT_EQ(recorder.metadata[30]["last_v_result"], afterExit["last_v_result"]);

  // Two vehicles: the second stays, with the frame being processed; an empty list changes nothing.
  const Json::Value& afterTwo = recorder.metadata[31];
  EXPECT_EQ(afterTwo["last_v_result"]["uuid"].asString(), "second");
  EXPECT_EQ(afterTwo["last_v_result"]["type"].asInt(), 5);
  EXPECT_EQ(afterTwo["last_v_result"]["f"].asInt(), 30);
}

}  // namespace event_hooks_test
