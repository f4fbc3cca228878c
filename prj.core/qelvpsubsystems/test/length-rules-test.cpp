// The length rules: the rule grammar, every edge case of the file and of the correction as one
// table over files the test writes, the setting, and the adding and pruning of rules.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "qelvp-test-support.h"
#include "qelvpsubsystems/wheels-by-length-corrector.h"
#include "test-support/temp-dir.h"

namespace {

// Serves both as a length to correct and as a rule length that must be refused.
const double kLengthNaN = std::numeric_limits<double>::quiet_NaN();

// A corrector initialised with the default threshold.
void InitialiseWithDefaults(WheelsByLengthCorrector& corrector) {
  // The settings object ends with this function while callers go on using the corrector. Nothing
  // is set in it, so the reduction threshold takes its default of 0.3. Call this once per
  // corrector, because a second init returns -4.
  qelvp_test::ModuleSettings settings("wheels-count-by-length-corrector", "wheels-count-by-length-corrector");
  EXPECT_EQ(corrector.init(settings.services()), 0);
}

// The instability defaults to 0.0, which is under the default threshold, so callers that leave it
// out have reductions applied.
int Corrected(WheelsByLengthCorrector& corrector, int axles, double length, double instability = 0.0) {
  // An impossible axle count as the start value makes a call that returns 0 without writing its
  // result show up as a mismatch.
  int corrected = -12345;
  // Status 0 is expected even for NaN and infinite lengths. The check is an EXPECT because a
  // googletest ASSERT can't be used in a function that returns a value.
  EXPECT_EQ(corrector.correctWheelsCount(axles, length, instability, corrected), 0);
  return corrected;
}

// The "rules" text of a file made of the given rules, each a pair of JSON string contents.
std::string RulesFile(const std::vector<std::pair<std::string, std::string>>& rules) {
  // The texts go in unescaped, so a caller who wants a tab in the rule writes the JSON escape, a
  // backslash and a t, and a bare quote would break the file.
  std::string text = "{\"rules\": [";
  // The separator comes before every rule but the first, as JSON allows no trailing comma. An
  // empty list gives an empty array, which loads with status 0.
  for (std::size_t i = 0; i < rules.size(); ++i)
    text += (i ? ", [\"" : "[\"") + rules[i].first + "\", \"" + rules[i].second + "\"]";
  return text + "]}";
}

// One probe of a loaded corrector: the count found, the pass length, and the count that must come
// out.
struct Correction {
  int axles;
  double length;
  // Above the threshold a reduction is left out but a raise is still made: at 0.5, 4 axles on
  // length 4 stay 4 under "< 3", while 3 axles on length 13 become 5 under "> 4". An instability
  // of exactly 0.3, or NaN, still lets the reduction through.
  double instability;
  int expected;
};

struct FileCase {
  const char* name;
  std::string content;  // the file's text; "<missing>" for no file at the path
  int status;
  // These run whatever the load's status was, so a refused file can also show which rules still
  // act.
  std::vector<Correction> corrections;
  // The sizes of the two maps after the load, counted after pruning: "< 10", "< 3" followed by "<
  // 5", "< 3" leaves one lower rule. An "=" rule adds to both maps.
  std::size_t lowerRules = 0, upperRules = 0;
};

// Status -1 means the content could not be parsed as JSON. Status -4 means it parsed, but its
// structure or one of its rules was refused.
TEST(LengthRules, FileAndCorrectionEdgeCases) {
  // Bounds are strict, so a count moves to the nearest one allowed: "< 3" brings 4 axles down to
  // 2, and "> 4" brings 3 up to 5. The length is compared by magnitude with its fraction dropped:
  // 12.9 counts as 12, which is not above 12, while -4.9 counts as 4, which is below 5. A NaN
  // length changes nothing.
  const FileCase cases[] = {
      {"no rules", RulesFile({}), 0, {{4, 3.0, 0, 4}, {0, 100.0, 0, 0}, {-3, 1.0, 0, -3}}},
      {"short pass", RulesFile({{"< 5", "< 3"}}), 0,
       {{4, 4.9, 0, 2}, {4, 5.0, 0, 4}, {2, 4.9, 0, 2}, {1, 0.0, 0, 1}, {9, 4.999, 0, 2}}, 1, 0},
      {"long pass", RulesFile({{"> 12", "> 4"}}), 0, {{3, 12.9, 0, 3}, {3, 13.0, 0, 5}, {6, 13.0, 0, 6}}, 0, 1},
      {"negative and NaN lengths", RulesFile({{"< 5", "< 3"}}), 0,
       {{4, -4.9, 0, 2}, {4, -5.0, 0, 4}, {4, kLengthNaN, 0, 4}, {4, -HUGE_VAL, 0, 4}, {4, HUGE_VAL, 0, 4},
        {4, -0.0, 0, 2}},
       1, 0},
      {"white space", RulesFile({{" <  5 ", "<3"}, {"\\t>\\t12\\n", "  >  4"}}), 0, {{4, 4.0, 0, 2}, {3, 13.0, 0, 5}}, 1, 1},
      {"two-character relation", RulesFile({{"<= 5", "< 3"}}), -4, {{4, 4.0, 0, 4}}},
      {"fraction", RulesFile({{"< 5.5", "< 3"}}), -4, {}},
      {"minus sign", RulesFile({{"< 5", "< -3"}}), -4, {}},
      {"plus sign", RulesFile({{"< +5", "< 3"}}), -4, {}},
      {"no relation", RulesFile({{"5", "< 3"}}), -4, {}},
      {"trailing text", RulesFile({{"< 5 m", "< 3"}}), -4, {}},
      {"no number", RulesFile({{"<", "< 3"}}), -4, {}},
      {"number beyond 32 bits", RulesFile({{"< 2147483648", "< 3"}}), -4, {}},
      {"axle number beyond 32 bits", RulesFile({{"< 5", "< 99999999999999999999"}}), -4, {}},
      {"less, greater", RulesFile({{"< 5", "> 2"}}), -4, {}},
      {"greater, less", RulesFile({{"> 12", "< 4"}}), -4, {}},
      {"equal length", RulesFile({{"= 5", "< 2"}}), -4, {}},
      {"skipped rule", RulesFile({{"< 10", "< 3"}, {"< 5", "< 3"}}), 0, {{4, 4.0, 0, 2}, {4, 7.0, 0, 2}}, 1, 0},
      {"nearest rule", RulesFile({{"< 10", "< 4"}, {"< 5", "< 3"}}), 0,
       {{5, 4.0, 0, 2}, {5, 7.0, 0, 3}, {5, 10.0, 0, 5}}, 2, 0},
      {"refused inconsistency", RulesFile({{"> 10", "> 3"}, {"< 12", "< 4"}}), -4, {{2, 11.0, 0, 4}}, 0, 1},
      {"at most and at least", RulesFile({{"< 5", "= 2"}}), 0, {{4, 3.0, 0, 2}, {1, 8.0, 0, 2}, {5, 8.0, 0, 5}}, 1, 1},
      {"at least and at most", RulesFile({{"> 5", "= 3"}}), 0, {{1, 8.0, 0, 3}, {9, 2.0, 0, 3}, {1, 2.0, 0, 1}}, 1, 1},
      {"instability keeps a reduction out", RulesFile({{"< 5", "< 3"}, {"> 12", "> 4"}}), 0,
       {{4, 4.0, 0.5, 4}, {3, 13.0, 0.5, 5}, {4, 4.0, 0.3, 2}, {4, 4.0, kLengthNaN, 2}}, 1, 1},
      {"rules before the failing one stay", RulesFile({{"< 5", "< 3"}, {"< 7", "x"}, {"> 12", "> 4"}}), -4,
       {{4, 4.0, 0, 2}, {3, 13.0, 0, 3}}, 1, 0},
      {"comments", "// the lane's rules\n{\"rules\": [[\"< 5\", \"< 3\"] /* short */]}", 0, {{4, 4.0, 0, 2}}, 1, 0},
      {"rules missing", "{\"other\": []}", -4, {}},
      {"rules not an array", "{\"rules\": {\"a\": [\"< 5\", \"< 3\"]}}", -4, {}},
      {"rules null", "{\"rules\": null}", -4, {}},
      {"top level an array", "[[\"< 5\", \"< 3\"]]", -4, {}},
      {"top level a string", "\"rules\"", -4, {}},
      {"top level null", "null", -4, {}},
      {"rule of three", "{\"rules\": [[\"< 5\", \"< 3\", \"< 4\"]]}", -4, {}},
      {"rule of one", "{\"rules\": [[\"< 5\"]]}", -4, {}},
      {"rule not an array", "{\"rules\": [\"< 5\"]}", -4, {}},
      {"rule of numbers", "{\"rules\": [[5, 3]]}", -4, {}},
      {"rule with an object", "{\"rules\": [[\"< 5\", {}]]}", -4, {}},
      {"rule with an array", "{\"rules\": [[[\"< 5\"], \"< 3\"]]}", -4, {}},
      {"empty file", "", -1, {}},
      {"not JSON", "rules: < 5, < 3", -1, {}},
      {"cut short", "{\"rules\": [[\"< 5\", \"< 3\"]", -1, {}},
      {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), -1, {}},
  };
  for (const FileCase& c : cases) {
    // A new directory and corrector for each row keep the rules of one row out of the next.
    tro_test::TempDir dir;
    const std::string path = dir.write("length-rules.json", c.content);
    WheelsByLengthCorrector corrector;
    InitialiseWithDefaults(corrector);
    EXPECT_EQ(corrector.loadFromJsonFile(path), c.status) << c.name;
    // Checked after failed loads too. Loading stops at the first bad rule and keeps those before
    // it: with "> 10", "> 3" stored, "< 12", "< 4" is refused, since a length of 11 would need
    // more than 3 and fewer than 4 axles.
    EXPECT_EQ(corrector.lowerRules().size(), c.lowerRules) << c.name;
    EXPECT_EQ(corrector.upperRules().size(), c.upperRules) << c.name;
    for (const Correction& k : c.corrections)
      EXPECT_EQ(Corrected(corrector, k.axles, k.length, k.instability), k.expected)
          << c.name << ": " << k.axles << " axles, length " << k.length << ", instability " << k.instability;
  }
}

