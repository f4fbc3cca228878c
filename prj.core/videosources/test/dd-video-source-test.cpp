// The device video source over the simulated camera (lock-step: every consumer processes every
// frame): startup delay, break frame, first failure kept, settings, consumers, stop before run,
// the end of a run, the callback's own checks, the stream dump, frame parts held for long.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "dd/dd-base.h"
#include "test-support/image.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "videosources/dd-video-source.h"
#include "videosources/test/videosources-test-support.h"

namespace {

using vs_test::LiveConsumer;

// A connected simulated camera with a source over it; `releases` consumers gate the camera.
class CameraSource {
 public:
  explicit CameraSource(int releases = 1, camera_sim::CameraConfig config = tro_test::lockStepCamera()) {
    config.clock.releasesPerFrame = releases;
    // The simulated camera has to be installed before ddConnect, which looks for it as device "0".
    camera = camera_sim::installCameras({config}).front();
    EXPECT_EQ(ddConnect(&dd, DD_UEYE_CAMERA, "0"), DD_OK);
  }
  // This body runs before the members are destroyed, so the handle is disconnected while the
  // source and the simulated camera still exist.
  ~CameraSource() { ddDisconnect(&dd); }
  // A copy would disconnect the same handle a second time.
  CameraSource(const CameraSource&) = delete;
  CameraSource& operator=(const CameraSource&) = delete;

  // Kept apart from the constructor so that a test can first set configuration keys in tree, which
  // the source reads during its init.
  int init() {
    return source.init(dd, tree.core()->getForSubId("wheel-camera-dd", "wheel-camera-dd"),
                       tree.core()->getMyConfig().getSubtree("source.wheel-camera-dd"));
  }

  // Declared first and so destroyed last: the source holds services that come from this tree.
  vs_test::CoreTree tree;
  std::shared_ptr<camera_sim::SimCamera> camera;
  ddHandle dd = nullptr;
  DDVideoSource source;
};

// With a delay of 5 and a break at 12, the consumer must see frames 5 to 11: the delay's own
// number is delivered, the break's is not.
TEST(DDVideoSource, StartupDelaySkipsFramesNumberedBelowIt) {
  CameraSource cs;
  cs.tree.set("source.wheel-camera-dd.startup-delay", 5);
  cs.tree.set("source.wheel-camera-dd.break-at-frame", 12);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  consumer.lastFrame = 11;
  cs.camera->releaseFrame(4);  // frames 1 to 4 reach no consumer, so nobody releases them
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.run(), videosources::kEndOfRange);
  EXPECT_EQ(consumer.numbers(), (std::vector<int>{5, 6, 7, 8, 9, 10, 11}));
  // The simulated camera writes the frame's index into row zero of the pixels, so this shows that
  // number and picture belong together.
  for (const auto& seen : consumer.seen()) EXPECT_EQ(seen.rowZero, static_cast<uint32_t>(seen.frameNo));
}

// A break at 100 gives 99 frames, since frames count from 1 and the frame with the break's number
// is withheld. The consumer still hears of one start and one stop.
TEST(DDVideoSource, BreakAtFrameEndsTheRunBeforeItsFrame) {
  CameraSource cs;
  cs.tree.set("source.wheel-camera-dd.break-at-frame", 100);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  consumer.lastFrame = 99;
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.run(), videosources::kEndOfRange);
  const auto numbers = consumer.numbers();
  ASSERT_EQ(numbers.size(), 99u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), 99);
  EXPECT_EQ(consumer.started(), 1);
  EXPECT_EQ(consumer.stopped(), 1);
}

class NoBreak : public testing::TestWithParam<int> {};

