// Pass classification end to end on generated passes: the pipeline built from the product's
// modules (normaliser, background modeler, camera and shield controllers, height meter, direction
// analyzer, wheel module, wheel integrator, bike detector, classification subsystem), initialised
// from the settings the lane's movie maker writes for the camera, with the lane's class table and
// length rules from config/ (or, where a case says so, the table and rules at another scale that
// the classification subsystem is tested with), fed the rendered frames in memory.
//
// Run A: only the pass detection is the truth's: each pass opens and closes at the truth's frames,
// so every miss belongs to a module downstream of it. Run B: the same movies with the product's own
// pass detection (the loop replayed from its log, as offline runs do); its figures are reported,
// not held.
//
// The class a pass should get comes from an independent Python reader of the same table
// (class_reference.py beside the classification subsystem's tests) applied to the truth's axle
// count, as the length rules (length_rules_model.py) correct it by the truth's pass length, and to
// its heights; a truth within two rows' height of a bound may take either neighbour. Per pass a
// line of result against that outcome, the integrator's count, any correction and alert, and the
// sensor each top came from; a miss names the module whose value left the truth first.
//
// RUN_A_VEHICLES (default 4), RUN_A_SEED (default 3) and RUN_A_SCENARIO ("demo" or "hard", default
// "demo") give a longer run for the figures, for both runs.
#include <gtest/gtest.h>

#include <boost/logic/tribool.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The lane's class table, its length rules and the alert recorder of the classification
// subsystem's tests.
#include "classification-test-support.h"
#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/two-axes.h"
#include "lane-scene/wheel-truth.h"
#include "pass-detector/ipass-detector-assembly.h"
#include "rerazud/core-monitoring-service.h"
#include "rerazud-services/alerts.h"
#include "rerazud/product-modules.h"
#include "rovadezazada/rovadezazada.h"
#include "shield-controller/shield-controller.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "test-support/lane-passes.h"
#include "test-support/log-capture.h"
#include "test-support/python-oracle.h"
#include "test-support/recording-output.h"
#include "test-support/recording-sender.h"
#include "test-support/temp-dir.h"
#include "test-support/truth-logs.h"
#include "trostart/trostart.h"
#include "tro-settings-processor/settings-processor.h"
#include "vehiclelog/induction-loop-reader.h"
#include "videosources/base-video-source.h"

namespace {

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// Opens each pass at its first frame and closes it at its last; the pass's last values are the
// truth's (every generated vehicle crosses the loop and hides the shield).
class TruthPassDetector : public tro::passdetector::IPassDetectorAssembly {
 public:
  TruthPassDetector(const lane_scene::LaneWorld& world, const std::vector<tro_test::TruthPass>& passes) {
    for (const tro_test::TruthPass& p : passes) {
      opens_.push_back(p.frameIn);
      closes_.push_back(p.frameOut);
      ShieldSpans spans;
      bool loop = false;
      for (int v : p.vehicles) {
        const lane_scene::VehicleTruth& t = world.vehicles().at(static_cast<std::size_t>(v));
        if (t.shield.first >= 0) spans.emplace_back(t.shield.first, t.shield.last);
        loop = loop || t.loop.first >= 0;
      }
      shields_.push_back(spans);
      loops_.push_back(loop);
    }
  }
  // The classification reads the last pass's loop and shield from the pass detection's data, as
  // the product's assembly publishes them, not from getPassInfo.
  int init(const tbf::PSubsystemServices& services) override {
    services_ = services;
    return 0;
  }
  void reset() override { open_ = false; }
  void setSetupMode(bool) override {}
  void setShieldGood(bool) override {}
  void setInductionLoop(bool, int) override {}
  void setShieldVisible(bool, int) override {}
  void setBiPassDetectorSensors(const tro::BiPassDetectorSensors&, int) override {}
  int pushFrame(const DizImg*, int frameNo) override {
    for (std::size_t i = 0; i < opens_.size(); ++i) {
      if (!open_ && frameNo == opens_[i]) {
        open_ = true;
        current_ = i;
        publishPassSummary();
        return 1;
      }
      if (open_ && i == current_ && frameNo == closes_[i]) {
        open_ = false;
        return 2;
      }
    }
    return 0;
  }
  int pushForegroundIndicator(const tbf::PFramePart&) override { return 0; }
  bool hasObject() const override { return open_; }
  bool hasCorObjSensorObject() const override { return open_; }
  bool hasHorEdgesDetectorObject() const override { return false; }
  const std::vector<ruvo::TRect<int>>& getCorrZones() const override { return zones_; }
  ruvo::TRect<int> getLinkRoi() const override { return {}; }
  tbf::PImage getLinkBgValue() const override { return nullptr; }
  tbf::PImage getLinkCZFrame() const override { return nullptr; }
  tbf::PImage getLinkCleanEdges() const override { return nullptr; }
  tro::passdetector::PassDetectorInfo getPassInfo() const override {
    tro::passdetector::PassDetectorInfo info;
    info.hasShield = current_ < shields_.size() && !shields_[current_].empty();
    info.hasGoodShield = true;
    info.hasInductionLoop = current_ < loops_.size() && loops_[current_];
    return info;
  }
  tro::passdetector::ShieldActivations getShieldActivations() override {
    return current_ < shields_.size() ? shields_[current_] : ShieldSpans{};
  }
  void setDirAnalyzerPassBreak(bool, int) override {}
  void addPassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}
  void removePassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}

 private:
  using ShieldSpans = tro::passdetector::ShieldActivations;
  void publishPassSummary() const {
    if (!services_) return;
    const tro::passdetector::PassDetectorInfo info = getPassInfo();
    const mxprops::PTree::Ref& data = services_->getMyData();
    data.set("last-pass-has-induction-loop", boost::logic::tribool(info.hasInductionLoop.value_or(false)));
    data.set("last-pass-has-shield", boost::logic::tribool(info.hasShield.value_or(false)));
    data.set("last-pass-has-good-shield", boost::logic::tribool(info.hasGoodShield.value_or(false)));
  }

  tbf::PSubsystemServices services_;
  std::vector<int> opens_, closes_;
  std::vector<ShieldSpans> shields_;
  std::vector<bool> loops_;
  std::vector<ruvo::TRect<int>> zones_;
  std::size_t current_ = static_cast<std::size_t>(-1);
  bool open_ = false;
};

class HandSource : public BaseVideoSource {
 public:
  int run() override { return 0; }
  int stop() override { return 0; }
};

// The results in the order the pipeline gives them, each with the alerts raised since the one
// before (the classification subsystem raises its alerts before it hands the result on).
class Results : public tro::IVehicleEventListener {
 public:
  Results(const classification_test::AlertRecorder& recorder, const mxprops::PTree::Ref& data)
      : recorder_(recorder), data_(data) {}
  void processVehicleEnter(const std::string&) override {}
  void processVehicleExit(const tro::DizVehicle&) override {}
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    passes.push_back(vehicles);
    // The exit's measurements name them before the classification runs, once a pass.
    sources.push_back(data_.get<std::string>("vp.y-top-source", "?") + "/" +
                      data_.get<std::string>("vp.y-fa-top-source", "?"));
    const classification_test::Alerts all = recorder_.alerts();
    std::string text;
    for (std::size_t k = seen_; k < all.size(); ++k)
      text += (text.empty() ? "" : "; ") + all[k].first + ": " + all[k].second;
    seen_ = all.size();
    alerts.push_back(text);
  }
  std::vector<std::vector<tro::Vehicle>> passes;
  std::vector<std::string> alerts;
  std::vector<std::string> sources;  // "top source/first-axle source" of each result

 private:
  const classification_test::AlertRecorder& recorder_;
  mxprops::PTree::Ref data_;
  std::size_t seen_ = 0;
};