TEST(LengthRules, MissingFileKeepsTheRules) {
  tro_test::TempDir dir;
  WheelsByLengthCorrector corrector;
  InitialiseWithDefaults(corrector);
  // Sets a rule whose effect can be seen, 4 axles on length 4 becoming 2, so that the later checks
  // can tell kept rules from cleared ones.
  ASSERT_EQ(corrector.loadFromJsonFile(dir.write("rules.json", RulesFile({{"< 5", "< 3"}}))), 0);
  EXPECT_EQ(corrector.loadFromJsonFile(dir.file("missing.json")), -1);
  EXPECT_EQ(corrector.loadFromJsonFile(""), -1);
  // Still 2 after both failed loads: neither a path with no file nor an empty path touches the
  // stored rules.
  EXPECT_EQ(Corrected(corrector, 4, 4.0), 2);
  // Something at the path that is no readable JSON file: the rules are gone.
  dir.write("folder/inside", "");
  // The status is the same -1 as for a missing file, so a caller can't tell from it whether the
  // old rules survived.
  EXPECT_EQ(corrector.loadFromJsonFile(dir.file("folder")), -1);
  EXPECT_EQ(Corrected(corrector, 4, 4.0), 4);
  EXPECT_TRUE(corrector.lowerRules().empty());
}

