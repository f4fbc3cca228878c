/*
 * Drives one camera through its SDK and passes the frames on to the base class. connect parses the
 * id, opens the camera, gives it one image memory and describes that memory in frameHeader; run
 * starts the capture, and waitForNextFrame blocks on the frame event before the base takes over. A
 * nonzero cameraHandle means there is a camera to release, even after a connect that failed half
 * way. The thread that calls run should also be the one that pauses, as its priority is lifted in
 * between.
 */
#include "dd/src/ddueye/dd-ueye.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "dd/dd-stream.h"
#include "dd/frame-priority.h"
#include "mxlog/mxlog.h"

namespace {

constexpr const char* kLogger = "dd";
constexpr const char* kTraceFile = "_ueye_disconnect.log";
constexpr int kMaxIdDigits = 10;

// Opening and releasing cameras is serialised across the devices of the process.
std::mutex& ueyeLock() {
  static std::mutex lock;
  return lock;
}

// strtoul would take an empty text, signs, leading blanks and values beyond 32 bits; a camera id
// is 1 to 10 decimal digits that fit in 32 bits.
bool parseCameraId(const char* text, UeyeHandle* id) {
  const size_t length = std::strlen(text);
  // Ten digits at most keep the 64-bit sum far from overflow; the range check after the loop then
  // decides, so "4294967295" passes and "4294967296" does not.
  if (length == 0 || length > kMaxIdDigits) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (value > UINT32_MAX) return false;
  *id = static_cast<UeyeHandle>(value);
  return true;
}

// The disconnect trace: a line per step, flushed at once; without the file nothing is written.
class DisconnectTrace {
 public:
  DisconnectTrace() : file_(std::fopen(kTraceFile, "a")) {
    if (file_ == nullptr) return;
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(file_, "%s ddUEye::disconnect BEGIN\n", stamp);
    std::fflush(file_);
  }
  ~DisconnectTrace() {
    if (file_ != nullptr) std::fclose(file_);
  }
  DisconnectTrace(const DisconnectTrace&) = delete;
  DisconnectTrace& operator=(const DisconnectTrace&) = delete;

  bool open() const { return file_ != nullptr; }
  void line(const char* text) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "    %s\n", text);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

}  // namespace

ddUEye::ddUEye() : ddBase(DD_UEYE_CAMERA) {}

ddUEye::~ddUEye() {
  // The handle is tested too because a connect that failed after opening the camera leaves
  // connected false with the camera still open.
  if (connected || cameraHandle != 0) ddUEye::disconnect();
}

int ddUEye::connect(const char* text) {
  const int base = ddBase::connect(text);
  if (base != DD_OK) return base;
  UeyeHandle id = 0;
  if (!parseCameraId(text, &id)) return DD_BAD_ARGUMENT;
  cameraHandle = id;
  int status = DD_OK;
  {
    const std::lock_guard<std::mutex> lock(ueyeLock());
    MXLOG(mxlog::TRACE, kLogger, "Connecting to uEye device '%s'", text);
    // The same variable carries the id in and serves as the handle afterwards. It goes back to 0
    // on failure, or disconnect would take the bare id for an open camera and try to release it.
    if (is_InitCamera(&cameraHandle, nullptr) != UEYE_OK) {
      cameraHandle = 0;
      status = DD_CONNECT_FAILED;
    }
  }
  if (status == DD_OK) {
    UeyeSensorInfo sensor{};
    char* memory = nullptr;
    int pitch = 0;
    if (is_SetColorMode(cameraHandle, UEYE_COLOR_MONO8) != UEYE_OK || is_GetSensorInfo(cameraHandle, &sensor) != UEYE_OK) {
      status = DD_UNEXPECTED_ERROR;
    } else {
      // Stride and data stay empty until the memory is allocated, made the active one and asked
      // for its pitch, since a row in memory may be longer than the width.
      frameHeader = DizImg{static_cast<int32_t>(sensor.maxWidth), static_cast<int32_t>(sensor.maxHeight), 0, 1,
                           TYP_UINT8, 0, nullptr, nullptr};
      if (is_AllocImageMem(cameraHandle, frameHeader.width, frameHeader.height, 8, &memory, &memoryId) != UEYE_OK ||
          is_SetImageMem(cameraHandle, memory, memoryId) != UEYE_OK ||
          is_GetImageMemPitch(cameraHandle, &pitch) != UEYE_OK) {
        status = DD_UNEXPECTED_ERROR;
      } else {
        frameHeader.stride = pitch;
        frameHeader.data = reinterpret_cast<uint8_t*>(memory);
      }
    }
  }
  if (status == DD_OK) {
    UeyeCameraInfo info{};
    // The length is bounded by the array because a serial number that fills it has no closing
    // zero. A camera that does not answer here still counts as connected.
    if (is_GetCameraInfo(cameraHandle, &info) == UEYE_OK)
      uuid.assign(info.serialNo, strnlen(info.serialNo, sizeof info.serialNo));
    return DD_OK;
  }
  // The camera, when it opened, stays open until disconnect releases it.
  ddBase::disconnect();
  return status;
}

