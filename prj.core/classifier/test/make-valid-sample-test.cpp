// Fitting measurements to a class: the worked examples, the rows that take no part, the values that
// land on or beyond a bound, and seeded draws over seeded tables, each sample checked against every
// range of the row it was fitted to.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "classifier-test-support.h"

namespace {

using classifier_test::kNaN;
using classifier_test::Loaded;
using classifier_test::TableText;
using Row = tro::VehicleClassifier::VehicleClassSpec;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Sample {
  int axles;
  double height, faHeight;
};

// A sample of `vehicleClass`, which must succeed.
Sample Fitted(const tro::VehicleClassifier& table, int vehicleClass, Sample in) {
  EXPECT_EQ(table.makeValidSample(in.axles, in.height, in.faHeight, vehicleClass), 0);
  return in;
}

// Every range of the row holds and the fa height is not above the height.
::testing::AssertionResult SatisfiesRow(const Row& row, const Sample& s) {
  auto in = [](const auto& range, auto value) { return !range.present || (range.from <= value && value < range.to); };
  if (!in(row.axles, s.axles)) return ::testing::AssertionFailure() << "axles " << s.axles;
  if (!row.axles.present && s.axles <= 0) return ::testing::AssertionFailure() << "axles " << s.axles;
  if (!in(row.height, s.height) || !std::isfinite(s.height)) return ::testing::AssertionFailure() << "height " << s.height;
  if (!in(row.faHeight, s.faHeight) || !std::isfinite(s.faHeight))
    return ::testing::AssertionFailure() << "fa height " << s.faHeight;
  if (s.faHeight > s.height) return ::testing::AssertionFailure() << "fa height " << s.faHeight << " above " << s.height;
  return ::testing::AssertionSuccess();
}

TEST(MakeValidSample, AxleExamples) {
  const auto table = Loaded(TableText({R"(id="5" axles-from="3" axles-to="5")", R"(id="6")"}));
  std::set<int> seen;
  for (int i = 0; i < 200; ++i) seen.insert(Fitted(*table, 5, {7, 1.5, 1.0}).axles);
  EXPECT_EQ(seen, (std::set<int>{3, 4}));
  EXPECT_EQ(Fitted(*table, 5, {4, 1.5, 1.0}).axles, 4);
  EXPECT_EQ(Fitted(*table, 6, {0, 1.5, 1.0}).axles, 2);
  EXPECT_EQ(Fitted(*table, 6, {-4, 1.5, 1.0}).axles, 2);
  EXPECT_EQ(Fitted(*table, 6, {9, 1.5, 1.0}).axles, 9);
}

TEST(MakeValidSample, AxleRangesOfEveryShape) {
  struct AxleCase {
    const char* row;
    int given;
    std::set<int> expected;
  };
  const AxleCase cases[] = {
      {R"(axles-from="3")", 1, {3}},
      {R"(axles-from="3")", 8, {8}},
      {R"(axles-to="4")", 9, {3}},
      {R"(axles-to="4")", 0, {2}},
      {R"(axles-to="4")", -3, {3}},
      {R"(axles-to="2")", 0, {1}},
      {R"(axles-to="1")", 5, {0}},
      {R"(axles-from="-5" axles-to="-2")", 0, {-3}},
      {R"(axles-from="-5" axles-to="-2")", -9, {-3}},
      {R"(axles-from="-5")", -9, {2}},
      {R"(axles-from="0")", 0, {2}},
      {R"(axles-from="2" axles-to="3")", 0, {2}},
      {R"(axles-from="-2147483648" axles-to="2147483647")", 0, {2}},
      {R"(axles-from="-2147483648" axles-to="-2147483647")", 5, {-2147483648}},
      {R"(axles-from="2147483646")", 5, {2147483646}},
      {R"(axles-from="1" axles-to="2147483646")", -1, {}},
  };
  for (const AxleCase& c : cases) {
    const auto table = Loaded(TableText({std::string(R"(id="1" )") + c.row}));
    const Row row = table->getRows().front();
    for (int i = 0; i < 50; ++i) {
      const Sample s = Fitted(*table, 1, {c.given, 1.5, 1.0});
      EXPECT_TRUE(SatisfiesRow(row, s)) << c.row << " given " << c.given;
      if (!c.expected.empty()) {
        EXPECT_TRUE(c.expected.count(s.axles)) << c.row << " given " << c.given << ": " << s.axles;
      }
    }
  }
}

TEST(MakeValidSample, HeightExamples) {
  const auto table = Loaded(TableText({R"(id="5" height-from="2.5")"}));
  for (int i = 0; i < 500; ++i) {
    const Sample s = Fitted(*table, 5, {2, 1.0, 0.8});
    EXPECT_GE(s.height, 2.5);
    EXPECT_LE(s.height, 3.5);
    EXPECT_LE(s.faHeight, s.height);
  }
  // A height inside the range stays; a fa height above the height comes down to it.
  EXPECT_EQ(Fitted(*table, 5, {2, 2.7, 3.0}).height, 2.7);
  EXPECT_EQ(Fitted(*table, 5, {2, 2.7, 3.0}).faHeight, 2.7);
  // Values that are no numbers are drawn from the usual heights.
  const auto open = Loaded(TableText({R"(id="5")"}));
  for (int i = 0; i < 500; ++i) {
    const Sample s = Fitted(*open, 5, {2, kNaN, kInf});
    EXPECT_GE(s.height, 1.4);
    EXPECT_LE(s.height, 2.5);
    EXPECT_LE(s.faHeight, s.height);
    EXPECT_GE(s.faHeight, 0.6);
  }
}

TEST(MakeValidSample, ClassesWithoutUsableRowsLeaveTheValuesAlone) {
  const char* tables[] = {
      "<classifier/>",
      R"(<classifier><class id="4"/></classifier>)",
      R"(<classifier><class id="5" axles-from="4" axles-to="4"/></classifier>)",
      R"(<classifier><class id="5" axles-from="4" axles-to="2"/></classifier>)",
      R"(<classifier><class id="5" height-from="2" height-to="2"/></classifier>)",
      R"(<classifier><class id="5" fa-height-from="1" fa-height-to="0.5"/></classifier>)",
      R"(<classifier><class id="5" height-from="nan"/></classifier>)",
      R"(<classifier><class id="5" height-to="-inf"/></classifier>)",
      R"(<classifier><class id="5" height-from="inf"/></classifier>)",
      // A fa height range entirely at or above every height the row admits.
      R"(<classifier><class id="5" height-to="1.5" fa-height-from="1.5"/></classifier>)",
  };
  for (const char* text : tables) {
    const auto table = Loaded(text);
    int axles = 7;
    double height = -3.0, faHeight = kNaN;
    EXPECT_EQ(table->makeValidSample(axles, height, faHeight, 5), -1) << text;
    EXPECT_EQ(axles, 7);
    EXPECT_EQ(height, -3.0);
    EXPECT_TRUE(std::isnan(faHeight));
  }
  int axles = 7;
  double height = 1.0, faHeight = 0.5;
  EXPECT_EQ(tro::VehicleClassifier().makeValidSample(axles, height, faHeight, -1), -1);
}

TEST(MakeValidSample, OnlyUsableRowsArePicked) {
  const auto table = Loaded(TableText({R"(id="5" axles-from="6" axles-to="6")", R"(id="5" axles-from="3" axles-to="4")",
                                       R"(id="5" height-from="3" height-to="1")"}));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Fitted(*table, 5, {9, 1.5, 1.0}).axles, 3);
}

