// The whole lane: two real rerazud (pre/left and post/left) over a generated scene's movies,
// lanehub with the demo lane's settings and lc-sim as the lane controller, every port a free
// loopback port; then the report of what reached the lane controller against the scene's truth,
// with its tallies per vehicle kind and light, heights and floors (lane-report/).
#pragma once

#include "lane-report/lane-tally.h"
#include "lane-report/scene-truth.h"

#include <json/value.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

// A scene directory as lane-movie writes it: "scene.json" names per axis its movie, truth
// document and rerazud settings, relative to the directory.
struct AxisScene {
  std::string axis;
  std::filesystem::path movie, truth, settings;
};
struct SceneDir {
  std::filesystem::path dir;
  std::string scenario;  // the manifest's "scenario": lane-movie's name of the scene
  int frames = 0;
  double fps = 0;
  std::vector<AxisScene> axes;
};

// The scene of DIR; InputError naming the file that does not read (manifest, movie, truth or
// settings).
SceneDir readSceneDir(const std::filesystem::path& dir);

// Makes the scene of each seed with `vehicles` vehicles for the pre and post axes in its directory
// with lane-movie's scenario `scenario` (passed as it is: lane-movie refuses one it does not know),
// all at once (each lane-movie makes its two axes side by side); std::runtime_error with the first
// line lane-movie wrote on its error output and naming its log when one fails, the others then
// stopped.
struct SceneToMake {
  std::filesystem::path dir;
  long seed = 0;
};
void makeScenes(const std::vector<SceneToMake>& scenes, int vehicles, const std::string& scenario);

// The class table the settings name (core.classifier.id) in config/classification_tables/.
std::string classTableOf(const std::filesystem::path& settingsPath);

struct RunOptions {
  std::filesystem::path runDir;  // the processes' logs and report.json
  SceneDir scene;
  long seed = 0;
  bool recordVisualizer = false;
  // On the camera stand-in in real time (each movie played once, then the empty road held), or
  // through the offline source as fast as it goes.
  bool realTime = true;
  // Real time only: "lanehub-restart", "camera-unplug", "sigterm", "rerazud-kill", "lc-outage" or
  // "disk-full" (see lane-demo's usage); empty for none.
  std::string fault;
  int lcOutageS = 0;  // "lc-outage": how long lc-sim stays away
};

// Whether the fault can run here; otherwise why not ("disk-full" mounts a small file system, which
// takes root).
std::optional<std::string> faultCannotRun(const std::string& fault);

// Runs the lane over the scene, prints the report and writes report.json, and adds the run's
// vehicles to `tally` (for the floors and a summary of several seeds); the exit status (0 only
// when nothing was lost and every process ended with 0; under a fault, when the fault's verdict
// holds: no pass lost beyond what the fault may cost, every reported pass in its core's vehicle
// log or the core's failure to write it made visible, no entry left open at the lane controller).
// The floors do not count in it.
int runWholeLane(const RunOptions& options, Json::Value& report, Tally& tally);

}  // namespace lane_demo