int ddUEye::disconnect() {
  // The base goes first, while the handle is still valid: disconnecting a running device pauses
  // it, and pause needs the handle for its SDK calls.
  const int kept = ddBase::disconnect();
  DisconnectTrace trace;
  if (cameraHandle == 0) {
    frameHeader = DizImg{};
    memoryId = 0;
    trace.line("SUCCESS");
    return kept;
  }
  // The sensor query serves the trace alone, so it is skipped when there is no trace file; its
  // failure does not change the answer.
  if (trace.open()) {
    UeyeSensorInfo sensor{};
    trace.line("Will call is_GetSensorInfo");
    trace.line(is_GetSensorInfo(cameraHandle, &sensor) == UEYE_OK ? "is_GetSensorInfo succeeded"
                                                                  : "is_GetSensorInfo failed");
  }
  int exitStatus = UEYE_OK;
  {
    const std::lock_guard<std::mutex> lock(ueyeLock());
    trace.line("Will call is_ExitCamera");
    exitStatus = is_ExitCamera(cameraHandle);
    trace.line("Called is_ExitCamera");
    // Cleared whatever is_ExitCamera answered, so that a second disconnect does not release the
    // same handle again and frameHeader does not point into the memory of a closed camera.
    frameHeader = DizImg{};
    cameraHandle = 0;
    memoryId = 0;
  }
  if (exitStatus != UEYE_OK) {
    trace.line("FAILED");
    return DD_UNEXPECTED_ERROR;
  }
  trace.line("SUCCESS");
  return kept;
}

// Answers size and format only; stride and data stay empty because the device's own memory is not
// part of the description.
int ddUEye::getCapabilities(ddCapabilities* capabilities) {
  if (capabilities == nullptr) return DD_BAD_ARGUMENT;
  if (!connected) return DD_INTERNAL_ERROR;
  *capabilities = DizImg{frameHeader.width, frameHeader.height, 0, 1, TYP_UINT8, 0, nullptr, nullptr};
  return DD_OK;
}

// Hands out the address of the member, not a copy: the holder reads 0 after disconnect and must
// drop the pointer before the device is deleted.
int ddUEye::getPrivateData(void** data) {
  if (!connected) return DD_INTERNAL_ERROR;
  if (data == nullptr) return DD_BAD_ARGUMENT;
  *data = &cameraHandle;
  return DD_OK;
}

// Shared by loading and saving. DD_UNEXPECTED_ERROR stands for both "not connected" and "the SDK
// refused", so the callers look at connected as well and log only the second.
int ddUEye::parameterFile(const char* path, unsigned command) {
  if (!connected) return DD_UNEXPECTED_ERROR;
  if (path == nullptr) return DD_BAD_ARGUMENT;
  // One wide character per byte, as the SDK takes its file names.
  std::wstring wide;
  // Going through unsigned char keeps bytes above 127 positive: 0xE9 becomes 233 instead of a
  // negative number.
  for (const char* c = path; *c != '\0'; ++c) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  return is_ParameterSet(cameraHandle, command, wide.data(), 0) == UEYE_OK ? DD_OK : DD_UNEXPECTED_ERROR;
}

int ddUEye::loadSettings(const char* path) {
  const int status = parameterFile(path, UEYE_PARAMETERSET_LOAD_FILE);
  if (status == DD_UNEXPECTED_ERROR && connected)
    MXLOG(mxlog::ERROR, kLogger, "Failed to load camera settings from %s", path);
  else if (status == DD_OK)
    MXLOG(mxlog::TRACE, kLogger, "Loaded camera settings from %s", path);
  return status;
}

