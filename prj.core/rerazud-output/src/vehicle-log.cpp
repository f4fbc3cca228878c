// The vehicle log: the sorted list, its look-ups and its XML file.
#include "rerazud-output/vehicle-log.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

namespace {

using tro::Vehicle;

constexpr const char* kLogger = "VehicleLog";

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// ---- texts ----------------------------------------------------------------------------------

bool isXmlChar(unsigned long cp) {
  // The characters XML 1.0 allows: of the controls below 0x20 only tab, line feed and carriage
  // return, and neither surrogates nor U+FFFE and U+FFFF.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// What decodeUtf8 answers for a sequence that is not UTF-8.
constexpr long kNotUtf8 = -1;

// The code point of the UTF-8 sequence at `p` and its length, or kNotUtf8 with the length of its
// maximal invalid subpart (the bytes that one U+FFFD replaces, as Unicode recommends).
long decodeUtf8(const unsigned char* p, std::size_t left, std::size_t& length) {
  const unsigned char lead = p[0];
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t expected;
  unsigned long cp;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are not accepted as leads, since they could only start overlong forms of ASCII
  // characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3, cp = lead & 0x0F;
    // Some leads narrow the range of the second byte: E0 and F0 raise its lower end to shut out
    // overlong forms, ED lowers the upper end to shut out surrogates, and F4 lowers it to stop at
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kNotUtf8;
  }
  // Each accepted byte adds six bits and raises length. E2 82 AC goes through 0x2 and 0x82 to
  // 0x20AC. In E2 82 41 the third byte fails while length is 2, so those two bytes are replaced
  // together and 41 is decoded afresh as "A".
  for (std::size_t i = 1; i < expected; ++i) {
    // A sequence cut off by the end of the text counts as invalid, with the bytes read so far as
    // its length.
    if (i >= left) return kNotUtf8;
    const unsigned char byte = p[i];
    if (i == 1 ? (byte < low || byte > high) : (byte & 0xC0) != 0x80) return kNotUtf8;
    cp = (cp << 6) | (byte & 0x3F);
    length = i + 1;
  }
  return static_cast<long>(cp);
}

// Text of the attribute's or element's own text children: entity references are not expanded,
// so what a file can make us hold is bounded by its size.
std::string ownText(xmlNodePtr children) {
  std::string out;
  for (xmlNodePtr c = children; c != nullptr; c = c->next)
    if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content != nullptr)
      out += reinterpret_cast<const char*>(c->content);
  return out;
}

// ---- writing --------------------------------------------------------------------------------

class AttributeWriter {
 public:
  // The flag is held by reference and is only ever set, so one flag gathers the replacements made
  // in all texts of a document.
  AttributeWriter(xmlTextWriterPtr writer, bool& replaced) : writer_(writer), replaced_(replaced) {}
  void text(const char* name, const std::string& value) {
    xmlTextWriterWriteAttribute(writer_, X(name), X(xmlSafeText(value, replaced_).c_str()));
  }
  void integer(const char* name, long long value) { text(name, std::to_string(value)); }
  // Fixed notation with `decimals` digits after the point.
  void real(const char* name, int decimals, double value) {
    // Large enough for any finite double in fixed notation: the greatest has 309 digits before the
    // point, to which come a sign, the point and the few decimals used here.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    text(name, buffer);
  }
  // The y goes under the plain name and the x under that name with "-x", as in "y-min-px" and
  // "y-min-px-x". An absent point writes neither, and xmlGetPoint needs both.
  void point(const char* yName, const std::optional<ruvo::TPoint<int>>& p) {
    if (!p) return;
    integer(yName, p->y);
    integer((std::string(yName) + "-x").c_str(), p->x);
  }
  void tribool(const char* name, boost::logic::tribool value) {
    // The third state is told by leaving the attribute out; xmlGetTribool reads a missing
    // attribute as indeterminate again.
    if (!boost::logic::indeterminate(value)) text(name, value ? "1" : "0");
  }

 private:
  xmlTextWriterPtr writer_;
  bool& replaced_;
};

// A value that is neither direction is written as "ERROR", which directionFromText reads back as
// 0, the value for no direction.
const char* directionText(int direction) {
  return direction == tro::kDirectionBackward ? "BACKWARD" : direction == tro::kDirectionForward ? "FORWARD" : "ERROR";
}

