/*
 * Prepares the input of a whole-lane run and turns what the run gathered into its report. Scenes
 * are made by lane-movie processes or read from a directory whose files are checked before
 * anything starts. runWholeLane then builds one WholeLaneRun, whose run() takes the lane through
 * its steps and ends in writeReport. There each AxisReport adds its axis to totals_, and the
 * latency, goals, floors and verdict are worked out from those sums, so they must come after the
 * axes. Problems collect in failures_, which decides the exit status together with the lost passes
 * and must be complete before the verdicts are written.
 */
#include "lane-sim/lane-demo/whole-lane.h"

#include "lane-report/floor-checks.h"
#include "lane-report/goal-checks.h"
#include "lane-report/percentile.h"
#include "lane-report/tally-tables.h"
#include "lane-sim/lane-demo/whole-lane-run.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>

namespace lane_demo {

namespace fs = std::filesystem;

// An empty result means there is no objection to the fault. The effective user is asked, since
// that is what the right to mount depends on.
std::optional<std::string> faultCannotRun(const std::string& fault) {
  if (fault == "disk-full" && ::geteuid() != 0)
    return "the fault disk-full cannot run: the small file system for the pre core's output folder is mounted, "
           "which takes root";
  return std::nullopt;
}

// Falls back on the default id when the settings name none or do not load: an unloaded document
// has no children, so the loop runs zero times. If the property occurs more than once, the last
// one wins. The path is only put together here, not checked for existence.
std::string classTableOf(const fs::path& settingsPath) {
  pugi::xml_document settings;
  settings.load_file(settingsPath.c_str());
  std::string id = "demo-lane-classes";
  for (pugi::xml_node p : settings.child("settings").child("properties").children())
    if (std::string(p.attribute("n").as_string()) == "core.classifier.id") id = p.attribute("v").as_string();
  return std::string(CONFIG_DIR) + "/classification_tables/" + id + ".xml";
}

// Checks every file the manifest names up front, so that a bad scene ends in an InputError that
// names the file instead of failing in the middle of a run.
SceneDir readSceneDir(const fs::path& dir) {
  const fs::path manifestPath = dir / "scene.json";
  const Json::Value manifest = readJsonDocument(manifestPath, "scene manifest");
  SceneDir scene;
  scene.dir = dir;
  scene.scenario = manifest["scenario"].asString();
  scene.frames = manifest["frames"].asInt();
  scene.fps = manifest["fps"].asDouble();
  for (const Json::Value& a : manifest["axes"]) {
    // The manifest's paths are taken relative to the scene's directory; an absolute one would
    // replace it, as operator/ does for paths.
    AxisScene axis{a["axis"].asString(), dir / a["movie"].asString(), dir / a["truth"].asString(),
                   dir / a["settings"].asString()};
    if (axis.axis != "pre" && axis.axis != "post")
      throw InputError("the scene manifest " + manifestPath.string() + " names an axis \"" + axis.axis + "\"");
    // Opening alone would accept an empty file; reading one byte makes sure that the movie holds
    // something.
    std::ifstream movie(axis.movie, std::ios::binary);
    char first = 0;
    if (!movie || !movie.get(first)) throw InputError("cannot read the movie " + axis.movie.string());
    // The result is dropped: the call is here for the exception an unreadable truth raises.
    readJsonDocument(axis.truth, "truth");
    pugi::xml_document settings;
    const pugi::xml_parse_result parsed = settings.load_file(axis.settings.c_str());
    // Well-formed XML with another root element parses without error, so the root is checked as
    // well and gets its own message.
    if (!parsed || !settings.child("settings"))
      throw InputError("cannot read the settings " + axis.settings.string() + ": " +
                       (parsed ? "no settings element" : parsed.description()));
    scene.axes.push_back(axis);
  }
  // A manifest without "axes" yields a null value, which the loop above passes over without a
  // turn, so that case ends here too.
  if (scene.axes.empty()) throw InputError("the scene manifest " + manifestPath.string() + " names no axis");
  return scene;
}

namespace {

// Serves both as the time limit of one wait and as the step between two progress lines.
constexpr int kMakingProgressMs = 10000;

// The bytes written so far into the scenes' directories.
void printMakingProgress(const std::vector<SceneToMake>& scenes, std::chrono::steady_clock::time_point start) {
  std::uintmax_t bytes = 0;
  for (const SceneToMake& scene : scenes) {
    // The error code forms keep a directory that cannot be read, or a file that goes while
    // lane-movie is writing, from throwing: progress is only information and must not end the
    // making. A file whose size cannot be read ends the count for that scene. Subdirectories are
    // not entered.
    std::error_code error;
    for (fs::directory_iterator it(scene.dir, error), end; !error && it != end; it.increment(error))
      if (const std::uintmax_t size = it->file_size(error); !error) bytes += size;
  }
  std::fprintf(stderr, "lane-demo: making the scene: %.0f s, %.0f MB written\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               static_cast<double>(bytes) / 1e6);
}

}  // namespace

// Starts one lane-movie per scene, all at once, and only then waits for them in order, so the
// scenes are made side by side. The first one found to have failed ends the call with an
// exception.
void makeScenes(const std::vector<SceneToMake>& scenes, int vehicles, const std::string& scenario) {
  std::vector<std::unique_ptr<Child>> movies;
  for (const SceneToMake& scene : scenes) {
    fs::create_directories(scene.dir);
    movies.push_back(std::make_unique<Child>(
        std::vector<std::string>{LANE_MOVIE_PATH, "--scenario", scenario, "--seed", std::to_string(scene.seed),
                                 "--vehicles", std::to_string(vehicles), "--axes", "pre,post", "--out", scene.dir.string()},
        (scene.dir / "lane-movie.txt").string(), false));
  }
  // Leaving by the exception stops the lane-movies still running (Child's destructor). A scene
  // takes minutes: where it has got to goes to the error output every 10 s.
  const auto start = std::chrono::steady_clock::now();
  // Each movie gets up to an hour from the moment its turn to be waited for comes: the first wait
  // of 10 s, then 359 more while waited runs from 10000 to 3590000 ms, 3600 s in all. One that
  // ended while an earlier one was awaited returns its status without a progress line.
  for (std::size_t i = 0; i < movies.size(); ++i) {
    std::optional<int> status = movies[i]->waitExit(kMakingProgressMs);
    for (int waited = kMakingProgressMs; !status && waited < 60 * 60 * 1000; waited += kMakingProgressMs) {
      printMakingProgress(scenes, start);
      status = movies[i]->waitExit(kMakingProgressMs);
    }
    // An empty status compares unequal to 0, so a lane-movie still running when the hour is up is
    // treated as failed, like one that ended with an error.
    if (status != 0) {
      const fs::path log = scenes[i].dir / "lane-movie.txt.err";
      std::ifstream in(log);
      std::string said;
      // Only the first line of its error output goes into the message; the log's path is given for
      // the rest.
      std::getline(in, said);
      throw std::runtime_error("lane-movie failed (exit status " + statusText(status) + (said.empty() ? "" : ": " + said) +
                               "); see " + log.string());
    }
  }
}


// The run keeps a reference to options, which is valid here because the temporary run is gone
// before this function returns.
int runWholeLane(const RunOptions& options, Json::Value& report, Tally& tally) {
  return WholeLaneRun(options).run(report, tally);
}

// percentOf gives no value over nothing; here that becomes 0, so that the JSON and the printed
// lines have a number.
double shareOf(long right, long of) { return percentOf(right, of).value_or(0); }

// Members go in at the top level of json, so one already there under the same name is replaced.
void addTallyJson(Json::Value& json, const Tally& tally) {
  const Json::Value tallies = tallyJson(tally);
  for (const std::string& name : tallies.getMemberNames()) json[name] = tallies[name];
}

void printTallyTables(const std::string& title, const Tally& tally) {
  // The tables are passed as arguments, not as the format, so a percent sign in them is printed as
  // it stands.
  std::printf("%s%s%s", kindTable(title, tally).c_str(), lightTable(title, tally).c_str(), heightTable(title, tally).c_str());
}

void addLatenessRuleJson(Json::Value& json, const LatenessRule& rule) {
  json["threshold-ms"] = static_cast<double>(rule.thresholdNs) / 1e6;
  json["window-ms"] = static_cast<double>(rule.windowNs) / 1e6;
}

// The order is fixed: writeReport reads the lane controller's log, the exit statuses and
// laneSettled_, which are final only after the lane has settled and been shut down.
int WholeLaneRun::run(Json::Value& report, Tally& tally) {
  startProcesses();
  driveLane();
  waitForLaneToSettle();
  shutDownLane();
  return writeReport(report, tally);
}

// The report: each axis, then the run's latency, goals and floors, the fault's verdict; printed,
// and written to report.json.
int WholeLaneRun::writeReport(Json::Value& report, Tally& tally) {
  // Read once for all axes. Each AxisReport holds a reference to this list, so it has to outlive
  // the loop below.
  const std::vector<LcEvent> events = lcEvents(peers_.laneControllerLog(), options_.realTime);
  // Replaces whatever report held with an empty object, so nothing may be put into it earlier.
  beginReport(report);
  if (!options_.fault.empty()) beginFaultReport();
  // Each axis adds its figures to totals_; every sum used from here on relies on this loop having
  // ended.
  for (Camera& camera : cameras_) AxisReport(*this, camera, events).report(report);

  long sensorInfos = 0;
  // The comparison counts as 1 or 0.
  for (const LcEvent& e : events) sensorInfos += e.op == "SensorInfo";
  const long passesAll = totals_.tally.all.reported();
  // With no pass reported the ratio is set to 0 instead of dividing by zero; 120 SensorInfos over
  // 40 passes give 3.
  const double sensorPerPass = passesAll ? static_cast<double>(sensorInfos) / static_cast<double>(passesAll) : 0;
  const Json::Value latency = latencyJson();
  report["latency"] = latency;
  report["sensor-info-per-pass"] = sensorPerPass;
  if (options_.realTime) reportReferenceClock(report);
  report["sensor-toggles"] = static_cast<Json::Int64>(togglesSent_);
  // A process whose exit status is not known appears as null, which keeps it apart from one that
  // ended with 0.
  for (const auto& [name, exit] : exits_) report["exit-statuses"][name] = exit ? Json::Value(*exit) : Json::Value();
  printRunLines(latency, sensorPerPass);
  const std::vector<FloorCheck> floors = judgeFloors(totals_.tally);
  std::printf("%s", floorsTable(floors).c_str());
  addTallyJson(report, totals_.tally);
  report["floors"] = floorsJson(floors);
  report["queued"] = static_cast<Json::Int64>(totals_.queued);
  if (options_.fault.empty())
    std::printf("lost passes: %ld; queued when the wait for the lane to settle ran out: %ld\n", totals_.lost, totals_.queued);
  else
    endFaultReport(report);
  for (const std::string& f : failures_) std::printf("failed: %s\n", f.c_str());
  report["goals"] = goalsJson();
  for (const std::string& f : failures_) report["failures"].append(f);
  // Without a fault a single lost pass fails the run. With one, losses are expected and only
  // failures_ counts, so three lost passes and no failure still give ok. Missed goals and floors
  // are reported but do not enter here.
  const bool ok = (!options_.fault.empty() || totals_.lost == 0) && failures_.empty();
  report["ok"] = ok;
  reportVerdict(report, ok, floors);
  // Written after the verdict so that the file holds the complete report; the temporary stream is
  // closed at the end of the statement.
  std::ofstream(dir_ / "report.json") << report.toStyledString();
  // Adds to the caller's tally without clearing it, so that one tally can gather several runs.
  tally.add(totals_.tally);
  return ok ? 0 : 1;
}

void WholeLaneRun::beginReport(Json::Value& report) const {
  report = Json::objectValue;
  report["seed"] = static_cast<Json::Int64>(options_.seed);
  report["mode"] = options_.realTime ? "real time" : "offline";
  report["scene"] = options_.scene.dir.string();
  report["scenario"] = options_.scene.scenario;
  std::printf("whole lane, %s, seed %ld, scenario %s; logs in %s\n", options_.realTime ? "real time" : "offline",
              options_.seed, options_.scene.scenario.c_str(), dir_.c_str());
}

// What the fault did, before the axes add what it cost each.
void WholeLaneRun::beginFaultReport() {
  // Filled in the member rather than in the report, since the axes add to it and endFaultReport
  // copies it over once it is complete. faulted_ must be set whenever a fault is named.
  Json::Value& fault = faultReport_;
  fault["name"] = options_.fault;
  fault["axis"] = faulted_->scene.axis;
  fault["at-movie-frame"] = fault_.atFrame;
  if (options_.fault == "lanehub-restart") {
    fault["lanehub-killed"] = fault_.hub.from;
    fault["lanehub-back"] = fault_.hub.to;
  }
  if (options_.fault == "lc-outage") {
    fault["outage-s"] = options_.lcOutageS;
    fault["lc-sim-stopped"] = fault_.lc.from;
    fault["lc-sim-back"] = fault_.lc.to;
  }
  if (stopsCore_) {
    fault["rerazud-stopped"] = fault_.coreStoppedAt;
    // Null when the stopped core left no status.
    fault["rerazud-stopped-exit-status"] = fault_.stoppedCoreExit ? Json::Value(*fault_.stoppedCoreExit) : Json::Value();
    fault["rerazud-started-again"] = fault_.coreRestartedAt;
    fault["rerazud-started-again-on-movie-frame"] = fault_.restartFrame;
  }
  if (options_.fault == "disk-full") {
    // Indexing the map adds an empty entry if the process has none, and that entry then shows up
    // as null among the run's exit statuses.
    const std::optional<int> exit = exits_[faulted_->name()];
    fault["filled-bytes"] = static_cast<Json::Int64>(fault_.filledBytes);
    fault["rerazud-exit-status"] = exit ? Json::Value(*exit) : Json::Value();
  }
  fault["lane-settled"] = laneSettled_;
  // A frame of -1 means the fault did not strike, and a run that did not test its fault must not
  // pass. camera-unplug is exempt: for it, -1 is no failure. This has to be recorded before
  // endFaultReport draws its verdict from failures_.
  if (fault_.atFrame < 0 && options_.fault != "camera-unplug")
    failures_.push_back("the fault " + options_.fault + " never struck: the movie ended first");
}

// The latency from the capture of a vehicle's exit frame to its PassInfo, and its split.
Json::Value WholeLaneRun::latencyJson() const {
  Json::Value l;
  l["p50-ms"] = percentile(totals_.latency, 0.5);
  l["p99-ms"] = percentile(totals_.latency, 0.99);
  // The percentile at 1.0 is the largest value.
  l["max-ms"] = percentile(totals_.latency, 1.0);
  l["exit-frame-to-vehicle-exit-p50-ms"] = percentile(totals_.toExit, 0.5);
  l["vehicle-exit-to-pass-info-p50-ms"] = percentile(totals_.exitToInfo, 0.5);
  // The first pair is spelled out to give the list its type, to which the shorter ones convert.
  // Pointers spare copying the vectors.
  for (const auto& [name, values] :
       {std::pair<const char*, const std::vector<double>*>{"exit-delay-frames", &totals_.exitDelayFrames},
        {"exit-delay-ms", &totals_.exitDelayMs},
        {"exit-step-ms", &totals_.exitStepMs},
        {"dispatcher-ms", &totals_.dispatcherShareMs}}) {
    // Here the unit comes before the percentile, as in "exit-step-ms-p99", while the group below
    // puts it last, as in "exit-rule-wait-p99-ms". printRunLines looks the figures up by these
    // exact names, so a change has to be made in both places.
    l[std::string(name) + "-p50"] = percentile(*values, 0.5);
    l[std::string(name) + "-p99"] = percentile(*values, 0.99);
    l[std::string(name) + "-max"] = percentile(*values, 1.0);
  }
  // The real-time headroom apart from the exit rule's wait: from the exit decision to PassInfo,
  // and the rule's wait before it (the exit delay, under the names the split goes by).
  for (const auto& [name, values] :
       {std::pair<const char*, const std::vector<double>*>{"exit-decision-to-pass-info", &totals_.decisionToInfoMs},
        {"exit-rule-wait", &totals_.exitDelayMs}})
    for (const auto& [suffix, p] : {std::pair<const char*, double>{"-p50-ms", 0.5}, {"-p99-ms", 0.99}, {"-max-ms", 1.0}})
      l[std::string(name) + suffix] = percentile(*values, p);
  return l;
}

void WholeLaneRun::reportReferenceClock(Json::Value& report) const {
  // Only the first list of ticks is summed up. There must be one, which is why writeReport calls
  // this in real time only.
  const ClockFigures clock = clockFigures(ticks_.front(), latenessRule_);
  Json::Value r;
  r["rule"] = "a dropped frame is the host's when, within the window either side of its due time, a tick of the "
              "reference clock (a thread beside the cameras waking every frame period on the lane's cores) woke "
              "more than the threshold after it was due (the host late from the tick's due time to its waking), "
              "or, over its gap (from a frame period before the capture of the frame the lane took before it to "
              "the capture of the one it took after it), one thread of the camera's rerazud waited on a run queue (runnable, held off a core) for "
              "more than the threshold in all; otherwise it is the lane's own, dropped while the host was on time";
  // At 40 frames a second the period is 1000000000 / 40 = 25000000 ns, reported as 25 ms.
  r["period-ms"] = static_cast<double>(kCameraPeriodNs) / 1e6;
  addLatenessRuleJson(r, latenessRule_);
  r["ticks"] = static_cast<Json::Int64>(clock.ticks);
  r["late-ticks"] = static_cast<Json::Int64>(clock.lateTicks);
  r["p99-lateness-ms"] = static_cast<double>(clock.p99Ns) / 1e6;
  r["max-lateness-ms"] = static_cast<double>(clock.maxNs) / 1e6;
  report["reference-clock"] = r;
  std::printf("reference clock: %lld ticks of %.0f ms, %lld of them more than %.0f ms late; lateness p99 %.1f ms, "
              "max %.1f ms\n",
              clock.ticks, r["period-ms"].asDouble(), clock.lateTicks, r["threshold-ms"].asDouble(),
              r["p99-lateness-ms"].asDouble(), r["max-lateness-ms"].asDouble());
}

// The run's lines after the axes: latency, requests, exit statuses, the tables of all axes, goals.
void WholeLaneRun::printRunLines(const Json::Value& l, double sensorPerPass) const {
  // Takes its figures from the JSON made by latencyJson, so that the printed numbers and those in
  // the report cannot differ.
  std::printf("latency from the exit frame to PassInfo: p50 %.1f ms, p99 %.1f ms, max %.1f ms "
              "(to VehicleExit p50 %.1f ms, then to PassInfo p50 %.1f ms; %s)\n",
              l["p50-ms"].asDouble(), l["p99-ms"].asDouble(), l["max-ms"].asDouble(),
              l["exit-frame-to-vehicle-exit-p50-ms"].asDouble(), l["vehicle-exit-to-pass-info-p50-ms"].asDouble(),
              options_.realTime ? "monotonic clock" : "offline, on the real-time clock");
  std::printf("latency split (p50 / p99 / max): exit delay %.0f / %.0f / %.0f frames (%.1f / %.1f / %.1f ms), "
              "rerazud's exit step %.1f / %.1f / %.1f ms, the dispatcher's share %.1f / %.1f / %.1f ms\n",
              l["exit-delay-frames-p50"].asDouble(), l["exit-delay-frames-p99"].asDouble(),
              l["exit-delay-frames-max"].asDouble(), l["exit-delay-ms-p50"].asDouble(), l["exit-delay-ms-p99"].asDouble(),
              l["exit-delay-ms-max"].asDouble(), l["exit-step-ms-p50"].asDouble(), l["exit-step-ms-p99"].asDouble(),
              l["exit-step-ms-max"].asDouble(), l["dispatcher-ms-p50"].asDouble(), l["dispatcher-ms-p99"].asDouble(),
              l["dispatcher-ms-max"].asDouble());
  std::printf("latency from the exit decision to PassInfo: p50 %.1f ms, p99 %.1f ms, max %.1f ms (from the capture of "
              "the frame rerazud decided the exit on); the exit rule's wait before it, from the exit frame: p50 %.1f ms, "
              "p99 %.1f ms, max %.1f ms\n",
              l["exit-decision-to-pass-info-p50-ms"].asDouble(), l["exit-decision-to-pass-info-p99-ms"].asDouble(),
              l["exit-decision-to-pass-info-max-ms"].asDouble(), l["exit-rule-wait-p50-ms"].asDouble(),
              l["exit-rule-wait-p99-ms"].asDouble(), l["exit-rule-wait-max-ms"].asDouble());
  std::printf("SensorInfo per pass: %.2f; SensorToggled sent: %ld\n", sensorPerPass, togglesSent_);
  std::printf("exit statuses:");
  for (const auto& [name, exit] : exits_) std::printf(" %s %s;", name.c_str(), statusText(exit).c_str());
  std::printf("\n");
  printTallyTables("all axes", totals_.tally);
  // The goals are worked out anew from totals_ here, in goalsJson and in reportVerdict; they agree
  // as long as totals_ does not change after the axes.
  std::printf("%s", goalsTable(goals()).c_str());
}

// The fault's sums over the axes and its verdict.
void WholeLaneRun::endFaultReport(Json::Value& report) {
  // Runs once the axes have added their share. "unexplained" and "lost-beyond-bound" carry the
  // same sum: a loss the fault's bound does not account for.
  Json::Value& fault = faultReport_;
  fault["lost"] = static_cast<Json::Int64>(totals_.lost);
  fault["unexplained"] = static_cast<Json::Int64>(totals_.unexplained);
  fault["lost-within-bound"] = static_cast<Json::Int64>(totals_.lostWithin);
  fault["lost-beyond-bound"] = static_cast<Json::Int64>(totals_.unexplained);
  fault["queued"] = static_cast<Json::Int64>(totals_.queued);
  fault["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(totals_.reportedUnlogged);
  fault["aborted-closed"] = static_cast<Json::Int64>(totals_.closedWithoutVehicle);
  fault["aborted-left-open"] = static_cast<Json::Int64>(totals_.leftOpen);
  fault["extra"] = static_cast<Json::Int64>(totals_.extra);
  fault["lc-sim-ended-unasked"] = static_cast<Json::Int64>(lcDeaths_.size());
  // Judged by failures_ alone, so a fault that cost passes can still have held. A failure added
  // after this point would be missing from the fault's verdict.
  fault["verdict"] = failures_.empty() ? "held" : "failed";
  for (const std::string& f : failures_) fault["verdict-failures"].append(f);
  // Assignment copies the value, so later changes to faultReport_ would not reach the report.
  report["fault"] = fault;
  std::printf("fault %s on %s at movie frame %d: lost passes %ld (within the fault's bound %ld, beyond it %ld), "
              "queued %ld, extra %ld; reported but not in the vehicle log %ld; aborted passes: %ld closed without "
              "a vehicle, %ld left open; verdict: %s\n",
              options_.fault.c_str(), faulted_->scene.axis.c_str(), fault_.atFrame, totals_.lost, totals_.lostWithin,
              totals_.unexplained, totals_.queued, totals_.extra, totals_.reportedUnlogged, totals_.closedWithoutVehicle,
              totals_.leftOpen, failures_.empty() ? "held" : "failed");
}

// The goals judged on the run's sums: each met, missed or not measured.
std::vector<GoalCheck> WholeLaneRun::goals() const {
  GoalFigures f;
  f.lost = totals_.lost;
  f.extra = totals_.extra;
  f.reported = totals_.tally.all.reported();
  f.axlesRight = totals_.tally.all.axlesRight;
  f.classRight = totals_.tally.all.classRight;
  // Left unset when no pass has a decision time, so that an empty list is not judged as if it were
  // a measured latency.
  if (!totals_.decisionToInfoMs.empty()) f.latencyP99Ms = percentile(totals_.decisionToInfoMs, 0.99);
  f.realTime = options_.realTime;
  f.dropped = totals_.dropped;
  f.hostLate = totals_.hostLate;
  f.onTime = totals_.onTime;
  return judgeGoals(f);
}

// The run's verdict in a line, after every figure it rests on: what failed the run, the goals not
// met, and in real time whether the cameras kept up.
void WholeLaneRun::reportVerdict(Json::Value& report, bool ok, const std::vector<FloorCheck>& floors) const {
  RunFacts facts;
  facts.ok = ok;
  facts.lost = totals_.lost;
  facts.fault = options_.fault;
  facts.failures = failures_;
  facts.goals = goals();
  facts.floors = static_cast<long>(floors.size());
  // met counts as 1 or 0, so floorsMet ends as the number of floors reached out of facts.floors.
  for (const FloorCheck& c : floors) facts.floorsMet += c.met;
  const RunVerdict verdict = judgeRun(facts);
  report["goal-checks"] = goalChecksJson(facts.goals);
  report["verdict"] = verdictJson(verdict, facts);
  std::printf("%s", verdictText(verdict, facts).c_str());
}

// Accuracy is taken over the passes reported, not over the truth's vehicles: with 40 reported and
// 38 classed right it is 95 percent, however many were lost, and the losses stand under their own
// name. Offline the dropped-frame members are left out instead of being written as 0, which would
// read as a measurement.
Json::Value WholeLaneRun::goalsJson() const {
  const long passesAll = totals_.tally.all.reported();
  Json::Value goals;
  goals["lost"] = static_cast<Json::Int64>(totals_.lost);
  goals["extra"] = static_cast<Json::Int64>(totals_.extra);
  goals["axle-accuracy"] = shareOf(totals_.tally.all.axlesRight, passesAll);
  goals["class-accuracy"] = shareOf(totals_.tally.all.classRight, passesAll);
  if (options_.realTime) {
    goals["dropped-frames"] = static_cast<Json::Int64>(totals_.dropped);
    goals["dropped-frames-host-late"] = static_cast<Json::Int64>(totals_.hostLate);
    goals["dropped-frames-host-on-time"] = static_cast<Json::Int64>(totals_.onTime);
  }
  return goals;
}

}  // namespace lane_demo