int ddUEye::saveSettings(const char* path) {
  const int status = parameterFile(path, UEYE_PARAMETERSET_SAVE_FILE);
  if (status == DD_UNEXPECTED_ERROR && connected) MXLOG(mxlog::ERROR, kLogger, "Failed to save camera settings to %s", path);
  return status;
}

int ddUEye::run() {
  const int base = ddBase::run();
  if (base != DD_OK) return base;
  if (is_CaptureVideo(cameraHandle, UEYE_DONT_WAIT) != UEYE_OK ||
      is_EnableEvent(cameraHandle, UEYE_EVENT_FRAME) != UEYE_OK) {
    // Either call may have failed, so pause undoes both and also takes the base out of its running
    // state.
    pause();
    return DD_UNEXPECTED_ERROR;
  }
  readFrameRate();
  // The nice value from before the lift is kept for pause; a thread already recorded is not lifted
  // twice, which would overwrite that value with the lifted one.
  if (capturingThread == 0) {
    capturingThread = gettid();
    capturingThreadNice = dd::liftFrameThread();
  }
  return DD_OK;
}

void ddUEye::readFrameRate() {
  double rate = 0;
  // A refused, zero, negative or non-finite rate leaves fps as it was, so the division in
  // waitForNextFrame keeps a usable divisor.
  if (is_SetFrameRate(cameraHandle, UEYE_GET_FRAMERATE, &rate) == UEYE_OK && std::isfinite(rate) && rate > 0) fps = rate;
}

int ddUEye::pause() {
  const int base = ddBase::pause();
  // Paused from another thread, the one that waited keeps its lift: it is not this one to change.
  if (capturingThread == gettid()) dd::restoreThreadNice(capturingThreadNice);
  // Forgotten in either case, so that the next run records and lifts its own thread.
  capturingThread = 0;
  // Both always called: a capture left running would keep the camera busy.
  const bool eventFailed = is_DisableEvent(cameraHandle, UEYE_EVENT_FRAME) != UEYE_OK;
  const bool stopFailed = is_StopLiveVideo(cameraHandle, UEYE_DONT_WAIT) != UEYE_OK;
  return eventFailed || stopFailed ? DD_UNEXPECTED_ERROR : base;
}

int ddUEye::openStream(void** stream) {
  // The handle must come in null, or the stream it already holds would be lost to the caller.
  if (stream == nullptr || *stream != nullptr) return DD_BAD_ARGUMENT;
  return addStream(stream, std::make_unique<ddStreamRealtime>(this));
}

int ddUEye::closeStream(void** stream) { return ddBase::closeStream(stream); }

int ddUEye::waitForNextFrame() {
  if (!connected) return DD_UNEXPECTED_ERROR;
  if (runningState != DD_RUNNING) return DD_BAD_RUNNING_STATE;
  int missedPeriods = 0;
  long waitedMs = 0;
  for (;;) {
    // Two periods at 40 fps are 50 ms, at 25 fps 80 ms. Above 4000 fps the rounding gives 0, hence
    // the minimum of 1. Computed anew in each round because readFrameRate may have changed fps.
    const int sliceMs = std::max(1, static_cast<int>(std::lround(kSlicePeriods * 1000.0 / fps)));
    if (is_WaitEvent(cameraHandle, UEYE_EVENT_FRAME, sliceMs) == UEYE_OK) {
      if (missedPeriods > 0)
        MXLOG(mxlog::WARNING, kLogger, "a frame after %ld ms without one (%d frame periods at %g fps)", waitedMs,
              missedPeriods, fps);
      return ddBase::waitForNextFrame();
    }
    // The camera controller sets the rate on its first frame: the slices follow what the camera
    // runs at now.
    if (missedPeriods == 0) readFrameRate();
    missedPeriods += kSlicePeriods;
    waitedMs += sliceMs;
    // With 2 periods a slice the limit of 20 is reached at the tenth time-out in a row. The count
    // is local, so each call starts again from zero.
    if (missedPeriods >= kLostAfterPeriods) {
      MXLOG(mxlog::ERROR, kLogger, "no frame for %ld ms (%d frame periods at %g fps): the camera is lost", waitedMs,
            missedPeriods, fps);
      return DD_UNEXPECTED_ERROR;
    }
  }
}
