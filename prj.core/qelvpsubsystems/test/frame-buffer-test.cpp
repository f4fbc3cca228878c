// The frame buffer: capacity from its settings, look-ups by number, the chained consumer served
// first, rising numbers, emptied at stream start, and the registry look-up.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "qelvpsubsystems/frame-buffer-impl.h"
#include "test-support/log-capture.h"
#include "videosources/test/videosources-test-support.h"

namespace {

using tro::FrameBufferImpl;

// The buffer's services (configuration "frame-buffer" below the core's), with an optional
// "max-frames" text.
class BufferServices {
 public:
  // A null argument leaves the key out altogether, which differs from setting an unusable text.
  // The setting is written before the services for "frame-buffer" are taken from the core.
  explicit BufferServices(const char* maxFrames = nullptr) {
    if (maxFrames != nullptr) tree.set("frame-buffer.max-frames", std::string(maxFrames));
    services = tree.core()->getForSubId("frame-buffer", "frame-buffer");
  }
  // Declared before services, so the tree is destroyed after them.
  vs_test::CoreTree tree;
  tbf::PSubsystemServices services;
};

// The image is a local that dies on return, so the frame part has to own a copy of the pixels.
tbf::PFramePart Frame(int frameNo) {
  vs_test::OwnedImage image(8, 2, 1, TYP_UINT8, frameNo);
  return tbf::FramePart::createByCopy(image.get(), frameNo, ruvo::TRect<int>{0, 0, 8, 2});
}

// The settings go out of scope on return while the buffer lives on. EXPECT is used because the
// fatal ASSERT macros do not compile in a function that returns a value.
std::shared_ptr<FrameBufferImpl> Buffer(const char* maxFrames) {
  BufferServices settings(maxFrames);
  auto buffer = std::make_shared<FrameBufferImpl>();
  EXPECT_EQ(buffer->init(settings.services), 0);
  return buffer;
}

// The parameter is the "max-frames" text, or null for a missing key.
class NoCapacity : public testing::TestWithParam<const char*> {};

// Pushing still answers 0, so a source feeding a buffer without capacity sees no error. Look-ups
// just outside the pushed range, 0 and 4, are tried as well.
TEST_P(NoCapacity, WithoutACapacityNothingIsFound) {
  const auto buffer = Buffer(GetParam());
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(buffer->pushFrame(nullptr, Frame(n)), 0);
  for (int n = 0; n <= 4; ++n) EXPECT_EQ(buffer->findFrame(n), nullptr);
  EXPECT_EQ(buffer->getRecentFrame(), nullptr);
}

// A missing key, zero, a negative number and text that is not wholly an integer all end in no
// capacity; "3x" is not read as 3, nor "2.5" as 2.
INSTANTIATE_TEST_SUITE_P(Settings, NoCapacity, testing::Values(nullptr, "0", "-2", "three", "3x", "2.5"));

// With room for 3, the fourth push drops frame 1. Frame n sits at frames[n - 1], and the
// comparison is by pointer: the buffer hands back the very part that was pushed, not a copy.
TEST(FrameBuffer, KeepsTheNewestFramesUpToItsCapacity) {
  const auto buffer = Buffer("3");
  std::vector<tbf::PFramePart> frames;
  for (int n = 1; n <= 4; ++n) {
    frames.push_back(Frame(n));
    EXPECT_EQ(buffer->pushFrame(nullptr, frames.back()), 0);
  }
  EXPECT_EQ(buffer->findFrame(1), nullptr);
  for (int n = 2; n <= 4; ++n) EXPECT_EQ(buffer->findFrame(n), frames[static_cast<size_t>(n - 1)]);
  EXPECT_EQ(buffer->getRecentFrame(), frames[3]);
  EXPECT_EQ(buffer->findFrame(5), nullptr);
}

// Numbers may have gaps. A look-up for 11 between 10 and 12 must not settle for its neighbour, nor
// one for 9 for the first stored frame.
TEST(FrameBuffer, ANumberBetweenTwoStoredOnesIsNotFound) {
  const auto buffer = Buffer("5");
  ASSERT_EQ(buffer->pushFrame(nullptr, Frame(10)), 0);
  ASSERT_EQ(buffer->pushFrame(nullptr, Frame(12)), 0);
  EXPECT_EQ(buffer->findFrame(11), nullptr);
  EXPECT_NE(buffer->findFrame(10), nullptr);
  EXPECT_NE(buffer->findFrame(12), nullptr);
  EXPECT_EQ(buffer->findFrame(9), nullptr);
}

// A repeated or lower number is logged as an error and the frame is left out, yet the push returns
// 0. The refused frame does not move the limit: the message for 2 still names 4 as the last
// number.
TEST(FrameBuffer, NumbersMustRise) {
  const auto buffer = Buffer("5");
  tro_test::ScopedLogCapture log("FrameBuffer");
  ASSERT_EQ(buffer->pushFrame(nullptr, Frame(4)), 0);
  const tbf::PFramePart again = Frame(4);
  EXPECT_EQ(buffer->pushFrame(nullptr, again), 0);
  EXPECT_EQ(buffer->pushFrame(nullptr, Frame(2)), 0);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            (std::vector<std::string>{"FrameBufferImpl supports only increasing frame numbers (frameNo=4, lastFrameNo=4)",
                                      "FrameBufferImpl supports only increasing frame numbers (frameNo=2, lastFrameNo=4)"}));
  // Both parts carry the number 4, so only comparing pointers shows that the earlier one was kept.
  EXPECT_NE(buffer->findFrame(4), again);
  EXPECT_EQ(buffer->findFrame(2), nullptr);
  EXPECT_EQ(buffer->getRecentFrame()->getFrameNo(), 4);
  // Negative numbers rise as well.
  const auto fresh = Buffer("5");
  // The push of frame -3 into an empty buffer answers 0, but a look-up by that number finds
  // nothing.
  EXPECT_EQ(fresh->pushFrame(nullptr, Frame(-3)), 0);
  EXPECT_EQ(fresh->findFrame(-3), nullptr);
}