int signOf(std::int32_t dir) { return dir == tro::kDirectionForward ? 1 : dir == tro::kDirectionBackward ? -1 : 0; }

// The classifier's count for the second vehicle of a tailgating pair ("tailgater-default-wheel-count").
constexpr int kFollowerAxles = 2;

// The reference's answer for one lookup: the class of the truth, and every class that heights
// within two rows' height of the truth's give (the truth's first).
struct ReferenceClass {
  int cls = -1;
  std::vector<int> allowed;
  bool takes(int result) const { return std::find(allowed.begin(), allowed.end(), result) != allowed.end(); }
};

struct Lookup {
  int axles = 0;
  double heightM = 0, faHeightM = 0;
};

std::string referenceScript(const char* name) { return std::string(CLASS_REFERENCE_DIR) + "/" + name; }

// The Python reference's classes of `lookups` over the table file at `tablePath`, on the side view of
// the lane (rows become heights through the geometry the lane's settings give). Each lookup is asked
// at its heights and at 1.5 rows' height up and down in each; the reference adds half a row either
// way, so the classes cover two rows around the truth. Empty when the reference does not answer.
std::vector<ReferenceClass> referenceClasses(const lane_scene::LaneWorld& world, const std::string& tablePath,
                                             const std::vector<Lookup>& lookups) {
  const lane_scene::Scenario& s = world.scenario();
  const auto setting = [&world](const std::string& key) {
    for (const auto& [k, v] : lane_scene::laneGeometrySettings(world))
      if (k == "core.world-3d-geometry." + key) return v;
    return std::string("nan");
  };
  std::ostringstream input;
  input << "table " << tablePath << "\ncalibration " << s.height << ' ' << setting("height-calibration-y-horizon") << ' '
        << setting("height-calibration-mm-per-px") << ' ' << setting("height-calibration-pattern-distance") << ' '
        << setting("camera-height") << ' ' << s.groundRow << '\n';
  constexpr double kProbeRows[] = {0.0, -1.5, 1.5};
  for (const Lookup& l : lookups)
    for (double top : kProbeRows)
      for (double fa : kProbeRows) {
        const double heightM = l.heightM + top / s.scalePxPerM, faHeightM = l.faHeightM + fa / s.scalePxPerM;
        char line[160];
        std::snprintf(line, sizeof line, "%d %.17g %.17g %.17g %.17g\n", l.axles, heightM, faHeightM,
                      s.groundRow - heightM * s.scalePxPerM, s.groundRow - faHeightM * s.scalePxPerM);
        input << line;
      }
  const std::vector<std::string> answer =
      tro_test::RunPythonScript(referenceScript("class_reference.py"), input.str(), "xml.etree.ElementTree");
  constexpr std::size_t kProbes = std::size(kProbeRows) * std::size(kProbeRows);
  if (answer.size() != lookups.size() * kProbes) return {};
  std::vector<ReferenceClass> classes(lookups.size());
  for (std::size_t i = 0; i < answer.size(); ++i) {
    ReferenceClass& c = classes[i / kProbes];
    std::istringstream words(answer[i].substr(0, answer[i].find(' ')));
    for (std::string word; std::getline(words, word, ',');) {
      const int cls = std::stoi(word);
      if (c.allowed.empty()) c.cls = cls;
      if (!c.takes(cls)) c.allowed.push_back(cls);
    }
  }
  return classes;
}

// The axle counts that the length rules of `rulesJson` give the (axles, pass length in pixels)
// pairs, by the rules' Python model (a stable pass: no reduction withheld). Empty when the model
// does not answer.
std::vector<int> rulesAxleCounts(const std::string& rulesJson, const std::vector<std::pair<int, double>>& passes) {
  // The rules file is a list of [length, axles] text pairs: its quoted words after "rules", its
  // comment lines left out.
  std::string json;
  std::istringstream lines(rulesJson);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 2, "//") != 0) json += line + '\n';
  }
  std::vector<std::string> texts;
  for (std::size_t open = json.find('"'); open != std::string::npos;) {
    const std::size_t close = json.find('"', open + 1);
    if (close == std::string::npos) break;
    texts.push_back(json.substr(open + 1, close - open - 1));
    open = json.find('"', close + 1);
  }
  std::ostringstream input;
  input << "S\n";
  for (std::size_t k = 1; k + 1 < texts.size(); k += 2) input << "L " << texts[k] << "\nA " << texts[k + 1] << '\n';
  for (const auto& [axles, lengthPx] : passes) {
    char line[96];
    std::snprintf(line, sizeof line, "P %d %.17g 0 1\n", axles, lengthPx);
    input << line;
  }
  const std::vector<std::string> answer =
      tro_test::RunPythonScript(referenceScript("length_rules_model.py"), input.str(), "re");
  if (answer.size() != passes.size()) return {};
  std::vector<int> counts;
  for (const std::string& a : answer) counts.push_back(std::stoi(a));
  return counts;
}

// The second record of a tailgating pair that the rules split off a pass: its last vehicle, counted
// as kFollowerAxles axles whatever it has and looked up with its own top and its top at the pass's
// penultimate axle.
struct Follower {
  tro::Vehicle result;
  int truthAxles = kFollowerAxles;
  ReferenceClass truth;
  bool classRight() const { return truth.takes(result.type); }
  bool axlesRight() const { return result.wheels == truthAxles; }
};

