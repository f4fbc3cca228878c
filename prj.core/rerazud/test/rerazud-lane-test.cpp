// rerazud as the lane's pre/left core, end to end with real peers on loopback: lc-sim as the lane
// controller, lanehub as the dispatcher (the demo lane's settings, every port free) and rerazud
// with its adapter on over a short generated movie with the demo's settings. Every generated pass
// must reach the lane controller as one VehicleEnter, VehicleExit and PassInfo, in that order, and
// nothing else. Class and axles are printed per pass against the generator's truth with the share
// that agrees; every pass must have its axle count. Around that: the two cores of an axis over the
// axis bridge, outages of lanehub and lc-sim, SIGKILL and SIGTERM of rerazud, and the dispatcher's
// core contract answered by rerazud itself.
#include "classifier/vehicle-classifier.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"
#include "lane-sim/json-lines.h"
#include "lanehub/test/core-contract.h"
#include "rerazud-networking/pending-events.h"
#include "rerazud-output/vehicle-log.h"
#include "vehicle-log/vehicle-log.h"
#include "test-support/core-sim-process.h"
#include "test-support/lane-passes.h"
#include "test-support/lc-sim-process.h"
#include "test-support/process.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"
#include "utils/iddefs.h"
#include "variable-protocol/server.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Three vehicles of different kinds, far enough apart to be three passes, in the demo's scene.
constexpr const char* kScene = R"({"width": 752, "height": 480, "fps": 25, "frames": 330,
  "seed": 5, "noise": 2, "ground-row": 420, "scale-px-per-m": 80,
  "shield": {"x": 300, "y": 230, "rows": 4, "cols": 4, "cell-px": 22},
  "vehicles": [{"kind": "car", "enter-frame": 30, "speed-kmh": 40},
               {"kind": "van", "enter-frame": 120, "speed-kmh": 50},
               {"kind": "truck", "enter-frame": 210, "speed-kmh": 45}]})";

// The movie and its truth, made once for all tests.
struct Movie {
  tro_test::TempDir dir;
  std::string path = dir.file("movie.avi");
  std::unique_ptr<lane_scene::LaneWorld> world;
};

void makeMovie(const Movie& m, const std::string& scene) {
  const tro_test::ProgramRun run = tro_test::runProgram({LANE_MOVIE, "--scenario", scene, "--mpeg4", m.path}, true);
  if (run.exitStatus != 0) throw std::runtime_error("lane-movie failed: " + run.out);
}

const Movie& movie() {
  static Movie m;
  static const bool made = [] {
    const std::string scene = m.dir.write("scene.json", kScene);
    makeMovie(m, scene);
    m.world = std::make_unique<lane_scene::LaneWorld>(lane_scene::loadScenarioFile(scene));
    return true;
  }();
  (void)made;
  return m;
}

// The same road with no traffic: the shield stays in view.
const Movie& emptyRoad() {
  static Movie m;
  static const bool made = [] {
    std::string scene = kScene;
    scene = scene.substr(0, scene.find("\"vehicles\"")) + "\"vehicles\": []}";
    makeMovie(m, m.dir.write("scene.json", scene));
    return true;
  }();
  (void)made;
  return m;
}

// One setting as a line of a settings file.
std::string property(const std::string& name, const std::string& value) {
  return "<p n=\"" + name + "\" v=\"" + value + "\"/>\n";
}

// rerazud's own tree: bin/rerazud, the repository's config/ and work/, where it runs with the
// demo settings and a settings file of the test; its console goes to work/console.txt and its
// recorder's output below output_dir/.
class CoreTree {
 public:
  CoreTree() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "work");
    fs::create_symlink(RERAZUD, dir_.path() / "bin" / "rerazud");
    fs::create_directory_symlink(CONFIG_DIR, dir_.path() / "config");
  }

  // `properties` holds property lines over the demo settings.
  std::unique_ptr<tro_test::ChildProcess> start(const std::string& properties) const {
    const std::string settings = dir_.write("core.xml", "<settings><properties>\n" + properties + "</properties></settings>\n");
    return std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "-C", dir_.file("work"), "-u", "TRO_DISABLE_OUTPUT", "/bin/sh", "-c",
        "exec \"$0\" \"$@\" >console.txt 2>&1", dir_.file("bin/rerazud"), dir_.file("config/tro-run-demo.xml"),
        settings});
  }

  std::string console() const {
    const fs::path path = dir_.path() / "work" / "console.txt";
    return fs::exists(path) ? dir_.read(path.string()) : "";
  }
  bool hasWorkFile(const std::string& name) const { return fs::exists(dir_.path() / "work" / name); }
  fs::path workFile(const std::string& name) const { return dir_.path() / "work" / name; }

  // The recorder's files whose names end with `suffix`, sorted.
  std::vector<fs::path> outputFiles(const std::string& suffix) const {
    std::vector<fs::path> files;
    const fs::path output = dir_.path() / "output_dir";
    if (fs::exists(output))
      for (const auto& entry : fs::recursive_directory_iterator(output)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          files.push_back(entry.path());
      }
    std::sort(files.begin(), files.end());
    return files;
  }

  // The records of the recorder's files whose names end with `suffix`, file after file.
  std::vector<Json::Value> outputRecords(const std::string& suffix) const {
    const std::vector<fs::path> files = outputFiles(suffix);
    std::vector<Json::Value> records;
    for (const fs::path& file : files)
      for (Json::Value& record : lane_sim::readJsonLines(file.string())) records.push_back(std::move(record));
    return records;
  }

 private:
  tro_test::TempDir dir_;
};

