// The offline provider's runs on the standard lane movies: which movie frames it delivers under
// which numbers (startup delay, break frame, loop, skipping, frame-number sequences), passes that
// deliver nothing ending the run instead of rewinding forever, the first failing consumer, runs
// after a stop, a stop from another thread, the brightness correction and the frame timing file.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "lane-scene/frame-files.h"
#include "prj.core/videosources/test/offline-test-support.h"
#include "prj.core/videosources/test/videosources-test-support.h"
#include "test-support/log-capture.h"

namespace {

using offline_test::Delivered;
using offline_test::run;
using namespace videosources;

// Plays short movies through an initialised provider and checks what reaches its consumers and
// which status ends the run. MovieConsumer turns each delivery into a pair: the number the
// provider gave it and the movie frame recognised by its pixels. RecordingConsumer serves where
// the delivered parts themselves are examined. Settings must be in place before init(), and
// consumers are added between init() and run(). A stopped run answers kOk, an exhausted range
// kEndOfRange, and a failing consumer's own code is passed on. The free function run() builds
// expected deliveries and is unrelated to the source's run().
struct ReplayCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<int> sequence;  // written to a frame-number sequence file when not empty
  int stopAtDelivery;         // the consumer stops the run at this delivery; -1: never
  std::vector<Delivered> expected;
  int result;
  const char* error;  // a text of an ERROR the run logs, or null
  // Last and with a default, so only the raw stream rows have to name a movie.
  const char* movie = "mpeg4.avi";
};

// These rows end with kEndOfRange just like an ordinary end of the movie, so the logged text is
// what shows that endless rewinding was cut short.
const char* const kNothingDelivered = "delivered no frame since its start or last rewind";

// Skipping 2 after each processed frame gives a step of 3: 0, 3, 6 up to 57, 20 deliveries.
// Skipped frames use up their numbers, so number and movie frame stay equal.
std::vector<Delivered> everyThird() {
  std::vector<Delivered> out;
  for (int k = 0; k < movie_test::kFrames; k += 3) out.push_back({k, k});
  return out;
}

// Numbers go on across a rewind while movie frames start over. In Break20Startup10Loop the first
// pass delivers frames 10 to 19 as 10 to 19, the second the same frames as 20 to 29, and the third
// is stopped at delivery 24, its fifth, hence run(30, 5, 10). The break frame itself is not
// delivered. A sequence counts from its first entry: 5, 6, 9 become 0, 1, 4. A delay of 100 passes
// the 60 frames: without a loop the AVI ends without an ERROR, while the raw stream logs a failed
// seek.
const ReplayCase kReplayCases[] = {
    {"StartupDelay10", {{"startup-delay", "10"}}, {}, -1, run(10, 50, 10), kEndOfRange, nullptr},
    {"Break20Startup10Loop",
     {{"break-at-frame", "20"}, {"startup-delay", "10"}, {"loop", "true"}},
     {},
     24,
     run(10, 10, 10) + run(20, 10, 10) + run(30, 5, 10),
     kOk,
     nullptr},
    {"Break20WithoutLoop", {{"break-at-frame", "20"}}, {}, -1, run(0, 20, 0), kEndOfRange, nullptr},
    {"Skip2", {{"skip-after-process-frame", "2"}}, {}, -1, everyThird(), kEndOfRange, nullptr},
    {"Sequence5_6_9", {}, {5, 6, 9}, -1, {{0, 0}, {1, 1}, {4, 4}}, kEndOfRange, nullptr},
    {"LoopWithoutBreakReplaysTheMovie", {{"loop", "true"}}, {}, 64, run(0, 60, 0) + run(60, 5, 0), kOk, nullptr},
    {"LoopFromTheStartupDelay",
     {{"loop", "true"}, {"startup-delay", "50"}},
     {},
     14,
     run(50, 10, 50) + run(60, 5, 50),
     kOk,
     nullptr},
    {"DelayPastTheEndWithoutLoop", {{"startup-delay", "100"}}, {}, -1, {}, kEndOfRange, nullptr},
    {"DelayPastTheEndOfARawStream", {{"startup-delay", "100"}}, {}, -1, {}, kEndOfRange, "Cannot seek movie", "mpeg4.m4v"},
    // Each of these would rewind forever without delivering a frame.
    {"EmptyRangeWithLoop",
     {{"break-at-frame", "10"}, {"startup-delay", "10"}, {"loop", "true"}},
     {},
     -1,
     {},
     kEndOfRange,
     kNothingDelivered},
    {"BreakBeforeTheDelayWithLoop",
     {{"break-at-frame", "5"}, {"startup-delay", "10"}, {"loop", "true"}},
     {},
     -1,
     {},
     kEndOfRange,
     kNothingDelivered},
    {"DelayPastTheEndWithLoop", {{"startup-delay", "100"}, {"loop", "true"}}, {}, -1, {}, kEndOfRange, kNothingDelivered},
    {"DelayPastTheEndOfARawStreamWithLoop",
     {{"startup-delay", "100"}, {"loop", "true"}},
     {},
     -1,
     {},
     kEndOfRange,
     kNothingDelivered,
     "mpeg4.m4v"},
    {"SequenceExhaustedWithLoop", {{"loop", "true"}}, {0, 1, 2}, -1, run(0, 3, 0), kEndOfRange, kNothingDelivered},
};

