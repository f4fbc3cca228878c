// GoalCheck and judgeGoals: the goals a run of the whole lane is held up to, each with its target,
// what the run measured and whether it was met; and RunVerdict, what decided the run's exit status
// put in one plain line. The goals:
//   lost passes                 = 0       (a lost pass also fails the run)
//   extra passes                = 0
//   axles right                 >= 99% of the reported passes
//   classes right               >= 97% of the reported passes
//   latency p99                 <= 20 ms  from the exit decision (the capture of the frame rerazud
//                                         decided a vehicle's exit on) to its PassInfo, the exit
//                                         rule's wait before it left out
//   dropped frames at 40 fps    = 0       (real time only)
// A goal the run cannot show (no reported pass, no latency, frames offline) is not measured: it is
// not met, and says why. Unlike the floors, a goal missed does not fail the run by itself: what
// does is in RunVerdict. Plain values, no threads.
#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

// What the goals are judged on, summed over the run's axes.
struct GoalFigures {
  long lost = 0, extra = 0;
  long reported = 0, axlesRight = 0, classRight = 0;
  std::optional<double> latencyP99Ms;  // exit decision to PassInfo; nothing: no pass had one
  bool realTime = false;
  long long dropped = 0, hostLate = 0, onTime = 0;  // real time: the dropped frames and their judgement
};

struct GoalCheck {
  std::string key;   // its name in report.json, with the unit: "latency-p99-ms"
  std::string name;  // as printed: "axles right"
  bool atMost = true;  // the target bounds the measure from above; else from below
  double target = 0;
  std::string unit;  // "%", " ms" or "" (a count)
  std::optional<double> measured;  // nothing: not measured
  std::string notMeasured;         // why not ("no reported pass", "offline")
  std::string note;                // what the figure holds besides ("12 while the host was late, ...")
  bool met = false;
};

std::vector<GoalCheck> judgeGoals(const GoalFigures& figures);

// "goals:" and a line per goal: name, target, measured, "met", "missed" or "not measured (why)".
std::string goalsTable(const std::vector<GoalCheck>& goals);

// {KEY: {"name", "target", "compare" ("<=" or ">="), "unit", "measured" (null when not measured),
// "met" (bool), "verdict" ("met", "missed" or "not measured"), "not-measured" (why, when not)}}.
Json::Value goalChecksJson(const std::vector<GoalCheck>& goals);

// What decides the run's exit status, and what a reader must know beside it.
struct RunFacts {
  bool ok = false;             // the exit status the run returns is 0
  long lost = 0;               // lost passes (beyond a fault's bound they fail the run)
  std::string fault;           // empty: none
  std::vector<std::string> failures;  // what failed besides lost passes, each named
  std::vector<GoalCheck> goals;
  long floorsMet = 0, floors = 0;
};

struct RunVerdict {
  bool ok = false;
  std::vector<std::string> reasons;  // why it failed: "3 passes lost", each failure
  long goalsMet = 0;
  std::vector<std::string> goalsMissed, goalsNotMeasured;  // the goals' names
  // In real time, frames dropped: the cameras fell behind real time; with the run failed or a pass
  // wrong the remedy is said too.
  bool fellBehind = false;
  std::string behind;  // the plain sentence about it, with the remedy where it is wanted
};

RunVerdict judgeRun(const RunFacts& facts);

// "verdict: passed|failed[: why]", a line of the goals and floors met and, when the cameras fell
// behind, a line that says so.
std::string verdictText(const RunVerdict& verdict, const RunFacts& facts);

// {"result" ("passed" or "failed"), "reasons", "fell-behind-real-time", "behind" (the sentence,
// empty when not behind), "floors" {"met", "of"}}. Which goals were not met is in goalChecksJson:
// the latency's verdict moves between two runs of one scene, the run's verdict does not.
Json::Value verdictJson(const RunVerdict& verdict, const RunFacts& facts);

}  // namespace lane_demo
