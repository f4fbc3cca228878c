// Reading and writing one row of the class table. Numbers are read and written in the classic
// locale whatever the process's locale is: a decimal comma would make the writer's text unreadable.
#include "table-text.h"

#include <charconv>
#include <iterator>
#include <string_view>

#include "property-tree/mxprops.h"

namespace tro::classifier_text {

namespace {

using Row = VehicleClassifier::VehicleClassSpec;

// An absent attribute and an empty one are alike.
bool given(const pugi::xml_node& element, const char* name) { return *element.attribute(name).value() != '\0'; }

template <class T>
T readNumber(const pugi::xml_node& element, const char* name, T fallback) {
  T value = fallback;
  if (!mxprops::convert<T>(element.attribute(name).value(), value)) value = fallback;
  return value;
}

template <class Range, class Bound>
Range readRange(const pugi::xml_node& element, const char* fromName, const char* toName, Bound noUpperBound) {
  Range range;
  range.present = given(element, fromName) || given(element, toName);
  range.from = readNumber<Bound>(element, fromName, Bound{0});
  range.to = readNumber<Bound>(element, toName, noUpperBound);
  return range;
}

// A sign criterion is on whenever its attribute has a value, a value that is no number being 0.
VehicleClassifier::SignCriterion readSign(const pugi::xml_node& element, const char* name) {
  return {given(element, name), readNumber<int>(element, name, 0)};
}

// "%d" and "%.4f" of the classic locale.
template <class T>
void setNumber(pugi::xml_node& element, const char* name, T value) {
  char text[400];  // "%.4f" of the largest double has 309 digits before the point
  std::to_chars_result written{};
  if constexpr (std::is_same_v<T, double>) {
    written = std::to_chars(text, std::end(text), value, std::chars_format::fixed, 4);
  } else {
    written = std::to_chars(text, std::end(text), value);
  }
  element.append_attribute(name).set_value(std::string(text, written.ptr).c_str());
}

// A bound is written when it differs from its default; a range that is on and would write neither
// writes its lower bound as it is, so that it stays on when read back.
template <class Range, class Bound>
void writeRange(pugi::xml_node& element, const Range& range, const char* fromName, const char* toName,
                Bound noUpperBound) {
  if (!range.present) return;
  const bool writeFrom = range.from > 0;
  const bool writeTo = range.to < noUpperBound;
  if (writeFrom || !writeTo) setNumber(element, fromName, range.from);
  if (writeTo) setNumber(element, toName, range.to);
}

}  // namespace

Row readRow(const pugi::xml_node& element) {
  Row row;
  row.classId = readNumber<int>(element, "id", -2);
  row.axles = readRange<VehicleClassifier::AxleRange, int>(element, "axles-from", "axles-to",
                                                           VehicleClassifier::kNoAxleBound);
  row.height = readRange<VehicleClassifier::HeightRange, double>(element, "height-from", "height-to",
                                                                 VehicleClassifier::kNoHeightBound);
  row.faHeight = readRange<VehicleClassifier::HeightRange, double>(element, "fa-height-from", "fa-height-to",
                                                                   VehicleClassifier::kNoHeightBound);
  row.faShieldLevelSign = readSign(element, "fa-shield-level-sign");
  row.shieldLevelSign = readSign(element, "shield-level-sign");
  row.overMarginalId = readNumber<int>(element, "over-marginal-id", -1);
  row.underMarginalId = readNumber<int>(element, "under-marginal-id", -1);
  return row;
}

void writeRow(const Row& row, pugi::xml_node& element) {
  setNumber(element, "id", row.classId);
  writeRange(element, row.axles, "axles-from", "axles-to", VehicleClassifier::kNoAxleBound);
  writeRange(element, row.height, "height-from", "height-to", VehicleClassifier::kNoHeightBound);
  writeRange(element, row.faHeight, "fa-height-from", "fa-height-to", VehicleClassifier::kNoHeightBound);
  for (const auto& [sign, name] : {std::pair{&row.faShieldLevelSign, "fa-shield-level-sign"},
                                   std::pair{&row.shieldLevelSign, "shield-level-sign"}}) {
    if (sign->present) setNumber(element, name, sign->value);
  }
  if (row.overMarginalId >= 0) setNumber(element, "over-marginal-id", row.overMarginalId);
  if (row.underMarginalId >= 0) setNumber(element, "under-marginal-id", row.underMarginalId);
}

}  // namespace tro::classifier_text