class OfflineReplay : public testing::TestWithParam<ReplayCase> {};

TEST_P(OfflineReplay, DeliversTheRangeUnderItsNumbers) {
  const ReplayCase& c = GetParam();
  offline_test::ProviderSettings settings;
  settings.movie(c.movie);
  for (const auto& [key, value] : c.settings) settings.set(key, value);
  // The key is set only for rows with a sequence, as its presence changes how the movie is played.
  // The file carries the row's name, so rows do not overwrite each other's sequence.
  if (!c.sequence.empty()) {
    const std::string file = movie_test::Movies::get().dir().file(std::string("sequence-") + c.name + ".txt");
    lane_scene::writeSequenceFile(file, c.sequence);
    settings.set("frameno-sequence-file", file);
  }
  // Opened before init(), so rows that expect no error also reject one logged during
  // initialisation.
  tro_test::ScopedLogCapture log("VideoSources");
  OfflineVideoSourceProvider provider;
  ASSERT_EQ(provider.init(settings.services()), kOk);
  // The consumer needs the row's movie, because frames of another one would not be recognised and
  // would be recorded as -1.
  offline_test::MovieConsumer consumer(c.movie);
  if (c.stopAtDelivery >= 0) consumer.answer = offline_test::stopAt(c.stopAtDelivery);
  IVideoSource* source = provider.getVideoSource();
  ASSERT_EQ(source->addConsumer(&consumer), kOk);
  EXPECT_EQ(source->run(), c.result);
  EXPECT_EQ(consumer.delivered, c.expected);
  // One start and one stop per run, also for rows that rewind several times or deliver nothing: a
  // rewind stays within the same stream.
  EXPECT_EQ(consumer.started, 1);
  EXPECT_EQ(consumer.stopped, 1);
  if (c.error != nullptr) {
    EXPECT_TRUE(log.contains(mxlog::ERROR, c.error)) << testing::PrintToString(log.messages(mxlog::ERROR));
    EXPECT_TRUE(log.contains(mxlog::ERROR, movie_test::moviePath(c.movie)));
  } else {
    EXPECT_TRUE(log.messages(mxlog::ERROR).empty()) << testing::PrintToString(log.messages(mxlog::ERROR));
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, OfflineReplay, testing::ValuesIn(kReplayCases),
                         [](const testing::TestParamInfo<ReplayCase>& p) { return std::string(p.param.name); });

// A provider over the standard AVI with the given settings, initialised.
struct Replay {
  explicit Replay(std::initializer_list<std::pair<const char*, const char*>> values = {}) {
    settings.movie("mpeg4.avi");
    for (const auto& [key, value] : values) settings.set(key, value);
    // An ASSERT cannot be used in a constructor, as it returns from the function. A failed init
    // therefore marks the test as failed, but its body still runs.
    EXPECT_EQ(provider.init(settings.services()), kOk);
  }
  IVideoSource* source() { return provider.getVideoSource(); }

  // Declared before the provider, so the settings are destroyed after it.
  offline_test::ProviderSettings settings;
  OfflineVideoSourceProvider provider;
};

TEST(OfflineRun, FirstFailingConsumerEndsTheRunAndTheNextMissesTheFrame) {
  Replay replay;
  offline_test::MovieConsumer first, second;
  // The code must come back unchanged from run(). Consumers are served in the order they were
  // added, so the second never gets frame 0.
  first.answer = [](int, IVideoSource*) { return -20; };
  ASSERT_EQ(replay.source()->addConsumer(&first), kOk);
  ASSERT_EQ(replay.source()->addConsumer(&second), kOk);
  EXPECT_EQ(replay.source()->run(), -20);
  EXPECT_EQ(first.delivered, (std::vector<Delivered>{{0, 0}}));
  EXPECT_TRUE(second.delivered.empty());
  // Both consumers see the start and the stop of the stream, even the one that received no frame.
  for (const auto* consumer : {&first, &second}) {
    EXPECT_EQ(consumer->started, 1);
    EXPECT_EQ(consumer->stopped, 1);
  }
}

TEST(OfflineRun, ARunAfterAStopGoesOnWhereTheLastEnded) {
  Replay replay;
  offline_test::MovieConsumer consumer;
  consumer.answer = offline_test::stopAt(4);
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  EXPECT_EQ(replay.source()->run(), kOk);
  // The consumer counts deliveries over all runs. The first run ended with delivery 4, so this one
  // begins at 5 and stops at 6, which makes 7 in total.
  consumer.answer = offline_test::stopAt(6);
  EXPECT_EQ(replay.source()->run(), kOk);
  EXPECT_EQ(consumer.delivered, run(0, 7, 0));
  // Without an answer each delivery gets kOk, so this run takes the remaining frames 7 to 59.
  consumer.answer = nullptr;
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  EXPECT_EQ(consumer.delivered, run(0, 60, 0));
  // The last run ended by itself, without stop(): the provider is not idle and a run does nothing.
  EXPECT_EQ(replay.source()->run(), kOk);
  // Four runs but three starts: the run that did nothing told the consumer neither of a start nor
  // of a stop.
  EXPECT_EQ(consumer.started, 3);
  EXPECT_EQ(consumer.stopped, 3);
  // The explicit stop() makes the provider idle again. The next run starts the stream once more
  // and reports the end of the range.
  EXPECT_EQ(replay.source()->stop(), kOk);
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  EXPECT_EQ(consumer.started, 4);
}

TEST(OfflineThreads, StopFromAnotherThreadEndsTheRunAfterTheFrameInProgress) {
  Replay replay;
  offline_test::MovieConsumer consumer;
  std::mutex mutex;
  std::condition_variable changed;
  bool inFrame = false, stopped = false;
  // Delivery 3 is held inside the consumer until the other thread has called stop(), so the stop
  // surely falls within a frame. Waiting releases the mutex, which lets the stopper go on.
  consumer.answer = [&](int n, IVideoSource*) {
    if (n != 3) return kOk;
    std::unique_lock<std::mutex> lock(mutex);
    inFrame = true;
    changed.notify_all();
    changed.wait(lock, [&] { return stopped; });
    return kOk;
  };
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  std::thread stopper([&] {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers both orders: if the frame was reached before this thread got here,
    // inFrame is already true and the wait returns at once.
    changed.wait(lock, [&] { return inFrame; });
    // stop() has to return while the frame is still in progress. If it waited for the run to end,
    // both threads would block, as the consumer leaves only once stopped is set.
    EXPECT_EQ(replay.source()->stop(), kOk);
    stopped = true;
    changed.notify_all();
  });
  EXPECT_EQ(replay.source()->run(), kOk);
  // The thread uses locals of this test by reference, so it must have finished before they go out
  // of scope.
  stopper.join();
  // Frame 3 was recorded before the consumer blocked, so it counts; frame 4 is no longer
  // delivered.
  EXPECT_EQ(consumer.delivered, run(0, 4, 0));
  EXPECT_EQ(consumer.stopped, 1);
}

TEST(OfflineRun, BrightnessCorrectionKeepsVideoLevels) {
  Replay plain({{"break-at-frame", "3"}});
  Replay corrected({{"break-at-frame", "3"}, {"brightness-correction-enabled", "true"}});
  vs_test::RecordingConsumer plainFrames, correctedFrames;
  ASSERT_EQ(plain.source()->addConsumer(&plainFrames), kOk);
  ASSERT_EQ(corrected.source()->addConsumer(&correctedFrames), kOk);
  EXPECT_EQ(plain.source()->run(), kEndOfRange);
  EXPECT_EQ(corrected.source()->run(), kEndOfRange);
  ASSERT_EQ(correctedFrames.frames.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const std::vector<uint8_t> before = tro_test::SnapshotOf(*static_cast<const DizImg*>(*plainFrames.frames[k]));
    const std::vector<uint8_t> after = tro_test::SnapshotOf(*static_cast<const DizImg*>(*correctedFrames.frames[k]));
    ASSERT_EQ(before.size(), after.size());
    // Every channel value v of the decoded frame became 219 / 255 v + 16, rounded, before the
    // channels were reduced to one: the reduced value follows within the two roundings.
    std::size_t mapped = 0;
    // For a grey of 100 the formula gives 101.88, so 101, 102 and 103 pass. The ends 0 and 255 map
    // to 16 and 235. Matches are counted so that a bad frame gives one failure, not one per pixel.
    for (std::size_t i = 0; i < before.size(); ++i)
      mapped += std::fabs(after[i] - (before[i] * 219.0 / 255.0 + 16.0)) <= 1.5;
    EXPECT_EQ(mapped, before.size()) << "frame " << k;
    // Greys near 113 map almost to themselves (113 gives 113.05), so a picture of such values
    // would pass the check above even uncorrected.
    EXPECT_NE(before, after);
  }
}

TEST(OfflineRun, DeliveredFramesAreOneChannelAndStampedWithTheStore) {
  Replay replay({{"break-at-frame", "2"}});
  vs_test::RecordingConsumer consumer;
  consumer.answers = {kOk, kOk};
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  // Both values are set on the source before the run, and the checks below read them from the
  // second frame, so they must outlast the first delivery.
  replay.source()->setInductionLoopLastState(true);
  replay.source()->setMetadata("run", Json::Value("offline"));
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  ASSERT_EQ(consumer.frames.size(), 2u);
  const DizImg* image = *consumer.frames[0];
  EXPECT_EQ(image->width, 752);
  EXPECT_EQ(image->height, 480);
  EXPECT_EQ(image->channels, 1);
  EXPECT_EQ(image->element_type, TYP_UINT8);
  EXPECT_EQ(consumer.frames[1]->getSourceRect(), (ruvo::TRect<int>{0, 0, 752, 480}));
  EXPECT_EQ(consumer.frames[1]->getInductionLoop(), std::optional<bool>(true));
  EXPECT_EQ(consumer.frames[1]->getMetadata()["run"].asString(), "offline");
  EXPECT_EQ(consumer.sources[0], replay.source());
}

// Both entry points must answer with a status when init() was never called.
TEST(OfflineRun, UninitialisedProviderRefusesToRun) {
  OfflineVideoSourceProvider provider;
  EXPECT_EQ(provider.run(), kInternalError);
  EXPECT_EQ(provider.readNextFrame(), kInternalError);
}

// "<number> <YYYYMMDDTHHMMSS>" with ".<six digits>" unless the microseconds are 0.
TEST(OfflineTiming, OneLinePerDeliveredFrameWithTheLocalTime) {
  // Must come before the provider, whose init() creates the timing file in the current directory.
  offline_test::InScratchDirectory scratch;
  // Starting at 4 with one frame skipped after each delivery gives 4, 6, 8, 10 and 12. The next
  // would be 14, the break frame, so five lines are expected.
  Replay replay({{"break-at-frame", "14"}, {"startup-delay", "4"}, {"skip-after-process-frame", "1"},
                 {"write-frame-timing", "true"}});
  offline_test::MovieConsumer consumer;
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  const boost::posix_time::ptime before = boost::posix_time::microsec_clock::local_time();
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  const boost::posix_time::ptime after = boost::posix_time::microsec_clock::local_time();
  ASSERT_EQ(consumer.delivered.size(), 5u);
  // The provider is still alive here, so the lines must have reached the file by the time run()
  // returns.
  std::ifstream in(scratch.dir().file(OfflineVideoSourceProvider::kFrameTimingFileName));
  // Group 2 is the whole time, which is parsed below; group 4 is the six digits of the fraction
  // and is empty when there is none.
  const std::regex form(R"(^(\d+) (\d{8}T\d{6}(\.(\d{6}))?)$)");
  std::string line;
  std::vector<int> numbers;
  // Moves on with each line, so the times must not go backwards and must all lie between the
  // readings taken around the run.
  boost::posix_time::ptime last = before;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_NE(m[4].str(), "000000") << line;
    numbers.push_back(std::stoi(m[1]));
    const boost::posix_time::ptime at = boost::posix_time::from_iso_string(m[2].str());
    // The file keeps microseconds; the clock's reading may be finer.
    EXPECT_GE(at, last - boost::posix_time::microseconds(1)) << line;
    EXPECT_LE(at, after) << line;
    last = at;
  }
  EXPECT_EQ(numbers, (std::vector<int>{4, 6, 8, 10, 12}));
}