int directionFromText(const std::string& text) {
  return text == "BACKWARD" ? tro::kDirectionBackward : text == "FORWARD" ? tro::kDirectionForward : 0;
}

// Two known, different directions make a reversal. If only one is known it stands for the whole
// pass, so 0 and forward give "FORWARD". With neither known the answer is null and no attribute is
// written.
const char* passDirection(int enterDir, int exitDir) {
  if (enterDir != 0 && exitDir != 0 && enterDir != exitDir) return "REVERSIVE";
  const int one = enterDir != 0 ? enterDir : exitDir;
  return one == tro::kDirectionBackward ? "BACKWARD" : one == tro::kDirectionForward ? "FORWARD" : nullptr;
}

// NaN, infinity, zero and negative heights count as not measured and are left out of the file.
bool measurable(double metres) { return std::isfinite(metres) && metres > 0.00001; }

// ---- reading --------------------------------------------------------------------------------

std::optional<long> leadingLong(const char* name, xmlNodePtr element) {
  std::string text;
  if (!xmlGetString(name, element, text)) return std::nullopt;
  // strtol sets errno only on failure, so an ERANGE left by an earlier call would otherwise make a
  // good number look out of range.
  errno = 0;
  // Takes the leading number and ignores the rest: "12px" gives 12, and a text without digits
  // gives 0. Only a missing attribute or a value beyond long gives no answer.
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

// A missing or out-of-range attribute leaves the field as it was, so a new Vehicle keeps its
// default there.
void readInt(const char* name, xmlNodePtr element, std::int32_t& field) {
  int value;
  if (xmlGetInt(name, element, value)) field = value;
}

void readDouble(const char* name, xmlNodePtr element, double& field) {
  double value;
  if (xmlGetDouble(name, element, value)) field = value;
}

}  // namespace

// Copies the text and puts one U+FFFD in place of each invalid sequence and of each valid
// character that XML forbids, such as U+0001. The flag is set at the first replacement and not
// cleared otherwise, so the caller must start it as false.
std::string xmlSafeText(const std::string& text, bool& replaced) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    std::size_t length = 1;
    const long cp = decodeUtf8(p + i, size - i, length);
    if (cp < 0 || !isXmlChar(static_cast<unsigned long>(cp))) {
      out += kReplacement;
      replaced = true;
      // The length is at least 1 even for an invalid byte, so the loop moves forward on any input.
      i += length;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out;
}

std::string serializeTime(const boost::posix_time::ptime& time) {
  return boost::posix_time::to_iso_extended_string(time);
}

