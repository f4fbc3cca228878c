// One axis of the whole lane's report: each PassInfo paired with the core's pass and the truth
// vehicle, what was lost or queued and why, the fault's bound on the axis, the camera's frames.
#include "lane-sim/lane-demo/whole-lane-run.h"

#include "lane-report/latency-split.h"
#include "lane-report/tally-tables.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

// A movie frame of a bound, or the movie's end.
std::string frameOrEnd(int frame) { return frame < 0 ? std::string("the end") : std::to_string(frame); }

// The kind of vehicle event an ENCP set carries.
std::string setKind(const EncpSet& set) {
  return set.name.find("EnterEvent") != std::string::npos  ? "enter"
         : set.name.find("ExitEvent") != std::string::npos ? "exit"
                                                            : "result";
}

// The reference clock's judgement of a camera's dropped frames. `times` are the camera's captures,
// from whose first the lane's own drops are placed.
Json::Value hostLatenessJson(DropJudgement& verdict, const LatenessRule& rule, const std::map<int, std::int64_t>& times) {
  Json::Value h;
  h["dropped-frames"] = static_cast<Json::Int64>(verdict.dropped);
  h["host-late-frames"] = static_cast<Json::Int64>(verdict.hostLate);
  h["on-time-frames"] = static_cast<Json::Int64>(verdict.onTime);
  h["worst-lateness-ms"] = static_cast<double>(verdict.worstLatenessNs) / 1e6;
  h["worst-run-queue-wait-ms"] = static_cast<double>(verdict.worstRunQueueNs) / 1e6;
  addLatenessRuleJson(h, rule);
  // Where the lane's own fell, in milliseconds after the camera's first capture, and the longest
  // run-queue wait over each one's gap (the first 20).
  const std::int64_t firstNs = times.empty() ? 0 : times.begin()->second;
  h["on-time-frames-at-ms"] = Json::arrayValue;
  h["on-time-frames-run-queue-wait-ms"] = Json::arrayValue;
  for (std::size_t k = 0; k < verdict.onTimeDueNs.size() && k < 20; ++k) {
    h["on-time-frames-at-ms"].append(static_cast<double>(verdict.onTimeDueNs[k] - firstNs) / 1e6);
    h["on-time-frames-run-queue-wait-ms"].append(static_cast<double>(verdict.onTimeRunQueueNs[k]) / 1e6);
  }
  // Which movie frames were lost, the host's and the lane's own: a pass lost or wrong is judged by
  // those of its vehicle (the warm-up's show the empty road, the held road none).
  for (const auto& [key, named] : {std::pair<const char*, std::vector<int>*>{"host-late-movie-frames", &verdict.hostLateFrames},
                                    {"on-time-movie-frames", &verdict.onTimeFrames}}) {
    std::sort(named->begin(), named->end());
    h[key] = Json::arrayValue;
    for (const int frame : *named) h[key].append(frame);
  }
  return h;
}

}  // namespace

AxisReport::AxisReport(WholeLaneRun& run, Camera& camera, const std::vector<LcEvent>& events)
    : run_(run),
      options_(run.options_),
      camera_(camera),
      axis_(camera.scene.axis),
      events_(events),
      times_(camera.timing->times()),
      matchWindow_(matchWindowAt(run.options_.scene.fps)) {}

void AxisReport::report(Json::Value& report) {
  readCoreRecords();
  sortEncpSets();
  pairPassInfos();
  readPassInfos();
  addLoggedFigures();
  reportEncpSets();
  findFaultBound();
  judgeMissing();
  entries_ = openEntries(events_, axis_);
  judgeFault();
  reportFaultOnAxis();
  judgeCycle();
  for (const VehicleOutcome& outcome : outcomes_) tally_.add(outcome);
  const double axleAccuracy = shareOf(tally_.all.axlesRight, tally_.all.reported());
  const double classAccuracy = shareOf(tally_.all.classRight, tally_.all.reported());
  std::printf("%s/left: truth vehicles %zu, reported %ld (and %ld phantoms), lost %ld, extra %ld, axles right %.1f%%, "
              "class right %.1f%%%s%s\n",
              axis_.c_str(), expected_.size(), reported_, phantoms_, lost_, extra_, axleAccuracy, classAccuracy,
              cycleOk_ ? "" : ", pass events out of their cycle", orderOk_ ? "" : ", passes out of exit order");
  Json::Value a = axisJson();
  a["axle-accuracy"] = axleAccuracy;
  a["class-accuracy"] = classAccuracy;
  a["camera"] = cameraJson();
  if (options_.realTime) judgeDroppedFrames(a);
  printTallyTables(axis_ + "/left", tally_);
  report["axes"].append(a);
  RunTotals& totals = run_.totals_;
  totals.lost += lost_;
  totals.dropped += dropped_;
  totals.extra += extra_;
  totals.tally.add(tally_);
  if (!cycleOk_) run_.failures_.push_back(axis_ + ": pass events out of their cycle");
}

