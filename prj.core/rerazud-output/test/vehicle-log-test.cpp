// The vehicle log file: golden texts, every attribute edge case as one table, the list's
// invariants and look-ups as tables, and loading of damaged files.
#include "rerazud-output/vehicle-log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <libxml/xmlmemory.h>

#include "test-support/temp-dir.h"

namespace {

using tro::Vehicle;
namespace pt = boost::posix_time;

// Returns the exact bytes a save leaves on disk, so the golden tests also cover the declaration,
// indentation and final line feed. Each call has a directory of its own.
std::string savedText(const VehicleLog& log) {
  tro_test::TempDir dir;
  const std::string path = dir.file("v.xml");
  EXPECT_TRUE(log.save(path.c_str()));
  return dir.read(path);
}

// Smallest vehicle for a test: everything but the range stays at its default. Such a vehicle is
// still written with type and wheels as -1 and has-good-shield as 0, as the golden text with two
// vehicles shows.
Vehicle ranged(int in, int out) {
  Vehicle v;
  v.frameIn = in;
  v.frameOut = out;
  return v;
}

// Sets every field that has an attribute to a value that gets it written. The numbers are mostly
// different from one another, so two swapped attributes show up in the golden text. The long-log
// test reuses this vehicle for its size.
Vehicle everyAttribute() {
  Vehicle v = ranged(10, 20);
  v.framePreOut = 18;
  v.absFrameIn = 110;
  v.absFrameOut = 120;
  v.type = 3;
  v.wheels = 2;
  v.wiWheels = 4;
  v.bikeScore = 7;
  v.enterDir = tro::kDirectionBackward;
  v.exitDir = tro::kDirectionForward;
  v.passLength = 12.5;
  v.uuid = "u<1>&\"";
  v.wiLogicBranch = 5;
  // The point is given as x, then y: y-min-px must read 11 and y-min-px-x 12.
  v.topBound = ruvo::TPoint<int>{12, 11};
  v.trueTopBound = ruvo::TPoint<int>{14, 13};
  v.faTopBound = ruvo::TPoint<int>{16, 15};
  v.topBoundMarginal = true;
  v.faTopBoundMarginal = true;
  v.bottomBound = ruvo::TPoint<int>{18, 17};
  v.unchangedTopBound = ruvo::TPoint<int>{20, 19};
  v.unchangedTrueTopBound = ruvo::TPoint<int>{22, 21};
  v.unchangedFaTopBound = ruvo::TPoint<int>{24, 23};
  v.unchangedBottomBound = ruvo::TPoint<int>{26, 25};
  v.faHeightFrameNo = 19;
  v.topHeightFrameNo = 21;
  v.marginalType = 2;
  v.hasInductionLoop = true;
  // False and not unset, so the text must hold has-shield="0"; only an indeterminate value leaves
  // the attribute out.
  v.hasShield = false;
  v.hasGoodShield = true;
  v.heightM = 1.5;
  v.faHeightM = 2.25;
  v.yTopClass12BoundaryPx = 300;
  v.yFaTopClass12BoundaryPx = 310;
  v.shieldCellHeightPx = 40;
  v.speedPxPerFrame = -2.0;
  v.speedKMH = 54.321;
  v.enterTime = pt::time_from_string("2026-12-15 06:03:10");
  v.leaveTime = pt::time_from_string("2026-12-15 06:03:11.25");
  return v;
}

// Start frame 0 is a real bound and must be written, while a log with default bounds gets neither
// attribute. Without vehicles the root closes itself.
TEST(VehicleLogGolden, EmptyLogWithBounds) {
  VehicleLog log;
  log.startFrame = 0;
  log.endFrame = 100;
  EXPECT_EQ(savedText(log), "<?xml version=\"1.0\"?>\n<vehicle_log startFrame=\"0\" endFrame=\"100\"/>\n");
  EXPECT_EQ(savedText(VehicleLog{}), "<?xml version=\"1.0\"?>\n<vehicle_log/>\n");
}

// Pins names, order and number formats in one text: six decimals for the pass length, three for
// heights and speeds, six digits for a fraction of a second. Entering backward and leaving forward
// adds pass-dir="REVERSIVE", which no field holds directly. With neither comment nor label the
// element closes itself.
TEST(VehicleLogGolden, EveryAttribute) {
  VehicleLog log;
  log.coreVersion = "1.2.3-rc1";
  log.errorLevel = 2;
  log.vehicles.push_back(everyAttribute());
  EXPECT_EQ(savedText(log),
            "<?xml version=\"1.0\"?>\n"
            "<vehicle_log coreVersion=\"1.2.3-rc1\" errorLevel=\"2\">\n"
            "  <vehicle in=\"10\" out=\"20\" pre-out=\"18\" abs-in=\"110\" abs-out=\"120\" type=\"3\" wheels=\"2\" "
            "wi-wheels=\"4\" bike-score=\"7\" enter-dir=\"BACKWARD\" exit-dir=\"FORWARD\" pass-dir=\"REVERSIVE\" "
            "pass-length=\"12.500000\" uuid=\"u&lt;1&gt;&amp;&quot;\" wi-logic-branch=\"5\" y-min-px=\"11\" "
            "y-min-px-x=\"12\" y-min-px-true=\"13\" y-min-px-true-x=\"14\" y-min-px-fa=\"15\" y-min-px-fa-x=\"16\" "
            "top-bound-marginal=\"1\" fa-top-bound-marginal=\"1\" y-max-px=\"17\" y-max-px-x=\"18\" "
            "u-y-min-px=\"19\" u-y-min-px-x=\"20\" u-y-min-px-true=\"21\" u-y-min-px-true-x=\"22\" "
            "u-y-min-px-fa=\"23\" u-y-min-px-fa-x=\"24\" u-y-max-px=\"25\" u-y-max-px-x=\"26\" "
            "fa-height-frame-no=\"19\" height-frame-no=\"21\" marginal-type=\"2\" has-induction-loop=\"1\" "
            "has-shield=\"0\" has-good-shield=\"1\" height-m=\"1.500\" fa-height-m=\"2.250\" "
            "y-top-class-1-2-boundary-px=\"300\" y-fa-top-class-1-2-boundary-px=\"310\" "
            "shield-cell-height-px=\"40\" speed-ppf=\"-2.000\" speed-kmh=\"54.321\" "
            "enter-time=\"2026-12-15T06:03:10\" leave-time=\"2026-12-15T06:03:11.250000\"/>\n"
            "</vehicle_log>\n");
}

TEST(VehicleLogGolden, CommentAndLabels) {
  VehicleLog log;
  Vehicle v = ranged(1, 2);
  v.type = 1;
  v.wheels = 2;
  v.comment = "a < b & \xc3\xa9";
  // Given in the other order on purpose: the set sorts them, so "b" is written first and the file
  // does not depend on the order of insertion.
  v.labels = {"tailgater", "b"};
  log.vehicles.push_back(v);
  log.vehicles.push_back(ranged(3, 4));
  // In element text é stays as its two UTF-8 bytes, whereas in an attribute it becomes a character
  // reference, as the case table below shows.
  EXPECT_EQ(savedText(log),
            "<?xml version=\"1.0\"?>\n"
            "<vehicle_log>\n"
            "  <vehicle in=\"1\" out=\"2\" type=\"1\" wheels=\"2\" has-good-shield=\"0\">\n"
            "    <comment>a &lt; b &amp; \xc3\xa9</comment>\n"
            "    <label>b</label>\n"
            "    <label>tailgater</label>\n"
            "  </vehicle>\n"
            "  <vehicle in=\"3\" out=\"4\" type=\"-1\" wheels=\"-1\" has-good-shield=\"0\"/>\n"
            "</vehicle_log>\n");
}

// One row of the attribute table: `set` changes a vehicle with the range 1 to 5 and otherwise
// default values, and the saved text is then searched for what must and must not be there.
struct AttributeCase {
  const char* name;
  std::function<void(Vehicle&)> set;
  std::vector<std::string> present;  // name="value" texts the element must hold
  std::vector<std::string> absent;   // attribute names it must not hold
};

// The table lives inside a function and is built at the first call, so it exists whenever the
// instantiation below asks for its size. Most rows stand on one side of a condition: 1.5 is
// written as a height, while 0.000005, NaN and infinity are not.
const std::vector<AttributeCase>& attributeCases() {
  // Being a constant whose value alone is read, it can be used in the lambdas without a capture.
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  static const std::vector<AttributeCase> cases = {
      {"backward then forward", [](Vehicle& v) { v.enterDir = 1; v.exitDir = 2; },
       {"enter-dir=\"BACKWARD\"", "exit-dir=\"FORWARD\"", "pass-dir=\"REVERSIVE\""}, {}},
      {"only exit forward", [](Vehicle& v) { v.enterDir = 0; v.exitDir = 2; },
       {"exit-dir=\"FORWARD\"", "pass-dir=\"FORWARD\""}, {"enter-dir"}},
      {"erroneous enter", [](Vehicle& v) { v.enterDir = 3; v.exitDir = 0; }, {"enter-dir=\"ERROR\""},
       {"pass-dir", "exit-dir"}},
      {"equal directions", [](Vehicle& v) { v.enterDir = 1; v.exitDir = 1; }, {"pass-dir=\"BACKWARD\""}, {}},
      {"tiny height", [](Vehicle& v) { v.heightM = 0.000005; }, {}, {"height-m"}},
      {"NaN height", [](Vehicle& v) { v.heightM = nan; }, {}, {"height-m"}},
      {"infinite height", [](Vehicle& v) { v.faHeightM = std::numeric_limits<double>::infinity(); }, {}, {"fa-height-m"}},
      {"height 1.5", [](Vehicle& v) { v.heightM = 1.5; }, {"height-m=\"1.500\""}, {}},
      {"speed -2", [](Vehicle& v) { v.speedPxPerFrame = -2.0; }, {"speed-ppf=\"-2.000\""}, {}},
      {"NaN speed", [](Vehicle& v) { v.speedPxPerFrame = nan; }, {}, {"speed-ppf"}},
      {"pass length", [](Vehicle& v) { v.passLength = 12.5; }, {"pass-length=\"12.500000\""}, {}},
      {"infinite pass length", [](Vehicle& v) { v.passLength = -std::numeric_limits<double>::infinity(); }, {},
       {"pass-length"}},
      {"whole-second time", [](Vehicle& v) { v.enterTime = pt::time_from_string("2026-01-02 03:04:05"); },
       {"enter-time=\"2026-01-02T03:04:05\""}, {}},
      {"quarter-second time", [](Vehicle& v) { v.leaveTime = pt::time_from_string("2026-01-02 03:04:05.25"); },
       {"leave-time=\"2026-01-02T03:04:05.250000\""}, {}},
      {"negative bike score, zero branch, unset values", [](Vehicle& v) { v.bikeScore = -3; }, {},
       {"bike-score", "wi-logic-branch", "pre-out", "abs-in", "uuid", "y-min-px", "has-shield", "marginal-type",
        "shield-cell-height-px", "enter-time", "speed-kmh"}},
      {"indeterminate good shield", [](Vehicle& v) { v.hasGoodShield = boost::logic::indeterminate; }, {},
       {"has-good-shield"}},
      {"non-ASCII attribute as character reference", [](Vehicle& v) { v.uuid = "\xc3\xa9"; }, {"uuid=\"&#xE9;\""}, {}},
      {"invalid UTF-8 and control characters replaced", [](Vehicle& v) { v.uuid = std::string("a\x01\xff", 3); },
       {"uuid=\"a&#xFFFD;&#xFFFD;\""}, {}},
  };
  return cases;
}

class VehicleAttributeCases : public testing::TestWithParam<size_t> {};

// Goes through a real save and looks at the file's text, so escaping is checked together with the
// conditions.
TEST_P(VehicleAttributeCases, WrittenUnderTheirConditions) {
  const AttributeCase& c = attributeCases()[GetParam()];
  SCOPED_TRACE(c.name);
  VehicleLog log;
  Vehicle v = ranged(1, 5);
  c.set(v);
  log.vehicles.push_back(v);
  const std::string text = savedText(log);
  // The leading space ties the match to the start of a name; without it "height-m" would also be
  // found inside "fa-height-m".
  for (const auto& p : c.present) EXPECT_NE(text.find(" " + p), std::string::npos) << p << "\n" << text;
  // The equals sign and quote end the name, so a check that y-min-px is absent is not upset by
  // y-min-px-true.
  for (const auto& a : c.absent) EXPECT_EQ(text.find(" " + a + "=\""), std::string::npos) << a << "\n" << text;
}

// The range excludes its end, so it gives every valid index, and a new row runs without a change
// here.
INSTANTIATE_TEST_SUITE_P(Table, VehicleAttributeCases, testing::Range<size_t>(0, attributeCases().size()));

// The rows build on one another and cannot be reordered: each is pushed into what the earlier ones
// left. 21 to 29 fits exactly between 10 to 20 and 30 to 40 because adjacent frames are allowed,
// while 20 to 25 shares frame 20 and is refused. 41 to 41 is refused although the frame is free,
// so a range needs an out above its in.
TEST(VehicleLogList, PushKeepsOrderAndRefusesTouchingRanges) {
  VehicleLog log;
  // in, out, expected index
  const std::vector<std::tuple<int, int, int>> rows = {
      {10, 20, 0}, {30, 40, 1}, {21, 29, 1}, {20, 25, -1}, {41, 41, -1}, {50, 45, -1},
      {0, 10, -1}, {0, 9, 0},   {35, 36, -1}, {5, 100, -1},
  };
  // Push returns the place where the vehicle landed, or -1 if refused. 0 to 9 comes late but goes
  // to index 0, which moves all the others up by one.
  for (const auto& [in, out, index] : rows) EXPECT_EQ(log.push(ranged(in, out)), index) << in << "-" << out;
  std::ostringstream listed;
  listed << log;
  // Only the four accepted vehicles appear, ascending, which also proves that the refused ones
  // left nothing behind.
  EXPECT_EQ(listed.str(), "0; 9; -1; -1\n10; 20; -1; -1\n21; 29; -1; -1\n30; 40; -1; -1\n");
  // With four vehicles the last index is 3, so 4 is the first one past the end.
  EXPECT_FALSE(log.erase(4));
  EXPECT_FALSE(log.erase(-1));
  EXPECT_TRUE(log.erase(0));
  EXPECT_EQ(log.vehicles.size(), 3u);
}

// The bounds and the list guard each other: a bound cannot be set so that it cuts off a vehicle
// already there, and a vehicle cannot be pushed outside a bound already set.
TEST(VehicleLogList, BoundsRefuseVehiclesOutsideThem) {
  VehicleLog log;
  ASSERT_EQ(log.push(ranged(10, 90)), 0);
  EXPECT_FALSE(log.setEndFrame(80));
  // A refused bound leaves the old value, here still -1 for none.
  EXPECT_EQ(log.endFrame, -1);
  // Any negative frame removes the bound and is stored as -1, not as given.
  EXPECT_TRUE(log.setEndFrame(-5));
  EXPECT_EQ(log.endFrame, -1);
  // Bounds are inclusive: 90 is the vehicle's own last frame and is accepted, just as 10 is for
  // the start, while 11 would cut off its first frame.
  EXPECT_TRUE(log.setEndFrame(90));
  EXPECT_FALSE(log.setStartFrame(11));
  EXPECT_TRUE(log.setStartFrame(10));
  EXPECT_EQ(log.push(ranged(91, 95)), -1);
  EXPECT_EQ(log.push(ranged(5, 8)), -1);
  // Clearing drops the vehicles and both bounds but keeps the error level; a failed load, tested
  // below, resets that as well.
  log.errorLevel = 3;
  log.clear();
  EXPECT_TRUE(log.vehicles.empty());
  EXPECT_EQ(log.startFrame, -1);
  EXPECT_EQ(log.endFrame, -1);
  EXPECT_EQ(log.errorLevel, 3);
}

// Two logs that differ by one frame. From frame 50 both vehicles of `tie` are 10 frames away, and
// the earlier one wins. In `closer` the first ends at 39, 11 frames away, so the second wins.
TEST(VehicleLogList, LookUps) {
  VehicleLog tie, closer;
  tie.push(ranged(10, 40));
  tie.push(ranged(60, 90));
  closer.push(ranged(10, 39));
  closer.push(ranged(60, 90));
  EXPECT_EQ(tie.findClosest(50), 0);
  EXPECT_EQ(closer.findClosest(50), 1);
  // frame, find, next, prev, closest (on the "tie" log)
  const std::vector<std::array<int, 5>> rows = {
      {5, -1, 0, -1, 0},  {10, 0, 1, -1, 0}, {40, 0, 1, -1, 0}, {41, -1, 1, 0, 0},
      {59, -1, 1, 0, 1},  {75, 1, -1, 0, 1}, {95, -1, -1, 1, 1},
  };
  // For a frame inside a vehicle, next and previous mean its neighbours, never itself: frame 75
  // lies in vehicle 1, so the previous one is 0 and there is no next. At 59 the distances are 19
  // and 1, so the closest is vehicle 1.
  for (const auto& [frame, at, next, prev, closest] : rows) {
    EXPECT_EQ(tie.find(frame), at) << frame;
    EXPECT_EQ(tie.findNextClosest(frame), next) << frame;
    EXPECT_EQ(tie.findPrevClosest(frame), prev) << frame;
    EXPECT_EQ(tie.findClosest(frame), closest) << frame;
  }
  EXPECT_EQ(VehicleLog{}.findClosest(3), -1);
  // The two vehicles already in the log have the default -1 as wheels and must not be counted, so
  // only this one is.
  Vehicle wheeled = ranged(100, 101);
  wheeled.wheels = 2;
  tie.push(wheeled);
  EXPECT_EQ(tie.countVehiclesWithWheels(), 1);
}

// One file to load and the state the log must have afterwards. A bound of -1 means the file sets
// none.
struct LoadCase {
  const char* name;
  const char* content;  // nullptr: no file
  bool ok;
  size_t vehicles;
  int startFrame, endFrame;
};

// Damage to one vehicle costs only that vehicle and the load still succeeds; it fails when there
// is no XML document or the root has another name. With bounds 5 to 9 the vehicle 5 to 9 stays, as
// bounds are inclusive, and 8 to 10 goes. Of two overlapping vehicles the earlier in the file
// stays, so 35 to 50 yields to 30 to 40. An out of 99999999999 drops the vehicle instead of being
// cut to fit an int.
const std::vector<LoadCase> kLoadCases = {
    {"vehicle without wheels skipped", R"(<vehicle_log><vehicle in="1" out="2" type="1"/><vehicle in="3" out="4" type="1" wheels="2"/></vehicle_log>)", true, 1, -1, -1},
    {"bounds drop vehicles outside", R"(<vehicle_log startFrame="5" endFrame="9"><vehicle in="1" out="2" type="1" wheels="2"/><vehicle in="5" out="9" type="1" wheels="2"/><vehicle in="8" out="10" type="1" wheels="2"/></vehicle_log>)", true, 1, 5, 9},
    {"overlap dropped, order free", R"(<vehicle_log><vehicle in="30" out="40" type="1" wheels="2"/><vehicle in="1" out="2" type="1" wheels="2"/><vehicle in="35" out="50" type="1" wheels="2"/></vehicle_log>)", true, 2, -1, -1},
    {"required integer outside int", R"(<vehicle_log><vehicle in="1" out="99999999999" type="1" wheels="2"/></vehicle_log>)", true, 0, -1, -1},
    {"wrong root", "<vehicles/>", false, 0, -1, -1},
    {"not XML", "vehicle_log", false, 0, -1, -1},
    {"empty file", "", false, 0, -1, -1},
    {"missing file", nullptr, false, 0, -1, -1},
    {"entity references contribute nothing",
     "<!DOCTYPE vehicle_log [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
     R"(<vehicle_log coreVersion="x&b;y"><vehicle in="1" out="2" type="1" wheels="2" uuid="&b;"/></vehicle_log>)", true, 1, -1, -1},
};

class VehicleLogLoadCases : public testing::TestWithParam<size_t> {};

TEST_P(VehicleLogLoadCases, Loads) {
  const LoadCase& c = kLoadCases[GetParam()];
  SCOPED_TRACE(c.name);
  tro_test::TempDir dir;
  // For the missing file only a path is formed and nothing is written there.
  const std::string path = c.content ? dir.write("v.xml", c.content) : dir.file("none.xml");
  VehicleLog log;
  // The log starts out filled, so that leftovers would show: the vehicle at 1000 would raise the
  // count in every row, even where loading fails.
  log.errorLevel = 4;
  log.push(ranged(1000, 1001));
  EXPECT_EQ(log.load(path.c_str()), c.ok);
  EXPECT_EQ(log.vehicles.size(), c.vehicles);
  EXPECT_EQ(log.startFrame, c.startFrame);
  EXPECT_EQ(log.endFrame, c.endFrame);
  // After a failed load nothing of the old log may remain, not even the error level, which clear()
  // by itself keeps.
  if (!c.ok) {
    EXPECT_FALSE(log.errorLevel.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VehicleLogLoadCases, testing::Range<size_t>(0, kLoadCases.size()));

// libxml2's allocations while a save runs, the largest one kept.
std::size_t largestXmlAllocation = 0;
// Has the signature libxml2 expects of its malloc hook and passes on to the ordinary malloc, so
// saving behaves as usual and only the largest request is noted.
void* countedMalloc(std::size_t size) {
  largestXmlAllocation = std::max(largestXmlAllocation, size);
  return std::malloc(size);
}
// Needed besides the malloc hook because a growing buffer asks for its new size here; a text built
// whole in memory would show up as one large realloc.
void* countedRealloc(void* memory, std::size_t size) {
  largestXmlAllocation = std::max(largestXmlAllocation, size);
  return std::realloc(memory, size);
}

// The recorder rewrites the period's log after every pass: a text built whole in memory grows with
// the period and leaves the allocator a larger hole each time, which a week of passes turns into
// resident memory. The file must come out the same, in pieces of bounded size.
TEST(VehicleLogFile, ALongLogIsWrittenWithoutItsWholeText) {
  VehicleLog log;
  // Vehicle i takes the frames 100 * i + 1 to 100 * i + 50, so the ranges never meet and push
  // accepts all 3000.
  for (int i = 0; i < 3000; ++i) {
    Vehicle v = everyAttribute();
    v.frameIn = 100 * i + 1;
    v.frameOut = 100 * i + 50;
    v.framePreOut = 100 * i + 40;
    ASSERT_GE(log.push(v), 0);
  }
  tro_test::TempDir dir;
  const std::string path = dir.file("v.xml");
  xmlFreeFunc freeFunc = nullptr;
  xmlMallocFunc mallocFunc = nullptr;
  xmlReallocFunc reallocFunc = nullptr;
  xmlStrdupFunc strdupFunc = nullptr;
  // The current hooks are fetched first, as they have to be put back after the save.
  ASSERT_EQ(xmlMemGet(&freeFunc, &mallocFunc, &reallocFunc, &strdupFunc), 0);
  largestXmlAllocation = 0;
  // The counting functions hand out memory from std::malloc and std::realloc, so std::free is the
  // matching release function.
  ASSERT_EQ(xmlMemSetup(std::free, countedMalloc, countedRealloc, xmlStrdupFunc(strdup)), 0);
  const bool saved = log.save(path.c_str());
  // Restored before anything is asserted: a failing ASSERT leaves the function at once, and later
  // tests would then run with the counting hooks. That is why the result of the save is kept in a
  // variable first.
  xmlMemSetup(freeFunc, mallocFunc, reallocFunc, strdupFunc);
  ASSERT_TRUE(saved);
  const std::string text = dir.read(path);
  // Makes sure the log is long enough for the next check to mean something: the text is over 2
  // MiB, 32 times the 64 KiB allowed for a single allocation.
  EXPECT_GT(text.size(), 2u * 1024u * 1024u);
  EXPECT_LT(largestXmlAllocation, 64u * 1024u) << "of a " << text.size() << "-byte file";
  // The closing tag and its line feed are exactly 15 characters; finding them last shows that the
  // final piece was written out too.
  EXPECT_EQ(text.substr(text.size() - 15), "</vehicle_log>\n");

  // Loading it again shows that the pieces join into one well-formed document with all vehicles,
  // the last ending at frame 299950.
  VehicleLog back;
  ASSERT_TRUE(back.load(path.c_str()));
  ASSERT_EQ(back.vehicles.size(), log.vehicles.size());
  EXPECT_EQ(back.vehicles.back().frameOut, log.vehicles.back().frameOut);
}

// Odd attribute texts in a file not written by save. None of them costs the vehicle: a text that
// cannot be read leaves its own field unset.
TEST(VehicleLogFile, TriboolAndTimeTexts) {
  tro_test::TempDir dir;
  const std::string path = dir.write(
      "v.xml", R"(<vehicle_log><vehicle in="1" out="2" type="1" wheels="2" has-induction-loop="+001" has-shield="-0" has-good-shield="-1" enter-time="2026-02-30T00:00:00" leave-time="2026-02-03T04:05:06.5" enter-dir="ERROR" top-bound-marginal="01"/></vehicle_log>)");
  VehicleLog log;
  ASSERT_TRUE(log.load(path.c_str()));
  ASSERT_EQ(log.vehicles.size(), 1u);
  const Vehicle& v = log.vehicles[0];
  // The texts are read as numbers, so a sign and leading zeros do no harm: "+001" is 1 and "-0" is
  // 0.
  EXPECT_TRUE(v.hasInductionLoop == true);
  EXPECT_TRUE(v.hasShield == false);
  // Only 0 and 1 have a meaning; -1 gives indeterminate rather than true.
  EXPECT_TRUE(boost::logic::indeterminate(v.hasGoodShield));
  // February has no 30th day, so the time stays unset and is not moved on into March.
  EXPECT_TRUE(v.enterTime.is_not_a_date_time());
  // The fraction is read as a decimal one: ".5" is half a second, although save itself writes six
  // digits.
  EXPECT_EQ(v.leaveTime, pt::time_from_string("2026-02-03 04:05:06.5"));
  // ERROR is what save writes for an invalid direction, and it comes back as 0, the unset
  // direction.
  EXPECT_EQ(v.enterDir, 0);
  EXPECT_TRUE(v.topBoundMarginal);
}

}  // namespace
