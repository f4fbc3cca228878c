// ddBase: the base of every device of the device-driver layer, behind a ddHandle.
//
// A device is connected (base: the connection text becomes its identity), runs through the
// running states paused -> running -> paused ... and aborted (final), owns its open streams and
// hands them each frame it takes. Derived devices override what they do themselves: a device
// that captures overrides waitForNextFrame, points frameHeader at its new frame and then calls
// ddBase::waitForNextFrame, the base frame step. The operations a device does not support answer
// DD_NOT_SUPPORTED.
//
// No lock: one client thread drives a device. Streams guard their own state (dd-stream.h).
// Nothing here logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dd/dd.h"

class ddStreamBase;

class ddBase {
 public:
  explicit ddBase(ddType deviceType);
  // Deletes the streams; a device still connected is disconnected first (at this level, so a
  // derived device that holds a library resource disconnects itself in its own destructor).
  virtual ~ddBase();
  ddBase(const ddBase&) = delete;
  ddBase& operator=(const ddBase&) = delete;

  // Null text: DD_BAD_ARGUMENT; already connected: DD_UNEXPECTED_ERROR; otherwise connected,
  // with the text as identity.
  virtual int connect(const char* text);
  // Pauses a running device (through the most derived pause), deletes every stream and clears
  // `connected`; DD_UNEXPECTED_ERROR when the pause failed. Needs no connection.
  virtual int disconnect();
  virtual int getCapabilities(ddCapabilities* capabilities);
  virtual int setSetting(ddSetting setting, int value, int flag);
  virtual int getSetting(ddSetting setting, int* value, int* flag);
  virtual int getSettingRange(ddSetting setting, int* minimum, int* maximum, int* step, int* def, int* flags);
  virtual int loadSettings(const char* path);
  virtual int saveSettings(const char* path);
  // Not connected: DD_CONNECT_FAILED; not paused: DD_BAD_RUNNING_STATE. The streams follow.
  virtual int run();
  // Not connected: DD_CONNECT_FAILED; not running: DD_BAD_RUNNING_STATE. The streams follow.
  virtual int pause();
  // Not connected: DD_CONNECT_FAILED; otherwise aborted from any state. The streams follow.
  virtual int abort();
  virtual int getRunningState(ddRunningState* state);
  // A new synchronous stream (ddStreamBase) in *stream, which must be null.
  virtual int openStream(void** stream);
  // Deletes the stream and nulls *stream; a stream of another device: DD_BAD_ARGUMENT.
  virtual int closeStream(void** stream);
  // The base frame step: counts the frame and hands frameHeader to each stream in order; the first
  // stream that refuses stops the step with DD_INTERNAL_ERROR (the later streams miss the frame).
  virtual int waitForNextFrame();
  virtual int getPrivateData(void** data);

  int32_t getTotalFrames() const { return totalFrames; }
  ddType getType() const { return type; }
  const std::string& getUuid() const { return uuid; }
  bool isConnected() const { return connected; }

 protected:
  // Appends a stream created by openStream (the device's running state is told first) and
  // stores it in *stream.
  int addStream(void** stream, std::unique_ptr<ddStreamBase> created);
  void tellStreams(ddRunningState state);

  bool connected = false;
  ddRunningState runningState = DD_PAUSED;
  std::vector<std::unique_ptr<ddStreamBase>> streams;
  DizImg frameHeader{};  // the current frame; its pixels belong to the derived device
  int32_t totalFrames = 0;
  const ddType type;
  std::string uuid;  // the connection text, or an identity the device reports
};

namespace dd {

// The handle of a device object and back.
inline ddHandle handleOf(ddBase* device) { return static_cast<void*>(device); }
inline ddBase* deviceOf(ddHandle handle) { return static_cast<ddBase*>(handle); }

// The last step of ddConnect for a device already created: stores it in *handle (which must be
// null) and answers its connect(text); a failed connect leaves the device in *handle.
int connectDevice(ddHandle* handle, std::unique_ptr<ddBase> device, const char* text);

}  // namespace dd