// How often `text` holds `what`.
std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One request that reached the lane controller.
struct LcRequest {
  std::string op;
  std::string query;
};

// A lane of real processes: lc-sim, lanehub (the demo lane's settings; the post core's address
// has nobody behind it) and, started by the test, rerazud as pre/left. lanehub and lc-sim can be
// killed and started again on their ports.
class Lane {
 public:
  Lane() : lc_(LC_SIM) {
    if (!lc_.started()) throw std::runtime_error("lc-sim did not start");
    hubEncpPort_ = tro_test::freePort();
    corePort_ = tro_test::freePort();
    efcPort_ = tro_test::freePort();
    postPort_ = tro_test::freePort();
    fs::create_directories(dir_.path() / "hub");
    startHub();
  }

  // rerazud over the movie with its ENCP server on the lane's core port, reporting to lanehub.
  // `extra` holds more property lines.
  std::unique_ptr<tro_test::ChildProcess> startCore(const std::string& moviePath, const std::string& extra = "") const {
    return core_.start(extra + property("core.source.wheel-camera-name", moviePath) +
                       property("core.encp.port", std::to_string(corePort_)) +
                       property("core.encp.dispatcher-encp-port", std::to_string(hubEncpPort_)));
  }

  void killHub() { hub_.reset(); }
  void restartHub() { startHub(); }
  tro_test::LcSimProcess& laneController() { return lc_; }

  std::vector<LcRequest> requests() const {
    std::vector<LcRequest> out;
    for (const Json::Value& value : lc_.logLines()) out.push_back({value["op"].asString(), value["query"].asString()});
    return out;
  }
  // The pass events (VehicleEnter, VehicleExit, PassInfo) in arrival order.
  std::vector<LcRequest> passEvents() const {
    std::vector<LcRequest> out;
    for (const LcRequest& r : requests())
      if (r.op == "VehicleEnter" || r.op == "VehicleExit" || r.op == "PassInfo") out.push_back(r);
    return out;
  }
  // A pass the lane controller has the enter of and not yet its PassInfo.
  bool passOpen() const {
    const std::vector<LcRequest> events = passEvents();
    return !events.empty() && events.back().op != "PassInfo";
  }
  std::size_t count(const std::string& op) const {
    std::size_t n = 0;
    for (const LcRequest& r : requests()) n += r.op == op;
    return n;
  }
  // PassInfo requests that close a pass as aborted.
  std::size_t abortedPasses() const {
    std::size_t n = 0;
    for (const LcRequest& r : requests()) n += r.op == "PassInfo" && r.query.find("&aborted=1") != std::string::npos;
    return n;
  }

  std::string hubLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "hub"))
      if (entry.path().filename().string().rfind("dispatcher_", 0) == 0 && entry.path().extension() == ".log")
        text += dir_.read(entry.path().string());
    return text;
  }
  std::string coreConsole() const { return core_.console(); }
  std::vector<fs::path> vehicleLogs() const { return core_.outputFiles("_vehicles.xml"); }
  bool hasWorkFile(const std::string& name) const { return core_.hasWorkFile(name); }
  fs::path workFile(const std::string& name) const { return core_.workFile(name); }
  void signalHub(int number) const {
    if (hub_) hub_->signal(number);
  }

  // The pre core's status as lanehub tells the lane ("up", "down"); "" without an answer.
  std::string coreStatus() const {
    efc::client::Request request;
    request.query << "version=1&op=GetStatus";
    pugi::xml_document reply;
    int code = 0;
    std::string text;
    if (efc::client::perform_query({"127.0.0.1", efcPort_, "", ""}, request, reply, code, text) != 0) return "";
    return reply.document_element().select_node("cores/axis[@role='pre']/core").node().attribute("status").as_string();
  }

 private:
  void startHub() {
    const std::size_t started = countOf(hubLog(), "Initialization finished successfully");
    hub_ = std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "-C", dir_.file("hub"), "/bin/sh", "-c", "exec \"$0\" \"$@\" >>hub.out 2>&1", LANEHUB,
        std::string(CONFIG_DIR) + "/lanehub-demo.xml", "-dispatcher/efc-port", std::to_string(efcPort_),
        "-dispatcher/encp-server-port", std::to_string(hubEncpPort_), "-dispatcher/lane-controller/port",
        std::to_string(lc_.port()), "-dispatcher/pre/left/port", std::to_string(corePort_),
        "-dispatcher/post/left/port", std::to_string(postPort_), "-dispatcher/core-check-period", "1",
        "-dispatcher/logger/console-log-enabled", "false"});
    if (!waitFor([&] { return countOf(hubLog(), "Initialization finished successfully") > started; }, 30000))
      throw std::runtime_error("lanehub did not start:\n" + hubLog());
  }

  tro_test::TempDir dir_;
  CoreTree core_;
  tro_test::LcSimProcess lc_;
  int hubEncpPort_ = 0;
  int corePort_ = 0;
  int efcPort_ = 0;
  int postPort_ = 0;
  std::unique_ptr<tro_test::ChildProcess> hub_;
};

int exitStatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

