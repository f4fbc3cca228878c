// The light presets, their blend within a ramp, the schedule's changes in a camera's frames, and
// the seeded tyre looks.
//
// The presets were set against what testers found on harder movies: a tyre is lost when its top
// edge (against a dark chassis) and its bottom edge (against a road in shade) both have little
// contrast. Overcast light is flat and dimmer, with only a faint contact shadow; haze lowers the
// contrast under a bright veil and softens the sun's shadow; the sunny preset puts the sun behind
// the vehicle, its shadow on the road band under the tyres and its side in shade; a low sun casts
// long shadows along the lane; dusk is dark and noisy (the camera's gain) with headlight glare.
#include <algorithm>
#include <cmath>
#include <string>

#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "lane-scene/src/scene-internal.h"

namespace lane_scene {

namespace {

LightPreset preset(const char* name, double level, double contrast, double veil, double noiseGain) {
  LightPreset p;
  p.name = name;
  p.level = level;
  p.contrast = contrast;
  p.veil = veil;
  p.noiseGain = noiseGain;
  return p;
}

LightPreset withSun(LightPreset p, double elevationDeg, double azimuthDeg, double shadowFactor, double softPx, double sideShade) {
  p.sun = {true, elevationDeg, azimuthDeg};
  p.shadowFactor = shadowFactor;
  p.shadowSoftPx = softPx;
  p.sideShade = sideShade;
  return p;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

}  // namespace

const std::vector<std::string>& lightPresetNames() {
  static const std::vector<std::string> names = {"overcast", "hazy", "sunny", "low-sun", "dusk"};
  return names;
}

LightPreset lightPreset(const std::string& name) {
  if (name == "overcast") {
    LightPreset p = preset("overcast", 0.85, 0.85, 140, 1.3);
    p.contactShadow = 0.6;
    return p;
  }
  // Under a clear sky the shade keeps about a tenth of the light (the sky's alone); haze scatters
  // the sun, so its shadow keeps more and has no edge to speak of.
  if (name == "hazy") return withSun(preset("hazy", 1.0, 0.72, 185, 1.0), 40, 150, 0.35, 5.0, 0.7);
  if (name == "sunny") return withSun(preset("sunny", 1.12, 1.2, 120, 0.9), 55, 160, 0.1, 0.7, 0.45);
  if (name == "low-sun") return withSun(preset("low-sun", 1.0, 1.25, 110, 1.1), 14, 125, 0.12, 1.0, 0.45);
  if (name == "dusk") {
    LightPreset p = preset("dusk", 0.42, 0.9, 70, 2.6);
    p.contactShadow = 0.85;
    p.glare = true;
    return p;
  }
  throw ScenarioError("unknown light preset \"" + name + "\"");
}

LightPreset blendLight(const LightPreset& a, const LightPreset& b, double t) {
  LightPreset out = t < 0.5 ? a : b;
  out.level = lerp(a.level, b.level, t);
  out.contrast = lerp(a.contrast, b.contrast, t);
  out.veil = lerp(a.veil, b.veil, t);
  out.noiseGain = lerp(a.noiseGain, b.noiseGain, t);
  out.contactShadow = lerp(a.contactShadow, b.contactShadow, t);
  // A sunless side casts nothing: its shadow keeps all the light.
  out.sun.on = a.sun.on || b.sun.on;
  const LightPreset& sunny = b.sun.on ? b : a;
  out.sun.elevationDeg = a.sun.on && b.sun.on ? lerp(a.sun.elevationDeg, b.sun.elevationDeg, t) : sunny.sun.elevationDeg;
  out.sun.azimuthDeg = a.sun.on && b.sun.on ? lerp(a.sun.azimuthDeg, b.sun.azimuthDeg, t) : sunny.sun.azimuthDeg;
  out.shadowFactor = lerp(a.sun.on ? a.shadowFactor : 1.0, b.sun.on ? b.shadowFactor : 1.0, t);
  out.sideShade = lerp(a.sun.on ? a.sideShade : 1.0, b.sun.on ? b.sideShade : 1.0, t);
  out.shadowSoftPx = a.sun.on && b.sun.on ? lerp(a.shadowSoftPx, b.shadowSoftPx, t) : sunny.shadowSoftPx;
  out.glare = t < 0.5 ? a.glare : b.glare;
  return out;
}

void LaneWorld::resolveWeather() {
  const Weather& w = scenario_.weather;
  if (!w.on()) return;
  ramps_.assign(w.schedule.size(), WeatherRamp{});
  for (std::size_t j = 1; j < w.schedule.size(); ++j) {
    const std::size_t from = static_cast<std::size_t>(w.schedule[j].fromVehicle);
    int lastBefore = -1, firstAfter = scenario_.frames;
    for (std::size_t i = 0; i < summaries_.size(); ++i) {
      const FrameSpan& seen = summaries_[i].visible;
      if (seen.first < 0) continue;
      if (i < from) lastBefore = std::max(lastBefore, seen.last);
      else firstAfter = std::min(firstAfter, seen.first);
    }
    if (lastBefore >= firstAfter)
      throw ScenarioError("weather.schedule[" + std::to_string(j) + "].from-vehicle: vehicle " + std::to_string(from) +
                          " or one behind it is in view on frame " + std::to_string(firstAfter) +
                          " before the vehicles ahead have left (frame " + std::to_string(lastBefore) + ")");
    const int start = std::max({lastBefore + 1, firstAfter - w.rampFrames, ramps_[j - 1].toFrame});
    ramps_[j] = {start, std::max(start, firstAfter)};
  }
}

int LaneWorld::weatherSegmentOf(std::size_t index) const {
  int segment = 0;
  const auto& schedule = scenario_.weather.schedule;
  for (std::size_t j = 0; j < schedule.size(); ++j)
    if (static_cast<std::size_t>(schedule[j].fromVehicle) <= index) segment = static_cast<int>(j);
  return segment;
}

WeatherAt LaneWorld::weatherAt(int k) const {
  const auto& schedule = scenario_.weather.schedule;
  std::size_t j = 0;
  while (j + 1 < schedule.size() && k >= ramps_[j + 1].fromFrame) ++j;
  WeatherAt at;
  at.segment = static_cast<int>(j);
  const WeatherSegment& now = schedule[j];
  if (j == 0 || k >= ramps_[j].toFrame) {
    at.light = now.light;
    at.wetness = now.wet.on ? 1.0 : 0.0;
    at.wet = now.wet;
    return at;
  }
  const WeatherSegment& before = schedule[j - 1];
  const double t = (k - ramps_[j].fromFrame + 1) / static_cast<double>(ramps_[j].toFrame - ramps_[j].fromFrame + 1);
  at.light = blendLight(before.light, now.light, t);
  at.wetness = (before.wet.on ? 1.0 - t : 0.0) + (now.wet.on ? t : 0.0);
  at.wet = now.wet.on ? now.wet : before.wet;
  return at;
}

const char* rimKindName(RimKind kind) {
  switch (kind) {
    case RimKind::Steel:
      return "steel";
    case RimKind::Alloy:
      return "alloy";
    case RimKind::Dirty:
      return "dirty";
    case RimKind::HubCap:
      return "hub-cap";
  }
  return "steel";
}

TyreLook variedTyreLook(std::uint64_t seed) {
  SeededRandom r(seed);
  // Every draw is taken whatever the branches use, so one choice never shifts the others.
  const bool worn = r.uniform() < 0.4;
  const double newShade = r.uniform(8, 34), wornShade = r.uniform(38, 100);
  const double newWear = r.uniform(0, 0.2), wornWear = r.uniform(0.4, 1.0);
  const double kind = r.uniform();
  const double steel = r.uniform(110, 225), alloy = r.uniform(165, 235), dirt = r.uniform(6, 30), cap = r.uniform(175, 240);
  const double size = r.uniform(0.48, 0.66), capSize = r.uniform(0.6, 0.74);
  const double hubShade = r.uniform(30, 190), hubSize = r.uniform(0.12, 0.26);
  TyreLook t;
  t.on = true;
  t.tyreShade = worn ? wornShade : newShade;
  t.wear = worn ? wornWear : newWear;
  t.rim = kind < 0.35 ? RimKind::Steel : kind < 0.6 ? RimKind::Alloy : kind < 0.85 ? RimKind::Dirty : RimKind::HubCap;
  switch (t.rim) {
    case RimKind::Steel:
      t.rimShade = steel;
      break;
    case RimKind::Alloy:
      t.rimShade = alloy;
      break;
    case RimKind::Dirty:
      t.rimShade = t.tyreShade + dirt;
      break;
    case RimKind::HubCap:
      t.rimShade = cap;
      break;
  }
  t.rimSize = t.rim == RimKind::HubCap ? capSize : size;
  t.hubShade = hubShade;
  t.hubSize = hubSize;
  return t;
}

}  // namespace lane_scene
