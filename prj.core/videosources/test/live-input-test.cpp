// The live input end to end over the simulated camera: provider, device video source, the frame
// buffer and further consumers, through a camera unplug and replug (lock-step: every consumer
// sees every frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "qelvpsubsystems/frame-buffer-impl.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "videosources/test/videosources-test-support.h"
#include "videosources/video-source-provider.h"

namespace {

using vs_test::LiveConsumer;

// The frame buffer as the core attaches it, giving the lock-step camera its release per frame, and
// noting whether the buffer was empty once the stream had started.
class BufferAttachment : public VideoConsumer {
 public:
  BufferAttachment(tro::FrameBufferImpl& buffer, std::shared_ptr<camera_sim::SimCamera> camera)
      : buffer_(buffer), camera_(std::move(camera)) {}
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    const int answer = buffer_.pushFrame(source, frame);
    camera_->releaseFrame();
    return answer;
  }
  void streamStarted() override {
    buffer_.streamStarted();
    emptyAtStart = buffer_.getRecentFrame() == nullptr;
  }
  void streamStopped() override { buffer_.streamStopped(); }

  bool emptyAtStart = false;

 private:
  tro::FrameBufferImpl& buffer_;
  std::shared_ptr<camera_sim::SimCamera> camera_;
};

// One turn-on: a provider, the buffer and three consumers attached, a run, everything detached.
struct TurnOn {
  int init = 0;
  int run = 0;
  std::vector<std::vector<vs_test::Seen>> seen;  // per consumer
  bool bufferEmptyAtStart = false;
};

TurnOn RunOnce(vs_test::CoreTree& tree, tro::FrameBufferImpl& buffer, const std::shared_ptr<camera_sim::SimCamera>& camera,
               int stopAt) {
  TurnOn result;
  VideoSourceProvider provider;
  result.init = provider.init(tree.core());
  if (result.init != 0) return result;
  IVideoSource* source = provider.getVideoSource();
  BufferAttachment attached(buffer, camera);
  std::vector<std::unique_ptr<LiveConsumer>> consumers;
  for (int i = 0; i < 3; ++i) {
    // Every frame released one by one, also after the stop: no frame is skipped in any stream.
    consumers.push_back(std::make_unique<LiveConsumer>(camera));
  }
  consumers[1]->during = [stopAt](IVideoSource* s, int frameNo) {
    if (frameNo == stopAt) s->stop();
  };
  EXPECT_EQ(source->addConsumer(&attached), 0);
  for (const auto& consumer : consumers) EXPECT_EQ(source->addConsumer(consumer.get()), 0);
  result.run = source->run();
  result.bufferEmptyAtStart = attached.emptyAtStart;
  for (const auto& consumer : consumers) {
    result.seen.push_back(consumer->seen());
    EXPECT_EQ(source->removeConsumer(consumer.get()), 0);
  }
  EXPECT_EQ(source->removeConsumer(&attached), 0);
  return result;
}

// Numbers strictly rise in each consumer, and a number stands for one camera frame in all of them.
void ExpectOneNumberingAcrossConsumers(const TurnOn& turnOn) {
  std::map<int, uint32_t> cameraFrameOf;
  for (const auto& seen : turnOn.seen) {
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].frameNo, seen[i - 1].frameNo);
    for (const auto& s : seen) {
      const auto [it, inserted] = cameraFrameOf.emplace(s.frameNo, s.rowZero);
      EXPECT_EQ(it->second, s.rowZero) << "frame " << s.frameNo;
    }
  }
}

TEST(LiveInput, ACameraUnpluggedAndReplugged) {
  tro_test::TempDir directory;
  tro_test::ScopedWorkingDirectory inside(directory.path());
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1, "LIVE-01");
  config.clock.releasesPerFrame = 4;
  config.faults.unplugs.push_back({camera_sim::Trigger{200, std::nullopt}, std::nullopt});
  const auto camera = camera_sim::installCameras({config}).front();
  vs_test::CoreTree tree;
  tree.cameraSource("0");
  tree.set("frame-buffer.max-frames", 50);
  tro::FrameBufferImpl buffer;
  ASSERT_EQ(buffer.init(tree.core()->getForSubId("frame-buffer", "frame-buffer")), 0);

  // First turn-on: the camera is lost at its frame 200; the run ends with the wait's code.
  const TurnOn first = RunOnce(tree, buffer, camera, -1);
  ASSERT_EQ(first.init, 0);
  EXPECT_EQ(first.run, DD_UNEXPECTED_ERROR);
  EXPECT_TRUE(first.bufferEmptyAtStart);
  for (const auto& seen : first.seen) {
    ASSERT_EQ(seen.size(), 199u);
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].frameNo, static_cast<int>(i) + 1);
      EXPECT_EQ(seen[i].rowZero, i + 1);
    }
  }
  ExpectOneNumberingAcrossConsumers(first);
  EXPECT_EQ(tro_test::rowZeroIndex(*buffer.findFrame(199)), 199u);
  EXPECT_EQ(buffer.findFrame(149), nullptr);
  const auto trace = tro_test::readLines(directory.file("_ueye_disconnect.log"));
  ASSERT_EQ(trace.size(), 6u);
  EXPECT_NE(trace[0].find("ddUEye::disconnect BEGIN"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(trace.begin() + 1, trace.end()),
            (std::vector<std::string>{"    Will call is_GetSensorInfo", "    is_GetSensorInfo failed",
                                      "    Will call is_ExitCamera", "    Called is_ExitCamera", "    SUCCESS"}));

  // Second turn-on while the camera is still unplugged.
  {
    tro_test::ScopedLogCapture log("DDVideoSource");
    const TurnOn second = RunOnce(tree, buffer, camera, -1);
    EXPECT_EQ(second.init, videosources::kInternalError);
    EXPECT_EQ(log.messages(mxlog::INFO), std::vector<std::string>{"Connecting to camera '0' (type UEyeCamera)"});
    EXPECT_EQ(log.messages(mxlog::CRITICAL),
              std::vector<std::string>{
                  "QEL_LOGGED_GUARDED_CALL(ddConnect(&wheelDD, type, wheelCameraName.c_str())) => -11"});
  }

  // Replugged: numbers start at 1 again, the buffer starts empty, the camera's own count goes on.
  camera->replug();
  EXPECT_NE(buffer.findFrame(199), nullptr);  // until the next stream starts
  const TurnOn third = RunOnce(tree, buffer, camera, 60);
  ASSERT_EQ(third.init, 0);
  EXPECT_EQ(third.run, 0);
  EXPECT_TRUE(third.bufferEmptyAtStart);
  // The stop comes with frame 60: a stream that had not taken it yet when the device was paused
  // does not deliver it.
  for (const auto& seen : third.seen) {
    ASSERT_GE(seen.size(), 59u);
    for (size_t i = 0; i < 59; ++i) {
      EXPECT_EQ(seen[i].frameNo, static_cast<int>(i) + 1);
      EXPECT_EQ(seen[i].rowZero, i + 200);
    }
  }
  ExpectOneNumberingAcrossConsumers(third);
  // The buffer holds the newest 50 frames of this run (frames after 60 may have come before the
  // stop was seen).
  const int newest = buffer.getRecentFrame()->getFrameNo();
  EXPECT_GE(newest, 59);
  for (int n = newest - 49; n <= newest; ++n) {
    const tbf::PFramePart found = buffer.findFrame(n);
    ASSERT_NE(found, nullptr) << n;
    EXPECT_EQ(tro_test::rowZeroIndex(*found), static_cast<uint32_t>(n + 199));
  }
}

}  // namespace