TEST(RerazudLane, EveryGeneratedPassReachesTheLaneControllerOnce) {
  const Movie& m = movie();
  const std::vector<tro_test::TruthPass> truth = tro_test::truthPasses(*m.world);
  ASSERT_EQ(truth.size(), 3u);

  Lane lane;
  const auto core = lane.startCore(m.path);
  const std::optional<int> ended = core->waitExit(180000);
  ASSERT_TRUE(ended) << "rerazud still runs after three minutes";
  EXPECT_EQ(exitStatusOf(*ended), 0) << lane.coreConsole();
  EXPECT_TRUE(lane.hasWorkFile("rerazud.timing.txt"));

  const std::size_t expected = 3 * truth.size();
  EXPECT_TRUE(waitFor([&] { return lane.passEvents().size() >= expected; }, 30000));
  // Late extras would arrive within the time the expected ones took to come.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::vector<LcRequest> events = lane.passEvents();
  std::vector<std::string> ops;
  for (const LcRequest& e : events) ops.push_back(e.op);
  std::vector<std::string> cycle;
  for (std::size_t i = 0; i < truth.size(); ++i) cycle.insert(cycle.end(), {"VehicleEnter", "VehicleExit", "PassInfo"});
  EXPECT_EQ(ops, cycle) << lane.hubLog();
  for (const LcRequest& e : events) EXPECT_EQ(lane_sim::queryParameter(e.query, "where"), "pre") << e.query;
  // Besides the passes the lane controller hears only the dispatcher's own questions and lights.
  for (const LcRequest& r : lane.requests())
    EXPECT_TRUE(r.op == "VehicleEnter" || r.op == "VehicleExit" || r.op == "PassInfo" || r.op == "GetCapabilities" ||
                r.op == "GetStatus" || r.op == "SetLights")
        << r.op << ": " << r.query;

  // Class and axles against the truth (the class table's answer for the truth's axles and heights).
  tro::VehicleClassifier table;
  ASSERT_EQ(table.loadFromXmlString(tro_test::TempDir().read(std::string(CONFIG_DIR) +
                                                             "/classification_tables/demo-classes.xml")),
            0);
  int classesRight = 0, axlesRight = 0, results = 0;
  const lane_scene::Scenario& scenario = m.world->scenario();
  for (const LcRequest& e : events) {
    if (e.op != "PassInfo") continue;
    if (static_cast<std::size_t>(results) >= truth.size()) break;
    tro_test::PassOutcome outcome;
    outcome.pass = truth[static_cast<std::size_t>(results++)];
    const lane_scene::VehicleShape& shape = scenario.vehicles[static_cast<std::size_t>(outcome.pass.vehicles.front())].shape;
    for (int v : outcome.pass.vehicles) outcome.truthAxles += static_cast<int>(scenario.vehicles[static_cast<std::size_t>(v)].shape.axles.size());
    outcome.truthHeightM = shape.heightM;
    outcome.truthFirstAxleHeightM = tro_test::outlineTopAt(shape, shape.axles.front().fromFrontM);
    tro_test::classify(table, scenario, outcome);
    const std::string wheels = lane_sim::queryParameter(e.query, "wheels");
    const std::string vehicleClass = lane_sim::queryParameter(e.query, "class");
    // A phantom carries neither.
    const int axles = wheels.empty() ? -1 : std::stoi(wheels);
    outcome.resultClass = vehicleClass.empty() ? -1 : std::stoi(vehicleClass);
    classesRight += outcome.classRight();
    axlesRight += axles == outcome.truthAxles;
    std::printf("pass %d frames %d-%d %s: class %d/%d axles %d/%d (%s)\n", results, outcome.pass.frameIn,
                outcome.pass.frameOut, shape.kind.c_str(), outcome.resultClass, outcome.truthClass, axles,
                outcome.truthAxles, e.query.c_str());
  }
  std::printf("classes right %d of %d, axles right %d of %d\n", classesRight, results, axlesRight, results);
  // The movie is read offline, frame by frame, so the result does not depend on the machine's load:
  // every pass has its axles (the class depends on measured heights not yet tuned for this scene).
  EXPECT_EQ(axlesRight, results);
}

// rerazud killed outright in the middle of the looped movie: lanehub shows it down, and up again
// once it is started anew, whose passes flow again; then SIGTERM mid-movie ends it with status 0
// and its timing file.
TEST(RerazudLane, KilledCoreComesBackAndSigtermEndsItNormally) {
  const Movie& m = movie();
  Lane lane;
  const std::string looped = "<p n=\"core.source.loop\" v=\"true\"/>\n";
  auto core = lane.startCore(m.path, looped);
  ASSERT_TRUE(waitFor([&] { return lane.coreStatus() == "up"; }, 60000)) << lane.hubLog();
  const auto passInfos = [&] {
    std::size_t n = 0;
    for (const LcRequest& e : lane.passEvents()) n += e.op == "PassInfo";
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return passInfos() >= 1; }, 120000)) << lane.coreConsole();

  core->kill();
  EXPECT_TRUE(waitFor([&] { return lane.coreStatus() == "down"; }, 60000)) << lane.hubLog();

  core = lane.startCore(m.path, looped);
  EXPECT_TRUE(waitFor([&] { return lane.coreStatus() == "up"; }, 60000)) << lane.hubLog();
  const std::size_t before = passInfos();
  EXPECT_TRUE(waitFor([&] { return passInfos() > before; }, 120000)) << lane.coreConsole();

  core->signal(SIGTERM);
  const std::optional<int> ended = core->waitExit(60000);
  ASSERT_TRUE(ended) << "rerazud still runs a minute after SIGTERM";
  EXPECT_EQ(exitStatusOf(*ended), 0) << lane.coreConsole();
  EXPECT_NE(lane.coreConsole().find("Expected program interrupt: ret=-23"), std::string::npos) << lane.coreConsole();
  EXPECT_TRUE(lane.hasWorkFile("rerazud.timing.txt"));
}