// Covers where the reduction threshold comes from: the setting when it reads as a number,
// otherwise the default.
TEST(LengthRules, ThresholdSetting) {
  struct ThresholdCase {
    const char* value;  // nullptr: not set
    double threshold;
  };
  // Unset, empty and non-numeric values fall back to 0.3, while "0" and "-1" are taken as given,
  // with no clamping to a range.
  const ThresholdCase cases[] = {{nullptr, 0.3}, {"0.75", 0.75}, {"0", 0.0}, {"high", 0.3}, {"", 0.3}, {"-1", -1.0}};
  for (const ThresholdCase& c : cases) {
    qelvp_test::ModuleSettings settings("wheels-count-by-length-corrector", "wheels-count-by-length-corrector");
    if (c.value != nullptr) settings.set("wheel-reduction-direction-instability-threshold", c.value);
    WheelsByLengthCorrector corrector;
    // Before init the threshold is 0.0, not the default of 0.3, which init puts in place.
    EXPECT_EQ(corrector.reductionThreshold(), 0.0);
    ASSERT_EQ(corrector.init(settings.services()), 0);
    EXPECT_EQ(corrector.reductionThreshold(), c.threshold) << (c.value ? c.value : "unset");
    // A corrector can be initialised once; a repeat is refused even with the same settings.
    EXPECT_EQ(corrector.init(settings.services()), -4);
  }
}