// The truth's vehicles, the core's frame road, ENCP sets and vehicle log, and each vehicle's pass
// in the vehicle log: the first one left whose exit, as a movie frame, is reckoned like a
// PassInfo's arrival.
void AxisReport::readCoreRecords() {
  expected_ = vehiclesInExitOrder(camera_.truth);
  road_ = frameRoad(camera_.tree / "frame-times.txt", camera_.tree / "exit-times.txt");
  sets_ = encpSets(camera_.tree);
  std::vector<LoggedPass> all = vehicleLog(camera_.tree);
  if (options_.realTime) placeLoggedStreams(all);
  for (const LoggedPass& p : all) {
    if (p.phantom) ++loggedPhantoms_;
    else logged_.push_back(p);
  }
  std::stable_sort(logged_.begin(), logged_.end(), [](const LoggedPass& a, const LoggedPass& b) {
    return std::make_pair(a.stream, a.out) < std::make_pair(b.stream, b.out);
  });
  for (const TruthVehicle* v : expected_) exitFrames_.push_back(v->exitFrame);
  std::vector<int> loggedFrames;
  for (const LoggedPass& pass : logged_) loggedFrames.push_back(movieFrameOf(pass));
  loggedOf_ = matchLoggedPasses(exitFrames_, loggedFrames, matchWindow_);
}

// The camera's stream (a reconnection or a restarted core starts another) of each vehicle log file
// is counted by the files; a file that was never written (a core killed before its period ended)
// leaves the count behind. A file's passes stay on the counted stream when their decisions
// (leave-time) came just after the captures of their frames there; otherwise they go to the stream
// where they do, the one closest in all.
void AxisReport::placeLoggedStreams(std::vector<LoggedPass>& all) const {
  std::map<int, std::vector<LoggedPass*>> files;
  for (LoggedPass& p : all) files[p.stream].push_back(&p);
  for (auto& [counted, passes] : files) {
    std::vector<std::vector<std::optional<std::int64_t>>> lags(static_cast<std::size_t>(camera_.timing->streams()));
    for (std::size_t stream = 0; stream < lags.size(); ++stream)
      for (const LoggedPass* p : passes)
        if (const auto leaveNs = FrameTiming::vehicleLogTimeMonotonicNs(p->leaveTime)) {
          const auto capturedNs = camera_.timing->capturedNsOfTaken(static_cast<int>(stream), p->out);
          lags[stream].push_back(capturedNs ? std::optional<std::int64_t>(*leaveNs - *capturedNs) : std::nullopt);
        }
    const int stream = streamOfFile(counted, lags, 100000000LL, 2000000000LL);
    for (LoggedPass* p : passes) p->stream = stream;
  }
}

void AxisReport::sortEncpSets() {
  for (const EncpSet& set : sets_) {
    failedSets_ += set.failed;
    if (set.failed) failedList_.append(set.name + " at " + set.time);
    setsByKind_[setKind(set)].push_back(&set);
  }
}

// Each PassInfo is the pass the core decided, however long a fault held it up: paired with the
// vehicle log's passes by order, time and content, and through them with the truth. Decided on a
// frame's capture, a pass reaches the lane controller after it; it may wait for a dispatcher or
// lane controller that is away, and then in a queue. A PassInfo the vehicle log has no pass for is
// paired by its arrival, as close as the window: the frame the camera had delivered last when it
// arrived (offline the movie runs faster than its frame rate, so the windows are counted in the
// movie's frames).
void AxisReport::pairPassInfos() {
  std::vector<int> arrivalFrames;
  std::vector<PassRecord> arrivals;
  for (const LcEvent& e : events_)
    if (e.axis == axis_ && e.op == "PassInfo" && !isPhantom(e)) {
      arrivalFrames.push_back(lastFrameBy(times_, e.ns));
      arrivals.push_back({e.ns, passClass(e), passWheels(e), true});
    }
  std::vector<PassRecord> decisions;
  for (const LoggedPass& p : logged_) {
    // In real time the capture of the pass's own frame (which may show the road held after the
    // movie, on a camera that fell far behind); offline the delivery of its movie frame.
    std::optional<std::int64_t> decidedNs;
    if (options_.realTime) {
      decidedNs = camera_.timing->capturedNsOfTaken(p.stream, p.out);
    } else if (const auto at = times_.find(movieFrameOf(p)); at != times_.end()) {
      decidedNs = at->second;
    }
    decisions.push_back({decidedNs.value_or(0), p.vehicleClass, p.wheels, decidedNs.has_value()});
  }
  const DelayTolerance tolerance{500000000LL, (120LL + options_.lcOutageS) * 1000000000LL};
  const std::vector<int> decidedOf = pairArrivalsWithDecided(arrivals, decisions, tolerance);
  std::vector<int> vehicleOfDecided(logged_.size(), -1);
  for (std::size_t i = 0; i < loggedOf_.size(); ++i)
    if (loggedOf_[i] >= 0) vehicleOfDecided[static_cast<std::size_t>(loggedOf_[i])] = static_cast<int>(i);
  decidedReported_.assign(logged_.size(), false);
  for (const int d : decidedOf) {
    if (d >= 0) decidedReported_[static_cast<std::size_t>(d)] = true;
    reportedUnlogged_ += d < 0;
  }
  for (std::size_t k = 0; k < logged_.size(); ++k) decidedUnreported_ += !decidedReported_[k];
  std::vector<bool> eligible(expected_.size());
  for (std::size_t i = 0; i < expected_.size(); ++i) eligible[i] = exitTime(expected_[i]) && !resultFailed(i);
  vehicleOfPass_ = vehiclesOfArrivals(decidedOf, vehicleOfDecided, arrivalFrames, exitFrames_, eligible, matchWindow_);
}

