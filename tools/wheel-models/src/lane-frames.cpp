/*
 * Renders the grey frames of a simulated lane scene and corrects them with the frame normaliser,
 * set up from a settings file as the recognition program reads it. The constructor writes that
 * file for the scene, loads it into a property tree and takes the wheel geometry and the lens from
 * it. corrected then renders a frame into one reused buffer and pushes it through the normaliser.
 */
#include "wheel-models/lane-frames.h"

#include <filesystem>
#include <list>
#include <stdexcept>

#include "lane-scene/two-axes.h"
#include "tro-settings-processor/settings-processor.h"
#include "trostart/trostart.h"

namespace wheel_models {

namespace {

// What the recognition program asks of the settings processor.
constexpr int kRecognitionSettings =
    tro::SK_CLASSIFIER_PATH | tro::SK_RECOGNITION_INPUT | tro::SK_DISABLE_OUTPUT | tro::SK_RECOGNITION_DERIVED;

}  // namespace

// The name is checked first, so that an unknown one ends in a message that quotes it.
lane_scene::Scenario LaneFrames::namedScenario(const std::string& name, std::uint64_t seed, int vehicles,
                                               const std::string& axis) {
  if (!lane_scene::isScenarioName(name)) throw std::runtime_error("unknown scenario \"" + name + "\"");
  return lane_scene::axisScenario(lane_scene::namedScenario(name, seed, vehicles), axis);
}

// renderer_ is built from world_, so world_ has to be declared before it in the class. The
// constructor throws at the first step that fails, and a scene that cannot be drawn fails before
// anything is written to workDir.
LaneFrames::LaneFrames(lane_scene::Scenario scenario, const std::string& axis, const std::string& configDir,
                       const std::string& workDir)
    : world_(std::move(scenario)), renderer_(world_), tree_(std::make_unique<mxprops::PTree>()) {
  if (renderer_.status() != 0) throw std::runtime_error("the scene's background cannot be drawn");
  std::filesystem::create_directories(workDir);
  // The movie's name matters to the settings processor (its letter before the extension picks the
  // brightness correction): the same name lane-movie gives it.
  const std::string movie = (std::filesystem::path(workDir) / (axis + ".avi")).string();
  settingsPath_ = (std::filesystem::path(workDir) / (axis + "-settings.xml")).string();
  lane_scene::writeRerazudSettings(
      world_, configDir, configDir + "/tro-run-demo.xml",
      lane_scene::rerazudSettings(world_, axis, movie, "demo-lane-shield", "demo-lane-classes"), settingsPath_);
  // Reads the file written just above, so the two steps cannot be swapped.
  root_ = tro::initSubsystemServicesFromConfigsList(*tree_, kRecognitionSettings, {settingsPath_}, configDir);
  if (!root_) throw std::runtime_error("the program refuses the settings " + settingsPath_);

  const mxprops::PTree::ConstRef& config = root_->getRootConfig();
  geometry_.frameWidth = config.get<int>("core.corrected-frame-width");
  geometry_.frameHeight = config.get<int>("core.corrected-frame-height");
  geometry_.roiY = config.get<int>("core.wheel-roi-y-top");
  geometry_.roiWidth = geometry_.frameWidth;
  // The settings give the bottom row and the geometry wants a height: top 200 and bottom 600 give
  // 400. The region takes the full frame width, and roiX keeps its default.
  geometry_.roiHeight = config.get<int>("core.wheel-roi-y-bottom") - geometry_.roiY;
  geometry_.minWheelBottomY = config.get<int>("core.min-wheel-bottom-y", 0);
  geometry_.horizonY = config.get<int>("core.world-3d-geometry.height-calibration-y-horizon", 0);
  geometry_.frameScale = config.get<double>("core.wheels-frame-scaler.scale", 1.0);

  IntrinsicCameraParams lens;
  lens.load(config.getSubtree("core.intrinsic-camera-params"));
  // The lens has to be loaded by now, since init receives it.
  if (normalizer_.init(core()->getForSubId("frame-normalizer", "wheel-camera-frame-normalizer"), lens) != 0)
    throw std::runtime_error("the frame normaliser refuses the settings " + settingsPath_);
  const lane_scene::Scenario& s = world_.scenario();
  // The buffer has the size of the scene, not of the corrected frame.
  if (NewDizImagePrototype(grey_.get(), s.width, s.height, 1, TYP_UINT8) < 0)
    throw std::runtime_error("no memory for a frame");
}

LaneFrames::~LaneFrames() = default;

tbf::PSubsystemServices LaneFrames::core() const { return root_->getForSubId("", "core"); }

// geometry_ was read in the constructor, so changing a region or scale key here does not update
// it.
void LaneFrames::set(const std::string& key, const std::string& value) {
  // A root names where a change came from; every root shows the one tree.
  tree_->root("wheel-models").getSubtree("config").set(key, value);
}

// Only negative statuses count as failures; *frame is then left as it was. grey_ is overwritten by
// each call.
int LaneFrames::corrected(int k, const DizImg** frame) {
  if (const int status = renderer_.renderGrey(k, grey_.get()); status < 0) return status;
  if (const int status = normalizer_.pushFrame(grey_.get(), k); status < 0) return status;
  *frame = normalizer_.getBrightDistortCorrectedFrame();
  return 0;
}

double LaneFrames::light(int k) const { return world_.scenario().light.at(k, world_.frameCount()); }

bool LaneFrames::anyVehicle(int k) const {
  for (std::size_t v = 0; v < world_.scenario().vehicles.size(); ++v)
    if (world_.place(v, k).visible) return true;
  return false;
}

}  // namespace wheel_models