struct Line {
  // The pass's first record against the rules' outcome on the truth: outcome.truthAxles is the
  // axle count after the length rules (and the follower's split), outcome.truthClass the class of
  // the reference for it.
  tro_test::PassOutcome outcome;
  tro::Vehicle result;
  std::optional<Follower> follower;
  std::string kinds;          // the kinds of the pass's vehicles, "car+van" for two
  bool found = true;          // run B: a result came for the pass
  std::string detection;      // run B: how the pass detection's passes met this one, when not one to one
  std::string alerts;         // raised with the result
  std::string sources;        // the sensors of the top and of the first axle's top
  int passAxles = 0;          // the axles the integrator should count: all of the pass's vehicles
  int naiveClass = -1;        // the reference's class for passAxles, before rules
  std::vector<int> allowed;   // the classes the first record may take
  double heightM = NAN, faHeightM = NAN;
  int direction = 0, exitDirection = 0;  // the result's enter and exit, +1 towards larger x
  int truthExitDirection = 0;             // the last vehicle's motion on its last visible frame
  bool reversing = false;                 // left the way it came
  // The first vehicle's signed displacement in pixels from the pass's first to its last frame: the
  // sum of the per-frame speeds that the direction analyzer reports as the pass length.
  double truthLengthPx = NAN;
  bool classesRight() const {
    return found && std::find(allowed.begin(), allowed.end(), result.type) != allowed.end() &&
           (!follower || follower->classRight());
  }
  bool axlesRight() const {
    return found && outcome.axles == outcome.truthAxles && (!follower || follower->axlesRight());
  }
  bool directionsRight() const {
    return found && direction == outcome.truthDirection && exitDirection == truthExitDirection;
  }
  bool heightWithin10cm() const { return found && std::fabs(heightM - outcome.truthHeightM) <= 0.10; }
  bool faHeightWithin10cm() const { return found && std::fabs(faHeightM - outcome.truthFirstAxleHeightM) <= 0.10; }
  bool speedWithin5() const { return found && outcome.speedWithin(0.05); }
  bool lengthWithin5() const {
    return std::fabs(std::fabs(result.passLength) - std::fabs(truthLengthPx)) <= 0.05 * std::fabs(truthLengthPx);
  }
  // The modules whose values left the truth, in the order the class decision reads them. The tops
  // come from the shield controller or the height meter, whichever the pipeline chose for the pass.
  static constexpr const char* kAxles = "wheel integrator: axles";
  static constexpr const char* kLength = "direction analyzer: pass length";
  static constexpr const char* kTop = "tops: top";
  static constexpr const char* kFaTop = "tops: first-axle top";
  static constexpr const char* kDirections = "direction analyzer: directions";
  std::string offTruth() const {
    if (!found) return "pass detection: no result";
    std::string off;
    const auto add = [&off](const std::string& what) { off += (off.empty() ? "" : ", ") + what; };
    if (!detection.empty()) add("pass detection: " + detection);
    if (result.wiWheels != passAxles) add(kAxles);
    if (!reversing && !lengthWithin5()) add(kLength);
    if (!heightWithin10cm()) add(kTop);
    if (!faHeightWithin10cm()) add(kFaTop);
    if (!directionsRight()) add(kDirections);
    if (!reversing && !outcome.speedWithin(0.05)) add("wheel integrator: speed");
    return off;
  }
  // The module a miss is laid on: the pass detection's when it did not give the pass one result;
  // for an axle count the integrator's count, then the pass length the length rules read, then the
  // directions; for a class with the right axles the first-axle top, the top, then the directions;
  // the classification subsystem's when every value it read was right.
  std::string blame() const {
    if (!found || !detection.empty()) return offTruth().substr(0, offTruth().find(','));
    if (!axlesRight()) {
      if (result.wiWheels != passAxles) return kAxles;
      if (!reversing && !lengthWithin5()) return kLength;
      if (!directionsRight()) return kDirections;
      return "classification subsystem";
    }
    if (!classesRight()) {
      if (!faHeightWithin10cm()) return kFaTop;
      if (!heightWithin10cm()) return kTop;
      if (!directionsRight()) return kDirections;
      return "classification subsystem";
    }
    return "";
  }
  std::string text(const lane_scene::Scenario& s) const {
    if (!found) {
      char missed[160];
      std::snprintf(missed, sizeof missed, "frames %d-%d %s: no result  MISS: pass detection", outcome.pass.frameIn,
                    outcome.pass.frameOut, outcome.kinds(s).c_str());
      return missed;
    }
    char pair[80] = "";
    if (follower)
      std::snprintf(pair, sizeof pair, ", then class %d/%d axles %d/%d", follower->result.type, follower->truth.cls,
                    follower->result.wheels, follower->truthAxles);
    char rules[96] = "";
    if (naiveClass != outcome.truthClass || passAxles != outcome.truthAxles + (follower ? kFollowerAxles : 0))
      std::snprintf(rules, sizeof rules, " (by the rules; naive class %d axles %d)", naiveClass, passAxles);
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer,
                  "frames %d-%d %s: class %d/%d%s axles %d/%d wi %d/%d%s%s height %.2f/%.2f fa-height %.2f/%.2f "
                  "dir %+d%+d/%+d%+d speed %.2f/%.2f px length %.1f/%.1f px tops by %s%s%s%s%s%s",
                  outcome.pass.frameIn, outcome.pass.frameOut, outcome.kinds(s).c_str(), result.type,
                  outcome.truthClass, allowed.size() > 1 ? " (near a bound)" : "", outcome.axles, outcome.truthAxles,
                  result.wiWheels, passAxles, rules, pair, heightM, outcome.truthHeightM, faHeightM,
                  outcome.truthFirstAxleHeightM, direction, exitDirection, outcome.truthDirection, truthExitDirection,
                  outcome.speedPx, outcome.truthSpeedPx, result.passLength, truthLengthPx, sources.c_str(),
                  reversing ? " (reversing: the rules' class 0)" : "",
                  result.comment.empty() ? "" : (" [" + result.comment + "]").c_str(),
                  alerts.empty() ? "" : (" alerts {" + alerts + "}").c_str(),
                  blame().empty() ? "" : ("  MISS: " + blame()).c_str(),
                  offTruth().empty() ? "" : ("  off: " + offTruth()).c_str());
    return buffer;
  }
};

struct Shares {
  int passes = 0, classes = 0, axles = 0, heights = 0, faHeights = 0, directions = 0;
  int through = 0, speeds = 0;  // the passes that go through (a speed to compare), and those within 5 %
};

// The shares of a run against the goals, and the misses by the module they are attributed to.
Shares sharesOf(const std::vector<Line>& lines) {
  Shares n;
  std::map<std::string, int> misses;
  for (const Line& l : lines) {
    ++n.passes;
    n.classes += l.classesRight();
    n.axles += l.axlesRight();
    n.heights += l.heightWithin10cm();
    n.faHeights += l.faHeightWithin10cm();
    n.directions += l.directionsRight();
    n.through += !l.reversing;
    n.speeds += !l.reversing && l.speedWithin5();
    if (!l.blame().empty()) ++misses[l.blame()];
  }
  const auto share = [&](int k) { return n.passes == 0 ? 0.0 : 100.0 * k / n.passes; };
  const auto goal = [&](int k, double atLeast) { return share(k) >= atLeast ? "met" : "MISSED"; };
  const double speeds = n.through == 0 ? 100.0 : 100.0 * n.speeds / n.through;
  std::printf("%d passes: classes %.1f %% (goal >= 95 %%: %s), axles %.1f %% (>= 98 %%: %s), heights within 10 cm "
              "%.1f %% and first-axle heights %.1f %% (>= 95 %%: %s), directions %.1f %%, speeds within 5 %% %.1f %% "
              "of %d going through (every one: %s)\n",
              n.passes, share(n.classes), goal(n.classes, 95), share(n.axles), goal(n.axles, 98), share(n.heights),
              share(n.faHeights), goal(std::min(n.heights, n.faHeights), 95), share(n.directions), speeds, n.through,
              n.speeds == n.through ? "met" : "MISSED");
  for (const auto& [module, count] : misses) std::printf("  %d class or axle misses: %s\n", count, module.c_str());
  // The same shares by the kinds of a pass's vehicles: a kind that fails as a whole shows here.
  std::map<std::string, Shares> byKinds;
  for (const Line& l : lines) {
    Shares& k = byKinds[l.kinds];
    ++k.passes;
    k.classes += l.classesRight();
    k.axles += l.axlesRight();
    k.heights += l.heightWithin10cm();
    k.faHeights += l.faHeightWithin10cm();
  }
  for (const auto& [kinds, k] : byKinds)
    std::printf("  %s: %d passes, classes %d, axles %d, heights within 10 cm %d, first-axle heights %d\n",
                kinds.c_str(), k.passes, k.classes, k.axles, k.heights, k.faHeights);
  return n;
}