// The lane controller's events of the axis in order: the pass cycle, and each PassInfo with the
// vehicle it was paired with.
void AxisReport::readPassInfos() {
  matched_.assign(expected_.size(), false);
  outcomes_.resize(expected_.size());
  for (std::size_t i = 0; i < expected_.size(); ++i) outcomes_[i].truth = *expected_[i];
  std::optional<std::int64_t> lastExitNs;
  for (const LcEvent& e : events_) {
    if (e.axis != axis_) continue;
    if (e.op == "VehicleEnter" || e.op == "VehicleExit" || e.op == "PassInfo") cycle_.push_back(e.op);
    if (e.op == "VehicleExit") lastExitNs = e.ns;
    if (e.op != "PassInfo") continue;
    if (isPhantom(e)) {
      ++phantoms_;
      continue;
    }
    readPassInfo(e, lastExitNs);
  }
}

void AxisReport::readPassInfo(const LcEvent& e, const std::optional<std::int64_t>& lastExitNs) {
  const int found = vehicleOfPass_[static_cast<std::size_t>(reported_)];
  ++reported_;
  const int wheels = passWheels(e);
  const int vehicleClass = passClass(e);
  if (found < 0) {
    ++extra_;
    std::printf("  %-4s extra pass: class %d wheels %d\n", axis_.c_str(), vehicleClass, wheels);
    return;
  }
  matched_[static_cast<std::size_t>(found)] = true;
  VehicleOutcome& outcome = outcomes_[static_cast<std::size_t>(found)];
  outcome.reported = true;
  outcome.wheels = wheels;
  outcome.vehicleClass = vehicleClass;
  orderOk_ = orderOk_ && found > lastIndex_;
  lastIndex_ = found;
  const TruthVehicle& v = *expected_[static_cast<std::size_t>(found)];
  // A vehicle whose exit frame the camera never took has no latency.
  const std::optional<std::int64_t> exitNs = exitTime(&v);
  const double ms = exitNs ? static_cast<double>(e.ns - *exitNs) / 1e6 : 0.0;
  RunTotals& totals = run_.totals_;
  if (exitNs) totals.latency.push_back(ms);
  if (lastExitNs && exitNs) {
    totals.toExit.push_back(static_cast<double>(*lastExitNs - *exitNs) / 1e6);
    totals.exitToInfo.push_back(static_cast<double>(e.ns - *lastExitNs) / 1e6);
  }
  const bool axlesOk = wheels == v.axles, classOk = vehicleClass == v.vehicleClass;
  Json::Value pass;
  pass["id"] = v.id;
  pass["axis"] = axis_;
  pass["kind"] = v.kind;
  pass["light"] = v.light;
  pass["truth-class"] = v.vehicleClass;
  pass["truth-axles"] = v.axles;
  pass["truth-lifted-axles"] = v.liftedAxles;
  pass["class"] = vehicleClass;
  pass["wheels"] = wheels;
  pass["latency-ms"] = ms;
  pass["index"] = found;
  arrivalNs_.push_back(e.ns);
  if (passes_.size() < 10 || !axlesOk || !classOk)
    std::printf("  %-4s vehicle %3d %-6s truth class %d axles %d%s, reported class %d wheels %d, latency %.1f ms%s%s\n",
                axis_.c_str(), v.id, v.kind.c_str(), v.vehicleClass, v.axles,
                v.liftedAxles > 0 ? (" (" + std::to_string(v.liftedAxles) + " lifted)").c_str() : "", vehicleClass,
                wheels, ms, v.light == kConstantLight ? "" : (", " + v.light).c_str(),
                axlesOk && classOk ? "" : "  (disagrees)");
  passes_.append(pass);
}