// If such a value were taken as a limit, the run would end with kEndOfRange before frame 1. Here
// it goes on until the consumer itself stops it at frame 8, and answers 0.
TEST_P(NoBreak, ZeroOrNegativeBreakAtFrameDoesNotApply) {
  CameraSource cs;
  cs.tree.set("source.wheel-camera-dd.break-at-frame", GetParam());
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  consumer.lastFrame = 8;
  consumer.during = [](IVideoSource* source, int frameNo) {
    if (frameNo == 8) source->stop();
  };
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.run(), 0);
  const auto numbers = consumer.numbers();
  // Frames may still arrive between the stop and the pause of the device, so only the first eight
  // are compared.
  ASSERT_GE(numbers.size(), 8u);
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 8), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

INSTANTIATE_TEST_SUITE_P(Values, NoBreak, testing::Values(0, -1, -7));

TEST(DDVideoSource, TheFirstFailureCodeIsKeptOverALaterOne) {
  // Two consumers gate the camera, so both must release a frame before the next one comes.
  CameraSource cs(2);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer first(cs.camera);
  LiveConsumer second(cs.camera);
  first.answers[3] = -20;
  second.answers[3] = -23;
  // Both hold frame 3 before the first fails; then the camera may run on freely, so the run loop
  // sees the stop whenever it comes.
  first.during = [&](IVideoSource*, int frameNo) {
    if (frameNo != 3) return;
    // Without this wait the first failure could end the run before the second consumer is handed
    // frame 3, and there would be no later code to compete with the first.
    EXPECT_TRUE(second.waitForFrames(3));
    cs.camera->releaseFrame(LiveConsumer::kOpenGate);
  };
  // The second fails on the same frame, but only once the first failure has stopped the run: the
  // device is being paused (the camera was told to disable its frame event).
  second.during = [&](IVideoSource*, int frameNo) {
    if (frameNo != 3) return;
    // Polls the camera's call log for up to 2000 times 5 ms, about 10 seconds, so a run that fails
    // to stop gives a test failure and not a hang.
    for (int i = 0; i < 2000; ++i) {
      const auto calls = cs.camera->callLog();
      if (std::any_of(calls.begin(), calls.end(), [](const camera_sim::CallRecord& c) { return c.call == "is_DisableEvent"; }))
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the run was not stopped";
  };
  ASSERT_EQ(cs.source.addConsumer(&first), 0);
  ASSERT_EQ(cs.source.addConsumer(&second), 0);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.run(), -20);
  // Each failure is logged with its own code, though only the first becomes the run's answer. The
  // type is printed as the mangled name of vs_test::LiveConsumer, where 7 and 12 are the lengths
  // of the two names, so this text depends on the compiler's ABI.
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Consumer caused stream to stop: ret=-20, ty=N7vs_test12LiveConsumerE"));
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Consumer caused stream to stop: ret=-23, ty=N7vs_test12LiveConsumerE"));
}

// Eight threads stop the source with the codes -31 to -24. Which of them wins is open, so the test
// checks the range and that the winner then stays.
TEST(DDVideoSource, ConcurrentStopsKeepOneFirstNegativeCode) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  // The threads spin on the flag until all of them exist, so that their stops really compete.
  for (int code = -31; code <= -24; ++code)
    threads.emplace_back([&, code] {
      while (!go) std::this_thread::yield();
      cs.source.stop(code);
    });
  cs.source.stop(5);  // a positive code is replaced
  go = true;
  for (auto& thread : threads) thread.join();
  // By now a negative code is kept, so this one comes too late; it lies outside the checked range
  // and would show if it had replaced the winner.
  cs.source.stop(-99);
  const int kept = cs.source.run();  // the run loop does not start: the code is already there
  EXPECT_GE(kept, -31);
  EXPECT_LE(kept, -24);
  // The kept code outlives the run: a second run answers it again.
  EXPECT_EQ(cs.source.run(), kept);
}

// One configuration and the device calls it must cause, in order. An empty optional or a null file
// leaves its key unset, so that the default is seen.
struct SettingsCase {
  const char* name;
  const char* settingsFile;  // at core.wheel-camera-dd
  std::optional<bool> autoGain;
  std::optional<int> fps;
  std::vector<std::string> deviceCalls;
  bool autoGainAndFpsRead;
};

