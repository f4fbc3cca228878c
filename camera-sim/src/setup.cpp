// The JSON setup of the simulated cameras. Every key is checked: an unknown key (a typing error
// would otherwise pass unnoticed) or a value of the wrong type or range names itself in the error.
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <json/reader.h>
#include <json/value.h>

#include "camera-sim/sim-camera.h"

namespace camera_sim {

// Turns the JSON text of a setup into checked CameraConfig values. loadSetupFile() reads the file,
// parseSetup() parses it and passes one Node per camera down through the section readers, which
// copy the values found over the defaults of their structs. A Node carries the file name and key
// path, so a failed check throws an error such as "camera setup a.json: key 'cameras[0].id': given
// twice". The first error ends the read and no configs come back. Nodes refer into the parsed
// Json::Value tree, which must outlive them.
SetupError::SetupError(const std::string& file, const std::string& key, const std::string& message)
    : std::runtime_error("camera setup " + file + (key.empty() ? "" : ": key '" + key + "'") + ": " + message) {}

namespace {

// One JSON object of the setup, with the path of its keys for the errors.
class Node {
 public:
  // Refusing a non-object here lets the other methods look up members without checking the type
  // again.
  Node(const Json::Value& value, std::string path, std::string file)
      : value_(value), path_(std::move(path)), file_(std::move(file)) {
    if (!value_.isObject()) fail(path_, "must be an object");
  }
  // Every key of the object must be one of `known`.
  void allow(std::initializer_list<const char*> known) const {
    // Readers call this first, so a misspelt key is reported before a value is judged.
    const std::set<std::string> names(known.begin(), known.end());
    for (const std::string& key : value_.getMemberNames())
      if (names.count(key) == 0) fail(join(key), "unknown key");
  }
  bool has(const char* key) const { return value_.isMember(key); }
  // Call only after has(): the new Node requires an object under the key.
  Node child(const char* key) const { return Node(value_[key], join(key), file_); }
  const Json::Value& raw(const char* key) const { return value_[key]; }
  const std::string& file() const { return file_; }
  // The top level has an empty path, which gives "cameras" and not ".cameras"; further down
  // "cameras[0]" and "id" give "cameras[0].id".
  std::string join(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  // An absent key leaves `out` alone, so the struct's default stands; the other typed readers do
  // the same. Both limits are allowed values.
  void number(const char* key, double& out, double minimum, double maximum) const {
    if (!has(key)) return;
    const Json::Value& v = value_[key];
    // The finite test is needed beside the limits, because NaN compares false with both and would
    // pass them.
    if (!v.isNumeric() || !std::isfinite(v.asDouble()) || v.asDouble() < minimum || v.asDouble() > maximum)
      fail(join(key), "must be a number from " + text(minimum) + " to " + text(maximum));
    out = v.asDouble();
  }
  template <class Integer>
  void integer(const char* key, Integer& out, int64_t minimum, int64_t maximum) const {
    // The limits must fit the Integer type, since the cast below does not check. They also guard
    // signs: a minimum of 0 keeps -1 from wrapping round in an unsigned field.
    if (!has(key)) return;
    const Json::Value& v = value_[key];
    if (!v.isIntegral() || v.asInt64() < minimum || v.asInt64() > maximum)
      fail(join(key), "must be a whole number from " + std::to_string(minimum) + " to " + std::to_string(maximum));
    out = static_cast<Integer>(v.asInt64());
  }
  void flag(const char* key, bool& out) const {
    if (!has(key)) return;
    if (!value_[key].isBool()) fail(join(key), "must be true or false");
    out = value_[key].asBool();
  }
  void string(const char* key, std::string& out) const {
    if (!has(key)) return;
    if (!value_[key].isString()) fail(join(key), "must be a text");
    out = value_[key].asString();
  }
  [[noreturn]] void fail(const std::string& key, const std::string& message) const {
    throw SetupError(file_, key, message);
  }

 private:
  // Stream output keeps limits short in messages: 0.001 stays "0.001" and 1e12 becomes "1e+12",
  // where std::to_string would print six decimals.
  static std::string text(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
  }
  // A reference, not a copy: the tree must stay alive and unchanged while the Node is in use.
  const Json::Value& value_;
  std::string path_;
  std::string file_;
};

// An upper limit for values with no natural one; it keeps them finite.
constexpr double kHuge = 1e12;

// Does not call allow(), because the callers share their object with other keys and list them all
// themselves.
Trigger readTrigger(const Node& node) {
  Trigger trigger;
  if (node.has("atFrame")) {
    uint64_t frame = 0;
    node.integer("atFrame", frame, 1, INT64_MAX);
    trigger.atFrame = frame;
  }
  if (node.has("atMs")) {
    double ms = 0;
    node.number("atMs", ms, 0, kHuge);
    trigger.atMs = ms;
  }
  // Equal means both given or neither; exactly one is required.
  if (trigger.atFrame.has_value() == trigger.atMs.has_value()) node.fail(node.join("atFrame"), "give atFrame or atMs");
  return trigger;
}

// Appends one item per list element, in order. An element's path includes its index, as in
// "cameras[0].faults.drop[1]", and its Node refuses anything but an object.
template <class Item, class Read>
void readList(const Node& parent, const char* key, std::vector<Item>& out, Read&& read) {
  if (!parent.has(key)) return;
  const Json::Value& list = parent.raw(key);
  if (!list.isArray()) parent.fail(parent.join(key), "must be a list");
  for (Json::ArrayIndex i = 0; i < list.size(); ++i)
    out.push_back(read(Node(list[i], parent.join(key) + "[" + std::to_string(i) + "]", parent.file())));
}

// A grey level list: one level for a flat frame, two for the halves of a split one.
void readLevels(const Node& source, std::vector<int>& levels) {
  if (!source.has("levels")) return;
  const Json::Value& list = source.raw("levels");
  // An empty list is refused, so a "levels" key that passes gives at least one level.
  if (!list.isArray() || list.empty() || list.size() > 2)
    source.fail(source.join("levels"), "must be a list of one or two grey levels");
  for (const Json::Value& level : list) {
    if (!level.isIntegral() || level.asInt64() < 0 || level.asInt64() > 255)
      source.fail(source.join("levels"), "must be a list of one or two grey levels");
    levels.push_back(level.asInt());
  }
}

void readSource(const Node& source, SourceSpec& spec) {
  source.allow({"kind", "seed", "path", "levels", "splitColumn", "once", "holdFrame", "startFrame"});
  source.string("kind", spec.kind);
  source.string("path", spec.path);
  source.integer("seed", spec.seed, 0, UINT32_MAX);
  // Asks the live registry, so a kind that is not built in must be registered before the setup is
  // read.
  if (!knownSourceKind(spec.kind)) source.fail(source.join("kind"), "unknown frame source");
  readLevels(source, spec.levels);
  // Not compared with the frame width: the level scene clamps it when drawing, so 900 in a
  // 640-wide frame shows only the first level. With a single level it has no effect.
  source.integer("splitColumn", spec.splitColumn, 0, 16384);
  // Checked after readLevels(), so it catches a missing key.
  if (spec.kind == "levels" && spec.levels.empty())
    source.fail(source.join("levels"), "must be a list of one or two grey levels");
  source.flag("once", spec.once);
  source.integer("holdFrame", spec.holdFrame, 0, INT32_MAX);
  source.integer("startFrame", spec.startFrame, 0, INT32_MAX);
  // Only a movie ends; elsewhere the keys would be taken and do nothing.
  for (const char* key : {"once", "holdFrame", "startFrame"})
    if (source.has(key) && spec.kind != "movie") source.fail(source.join(key), "only for kind \"movie\"");
  for (const char* key : {"holdFrame", "startFrame"})
    if (source.has(key) && !spec.once) source.fail(source.join(key), "only with \"once\": true");
}

void readModel(const Node& m, BrightnessModel& model) {
  m.allow({"light", "sensitivity", "maxGainFactor", "boostGain", "minTransmission", "noiseSigma", "noiseSeed",
           "latencyFrames", "minExposureMs"});
  m.number("light", model.light, 0, kHuge);
  m.number("sensitivity", model.sensitivity, 0, kHuge);
  // A minimum of 1 means gain never darkens the image: levelTable() uses 1 + (factor - 1) * gain /
  // 100, so factor 4 at gain 50 gives 2.5.
  m.number("maxGainFactor", model.maxGainFactor, 1, 1000);
  m.number("boostGain", model.boostGain, 1, 1000);
  // The share of light passed at aperture 0. With 0.1 here, aperture 0.5 passes 0.1 + 0.9 * 0.25 =
  // 0.325; the range keeps the result within 0 to 1.
  m.number("minTransmission", model.minTransmission, 0, 1);
  // At 0 noiseTable() returns an empty table and applyModel() takes its path without noise.
  m.number("noiseSigma", model.noiseSigma, 0, 255);
  m.integer("noiseSeed", model.noiseSeed, 0, UINT32_MAX);
  m.integer("latencyFrames", model.latencyFrames, 0, 1000);
  m.number("minExposureMs", model.minExposureMs, 0, 1000);
}

void readIris(const Node& i, IrisModel& iris) {
  i.allow({"openThreshold", "closeThreshold", "irisSpeed", "aperture"});
  i.number("openThreshold", iris.openThreshold, 0, 1);
  i.number("closeThreshold", iris.closeThreshold, 0, 1);
  i.number("irisSpeed", iris.irisSpeed, 0, kHuge);
  i.number("aperture", iris.aperture, 0, 1);
  // Compares the final values, so a single given threshold is checked against the other's default.
  // Equal thresholds pass.
  if (iris.closeThreshold > iris.openThreshold) i.fail(i.join("closeThreshold"), "must not be above openThreshold");
}

void readClock(const Node& c, ClockSettings& clock) {
  c.allow({"mode", "speed", "releasesPerFrame", "releaseWaitLimitMs"});
  // Only "lock-step" writes clock.mode; with "real-time" or no key, the mode the struct came with
  // stays.
  std::string mode = "real-time";
  c.string("mode", mode);
  if (mode == "lock-step")
    clock.mode = ClockMode::LockStep;
  else if (mode != "real-time")
    c.fail(c.join("mode"), "must be \"real-time\" or \"lock-step\"");
  // The lower limit rules out zero and negative speeds.
  c.number("speed", clock.speed, 0.001, 1000);
  c.integer("releasesPerFrame", clock.releasesPerFrame, 0, 64);
  // Starts from the current count, because it is written back even when the key is absent.
  int64_t limit = clock.releaseWaitLimit.count();
  c.integer("releaseWaitLimitMs", limit, 0, 3600000);
  clock.releaseWaitLimit = std::chrono::milliseconds(limit);
}

Unplug readUnplug(const Node& n) {
  n.allow({"atFrame", "atMs", "durationMs"});
  Unplug unplug;
  unplug.at = readTrigger(n);
  // Set only when the key is given, so an explicit 0 is stored while an absent key keeps the
  // default.
  if (n.has("durationMs")) {
    double ms = 0;
    n.number("durationMs", ms, 0, kHuge);
    unplug.durationMs = ms;
  }
  return unplug;
}

Drop readDrop(const Node& n) {
  n.allow({"atFrame", "count"});
  Drop drop;
  n.integer("atFrame", drop.atFrame, 1, INT64_MAX);
  n.integer("count", drop.count, 1, INT64_MAX);
  // integer() passes over an absent key in silence, so a required key needs its own test; `count`
  // may be left out.
  if (!n.has("atFrame")) n.fail(n.join("atFrame"), "missing");
  return drop;
}

Stall readStall(const Node& n) {
  n.allow({"atFrame", "atMs", "durationMs"});
  Stall stall;
  stall.at = readTrigger(n);
  n.number("durationMs", stall.durationMs, 0, kHuge);
  return stall;
}

Refusal readRefusal(const Node& n) {
  n.allow({"call", "times", "code", "fromFrame"});
  Refusal refusal;
  n.string("call", refusal.call);
  // Tests only the prefix: a misspelt name that starts with "is_" passes.
  if (refusal.call.rfind("is_", 0) != 0) n.fail(n.join("call"), "must name an SDK call (is_...)");
  n.integer("times", refusal.times, 0, INT32_MAX);
  n.integer("code", refusal.code, INT32_MIN, INT32_MAX);
  // A refusal must answer with an error code, so the success code is not accepted.
  if (refusal.code == UEYE_OK) n.fail(n.join("code"), "must not be 0");
  if (n.has("fromFrame")) {
    uint64_t from = 0;
    // Frame 0 is allowed here, while the triggers and drops start at 1.
    n.integer("fromFrame", from, 0, INT64_MAX);
    refusal.fromFrame = from;
  }
  return refusal;
}

// These are offsets, so the ranges run to both sides of zero.
void readReadBack(const Node& r, ReadBackOffsets& readBack) {
  r.allow({"exposureMs", "gain", "boost", "duty"});
  r.number("exposureMs", readBack.exposureMs, -kHuge, kHuge);
  r.integer("gain", readBack.gain, -1000, 1000);
  r.integer("boost", readBack.boost, -1, 1);
  r.number("duty", readBack.duty, -1, 1);
}

void readFaults(const Node& f, Faults& faults) {
  f.allow({"unplug", "drop", "stall", "refuse", "readBack", "exitDelayMs", "exitAnswer", "exitHold",
           "parameterFileUnreadable"});
  readList(f, "unplug", faults.unplugs, readUnplug);
  readList(f, "drop", faults.drops, readDrop);
  readList(f, "stall", faults.stalls, readStall);
  readList(f, "refuse", faults.refusals, readRefusal);
  // Tested first because child() would fail on an absent section; readList() makes that test
  // itself.
  if (f.has("readBack")) readReadBack(f.child("readBack"), faults.readBack);
  f.number("exitDelayMs", faults.exitDelayMs, 0, 600000);
  f.integer("exitAnswer", faults.exitAnswer, INT32_MIN, INT32_MAX);
  f.flag("exitHold", faults.exitHold);
  f.flag("parameterFileUnreadable", faults.parameterFileUnreadable);
}

CameraConfig readCamera(const Node& node) {
  node.allow({"id", "serial", "width", "height", "fps", "indexInRow0", "frameLog", "source", "model", "iris", "clock",
              "faults"});
  CameraConfig config;
  // The limits match the eight id bits of a handle; a larger id could not be found again from one.
  node.integer("id", config.id, 1, 255);
  node.string("serial", config.serial);
  // Counts bytes, so a letter outside ASCII takes more than one of the 11. The default is checked
  // too if the key is absent.
  if (config.serial.empty() || config.serial.size() > 11) node.fail(node.join("serial"), "must be 1 to 11 characters");
  // The size limits also bound memory: the moving pattern holds (width + 1024) * height bytes,
  // about 285 million at 16384 by 16384.
  node.integer("width", config.width, 8, 16384);
  node.integer("height", config.height, 1, 16384);
  node.number("fps", config.fps, 1, 200);
  node.flag("indexInRow0", config.indexInRow0);
  node.string("frameLog", config.frameLog);
  if (node.has("source")) readSource(node.child("source"), config.source);
  if (node.has("model")) readModel(node.child("model"), config.model);
  if (node.has("iris")) readIris(node.child("iris"), config.iris);
  if (node.has("clock")) readClock(node.child("clock"), config.clock);
  if (node.has("faults")) readFaults(node.child("faults"), config.faults);
  return config;
}

}  // namespace

std::vector<CameraConfig> parseSetup(const std::string& jsonText, const std::string& file) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // Without this a repeated key would silently replace the earlier one, and allow() could not
  // notice.
  builder["rejectDupKeys"] = true;
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(jsonText.data(), jsonText.data() + jsonText.size(), &root, &errors))
    throw SetupError(file, "", "not JSON: " + errors);
  // Throws if the root is not an object; with an empty path the message names no key.
  const Node top(root, "", file);
  top.allow({"cameras"});
  // The has() test must come first, since operator[] on a non-const Json::Value adds a missing
  // key.
  if (!top.has("cameras") || !root["cameras"].isArray()) top.fail("cameras", "must be a list");
  std::vector<CameraConfig> configs;
  std::set<int> ids;
  const Json::Value& cameras = root["cameras"];
  for (Json::ArrayIndex i = 0; i < cameras.size(); ++i) {
    const std::string path = "cameras[" + std::to_string(i) + "]";
    configs.push_back(readCamera(Node(cameras[i], path, file)));
    // The rack's fill from the environment makes no such check of its own. Two cameras that both
    // leave out "id" share the default, so the second one fails here.
    if (!ids.insert(configs.back().id).second) throw SetupError(file, path + ".id", "given twice");
  }
  return configs;
}

std::vector<CameraConfig> loadSetupFile(const std::string& path) {
  // Binary mode hands the parser the bytes as they are, without newline conversion.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SetupError(path, "", "cannot be read");
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty text, which parseSetup() reports as not JSON.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parseSetup(text, path);
}

}  // namespace camera_sim
