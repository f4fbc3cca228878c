// The video source provider: required settings, the device type table, connection failures, the
// settings that reach the source, the stream dump and the release of the camera.
#include <gtest/gtest.h>

#include "test-support/log-capture.h"
#include "test-support/movies.h"
#include "test-support/temp-dir.h"
#include "videosources/test/videosources-test-support.h"
#include "videosources/video-source-provider.h"

namespace {

using vs_test::CoreTree;
using vs_test::LiveConsumer;

// One row of the missing-key table. `name` becomes the suffix of the test's name; `missing` is the
// key path below config.core, and also the tail of the expected error text.
struct MissingKeyCase {
  const char* name;
  const char* missing;
};

class ProviderMissingKey : public testing::TestWithParam<MissingKeyCase> {};

TEST_P(ProviderMissingKey, ARequiredSourceKeyThatIsMissingRaisesThePropertyError) {
  CoreTree tree;
  tree.cameraSource();
  // cameraSource() has written all three keys; this empties the one under test and leaves the
  // other two in place, so the error can only be about that key. The comparison goes through
  // std::string because two const char pointers would compare by address.
  for (const char* key : {"source.wheel-camera-name", "source.is-device", "source.is-realtime"})
    if (std::string(key) == GetParam().missing) tree.config().getSubtree("core").setRecord(key, {});
  VideoSourceProvider provider;
  // A try block rather than EXPECT_THROW, because the text of the error is checked too. FAIL()
  // leaves the test at once if init returns normally.
  try {
    provider.init(tree.core());
    FAIL() << "init went on";
  } catch (const mxprops::PropsError& error) {
    // For the row CameraName the text is "Undefined property:
    // config.core.source.wheel-camera-name": the full path from the root, not just the key that
    // was asked for.
    EXPECT_EQ(std::string(error.what()), std::string("Undefined property: config.core.") + GetParam().missing);
  }
  // The provider is built outside the try block, so it outlives the exception and can be asked
  // whether a source was left behind.
  EXPECT_EQ(provider.getVideoSource(), nullptr);
}

const MissingKeyCase kMissingKeyCases[] = {
    {"CameraName", "source.wheel-camera-name"},
    {"IsDevice", "source.is-device"},
    {"IsRealtime", "source.is-realtime"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProviderMissingKey, testing::ValuesIn(kMissingKeyCases),
                         [](const testing::TestParamInfo<MissingKeyCase>& param) { return param.param.name; });

// One row of the device type table. `connectAnswer` is the status of the connection step as it
// appears in the log; init itself answers kInternalError for any failing row.
struct DeviceTypeCase {
  const char* name;
  bool useDirectShow;
  bool isDevice;
  const char* typeName;
  int connectAnswer;  // 0: connected
};

class ProviderDeviceType : public testing::TestWithParam<DeviceTypeCase> {};

TEST_P(ProviderDeviceType, OnlyTheCameraConnectsOnTheDevicePath) {
  // The camera is installed for the failing rows too, so their failure comes from the chosen type
  // and not from an absent camera.
  const auto camera = camera_sim::installCameras({tro_test::lockStepCamera()}).front();
  CoreTree tree;
  tree.cameraSource("0");
  // Overrides the value cameraSource() wrote. source.is-realtime stays true, which is why the rows
  // with is-device false are still expected to try a connection instead of replaying the movie.
  tree.set("source.is-device", GetParam().isDevice);
  tree.set("source.use-dshow-camera", GetParam().useDirectShow);
  tro_test::ScopedLogCapture log("DDVideoSource");
  {
    // The inner scope ends the provider's life before the last check, while the camera and the log
    // capture live on.
    VideoSourceProvider provider;
    const int answer = provider.init(tree.core());
    // Expected in every row, so the type is logged whether or not the connection then succeeds.
    EXPECT_EQ(log.messages(mxlog::INFO),
              std::vector<std::string>{std::string("Connecting to camera '0' (type ") + GetParam().typeName + ")"});
    if (GetParam().connectAnswer == 0) {
      EXPECT_EQ(answer, 0);
      EXPECT_NE(provider.getVideoSource(), nullptr);
      EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
      EXPECT_TRUE(camera->isOpen());
    } else {
      EXPECT_EQ(answer, videosources::kInternalError);
      EXPECT_EQ(provider.getVideoSource(), nullptr);
      // The message holds the text of the guarded call followed by its status, so a changed
      // variable name in that call means a changed string here.
      EXPECT_EQ(log.messages(mxlog::CRITICAL),
                std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddConnect(&wheelDD, type, wheelCameraName.c_str())) => " +
                                         std::to_string(GetParam().connectAnswer)});
    }
  }
  EXPECT_FALSE(camera->isOpen());  // released with the provider
}

