// The device-driver layer's flat interface: every frame source that behaves like a capture
// device (camera, directory of images, movie file) is reached through these functions over two
// opaque handles.
//
// A client connects a device by type and connection text (`ddConnect`), opens one stream per
// frame consumer (`ddOpenStream`), gives each stream its two frame buffers (`ddSetStreamBuffers`)
// and its callback (`ddSetStreamCallback`), runs the device (`ddRun`) and calls
// `ddWaitForNextFrame` in a loop: every call takes one frame and hands a copy of it to every open
// stream, which delivers it to its callback. Then `ddPause`, `ddCloseStream` per stream and
// `ddDisconnect`.
//
// - Every function answers a `ddErr` code (0 success, negative failure) unless said otherwise;
//   each first checks its handle (null: DD_BAD_ARGUMENT) and throws nothing. A call refused with a
//   negative code changes nothing, apart from two documented cases: a failed connect leaves its
//   device in the handle for `ddDisconnect` to release, and a frame that a stream refuses is
//   still counted (by the device and by the streams it reached).
// - Failures of the image library inside a device pass through with the library's own code
//   (-1 to -6 are shared).
// - One client thread drives a device (connect, run, pause, streams, frames); a stream's state,
//   buffers and callback may also be used from its callback, on any thread.
// - A stream delivers on the thread that takes the frame (directory and movie devices) or on a
//   callback thread of its own (camera: capture never waits for a consumer; a slow consumer is
//   next given the newest frame and skips the ones between).
#pragma once

#include <stdint.h>

#include "nyrimgapi/dizimg.h"

// A device object; null when no device is connected.
typedef void* ddHandle;
// A stream object of one device.
typedef void* ddStreamHandle;

enum ddErr : int32_t {
  DD_OK = 0,
  DD_BAD_ARGUMENT = -1,      // null handle or pointer, occupied handle, unknown stream, mismatched buffers
  DD_NO_MEMORY = -2,         // frame or stream buffers could not be allocated
  DD_NOT_SUPPORTED = -3,     // device type or operation not supported; buffers already set
  DD_INTERNAL_ERROR = -4,    // capabilities unavailable, a stream refused a frame
  DD_FILE_UNREADABLE = -5,   // the image directory yields no further readable image
  DD_CONNECT_FAILED = -11,   // the device could not be opened; run, pause or abort while not connected
  DD_BAD_RUNNING_STATE = -13,
  DD_NO_BUFFER = -14,        // no stream buffers, or a buffer to replace is not being delivered
  DD_UNEXPECTED_ERROR = -15, // a device library call failed, a second connect, a failed pause
  DD_DECODER_ERROR = -16,
  DD_BUFFER_TOO_SMALL = -17
};

enum ddType : int32_t {
  DD_NULL_DEVICE = 0,
  DD_IMAGE_DIR = 1,
  DD_MOVIE_FILE = 2,
  DD_MOVIE_FILE_TRO = 3,
  DD_UEYE_CAMERA = 4,
  DD_DIRECTSHOW_CAMERA = 5,
  DD_GENICAM_CAMERA = 6,
  DD_TYPE_COUNT = 7  // first value without a device
};

enum ddRunningState : int32_t {
  DD_PAUSED = 0,  // initial
  DD_RUNNING = 1,
  DD_ABORTED = 2  // the source is exhausted or broken; final for the device object
};

enum ddSetting : int32_t {
  DD_SETTING_GAIN = 0,
  DD_SETTING_AUTO_CONTROL = 1,  // asked to be automatic by the device video source
  DD_SETTING_FRAME_RATE = 2     // frames per second
};

// The prototype of a device's frames: a DizImg header without pixels (stride 0, memory kind 0,
// null pointers). Devices are asked for it with the header zero-filled.
typedef DizImg ddCapabilities;

// ddStreamState::bufferState
enum ddBufferState : int32_t {
  DD_BUFFERS_NONE = 0,
  DD_BUFFER_A_NEXT = 1,
  DD_BUFFER_B_NEXT = 2,
  DD_BUFFER_B_DELIVERING = 3,  // bufferB is in the callback's hands
  DD_BUFFER_A_DELIVERING = 4   // bufferA is in the callback's hands
};

