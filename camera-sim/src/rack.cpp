// The process-wide rack of simulated cameras and the SDK functions that reach them by handle.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "camera-sim/sim-camera.h"
#include "mxlog/mxlog.h"

namespace camera_sim {

namespace {

// Keeps one process-wide list of simulated cameras, fills it on first use and routes each SDK call
// to the camera its handle names. A lookup takes the rack's mutex, fills the rack if need be and
// hands out a shared_ptr, so the camera's own work runs without that mutex. Frame source kinds sit
// in a second registry with its own mutex, used both while a setup is checked and when a source is
// built. The mask here selects the camera id from a handle: 0x105 & 0xff gives id 5.
constexpr UeyeHandle kIdBits = 0xff;

// The mutex is not recursive: what runs under it, such as SimCamera's constructor and isOpen(),
// must not look up a camera through the rack.
struct Rack {
  std::mutex mutex;
  // True once a fill was tried, even if it failed and left the list empty.
  bool filled = false;
  std::vector<std::shared_ptr<SimCamera>> cameras;  // in id order
};

// A function-local static is built on the first call, under the language's own thread guard, so
// callers need no set-up step.
Rack& rack() {
  static Rack instance;
  return instance;
}

// Needs a mutex apart from the rack's: fillOnce() reads the setup with the rack locked, and that
// read calls knownSourceKind(), which would deadlock on a shared one. The lock order is therefore
// rack first, then kinds.
struct SourceKinds {
  std::mutex mutex;
  std::map<std::string, SourceFactory> factories;
};

SourceKinds& sourceKinds() {
  static SourceKinds instance;
  return instance;
}

// cameraToOpen(0) takes the first free camera in the list, so the sort is what makes that the
// lowest id.
void sortById(std::vector<std::shared_ptr<SimCamera>>& cameras) {
  std::sort(cameras.begin(), cameras.end(), [](const auto& a, const auto& b) { return a->id() < b->id(); });
}

// With the rack's mutex held: the setup of the environment, or one default camera.
void fillOnce(Rack& r) {
  if (r.filled) return;
  // Set before the load, so a bad setup is logged once and not read again at every lookup.
  r.filled = true;
  const char* setup = std::getenv(kSetupEnvironmentVariable);
  // An empty variable counts as unset and gives the default camera; a setup with an empty camera
  // list gives none.
  if (setup == nullptr || *setup == '\0') {
    r.cameras.push_back(std::make_shared<SimCamera>(CameraConfig{}));
    return;
  }
  try {
    for (const CameraConfig& config : loadSetupFile(setup)) r.cameras.push_back(std::make_shared<SimCamera>(config));
    sortById(r.cameras);
  } catch (const std::exception& error) {
    // Drops the cameras made before the error too: if the third of three fails, the rack ends up
    // empty, not with two.
    r.cameras.clear();
    MXLOG(mxlog::ERROR, "camera-sim", "No simulated camera: %s", error.what());
  }
}

}  // namespace

// Checks the ids and builds the cameras before touching the rack, so a bad id or a failing
// constructor leaves the old cameras in place.
std::vector<std::shared_ptr<SimCamera>> installCameras(const std::vector<CameraConfig>& configs) {
  std::vector<std::shared_ptr<SimCamera>> made;
  for (const CameraConfig& config : configs) {
    if (config.id < 1 || config.id > static_cast<int>(kIdBits)) throw std::invalid_argument("camera id out of 1..255");
    for (const auto& other : made)
      if (other->id() == config.id) throw std::invalid_argument("camera id given twice");
    made.push_back(std::make_shared<SimCamera>(config));
  }
  Rack& r = rack();
  const std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& camera : r.cameras)
    if (camera->isOpen()) throw std::logic_error("a simulated camera is still open");
  // Keeps a later lookup from adding the environment's cameras to these.
  r.filled = true;
  // A copy, because only the rack's list gets sorted: configs with ids 7 and 2 come back as 7, 2
  // while the rack holds 2, 7.
  r.cameras = made;
  sortById(r.cameras);
  return made;
}

// Checks for open cameras before clearing, so a refusal changes nothing. A setup that fails to
// load does not throw here: fillOnce() logs it and the rack stays empty.
void reloadFromEnvironment() {
  Rack& r = rack();
  const std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& camera : r.cameras)
    if (camera->isOpen()) throw std::logic_error("a simulated camera is still open");
  r.cameras.clear();
  r.filled = false;
  fillOnce(r);
}