// Reads what serializeTime writes, with or without a fraction. The first part must be exactly 19
// characters long: "%2d" would also accept one digit, so the count from "%n" refuses texts such as
// "2024-3-5T09:30:15". The target is assigned only on success.
bool deserializeTime(boost::posix_time::ptime& time, const std::string& text) {
  int year, month, day, hour, minute, second, used = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second, &used) != 6 ||
      used != 19)
    return false;
  long micro = 0;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    int digits = 0;
    // Digits after the sixth are read but dropped, and short fractions are filled up to
    // microseconds: ".5" becomes 500000 and ".1234567" becomes 123456. A point without digits is
    // refused.
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits)
      if (digits < 6) micro = micro * 10 + (text[at] - '0');
    if (digits == 0) return false;
    for (; digits < 6; ++digits) micro *= 10;
  }
  // Anything left after the seconds or the fraction, such as a zone letter, is refused. The tests
  // for negative values are needed because "%2d" also accepts "-1".
  if (at != text.size() || hour > 23 || minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0) return false;
  try {
    // The date constructor throws for a day that does not exist, such as 30 February, so the
    // calendar needs no check of its own here.
    time = boost::posix_time::ptime(boost::gregorian::date(year, month, day),
                                    boost::posix_time::hours(hour) + boost::posix_time::minutes(minute) +
                                        boost::posix_time::seconds(second) + boost::posix_time::microseconds(micro));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// Tells a missing attribute (false) from an empty one (true with empty text). xmlHasProp can also
// answer with a default declared in a DTD; that is not an attribute node and counts as present but
// empty.
bool xmlGetString(const char* name, xmlNodePtr element, std::string& out) {
  const xmlAttrPtr attribute = xmlHasProp(element, X(name));
  if (attribute == nullptr) return false;
  out = attribute->type == XML_ATTRIBUTE_NODE ? ownText(attribute->children) : std::string();
  return true;
}

bool xmlGetInt(const char* name, xmlNodePtr element, int& out) {
  const std::optional<long> value = leadingLong(name, element);
  // long can be wider than int, so the range is tested before the cast; on failure the output is
  // not touched.
  if (!value || *value < INT_MIN || *value > INT_MAX) return false;
  out = static_cast<int>(*value);
  return true;
}

// Fails only when the attribute is missing; text without a leading number gives 0.
bool xmlGetDouble(const char* name, xmlNodePtr element, double& out) {
  std::string text;
  if (!xmlGetString(name, element, text)) return false;
  out = std::strtod(text.c_str(), nullptr);
  return true;
}

// Accepts 0 or 1 with an optional sign and leading zeros: "+001" is true and "-0" is false. "-1",
// "2", "1x", an empty text and a lone sign are all indeterminate, as is a missing attribute.
// Skipping zeros stops at the last character, so "000" still has a digit to judge.
boost::logic::tribool xmlGetTribool(const char* name, xmlNodePtr element) {
  std::string text;
  if (!xmlGetString(name, element, text)) return boost::logic::indeterminate;
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return boost::logic::indeterminate;
  while (at + 1 < text.size() && text[at] == '0') ++at;
  if (at + 1 != text.size()) return boost::logic::indeterminate;
  if (text[at] == '0') return false;
  if (text[at] == '1' && !negative) return true;
  return boost::logic::indeterminate;
}

// The point is set only when both coordinates are readable; half a point leaves it unchanged.
void xmlGetPoint(const char* xName, const char* yName, xmlNodePtr element, std::optional<ruvo::TPoint<int>>& point) {
  int x, y;
  if (xmlGetInt(xName, element, x) && xmlGetInt(yName, element, y)) point = ruvo::TPoint<int>{x, y};
}

// The entry frames, type and wheels are written unconditionally because parseVehicle refuses an
// element without them. The other fields are left out when they hold their unset value, which is a
// negative number, zero, an empty text or an absent point, depending on the field.
void writeVehicle(xmlTextWriterPtr writer, const Vehicle& v, bool& replaced) {
  AttributeWriter a(writer, replaced);
  xmlTextWriterStartElement(writer, X("vehicle"));
  a.integer("in", v.frameIn);
  a.integer("out", v.frameOut);
  if (v.framePreOut >= 0) a.integer("pre-out", v.framePreOut);
  if (v.absFrameIn >= 0) a.integer("abs-in", v.absFrameIn);
  if (v.absFrameOut >= 0) a.integer("abs-out", v.absFrameOut);
  a.integer("type", v.type);
  a.integer("wheels", v.wheels);
  if (v.wiWheels >= 0) a.integer("wi-wheels", v.wiWheels);
  if (v.bikeScore >= 0) a.integer("bike-score", v.bikeScore);
  if (v.enterDir != 0) a.text("enter-dir", directionText(v.enterDir));
  if (v.exitDir != 0) a.text("exit-dir", directionText(v.exitDir));
  // Derived from the two directions, so parseVehicle does not read it back.
  if (const char* pass = passDirection(v.enterDir, v.exitDir)) a.text("pass-dir", pass);
  if (std::isfinite(v.passLength)) a.real("pass-length", 6, v.passLength);
  if (!v.uuid.empty()) a.text("uuid", v.uuid);
  if (v.wiLogicBranch != 0) a.integer("wi-logic-branch", v.wiLogicBranch);
  a.point("y-min-px", v.topBound);
  a.point("y-min-px-true", v.trueTopBound);
  a.point("y-min-px-fa", v.faTopBound);
  if (v.topBoundMarginal) a.text("top-bound-marginal", "1");
  if (v.faTopBoundMarginal) a.text("fa-top-bound-marginal", "1");
  a.point("y-max-px", v.bottomBound);
  a.point("u-y-min-px", v.unchangedTopBound);
  a.point("u-y-min-px-true", v.unchangedTrueTopBound);
  a.point("u-y-min-px-fa", v.unchangedFaTopBound);
  a.point("u-y-max-px", v.unchangedBottomBound);
  if (v.faHeightFrameNo >= 0) a.integer("fa-height-frame-no", v.faHeightFrameNo);
  if (v.topHeightFrameNo >= 0) a.integer("height-frame-no", v.topHeightFrameNo);
  if (v.marginalType >= 0) a.integer("marginal-type", v.marginalType);
  a.tribool("has-induction-loop", v.hasInductionLoop);
  a.tribool("has-shield", v.hasShield);
  a.tribool("has-good-shield", v.hasGoodShield);
  if (measurable(v.heightM)) a.real("height-m", 3, v.heightM);
  if (measurable(v.faHeightM)) a.real("fa-height-m", 3, v.faHeightM);
  if (v.yTopClass12BoundaryPx > 0) a.integer("y-top-class-1-2-boundary-px", v.yTopClass12BoundaryPx);
  if (v.yFaTopClass12BoundaryPx > 0) a.integer("y-fa-top-class-1-2-boundary-px", v.yFaTopClass12BoundaryPx);
  if (v.shieldCellHeightPx > 0) a.integer("shield-cell-height-px", v.shieldCellHeightPx);
  // Compared by absolute value, so a negative speed is kept and only one close to zero is left
  // out.
  if (std::fabs(v.speedPxPerFrame) > 0.00001) a.real("speed-ppf", 3, v.speedPxPerFrame);
  if (std::fabs(v.speedKMH) > 0.00001) a.real("speed-kmh", 3, v.speedKMH);
  if (!v.enterTime.is_not_a_date_time()) a.text("enter-time", serializeTime(v.enterTime));
  if (!v.leaveTime.is_not_a_date_time()) a.text("leave-time", serializeTime(v.leaveTime));
  // Child elements have to come after all attributes, because the first child closes the start tag
  // and the writer can add no attribute after that.
  if (!v.comment.empty())
    xmlTextWriterWriteElement(writer, X("comment"), X(xmlSafeText(v.comment, replaced).c_str()));
  for (const std::string& label : v.labels)
    xmlTextWriterWriteElement(writer, X("label"), X(xmlSafeText(label, replaced).c_str()));
  xmlTextWriterEndElement(writer);
}

bool parseVehicle(xmlDocPtr, xmlNodePtr e, Vehicle& v) {
  // Without these four a vehicle is refused, and load skips it. They are read in turn straight
  // into v, so a refused vehicle may be partly filled.
  if (!xmlGetInt("in", e, v.frameIn) || !xmlGetInt("out", e, v.frameOut) || !xmlGetInt("type", e, v.type) ||
      !xmlGetInt("wheels", e, v.wheels))
    return false;
  readInt("pre-out", e, v.framePreOut);
  readInt("bike-score", e, v.bikeScore);
  std::string text;
  if (xmlGetString("enter-dir", e, text)) v.enterDir = directionFromText(text);
  if (xmlGetString("exit-dir", e, text)) v.exitDir = directionFromText(text);
  readDouble("pass-length", e, v.passLength);
  xmlGetString("uuid", e, v.uuid);
  readInt("wi-logic-branch", e, v.wiLogicBranch);
  xmlGetPoint("y-min-px-x", "y-min-px", e, v.topBound);
  xmlGetPoint("y-min-px-true-x", "y-min-px-true", e, v.trueTopBound);
  xmlGetPoint("y-min-px-fa-x", "y-min-px-fa", e, v.faTopBound);
  int flag;
  // Only the number 1 sets the mark; any other readable number clears it, and a missing attribute
  // leaves it alone.
  if (xmlGetInt("top-bound-marginal", e, flag)) v.topBoundMarginal = flag == 1;
  if (xmlGetInt("fa-top-bound-marginal", e, flag)) v.faTopBoundMarginal = flag == 1;
  xmlGetPoint("y-max-px-x", "y-max-px", e, v.bottomBound);
  xmlGetPoint("u-y-min-px-x", "u-y-min-px", e, v.unchangedTopBound);
  xmlGetPoint("u-y-min-px-true-x", "u-y-min-px-true", e, v.unchangedTrueTopBound);
  xmlGetPoint("u-y-min-px-fa-x", "u-y-min-px-fa", e, v.unchangedFaTopBound);
  xmlGetPoint("u-y-max-px-x", "u-y-max-px", e, v.unchangedBottomBound);
  readInt("fa-height-frame-no", e, v.faHeightFrameNo);
  readInt("height-frame-no", e, v.topHeightFrameNo);
  readInt("marginal-type", e, v.marginalType);
  v.hasInductionLoop = xmlGetTribool("has-induction-loop", e);
  v.hasShield = xmlGetTribool("has-shield", e);
  v.hasGoodShield = xmlGetTribool("has-good-shield", e);
  readDouble("height-m", e, v.heightM);
  readDouble("fa-height-m", e, v.faHeightM);
  readInt("y-top-class-1-2-boundary-px", e, v.yTopClass12BoundaryPx);
  readInt("y-fa-top-class-1-2-boundary-px", e, v.yFaTopClass12BoundaryPx);
  readInt("shield-cell-height-px", e, v.shieldCellHeightPx);
  // An unreadable time is reset to not-a-date-time and does not cost the whole vehicle.
  if (xmlGetString("enter-time", e, text) && !deserializeTime(v.enterTime, text)) v.enterTime = {};
  if (xmlGetString("leave-time", e, text) && !deserializeTime(v.leaveTime, text)) v.leaveTime = {};
  // Attributes are looked up by name, but children are walked in file order: a later comment
  // replaces an earlier one, while labels add up.
  for (xmlNodePtr child = e->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    if (std::strcmp(reinterpret_cast<const char*>(child->name), "comment") == 0)
      v.comment = ownText(child->children);
    else if (std::strcmp(reinterpret_cast<const char*>(child->name), "label") == 0)
      v.labels.insert(ownText(child->children));
  }
  return true;
}

// Keeps the list sorted by frameIn and free of overlaps, which the binary searches below rely on.
// Both end frames belong to a vehicle: with 10 to 20 stored, 20 to 30 is refused and 21 to 30 is
// accepted. A vehicle must also leave later than it enters and lie within the bounds that are set.
// Answers the index of the new entry or kNoIndex.
int VehicleLog::push(const Vehicle& vehicle) {
  // A negative bound is no bound: frames before 0 (a pass carried into a new file) are kept.
  if (vehicle.frameIn >= vehicle.frameOut || (startFrame >= 0 && vehicle.frameIn < startFrame) ||
      (endFrame >= 0 && vehicle.frameOut > endFrame))
    return kNoIndex;
  // The first vehicle that enters after the new one. As the stored vehicles do not overlap, only
  // this one and the one before it can collide with the new one.
  const auto next = std::upper_bound(vehicles.begin(), vehicles.end(), vehicle.frameIn,
                                     [](int frame, const Vehicle& v) { return frame < v.frameIn; });
  if (next != vehicles.end() && vehicle.frameOut >= next->frameIn) return kNoIndex;
  if (next != vehicles.begin() && std::prev(next)->frameOut >= vehicle.frameIn) return kNoIndex;
  const auto inserted = vehicles.insert(next, vehicle);
  return static_cast<int>(inserted - vehicles.begin());
}

// Later vehicles move down by one, so indexes kept by a caller from before the call no longer fit.
bool VehicleLog::erase(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= vehicles.size()) return false;
  vehicles.erase(vehicles.begin() + index);
  return true;
}

