// Streams that deliver on the thread that takes the frame: buffers, their states as callbacks
// see them, the caller's buffers and their replacement, and callbacks that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>
#include <vector>

#include "dd-test-support.h"
#include "test-support/log-capture.h"

namespace {

using dd_test::DeviceHandle;
using dd_test::OwnedImage;
using dd_test::Recorder;
using dd_test::StateOf;
using dd_test::Delivery;

// Here ddWaitForNextFrame copies the frame into the next buffer and runs the callback before it
// returns, so results can be checked right after each step without waiting. A stream must be
// opened and given buffers before a step can succeed; a callback is optional. The Recorder keeps
// what each callback saw, its pixels and the stream's state at that moment, while StateOf shows
// the state between steps. Calls made from within a callback leave their status codes in a vector
// named `inside`, which is compared once the steps are done.
TEST(SyncStream, FramesAlternateBetweenTheBuffersThroughEveryBufferState) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  EXPECT_EQ(StateOf(stream).bufferState, DD_BUFFER_A_NEXT);
  EXPECT_EQ(StateOf(stream).bufferOwner, DD_BUFFER_OWNER_STREAM);
  Recorder recorder;
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  std::vector<int32_t> statesBetween;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
    statesBetween.push_back(StateOf(stream).bufferState);
  }
  // One snapshot taken at the end is enough for the expected addresses, since the two buffers stay
  // in place while their contents change.
  const ddStreamState state = StateOf(stream);
  const std::vector<Delivery> deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), 4u);
  const uint8_t* const expectedPixels[] = {state.bufferA.data, state.bufferB.data, state.bufferA.data,
                                           state.bufferB.data};
  const int32_t expectedInside[] = {DD_BUFFER_A_DELIVERING, DD_BUFFER_B_DELIVERING, DD_BUFFER_A_DELIVERING,
                                    DD_BUFFER_B_DELIVERING};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deliveries[i].pixels, expectedPixels[i]);
    EXPECT_EQ(deliveries[i].state.bufferState, expectedInside[i]);
    EXPECT_EQ(deliveries[i].index, i + 1);
    EXPECT_EQ(deliveries[i].state.frameCount, static_cast<int32_t>(i + 1));
    // The index is the image's own and deliveredFrameNo comes from the stream's record, so a
    // mismatch would mean that an image was delivered under another frame's number.
    EXPECT_EQ(deliveries[i].state.deliveredFrameNo, static_cast<int32_t>(i + 1));
  }
  // The switch to the other buffer happens when the callback is over: A_NEXT, A_DELIVERING,
  // B_NEXT, B_DELIVERING and back to A_NEXT.
  EXPECT_EQ(statesBetween, (std::vector<int32_t>{DD_BUFFER_B_NEXT, DD_BUFFER_A_NEXT, DD_BUFFER_B_NEXT,
                                                 DD_BUFFER_A_NEXT}));
  EXPECT_NE(state.bufferA.data, state.bufferB.data);
  // Nothing can be dropped here, because each callback has ended before the next frame is taken.
  EXPECT_EQ(state.droppedTotal, 0);
}

TEST(SyncStream, DeliveredFrameNumberIsMinusOneBeforeTheFirstFrame) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  // Frames are numbered from 1, while frameCount starts at 0, so the two fields differ until a
  // frame has come.
  EXPECT_EQ(StateOf(stream).deliveredFrameNo, -1);
  EXPECT_EQ(StateOf(stream).frameCount, 0);
  EXPECT_EQ(StateOf(stream).device, device.get());
}

// setBuffers on a paused stream of an 32x8 one-channel 8-bit device, with the buffers a row
// makes; the stream's record must be unchanged after a refusal.
struct SetBuffersCase {
  // Becomes part of the test's name, so it must be unique in the table and made of characters that
  // googletest accepts there.
  const char* name;
  // Gets the device as well, so that a row can start it or change its script before setting the
  // buffers.
  std::function<int(ddStreamHandle, DeviceHandle&)> call;
  // Negative codes are refusals; the test chooses its checks by the sign of the code it got.
  int expected;
};