TEST(LengthRules, RuleGrammar) {
  struct RuleCase {
    const char* lengthText;
    const char* axleText;
    bool valid;
    // In the rows below 0 stands for "<", 1 for ">" and 2 for "=". Rows that must be refused leave
    // these fields out.
    int lengthRelation, axleRelation;
    double length;
    int axles;
  };
  // The length takes "<" or ">", and the axle part must use the same sign or "=". Numbers are
  // plain decimal digits up to 2147483647, so "0012" reads as 12 while "0x5" is refused.
  const RuleCase cases[] = {
      {"<5", "<3", true, 0, 0, 5, 3},
      {" \t< \n 5 \r", "= 0", true, 0, 2, 5, 0},
      {">12", ">4", true, 1, 1, 12, 4},
      {"> 0012", "= 2147483647", true, 1, 2, 12, 2147483647},
      {"< 2147483647", "< 3", true, 0, 0, 2147483647, 3},
      {"< 5", "> 2", false},
      {"> 5", "< 2", false},
      {"= 5", "= 2", false},
      {"<< 5", "< 3", false},
      {"< 5 5", "< 3", false},
      {"< 5", "", false},
      {"< 0x5", "< 3", false},
      {"\xef\xbc\x9c 5", "< 3", false},
  };
  for (const RuleCase& c : cases) {
    LengthRule rule;
    EXPECT_EQ(rule.parseRule(c.lengthText, c.axleText), c.valid) << c.lengthText << " / " << c.axleText;
    // A refused row has no expected values, so its fields are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(rule.lengthRelation, c.lengthRelation);
    EXPECT_EQ(rule.axleRelation, c.axleRelation);
    EXPECT_EQ(rule.length, c.length);
    EXPECT_EQ(rule.axleCount, c.axles);
  }
  EXPECT_EQ(LengthRule::lengthRuleFromStr("<"), LengthRule::kLess);
  EXPECT_EQ(LengthRule::lengthRuleFromStr(">"), LengthRule::kGreater);
  EXPECT_EQ(LengthRule::lengthRuleFromStr("="), LengthRule::kEqual);
  // The whole text has to be a single relation; a longer one gives kNone rather than the relation
  // of its first character.
  EXPECT_EQ(LengthRule::lengthRuleFromStr("<="), LengthRule::kNone);
  const LengthRule fresh;
  EXPECT_EQ(fresh.lengthRelation, LengthRule::kNone);
  EXPECT_EQ(fresh.axleRelation, LengthRule::kNone);
  EXPECT_FALSE(fresh.check());
  // A minus sign is refused in the text, so the fields are set by hand to bring a negative axle
  // count to check().
  LengthRule negative;
  negative.lengthRelation = LengthRule::kLess;
  negative.axleRelation = LengthRule::kLess;
  negative.axleCount = -1;
  EXPECT_FALSE(negative.check());
}

// The two-part forms store both parts; an axle count whose N + 1 has no int is refused.
TEST(LengthRules, TwoPartForms) {
  WheelsByLengthCorrector corrector;
  InitialiseWithDefaults(corrector);
  LengthRule rule;
  ASSERT_TRUE(rule.parseRule("< 5", "= 2"));
  ASSERT_TRUE(corrector.addRule(rule));
  // "= 2" below length 5 splits into fewer than 3 axles under 5 and more than 1 above -1.
  // Magnitudes are at least 0, so the second part holds for every length.
  EXPECT_EQ(corrector.lowerRules(), (WheelsByLengthCorrector::Rules{{5.0, 3}}));
  EXPECT_EQ(corrector.upperRules(), (WheelsByLengthCorrector::Rules{{-1.0, 1}}));
  corrector.reset();
  ASSERT_TRUE(rule.parseRule("> 5", "= 3"));
  ASSERT_TRUE(corrector.addRule(rule));
  EXPECT_EQ(corrector.upperRules(), (WheelsByLengthCorrector::Rules{{5.0, 2}}));
  // The mirrored form: more than 2 axles above 5, and fewer than 4 for lengths under 1e10, a bound
  // far beyond any real pass.
  EXPECT_EQ(corrector.lowerRules(), (WheelsByLengthCorrector::Rules{{1e10, 4}}));
  corrector.reset();
  ASSERT_TRUE(rule.parseRule("< 5", "= 2147483647"));
  // "At most 2147483647" would be stored as fewer than 2147483648, which a 32-bit bound can't
  // hold.
  EXPECT_FALSE(corrector.addRule(rule));
  EXPECT_TRUE(corrector.lowerRules().empty());
  // NaN compares false with every number, so it has no place in a map ordered by length.
  EXPECT_FALSE(corrector.addLowerRule(kLengthNaN, 3));
  EXPECT_FALSE(corrector.addUpperRule(kLengthNaN, 3));
}

