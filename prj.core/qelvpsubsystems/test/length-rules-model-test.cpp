// The corrector over 10^4 seeded rule sequences: after every load both maps are strictly
// increasing in their bounds as the lengths increase, and for every sequence that loads, every
// probed length and axle count is corrected as an independent Python evaluation of all the rules'
// parts gives (length_rules_model.py: nothing pruned, every part consulted).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qelvp-test-support.h"
#include "qelvpsubsystems/wheels-by-length-corrector.h"
#include "test-support/temp-dir.h"

namespace {

::testing::AssertionResult StrictlyIncreasing(const WheelsByLengthCorrector::Rules& rules) {
  const std::pair<const double, std::int32_t>* previous = nullptr;
  for (const auto& rule : rules) {
    if (previous != nullptr && !(rule.second > previous->second))
      return ::testing::AssertionFailure() << "bound " << rule.second << " at " << rule.first << " after "
                                           << previous->second << " at " << previous->first;
    previous = &rule;
  }
  return ::testing::AssertionSuccess();
}

// A condition text: mostly well formed, with white space of every kind, now and then malformed.
std::string ConditionText(std::mt19937_64& random, const char* relations, int maxNumber) {
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  if (below(40) == 0) {
    const char* malformed[] = {"<= 3", "< 2.5", "< -1", "3", "", "> x"};
    return malformed[below(6)];
  }
  const char* spaces[] = {"", " ", "  ", "\\t"};
  std::string text = spaces[below(4)];
  text += relations[below(static_cast<int>(std::char_traits<char>::length(relations)))];
  text += spaces[below(4)] + std::to_string(below(maxNumber + 1)) + spaces[below(4)];
  return text;
}

// The text as the rules file holds it, read back as the Python model reads it.
std::string Unescaped(std::string text) {
  for (std::size_t at = text.find("\\t"); at != std::string::npos; at = text.find("\\t", at)) text.replace(at, 2, "\t");
  return text;
}

TEST(LengthRulesModel, SeededSequencesMatchThePythonEvaluation) {
  std::mt19937_64 random(87109);
  auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  tro_test::TempDir dir;
  qelvp_test::ModuleSettings settings("wheels-count-by-length-corrector", "wheels-count-by-length-corrector");
  std::string model;
  std::vector<int> ours;
  int loaded = 0, refused = 0;
  char line[256];
  for (int s = 0; s < 10000; ++s) {
    const int count = 1 + below(6);
    std::vector<std::pair<std::string, std::string>> rules;
    std::string file = "{\"rules\": [";
    for (int r = 0; r < count; ++r) {
      // Mostly the valid forms; any pair of relations now and then, "=" lengths among them.
      if (below(10) < 8) {
        const bool shorter = below(2) == 0;
        rules.emplace_back(ConditionText(random, shorter ? "<" : ">", 20), ConditionText(random, shorter ? "<<=" : ">>=", 8));
      } else {
        rules.emplace_back(ConditionText(random, "<>=", 20), ConditionText(random, "<>=", 8));
      }
      file += (r ? ", [\"" : "[\"") + rules.back().first + "\", \"" + rules.back().second + "\"]";
    }
    file += "]}";
    WheelsByLengthCorrector corrector;
    ASSERT_EQ(corrector.init(settings.services()), 0);
    const int status = corrector.loadFromJsonFile(dir.write("rules.json", file));
    ASSERT_TRUE(status == 0 || status == -4) << file;
    ASSERT_TRUE(StrictlyIncreasing(corrector.lowerRules())) << file;
    ASSERT_TRUE(StrictlyIncreasing(corrector.upperRules())) << file;
    if (status != 0) {
      ++refused;
      continue;
    }
    ++loaded;
    model += "S\n";
    for (const auto& [lengthText, axleText] : rules) model += "L " + Unescaped(lengthText) + "\nA " + Unescaped(axleText) + "\n";
    for (int p = 0; p < 20; ++p) {
      const int axles = below(11);
      // Lengths on the rules' numbers, just below and above them, negative ones among them.
      const double lengths[] = {static_cast<double>(below(23)), below(23) + 0.5, below(23) - 0.001, -below(23) - 0.75};
      const double length = lengths[below(4)];
      const double instability = below(2) ? 0.5 : 0.1;
      int corrected = 0;
      corrector.correctWheelsCount(axles, length, instability, corrected);
      ours.push_back(corrected);
      std::snprintf(line, sizeof line, "P %d %.17g %.17g 0.3\n", axles, length, instability);
      model += line;
    }
  }
  // Both outcomes must be well represented for the comparison to mean something.
  EXPECT_GT(loaded, 2000);
  EXPECT_GT(refused, 2000);
  const std::vector<std::string> expected = qelvp_test::RunPython("length_rules_model.py", model, false);
  if (expected.empty()) GTEST_SKIP() << "no /usr/bin/python3";
  ASSERT_EQ(expected.size(), ours.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < ours.size(); ++i)
    if (std::to_string(ours[i]) != expected[i] && ++mismatches <= 10)
      ADD_FAILURE() << "probe " << i << ": corrected " << ours[i] << ", model " << expected[i];
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
