// The vehicle text codec. Nothing is shared between threads: time facets and locales, where they
// are needed, are made per call.
#include "variable-protocol/vehicle-text.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

namespace encp {

namespace {

// Turns a vehicle record into a small XML text and back, along with the time texts inside it.
// Writing builds a document from the fields and saves it to a string; reading parses, checks and
// converts into locals first, and fills the caller's record only when nothing can fail any more.
// Some fields are read strictly and cause a parse error, others leniently with a fallback. The
// round trip loses detail: times keep whole seconds, heights two decimals, and speed only its
// sign.
constexpr const char* kTimeFormat = "%Y-%m-%dT%H:%M:%S";
// The elements that must occur exactly once; a missing or repeated one makes the whole text a
// parse error.
constexpr const char* kRequired[] = {"uuid", "entryTime", "departureTime", "wheelCount", "height", "direction", "class"};

const char* directionCodeText(int code) {
  switch (code) {
    case tro::kDirectionUnknown:
      return "UNKNOWN";
    case tro::kDirectionBackward:
      return "BACKWARD";
    case tro::kDirectionForward:
      return "FORWARD";
    default:
      return "ERROR";
  }
}

// A NaN speed fails both comparisons and is written as "undefined", like 0.
const char* travelDirectionText(double speed) {
  if (speed > 0) return "forward";
  if (speed < 0) return "backward";
  return "undefined";
}

std::string heightText(double height) {
  // The stream would print a NaN with its sign ("-nan"); the text has one spelling.
  if (std::isnan(height)) return "nan";
  std::ostringstream out;
  // The classic locale fixes the decimal point whatever the program's global locale is: 2.5 gives
  // "2.50".
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(2);
  out << height;
  return out.str();
}

void addText(pugi::xml_node root, const char* name, const std::string& text) {
  // pugixml escapes the text when saving, so callers pass it raw.
  root.append_child(name).text().set(text.c_str());
}

// The child of that name when it occurs exactly once.
pugi::xml_node single(pugi::xml_node root, const char* name) {
  pugi::xml_node found = root.child(name);
  // A repeated element gives the same empty node as a missing one, so a repeated optional field
  // counts as absent.
  if (found && found.next_sibling(name)) return pugi::xml_node();
  return found;
}

// An optional sign and decimal digits, the whole text, within 32 bits.
bool strictInt(const char* text, int& out) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  // Refuses an empty text and a lone sign, which strtoll would read as 0.
  if (*p < '0' || *p > '9') return false;
  // strtoll would stop quietly at the first other character, so "12x" must be caught here.
  for (const char* q = p; *q != '\0'; ++q)
    if (*q < '0' || *q > '9') return false;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  // ERANGE covers what does not fit 64 bits, the comparisons what does not fit an int: 2147483648
  // passes strtoll and is refused here. On failure out keeps its value.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  out = static_cast<int>(value);
  return true;
}

bool strictBool(const char* text, bool& out) {
  int value = 0;
  // The sign test is there for "-0", which strictInt reads as 0. "+1" and "01" are accepted.
  if (!strictInt(text, value) || (value != 0 && value != 1) || text[0] == '-') return false;
  out = value == 1;
  return true;
}

// Leading white space and a sign, then digits up to the first other character; none gives 0.
int lenientInt(const char* text) {
  const long long value = std::strtoll(text, nullptr, 10);
  // Too large values are clamped, not refused: "3000000000" gives 2147483647.
  if (value < INT_MIN) return INT_MIN;
  if (value > INT_MAX) return INT_MAX;
  return static_cast<int>(value);
}

// What digits answers for a field with a character other than a decimal digit.
constexpr int kNotDigits = -1;

// The caller must make sure that at + count lies within the text. "08" builds up as 0, then 0 * 10
// + 8 = 8.
int digits(const std::string& text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return kNotDigits;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The pattern's usual text with every field in range, read without a locale; anything else goes
// to the time facet, which then decides as it always did.
bool parseCommonTime(const std::string& text, boost::posix_time::ptime& out) {
  // The length is tested first, so the indexes after it stay inside the text.
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return false;
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  const int hour = digits(text, 11, 2);
  const int minute = digits(text, 14, 2);
  const int second = digits(text, 17, 2);
  // kNotDigits is below every lower limit here, so a field with a stray character fails the same
  // test as one out of range. 1400 is the earliest year that a Boost date accepts.
  if (year < 1400 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  // Needs the month checked above. For February 2023 the last day is 28, so day 29 is turned away
  // here instead of making the date constructor throw.
  if (day > boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                                    static_cast<unsigned short>(month)))
    return false;
  out = boost::posix_time::ptime(
      boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                             static_cast<unsigned short>(day)),
      boost::posix_time::time_duration(hour, minute, second));
  return true;
}

}  // namespace

