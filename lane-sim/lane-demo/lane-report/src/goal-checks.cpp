/*
 * Judges a run's figures against its goals and words the outcome as a table, as JSON and as a
 * closing verdict. judgeGoals builds the list of checks, the run's facts carry such a list into
 * judgeRun, and verdictText and verdictJson need the same facts beside the RunVerdict made from
 * them. A goal has three outcomes, since one without a measurement is neither met nor missed.
 * Goals do not decide whether the run passed: that comes ready-made in the facts.
 */
#include "lane-report/goal-checks.h"

#include "lane-report/lane-tally.h"
#include "lane-report/tally-tables.h"

namespace lane_demo {

namespace {

GoalCheck goal(const std::string& key, const std::string& name, bool atMost, double target, const std::string& unit,
               std::optional<double> measured, const std::string& notMeasured) {
  GoalCheck g{key, name, atMost, target, unit, measured, measured ? "" : notMeasured, "", false};
  // The limit itself counts as met: 20 ms against at most 20, or 99% against at least 99. An empty
  // measurement leaves met false, and verdictOf then tells it apart from a miss.
  g.met = measured && (atMost ? *measured <= target : *measured >= target);
  return g;
}

std::string verdictOf(const GoalCheck& g) { return g.met ? "met" : g.measured ? "missed" : "not measured"; }

// A count or a share with its unit.
std::string figureText(double value, const std::string& unit) {
  // An empty unit marks a count, printed without decimals; other figures get one decimal. Goals
  // are judged on the unrounded value, so a figure may print like its target and still miss.
  return unit.empty() ? fixedText(value, 0) : fixedText(value, 1) + unit;
}

bool accuracyMissed(const std::vector<GoalCheck>& goals) {
  for (const GoalCheck& g : goals)
    if ((g.key == "axles-right-percent" || g.key == "classes-right-percent") && g.measured && !g.met) return true;
  return false;
}

// The pointer leads into the caller's list and holds only as long as that list is not changed; it
// is null when no goal has the key.
const GoalCheck* findGoal(const std::vector<GoalCheck>& goals, const std::string& key) {
  for (const GoalCheck& g : goals)
    if (g.key == key) return &g;
  return nullptr;
}

}  // namespace

std::vector<GoalCheck> judgeGoals(const GoalFigures& f) {
  const char* noPass = "no reported pass";
  std::vector<GoalCheck> goals = {
      goal("lost-passes", "lost passes", true, 0, "", static_cast<double>(f.lost), ""),
      goal("extra-passes", "extra passes", true, 0, "", static_cast<double>(f.extra), ""),
      goal("axles-right-percent", "axles right", false, 99, "%", percentOf(f.axlesRight, f.reported), noPass),
      goal("classes-right-percent", "classes right", false, 97, "%", percentOf(f.classRight, f.reported), noPass),
      // Under its old key, which scripts read: the goal once took the exit rule's wait in too.
      goal("latency-p99-ms", "latency p99 (exit decision to PassInfo)", true, 20, " ms", f.latencyP99Ms, noPass),
      goal("dropped-frames", "dropped frames at 40 fps", true, 0, "",
           f.realTime ? std::optional<double>(static_cast<double>(f.dropped)) : std::nullopt, "offline"),
  };
  // The note belongs to the dropped frames, so that goal must stay last in the list. Offline it
  // has no measurement and gets no note.
  if (f.realTime)
    goals.back().note = "of all judged, the warm-up's too: " + std::to_string(f.hostLate) + " while the host was late, " +
                        std::to_string(f.onTime) + " while it was on time";
  return goals;
}

std::string goalsTable(const std::vector<GoalCheck>& goals) {
  std::vector<std::vector<std::string>> rows;
  for (const GoalCheck& g : goals) {
    const std::string target = std::string(g.atMost ? "<= " : ">= ") + fixedText(g.target, 0) + g.unit;
    const std::string measured = g.measured ? figureText(*g.measured, g.unit) : "-";
    std::string verdict = verdictOf(g);
    if (!g.measured) verdict += " (" + g.notMeasured + ")";
    rows.push_back({g.name, target, measured, verdict});
    // Only a goal with a note gets a fifth cell, so alignedTable is handed rows of unequal length.
    if (!g.note.empty()) rows.back().push_back("(" + g.note + ")");
  }
  return "goals:\n" + alignedTable(rows, "  ");
}

Json::Value goalChecksJson(const std::vector<GoalCheck>& goals) {
  Json::Value out = Json::objectValue;
  for (const GoalCheck& g : goals) {
    Json::Value check;
    check["name"] = g.name;
    check["target"] = g.target;
    check["compare"] = g.atMost ? "<=" : ">=";
    check["unit"] = g.unit.empty() ? "count" : g.unit == "%" ? "%" : "ms";
    check["measured"] = g.measured ? Json::Value(*g.measured) : Json::Value();
    check["met"] = g.met;
    check["verdict"] = verdictOf(g);
    if (!g.measured) check["not-measured"] = g.notMeasured;
    out[g.key] = check;
  }
  return out;
}

RunVerdict judgeRun(const RunFacts& facts) {
  RunVerdict v;
  v.ok = facts.ok;
  // Lost passes are named as a reason of their own only when the facts name no fault; they do not
  // change ok.
  if (facts.lost > 0 && facts.fault.empty())
    v.reasons.push_back(std::to_string(facts.lost) + (facts.lost == 1 ? " pass lost" : " passes lost"));
  for (const std::string& f : facts.failures) v.reasons.push_back(f);
  for (const GoalCheck& g : facts.goals) {
    if (g.met) ++v.goalsMet;
    else (g.measured ? v.goalsMissed : v.goalsNotMeasured).push_back(g.name);
  }
  const GoalCheck* frames = findGoal(facts.goals, "dropped-frames");
  v.fellBehind = frames && frames->measured && *frames->measured > 0;
  // behind stays empty when no frame was dropped or the frames were not measured, as in an offline
  // run.
  if (!v.fellBehind) return v;
  v.behind = "the cameras fell behind real time: " + fixedText(*frames->measured, 0) + " frames dropped (" + frames->note +
             ")";
  // The advice is added only when there is something to explain: a failed run, a lost pass or a
  // missed accuracy goal.
  if (!facts.ok || facts.lost > 0 || accuracyMissed(facts.goals))
    v.behind += "; this machine did not keep up with the cameras at 40 fps, and passes lost or misread may be for "
                "want of their frames. Run offline (scripts/run --offline: every frame, as fast as the machine "
                "goes), or run fewer cameras on this machine, or give the lane cores that no other work keeps busy";
  return v;
}

std::string verdictText(const RunVerdict& v, const RunFacts& facts) {
  std::string text = std::string("verdict: ") + (v.ok ? "passed" : "failed");
  std::string why;
  for (const std::string& r : v.reasons) why += (why.empty() ? "" : "; ") + r;
  if (!why.empty()) text += ": " + why;
  text += "\n  goals met: " + std::to_string(v.goalsMet) + " of " + std::to_string(facts.goals.size());
  // With 4 of 6 goals met, one missed and one not measured, the text names the last two after the
  // count; an empty list adds nothing.
  for (const auto& [what, names] : {std::pair<const char*, const std::vector<std::string>*>{"missed", &v.goalsMissed},
                                    {"not measured", &v.goalsNotMeasured}}) {
    std::string list;
    for (const std::string& g : *names) list += (list.empty() ? "" : ", ") + g;
    if (!list.empty()) text += std::string(", ") + what + ": " + list;
  }
  text += "; floors met: " + std::to_string(facts.floorsMet) + " of " + std::to_string(facts.floors) +
          " (a floor missed fails the run only with --floors, a goal missed never)\n";
  if (v.fellBehind) text += "  " + v.behind + "\n";
  return text;
}

Json::Value verdictJson(const RunVerdict& v, const RunFacts& facts) {
  Json::Value out;
  out["result"] = v.ok ? "passed" : "failed";
  // Set to an array first, so that a run without reasons writes an empty list and not null.
  out["reasons"] = Json::arrayValue;
  for (const std::string& r : v.reasons) out["reasons"].append(r);
  out["fell-behind-real-time"] = v.fellBehind;
  out["behind"] = v.behind;
  out["floors"]["met"] = static_cast<Json::Int64>(facts.floorsMet);
  out["floors"]["of"] = static_cast<Json::Int64>(facts.floors);
  return out;
}

}  // namespace lane_demo
