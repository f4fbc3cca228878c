#include <chrono>

#include "dd/dd-stream.h"
#include "dd/frame-priority.h"
#include "mxlog/mxlog.h"

ddStreamRealtime::ddStreamRealtime(ddBase* owner, Timing streamTiming)
    : ddStreamBase(owner), timing(streamTiming), thread(&ddStreamRealtime::callbackThread, this) {}

ddStreamRealtime::~ddStreamRealtime() {
  {
    const std::lock_guard<std::recursive_mutex> lock(streamMutex);
    stop = true;
  }
  // Wakes an idle thread at once instead of at its next look at the stop flag.
  frameEvent.signal();
  if (!threadEnded.timed_wait(timing.stopWarning)) {
    try {
      MXLOG(mxlog::ERROR, "dd", "Stream callback thread still running %lld ms after it was told to stop; waiting for it",
            static_cast<long long>(timing.stopWarning.count()));
    } catch (...) {
    }
  }
  // Without deadline: the thread may still use this stream's buffers, mutex and events.
  thread.join();
}

int ddStreamRealtime::setBuffers(const DizImg* a, const DizImg* b) {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  const int status = ddStreamBase::setBuffers(a, b);
  if (status == DD_OK) writtenFrameNo[0] = writtenFrameNo[1] = -1;
  return status;
}

int ddStreamRealtime::replaceBuffer(const DizImg* old, const DizImg* replacement) {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  return ddStreamBase::replaceBuffer(old, replacement);
}

int ddStreamRealtime::unsetBuffers() {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  const int status = ddStreamBase::unsetBuffers();
  if (status == DD_OK) writtenFrameNo[0] = writtenFrameNo[1] = -1;
  return status;
}

int ddStreamRealtime::getStreamState(ddStreamState* out) {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  return ddStreamBase::getStreamState(out);
}

int ddStreamRealtime::setCallback(ddStreamCallback newCallback, void* newUser) {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  return ddStreamBase::setCallback(newCallback, newUser);
}

int ddStreamRealtime::setRunningState(ddRunningState runningState) {
  const std::lock_guard<std::recursive_mutex> lock(streamMutex);
  return ddStreamBase::setRunningState(runningState);
}

int ddStreamRealtime::setNewFrame(const DizImg* frame) {
  {
    const std::lock_guard<std::recursive_mutex> lock(streamMutex);
    if (state.bufferState == DD_BUFFERS_NONE) return DD_NO_BUFFER;
    ++state.frameCount;
    // Never the buffer in delivery; over the frame waiting in the other one, if any.
    const int into = state.bufferState == DD_BUFFER_B_NEXT || state.bufferState == DD_BUFFER_A_DELIVERING ? 1 : 0;
    DizImg& buffer = into == 1 ? state.bufferB : state.bufferA;
    // A failed copy is not signalled: the thread would deliver the buffer's old content as a new
    // frame. The frame is lost to this stream, as a replaced one is.
    if (CopyDizImage(&buffer, frame) != NO_ERRORS) {
      ++state.droppedTotal;
      return DD_OK;
    }
    if (writtenFrameNo[into] > lastTakenFrameNo) ++state.droppedTotal;
    writtenFrameNo[into] = state.frameCount;
  }
  frameEvent.signal();
  return DD_OK;
}

const DizImg* ddStreamRealtime::takeNextBuffer(ddStreamCallback* takenCallback, void** takenUser) {
  if (state.bufferState != DD_BUFFER_A_NEXT && state.bufferState != DD_BUFFER_B_NEXT) return nullptr;
  const int from = state.bufferState == DD_BUFFER_A_NEXT ? 0 : 1;
  // A signal can outlive the frame it announced (the frame was taken by the delivery before);
  // a buffer delivered already is not delivered again.
  if (writtenFrameNo[from] <= lastTakenFrameNo) return nullptr;
  ++state.deliveryCount;
  lastTakenFrameNo = writtenFrameNo[from];
  state.deliveredFrameNo = lastTakenFrameNo;
  state.bufferState = from == 0 ? DD_BUFFER_A_DELIVERING : DD_BUFFER_B_DELIVERING;
  *takenCallback = callback;
  *takenUser = user;
  return from == 0 ? &state.bufferA : &state.bufferB;
}

void ddStreamRealtime::callbackThread() {
  // The consumer's frame work runs here: a camera's frame that waits for it too long is replaced.
  dd::liftFrameThread();
  for (;;) {
    const bool signalled = frameEvent.timed_wait(boost::event::clock::now() + timing.idleWait);
    DizImg taken{};
    ddStreamCallback takenCallback = nullptr;
    void* takenUser = nullptr;
    {
      const std::lock_guard<std::recursive_mutex> lock(streamMutex);
      if (stop) break;
      if (!signalled) continue;
      const DizImg* buffer = takeNextBuffer(&takenCallback, &takenUser);
      if (buffer == nullptr) continue;
      taken = *buffer;
    }
    deliver(takenCallback, takenUser, &taken);
    {
      const std::lock_guard<std::recursive_mutex> lock(streamMutex);
      if (takenCallback != nullptr) ++state.callbackCount;
      state.bufferState = state.bufferState == DD_BUFFER_B_DELIVERING ? DD_BUFFER_A_NEXT : DD_BUFFER_B_NEXT;
    }
  }
  threadEnded.signal();
}
