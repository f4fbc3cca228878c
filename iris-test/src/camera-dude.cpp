/*
 * Opens a camera through the uEye SDK, keeps one frame buffer registered for continuous capture,
 * and turns that buffer into brightness figures that steer gain, exposure and iris. Connecting
 * goes through openCamera and initDisplayMode, which build the frame header; setTargetZone then
 * lays a second header over part of the same pixels, and averageLocked reduces that zone to a
 * single pixel. The setters read each value back from the camera, and adjustCamera alternates
 * measurements with single light steps. Public methods call one another while holding the mutex,
 * which works because it is recursive.
 */
#include "iris-test/camera-dude.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "nyrimgprc/scale.h"

namespace {

// Standard output is flushed first, so that the error line appears after the progress text that
// led up to it when both go to one terminal.
void fail(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "ERROR: %s\n", message);
  std::fflush(stderr);
}

// strtoul would take signs, spaces and an empty text; a camera number is 1 to 10 digits.
bool parseCameraNumber(const char* id, unsigned* number) {
  const size_t length = std::strlen(id);
  // Ten digits keep the 64-bit sum from overflowing, but they can still exceed 32 bits: 4294967296
  // passes here and is refused by the check after the loop.
  if (length == 0 || length > 10) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (id[i] < '0' || id[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(id[i] - '0');
  }
  if (value > 0xffffffffULL) return false;
  *number = static_cast<unsigned>(value);
  return true;
}

// An absolute difference, applied alike to the PWM frequency, the duty cycle and the exposure in
// milliseconds.
constexpr double kReadBackTolerance = 0.001;
constexpr double kIrisPwmFrequency = 500.0;
constexpr int kFrameWaitMs = 1000;

}  // namespace

CameraDude::~CameraDude() {
  std::lock_guard lock(mutex_);
  closeCameraLocked();
}

int CameraDude::connectToCamera(char const* id) {
  if (id == nullptr) return tro::kStatusBadArgument;
  std::lock_guard lock(mutex_);
  if (connected_) disconnectFromCamera();
  std::printf("connecting to camera '%s'\n", id);
  std::fflush(stdout);
  frame_ = DizImg{};
  const int opened = openCamera(id);
  // openCamera can fail after it has taken a handle and a buffer, so the failure path closes as
  // well. With no handle taken, closing does nothing.
  if (opened != 0) {
    fail("can't open camera");
    closeCameraLocked();
    return opened == tro::kStatusBadArgument ? tro::kStatusBadArgument : tro::kStatusFailed;
  }
  if (is_EnableEvent(handle_, UEYE_EVENT_FRAME) != UEYE_OK) {
    closeCameraLocked();
    return tro::kStatusFailed;
  }
  // The output must be in PWM mode before setIrisLocked gives it a duty cycle. That method doesn't
  // test connected_, so it can run before the flag is set.
  int mode = UEYE_IO_OUTPUT_MODE_PWM;
  is_IO(handle_, UEYE_IO_SET_OUTPUT_MODE, &mode, sizeof mode);
  setIrisLocked(1.0);
  connected_ = true;
  return 0;
}

int CameraDude::disconnectFromCamera() {
  std::lock_guard lock(mutex_);
  closeCameraLocked();
  connected_ = false;
  return 0;
}

