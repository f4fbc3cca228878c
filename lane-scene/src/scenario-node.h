// Reading scenario JSON: one object under a dotted path, whose refusals name the key, shared by
// the readers of the scene, the vehicles and the looks.
#pragma once

#include <cmath>
#include <initializer_list>
#include <string>

#include <json/value.h>

#include "lane-scene/scenario.h"

namespace lane_scene {

// One JSON object under a dotted path, for messages that name the key.
class Node {
 public:
  Node(const Json::Value& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value_.isObject()) throw ScenarioError(where() + " must be an object");
  }

  void allow(std::initializer_list<const char*> keys) const {
    for (const std::string& name : value_.getMemberNames()) {
      bool known = false;
      for (const char* key : keys) known = known || name == key;
      if (!known) throw ScenarioError("unknown key " + at(name));
    }
  }
  bool has(const char* key) const { return value_.isMember(key); }
  const Json::Value& raw(const char* key) const { return value_[key]; }
  std::string at(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  double number(const char* key, double fallback) const {
    if (!has(key)) return fallback;
    const Json::Value& v = value_[key];
    if (!v.isNumeric() || !std::isfinite(v.asDouble())) throw ScenarioError(at(key) + " must be a number");
    return v.asDouble();
  }
  // A number from lo to hi, both included.
  double between(const char* key, double fallback, double lo, double hi) const {
    const double v = number(key, fallback);
    if (v < lo || v > hi) throw ScenarioError(at(key) + " must be from " + shortNumber(lo) + " to " + shortNumber(hi));
    return v;
  }
  double positive(const char* key, double fallback) const {
    const double v = number(key, fallback);
    if (!(v > 0)) throw ScenarioError(at(key) + " must be above 0");
    return v;
  }
  int integer(const char* key, int fallback, int lo, int hi) const {
    if (!has(key)) return fallback;
    const Json::Value& v = value_[key];
    if (!v.isInt() || v.asInt() < lo || v.asInt() > hi)
      throw ScenarioError(at(key) + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    return v.asInt();
  }
  bool boolean(const char* key, bool fallback) const {
    if (!has(key)) return fallback;
    if (!value_[key].isBool()) throw ScenarioError(at(key) + " must be true or false");
    return value_[key].asBool();
  }
  std::string text(const char* key, const std::string& fallback) const {
    if (!has(key)) return fallback;
    if (!value_[key].isString()) throw ScenarioError(at(key) + " must be a string");
    return value_[key].asString();
  }
  // [lo, hi]
  void range(const char* key, double& lo, double& hi) const {
    if (!has(key)) return;
    const Json::Value& v = value_[key];
    if (!v.isArray() || v.size() != 2 || !v[0].isNumeric() || !v[1].isNumeric() || v[0].asDouble() > v[1].asDouble())
      throw ScenarioError(at(key) + " must be [low, high]");
    lo = v[0].asDouble();
    hi = v[1].asDouble();
  }

 private:
  static std::string shortNumber(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }
  std::string where() const { return path_.empty() ? "the scenario" : path_; }

  const Json::Value& value_;
  std::string path_;
};

inline std::string indexed(const std::string& path, Json::ArrayIndex i) { return path + "[" + std::to_string(i) + "]"; }

inline const Json::Value& array(const Node& node, const char* key) {
  const Json::Value& v = node.raw(key);
  if (!v.isArray()) throw ScenarioError(node.at(key) + " must be an array");
  return v;
}

// Reads the scene's "look", "effects" and "weather" into the scenario and gives each vehicle
// (those read so far and the traffic after them) its look; `readVehicleLook` reads a vehicle's
// own "textured", "under-body" and "tyre" over the scene's look. Both refuse like the rest.
struct SceneLook {
  bool textured = false;
  UnderBodyLook underBody;
  bool variedTyres = false;
};
SceneLook readSceneLook(const Node& top, Scenario& s);
void readVehicleLook(const Node& vehicle, const SceneLook& look, const Scenario& s, std::size_t index, VehicleDescription& v);
void readWeather(const Node& n, Scenario& s);
// ScenarioError unless the schedule starts at vehicle 0 and its vehicles rise and exist.
void checkWeather(const Scenario& s);

}  // namespace lane_scene
