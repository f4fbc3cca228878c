// Scenario: the description of a lane movie, everything the world, the truth and the pictures are
// made from: the scene (frame size, rate, length, scale, ground row, calibration shield, induction
// loop, light, noise, seed, the picture's effects and the weather) and the vehicles (shape,
// direction, entry time, speed law, colour, under-body parts, tyres).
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
// The looks, for the scene and, over it, for each vehicle (given ones and traffic alike):
// - "look": "wheels" ("plain" or "detailed", WheelLook), "round-logo" (true, false), "wall-disc"
//   {"x-px", "y-px", "diameter-px" 0 .. 4096}, "textured" (every vehicle), "under-body" (true:
//   every part; false; or {"rails", "skirts", "mudguards", "tanks", "underrun-bars"} each true
//   or false), "tyres" ("plain", or "varied": each vehicle its own tyre look from the seed);
// - each vehicle: "textured", "under-body" (as above), "tyre" ("plain", "varied", or {"shade"
//   0 .. 255, "wear" 0 .. 1, "rim" ("steel", "alloy", "dirty", "hub-cap"), "rim-shade" 0 .. 255,
//   "rim-size" 0.35 .. 0.8, "hub-shade" 0 .. 255, "hub-size" 0.08 .. 0.4 and below rim-size}
//   over the varied look when the scene's is varied, else over the plain defaults);
// - "effects": "moving-shadow" {"from-x-px", "speed-px-per-frame", "width-px" > 0, "top-px",
//   "bottom-px" below top-px, "factor" 0 .. 1}, "glare" {"radius-px" > 0, "height-m" 0 .. 10},
//   "rain" {"streaks" 0 .. 100000, "extra-noise" 0 .. 64}, "camera-shift" {"at-frame" >= 0,
//   "dx-px", "dy-px" -4096 .. 4096}; an effect named is on;
// - "weather": one light for the movie, {"preset": NAME and its values}, or a schedule,
//   {"schedule": [{"preset": NAME, "from-vehicle": N and its values}, ...], "ramp-frames" 0 ..
//   10000 (default 20)}; the first entry is from vehicle 0, the others from rising vehicles that
//   exist. NAME is one of lightPresetNames(); the values over the preset's: "level" 0.01 .. 4,
//   "contrast" 0.01 .. 4, "veil" 0 .. 255, "sun" (false, or {"elevation-deg" 1 .. 90,
//   "azimuth-deg" -360 .. 360}), "shadow" {"factor" 0 .. 1, "soft-px" 0 .. 50}, "side-shade" 0 ..
//   1, "contact-shadow" 0 .. 1, "noise-gain" 0 .. 16, "glare" (true, false), "wet" (true, false,
//   or {"road-factor" 0 .. 1, "reflection" 0 .. 1}).
// A scene without these keys is drawn exactly as before they existed.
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
  // A lifted axle (VehicleShape::liftedAxles) hangs this far above the road: it carries nothing
  // and is not counted.
  double liftM = 0;
};

struct Rgb {
  std::uint8_t r, g, b;
};

// One rigid unit of a heavy vehicle (a truck, a tractor, a trailer) as its under-body parts need
// it: its extent, the height of its floor (the underside of the body, the top of the chassis
// rails) and, for a unit with an engine, where its cab ends. The unit's axles are those within
// its extent.
struct ChassisUnit {
  double fromM = 0, toM = 0;
  double floorM = 1.0;
  bool trailer = false;
  double cabEndM = 0;  // motor units only
};

struct VehicleShape {
  std::string kind;               // the preset it came from, or "custom"
  double lengthM = 0;             // the largest u of the outline
  double heightM = 0;             // the largest h of the outline
  std::vector<AxleShape> axles;   // front to rear, the axles on the road: the counted ones
  std::vector<OutlineM> parts;    // filled polygons: the body (cab, box, trailer, rider...)
  std::vector<OutlineM> windows;  // drawn over the parts in a darker tone; inside the parts
  std::vector<AxleShape> liftedAxles;  // front to rear, raised off the road (liftM above 0)
  std::vector<ChassisUnit> units;      // heavy kinds only; without units no under-body parts
};

// The first kinds of `vehicleShape`: "motorbike", "car", "car-trailer" (a one-axle trailer),
// "car-caravan" (a caravan on a tandem pair), "van", "minibus", "bus", "truck-2" (two axles, twin
// tyres on the rear one), "truck" (three axles, the rear two a tandem group), "truck-trailer"
// (tractor and semitrailer, five axles, the semitrailer's three a tridem group), "truck-drawbar"
// (truck and drawbar trailer, four axles), and "truck-3" and "truck-trailer-dual": the truck and
// the tractor with its semitrailer on twin tyres behind the front axle. Twin tyres count one axle.
// Seeded traffic without named kinds draws from these, and the tests of other stages run over them.
const std::vector<std::string>& vehicleKinds();
// The heavy kinds, named where they are wanted: "truck-4" (a rigid truck with two steering axles
// in front and a tandem), tractors with semitrailers "semi-2-1", "semi-2-2", "semi-3-2",
// "semi-3-3" (tractor axles + semitrailer axles; tandem and tridem groups 1.3 to 1.35 m apart),
// "semi-2-3-lift" and "semi-3-3-lift" (a tridem whose first axle is lifted 0.2 m: not counted, in
// liftedAxles), "drawbar-3-2" (a three-axle truck with a centre-axle tandem trailer), "bus-3" (a
// coach with a tag axle) and "van-trailer" (a van with a tandem box trailer).
const std::vector<std::string>& heavyKinds();
// The preset of a kind, stretched to the given length and height when they are above 0 (axle
// positions stretch with the length). Unknown kinds raise ScenarioError.
VehicleShape vehicleShape(const std::string& kind, double lengthM = 0, double heightM = 0);
// The highest point of the outline's parts over u metres back from the front; 0 where none is.
double outlineTopAt(const VehicleShape& shape, double u);