int CameraDude::openCamera(char const* id) {
  std::lock_guard lock(mutex_);
  unsigned number = 0;
  if (id == nullptr || !parseCameraNumber(id, &number)) return tro::kStatusBadArgument;
  // `number` carries the camera number in and the camera handle out. handle_ is assigned after
  // success, so a failed start leaves nothing for closeCameraLocked to close.
  if (initCamera(&number, window_) != UEYE_OK) return tro::kStatusFailed;
  handle_ = number;
  is_GetCameraInfo(handle_, &cameraInfo_);
  // Must come before initDisplayMode, which takes the frame's size from sensorInfo_.
  is_GetSensorInfo(handle_, &sensorInfo_);
  if (initDisplayMode() != 0) return tro::kStatusFailed;
  // The pixel clock goes first because the frame rates a uEye camera can reach depend on it, and
  // the exposure range in turn depends on the frame rate.
  unsigned pixelClockMhz = 32;
  is_PixelClock(handle_, UEYE_PIXELCLOCK_SET, &pixelClockMhz, sizeof pixelClockMhz);
  double fps = 0;
  is_SetFrameRate(handle_, 40.0, &fps);
  // Automatic gain and shutter are switched off before the manual values are set; otherwise the
  // camera would move them again and the read-back checks would not hold.
  double off = 0.0;
  is_SetAutoParameter(handle_, UEYE_SET_AUTO_GAIN, &off, nullptr);
  is_SetAutoParameter(handle_, UEYE_SET_AUTO_SHUTTER, &off, nullptr);
  unsigned gamma = 160;
  is_Gamma(handle_, UEYE_GAMMA_SET, &gamma, sizeof gamma);
  gain_ = 50;
  setGain(gain_);
  gainBoost_ = 0;
  setGainBoost(gainBoost_);
  exposureMs_ = 10.0;
  setExposure(exposureMs_);
  // Capture starts without waiting for a first frame, so a caller that needs fresh pixels has to
  // go through waitForNextFrame.
  return is_CaptureVideo(handle_, UEYE_DONT_WAIT) == UEYE_OK ? 0 : tro::kStatusFailed;
}

int CameraDude::initCamera(unsigned* handle, void* window) {
  const int answer = is_InitCamera(handle, window);
  if (answer == UEYE_ERR_FIRMWARE_UPLOAD_NEEDED) fail("can't init camera, firmware upload needed");
  return answer;
}

int CameraDude::initDisplayMode() {
  std::lock_guard lock(mutex_);
  if (handle_ == 0) return tro::kStatusFailed;
  // A repeated call gives back the previous buffer before its pointer is overwritten.
  if (buffer_ != nullptr) {
    is_FreeImageMem(handle_, buffer_, memoryId_);
    buffer_ = nullptr;
  }
  frame_ = DizImg{};
  frame_.width = static_cast<int32_t>(sensorInfo_.maxWidth);
  frame_.height = static_cast<int32_t>(sensorInfo_.maxHeight);
  frame_.channels = 1;
  frame_.element_type = TYP_UINT8;
  colorMode_ = UEYE_COLOR_MONO8;
  bitsPerPixel_ = 8;
  if (is_AllocImageMem(handle_, frame_.width, frame_.height, bitsPerPixel_, &buffer_, &memoryId_) != UEYE_OK) {
    buffer_ = nullptr;
    return tro::kStatusFailed;
  }
  // From here on a failure leaves the buffer allocated and recorded in buffer_, so that
  // closeCameraLocked can free it.
  if (is_SetImageMem(handle_, buffer_, memoryId_) != UEYE_OK) return tro::kStatusFailed;
  if (is_SetColorMode(handle_, colorMode_) != UEYE_OK) return tro::kStatusFailed;
  int pitch = 0;
  if (is_GetImageMemPitch(handle_, &pitch) != UEYE_OK) return tro::kStatusFailed;
  // The row length comes from the SDK, since rows may be padded beyond the width.
  frame_.stride = pitch;
  frame_.data = reinterpret_cast<uint8_t*>(buffer_);
  // Until setTargetZone narrows it, the measured zone is the whole frame.
  zone_ = frame_;
  return 0;
}

int CameraDude::closeCamera() {
  std::lock_guard lock(mutex_);
  return closeCameraLocked();
}

// The order matters: the event is disabled and capture is stopped with waiting before the buffer
// is freed, so the camera no longer writes into it, and the handle goes last because the earlier
// calls need it. Clearing handle_ makes a second call a no-op.
int CameraDude::closeCameraLocked() {
  if (handle_ == 0) return 0;
  is_DisableEvent(handle_, UEYE_EVENT_FRAME);
  is_StopLiveVideo(handle_, UEYE_WAIT);
  if (buffer_ != nullptr) is_FreeImageMem(handle_, buffer_, memoryId_);
  buffer_ = nullptr;
  // The frame and zone pointed into the freed buffer.
  frame_.data = nullptr;
  zone_.data = nullptr;
  is_ExitCamera(handle_);
  handle_ = 0;
  return 0;
}

// The mutex is held for the whole wait, so other users of the camera can be blocked for up to a
// second.
int CameraDude::waitForNextFrame() {
  std::lock_guard lock(mutex_);
  return is_WaitEvent(handle_, UEYE_EVENT_FRAME, kFrameWaitMs) == UEYE_OK ? 0 : tro::kStatusFailed;
}