// Adding rules one by one: skipped, stored, pruned or refused, and the maps that result.
TEST(LengthRules, AddingAndPruning) {
  using Rules = WheelsByLengthCorrector::Rules;
  struct Step {
    bool lower;
    double length;
    int bound;
    // True also for a rule that is skipped because a stored one already implies it; in these rows
    // false means that the rule contradicts one in the other map.
    bool accepted;
  };
  struct PruneCase {
    const char* name;
    std::vector<Step> steps;
    Rules lower, upper;
  };
  // A lower rule covers all shorter lengths, so (10, 3) makes (5, 3) needless, and an upper rule
  // covers all longer ones. Opposite rules clash where their lengths overlap and no whole count
  // fits: above 10 more than 3 and under 12 fewer than 4 is refused, but fewer than 5 leaves room
  // for 4. Rules meeting at 12 share no length, so any bounds go together.
  const PruneCase cases[] = {
      {"a longer rule with a smaller bound implies a shorter one", {{true, 10, 3, true}, {true, 5, 3, true}}, {{10, 3}}, {}},
      {"a shorter rule with a smaller bound is kept", {{true, 10, 4, true}, {true, 5, 3, true}}, {{5, 3}, {10, 4}}, {}},
      {"a new rule removes those it implies", {{true, 5, 4, true}, {true, 7, 5, true}, {true, 10, 3, true}}, {{10, 3}}, {}},
      {"the same length with a smaller bound replaces", {{true, 5, 4, true}, {true, 5, 3, true}}, {{5, 3}}, {}},
      {"upper: a shorter rule with a larger bound implies", {{false, 5, 4, true}, {false, 10, 4, true}}, {}, {{5, 4}}},
      {"upper: kept", {{false, 5, 4, true}, {false, 10, 5, true}}, {}, {{5, 4}, {10, 5}}},
      {"upper: removes those it implies", {{false, 12, 3, true}, {false, 10, 2, true}, {false, 5, 6, true}}, {}, {{5, 6}}},
      {"lower refused by an upper rule", {{false, 10, 3, true}, {true, 12, 4, false}}, {}, {{10, 3}}},
      {"lower just consistent", {{false, 10, 3, true}, {true, 12, 5, true}}, {{12, 5}}, {{10, 3}}},
      {"upper refused by a lower rule", {{true, 12, 4, true}, {false, 10, 3, false}}, {{12, 4}}, {}},
      {"upper just consistent", {{true, 12, 5, true}, {false, 10, 3, true}}, {{12, 5}}, {{10, 3}}},
      {"an upper rule beyond the lower rules", {{true, 12, 4, true}, {false, 12, 9, true}}, {{12, 4}}, {{12, 9}}},
  };
  for (const PruneCase& c : cases) {
    WheelsByLengthCorrector corrector;
    InitialiseWithDefaults(corrector);
    for (const Step& s : c.steps) {
      const bool accepted = s.lower ? corrector.addLowerRule(s.length, s.bound) : corrector.addUpperRule(s.length, s.bound);
      EXPECT_EQ(accepted, s.accepted) << c.name << ": " << s.length << " " << s.bound;
    }
    // Both maps are compared whole, so a refused rule must leave neither a trace of itself nor a
    // gap where it would have pruned others.
    EXPECT_EQ(corrector.lowerRules(), c.lower) << c.name;
    EXPECT_EQ(corrector.upperRules(), c.upper) << c.name;
  }
}

// 1e300 fits no integer type, so the fraction has to be dropped without converting the length to
// one. 2147483647.9 becomes 2147483647, which is not above the rule's length, and the count stays
// 2; the larger magnitudes raise it to 5.
TEST(LengthRules, LengthsBeyondTheIntRange) {
  WheelsByLengthCorrector corrector;
  InitialiseWithDefaults(corrector);
  ASSERT_TRUE(corrector.addUpperRule(2147483647.0, 4));
  EXPECT_EQ(Corrected(corrector, 2, 3e9), 5);
  EXPECT_EQ(Corrected(corrector, 2, -3e9), 5);
  EXPECT_EQ(Corrected(corrector, 2, 2147483647.9), 2);
  EXPECT_EQ(Corrected(corrector, 2, 1e300), 5);
}

}  // namespace
