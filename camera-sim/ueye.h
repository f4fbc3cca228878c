// The camera SDK as the camera code calls it, stood in for by our own layer over simulated cameras
// (camera-sim/sim-camera.h): the functions, the command values and the records the camera device,
// the camera controller and the iris test tool rely on, and nothing more. The records hold only
// the fields those callers read; the failure codes are our own, except 184 (firmware upload
// needed), which callers test for by value.
//
// Every function answers UEYE_OK (0) on success, except the two read-back forms that answer the
// value itself (is_SetHardwareGain with UEYE_GET_MASTER_GAIN, is_SetGainBoost with
// UEYE_GET_GAIN_BOOST). A call on a camera that is not open answers UEYE_ERR_INVALID_HANDLE; a call
// on a camera that was unplugged since it was opened answers UEYE_ERR_NOT_PRESENT, except waits,
// which time out, and the calls that only stop or release (is_DisableEvent, is_StopLiveVideo,
// is_FreeImageMem, is_ExitCamera), which succeed. Any thread may call; calls on one camera are
// serialised by the camera, and a wait releases the camera while it waits.
#pragma once

#include <stdint.h>
#include <wchar.h>

// 0 = no camera. Before is_InitCamera: the camera id to open (0 = the first free camera).
typedef uint32_t UeyeHandle;

enum UeyeStatus {
  UEYE_OK = 0,
  UEYE_ERR_REFUSED = -1,           // the camera refused the call (a fault the simulation was told to inject)
  UEYE_ERR_INVALID_HANDLE = 1,     // no open camera behind the handle
  UEYE_ERR_NOT_PRESENT = 2,        // no such camera, or it was unplugged
  UEYE_ERR_INVALID_PARAMETER = 3,  // a null pointer, a wrong size, a value out of range, an unknown command
  UEYE_ERR_TIMED_OUT = 4,          // no frame within the wait
  UEYE_ERR_NO_MEMORY = 5,
  UEYE_ERR_FILE = 6,               // a parameter file that cannot be read or written
  UEYE_ERR_IN_USE = 7,             // the camera is open already
  UEYE_ERR_WRONG_STATE = 8,        // capture without selected image memory, memory in use
  UEYE_ERR_FIRMWARE_UPLOAD_NEEDED = 184
};

enum UeyeCommand {
  UEYE_COLOR_MONO8 = 6,               // is_SetColorMode: one byte per pixel
  UEYE_EVENT_FRAME = 2,               // is_EnableEvent, is_DisableEvent, is_WaitEvent
  UEYE_DONT_WAIT = 0,                 // is_CaptureVideo, is_StopLiveVideo
  UEYE_WAIT = 1,
  UEYE_PARAMETERSET_LOAD_FILE = 2,    // is_ParameterSet: wide-character path, size 0
  UEYE_PARAMETERSET_SAVE_FILE = 4,
  UEYE_PIXELCLOCK_SET = 6,            // is_PixelClock: 32-bit clock in MHz, size 4
  UEYE_SET_AUTO_GAIN = 0x8808,        // is_SetAutoParameter: the camera's own gain control (0 off)
  UEYE_SET_AUTO_SHUTTER = 0x8810,     // is_SetAutoParameter: the camera's own exposure control (0 off)
  UEYE_GAMMA_SET = 1,                 // is_Gamma: 32-bit gamma times 100, size 4
  UEYE_EXPOSURE_GET = 7,              // is_Exposure: double, milliseconds, size 8
  UEYE_EXPOSURE_SET = 12,
  UEYE_GET_MASTER_GAIN = 0x8000,      // is_SetHardwareGain: answers the master gain
  UEYE_IGNORE_PARAMETER = -1,         // is_SetHardwareGain: leave this colour gain alone
  UEYE_GAIN_BOOST_OFF = 0,            // is_SetGainBoost
  UEYE_GAIN_BOOST_ON = 1,
  UEYE_GET_GAIN_BOOST = 0x8008,       // is_SetGainBoost: answers the state, 1 or 0
  UEYE_GET_FRAMERATE = 0x8000,        // is_SetFrameRate as fps: newFps receives the rate, nothing changes
  UEYE_IO_GET_PWM_PARAMS = 25,        // is_IO: UeyePwmParams, size 16
  UEYE_IO_SET_PWM_PARAMS = 26,
  UEYE_IO_SET_OUTPUT_MODE = 28,       // is_IO: 32-bit mode, size 4
  UEYE_IO_OUTPUT_MODE_PWM = 0x8000    // the digital output runs in pulse-width modulation
};

// is_SetBinning modes; 0 is no binning.
enum UeyeBinning {
  UEYE_BINNING_NONE = 0,
  UEYE_BINNING_V2 = 1,
  UEYE_BINNING_H2 = 2,
  UEYE_BINNING_H2V2 = 3,
  UEYE_BINNING_V4 = 4,
  UEYE_BINNING_H4 = 8,
  UEYE_BINNING_H4V4 = 12
};

typedef struct UeyeSensorInfo {
  uint32_t maxWidth;
  uint32_t maxHeight;
} UeyeSensorInfo;

typedef struct UeyeCameraInfo {
  char serialNo[12];  // NUL-terminated
} UeyeCameraInfo;

// The iris output: frequency in Hz, duty cycle 0 to 1.
typedef struct UeyePwmParams {
  double frequency;
  double dutyCycle;
} UeyePwmParams;

#ifdef __cplusplus
extern "C" {
#endif

// *handle holds the camera id; on success it receives the handle. A window is not supported
// (must be null).
int is_InitCamera(UeyeHandle* handle, void* window);
// Releases the camera (also one that was unplugged) and its image memory.
int is_ExitCamera(UeyeHandle handle);
int is_SetColorMode(UeyeHandle handle, int mode);
int is_GetSensorInfo(UeyeHandle handle, UeyeSensorInfo* info);
int is_GetCameraInfo(UeyeHandle handle, UeyeCameraInfo* info);
int is_AllocImageMem(UeyeHandle handle, int width, int height, int bitsPerPixel, char** memory, int* memoryId);
int is_FreeImageMem(UeyeHandle handle, char* memory, int memoryId);
// Frames are written into this memory from the next frame on.
int is_SetImageMem(UeyeHandle handle, char* memory, int memoryId);
int is_GetImageMemPitch(UeyeHandle handle, int* pitch);
int is_ParameterSet(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
int is_CaptureVideo(UeyeHandle handle, int wait);
int is_StopLiveVideo(UeyeHandle handle, int wait);
int is_EnableEvent(UeyeHandle handle, int which);
int is_DisableEvent(UeyeHandle handle, int which);
// UEYE_OK once a new frame is in the selected image memory, UEYE_ERR_TIMED_OUT after timeoutMs.
int is_WaitEvent(UeyeHandle handle, int which, int timeoutMs);
int is_SetBinning(UeyeHandle handle, int mode);
int is_PixelClock(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
// newFps (may be null) receives the rate the camera took; with fps UEYE_GET_FRAMERATE it receives
// the rate the camera runs at and nothing changes.
int is_SetFrameRate(UeyeHandle handle, double fps, double* newFps);
int is_SetAutoParameter(UeyeHandle handle, int command, double* value, double* unused);
int is_Gamma(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
int is_Exposure(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
int is_SetHardwareGain(UeyeHandle handle, int master, int red, int green, int blue);
int is_SetGainBoost(UeyeHandle handle, int mode);
int is_IO(UeyeHandle handle, unsigned command, void* parameter, unsigned size);

#ifdef __cplusplus
}  // extern "C"
#endif