// Each reported pass's heights, from the vehicle log's pass of the truth vehicle its PassInfo
// matched, and its latency split: frames from the truth exit to the frame on which rerazud decided
// it (and their capture times: the exit rule's wait), that frame's time in the frame road (the exit
// step), and the rest, from the end of that frame to PassInfo at the lane controller (the
// dispatcher's share, the ENCP client's queue included). The exit decision is reckoned from the
// capture of the frame it was decided on, so the rule's wait and the time from the decision to
// PassInfo add up to the latency; the latter holds the frame's wait for the pipeline, the exit
// step and the dispatcher's share.
void AxisReport::addLoggedFigures() {
  RunTotals& totals = run_.totals_;
  for (Json::ArrayIndex k = 0; k < passes_.size(); ++k) {
    Json::Value& pass = passes_[k];
    const auto i = static_cast<std::size_t>(pass["index"].asInt());
    pass.removeMember("index");
    pass["truth-height-m"] = expected_[i]->heightM;
    pass["truth-first-axle-height-m"] = expected_[i]->firstAxleHeightM;
    pass["measured-height-m"] = Json::Value();
    pass["measured-first-axle-height-m"] = Json::Value();
    if (loggedOf_[i] < 0) continue;
    const LoggedPass& p = logged_[static_cast<std::size_t>(loggedOf_[i])];
    outcomes_[i].logged = true;
    outcomes_[i].heightM = p.heightM;
    outcomes_[i].faHeightM = p.faHeightM;
    if (std::isfinite(p.heightM)) pass["measured-height-m"] = p.heightM;
    if (std::isfinite(p.faHeightM)) pass["measured-first-axle-height-m"] = p.faHeightM;
    const int decided = movieFrameOf(p);
    pass["exit-delay-frames"] = decided - expected_[i]->exitFrame;
    totals.exitDelayFrames.push_back(decided - expected_[i]->exitFrame);
    PassTimes times{exitTime(expected_[i]), std::nullopt, std::nullopt, arrivalNs_[k]};
    if (const auto at = times_.find(decided); at != times_.end()) times.decidedNs = at->second;
    if (const auto step = road_.frames.find({p.stream, p.out}); step != road_.frames.end()) {
      times.exitStepNs = step->second.second;
      times.exitFrameStartNs = step->second.first;
      times.exitWorkEndNs = road_.exitWorkEndNs(p.stream, p.out);
    }
    const LatencySplit split = splitLatency(times);
    if (split.decisionToInfoMs) {
      pass["exit-decision-to-pass-info-ms"] = *split.decisionToInfoMs;
      totals.decisionToInfoMs.push_back(*split.decisionToInfoMs);
    }
    if (!split.ruleWaitMs) continue;
    pass["exit-delay-ms"] = *split.ruleWaitMs;
    pass["exit-step-ms"] = *split.exitStepMs;
    pass["dispatcher-ms"] = *split.dispatcherMs;
    totals.exitDelayMs.push_back(*split.ruleWaitMs);
    totals.exitStepMs.push_back(*split.exitStepMs);
    totals.dispatcherShareMs.push_back(*split.dispatcherMs);
  }
}

void AxisReport::reportEncpSets() {
  const long sentSets = static_cast<long>(sets_.size());
  std::printf("  %-4s ENCP sets of vehicle events: sent %ld = acknowledged %ld + failed %ld; %zu passes in the "
              "vehicle log\n",
              axis_.c_str(), sentSets, sentSets - failedSets_, failedSets_, logged_.size());
  for (const Json::Value& f : failedList_) std::printf("  %-4s failed set %s\n", axis_.c_str(), f.asCString());
}

// Whether the fault may cost a vehicle: the bound is the vehicles that passed while the fault left
// the axis without a camera or a core to see them (the camera unplugged, the core stopped), until
// the core had set its camera up again. A fault of the dispatcher, the lane controller or the disk
// costs nothing: the cores see every vehicle and the lane must hold the passes until it can take
// them.
void AxisReport::findFaultBound() {
  FaultRecord& fault = run_.fault_;
  gap_ = camera_.timing->longestGapFrames();
  setUpUntil_ = gap_.second;
  boundText_ = "none: " + options_.fault + " keeps no camera or core from seeing a vehicle";
  if (options_.fault == "camera-unplug" && faulted() && gap_.first >= 0) {
    // The camera strikes by itself: the fault's frame is the last one taken before it went dark.
    fault.atFrame = gap_.first;
    run_.faultReport_["at-movie-frame"] = fault.atFrame;
    if (gap_.second >= 0) setUpUntil_ = setUpFrameAfter(times_.at(gap_.second));
    boundFrom_ = gap_.first;
    boundTo_ = setUpUntil_;
    boundText_ = "camera " + axis_ + " unplugged: no frame captured from movie frame " + std::to_string(gap_.first) +
                 " to " + frameOrEnd(gap_.second) +
                 (gap_.second < 0 ? std::string()
                                  : ", then rerazud set the camera up again until movie frame " + frameOrEnd(setUpUntil_));
  } else if (run_.stopsCore_ && faulted() && fault.atFrame >= 0) {
    setUpUntil_ = fault.restartedNs > 0 ? setUpFrameAfter(fault.restartedNs) : -1;
    boundFrom_ = fault.atFrame;
    boundTo_ = setUpUntil_;
    boundText_ = camera_.name() + " " + (options_.fault == "sigterm" ? "stopped by SIGTERM" : "killed (kill -9)") +
                 " at movie frame " + std::to_string(fault.atFrame) + ", started again on frame " +
                 std::to_string(fault.restartFrame) + ", its camera set up again by movie frame " + frameOrEnd(setUpUntil_);
  } else if (!faulted() && !options_.fault.empty()) {
    boundText_ = "none: the fault strikes on the " + run_.faulted_->scene.axis + " axis";
  }
  for (const TruthVehicle* v : expected_) boundVehicles_ += withinBound(*v);
}