// The caller shares ownership, so the camera outlives its removal from the rack for as long as the
// pointer is held.
std::shared_ptr<SimCamera> findCamera(int id) {
  Rack& r = rack();
  const std::lock_guard<std::mutex> lock(r.mutex);
  fillOnce(r);
  for (const auto& camera : r.cameras)
    if (camera->id() == id) return camera;
  return nullptr;
}

// Looks at the low eight bits only; the SDK functions pass the whole handle on to the camera as
// well.
std::shared_ptr<SimCamera> cameraOfHandle(UeyeHandle handle) {
  if (handle == 0) return nullptr;
  return findCamera(static_cast<int>(handle & kIdBits));
}

// An id from 1 to 255 names one camera, returned even if it is open or unplugged, which leaves the
// answer to its init(). Id 0 asks for the first camera that is plugged in and not open.
std::shared_ptr<SimCamera> cameraToOpen(uint32_t id) {
  if (id > kIdBits) return nullptr;
  if (id != 0) return findCamera(static_cast<int>(id));
  Rack& r = rack();
  const std::lock_guard<std::mutex> lock(r.mutex);
  fillOnce(r);
  for (const auto& camera : r.cameras)
    if (camera->plugged() && !camera->isOpen()) return camera;
  return nullptr;
}

// A second registration of a kind replaces the first. Register before the first lookup if the
// environment's setup uses the kind, since reading that setup refuses unknown kinds.
void registerSourceKind(const std::string& kind, SourceFactory factory) {
  SourceKinds& kinds = sourceKinds();
  const std::lock_guard<std::mutex> lock(kinds.mutex);
  kinds.factories[kind] = factory;
}

// The built-in names must match those makeSource() handles itself.
bool knownSourceKind(const std::string& kind) {
  if (kind == "pattern" || kind == "levels") return true;
  SourceKinds& kinds = sourceKinds();
  const std::lock_guard<std::mutex> lock(kinds.mutex);
  return kinds.factories.count(kind) != 0;
}

// The built-in kinds are tested first, so a factory registered as "pattern" or "levels" is not
// reached.
std::unique_ptr<FrameSource> makeSource(const CameraConfig& config) {
  if (config.source.kind == "pattern") return makeMovingPattern(config.width, config.height, config.source.seed);
  if (config.source.kind == "levels") return makeLevelScene(config.source.levels, config.source.splitColumn);
  SourceFactory factory = nullptr;
  {
    // The lock covers only the look-up; the factory runs after its release and may itself use the
    // registry.
    SourceKinds& kinds = sourceKinds();
    const std::lock_guard<std::mutex> lock(kinds.mutex);
    const auto found = kinds.factories.find(config.source.kind);
    if (found != kinds.factories.end()) factory = found->second;
  }
  if (factory == nullptr) throw std::invalid_argument("unknown frame source kind " + config.source.kind);
  return factory(config);
}

}  // namespace camera_sim

namespace {

using camera_sim::SimCamera;

// Nothing thrown inside the simulation leaves the C interface.
template <class Call>
int onCamera(UeyeHandle handle, Call&& call) noexcept {
  try {
    // This shared_ptr keeps the camera alive until the call returns, even if the rack is refilled
    // meanwhile.
    const std::shared_ptr<SimCamera> camera = camera_sim::cameraOfHandle(handle);
    if (!camera) return UEYE_ERR_INVALID_HANDLE;
    return call(*camera);
  } catch (const std::bad_alloc&) {
    return UEYE_ERR_NO_MEMORY;
  } catch (...) {
    return UEYE_ERR_REFUSED;
  }
}

}  // namespace