// The defaults match the device's format, so a row names only what it wants to differ. Each call
// makes a new image, so two calls never give the same buffer.
OwnedImage& CallerBuffer(int width = 32, int height = 8, int channels = 1, int type = TYP_UINT8) {
  // Kept for the test process: the stream may hold the caller's pixels until it is deleted.
  static std::vector<std::unique_ptr<OwnedImage>> kept;
  // The images are held by pointer, so references returned earlier stay valid when the vector
  // grows.
  kept.push_back(std::make_unique<OwnedImage>(width, height, channels, type));
  return *kept.back();
}

int SetCaller(ddStreamHandle stream, const DizImg& a, const DizImg& b) { return ddSetStreamBuffers(stream, &a, &b); }

// Each refused row spoils one thing and leaves the rest acceptable. The bad buffer is sometimes
// the first and sometimes the second argument, so checking only one of them would not pass.
const SetBuffersCase kSetBuffersCases[] = {
    {"OnlyFirstNull", [](ddStreamHandle s, DeviceHandle&) { return ddSetStreamBuffers(s, nullptr, CallerBuffer().get()); },
     DD_BAD_ARGUMENT},
    {"OnlySecondNull", [](ddStreamHandle s, DeviceHandle&) { return ddSetStreamBuffers(s, CallerBuffer().get(), nullptr); },
     DD_BAD_ARGUMENT},
    {"OtherChannels",
     [](ddStreamHandle s, DeviceHandle&) { return SetCaller(s, *CallerBuffer().get(), *CallerBuffer(32, 8, 3).get()); },
     DD_BAD_ARGUMENT},
    {"OtherType",
     [](ddStreamHandle s, DeviceHandle&) {
       // The mismatch is in the first buffer here; the second one fits the device.
       return SetCaller(s, *CallerBuffer(32, 8, 1, TYP_UINT16).get(), *CallerBuffer().get()); },
     DD_BAD_ARGUMENT},
    {"OtherWidth",
     [](ddStreamHandle s, DeviceHandle&) { return SetCaller(s, *CallerBuffer().get(), *CallerBuffer(31, 8).get()); },
     DD_BAD_ARGUMENT},
    {"ShortStride",
     [](ddStreamHandle s, DeviceHandle&) { DizImg shortRows = *CallerBuffer().get(); shortRows.stride = 16;
                                           // A row of 32 one-byte pixels needs 32 bytes, and the
                                           // stride allows 16. Only the local copy of the header
                                           // is altered, not the kept image.
                                           return SetCaller(s, *CallerBuffer().get(), shortRows); },
     DD_BAD_ARGUMENT},
    {"WithoutPixels",
     [](ddStreamHandle s, DeviceHandle&) { DizImg empty = *CallerBuffer().get(); empty.data = nullptr;
                                           // Size, type and stride are still right, so the refusal
                                           // can come only from the missing pixel pointer.
                                           return SetCaller(s, empty, *CallerBuffer().get()); },
     DD_BAD_ARGUMENT},
    {"WhileRunning", [](ddStreamHandle s, DeviceHandle& d) { EXPECT_EQ(ddRun(d.get()), DD_OK);
                                                             // Two nulls ask the stream for buffers of its own,
                                                             // which succeeds on a paused device, as the
                                                             // StreamBuffers row shows; only the running device
                                                             // makes the difference.
                                                             return ddSetStreamBuffers(s, nullptr, nullptr); },
     DD_BAD_RUNNING_STATE},
    {"CapabilitiesUnavailable",
     [](ddStreamHandle s, DeviceHandle& d) { d.device().script.capabilitiesAnswer = DD_INTERNAL_ERROR;
                                             // The answer is changed after the stream was opened,
                                             // so it is the setting of the buffers that meets the
                                             // failure and passes its code on.
                                             return ddSetStreamBuffers(s, nullptr, nullptr); },
     DD_INTERNAL_ERROR},
    {"StreamBuffers", [](ddStreamHandle s, DeviceHandle&) { return ddSetStreamBuffers(s, nullptr, nullptr); }, DD_OK},
    {"CallerBuffers",
     [](ddStreamHandle s, DeviceHandle&) { return SetCaller(s, *CallerBuffer().get(), *CallerBuffer().get()); }, DD_OK},
    {"BottomUpCallerBuffer",
     [](ddStreamHandle s, DeviceHandle&) { DizImg flipped{};
                                           EXPECT_EQ(FlipDizImageVertically(&flipped, CallerBuffer().get()), NO_ERRORS);
                                           // `flipped` is a header local to this row, while the
                                           // image it was made from stays in CallerBuffer's list
                                           // after the row returns.
                                           return SetCaller(s, flipped, *CallerBuffer().get()); },
     DD_OK},
};