// rerazud killed outright while its passes flow: every pass the lane controller got from it is in
// the vehicle logs it left on disk, and each log reads whole with both readers (the program's own
// and the lane report's). A result goes out only once the log has it, so this holds whenever the
// kill comes.
TEST(RerazudLane, KilledCoreLeftEveryReportedPassInItsVehicleLog) {
  const Movie& m = movie();
  Lane lane;
  auto core = lane.startCore(m.path, property("core.source.loop", "true"));
  ASSERT_TRUE(waitFor([&] { return lane.count("PassInfo") >= 2; }, 120000)) << lane.coreConsole();
  core->kill();
  // Down once lanehub's check misses it: whatever it had sent has reached the lane by then.
  ASSERT_TRUE(waitFor([&] { return lane.coreStatus() == "down"; }, 60000)) << lane.hubLog();
  const std::size_t reported = lane.count("PassInfo");
  const std::vector<fs::path> files = lane.vehicleLogs();
  ASSERT_FALSE(files.empty());
  std::size_t listed = 0;
  for (const fs::path& file : files) {
    VehicleLog log;
    ASSERT_TRUE(log.load(file.c_str())) << file;
    listed += log.vehicles.size();
  }
  std::printf("reported %zu, listed %zu in %zu files\n", reported, listed, files.size());
  EXPECT_GE(listed, reported) << lane.coreConsole();
  EXPECT_EQ(lane_demo::loggedPasses(files).size(), listed);
  EXPECT_EQ(countOf(lane.coreConsole(), "reported before the vehicle log had it"), 0u) << lane.coreConsole();
}

// The two cores of one axis see each other's pass sensors through the axis bridge and record both
// sides in their "_sensors.ldj". The left one watches an empty road, so its own shield is never
// covered, while every vehicle of the right one's movie covers the right's: a covered right
// shield in the left's record can only have come from the right core, and a present, uncovered
// left side beside a covered right one in the right's record only from the left core. The
// exchange recovers when one side is killed and started again.
TEST(RerazudLane, TheTwoCoresOfAnAxisRecordEachOthersSensors) {
  const std::string location = "BRIDGE" + std::to_string(::getpid());
  const std::string object = "/" + tro::utils::getAppId(location, 1, std::string("forward"), "pre");
  struct Unlink {
    std::string name;
    ~Unlink() { ::shm_unlink(name.c_str()); }
  } unlink{object};
  const auto settings = [&](const std::string& side, const Movie& movie) {
    // ENCP off: the exchange needs no dispatcher. The stamps' tolerance is wide, so that a frame
    // slowed down by a loaded machine still finds the other side present.
    return property("lane.location-id", location) + property("core.instance.side", side) +
           property("core.encp.enabled", "false") + property("core.axis-core-bridge-enabled", "true") +
           property("core.axis-core-bridge.time-sync-thres-us", "30000000") +
           // The recorder writes the sensors log beside its video.
           property("core.wheel-camera-recorder-enabled", "true") + property("core.use-buffered-recorder", "false") +
           property("core.output.enable-image-logging", "false") + property("core.source.loop", "true") +
           property("core.source.wheel-camera-name", movie.path);
  };
  CoreTree leftTree, rightTree;
  auto left = leftTree.start(settings("left", emptyRoad()));
  auto right = rightTree.start(settings("right", movie()));

  const auto covered = [](const Json::Value& side) { return side.isObject() && side["shield"].asBool(); };
  const auto present = [](const Json::Value& side) { return side.isObject(); };
  const auto leftSawRight = [&] {
    for (const Json::Value& r : leftTree.outputRecords("_sensors.ldj"))
      if (covered(r["sensors"]["right"]) && present(r["sensors"]["left"])) return true;
    return false;
  };
  const auto rightSawLeft = [&] {
    for (const Json::Value& r : rightTree.outputRecords("_sensors.ldj"))
      if (covered(r["sensors"]["right"]) && present(r["sensors"]["left"]) && !covered(r["sensors"]["left"])) return true;
    return false;
  };
  EXPECT_TRUE(waitFor([&] { return leftSawRight() && rightSawLeft(); }, 180000))
      << "left saw right: " << leftSawRight() << ", right saw left: " << rightSawLeft() << "\n"
      << leftTree.console() << rightTree.console();

  // The right core killed outright and started again: its half of the record stops changing, and
  // the left records its covered shield again once the new right core publishes.
  const auto rightCoveredInLeft = [&] {
    std::size_t n = 0;
    for (const Json::Value& r : leftTree.outputRecords("_sensors.ldj")) n += covered(r["sensors"]["right"]);
    return n;
  };
  right->kill();
  const std::size_t seen = rightCoveredInLeft();
  right = rightTree.start(settings("right", movie()));
  EXPECT_TRUE(waitFor([&] { return rightCoveredInLeft() > seen; }, 180000)) << rightTree.console();

  for (auto* core : {left.get(), right.get()}) core->signal(SIGTERM);
  for (auto* core : {left.get(), right.get()}) {
    const std::optional<int> ended = core->waitExit(60000);
    ASSERT_TRUE(ended) << "rerazud still runs a minute after SIGTERM";
    EXPECT_EQ(exitStatusOf(*ended), 0) << leftTree.console() << rightTree.console();
  }
  // Each side's own half is its own camera's: the left's shield was never covered, in either record.
  for (const CoreTree* tree : {&leftTree, &rightTree})
    for (const Json::Value& r : tree->outputRecords("_sensors.ldj"))
      EXPECT_FALSE(covered(r["sensors"]["left"])) << r.toStyledString();
}