// With is-device false the type is MovieFile whatever use-dshow-camera says; the DirectShow flag
// counts only when is-device is true.
const DeviceTypeCase kDeviceTypeCases[] = {
    {"Camera", false, true, "UEyeCamera", 0},
    {"DirectShow", true, true, "DirectShowCamera", DD_NOT_SUPPORTED},
    {"MovieOnTheDevicePath", false, false, "MovieFile", DD_NOT_SUPPORTED},
    {"MovieEvenWithDirectShow", true, false, "MovieFile", DD_NOT_SUPPORTED},
};

INSTANTIATE_TEST_SUITE_P(Table, ProviderDeviceType, testing::ValuesIn(kDeviceTypeCases),
                         [](const testing::TestParamInfo<DeviceTypeCase>& param) { return param.param.name; });

TEST(VideoSourceProvider, ACameraThatCannotBeOpenedFailsInit) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  // The name is well formed and a camera is installed, but is_InitCamera is refused. The log
  // carries the connection's own status, -11, while the caller of init sees only kInternalError.
  config.faults.refusals.push_back({"is_InitCamera", 1, UEYE_ERR_FIRMWARE_UPLOAD_NEEDED, {}});
  camera_sim::installCameras({config});
  CoreTree tree;
  tree.cameraSource("1");
  tro_test::ScopedLogCapture log("DDVideoSource");
  VideoSourceProvider provider;
  EXPECT_EQ(provider.init(tree.core()), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddConnect(&wheelDD, type, wheelCameraName.c_str())) => -11"});
}

TEST(VideoSourceProvider, AMalformedCameraNameFailsTheSourceStep) {
  camera_sim::installCameras({tro_test::lockStepCamera()});
  CoreTree tree;
  // The name starts with a digit on purpose: a parser that stopped at the first other character
  // would take it for camera 1. The status -1 tells this failure from the -11 of a camera that
  // refuses to open.
  tree.cameraSource("1x");
  tro_test::ScopedLogCapture log("DDVideoSource");
  VideoSourceProvider provider;
  EXPECT_EQ(provider.init(tree.core()), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddConnect(&wheelDD, type, wheelCameraName.c_str())) => -1"});
}

