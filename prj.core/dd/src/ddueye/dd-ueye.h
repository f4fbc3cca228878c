// ddUEye: the camera device (type DD_UEYE_CAMERA). Opens a camera through the camera SDK by its
// decimal id, captures 8-bit one-channel frames of the sensor's full size into one image memory
// of the camera and hands each frame to its streams, which deliver on callback threads of their
// own (ddStreamRealtime). Loads and saves the camera's parameter file; getPrivateData gives the
// camera handle to the camera controller, which sets exposure, gain and iris on the same camera.
//
// - connect(text): 1 to 10 decimal digits within 32 bits, else DD_BAD_ARGUMENT (the device stays
//   for ddDisconnect); the camera cannot be opened: DD_CONNECT_FAILED; a failing set-up call:
//   DD_UNEXPECTED_ERROR. The identity becomes the camera's serial number.
// - waitForNextFrame watches the frames by the camera's own frame rate (asked of the camera when
//   capture starts and again at the first time-out of each wait, as the camera controller may have
//   changed it): it waits in slices of kSlicePeriods frame periods; a frame after time-outs logs
//   how long it was missing at WARNING; kLostAfterPeriods periods without a frame log an ERROR
//   and answer DD_UNEXPECTED_ERROR (a lost camera: half a second at 40 fps, so that the core
//   reconnects while a pass or two go by, not twenty). A rate the camera cannot tell is taken as
//   kFallbackFps.
// - disconnect traces its steps to "_ueye_disconnect.log" in the working directory (appended,
//   flushed per line), so a hang or failure in the SDK shows where it stopped.
// - One process-wide lock is held around opening and releasing cameras.
// Log records go to the logger "dd".
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "camera-sim/ueye.h"
#include "dd/dd-base.h"

class ddUEye : public ddBase {
 public:
  ddUEye();
  ~ddUEye() override;

  int connect(const char* text) override;
  int disconnect() override;
  int getCapabilities(ddCapabilities* capabilities) override;
  int loadSettings(const char* path) override;
  int saveSettings(const char* path) override;
  int run() override;
  int pause() override;
  int openStream(void** stream) override;
  int closeStream(void** stream) override;
  int waitForNextFrame() override;
  int getPrivateData(void** data) override;

  static constexpr int kSlicePeriods = 2;
  static constexpr int kLostAfterPeriods = 20;
  static constexpr double kFallbackFps = 25.0;

 private:
  int parameterFile(const char* path, unsigned command);
  // The camera's frame rate into `fps`, unless the camera cannot tell it.
  void readFrameRate();

  // The thread that started the capture waits for its frames: lifted while it runs (see
  // dd/frame-priority.h), given its priority back when it pauses the capture.
  pid_t capturingThread = 0;
  int capturingThreadNice = 0;

  UeyeHandle cameraHandle = 0;
  int32_t memoryId = 0;
  double fps = kFallbackFps;
};
