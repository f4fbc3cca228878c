// Streams with a callback thread of their own: a busy consumer is next given the newest frame
// under the number it was written with, failed copies and throwing callbacks, the idle thread's
// wake-ups and how the thread ends when its stream is deleted.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dd-test-support.h"
#include "test-support/log-capture.h"

namespace {

using namespace std::chrono_literals;
using dd_test::DeviceHandle;
using dd_test::DeviceScript;
using dd_test::Gate;
using dd_test::Recorder;
using dd_test::StateOf;

// Each test steps the device by hand with ddWaitForNextFrame, so a frame's number is the count of
// steps taken so far. A step can return while the callback is still running on the stream's
// thread, so a test first waits on the Recorder, holds the callback at a Gate, or polls
// callbackCount before it asserts. The Recorder counts a delivery before it runs `during`, which
// means waitFor proves that a callback has begun, not that it has ended. What the callbacks touch
// is declared ahead of the DeviceHandle and therefore outlives it.
DeviceScript RealtimeScript() {
  DeviceScript script;
  script.realtime = true;
  return script;
}

TEST(RealtimeStream, AHeldCallbackIsNextGivenOnlyTheNewestOfTheFramesThatArrived) {
  Recorder recorder;
  Gate gate;
  ddStreamState endOfHeldCallback{};
  DeviceHandle device(RealtimeScript());
  // Declared after the device and so destroyed before it: when a failed ASSERT leaves the test
  // early, the held callback is let go before the device handle is torn down.
  dd_test::OpenAtScopeEnd openGate(gate);
  ddStreamHandle stream = device.openStreamWithBuffers();
  recorder.during = [&](const DizImg* frame, ddStreamHandle s) {
    // Only frame 1 is held; later frames pass straight through, and only the first callback writes
    // endOfHeldCallback. That plain struct is read after waitFor(2), when the first callback has
    // already returned.
    if (dd_test::IndexOf(frame) != 1) return;
    gate.pass();
    endOfHeldCallback = StateOf(s);
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(1));
  // Frame 1 occupies bufferA, so frames 2, 3 and 4 all go to bufferB, each overwriting the one
  // before.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  const ddStreamState held = StateOf(stream);
  // The counts balance: 4 frames taken = 1 handed over + 2 replaced + frame 4 still waiting.
  // deliveryCount already includes the callback that is being held.
  EXPECT_EQ(held.frameCount, 4);
  EXPECT_EQ(held.deliveryCount, 1);
  EXPECT_EQ(held.droppedTotal, 2);  // frames 2 and 3, each replaced while waiting
  gate.open();
  // Frame 4 must be in delivery before frame 5 is taken; otherwise frame 5 could replace it and
  // the recorded indices would be 1, 5.
  ASSERT_TRUE(recorder.waitFor(2));
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(3));

  const std::vector<dd_test::Delivery> deliveries = recorder.deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  const uint32_t indices[] = {1, 4, 5};
  // Replacing a waiting frame does not switch buffers, so the deliveries still alternate A, B, A
  // although two frames were dropped between the first and the second.
  const int32_t insideStates[] = {DD_BUFFER_A_DELIVERING, DD_BUFFER_B_DELIVERING, DD_BUFFER_A_DELIVERING};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deliveries[i].index, indices[i]);
    EXPECT_EQ(deliveries[i].state.deliveredFrameNo, static_cast<int32_t>(indices[i]));
    EXPECT_EQ(deliveries[i].state.bufferState, insideStates[i]);
    EXPECT_TRUE(deliveries[i].rowsAgree);
  }
  // Frame 5 is taken only after waitFor(2), so the state seen by the second delivery still shows
  // four frames.
  EXPECT_EQ(deliveries[1].state.deliveryCount, 2);
  EXPECT_EQ(deliveries[1].state.frameCount, 4);
  // Newer frames arrived while frame 1 was held; it kept its number.
  EXPECT_EQ(endOfHeldCallback.frameCount, 4);
  EXPECT_EQ(endOfHeldCallback.deliveredFrameNo, 1);

  // Every frame was either delivered or replaced.
  ASSERT_TRUE(recorder.waitFor(3));
  ddStreamState final = StateOf(stream);
  // waitFor(3) returns while the third callback may still be running, and callbackCount goes up
  // only once it is over. The poll gives it at least 10 s before the checks below fail.
  for (int i = 0; i < 10000 && final.callbackCount < 3; ++i) {
    std::this_thread::sleep_for(1ms);
    final = StateOf(stream);
  }
  EXPECT_EQ(final.frameCount, 5);
  EXPECT_EQ(final.deliveryCount, 3);
  EXPECT_EQ(final.callbackCount, 3);
  EXPECT_EQ(final.droppedTotal, 2);
  EXPECT_EQ(final.bufferState, DD_BUFFER_B_NEXT);
}

