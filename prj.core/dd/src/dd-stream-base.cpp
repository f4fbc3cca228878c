/*
 * Holds a stream's two frame buffers and delivers each frame on the thread that brings it.
 * setBuffers starts a cycle that setNewFrame drives: A next, A delivering, B next, B delivering,
 * then A again; unsetBuffers ends it. Buffers are set and unset while the device is paused,
 * whereas replaceBuffer works only during a delivery. Nothing here takes a lock; ddStreamRealtime
 * calls most of these methods under its own mutex and replaces setNewFrame.
 */
#include "dd/dd-stream.h"

#include <exception>

#include "dd/dd-base.h"
#include "mxlog/mxlog.h"

namespace {

// Compares the pixel pointers too, so it tells whether two headers name the same buffer; the
// pixels themselves are not compared.
bool SameHeader(const DizImg& a, const DizImg& b) {
  return a.width == b.width && a.height == b.height && a.stride == b.stride && a.channels == b.channels &&
         a.element_type == b.element_type && a.memory_kind == b.memory_kind && a.data == b.data && a.extra == b.extra;
}

// Stride and memory kind are left out, so a caller's rows may be padded differently from the
// device's.
bool SamePrototype(const DizImg& a, const DizImg& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels && a.element_type == b.element_type;
}

// A caller's buffer the stream may copy frames of `prototype` into.
bool UsableCallerBuffer(const DizImg* buffer, const DizImg& prototype) {
  return AssureDizImageIsValid(buffer) == NO_ERRORS && buffer->data != nullptr && SamePrototype(*buffer, prototype);
}

// Logging must not end a callback thread: a listener that throws is ignored here.
void LogCallbackFailure(const char* what) noexcept {
  try {
    MXLOG(mxlog::ERROR, "dd", "Stream callback threw an exception: %s", what);
  } catch (...) {
  }
}

}  // namespace

ddStreamBase::ddStreamBase(ddBase* owner) : device(owner) {
  state.device = dd::handleOf(owner);
  state.deliveredFrameNo = -1;
}

ddStreamBase::~ddStreamBase() {
  // The pixel memory of a caller's buffers is not freed here, since it still belongs to the
  // caller.
  if (state.bufferOwner == DD_BUFFER_OWNER_STREAM) {
    FreeDizImage(&state.bufferA);
    FreeDizImage(&state.bufferB);
  }
}

bool ddStreamBase::inDelivery() const {
  return state.bufferState == DD_BUFFER_A_DELIVERING || state.bufferState == DD_BUFFER_B_DELIVERING;
}

int ddStreamBase::setBuffers(const DizImg* a, const DizImg* b) {
  if (state.runningState != DD_PAUSED) return DD_BAD_RUNNING_STATE;
  if ((a == nullptr) != (b == nullptr)) return DD_BAD_ARGUMENT;
  // Buffers already set must first go through unsetBuffers; overwriting the headers here would
  // lose the stream's own allocations.
  if (state.bufferA.data != nullptr || state.bufferB.data != nullptr) return DD_NOT_SUPPORTED;
  if (state.bufferState != DD_BUFFERS_NONE) {
    if (const int status = unsetBuffers(); status < 0) return status;
  }
  ddCapabilities prototype{};
  if (const int status = device->getCapabilities(&prototype); status < 0) return status;

  if (a == nullptr) {
    // Allocated into locals, so that if A succeeds and B fails, both are released and the stream's
    // state is as it was.
    DizImg ownA{}, ownB{};
    for (DizImg* own : {&ownA, &ownB}) {
      *own = DizImg{prototype.width, prototype.height, 0, prototype.channels, prototype.element_type, 0, nullptr,
                    nullptr};
    }
    if (AllocDizImage(&ownA, 16) != NO_ERRORS || AllocDizImage(&ownB, 16) != NO_ERRORS) {
      FreeDizImage(&ownA);
      FreeDizImage(&ownB);
      return DD_NO_MEMORY;
    }
    state.bufferA = ownA;
    state.bufferB = ownB;
    state.bufferOwner = DD_BUFFER_OWNER_STREAM;
  } else {
    // Both are checked before either is stored. Only the headers are copied, so the caller's
    // pixels must stay alive as long as the stream uses them.
    if (!UsableCallerBuffer(a, prototype) || !UsableCallerBuffer(b, prototype)) return DD_BAD_ARGUMENT;
    state.bufferA = *a;
    state.bufferB = *b;
    state.bufferOwner = DD_BUFFER_OWNER_CALLER;
  }
  state.bufferState = DD_BUFFER_A_NEXT;
  return DD_OK;
}

