// LaneFrames: the frames of a lane scenario as one camera's recognition program sees them, with the
// wheel truth of every frame, for the wheel model trainer.
//
// - The scenario is a named one (lane_scene::namedScenario, as lane-movie makes it) or any Scenario
//   a caller builds, filmed by the camera of one axis ("pre" or "post").
// - The program's settings for that camera are written as lane-movie writes AXIS-settings.xml
//   (config/tro-run-demo.xml with the scene's values) into the work directory, then loaded through
//   the program's own start-up (settings processor included), so the wheel ROI, the minimum wheel
//   bottom row, the horizon and the frame normaliser's settings are the ones the program derives.
// - corrected(k) renders frame k as the movie holds it (grey) and pushes it through the real frame
//   normaliser; the result is the frame the wheel detectors get. Frames are taken in any order.
// - The settings tree stays alive with the object: core() hands out services for the detectors
//   (settings under "core"), which callers may extend with set() before creating them.
// - Errors while building (unknown scenario, unreadable config directory, a refused setting) throw
//   std::runtime_error; corrected() answers the image library's or the normaliser's status.
// - One thread; the object owns its renderer and normaliser.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame-normalizer/frame-normalizer.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/wheel-truth.h"
#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/subsystem-services.h"

namespace wheel_models {

// Where the wheel detectors look, in corrected-frame pixels, as the program's settings give it.
struct WheelGeometry {
  int frameWidth = 0, frameHeight = 0;
  int roiX = 0, roiY = 0, roiWidth = 0, roiHeight = 0;  // "core.wheel-roi-y-top" .. "-bottom"
  int minWheelBottomY = 0;                              // "core.min-wheel-bottom-y"
  int horizonY = 0;                                     // "core.world-3d-geometry.height-calibration-y-horizon"
  double frameScale = 1.0;                              // "core.wheels-frame-scaler.scale"
};

class LaneFrames {
 public:
  // configDir: the repository's config/ (lens, shield and class table files, tro-run-demo.xml).
  LaneFrames(lane_scene::Scenario scenario, const std::string& axis, const std::string& configDir,
             const std::string& workDir);
  ~LaneFrames();
  LaneFrames(const LaneFrames&) = delete;
  LaneFrames& operator=(const LaneFrames&) = delete;

  static lane_scene::Scenario namedScenario(const std::string& name, std::uint64_t seed, int vehicles,
                                            const std::string& axis);

  int frameCount() const { return world_.frameCount(); }
  const lane_scene::LaneWorld& world() const { return world_; }
  const WheelGeometry& geometry() const { return geometry_; }
  // The services the pipeline gives its stages: settings under "core".
  tbf::PSubsystemServices core() const;
  // Sets a key below the configuration root ("core.vesko-wheel-detector.x-step"), for detectors
  // created afterwards.
  void set(const std::string& key, const std::string& value);
  // The path of the settings file written for the program.
  const std::string& settingsPath() const { return settingsPath_; }

  // Frame k corrected by the real normaliser, valid until the next call; 0 or a negative status.
  int corrected(int k, const DizImg** frame);
  std::vector<lane_scene::WheelTruth> wheels(int k) const { return lane_scene::wheelTruth(world_, k); }
  // The scene's light factor on frame k (1 is the scene's own light).
  double light(int k) const;
  // Whether any vehicle is in view on frame k.
  bool anyVehicle(int k) const;

 private:
  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
  std::unique_ptr<mxprops::PTree> tree_;
  tbf::PSubsystemServices root_;
  std::string settingsPath_;
  WheelGeometry geometry_;
  FrameNormalizer normalizer_;
  Scoped_DizImg grey_;
};

}  // namespace wheel_models