int CameraDude::setTargetZone(ruvo::TRect<int> zone) {
  std::lock_guard lock(mutex_);
  if (!connected_) return tro::kStatusBadState;
  // Widths are compared in 64 bits: x + width must not wrap past the frame's edge.
  const int64_t right = int64_t{zone.x} + zone.width;
  const int64_t bottom = int64_t{zone.y} + zone.height;
  // With a frame 1280 wide, x = 1000 and width = 279 end at 1279 and pass, while width = 280 ends
  // at 1280 and is refused.
  if (zone.x < 0 || zone.width <= 0 || right >= frame_.width || zone.y < 0 || zone.height <= 0 ||
      bottom >= frame_.height)
    return tro::kStatusBadArgument;
  // The zone shares the frame's pixels and stride; its start alone moves. At one byte per pixel, a
  // stride of 1280 and a corner at x = 140, y = 400 give an offset of 512140.
  zone_ = frame_;
  zone_.width = zone.width;
  zone_.height = zone.height;
  zone_.data = frame_.data + int64_t{zone.y} * frame_.stride + zone.x;
  return 0;
}

int CameraDude::getTargetZoneAverage() {
  std::lock_guard lock(mutex_);
  if (!connected_) return tro::kStatusBadState;
  return averageLocked();
}

// Scales the zone down to a 1 x 1 image and reads that pixel as the mean. The scratch image is
// allocated on first use and kept for later calls. The caller holds the mutex.
int CameraDude::averageLocked() {
  if (!scratch_.hasPixels()) {
    DizImg* scratch = scratch_.get();
    if (CloneDizImagePrototype(scratch, &zone_, AO_EMPTY) != NO_ERRORS) {
      fail("can't allocate image");
      return tro::kStatusFailed;
    }
    scratch->width = 1;
    scratch->height = 1;
    if (AllocDizImage(scratch, 16) != NO_ERRORS) {
      scratch_.release();
      fail("can't allocate image");
      return tro::kStatusFailed;
    }
  }
  if (ScaleImage(scratch_.get(), &zone_, QO_SUBPIXEL) != NO_ERRORS) return tro::kStatusFailed;
  return scratch_.get()->data[0];
}

// `count` must be above 0, as it divides the sum.
double CameraDude::getTargetZoneAverage(int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    // Waiting and measuring share one hold of the mutex, so another thread can't take a frame
    // event between them; releasing it after each turn lets the live view in.
    std::lock_guard lock(mutex_);
    if (!connected_) return -1.0;
    if (waitForNextFrame() != 0) {
      fail("waitForNextFrame() failed");
      return -1.0;
    }
    sum += averageLocked();
  }
  {
    // Another thread may have disconnected after the last turn released the mutex.
    std::lock_guard lock(mutex_);
    if (!connected_) return -1.0;
  }
  return sum / count;
}

int CameraDude::setIris(double value) {
  std::lock_guard lock(mutex_);
  return setIrisLocked(value);
}

int CameraDude::setIrisLocked(double value) {
  // The duty cycle runs opposite to the opening: 1.0 (open) gives 0, 0.0 (closed) gives 1, and 0.3
  // gives 0.7.
  UeyePwmParams wanted{kIrisPwmFrequency, 1.0 - value};
  if (is_IO(handle_, UEYE_IO_SET_PWM_PARAMS, &wanted, sizeof wanted) != UEYE_OK) {
    fail("can't set iris");
    return tro::kStatusFailed;
  }
  // Starting at -1 makes the comparison fail if the call succeeds without filling the record.
  UeyePwmParams read{-1.0, -1.0};
  if (is_IO(handle_, UEYE_IO_GET_PWM_PARAMS, &read, sizeof read) != UEYE_OK ||
      std::fabs(read.frequency - wanted.frequency) > kReadBackTolerance ||
      std::fabs(read.dutyCycle - wanted.dutyCycle) > kReadBackTolerance) {
    fail("iris parameters check is failed");
    return tro::kStatusFailed;
  }
  // Stored after the read-back, so getIris keeps answering the last confirmed value when a command
  // fails.
  iris_ = value;
  return 0;
}

