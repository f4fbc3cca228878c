// Importance of a monitored state: how badly a state hurts the program's health.
// The numbers and their texts are part of the report format that the lane dispatcher
// reads back from every core, so they never change meaning.
#pragma once

namespace monitoring {

enum Importance : int {
  IMPORTANCE_NONE = 0,
  IMPORTANCE_WARNING = 1,
  IMPORTANCE_MALFUNCTION = 2,
  IMPORTANCE_CRITICAL = 3,
};

// "none", "warning", "malfunction", "critical"; any value outside 0..3 is "critical" too,
// so an unexpected number never looks harmless in a report.
const char* importance_name(Importance importance);

}  // namespace monitoring