// Values the drawing formulas would put on or beyond a bound are put back inside the range.
TEST(MakeValidSample, ValuesStayInsideTheirRanges) {
  struct RangeCase {
    const char* row;
    Sample given;
  };
  const RangeCase cases[] = {
      // to - 0.5u is 1e300 itself for every draw: the excluded bound.
      {R"(height-to="1e300")", {2, 2e300, 1.0}},
      {R"(fa-height-to="1e300")", {2, 3e300, 2e300}},
      // A width below the fixed draw width of 0.5 and 0.2.
      {R"(height-to="0.1")", {2, 3.0, 1.0}},
      {R"(fa-height-to="0.05")", {2, 3.0, 1.0}},
      {R"(height-from="-1")", {2, -5.0, -6.0}},
      {R"(height-from="-1" height-to="-0.5")", {2, 4.0, -6.0}},
      {R"(height-from="2" height-to="2.0000000000000004")", {2, 1.0, 1.0}},
      {R"(height-to="inf")", {2, -1.0, 1.0}},
      {R"(height-from="1e308" fa-height-from="1")", {2, 1.0, 1.0}},
      // The fa height must not pass the height, and the height cannot go above 1.6: it is raised
      // to the fa height's range instead of dropping the fa height below it.
      {R"(height-to="1.6" fa-height-from="1.5")", {2, 1.0, 0.2}},
      {R"(height-from="1" height-to="1.6" fa-height-from="1.5" fa-height-to="3")", {2, 1.2, 2.9}},
      {R"(fa-height-from="2" fa-height-to="2.5")", {2, 1.0, 1.0}},
      {R"(height-from="0.5" height-to="1.9" fa-height-from="1.8" fa-height-to="1.85")", {2, 0.6, kNaN}},
  };
  for (const RangeCase& c : cases) {
    const auto table = Loaded(TableText({std::string(R"(id="1" )") + c.row}));
    const Row row = table->getRows().front();
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(SatisfiesRow(row, Fitted(*table, 1, c.given))) << c.row;
  }
}