// The sets rerazud makes of a pass's events and what the lane controller gets of each.
struct PassEventSet {
  const char* variable;
  const char* op;
};
constexpr PassEventSet kPassEventSets[] = {
    {"preEnterEvent", "VehicleEnter"}, {"preExitEvent", "VehicleExit"}, {"newVehiclePre", "PassInfo"}};

// lanehub, then lc-sim, killed and started again under a running rerazud: rerazud goes on and
// keeps what lanehub did not take (it logs the failed tries), lanehub keeps what the lane controller
// did not take (the core learns of no failure), and every pass event rerazud made reaches the lane
// controller; only an event in flight at a kill may arrive twice.
TEST(RerazudLane, HubAndLaneControllerOutagesLoseNothing) {
  const Movie& m = movie();
  Lane lane;
  auto core = lane.startCore(m.path, property("core.source.loop", "true"));
  ASSERT_TRUE(waitFor([&] { return lane.count("PassInfo") >= 1; }, 120000)) << lane.coreConsole();
  const auto failures = [&] { return countOf(lane.coreConsole(), "Failed to transmit variable"); };
  const auto passInfoAfter = [&](std::size_t before) {
    return waitFor([&] { return lane.count("PassInfo") > before; }, 120000);
  };

  lane.killHub();
  EXPECT_TRUE(waitFor([&] { return failures() >= 1; }, 120000)) << lane.coreConsole();
  EXPECT_FALSE(core->waitExit(0)) << lane.coreConsole();
  std::size_t before = lane.count("PassInfo");
  lane.restartHub();
  EXPECT_TRUE(passInfoAfter(before)) << lane.coreConsole() << lane.hubLog();

  const std::size_t failedBefore = failures();
  const std::size_t lcFailuresBefore = countOf(lane.hubLog(), "Failed to query LC");
  lane.laneController().kill();
  EXPECT_TRUE(waitFor([&] { return countOf(lane.hubLog(), "Failed to query LC") > lcFailuresBefore; }, 120000))
      << lane.hubLog();
  EXPECT_FALSE(core->waitExit(0)) << lane.coreConsole();
  before = lane.count("PassInfo");
  ASSERT_TRUE(lane.laneController().restart());
  EXPECT_TRUE(passInfoAfter(before)) << lane.coreConsole() << lane.hubLog();
  EXPECT_EQ(failures(), failedBefore) << "the core saw the lane controller's outage";

  // Ended normally, so that every event it made is in the console and delivered.
  core->signal(SIGTERM);
  const std::optional<int> ended = core->waitExit(60000);
  ASSERT_TRUE(ended) << "rerazud still runs a minute after SIGTERM";
  EXPECT_EQ(exitStatusOf(*ended), 0) << lane.coreConsole();
  const std::string console = lane.coreConsole();
  const std::size_t made[] = {countOf(console, "VehicleEnter: uuid="), countOf(console, "VehicleExit: enterDir="),
                              countOf(console, "Vehicle(C=")};
  const auto delivered = [&](std::size_t i) {
    return lane.count(kPassEventSets[i].op) - (i == 2 ? lane.abortedPasses() : 0);
  };
  waitFor([&] { return delivered(0) >= made[0] && delivered(1) >= made[1] && delivered(2) >= made[2]; }, 30000);
  for (std::size_t i = 0; i < 3; ++i) {
    std::printf("%s: made %zu, delivered %zu\n", kPassEventSets[i].variable, made[i], delivered(i));
    EXPECT_GE(delivered(i), made[i]) << kPassEventSets[i].op << " lost";
    EXPECT_LE(delivered(i), made[i] + 2) << kPassEventSets[i].op;
  }
}

// SIGTERM while lanehub is stopped with a pass's set waiting on it: once lanehub goes on, rerazud
// delivers what it had queued, ends with status 0 and writes its timing file. Every pass event it
// made reaches the lane controller.
TEST(RerazudLane, SigtermDeliversTheQueuedSets) {
  const Movie& m = movie();
  Lane lane;
  auto core = lane.startCore(m.path, property("core.source.loop", "true"));
  ASSERT_TRUE(waitFor([&] { return lane.count("PassInfo") >= 1; }, 120000)) << lane.coreConsole();

  const std::string enter = "VehicleEnter: uuid=";
  const std::size_t enters = countOf(lane.coreConsole(), enter);
  lane.signalHub(SIGSTOP);
  const bool entered = waitFor([&] { return countOf(lane.coreConsole(), enter) > enters; }, 120000);
  core->signal(SIGTERM);
  lane.signalHub(SIGCONT);
  ASSERT_TRUE(entered) << lane.coreConsole();
  const std::optional<int> ended = core->waitExit(60000);
  ASSERT_TRUE(ended) << "rerazud still runs a minute after SIGTERM";
  EXPECT_EQ(exitStatusOf(*ended), 0) << lane.coreConsole();
  EXPECT_NE(lane.coreConsole().find("Expected program interrupt: ret=-23"), std::string::npos) << lane.coreConsole();
  EXPECT_TRUE(lane.hasWorkFile("rerazud.timing.txt"));

  const std::string console = lane.coreConsole();
  EXPECT_EQ(countOf(console, "Failed to transmit variable"), 0u) << console;
  const std::size_t made[] = {countOf(console, enter), countOf(console, "VehicleExit: enterDir="),
                              countOf(console, "Vehicle(C=")};
  // A pass the stop cut (entered, no result) reaches the lane controller closed as aborted.
  const std::size_t cut = made[0] - std::min(made[0], made[2]);
  const auto delivered = [&](std::size_t i) {
    return lane.count(kPassEventSets[i].op) - (i == 2 ? lane.abortedPasses() : 0);
  };
  const auto deliveredAll = [&] {
    for (std::size_t i = 0; i < 3; ++i)
      if (delivered(i) != made[i]) return false;
    return lane.abortedPasses() == cut;
  };
  waitFor(deliveredAll, 30000);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(delivered(i), made[i]) << kPassEventSets[i].op;
  EXPECT_EQ(lane.abortedPasses(), cut);
}