enum class Direction { Forward = 1, Backward = 2 };

// The dark parts under a heavy vehicle's body, each drawn where its kind has it (the units of its
// shape) and shaped from a seed of the vehicle's own: chassis rails under the floor from the cab
// to the rear; side skirts between a trailer's axle groups, the lower edge near the tyres' tops;
// mudguards over the tyres (a quarter arc over a single tyre, a flat guard with a rubber flap
// behind it over a twin or tandem group); a fuel tank and a battery box between a motor unit's
// front axle and the next; side underrun bars 0.3 to 0.55 m up between the axle groups.
struct UnderBodyLook {
  bool rails = false, skirts = false, mudguards = false, tanks = false, underrunBars = false;
  bool any() const { return rails || skirts || mudguards || tanks || underrunBars; }
};

// How a vehicle's tyres and rims look when `on` (off: the wheels of WheelLook). Shades are grey
// levels before the light; sizes are radii over the tyre's radius.
enum class RimKind { Steel, Alloy, Dirty, HubCap };
const char* rimKindName(RimKind kind);  // "steel", "alloy", "dirty", "hub-cap"
struct TyreLook {
  bool on = false;
  double tyreShade = 28;  // 8 (new, nearly black) .. 110 (worn grey)
  double wear = 0;        // 0 .. 1: the tread band round the tyre's edge lighter by up to 40 levels
  RimKind rim = RimKind::Steel;  // steel: holes; alloy: spokes; dirty: nearly the tyre's shade; hub cap: a plain disc
  double rimShade = 200;
  double rimSize = 0.58;  // 0.35 .. 0.8
  double hubShade = 70;
  double hubSize = 0.2;   // 0.08 .. 0.4, below rimSize
};
// A tyre look drawn from the seed: tyres from nearly black to worn grey (lighter tread when worn),
// rims of every kind, shade and size, hubs of varied shade and size.
TyreLook variedTyreLook(std::uint64_t seed);

struct VehicleDescription {
  VehicleShape shape;
  Direction direction = Direction::Forward;
  double enterS = 0;  // when the front reaches the entering edge of the frame
  SpeedLaw law;
  Rgb colour{200, 40, 40};
  // Panels of seeded light and dark marks over the body, a dark sill along its bottom and dark
  // bumpers at both ends, all moving with it.
  bool textured = false;
  UnderBodyLook underBody;
  TyreLook tyre;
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

// The light of the weather: a preset's global level and contrast, its sun with the shadows it
// casts, its noise. A grey level v before the light becomes
//   light law x level x (veil + (v - veil) x contrast) + noise of sigma x noiseGain,
// so haze (contrast below 1, a bright veil) lifts the blacks and dims the whites.
// The sun stands `elevationDeg` above the horizon; its azimuth is where it shines from: 0 behind
// the camera (the vehicle's side lit, its shadow falling behind it), 90 ahead along the lane
// (towards larger x; shadows fall towards smaller x), 180 behind the vehicle (its shadow falls
// towards the camera onto the road band, its side in shade). The shadow keeps `shadowFactor` of
// the light, its edge blurred by `shadowSoftPx` (a Gaussian's sigma); with the sun behind the
// vehicle the side keeps `sideShade` (the lower body and tyres all of it, the upper body half of
// its loss). Without a sun a contact shadow under the body keeps `contactShadow` of the light.
struct SunLight {
  bool on = false;
  double elevationDeg = 45, azimuthDeg = 180;
};

struct LightPreset {
  std::string name = "custom";
  double level = 1, contrast = 1, veil = 128;
  SunLight sun;
  double shadowFactor = 1, shadowSoftPx = 0.7, sideShade = 1, contactShadow = 1;
  double noiseGain = 1;
  bool glare = false;  // headlight glare (SceneEffects::glare's size) on every vehicle
};

// "overcast", "hazy", "sunny", "low-sun", "dusk".
const std::vector<std::string>& lightPresetNames();
// ScenarioError for another name.
LightPreset lightPreset(const std::string& name);

// A wet road: the road band keeps `roadFactor` of its light and mirrors the vehicle's lower parts
// about the ground row with `reflection` of their light, fading over the band.
struct WetRoad {
  bool on = false;
  double roadFactor = 0.7, reflection = 0.3;
};

// The light from vehicle `fromVehicle` on (the first segment from vehicle 0). The change happens in
// each camera's view after the vehicles before it have left and before it comes in: a ramp of up to
// Weather::rampFrames frames (a cloud passing), ending on the last frame before it is visible.
struct WeatherSegment {
  int fromVehicle = 0;
  LightPreset light;
  WetRoad wet;
};

// No schedule: no weather, the picture as the light law alone makes it.
struct Weather {
  std::vector<WeatherSegment> schedule;
  int rampFrames = 20;
  bool on() const { return !schedule.empty(); }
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
  Weather weather;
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
  std::vector<std::string> kinds;             // empty: vehicleKinds()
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
