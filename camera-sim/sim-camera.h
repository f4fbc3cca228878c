// camera_sim::SimCamera: the simulated cameras behind the stand-in camera SDK (camera-sim/ueye.h),
// and the rack that holds them.
//
// A camera has an id (1 to 255), a serial text and a sensor of one 8-bit channel (752x480 by
// default). Once capture runs, it takes frames at its frame rate (default 40 fps) from its frame
// source, a reflectance image (grey level = reflectance times 255: the moving pattern, or with
// camera-sim/lane-sources the lane scene's pictures or a movie, looped or played once), and writes them, through the
// brightness model below, into the selected image memory; each frame sets the frame event. Frames
// are numbered from 1 over the camera's life (unplugging does not restart the count); the number
// and capture time of each are kept (the last kFrameRecords) and, optionally, the number is
// written into the first four bytes of row 0 (little-endian).
//
// Brightness model (documented so that tests can count on it; every factor is monotone):
//   s = reflectance x light x exposure_ms x gainFactor x boostFactor x transmission x sensitivity
//   gainFactor = 1 + (maxGainFactor - 1) x gain / 100       (master gain 0..100)
//   boostFactor = boostGain when the gain boost is on, else 1
//   transmission = minTransmission + (1 - minTransmission) x aperture^2   (aperture 0 closed .. 1 open)
//   value = 255 x min(s, 1)^(100 / gamma) + noise, clipped to 0..255 and rounded
// The noise is normal with sigma noiseSigma, drawn from a generator seeded by the seed and the frame
// number, so one setup gives the same bytes every run. It is added after the clip at s = 1, so a
// saturated pixel reads 255 whatever the noise. The exposure is held within minExposureMs and the
// frame period (a read-back shows the held value). Exposure, gain, boost and gamma reach the frames
// `latencyFrames` frames after the frame being taken next (default 1: the next frame still shows the
// old settings).
//
// Lens iris: only while the digital output runs in pulse-width modulation, the control 1 - duty
// above openThreshold opens the aperture at irisSpeed x (control - openThreshold) per second, below
// closeThreshold closes it at irisSpeed x (closeThreshold - control) per second; between them it
// holds. The aperture stays within 0..1.
//
// Clocks: real time (camera time = steady time since the camera was made, times `speed`; a wait
// sleeps, and a client slower than the frame rate is handed the newest frame), or lock-step (camera
// time moves only inside waits: a wait gives the next frame at once in camera time, a wait that
// meets no frame times out at once, moving the time by the time-out). With releasesPerFrame > 0 a
// lock-step wait also blocks (in real time, up to releaseWaitLimit) until the previous frame was
// released that many times (releaseFrame; spare releases are kept as credit), so every consumer
// processes every frame and a run is repeatable to the byte.
//
// A frame's number is skipped, the frame dropped, when a client of real time did not wait for it
// in time, when a fault drops it, or when its source had no picture ready at its time (a movie
// decoded ahead whose decoder fell behind). frameCounts() keeps the causes apart; the first frame
// of each run of those the decoder was behind for is logged at WARNING (logger "camera-sim"), and
// is_ExitCamera of a camera that dropped any logs the counts at INFO, so that a run's report can
// tell the camera's own losses from the program's.
//
// Faults, by frame number or by camera time: unplug (calls answer UEYE_ERR_NOT_PRESENT, waits time
// out, init fails; a later replug, timed or by replug(), lets init open it again: the old handle
// stays dead), dropped frames (numbers skipped), stalls (no frame for a while), refusals (a call
// answers a code n times), read-back offsets, an init that answers 184, a slow, held or failing
// exit, a parameter file that cannot be read, and a movie decoder slower than the camera.
//
// Every SDK call on a camera is logged (call, arguments, answer; the last kCallLogSize). One mutex
// per camera; its public operations may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera-sim/ueye.h"
#include "nyrimgapi/dizimg.h"