// Empty because the test needs no common setup; it only carries the table row as its parameter.
class SetBuffers : public testing::TestWithParam<SetBuffersCase> {};

TEST_P(SetBuffers, AnswersItsCodeAndChangesNothingWhenRefused) {
  DeviceHandle device;
  ddStreamHandle stream = nullptr;
  // Opened without buffers, unlike openStreamWithBuffers, so that the row's call is the first to
  // set any.
  ASSERT_EQ(ddOpenStream(&stream, device.get()), DD_OK);
  const ddStreamState before = StateOf(stream);
  const int status = GetParam().call(stream, device);
  EXPECT_EQ(status, GetParam().expected);
  const ddStreamState after = StateOf(stream);
  if (status < 0) {
    // Comparing the whole header also catches a half-done change, such as bufferA being stored
    // before bufferB was found unfit.
    EXPECT_EQ(std::memcmp(&before.bufferA, &after.bufferA, sizeof before.bufferA), 0);
    EXPECT_EQ(std::memcmp(&before.bufferB, &after.bufferB, sizeof before.bufferB), 0);
    EXPECT_EQ(after.bufferState, before.bufferState);
    EXPECT_EQ(after.bufferOwner, before.bufferOwner);
  } else {
    // Whoever owns the buffers, a successful set starts with bufferA and leaves both with pixels.
    EXPECT_EQ(after.bufferState, DD_BUFFER_A_NEXT);
    EXPECT_NE(after.bufferA.data, nullptr);
    EXPECT_NE(after.bufferB.data, nullptr);
  }
}

// Uses the row's name instead of its position, so a failure reads as Table/SetBuffers and so on,
// ending in "OnlyFirstNull".
INSTANTIATE_TEST_SUITE_P(Table, SetBuffers, testing::ValuesIn(kSetBuffersCases),
                         [](const testing::TestParamInfo<SetBuffersCase>& param) { return param.param.name; });

TEST(SyncStreamBuffers, ASecondSetNeedsAnUnsetFirst) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  // Refused for both kinds of buffers although the device is paused and the arguments are good:
  // the buffers already set are the only obstacle.
  EXPECT_EQ(ddSetStreamBuffers(stream, nullptr, nullptr), DD_NOT_SUPPORTED);
  EXPECT_EQ(ddSetStreamBuffers(stream, CallerBuffer().get(), CallerBuffer().get()), DD_NOT_SUPPORTED);
  EXPECT_EQ(StateOf(stream).bufferOwner, DD_BUFFER_OWNER_STREAM);
  ASSERT_EQ(ddRun(device.get()), DD_OK);
  // The same call succeeds after the pause below, so this refusal depends on the running state
  // alone.
  EXPECT_EQ(ddUnsetStreamBuffers(stream), DD_BAD_RUNNING_STATE);
  ASSERT_EQ(ddPause(device.get()), DD_OK);
  EXPECT_EQ(ddUnsetStreamBuffers(stream), DD_OK);
  const ddStreamState unset = StateOf(stream);
  EXPECT_EQ(unset.bufferState, DD_BUFFERS_NONE);
  EXPECT_EQ(unset.bufferOwner, DD_BUFFER_OWNER_NONE);
  EXPECT_EQ(unset.bufferA.data, nullptr);
  // Without buffers the frame has nowhere to go, and the step fails.
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_INTERNAL_ERROR);
  OwnedImage& a = CallerBuffer();
  OwnedImage& b = CallerBuffer();
  // After the unset the stream may change from buffers of its own to the caller's.
  EXPECT_EQ(ddSetStreamBuffers(stream, a.get(), b.get()), DD_OK);
  EXPECT_EQ(StateOf(stream).bufferOwner, DD_BUFFER_OWNER_CALLER);
  EXPECT_EQ(StateOf(stream).bufferA.data, a.get()->data);
  // Caller buffers are the caller's: unsetting leaves their pixels alone.
  EXPECT_EQ(ddUnsetStreamBuffers(stream), DD_OK);
  EXPECT_EQ(AssureDizImageIsValid(a.get()), NO_ERRORS);
  EXPECT_NE(a.get()->data, nullptr);
}

