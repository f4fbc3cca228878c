/*
 * Turns control texts into checked values, and one pass into the three vehicle texts sent for it.
 * parseFields splits a text into name and value pairs; parsePass and parseTraffic then match each
 * name, check its value and stop at the first field they refuse. passReports goes the other way,
 * from a PassSpec through the vehicle serializer to variable names and texts. Nothing is kept
 * between calls, so results depend on the arguments alone, except for the local time read for the
 * result text.
 */
#include "core-sim/sim-control.h"

#include <strings.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rerazud-services/vehicle.h"
#include "variable-protocol/vehicle-text.h"

namespace core_sim {

// Splits an item at its first "=", so a value may hold more of them: "a=b=c" gives "a" and "b=c".
// A trailing "&" leaves an empty last item, which refuses the text. After a refusal `fields` still
// holds the items before the bad one.
bool parseFields(const std::string& text, Fields& fields) {
  fields.clear();
  if (text.empty()) return false;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find('&', begin);
    const std::string item = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    fields.emplace_back(item.substr(0, equals), item.substr(equals + 1));
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// Leaves `value` as it was when the text is neither word.
bool parseWord(const std::string& text, bool& value) {
  if (::strcasecmp(text.c_str(), "true") == 0) {
    value = true;
    return true;
  }
  if (::strcasecmp(text.c_str(), "false") == 0) {
    value = false;
    return true;
  }
  return false;
}

bool parseInt(const std::string& text, long min, long max, long& value) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but does not clear it, so an old error would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  // `end` shows where strtol stopped: "12x" leaves it at "x", and a lone "-" converts nothing and
  // leaves it at the sign, so both are refused.
  if (errno != 0 || *end != '\0' || text.front() == ' ' || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

namespace {

bool parseFlag(const std::string& text, bool& flag) {
  long v = 0;
  if (!parseInt(text, 0, 1, v)) return false;
  flag = v == 1;
  return true;
}

// An empty value is a valid empty list. "1:2,3:4" gives two vehicles in that order; "1:2:3" is
// refused, because "2:3" is no integer.
bool parseMerged(const std::string& text, std::vector<MergedVehicle>& merged) {
  merged.clear();
  if (text.empty()) return true;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find(',', begin);
    const std::string item = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    const std::size_t colon = item.find(':');
    long type = 0;
    long wheels = 0;
    if (colon == std::string::npos || !parseInt(item.substr(0, colon), -1000, 1000, type) ||
        !parseInt(item.substr(colon + 1), -1000, 1000, wheels))
      return false;
    merged.push_back({static_cast<int>(type), static_cast<int>(wheels)});
    if (end == std::string::npos) return true;
    begin = end + 1;
  }
}

// The range keeps the cast to int lossless and still lets erroneous codes such as -1 through.
bool parseSmall(const std::string& text, int& out) {
  long v = 0;
  if (!parseInt(text, -1000, 1000, v)) return false;
  out = static_cast<int>(v);
  return true;
}

// "0" gives a known false, which differs from the indeterminate state that an absent field leaves.
bool parseKnown(const std::string& text, boost::logic::tribool& out) {
  bool flag = false;
  if (!parseFlag(text, flag)) return false;
  out = flag;
  return true;
}

// An unknown name is refused like a bad value, so a misspelt field cannot pass unnoticed. "uuid="
// is refused too: to have the pass numbered, the field must be left out. When a field is repeated,
// the last one counts.
bool parsePassField(const std::string& name, const std::string& value, PassSpec& pass) {
  if (name == "uuid") {
    pass.uuid = value;
    return !value.empty();
  }
  if (name == "class") return parseSmall(value, pass.type);
  if (name == "wheels") return parseSmall(value, pass.wheels);
  if (name == "enterDir") return parseSmall(value, pass.enterDir);
  if (name == "exitDir") return parseSmall(value, pass.exitDir);
  if (name == "merged") return parseMerged(value, pass.merged);
  if (name == "marginalType") return parseSmall(value, pass.marginalType);
  if (name == "topBoundMarginal") return parseFlag(value, pass.topBoundMarginal);
  if (name == "faTopBoundMarginal") return parseFlag(value, pass.faTopBoundMarginal);
  if (name == "wheelHeuristic") return parseFlag(value, pass.wheelHeuristic);
  if (name == "loop") return parseKnown(value, pass.loop);
  if (name == "shield") return parseKnown(value, pass.shield);
  return false;
}

boost::posix_time::ptime nowLocal() { return boost::posix_time::microsec_clock::local_time(); }

void jsonString(std::string& out, const std::string& text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control
    // characters below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
      out += escaped;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

// Starts from the defaults, so nothing of an earlier pass remains. After a refusal `pass` may hold
// the fields before the bad one; use it only when the result is true.
bool parsePass(const std::string& text, PassSpec& pass, std::string& error) {
  pass = PassSpec{};
  if (text.empty()) return true;
  Fields fields;
  if (!parseFields(text, fields)) {
    error = "malformed text";
    return false;
  }
  for (const auto& [name, value] : fields) {
    if (!parsePassField(name, value, pass)) {
      error = name;
      return false;
    }
  }
  return true;
}

// Both fields are required, in either order.
bool parseTraffic(const std::string& text, TrafficSpec& traffic, std::string& error) {
  traffic = TrafficSpec{};
  Fields fields;
  if (!parseFields(text, fields)) {
    error = "malformed text";
    return false;
  }
  bool haveCount = false;
  bool haveRate = false;
  for (const auto& [name, value] : fields) {
    if (name == "count") {
      haveCount = parseInt(value, 1, 1000000, traffic.count);
      if (!haveCount) break;
    } else if (name == "rate") {
      char* end = nullptr;
      traffic.ratePerSecond = std::strtod(value.c_str(), &end);
      // An empty value needs its own check, since strtod then leaves `end` on the closing zero as
      // after a full number. Exponents are taken: "1e3" is 1000.
      haveRate = !value.empty() && *end == '\0' && std::isfinite(traffic.ratePerSecond) &&
                 traffic.ratePerSecond >= 0.1 && traffic.ratePerSecond <= 10000;
      if (!haveRate) break;
    } else {
      error = name;
      return false;
    }
  }
  if (!haveCount) {
    error = "count";
    return false;
  }
  if (!haveRate) {
    error = "rate";
    return false;
  }
  return true;
}

// The other fields keep their defaults. Number 7 gives class 1 + 3 = 4 and wheels 2 + 2 = 4.
PassSpec trafficPass(const std::string& uuid, long n) {
  PassSpec pass;
  pass.uuid = uuid;
  pass.type = trafficClass(n);
  pass.wheels = trafficWheels(n);
  return pass;
}

std::vector<Report> passReports(const PassSpec& pass, const std::string& axis, const std::string& side) {
  const bool pre = axis == "pre";
  std::vector<Report> reports;

  tro::Vehicle enter;
  enter.uuid = pass.uuid;
  enter.coreSide = side;
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &enter, nullptr, 0);
  reports.push_back({pre ? "preEnterEvent" : "postEnterEvent", text});

  // The exit summary knows only the directions and the two sensor states.
  tro::Vehicle exit;
  exit.uuid = pass.uuid;
  exit.enterDir = pass.enterDir;
  exit.exitDir = pass.exitDir;
  exit.hasInductionLoop = pass.loop;
  exit.hasShield = pass.shield;
  exit.coreSide = side;
  encp::qelEncpSerializeVehicle(&text, &exit, nullptr, 0);
  reports.push_back({pre ? "preExitEvent" : "postExitEvent", text});

  // Starting from the exit summary keeps uuid, side, directions and sensor states the same in both
  // texts.
  tro::Vehicle result = exit;
  result.type = pass.type;
  result.wheels = pass.wheels;
  result.marginalType = pass.marginalType;
  result.topBoundMarginal = pass.topBoundMarginal;
  result.faTopBoundMarginal = pass.faTopBoundMarginal;
  result.distanceBetweenWheelsHeuristicFired = pass.wheelHeuristic;
  result.leaveTime = nowLocal();
  // Derived from leaveTime, not from a second clock reading, so the two are exactly 5 s apart.
  result.enterTime = result.leaveTime - boost::posix_time::seconds(5);
  // The sign follows the exit direction; with another code speedKMH stays as tro::Vehicle sets it.
  if (pass.exitDir == tro::kDirectionForward) result.speedKMH = 10.0;
  if (pass.exitDir == tro::kDirectionBackward) result.speedKMH = -10.0;
  std::vector<tro::Vehicle> merged;
  for (const MergedVehicle& m : pass.merged) {
    tro::Vehicle v;
    v.type = m.type;
    v.wheels = m.wheels;
    merged.push_back(v);
  }
  encp::qelEncpSerializeVehicle(&text, &result, merged.data(), static_cast<int>(merged.size()));
  reports.push_back({pre ? "newVehiclePre" : "newVehiclePost", text});
  return reports;
}

// The two texts are escaped, so a quote or line feed in a uuid cannot break the one-line form; the
// numbers go in bare.
std::string reportLine(const std::string& uuid, const std::string& variable, std::int64_t startNs, std::int64_t ns,
                       int result, std::optional<int> resCode) {
  std::string line = "{\"uuid\":";
  jsonString(line, uuid);
  line += ",\"variable\":";
  jsonString(line, variable);
  line += ",\"startNs\":" + std::to_string(startNs);
  line += ",\"ns\":" + std::to_string(ns);
  line += ",\"result\":" + std::to_string(result);
  line += ",\"resCode\":" + (resCode ? std::to_string(*resCode) : std::string("null"));
  line += '}';
  return line;
}

}  // namespace core_sim
