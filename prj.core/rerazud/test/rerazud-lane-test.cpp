// rerazud as the lane's pre/left core, end to end with real peers on loopback: lc-sim as the lane
// controller, lanehub as the dispatcher (the demo lane's settings, every port free) and rerazud
// with its adapter on over a short generated movie with the demo's settings. Every generated pass
// must reach the lane controller as one VehicleEnter, VehicleExit and PassInfo, in that order, and
// nothing else. Class and axles are printed per pass against the generator's truth with the share
// that agrees; every pass must have its axle count.
#include "classifier/vehicle-classifier.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"
#include "lane-sim/json-lines.h"
#include "test-support/lane-passes.h"
#include "test-support/lc-sim-process.h"
#include "test-support/process.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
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

const Movie& movie() {
  static Movie m;
  static const bool made = [] {
    const std::string scene = m.dir.write("scene.json", kScene);
    const tro_test::ProgramRun run = tro_test::runProgram({LANE_MOVIE, "--scenario", scene, "--mpeg4", m.path}, true);
    if (run.exitStatus != 0) throw std::runtime_error("lane-movie failed: " + run.out);
    m.world = std::make_unique<lane_scene::LaneWorld>(lane_scene::loadScenarioFile(scene));
    return true;
  }();
  (void)made;
  return m;
}

// One request that reached the lane controller.
struct LcRequest {
  std::string op;
  std::string query;
};

// A lane of real processes: lc-sim, lanehub (the demo lane's settings; the post core's address
// has nobody behind it) and, started by the test, rerazud as pre/left.
class Lane {
 public:
  Lane() : lc_(LC_SIM) {
    if (!lc_.started()) throw std::runtime_error("lc-sim did not start");
    hubEncpPort_ = tro_test::freePort();
    corePort_ = tro_test::freePort();
    fs::create_directories(dir_.path() / "hub");
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "work");
    fs::create_symlink(RERAZUD, dir_.path() / "bin" / "rerazud");
    fs::create_directory_symlink(CONFIG_DIR, dir_.path() / "config");
    startHub();
  }

  // rerazud in work/ over the movie; its console goes to work/console.txt.
  // `extra` holds more property lines.
  std::unique_ptr<tro_test::ChildProcess> startCore(const std::string& moviePath, const std::string& extra = "") const {
    const std::string settings = dir_.write("core.xml", "<settings><properties>\n" + extra +
                                                         "<p n=\"core.source.wheel-camera-name\" v=\"" + moviePath + "\"/>\n"
                                                         "<p n=\"core.encp.port\" v=\"" + std::to_string(corePort_) + "\"/>\n"
                                                         "<p n=\"core.encp.dispatcher-encp-port\" v=\"" +
                                                             std::to_string(hubEncpPort_) + "\"/>\n"
                                                         "</properties></settings>\n");
    return std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "-C", dir_.file("work"), "-u", "TRO_DISABLE_OUTPUT", "/bin/sh", "-c",
        "exec \"$0\" \"$@\" >console.txt 2>&1", dir_.file("bin/rerazud"), dir_.file("config/tro-run-demo.xml"),
        settings});
  }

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

  std::string hubLog() const {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "hub"))
      if (entry.path().filename().string().rfind("dispatcher_", 0) == 0 && entry.path().extension() == ".log")
        text += dir_.read(entry.path().string());
    return text;
  }
  std::string coreConsole() const {
    const fs::path path = dir_.path() / "work" / "console.txt";
    return fs::exists(path) ? dir_.read(path.string()) : "";
  }
  bool hasWorkFile(const std::string& name) const { return fs::exists(dir_.path() / "work" / name); }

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
    efcPort_ = tro_test::freePort();
    const int postPort = tro_test::freePort();
    hub_ = std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        "/usr/bin/env", "-C", dir_.file("hub"), "/bin/sh", "-c", "exec \"$0\" \"$@\" >hub.out 2>&1", LANEHUB,
        std::string(CONFIG_DIR) + "/lanehub-demo.xml", "-dispatcher/efc-port", std::to_string(efcPort_),
        "-dispatcher/encp-server-port", std::to_string(hubEncpPort_), "-dispatcher/lane-controller/port",
        std::to_string(lc_.port()), "-dispatcher/pre/left/port", std::to_string(corePort_),
        "-dispatcher/post/left/port", std::to_string(postPort), "-dispatcher/core-check-period", "1",
        "-dispatcher/logger/console-log-enabled", "false"});
    if (!waitFor([&] { return hubLog().find("Initialization finished successfully") != std::string::npos; }, 30000))
      throw std::runtime_error("lanehub did not start:\n" + hubLog());
  }

  tro_test::TempDir dir_;
  tro_test::LcSimProcess lc_;
  int hubEncpPort_ = 0;
  int corePort_ = 0;
  int efcPort_ = 0;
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

}  // namespace
