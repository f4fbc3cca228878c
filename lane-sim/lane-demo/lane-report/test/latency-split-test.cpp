#include "lane-report/latency-split.h"

#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <vector>

namespace lane_demo {
namespace {

constexpr std::int64_t kMs = 1000000;

TEST(LatencySplit, TheRulesWaitAndTheRestAddUpToTheLatency) {
  struct Case {
    const char* what;
    PassTimes times;
    std::optional<double> latency, ruleWait, decisionToInfo, step, dispatcher;
  };
  const std::vector<Case> cases = {
      // Exit frame at 1000 ms, decided on the frame captured 8 frames of 25 ms later, 6 ms on the
      // road, PassInfo 14 ms after that frame's capture.
      {"every time known", {1000 * kMs, 1200 * kMs, 6 * kMs, 1214 * kMs}, 214.0, 200.0, 14.0, 6.0, 8.0},
      {"decided on the exit frame itself", {500 * kMs, 500 * kMs, 3 * kMs, 509 * kMs}, 9.0, 0.0, 9.0, 3.0, 6.0},
      // The frame waited for the pipeline: the dispatcher's share is what the step does not cover.
      {"a step longer than the time to PassInfo", {0, 100 * kMs, 30 * kMs, 120 * kMs}, 120.0, 100.0, 20.0, 30.0, -10.0},
      {"the decided frame not on the road", {1000 * kMs, 1200 * kMs, std::nullopt, 1214 * kMs}, 214.0, std::nullopt,
       14.0, std::nullopt, std::nullopt},
      {"the exit frame never taken", {std::nullopt, 1200 * kMs, 6 * kMs, 1214 * kMs}, std::nullopt, std::nullopt, 14.0,
       std::nullopt, std::nullopt},
      // A camera's exit: the frame (starting 2 ms after its capture) only closed the pass, the
      // worker's part ended 30 ms after the frame's start; the step runs to that end.
      {"the exit work finished beside the frames",
       {1000 * kMs, 1200 * kMs, 6 * kMs, 1250 * kMs, 1202 * kMs, 1232 * kMs}, 250.0, 200.0, 50.0, 30.0, 20.0},
      // Work that ended within the frame (a synchronous exit's line) does not shorten the step.
      {"the exit work ended within the frame", {1000 * kMs, 1200 * kMs, 6 * kMs, 1214 * kMs, 1202 * kMs, 1204 * kMs},
       214.0, 200.0, 14.0, 6.0, 8.0},
      {"the decided frame without a capture time", {1000 * kMs, std::nullopt, 6 * kMs, 1214 * kMs}, 214.0,
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const LatencySplit s = splitLatency(c.times);
    for (const auto& [got, want, part] :
         {std::tuple{s.latencyMs, c.latency, "latency"}, std::tuple{s.ruleWaitMs, c.ruleWait, "rule's wait"},
          std::tuple{s.decisionToInfoMs, c.decisionToInfo, "decision to PassInfo"},
          std::tuple{s.exitStepMs, c.step, "exit step"}, std::tuple{s.dispatcherMs, c.dispatcher, "dispatcher"}}) {
      ASSERT_EQ(got.has_value(), want.has_value()) << c.what << ": " << part;
      if (want) {
        EXPECT_DOUBLE_EQ(*got, *want) << c.what << ": " << part;
      }
    }
    if (s.ruleWaitMs) {
      EXPECT_DOUBLE_EQ(*s.ruleWaitMs + *s.decisionToInfoMs, *s.latencyMs) << c.what;
    }
  }
}

}  // namespace
}  // namespace lane_demo