void VehicleLog::clear() {
  vehicles.clear();
  startFrame = -1;
  endFrame = -1;
}

// The bound is refused, and the old one kept, if a stored vehicle enters before it. Any negative
// frame removes the bound and is stored as -1.
bool VehicleLog::setStartFrame(int frame) {
  if (frame < 0) {
    startFrame = -1;
    return true;
  }
  if (std::any_of(vehicles.begin(), vehicles.end(), [frame](const Vehicle& v) { return v.frameIn < frame; }))
    return false;
  startFrame = frame;
  return true;
}

bool VehicleLog::setEndFrame(int frame) {
  if (frame < 0) {
    endFrame = -1;
    return true;
  }
  // Mirror of the start bound: no stored vehicle may leave after the new end.
  if (std::any_of(vehicles.begin(), vehicles.end(), [frame](const Vehicle& v) { return v.frameOut > frame; }))
    return false;
  endFrame = frame;
  return true;
}

// Only the last vehicle that enters at or before the frame can contain it, so one search and one
// comparison are enough. Both end frames count as inside.
int VehicleLog::find(int frame) const {
  const auto next = std::upper_bound(vehicles.begin(), vehicles.end(), frame,
                                     [](int f, const Vehicle& v) { return f < v.frameIn; });
  if (next == vehicles.begin() || std::prev(next)->frameOut < frame) return kNoIndex;
  return static_cast<int>(std::prev(next) - vehicles.begin());
}