// The first movie frame captured after the core, back on its camera after `sinceNs`, had set it up
// again (before that it detects no pass); -1: never.
int AxisReport::setUpFrameAfter(std::int64_t sinceNs) const {
  const std::optional<std::int64_t> setUpEnd = cameraSetUpAfterNs(camera_.tree, sinceNs);
  int frame = -1;
  for (const auto& [f, ns] : times_)
    if (setUpEnd && ns >= *setUpEnd && (frame < 0 || f < frame)) frame = f;
  return frame;
}

bool AxisReport::withinBound(const TruthVehicle& v) const {
  return boundFrom_ >= 0 && v.exitFrame >= boundFrom_ && v.enterFrame <= (boundTo_ < 0 ? options_.scene.frames : boundTo_);
}

// Each vehicle no PassInfo was paired with: queued when the core decided it and the wait for the
// lane to settle ran out, otherwise lost, within the fault's bound or beyond it.
void AxisReport::judgeMissing() {
  for (std::size_t i = 0; i < expected_.size(); ++i) {
    if (matched_[i]) continue;
    const TruthVehicle& v = *expected_[i];
    if (loggedOf_[i] >= 0 && !run_.laneSettled_) {
      ++queued_;
      queuedIds_.append(v.id);
      std::printf("  %-4s vehicle %3d %-6s queued: in rerazud's vehicle log, not at the lane controller when the "
                  "wait for the lane to settle ran out\n",
                  axis_.c_str(), v.id, v.kind.c_str());
      continue;
    }
    ++lost_;
    lostIds_.append(v.id);
    const bool within = withinBound(v);
    if (!within) ++unexplained_;
    const std::string cause = within ? boundText_ : lostCause(i);
    Json::Value c;
    c["id"] = v.id;
    c["cause"] = cause;
    c["within-bound"] = within;
    lostCauses_.append(c);
    std::printf("  %-4s vehicle %3d %-6s lost %s: %s\n", axis_.c_str(), v.id, v.kind.c_str(),
                within ? "within the fault's bound" : "beyond the fault's bound", cause.c_str());
  }
}

// Why vehicle `i`, lost beyond the fault's bound, was lost.
std::string AxisReport::lostCause(std::size_t i) const {
  if (options_.fault == "lanehub-restart" && loggedOf_[i] >= 0) {
    // The k-th pass of the vehicle log sent the k-th set of each kind.
    const auto k = static_cast<std::size_t>(loggedOf_[i]);
    const Outage& hub = run_.fault_.hub;
    for (const char* kind : {"enter", "exit", "result"}) {
      const auto list = setsByKind_.find(kind);
      if (list != setsByKind_.end() && k < list->second.size() && list->second[k]->failed)
        return "lanehub was down (killed at " + hub.from + ", back at " + hub.to + "): its " + list->second[k]->name +
               " set failed at " + list->second[k]->time;
    }
  }
  return loggedOf_[i] < 0 ? "not in rerazud's vehicle log" : "in rerazud's vehicle log, never at the lane controller";
}

// What the fault's verdict holds the axis to.
void AxisReport::judgeFault() {
  std::vector<std::string>& failures = run_.failures_;
  run_.totals_.unexplained += unexplained_;
  if (options_.fault == "lanehub-restart")
    for (const EncpSet& set : sets_)
      // rerazud's log line and lane-demo's clock, both read on this machine, as instants.
      if (set.failed && set.at && *set.at < run_.fault_.hub.fromAt)
        failures.push_back(axis_ + ": the " + set.name + " set failed at " + set.time + ", before lanehub was killed");
  if (options_.fault == "sigterm" && faulted() && failedSets_ > 0)
    failures.push_back(axis_ + ": " + std::to_string(failedSets_) + " sets of the rerazud stopped by SIGTERM failed");
  if (options_.fault == "camera-unplug" && faulted()) {
    Json::Value& fault = run_.faultReport_;
    fault["camera-gap-ms"] = static_cast<double>(camera_.timing->longestGapNs()) / 1e6;
    fault["camera-gap-movie-frames"].append(gap_.first);
    fault["camera-gap-movie-frames"].append(gap_.second);
    fault["camera-set-up-until-movie-frame"] = setUpUntil_;
    std::printf("  %-4s camera unplugged: the longest stretch without a frame %.0f ms, movie frames %d to %d\n",
                axis_.c_str(), fault["camera-gap-ms"].asDouble(), gap_.first, gap_.second);
    if (gap_.second < 0 && !camera_.timing->holding())
      failures.push_back(axis_ + ": the camera gave no frame after it was unplugged");
  }
  if (!options_.fault.empty() && unexplained_ > 0)
    failures.push_back(axis_ + ": " + std::to_string(unexplained_) + " passes lost beyond the fault's bound");
  // Every pass reported to the lane is in the core's vehicle log, or the core said it could not
  // write it (its exit status, on a full disk).
  const std::optional<int> faultedExit = run_.exits_[run_.faulted_->name()];
  const bool diskFull = options_.fault == "disk-full" && faulted();
  const bool unloggedVisible = diskFull && faultedExit && *faultedExit != 0;
  if (!options_.fault.empty() && reportedUnlogged_ > 0 && !unloggedVisible)
    failures.push_back(axis_ + ": " + std::to_string(reportedUnlogged_) +
                       " passes reported to the lane are not in rerazud's vehicle log" +
                       (diskFull ? ", and rerazud's exit status is 0" : ""));
  if (!options_.fault.empty() && entries_.leftOpen > 0)
    failures.push_back(axis_ + ": " + std::to_string(entries_.leftOpen) +
                       " entries left open at the lane controller (VehicleEnter never closed by a PassInfo)");
}

