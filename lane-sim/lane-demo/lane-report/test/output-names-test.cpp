/*
 * Checks how the period number is read from an output file's name and how names are sorted by it.
 */
#include "lane-report/output-names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lane_demo {
namespace {

TEST(OutputNames, NumberedPeriodsMatchTheirSuffix) {
  const struct {
    const char* name;
    // 0 means that the name does not belong to the suffix; a name without a number is period 1.
    int number;
  } cases[] = {
      {"C1_20261217_101500_vehicles.xml", 1}, {"C1_20261217_101500_vehicles-2.xml", 2},
      {"C1_20261217_101500_vehicles-12.xml", 12}, {"C1_20261217_101500_vehicles-.xml", 0},
      {"C1_20261217_101500_vehicles-2a.xml", 0}, {"C1_20261217_101500_sensors-2.ldj", 0},
      {"C1_20261217_101500_vehicles.xml.tmp", 0}, {"vehicles-2.xml", 0}, {"_vehicles-3.xml", 3},
  };
  // The suffix is given in its unnumbered form, and the number is looked for just before its
  // extension. The leading underscore is part of it, so vehicles-2.xml gives 0 and _vehicles-3.xml
  // gives 3.
  for (const auto& c : cases) EXPECT_EQ(outputPeriodNumber(c.name, "_vehicles.xml"), c.number) << c.name;
  EXPECT_EQ(outputPeriodNumber("P_log-2.log", "_log.log"), 2);
}

TEST(OutputNames, PeriodsOfOneSecondAreReadInTheOrderTheyWereWritten) {
  // By bytes "-2" would come before "." and "-10" before "-2".
  std::vector<std::string> names = {"P_101501_vehicles.xml", "P_101500_vehicles-10.xml", "P_101500_vehicles-2.xml",
                                    "P_101500_vehicles.xml"};
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return outputNameBefore(a, b, "_vehicles.xml"); });
  // What precedes the suffix decides first: P_101501 comes last although it has no number.
  EXPECT_EQ(names, (std::vector<std::string>{"P_101500_vehicles.xml", "P_101500_vehicles-2.xml",
                                             "P_101500_vehicles-10.xml", "P_101501_vehicles.xml"}));
}

}  // namespace
}  // namespace lane_demo
