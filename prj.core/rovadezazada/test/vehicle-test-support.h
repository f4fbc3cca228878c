// What the tests of the vehicle records share: the 51 fields of Vehicle as a table (name, default
// as text, whether the JSON form carries the field, and readers of the field's text and address),
// and a generator of random records.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/logic/tribool.hpp>

#include "rerazud-services/vehicle.h"

namespace rovadezazada_test {

// Texts that tell every value apart: doubles exactly (hexadecimal), every NaN as "NaN".
inline std::string Text(std::int32_t value) { return std::to_string(value); }
inline std::string Text(bool value) { return value ? "true" : "false"; }
// "%a" writes the exact bits, so neighbouring doubles get different texts and -0 differs from 0 by
// its sign. The longest result, such as -0x1.fffffffffffffp+1023, has 24 characters and fits the
// buffer easily.
inline std::string Text(double value) {
  if (std::isnan(value)) return "NaN";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}
// A point with x 3 and y -4 reads "(3, -4)", while an unset one reads "empty", so it cannot be
// mistaken for a point at the origin.
inline std::string Text(const std::optional<tro::Vehicle::Point>& point) {
  return point ? "(" + std::to_string(point->x) + ", " + std::to_string(point->y) + ")" : "empty";
}
// Indeterminate has to be tested first: in a condition it counts as not true, so it would
// otherwise read "false".
inline std::string Text(const boost::logic::tribool& flag) {
  if (boost::logic::indeterminate(flag)) return "indeterminate";
  return flag ? "true" : "false";
}
inline std::string Text(const boost::posix_time::ptime& time) { return boost::posix_time::to_simple_string(time); }
// The quotes keep an empty string visible, as a pair of quotes, and show leading or trailing
// spaces in a failure message.
inline std::string Text(const std::string& text) { return "\"" + text + "\""; }
inline std::string Text(const std::set<std::string>& labels) {
  std::string out = "{";
  // The text starts as "{" with length 1, so a longer one means that a label has already been
  // written and a comma is due. The set's own order makes the result independent of the order of
  // insertion.
  for (const std::string& label : labels) out += (out.size() > 1 ? ", " : "") + Text(label);
  return out + "}";
}

// One row of the table. The readers are plain function pointers, which works because the macro's
// lambdas capture nothing; every row can then have the same type although the fields differ in
// theirs.
struct VehicleField {
  int number;
  const char* name;
  const char* defaultText;
  bool inJson;  // the JSON form carries it
  std::string (*text)(const tro::Vehicle&);
  const void* (*address)(const tro::Vehicle&);
};

// Builds a row from the bare member name: #field gives the printed name, and v.field picks the
// Text overload by the member's declared type. A renamed member, or one of a type without a
// fitting overload, fails to compile instead of going untested.
#define ROVADEZAZADA_FIELD(number, field, defaultText, inJson)                                      \
  VehicleField {                                                                                     \
    number, #field, defaultText, inJson, [](const tro::Vehicle& v) { return Text(v.field); },         \
        [](const tro::Vehicle& v) -> const void* { return &v.field; }                                 \
  }

// In declaration order, with the defaults of the record's definition.
inline const std::vector<VehicleField>& VehicleFields() {
  // Built at the first call and kept until the program ends, so the returned reference and the
  // rows stay valid. Adding a field to the record means adding a row at its declared position and
  // renumbering those after it, as the defaults test compares number with index + 1.
  static const std::vector<VehicleField> fields = {
      ROVADEZAZADA_FIELD(1, frameIn, "-1", true),
      ROVADEZAZADA_FIELD(2, frameOut, "-1", true),
      ROVADEZAZADA_FIELD(3, framePreOut, "-1", true),
      ROVADEZAZADA_FIELD(4, absFrameIn, "-1", true),
      ROVADEZAZADA_FIELD(5, absFrameOut, "-1", true),
      ROVADEZAZADA_FIELD(6, type, "-1", true),
      ROVADEZAZADA_FIELD(7, wheels, "-1", true),
      ROVADEZAZADA_FIELD(8, wiWheels, "-1", true),
      ROVADEZAZADA_FIELD(9, tgFirstType, "-1", true),
      ROVADEZAZADA_FIELD(10, tgFirstWheels, "-1", true),
      ROVADEZAZADA_FIELD(11, tgSecondType, "-1", true),
      ROVADEZAZADA_FIELD(12, tgSecondWheels, "-1", true),
      ROVADEZAZADA_FIELD(13, tgBorderFrame, "-1", true),
      ROVADEZAZADA_FIELD(14, faShieldLevelSign, "0", true),
      ROVADEZAZADA_FIELD(15, bikeScore, "-1", false),
      ROVADEZAZADA_FIELD(16, faHeightFrameNo, "-1", true),
      ROVADEZAZADA_FIELD(17, topHeightFrameNo, "-1", true),
      ROVADEZAZADA_FIELD(18, enterDir, "0", true),
      ROVADEZAZADA_FIELD(19, exitDir, "0", true),
      ROVADEZAZADA_FIELD(20, passLength, "NaN", true),
      ROVADEZAZADA_FIELD(21, topBound, "empty", true),
      ROVADEZAZADA_FIELD(22, topBoundMarginal, "false", true),
      ROVADEZAZADA_FIELD(23, trueTopBound, "empty", true),
      ROVADEZAZADA_FIELD(24, bottomBound, "empty", true),
      ROVADEZAZADA_FIELD(25, faTopBound, "empty", true),
      ROVADEZAZADA_FIELD(26, faTopBoundMarginal, "false", true),
      ROVADEZAZADA_FIELD(27, unchangedTopBound, "empty", true),
      ROVADEZAZADA_FIELD(28, unchangedTrueTopBound, "empty", true),
      ROVADEZAZADA_FIELD(29, unchangedBottomBound, "empty", true),
      ROVADEZAZADA_FIELD(30, unchangedFaTopBound, "empty", true),
      ROVADEZAZADA_FIELD(31, yTopClass12BoundaryPx, "-1", false),
      ROVADEZAZADA_FIELD(32, yFaTopClass12BoundaryPx, "-1", false),
      ROVADEZAZADA_FIELD(33, shieldCellHeightPx, "-1", false),
      ROVADEZAZADA_FIELD(34, hasInductionLoop, "indeterminate", true),
      ROVADEZAZADA_FIELD(35, hasShield, "indeterminate", true),
      ROVADEZAZADA_FIELD(36, hasGoodShield, "false", true),
      ROVADEZAZADA_FIELD(37, heightM, "NaN", true),
      ROVADEZAZADA_FIELD(38, faHeightM, "NaN", true),
      ROVADEZAZADA_FIELD(39, penultimateHeightM, "NaN", false),
      ROVADEZAZADA_FIELD(40, enterTime, "not-a-date-time", true),
      ROVADEZAZADA_FIELD(41, leaveTime, "not-a-date-time", true),
      ROVADEZAZADA_FIELD(42, marginalType, "-1", true),
      ROVADEZAZADA_FIELD(43, speedKMH, "NaN", false),
      ROVADEZAZADA_FIELD(44, speedPxPerFrame, "NaN", true),
      ROVADEZAZADA_FIELD(45, avgFrameRate, "NaN", true),
      ROVADEZAZADA_FIELD(46, wiLogicBranch, "0", true),
      ROVADEZAZADA_FIELD(47, distanceBetweenWheelsHeuristicFired, "false", false),
      ROVADEZAZADA_FIELD(48, uuid, "\"\"", true),
      ROVADEZAZADA_FIELD(49, comment, "\"\"", true),
      ROVADEZAZADA_FIELD(50, coreSide, "\"\"", false),
      ROVADEZAZADA_FIELD(51, labels, "{}", true),
  };
  return fields;
}

#undef ROVADEZAZADA_FIELD

// Every field of the record as "name = text", in declaration order.
inline std::vector<std::string> FieldTexts(const tro::Vehicle& vehicle) {
  std::vector<std::string> out;
  // The name goes in front of the value so that a failed comparison of two lists tells which field
  // differs. Because Text maps all NaNs to one word, two records whose NaNs have other payloads or
  // signs still compare equal.
  for (const VehicleField& field : VehicleFields()) out.push_back(std::string(field.name) + " = " + field.text(vehicle));
  return out;
}

// Random values over each field's whole range: any int32, any double but an infinity (NaN with
// random payloads and signs, subnormals and -0 included), any point, any flag, times of every
// kind, texts of valid UTF-8 with control characters and NUL.
class RandomVehicles {
 public:
  // The same seed repeats the same records with one standard library. Another library may give
  // others, as the standard fixes the engine's output but not the algorithm of the distributions.
  explicit RandomVehicles(unsigned seed) : random_(seed) {}