void qelEncpSerializeTime(std::string* text, const boost::posix_time::ptime* time) {
  if (text == nullptr || time == nullptr) return;
  if (!time->is_special()) {
    // The pattern's whole-second text without a locale: building one per call costs more than
    // the rest of a vehicle text.
    const boost::posix_time::time_duration day = time->time_of_day();
    // Rebuilt from hours, minutes and seconds because to_iso_extended_string would append a
    // fraction: 12:30:45.678 is written as 12:30:45.
    const boost::posix_time::ptime whole(time->date(),
                                         boost::posix_time::time_duration(day.hours(), day.minutes(), day.seconds()));
    *text = boost::posix_time::to_iso_extended_string(whole);
    return;
  }
  // Only the special values get here; they come out as the three names that qelEncpDeserializeTime
  // compares with.
  std::ostringstream out;
  // The locale takes ownership of the facet and deletes it.
  out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet(kTimeFormat)));
  out << *time;
  *text = out.str();
}

int qelEncpDeserializeTime(boost::posix_time::ptime* time, const char* text) {
  if (time == nullptr || text == nullptr) return QEL_ENCP_INVALID_ARGUMENT;
  const std::string value(text);
  // The special names are matched by exact spelling before any parsing, because a special result
  // of the stream is treated as an error below.
  if (value == "not-a-date-time") {
    *time = boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return QEL_ENCP_OK;
  }
  if (value == "-infinity") {
    *time = boost::posix_time::ptime(boost::posix_time::neg_infin);
    return QEL_ENCP_OK;
  }
  if (value == "+infinity") {
    *time = boost::posix_time::ptime(boost::posix_time::pos_infin);
    return QEL_ENCP_OK;
  }
  if (parseCommonTime(value, *time)) return QEL_ENCP_OK;
  std::istringstream in(value);
  in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet(kTimeFormat)));
  in.exceptions(std::ios::goodbit);
  // Parsed into a local, so that a failure leaves the caller's time as it was.
  boost::posix_time::ptime parsed(boost::posix_time::not_a_date_time);
  try {
    in >> parsed;
  } catch (const std::exception&) {
    return QEL_ENCP_PARSE_ERROR;
  }
  if (in.fail() || parsed.is_special()) return QEL_ENCP_PARSE_ERROR;
  *time = parsed;
  return QEL_ENCP_OK;
}

// Returns string literals, which the caller must not free.
const char* qelEncpErrorMessage(int code) {
  switch (code) {
    case 0:
      return "no errors";
    case -1:
      return "not implemented";
    case -2:
      return "invalid argument";
    case -3:
      return "string parse error";
    case -4:
      return "internal error";
    default:
      return "unknown error";
  }
}

// Case matters. "UNKNOWN", "ERROR" and anything else all give kDirectionUnknown, so a code written
// as "ERROR" does not come back as it was.
int directionFromString(const std::string& text) {
  if (text == "BACKWARD") return tro::kDirectionBackward;
  if (text == "FORWARD") return tro::kDirectionForward;
  return tro::kDirectionUnknown;
}

// merged must point to at least mergedCount records; a null pointer or a count of 0 or less leaves
// the list out. With a null text or vehicle nothing is written.
void qelEncpSerializeVehicle(std::string* text, const tro::Vehicle* vehicle, const tro::Vehicle* merged,
                             int mergedCount) {
  if (text == nullptr || vehicle == nullptr) return;
  std::string enter;
  std::string leave;
  qelEncpSerializeTime(&enter, &vehicle->enterTime);
  qelEncpSerializeTime(&leave, &vehicle->leaveTime);
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("vehicle");
  addText(root, "uuid", vehicle->uuid);
  addText(root, "entryTime", enter);
  addText(root, "departureTime", leave);
  addText(root, "wheelCount", std::to_string(vehicle->wheels));
  addText(root, "height", heightText(vehicle->heightM));
  // Only the sign of the speed is written; a reader gets 1.0, -1.0 or 0.0 back.
  addText(root, "direction", travelDirectionText(vehicle->speedKMH));
  addText(root, "class", std::to_string(vehicle->type));
  addText(root, "faTopBoundMarginal", vehicle->faTopBoundMarginal ? "1" : "0");
  addText(root, "topBoundMarginal", vehicle->topBoundMarginal ? "1" : "0");
  addText(root, "marginalType", std::to_string(vehicle->marginalType));
  addText(root, "enterDir", directionCodeText(vehicle->enterDir));
  addText(root, "exitDir", directionCodeText(vehicle->exitDir));
  addText(root, "coreSide", vehicle->coreSide);
  // An indeterminate value is expressed by leaving the element out, which the reader turns back
  // into indeterminate.
  if (!boost::logic::indeterminate(vehicle->hasShield)) addText(root, "hasShield", vehicle->hasShield ? "1" : "0");
  if (!boost::logic::indeterminate(vehicle->hasInductionLoop))
    addText(root, "hasInductionLoop", vehicle->hasInductionLoop ? "1" : "0");
  if (mergedCount > 0 && merged != nullptr) {
    pugi::xml_node list = root.append_child("mergedVehicles");
    for (int i = 0; i < mergedCount; ++i) {
      pugi::xml_node v = list.append_child("v");
      // Of a merged vehicle only type and wheel count are kept.
      v.append_attribute("c").set_value(merged[i].type);
      v.append_attribute("w").set_value(merged[i].wheels);
    }
  }
  // The presence of the element is the value; the reader does not look at its content.
  if (vehicle->distanceBetweenWheelsHeuristicFired) root.append_child("distanceBetweenWheelsHeuristicFired");
  std::ostringstream out;
  document.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  *text = out.str();
}