TEST(MakeValidSample, SeededDrawsAreRepeatable) {
  const auto table = Loaded(TableText({R"(id="5" axles-from="3" axles-to="9" height-from="2" height-to="4")",
                                       R"(id="5" axles-from="1" axles-to="3" fa-height-from="1" fa-height-to="2")"}));
  auto draws = [&table]() {
    table->seedSampleGenerator(77);
    std::vector<double> values;
    for (int i = 0; i < 50; ++i) {
      const Sample s = Fitted(*table, 5, {20, 9.0, 0.1});
      values.insert(values.end(), {static_cast<double>(s.axles), s.height, s.faHeight});
    }
    return values;
  };
  EXPECT_EQ(draws(), draws());
}

// For each row of seeded tables (ids made unique, so the row fitted to is known), 10^4 seeded draws
// from measurements of every kind: each sample satisfies every range of its row.
TEST(MakeValidSample, SeededSamplesSatisfyTheirRow) {
  classifier_test::RandomTables tables(31337);
  std::mt19937_64 inputs(4711);
  const double heights[] = {kNaN, kInf, -kInf, -1.0, 0.0, 0.3, 1.0, 1.75, 2.5, 3.99, 5.0, 1e300};
  int fittedRows = 0;
  for (int t = 0; t < 60; ++t) {
    std::vector<std::string> rows;
    const int count = 1 + static_cast<int>(tables.below(6));
    for (int r = 0; r < count; ++r) rows.push_back("id=\"" + std::to_string(r) + "\"" + tables.rowAttributes(false));
    const auto table = Loaded(TableText(rows));
    table->seedSampleGenerator(static_cast<std::uint64_t>(t));
    const auto specs = table->getRows();
    for (int r = 0; r < count; ++r) {
      int axles = 3;
      double height = 1.0, faHeight = 0.5;
      if (table->makeValidSample(axles, height, faHeight, r) != 0) continue;
      ++fittedRows;
      for (int i = 0; i < 10000; ++i) {
        Sample s{static_cast<int>(inputs() % 15) - 3, heights[inputs() % std::size(heights)],
                 heights[inputs() % std::size(heights)]};
        if (inputs() % 2) s.height = static_cast<double>(inputs() % 60000) / 10000.0;
        if (inputs() % 2) s.faHeight = static_cast<double>(inputs() % 40000) / 10000.0;
        const Sample fitted = Fitted(*table, r, s);
        ASSERT_TRUE(SatisfiesRow(specs[static_cast<std::size_t>(r)], fitted))
            << rows[static_cast<std::size_t>(r)] << " given " << s.axles << " " << s.height << " " << s.faHeight;
      }
    }
  }
  EXPECT_GT(fittedRows, 60);
}

}  // namespace