int CameraDude::setExposure(double ms) {
  std::lock_guard lock(mutex_);
  exposureMs_ = ms;
  // The SDK gets a copy it may overwrite, and the read-back is compared with the requested `ms`.
  double wanted = ms;
  if (is_Exposure(handle_, UEYE_EXPOSURE_SET, &wanted, sizeof wanted) != UEYE_OK) {
    fail("failed to set exposure value");
    return tro::kStatusFailed;
  }
  double read = -1.0;
  if (is_Exposure(handle_, UEYE_EXPOSURE_GET, &read, sizeof read) != UEYE_OK ||
      std::fabs(read - ms) > kReadBackTolerance) {
    fail("exposure value check is failed");
    return tro::kStatusFailed;
  }
  return 0;
}

int CameraDude::setGain(int gain) {
  std::lock_guard lock(mutex_);
  gain_ = gain;
  if (is_SetHardwareGain(handle_, gain, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER) !=
      UEYE_OK) {
    fail("failed to set gain value");
    return tro::kStatusFailed;
  }
  // With this code in place of a gain, the call changes nothing and returns the current master
  // gain.
  if (is_SetHardwareGain(handle_, UEYE_GET_MASTER_GAIN, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER,
                         UEYE_IGNORE_PARAMETER) != gain) {
    fail("gain value check is failed");
    return tro::kStatusFailed;
  }
  return 0;
}

int CameraDude::setGainBoost(int boost) {
  std::lock_guard lock(mutex_);
  const int mode = boost != 0 ? UEYE_GAIN_BOOST_ON : UEYE_GAIN_BOOST_OFF;
  gainBoost_ = mode;
  if (is_SetGainBoost(handle_, mode) != UEYE_OK) {
    fail("failed to set gain boost");
    return tro::kStatusFailed;
  }
  if (is_SetGainBoost(handle_, UEYE_GET_GAIN_BOOST) != mode) {
    fail("gain boost check is failed");
    return tro::kStatusFailed;
  }
  return 0;
}

// Raises gain to 100 first, then switches the boost on with gain back at 50, and lengthens
// exposure last. From gain 50 it takes 13 steps to reach 100; from 10 ms, 18 steps of 5% reach the
// 24 ms cap, which stays under the 25 ms a frame lasts at 40 frames per second.
bool CameraDude::giveMeMoreLight() {
  std::lock_guard lock(mutex_);
  if (gain_ < 100) {
    setGain(std::min(gain_ + 4, 100));
    return true;
  }
  if (gainBoost_ != 0) {
    if (exposureMs_ >= 24.0) return false;
    setExposure(std::min(exposureMs_ * 1.05, 24.0));
    return true;
  }
  setGainBoost(1);
  setGain(50);
  return true;
}

// Shortens exposure to 0.1 ms first, then lowers gain to 0, then drops the boost and restarts gain
// at 15, which leaves the steps 11, 7, 3 and 0. The setters store the new value before the SDK
// call, so repeated calls run out of steps even when the camera refuses one.
bool CameraDude::giveMeLessLight() {
  std::lock_guard lock(mutex_);
  if (exposureMs_ > 0.1) {
    setExposure(std::max(exposureMs_ / 1.05, 0.1));
    return true;
  }
  if (gain_ > 0) {
    setGain(std::max(gain_ - 4, 0));
    return true;
  }
  if (gainBoost_ != 0) {
    setGainBoost(0);
    setGain(15);
    return true;
  }
  return false;
}

int CameraDude::adjustCamera(double target) {
  // A negative mean is a failed measurement (its line is written), never a brightness.
  for (;;) {
    // For a target of 200 this loop brightens until the mean is at least 195, and the next one
    // darkens until it is at most 205. Each round averages five new frames, so a step shows in the
    // next decision.
    const double mean = getTargetZoneAverage(5);
    if (mean < 0) return tro::kStatusFailed;
    if (!(target > mean + 5)) break;
    if (!giveMeMoreLight()) return tro::kStatusFailed;
  }
  for (;;) {
    const double mean = getTargetZoneAverage(5);
    if (mean < 0) return tro::kStatusFailed;
    if (!(target < mean - 5)) break;
    if (!giveMeLessLight()) return tro::kStatusFailed;
  }
  return 0;
}