// replaceBuffer with the caller's buffers, from outside and inside callbacks.
TEST(SyncStreamReplace, OnlyTheBufferBeingDeliveredIsReplacedAndOnlyFromItsCallback) {
  DeviceHandle device;
  ddStreamHandle stream = nullptr;
  ASSERT_EQ(ddOpenStream(&stream, device.get()), DD_OK);
  OwnedImage& a = CallerBuffer();
  OwnedImage& b = CallerBuffer();
  OwnedImage& replacement = CallerBuffer();
  OwnedImage& wrongSize = CallerBuffer(16, 8);
  ASSERT_EQ(ddSetStreamBuffers(stream, a.get(), b.get()), DD_OK);
  // With good arguments the answer is that no buffer is in delivery. The two calls below fail on a
  // null argument in the same situation, so arguments are checked before the delivery.
  EXPECT_EQ(ddReplaceStreamBuffer(stream, a.get(), replacement.get()), DD_NO_BUFFER);
  EXPECT_EQ(ddReplaceStreamBuffer(stream, nullptr, replacement.get()), DD_BAD_ARGUMENT);
  EXPECT_EQ(ddReplaceStreamBuffer(stream, a.get(), nullptr), DD_BAD_ARGUMENT);

  Recorder recorder;
  std::vector<int> inside;
  recorder.during = [&](const DizImg* frame, ddStreamHandle s) {
    // All attempts belong to the first delivery; later callbacks find the vector filled and change
    // nothing.
    if (inside.empty()) {
      inside.push_back(ddReplaceStreamBuffer(s, b.get(), replacement.get()));  // not the one delivered
      // The right buffer but 16 pixels wide instead of 32. The refusal must leave the delivery as
      // it was, because the next attempt has to succeed.
      inside.push_back(ddReplaceStreamBuffer(s, frame, wrongSize.get()));
      inside.push_back(ddReplaceStreamBuffer(s, frame, replacement.get()));
      inside.push_back(ddReplaceStreamBuffer(s, frame, replacement.get()));  // already replaced
    }
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  // The third code shows that two failed attempts do not use up the one replacement a delivery
  // allows.
  EXPECT_EQ(inside, (std::vector<int>{DD_NO_BUFFER, DD_BAD_ARGUMENT, DD_OK, DD_NO_BUFFER}));
  const std::vector<dd_test::Delivery> deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  // Frame 1 was already in `a` when the swap was made, and frame 2 goes to `b` as usual. The new
  // buffer first receives pixels at frame 3, when the turn comes back to that place.
  EXPECT_EQ(deliveries[0].pixels, a.get()->data);
  EXPECT_EQ(deliveries[1].pixels, b.get()->data);
  EXPECT_EQ(deliveries[2].pixels, replacement.get()->data);
  EXPECT_EQ(deliveries[2].index, 3u);
  EXPECT_EQ(StateOf(stream).bufferA.data, replacement.get()->data);
}

TEST(SyncStreamReplace, StreamBuffersCannotBeReplaced) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  std::vector<int> inside;
  Recorder recorder;
  OwnedImage& replacement = CallerBuffer();
  recorder.during = [&](const DizImg* frame, ddStreamHandle s) {
    // The frame is the one in delivery and the replacement fits the device, so only the stream's
    // ownership of its buffers stands in the way. The code is therefore DD_BAD_ARGUMENT and not
    // DD_NO_BUFFER.
    inside.push_back(ddReplaceStreamBuffer(s, frame, replacement.get()));
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  EXPECT_EQ(inside, (std::vector<int>{DD_BAD_ARGUMENT}));
}

TEST(SyncStreamBuffers, BuffersCannotBeUnsetFromTheCallbackThatHoldsOne) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  std::vector<int> inside;
  Recorder recorder;
  // The device was never started with ddRun; the refusal comes from the delivery in progress.
  recorder.during = [&](const DizImg*, ddStreamHandle s) { inside.push_back(ddUnsetStreamBuffers(s)); };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  // The second refusal also shows that the first left the buffers in place: frame 2 was still
  // copied and delivered.
  EXPECT_EQ(inside, (std::vector<int>{DD_BAD_RUNNING_STATE, DD_BAD_RUNNING_STATE}));
  EXPECT_EQ(recorder.deliveries()[1].index, 2u);
}

