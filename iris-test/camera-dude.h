// CameraDude: the bench tool's direct hold on one camera through the camera SDK, with no video
// layer in between. It opens the camera by number, lets the camera fill one 8-bit monochrome
// buffer continuously, waits for frame events, measures the mean brightness of a target zone and
// steers iris, exposure, gain and gain boost, reading every value back to confirm it.
//
// Codes (the subsystems' statuses): 0 success, tro::kStatusBadArgument a bad argument or a zone
// outside the frame, tro::kStatusFailed a failure of the camera or of an allocation,
// tro::kStatusBadState not connected. Each failure that has a message writes one "ERROR: " line on
// standard error; nothing is thrown.
//
// One mutex serialises the SDK calls, frame waits and measurements, so the live view and the menu
// may share the object; a mean over several frames takes the mutex frame by frame, so the two
// take frames in turn. The camera keeps writing into the buffer while a measurement reads it.
#pragma once

#include <mutex>

#include "camera-sim/ueye.h"
#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/subsystem-status.h"
#include "ruvoimgprc/scoped-dizimg.h"

class CameraDude {
 public:
  CameraDude() = default;
  ~CameraDude();
  CameraDude(const CameraDude&) = delete;
  CameraDude& operator=(const CameraDude&) = delete;

  // Opens camera number `id` (1 to 10 decimal digits within 32 bits), sets it up, starts capture,
  // the frame event and the iris output, and opens the iris. A second connect disconnects first.
  int connectToCamera(char const* id);
  int disconnectFromCamera();
  int openCamera(char const* id);
  // The SDK's answer; 184 (firmware upload needed) also writes its line.
  int initCamera(unsigned* handle, void* window);
  int initDisplayMode();
  int closeCamera();

  // 0 once a new frame is in the buffer, kStatusFailed when none came within a second.
  int waitForNextFrame();
  DizImg* getFrame() { return &frame_; }
  // Runs `read` on the frame with the camera held: no frame wait of another thread (the moment
  // the stand-in writes the buffer) runs while the frame is read.
  template <class Read>
  auto readFrame(Read&& read) {
    std::lock_guard lock(mutex_);
    return read(static_cast<const DizImg&>(frame_));
  }
  bool isConnected() const { return connected_; }

  // The zone must lie inside the frame without touching its right or bottom edge; otherwise
  // kStatusBadArgument and the zone is unchanged.
  int setTargetZone(ruvo::TRect<int> zone);
  // The zone's mean in the buffer now, 0 to 255 (rounded half up).
  int getTargetZoneAverage();
  // The mean over `count` new frames; -1.0 when not connected or when a frame wait fails.
  double getTargetZoneAverage(int count);

  int setIris(double value);
  // The live view shows it while the menu's thread sets it.
  double getIris() const {
    std::lock_guard lock(mutex_);
    return iris_;
  }
  int setExposure(double ms);
  int setGain(int gain);
  int setGainBoost(int boost);
  double getFPS() const { return 40.0; }

  // One step of brightness; false when no step is left in that direction.
  bool giveMeMoreLight();
  bool giveMeLessLight();
  // Steers the zone's five-frame mean to within 5 of `target`; kStatusFailed when the steps run out or a
  // measurement fails.
  int adjustCamera(double target);

 private:
  int closeCameraLocked();
  int averageLocked();
  int setIrisLocked(double value);

  mutable std::recursive_mutex mutex_;
  bool connected_ = false;
  UeyeHandle handle_ = 0;
  UeyeCameraInfo cameraInfo_{};
  UeyeSensorInfo sensorInfo_{};
  char* buffer_ = nullptr;
  int memoryId_ = 0;
  int colorMode_ = UEYE_COLOR_MONO8;
  int bitsPerPixel_ = 8;
  void* window_ = nullptr;
  DizImg frame_{};
  DizImg zone_{};
  Scoped_DizImg scratch_;
  double iris_ = 1.0;
  int gain_ = 50;
  int gainBoost_ = 0;
  double exposureMs_ = 10.0;
};
