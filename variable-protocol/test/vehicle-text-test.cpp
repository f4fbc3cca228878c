// The vehicle text: exact bytes of the writer, every reader rule in one table, and random
// records that survive the round trip.
#include "variable-protocol/vehicle-text.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

namespace {

using namespace encp;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// This is what the writer makes of a record with only uuid and coreSide set: unset times, numbers
// and directions still get an element, while the undecided hasShield and hasInductionLoop are left
// out. ReaderTable derives nearly all its inputs from this text by replacing pieces, so a change
// here can shift what those cases test.
const std::string kEnterText =
    "<vehicle>\n\t<uuid>u1</uuid>\n\t<entryTime>not-a-date-time</entryTime>\n\t<departureTime>not-a-date-time"
    "</departureTime>\n\t<wheelCount>-1</wheelCount>\n\t<height>nan</height>\n\t<direction>undefined</direction>\n\t"
    "<class>-1</class>\n\t<faTopBoundMarginal>0</faTopBoundMarginal>\n\t<topBoundMarginal>0</topBoundMarginal>\n\t"
    "<marginalType>-1</marginalType>\n\t<enterDir>UNKNOWN</enterDir>\n\t<exitDir>UNKNOWN</exitDir>\n\t<coreSide>left"
    "</coreSide>\n</vehicle>\n";

// The string starts with other content so that an exact comparison also proves that the writer
// replaces its output and does not append to it. An empty merged list is passed as a null pointer
// with count 0.
std::string write(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged = {}) {
  std::string text = "previous content";
  qelEncpSerializeVehicle(&text, &vehicle, merged.empty() ? nullptr : merged.data(), static_cast<int>(merged.size()));
  return text;
}

// The enter text with `from` replaced by `to` (the first occurrence).
std::string enterWith(const std::string& from, const std::string& to) {
  std::string text = kEnterText;
  const std::size_t at = text.find(from);
  // A piece that no longer occurs in the enter text stops the test with an exception; otherwise
  // the case would quietly run on the unedited text.
  if (at == std::string::npos) throw std::logic_error("no " + from);
  return text.replace(at, from.size(), to);
}

TEST(VehicleText, EnterEventIsExact) {
  tro::Vehicle enter;
  enter.uuid = "u1";
  enter.coreSide = "left";
  EXPECT_EQ(write(enter), kEnterText);
  tro::Vehicle read;
  // The list starts with three entries, so finding it empty proves that the reader cleared it.
  std::vector<tro::Vehicle> merged(3);
  ASSERT_EQ(qelEncpDeserializeVehicle(&read, &merged, kEnterText.c_str()), 0);
  EXPECT_TRUE(merged.empty());
  EXPECT_EQ(read.uuid, "u1");
  EXPECT_EQ(read.coreSide, "left");
  EXPECT_TRUE(std::isnan(read.heightM));
  // The record was written with its default speed, NaN, which the text carries only as direction
  // "undefined"; that reads back as 0.0 and not as NaN.
  EXPECT_EQ(read.speedKMH, 0.0);
  EXPECT_TRUE(read.enterTime.is_not_a_date_time());
  // An element that is absent from the text reads as indeterminate, which is different from false.
  EXPECT_TRUE(boost::logic::indeterminate(read.hasShield));
  EXPECT_TRUE(boost::logic::indeterminate(read.hasInductionLoop));
}

TEST(VehicleText, ExitWithKnownShieldOnly) {
  tro::Vehicle exit;
  exit.uuid = "u1";
  exit.hasShield = true;
  const std::string text = write(exit);
  // An empty coreSide is still written as an element, and the known shield follows it as 1.
  EXPECT_NE(text.find("\t<exitDir>UNKNOWN</exitDir>\n\t<coreSide></coreSide>\n\t<hasShield>1</hasShield>\n</vehicle>\n"),
            std::string::npos)
      << text;
  // The undecided tribool produces no element at all, so the reader can return it to the undecided
  // state.
  EXPECT_EQ(text.find("hasInductionLoop"), std::string::npos);
  tro::Vehicle read;
  std::vector<tro::Vehicle> merged;
  ASSERT_EQ(qelEncpDeserializeVehicle(&read, &merged, text.c_str()), 0);
  EXPECT_TRUE(read.hasShield == true);
  EXPECT_TRUE(boost::logic::indeterminate(read.hasInductionLoop));
}

TEST(VehicleText, ResultWithMergedVehicles) {
  tro::Vehicle result;
  result.uuid = "u2";
  result.type = 3;
  result.wheels = 6;
  result.distanceBetweenWheelsHeuristicFired = true;
  std::vector<tro::Vehicle> merged(2);
  merged[0].type = 3;
  merged[0].wheels = 2;
  merged[1].type = 1;
  merged[1].wheels = 4;
  const std::string text = write(result, merged);
  // A merged vehicle is reduced to two attributes, c for type and w for wheels. The heuristic flag
  // is an empty element after the list, and its presence alone means true.
  EXPECT_NE(text.find("\t<coreSide></coreSide>\n\t<mergedVehicles>\n\t\t<v c=\"3\" w=\"2\" />\n\t\t<v c=\"1\" w=\"4\" />"
                      "\n\t</mergedVehicles>\n\t<distanceBetweenWheelsHeuristicFired />\n</vehicle>\n"),
            std::string::npos)
      << text;
  tro::Vehicle read;
  std::vector<tro::Vehicle> readMerged;
  ASSERT_EQ(qelEncpDeserializeVehicle(&read, &readMerged, text.c_str()), 0);
  ASSERT_EQ(readMerged.size(), 2u);
  EXPECT_EQ(readMerged[0].type, 3);
  EXPECT_EQ(readMerged[0].wheels, 2);
  EXPECT_EQ(readMerged[1].type, 1);
  EXPECT_EQ(readMerged[1].wheels, 4);
  // Fields of a merged vehicle that the text does not carry keep their defaults after reading.
  EXPECT_EQ(readMerged[1].frameIn, -1);
  EXPECT_TRUE(read.distanceBetweenWheelsHeuristicFired);
}

TEST(VehicleText, HeightAndTravelDirection) {
  struct Case {
    double height;
    double speed;
    const char* heightText;
    const char* directionText;
    // Speed does not survive the round trip, only its sign does: 88.0 is written as "forward" and
    // read as 1.0.
    double speedRead;
  };
  // What the processor makes of 0/0 carries the sign bit, which a stream prints as "-nan".
  volatile double zero = 0.0;
  // The volatile operand makes the division happen at run time, so the NaN comes from the
  // processor and not from constant folding.
  const double computedNan = zero / zero;
  const double negativeNan = -std::numeric_limits<double>::quiet_NaN();
  // Heights are rounded to two decimals, so 2.456 becomes "2.46". There is no dead zone around a
  // standstill: even -1e-9 counts as backward, and only zero and NaN give "undefined". Both NaN
  // heights must be written without a sign.
  const std::vector<Case> cases = {
      {2.456, -0.3, "2.46", "backward", -1.0},
      {1.5, 88.0, "1.50", "forward", 1.0},
      {0.0, 0.0, "0.00", "undefined", 0.0},
      {negativeNan, std::numeric_limits<double>::quiet_NaN(), "nan", "undefined", 0.0},
      {computedNan, -1e-9, "nan", "backward", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heightText);
    tro::Vehicle vehicle;
    vehicle.heightM = c.height;
    vehicle.speedKMH = c.speed;
    const std::string text = write(vehicle);
    EXPECT_NE(text.find(std::string("<height>") + c.heightText + "</height>"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("<direction>") + c.directionText + "</direction>"), std::string::npos) << text;
    tro::Vehicle read;
    std::vector<tro::Vehicle> merged;
    ASSERT_EQ(qelEncpDeserializeVehicle(&read, &merged, text.c_str()), 0);
    EXPECT_EQ(read.speedKMH, c.speedRead);
  }
}

struct ReadCase {
  const char* what;
  std::string text;
  int status;
  // Runs only when the reader returned 0, since a failed read gives no values to look at.
  std::function<void(const tro::Vehicle&, const std::vector<tro::Vehicle>&)> check;
};

// The reader is strict with some elements and lenient with others. Flags and marginalType must be
// whole numbers in range, so " 4", "true" and 2147483648 fail with -3, though "+001" passes as 1.
// The fields wheelCount, class and height take the leading number, so " 5 axles" gives 5, and
// "abc" or "tall" gives 0.
TEST(VehicleText, ReaderTable) {
  using V = const tro::Vehicle&;
  using M = const std::vector<tro::Vehicle>&;
  // Fills the check of the cases that expect an error, where there is nothing to compare.
  const auto none = [](V, M) {};
  // Repetition is treated by element: a second class is an error, while a second hasShield makes
  // the reader fall back to the undecided default. In the case with the root in another case, the
  // offset size() - 11 points at the closing tag, because "</vehicle>" has 10 characters and a
  // line feed follows it; the changed opening tag has the same length, so the offset still fits.
  const std::vector<ReadCase> cases = {
      {"the enter text", kEnterText, 0, [](V v, M m) { EXPECT_EQ(v.type, -1); EXPECT_TRUE(m.empty()); }},
      {"root differing in case", enterWith("<vehicle>", "<Vehicle>").replace(kEnterText.size() - 11, 10, "</Vehicle>"),
       -3, none},
      {"root with a trailing letter", enterWith("<vehicle>", "<vehicles>").replace(kEnterText.size() - 11, 10,
                                                                                  "</vehicles>"),
       -3, none},
      {"not XML", "<vehicle><uuid>", -3, none},
      {"empty text", "", -3, none},
      {"a second class", enterWith("<class>-1</class>", "<class>-1</class><class>2</class>"), -3, none},
      {"a missing height", enterWith("\t<height>nan</height>\n", ""), -3, none},
      {"a missing uuid", enterWith("\t<uuid>u1</uuid>\n", ""), -3, none},
      {"a missing direction", enterWith("\t<direction>undefined</direction>\n", ""), -3, none},
      {"hasShield true in words", enterWith("</coreSide>", "</coreSide><hasShield>true</hasShield>"), -3, none},
      {"hasShield 2", enterWith("</coreSide>", "</coreSide><hasShield>2</hasShield>"), -3, none},
      {"hasShield with a plus and zeros", enterWith("</coreSide>", "</coreSide><hasShield>+001</hasShield>"), 0,
       [](V v, M) { EXPECT_TRUE(v.hasShield == true); }},
      {"hasInductionLoop 0", enterWith("</coreSide>", "</coreSide><hasInductionLoop>0</hasInductionLoop>"), 0,
       [](V v, M) { EXPECT_TRUE(v.hasInductionLoop == false); }},
      {"two hasShield keep the default",
       enterWith("</coreSide>", "</coreSide><hasShield>1</hasShield><hasShield>1</hasShield>"), 0,
       [](V v, M) { EXPECT_TRUE(boost::logic::indeterminate(v.hasShield)); }},
      {"marginalType with a leading space", enterWith("<marginalType>-1", "<marginalType> 4"), -3, none},
      {"marginalType past 32 bits", enterWith("<marginalType>-1", "<marginalType>2147483648"), -3, none},
      {"marginalType 7", enterWith("<marginalType>-1", "<marginalType>7"), 0,
       [](V v, M) { EXPECT_EQ(v.marginalType, 7); }},
      {"faTopBoundMarginal 1", enterWith("<faTopBoundMarginal>0", "<faTopBoundMarginal>1"), 0,
       [](V v, M) { EXPECT_TRUE(v.faTopBoundMarginal); EXPECT_FALSE(v.topBoundMarginal); }},
      {"topBoundMarginal yes", enterWith("<topBoundMarginal>0", "<topBoundMarginal>yes"), -3, none},
      {"missing optional elements take defaults",
       enterWith("\t<marginalType>-1</marginalType>\n\t<enterDir>UNKNOWN</enterDir>\n", ""), 0,
       [](V v, M) { EXPECT_EQ(v.marginalType, -1); EXPECT_EQ(v.enterDir, 0); }},
      {"wheelCount with space, number and word", enterWith("<wheelCount>-1", "<wheelCount> 5 axles"), 0,
       [](V v, M) { EXPECT_EQ(v.wheels, 5); }},
      {"class without digits", enterWith("<class>-1", "<class>abc"), 0, [](V v, M) { EXPECT_EQ(v.type, 0); }},
      {"height not numeric", enterWith("<height>nan", "<height>tall"), 0, [](V v, M) { EXPECT_EQ(v.heightM, 0.0); }},
      {"height empty", enterWith("<height>nan</height>", "<height></height>"), 0,
       [](V v, M) { EXPECT_EQ(v.heightM, 0.0); }},
      {"height 1.25", enterWith("<height>nan", "<height>1.25"), 0, [](V v, M) { EXPECT_EQ(v.heightM, 1.25); }},
      {"entryTime month 13", enterWith("<entryTime>not-a-date-time", "<entryTime>2024-13-01T10:00:00"), -3, none},
      {"entryTime empty", enterWith("<entryTime>not-a-date-time</entryTime>", "<entryTime></entryTime>"), -3, none},
      {"departureTime garbage", enterWith("<departureTime>not-a-date-time", "<departureTime>soon"), -3, none},
      {"entryTime set", enterWith("<entryTime>not-a-date-time", "<entryTime>2024-02-29T23:59:58"), 0,
       [](V v, M) { EXPECT_EQ(v.enterTime, time_from_string("2024-02-29 23:59:58")); }},
      {"enterDir with one capital", enterWith("<enterDir>UNKNOWN", "<enterDir>Forward"), 0,
       [](V v, M) { EXPECT_EQ(v.enterDir, 0); }},
      {"enterDir ERROR", enterWith("<enterDir>UNKNOWN", "<enterDir>ERROR"), 0, [](V v, M) { EXPECT_EQ(v.enterDir, 0); }},
      {"exitDir FORWARD, enterDir BACKWARD",
       enterWith("<enterDir>UNKNOWN</enterDir>\n\t<exitDir>UNKNOWN",
                 "<enterDir>BACKWARD</enterDir>\n\t<exitDir>FORWARD"),
       0, [](V v, M) { EXPECT_EQ(v.enterDir, 1); EXPECT_EQ(v.exitDir, 2); }},
      {"direction forward", enterWith("<direction>undefined", "<direction>forward"), 0,
       [](V v, M) { EXPECT_EQ(v.speedKMH, 1.0); }},
      {"direction in capitals", enterWith("<direction>undefined", "<direction>FORWARD"), 0,
       [](V v, M) { EXPECT_EQ(v.speedKMH, 0.0); }},
      {"no coreSide", enterWith("\t<coreSide>left</coreSide>\n", ""), 0, [](V v, M) { EXPECT_EQ(v.coreSide, ""); }},
      {"v without attributes and other children",
       enterWith("</coreSide>", "</coreSide><mergedVehicles><v/><x c=\"9\"/><v c=\"2\" w=\"z\"/></mergedVehicles>"), 0,
       [](V, M m) {
         // Only the v children count, so the x element between them adds no entry. A missing or
         // non-numeric attribute gives 0 here, not the -1 that a fresh record has.
         ASSERT_EQ(m.size(), 2u);
         EXPECT_EQ(m[0].type, 0);
         EXPECT_EQ(m[0].wheels, 0);
         EXPECT_EQ(m[1].type, 2);
         EXPECT_EQ(m[1].wheels, 0);
       }},
      {"unknown elements ignored", enterWith("<uuid>u1</uuid>", "<uuid>u1</uuid><extra><uuid>no</uuid></extra>"), 0,
       [](V v, M) { EXPECT_EQ(v.uuid, "u1"); }},
      {"heuristic flag by presence", enterWith("</coreSide>", "</coreSide><distanceBetweenWheelsHeuristicFired>0"
                                                             "</distanceBetweenWheelsHeuristicFired>"),
       0, [](V v, M) { EXPECT_TRUE(v.distanceBetweenWheelsHeuristicFired); }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    tro::Vehicle vehicle;
    // The vehicle text has no element for the comment, so a successful read must leave the
    // caller's value alone.
    vehicle.comment = "kept";
    std::vector<tro::Vehicle> merged(2);
    // The marker 42 and the size 2 show whether the list was touched: after an error both must be
    // as before, so a caller never sees a half-read list.
    merged[0].type = 42;
    const int status = qelEncpDeserializeVehicle(&vehicle, &merged, c.text.c_str());
    EXPECT_EQ(status, c.status);
    if (status == 0) {
      EXPECT_EQ(vehicle.comment, "kept");
      c.check(vehicle, merged);
    } else {
      // The size is asserted before the index is used, since an emptied list would make the next
      // line read out of bounds.
      ASSERT_EQ(merged.size(), 2u);
      EXPECT_EQ(merged[0].type, 42);
    }
  }
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  // A null text is an invalid argument (-2), whereas the empty text in the table is a parse error
  // (-3).
  EXPECT_EQ(qelEncpDeserializeVehicle(&vehicle, &merged, nullptr), -2);
}

TEST(VehicleText, TimesAndMessages) {
  // Special values other than a plain date are accepted by name. An ordinary date must exist in
  // the calendar: February 30 fails although the day number itself is below 31.
  const std::vector<std::pair<const char*, int>> times = {
      {"2024-03-05T07:08:09", 0}, {"not-a-date-time", 0}, {"-infinity", 0},       {"+infinity", 0},
      {"2024-13-01T00:00:00", -3}, {"", -3},               {"2024-02-30T00:00:00", -3}, {"yesterday", -3},
  };
  for (const auto& [text, status] : times) {
    SCOPED_TRACE(text);
    ptime time;
    ASSERT_EQ(qelEncpDeserializeTime(&time, text), status);
    if (status == 0) {
      std::string back;
      qelEncpSerializeTime(&back, &time);
      // Accepted texts are already in the writer's form, so writing the parsed time must give back
      // the same characters.
      EXPECT_EQ(back, text);
    }
  }
  ptime time;
  EXPECT_EQ(qelEncpDeserializeTime(&time, nullptr), -2);
  // Codes without a message of their own, such as -7 and the positive 1, share the text "unknown
  // error".
  const std::vector<std::pair<int, const char*>> messages = {
      {0, "no errors"},          {-1, "not implemented"}, {-2, "invalid argument"},
      {-3, "string parse error"}, {-4, "internal error"},  {-7, "unknown error"},
      {1, "unknown error"},
  };
  for (const auto& [code, text] : messages) EXPECT_STREQ(qelEncpErrorMessage(code), text) << code;
  EXPECT_EQ(directionFromString("BACKWARD"), 1);
  EXPECT_EQ(directionFromString("FORWARD"), 2);
  // Direction names are matched with their case, and anything unmatched becomes 0, the same as
  // UNKNOWN.
  EXPECT_EQ(directionFromString("backward"), 0);
}

TEST(VehicleText, RandomRecordsKeepEveryCarriedField) {
  // The fixed seed repeats the same records on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(20260101);
  const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  // Draws 0, 1 and 2 stand for false, true and indeterminate.
  const auto tri = [&]() -> boost::logic::tribool {
    const int v = pick(0, 2);
    return v == 2 ? boost::logic::tribool(boost::logic::indeterminate) : boost::logic::tribool(v == 1);
  };
  // The string has 17 characters: pick(0, 5) chooses among the six letters and pick(0, 16) among
  // all of them. The markup characters and quotes at the end force the writer to escape and the
  // reader to restore them.
  const std::string alphabet = "abcXYZ019-_ <>&\"'";
  for (int round = 0; round < 500; ++round) {
    tro::Vehicle in;
    // Text of white space alone is dropped by the XML reader; identifiers never are such text.
    in.uuid = pick(0, 9) == 0 ? std::string() : std::string(1, alphabet[static_cast<std::size_t>(pick(0, 5))]);
    for (int i = pick(0, 12); i > 0; --i) in.uuid += alphabet[static_cast<std::size_t>(pick(0, 16))];
    const char* sides[] = {"", "left", "right", "a <&> b"};
    in.coreSide = sides[pick(0, 3)];
    const ptime base = time_from_string("2020-01-01 00:00:00");
    // About one time in four stays not-a-date-time. The offsets are whole seconds because the text
    // carries no fractions, and 200000000 of them reach from 2020 into 2026.
    if (pick(0, 3) != 0) in.enterTime = base + boost::posix_time::seconds(pick(0, 200000000));
    if (pick(0, 3) != 0) in.leaveTime = base + boost::posix_time::seconds(pick(0, 200000000));
    in.wheels = pick(-1, 12);
    in.type = pick(-1, 20);
    // Heights are whole hundredths, such as 1234 / 100.0 = 12.34, so the two written decimals lose
    // nothing and the comparison below can ask for the identical double.
    in.heightM = pick(0, 5) == 0 ? std::numeric_limits<double>::quiet_NaN() : pick(0, 5000) / 100.0;
    in.speedKMH = pick(0, 3) == 0 ? std::numeric_limits<double>::quiet_NaN() : pick(-300, 300) / 7.0;
    in.faTopBoundMarginal = pick(0, 1) == 1;
    in.topBoundMarginal = pick(0, 1) == 1;
    in.marginalType = pick(-1, 9);
    // The three codes correspond to UNKNOWN (0), BACKWARD (1) and FORWARD (2). Other values are
    // not drawn, as the text has no name for them that would read back.
    in.enterDir = pick(0, 2);
    in.exitDir = pick(0, 2);
    in.hasShield = tri();
    in.hasInductionLoop = tri();
    in.distanceBetweenWheelsHeuristicFired = pick(0, 1) == 1;
    std::vector<tro::Vehicle> merged(static_cast<std::size_t>(pick(0, 4)));
    for (tro::Vehicle& m : merged) {
      // Only type and wheels are filled, since they are all that the text keeps of a merged
      // vehicle.
      m.type = pick(-1, 20);
      m.wheels = pick(-1, 12);
    }
    const std::string text = write(in, merged);
    tro::Vehicle out;
    std::vector<tro::Vehicle> outMerged;
    ASSERT_EQ(qelEncpDeserializeVehicle(&out, &outMerged, text.c_str()), 0) << text;
    EXPECT_EQ(out.uuid, in.uuid);
    EXPECT_EQ(out.coreSide, in.coreSide);
    EXPECT_EQ(out.enterTime, in.enterTime);
    EXPECT_EQ(out.leaveTime, in.leaveTime);
    EXPECT_EQ(out.wheels, in.wheels);
    EXPECT_EQ(out.type, in.type);
    // NaN never equals itself, so it needs a separate check.
    if (std::isnan(in.heightM)) {
      EXPECT_TRUE(std::isnan(out.heightM));
    } else {
      EXPECT_EQ(out.heightM, in.heightM) << text;
    }
    // NaN fails both comparisons and ends at 0.0, just as the reader returns for "undefined". A
    // speed of -300 / 7.0, about -42.9, is expected back as -1.0.
    const double sign = in.speedKMH > 0 ? 1.0 : in.speedKMH < 0 ? -1.0 : 0.0;
    EXPECT_EQ(out.speedKMH, sign);
    EXPECT_EQ(out.faTopBoundMarginal, in.faTopBoundMarginal);
    EXPECT_EQ(out.topBoundMarginal, in.topBoundMarginal);
    EXPECT_EQ(out.marginalType, in.marginalType);
    EXPECT_EQ(out.enterDir, in.enterDir);
    EXPECT_EQ(out.exitDir, in.exitDir);
    // Comparing with an indeterminate tribool gives indeterminate, which counts as false in a
    // condition. Two undecided values therefore have to be matched by the second half of the
    // expression.
    EXPECT_TRUE((out.hasShield == in.hasShield) || (boost::logic::indeterminate(out.hasShield) &&
                                                      boost::logic::indeterminate(in.hasShield)));
    EXPECT_TRUE((out.hasInductionLoop == in.hasInductionLoop) ||
                (boost::logic::indeterminate(out.hasInductionLoop) && boost::logic::indeterminate(in.hasInductionLoop)));
    EXPECT_EQ(out.distanceBetweenWheelsHeuristicFired, in.distanceBetweenWheelsHeuristicFired);
    ASSERT_EQ(outMerged.size(), merged.size());
    for (std::size_t i = 0; i < merged.size(); ++i) {
      EXPECT_EQ(outMerged[i].type, merged[i].type);
      EXPECT_EQ(outMerged[i].wheels, merged[i].wheels);
    }
  }
}

}  // namespace

namespace {

TEST(VehicleRecord, DefaultsAndCopies) {
  const tro::Vehicle v;
  EXPECT_EQ(v.type, -1);
  EXPECT_EQ(v.wheels, -1);
  EXPECT_EQ(v.enterDir, 0);
  EXPECT_EQ(v.exitDir, 0);
  EXPECT_EQ(v.faShieldLevelSign, 0);
  EXPECT_EQ(v.wiLogicBranch, 0);
  EXPECT_EQ(v.bikeScore, -1);
  EXPECT_TRUE(std::isnan(v.heightM));
  EXPECT_TRUE(std::isnan(v.speedKMH));
  EXPECT_TRUE(v.enterTime.is_not_a_date_time());
  EXPECT_TRUE(v.leaveTime.is_not_a_date_time());
  EXPECT_TRUE(boost::logic::indeterminate(v.hasShield));
  EXPECT_TRUE(boost::logic::indeterminate(v.hasInductionLoop));
  // Unlike hasShield, this field starts as a definite false and not as undecided.
  EXPECT_TRUE(v.hasGoodShield == false);
  EXPECT_FALSE(v.topBound.has_value());
  EXPECT_FALSE(v.distanceBetweenWheelsHeuristicFired);
  tro::Vehicle labelled;
  labelled.labels = {"wi_alt_branch", "bike", "incomplete_pass"};
  tro::Vehicle copy = labelled;
  // Inserted after the copy was made, this label must not show up in it: the copy has its own set.
  labelled.labels.insert("inverse_direction");
  // The labels come out in alphabetical order whatever the order in which they were given.
  EXPECT_EQ(std::vector<std::string>(copy.labels.begin(), copy.labels.end()),
            (std::vector<std::string>{"bike", "incomplete_pass", "wi_alt_branch"}));
  const tro::DizVehicle summary;
  EXPECT_TRUE(summary.uuid.empty());
  EXPECT_EQ(summary.enterDir, 0);
  // The summary record marks an unknown value by an empty optional, where the full record uses an
  // indeterminate tribool.
  EXPECT_FALSE(summary.hasShield.has_value());
  EXPECT_FALSE(summary.hasInductionLoop.has_value());
}

}  // namespace

namespace {

// The codec reads and writes the common time text without a locale; the Boost time facets are
// the model it must agree with.
TEST(VehicleTextTimes, AgreeWithTheTimeFacets) {
  const auto facetText = [](const boost::posix_time::ptime& time) {
    std::ostringstream out;
    // The locale takes ownership of the facet, which is why it is created with new and never
    // deleted here.
    out.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_facet("%Y-%m-%dT%H:%M:%S")));
    out << time;
    return out.str();
  };
  const auto facetParse = [](const std::string& text, boost::posix_time::ptime& time) {
    std::istringstream in(text);
    in.imbue(std::locale(std::locale::classic(), new boost::posix_time::time_input_facet("%Y-%m-%dT%H:%M:%S")));
    // The model may refuse a text by an exception or by a failed stream, and both count as a
    // refusal.
    try {
      in >> time;
    } catch (const std::exception&) {
      return false;
    }
    // Special values are refused too, so this model covers ordinary times only; TimesAndMessages
    // tests the special names.
    return !in.fail() && !time.is_special();
  };
  std::mt19937 random(7);
  // The year 1400 is the earliest that Boost dates support. Adding up to 270000000000 seconds,
  // about 8556 years, stays below the end of year 9999, the last supported one. That range needs a
  // 64-bit long.
  const ptime base = time_from_string("1400-01-01 00:00:00");
  for (int i = 0; i < 2000; ++i) {
    // Two of every three times carry a fraction of a second, which the writer must drop exactly as
    // the facet does and without rounding.
    const ptime time = base + boost::posix_time::seconds(std::uniform_int_distribution<long>(0, 270000000000L)(random)) +
                       boost::posix_time::microseconds(i % 3 == 0 ? 0 : 123456);
    std::string text;
    qelEncpSerializeTime(&text, &time);
    ASSERT_EQ(text, facetText(time));
    ptime read;
    ptime model;
    ASSERT_EQ(qelEncpDeserializeTime(&read, text.c_str()), 0) << text;
    ASSERT_TRUE(facetParse(text, model)) << text;
    // The result is compared with the model's reading and not with the original time, because the
    // fraction is already lost in the text.
    EXPECT_EQ(read, model) << text;
  }
  // These are edges of the calendar and of the format: leap days, a 31st of April, the year before
  // 1400, hour 24, minute 60, a one-digit month and a trailing letter. No outcome is written down
  // for them.
  for (const char* text : {"2024-02-29T00:00:00", "2023-02-29T00:00:00", "2024-04-31T12:00:00", "2024-12-31T23:59:59",
                           "1399-12-31T23:59:59", "2024-01-01T24:00:00", "2024-01-01T00:60:00", "2024-1-01T00:00:00",
                           "2024-01-01T00:00:00Z"}) {
    SCOPED_TRACE(text);
    ptime read;
    ptime model;
    const bool modelAccepts = facetParse(text, model);
    // The facet decides what is right for each text: the codec must accept what it accepts, with
    // the same value, and otherwise return -3.
    EXPECT_EQ(qelEncpDeserializeTime(&read, text), modelAccepts ? 0 : -3);
    if (modelAccepts) {
      EXPECT_EQ(read, model);
    }
  }
}

}  // namespace
