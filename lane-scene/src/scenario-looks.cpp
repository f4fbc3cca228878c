// Reading the looks, the effects and the weather of a scenario file, as strictly as the rest:
// unknown keys, wrong types and values out of range are refused naming the key.
#include <algorithm>

#include "lane-scene/seeded-random.h"
#include "lane-scene/src/scenario-node.h"
#include "lane-scene/src/scene-internal.h"

namespace lane_scene {

namespace {

// Turns JSON nodes into tyre, under-body, wheel, effect and weather structs, throwing
// ScenarioError at the first value it refuses. readSceneLook fills the scene-wide parts of the
// Scenario and returns a SceneLook, which readVehicleLook then takes as the default for each
// vehicle it reads. Varied tyres are drawn from the scenario's seed and the vehicle's index, so
// the seed must be set before vehicles are read. readWeather only collects the schedule;
// checkWeather compares it with the vehicle list and so must run once that list is complete.
constexpr std::uint64_t kTyreStream = 23;

// An object replaces the scene's under-body instead of merging with it: over a scene with true, a
// vehicle's {"tanks": true} keeps the tanks alone. The values fill the struct by position, so
// their order must follow its fields.
UnderBodyLook readUnderBody(const Node& parent, const char* key) {
  const Json::Value& raw = parent.raw(key);
  if (raw.isBool()) return raw.asBool() ? UnderBodyLook{true, true, true, true, true} : UnderBodyLook{};
  if (!raw.isObject()) throw ScenarioError(parent.at(key) + " must be true, false or an object");
  const Node n(raw, parent.at(key));
  n.allow({"rails", "skirts", "mudguards", "tanks", "underrun-bars"});
  return {n.boolean("rails", false), n.boolean("skirts", false), n.boolean("mudguards", false), n.boolean("tanks", false),
          n.boolean("underrun-bars", false)};
}

// A missing key goes through the same loop, with the fallback turned into its name and back. A new
// RimKind must therefore join this list, or even a fallback of that kind would be refused.
RimKind readRim(const Node& n, RimKind fallback) {
  const std::string name = n.text("rim", rimKindName(fallback));
  for (const RimKind kind : {RimKind::Steel, RimKind::Alloy, RimKind::Dirty, RimKind::HubCap})
    if (name == rimKindName(kind)) return kind;
  throw ScenarioError(n.at("rim") + " must be \"steel\", \"alloy\", \"dirty\" or \"hub-cap\"");
}

// The base supplies whatever the object leaves out, and it is the whole answer for "varied", so
// the caller must pass a varied look in that case. "plain" drops the base. Anything that is
// neither string nor object is refused by Node's constructor.
TyreLook readTyre(const Node& vehicle, TyreLook base) {
  const Json::Value& raw = vehicle.raw("tyre");
  if (raw.isString()) {
    if (raw.asString() == "plain") return TyreLook{};
    if (raw.asString() == "varied") return base;
    throw ScenarioError(vehicle.at("tyre") + " must be \"plain\", \"varied\" or an object");
  }
  const Node n(raw, vehicle.at("tyre"));
  n.allow({"shade", "wear", "rim", "rim-shade", "rim-size", "hub-shade", "hub-size"});
  TyreLook t = base;
  // An object switches the tyre look on even when the base is the plain one.
  t.on = true;
  t.tyreShade = n.between("shade", t.tyreShade, 0, 255);
  t.wear = n.between("wear", t.wear, 0, 1);
  t.rim = readRim(n, t.rim);
  t.rimShade = n.between("rim-shade", t.rimShade, 0, 255);
  t.rimSize = n.between("rim-size", t.rimSize, 0.35, 0.8);
  t.hubShade = n.between("hub-shade", t.hubShade, 0, 255);
  t.hubSize = n.between("hub-size", t.hubSize, 0.08, 0.4);
  // Compared only after both reads, since either size may come from the base: a rim-size of 0.35
  // over a base hub of 0.4 is refused although the file never gave a hub-size.
  if (t.hubSize >= t.rimSize) throw ScenarioError(n.at("hub-size") + " must be below rim-size");
  return t;
}

WheelLook readWheelLook(const Node& n, WheelLook look) {
  const std::string wheels = n.text("wheels", look.detailed ? "detailed" : "plain");
  if (wheels != "plain" && wheels != "detailed") throw ScenarioError(n.at("wheels") + " must be \"plain\" or \"detailed\"");
  look.detailed = wheels == "detailed";
  look.roundLogo = n.boolean("round-logo", look.roundLogo);
  // Keys left out of a given wall-disc become 0; they do not keep the values of the look passed
  // in.
  if (n.has("wall-disc")) {
    const Node d(n.raw("wall-disc"), n.at("wall-disc"));
    d.allow({"x-px", "y-px", "diameter-px"});
    look.wallDiscXPx = d.number("x-px", 0);
    look.wallDiscYPx = d.number("y-px", 0);
    look.wallDiscDiameterPx = d.between("diameter-px", 0, 0, 4096);
  }
  return look;
}

// An effect without its key keeps what the scenario already holds. For the shadow and the glare an
// empty object is enough to switch them on with their present values.
void readEffects(const Node& n, SceneEffects& e) {
  n.allow({"moving-shadow", "glare", "rain", "camera-shift"});
  if (n.has("moving-shadow")) {
    const Node m(n.raw("moving-shadow"), n.at("moving-shadow"));
    m.allow({"from-x-px", "speed-px-per-frame", "width-px", "top-px", "bottom-px", "factor"});
    MovingShadow& s = e.shadow;
    s.on = true;
    s.fromXPx = m.number("from-x-px", s.fromXPx);
    s.speedPxPerFrame = m.number("speed-px-per-frame", s.speedPxPerFrame);
    s.widthPx = m.positive("width-px", s.widthPx);
    s.topPx = m.number("top-px", s.topPx);
    s.bottomPx = m.number("bottom-px", s.bottomPx);
    // Image rows count downwards, so the bottom edge needs the larger number. A file giving only
    // one edge is checked against the other's default.
    if (!(s.bottomPx > s.topPx)) throw ScenarioError(m.at("bottom-px") + " must be below top-px");
    s.factor = m.between("factor", s.factor, 0, 1);
  }
  if (n.has("glare")) {
    const Node g(n.raw("glare"), n.at("glare"));
    g.allow({"radius-px", "height-m"});
    e.glare.on = true;
    e.glare.radiusPx = g.positive("radius-px", e.glare.radiusPx);
    e.glare.heightM = g.between("height-m", e.glare.heightM, 0, 10);
  }
  if (n.has("rain")) {
    const Node r(n.raw("rain"), n.at("rain"));
    r.allow({"streaks", "extra-noise"});
    e.rain.streaks = r.integer("streaks", 0, 0, 100000);
    e.rain.extraNoise = r.between("extra-noise", 0, 0, 64);
  }
  if (n.has("camera-shift")) {
    const Node c(n.raw("camera-shift"), n.at("camera-shift"));
    c.allow({"at-frame", "dx-px", "dy-px"});
    e.shift.atFrame = c.integer("at-frame", 0, 0, 1 << 30);
    e.shift.dxPx = c.integer("dx-px", 0, -4096, 4096);
    e.shift.dyPx = c.integer("dy-px", 0, -4096, 4096);
  }
}

// An object means wet even when empty, and then keeps the default factors, just as true does.
WetRoad readWet(const Node& n) {
  const Json::Value& raw = n.raw("wet");
  WetRoad wet;
  if (raw.isBool()) {
    wet.on = raw.asBool();
    return wet;
  }
  if (!raw.isObject()) throw ScenarioError(n.at("wet") + " must be true, false or an object");
  const Node w(raw, n.at("wet"));
  w.allow({"road-factor", "reflection"});
  wet.on = true;
  wet.roadFactor = w.between("road-factor", wet.roadFactor, 0, 1);
  wet.reflection = w.between("reflection", wet.reflection, 0, 1);
  return wet;
}

// A preset by name with the entry's own values over it.
WeatherSegment readSegment(const Node& n, bool scheduled) {
  // The unscheduled form shares its object with "ramp-frames", which this list would refuse, so
  // readWeather checks those keys itself.
  if (scheduled) n.allow({"preset", "from-vehicle", "level", "contrast", "veil", "sun", "shadow", "side-shade", "contact-shadow",
                          "noise-gain", "glare", "wet"});
  if (!n.has("preset")) throw ScenarioError(n.at("preset") + " must name a light preset");
  WeatherSegment segment;
  try {
    segment.light = lightPreset(n.text("preset", ""));
  } catch (const ScenarioError& e) {
    throw ScenarioError(n.at("preset") + ": " + e.what());
  }
  segment.fromVehicle = scheduled ? n.integer("from-vehicle", 0, 0, 1 << 24) : 0;
  LightPreset& p = segment.light;
  // The preset's own value is the fallback and passes the same range check as one from the file.
  p.level = n.between("level", p.level, 0.01, 4);
  p.contrast = n.between("contrast", p.contrast, 0.01, 4);
  p.veil = n.between("veil", p.veil, 0, 255);
  // Only false is taken as a boolean here; true reaches Node and is refused as not being an
  // object. Angles left out come from the preset, even if its sun was off.
  if (n.has("sun")) {
    const Json::Value& raw = n.raw("sun");
    if (raw.isBool() && !raw.asBool()) {
      p.sun.on = false;
    } else {
      const Node sun(raw, n.at("sun"));
      sun.allow({"elevation-deg", "azimuth-deg"});
      p.sun.on = true;
      p.sun.elevationDeg = sun.between("elevation-deg", p.sun.elevationDeg, 1, 90);
      p.sun.azimuthDeg = sun.between("azimuth-deg", p.sun.azimuthDeg, -360, 360);
    }
  }
  if (n.has("shadow")) {
    const Node shadow(n.raw("shadow"), n.at("shadow"));
    shadow.allow({"factor", "soft-px"});
    p.shadowFactor = shadow.between("factor", p.shadowFactor, 0, 1);
    p.shadowSoftPx = shadow.between("soft-px", p.shadowSoftPx, 0, 50);
  }
  p.sideShade = n.between("side-shade", p.sideShade, 0, 1);
  p.contactShadow = n.between("contact-shadow", p.contactShadow, 0, 1);
  p.noiseGain = n.between("noise-gain", p.noiseGain, 0, 16);
  p.glare = n.boolean("glare", p.glare);
  if (n.has("wet")) segment.wet = readWet(n);
  return segment;
}

}  // namespace

// Used for vehicles from the file and for traffic alike, with the index counting through the whole
// vehicle list, so a vehicle's tyres follow from the seed and its place in that list. The XOR
// keeps the mixed value apart from one made with the bare seed.
TyreLook sceneTyreLook(std::uint64_t seed, std::size_t index) { return variedTyreLook(SeededRandom::mix(seed ^ kTyreStream, index)); }

SceneLook readSceneLook(const Node& top, Scenario& s) {
  SceneLook look;
  if (top.has("look")) {
    const Node n(top.raw("look"), "look");
    n.allow({"wheels", "round-logo", "wall-disc", "textured", "under-body", "tyres"});
    s.wheelLook = readWheelLook(n, s.wheelLook);
    look.textured = n.boolean("textured", false);
    if (n.has("under-body")) look.underBody = readUnderBody(n, "under-body");
    const std::string tyres = n.text("tyres", "plain");
    if (tyres != "plain" && tyres != "varied") throw ScenarioError(n.at("tyres") + " must be \"plain\" or \"varied\"");
    look.variedTyres = tyres == "varied";
  }
  if (top.has("effects")) readEffects(Node(top.raw("effects"), "effects"), s.effects);
  return look;
}

// A vehicle's "tyre" of "varied" draws a varied look even in a plain scene, while an object starts
// from whatever the scene gives this vehicle.
void readVehicleLook(const Node& n, const SceneLook& look, const Scenario& s, std::size_t index, VehicleDescription& v) {
  v.textured = n.boolean("textured", look.textured);
  v.underBody = n.has("under-body") ? readUnderBody(n, "under-body") : look.underBody;
  const TyreLook scene = look.variedTyres ? sceneTyreLook(s.seed, index) : TyreLook{};
  if (!n.has("tyre")) {
    v.tyre = scene;
    return;
  }
  // A vehicle's own values go over its varied look, or over the plain one's shades.
  v.tyre = readTyre(n, n.raw("tyre").isString() ? sceneTyreLook(s.seed, index) : scene);
}

// Without "schedule" the weather object is itself the single entry. With it, a preset or level
// beside the schedule is refused, as those belong inside the entries.
void readWeather(const Node& n, Scenario& s) {
  Weather& w = s.weather;
  if (n.has("schedule")) {
    n.allow({"schedule", "ramp-frames"});
    const Json::Value& schedule = array(n, "schedule");
    if (schedule.empty()) throw ScenarioError(n.at("schedule") + " must hold at least one entry");
    for (Json::ArrayIndex i = 0; i < schedule.size(); ++i)
      w.schedule.push_back(readSegment(Node(schedule[i], indexed(n.at("schedule"), i)), true));
  } else {
    n.allow({"preset", "level", "contrast", "veil", "sun", "shadow", "side-shade", "contact-shadow", "noise-gain", "glare", "wet",
             "ramp-frames"});
    w.schedule.push_back(readSegment(n, false));
  }
  w.rampFrames = n.integer("ramp-frames", w.rampFrames, 0, 10000);
}

// An empty schedule passes. Strictly rising starts keep two entries from claiming the same
// vehicle.
void checkWeather(const Scenario& s) {
  const auto& schedule = s.weather.schedule;
  for (std::size_t j = 0; j < schedule.size(); ++j) {
    const std::string key = "weather.schedule[" + std::to_string(j) + "].from-vehicle";
    const int from = schedule[j].fromVehicle;
    if (j == 0 && from != 0) throw ScenarioError(key + " must be 0: the first entry holds from the first vehicle");
    if (j > 0 && from <= schedule[j - 1].fromVehicle) throw ScenarioError(key + " must be above the entry before");
    // With 3 vehicles a later entry may start at 1 or 2, but not at 3. The first entry is exempt,
    // so a scene without vehicles can still have weather.
    if (j > 0 && from >= static_cast<int>(s.vehicles.size()))
      throw ScenarioError(key + " must name one of the " + std::to_string(s.vehicles.size()) + " vehicles");
  }
}

}  // namespace lane_scene