// A device that records the settings it is sent.
class SettingsDevice : public ddBase {
 public:
  // The list belongs to the test and must outlive the device, which goes on writing to it until it
  // is disconnected.
  explicit SettingsDevice(std::vector<std::string>* calls) : ddBase(DD_NULL_DEVICE), calls_(calls) {}
  // Answers a failure on purpose: init must still return 0, so a setting the device does not take
  // does not keep the source from starting.
  int setSetting(ddSetting setting, int value, int flag) override {
    calls_->push_back("set " + std::to_string(setting) + " " + std::to_string(value) + " " + std::to_string(flag));
    return DD_NOT_SUPPORTED;
  }
  // Fails for the same reason as setSetting: a settings file that cannot be loaded must not fail
  // init either.
  int loadSettings(const char* path) override {
    calls_->push_back(std::string("load ") + path);
    return DD_UNEXPECTED_ERROR;
  }

 private:
  std::vector<std::string>* calls_;
};

class DDVideoSourceSettings : public testing::TestWithParam<SettingsCase> {};

// With no keys set, the device gets three settings, the last with the default of 40 fps. Auto gain
// off drops the first of them, and 25 fps turns the last into "set 2 25 0". With a settings file
// there is a single load call and no setting is sent, even if both other keys are set.
TEST_P(DDVideoSourceSettings, ASettingsFileReplacesAutoGainAndFps) {
  vs_test::CoreTree tree;
  // The file's key lies in the subsystem's own subtree, while auto-gain and fps lie below
  // "source"; init is given both places.
  if (GetParam().settingsFile != nullptr) tree.set("wheel-camera-dd.settings-file", GetParam().settingsFile);
  if (GetParam().autoGain) tree.set("source.wheel-camera-dd.auto-gain", *GetParam().autoGain);
  if (GetParam().fps) tree.set("source.wheel-camera-dd.fps", *GetParam().fps);
  std::vector<std::string> calls;
  ddHandle dd = nullptr;
  // The handle takes ownership of the device. The name given here is what the source must later
  // answer as its uuid.
  ASSERT_EQ(dd::connectDevice(&dd, std::make_unique<SettingsDevice>(&calls), "dev-1"), DD_OK);
  DDVideoSource source;
  EXPECT_EQ(source.init(dd, tree.core()->getForSubId("wheel-camera-dd", "wheel-camera-dd"),
                        tree.core()->getMyConfig().getSubtree("source.wheel-camera-dd")),
            0);
  EXPECT_EQ(calls, GetParam().deviceCalls);
  // Reading a key makes it known to the tree, so the list of known keys tells whether init looked
  // at auto-gain and fps at all.
  const auto keys = tree.knownKeys();
  const bool read = std::find(keys.begin(), keys.end(), "source.wheel-camera-dd.auto-gain") != keys.end() &&
                    std::find(keys.begin(), keys.end(), "source.wheel-camera-dd.fps") != keys.end();
  // A key read unset leaves an unset record behind; keys the case set are known anyway.
  if (!GetParam().autoGain && !GetParam().fps) {
    EXPECT_EQ(read, GetParam().autoGainAndFpsRead);
  }
  EXPECT_EQ(source.getUuid(), "dev-1");
  ddDisconnect(&dd);
}