// Every return with an error comes before the first write to vehicle or merged, so a failed call
// leaves both unchanged. New checks belong above those writes.
int qelEncpDeserializeVehicle(tro::Vehicle* vehicle, std::vector<tro::Vehicle>* merged, const char* text) {
  if (text == nullptr || vehicle == nullptr || merged == nullptr) return QEL_ENCP_INVALID_ARGUMENT;
  pugi::xml_document document;
  if (!document.load_string(text)) return QEL_ENCP_PARSE_ERROR;
  const pugi::xml_node root = document.document_element();
  if (std::string(root.name()) != "vehicle") return QEL_ENCP_PARSE_ERROR;
  for (const char* name : kRequired)
    if (!single(root, name)) return QEL_ENCP_PARSE_ERROR;
  const bool heuristicFired = static_cast<bool>(root.child("distanceBetweenWheelsHeuristicFired"));

  bool faTopBoundMarginal = false;
  bool topBoundMarginal = false;
  // The value the vehicle gets when the element is missing or repeated.
  int marginalType = -1;
  boost::logic::tribool hasInductionLoop = boost::logic::indeterminate;
  boost::logic::tribool hasShield = boost::logic::indeterminate;
  // strictBool needs a plain bool, so the two three-state fields are read through this one.
  bool flag = false;
  if (const pugi::xml_node n = single(root, "faTopBoundMarginal")) {
    if (!strictBool(n.child_value(), faTopBoundMarginal)) return QEL_ENCP_PARSE_ERROR;
  }
  if (const pugi::xml_node n = single(root, "topBoundMarginal")) {
    if (!strictBool(n.child_value(), topBoundMarginal)) return QEL_ENCP_PARSE_ERROR;
  }
  if (const pugi::xml_node n = single(root, "marginalType")) {
    if (!strictInt(n.child_value(), marginalType)) return QEL_ENCP_PARSE_ERROR;
  }
  if (const pugi::xml_node n = single(root, "hasInductionLoop")) {
    if (!strictBool(n.child_value(), flag)) return QEL_ENCP_PARSE_ERROR;
    hasInductionLoop = flag;
  }
  if (const pugi::xml_node n = single(root, "hasShield")) {
    if (!strictBool(n.child_value(), flag)) return QEL_ENCP_PARSE_ERROR;
    hasShield = flag;
  }
  boost::posix_time::ptime enterTime;
  boost::posix_time::ptime leaveTime;
  int status = qelEncpDeserializeTime(&enterTime, root.child("entryTime").child_value());
  // Passes on the time parser's own code.
  if (status != QEL_ENCP_OK) return status;
  status = qelEncpDeserializeTime(&leaveTime, root.child("departureTime").child_value());
  if (status != QEL_ENCP_OK) return status;

  vehicle->coreSide = root.child("coreSide").child_value();
  // The required elements are known to exist by now. For a missing optional one such as coreSide,
  // pugixml gives an empty string.
  vehicle->uuid = root.child("uuid").child_value();
  vehicle->enterTime = enterTime;
  vehicle->leaveTime = leaveTime;
  // Only the presence of this element was checked, not its content: "4x" gives 4 and "x" gives 0.
  vehicle->wheels = lenientInt(root.child("wheelCount").child_value());
  vehicle->type = lenientInt(root.child("class").child_value());
  // Reads the "nan" of heightText back as NaN; text without a number gives 0.
  vehicle->heightM = std::strtod(root.child("height").child_value(), nullptr);
  const std::string direction = root.child("direction").child_value();
  vehicle->speedKMH = direction == "forward" ? 1.0 : direction == "backward" ? -1.0 : 0.0;
  vehicle->faTopBoundMarginal = faTopBoundMarginal;
  vehicle->topBoundMarginal = topBoundMarginal;
  vehicle->marginalType = marginalType;
  vehicle->hasInductionLoop = hasInductionLoop;
  vehicle->hasShield = hasShield;
  vehicle->distanceBetweenWheelsHeuristicFired = heuristicFired;
  const pugi::xml_node enterDir = single(root, "enterDir");
  const pugi::xml_node exitDir = single(root, "exitDir");
  // A missing, repeated or unrecognised direction becomes unknown instead of an error.
  vehicle->enterDir = enterDir ? directionFromString(enterDir.child_value()) : tro::kDirectionUnknown;
  vehicle->exitDir = exitDir ? directionFromString(exitDir.child_value()) : tro::kDirectionUnknown;

  // Cleared even when the text has no list, so records of an earlier call do not remain.
  merged->clear();
  if (const pugi::xml_node list = root.child("mergedVehicles")) {
    for (const pugi::xml_node v : list.children("v")) {
      tro::Vehicle record;
      // A missing attribute gives 0 and does not fail the text.
      record.type = v.attribute("c").as_int(0);
      record.wheels = v.attribute("w").as_int(0);
      merged->push_back(record);
    }
  }
  return QEL_ENCP_OK;
}

}  // namespace encp