// The line of truth pass `pass` answered by `records` (one record, or a pair split off a pass of
// several vehicles), with the reference's outcome still to fill in (fillReference).
Line lineOf(const lane_scene::LaneWorld& world, const tro_test::TruthPass& pass,
            const std::vector<tro::Vehicle>& records) {
  const lane_scene::Scenario& scenario = world.scenario();
  const std::vector<int>& vehicles = pass.vehicles;
  Line line;
  line.outcome = tro_test::truthOutcome(world, pass);
  line.kinds = line.outcome.kinds(scenario);
  // The rules take a pass's top over all of it: the tallest of its vehicles.
  for (int v : vehicles)
    line.outcome.truthHeightM = std::max(line.outcome.truthHeightM, scenario.vehicles[static_cast<std::size_t>(v)].shape.heightM);
  line.passAxles = line.outcome.truthAxles;
  const auto first = static_cast<std::size_t>(vehicles.front());
  line.truthLengthPx = (world.place(first, pass.frameOut).frontM - world.place(first, pass.frameIn).frontM) *
                       scenario.scalePxPerM;
  const auto last = static_cast<std::size_t>(vehicles.back());
  const lane_scene::PlacedVehicle leaving = world.place(last, world.vehicles().at(last).visible.last);
  const int travel = scenario.vehicles[last].direction == lane_scene::Direction::Forward ? 1 : -1;
  line.truthExitDirection = leaving.speedMps < 0 ? -travel : travel;
  if (line.truthExitDirection != line.outcome.truthDirection) {
    // A vehicle that leaves the way it came is no vehicle by the rules, whatever its kind; its
    // axles are those that crossed the middle column, and no length rule corrects them.
    line.reversing = true;
    line.passAxles = 0;
    for (int v : vehicles)
      for (int crossing : lane_scene::vehicleWheelTruth(world, static_cast<std::size_t>(v), scenario.width / 2.0).crossingFrames)
        line.passAxles += crossing >= 0 ? 1 : 0;
    line.outcome.truthAxles = line.passAxles;
  }
  if (records.empty()) {
    line.found = false;
    return line;
  }
  line.result = records.front();
  line.outcome.axles = line.result.wheels;
  line.outcome.speedPx = line.result.speedPxPerFrame;
  line.outcome.logicBranch = line.result.wiLogicBranch;
  line.outcome.resultClass = line.result.type;
  line.heightM = line.result.heightM;
  line.faHeightM = line.result.faHeightM;
  line.direction = signOf(line.result.enterDir);
  line.exitDirection = signOf(line.result.exitDir);
  if (records.size() == 2 && vehicles.size() > 1) line.follower = Follower{records[1], kFollowerAxles, {}};
  return line;
}

// The rules' outcome on the truth of every found line, from the two Python references: the length
// rules on the pass's axles and length, then the class table on the axles so corrected (less the
// follower's, whose lookup is its own) and the truth's heights.
void fillReference(const lane_scene::LaneWorld& world, const std::string& tablePath, const std::string& rulesJson,
                   std::vector<Line>& lines) {
  const lane_scene::Scenario& scenario = world.scenario();
  std::vector<std::pair<int, double>> lengths;
  for (const Line& l : lines) lengths.emplace_back(l.passAxles, l.truthLengthPx);
  const std::vector<int> corrected = rulesAxleCounts(rulesJson, lengths);
  ASSERT_EQ(corrected.size(), lines.size()) << "the length rules' Python model did not answer";

  std::vector<Lookup> lookups;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    const std::vector<int>& vehicles = l.outcome.pass.vehicles;
    const auto shapeOf = [&](std::size_t n) -> const lane_scene::VehicleShape& {
      return scenario.vehicles[static_cast<std::size_t>(vehicles[n])].shape;
    };
    double classHeightM = l.outcome.truthHeightM;
    int pairAxles = 0;
    Lookup follower{kFollowerAxles, 0, 0};
    if (l.follower) {
      // Split at a border between the last vehicle's front axle and the axle before it: the first
      // record keeps the rest of the axles and the top before the border, the follower gets its own.
      const lane_scene::VehicleShape& back = shapeOf(vehicles.size() - 1);
      const std::size_t penultimate = back.axles.size() >= 2 ? back.axles.size() - 2 : 0;
      pairAxles = kFollowerAxles;
      classHeightM = 0;
      for (std::size_t n = 0; n + 1 < vehicles.size(); ++n) classHeightM = std::max(classHeightM, shapeOf(n).heightM);
      follower = {kFollowerAxles, back.heightM, lane_scene::outlineTopAt(back, back.axles[penultimate].fromFrontM)};
    }
    if (!l.reversing) l.outcome.truthAxles = corrected[i] - pairAxles;
    lookups.push_back({l.outcome.truthAxles, classHeightM, l.outcome.truthFirstAxleHeightM});
    lookups.push_back({l.passAxles - pairAxles, classHeightM, l.outcome.truthFirstAxleHeightM});
    lookups.push_back(follower);
  }
  const std::vector<ReferenceClass> classes = referenceClasses(world, tablePath, lookups);
  ASSERT_EQ(classes.size(), lookups.size()) << "the class table's Python reference did not answer";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Line& l = lines[i];
    const ReferenceClass& rules = classes[3 * i];
    l.naiveClass = classes[3 * i + 1].cls;
    if (l.follower) l.follower->truth = classes[3 * i + 2];
    if (l.reversing) {
      l.naiveClass = l.outcome.truthClass = 0;
      l.allowed = {0};
    } else {
      l.outcome.truthClass = rules.cls;
      l.allowed = rules.allowed;
    }
    l.outcome.truthMarginalClass = l.allowed.size() > 1 ? l.allowed[1] : -1;
  }
}

enum class PassDetection { Truth, Product };