// For a frame inside a vehicle the answer is the one after it, not the vehicle itself. In a gap it
// is the first that enters later, and past the last vehicle there is none.
int VehicleLog::findNextClosest(int frame) const {
  const int at = find(frame);
  if (at >= 0) return static_cast<std::size_t>(at) + 1 < vehicles.size() ? at + 1 : kNoIndex;
  const auto next = std::upper_bound(vehicles.begin(), vehicles.end(), frame,
                                     [](int f, const Vehicle& v) { return f < v.frameIn; });
  return next == vehicles.end() ? kNoIndex : static_cast<int>(next - vehicles.begin());
}

// For a frame inside a vehicle the answer is the one before it. With nothing before, both returns
// come to -1.
int VehicleLog::findPrevClosest(int frame) const {
  const int at = find(frame);
  if (at >= 0) return at - 1;
  const auto first = std::lower_bound(vehicles.begin(), vehicles.end(), frame,
                                      [](const Vehicle& v, int f) { return v.frameIn < f; });
  return static_cast<int>(first - vehicles.begin()) - 1;
}

// A vehicle containing the frame wins. Otherwise the gaps to the next entry and to the previous
// exit are compared, and a tie goes to the previous one. Between 10 to 20 and 30 to 40, frame 25
// is 5 away from both and gives the first, while frame 26 gives the second.
int VehicleLog::findClosest(int frame) const {
  const int at = find(frame);
  if (at >= 0) return at;
  const int next = findNextClosest(frame);
  const int prev = findPrevClosest(frame);
  // With one neighbour missing the other is the answer; in an empty log both are negative and so
  // is the result.
  if (next < 0 || prev < 0) return next < 0 ? prev : next;
  // Widened before subtracting, because the distance between two int frames may not fit in an int.
  const long long toNext = static_cast<long long>(vehicles[static_cast<std::size_t>(next)].frameIn) - frame;
  const long long toPrev = static_cast<long long>(frame) - vehicles[static_cast<std::size_t>(prev)].frameOut;
  return toNext < toPrev ? next : prev;
}