// Stopping a stream keeps the frames available; it is the next start that clears them. Both calls
// are passed on to the chained consumer once each.
TEST(FrameBuffer, AStreamStartEmptiesTheBufferAndItsNumbering) {
  const auto buffer = Buffer("5");
  vs_test::RecordingConsumer chained;
  buffer->setChainedConsumer(&chained);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(buffer->pushFrame(nullptr, Frame(n)), 0);
  buffer->streamStopped();
  EXPECT_NE(buffer->findFrame(3), nullptr);  // kept across the end of a run
  buffer->streamStarted();
  EXPECT_EQ(buffer->findFrame(3), nullptr);
  EXPECT_EQ(buffer->getRecentFrame(), nullptr);
  // Number 1 comes after 3 here and would be refused as not rising if the start had not reset the
  // numbering too.
  ASSERT_EQ(buffer->pushFrame(nullptr, Frame(1)), 0);
  EXPECT_EQ(buffer->findFrame(1)->getFrameNo(), 1);
  EXPECT_EQ(chained.started, 1);
  EXPECT_EQ(chained.stopped, 1);
}

// The chained consumer answers 0, -7 and 3 in turn. A negative answer is logged, turned into
// kInternalError and keeps frame 2 out; a positive one counts as success, so frame 3 is stored and
// the push returns 0 rather than 3.
TEST(FrameBuffer, TheChainedConsumerIsServedFirstAndItsFailureKeepsTheFrameOut) {
  const auto buffer = Buffer("5");
  // The chained consumer sees the buffer as it was before the frame.
  struct Chained : vs_test::RecordingConsumer {
    FrameBufferImpl* buffer = nullptr;
    std::vector<bool> storedBefore;
    int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override {
      // The look-up runs inside the buffer's own pushFrame, so it would hang if the buffer held a
      // non-recursive lock that findFrame also takes while serving the consumer. The test for an
      // empty frame comes first because getFrameNo needs one.
      storedBefore.push_back(frame && buffer->findFrame(frame->getFrameNo()) != nullptr);
      return RecordingConsumer::pushFrame(source, frame);
    }
  } chained;
  chained.buffer = buffer.get();
  chained.answers = {0, -7, 3};
  buffer->setChainedConsumer(&chained);
  tro_test::ScopedLogCapture log("FrameBuffer");
  EXPECT_EQ(buffer->pushFrame(nullptr, Frame(1)), 0);
  EXPECT_EQ(buffer->pushFrame(nullptr, Frame(2)), videosources::kInternalError);
  EXPECT_EQ(buffer->pushFrame(nullptr, Frame(3)), 0);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(chainedConsumer->pushFrame(source, frame)) => -7"});
  EXPECT_EQ(chained.storedBefore, (std::vector<bool>{false, false, false}));
  EXPECT_NE(buffer->findFrame(1), nullptr);
  EXPECT_EQ(buffer->findFrame(2), nullptr);
  EXPECT_NE(buffer->findFrame(3), nullptr);
}

