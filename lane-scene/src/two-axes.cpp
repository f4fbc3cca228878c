#include "lane-scene/two-axes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lane-scene/lane-settings.h"
#include "lane-scene/src/scene-internal.h"
#include "mxprops_xmlio/xmlio.h"
#include "property-tree/mxprops.h"

namespace lane_scene {

namespace {

constexpr double kKmh = 1.0 / 3.6;

Scenario demoLane(std::uint64_t seed) {
  Scenario s;
  s.width = 752;
  s.height = 480;
  s.fps = 40;
  s.seed = seed;
  s.scalePxPerM = 80;
  s.groundRow = 420;
  s.noiseSigma = 2;
  // config/shields/demo-lane-shield.xml describes this board (why it is so tall, its cells so small
  // and its pattern no checkerboard).
  s.shield.xPx = 300;
  s.shield.yPx = 256;
  s.shield.cellPx = 8;
  s.shield.topology = {"WWWBBWWWWBW", "BWWBBBBWBWB", "BWWBWBWWWWB", "BWWBBWBWBBW", "WBBBWBBBBWB",
                      "BWBBWWBWBBB", "WWBBBBBBWBW", "WBBWBBWWWBW", "BWBBWWWBWWB", "WBBWBWBWWWB",
                      "WWWBWBWWWBB", "WBBWWBBBBWW", "WBBBBBBWBBB", "BBWWBBBBWWB", "BBBWWWWWBWB",
                      "BWWWBBBWBBW"};
  s.shield.rows = s.shield.rowCount();
  s.shield.cols = s.shield.colCount();
  return s;
}

TrafficSpec demoTraffic(std::uint64_t seed, int count, double beyondM) {
  TrafficSpec t;
  t.count = count;
  t.seed = seed;
  // Cars come most often; a motorbike, a van and a truck with either trailer now and then; a bus,
  // a two-axle truck and a three-axle truck (both on twin rear tyres) about one vehicle in seven
  // together, so that the lane's load stays near that of cars, vans and trailer trucks alone.
  t.kinds = {"car", "car", "car", "car", "car", "car", "car", "car", "van", "van", "van", "van", "motorbike", "motorbike",
             "truck-trailer", "truck-trailer", "truck-drawbar", "truck-drawbar", "bus", "truck-2", "truck-3"};
  t.firstEnterS = 2;
  t.roadBeyondM = beyondM;
  return t;
}

// Loads `configDir`/directory/<id>.xml, the id under `idKey` of the settings, into `into`; its path.
std::string definitionFile(const mxprops::PTree::Ref& settings, const std::string& configDir, const char* idKey,
                           const char* directory, const mxprops::PTree::Ref& into) {
  const std::string id = settings.get<std::string>(idKey, "");
  const std::string path = configDir + "/" + directory + "/" + id + ".xml";
  if (id.empty() || id.find('/') != std::string::npos || mxprops::loadFromXml(into, path) != 0)
    throw std::runtime_error("cannot read " + path + " (" + idKey + ")");
  return path;
}

}  // namespace

const std::vector<std::string>& scenarioNames() {
  static const std::vector<std::string> names = {"demo", "hard", "weather"};
  return names;
}

bool isScenarioName(const std::string& name) {
  return std::find(scenarioNames().begin(), scenarioNames().end(), name) != scenarioNames().end();
}

Scenario namedScenario(const std::string& name, std::uint64_t seed, int vehicles, double beyondM) {
  Scenario s = demoLane(seed);
  if (name == "demo") {
    TrafficSpec t = demoTraffic(seed, vehicles < 0 ? 60 : vehicles, beyondM);
    t.laws = {SpeedLaw::Kind::Constant};
    t.minSpeedKmh = 20;
    t.maxSpeedKmh = 45;
    t.minGapM = 8;
    t.maxGapM = 25;
    addTraffic(s, t);
  } else if (name == "hard") {
    TrafficSpec t = demoTraffic(seed, vehicles < 0 ? 40 : vehicles, beyondM);
    t.laws = {SpeedLaw::Kind::Constant, SpeedLaw::Kind::StopAndGo};
    t.minSpeedKmh = 8;
    t.maxSpeedKmh = 40;
    t.minGapM = 0.3;
    t.maxGapM = 15;
    addTraffic(s, t);
  } else if (name == "weather") {
    addWeatherTraffic(s, vehicles < 0 ? 40 : vehicles, beyondM);
  } else {
    throw ScenarioError("unknown scenario \"" + name + "\"");
  }
  s.frames = framesUntilEmpty(s, beyondM);
  if (name == "hard") {
    s.light.kind = LightLaw::Kind::RampStep;
    s.light.from = 0.8;
    s.light.to = 1.15;
    s.light.fromFrame = 0;
    s.light.toFrame = s.frames / 2;
    s.light.atFrame = s.frames * 3 / 4;
    s.light.after = 0.85;
  }
  return s;
}

int framesUntilEmpty(const Scenario& scenario, double beyondM) {
  double lastS = 0;
  for (const VehicleDescription& v : scenario.vehicles)
    lastS = std::max(lastS, leavesRoadAt(v, scenario, 3600.0, beyondM));
  return static_cast<int>(std::ceil(lastS * scenario.fps)) + scenario.fps;
}

Scenario axisScenario(Scenario scenario, const std::string& axis, double postDistanceM) {
  if (axis == "pre") return scenario;
  if (axis != "post") throw std::invalid_argument("unknown axis \"" + axis + "\"");
  scenario.viewOffsetM += postDistanceM;
  return scenario;
}

SettingPairs rerazudSettings(const LaneWorld& world, const std::string& axis, const std::string& moviePath,
                             const std::string& shieldId, const std::string& classTableId) {
  const Scenario& s = world.scenario();
  SettingPairs out = {{"core.instance.axis", axis},
                      {"core.raw-frame-width", std::to_string(s.width)},
                      {"core.raw-frame-height", std::to_string(s.height)},
                      {"core.wheel-camera-frame-normalizer.post-correction-width", std::to_string(s.width)},
                      {"core.wheel-camera-frame-normalizer.post-correction-height", std::to_string(s.height)},
                      {"core.source.wheel-camera-name", moviePath},
                      // One second of set-up mode, ended before the first vehicle comes.
                      {"core.setup-duration-frames", std::to_string(s.fps)},
                      // The lane's loop joins the pass detection: without it a truck with a
                      // drawbar trailer, whose gap shows the shield, came out as two passes.
                      {"core.pass-detector.use-induction-loop", "true"},
                      // The wheel candidates go through the median filter, not the Hough XY filter.
                      // On 1 m wheels at 80 px a metre the XY filter's strongest line often lies off
                      // the wheel row (the edge detector also answers the truck's body and each
                      // tyre's hub ring), and with a band of 0.15 wheel sizes around that line it
                      // kept 4 to 9 of 400 to 700 candidates: trucks came out with 0 to 2 axles.
                      // The median filter keeps every candidate whose bottom reaches the wheel row.
                      {"core.wheel-integrator.xyfilter.enabled", "false"},
                      // The wheel row the geometry measures heights from is the row the tyres
                      // stand on: at 80 px a metre the detected wheels' bottom row (the 0.9
                      // quantile) is the ground row itself, and the integrator's default of 12
                      // rows above it scaled every height by 1.5 m over (1.5 m - 12 rows) about
                      // that row: a 4 m truck read 0.28 m too high, a car's first axle 0.07 m too low.
                      {"core.wheel-integrator.image.y_wheels_px_offset", "0"},
                      {"core.shield-id", shieldId},
                      {"core.classifier.id", classTableId}};
  for (const auto& group : {laneGeometrySettings(world), laneWheelIntegratorSettings(), laneHeightMeterSettings(),
                            lanePassDetectionSettings(world), laneClassificationSettings()})
    out.insert(out.end(), group.begin(), group.end());
  return out;
}

void writeRerazudSettings(const LaneWorld& world, const std::string& configDir, const std::string& basePath,
                          const SettingPairs& settings, const std::string& outPath) {
  mxprops::PTree tree;
  const mxprops::PTree::Ref root = tree.root("lane-movie");
  if (mxprops::loadFromXml(root, basePath) != 0) throw std::runtime_error("cannot read the settings " + basePath);
  for (const auto& [key, value] : settings) root.set(key, value);

  // The program takes the shield and the lens only from their files: the scene must be what they say.
  mxprops::PTree files;
  const mxprops::PTree::Ref shield = files.root("lane-movie").getSubtree("shield");
  const std::string shieldPath = definitionFile(root, configDir, "core.shield-id", "shields", shield);
  for (const auto& [key, value] : laneSettings(world)) {
    if (key.rfind("core.shield-controller.", 0) != 0) continue;
    if (shield.get<std::string>(key, "") != value)
      throw std::runtime_error("the scene's shield differs from " + shieldPath + " at " + key + ": \"" + value + "\"");
  }
  const mxprops::PTree::Ref lens = files.root("lane-movie").getSubtree("lens");
  const std::string lensPath = definitionFile(root, configDir, "core.lens-id", "lenses", lens);
  for (const char* key : {"radial-alpha", "radial-beta", "radial-gamma"})
    if (lens.get<double>(std::string("core.intrinsic-camera-params.") + key, 1.0) != 0.0)
      throw std::runtime_error("the lens of " + lensPath + " is not distortion free, as the scene's camera is");
  if (mxprops::saveToXml(outPath, root, mxprops::PathResolved, false) != 0) throw std::runtime_error("cannot write " + outPath);
}

}  // namespace lane_scene