TEST(RealtimeStream, TwoStreamsNumberEveryImageByTheFrameItWasWrittenWith) {
  Recorder recorders[2];
  constexpr int kFrames = 300;
  DeviceHandle device(RealtimeScript());
  ddStreamHandle streams[2] = {device.openStreamWithBuffers(), device.openStreamWithBuffers()};
  // The fixed seed repeats the same pauses in each run; the interleaving of the threads still
  // varies.
  std::mt19937 random(7);
  for (int s = 0; s < 2; ++s) {
    // Stream 0 spends 300 us per frame and stream 1 spends 1000 us, while frames come with pauses
    // of 0 to 399 us. Both consumers tend to fall behind, by different amounts, so the two streams
    // drop different frames. `s` is captured by value because the callback outlives the loop
    // variable.
    recorders[s].during = [s](const DizImg*, ddStreamHandle) {
      std::this_thread::sleep_for(std::chrono::microseconds(300 + 700 * s));
    };
    ASSERT_EQ(ddSetStreamCallback(streams[s], &Recorder::Callback, &recorders[s]), DD_OK);
  }
  for (int i = 0; i < kFrames; ++i) {
    ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
  }
  for (int s = 0; s < 2; ++s) {
    SCOPED_TRACE(s);
    // The newest frame always reaches the consumer in the end.
    ASSERT_TRUE(recorders[s].waitForIndex(kFrames));
    // How many deliveries there are depends on timing, so only relations between them are checked,
    // not their count.
    const auto deliveries = recorders[s].deliveries();
    uint32_t previous = 0;
    for (const auto& delivery : deliveries) {
      EXPECT_EQ(delivery.state.deliveredFrameNo, static_cast<int32_t>(delivery.index));
      // Strictly greater allows gaps from dropped frames but catches a repeated or reordered one.
      // Starting from 0 works because the first frame is number 1.
      EXPECT_GT(delivery.index, previous);
      EXPECT_TRUE(delivery.rowsAgree);
      previous = delivery.index;
    }
  }
}

TEST(RealtimeStream, AFrameThatCannotBeCopiedIsNotDeliveredAndCountsAsDropped) {
  Recorder recorder;
  DeviceHandle device(RealtimeScript());
  ddStreamHandle stream = device.openStreamWithBuffers();
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(1));
  // Makes just the next frame one the stream cannot copy; the step after it succeeds again.
  device.device().nextFrameOther = true;
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_OK);  // not reported to the device
  EXPECT_EQ(StateOf(stream).droppedTotal, 1);
  EXPECT_EQ(StateOf(stream).frameCount, 2);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(2));
  const auto deliveries = recorder.deliveries();
  // The failed frame used up number 2, so the next image is number 3 although it is only the
  // second delivery.
  EXPECT_EQ(deliveries[1].index, 3u);
  EXPECT_EQ(deliveries[1].state.deliveredFrameNo, 3);
  EXPECT_EQ(deliveries[1].state.deliveryCount, 2);
}

TEST(RealtimeStream, ACallbackThatThrowsIsLoggedAndItsThreadGoesOn) {
  tro_test::ScopedLogCapture log("dd");
  Recorder recorder;
  DeviceHandle device(RealtimeScript());
  ddStreamHandle stream = device.openStreamWithBuffers();
  recorder.during = [](const DizImg* frame, ddStreamHandle) {
    // The text of a std::exception ends up in the log. The string literal thrown for frame 2 is no
    // std::exception and has no what(), so a fixed text is logged for it.
    if (dd_test::IndexOf(frame) == 1) throw std::runtime_error("consumer broke");
    if (dd_test::IndexOf(frame) == 2) throw "text";
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
    // Waiting for each delivery before the next step keeps a frame from being replaced, so frame 3
    // is sure to be the third delivery.
    ASSERT_TRUE(recorder.waitFor(i));
  }
  EXPECT_EQ(recorder.deliveries()[2].index, 3u);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Stream callback threw an exception: consumer broke"));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Stream callback threw an exception: not a standard exception"));
}