// The fault's figures of the axis, and the run's sums of them.
void AxisReport::reportFaultOnAxis() {
  if (!options_.fault.empty()) {
    Json::Value faultAxis;
    faultAxis["axis"] = axis_;
    faultAxis["bound"] = boundText_;
    faultAxis["bound-movie-frames"].append(boundFrom_);
    faultAxis["bound-movie-frames"].append(boundTo_);
    faultAxis["bound-vehicles"] = static_cast<Json::Int64>(boundVehicles_);
    faultAxis["lost-within-bound"] = static_cast<Json::Int64>(lost_ - unexplained_);
    faultAxis["lost-beyond-bound"] = static_cast<Json::Int64>(unexplained_);
    faultAxis["queued"] = static_cast<Json::Int64>(queued_);
    faultAxis["vehicle-log-passes"] = static_cast<Json::UInt64>(logged_.size());
    faultAxis["vehicle-log-phantoms"] = static_cast<Json::Int64>(loggedPhantoms_);
    faultAxis["reported"] = static_cast<Json::Int64>(reported_);
    faultAxis["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(reportedUnlogged_);
    faultAxis["in-vehicle-log-not-reported"] = static_cast<Json::Int64>(decidedUnreported_);
    faultAxis["aborted-closed"] = static_cast<Json::Int64>(entries_.closedWithoutVehicle);
    faultAxis["aborted-left-open"] = static_cast<Json::Int64>(entries_.leftOpen);
    run_.faultReport_["axes"].append(faultAxis);
    std::printf("  %-4s fault %s: bound %s (%ld vehicles); lost within it %ld, beyond it %ld; queued %ld\n",
                axis_.c_str(), options_.fault.c_str(), boundText_.c_str(), boundVehicles_, lost_ - unexplained_,
                unexplained_, queued_);
    std::printf("  %-4s vehicle log %zu passes (and %ld phantoms), reported to the lane %ld: %ld reported but not "
                "in the vehicle log, %ld in the vehicle log never reported; aborted passes: %ld entries closed "
                "without a vehicle, %ld left open\n",
                axis_.c_str(), logged_.size(), loggedPhantoms_, reported_, reportedUnlogged_, decidedUnreported_,
                entries_.closedWithoutVehicle, entries_.leftOpen);
  }
  RunTotals& totals = run_.totals_;
  totals.lostWithin += lost_ - unexplained_;
  totals.queued += queued_;
  totals.reportedUnlogged += reportedUnlogged_;
  totals.leftOpen += entries_.leftOpen;
  totals.closedWithoutVehicle += entries_.closedWithoutVehicle;
}

// A core stopped mid-pass leaves its last cycle open, and the events lanehub or the lane
// controller missed leave gaps: under those faults the entries are judged with the fault instead.
void AxisReport::judgeCycle() {
  const bool judged = options_.fault.empty() || options_.fault == "camera-unplug" || options_.fault == "disk-full";
  if (!judged) return;
  cycleOk_ = cycle_.size() % 3 == 0;
  for (std::size_t i = 0; i < cycle_.size() && cycleOk_; ++i)
    cycleOk_ = cycle_[i] == (i % 3 == 0 ? "VehicleEnter" : i % 3 == 1 ? "VehicleExit" : "PassInfo");
}

Json::Value AxisReport::axisJson() const {
  Json::Value a;
  a["axis"] = axis_;
  a["truth-vehicles"] = static_cast<Json::UInt64>(expected_.size());
  a["reported"] = static_cast<Json::Int64>(reported_);
  a["lost"] = static_cast<Json::Int64>(lost_);
  a["extra"] = static_cast<Json::Int64>(extra_);
  a["phantoms"] = static_cast<Json::Int64>(phantoms_);
  addTallyJson(a, tally_);
  a["cycle-ok"] = cycleOk_;
  a["order-ok"] = orderOk_;
  a["lost-ids"] = lostIds_;
  a["lost-causes"] = lostCauses_;
  a["queued"] = static_cast<Json::Int64>(queued_);
  a["queued-ids"] = queuedIds_;
  a["vehicle-log-passes"] = static_cast<Json::UInt64>(logged_.size());
  a["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(reportedUnlogged_);
  a["in-vehicle-log-not-reported"] = static_cast<Json::Int64>(decidedUnreported_);
  a["entries-closed-without-vehicle"] = static_cast<Json::Int64>(entries_.closedWithoutVehicle);
  a["entries-left-open"] = static_cast<Json::Int64>(entries_.leftOpen);
  Json::Value& encp = a["encp-sets"];
  const auto sentSets = static_cast<Json::Int64>(sets_.size());
  encp["sent"] = sentSets;
  encp["acknowledged"] = sentSets - failedSets_;
  encp["failed"] = static_cast<Json::Int64>(failedSets_);
  encp["failed-sets"] = failedList_;
  encp["vehicle-log-passes"] = static_cast<Json::UInt64>(logged_.size());
  a["passes"] = passes_;
  Json::Value& classes = a["truth-classes"] = Json::arrayValue;
  for (const TruthVehicle& v : camera_.truth) {
    Json::Value c;
    c["id"] = v.id;
    c["axles"] = v.axles;
    c["height-m"] = v.heightM;
    c["first-axle-height-m"] = v.firstAxleHeightM;
    c["class"] = v.vehicleClass;
    // Its span in the movie, entry to the exit its pass is reckoned from (-1: never in it).
    c["enter-frame"] = v.enterFrame;
    c["exit-frame"] = v.exitFrame;
    classes.append(c);
  }
  a["class-table"] = classTableOf(camera_.scene.settings);
  return a;
}

// The camera: frames delivered by the source, the pipeline's time per frame, processor time.
Json::Value AxisReport::cameraJson() {
  const long frames = static_cast<long>(times_.size());
  const double spanS = frames > 1 ? static_cast<double>(times_.rbegin()->second - times_.begin()->second) / 1e9 : 0;
  const auto perFrame = stopwatch(camera_.tree / "work" / "rerazud.timing.txt", "gsw_Rovadezazada");
  Json::Value c;
  c["frames"] = static_cast<Json::Int64>(frames);
  c["movie-frames"] = options_.scene.frames;
  c["fps"] = spanS > 0 ? static_cast<double>(frames - 1) / spanS : 0.0;
  // Offline the source waits for the pipeline; in real time the grab thread's misses (gaps in the
  // camera's frame numbers) and the frames rerazud's own stream dropped (gaps in its numbers).
  // The first frame sets the pipeline up (hundreds of milliseconds) while the road is still
  // empty: the frames the stream drops meanwhile are counted apart as the warm-up.
  const long long streamDropped = options_.realTime ? road_.streamDropped : 0;
  const long long warmUpDropped = options_.realTime ? road_.warmUpDropped : 0;
  dropped_ = camera_.timing->dropped() + streamDropped;
  c["dropped-frames"] = static_cast<Json::Int64>(dropped_);
  // Where they were lost: missed by the grab thread (the capture came late to the camera) or
  // replaced in the stream while the pipeline was still on an earlier frame.
  c["grab-dropped-frames"] = static_cast<Json::Int64>(camera_.timing->dropped());
  c["stream-dropped-frames"] = static_cast<Json::Int64>(streamDropped);
  c["warm-up-dropped-frames"] = static_cast<Json::Int64>(warmUpDropped);
  // A dropped frame is a goal missed, shown beside the goals: the run fails on what the lane
  // loses (a pass) or on a process that fails, not on a frame whose pass still arrived.
  c["mean-frame-ms"] = perFrame && perFrame->first > 0 ? 1000.0 * perFrame->second / static_cast<double>(perFrame->first) : -1.0;
  c["cpu-frame-ms"] = frames > 0 ? 1000.0 * camera_.process->cpuSeconds() / static_cast<double>(frames) : -1.0;
  if (options_.recordVisualizer) checkRecording(c);
  std::printf("  camera %s: %ld of %d movie frames at %.1f fps, %lld dropped (%lld by the grab thread, %lld in the "
              "stream; and %lld while the first frame set the pipeline up), mean %.2f ms a frame in the pipeline, "
              "%.2f ms processor time a frame\n",
              axis_.c_str(), frames, options_.scene.frames, c["fps"].asDouble(), dropped_,
              static_cast<long long>(camera_.timing->dropped()), streamDropped, warmUpDropped,
              c["mean-frame-ms"].asDouble(), c["cpu-frame-ms"].asDouble());
  return c;
}

// The operator's recording as ffprobe reads it: AVI, MPEG-4, 564x360 at 40/1.
void AxisReport::checkRecording(Json::Value& camera) {
  const fs::path recording = camera_.tree / "work" / "visualizer.avi";
  const fs::path probe = camera_.tree / "ffprobe.txt";
  std::optional<int> probed;
  {
    Child ffprobe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                   "format=format_name:stream=codec_name,width,height,r_frame_rate", "-of", "compact", recording.string()},
                  probe.string(), false);
    probed = ffprobe.waitExit(60000);
  }
  std::ifstream in(probe);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bool right = probed == 0;
  for (const char* want : {"format_name=avi", "codec_name=mpeg4", "width=564", "height=360", "r_frame_rate=40/1"})
    right = right && text.find(want) != std::string::npos;
  camera["recording"] = recording.string();
  camera["recording-ok"] = right;
  std::printf("  camera %s: visualizer recording %s %s\n", axis_.c_str(), recording.c_str(),
              right ? "reads as AVI, mpeg4, 564x360, 40/1" : "does not read as AVI, mpeg4, 564x360, 40/1");
  if (!right)
    run_.failures_.push_back(axis_ + ": the visualizer recording " + recording.string() + " is not as expected; see " +
                             probe.string());
}

