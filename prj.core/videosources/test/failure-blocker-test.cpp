// The failure blocker, as one table of frames through one blocker: which frames reach the
// consumer, what the source is answered and which failures are logged.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "test-support/log-capture.h"
#include "videosources-test-support.h"
#include "videosources/video-consumer-failure-blocker.h"

namespace {

namespace pt = boost::posix_time;

// A consumer type local to this file: the compiler marks its type name with a leading '*'.
class FailingConsumer : public vs_test::RecordingConsumer {};

// Capture times are fixed local values in October 2024, so the table can place frames a
// microsecond apart without waiting for a real clock.
pt::ptime At(int day, int hour, int minute, int second, int microsecond) {
  return pt::ptime(boost::gregorian::date(2024, 10, day), pt::time_duration(hour, minute, second) +
                                                               pt::microseconds(microsecond));
}

// One frame pushed through the blocker and what must follow. The steps share one blocker, so each
// depends on the state the earlier ones left behind.
struct BlockerStep {
  const char* what;
  std::optional<pt::ptime> captured;  // empty: an empty frame part
  int consumerAnswer;                 // used when the consumer is called
  int expected;                       // the blocker's answer
  bool reachesConsumer;
  // A dropped frame inside a stretch leaves this empty, since only the failure that starts a
  // stretch is logged.
  std::optional<int> loggedCode;      // the failure code of a new ERROR line
};

// The order matters. The failure at 12:00:00 blocks up to and including 12:00:10.000000, so
// 12:00:10.000001 passes. The failure at 12:00:11 then blocks through 12:00:21. In the last three
// steps the failure is at 02:30:00 and the next frame at 01:30:05: a frame older than the failure
// passes and ends the stretch, so 02:30:05 passes too, though it lies only five seconds after the
// failure.
const BlockerStep kBlockerSteps[] = {
    {"first frame passes", At(9, 11, 59, 59, 0), 0, 0, true, std::nullopt},
    {"failure hidden and logged", At(9, 12, 0, 0, 0), -4, 0, true, -4},
    {"inside the stretch: dropped", At(9, 12, 0, 5, 0), 0, 0, false, std::nullopt},
    {"end of the stretch: dropped", At(9, 12, 0, 10, 0), 0, 0, false, std::nullopt},
    {"one microsecond later: passes, positive answer passed back", At(9, 12, 0, 10, 1), 3, 3, true, std::nullopt},
    {"second failure: new stretch, new line", At(9, 12, 0, 11, 0), -7, 0, true, -7},
    {"empty part", std::nullopt, 0, videosources::kBadArgument, false, std::nullopt},
    {"second stretch still holds after the empty part", At(9, 12, 0, 21, 0), 0, 0, false, std::nullopt},
    {"second stretch over", At(9, 12, 0, 21, 1), 0, 0, true, std::nullopt},
    {"failure before the clock is set back", At(27, 2, 30, 0, 0), -2, 0, true, -2},
    {"clock set back an hour: passes", At(27, 1, 30, 5, 0), 0, 0, true, std::nullopt},
    {"the hour again: the old failure blocks nothing", At(27, 2, 30, 5, 0), 0, 0, true, std::nullopt},
};

// Builds a part over the whole image with every optional state empty, so the capture time and the
// frame number are all that differ between steps.
tbf::PFramePart FrameAt(DizImg* image, int frameNo, const pt::ptime& captured) {
  return tbf::FramePart::createByCopy(image, frameNo, ruvo::TRect<int>{0, 0, image->width, image->height},
                                      std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      Json::Value(Json::objectValue), captured);
}

// Builds the expected log text from the same type name the blocker reports. A leading '*' is
// removed if present; without one the name stays as it is.
std::string BlockedLine(int code) {
  std::string name = typeid(FailingConsumer).name();
  if (!name.empty() && name[0] == '*') name.erase(0, 1);
  return "VideoConsumerFailureBlocker blocked failure code " + std::to_string(code) + " of consumer " + name;
}

TEST(VideoConsumerFailureBlockerRoad, FramesReachTheConsumerAsTheTableSays) {
  tro_test::ScopedLogCapture log("VideoSources");
  vs_test::OwnedImage image(16, 8);
  vs_test::ThreadSource source(image.get(), 0);
  const auto consumer = std::make_shared<FailingConsumer>();
  VideoConsumerFailureBlocker blocker(consumer);
  // Collects the lines of all steps so far. Comparing the whole list after each step also catches
  // a line logged twice or by a step that should be silent.
  std::vector<std::string> expectedLines;
  int frameNo = 0;
  for (const BlockerStep& step : kBlockerSteps) {
    SCOPED_TRACE(step.what);
    const tbf::PFramePart frame = step.captured ? FrameAt(image.get(), frameNo++, *step.captured) : nullptr;
    // Stops if building the frame failed, because a null part would otherwise be tested as the
    // empty-part step.
    ASSERT_EQ(frame == nullptr, !step.captured.has_value());
    const size_t calls = consumer->frames.size();
    consumer->answers = {step.consumerAnswer};
    EXPECT_EQ(blocker.pushFrame(&source, frame), step.expected);
    EXPECT_EQ(consumer->frames.size(), calls + (step.reachesConsumer ? 1 : 0));
    if (step.reachesConsumer) {
      // Compares the shared pointers, so the consumer must receive the very part that was pushed
      // and not a copy.
      EXPECT_EQ(consumer->frames.back(), frame);
      EXPECT_EQ(consumer->sources.back(), &source);
    }
    if (step.loggedCode) expectedLines.push_back(BlockedLine(*step.loggedCode));
    EXPECT_EQ(log.messages(mxlog::ERROR), expectedLines);
  }
  ASSERT_FALSE(expectedLines.empty());
  // A type in an unnamed namespace has a mangled name starting with N under the Itanium C++ ABI.
  // This checks the logged form independently of the stripping in BlockedLine.
  EXPECT_NE(expectedLines[0].find(" of consumer N"), std::string::npos) << "the name lost its leading '*'";
}

TEST(VideoConsumerFailureBlockerRoad, StreamStartAndStopReachTheConsumerAlsoWhileBlocked) {
  vs_test::OwnedImage image(16, 8);
  const auto consumer = std::make_shared<FailingConsumer>();
  VideoConsumerFailureBlocker blocker(consumer);
  consumer->answers = {-4};
  ASSERT_EQ(blocker.pushFrame(nullptr, FrameAt(image.get(), 0, At(9, 12, 0, 0, 0))), 0);
  // A hidden failure and a dropped frame are both answered with 0, so only the frame count below
  // shows that this second frame was dropped.
  ASSERT_EQ(blocker.pushFrame(nullptr, FrameAt(image.get(), 1, At(9, 12, 0, 1, 0))), 0);
  ASSERT_EQ(consumer->frames.size(), 1u);  // blocked now
  blocker.streamStopped();
  blocker.streamStarted();
  EXPECT_EQ(consumer->stopped, 1);
  EXPECT_EQ(consumer->started, 1);
}

TEST(VideoConsumerFailureBlockerRoad, WithoutAConsumerFramesAreRefusedAndStreamCallsDoNothing) {
  vs_test::OwnedImage image(16, 8);
  VideoConsumerFailureBlocker blocker(nullptr);
  // The frame itself is valid here, so the refusal comes from the absent consumer and not from an
  // empty part.
  EXPECT_EQ(blocker.pushFrame(nullptr, FrameAt(image.get(), 0, At(9, 12, 0, 0, 0))), videosources::kBadArgument);
  blocker.streamStarted();
  blocker.streamStopped();
}

TEST(VideoConsumerFailureBlockerRoad, AFrameWithoutCaptureTimeIsPassedAndItsFailureBlocksNothing) {
  vs_test::OwnedImage image(16, 8);
  const auto consumer = std::make_shared<FailingConsumer>();
  VideoConsumerFailureBlocker blocker(consumer);
  consumer->answers = {-4};
  // A failure without a capture time gives no start for a stretch, so the next frame, which has a
  // valid time, must still reach the consumer. The count of 2 proves it, as the answer is 0 either
  // way.
  EXPECT_EQ(blocker.pushFrame(nullptr, FrameAt(image.get(), 0, pt::ptime(pt::not_a_date_time))), 0);
  EXPECT_EQ(blocker.pushFrame(nullptr, FrameAt(image.get(), 1, At(9, 12, 0, 0, 0))), 0);
  EXPECT_EQ(consumer->frames.size(), 2u);
}

}  // namespace