const SettingsCase kSettingsCases[] = {
    {"Defaults", nullptr, {}, {}, {"set 0 0 1", "set 1 0 1", "set 2 40 0"}, true},
    {"AutoGainOff", nullptr, false, 25, {"set 1 0 1", "set 2 25 0"}, true},
    {"SettingsFile", "/etc/cam.ini", {}, {}, {"load /etc/cam.ini"}, false},
    {"SettingsFileWinsOverAutoGainAndFps", "/etc/cam.ini", true, 30, {"load /etc/cam.ini"}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, DDVideoSourceSettings, testing::ValuesIn(kSettingsCases),
                         [](const testing::TestParamInfo<SettingsCase>& param) { return param.param.name; });

// A round trip: gain 61 is saved to a file, the camera is then set to 3, and init must bring back
// 61. A file that was not loaded would leave 3.
TEST(DDVideoSource, ASettingsFileIsLoadedIntoTheCameraAndTheUuidIsTheSerial) {
  tro_test::TempDir directory;
  camera_sim::CameraConfig config = tro_test::lockStepCamera(1, "SN-778");
  CameraSource cs(1, config);
  void* data = nullptr;
  ASSERT_EQ(ddGetPrivateData(cs.dd, &data), DD_OK);
  // The device's private data holds the camera's handle, which lets the test set the gain behind
  // the source's back.
  const UeyeHandle handle = *static_cast<UeyeHandle*>(data);
  ASSERT_EQ(is_SetHardwareGain(handle, 61, -1, -1, -1), UEYE_OK);
  const std::string path = directory.file("cam.ini");
  ASSERT_EQ(ddSaveSettings(cs.dd, path.c_str()), DD_OK);
  ASSERT_EQ(is_SetHardwareGain(handle, 3, -1, -1, -1), UEYE_OK);
  cs.tree.set("wheel-camera-dd.settings-file", path);
  ASSERT_EQ(cs.init(), 0);
  EXPECT_EQ(cs.camera->settings().gain, 61);
  EXPECT_EQ(cs.source.getUuid(), "SN-778");
}

// A missing device is a bad argument. A second init is refused by the base subsystem with -4,
// which goes to the log while the caller gets kInternalError.
TEST(DDVideoSource, InitTwiceOrWithoutDeviceIsRefused) {
  CameraSource cs;
  DDVideoSource empty;
  EXPECT_EQ(empty.init(nullptr, cs.tree.core(), cs.tree.core()->getMyConfig()), videosources::kBadArgument);
  ASSERT_EQ(cs.init(), 0);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.init(), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(DDVideoSource, AConsumerAddedTwiceIsRefusedAndOpensNoSecondStream) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer;
  EXPECT_EQ(cs.source.addConsumer(nullptr), videosources::kBadArgument);
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.addConsumer(&consumer), videosources::kBadArgument);
  // One line in the dump means one open stream, so the refused second add has opened none.
  EXPECT_EQ(vs_test::dumpLines([&](FILE* f) { cs.source.dumpStreamStates(f); }),
            (std::vector<std::string>{"{stream: 0, state: {frameCount: 0, droppedTotal: 0}}"}));
  EXPECT_EQ(cs.source.removeConsumer(nullptr), videosources::kBadArgument);
  LiveConsumer other;
  EXPECT_EQ(cs.source.removeConsumer(&other), videosources::kConsumerNotAttached);
  EXPECT_EQ(cs.source.removeConsumer(&consumer), 0);
  // Removing the consumer closes its stream too, so the dump has no line left.
  EXPECT_TRUE(vs_test::dumpLines([&](FILE* f) { cs.source.dumpStreamStates(f); }).empty());
}

// The device is started by hand so that setting the new stream's buffers fails with -13. The
// half-made entry must be undone, or the dump would list its stream.
TEST(DDVideoSource, AStreamThatCannotBeOpenedLeavesTheConsumerOut) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  ASSERT_EQ(ddRun(cs.dd), DD_OK);  // buffers cannot be set while running
  LiveConsumer consumer;
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.addConsumer(&consumer), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddSetStreamBuffers(entry->stream, &entry->buffers[0], &entry->buffers[1])) => -13"});
  ASSERT_EQ(ddPause(cs.dd), DD_OK);
  EXPECT_TRUE(vs_test::dumpLines([&](FILE* f) { cs.source.dumpStreamStates(f); }).empty());
  // If the failed add had left the consumer in the list, this would answer kBadArgument as for a
  // duplicate.
  EXPECT_EQ(cs.source.addConsumer(&consumer), 0);
}