TEST(SyncStreamFailures, ACallbackThatThrowsIsLoggedAndTheStreamGoesOn) {
  tro_test::ScopedLogCapture log("dd");
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  Recorder recorder;
  recorder.during = [](const DizImg* frame, ddStreamHandle) {
    if (dd_test::IndexOf(frame) == 1) throw std::runtime_error("consumer broke");
    // An int has no message to log, so this takes the path for exceptions that are not
    // std::exception.
    if (dd_test::IndexOf(frame) == 2) throw 42;
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  // The exception stays inside the stream: the step that ran the throwing callback still answers
  // DD_OK.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  EXPECT_EQ(recorder.deliveries().size(), 3u);
  // Comparing the whole list also rules out repeated messages and any further errors.
  EXPECT_EQ(log.messages(mxlog::ERROR),
            (std::vector<std::string>{"Stream callback threw an exception: consumer broke",
                                      "Stream callback threw an exception: not a standard exception"}));
  // Frames 1, 2 and 3 used A, B and A, so B is next. A callback that throws gives its buffer back
  // like one that returns.
  EXPECT_EQ(StateOf(stream).bufferState, DD_BUFFER_B_NEXT);
}

TEST(SyncStreamFailures, AFrameThatCannotBeCopiedIsCountedAndRefused) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  Recorder recorder;
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  // Affects one frame only; the second step gets a normal one.
  device.device().nextFrameOther = true;
  // The copy is made on the caller's thread, so its failure can be returned from the step itself.
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_INTERNAL_ERROR);
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  const ddStreamState state = StateOf(stream);
  // The failed frame is counted and keeps number 1, which is why the first delivery below is
  // number 2.
  EXPECT_EQ(state.frameCount, 2);
  EXPECT_EQ(state.bufferState, DD_BUFFER_B_NEXT);  // the failed frame left bufferA next
  ASSERT_EQ(recorder.deliveries().size(), 1u);
  EXPECT_EQ(recorder.deliveries()[0].index, 2u);
  EXPECT_EQ(recorder.deliveries()[0].state.deliveredFrameNo, 2);
}

TEST(SyncStreamFailures, WithoutACallbackFramesAreStillCopiedAndCounted) {
  DeviceHandle device;
  ddStreamHandle stream = device.openStreamWithBuffers();
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  const ddStreamState state = StateOf(stream);
  EXPECT_EQ(state.frameCount, 1);
  // With no callback to record the image, it is read straight from bufferA, where the first frame
  // goes.
  EXPECT_EQ(dd_test::IndexOf(&state.bufferA), 1u);
  // frameCount counts frames taken and callbackCount finished callbacks, so the two part ways
  // here.
  EXPECT_EQ(state.callbackCount, 0);
}

}  // namespace
