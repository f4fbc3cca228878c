// The flat functions that forward to a device or a stream: each checks its handle, then calls
// the object's operation with every exception turned into a status.
#include <cstring>

#include "dd/dd-base.h"
#include "dd/dd-stream.h"
#include "nyrimgprc/status-of-call.h"

// The device layer answers the image library's codes for these two failures.
static_assert(int{DD_NO_MEMORY} == int{NO_MEMORY} && int{DD_INTERNAL_ERROR} == int{INTERNAL_ERROR});

namespace {

// The null check comes before the cast, so an operation never sees a null device and the lambdas
// below need no check of their own. As the function is noexcept, an exception that got past
// StatusOfCall would end the program rather than cross the C interface.
template <class Operation>
int OnDevice(ddHandle handle, Operation&& operation) noexcept {
  if (handle == nullptr) return DD_BAD_ARGUMENT;
  return nyrimgprc::StatusOfCall([&] { return operation(*dd::deviceOf(handle)); });
}

// The cast from void* holds only for a handle made from a ddStreamBase pointer; one made from a
// pointer to a derived class need not give the same address.
template <class Operation>
int OnStream(ddStreamHandle stream, Operation&& operation) noexcept {
  if (stream == nullptr) return DD_BAD_ARGUMENT;
  return nyrimgprc::StatusOfCall([&] { return operation(*static_cast<ddStreamBase*>(stream)); });
}

}  // namespace

extern "C" {

int ddGetCapabilities(ddHandle handle, ddCapabilities* capabilities) {
  return OnDevice(handle, [&](ddBase& device) { return device.getCapabilities(capabilities); });
}

// The settings functions pass their arguments on unchecked; ddBase's own versions answer
// DD_NOT_SUPPORTED without touching the pointers.
int ddSetSetting(ddHandle handle, ddSetting setting, int value, int flag) {
  return OnDevice(handle, [&](ddBase& device) { return device.setSetting(setting, value, flag); });
}

int ddGetSetting(ddHandle handle, ddSetting setting, int* value, int* flag) {
  return OnDevice(handle, [&](ddBase& device) { return device.getSetting(setting, value, flag); });
}

int ddGetSettingRange(ddHandle handle, ddSetting setting, int* minimum, int* maximum, int* step, int* def,
                      int* flags) {
  return OnDevice(handle,
                  [&](ddBase& device) { return device.getSettingRange(setting, minimum, maximum, step, def, flags); });
}

int ddLoadSettings(ddHandle handle, const char* path) {
  return OnDevice(handle, [&](ddBase& device) { return device.loadSettings(path); });
}

int ddSaveSettings(ddHandle handle, const char* path) {
  return OnDevice(handle, [&](ddBase& device) { return device.saveSettings(path); });
}

int ddRun(ddHandle handle) {
  return OnDevice(handle, [](ddBase& device) { return device.run(); });
}

int ddPause(ddHandle handle) {
  return OnDevice(handle, [](ddBase& device) { return device.pause(); });
}

// OnDevice checks the device handle only; that the stream handle is still empty is checked in
// ddBase::openStream.
int ddOpenStream(ddStreamHandle* stream, ddHandle handle) {
  return OnDevice(handle, [&](ddBase& device) { return device.openStream(stream); });
}

int ddCloseStream(ddStreamHandle* stream, ddHandle handle) {
  return OnDevice(handle, [&](ddBase& device) { return device.closeStream(stream); });
}

// A ddStreamBase runs its callback inside this call, so the time the callback takes is added to
// it.
int ddWaitForNextFrame(ddHandle handle) {
  return OnDevice(handle, [](ddBase& device) { return device.waitForNextFrame(); });
}

int ddGetPrivateData(ddHandle handle, void** data) {
  return OnDevice(handle, [&](ddBase& device) { return device.getPrivateData(data); });
}

// The -1 for a null handle is DD_BAD_ARGUMENT from OnDevice, so a negative result is not a count.
int ddGetTotalFrames(ddHandle handle) {
  return OnDevice(handle, [](ddBase& device) { return static_cast<int>(device.getTotalFrames()); });
}

int ddGetUuid(ddHandle handle, char* dst, int size) {
  return OnDevice(handle, [&](ddBase& device) {
    if (dst == nullptr) return static_cast<int>(DD_BAD_ARGUMENT);
    const std::string& uuid = device.getUuid();
    // A text of 5 characters needs a size of at least 6, for the terminator. The negative test
    // must come first: cast to size_t, -1 would become a huge size and pass.
    if (size < 0 || static_cast<size_t>(size) <= uuid.size()) return static_cast<int>(DD_BUFFER_TOO_SMALL);
    std::memcpy(dst, uuid.c_str(), uuid.size() + 1);
    return static_cast<int>(DD_OK);
  });
}

int ddGetDeviceType(ddHandle handle, ddType* type) {
  return OnDevice(handle, [&](ddBase& device) {
    // Checked here because getType takes no pointer and so cannot refuse a null one.
    if (type == nullptr) return static_cast<int>(DD_BAD_ARGUMENT);
    *type = device.getType();
    return static_cast<int>(DD_OK);
  });
}

// Null pointers are passed on deliberately: two of them ask the stream to allocate its own
// buffers.
int ddSetStreamBuffers(ddStreamHandle stream, const DizImg* a, const DizImg* b) {
  return OnStream(stream, [&](ddStreamBase& s) { return s.setBuffers(a, b); });
}

int ddReplaceStreamBuffer(ddStreamHandle stream, const DizImg* old, const DizImg* replacement) {
  return OnStream(stream, [&](ddStreamBase& s) { return s.replaceBuffer(old, replacement); });
}

int ddUnsetStreamBuffers(ddStreamHandle stream) {
  return OnStream(stream, [](ddStreamBase& s) { return s.unsetBuffers(); });
}

int ddGetStreamState(ddStreamHandle stream, ddStreamState* state) {
  return OnStream(stream, [&](ddStreamBase& s) { return s.getStreamState(state); });
}

// A null callback is accepted; frames are then still copied and counted, but nobody is called.
int ddSetStreamCallback(ddStreamHandle stream, ddStreamCallback callback, void* user) {
  return OnStream(stream, [&](ddStreamBase& s) { return s.setCallback(callback, user); });
}

}  // extern "C"