// An empty part has no number to store it under, but it is not an error: the consumer still
// receives it and the push returns 0.
TEST(FrameBuffer, AnEmptyFramePartReachesTheChainedConsumerAndIsNotStored) {
  const auto buffer = Buffer("5");
  vs_test::RecordingConsumer chained;
  buffer->setChainedConsumer(&chained);
  EXPECT_EQ(buffer->pushFrame(nullptr, nullptr), 0);
  ASSERT_EQ(chained.frames.size(), 1u);
  EXPECT_EQ(chained.frames[0], nullptr);
  EXPECT_EQ(buffer->getRecentFrame(), nullptr);
}

// The base class refuses the second init with -4, which appears in the log, while the caller gets
// kInternalError.
TEST(FrameBuffer, InitTwiceIsRefused) {
  BufferServices settings("2");
  FrameBufferImpl buffer;
  ASSERT_EQ(buffer.init(settings.services), 0);
  tro_test::ScopedLogCapture log("FrameBuffer");
  EXPECT_EQ(buffer.init(settings.services), videosources::kInternalError);
  EXPECT_EQ(log.messages(mxlog::CRITICAL),
            std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"});
}

// The order must come from the number in the entry: a has no frame at all, and b's frame carries
// 1, which would sort it before a's 3. An entry is not less than itself, as sorted searches
// require.
TEST(FrameBuffer, CompareNumberedImagesOrdersByNumber) {
  const FrameBufferImpl::NumberedFrame a{3, nullptr};
  const FrameBufferImpl::NumberedFrame b{5, Frame(1)};
  EXPECT_TRUE(FrameBufferImpl::compareNumberedImages(a, b));
  EXPECT_FALSE(FrameBufferImpl::compareNumberedImages(b, a));
  EXPECT_FALSE(FrameBufferImpl::compareNumberedImages(a, a));
}

// One thread looks frames up while the main thread pushes 2000 into a buffer of 8. At the end
// frames 1993 to 2000 remain, hence the checks on 1992 and 1993.
TEST(FrameBuffer, LookUpsWhileFramesArriveSeeWholeFrames) {
  const auto buffer = Buffer("8");
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const tbf::PFramePart recent = buffer->getRecentFrame();
      // Until the first push there is no recent frame, so the reader tries again.
      if (!recent) continue;
      const tbf::PFramePart found = buffer->findFrame(recent->getFrameNo());
      // A miss is allowed: the writer may push eight more frames between the two calls and drop
      // this one.
      if (found) {
        EXPECT_EQ(found->getFrameNo(), recent->getFrameNo());
      }
    }
  });
  for (int n = 1; n <= 2000; ++n) buffer->pushFrame(nullptr, Frame(n));
  done = true;
  // Joining before the final checks also keeps the thread from outliving the locals it refers to.
  reader.join();
  EXPECT_EQ(buffer->getRecentFrame()->getFrameNo(), 2000);
  EXPECT_EQ(buffer->findFrame(1992), nullptr);
  EXPECT_NE(buffer->findFrame(1993), nullptr);
}

// An unknown id gives null, and an object of another type under the id gives null with an error in
// the log.
TEST(LookupFrameBuffer, FindsTheRegisteredBufferAndNothingElse) {
  vs_test::CoreTree tree;
  EXPECT_EQ(tro::lookupFrameBuffer(*tree.root()), nullptr);
  struct NotABuffer : tbf::Object {};
  const auto other = std::make_shared<NotABuffer>();
  ASSERT_TRUE(tree.root()->registerObject("frame-buffer", other));
  tro_test::ScopedLogCapture log("rerazud-services");
  EXPECT_EQ(tro::lookupFrameBuffer(*tree.root()), nullptr);
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"The object with id=frame-buffer obtained from SubsystemServices id= is not an IFrameBuffer"});
  // The id has to be freed before the real buffer can be registered under it.
  ASSERT_TRUE(tree.root()->unregisterObject("frame-buffer"));
  const auto buffer = std::make_shared<FrameBufferImpl>();
  ASSERT_TRUE(tree.root()->registerObject("frame-buffer", buffer));
  // The look-up starts from the core's services although the buffer was registered at the root, so
  // it reaches objects registered further up.
  EXPECT_EQ(tro::lookupFrameBuffer(*tree.core()), buffer);
}

}  // namespace