TEST(RealtimeStream, TheCallerBufferInDeliveryIsReplacedFromItsCallbackOnly) {
  dd_test::OwnedImage a(32, 8), b(32, 8), replacement(32, 8);
  std::atomic<int> inside{1};
  Recorder recorder;
  DeviceHandle device(RealtimeScript());
  ddStreamHandle stream = nullptr;
  ASSERT_EQ(ddOpenStream(&stream, device.get()), DD_OK);
  ASSERT_EQ(ddSetStreamBuffers(stream, a.get(), b.get()), DD_OK);
  // `a` belongs to the stream, but no callback holds it yet, so there is nothing to replace.
  EXPECT_EQ(ddReplaceStreamBuffer(stream, a.get(), replacement.get()), DD_NO_BUFFER);
  recorder.during = [&](const DizImg* frame, ddStreamHandle s) {
    // The swap takes effect when that buffer's turn comes again: frame 1 is in `a`, frame 2 in
    // `b`, frame 3 in `replacement`.
    if (dd_test::IndexOf(frame) == 1) inside = ddReplaceStreamBuffer(s, frame, replacement.get());
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  for (uint32_t i = 1; i <= 3; ++i) {
    ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
    ASSERT_TRUE(recorder.waitFor(i));
    // The next frame waits until this delivery has handed its buffer back.
    for (int k = 0; k < 10000 && StateOf(stream).callbackCount < static_cast<int32_t>(i); ++k)
      std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(inside.load(), DD_OK);
  const auto deliveries = recorder.deliveries();
  EXPECT_EQ(deliveries[0].pixels, a.get()->data);
  EXPECT_EQ(deliveries[1].pixels, b.get()->data);
  EXPECT_EQ(deliveries[2].pixels, replacement.get()->data);
}

// The thread's own count of voluntary context switches: each time it goes to sleep.
long VoluntarySwitches(long tid) {
  // Once the thread has ended this file cannot be opened, the loop body never runs and the result
  // is -1, which the closing test uses as its sign that the thread is gone.
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  // The name must stand at the start of the line, otherwise "nonvoluntary_ctxt_switches:" would
  // match too.
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// A realtime stream whose thread delivered one frame and waits now; `tid` is the thread's id.
class IdleRealtimeStream {
 public:
  IdleRealtimeStream() {
    stream = device.openStreamWithBuffers();
    // The id has to be taken inside the callback, since gettid answers for the calling thread. It
    // is the number under which /proc lists the task.
    recorder.during = [this](const DizImg*, ddStreamHandle) { tid = static_cast<long>(::syscall(SYS_gettid)); };
    EXPECT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
    EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
    // The delivery is counted before `during` stores the id, hence the further wait for a nonzero
    // `tid`.
    EXPECT_TRUE(recorder.waitFor(1));
    while (tid.load() == 0) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);  // asleep in its wait by now
  }

  // Members are destroyed in reverse order, so `recorder` and `tid`, which the callback uses, must
  // stay declared before `device`.
  Recorder recorder;
  std::atomic<long> tid{0};
  DeviceHandle device{RealtimeScript()};
  ddStreamHandle stream = nullptr;
};

TEST(RealtimeStreamIdle, AnIdleThreadWakesEveryTwoSecondsAndKeepsWaiting) {
  IdleRealtimeStream idle;
  // The thread went to sleep about 0.1 s ago, so its time-outs fall near 1.9 s and 3.9 s of the
  // sleep below and the third only near 5.9 s.
  const long before = VoluntarySwitches(idle.tid);
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(4500ms);
  const long wakeUps = VoluntarySwitches(idle.tid) - before;
  // Two time-outs in 4.5 s; a spurious wake-up may add one.
  EXPECT_GE(wakeUps, 2);
  EXPECT_LE(wakeUps, 4);
  // A time-out must not be taken for a frame or for a stop: the thread still delivers frame 2, and
  // as its second delivery.
  ASSERT_EQ(ddWaitForNextFrame(idle.device.get()), DD_OK);
  ASSERT_TRUE(idle.recorder.waitFor(2));
  EXPECT_EQ(idle.recorder.deliveries()[1].index, 2u);
}

TEST(RealtimeStreamIdle, ClosingTheStreamEndsAnIdleThreadAtOnce) {
  IdleRealtimeStream idle;
  // The thread has slept for about 0.1 s of its 2 s wait, so a close that relied on the time-out
  // would take about 1.9 s, well over the 1 s limit.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(ddCloseStream(&idle.stream, idle.device.get()), DD_OK);
  // Without the wake-up the thread would end only at its next look at the stop flag, up to 2 s on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The joined thread's task leaves /proc a moment after the join returns.
  for (int i = 0; i < 1000 && VoluntarySwitches(idle.tid) != -1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(VoluntarySwitches(idle.tid), -1) << "the thread is gone";
}

TEST(RealtimeStreamStop, ACallbackThatDoesNotReturnIsLoggedAndWaitedForWithItsStreamIntact) {
  tro_test::ScopedLogCapture log("dd");
  DeviceScript script = RealtimeScript();
  // Shortens the time before the warning; the same 100 ms appears in the expected log line.
  script.timing.stopWarning = 100ms;
  Gate gate;
  std::atomic<int> afterGate{0};
  Recorder recorder;
  std::atomic<bool> closed{false};
  DeviceHandle device(script);
  dd_test::OpenAtScopeEnd openGate(gate);
  ddStreamHandle stream = device.openStreamWithBuffers();
  // The callback works with its own handle `s`, because the closer thread may be changing `stream`
  // meanwhile.
  recorder.during = [&](const DizImg* frame, ddStreamHandle s) {
    gate.pass();
    // The stream is still whole: its state and its buffer can be read.
    ddStreamState state{};
    // 1 means the stream was readable and still held frame 1, -1 that it was not, and 0 that the
    // callback never got past the gate.
    afterGate = ddGetStreamState(s, &state) == DD_OK && dd_test::IndexOf(frame) == 1 ? 1 : -1;
  };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(1));
  // Closing blocks until the callback returns, and the callback waits for this thread to open the
  // gate, so the close needs a thread of its own.
  std::thread closer([&] {
    EXPECT_EQ(ddCloseStream(&stream, device.get()), DD_OK);
    closed = true;
  });
  const std::string line = "Stream callback thread still running 100 ms after it was told to stop; waiting for it";
  for (int i = 0; i < 10000 && !log.contains(mxlog::ERROR, line); ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(log.contains(mxlog::ERROR, line));
  // The warning does not end the wait: the close has still not returned while the callback is
  // held.
  EXPECT_FALSE(closed.load());
  gate.open();
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(afterGate.load(), 1);
  // Read only after the join, as the closer thread sets the handle to null.
  EXPECT_EQ(stream, nullptr);
}

TEST(RealtimeStreamBuffers, BuffersCannotBeUnsetWhileACallbackHoldsOne) {
  Gate gate;
  Recorder recorder;
  DeviceHandle device(RealtimeScript());
  dd_test::OpenAtScopeEnd openGate(gate);
  ddStreamHandle stream = device.openStreamWithBuffers();
  recorder.during = [&](const DizImg*, ddStreamHandle) { gate.pass(); };
  ASSERT_EQ(ddSetStreamCallback(stream, &Recorder::Callback, &recorder), DD_OK);
  ASSERT_EQ(ddWaitForNextFrame(device.get()), DD_OK);
  ASSERT_TRUE(recorder.waitFor(1));
  // ddRun was never called, so the refusal comes from the held buffer alone.
  EXPECT_EQ(ddUnsetStreamBuffers(stream), DD_BAD_RUNNING_STATE);
  EXPECT_NE(StateOf(stream).bufferA.data, nullptr);
  gate.open();
  // Opening the gate only lets the callback continue. Its buffer counts as held until it has
  // returned, so an unset right after the opening could still be refused.
  for (int i = 0; i < 10000 && StateOf(stream).callbackCount < 1; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ddUnsetStreamBuffers(stream), DD_OK);
  EXPECT_EQ(ddWaitForNextFrame(device.get()), DD_INTERNAL_ERROR);  // no buffers: refused
}

}  // namespace