// The class table and the length rules a run classifies with: the texts of their files.
struct ClassRules {
  std::string table, rules;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lane's own, as config/ holds them.
ClassRules laneClassRules() {
  const std::string config = CONFIG_DIR;
  return {fileText(config + "/classification_tables/demo-lane-classes.xml"), fileText(config + "/lane-length-rules.json")};
}

// The classification subsystem's test table (cars by a first axle under 1.3 m, six classes) and
// rules at the scale of its own lane (more than 4 axles beyond 2000 px, fewer than 3 below 1000).
ClassRules subsystemTestRules() { return {classification_test::kLaneTable, classification_test::kLaneLengthRules}; }

// The movie through the pipeline of the camera of `axis`, with the class table and length rules of
// `classes` and `extra` over the lane's settings: one line per truth pass, printed. With the truth's
// pass detection, fails the test when a pass does not get exactly one result (one record, or a pair
// split off a pass of several vehicles), in order. With the product's, each result goes to the
// truth pass it overlaps most; a pass of several vehicles that gets one result a vehicle becomes
// the vehicles' own passes; a pass without a result is a miss, other extra results are noted on its
// line, results that overlap no pass are counted as spurious. Fails the test when the pipeline does not initialise or refuses a frame.
void RunPipeline(const lane_scene::Scenario& scenario, std::vector<Line>& lines, PassDetection detection,
                 const std::string& axis = "pre", const lane_scene::SettingPairs& extra = {},
                 const ClassRules& classes = laneClassRules()) {
  const lane_scene::LaneWorld world(scenario);
  const std::vector<tro_test::TruthPass> passes = tro_test::truthPasses(world);
  ASSERT_FALSE(passes.empty());

  // The camera's settings as the movie maker writes them, read as the program reads them.
  tro_test::TempDir dir;
  ASSERT_FALSE(classes.table.empty() || classes.rules.empty()) << "the class table or the length rules are missing";
  const std::string tablePath = dir.write("lane-classes.xml", classes.table);
  const std::string rulesPath = dir.write("length-rules.json", classes.rules);
  const std::string settingsPath = (std::filesystem::path(dir.path()) / (axis + "-settings.xml")).string();
  lane_scene::SettingPairs settings =
      lane_scene::rerazudSettings(world, axis, "unused.avi", "demo-lane-shield", "demo-lane-classes");
  settings.insert(settings.end(), {{"core.classifier.length-rules-enabled", "true"},
                                   {"core.classifier.length-rules-file-path", rulesPath}});
  settings.insert(settings.end(), extra.begin(), extra.end());
  lane_scene::writeRerazudSettings(world, CONFIG_DIR, std::string(CONFIG_DIR) + "/tro-run-demo.xml", settings,
                                   settingsPath);
  mxprops::PTree tree;
  const tbf::PSubsystemServices root =
      tro::initSubsystemServicesFromConfigsList(tree, 27, {settingsPath}, CONFIG_DIR);
  ASSERT_TRUE(root);
  // The program reads its table from the configuration's directory by its id; the test names the
  // copy of the table it runs with.
  tree.root("").getSubtree("config").set("core.classifier.path", tablePath);
  const tbf::PSubsystemServices core = root->getForSubId("", "core");
  // A monitor of its own: the process-wide one takes each entity name once.
  monitoring::Monitor monitor("main");
  const auto monitoring = std::make_shared<tro::CoreMonitoringServiceImpl>(tro::MonitoringClock{}, &monitor);
  ASSERT_EQ(monitoring->init(core->getForSubId("core-monitoring-service", "monitoring")), 0);
  root->registerObject(tro::kCoreMonitoringObjectName, monitoring);
  const auto sender = std::make_shared<tro_test::RecordingSender>();
  root->registerObject(tro::kSendingServiceObjectName, sender);
  const auto output = std::make_shared<tro_test::RecordingOutput>();
  root->registerObject(tro::kOutputServiceObjectName, output);
  const auto alerts = std::make_shared<classification_test::AlertRecorder>();
  root->registerObject(tro::kAlertDeliveryObjectName, alerts);

  tro::RovadezazadaModules modules = tro::rerazud::productPipelineModules();
  std::shared_ptr<tro::InductionLoopReader> loop;
  if (detection == PassDetection::Truth) {
    modules.createPassDetectorAssembly = [&] { return std::make_shared<TruthPassDetector>(world, passes); };
  } else {
    // The loop as an offline run replays it: from the movie's induction log.
    const std::string prefix = (std::filesystem::path(dir.path()) / "movie").string();
    tro_test::writeTruthLogs(world, prefix);
    loop = std::make_shared<tro::InductionLoopReader>();
    ASSERT_EQ(loop->load(prefix + "_induction.log"), 0);
  }
  tro_test::ScopedLogCapture log("rovadezazada");
  tro::Rovadezazada pipeline(modules);
  ASSERT_EQ(pipeline.init(core->getForSubId("vp", ""), output, loop, nullptr), 0)
      << (log.messages(mxlog::CRITICAL).empty() ? std::string("no CRITICAL") : log.messages(mxlog::CRITICAL).front());
  Results results(*alerts, tree.root("").getSubtree("data"));
  ASSERT_TRUE(pipeline.addVehicleEventListener(&results));

  HandSource source;
  lane_scene::Renderer renderer(world);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scenario.width) * static_cast<std::size_t>(scenario.height));
  DizImg frame{};
  WrapSolidBufferWithDizImage(&frame, pixels.data(), scenario.width, scenario.height, 1, TYP_UINT8);
  pipeline.streamStarted();
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < scenario.frames; ++k) {
    ASSERT_EQ(renderer.renderGrey(k, &frame), 0) << "frame " << k;
    ASSERT_EQ(pipeline.pushFrame(&source, tbf::FramePart::createByCopy(&frame, k, {0, 0, scenario.width, scenario.height})),
              0)
        << "frame " << k;
  }
  pipeline.streamStopped();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d frames in %.2f s, %.1f frames a second (drawing included)\n", scenario.frames, seconds,
              seconds > 0 ? scenario.frames / seconds : 0.0);

  // Which results answer which truth pass.
  std::vector<std::vector<std::size_t>> answers(passes.size());
  int spurious = 0;
  if (detection == PassDetection::Truth) {
    // One result per pass, in order, each over its pass's frames.
    ASSERT_EQ(results.passes.size(), passes.size());
    for (std::size_t i = 0; i < passes.size(); ++i) {
      const bool pair = results.passes[i].size() == 2 && passes[i].vehicles.size() > 1;
      ASSERT_EQ(results.passes[i].size(), pair ? 2u : 1u) << "pass " << i;
      EXPECT_LE(results.passes[i].front().frameIn, passes[i].frameIn + 1) << "pass " << i;
      answers[i].push_back(i);
    }
  } else {
    for (std::size_t r = 0; r < results.passes.size(); ++r) {
      const tro::Vehicle& v = results.passes[r].front();
      const int out = results.passes[r].back().frameOut;
      int best = 0;
      std::size_t at = passes.size();
      for (std::size_t i = 0; i < passes.size(); ++i) {
        const int overlap = std::min(out, passes[i].frameOut) - std::max(v.frameIn, passes[i].frameIn) + 1;
        if (overlap > best) {
          best = overlap;
          at = i;
        }
      }
      if (at == passes.size()) {
        ++spurious;
        std::printf("spurious result: frames %d-%d class %d axles %d\n", v.frameIn, out, v.type, v.wheels);
      } else {
        answers[at].push_back(r);
      }
    }
  }
  const std::size_t first = lines.size();
  const auto addLine = [&](const tro_test::TruthPass& pass, const std::vector<std::size_t>& answer) {
    const std::vector<tro::Vehicle> none;
    Line line = lineOf(world, pass, answer.empty() ? none : results.passes[answer.front()]);
    if (!answer.empty()) line.alerts = results.alerts[answer.front()];
    if (!answer.empty()) line.sources = results.sources[answer.front()];
    if (answer.size() > 1) line.detection = "split into " + std::to_string(answer.size()) + " results";
    if (line.found && line.follower && results.passes[answer.front()].size() != 2) line.follower.reset();
    lines.push_back(line);
  };
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::vector<int>& vehicles = passes[i].vehicles;
    if (detection == PassDetection::Truth || vehicles.size() < 2 || answers[i].size() != vehicles.size()) {
      addLine(passes[i], answers[i]);
      continue;
    }
    // The product's pass detection told apart vehicles whose views overlap, one result each: each
    // is its own pass, over the frames its axles are in view.
    for (std::size_t n = 0; n < vehicles.size(); ++n) {
      const auto v = static_cast<std::size_t>(vehicles[n]);
      const lane_scene::VehicleWheelTruth t = lane_scene::vehicleWheelTruth(world, v, scenario.width / 2.0);
      addLine({t.enterFrame, t.exitFrame, {vehicles[n]}}, {answers[i][n]});
    }
  }
  std::vector<Line> own(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
  ASSERT_NO_FATAL_FAILURE(fillReference(world, tablePath, classes.rules, own));
  std::copy(own.begin(), own.end(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  for (const Line& line : own) std::printf("%s\n", line.text(scenario).c_str());
  if (detection == PassDetection::Product) std::printf("%d spurious results\n", spurious);
}

void RunA(const lane_scene::Scenario& scenario, std::vector<Line>& lines, const std::string& axis = "pre",
          const lane_scene::SettingPairs& extra = {}, const ClassRules& classes = laneClassRules()) {
  RunPipeline(scenario, lines, PassDetection::Truth, axis, extra, classes);
}

lane_scene::Scenario namedRunScenario() {
  const char* name = std::getenv("RUN_A_SCENARIO");
  return lane_scene::axisScenario(lane_scene::namedScenario(name && *name ? name : "demo",
                                                            static_cast<std::uint64_t>(envInt("RUN_A_SEED", 3)),
                                                            envInt("RUN_A_VEHICLES", 4), 0.0),
                                  "pre");
}

TEST(PassClassificationRunA, EveryPassOneResultInOrderAgainstTheTruth) {
  const lane_scene::Scenario scenario = namedRunScenario();
  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines));
  const Shares n = sharesOf(lines);
  // The shares the goals name; in this short run every pass must be right.
  EXPECT_EQ(n.classes, n.passes);
  EXPECT_EQ(n.axles, n.passes);
  EXPECT_EQ(n.directions, n.passes);
  // The classification saw each pass's loop and shield as the truth has them (every generated
  // vehicle crosses the loop and hides the shield, the board is good). Without them it took every
  // top from the height meter, as for a lane without a good shield, and its rescue rules for a pass
  // without axles never applied.
  for (const Line& l : lines) {
    EXPECT_TRUE(l.result.hasInductionLoop == true) << l.text(scenario);
    EXPECT_TRUE(l.result.hasShield == true) << l.text(scenario);
    EXPECT_TRUE(l.result.hasGoodShield == true) << l.text(scenario);
  }
  // With a good shield the tops on the board are the shield controller's, those above its top row
  // (2.05 m) the height meter's: every top and every first axle within 10 cm. A motorbike's first
  // axle is the exception: the board reads its rider over the board's width (1.1 m).
  for (const Line& l : lines) {
    EXPECT_TRUE(l.heightWithin10cm()) << l.text(scenario);
    if (l.kinds.rfind("motorbike", 0) != 0) {
      EXPECT_TRUE(l.faHeightWithin10cm()) << l.text(scenario);
    }
  }
  // Heights are measured from the wheel row the integrator hands the geometry: the row the tyres
  // stand on (it was 12 rows above it, and every height came out scaled about that row).
  for (const Line& l : lines) {
    ASSERT_TRUE(l.result.bottomBound) << l.text(scenario);
    EXPECT_EQ(l.result.bottomBound->y, std::lround(scenario.groundRow)) << l.text(scenario);
  }
}

