/*
 * Checks how SignalEdgeState derives on and off edges from successive updates, each starting from
 * a cleared state; -1 marks an edge that has not occurred.
 */
#include <gtest/gtest.h>

#include "pass-detector/pass-detector-records.h"

namespace {

struct EdgeCase {
  const char* name;
  std::vector<std::pair<bool, int>> updates;
  SignalEdgeState expected;
};

TEST(SignalEdgeState, EdgeCasesAfterClearing) {
  const std::vector<EdgeCase> cases = {
      {"first true", {{true, 5}}, {true, 5, true, 5, false, -1}},
      {"first false", {{false, 5}}, {false, 5, false, -1, false, -1}},
      {"true twice", {{true, 5}, {true, 6}}, {true, 6, false, 5, false, -1}},
      {"true then false", {{true, 5}, {false, 9}}, {false, 9, false, 5, true, 9}},
      {"off edge cleared by a repeat", {{true, 5}, {false, 9}, {false, 10}}, {false, 10, false, 5, false, 9}},
  };
  for (const EdgeCase& c : cases) {
    SignalEdgeState s;
    // Dirties the state first, so that anything clear() left behind from frame 1 would show in the
    // comparisons.
    s.update(true, 1);
    s.clear();
    EXPECT_EQ(s, SignalEdgeState{}) << c.name;
    for (const auto& [v, n] : c.updates) s.update(v, n);
    EXPECT_EQ(s, c.expected) << c.name;
  }
}

}  // namespace