// Every dropped frame, the warm-up's too, judged by the reference clock (lane-report/
// host-lateness.h): the host's or the lane's own. A stream frame whose capture (or that of a frame
// either side of its gap) is not in the camera's log has no time and counts as the lane's.
void AxisReport::judgeDroppedFrames(Json::Value& axis) {
  const FrameTiming& timing = *camera_.timing;
  std::vector<DropGap> gaps = timing.droppedGaps();
  long long untimed = 0;
  for (const FrameRoad::Gap& g : road_.droppedGaps) {
    const auto from = timing.capturedNsOfTaken(g.stream, g.before);
    const auto to = timing.capturedNsOfTaken(g.stream, g.after);
    DropGap streamGap{from.value_or(0), to.value_or(0), {}, {}};
    for (long long number = g.before + 1; number < g.after; ++number) {
      const auto ns = timing.capturedNsOfTaken(g.stream, number);
      if (ns && from && to) {
        streamGap.droppedDueNs.push_back(*ns);
        streamGap.droppedFrames.push_back(timing.movieFrameOfTaken(g.stream, number));
      } else {
        ++untimed;
      }
    }
    gaps.push_back(std::move(streamGap));
  }
  for (DropGap& each : gaps)
    for (int& frame : each.droppedFrames)
      if (frame >= options_.scene.frames) frame = -1;
  const std::size_t index = static_cast<std::size_t>(&camera_ - run_.cameras_.data());
  DropJudgement verdict = judgeDrops(gaps, run_.ticks_[index], run_.latenessRule_);
  verdict.dropped += untimed;
  verdict.onTime += untimed;
  axis["camera"]["host-lateness"] = hostLatenessJson(verdict, run_.latenessRule_, times_);
  const Json::Value& h = axis["camera"]["host-lateness"];
  std::printf("  camera %s: of %lld dropped frames (the warm-up's too) %lld fell while the host was late (within "
              "%.0f ms of the frame the reference clock woke more than %.0f ms late, at worst %.1f ms, or over the "
              "frames' gap a thread of this rerazud waited on a run queue for more than %.0f ms, at worst %.1f ms), "
              "%lld while it was on time\n",
              axis_.c_str(), verdict.dropped, verdict.hostLate, h["window-ms"].asDouble(), h["threshold-ms"].asDouble(),
              h["worst-lateness-ms"].asDouble(), h["threshold-ms"].asDouble(), h["worst-run-queue-wait-ms"].asDouble(),
              verdict.onTime);
  run_.totals_.hostLate += verdict.hostLate;
  run_.totals_.onTime += verdict.onTime;
}