extern "C" {

// Does not go through onCamera() because *handle holds a camera id on entry, not a handle: 0 for
// the first free camera, 3 for camera 3.
int is_InitCamera(UeyeHandle* handle, void* window) {
  if (handle == nullptr || window != nullptr) return UEYE_ERR_INVALID_PARAMETER;
  try {
    const std::shared_ptr<SimCamera> camera = camera_sim::cameraToOpen(*handle);
    if (!camera) return UEYE_ERR_NOT_PRESENT;
    return camera->init(handle);
  } catch (const std::bad_alloc&) {
    return UEYE_ERR_NO_MEMORY;
  } catch (...) {
    return UEYE_ERR_REFUSED;
  }
}

int is_ExitCamera(UeyeHandle handle) {
  return onCamera(handle, [&](SimCamera& c) { return c.exit(handle); });
}
int is_SetColorMode(UeyeHandle handle, int mode) {
  return onCamera(handle, [&](SimCamera& c) { return c.setColorMode(handle, mode); });
}
int is_GetSensorInfo(UeyeHandle handle, UeyeSensorInfo* info) {
  return onCamera(handle, [&](SimCamera& c) { return c.getSensorInfo(handle, info); });
}
int is_GetCameraInfo(UeyeHandle handle, UeyeCameraInfo* info) {
  return onCamera(handle, [&](SimCamera& c) { return c.getCameraInfo(handle, info); });
}
int is_AllocImageMem(UeyeHandle handle, int width, int height, int bitsPerPixel, char** memory, int* memoryId) {
  return onCamera(handle,
                  [&](SimCamera& c) { return c.allocImageMem(handle, width, height, bitsPerPixel, memory, memoryId); });
}
int is_FreeImageMem(UeyeHandle handle, char* memory, int memoryId) {
  return onCamera(handle, [&](SimCamera& c) { return c.freeImageMem(handle, memory, memoryId); });
}
int is_SetImageMem(UeyeHandle handle, char* memory, int memoryId) {
  return onCamera(handle, [&](SimCamera& c) { return c.setImageMem(handle, memory, memoryId); });
}
int is_GetImageMemPitch(UeyeHandle handle, int* pitch) {
  return onCamera(handle, [&](SimCamera& c) { return c.getImageMemPitch(handle, pitch); });
}
int is_ParameterSet(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  return onCamera(handle, [&](SimCamera& c) { return c.parameterSet(handle, command, parameter, size); });
}
int is_CaptureVideo(UeyeHandle handle, int wait) {
  return onCamera(handle, [&](SimCamera& c) { return c.captureVideo(handle, wait); });
}
int is_StopLiveVideo(UeyeHandle handle, int wait) {
  return onCamera(handle, [&](SimCamera& c) { return c.stopLiveVideo(handle, wait); });
}
int is_EnableEvent(UeyeHandle handle, int which) {
  return onCamera(handle, [&](SimCamera& c) { return c.enableEvent(handle, which, true); });
}
// Shares enableEvent() with is_EnableEvent; the last argument tells the two apart.
int is_DisableEvent(UeyeHandle handle, int which) {
  return onCamera(handle, [&](SimCamera& c) { return c.enableEvent(handle, which, false); });
}
// The rack's mutex is already released here, so a long wait does not hold up lookups for other
// cameras.
int is_WaitEvent(UeyeHandle handle, int which, int timeoutMs) {
  return onCamera(handle, [&](SimCamera& c) { return c.waitEvent(handle, which, timeoutMs); });
}
int is_SetBinning(UeyeHandle handle, int mode) {
  return onCamera(handle, [&](SimCamera& c) { return c.setBinning(handle, mode); });
}
int is_PixelClock(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  return onCamera(handle, [&](SimCamera& c) { return c.pixelClock(handle, command, parameter, size); });
}
int is_SetFrameRate(UeyeHandle handle, double fps, double* newFps) {
  return onCamera(handle, [&](SimCamera& c) { return c.setFrameRate(handle, fps, newFps); });
}
int is_SetAutoParameter(UeyeHandle handle, int command, double* value, double* unused) {
  return onCamera(handle, [&](SimCamera& c) { return c.setAutoParameter(handle, command, value, unused); });
}
int is_Gamma(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  return onCamera(handle, [&](SimCamera& c) { return c.gamma(handle, command, parameter, size); });
}
int is_Exposure(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  return onCamera(handle, [&](SimCamera& c) { return c.exposure(handle, command, parameter, size); });
}
int is_SetHardwareGain(UeyeHandle handle, int master, int red, int green, int blue) {
  return onCamera(handle, [&](SimCamera& c) { return c.setHardwareGain(handle, master, red, green, blue); });
}
int is_SetGainBoost(UeyeHandle handle, int mode) {
  return onCamera(handle, [&](SimCamera& c) { return c.setGainBoost(handle, mode); });
}
int is_IO(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  return onCamera(handle, [&](SimCamera& c) { return c.io(handle, command, parameter, size); });
}

}  // extern "C"