  // Fills all 51 fields, group by group according to type. The draws come from one engine, so
  // adding, removing or moving a draw changes the values that follow it for the same seed. A new
  // field of the record has to be added to its group here, or it keeps its default in every random
  // record.
  tro::Vehicle next() {
    tro::Vehicle v;
    for (std::int32_t* field :
         {&v.frameIn, &v.frameOut, &v.framePreOut, &v.absFrameIn, &v.absFrameOut, &v.type, &v.wheels, &v.wiWheels,
          &v.tgFirstType, &v.tgFirstWheels, &v.tgSecondType, &v.tgSecondWheels, &v.tgBorderFrame,
          &v.faShieldLevelSign, &v.bikeScore, &v.faHeightFrameNo, &v.topHeightFrameNo, &v.yTopClass12BoundaryPx,
          &v.yFaTopClass12BoundaryPx, &v.shieldCellHeightPx, &v.marginalType, &v.wiLogicBranch})
      *field = integer();
    // The directions take only 0, 1 or 2, unlike the other integers, which range over the whole
    // int32.
    v.enterDir = pick(3);
    v.exitDir = pick(3);
    for (double* field : {&v.passLength, &v.heightM, &v.faHeightM, &v.penultimateHeightM, &v.speedKMH,
                          &v.speedPxPerFrame, &v.avgFrameRate})
      *field = real();
    // About one point in three is left empty; the others get two independent coordinates. The
    // braces fix the order of the draws, x before y.
    for (std::optional<tro::Vehicle::Point>* field :
         {&v.topBound, &v.trueTopBound, &v.bottomBound, &v.faTopBound, &v.unchangedTopBound,
          &v.unchangedTrueTopBound, &v.unchangedBottomBound, &v.unchangedFaTopBound})
      *field = pick(3) == 0 ? std::nullopt : std::optional<tro::Vehicle::Point>({integer(), integer()});
    for (bool* field : {&v.topBoundMarginal, &v.faTopBoundMarginal, &v.distanceBetweenWheelsHeuristicFired})
      *field = pick(2) == 1;
    for (boost::logic::tribool* field : {&v.hasInductionLoop, &v.hasShield, &v.hasGoodShield}) {
      // 0 gives false, 1 true and 2 indeterminate, each equally likely.
      const int state = pick(3);
      *field = state == 2 ? boost::logic::tribool(boost::logic::indeterminate) : boost::logic::tribool(state == 1);
    }
    v.enterTime = time();
    v.leaveTime = time();
    v.uuid = text();
    v.comment = text();
    v.coreSide = text();
    // Up to four labels are inserted, but the set may end up smaller, since two equal texts
    // collapse into one. An empty text is a possible label too.
    const int labelCount = pick(5);
    for (int i = 0; i < labelCount; ++i) v.labels.insert(text());
    return v;
  }