std::optional<std::int64_t> AxisReport::exitTime(const TruthVehicle* v) const {
  const auto at = times_.lower_bound(v->exitFrame);
  if (at == times_.end()) return std::nullopt;
  if (at->first == v->exitFrame) return at->second;
  // A frame the grab thread missed: the movie plays in camera time, so it was due a frame period
  // for each frame before the next one taken. Beyond a second the camera was away.
  const int late = at->first - v->exitFrame;
  if (!options_.realTime || late > options_.scene.fps) return std::nullopt;
  return at->second - std::llround(late * 1e9 / options_.scene.fps);
}

// A logged pass's exit as a movie frame, reckoned like a PassInfo's arrival.
int AxisReport::movieFrameOf(const LoggedPass& pass) const {
  return options_.realTime ? camera_.timing->movieFrameOfTaken(pass.stream, pass.out) : pass.out;
}

// With lanehub killed, a pass whose result rerazud could not hand over is not the one that reached
// the lane controller, however close its exit.
bool AxisReport::resultFailed(std::size_t i) const {
  if (options_.fault != "lanehub-restart" || loggedOf_[i] < 0) return false;
  const auto results = setsByKind_.find("result");
  const auto k = static_cast<std::size_t>(loggedOf_[i]);
  return results != setsByKind_.end() && k < results->second.size() && results->second[k]->failed;
}

}  // namespace lane_demo
