// Scenario: the description of a lane movie, everything the world, the truth and the pictures are
// made from: the scene (frame size, rate, length, scale, ground row, calibration shield, induction
// loop, light, noise, seed) and the vehicles (shape, direction, entry time, speed law).
//
// Geometry of the side view: the camera looks across the lane, world x runs along the lane in
// metres with 0 at the left edge of the frame, pixel column = x * scale; heights are metres above
// the road with pixel row = ground row - height * scale (pixel centres at integer coordinates).
// A vehicle's shape is given in its own frame: u metres back from the front bumper, h metres up.
// A vehicle travelling "forward" (lane direction 1) moves to larger x and enters on the left, one
// travelling "backward" (2) enters on the right; at its entry time its front is on that edge.
//
// Scenario files are JSON (`readScenario`), for example
//   {"frames": 160, "seed": 7, "noise": 2,
//    "light": {"law": "ramp", "from": 0.8, "to": 1.1},
//    "vehicles": [{"kind": "car", "speed-kmh": 20, "enter-frame": 5},
//                 {"kind": "truck-trailer", "gap-m": 0.6, "speed-kmh": 20,
//                  "law": {"type": "stop-and-go", "stop-at-m": 6, "decel-mps2": 2, "wait-s": 1,
//                          "accel-mps2": 1.2}}],
//    "traffic": {"count": 4, "seed": 3}}
// Every key is optional; the defaults are `Scenario`'s. Unknown keys, wrong types and values that
// cannot be drawn raise ScenarioError naming the key. The keys:
// - the scene: "width", "height", "fps", "frames" or "seconds", "seed", "scale-px-per-m",
//   "ground-row", "noise" (sigma in grey levels), "shield" {"x", "y", "rows", "cols", "cell-px"},
//   "loop" {"from-m", "to-m"}, "light" {"law": "constant" "value" | "ramp" "from" "to"
//   ["from-frame" "to-frame"] | "step" "before" "after" "at-frame" | "ramp-step" with the keys of
//   both};
// - each of "vehicles": "kind" (a preset or "custom"), "length-m", "height-m", "parts" (polygons
//   of [u, h] points), "axles" [{"from-front-m", "diameter-m", "dual"}], "direction" ("forward",
//   "backward"), one of "enter-frame", "enter-s" or "gap-m" (behind the vehicle before it in the
//   same direction), "speed-kmh" or "speed-mps", "law" (a name, or {"type", "accel-mps2",
//   "decel-mps2", "stop-at-m", "wait-s", "reverse-speed-kmh" or "reverse-speed-mps"}), "colour";
// - "traffic": "count", "seed", "direction", "kinds", "laws", "speed-kmh" [low, high], "gap-m"
//   [low, high], "first-enter-s".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <json/value.h>

#include "lane-scene/motion-law.h"

namespace lane_scene {

class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PointM {
  double u, h;  // metres back from the front, metres up
};
using OutlineM = std::vector<PointM>;

struct AxleShape {
  double fromFrontM;
  double diameterM;
  // Twin tyres on each end of the axle: seen from the side one wheel whose rim lies deeper, with a
  // dark ring in it where the inner tyre shows. Still one axle.
  bool dual = false;
};

struct Rgb {
  std::uint8_t r, g, b;
};

struct VehicleShape {
  std::string kind;               // the preset it came from, or "custom"
  double lengthM = 0;             // the largest u of the outline
  double heightM = 0;             // the largest h of the outline
  std::vector<AxleShape> axles;   // front to rear
  std::vector<OutlineM> parts;    // filled polygons: the body (cab, box, trailer, rider...)
  std::vector<OutlineM> windows;  // drawn over the parts in a darker tone; inside the parts
};

// The kinds of `vehicleShape`: "motorbike", "car", "car-trailer" (a one-axle trailer),
// "car-caravan" (a caravan on a tandem pair), "van", "minibus", "bus", "truck-2" (two axles, twin
// tyres on the rear one), "truck" (three axles, the rear two a tandem group), "truck-trailer"
// (tractor and semitrailer, five axles, the semitrailer's three a tridem group), "truck-drawbar"
// (truck and drawbar trailer, four axles), and "truck-3" and "truck-trailer-dual": the truck and
// the tractor with its semitrailer on twin tyres behind the front axle. Twin tyres count one axle.
const std::vector<std::string>& vehicleKinds();
// The preset of a kind, stretched to the given length and height when they are above 0 (axle
// positions stretch with the length). Unknown kinds raise ScenarioError.
VehicleShape vehicleShape(const std::string& kind, double lengthM = 0, double heightM = 0);
// The highest point of the outline's parts over u metres back from the front; 0 where none is.
double outlineTopAt(const VehicleShape& shape, double u);

enum class Direction { Forward = 1, Backward = 2 };

struct VehicleDescription {
  VehicleShape shape;
  Direction direction = Direction::Forward;
  double enterS = 0;  // when the front reaches the entering edge of the frame
  SpeedLaw law;
  Rgb colour{200, 40, 40};
  // Panels of seeded light and dark marks over the body, a dark sill along its bottom and dark
  // bumpers at both ends, all moving with it.
  bool textured = false;
};

struct LightLaw {
  // RampStep: the ramp, and from atFrame on `after` (a cloud over a sky that brightens).
  enum class Kind { Constant, Ramp, Step, RampStep };
  Kind kind = Kind::Constant;
  double value = 1.0;             // constant
  double from = 1.0, to = 1.0;    // ramp: linear from frame fromFrame to toFrame, flat outside
  int fromFrame = 0, toFrame = -1;  // toFrame -1: the last frame
  double before = 1.0, after = 1.0;  // step
  int atFrame = 0;                   // step: the first frame with `after`