// A plain stop is forgotten when the run starts, unlike a negative code, which is kept and ends
// the run at once.
TEST(DDVideoSource, StopBeforeRunDoesNotEndTheNextRun) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  consumer.lastFrame = 3;
  consumer.during = [](IVideoSource* source, int frameNo) {
    if (frameNo == 3) source->stop();
  };
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.stop(), 0);
  EXPECT_EQ(cs.source.run(), 0);
  const auto numbers = consumer.numbers();
  ASSERT_GE(numbers.size(), 3u);
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 3), (std::vector<int>{1, 2, 3}));
}

TEST(DDVideoSource, ConsumersHearOfTheStopOnlyAfterTheirLastFrame) {
  // Not gated: the camera runs ahead and the slow consumers' streams hold frames when the run stops.
  CameraSource cs(0);
  ASSERT_EQ(cs.init(), 0);
  std::vector<std::unique_ptr<LiveConsumer>> consumers;
  for (int i = 0; i < 3; ++i) {
    consumers.push_back(std::make_unique<LiveConsumer>());
    // Delays of 2, 5 and 8 ms make the consumers fall behind by different amounts.
    consumers.back()->delay = std::chrono::milliseconds(2 + 3 * i);
    ASSERT_EQ(cs.source.addConsumer(consumers.back().get()), 0);
  }
  // run blocks this thread, so the stop has to come from another one, here once the slowest
  // consumer has had three frames.
  std::thread stopper([&] {
    consumers.back()->waitForFrames(3);
    cs.source.stop();
  });
  EXPECT_EQ(cs.source.run(), 0);
  stopper.join();
  for (const auto& consumer : consumers) {
    EXPECT_EQ(consumer->started(), 1);
    EXPECT_EQ(consumer->stopped(), 1);
    EXPECT_FALSE(consumer->deliveredAfterStop());
    const auto numbers = consumer->numbers();
    // Sorted and without equal neighbours means strictly rising numbers. Gaps are allowed, because
    // a camera running ahead may replace frames the consumers have not taken.
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
  }
  // Frames still in the streams after the pause go nowhere.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (const auto& consumer : consumers) EXPECT_FALSE(consumer->deliveredAfterStop());
}

// The camera is unplugged at frame 6, so frames 1 to 5 arrive. The code of the failed wait is
// returned as it is, with no critical message, and the consumer still hears of the stop.
TEST(DDVideoSource, ALostCameraEndsTheRunWithTheWaitsCode) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.faults.unplugs.push_back({camera_sim::Trigger{6, std::nullopt}, std::nullopt});
  CameraSource cs(1, config);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.run(), DD_UNEXPECTED_ERROR);
  EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
  EXPECT_EQ(consumer.numbers(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(consumer.stopped(), 1);
}

// The consumer's -20 at frame 4 ends the run, but the refused pause then decides the answer:
// kInternalError, with the device's -15 in the log. The consumer must hear of the stop all the
// same.
TEST(DDVideoSource, AFailedPauseIsReportedAfterTheConsumersHeardOfTheStop) {
  camera_sim::CameraConfig config = tro_test::lockStepCamera();
  config.faults.refusals.push_back({"is_StopLiveVideo", 1, UEYE_ERR_REFUSED, {}});
  CameraSource cs(1, config);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer(cs.camera);
  consumer.answers[4] = -20;
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.run(), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL), std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddPause(dd)) => -15"});
  EXPECT_EQ(consumer.started(), 1);
  EXPECT_EQ(consumer.stopped(), 1);
  EXPECT_FALSE(consumer.deliveredAfterStop());
}

// The device already runs, so the source's own ddRun fails with -13. Consumers are told of a start
// only after it succeeds, hence neither a start nor a stop reaches them.
TEST(DDVideoSource, ARunThatCannotStartTellsNoConsumer) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer consumer;
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  ASSERT_EQ(ddRun(cs.dd), DD_OK);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.run(), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL), std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddRun(dd)) => -13"});
  EXPECT_EQ(consumer.started(), 0);
  EXPECT_EQ(consumer.stopped(), 0);
}