int VehicleLog::countVehiclesWithWheels() const {
  return static_cast<int>(std::count_if(vehicles.begin(), vehicles.end(), [](const Vehicle& v) { return v.wheels > 0; }));
}

namespace {

// libxml2 hands the document over in chunks of a few kilobytes, whatever its length, so a log of
// thousands of vehicles is written without ever being whole in memory: rewriting it after every
// pass with the text built in one growing buffer left the allocator a new, larger hole each time.
struct ChunkSink {
  const VehicleLog::ChunkWriter& out;
  bool failed = false;
};

// A refused chunk is not reported to libxml2, which would print an I/O error of its own on the
// standard error: the rest is dropped and `write` answers false.
int writeChunk(void* context, const char* data, int length) {
  auto* sink = static_cast<ChunkSink*>(context);
  if (!sink->failed && !sink->out(std::string_view(data, static_cast<std::size_t>(length)))) sink->failed = true;
  return length;
}

// The destination belongs to the caller of write, so there is nothing to close here.
int closeSink(void*) { return 0; }

}  // namespace

// Streams the whole log through the given function and answers false if the writer cannot be set
// up, the document cannot be ended or a chunk is refused. The path serves only the warning about
// replaced characters. The sink lives on this stack, so the writer has to be freed before the
// return.
bool VehicleLog::write(const ChunkWriter& out, const char* path) const {
  ChunkSink sink{out};
  xmlOutputBufferPtr output = xmlOutputBufferCreateIO(writeChunk, closeSink, &sink, nullptr);
  if (output == nullptr) return false;
  xmlTextWriterPtr writer = xmlNewTextWriter(output);
  if (writer == nullptr) {
    // The buffer is still ours when no writer was made; once a writer exists, it owns the buffer
    // and freeing the writer closes it.
    xmlOutputBufferClose(output);
    return false;
  }
  bool replaced = false;
  AttributeWriter a(writer, replaced);
  xmlTextWriterSetIndent(writer, 1);
  xmlTextWriterSetIndentString(writer, X("  "));
  xmlTextWriterStartDocument(writer, nullptr, nullptr, nullptr);
  xmlTextWriterStartElement(writer, X("vehicle_log"));
  if (startFrame >= 0) a.integer("startFrame", startFrame);
  if (endFrame >= 0) a.integer("endFrame", endFrame);
  if (coreVersion) a.text("coreVersion", *coreVersion);
  if (errorLevel) a.integer("errorLevel", *errorLevel);
  for (const Vehicle& v : vehicles) writeVehicle(writer, v, replaced);
  const bool ended = xmlTextWriterEndDocument(writer) >= 0;
  xmlFreeTextWriter(writer);  // flushes the last chunk and closes the output
  if (replaced)
    MXLOG(mxlog::WARNING, kLogger, "%s: texts that XML cannot carry were written with U+FFFD in their place", path);
  // The sink is asked only after the writer is freed, since the last chunk goes out during the
  // freeing and can be refused too.
  return ended && !sink.failed;
}