  // The factor of frame k of a movie of `frames` frames.
  double at(int k, int frames) const;
};

// The calibration shield: rows x cols cells, the top left corner at (xPx, yPx). Without skew the
// cells are squares of cellPx; a skew lowers the right edge's top and raises its bottom by skewPx,
// as a board turned away from the camera looks, and the cells follow bilinearly. The topology
// gives each row's cells as W (bright), B (dark) or U (painted neither: a fixture); without one
// the cells alternate, the top left one dark, and rows and cols hold.
struct ShieldGrid {
  double xPx = 40, yPx = 120;
  int rows = 4, cols = 8;
  double cellPx = 22;
  double skewPx = 0;
  std::vector<std::string> topology;

  int rowCount() const { return topology.empty() ? rows : static_cast<int>(topology.size()); }
  int colCount() const { return topology.empty() ? cols : static_cast<int>(topology[0].size()); }
  // 'W', 'B' or 'U'.
  char cell(int row, int col) const;
};

// What the picture shows beyond the lane's geometry; none of it enters the truth, which stays in
// the scene's coordinates.
struct MovingShadow {  // a band darkened by `factor`, moving `speedPxPerFrame` from `fromXPx` at frame 0
  bool on = false;
  double fromXPx = 0, speedPxPerFrame = 4, widthPx = 120, topPx = 0, bottomPx = 480;
  double factor = 0.6;
};

struct HeadlightGlare {  // a saturated blob at the front lamp of every vehicle in view
  bool on = false;
  double radiusPx = 12;
  double heightM = 0.7;
};

struct Rain {  // seeded light streaks per frame and extra sensor noise
  int streaks = 0;
  double extraNoise = 0;  // grey levels, added to the scenario's noise
};

struct CameraShift {  // from `atFrame` on, the picture moves by (dx, dy) pixels, borders repeated
  int atFrame = -1;
  int dxPx = 0, dyPx = 0;
};

struct SceneEffects {
  MovingShadow shadow;
  HeadlightGlare glare;
  Rain rain;
  CameraShift shift;
};

// How wheels look. Off, a wheel is a dark disc with a light hub. Detailed, it is drawn as a wheel
// detector sees one: a dark tyre annulus a fifth of the diameter wide, a bright rim, a dark hub
// with five bolts that turn with the distance travelled, under a dark arch cut into the body. The
// distractors: a dark disc without rim on every closed body (a round logo of 0.35 m, at 0.4 of the
// body's length and 0.45 of its height) and a static disc with a rim and hub on the wall (off at
// diameter 0).
struct WheelLook {
  bool detailed = false;
  bool roundLogo = false;
  double wallDiscXPx = 0, wallDiscYPx = 0, wallDiscDiameterPx = 0;
};

struct LoopSpan {
  double fromM = 4.0, toM = 6.0;  // along the lane
};

struct Scenario {
  int width = 752, height = 480, fps = 40;
  int frames = 160;
  std::uint64_t seed = 1;
  double scalePxPerM = 80;
  double groundRow = 420;
  ShieldGrid shield;
  LoopSpan loop;
  LightLaw light;
  double noiseSigma = 0;  // grey levels, per element of every frame
  // The camera looks at the lane this many metres beyond the place where the vehicles' entry
  // ("enter-s", "distance-m") is counted: a second camera downstream films the same traffic.
  double viewOffsetM = 0;
  SceneEffects effects;
  WheelLook wheelLook;
  std::vector<VehicleDescription> vehicles;

  double widthM() const { return width / scalePxPerM; }
};

// Parameters of seeded traffic: `count` vehicles one behind the other in one direction, each of
// a kind, speed law and speed drawn from the seed, following its predecessor by a gap drawn from
// the range (the gap is kept at every moment, so a faster follower enters later).
struct TrafficSpec {
  int count = 0;
  std::uint64_t seed = 1;
  Direction direction = Direction::Forward;
  std::vector<std::string> kinds;             // empty: every kind
  std::vector<SpeedLaw::Kind> laws;           // empty: constant, accelerating, stop-and-go
  double minSpeedKmh = 8, maxSpeedKmh = 40;
  double minGapM = 0.3, maxGapM = 15;         // minGapM is tailgating
  double firstEnterS = 0;
  // The gap holds also this far beyond the frame's far edge (a camera downstream sees it too).
  double roadBeyondM = 0;
};

// Appends the traffic to the scenario's vehicles, behind those already there that travel in the
// same direction.
void addTraffic(Scenario& scenario, const TrafficSpec& traffic);

// ScenarioError for a topology of rows of different lengths or cells other than W, B and U, or a
// skew that leaves the right edge no height.
void checkShield(const ShieldGrid& shield);

Scenario readScenario(const Json::Value& document);
Scenario loadScenarioFile(const std::string& path);

}  // namespace lane_scene
