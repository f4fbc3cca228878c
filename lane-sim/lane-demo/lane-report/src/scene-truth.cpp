#include "lane-report/scene-truth.h"

#include "classifier/vehicle-classifier.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>

namespace lane_demo {

namespace {

int frameOr(const Json::Value& value, int otherwise) { return value.isInt() ? value.asInt() : otherwise; }

std::string lightOf(const Json::Value& v, const std::filesystem::path& path) {
  const Json::Value& light = v["light"];
  if (light.isNull()) return kConstantLight;
  if (!light.isString() || light.asString().empty())
    throw InputError("the truth " + path.string() + ": vehicle " + v["id"].asString() + " has a \"light\" that is no name");
  return light.asString();
}

int liftedAxlesOf(const Json::Value& v, const std::filesystem::path& path) {
  const Json::Value& lifted = v["lifted-axles"];
  if (lifted.isNull()) return 0;
  if (lifted.isArray()) return static_cast<int>(lifted.size());
  if (lifted.isInt() && lifted.asInt() >= 0) return lifted.asInt();
  throw InputError("the truth " + path.string() + ": vehicle " + v["id"].asString() +
                   " has \"lifted-axles\" that are neither a list nor a count");
}

double firstAxleHeightOf(const Json::Value& v, const TruthVehicle& t) {
  if (v.isMember("first-axle-height-m")) return v["first-axle-height-m"].asDouble();
  // The outline top over the first axle, from the kind's preset shape.
  try {
    const lane_scene::VehicleShape shape = lane_scene::vehicleShape(t.kind, v["length-m"].asDouble(), t.heightM);
    if (t.axles > 0) return lane_scene::outlineTopAt(shape, v["axles"][0]["from-front-m"].asDouble());
  } catch (const std::exception&) {
  }
  return t.heightM;
}

void readFrames(const Json::Value& v, int frames, TruthVehicle& t) {
  if (v.isMember("exit-frame")) {
    t.enterFrame = frameOr(v["enter-frame"], -1);
    t.exitFrame = frameOr(v["exit-frame"], -1);
    // The core ends a pass when the vehicle leaves the shield, which is often well before its
    // rear leaves the view: the pass is reckoned from whichever comes first, or it would arrive
    // before its own exit and match nothing.
    if (t.exitFrame >= 0 && v["shield-frames"].isArray())
      t.exitFrame = std::min(t.exitFrame, v["shield-frames"][1].asInt() + 1);
  } else if (v["shield-frames"].isArray() && v["visible-frames"].isArray()) {
    // A truth without the scene's own frames: the core watches the shield, so a vehicle is in its
    // view while it hides shield cells; it counts when it came into the movie after its start.
    const int first = v["shield-frames"][0].asInt(), last = v["shield-frames"][1].asInt();
    t.enterFrame = v["visible-frames"][0].asInt() > 0 ? first : -1;
    t.exitFrame = last + 1 < frames ? last + 1 : -1;
  }
  if (v["loop-frames"].isArray()) {
    t.loopFirst = v["loop-frames"][0].asInt();
    t.loopLast = v["loop-frames"][1].asInt();
  }
}

}  // namespace

Json::Value readJsonDocument(const std::filesystem::path& path, const std::string& what) {
  std::ifstream in(path);
  Json::Value doc;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &doc, &errors) || !doc.isObject())
    throw InputError("cannot read the " + what + " " + path.string() + (errors.empty() ? "" : ": " + errors));
  return doc;
}

std::vector<TruthVehicle> readTruth(const std::filesystem::path& path, const std::string& classTable) {
  const Json::Value doc = readJsonDocument(path, "truth");
  // The table traces every answer; the report says what matters.
  mxlog::setLogPriority(mxlog::WARNING);
  tro::VehicleClassifier table;
  if (table.loadFromFile(classTable) != 0) throw InputError("cannot read the class table " + classTable);
  const int frames = doc["frames"].asInt();
  std::vector<TruthVehicle> out;
  for (const Json::Value& v : doc["vehicles"]) {
    TruthVehicle t;
    t.id = v["id"].asInt();
    t.kind = v["kind"].asString();
    t.light = lightOf(v, path);
    t.axles = static_cast<int>(v["axles"].size());
    t.liftedAxles = liftedAxlesOf(v, path);
    t.heightM = v["height-m"].asDouble();
    t.firstAxleHeightM = firstAxleHeightOf(v, t);
    readFrames(v, frames, t);
    int vehicleClass = -1, marginal = -1;
    bool faMarginal = false, topMarginal = false;
    if (table.classify(vehicleClass, marginal, faMarginal, topMarginal, t.axles, t.heightM, t.firstAxleHeightM, 0, 0,
                       0, 0, 0, 0, 0) == 0)
      t.vehicleClass = vehicleClass;
    out.push_back(t);
  }
  return out;
}

std::vector<const TruthVehicle*> vehiclesInExitOrder(const std::vector<TruthVehicle>& truth) {
  std::vector<const TruthVehicle*> leaving;
  for (const TruthVehicle& v : truth)
    if (v.enterFrame >= 0 && v.exitFrame >= 0) leaving.push_back(&v);
  std::stable_sort(leaving.begin(), leaving.end(),
                   [](const TruthVehicle* a, const TruthVehicle* b) { return a->exitFrame < b->exitFrame; });
  return leaving;
}

}  // namespace lane_demo
