// The rules of the corrector: loading the file, adding and pruning rules, and the correction. A
// lower rule (L, N) says a pass shorter than L has fewer than N axles, an upper rule (L, N) that a
// pass longer than L has more than N. Bounds are compared in 64 bits: N - 1 and N + 1 of a rule
// added directly must not wrap.
#include "qelvpsubsystems/wheels-by-length-corrector.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <json/json.h>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"

namespace {

constexpr const char* kLogger = "WheelsByLengthCorrector";
// The lower rule of [> L, = N] holds for every pass: no pass is this long.
constexpr double kLongerThanAnyPass = 10000000000.0;

}  // namespace

int WheelsByLengthCorrector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  reductionThreshold_ = ss->getMyConfig().get<double>("wheel-reduction-direction-instability-threshold", 0.3);
  initialized = true;
  return 0;
}

void WheelsByLengthCorrector::reset() {
  lowerRules_.clear();
  upperRules_.clear();
}

int WheelsByLengthCorrector::loadFromJsonFile(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
    return tro::kStatusBadArgument;
  }
  reset();
  try {
    return loadRules(path);
  } catch (const std::exception&) {
    // The reader throws past its nesting limit; other throws cannot happen after the type checks.
    return tro::kStatusBadArgument;
  }
}

int WheelsByLengthCorrector::loadRules(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tro::kStatusBadArgument;
  Json::Value document;
  if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr)) return tro::kStatusBadArgument;
  if (!document.isObject()) return tro::kStatusFailed;
  const Json::Value& rules = document["rules"];
  if (!rules.isArray()) return tro::kStatusFailed;
  for (const Json::Value& element : rules) {
    if (!element.isArray() || element.size() != 2 || !element[0].isString() || !element[1].isString())
      return tro::kStatusFailed;
    LengthRule rule;
    if (!rule.parseRule(element[0].asString(), element[1].asString()) || !addRule(rule)) return tro::kStatusFailed;
  }
  return 0;
}

bool WheelsByLengthCorrector::addRule(const LengthRule& rule) {
  if (!rule.check()) return false;
  const std::int64_t n = rule.axleCount;
  if (rule.axleRelation == LengthRule::kEqual && n == INT_MAX) return false;  // N + 1 does not fit
  const int count = rule.axleCount;
  if (rule.lengthRelation == LengthRule::kLess) {
    if (rule.axleRelation == LengthRule::kLess) return addLowerRule(rule.length, count);
    return addLowerRule(rule.length, count + 1) && addUpperRule(-1, count - 1);
  }
  if (rule.axleRelation == LengthRule::kGreater) return addUpperRule(rule.length, count);
  return addUpperRule(rule.length, count - 1) && addLowerRule(kLongerThanAnyPass, count + 1);
}

bool WheelsByLengthCorrector::addLowerRule(double length, int bound) {
  if (std::isnan(length)) return false;  // a NaN key would break the map's order
  if (!isSignificLowerRule(length, bound)) return true;
  if (!checkLowerRule(length, bound) || !deleteUnsignificantLowerRules(length, bound)) return false;
  lowerRules_[length] = bound;
  return true;
}

bool WheelsByLengthCorrector::addUpperRule(double length, int bound) {
  if (std::isnan(length)) return false;
  if (!isSignificUpperRule(length, bound)) return true;
  if (!checkUpperRule(length, bound) || !deleteUnsignificantUpperrules(length, bound)) return false;
  upperRules_[length] = bound;
  return true;
}

bool WheelsByLengthCorrector::isSignificLowerRule(double length, int bound) {
  const auto notShorter = lowerRules_.lower_bound(length);
  return notShorter == lowerRules_.end() || notShorter->second > bound;
}

bool WheelsByLengthCorrector::checkLowerRule(double length, int bound) {
  auto shorter = upperRules_.lower_bound(length);
  if (shorter == upperRules_.begin()) return true;
  --shorter;
  return static_cast<std::int64_t>(shorter->second) < static_cast<std::int64_t>(bound) - 1;
}

bool WheelsByLengthCorrector::deleteUnsignificantLowerRules(double length, int bound) {
  for (auto it = lowerRules_.upper_bound(length); it != lowerRules_.end(); ++it)
    if (it->second <= bound) return false;
  std::erase_if(lowerRules_, [&](const auto& rule) { return rule.first <= length && rule.second >= bound; });
  return true;
}

bool WheelsByLengthCorrector::isSignificUpperRule(double length, int bound) {
  auto notLonger = upperRules_.upper_bound(length);
  if (notLonger == upperRules_.begin()) return true;
  --notLonger;
  return notLonger->second < bound;
}

bool WheelsByLengthCorrector::checkUpperRule(double length, int bound) {
  const auto longer = lowerRules_.upper_bound(length);
  return longer == lowerRules_.end() ||
         static_cast<std::int64_t>(longer->second) > static_cast<std::int64_t>(bound) + 1;
}

bool WheelsByLengthCorrector::deleteUnsignificantUpperrules(double length, int bound) {
  for (auto it = upperRules_.begin(); it != upperRules_.end() && it->first < length; ++it)
    if (it->second >= bound) return false;
  std::erase_if(upperRules_, [&](const auto& rule) { return rule.first >= length && rule.second <= bound; });
  return true;
}

int WheelsByLengthCorrector::correctWheelsCount(int axleCount, double passLength, double passDirectionInstability,
                                                int& correctedAxleCount) {
  correctedAxleCount = axleCount;
  if (!std::isfinite(passLength)) return 0;
  // Kept a double: a length beyond 2^31 has no int.
  const double t = std::trunc(std::fabs(passLength));
  std::int64_t corrected = axleCount;
  if (const auto cap = lowerRules_.upper_bound(t); cap != lowerRules_.end())
    corrected = std::min<std::int64_t>(corrected, static_cast<std::int64_t>(cap->second) - 1);
  if (auto floor = upperRules_.lower_bound(t); floor != upperRules_.begin()) {
    --floor;
    corrected = std::max<std::int64_t>(corrected, static_cast<std::int64_t>(floor->second) + 1);
  }
  if (corrected < axleCount && passDirectionInstability > reductionThreshold_) corrected = axleCount;
  correctedAxleCount = static_cast<int>(std::clamp<std::int64_t>(corrected, INT_MIN, INT_MAX));
  return 0;
}
