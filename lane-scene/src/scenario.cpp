// Reading scenario files: every key checked for its type and range, unknown keys refused, so a
// misspelt key never falls back to a default unnoticed.
#include "lane-scene/scenario.h"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <json/reader.h>

#include "lane-scene/src/scenario-node.h"
#include "lane-scene/src/scene-internal.h"

namespace lane_scene {

// Looks up shield cells, evaluates light laws and builds a Scenario from a JSON document, refusing
// bad input with ScenarioError. An empty shield topology stands for a checkerboard with 'B' in its
// first cell, while a given one is indexed without a bounds check. loadScenarioFile parses the
// file and hands the document to readScenario, whose order matters: fps and seed come before the
// vehicles that use them, and the scene's look before the vehicles that inherit it. Traffic is
// added behind the listed vehicles, and the weather is checked last against the final count.
char ShieldGrid::cell(int row, int col) const {
  if (topology.empty()) return (row + col) % 2 == 0 ? 'B' : 'W';
  return topology[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

// Twice the skew must stay below the shield's height: 8 rows of 20 px make 160 px, so a skew of 79
// passes and 80 is refused, in either direction.
void checkShield(const ShieldGrid& shield) {
  // A scene without a shield (no rows) has nothing to skew; a skewed one keeps both edges.
  if (!std::isfinite(shield.skewPx) ||
      (shield.skewPx != 0 && std::fabs(shield.skewPx) * 2 >= shield.rowCount() * shield.cellPx))
    throw ScenarioError("shield.skew-px must leave the right edge taller than 0");
  if (shield.topology.empty()) return;
  // Rows of equal length let ShieldGrid::cell use one column range for every row.
  for (const std::string& row : shield.topology) {
    if (row.size() != shield.topology[0].size() || row.size() > 64)
      throw ScenarioError("shield.topology rows must be of one length up to 64: '" + row + "'");
    for (const char c : row)
      if (c != 'W' && c != 'B' && c != 'U') throw ScenarioError(std::string("shield.topology has the cell '") + c + "'");
  }
}

// Gives the light at frame k. The scene's frame count matters only to a ramp with a negative
// toFrame. A ramp from 1 to 2 over frames 0 to 10 gives 1.5 at frame 5.
double LightLaw::at(int k, int frames) const {
  switch (kind) {
    case Kind::Constant:
      return value;
    case Kind::Step:
      return k < atFrame ? before : after;
    case Kind::RampStep:
      // The ramp runs until atFrame and then jumps to after; before plays no part in this kind.
      if (k >= atFrame) return after;
      [[fallthrough]];
    case Kind::Ramp: {
      // A negative toFrame stretches the ramp to the scene's last frame, 99 when there are 100.
      const int last = toFrame < 0 ? frames - 1 : toFrame;
      // A span that is empty or runs backwards becomes a jump just after fromFrame, which also
      // keeps the division below from dividing by zero.
      if (k <= fromFrame || last <= fromFrame) return k <= fromFrame ? from : to;
      if (k >= last) return to;
      return from + (to - from) * (k - fromFrame) / static_cast<double>(last - fromFrame);
    }
  }
  return value;
}

namespace {

// Metres per second in one km/h: 36 km/h times this is 10 m/s.
constexpr double kKmh = 1.0 / 3.6;

Direction readDirection(const Node& node, const char* key) {
  const std::string name = node.text(key, "forward");
  if (name == "forward") return Direction::Forward;
  if (name == "backward") return Direction::Backward;
  throw ScenarioError(node.at(key) + " must be \"forward\" or \"backward\"");
}

// Shared by a vehicle's law and the traffic's list of laws, so both accept the same names; path is
// the key the refusal names.
SpeedLaw::Kind readLawKind(const std::string& name, const std::string& path) {
  SpeedLaw::Kind kind{};
  // A piecewise law's steps are given in code only.
  if (!speedLawKind(name, kind) || kind == SpeedLaw::Kind::Piecewise)
    throw ScenarioError(path + " must be \"constant\", \"accelerating\", \"stop-and-go\" or \"reversing\"");
  return kind;
}

// Refusing negative coordinates lets readShape take the largest u and h as the length and height.
OutlineM readOutline(const Json::Value& v, const std::string& path) {
  if (!v.isArray() || v.size() < 3) throw ScenarioError(path + " must be a list of at least 3 [u, h] points");
  OutlineM outline;
  for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
    const Json::Value& p = v[i];
    if (!p.isArray() || p.size() != 2 || !p[0].isNumeric() || !p[1].isNumeric() || p[0].asDouble() < 0 ||
        p[1].asDouble() < 0)
      throw ScenarioError(indexed(path, i) + " must be [u, h] with u, h >= 0");
    outline.push_back({p[0].asDouble(), p[1].asDouble()});
  }
  return outline;
}

// A named kind starts from vehicleShape, and "parts" or "axles" then replace its own. A custom one
// starts empty and so needs both.
VehicleShape readShape(const Node& n) {
  const std::string kind = n.text("kind", "car");
  VehicleShape shape = kind == "custom" ? VehicleShape{} : vehicleShape(kind, n.number("length-m", 0), n.number("height-m", 0));
  shape.kind = kind;
  if (n.has("parts")) {
    const Json::Value& parts = array(n, "parts");
    shape.parts.clear();
    // The windows go with the old outlines; new parts come without any.
    shape.windows.clear();
    for (Json::ArrayIndex i = 0; i < parts.size(); ++i) shape.parts.push_back(readOutline(parts[i], indexed(n.at("parts"), i)));
    // Measured afresh from the points, so "length-m" and "height-m" no longer count once parts are
    // given: points reaching u 4.2 and h 1.5 make a vehicle 4.2 m by 1.5 m.
    shape.lengthM = 0;
    shape.heightM = 0;
    for (const OutlineM& part : shape.parts)
      for (const PointM& p : part) {
        shape.lengthM = std::max(shape.lengthM, p.u);
        shape.heightM = std::max(shape.heightM, p.h);
      }
  }
  if (n.has("axles")) {
    const Json::Value& axles = array(n, "axles");
    shape.axles.clear();
    for (Json::ArrayIndex i = 0; i < axles.size(); ++i) {
      const Node a(axles[i], indexed(n.at("axles"), i));
      a.allow({"from-front-m", "diameter-m", "dual"});
      shape.axles.push_back({a.number("from-front-m", 0), a.positive("diameter-m", 0.64), a.boolean("dual", false)});
    }
  }
  // Also reached by a named kind whose "parts" is an empty list, since that list has cleared the
  // kind's own outlines.
  if (shape.parts.empty()) throw ScenarioError(n.at("parts") + " must be given for a custom vehicle");
  if (shape.axles.empty()) throw ScenarioError(n.at("axles") + " must hold at least one axle");
  return shape;
}

// The km/h key wins when both are given. The fallback is in m/s and must itself be above 0.
double readSpeed(const Node& n, const char* kmhKey, const char* mpsKey, double fallbackMps) {
  if (n.has(kmhKey)) return n.positive(kmhKey, 0) * kKmh;
  return n.positive(mpsKey, fallbackMps);
}

// The defaults are set first, so a law given as a bare name or left out still has a full set of
// values, and an object overrides only the keys it holds.
SpeedLaw readLaw(const Node& vehicle) {
  SpeedLaw law;
  law.speedMps = readSpeed(vehicle, "speed-kmh", "speed-mps", 20 * kKmh);
  law.decelMps2 = 2.0;
  law.stopAtM = 5.0;
  law.waitS = 1.0;
  law.reverseSpeedMps = 6 * kKmh;
  // A missing key yields JSON null here, which is no string; the has() test further down then
  // tells an absent law from one of the wrong type.
  const Json::Value& raw = vehicle.raw("law");
  if (raw.isString()) {
    law.kind = readLawKind(raw.asString(), vehicle.at("law"));
    // The default acceleration hangs on the kind, so the kind must be known first, here and in the
    // object form.
    law.accelMps2 = law.kind == SpeedLaw::Kind::Accelerating ? 1.0 : 1.2;
  } else if (vehicle.has("law")) {
    const Node n(raw, vehicle.at("law"));
    n.allow({"type", "accel-mps2", "decel-mps2", "stop-at-m", "wait-s", "reverse-speed-kmh", "reverse-speed-mps"});
    law.kind = readLawKind(n.text("type", "constant"), n.at("type"));
    law.accelMps2 = n.number("accel-mps2", law.kind == SpeedLaw::Kind::Accelerating ? 1.0 : 1.2);
    law.decelMps2 = n.number("decel-mps2", law.decelMps2);
    law.stopAtM = n.number("stop-at-m", law.stopAtM);
    law.waitS = n.number("wait-s", law.waitS);
    law.reverseSpeedMps = readSpeed(n, "reverse-speed-kmh", "reverse-speed-mps", law.reverseSpeedMps);
  }
  try {
    // Built only so that its constructor can refuse the law; the object is dropped. The refusal is
    // turned into a ScenarioError naming the vehicle's law.
    MotionLaw check(law);
  } catch (const std::invalid_argument& e) {
    throw ScenarioError(vehicle.at("law") + ": " + e.what());
  }
  return law;
}

// Without a colour the palette picks one by seed and index, so the seed must already be read.
Rgb readColour(const Node& n, const Scenario& s, std::size_t index) {
  if (!n.has("colour")) return paletteColour(s.seed, index);
  const Json::Value& c = n.raw("colour");
  if (!c.isArray() || c.size() != 3) throw ScenarioError(n.at("colour") + " must be [r, g, b]");
  std::uint8_t rgb[3];
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    // The range is checked before the cast, which would otherwise turn 256 into 0.
    if (!c[i].isInt() || c[i].asInt() < 0 || c[i].asInt() > 255)
      throw ScenarioError(n.at("colour") + " must hold values 0 .. 255");
    rgb[i] = static_cast<std::uint8_t>(c[i].asInt());
  }
  return {rgb[0], rgb[1], rgb[2]};
}

// Vehicles are appended in file order, and that order counts: the index feeds the drawn colour and
// tyres, and "gap-m" looks back at the vehicles already appended.
void readVehicles(const Node& top, const SceneLook& look, Scenario& s) {
  const Json::Value& vehicles = array(top, "vehicles");
  for (Json::ArrayIndex i = 0; i < vehicles.size(); ++i) {
    const Node n(vehicles[i], indexed("vehicles", i));
    n.allow({"kind", "length-m", "height-m", "parts", "axles", "direction", "enter-frame", "enter-s", "gap-m",
             "speed-kmh", "speed-mps", "law", "colour", "textured", "under-body", "tyre"});
    VehicleDescription v;
    v.shape = readShape(n);
    readVehicleLook(n, look, s, i, v);
    v.direction = readDirection(n, "direction");
    v.law = readLaw(n);
    v.colour = readColour(n, s, i);
    // Each has() counts as 0 or 1, so a sum above 1 means that at least two ways of entering were
    // given.
    const int entries = n.has("enter-frame") + n.has("enter-s") + n.has("gap-m");
    if (entries > 1) throw ScenarioError(n.at("enter-frame") + ", enter-s and gap-m exclude each other");
    if (n.has("gap-m")) {
      const double gap = n.number("gap-m", 0);
      if (gap < 0) throw ScenarioError(n.at("gap-m") + " must not be negative");
      // The loop runs to the end, so the leader is the last vehicle listed so far in the same
      // direction, whatever its entry time. The pointer holds because nothing is appended to the
      // list until after enterBehind.
      const VehicleDescription* leader = nullptr;
      for (const VehicleDescription& other : s.vehicles)
        if (other.direction == v.direction) leader = &other;
      if (!leader) throw ScenarioError(n.at("gap-m") + " needs a vehicle ahead in the same direction");
      // The follower is passed along too, so its shape, direction and law must be set by now.
      v.enterS = enterBehind(*leader, v, gap, s);
    } else if (n.has("enter-s")) {
      v.enterS = n.number("enter-s", 0);
    } else {
      // Frame 50 at 25 fps is 2 s. A vehicle with none of the three keys enters at 0.
      v.enterS = n.number("enter-frame", 0) / s.fps;
    }
    s.vehicles.push_back(std::move(v));
  }
}

// Only reads and checks the request; addTraffic makes the vehicles. Missing lists of kinds or laws
// and missing ranges keep the defaults of TrafficSpec.
TrafficSpec readTraffic(const Node& n) {
  n.allow({"count", "seed", "direction", "kinds", "laws", "speed-kmh", "gap-m", "first-enter-s"});
  TrafficSpec t;
  t.count = n.integer("count", 0, 0, 10000);
  t.seed = static_cast<std::uint64_t>(n.integer("seed", 1, 0, 0x7fffffff));
  t.direction = readDirection(n, "direction");
  if (n.has("kinds")) {
    const Json::Value& kinds = array(n, "kinds");
    for (Json::ArrayIndex i = 0; i < kinds.size(); ++i) {
      if (!kinds[i].isString()) throw ScenarioError(indexed(n.at("kinds"), i) + " must be a string");
      // The shape is dropped, so the call serves only to refuse a bad kind while reading; the name
      // is what gets kept.
      vehicleShape(kinds[i].asString());
      t.kinds.push_back(kinds[i].asString());
    }
  }
  if (n.has("laws")) {
    const Json::Value& laws = array(n, "laws");
    for (Json::ArrayIndex i = 0; i < laws.size(); ++i) {
      if (!laws[i].isString()) throw ScenarioError(indexed(n.at("laws"), i) + " must be a string");
      t.laws.push_back(readLawKind(laws[i].asString(), indexed(n.at("laws"), i)));
    }
  }
  n.range("speed-kmh", t.minSpeedKmh, t.maxSpeedKmh);
  n.range("gap-m", t.minGapM, t.maxGapM);
  t.firstEnterS = n.number("first-enter-s", 0);
  return t;
}

// Every key is checked whichever law is chosen: a constant light with "to": 0 is still refused.
LightLaw readLight(const Node& n) {
  n.allow({"law", "value", "from", "to", "from-frame", "to-frame", "before", "after", "at-frame"});
  LightLaw light;
  const std::string law = n.text("law", "constant");
  if (law == "constant") light.kind = LightLaw::Kind::Constant;
  else if (law == "ramp") light.kind = LightLaw::Kind::Ramp;
  else if (law == "step") light.kind = LightLaw::Kind::Step;
  else if (law == "ramp-step") light.kind = LightLaw::Kind::RampStep;
  else throw ScenarioError(n.at("law") + " must be \"constant\", \"ramp\", \"step\" or \"ramp-step\"");
  light.value = n.positive("value", 1.0);
  light.from = n.positive("from", 1.0);
  light.to = n.positive("to", 1.0);
  light.fromFrame = n.integer("from-frame", 0, 0, 1 << 30);
  // The default of -1 makes LightLaw::at run the ramp to the last frame.
  light.toFrame = n.integer("to-frame", -1, -1, 1 << 30);
  light.before = n.positive("before", 1.0);
  light.after = n.positive("after", 1.0);
  light.atFrame = n.integer("at-frame", 0, 0, 1 << 30);
  return light;
}

}  // namespace

Scenario readScenario(const Json::Value& document) {
  const Node top(document, "");
  top.allow({"width", "height", "fps", "frames", "seconds", "seed", "scale-px-per-m", "ground-row", "shield", "loop",
             "light", "noise", "look", "effects", "weather", "vehicles", "traffic"});
  Scenario s;
  s.width = top.integer("width", s.width, 16, 8192);
  s.height = top.integer("height", s.height, 16, 8192);
  s.fps = top.integer("fps", s.fps, 1, 1000);
  if (top.has("frames") && top.has("seconds")) throw ScenarioError("frames and seconds exclude each other");
  // Rounded to the nearest frame, halves upwards: 2.5 s at 25 fps is 62.5 and gives 63 frames. A
  // very short time can round to 0, which the next check refuses.
  s.frames = top.has("seconds") ? static_cast<int>(std::lround(top.positive("seconds", 1) * s.fps))
                                : top.integer("frames", s.frames, 1, 1 << 24);
  if (s.frames < 1) throw ScenarioError("seconds must give at least one frame");
  s.seed = static_cast<std::uint64_t>(top.integer("seed", 1, 0, 0x7fffffff));
  s.scalePxPerM = top.positive("scale-px-per-m", s.scalePxPerM);
  s.groundRow = top.number("ground-row", s.groundRow);
  s.noiseSigma = top.number("noise", 0);
  if (s.noiseSigma < 0 || s.noiseSigma > 64) throw ScenarioError("noise must be from 0 to 64");
  if (top.has("shield")) {
    const Node n(top.raw("shield"), "shield");
    n.allow({"x", "y", "rows", "cols", "cell-px", "skew-px", "topology"});
    s.shield.xPx = n.number("x", s.shield.xPx);
    s.shield.yPx = n.number("y", s.shield.yPx);
    s.shield.rows = n.integer("rows", s.shield.rows, 1, 64);
    s.shield.cols = n.integer("cols", s.shield.cols, 1, 64);
    s.shield.cellPx = n.positive("cell-px", s.shield.cellPx);
    s.shield.skewPx = n.number("skew-px", 0);
    // Rows separated by blanks, top row first, as the shield controller's setting writes them.
    std::istringstream rows(n.text("topology", ""));
    // Any run of blanks parts two rows, so "WB BW" gives two rows of two cells. A missing or blank
    // topology adds no row and leaves the checkerboard.
    for (std::string row; rows >> row;) s.shield.topology.push_back(row);
    checkShield(s.shield);
  }
  if (top.has("loop")) {
    const Node n(top.raw("loop"), "loop");
    n.allow({"from-m", "to-m"});
    s.loop.fromM = n.number("from-m", s.loop.fromM);
    s.loop.toM = n.number("to-m", s.loop.toM);
    if (!(s.loop.toM > s.loop.fromM)) throw ScenarioError("loop.to-m must be beyond loop.from-m");
  }
  if (top.has("light")) s.light = readLight(Node(top.raw("light"), "light"));
  const SceneLook look = readSceneLook(top, s);
  if (top.has("vehicles")) readVehicles(top, look, s);
  // Marks where the listed vehicles end. They have their looks already, perhaps with values of
  // their own, so the loop below must touch only the traffic: with 2 listed and 3 added it covers
  // indices 2 to 4.
  const std::size_t given = s.vehicles.size();
  if (top.has("traffic")) addTraffic(s, readTraffic(Node(top.raw("traffic"), "traffic")));
  for (std::size_t i = given; i < s.vehicles.size(); ++i) {
    s.vehicles[i].textured = look.textured;
    s.vehicles[i].underBody = look.underBody;
    if (look.variedTyres) s.vehicles[i].tyre = sceneTyreLook(s.seed, i);
  }
  if (top.has("weather")) readWeather(Node(top.raw("weather"), "weather"), s);
  checkWeather(s);
  return s;
}

// Puts the file's path before every ScenarioError from readScenario, so a message names both the
// file and the key.
Scenario loadScenarioFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScenarioError("cannot open the scenario " + path);
  Json::CharReaderBuilder builder;
  // Without this the parser would let a repeated key silently replace the earlier one.
  builder["rejectDupKeys"] = true;
  Json::Value document;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &document, &errors))
    throw ScenarioError("the scenario " + path + " is not JSON: " + errors);
  try {
    return readScenario(document);
  } catch (const ScenarioError& e) {
    throw ScenarioError(path + ": " + e.what());
  }
}

}  // namespace lane_scene