 private:
  // The distribution includes both ends, hence count - 1: pick(3) gives 0, 1 or 2. The count must
  // be at least 1, or the range would be reversed, which the distribution does not allow.
  int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

  // A quarter of the draws are one of the two extremes, a quarter are small numbers from -1000 to
  // 1000, and the remaining half are raw 32-bit values. Raw values alone would hardly ever hit the
  // limits or small numbers.
  std::int32_t integer() {
    switch (pick(4)) {
      case 0: return pick(2) == 0 ? std::numeric_limits<std::int32_t>::min() : std::numeric_limits<std::int32_t>::max();
      case 1: return pick(2001) - 1000;
      default: return static_cast<std::int32_t>(random_());
    }
  }

  // Half of the draws (3, 4 and 5) fall to the default case and take raw bits; the other cases
  // force values that raw bits would rarely or never give, such as -0 and the smallest subnormal.
  double real() {
    switch (pick(6)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::uniform_real_distribution<double>(-10.0, 10.0)(random_);
      case 2: return pick(2) == 0 ? -0.0 : std::numeric_limits<double>::denorm_min();
      default: {
        // Two 32-bit draws fill the 64 bits of a double. The cast comes before the shift because
        // shifting by 32 needs a type wider than 32 bits.
        std::uint64_t bits = (static_cast<std::uint64_t>(random_()) << 32) | random_();
        double value;
        // Copying the bytes is the defined way to read an integer's bits as a double; a pointer
        // cast would break the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // Infinities are replaced by 0.5, while NaNs made from raw bits pass through with their
        // payload and sign.
        return std::isinf(value) ? 0.5 : value;
      }
    }
  }

  boost::posix_time::ptime time() {
    using boost::posix_time::ptime;
    switch (pick(8)) {
      case 0: return ptime(boost::date_time::not_a_date_time);
      case 1: return ptime(boost::date_time::pos_infin);
      case 2: return ptime(boost::date_time::neg_infin);
      default: {
        // 1400 + pick(8600) gives the years 1400 to 9999, within what Boost's calendar accepts.
        // Days stop at 28 so that every month, February included, has the day drawn and the
        // constructor does not throw.
        const boost::gregorian::date day(static_cast<unsigned short>(1400 + pick(8600)),
                                         static_cast<unsigned short>(1 + pick(12)),
                                         static_cast<unsigned short>(1 + pick(28)));
        // Half of the times fall on a whole second, for which the simple text has no fractional
        // part; the others have 0 to 999999 microseconds.
        const long micros = pick(2) == 0 ? 0 : pick(1000000);
        return ptime(day, boost::posix_time::hours(pick(24)) + boost::posix_time::minutes(pick(60)) +
                              boost::posix_time::seconds(pick(60)) + boost::posix_time::microseconds(micros));
      }
    }
  }

  // Joins whole pieces, so a multi-byte character is never cut and the text stays valid UTF-8. The
  // length of 0 to 11 counts pieces, not bytes: eleven times "uuid-" makes 55 bytes.
  std::string text() {
    static const char* const pieces[] = {"a", "Z", "7", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x7f",
                                         "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x9a\x97", "uuid-", "bike"};
    std::string out;
    const int length = pick(12);
    for (int i = 0; i < length; ++i) {
      // NUL is appended as a character, because as a piece it would be an empty C string and add
      // nothing.
      if (pick(40) == 0) out.push_back('\0');
      else out += pieces[pick(static_cast<int>(std::size(pieces)))];
    }
    return out;
  }

  // The one source of randomness for all helpers; each draw advances it, which is why pick,
  // integer and the others cannot be const.
  std::mt19937 random_;
};

}  // namespace rovadezazada_test
