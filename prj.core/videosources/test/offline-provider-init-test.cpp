// The offline provider's initialisation: its answers for every file it opens and for settings
// that cannot be used together, the required keys, a second init, and the frame count it
// publishes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "prj.core/videosources/test/offline-test-support.h"
#include "test-support/log-capture.h"

namespace {

using namespace videosources;

// Builds settings trees over the standard movies, passes the services made from them to init(),
// and compares the status returned with what the provider published, logged or threw. A bad value
// comes back as a status code with an ERROR in the log, while an absent required key is thrown as
// a PropsError. Log captures are opened before the init() under test, because its messages are
// part of the result. Here the services stay in a variable, since the frame count is read back
// from the same object that init() received.
TEST(OfflineInit, FrameCountIsPublishedInTheProvidersData) {
  // A movie without a known length is no failure: init() still answers kOk and publishes -1, so
  // readers of frame-count must not take it for a length.
  for (const auto& [movie, count] : {std::pair<const char*, const char*>{"mpeg4.avi", "60"}, {"mpeg4.m4v", "-1"}}) {
    SCOPED_TRACE(movie);
    offline_test::ProviderSettings settings;
    settings.movie(movie);
    const tbf::PSubsystemServices services = settings.services();
    OfflineVideoSourceProvider provider;
    ASSERT_EQ(provider.init(services), kOk);
    EXPECT_EQ(services->getMyData().getPrefix(), "data.offline-vsp");
    EXPECT_EQ(services->getMyData().get<std::string>("frame-count"), count);
  }
}

TEST(OfflineInit, SecondInitIsAGuardedFailure) {
  offline_test::ProviderSettings settings;
  settings.movie("mpeg4.avi");
  OfflineVideoSourceProvider provider;
  ASSERT_EQ(provider.init(settings.services()), kOk);
  // Opened after the successful init, so the exact comparison below sees only what the second call
  // logs.
  tro_test::ScopedLogCapture log("VideoSources");
  EXPECT_EQ(provider.init(settings.services()), kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

TEST(OfflineInit, RequiredKeysRaisePropsError) {
  for (const char* key : {"brightness-correction-enabled", "wheel-camera-name"}) {
    SCOPED_TRACE(key);
    offline_test::ProviderSettings settings;
    // Both keys are present by now, one from the ProviderSettings constructor and one from
    // movie(), so each has to be emptied explicitly.
    settings.movie("mpeg4.avi").unset(key);
    OfflineVideoSourceProvider provider;
    try {
      provider.init(settings.services());
      ADD_FAILURE() << "no PropsError";
    } catch (const mxprops::PropsError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Undefined property: ") + "config.core.source." + key);
    }
  }
}

// One row of the failure table. Its settings are applied over a working movie, so a row names only
// what breaks init; MovieMissing overwrites the movie path itself.
struct InitFailure {
  const char* name;
  std::vector<std::pair<std::string, std::string>> settings;
  int expected;
  std::string error;
};

class OfflineInitFailure : public testing::TestWithParam<InitFailure> {};

TEST_P(OfflineInitFailure, AnswersItsCodeAndSaysWhy) {
  // The timing file's name is relative, so the working directory decides where it goes. The
  // blocking directory is made for each row, but only TimingFileCannotBeCreated turns the timing
  // file on.
  offline_test::InScratchDirectory scratch;
  // A directory where the timing file would go: the file cannot be created.
  std::filesystem::create_directory(scratch.dir().file("_frame-timing.txt"));
  offline_test::ProviderSettings settings;
  settings.movie("mpeg4.avi");
  for (const auto& [key, value] : GetParam().settings) settings.set(key, value);
  tro_test::ScopedLogCapture log("VideoSources");
  OfflineVideoSourceProvider provider;
  EXPECT_EQ(provider.init(settings.services()), GetParam().expected);
  EXPECT_TRUE(log.contains(mxlog::ERROR, GetParam().error)) << testing::PrintToString(log.messages(mxlog::ERROR));
  EXPECT_EQ(provider.run(), kInternalError) << "not initialised";
}

const std::string kMissing = "/nonexistent-tro-dir/frames.txt";

// SkipWithSequence uses /dev/null because it exists and opens: the file passes, and only its
// combination with skipping is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, OfflineInitFailure,
    testing::Values(
        InitFailure{"SequenceFileMissing", {{"frameno-sequence-file", kMissing}}, kFileError,
                    "Cannot open frameNoSequenceFile " + kMissing},
        InitFailure{"SkipWithSequence",
                    {{"frameno-sequence-file", "/dev/null"}, {"skip-after-process-frame", "2"}},
                    kContradictorySettings,
                    "skipAfterProcessFrame and useFrameNoSequence cannot be used simultaneously"},
        InitFailure{"MovieMissing", {{"wheel-camera-name", "/nonexistent-tro-dir/lane.avi"}}, kFileError,
                    "/nonexistent-tro-dir/lane.avi"},
        InitFailure{"TimingFileCannotBeCreated", {{"write-frame-timing", "true"}}, kFileError,
                    "Cannot open frameTimingFile _frame-timing.txt"}),
    [](const testing::TestParamInfo<InitFailure>& p) { return std::string(p.param.name); });

// A FIFO as the frame-number sequence would be read during the run, where a silent writer holds
// the run: refused at init, before anything opens it (an open would wait for a writer).
TEST(OfflineInit, SequenceFileThatIsAFifoIsRefused) {
  // The process id keeps test processes running side by side apart, as mkfifo fails on a path that
  // already exists.
  const std::string fifo = std::filesystem::temp_directory_path() / ("tro-sequence-" + std::to_string(::getpid()));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  offline_test::ProviderSettings settings;
  settings.movie("mpeg4.avi").set("frameno-sequence-file", fifo);
  tro_test::ScopedLogCapture log("VideoSources");
  OfflineVideoSourceProvider provider;
  // Nothing here opens the writing end, so an init() that opened the FIFO for reading would hang
  // the test at this call.
  EXPECT_EQ(provider.init(settings.services()), kFileError);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "frameNoSequenceFile " + fifo + " is a FIFO"))
      << testing::PrintToString(log.messages(mxlog::ERROR));
  std::filesystem::remove(fifo);
}

// A failed init leaves the provider uninitialised; mended settings then initialise it.
TEST(OfflineInit, InitAfterAFailureStartsAfresh) {
  offline_test::ProviderSettings settings;
  settings.set("wheel-camera-name", "/nonexistent-tro-dir/lane.avi").set("frameno-sequence-file", "/dev/null");
  OfflineVideoSourceProvider provider;
  EXPECT_EQ(provider.init(settings.services()), kFileError);
  // Both keys of the failed attempt are replaced on the same tree, and the break at 3 limits the
  // run to movie frames 0, 1 and 2.
  settings.movie("mpeg4.avi").set("frameno-sequence-file", "").set("break-at-frame", "3");
  ASSERT_EQ(provider.init(settings.services()), kOk);
  offline_test::MovieConsumer consumer;
  ASSERT_EQ(provider.getVideoSource()->addConsumer(&consumer), kOk);
  EXPECT_EQ(provider.getVideoSource()->run(), kEndOfRange);
  EXPECT_EQ(consumer.delivered, offline_test::run(0, 3, 0));
}

}  // namespace