// A consumer that throws on its second frame.
class ThrowingConsumer : public LiveConsumer {
 public:
  using LiveConsumer::LiveConsumer;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
    // The base call comes first, so that frame 2 is recorded and the camera released before the
    // throw; otherwise the lock-step camera would wait for a release that does not come.
    const int answer = LiveConsumer::pushFrame(source, frame);
    if (frame->getFrameNo() == 2) throw std::runtime_error("lens cap on");
    return answer;
  }
};

// The callback catches the exception and logs it, and does not count it as a consumer's failure:
// frames 3 and 4 still arrive and the run answers 0.
TEST(DDVideoSource, AnExceptionInAConsumerIsLoggedAndTheSourceGoesOn) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  ThrowingConsumer consumer(cs.camera);
  consumer.lastFrame = 4;
  consumer.during = [](IVideoSource* source, int frameNo) {
    if (frameNo == 4) source->stop();
  };
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(cs.source.run(), 0);
  EXPECT_EQ(log.messages(mxlog::FATAL), std::vector<std::string>{"Exception in ddVideoSourceCallback: lens cap on"});
  const auto numbers = consumer.numbers();
  ASSERT_GE(numbers.size(), 4u);
  EXPECT_EQ(std::vector<int>(numbers.begin(), numbers.begin() + 4), (std::vector<int>{1, 2, 3, 4}));
}

// Calls the stream callback directly with one thing wrong at a time: no entry, an invalid image,
// an entry without consumer, one without source, and one without a readable stream.
TEST(DDVideoSource, TheCallbackChecksItsArguments) {
  CameraSource cs;
  ASSERT_EQ(cs.init(), 0);
  vs_test::OwnedImage image(8, 4);
  EXPECT_EQ(ddVideoSourceCallback(image.get(), nullptr, nullptr), videosources::kBadArgument);
  DizImg invalid{};
  invalid.element_type = -1;
  DDVideoSource::ConsumerEntry entry{&cs.source, nullptr, nullptr};
  // The entry has no consumer either, but the image is invalid as well; only a negative answer is
  // asked for, not a certain code.
  EXPECT_LT(ddVideoSourceCallback(&invalid, nullptr, &entry), 0);
  EXPECT_EQ(ddVideoSourceCallback(image.get(), nullptr, &entry), videosources::kInternalError);
  LiveConsumer consumer;
  DDVideoSource::ConsumerEntry noSource{nullptr, nullptr, &consumer};
  EXPECT_EQ(ddVideoSourceCallback(image.get(), nullptr, &noSource), videosources::kInternalError);
  // A stream whose state cannot be read: the guarded call.
  DDVideoSource::ConsumerEntry noStream{&cs.source, nullptr, &consumer};
  tro_test::ScopedLogCapture log("DDVideoSource");
  EXPECT_EQ(ddVideoSourceCallback(image.get(), nullptr, &noStream), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ddGetStreamState(hStream, &state)) => -1"});
  // None of the refused calls may have reached the consumer.
  EXPECT_TRUE(consumer.numbers().empty());
}

// The streams outlive the run, so their counts can still be dumped after the failure at frame 6.
// In lock-step both must have seen all frames and dropped none.
TEST(DDVideoSource, TheStreamDumpShowsEachStreamsCounts) {
  CameraSource cs(2);
  ASSERT_EQ(cs.init(), 0);
  LiveConsumer first(cs.camera);
  LiveConsumer second(cs.camera);
  first.answers[6] = -20;
  ASSERT_EQ(cs.source.addConsumer(&first), 0);
  ASSERT_EQ(cs.source.addConsumer(&second), 0);
  EXPECT_EQ(cs.source.run(), -20);
  const auto lines = vs_test::dumpLines([&](FILE* f) { cs.source.dumpStreamStates(f); });
  ASSERT_EQ(lines.size(), 2u);
  // Asked from the device and not assumed to be 6, because the camera may make more frames before
  // the pause takes hold.
  const int frames = ddGetTotalFrames(cs.dd);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(lines[static_cast<size_t>(i)], "{stream: " + std::to_string(i) + ", state: {frameCount: " +
                                                 std::to_string(frames) + ", droppedTotal: 0}}");
}

