// Starting the lane's processes: lc-sim as the lane controller, lanehub, and a rerazud per axis on
// its camera (the camera stand-in in real time, the offline source otherwise).
#include "lane-sim/lane-demo/whole-lane-run.h"

#include <json/json.h>

#include <fstream>
#include <thread>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

// A core on the left of each axis of the scene.
std::vector<CoreSeat> seatsOf(const SceneDir& scene) {
  std::vector<CoreSeat> seats;
  for (const AxisScene& axis : scene.axes) seats.push_back({axis.axis, "left"});
  return seats;
}

}  // namespace

WholeLaneRun::WholeLaneRun(const RunOptions& options)
    : options_(options),
      dir_(options.runDir),
      peers_(dir_, seatsOf(options.scene)),
      latenessRule_(LatenessRule::ofPeriod(kCameraPeriodNs)) {
  for (const AxisScene& axis : options.scene.axes) {
    Camera camera;
    camera.scene = axis;
    camera.truth = readTruth(axis.truth, classTableOf(axis.settings));
    cameras_.push_back(std::move(camera));
  }
  faulted_ = &cameras_.front();
}

void WholeLaneRun::startProcesses() {
  startLaneController();
  startLanehub();
  if (options_.realTime) referenceClock_ = std::make_unique<ReferenceClock>(kCameraPeriodNs, cameras_.size());
  for (Camera& camera : cameras_) {
    makeCameraTree(camera);
    startCamera(camera, 0);
  }
}

void WholeLaneRun::startLaneController() { peers_.startLaneController(); }

void WholeLaneRun::startLanehub() { peers_.startLanehub(); }

void WholeLaneRun::makeCameraTree(Camera& camera) {
  camera.tree = dir_ / camera.scene.axis;
  fs::create_directories(camera.tree / "bin");
  fs::create_directories(camera.tree / "work");
  fs::create_symlink(RERAZUD_PATH, camera.tree / "bin" / "rerazud");
  fs::create_directory_symlink(CONFIG_DIR, camera.tree / "config");
  if (options_.fault == "disk-full" && isFaulted(camera))
    smallDisk_ = std::make_unique<SmallFileSystem>(camera.tree / "output_dir", "20m");
}

// A rerazud's camera stand-in plays its movie from the first capture; started again mid-run, its
// camera goes on from `startFrame`, the frame of the road at that moment.
void WholeLaneRun::startCamera(Camera& camera, int startFrame) {
  const fs::path cameraLog = options_.realTime ? camera.tree / "camera-frames.txt" : fs::path();
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "TRO_DISABLE_OUTPUT",
                                   "TRO_FRAME_TIMES_FILE=" + (camera.tree / "frame-times.txt").string(),
                                   "TRO_EXIT_TIMES_FILE=" + (camera.tree / "exit-times.txt").string()};
  if (options_.realTime) argv.push_back("TRO_CAMERA_SIM_SETUP=" + writeCameraSetup(camera, cameraLog, startFrame).string());
  const std::vector<std::string> rerazud = rerazudArgv(camera);
  argv.insert(argv.end(), rerazud.begin(), rerazud.end());
  camera.process = std::make_unique<Child>(argv, camera.log().string(), false);
  if (referenceClock_) referenceClock_->watch(static_cast<std::size_t>(&camera - cameras_.data()), camera.process->pid());
  if (!camera.timing) camera.timing = std::make_unique<FrameTiming>(camera.tree, cameraLog);
}

// The camera stand-in plays the movie once from its first capture, then holds the empty road; its
// model passes the movie's grey through to the bit.
fs::path WholeLaneRun::writeCameraSetup(const Camera& camera, const fs::path& cameraLog, int startFrame) const {
  Json::Value setup;
  Json::Value& c = setup["cameras"].append(Json::objectValue);
  c["id"] = 1;
  c["fps"] = kCameraFps;
  c["frameLog"] = cameraLog.string();
  c["model"]["sensitivity"] = 0.1;
  c["model"]["noiseSigma"] = 0;
  c["source"]["kind"] = "movie";
  c["source"]["path"] = fs::absolute(camera.scene.movie).string();
  c["source"]["once"] = true;
  c["source"]["holdFrame"] = 0;
  if (startFrame > 0) c["source"]["startFrame"] = startFrame;
  if (options_.fault == "camera-unplug" && isFaulted(camera)) {
    // Unplugged before the camera takes frame 1/4 of the movie, plugged in again 2 s later; rerazud
    // finds the camera lost some frame periods into the gap and sets it up again once frames
    // come back, so the lane goes without that camera a little longer than the 2 s.
    Json::Value unplug;
    unplug["atFrame"] = options_.scene.frames / 4;
    unplug["durationMs"] = 2000;
    c["faults"]["unplug"].append(unplug);
  }
  const fs::path setupFile = camera.tree / (startFrame > 0 ? "cameras-restarted.json" : "cameras.json");
  std::ofstream(setupFile) << setup.toStyledString();
  return setupFile;
}

std::vector<std::string> WholeLaneRun::rerazudArgv(const Camera& camera) const {
  std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (camera.tree / "work").string(),
                                   (camera.tree / "bin" / "rerazud").string(), fs::absolute(camera.scene.settings).string(),
                                   "-core/source/wheel-camera-name",
                                   options_.realTime ? "1" : fs::absolute(camera.scene.movie).string(),
                                   "-core/source/write-frame-timing", "true"};
  const std::vector<std::string> core = peers_.coreOptions(camera.seat());
  argv.insert(argv.end(), core.begin(), core.end());
  if (options_.realTime) argv.insert(argv.end(), {"-core/source/is-device", "true", "-core/source/is-realtime", "true"});
  if (options_.recordVisualizer)
    argv.insert(argv.end(), {"-core/visualizer-enabled", "true", "-core/visualizer/show-window", "false",
                             "-core/visualizer/record-file-name", (camera.tree / "work" / "visualizer.avi").string()});
  return argv;
}

}  // namespace lane_demo