// Run B: the same movie with the product's pass detection. Its figures are printed, not held: the
// pass detection's own misses are counted by its own tests.
TEST(PassClassificationRunB, TheSameMovieWithTheProductsPassDetection) {
  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunPipeline(namedRunScenario(), lines, PassDetection::Product));
  sharesOf(lines);
}

// The demo lane without its traffic, for a test's own vehicles.
lane_scene::Scenario emptyDemoLane() {
  lane_scene::Scenario scenario = lane_scene::axisScenario(lane_scene::namedScenario("demo", 7, 0, 0.0), "pre");
  scenario.vehicles.clear();
  return scenario;
}

// A vehicle of `kind` coming in two seconds after the one before.
void appendVehicle(lane_scene::Scenario& scenario, const char* kind, double speedKmh,
                   lane_scene::Direction direction = lane_scene::Direction::Forward) {
  tro_test::appendAfterLast(scenario, tro_test::LaneKit::vehicle(scenario, kind, 2 * scenario.fps, speedKmh, direction),
                            40);
}

// Vans and a car with the product's pass detection, which trusts a good shield. A van hides the
// whole board, whose top row (2.05 m) is about where the van's window ends: the shield's first-axle
// top stops there or a row lower, and the height meter reads the first axle (2.22 m, at the end of
// the windscreen's slope, 0.2 m under the roof) 2.05 to 2.34 m as the frame catches it. When the
// shield's row was taken, vans read 1.91 to 2.05 m, either side of the table's 2 m bound; now the
// higher of the two is taken, and within the table's margin around 2 m the overall height (2.3 m)
// decides. The car's first axle (0.91 m) lies on the board, whose cells are small enough to read it
// within 10 cm.
TEST(PassClassificationRunB, VansAboveTheBoardStayVans) {
  lane_scene::Scenario scenario = emptyDemoLane();
  const struct {
    const char* kind;
    double speedKmh;
    int vehicleClass;
  } cases[] = {{"van", 20, 2}, {"van", 45, 2}, {"car", 30, 1}, {"van", 25, 2}, {"van", 40, 2}};
  for (const auto& c : cases) appendVehicle(scenario, c.kind, c.speedKmh);

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunPipeline(scenario, lines, PassDetection::Product));
  sharesOf(lines);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text(scenario));
    ASSERT_TRUE(lines[i].found);
    EXPECT_EQ(lines[i].outcome.truthClass, cases[i].vehicleClass);
    EXPECT_TRUE(lines[i].classesRight());
    EXPECT_TRUE(lines[i].heightWithin10cm());
    if (cases[i].vehicleClass == 2) {
      EXPECT_GE(lines[i].faHeightM, 2.0);
    } else {
      EXPECT_TRUE(lines[i].faHeightWithin10cm());
    }
  }
}

// The heights of every kind of the lane both ways at its slowest and fastest constant speeds, with
// the product's pass detection. The tops on the board (cars, motorbikes) are the shield
// controller's, those above it (vans, minibuses, buses, trucks) the height meter's: all within
// 10 cm, but a motorbike's, whose rider's head (0.35 m wide) the board's cells read up to 0.11 m
// low. The first axles of the kinds whose front stands upright over them (cars 0.91 m, buses
// 3.2 m, trucks 3.0 m, tractors 3.2 m) within 10 cm. A van's or a minibus's first axle lies at
// the end of its windscreen's slope, 0.1 to 0.3 m under its roof, where a frame's step of 0.14 to
// 0.31 m and the meter's edge leave it 0.05 to 0.25 m low; a motorbike's (0.55 m) the board reads
// over its width (1.1 m), at the fairing and rider behind the axle. Those keep their class by the
// table's margin around 2 m. Every class is the table's.
TEST(PassClassificationRunB, HeightsOfEveryKind) {
  using lane_scene::Direction;
  lane_scene::Scenario scenario = emptyDemoLane();
  const char* kinds[] = {"car", "motorbike", "van", "minibus", "bus", "truck-2", "truck", "truck-drawbar", "truck-trailer"};
  for (const char* kind : kinds) {
    appendVehicle(scenario, kind, 20, Direction::Forward);
    appendVehicle(scenario, kind, 45, Direction::Backward);
  }

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunPipeline(scenario, lines, PassDetection::Product));
  sharesOf(lines);
  ASSERT_EQ(lines.size(), 2 * std::size(kinds));
  for (const Line& l : lines) {
    SCOPED_TRACE(l.text(scenario));
    ASSERT_TRUE(l.found);
    EXPECT_TRUE(l.classesRight());
    if (l.kinds != "motorbike") {
      EXPECT_TRUE(l.heightWithin10cm());
    }
    if (l.kinds == "motorbike") {
      EXPECT_LT(l.faHeightM, 1.85);
    } else if (l.kinds == "van" || l.kinds == "minibus") {
      EXPECT_GE(l.faHeightM, 1.85);
    } else {
      EXPECT_TRUE(l.faHeightWithin10cm());
    }
  }
}