int ddStreamBase::unsetBuffers() {
  if (state.runningState != DD_PAUSED) return DD_BAD_RUNNING_STATE;
  // The buffer in a callback's hands stays valid until the callback returns.
  if (inDelivery()) return DD_BAD_RUNNING_STATE;
  if (state.bufferOwner == DD_BUFFER_OWNER_STREAM) {
    FreeDizImage(&state.bufferA);
    FreeDizImage(&state.bufferB);
  }
  // The cleared data pointers are what lets a later setBuffers pass its check for buffers already
  // set.
  state.bufferA = DizImg{};
  state.bufferB = DizImg{};
  state.bufferState = DD_BUFFERS_NONE;
  state.bufferOwner = DD_BUFFER_OWNER_NONE;
  return DD_OK;
}

// Stores a new header and leaves bufferState alone, so the cycle goes on undisturbed. If A is
// replaced during frame 1, frame 2 still goes into B and frame 3 is the first written to the
// replacement.
int ddStreamBase::replaceBuffer(const DizImg* old, const DizImg* replacement) {
  if (old == nullptr || replacement == nullptr) return DD_BAD_ARGUMENT;
  if (state.bufferOwner != DD_BUFFER_OWNER_CALLER) return DD_BAD_ARGUMENT;
  // Both buffers have the device's prototype, so bufferA stands for it.
  if (!UsableCallerBuffer(replacement, state.bufferA)) return DD_BAD_ARGUMENT;
  if (state.bufferState == DD_BUFFER_A_DELIVERING && SameHeader(*old, state.bufferA)) {
    state.bufferA = *replacement;
    return DD_OK;
  }
  if (state.bufferState == DD_BUFFER_B_DELIVERING && SameHeader(*old, state.bufferB)) {
    state.bufferB = *replacement;
    return DD_OK;
  }
  return DD_NO_BUFFER;
}

int ddStreamBase::getStreamState(ddStreamState* out) {
  if (out == nullptr) return DD_BAD_ARGUMENT;
  *out = state;
  return DD_OK;
}

// A change made inside a callback takes effect with the next frame, because the running delivery
// was given its callback and user data as arguments.
int ddStreamBase::setCallback(ddStreamCallback newCallback, void* newUser) {
  callback = newCallback;
  user = newUser;
  return DD_OK;
}

int ddStreamBase::setRunningState(ddRunningState runningState) {
  state.runningState = runningState;
  return DD_OK;
}

int ddStreamBase::setNewFrame(const DizImg* frame) {
  if (state.bufferState == DD_BUFFERS_NONE) return DD_NO_BUFFER;
  // Counted before the copy. If the copy fails, the count stays raised but bufferState does not
  // move, so the next frame goes to the same buffer.
  ++state.frameCount;
  state.deliveredFrameNo = state.frameCount;
  const bool intoA = state.bufferState == DD_BUFFER_A_NEXT;
  DizImg& buffer = intoA ? state.bufferA : state.bufferB;
  if (CopyDizImage(&buffer, frame) != NO_ERRORS) return DD_INTERNAL_ERROR;
  // Set before the callback runs: it is what makes replaceBuffer accept a swap and unsetBuffers
  // refuse to release the buffer in use.
  state.bufferState = intoA ? DD_BUFFER_A_DELIVERING : DD_BUFFER_B_DELIVERING;
  // The callback gets a header of its own: a replaceBuffer from inside it changes the stream's.
  const DizImg delivered = buffer;
  deliver(callback, user, &delivered);
  state.bufferState = intoA ? DD_BUFFER_B_NEXT : DD_BUFFER_A_NEXT;
  return DD_OK;
}

void ddStreamBase::deliver(ddStreamCallback deliverTo, void* deliverUser, const DizImg* buffer) {
  if (deliverTo == nullptr) return;
  // An exception leaving here would skip the step to the next buffer in setNewFrame; the state
  // would stay at delivering and unsetBuffers would keep refusing.
  try {
    deliverTo(buffer, handle(), deliverUser);
  } catch (const std::exception& e) {
    LogCallbackFailure(e.what());
  } catch (...) {
    LogCallbackFailure("not a standard exception");
  }
}
