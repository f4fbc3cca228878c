// One length rule read from its two condition texts. The grammar is matched against the whole
// text; the numbers are whole decimal numbers that must fit 32 bits (a longer digit string is a
// refused rule, not an error escaping the loading).
#include <charconv>
#include <cstdint>

#include "qelvpsubsystems/wheels-by-length-corrector.h"

const std::regex LengthRule::filter(R"(^\s*(<|=|>)\s*(\d+)\s*)", std::regex::ECMAScript | std::regex::optimize);

LengthRule::Relation LengthRule::lengthRuleFromStr(const std::string& text) {
  if (text == "<") return kLess;
  if (text == ">") return kGreater;
  if (text == "=") return kEqual;
  return kNone;
}

namespace {

bool readInt32(const std::string& digits, std::int32_t& value) {
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

bool LengthRule::parseRule(const std::string& lengthText, const std::string& axleText) {
  std::smatch lengthMatch, axleMatch;
  if (!std::regex_match(lengthText, lengthMatch, filter) || !std::regex_match(axleText, axleMatch, filter))
    return false;
  std::int32_t lengthNumber = 0, axleNumber = 0;
  if (!readInt32(lengthMatch[2].str(), lengthNumber) || !readInt32(axleMatch[2].str(), axleNumber)) return false;
  lengthRelation = lengthRuleFromStr(lengthMatch[1].str());
  axleRelation = lengthRuleFromStr(axleMatch[1].str());
  length = lengthNumber;
  axleCount = axleNumber;
  return check();
}

bool LengthRule::check() const {
  if (lengthRelation != kLess && lengthRelation != kGreater) return false;
  if (axleRelation == kNone || axleCount < 0) return false;
  return !(lengthRelation == kLess && axleRelation == kGreater) && !(lengthRelation == kGreater && axleRelation == kLess);
}
