/*
 * Checks how a run's figures become goal verdicts and how those verdicts are told. Small builders
 * fill in the figures, judgeGoals rates them, and the results are compared as a string of marks,
 * as printed lines and as JSON. The last test adds the run's own facts and checks the overall
 * verdict, in text and JSON alike. The expected strings hold exact wording and limits, so a
 * changed goal or phrase has to be changed here too.
 */
#include "lane-report/goal-checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lane_demo {
namespace {

// Gives the figures of an offline run: the real-time fields keep their defaults, which is why the
// dropped-frames goal reads '?' unless realTime() is applied on top.
GoalFigures figures(long lost, long extra, long reported, long axlesRight, long classRight,
                    std::optional<double> latencyP99Ms) {
  GoalFigures f;
  f.lost = lost;
  f.extra = extra;
  f.reported = reported;
  f.axlesRight = axlesRight;
  f.classRight = classRight;
  f.latencyP99Ms = latencyP99Ms;
  return f;
}

// Takes the figures by value and returns the changed copy, so calls can be nested in a case table.
// The drops are split without remainder: 12 dropped with 10 while the host was late leaves 2 on
// time.
GoalFigures realTime(GoalFigures f, long long dropped, long long hostLate) {
  f.realTime = true;
  f.dropped = dropped;
  f.hostLate = hostLate;
  f.onTime = dropped - hostLate;
  return f;
}

// The verdicts in the order lost, extra, axles, classes, latency, dropped frames: '+' met, '-'
// missed, '?' not measured.
std::string verdicts(const std::vector<GoalCheck>& goals) {
  std::string out;
  // Met is tested first; only a goal that is not met is then split into missed and not measured.
  for (const GoalCheck& g : goals) out += g.met ? '+' : g.measured ? '-' : '?';
  return out;
}

// The printed line of the goal whose name begins `name`, without the alignment's runs of spaces.
std::string printedLine(const std::string& table, const std::string& name) {
  // The line feed and indent in the search tie the name to the start of a line, so a word inside
  // another line cannot match. The title line, with no line feed before it, is never found.
  const std::size_t at = table.find("\n  " + name);
  if (at == std::string::npos) return "";
  // Skips the three characters searched for ahead of the name and stops before the next line feed.
  const std::string line = table.substr(at + 3, table.find('\n', at + 1) - at - 3);
  std::string out;
  // A space is kept only when the last kept character is not one, so the expected lines do not
  // depend on column widths.
  for (const char c : line)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

TEST(GoalChecks, EachGoalIsMetMissedOrNotMeasured) {
  struct Case {
    const char* what;
    GoalFigures figures;
    std::string expected;
  };
  // The limits count as met: 20.0 ms passes, and so do 97 classes of 100, while 96 miss. Accuracy
  // is judged over the reported passes, so 99 right of 99 is met even with a pass lost. With none
  // reported, lost and extra passes are still judged.
  const std::vector<Case> cases = {
      {"offline, all right, latency at the goal", figures(0, 0, 100, 100, 100, 20.0), "+++++?"},
      {"offline, the latency above 20 ms (within the former 50)", figures(0, 0, 100, 100, 100, 41.0), "++++-?"},
      {"offline, the latency above it", figures(0, 0, 100, 100, 100, 243.0), "++++-?"},
      {"a pass lost and an extra one", figures(1, 1, 99, 99, 99, 20.0), "--+++?"},
      {"axles 98 of 100, classes 97 of 100", figures(0, 0, 100, 98, 97, 20.0), "++-++?"},
      {"classes 96 of 100", figures(0, 0, 100, 100, 96, 20.0), "+++-+?"},
      {"no pass reported: nothing to judge accuracy or latency on", figures(60, 0, 0, 0, 0, std::nullopt), "-+????"},
      {"real time, no frame dropped", realTime(figures(0, 0, 60, 60, 60, 15.0), 0, 0), "++++++"},
      {"real time, frames dropped", realTime(figures(0, 0, 60, 60, 60, 526.0), 12, 10), "++++--"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdicts(judgeGoals(c.figures)), c.expected) << c.what;
}

// The printed line and report.json say the same for each goal: measured against target, and
// the verdict; a goal not measured says why and carries no figure.
TEST(GoalChecks, ThePrintedLineAndTheReportAgree) {
  struct Case {
    const char* what;
    GoalFigures figures;
    // The name picks the printed line by its beginning, the key picks the entry in the JSON; the
    // line is written with single spaces.
    std::string name, key, line;
    std::optional<double> measured;
    std::string verdict;
  };
  // The percentages follow from the counts: 199 of 200 is 99.5 and 190 of 200 is 95.0. The 20.1 ms
  // case makes sure that a narrow miss still prints as a number above its target.
  const std::vector<Case> cases = {
      {"latency missed", figures(0, 0, 100, 100, 100, 243.4), "latency", "latency-p99-ms",
       "latency p99 (exit decision to PassInfo) <= 20 ms 243.4 ms missed", 243.4, "missed"},
      {"latency missed by a little", figures(0, 0, 100, 100, 100, 20.1), "latency", "latency-p99-ms",
       "latency p99 (exit decision to PassInfo) <= 20 ms 20.1 ms missed", 20.1, "missed"},
      {"latency met", figures(0, 0, 100, 100, 100, 12.5), "latency", "latency-p99-ms",
       "latency p99 (exit decision to PassInfo) <= 20 ms 12.5 ms met", 12.5, "met"},
      {"latency without a pass", figures(3, 0, 0, 0, 0, std::nullopt), "latency", "latency-p99-ms",
       "latency p99 (exit decision to PassInfo) <= 20 ms - not measured (no reported pass)", std::nullopt,
       "not measured"},
      {"axles met", figures(0, 0, 200, 199, 200, 41.0), "axles", "axles-right-percent", "axles right >= 99% 99.5% met",
       99.5, "met"},
      {"classes missed", figures(0, 0, 200, 200, 190, 41.0), "classes", "classes-right-percent",
       "classes right >= 97% 95.0% missed", 95.0, "missed"},
      {"classes without a pass", figures(0, 0, 0, 0, 0, std::nullopt), "classes", "classes-right-percent",
       "classes right >= 97% - not measured (no reported pass)", std::nullopt, "not measured"},
      {"lost missed", figures(3, 0, 57, 57, 57, 41.0), "lost", "lost-passes", "lost passes <= 0 3 missed", 3, "missed"},
      {"frames offline", figures(0, 0, 10, 10, 10, 41.0), "dropped", "dropped-frames",
       "dropped frames at 40 fps <= 0 - not measured (offline)", std::nullopt, "not measured"},
      {"frames dropped in real time", realTime(figures(0, 0, 10, 10, 10, 41.0), 7, 5), "dropped", "dropped-frames",
       "dropped frames at 40 fps <= 0 7 missed (of all judged, the warm-up's too: 5 while the host was late, 2 while "
       "it was on time)",
       7, "missed"},
  };
  for (const Case& c : cases) {
    const std::vector<GoalCheck> goals = judgeGoals(c.figures);
    EXPECT_EQ(printedLine(goalsTable(goals), c.name), c.line) << c.what;
    const Json::Value json = goalChecksJson(goals)[c.key];
    // A missing key ends the whole test here, since the checks below would otherwise read members
    // of a null value.
    ASSERT_TRUE(json.isObject()) << c.what;
    EXPECT_EQ(json["verdict"].asString(), c.verdict) << c.what;
    EXPECT_EQ(json["met"].asBool(), c.verdict == "met") << c.what;
    if (c.measured) {
      EXPECT_DOUBLE_EQ(json["measured"].asDouble(), *c.measured) << c.what;
      EXPECT_FALSE(json.isMember("not-measured")) << c.what;
    } else {
      // Holds for a null member and for an absent one alike, as reading an absent member of a
      // const value gives null.
      EXPECT_TRUE(json["measured"].isNull()) << c.what;
      EXPECT_FALSE(json["not-measured"].asString().empty()) << c.what;
    }
  }
  // One entry for each goal; two goals sharing a key would make this smaller.
  EXPECT_EQ(goalChecksJson(judgeGoals(figures(0, 0, 1, 1, 1, 1.0))).size(), 6u);
}

// The outcome is given by the caller and not derived from the goals, so a case can pass with a
// goal missed. The floor counts are fixed samples, 6 of 6 or 2 of 6. The lost count is passed
// apart from the one in the figures, and each case has to keep the two equal.
RunFacts facts(bool ok, long lost, const GoalFigures& f, std::vector<std::string> failures = {}) {
  RunFacts r;
  r.ok = ok;
  r.lost = lost;
  r.failures = std::move(failures);
  r.goals = judgeGoals(f);
  r.floors = 6;
  r.floorsMet = ok ? 6 : 2;
  return r;
}

// The verdict names what failed the run; in real time, frames dropped are said plainly as the
// cameras falling behind, with the remedy when passes were lost or misread.
TEST(GoalChecks, TheVerdictSaysWhyAndWhetherTheCamerasKeptUp) {
  struct Case {
    const char* what;
    RunFacts facts;
    std::string firstLine;
    bool behind, remedy;
  };
  // A goal not measured still counts in the total, hence "5 of 6" for a clean offline run. In the
  // third case lost passes, latency and dropped frames miss, leaving 3 of 6. Two dropped frames
  // alone are enough to be called behind, but bring no remedy while every pass is right.
  const std::vector<Case> cases = {
      {"offline, all well", facts(true, 0, figures(0, 0, 60, 60, 60, 14.0)),
       "verdict: passed\n  goals met: 5 of 6, not measured: dropped frames at 40 fps; floors met: 6 of 6", false, false},
      {"offline, latency missed", facts(true, 0, figures(0, 0, 60, 60, 60, 243.0)),
       "verdict: passed\n  goals met: 4 of 6, missed: latency p99 (exit decision to PassInfo), not measured: dropped "
       "frames at 40 fps; floors met: 6 of 6", false, false},
      {"real time, behind and passes lost",
       facts(false, 3, realTime(figures(3, 0, 57, 57, 57, 526.0), 812, 790), {"rerazud pre/left exit status 1"}),
       "verdict: failed: 3 passes lost; rerazud pre/left exit status 1\n  goals met: 3 of 6, missed: lost passes, "
       "latency p99 (exit decision to PassInfo), dropped frames at 40 fps; floors met: 2 of 6",
       true, true},
      {"real time, two frames dropped, every pass right", facts(true, 0, realTime(figures(0, 0, 60, 60, 60, 16.0), 2, 2)),
       "verdict: passed\n  goals met: 5 of 6, missed: dropped frames at 40 fps; floors met: 6 of 6", true, false},
      {"real time, kept up, a pass lost", facts(false, 1, realTime(figures(1, 0, 59, 59, 59, 16.0), 0, 0)),
       "verdict: failed: 1 pass lost\n  goals met: 5 of 6, missed: lost passes; floors met: 2 of 6", false, false},
  };
  for (const Case& c : cases) {
    const RunVerdict v = judgeRun(c.facts);
    const std::string text = verdictText(v, c.facts);
    // Compares only the text ahead of the note that begins " (a floor"; the later sentences are
    // searched for by phrase below.
    EXPECT_EQ(text.substr(0, text.find(" (a floor")), c.firstLine) << c.what;
    EXPECT_EQ(text.find("the cameras fell behind real time") != std::string::npos, c.behind) << c.what;
    EXPECT_EQ(text.find("scripts/run --offline") != std::string::npos, c.remedy) << c.what;
    const Json::Value json = verdictJson(v, c.facts);
    EXPECT_EQ(json["result"].asString(), c.facts.ok ? "passed" : "failed") << c.what;
    EXPECT_EQ(json["fell-behind-real-time"].asBool(), c.behind) << c.what;
    // When there is no such member, its text is empty and the search finds nothing, which suits
    // the cases without a remedy.
    EXPECT_EQ(json["behind"].asString().find("scripts/run --offline") != std::string::npos, c.remedy) << c.what;
    // Both failing cases lost passes, which adds one reason to the listed failures: two reasons
    // with the exit status, one without.
    EXPECT_EQ(json["reasons"].size(), c.facts.ok ? 0u : c.facts.failures.size() + 1) << c.what;
  }
}

}  // namespace
}  // namespace lane_demo