// A truck with a drawbar trailer, four axles on 18 m, by the classification subsystem's test table
// and rules: its pass is longer than the 2000 pixels beyond which those rules want more than four
// axles, so they raise the integrator's 4 to 5 with an alert and the class is that of five axles,
// not the table's four-axle class.
TEST(PassClassificationRunA, DrawbarTruckRaisedByTheLengthRule) {
  lane_scene::Scenario scenario = emptyDemoLane();
  appendVehicle(scenario, "truck-drawbar", 50);

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines, "pre", {}, subsystemTestRules()));
  sharesOf(lines);
  ASSERT_EQ(lines.size(), 1u);
  const Line& pass = lines[0];
  EXPECT_GT(pass.truthLengthPx, 2000);
  EXPECT_EQ(pass.passAxles, 4);
  EXPECT_EQ(pass.naiveClass, 5);
  EXPECT_EQ(pass.outcome.truthAxles, 5);
  EXPECT_EQ(pass.outcome.truthClass, 6);
  EXPECT_EQ(pass.result.wiWheels, 4);
  EXPECT_EQ(pass.result.wheels, 5);
  EXPECT_EQ(pass.result.type, 6);
  EXPECT_NE(pass.alerts.find("Corrected axle count from 4 to 5 by pass length"), std::string::npos) << pass.alerts;
}

// Buses and rigid trucks both ways from 15 to 80 km/h, by the classification subsystem's test
// table: a bus (two axles over 3 m: class 3), a
// two-axle truck on twin rear tyres (class 3), a three-axle truck with its tandem group on twin
// tyres (class 4) and a tractor whose semitrailer's tridem runs on twin tyres (class 6). A wheel
// with twin tyres is one axle: the integrator counts each kind's axles.
// A rigid truck going backward once came out as class 1: the frame taken as its first axle's
// crossing of the shield's middle column came after the truck had left that column (frame 169 of
// the pass 81-186 for a 9 m truck at 25 km/h, whose front axle crosses at 117), so the shield's top
// there was the bare board's, 0.5 m, under the table's 1.3 m for a first axle. A bus or a truck
// with a trailer still covered the column then and hid it. Every pass here is right both ways.
TEST(PassClassificationRunA, BusesAndTrucksOnTwinTyresBothWays) {
  using lane_scene::Direction;
  lane_scene::Scenario scenario = emptyDemoLane();
  const struct {
    const char* kind;
    double speedKmh;
    Direction direction;
    int axles, vehicleClass;
  } cases[] = {{"bus", 40, Direction::Forward, 2, 3},     {"truck-2", 25, Direction::Backward, 2, 3},
               {"truck-3", 15, Direction::Forward, 3, 4}, {"truck-trailer-dual", 35, Direction::Backward, 5, 6},
               {"bus", 70, Direction::Backward, 2, 3},    {"truck-2", 80, Direction::Forward, 2, 3},
               {"truck-3", 50, Direction::Backward, 3, 4}};
  for (const auto& c : cases) appendVehicle(scenario, c.kind, c.speedKmh, c.direction);

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines, "pre", {}, subsystemTestRules()));
  const Shares n = sharesOf(lines);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text(scenario));
    // The scene is what it is meant to be: the table's class for the kind's axles, no rule between.
    EXPECT_EQ(lines[i].passAxles, cases[i].axles);
    EXPECT_EQ(lines[i].outcome.truthAxles, cases[i].axles);
    EXPECT_EQ(lines[i].outcome.truthClass, cases[i].vehicleClass);
    EXPECT_EQ(lines[i].result.wiWheels, cases[i].axles);
    EXPECT_TRUE(lines[i].axlesRight());
    EXPECT_TRUE(lines[i].classesRight());
  }
  EXPECT_EQ(n.classes, n.passes);
  EXPECT_EQ(n.axles, n.passes);
  EXPECT_EQ(n.directions, n.passes);
}

// A car 1.80 m high with its roof box: its first axle's top is the plain car's.
lane_scene::VehicleDescription withRoofBox(lane_scene::VehicleDescription car) {
  car.shape.parts.push_back({{2.0, 1.40}, {2.0, 1.80}, {3.2, 1.80}, {3.2, 1.40}});
  car.shape.heightM = 1.80;
  return car;
}

// The passes whose class the classification subsystem's test table and rules decide against the
// naive reading: a car with a roof box (its
// height, not its first axle's, goes up: still class 1, which the first axle's top decides), a car
// with a two-axle caravan at 90 km/h (four axles, and still class 1 by the car's first axle), and a
// car that comes in, stops and backs out the way it came (class 0).
TEST(PassClassificationRunA, RoofBoxCaravanAndACarBackingOut) {
  using lane_scene::Direction;
  lane_scene::Scenario scenario = emptyDemoLane();
  const int lead = 2 * scenario.fps;

  tro_test::appendAfterLast(scenario, withRoofBox(tro_test::LaneKit::vehicle(scenario, "car", lead, 50)), 40);

  lane_scene::VehicleDescription caravan = tro_test::LaneKit::vehicle(scenario, "car-trailer", lead, 90, Direction::Backward);
  lane_scene::AxleShape second = caravan.shape.axles.back();
  second.fromFrontM -= 0.9;
  caravan.shape.axles.insert(caravan.shape.axles.end() - 1, second);
  tro_test::appendAfterLast(scenario, caravan, 40);

  lane_scene::VehicleDescription backingOut = tro_test::LaneKit::vehicle(scenario, "car", lead, 15);
  tro_test::appendAfterLast(scenario, backingOut, 40);
  lane_scene::SpeedLaw& law = scenario.vehicles.back().law;
  law.kind = lane_scene::SpeedLaw::Kind::Reversing;
  law.accelMps2 = 1.0;
  law.decelMps2 = 3.0;
  law.stopAtM = 4.0;
  law.waitS = 1.0;
  law.reverseSpeedMps = 2.5;
  scenario.frames = static_cast<int>(scenario.vehicles.back().enterS * scenario.fps) + 9 * scenario.fps;

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines, "pre", {}, subsystemTestRules()));
  const Shares n = sharesOf(lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].outcome.truthClass, 1);
  EXPECT_EQ(lines[1].outcome.truthAxles, 4);
  EXPECT_EQ(lines[1].outcome.truthClass, 1);
  EXPECT_TRUE(lines[2].reversing);
  EXPECT_EQ(lines[2].outcome.truthClass, 0);
  EXPECT_EQ(n.classes, n.passes);
  EXPECT_EQ(n.directions, n.passes);
  // The integrator counts every axle; the roof-box car and the car backing out keep their counts.
  for (const Line& l : lines) EXPECT_EQ(l.result.wiWheels, l.passAxles) << l.text(scenario);
  EXPECT_TRUE(lines[0].axlesRight()) << lines[0].text(scenario);
  EXPECT_TRUE(lines[2].axlesRight()) << lines[2].text(scenario);
  // At 90 km/h the direction analyzer's pass length has come out about a quarter short (946 of
  // 1300 px), under the 1000 px below which the lane's rules want fewer than three axles, and the
  // rule cut the caravan's four to two (the class stays 1). Whenever its count misses, the line
  // must lay it on that pass length.
  if (!lines[1].axlesRight()) {
    EXPECT_EQ(lines[1].blame(), Line::kLength) << lines[1].text(scenario);
  }
}

