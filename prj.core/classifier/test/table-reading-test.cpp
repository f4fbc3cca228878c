// Reading the table: the attribute columns with their defaults, the parser's own rules (entities,
// white space, skipped nodes) and the failures, after each of which the old table stays in force.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "classifier-test-support.h"
#include "test-support/temp-dir.h"

namespace {

using classifier_test::Loaded;
using classifier_test::TableText;
using Row = tro::VehicleClassifier::VehicleClassSpec;

// Stored as the upper height bound when its attribute is absent, empty or unreadable, as INT_MAX
// is for axles.
constexpr double kMaxDouble = std::numeric_limits<double>::max();

// Reads a table of one row with these attributes and returns that row. EXPECT is used because
// ASSERT needs a function returning void; on a wrong count the test carries on, and the default
// row avoids calling front() on an empty vector.
Row OnlyRow(const std::string& attributes) {
  const auto rows = Loaded(TableText({attributes}))->getRows();
  EXPECT_EQ(rows.size(), 1u) << attributes;
  return rows.empty() ? Row{} : rows.front();
}

// The value a column stores for the attribute text, and whether its criterion is on.
struct ColumnCase {
  const char* attributes;
  bool on;
  double from, to;  // the stored bounds (integers held exactly)
};

// The auto parameter makes this a template, so fieldOf can be any callable that picks a range out
// of a row. Integer bounds are compared as doubles, which hold every int exactly.
void ExpectRangeColumn(const char* what, const ColumnCase* cases, std::size_t count, auto fieldOf) {
  for (std::size_t i = 0; i < count; ++i) {
    // The row needs a name of its own, because range below is a reference into it.
    const Row row = OnlyRow(cases[i].attributes);
    const auto& range = fieldOf(row);
    EXPECT_EQ(range.present, cases[i].on) << what << ": " << cases[i].attributes;
    EXPECT_EQ(static_cast<double>(range.from), cases[i].from) << what << ": " << cases[i].attributes;
    EXPECT_EQ(static_cast<double>(range.to), cases[i].to) << what << ": " << cases[i].attributes;
  }
}

// A range is on as soon as either attribute has text, even unreadable text; two empty attributes
// leave it off. A bound that cannot be read as an int takes its default, 0 below and INT_MAX
// above. So "2.5" and "4e1" give 0 and INT_MAX, as do values beyond the int range, while "-3" and
// "+7" are kept.
TEST(TableReading, AxleColumns) {
  const ColumnCase cases[] = {
      {R"(id="1")", false, 0, INT_MAX},
      {R"(axles-from="" axles-to="")", false, 0, INT_MAX},
      {R"(axles-from="3")", true, 3, INT_MAX},
      {R"(axles-to="5")", true, 0, 5},
      {R"(axles-from="x")", true, 0, INT_MAX},
      {R"(axles-to="x")", true, 0, INT_MAX},
      {R"(axles-from="2.5" axles-to="4e1")", true, 0, INT_MAX},
      {R"(axles-from="-3" axles-to="+7")", true, -3, 7},
      {R"(axles-from="99999999999" axles-to="-2147483649")", true, 0, INT_MAX},
      {R"(axles-from="" axles-to="6")", true, 0, 6},
  };
  // The explicit return type makes the lambda return a reference to the row's own range; without
  // it, auto would return a copy.
  ExpectRangeColumn("axles", cases, std::size(cases), [](const Row& r) -> const auto& { return r.axles; });
}

TEST(TableReading, HeightColumns) {
  for (const std::string prefix : {"height", "fa-height"}) {
    const std::string from = prefix + "-from", to = prefix + "-to";
    // A text of "-" leaves the attribute out, while an empty text writes it with an empty value,
    // so both ways of giving no bound are tried.
    auto attrs = [&](const std::string& fromText, const std::string& toText) {
      std::string a;
      if (fromText != "-") a += from + "=\"" + fromText + "\" ";
      if (toText != "-") a += to + "=\"" + toText + "\"";
      return a.empty() ? std::string(R"(id="1")") : a;
    };
    // These texts pair with the cases below by index, whose own attribute text stays empty and
    // unused; a new case needs an entry in both. A decimal comma or a surrounding space makes a
    // number unreadable, so "1,5" gives the default 0, whereas "+1e1" reads as 10.
    const std::string texts[][2] = {{"-", "-"}, {"", ""}, {"2.5", "-"}, {"-", "3.25"}, {"x", "-"},
                                    {"-", "x"}, {"1,5", "2,5"}, {"-0.5", "+1e1"}, {"", "4"}, {" 1", "2 "}};
    const ColumnCase cases[] = {
        {"", false, 0, kMaxDouble},   {"", false, 0, kMaxDouble},   {"", true, 2.5, kMaxDouble},
        {"", true, 0, 3.25},          {"", true, 0, kMaxDouble},    {"", true, 0, kMaxDouble},
        {"", true, 0, kMaxDouble},    {"", true, -0.5, 10.0},       {"", true, 0, 4.0},
        {"", true, 0, kMaxDouble},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string attributes = attrs(texts[i][0], texts[i][1]);
      const Row row = OnlyRow(attributes);
      const auto& range = prefix == "height" ? row.height : row.faHeight;
      EXPECT_EQ(range.present, cases[i].on) << attributes;
      EXPECT_EQ(range.from, cases[i].from) << attributes;
      EXPECT_EQ(range.to, cases[i].to) << attributes;
    }
  }
}

// The raw string needs its x delimiter because NaN(12)" contains the two characters that would end
// a plain one. Special values are read whatever their letter case, and "1." is a complete number.
// NaN needs isnan, since it equals nothing, itself included.
TEST(TableReading, RealAttributesTakeNanAndInfinities) {
  const Row row = OnlyRow(R"x(height-from="NaN(12)" height-to="INF" fa-height-from="-Infinity" fa-height-to="1.")x");
  EXPECT_TRUE(std::isnan(row.height.from));
  EXPECT_EQ(row.height.to, std::numeric_limits<double>::infinity());
  EXPECT_EQ(row.faHeight.from, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(row.faHeight.to, 1.0);
}

TEST(TableReading, IdSignAndMarginalColumns) {
  struct IntCase {
    const char* attributes;
    Row expected;
  };
  // Builds the expected row with its ranges left at their defaults. Since whole rows are compared,
  // each case also checks that these attributes switch on no axle or height range.
  auto row = [](int id, tro::VehicleClassifier::SignCriterion fa, tro::VehicleClassifier::SignCriterion sign, int over,
                int under) {
    Row r;
    r.classId = id;
    r.faShieldLevelSign = fa;
    r.shieldLevelSign = sign;
    r.overMarginalId = over;
    r.underMarginalId = under;
    return r;
  };
  // Absent, empty or unreadable ids become -2 for the class and -1 for the marginal ids. Signs
  // treat the two differently: empty text turns the criterion off, while unreadable or overflowing
  // text leaves it on with 0. Readable integers are stored as they are, so a sign of 5 and a
  // marginal id of -5 are kept.
  const IntCase cases[] = {
      {R"(x="1")", row(-2, {false, 0}, {false, 0}, -1, -1)},
      {R"(id="" fa-shield-level-sign="" shield-level-sign="" over-marginal-id="" under-marginal-id="")",
       row(-2, {false, 0}, {false, 0}, -1, -1)},
      {R"(id="7" fa-shield-level-sign="1" shield-level-sign="-1" over-marginal-id="8" under-marginal-id="6")",
       row(7, {true, 1}, {true, -1}, 8, 6)},
      {R"(id="y" fa-shield-level-sign="y" shield-level-sign="1.0" over-marginal-id="y" under-marginal-id="1e2")",
       row(-2, {true, 0}, {true, 0}, -1, -1)},
      {R"(id="+7" fa-shield-level-sign="+0" shield-level-sign="-0" over-marginal-id="-5" under-marginal-id="0")",
       row(7, {true, 0}, {true, 0}, -5, 0)},
      {R"(id="7 " fa-shield-level-sign="5" shield-level-sign="2147483648")", row(-2, {true, 5}, {true, 0}, -1, -1)},
  };
  for (const IntCase& c : cases) EXPECT_EQ(OnlyRow(c.attributes), c.expected) << c.attributes;
}

// Character references are resolved before the number is read: "1&#48;" becomes 10 and "2&#46;25"
// becomes 2.25. White space around a number makes it unreadable, whether typed or written as a
// reference, and so do quotes inside the value. The id is then -2 and the lower bound 0, with the
// height range still on.
TEST(TableReading, EntityReferencesAndWhiteSpaceInValues) {
  struct EntityCase {
    const char* attributes;
    int id;
    double heightFrom;
  };
  const EntityCase cases[] = {
      {R"(id="&#51;" height-from="&#x32;.5")", 3, 2.5},
      {R"(id="1&#48;" height-from="2&#46;25")", 10, 2.25},
      {R"(id="&amp;" height-from="&lt;1")", -2, 0},
      {"id=\"\t4\" height-from=\"2.5\t\"", -2, 0},
      {"id=\"4\nx\" height-from=\"\n2.5\"", -2, 0},
      {R"(id="&#9;4" height-from="2.5&#10;")", -2, 0},
      {R"(id="&quot;4&quot;" height-from="&apos;2&apos;")", -2, 0},
  };
  for (const EntityCase& c : cases) {
    const Row row = OnlyRow(c.attributes);
    EXPECT_EQ(row.classId, c.id) << c.attributes;
    EXPECT_EQ(row.height.from, c.heightFrom) << c.attributes;
    EXPECT_TRUE(row.height.present) << c.attributes;
  }
}

// Only direct children of the root named exactly class become rows, so Class is passed over, as
// are the comment and the CDATA section. The class nested in row 3 adds no row, and its axles-to
// element does not count as the attribute, which leaves the upper bound at INT_MAX.
TEST(TableReading, OtherNodesAreSkippedAndInnerElementsIgnored) {
  const auto table = Loaded(R"(<?xml version="1.0"?>
<!-- a comment before the root -->
<?processing instruction?>
<classifier version="2">
  some text
  <foo id="1"/>
  <Class id="2"/>
  <class id="3" axles-from="2"><class id="4"/><axles-to>9</axles-to></class>
  <!-- <class id="5"/> -->
  <![CDATA[<class id="6"/>]]>
  <class id="7"/>
</classifier>)");
  const auto rows = table->getRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].classId, 3);
  EXPECT_EQ(rows[0].axles.to, INT_MAX);
  EXPECT_EQ(rows[1].classId, 7);
  EXPECT_EQ(table->getUnspecifiedClass(), 8);
}

// Anything after the first element is ignored, even a second top-level element. When the wrong
// element comes first, the load fails with -4, although a classifier follows.
TEST(TableReading, OnlyTheFirstTopLevelElementIsTheRoot) {
  EXPECT_EQ(Loaded(R"(<classifier><class id="3"/></classifier><other/>)")->getRows().size(), 1u);
  tro::VehicleClassifier table;
  EXPECT_EQ(table.loadFromXmlString(R"(<other/><classifier><class id="3"/></classifier>)"), -4);
}

// Each failing load leaves the table that was in force, rows and unspecified class.
TEST(TableReading, FailuresKeepTheTable) {
  tro_test::TempDir dir;
  // The table in force has unspecified class 4 + 1 = 5. The failing inputs that hold a row use id
  // 9, so a row that slipped in would show up as a different unspecified class.
  const std::string good = TableText({R"(id="4" axles-from="3")", R"(id="2")"});
  const std::string broken = dir.write("broken.xml", "<classifier><class id=\"9\"></classifier>");
  const std::string otherRoot = dir.write("other-root.xml", "<classifiers><class id=\"9\"/></classifiers>");
  dir.write("folder/placeholder", "");
  // The pipe has no writer, so a plain blocking open for reading would wait forever; the load has
  // to return -5 instead of hanging.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  const std::string unreadable = dir.write("unreadable.xml", good);
  ::chmod(unreadable.c_str(), 0);
  // A process that may read anything (root) reads the file all the same.
  const bool denied = ::access(unreadable.c_str(), R_OK) != 0;
  struct FailureCase {
    const char* name;
    std::function<int(tro::VehicleClassifier&)> load;
    int status;
  };
  // Text that cannot be parsed or has no element gives -1, and so does an empty path. A file that
  // is missing, is not a regular file, cannot be read or does not parse gives -5. A wrong root
  // element gives -4 from either source, and names are case-sensitive, so Classifier is wrong too.
  const FailureCase cases[] = {
      {"text not well-formed", [](auto& t) { return t.loadFromXmlString("<classifier><class id=\"9\">"); }, -1},
      {"text with a stray end tag", [](auto& t) { return t.loadFromXmlString("<classifier></class></classifier>"); }, -1},
      {"empty text", [](auto& t) { return t.loadFromXmlString(""); }, -1},
      {"text without an element", [](auto& t) { return t.loadFromXmlString("<!-- only a comment -->"); }, -1},
      {"text with another root", [](auto& t) { return t.loadFromXmlString("<Classifier><class id=\"9\"/></Classifier>"); },
       -4},
      {"file not well-formed", [&](auto& t) { return t.loadFromFile(broken); }, -5},
      {"file missing", [&](auto& t) { return t.loadFromFile(dir.file("missing.xml")); }, -5},
      {"folder", [&](auto& t) { return t.loadFromFile(dir.file("folder")); }, -5},
      {"named pipe", [&](auto& t) { return t.loadFromFile(dir.file("pipe")); }, -5},
      {"file not readable", [&](auto& t) { return denied ? t.loadFromFile(unreadable) : -5; }, -5},
      {"empty path", [](auto& t) { return t.loadFromFile(""); }, -1},
      {"file with another root", [&](auto& t) { return t.loadFromFile(otherRoot); }, -4},
  };
  for (const FailureCase& c : cases) {
    // Each case starts from a new table holding the good rows, so no failure can influence the
    // next. Classifying 3 axles at the end shows that the old rows are still used, not merely
    // reported.
    tro::VehicleClassifier table;
    ASSERT_EQ(table.loadFromXmlString(good), 0);
    const auto rowsBefore = table.getRows();
    EXPECT_EQ(c.load(table), c.status) << c.name;
    EXPECT_EQ(table.getRows(), rowsBefore) << c.name;
    EXPECT_EQ(table.getUnspecifiedClass(), 5) << c.name;
    EXPECT_EQ(classifier_test::Classify(table, classifier_test::Probe{.axles = 3}).vehicleClass, 4) << c.name;
  }
}

TEST(TableReading, FileLoadsLikeText) {
  tro_test::TempDir dir;
  const std::string text = TableText({R"(id="4" axles-from="3" height-to="2.5")", R"(id="2")"});
  tro::VehicleClassifier fromFile;
  EXPECT_EQ(fromFile.loadFromFile(dir.write("table.xml", text)), 0);
  EXPECT_EQ(fromFile.getRows(), Loaded(text)->getRows());
}

// Unlike a failed load, a valid table without class elements replaces the old one. The row with id
// 40 goes, and the unspecified class falls from 41 to 1 rather than keeping the old maximum.
TEST(TableReading, WithoutRowsTheTableIsEmpty) {
  tro::VehicleClassifier table;
  ASSERT_EQ(table.loadFromXmlString(TableText({R"(id="40")"})), 0);
  EXPECT_EQ(table.loadFromXmlString("<classifier><foo/></classifier>"), 0);
  EXPECT_TRUE(table.getRows().empty());
  EXPECT_EQ(table.getUnspecifiedClass(), 1);
}

}  // namespace