TEST(VideoSourceProvider, InitTwiceIsRefused) {
  camera_sim::installCameras({tro_test::lockStepCamera()});
  CoreTree tree;
  tree.cameraSource();
  VideoSourceProvider provider;
  ASSERT_EQ(provider.init(tree.core()), 0);
  // Capturing starts after the first init, so only messages of the second call are compared.
  tro_test::ScopedLogCapture log("DDVideoSource");
  // The second call fails in the base class's init step with -4, which again reaches the caller as
  // kInternalError.
  EXPECT_EQ(provider.init(tree.core()), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(VideoSourceProvider, TheRecordedPathReplaysTheMovieThroughTheOfflineProvider) {
  CoreTree tree;
  tree.cameraSource(movie_test::moviePath("mpeg4.avi"));
  // Both flags must be false to reach the offline provider; with is-realtime true a movie name
  // ends in a failed device connection.
  tree.set("source.is-device", false);
  tree.set("source.is-realtime", false);
  tree.set("source.brightness-correction-enabled", false);
  // The break frame itself is not delivered: with 5 the consumer gets frames 0 to 4, and run
  // answers kEndOfRange.
  tree.set("source.break-at-frame", 5);
  VideoSourceProvider provider;
  ASSERT_EQ(provider.init(tree.core()), 0);
  IVideoSource* source = provider.getVideoSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(vs_test::dumpLines([&](FILE* f) { provider.dumpStreamStates(f); }),
            (std::vector<std::string>{"DD stream states dump BEGIN", "wheelVS is not DDVideoSource",
                                      "DD stream states dump END"}));
  vs_test::RecordingConsumer consumer;
  ASSERT_EQ(source->addConsumer(&consumer), 0);
  EXPECT_EQ(source->run(), videosources::kEndOfRange);
  std::vector<int> numbers;
  for (const auto& frame : consumer.frames) numbers.push_back(frame->getFrameNo());
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(consumer.started, 1);
  EXPECT_EQ(consumer.stopped, 1);
  // The consumer is declared after the provider and so destroyed before it; detaching it first
  // leaves the source no pointer to a dead object.
  EXPECT_EQ(source->removeConsumer(&consumer), 0);
}

TEST(VideoSourceProvider, AMovieThatCannotBeOpenedFailsTheRecordedPath) {
  tro_test::TempDir directory;
  CoreTree tree;
  // The directory is new and nothing creates this file in it, so opening the movie must fail.
  tree.cameraSource(directory.file("missing.avi"));
  tree.set("source.is-device", false);
  tree.set("source.is-realtime", false);
  tree.set("source.brightness-correction-enabled", false);
  tro_test::ScopedLogCapture log("DDVideoSource");
  VideoSourceProvider provider;
  EXPECT_EQ(provider.init(tree.core()), videosources::kInternalError);
  EXPECT_EQ(provider.getVideoSource(), nullptr);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(offlineVSP.init(services().getForSubId(\"offline-vsp\", "
                                     "\"source\"))) => -5"});
  EXPECT_TRUE(log.messages(mxlog::INFO).empty());  // no camera is connected on this path
}

TEST(VideoSourceProvider, TheSourceReadsItsSettingsBelowTheCoresSubtrees) {
  tro_test::TempDir directory;
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1, "CAM-17");
  config.clock.releasesPerFrame = 1;
  const auto camera = camera_sim::installCameras({config}).front();
  CoreTree tree;
  tree.cameraSource();
  // These two keys lie below core's "source" subtree, the settings file directly below core; the
  // test shows that both places are read. Delay 2 drops frame 1 and break 4 ends the run before
  // frame 4 is handed on, which leaves frames 2 and 3.
  tree.set("source.wheel-camera-dd.startup-delay", 2);
  tree.set("source.wheel-camera-dd.break-at-frame", 4);
  // The file does not exist, yet init is expected to succeed: a settings file that cannot be
  // loaded does not stop the start.
  const std::string missing = directory.file("none.ini");
  tree.set("wheel-camera-dd.settings-file", missing);
  VideoSourceProvider provider;
  ASSERT_EQ(provider.init(tree.core()), 0);
  IVideoSource* source = provider.getVideoSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->getUuid(), "CAM-17");
  // Read before the run starts, so the last entry is the last call init made.
  const auto calls = camera->callLog();
  EXPECT_EQ(calls.back().call, "is_ParameterSet");
  EXPECT_EQ(calls.back().arguments, "2, " + missing + ", 0");
  // Given the camera, the consumer releases the next frame each time it is handed one. Frame 1
  // reaches no consumer, so the test has to make that release itself.
  LiveConsumer consumer(camera);
  camera->releaseFrame(1);  // frame 1 is below the startup delay
  // At frame 3 the consumer opens the gate for good. Frame 4, which ends the run, is never handed
  // to it, so no later pushFrame could release anything.
  consumer.lastFrame = 3;
  ASSERT_EQ(source->addConsumer(&consumer), 0);
  EXPECT_EQ(source->run(), videosources::kEndOfRange);
  EXPECT_EQ(consumer.numbers(), (std::vector<int>{2, 3}));
}

TEST(VideoSourceProvider, TheStreamDumpNamesTheCameraSource) {
  const auto camera = camera_sim::installCameras({tro_test::lockStepCamera()}).front();
  CoreTree tree;
  tree.cameraSource();
  VideoSourceProvider provider;
  // Before init there is no source at all, and the dump must still write its frame and the same
  // line as for a source of another kind.
  EXPECT_EQ(vs_test::dumpLines([&](FILE* f) { provider.dumpStreamStates(f); }),
            (std::vector<std::string>{"DD stream states dump BEGIN", "wheelVS is not DDVideoSource",
                                      "DD stream states dump END"}));
  ASSERT_EQ(provider.init(tree.core()), 0);
  LiveConsumer first;
  LiveConsumer second;
  ASSERT_EQ(provider.getVideoSource()->addConsumer(&first), 0);
  ASSERT_EQ(provider.getVideoSource()->addConsumer(&second), 0);
  // Each addConsumer has made a stream of its own, listed even though run was never called; hence
  // the zero counts.
  EXPECT_EQ(vs_test::dumpLines([&](FILE* f) { provider.dumpStreamStates(f); }),
            (std::vector<std::string>{"DD stream states dump BEGIN", "wheelVS",
                                      "{stream: 0, state: {frameCount: 0, droppedTotal: 0}}",
                                      "{stream: 1, state: {frameCount: 0, droppedTotal: 0}}",
                                      "DD stream states dump END"}));
}

}  // namespace