// A van and a car so close behind it that they share one pass (the car comes into the view before
// the van has left it), filmed by the post camera with the tailgater test on, by the classification
// subsystem's test table. The shield shows
// between them for longer than the merge border, so the rules split the pass at a border between
// the van's rear axle and the car's front axle and look the class up twice: the van with all axles
// but the car's two and the top before the border (class 2), the car with two axles, its own top
// and its top at the pass's penultimate axle (class 1). The pass's own lookup, four axles under the
// van's first-axle top and class 5, is what the pre camera reports, where the rules never split.
// The rules measure a follower only when its top at the penultimate axle is under 1.7 m: a van
// following (its first axle's top 2.22 m) is not split off; it once was, while the shield's board
// ended at 1.5 m and read every first axle above it at its top row.
TEST(PassClassificationRunA, TailgatingPairLookedUpTwiceByThePostCamera) {
  lane_scene::Scenario scenario = lane_scene::axisScenario(lane_scene::namedScenario("demo", 7, 0, 0.0), "post");
  const double speedKmh = 20, gapM = 2.5;
  lane_scene::VehicleDescription leader = tro_test::LaneKit::vehicle(scenario, "van", 0, speedKmh);
  // Its front comes into the post camera's view two seconds into the movie.
  leader.enterS = 2.0 - scenario.viewOffsetM / leader.law.speedMps;
  lane_scene::VehicleDescription follower = tro_test::LaneKit::vehicle(scenario, "car", 0, speedKmh);
  follower.enterS = leader.enterS + (leader.shape.lengthM + gapM) / follower.law.speedMps;
  scenario.vehicles = {leader, follower};
  scenario.frames = static_cast<int>(std::ceil(
                        (follower.enterS + (scenario.viewOffsetM + scenario.widthM() + follower.shape.lengthM) /
                                               follower.law.speedMps) *
                        scenario.fps)) +
                    scenario.fps / 2;

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines, "post", {{"core.tailgater-detection-enabled", "true"}}, subsystemTestRules()));
  sharesOf(lines);
  ASSERT_EQ(lines.size(), 1u);
  const Line& pass = lines[0];
  ASSERT_TRUE(pass.follower) << "the pair was not split";
  // The scene is the case it is meant to be: the two lookups differ.
  EXPECT_EQ(pass.outcome.truthClass, 2);
  EXPECT_EQ(pass.follower->truth.cls, 1);
  EXPECT_TRUE(pass.classesRight());
  EXPECT_TRUE(pass.axlesRight());
  EXPECT_TRUE(pass.directionsRight());
  // Both records carry the border, which lies between the leader's last and the follower's first
  // axle crossing of the shield's middle column.
  const lane_scene::LaneWorld world(scenario);
  const double shieldColumn = scenario.shield.xPx + scenario.shield.colCount() * scenario.shield.cellPx / 2;
  const int leaderOff = lane_scene::vehicleWheelTruth(world, 0, shieldColumn).crossingFrames.back();
  const int followerOn = lane_scene::vehicleWheelTruth(world, 1, shieldColumn).crossingFrames.front();
  EXPECT_EQ(pass.follower->result.tgBorderFrame, pass.result.tgBorderFrame);
  EXPECT_GT(pass.result.tgBorderFrame, leaderOff);
  EXPECT_LE(pass.result.tgBorderFrame, followerOn);
}


// The lane's board as the shield's offset search sees it. The search takes the place within its
// range (30 pixels each way, nearly three cells) where most of the board's features show, so the
// board must show itself at no other place in that range, also while a vehicle hides part of it: a
// search waits for no pass that the pass detection has not opened yet. A checkerboard looks the same
// a cell away diagonally and two cells up or down; with a car over the board's lower left part, a
// place up or up and right, where the car hides fewer of the sampled points, showed more of it, and
// the search settled a cell or two off (the shield then read every top a cell or two high). The
// board drawn in its place, a cell away diagonally and two cells up, empty and with a car entering
// over a third and over half of its cells: the search settles within half a cell of where it is.
TEST(LaneBoard, OffsetSearchSettlesWhereTheBoardIs) {
  lane_scene::Scenario scenario = emptyDemoLane();
  appendVehicle(scenario, "car", 20);
  const lane_scene::LaneWorld world(scenario);
  tro_test::TempDir dir;
  const std::string settingsPath = (std::filesystem::path(dir.path()) / "pre-settings.xml").string();
  lane_scene::writeRerazudSettings(
      world, CONFIG_DIR, std::string(CONFIG_DIR) + "/tro-run-demo.xml",
      lane_scene::rerazudSettings(world, "pre", "unused.avi", "demo-lane-shield", "demo-lane-classes"), settingsPath);
  mxprops::PTree tree;
  const tbf::PSubsystemServices root = tro::initSubsystemServicesFromConfigsList(tree, 27, {settingsPath}, CONFIG_DIR);
  ASSERT_TRUE(root);
  const tbf::PSubsystemServices services =
      root->getForSubId("", "core")->getForSubId("vp", "")->getForSubId("shield-controller", "shield-controller");
  tro::shieldcontroller::ShieldController controller;
  ASSERT_EQ(controller.init(services), 0);
  const int searchDx = services->getMyConfig().get<int>("search-dx", 30);
  const int searchDy = services->getMyConfig().get<int>("search-dy", 30);

  const int cell = static_cast<int>(scenario.shield.cellPx);
  const int cells = scenario.shield.rowCount() * scenario.shield.colCount();
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scenario.width) * static_cast<std::size_t>(scenario.height));
  DizImg frame{};
  WrapSolidBufferWithDizImage(&frame, pixels.data(), scenario.width, scenario.height, 1, TYP_UINT8);
  const struct {
    int cellsX, cellsY;
  } shifts[] = {{0, 0}, {1, -1}, {-1, 1}, {1, 1}, {-1, -1}, {0, -2}};
  for (const auto& shift : shifts) {
    lane_scene::Scenario moved = scenario;
    moved.shield.xPx += shift.cellsX * cell;
    moved.shield.yPx += shift.cellsY * cell;
    const lane_scene::LaneWorld movedWorld(moved);
    lane_scene::Renderer renderer(movedWorld);
    for (const double hiddenShare : {0.0, 0.33, 0.5}) {
      // The first frame with that share of the cells hidden by the car coming in.
      int k = 0;
      while (k < moved.frames && static_cast<int>(movedWorld.frame(k).hiddenCells.size()) < hiddenShare * cells) ++k;
      ASSERT_LT(k, moved.frames);
      ASSERT_EQ(renderer.renderGrey(k, &frame), 0);
      int dx = 0, dy = 0, ny = 0;
      double fraction = 0;
      ASSERT_EQ(controller.findBestOffset(dx, dy, fraction, ny, controller.getFeatures(), &frame, searchDx, searchDy), 0);
      SCOPED_TRACE(testing::Message() << "board moved by " << shift.cellsX << ", " << shift.cellsY << " cells, frame "
                                      << k << " with " << movedWorld.frame(k).hiddenCells.size() << " cells hidden: found ("
                                      << dx << ", " << dy << "), " << fraction << " of the features seen");
      EXPECT_LE(std::abs(dx - shift.cellsX * cell), cell / 2);
      EXPECT_LE(std::abs(dy - shift.cellsY * cell), cell / 2);
    }
  }
}

}  // namespace