namespace camera_sim {

// What became of a frame a source was asked to draw at its time (FrameSource::drawInTime).
enum class FrameDraw {
  Drawn,
  DecoderBehind,  // its picture was not ready at the frame's time: nothing drawn
  Passed          // the source had gone on past it (the frame was taken late): nothing drawn
};

// Draws the reflectance of a frame: `out` is 8-bit, one channel, of the sensor's size.
class FrameSource {
 public:
  FrameSource() = default;
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;
  virtual ~FrameSource() = default;
  // frameNo counts from 1; a source of finite length loops (or holds, where its set-up says so).
  virtual void draw(uint64_t frameNo, DizImg& out) = 0;
  // The frame taken at camera time captureNs: a source that plays in camera time (a movie played
  // once) needs the time, the others the number.
  virtual void drawAt(uint64_t frameNo, int64_t captureNs, DizImg& out) {
    static_cast<void>(captureNs);
    draw(frameNo, out);
  }
  // drawAt for the frame due at steady time `due`. A source that prepares its pictures ahead on
  // a thread of its own (a movie on a camera of real time) draws nothing when the picture was not
  // ready by then, as a camera whose decoder fell behind has no picture for that frame; the camera
  // then drops the frame. The others draw at once.
  virtual FrameDraw drawInTime(uint64_t frameNo, int64_t captureNs, std::chrono::steady_clock::time_point due,
                               DizImg& out) {
    static_cast<void>(due);
    drawAt(frameNo, captureNs, out);
    return FrameDraw::Drawn;
  }
  // Which of the source's own pictures the last draw of frameNo showed, counted from 0; -1 while
  // it holds a still picture after its end. For the frame log.
  virtual int64_t shownIndex(uint64_t frameNo) const { return static_cast<int64_t>(frameNo) - 1; }
};

// Bars and blocks of reflectance 0.08 to 0.92 that move 4 pixels a frame (a period of 256 frames).
std::unique_ptr<FrameSource> makeMovingPattern(int width, int height, uint32_t seed);

// A still scene of one or two reflectances (grey levels): the columns before `splitColumn` of the
// first, the others of the second (of the first as well when only one is given).
std::unique_ptr<FrameSource> makeLevelScene(const std::vector<int>& levels, int splitColumn);

struct BrightnessModel {
  double light = 1.0;
  double sensitivity = 0.032;  // per millisecond, so that reflectance 0.5 at 10 ms, gain 50 is s = 0.4
  double maxGainFactor = 4.0;
  double boostGain = 2.0;
  double minTransmission = 0.02;
  double noiseSigma = 1.0;
  uint32_t noiseSeed = 1;
  int latencyFrames = 1;
  double minExposureMs = 0.01;
};

struct IrisModel {
  double openThreshold = 0.55;
  double closeThreshold = 0.45;
  double irisSpeed = 2.0;  // aperture per second per unit of control beyond a threshold
  double aperture = 1.0;   // at power-up
};

enum class ClockMode { RealTime, LockStep };

struct ClockSettings {
  ClockMode mode = ClockMode::RealTime;
  double speed = 1.0;  // real time only
  int releasesPerFrame = 0;  // lock-step only
  std::chrono::milliseconds releaseWaitLimit{10000};
};

// When a fault strikes: before the frame with this number is taken, or when camera time passes atMs.
struct Trigger {
  std::optional<uint64_t> atFrame;
  std::optional<double> atMs;
};

struct Unplug {
  Trigger at;
  std::optional<double> durationMs;  // replugged after this much camera time; without: replug() only
};
struct Drop {
  uint64_t atFrame = 0;
  uint64_t count = 1;
};
struct Stall {
  Trigger at;
  double durationMs = 0;
};
struct Refusal {
  std::string call;  // e.g. "is_SetHardwareGain"
  int times = 1;
  int code = UEYE_ERR_REFUSED;
  std::optional<uint64_t> fromFrame;  // counts only calls made once this many frames were taken
};
struct ReadBackOffsets {
  double exposureMs = 0;
  int gain = 0;
  int boost = 0;
  double duty = 0;
};

struct Faults {
  std::vector<Unplug> unplugs;
  std::vector<Drop> drops;
  std::vector<Stall> stalls;
  std::vector<Refusal> refusals;
  ReadBackOffsets readBack;
  double exitDelayMs = 0;
  int exitAnswer = UEYE_OK;
  bool exitHold = false;  // is_ExitCamera waits for releaseExit() (at most a minute)
  bool parameterFileUnreadable = false;
  // A movie decoded ahead (real time): its decoding thread takes this much longer for every frame,
  // a decoder that cannot keep up with the camera.
  double decoderDelayMs = 0;
};

// How a setup names a frame source (camera_sim::sourceFactory resolves it).
struct SourceSpec {
  std::string kind = "pattern";
  uint32_t seed = 1;
  std::string path;  // the file a kind reads from (camera-sim/lane-sources: a scenario, a movie)
  std::vector<int> levels;  // kind "levels": one or two grey levels
  int splitColumn = 0;      // kind "levels": the first column of the second level
  // Kind "movie": play the movie once, in camera time at the camera's frame rate from its first
  // capture, then hold its frame holdFrame (the empty road), instead of looping. The first capture
  // shows the movie's frame startFrame: a camera made again mid-movie (its program restarted) goes
  // on where the road is.
  bool once = false;
  int64_t holdFrame = 0;
  int64_t startFrame = 0;
};

struct CameraConfig {
  int id = 1;
  std::string serial = "SIM4100001";
  int width = 752;
  int height = 480;
  double fps = 40.0;
  bool indexInRow0 = false;
  // A file the camera appends a line to for every frame it takes (see kFrameLogEnvironmentVariable);
  // empty: the file of that variable, if any.
  std::string frameLog;
  SourceSpec source;
  // Used instead of `source` when set (tests and programs that draw their own frames).
  std::shared_ptr<FrameSource> customSource;
  BrightnessModel model;
  IrisModel iris;
  ClockSettings clock;
  Faults faults;
};

struct CallRecord {
  std::string call;
  std::string arguments;
  int answer = 0;
};

// What became of the camera's frames since it was made. Every frame number is either taken or
// dropped for one of the causes; a stall or an unplugged camera takes no numbers.
struct FrameCounts {
  uint64_t taken = 0;
  // Real time: frames a client did not wait for in time (it is handed the newest).
  uint64_t notTakenInTime = 0;
  // Frames whose picture the source had not ready at the frame's time (FrameDraw::DecoderBehind).
  uint64_t decoderBehind = 0;
  uint64_t droppedByFault = 0;  // Faults::drops
};

struct FrameRecord {
  uint64_t frameNo = 0;
  int64_t captureNs = 0;  // camera time
  std::chrono::steady_clock::time_point steadyTime;  // when the frame was complete in the image memory
};

// The settings the camera holds (as a read-back would show them, without offsets).
struct CameraSettings {
  double exposureMs = 10.0;
  int gain = 0;
  int gainBoost = 0;
  int gamma = 100;
  int pixelClock = 0;
  int binning = 0;
  int colorMode = UEYE_COLOR_MONO8;
  double fps = 40.0;
  double autoGain = 0;
  double autoShutter = 0;
  bool pwmMode = false;
  double pwmFrequency = 0;
  double pwmDuty = 0;
};

class SimCamera {
 public:
  static constexpr size_t kFrameRecords = 4096;
  // A camera taking 40 frames a second makes a call a frame: the log is full within two minutes
  // and then holds a few hundred kilobytes, however long the program runs.
  static constexpr size_t kCallLogSize = 4096;

