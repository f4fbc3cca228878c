// Matching a pass against the table: the first matching row, the half-open bounds, NaN heights,
// ids and the unspecified class, sign criteria, the marginal classes and the TRACE line.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "classifier-test-support.h"
#include "test-support/log-capture.h"

namespace {

using classifier_test::Answer;
using classifier_test::Classify;
using classifier_test::kNaN;
using classifier_test::Loaded;
using classifier_test::Probe;
using classifier_test::TableText;

// A successfully loaded table with no rows has unspecified class 1, which fits the rule the later
// tests show: one more than the highest row id, and never below 1. With no row to match, the pass
// gets that class, no marginal class (-1) and neither flag.
TEST(Classify, TableWithoutRowsGivesClassOne) {
  const auto table = Loaded("<classifier/>");
  EXPECT_EQ(table->getUnspecifiedClass(), 1);
  EXPECT_EQ(Classify(*table, Probe{}), (Answer{1, -1, false, false}));
}

// A table that was never loaded stays distinguishable from one loaded without rows: its
// unspecified class is -1 instead of 1, and classifying still returns that value.
TEST(Classify, TableNeverLoadedGivesMinusOne) {
  const tro::VehicleClassifier table;
  EXPECT_EQ(table.getUnspecifiedClass(), -1);
  EXPECT_EQ(Classify(table, Probe{}), (Answer{-1, -1, false, false}));
}

// One row per criterion, each followed by a row that catches everything else (class 9).
struct BoundCase {
  const char* name;
  const char* row;
  Probe probe;
  int expected;
};

// Each helper sets a single measurement and leaves the rest of the probe at its defaults, so a
// case varies only the criterion it is about.
Probe WithAxles(int axles) { return Probe{.axles = axles}; }
Probe WithHeight(double height) { return Probe{.height = height}; }
Probe WithFaHeight(double faHeight) { return Probe{.faHeight = faHeight}; }

// A lower bound belongs to its range and an upper bound does not: 2 to 4 axles takes 2 and 3 but
// leaves 4 to the next row. A bound left out still has a default. With only axles-to, the lower
// bound is 0, so -1 fails; with only axles-from, the upper bound is INT_MAX and still excluded, so
// INT_MAX - 1 matches and INT_MAX does not. NaN fails every range that is present, because its
// comparisons are false, but does no harm where the row has no range for that measurement.
TEST(Classify, BoundsAreHalfOpen) {
  const BoundCase cases[] = {
      {"axles at from", R"(id="3" axles-from="2" axles-to="4")", WithAxles(2), 3},
      {"axles below from", R"(id="3" axles-from="2" axles-to="4")", WithAxles(1), 9},
      {"axles below to", R"(id="3" axles-from="2" axles-to="4")", WithAxles(3), 3},
      {"axles at to", R"(id="3" axles-from="2" axles-to="4")", WithAxles(4), 9},
      {"axles-to only, 0", R"(id="3" axles-to="4")", WithAxles(0), 3},
      {"axles-to only, negative", R"(id="3" axles-to="4")", WithAxles(-1), 9},
      {"axles-from only, huge", R"(id="3" axles-from="5")", WithAxles(INT_MAX - 1), 3},
      {"axles-from only, int max", R"(id="3" axles-from="5")", WithAxles(INT_MAX), 9},
      {"height at from", R"(id="3" height-from="2.5" height-to="3")", WithHeight(2.5), 3},
      {"height below from", R"(id="3" height-from="2.5" height-to="3")", WithHeight(2.4999), 9},
      {"height at to", R"(id="3" height-from="2.5" height-to="3")", WithHeight(3.0), 9},
      {"height below to", R"(id="3" height-from="2.5" height-to="3")", WithHeight(2.9999), 3},
      {"height-to only, 0", R"(id="3" height-to="2")", WithHeight(0.0), 3},
      {"height-to only, below to", R"(id="3" height-to="2")", WithHeight(1.9), 3},
      {"height-to only, negative", R"(id="3" height-to="2")", WithHeight(-0.01), 9},
      {"height-from only, huge", R"(id="3" height-from="2")", WithHeight(1e300), 3},
      {"fa height at from", R"(id="3" fa-height-from="1" fa-height-to="1.5")", WithFaHeight(1.0), 3},
      {"fa height at to", R"(id="3" fa-height-from="1" fa-height-to="1.5")", WithFaHeight(1.5), 9},
      {"fa height below to", R"(id="3" fa-height-from="1" fa-height-to="1.5")", WithFaHeight(1.4999), 3},
      {"fa height below from", R"(id="3" fa-height-from="1" fa-height-to="1.5")", WithFaHeight(0.9999), 9},
      {"fa-height-to only, negative", R"(id="3" fa-height-to="1.5")", WithFaHeight(-0.5), 9},
      {"NaN height, height range", R"(id="3" height-to="5")", WithHeight(kNaN), 9},
      {"NaN height, from only", R"(id="3" height-from="0")", WithHeight(kNaN), 9},
      {"NaN height, no height range", R"(id="3" axles-from="1")", WithHeight(kNaN), 3},
      {"NaN fa height, fa range", R"(id="3" fa-height-to="5")", WithFaHeight(kNaN), 9},
      {"NaN fa height, height range only", R"(id="3" height-to="5")", WithFaHeight(kNaN), 3},
  };
  for (const BoundCase& c : cases) {
    // The catch-all row has to come second, since the first match wins. Answer 3 therefore means
    // the tested row took the pass, and 9 that it refused it.
    const auto table = Loaded(TableText({c.row, R"(id="9")"}));
    EXPECT_EQ(Classify(*table, c.probe).vehicleClass, c.expected) << c.name;
  }
}

// With 5 axles all three rows would match, and the first gives 4. With 2 axles the first row
// refuses and the second, which has no criteria, gives 2. The third row can never be reached, yet
// its id still counts for the unspecified class: 7 + 1 = 8.
TEST(Classify, FirstMatchingRowWinsAndLaterRowsAreNeverLookedAt) {
  const auto table = Loaded(TableText({R"(id="4" axles-from="3")", R"(id="2")", R"(id="7" axles-from="3")"}));
  EXPECT_EQ(Classify(*table, WithAxles(5)).vehicleClass, 4);
  EXPECT_EQ(Classify(*table, WithAxles(2)).vehicleClass, 2);
  EXPECT_EQ(table->getUnspecifiedClass(), 8);
}

// An id that is absent, empty, not a plain integer or too large for an int is stored as -2. The
// unspecified class is the highest id plus one, with ids below zero counting as zero: -2 and 5
// give 6, while -2 and -7 give 1.
TEST(Classify, MissingOrMalformedIdsGiveMinusTwo) {
  struct IdCase {
    // The first row holds the id under test and needs at least 3 axles; the second matches
    // everything and is there to influence the unspecified class.
    const char* rows[2];
    int matched;
    int unspecified;
  };
  const IdCase cases[] = {
      {{R"(axles-from="3")", R"(id="5")"}, -2, 6},
      {{R"(id="" axles-from="3")", R"(id="5")"}, -2, 6},
      {{R"(id="x" axles-from="3")", R"(id="0")"}, -2, 1},
      {{R"(id="3.0" axles-from="3")", R"(id="-7")"}, -2, 1},
      {{R"(id="2147483648" axles-from="3")", R"(id="1")"}, -2, 2},
      {{R"(id=" 4" axles-from="3")", R"(id="1")"}, -2, 2},
      // The unspecified class saturates instead of wrapping.
      {{R"(id="2147483647" axles-from="3")", R"(id="1")"}, INT_MAX, INT_MAX},
      {{R"(id="2147483646" axles-from="3")", R"(id="-2147483648")"}, 2147483646, INT_MAX},
  };
  for (const IdCase& c : cases) {
    const auto table = Loaded(TableText({c.rows[0], c.rows[1]}));
    EXPECT_EQ(Classify(*table, WithAxles(3)).vehicleClass, c.matched) << c.rows[0];
    EXPECT_EQ(table->getUnspecifiedClass(), c.unspecified) << c.rows[0];
    // A pass that no row takes gets the unspecified class.
    const auto lone = Loaded(TableText({c.rows[0]}));
    // One axle is below the row's axles-from of 3, so the only row refuses the pass.
    EXPECT_EQ(Classify(*lone, WithAxles(1)).vehicleClass, lone->getUnspecifiedClass()) << c.rows[0];
  }
}

// A sign criterion is an equality test on its own sign only; the other sign often holds a
// different value to show that it is not consulted. Empty text turns the criterion off, so ""
// matches sign 1. Unreadable text leaves it on with the value 0, so "x" matches 0 and refuses 1.
TEST(Classify, SignCriteria) {
  struct SignCase {
    const char* attribute;
    int faSign, sign;
    bool matches;
  };
  const SignCase cases[] = {
      {R"(fa-shield-level-sign="0")", 0, 1, true},
      {R"(fa-shield-level-sign="0")", 1, 0, false},
      {R"(fa-shield-level-sign="+0")", 0, 0, true},
      {R"(fa-shield-level-sign="+0")", -1, 0, false},
      {R"(fa-shield-level-sign="x")", 0, -1, true},
      {R"(fa-shield-level-sign="x")", 1, 0, false},
      {R"(fa-shield-level-sign="1")", 1, 0, true},
      {R"(fa-shield-level-sign="+1")", 1, 0, true},
      {R"(fa-shield-level-sign="-1")", 1, 0, false},
      {R"(fa-shield-level-sign="")", 1, 0, true},
      {R"(shield-level-sign="-1")", 0, -1, true},
      {R"(shield-level-sign="-1")", -1, 1, false},
      {R"(shield-level-sign="0")", 0, 1, false},
      {R"(shield-level-sign="nan")", 0, 0, true},
      {R"(shield-level-sign="")", 0, 1, true},
  };
  for (const SignCase& c : cases) {
    // The std::string is needed because two character pointers cannot be joined with +.
    const auto table = Loaded(TableText({std::string(R"(id="3" )") + c.attribute, R"(id="9")"}));
    const Probe probe{.faSign = c.faSign, .sign = c.sign};
    EXPECT_EQ(Classify(*table, probe).vehicleClass, c.matches ? 3 : 9) << c.attribute << " " << c.faSign << " " << c.sign;
  }
}

// The four marginal tests, each alone and together, in their order.
TEST(Classify, MarginalClasses) {
  struct MarginalCase {
    const char* name;
    const char* row;
    Probe probe;
    Answer expected;
  };
  // The range is only 0.1 wide, so one margin can reach both bounds. At 2.05 each bound is 0.05
  // away: margin 0.06 reaches both and the over-marginal id 4 wins, while 0.01 reaches neither. At
  // 2.02 with margin 0.05 only the lower bound, 0.02 away, is near, which gives 2.
  const char* narrow = R"(id="3" height-from="2" height-to="2.1" over-marginal-id="4" under-marginal-id="2")";
  const char* faNarrow = R"(id="3" fa-height-from="1" fa-height-to="1.1" over-marginal-id="4" under-marginal-id="2")";
  const char* signs = R"(id="3" fa-shield-level-sign="1" shield-level-sign="-1" over-marginal-id="4" under-marginal-id="2")";
  // Nearness includes the margin itself: height 2.0 with margin 0 counts as near, and a top 5
  // pixels from the boundary counts where one 6 pixels away does not. A NaN margin makes nothing
  // near. In the INT_MIN case the distance to the boundary does not fit in an int, so wrapping
  // arithmetic could make a remote top look near.
  const MarginalCase cases[] = {
      {"near both height bounds: over wins", narrow, {.height = 2.05, .marginM = 0.06}, {3, 4, false, true}},
      {"near the lower height bound", narrow, {.height = 2.02, .marginM = 0.05}, {3, 2, false, true}},
      {"near the upper height bound", narrow, {.height = 2.08, .marginM = 0.05}, {3, 4, false, true}},
      {"on the margin", narrow, {.height = 2.0, .marginM = 0.0}, {3, 2, false, true}},
      {"far from both", narrow, {.height = 2.05, .marginM = 0.01}, {3, -1, false, false}},
      {"NaN margin", narrow, {.height = 2.05, .marginM = kNaN}, {3, -1, false, false}},
      {"near both fa bounds", faNarrow, {.faHeight = 1.05, .marginM = 0.06}, {3, 4, true, false}},
      {"near the lower fa bound", faNarrow, {.faHeight = 1.01, .marginM = 0.02}, {3, 2, true, false}},
      // The fa top near the boundary with sign +1 gives the under-marginal class, the top with
      // sign -1 the over-marginal one; the top's test comes last and its class stands.
      {"fa top near", signs, {.faSign = 1, .sign = -1, .yFaTopPx = 497, .yBoundaryPx = 500}, {3, 2, true, false}},
      {"top near", signs, {.faSign = 1, .sign = -1, .yTopPx = 505, .yBoundaryPx = 500}, {3, 4, false, true}},
      {"both near", signs, {.faSign = 1, .sign = -1, .yFaTopPx = 495, .yTopPx = 500, .yBoundaryPx = 500}, {3, 4, true, true}},
      {"just outside the pixel margin", signs, {.faSign = 1, .sign = -1, .yFaTopPx = 494, .yTopPx = 506, .yBoundaryPx = 500},
       {3, -1, false, false}},
      {"far apart rows do not wrap", signs,
       {.faSign = 1, .sign = -1, .yFaTopPx = INT_MIN, .yTopPx = INT_MAX, .marginPx = 5, .yBoundaryPx = 1},
       {3, -1, false, false}},
  };
  for (const MarginalCase& c : cases) {
    const auto table = Loaded(TableText({c.row}));
    // The whole answer is compared, so each case also checks that the vehicle class stays 3 and
    // that the flag of the other measurement stays off.
    EXPECT_EQ(Classify(*table, c.probe), c.expected) << c.name;
  }
}

// Being near a bound is not enough: a flag needs a marginal id to report. The first row leaves
// both ids out; the second gives -1 and unreadable text, which both amount to having none.
TEST(Classify, RowsWithoutMarginalIdsSetNoFlag) {
  const char* rows[] = {
      R"(id="3" height-from="2" height-to="2.1" fa-height-from="1" fa-height-to="1.1" fa-shield-level-sign="1" shield-level-sign="-1")",
      R"(id="3" height-from="2" height-to="2.1" fa-height-from="1" fa-height-to="1.1" fa-shield-level-sign="1" shield-level-sign="-1" over-marginal-id="-1" under-marginal-id="x")",
  };
  for (const char* row : rows) {
    const auto table = Loaded(TableText({row}));
    // Height and fa height sit on their lower bounds with a margin of 10, which reaches the upper
    // bounds too, and both tops lie on the boundary row. Every nearness test would succeed, so
    // only the absent ids keep the flags off.
    const Probe onEveryBound{.height = 2.0, .faHeight = 1.0, .faSign = 1, .sign = -1, .yFaTopPx = 500, .yTopPx = 500,
                             .marginPx = 100, .yBoundaryPx = 500, .marginM = 10.0};
    EXPECT_EQ(Classify(*table, onEveryBound), (Answer{3, -1, false, false})) << row;
  }
}

// The first row has marginal ids but needs 4 axles, so the default probe falls through to the
// second. That row has none, and being on its lower height bound must not bring up the 6 of the
// row that was passed over.
TEST(Classify, OnlyTheMatchingRowsMarginalIdsCount) {
  const auto table = Loaded(TableText({R"(id="5" axles-from="4" over-marginal-id="6" under-marginal-id="6")",
                                       R"(id="3" height-from="2" height-to="2.1")"}));
  EXPECT_EQ(Classify(*table, Probe{.height = 2.0, .marginM = 1.0}), (Answer{3, -1, false, false}));
}

TEST(Classify, TraceLineNamesTheAnswerAndTheMatchedRule) {
  const auto table = Loaded(TableText({R"(id="4" axles-from="3")", R"(id="2" axles-to="3")"}));
  // The priority has to admit TRACE before the calls, or there would be no lines to capture.
  mxlog::setLogPriority(mxlog::TRACE);
  tro_test::ScopedLogCapture capture("VehicleClassifier");
  Classify(*table, Probe{.axles = 2, .height = 1.23456, .faHeight = 0.5, .faSign = -1, .sign = 1});
  Classify(*table, Probe{.axles = 3, .height = kNaN, .faHeight = 2.0});
  // With 1 axle this table's only row refuses, so the line reports the unspecified class 4 + 1 = 5
  // and rule -1.
  const auto single = Loaded(TableText({R"(id="4" axles-from="3")"}));
  Classify(*single, Probe{.axles = 1, .height = 1.0, .faHeight = 1.0});
  // Rule numbers are row positions counted from 0. Heights are printed with three decimals, so
  // 1.23456 appears as 1.235, and NaN appears as nan. The comparison is exact, so loading the
  // second table during the capture must not add a TRACE line either.
  const std::vector<std::string> expected = {
      "classify(axleNumber=2, height=1.235, faHeight=0.500, faShieldLevelSign=-1, shieldLevelSign=1) => 2; matched rule 1",
      "classify(axleNumber=3, height=nan, faHeight=2.000, faShieldLevelSign=0, shieldLevelSign=0) => 4; matched rule 0",
      "classify(axleNumber=1, height=1.000, faHeight=1.000, faShieldLevelSign=0, shieldLevelSign=0) => 5; matched rule -1",
  };
  EXPECT_EQ(capture.messages(mxlog::TRACE), expected);
}

}  // namespace
