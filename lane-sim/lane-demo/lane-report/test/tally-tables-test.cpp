/*
 * Checks the text tables made from a Tally: by kind, by light, by height and the floors judged
 * from it. Outcomes built by hand go into a Tally, the table functions render it, and the tests
 * cut the text into lines and words. Widths are compared on whole lines, figures on words, so a
 * change of padding alone leaves the figure checks untouched.
 */
#include "lane-report/tally-tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace lane_demo {
namespace {

// A newline at the end of the text adds no empty last line, so back() is the last printed row.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs of blanks count as one separator, so a group name must hold no blank to stay a single word.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// The true heights are fixed at 2.0 m and 1.0 m, so a measured 2.03 stands for an error of +0.030.
VehicleOutcome outcome(const std::string& kind, const std::string& light, int axles, int truthClass, bool reported,
                       int wheels, int vehicleClass, double heightM, double faHeightM) {
  VehicleOutcome o;
  o.truth.kind = kind;
  o.truth.light = light;
  o.truth.axles = axles;
  o.truth.vehicleClass = truthClass;
  o.truth.heightM = 2.0;
  o.truth.firstAxleHeightM = 1.0;
  o.reported = reported;
  o.logged = reported;
  o.wheels = wheels;
  o.vehicleClass = vehicleClass;
  o.heightM = heightM;
  o.faHeightM = faHeightM;
  return o;
}

// One vehicle per situation: a car with everything right, a five-axle truck-trailer put in class 1
// instead of 4 with its top 0.5 m off and no first-axle height (NaN), and a bus that was never
// reported.
Tally sample() {
  Tally t;
  t.add(outcome("car", "sunny", 2, 1, true, 2, 1, 2.03, 1.02));
  t.add(outcome("truck-trailer", "dusk", 5, 4, true, 5, 1, 2.5, std::nan("")));
  t.add(outcome("bus", "dusk", 2, 2, false, -1, -1, 0, 0));
  return t;
}

// The figures stand right-aligned under their headings, whatever the length of a group's name:
// every line of a table is as long as its heading, and the last line is the whole.
TEST(TallyTables, FiguresLineUpUnderTheirHeadingsAndTheWholeComesLast) {
  const Tally tally = sample();
  std::vector<std::string> heights = lines(heightTable("pre/left", tally));
  ASSERT_FALSE(heights.empty());
  EXPECT_EQ(heights.back().rfind("  (ok: within 10 cm", 0), 0u);
  // The footnote is not padded to the heading's width, so it is taken off before the rows are
  // measured.
  heights.pop_back();
  std::string heightRows;
  for (const std::string& row : heights) heightRows += row + "\n";
  for (const std::string& table : {kindTable("pre/left", tally), lightTable("pre/left", tally), heightRows}) {
    const std::vector<std::string> rows = lines(table);
    ASSERT_GE(rows.size(), 3u) << table;
    for (const std::string& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << table;
    EXPECT_EQ(words(rows.back())[0], "all") << table;
  }
  EXPECT_EQ(lines(kindTable("pre/left", tally))[0].rfind("pre/left by kind", 0), 0u);
  EXPECT_EQ(lines(lightTable("pre/left", tally))[0].rfind("pre/left by light", 0), 0u);
}

// Row 0 is the heading and groups follow by name, so "dusk" is row 1 and "all" row 3 by light. The
// dusk row joins the truck-trailer and the lost bus: two vehicles, one lost, one with its axles
// right. The truck-trailer's missing first-axle height still counts in the share (0.0%) but gives
// no error quantiles.
TEST(TallyTables, RowsCarryTheirGroupsFigures) {
  const Tally tally = sample();
  struct Case {
    std::string table;
    std::size_t row;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // vehicles, lost, axles right, class right, 3+ axles, 3+ right, 3+ in class 1
      {kindTable("t", tally), 1, {"bus", "1", "1", "0", "0", "0", "0", "0"}},
      {kindTable("t", tally), 3, {"truck-trailer", "1", "0", "1", "0", "1", "0", "1"}},
      {lightTable("t", tally), 1, {"dusk", "2", "1", "1", "0", "1", "0", "1"}},
      {lightTable("t", tally), 3, {"all", "3", "1", "2", "1", "1", "0", "1"}},
      // passes, top within (count, share), its error quantiles, first axle likewise, no top, no
      // first axle, not logged
      {heightTable("t", tally), 1, {"bus", "0", "0", "-", "-", "0", "-", "-", "0", "0", "0"}},
      {heightTable("t", tally), 2, {"car", "1", "1", "100.0%", "+0.030/+0.030/+0.030", "1", "100.0%", "+0.020/+0.020/+0.020", "0", "0", "0"}},
      {heightTable("t", tally), 3, {"truck-trailer", "1", "0", "0.0%", "+0.500/+0.500/+0.500", "0", "0.0%", "-", "0", "1", "0"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> rows = lines(c.table);
    ASSERT_LT(c.row, rows.size()) << c.table;
    EXPECT_EQ(words(rows[c.row]), c.expected) << c.table;
  }
}

// A single two-axle car leaves both floors for 3+ axles without a vehicle, and these count as
// missed, not met. Its first-axle height of 1.3 against 1.0 is 30 cm off and misses the last
// floor.
TEST(TallyTables, FloorsSayMetOrMissedAndWhenThereIsNothingToJudge) {
  Tally cars;
  cars.add(outcome("car", "constant", 2, 1, true, 2, 1, 2.0, 1.3));
  const std::vector<std::string> rows = lines(floorsTable(judgeFloors(cars)));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0], "floors:");
  const std::vector<std::string> expected = {
      "axles right >= 99% 100.0% met",
      "classes right >= 98% 100.0% met",
      "vehicles of 3+ axles right (axles and class) >= 98% nothing to judge missed",
      "vehicles of 3+ axles in class 1 <= 0 nothing to judge missed",
      "top heights within 10 cm >= 95% 100.0% met",
      "first-axle heights within 10 cm >= 95% 0.0% missed",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::string joined;
    // Rejoined with single blanks, so the column padding does not matter; i + 1 skips the
    // "floors:" line.
    for (const std::string& w : words(rows[i + 1])) joined += (joined.empty() ? "" : " ") + w;
    EXPECT_EQ(joined, expected[i]);
  }
}

}  // namespace
}  // namespace lane_demo
