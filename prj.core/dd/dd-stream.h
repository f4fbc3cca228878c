// ddStreamBase and ddStreamRealtime: one consumer's view of a device, behind a ddStreamHandle.
//
// A stream holds two frame buffers of the device's prototype (its own, or the caller's), takes a
// copy of every frame the device hands it and gives the buffer to its callback. Buffer states
// (ddBufferState): none -> setBuffers -> A next; A in delivery; B next; B in delivery; A next ...
//
// ddStreamBase delivers on the thread that hands it the frame: frames alternate between the two
// buffers, and the callback runs inside the device's frame step. No lock.
//
// ddStreamRealtime delivers on a callback thread of its own, so capture never waits for a
// consumer: the capture thread copies the frame into the buffer that is not in delivery (over a
// frame still waiting there, which counts as dropped) and signals the thread; the thread then
// delivers the newest frame. Each buffer keeps the frame count at which it was written, and a
// delivery is numbered by it (deliveredFrameNo), so a frame keeps its number while newer frames
// arrive. A copy that fails is not delivered and counts as dropped. A stream mutex (recursive)
// guards the state record, the callback and the user data on every side; the callback runs
// without it. An idle thread wakes every 2 s to look at its stop flag; deleting the stream wakes
// it at once. A callback still running 30 s after the stream was deleted is logged at ERROR
// (logger "dd") and waited for without deadline: the stream's memory outlives its thread.
//
// Whatever a callback throws is logged at ERROR under the logger "dd" and the stream goes on.
// Stream buffers are released with the stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "boost-event/event.h"
#include "dd/dd.h"

class ddBase;

class ddStreamBase {
 public:
  explicit ddStreamBase(ddBase* owner);
  virtual ~ddStreamBase();
  ddStreamBase(const ddStreamBase&) = delete;
  ddStreamBase& operator=(const ddStreamBase&) = delete;

  // Only while paused (DD_BAD_RUNNING_STATE); exactly one null: DD_BAD_ARGUMENT; buffers already
  // set: DD_NOT_SUPPORTED; the device's capabilities fail: their code. Both null: two buffers
  // of the prototype are allocated (DD_NO_MEMORY when either fails). Both given: each must be
  // valid, hold pixels and match the prototype in width, height, channels and element type, else
  // DD_BAD_ARGUMENT (a short stride would make every copy write past the caller's memory).
  virtual int setBuffers(const DizImg* a, const DizImg* b);
  // Only for the caller's buffers and only for the one being delivered (from inside its
  // callback): `old` equal to it in every header field, `replacement` valid, with pixels and of
  // its prototype. DD_BAD_ARGUMENT for bad arguments or stream buffers, DD_NO_BUFFER otherwise.
  virtual int replaceBuffer(const DizImg* old, const DizImg* replacement);
  // Only while paused, and never while a buffer is in a callback's hands (DD_BAD_RUNNING_STATE):
  // releases the stream's own buffers and clears both headers.
  virtual int unsetBuffers();
  virtual int getStreamState(ddStreamState* state);
  virtual int setCallback(ddStreamCallback callback, void* user);
  virtual int setRunningState(ddRunningState state);
  // No buffers: DD_NO_BUFFER. Counts the frame, copies it into the next buffer (a failed copy:
  // DD_INTERNAL_ERROR, nothing delivered) and calls the callback with it.
  virtual int setNewFrame(const DizImg* frame);

  ddStreamHandle handle() { return static_cast<void*>(this); }

 protected:
  // Calls the callback, if set, on this thread; a throw is logged and swallowed.
  void deliver(ddStreamCallback callback, void* user, const DizImg* buffer);
  bool inDelivery() const;

  ddBase* const device;
  ddStreamState state{};
  ddStreamCallback callback = nullptr;
  void* user = nullptr;
};

namespace dd {

// How long an idle callback thread waits before it looks at its stop flag, and how long deleting
// a stream waits for its thread before it logs that the thread is stuck (and goes on waiting).
struct RealtimeTiming {
  std::chrono::milliseconds idleWait{2000};
  std::chrono::milliseconds stopWarning{30000};
};

}  // namespace dd

class ddStreamRealtime : public ddStreamBase {
 public:
  using Timing = dd::RealtimeTiming;

  // Starts the callback thread; std::system_error when it cannot be started.
  explicit ddStreamRealtime(ddBase* owner, Timing timing = Timing{});
  ~ddStreamRealtime() override;

  int setBuffers(const DizImg* a, const DizImg* b) override;
  int replaceBuffer(const DizImg* old, const DizImg* replacement) override;
  int unsetBuffers() override;
  int getStreamState(ddStreamState* state) override;
  int setCallback(ddStreamCallback callback, void* user) override;
  int setRunningState(ddRunningState state) override;
  // Never waits for the consumer; a failed copy is counted as dropped, not reported.
  int setNewFrame(const DizImg* frame) override;

 private:
  void callbackThread();
  // Under the stream mutex: the buffer the thread is to deliver next, or null when it holds no
  // frame newer than the last delivery.
  const DizImg* takeNextBuffer(ddStreamCallback* takenCallback, void** takenUser);

  const Timing timing;
  std::recursive_mutex streamMutex;
  boost::event frameEvent;              // auto-reset: frames written while the thread is busy make one delivery
  boost::event threadEnded{true};
  bool stop = false;
  int32_t writtenFrameNo[2] = {-1, -1};  // frameCount at which bufferA / bufferB was last written
  int32_t lastTakenFrameNo = -1;
  std::thread thread;  // last: started once everything it uses exists
};