// What a killed rerazud had written down for lanehub: the pass it had open (entered, not ended)
// and the sets it had queued, in order. Read with the program's own reader from a copy, so that
// the run started next finds its file untouched.
struct QueuedAtKill {
  std::string openPass;
  std::vector<std::string> variables;
};

QueuedAtKill queuedAtKill(const Lane& lane) {
  QueuedAtKill queued;
  const fs::path file = lane.workFile("pending-events-pre-left.queue");
  if (!fs::exists(file)) return queued;
  const tro_test::TempDir copyDir;
  const fs::path copy = copyDir.path() / file.filename();
  // Read while a running rerazud writes its queue: fs::copy_file threw "Input/output error" there
  // (it does when it copies fewer bytes than the size it read first). A byte copy takes what the
  // file holds, and the reader cuts a file it cannot read whole, as after a crash.
  {
    std::ifstream in(file, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  tro::PendingEvents events(copy.string(), std::numeric_limits<std::size_t>::max());
  events.load();
  queued.openPass = events.openPass();
  while (const std::optional<tro::PendingEvents::Event> event = events.front()) {
    queued.variables.push_back(event->variable);
    events.pop(event->sequence);
  }
  return queued;
}

// The lane controller's request for a set of a pass event, "" for another variable. A run that
// found a pass cut queues its close like a result.
std::string opOf(const std::string& variable) {
  for (const PassEventSet& set : kPassEventSets)
    if (variable == set.variable) return set.op;
  return variable == "preAbortEvent" ? "PassInfo" : "";
}

// Where the sets a killed run had queued begin among the lane controller's pass events, `cut` being
// how many it had at the kill. The set in flight at the kill stays queued, as lanehub did not
// answer it; lanehub may have forwarded it after the count, and then it comes again as the new
// run's first.
std::size_t firstQueued(const std::vector<LcRequest>& events, std::size_t cut) {
  const bool again =
      cut + 1 < events.size() && events[cut].op == events[cut + 1].op && events[cut].query == events[cut + 1].query;
  return again ? cut + 1 : cut;
}

// The lane controller's ops for the sets a killed run had queued.
std::vector<std::string> opsOf(const QueuedAtKill& queued) {
  std::vector<std::string> ops;
  for (const std::string& variable : queued.variables) ops.push_back(opOf(variable));
  return ops;
}

// The killed run had the pass open: the new run closes it as aborted before any pass of its own,
// and the next pass arrives whole (enter, exit, a classified PassInfo) rather than continuing the
// cut one. Before the close come the sets the killed run had queued (the rest of its last passes),
// in order. `cut` is the pass events the lane controller had at the kill.
void expectCutPassClosedAborted(const Lane& lane, std::size_t cut, const QueuedAtKill& queued) {
  const std::vector<std::string> queuedOps = opsOf(queued);
  const auto nextPassArrived = [&] {
    const std::vector<LcRequest> events = lane.passEvents();
    bool closed = false;
    for (std::size_t i = cut; i < events.size(); ++i) {
      if (events[i].query.find("&aborted=1") != std::string::npos) closed = true;
      if (closed && events[i].op == "PassInfo" && events[i].query.find("phantom=1") == std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(waitFor(nextPassArrived, 120000)) << lane.coreConsole() << lane.hubLog();
  const std::vector<LcRequest> events = lane.passEvents();
  std::size_t closed = cut;
  while (closed < events.size() && events[closed].query.find("&phantom=1&aborted=1") == std::string::npos) ++closed;
  ASSERT_LT(closed, events.size()) << "the cut pass was not closed";
  const std::size_t first = firstQueued(events, cut);
  std::string arrived;
  for (std::size_t i = cut; i <= closed; ++i) arrived += " " + events[i].op;
  EXPECT_EQ(closed, first + queuedOps.size()) << "before the close:" << arrived;
  for (std::size_t i = 0; i < queuedOps.size() && first + i < closed; ++i)
    EXPECT_EQ(events[first + i].op, queuedOps[i]) << "queued set " << i << ": " << events[first + i].query;
  ASSERT_GE(events.size(), closed + 4);
  EXPECT_EQ(events[closed].op, "PassInfo");
  EXPECT_EQ(events[closed + 1].op, "VehicleEnter");
  EXPECT_EQ(events[closed + 2].op, "VehicleExit");
  EXPECT_EQ(events[closed + 3].op, "PassInfo");
  EXPECT_NE(events[closed + 3].query.find("&class="), std::string::npos) << events[closed + 3].query;
  EXPECT_NE(lane.coreConsole().find("was cut by the end of an earlier run: reported as aborted"), std::string::npos);
}

// The killed run had ended the pass in its queue (its exit and result not yet taken by lanehub):
// the new run delivers the queued sets once and in order (the one in flight at the kill may come
// twice), nothing is closed as aborted, and the next pass arrives whole.
void expectQueuedSetsDelivered(const Lane& lane, std::size_t cut, const QueuedAtKill& queued) {
  const std::vector<std::string> queuedOps = opsOf(queued);
  // The lane still waits for the pass's end, so the killed run must have queued it.
  ASSERT_FALSE(queuedOps.empty()) << "the pass is open at the lane and nothing of it was queued";
  for (const std::string& variable : queued.variables)
    ASSERT_FALSE(opOf(variable).empty()) << variable << " queued";
  // The queued sets and a whole pass after them.
  const auto nextPassArrived = [&] {
    const std::vector<LcRequest> events = lane.passEvents();
    return events.size() >= firstQueued(events, cut) + queuedOps.size() + 3;
  };
  ASSERT_TRUE(waitFor(nextPassArrived, 120000)) << lane.coreConsole() << lane.hubLog();
  const std::vector<LcRequest> events = lane.passEvents();
  const std::size_t first = firstQueued(events, cut);
  std::string arrived;
  for (std::size_t i = cut; i < events.size(); ++i) arrived += " " + events[i].op;
  SCOPED_TRACE("after the kill:" + arrived);
  ASSERT_GE(events.size(), first + queuedOps.size() + 3);
  for (std::size_t i = 0; i < queuedOps.size(); ++i)
    EXPECT_EQ(events[first + i].op, queuedOps[i]) << "queued set " << i << ": " << events[first + i].query;
  const std::size_t next = first + queuedOps.size();
  EXPECT_EQ(events[next].op, "VehicleEnter");
  EXPECT_EQ(events[next + 1].op, "VehicleExit");
  EXPECT_EQ(events[next + 2].op, "PassInfo");
  EXPECT_NE(events[next + 2].query.find("&class="), std::string::npos) << events[next + 2].query;
  for (std::size_t i = cut; i < events.size(); ++i)
    EXPECT_EQ(events[i].query.find("&aborted=1"), std::string::npos) << "a pass closed as aborted: " << events[i].query;
  const std::string console = lane.coreConsole();
  EXPECT_NE(console.find(std::to_string(queuedOps.size()) + " pass events of an earlier run wait for the dispatcher"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("was cut by the end of an earlier run"), std::string::npos) << console;
}

// rerazud killed (SIGKILL) in a pass the lane controller has the enter of, and started again. What
// is due depends on what the killed run had written down, which the new run reads back:
// - the pass still open there: it is closed as aborted before any pass of the new run, and the
//   next pass arrives whole (enter, exit, a classified PassInfo) rather than continuing the cut
//   one. Before the close may come what the killed run had queued (the rest of its last passes,
//   or the event it was sending when killed, again);
// - the pass ended there (its exit and result queued, not yet taken by lanehub): the new run
//   delivers the queued sets once and in order (the one in flight at the kill may come twice),
//   nothing is closed as aborted, and the next pass arrives whole.
// The kill is tried again when the pass ended at the lane before it landed.
TEST(RerazudLane, AKillInAPassClosesItAbortedAndTheNextPassIsClean) {
  const Movie& m = movie();
  Lane lane;
  const std::string looped = property("core.source.loop", "true");
  auto core = lane.startCore(m.path, looped);
  bool cutInAPass = false;
  std::size_t cut = 0;
  QueuedAtKill queued;
  for (int attempt = 0; attempt < 3 && !cutInAPass; ++attempt) {
    const std::size_t passes = lane.count("PassInfo");
    ASSERT_TRUE(waitFor([&] { return lane.count("PassInfo") > passes && lane.passOpen(); }, 120000)) << lane.coreConsole();
    core->kill();
    ASSERT_TRUE(core->waitExit(30000));
    cut = lane.passEvents().size();
    cutInAPass = lane.passOpen();
    queued = queuedAtKill(lane);
    core = lane.startCore(m.path, looped);
  }
  ASSERT_TRUE(cutInAPass) << "every kill came between two passes";
  std::printf("killed with pass %s open and %zu sets queued\n",
              queued.openPass.empty() ? "none" : queued.openPass.c_str(), queued.variables.size());

  if (!queued.openPass.empty())
    expectCutPassClosedAborted(lane, cut, queued);
  else
    expectQueuedSetsDelivered(lane, cut, queued);

  core->signal(SIGTERM);
  ASSERT_TRUE(core->waitExit(60000)) << "rerazud still runs a minute after SIGTERM";
}

// lanehub stopped while a pass is open at the lane controller, rerazud killed once it has ended the
// pass in its queue (exit and result written down, none taken), lanehub let go on and rerazud
// started again: the new run delivers what the killed one queued instead of closing the pass as
// aborted, and the next pass arrives whole.
TEST(RerazudLane, AKillAfterThePassEndedInTheQueueDeliversTheQueuedSets) {
  const Movie& m = movie();
  Lane lane;
  const std::string looped = property("core.source.loop", "true");
  auto core = lane.startCore(m.path, looped);
  ASSERT_TRUE(waitFor([&] { return lane.count("PassInfo") >= 1 && lane.passOpen(); }, 120000)) << lane.coreConsole();
  lane.signalHub(SIGSTOP);
  const bool ended = waitFor(
      [&] {
        const QueuedAtKill queued = queuedAtKill(lane);
        return queued.openPass.empty() && !queued.variables.empty() && queued.variables.back() == "newVehiclePre";
      },
      120000);
  core->kill();
  const bool killed = core->waitExit(30000).has_value();
  lane.signalHub(SIGCONT);
  ASSERT_TRUE(ended) << "the pass did not end in rerazud's queue\n" << lane.coreConsole();
  ASSERT_TRUE(killed);
  const std::size_t cut = lane.passEvents().size();
  const QueuedAtKill queued = queuedAtKill(lane);
  ASSERT_TRUE(queued.openPass.empty()) << queued.openPass;
  core = lane.startCore(m.path, looped);
  expectQueuedSetsDelivered(lane, cut, queued);

  core->signal(SIGTERM);
  ASSERT_TRUE(core->waitExit(60000)) << "rerazud still runs a minute after SIGTERM";
}

// The demo lane's core password (config/tro-run-demo.xml), which lanehub logs in to the core with.
constexpr const char* kDemoCorePassword = "demo-lane-k7q2";

// What rerazud reads back where the contract's row reads core-sim's own identity or standby.
const char* readBackOf(const lanehub_test::CoreContractRow& row) {
  const std::string variable = row.variable;
  // It starts recognising; core-sim starts in standby.
  if (variable == "recognitionEnabled" && row.value == nullptr) return "true";
  // They follow its run loop (the switches above turn it off and on again) and the movie's traffic.
  if (variable == "coreReady" || variable == "passInProgress") return "true|false";
  // A movie has no camera.
  if (variable == "cameraSerialNumber") return "";
  if (variable == "version") return R"([0-9]+\.[0-9]+\.[0-9]+.*)";
  return row.readBack;
}

// The dispatcher's core contract, row by row, against rerazud itself (ENCP on, nobody at the
// dispatcher's address): every set is answered as the contract says and reads back the same,
// except where a row reads core-sim's own identity or state; the last row ends rerazud with 0.
TEST(RerazudLane, AnswersTheDispatchersContract) {
  const Movie& m = movie();
  CoreTree tree;
  const int port = tro_test::freePort();
  auto core = tree.start(property("core.source.loop", "true") + property("core.source.wheel-camera-name", m.path) +
                         property("core.encp.port", std::to_string(port)) +
                         property("core.encp.dispatcher-encp-port", std::to_string(tro_test::freePort())));
  ASSERT_TRUE(waitFor([&] { return tro_test::encpGet(port, "coreReady").value == "true"; }, 120000)) << tree.console();
  for (const auto& row : lanehub_test::kCoreContract) {
    const std::string label = std::string(row.variable) + "=" + (row.value ? row.value : "(read)");
    if (row.value != nullptr) {
      const tro_test::EncpReply written =
          tro_test::encpSetInSession(port, row.variable, row.value, "ruvo", kDemoCorePassword);
      EXPECT_EQ(written.resCode, row.resCode) << label;
    }
    if (row.readBack == nullptr) continue;
    const tro_test::EncpReply read = tro_test::encpGet(port, row.variable);
    EXPECT_EQ(read.result, 0) << label;
    EXPECT_TRUE(std::regex_match(read.value, std::regex(readBackOf(row)))) << label << " read " << read.value;
  }
  const std::optional<int> ended = core->waitExit(60000);
  ASSERT_TRUE(ended) << "rerazud still runs a minute after terminate";
  EXPECT_EQ(exitStatusOf(*ended), 0) << tree.console();
}

// The switches and the termination are taken only in a session of the core account: anonymous
// sets of "terminate" and "enabled" are refused and the core runs on; the same sets in a session
// are carried out, and the core's log names the session.
TEST(RerazudLane, StateSetsNeedTheCoreAccountAndAreLoggedWithTheSession) {
  const Movie& m = movie();
  CoreTree tree;
  const int port = tro_test::freePort();
  auto core = tree.start(property("core.source.loop", "true") + property("core.source.wheel-camera-name", m.path) +
                         property("core.encp.port", std::to_string(port)) +
                         property("core.encp.dispatcher-encp-port", std::to_string(tro_test::freePort())));
  ASSERT_TRUE(waitFor([&] { return tro_test::encpGet(port, "coreReady").value == "true"; }, 120000)) << tree.console();
  for (const char* variable : {"terminate", "enabled"}) {
    const tro_test::EncpReply refused = tro_test::encpSet(port, variable, variable == std::string("enabled") ? "false" : "true");
    EXPECT_EQ(refused.resCode, -5) << variable;
  }
  EXPECT_NE(tro_test::encpSetInSession(port, "enabled", "false", "ruvo", "wexo").result, 0)
      << "the published default password opened a session";
  EXPECT_EQ(tro_test::encpGet(port, "terminate").value, "false");
  EXPECT_EQ(tro_test::encpGet(port, "enabled").value, "true");
  EXPECT_EQ(tro_test::encpGet(port, "coreReady").result, 0);

  encp::ClientSession* session = nullptr;
  int resCode = 1;
  ASSERT_EQ(encp::encpOpenSession(&session, "127.0.0.1", static_cast<std::uint16_t>(port), "ruvo", kDemoCorePassword,
                                  &resCode),
            0);
  const std::string by = " by session " + encp::sessionTag(encp::encpSessionId(session)) + " of 'ruvo' from 127.0.0.1";
  EXPECT_EQ(encp::encpClientSet(session, "enabled", "false", &resCode), 0);
  EXPECT_EQ(tro_test::encpGet(port, "enabled").value, "false");
  EXPECT_EQ(encp::encpClientSet(session, "terminate", "true", &resCode), 0);
  encp::encpCloseSession(&session, nullptr);
  const std::optional<int> ended = core->waitExit(60000);
  ASSERT_TRUE(ended) << "rerazud still runs a minute after terminate";
  EXPECT_EQ(exitStatusOf(*ended), 0) << tree.console();
  const std::string console = tree.console();
  EXPECT_NE(console.find("'enabled' is set to 'false'" + by), std::string::npos) << console;
  EXPECT_NE(console.find("Termination requested" + by), std::string::npos) << console;
}

}  // namespace
