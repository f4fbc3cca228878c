/*
 * Loads a file of JSON lines into frame-ordered lookups of left and right pass sensors. load tries
 * each non-empty line as a sensor record first and as a version record second; the first kind is
 * stored, the second only recognised and skipped. A line that is neither, or broken JSON before
 * the last line feed, fails the whole load. get_both_sensors then searches only the first
 * recordCount_ records, a count set as the last step of a successful load, so a failed load leaves
 * every query with empty sensors.
 */
#include "vehiclelog/pass-sensors-reader.h"

#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <json/reader.h>

#include "mxlog/mxlog.h"

namespace tro {
namespace {

constexpr const char* kLogger = "?";

// A flag as the writer writes it (a boolean); a number reads as its truth, as the JSON library
// converts it; anything else is not a sensor line.
bool readFlag(const Json::Value& side, const char* key) {
  // A missing key reads as null on a const value, so an absent flag counts as off.
  const Json::Value& flag = side[key];
  if (flag.isNull()) return false;
  if (!flag.isBool() && !flag.isNumeric()) throw std::invalid_argument(std::string("flag ") + key + " is not a boolean");
  return flag.asBool();
}

std::optional<PassDetectorSensors> readSide(const Json::Value& sensors, const char* key) {
  const Json::Value& side = sensors[key];
  if (side.isNull()) return std::nullopt;
  if (!side.isObject()) throw std::invalid_argument(std::string(key) + " is neither an object nor null");
  // The loop flag decides whether a side exists: {"cor":true} gives an absent side, {"loop":false}
  // a present one with its flags off.
  if (side["loop"].isNull()) return std::nullopt;
  return PassDetectorSensors{readFlag(side, "loop"), readFlag(side, "shield"), readFlag(side, "cor"),
                             readFlag(side, "link"), readFlag(side, "pass")};
}

struct LoadFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

bool PassSensorsReader::parse_pass_sensors(Record& record, const Json::Value& value) {
  // Returning false lets load try the line as a version record; throwing rejects the line at once.
  // "sensors" must be a member but may be null, which stores a record with both sides absent.
  if (!value.isObject() || !value.isMember("frame") || !value.isMember("sensors") || value["frame"].isNull())
    return false;
  const Json::Value& frame = value["frame"];
  const Json::Value& sensors = value["sensors"];
  if (!frame.isInt()) throw std::invalid_argument("frame is not an int");
  BiPassDetectorSensors both;
  if (!sensors.isNull()) {
    if (!sensors.isObject()) throw std::invalid_argument("sensors is neither an object nor null");
    both.left = readSide(sensors, "left");
    both.right = readSide(sensors, "right");
  }
  // Assigned only after both sides have parsed, so a throw leaves the caller's record untouched.
  record.first = frame.asInt();
  record.second = both;
  return true;
}

// One of the three keys is enough, but each one present must have its type. The values are not
// kept.
bool PassSensorsReader::parse_revision_info(const Json::Value& value) const {
  if (!value.isObject()) return false;
  bool found = false;
  const Json::Value& revision = value["revision"];
  if (!revision.isNull()) {
    if (!revision.isInt()) throw std::invalid_argument("revision is not an int");
    found = true;
  }
  for (const char* key : {"branch", "version"}) {
    const Json::Value& text = value[key];
    if (text.isNull()) continue;
    if (!text.isString()) throw std::invalid_argument(std::string(key) + " is not a text");
    found = true;
  }
  return found;
}

int PassSensorsReader::load(const std::string& path) {
  records_.clear();
  recordCount_ = 0;
  cursor_.reset();
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw LoadFailure("file not exists");
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    // Without this, a line with text after its first value would be accepted.
    builder["failIfExtra"] = true;
    // Sensor lines nest two levels; a deep value is refused before it can exhaust the stack.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      // getline sets eof only when it ran out of input before finding a line feed.
      const bool torn = in.eof();  // the last line, without its line feed
      Json::Value value;
      std::string errors;
      if (!reader->parse(line.data(), line.data() + line.size(), &value, &errors)) {
        if (torn) {
          MXLOG(mxlog::WARNING, kLogger, "%s: passing over a last line without line feed that does not parse",
                path.c_str());
          break;
        }
        throw LoadFailure("invalid json value " + line);
      }
      Record record;
      try {
        if (parse_pass_sensors(record, value)) {
          records_.push_back(record);
          continue;
        }
        if (parse_revision_info(value)) continue;
      } catch (const std::invalid_argument&) {
      }
      throw LoadFailure("can't parse srtring " + line);
    }
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "can't load sensors from %s: %s", path.c_str(), e.what());
    return kLoadFailed;
  }
  recordCount_ = records_.size();
  return 0;
}

void PassSensorsReader::publish_my_sensors(const PassDetectorSensors&) {}

BiPassDetectorSensors PassSensorsReader::get_both_sensors(int frameNo) {
  // A negative index means no record applies. With records at 40 and 60, frame 59 gets the one at
  // 40 and frame 39 gets empty sensors.
  const long at = cursor_.find(records_, recordCount_, frameNo, [](const Record& r) { return r.first; });
  return at < 0 ? BiPassDetectorSensors{} : records_[static_cast<std::size_t>(at)].second;
}

}  // namespace tro