// The file cannot take the lines (a full device): delivery goes on, the file stays silent.
TEST(OfflineTiming, WriteErrorSilencesTheFileWithoutAffectingDelivery) {
  offline_test::InScratchDirectory scratch;
  // Opening /dev/full succeeds and only writing fails, so init() passes and the error arises
  // during the run. The link must exist before the provider is initialised.
  std::filesystem::create_symlink("/dev/full", scratch.dir().file(OfflineVideoSourceProvider::kFrameTimingFileName));
  Replay replay({{"break-at-frame", "20"}, {"write-frame-timing", "true"}});
  offline_test::MovieConsumer consumer;
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  EXPECT_EQ(consumer.delivered, run(0, 20, 0));
}

class OfflineGreyRoad : public testing::TestWithParam<offline_test::GreyReadCase> {};

// The provider reads grey movies as decoded, without the turn through RGB and back: every
// delivered frame is the RGB frame (brightness-corrected where set) reduced to grey, to the bit,
// and the parts, all held to the end of the run, keep those pixels while later frames come.
TEST_P(OfflineGreyRoad, DeliversTheRgbRoadsPixelsInPartsThatKeepThem) {
  const offline_test::GreyReadCase& c = GetParam();
  offline_test::ProviderSettings settings;
  settings.movie(c.movie).set("brightness-correction-enabled", c.brightnessCorrection ? "true" : "false");
  OfflineVideoSourceProvider provider;
  ASSERT_EQ(provider.init(settings.services()), kOk);
  vs_test::RecordingConsumer consumer;
  ASSERT_EQ(provider.getVideoSource()->addConsumer(&consumer), kOk);
  EXPECT_EQ(provider.run(), kEndOfRange);
  ASSERT_EQ(consumer.frames.size(), static_cast<size_t>(movie_test::kFrames));

  // The reference applies the same correction while decoding to RGB, so correction comes before
  // the reduction to grey on this side.
  VideoReaderFFMpeg rgbReader(c.brightnessCorrection);
  ASSERT_TRUE(rgbReader.open(movie_test::moviePath(c.movie).c_str()));
  ruvo::ImgRGB2Grey reduced;
  // Addresses of the pixel blocks. Since the consumer still holds all 60 parts, an address seen
  // twice would mean that two of them share pixels.
  std::set<const uint8_t*> blocks;
  for (const tbf::PFramePart& part : consumer.frames) {
    // One read per part keeps both sides in step, which works because these settings have no
    // delay, skipping or loop.
    const DizImg* rgb = rgbReader.readNextFrame();
    ASSERT_NE(rgb, nullptr);
    ASSERT_EQ(reduced.pushFrame(rgb), 0);
    EXPECT_EQ(CompareDizImages(*part, reduced.getValue()), 0) << "frame " << part->getFrameNo();
    blocks.insert(static_cast<const DizImg*>(*part)->data);
  }
  EXPECT_EQ(blocks.size(), consumer.frames.size()) << "two held parts share pixels";
}

INSTANTIATE_TEST_SUITE_P(Movies, OfflineGreyRoad, testing::ValuesIn(offline_test::kGreyReadCases),
                         offline_test::greyReadCaseName);

// A consumer that lets each part go at once: the run lives on one or two pixel blocks.
TEST(OfflineRun, PartsReleasedAtOnceReuseTheirPixels) {
  Replay replay({{"break-at-frame", "30"}});
  struct Blocks : VideoConsumer {
    int pushFrame(IVideoSource*, const tbf::PFramePart& frame) override {
      // Only the address is kept, not a copy of the part, so nothing here holds the pixels back
      // after the call returns.
      seen.insert(static_cast<const DizImg*>(*frame)->data);
      return kOk;
    }
    void streamStarted() override {}
    void streamStopped() override {}
    std::set<const uint8_t*> seen;
  } consumer;
  ASSERT_EQ(replay.source()->addConsumer(&consumer), kOk);
  EXPECT_EQ(replay.source()->run(), kEndOfRange);
  // All 30 frames must come in the same block, in contrast to the held parts above, which need one
  // each.
  EXPECT_EQ(consumer.seen.size(), 1u);
}

}  // namespace