// Keeps every frame part it is handed, with the pixels the part had when it came, and gives the
// lock-step camera its release (opening the gate for good at `lastFrame`).
class HoldingConsumer : public VideoConsumer {
 public:
  // The part shares the source's pixels while the vector is a copy taken on arrival; a later
  // difference means that the buffer was written again.
  struct Held {
    tbf::PFramePart part;
    std::vector<uint8_t> pixels;
  };

  // A null camera means that this consumer gates nothing, for the runs where the camera goes
  // ahead.
  HoldingConsumer(std::shared_ptr<camera_sim::SimCamera> camera, int lastFrame)
      : camera_(std::move(camera)), lastFrame_(lastFrame) {}

  int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
    EXPECT_NE(frame, nullptr);
    const int frameNo = frame ? frame->getFrameNo() : -1;
    {
      // The lock ends with this block, before beforeOpening runs: that hook waits on this same
      // consumer too, and waiting with the mutex held would lock it up.
      const std::lock_guard<std::mutex> lock(mutex_);
      if (frame) held_.push_back({frame, tro_test::SnapshotOf(*static_cast<const DizImg*>(*frame))});
    }
    changed_.notify_all();
    if (frameNo == lastFrame_ && beforeOpening) beforeOpening();
    // The release comes after the frame is recorded, so the camera cannot move on before this
    // consumer has its copy. At the last frame the gate opens for good, so that the frame which
    // ends the run can come.
    if (camera_) camera_->releaseFrame(frameNo == lastFrame_ ? LiveConsumer::kOpenGate : 1);
    return videosources::kOk;
  }
  void streamStarted() override {}
  void streamStopped() override {}

  std::vector<Held> held() const {
    // The copied list shares the parts, so a caller's copy keeps them alive as well.
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  // Runs before the gate opens for good: the other consumers' streams must have their last frame
  // by then, or the camera running on would replace it there.
  std::function<void()> beforeOpening;

  bool waitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also counts frames that came before the wait began. After 20 seconds the
    // answer is false, and the test fails instead of hanging.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_.size() >= count; });
  }

 private:
  std::shared_ptr<camera_sim::SimCamera> camera_;
  const int lastFrame_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Held> held_;
};

// For a gated run, frames is the exact count each consumer must hold; for the others it is the
// least count.
struct HoldCase {
  const char* name;
  int consumers;
  bool gated;  // lock-step: every consumer is handed every frame; else the camera runs ahead
  size_t frames;
};

const HoldCase kHoldCases[] = {
    {"OneConsumerEveryFrame", 1, true, 60},
    {"TwoConsumersEveryFrame", 2, true, 60},
    {"ThreeConsumersCameraRunningAhead", 3, false, 40},
};

class HeldFrameParts : public testing::TestWithParam<HoldCase> {};