// ddStreamState::bufferOwner
enum ddBufferOwner : int32_t {
  DD_BUFFER_OWNER_NONE = 0,
  DD_BUFFER_OWNER_STREAM = 1,  // allocated by the stream, released with it
  DD_BUFFER_OWNER_CALLER = 2   // the caller's pixel memory
};

// The state record of a stream, copied whole by ddGetStreamState.
struct ddStreamState {
  ddHandle device;
  DizImg bufferA;
  DizImg bufferB;
  int32_t bufferState;           // ddBufferState
  int32_t bufferOwner;           // ddBufferOwner
  ddRunningState runningState;   // the device's, as last told
  int32_t frameCount;            // frames written into the stream
  int32_t droppedTotal;          // frames replaced by newer ones (or lost to a failed copy) before delivery
  int32_t deliveryCount;         // deliveries begun by a callback thread
  int32_t callbackCount;         // callbacks finished on a callback thread
  // The frameCount at which the frame being delivered was written (-1 before the first delivery);
  // the number of the frame in the callback's hands even when newer frames arrived since.
  // A stream that delivers on the capture thread: frameCount.
  int32_t deliveredFrameNo;
};

// Called with the buffer that holds the frame (valid and unchanged until the callback returns),
// the stream and the user data. The result is not used; whatever it throws is logged and the
// stream goes on.
typedef int (*ddStreamCallback)(const DizImg* frame, ddStreamHandle stream, void* user);

extern "C" {

// Creates a device of `type` in *handle (which must be null) and connects it with `text`; the
// connect's result. Types without a device answer DD_NOT_SUPPORTED and create nothing. A device
// whose connect failed stays in *handle; ddDisconnect releases it.
int ddConnect(ddHandle* handle, ddType type, const char* text);
// Disconnects and deletes the device (with its streams) and sets *handle to null; the
// disconnect's result.
int ddDisconnect(ddHandle* handle);
int ddGetCapabilities(ddHandle handle, ddCapabilities* capabilities);
int ddSetSetting(ddHandle handle, ddSetting setting, int value, int flag);
int ddGetSetting(ddHandle handle, ddSetting setting, int* value, int* flag);
int ddGetSettingRange(ddHandle handle, ddSetting setting, int* minimum, int* maximum, int* step, int* def,
                      int* flags);
int ddLoadSettings(ddHandle handle, const char* path);
int ddSaveSettings(ddHandle handle, const char* path);
int ddRun(ddHandle handle);
int ddPause(ddHandle handle);
// *stream must be null; it receives the new stream.
int ddOpenStream(ddStreamHandle* stream, ddHandle handle);
// A stream of another device answers DD_BAD_ARGUMENT and stays open.
int ddCloseStream(ddStreamHandle* stream, ddHandle handle);
// Both null: the stream allocates two buffers of the device's prototype. Both given: the caller's
// buffers (valid, with pixels, of the prototype's width, height, channels and element type),
// used as they are. Only while paused.
int ddSetStreamBuffers(ddStreamHandle stream, const DizImg* a, const DizImg* b);
// Swaps the caller's buffer that is being delivered for another one of the same prototype; only
// from inside the callback that was handed `old`.
int ddReplaceStreamBuffer(ddStreamHandle stream, const DizImg* old, const DizImg* replacement);
int ddUnsetStreamBuffers(ddStreamHandle stream);
int ddGetStreamState(ddStreamHandle stream, ddStreamState* state);
int ddSetStreamCallback(ddStreamHandle stream, ddStreamCallback callback, void* user);
// Takes one frame and hands it to every stream.
int ddWaitForNextFrame(ddHandle handle);
// Frames taken so far, also those no stream accepted; -1 for a null handle.
int ddGetTotalFrames(ddHandle handle);
int ddGetPrivateData(ddHandle handle, void** data);
// Copies the device's identity text with its terminator; DD_BUFFER_TOO_SMALL unless size is
// greater than the text's length.
int ddGetUuid(ddHandle handle, char* dst, int size);
int ddGetDeviceType(ddHandle handle, ddType* type);
// The type's constant name ("unknown_camera_type" for a value without one); never null.
const char* ddTypeToString(ddType type);

}  // extern "C"