  explicit SimCamera(CameraConfig config);
  ~SimCamera();
  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  int id() const { return config_.id; }
  const CameraConfig& config() const { return config_; }

  // Test and program controls.
  void unplug();
  void replug();
  bool plugged() const;
  bool isOpen() const;
  void setLight(double light);
  // A consumer is done with a frame (lock-step gate); releases beyond the next frame's are kept.
  void releaseFrame(int count = 1);
  void releaseExit();
  double aperture() const;
  CameraSettings settings() const;
  uint64_t framesTaken() const;  // the number of the last frame taken (0 before the first)
  FrameCounts frameCounts() const;
  std::vector<FrameRecord> frameRecords() const;
  std::optional<FrameRecord> frameRecord(uint64_t frameNo) const;
  std::vector<CallRecord> callLog() const;
  void clearCallLog();
  // Camera time now (lock-step: where the waits have brought it).
  int64_t nowNs() const;
  // Time spent drawing frames so far (source, model and copy), for benchmarks.
  std::chrono::nanoseconds drawTime() const;

  // The SDK calls, through the functions of ueye.h (which find the camera by handle).
  int init(UeyeHandle* handle);
  int exit(UeyeHandle handle);
  int setColorMode(UeyeHandle handle, int mode);
  int getSensorInfo(UeyeHandle handle, UeyeSensorInfo* info);
  int getCameraInfo(UeyeHandle handle, UeyeCameraInfo* info);
  int allocImageMem(UeyeHandle handle, int width, int height, int bitsPerPixel, char** memory, int* memoryId);
  int freeImageMem(UeyeHandle handle, char* memory, int memoryId);
  int setImageMem(UeyeHandle handle, char* memory, int memoryId);
  int getImageMemPitch(UeyeHandle handle, int* pitch);
  int parameterSet(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
  int captureVideo(UeyeHandle handle, int wait);
  int stopLiveVideo(UeyeHandle handle, int wait);
  int enableEvent(UeyeHandle handle, int which, bool enable);
  int waitEvent(UeyeHandle handle, int which, int timeoutMs);
  int setBinning(UeyeHandle handle, int mode);
  int pixelClock(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
  int setFrameRate(UeyeHandle handle, double fps, double* newFps);
  int setAutoParameter(UeyeHandle handle, int command, double* value, double* unused);
  int gamma(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
  int exposure(UeyeHandle handle, unsigned command, void* parameter, unsigned size);
  int setHardwareGain(UeyeHandle handle, int master, int red, int green, int blue);
  int setGainBoost(UeyeHandle handle, int mode);
  int io(UeyeHandle handle, unsigned command, void* parameter, unsigned size);

 // The camera's state, defined with its operations.
  struct State;

 private:
  // Locks the camera, lets a call through only on the open handle of a plugged camera (and past
  // its refusals), runs `body` with the camera's engine and logs the call with its answer.
  template <class Body>
  int guarded(UeyeHandle handle, const char* call, std::string arguments, Body&& body);

  const CameraConfig config_;
  std::unique_ptr<State> state_;
};

// A setup file or text that cannot be used; what() names the file and the key.
class SetupError : public std::runtime_error {
 public:
  SetupError(const std::string& file, const std::string& key, const std::string& message);
};

// Cameras from a JSON setup: {"cameras": [{"id": 1, "serial": "...", ...}, ...]}; every key is
// optional and takes the default of CameraConfig, an unknown key or a value of the wrong type or
// range throws SetupError. `file` names the text in the error.
std::vector<CameraConfig> parseSetup(const std::string& jsonText, const std::string& file);
std::vector<CameraConfig> loadSetupFile(const std::string& path);

// The environment variable naming the setup file that the rack reads at its first use.
inline constexpr const char* kSetupEnvironmentVariable = "TRO_CAMERA_SIM_SETUP";
// The environment variable naming a file to which every camera made afterwards appends each SDK
// call as it answers, one line "call(arguments) = answer" (the call log of a program under test).
inline constexpr const char* kCallLogEnvironmentVariable = "TRO_CAMERA_SIM_CALL_LOG";
// The environment variable naming the frame log of cameras whose setup names none: every frame
// taken appends "<frame number> <source picture index, -1 while holding> <capture time>", the
// capture time in nanoseconds of CLOCK_MONOTONIC (real time: when the camera's clock took it;
// lock-step: when it was drawn), so that other processes can compare their times with it. Lines
// are written as frames are taken. Several cameras in one process need a file each (the setup's
// "frameLog").
inline constexpr const char* kFrameLogEnvironmentVariable = "TRO_CAMERA_SIM_FRAME_LOG";

// The process-wide rack. At its first use it is filled from the setup file named by
// TRO_CAMERA_SIM_SETUP, or with one default camera when the variable is not set; a setup file that
// cannot be used is logged at ERROR (logger "camera-sim", naming file and key) and leaves the rack
// empty. installCameras replaces every camera (none may be open) and answers them in order.
std::vector<std::shared_ptr<SimCamera>> installCameras(const std::vector<CameraConfig>& configs);
// Fills the rack again as at its first use (none may be open).
void reloadFromEnvironment();
std::shared_ptr<SimCamera> findCamera(int id);
// The camera behind an SDK handle (open or dead), or null.
std::shared_ptr<SimCamera> cameraOfHandle(UeyeHandle handle);
// is_InitCamera: the camera of id (0: the first camera that is plugged and not open).
std::shared_ptr<SimCamera> cameraToOpen(uint32_t id);

// Frame sources by kind: "pattern" (makeMovingPattern), "levels" (makeLevelScene). Other kinds are added with
// registerSourceKind; an unknown kind makes SetupError at parse time.
using SourceFactory = std::unique_ptr<FrameSource> (*)(const CameraConfig& config);
void registerSourceKind(const std::string& kind, SourceFactory factory);
bool knownSourceKind(const std::string& kind);
std::unique_ptr<FrameSource> makeSource(const CameraConfig& config);

}  // namespace camera_sim