// The frames' pixels are lent from the source's pool without a copy: a part a consumer keeps is
// never written again, however many frames come after it, and no two parts share pixels.
TEST_P(HeldFrameParts, KeepTheirPixelsAcrossManyLaterFrames) {
  const HoldCase& c = GetParam();
  CameraSource cs(c.gated ? c.consumers : 0);
  // The break withholds its own frame, so 60 wanted frames need a break at 61.
  if (c.gated) cs.tree.set("source.wheel-camera-dd.break-at-frame", static_cast<int>(c.frames) + 1);
  ASSERT_EQ(cs.init(), 0);
  std::vector<std::unique_ptr<HoldingConsumer>> consumers;
  for (int i = 0; i < c.consumers; ++i) {
    consumers.push_back(std::make_unique<HoldingConsumer>(c.gated ? cs.camera : nullptr, static_cast<int>(c.frames)));
    if (c.gated)
      consumers.back()->beforeOpening = [&] {
        // The last frame is awaited on all consumers, the calling one included; it has already
        // recorded its own.
        for (const auto& consumer : consumers) EXPECT_TRUE(consumer->waitForFrames(c.frames));
      };
    ASSERT_EQ(cs.source.addConsumer(consumers.back().get()), 0);
  }
  std::thread stopper;
  // No break is set for a camera running ahead, so this thread ends the run once the slowest
  // consumer holds enough frames.
  if (!c.gated) stopper = std::thread([&] {
      for (const auto& consumer : consumers) EXPECT_TRUE(consumer->waitForFrames(c.frames));
      cs.source.stop();
    });
  const int result = cs.source.run();
  // The thread exists only in the ungated case, and joining one that was not started would throw.
  if (stopper.joinable()) stopper.join();
  EXPECT_EQ(result, c.gated ? videosources::kEndOfRange : videosources::kOk);

  std::set<const uint8_t*> blocks;
  size_t parts = 0;
  for (const auto& consumer : consumers) {
    const auto held = consumer->held();
    if (c.gated)
      EXPECT_EQ(held.size(), c.frames);
    else
      EXPECT_GE(held.size(), c.frames);
    for (const auto& h : held) {
      EXPECT_EQ(tro_test::rowZeroIndex(*h.part), static_cast<uint32_t>(h.part->getFrameNo()));
      // Compares with the copy made on arrival, after the whole run has passed, which is when a
      // buffer reused too early would show.
      EXPECT_EQ(tro_test::SnapshotOf(*static_cast<const DizImg*>(*h.part)), h.pixels) << "frame " << h.part->getFrameNo();
      // The consumers still hold their parts, so no block can have been freed and handed out
      // again: equal addresses would mean shared pixels. Two consumers with 60 frames each must
      // give 120 different blocks.
      blocks.insert(static_cast<const DizImg*>(*h.part)->data);
    }
    parts += held.size();
  }
  EXPECT_EQ(blocks.size(), parts) << "two parts share pixels";
}

INSTANTIATE_TEST_SUITE_P(Table, HeldFrameParts, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase>& p) { return std::string(p.param.name); });

// Parts released at once: the streams' buffers and the parts' come back to the pool, so the whole
// run lives on a handful of pixel blocks, however many frames it delivers.
TEST(DDVideoSource, PartsReleasedAtOnceReuseAFewBuffers) {
  CameraSource cs(1);
  // Frames 1 to 40 are delivered, and frame 41 ends the run.
  cs.tree.set("source.wheel-camera-dd.break-at-frame", 41);
  ASSERT_EQ(cs.init(), 0);
  struct Blocks : VideoConsumer {
    explicit Blocks(std::shared_ptr<camera_sim::SimCamera> sim) : camera(std::move(sim)) {}
    int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
      // Only the address is kept, not the part, so the part can be let go as soon as the call
      // returns.
      seen.insert(static_cast<const DizImg*>(*frame)->data);
      // Opens the gate at the last delivered frame, as the camera has to go on to frame 41 for the
      // run to end.
      camera->releaseFrame(frame->getFrameNo() == 40 ? LiveConsumer::kOpenGate : 1);
      return videosources::kOk;
    }
    void streamStarted() override {}
    void streamStopped() override {}
    std::shared_ptr<camera_sim::SimCamera> camera;
    std::set<const uint8_t*> seen;
  } consumer(cs.camera);
  ASSERT_EQ(cs.source.addConsumer(&consumer), 0);
  EXPECT_EQ(cs.source.run(), videosources::kEndOfRange);
  // Two with the stream and the one just released: three blocks serve every frame.
  EXPECT_LE(consumer.seen.size(), 3u);
  EXPECT_EQ(cs.source.removeConsumer(&consumer), 0);
}

}  // namespace