bool VehicleLog::write(tro::utils::PartFile& file, const char* path) const {
  return file.isOpen() && write([&file](std::string_view chunk) { return file.write(chunk); }, path);
}

bool VehicleLog::save(const char* path) const {
  tro::utils::PartFile file(path);
  // The commit is reached only after a complete write, so a log that was cut short is not
  // committed.
  return write(file, path) && file.commit().ok;
}

// The old content is dropped first, so a failed load leaves an empty log without bounds. The
// bounds are read before the vehicles: on an empty list they cannot be refused, and push then
// checks each vehicle against them. Vehicles that are unreadable, out of bounds or overlapping are
// left out, and the load still succeeds.
bool VehicleLog::load(const char* path) {
  clear();
  errorLevel.reset();
  coreVersion.reset();
  // The document is freed on every return path. The options forbid network access while parsing
  // and silence the parser's own messages, so a bad file shows only in the result.
  const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
      xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), &xmlFreeDoc);
  if (!document) return false;
  const xmlNodePtr root = xmlDocGetRootElement(document.get());
  if (root == nullptr || std::strcmp(reinterpret_cast<const char*>(root->name), "vehicle_log") != 0) return false;
  // A number that does not fit an int is treated as no bound rather than being cut down to a wrong
  // frame.
  if (const std::optional<long> start = leadingLong("startFrame", root))
    setStartFrame(*start < INT_MIN || *start > INT_MAX ? -1 : static_cast<int>(*start));
  if (const std::optional<long> end = leadingLong("endFrame", root))
    setEndFrame(*end < INT_MIN || *end > INT_MAX ? -1 : static_cast<int>(*end));
  std::string version;
  if (xmlGetString("coreVersion", root, version)) coreVersion = version;
  int level;
  if (xmlGetInt("errorLevel", root, level)) errorLevel = level;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE || std::strcmp(reinterpret_cast<const char*>(child->name), "vehicle") != 0)
      continue;
    Vehicle v;
    if (parseVehicle(document.get(), child, v)) push(v);
  }
  return true;
}

namespace tro {
std::ostream& operator<<(std::ostream& out, const Vehicle& vehicle) {
  return out << vehicle.frameIn << "; " << vehicle.frameOut << "; " << vehicle.type << "; " << vehicle.wheels;
}
}  // namespace tro

// One vehicle per line, through the operator in namespace tro, which is found by the type of its
// argument. The bounds, version and error level are not printed.
std::ostream& operator<<(std::ostream& out, const VehicleLog& log) {
  for (const Vehicle& v : log.vehicles) out << v << std::endl;
  return out;
}
