// lane-demo: runs the demo lane and reports on it (see kProgram for the command line).
//
// The whole lane (default): a generated scene filmed for the pre and post axes (lane-movie, the
// scenario of --scenario, default demo), two real rerazud (pre/left and post/left) over its
// movies, lanehub with config/lanehub-demo.xml and lc-sim as the lane controller, every port a
// free loopback port (whole-lane.h). The report compares what reached the lane controller with the
// scene's truth, per axis and per vehicle kind and light preset, heights included, and judges the
// floors (lane-report/floor-checks.h); with --seeds, summed over the seeds as well.
//
// --simulated-cores: the former demo, two core-sims sending N passes (default 1000, R a second per
// core, default 200) through lanehub: passes sent, acknowledged and forwarded per core,
// lane-controller requests per operation, lost passes and passes still queued in a core when the
// wait ran out, passes per second, the latency lanehub adds (p50, p99), each core's state and mode
// and lanehub's exit status; the same in report.json.
//
// Exit status 0 only when no pass was lost and every process ended with 0 (and, with --floors, every
// floor was met: over the sum of the seeds with --seeds); 1 on a failed run, a floor missed under
// --floors, a scenario lane-movie refuses, or an input file that does not read (named before any
// process starts); 2 on a bad command line (one line naming it) and without arguments (the help on
// standard error: a run is started by asking for it). --capacity: see capacity.h.
#include "lane-sim/lane-demo/capacity.h"
#include "lane-sim/lane-demo/core-reports.h"
#include "efc/client.h"
#include "lane-report/core-traffic.h"
#include "lane-report/floor-checks.h"
#include "lane-report/tally-tables.h"
#include "lane-sim/lane-demo/lane-processes.h"
#include "lane-sim/lane-demo/whole-lane.h"
#include "mxlog/mxlog.h"
#include "lane-sim/json-lines.h"
#include "trostart/command-line.h"
#include "variable-protocol/client.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

using lane_demo::ask;
using lane_demo::Child;
using lane_demo::freePort;
using lane_demo::lanePassword;
using lane_demo::Reply;
using lane_demo::waitFor;
using lane_sim::readJsonLines;

using lane_demo::percentile;

struct Core {
  std::string axis;
  std::string reports;
  int port = 0;
  long sent = 0;
  std::unique_ptr<Child> process;
  std::unique_ptr<lane_demo::CoreReportStream> stream;
};

// The lane controller's answers to the requests that end the demo, and how lanehub ended.
struct Answers {
  std::unique_ptr<Reply> sensor;
  std::unique_ptr<Reply> status;
  std::unique_ptr<Reply> schedule;
  std::unique_ptr<Reply> shutdown;
  std::optional<int> hubStatus;  // nothing while it still runs
};

// Prints the report from the processes' logs and the answers, writes it to report.json; the demo's
// exit status. A pass still in a core's queue when the wait ran out is queued, not lost.
int printReport(long passes, double rate, const fs::path& dir, const std::vector<Core>& cores,
                const std::string& lcLog, double trafficS, const Answers& answers) {
  // What the lane controller saw.
  const std::vector<Json::Value> lcRequests = readJsonLines(lcLog);
  std::map<std::string, long> perOp;
  std::map<std::string, std::vector<const Json::Value*>> passInfos;  // by axis, in arrival order
  for (const Json::Value& r : lcRequests) {
    const std::string op = r["op"].asString();
    ++perOp[op];
    if (op != "PassInfo") continue;
    const std::string query = r["query"].asString();
    passInfos[query.find("where=post") != std::string::npos ? "post" : "pre"].push_back(&r);
  }

  std::printf("lane demo: %ld passes at %.0f a second per core; logs in %s\n\n", passes, rate, dir.c_str());
  long lost = 0, queued = 0, delivered = 0;
  std::vector<double> addedMs;
  Json::Value report;
  report["passes"] = static_cast<Json::Int64>(passes);
  report["rate"] = rate;
  for (const Core& core : cores) {
    const lane_demo::CoreTraffic t = lane_demo::tallyCoreTraffic(core.sent, readJsonLines(core.reports), passInfos[core.axis]);
    lost += t.lost;
    queued += t.queued;
    delivered += t.forwarded;
    addedMs.insert(addedMs.end(), t.addedMs.begin(), t.addedMs.end());
    std::printf("core %s/left: sent %ld, acknowledged %ld, forwarded %ld, lost %ld, queued %ld\n", core.axis.c_str(),
                t.sent, t.acknowledged, t.forwarded, t.lost, t.queued);
    Json::Value c;
    c["axis"] = core.axis;
    for (const auto& [key, value] : {std::pair<const char*, long>{"sent", t.sent}, {"reported", t.reported},
                                     {"acknowledged", t.acknowledged}, {"forwarded", t.forwarded}, {"lost", t.lost},
                                     {"queued", t.queued}})
      c[key] = static_cast<Json::Int64>(value);
    report["cores"].append(c);
  }
  std::printf("\nlane-controller requests:\n");
  for (const auto& [op, count] : perOp) {
    std::printf("  %-16s %ld\n", op.c_str(), count);
    report["lane-controller-requests"][op] = static_cast<Json::Int64>(count);
  }
  const double perSecond = trafficS > 0 ? static_cast<double>(delivered) / trafficS : 0.0;
  std::printf("\nlost passes: %ld\n", lost);
  std::printf("queued passes (still in a core when the wait ran out): %ld\n", queued);
  std::printf("passes per second: %.1f\n", perSecond);
  std::printf("added latency: p50 %.2f ms, p99 %.2f ms\n", percentile(addedMs, 0.5), percentile(addedMs, 0.99));
  report["lost"] = static_cast<Json::Int64>(lost);
  report["queued"] = static_cast<Json::Int64>(queued);
  report["passes-per-second"] = perSecond;
  report["added-latency-p50-ms"] = percentile(addedMs, 0.5);
  report["added-latency-p99-ms"] = percentile(addedMs, 0.99);
  std::printf("\nrequests: SensorToggled %s, GetStatus %s, GetSchedule days=2 %s (%zu days), Shutdown %s\n",
              answers.sensor->rc == 0 ? "ok" : "failed", answers.status->rc == 0 ? "ok" : "failed",
              answers.schedule->rc == 0 ? "ok" : "failed", answers.schedule->doc.select_nodes("/GetSchedule/schedule/day").size(),
              answers.shutdown->rc == 0 ? "ok" : "failed");
  for (const pugi::xpath_node& node : answers.status->doc.select_nodes("/GetStatus/cores/axis/core")) {
    const pugi::xml_node core = node.node();
    std::printf("core %s/%s: %s, %s\n", core.parent().attribute("role").as_string(),
                core.attribute("role").as_string(), core.attribute("status").as_string(),
                core.attribute("mode").as_string());
  }
  if (answers.hubStatus) std::printf("lanehub exit status: %d\n", *answers.hubStatus);
  else std::printf("lanehub exit status: still running after Shutdown\n");
  report["lanehub-exit-status"] = answers.hubStatus ? Json::Value(*answers.hubStatus) : Json::Value();

  const bool requestsOk = answers.sensor->rc == 0 && answers.status->rc == 0 && answers.schedule->rc == 0 && answers.shutdown->rc == 0;
  const bool ok = lost == 0 && requestsOk && answers.hubStatus == 0;
  report["ok"] = ok;
  std::ofstream(dir / "report.json") << report.toStyledString();
  return ok ? 0 : 1;
}


struct DemoOptions {
  bool simulatedCores = false;
  long passes = 1000;
  double rate = 200;
  int vehicles = 60;
  long seed = 1;
  int seeds = 1;
  bool recordVisualizer = false;
  bool offline = false;
  bool floors = false;  // a floor missed fails the run
  std::string scenario = "demo";
  std::string dir = "lane-demo-run";
  std::string scene;  // an existing scene directory instead of a generated one
  std::string fault;  // lanehub-restart, camera-unplug, sigterm, rerazud-kill, lc-outage or disk-full (real time only)
  int lcOutageS = 0;  // lc-outage: seconds lc-sim stays away
};

const tro::command_line::Program kProgram{
    "lane-demo",
    "usage: lane-demo [--offline] [--scenario NAME] [--vehicles N] [--seed S] [--seeds K] [--floors]\n"
    "                 [--visualizer record] [--scene DIR] [--dir DIR]\n"
    "                 [--fault lanehub-restart|camera-unplug|sigterm|rerazud-kill|disk-full]\n"
    "                 [--fault lc-outage SECONDS]\n"
    "       lane-demo --simulated-cores [--passes N] [--rate R] [--dir DIR]\n"
    "       lane-demo --capacity [--cameras 1,2,4,8] [--seconds S] [--dir DIR] [--movie AVI]\n"
    "       lane-demo --help | -h | --version\n"
    "\n"
    "The demo lane: films a seeded scene for the pre and post axes, runs lc-sim as the lane\n"
    "controller, lanehub and two real rerazud on free loopback ports, and reports every pass against\n"
    "the scene's truth. A run takes minutes and gigabytes in DIR; without arguments lane-demo starts\n"
    "none and prints this help (scripts/run starts the main job with --dir build/lane-demo).\n"
    "\n"
    "Options:\n"
    "  --offline            movies through rerazud's offline source as fast as they go (default: each\n"
    "                       on a camera stand-in at 40 fps in real time, played once)\n"
    "  --scenario NAME      lane-movie's scenario of the generated scene: demo (default), hard or\n"
    "                       another that lane-movie knows\n"
    "  --vehicles N         vehicles in the generated scene (default 60)\n"
    "  --seed S             seed of the scene (default 1)\n"
    "  --seeds K            (offline) K runs, seeds S to S+K-1, each in DIR/seed-S, and their sum\n"
    "  --floors             exit status 1 when a floor is missed (axles right >= 99%, classes\n"
    "                       >= 98%, vehicles of 3+ axles right >= 98% and none in class 1, top\n"
    "                       and first-axle heights within 10 cm >= 95%)\n"
    "  --visualizer record  each rerazud records its visualizer beside its logs\n"
    "  --scene DIR          a scene directory made by lane-movie --axes (scene.json) instead\n"
    "  --dir DIR            logs, scenes and report.json (default lane-demo-run)\n"
    "  --fault F            (real time) mid-run: lanehub killed and restarted 3 s later; the pre\n"
    "                       camera unplugged for 2 s; SIGTERM or kill -9 (rerazud-kill) to rerazud\n"
    "                       pre/left mid-pass, started again once it has ended; lc-sim stopped for\n"
    "                       SECONDS (1 to 600) and started again on its port; disk-full: the pre\n"
    "                       rerazud's output folder on a 20 MB file system filled up (needs root).\n"
    "                       Every lost pass is reported with its cause, within the fault's bound\n"
    "                       (the vehicles it kept every camera or core from seeing) or beyond it\n"
    "  --simulated-cores    two core-sims send N passes (default 1000), R a second each (200)\n"
    "  --capacity           K real rerazud on camera stand-ins in real time for each K of --cameras\n"
    "                       (default 1,2,4,8), S seconds each (default 60), over a generated movie\n"
    "                       or --movie AVI, in lanes of four with lanehub and lc-sim: frame rates,\n"
    "                       dropped frames, frame times, passes at the lane controller\n"
    "                       (docs/lane-demo.md)\n"
    "  -h, --help           this help\n"
    "  --version            the program's version\n"
    "\n"
    "Exit status:\n"
    "  0    no pass lost and every process ended with 0 (with --floors: every floor met; with\n"
    "       --fault: the fault's verdict holds); --capacity: every run came up, no pass lost and\n"
    "       every process ended with 0\n"
    "  1    a lost pass, a process that did not end with 0, a floor missed under --floors, a\n"
    "       scenario lane-movie refuses, an input file that does not read (named before any process\n"
    "       starts), a fault that cannot run here; --capacity: a run that did not come up\n"
    "  2    a bad command line, named on standard error; no arguments at all (this help, on\n"
    "       standard error)\n"
    "  A run stopped by SIGTERM or SIGHUP passes the signal on, and ends by that signal.\n"
    "\n"
    "Files:\n"
    "  DIR (--dir; default lane-demo-run, or lane-capacity-run for --capacity, in the working\n"
    "  directory) is emptied at the start, then holds the scene, every process's logs and\n"
    "  working folder, and report.json (capacity.json for --capacity).\n"
    "  The programs it runs come from the build tree, their settings from the source tree's config/\n"
    "  (lanehub-demo.xml, tro-run-demo.xml and the lane's class tables, lenses and shields).\n"};

// A command line the usage does not allow: what is wrong, naming the argument.
struct BadCommandLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A whole number from `lo` to `hi`, or the refusal of `option`'s value.
long wholeNumber(const std::string& option, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < lo || value > hi)
    throw BadCommandLine(option + " " + text + ": not a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi));
  return value;
}

// What the options ask for together that the demo cannot do.
void checkCombination(const DemoOptions& o, bool wholeLaneOption, bool simulatedOption, bool scenarioOption) {
  if (o.simulatedCores && wholeLaneOption)
    throw BadCommandLine("--simulated-cores takes none of the whole lane's options (--offline, --scenario, "
                         "--vehicles, --seed, --seeds, --floors, --visualizer, --scene, --fault)");
  if (!o.simulatedCores && simulatedOption) throw BadCommandLine("--passes and --rate need --simulated-cores");
  if ((!o.scene.empty() || !o.offline) && o.seeds > 1) throw BadCommandLine("--seeds needs --offline and no --scene");
  if (!o.fault.empty() && o.offline) throw BadCommandLine("--fault runs in real time only, not with --offline");
  // A scene given is already made: its scenario is its own.
  if (scenarioOption && !o.scene.empty()) throw BadCommandLine("--scenario and --scene exclude each other");
}

// The options of a command line the usage allows; throws BadCommandLine for any other. Answers
// --help and --version itself (nothing then).
std::optional<DemoOptions> parseArguments(int argc, char** argv) {
  DemoOptions o;
  bool wholeLaneOption = false, simulatedOption = false, scenarioOption = false;
  static const std::set<std::string> kTakesValue = {"--passes", "--rate", "--dir", "--vehicles", "--seed",
                                                    "--seeds", "--visualizer", "--fault", "--scene", "--scenario"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (tro::command_line::answerQuestion(kProgram, arg)) return std::nullopt;
    if (arg == "--offline" || arg == "--floors") {
      (arg == "--offline" ? o.offline : o.floors) = true;
      wholeLaneOption = true;
      continue;
    }
    if (arg == "--simulated-cores") {
      o.simulatedCores = true;
      continue;
    }
    if (kTakesValue.count(arg) == 0) throw BadCommandLine("unknown option " + arg);
    if (i + 1 >= argc) throw BadCommandLine(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--passes") {
      o.passes = wholeNumber(arg, value, 2, 1000000);
      simulatedOption = true;
    } else if (arg == "--rate") {
      char* end = nullptr;
      o.rate = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(o.rate >= 0.1 && o.rate <= 10000))
        throw BadCommandLine("--rate " + value + ": not a number from 0.1 to 10000");
      simulatedOption = true;
    } else if (arg == "--dir") {
      o.dir = value;
    } else if (arg == "--vehicles") {
      o.vehicles = static_cast<int>(wholeNumber(arg, value, 1, 10000));
      wholeLaneOption = true;
    } else if (arg == "--seed") {
      o.seed = wholeNumber(arg, value, 0, 0x7fffffff);
      wholeLaneOption = true;
    } else if (arg == "--seeds") {
      o.seeds = static_cast<int>(wholeNumber(arg, value, 1, 1000));
      wholeLaneOption = true;
    } else if (arg == "--visualizer") {
      if (value != "record") throw BadCommandLine("--visualizer " + value + ": the only choice is record");
      o.recordVisualizer = true;
      wholeLaneOption = true;
    } else if (arg == "--fault") {
      if (value != "lanehub-restart" && value != "camera-unplug" && value != "sigterm" && value != "rerazud-kill" &&
          value != "lc-outage" && value != "disk-full")
        throw BadCommandLine("--fault " + value + ": no such fault");
      if (value == "lc-outage") {
        if (i + 1 >= argc) throw BadCommandLine("--fault lc-outage needs SECONDS");
        o.lcOutageS = static_cast<int>(wholeNumber("--fault lc-outage", argv[++i], 1, 600));
      }
      o.fault = value;
      wholeLaneOption = true;
    } else if (arg == "--scene") {
      o.scene = value;
      wholeLaneOption = true;
    } else {  // --scenario
      // Passed to lane-movie as it is, which refuses a scenario it does not know.
      o.scenario = value;
      scenarioOption = true;
      wholeLaneOption = true;
    }
  }
  checkCombination(o, wholeLaneOption, simulatedOption, scenarioOption);
  return o;
}

int runSimulatedCores(const DemoOptions& options, const fs::path& dir) {
  const long passes = options.passes;
  const double rate = options.rate;
  const int lcPort = freePort();
  const int encpPort = freePort();
  const int efcPort = freePort();
  const std::string lcLog = (dir / "lc-sim.jsonl").string();
  Child lc({LC_SIM_PATH, "--port", std::to_string(lcPort), "--log", lcLog}, (dir / "lc-sim.out").string(), true);
  if (lc.firstLine() != "ready") throw std::runtime_error("lc-sim did not start");

  const std::string password = lanePassword();
  std::vector<Core> cores(2);
  cores[0].axis = "pre";
  cores[1].axis = "post";
  for (Core& core : cores) {
    core.port = freePort();
    core.reports = (dir / ("core-sim-" + core.axis + ".jsonl")).string();
    // No --log: the reports come on the core's output, read as they are written (CoreReportStream).
    core.process = std::make_unique<Child>(
        std::vector<std::string>{CORE_SIM_PATH, "--port", std::to_string(core.port), "--axis", core.axis, "--side",
                                 "left", "--dispatcher", "127.0.0.1:" + std::to_string(encpPort), "--login",
                                 "ruvo:" + password},
        (dir / ("core-sim-" + core.axis + ".out")).string(), true);
    if (core.process->firstLine() != "ready") throw std::runtime_error("core-sim " + core.axis + " did not start");
    core.stream = std::make_unique<lane_demo::CoreReportStream>(core.process->outputFd(), core.reports);
  }
  std::vector<lane_demo::CoreReportStream*> streams = {cores[0].stream.get(), cores[1].stream.get()};

  Child hub({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(), LANEHUB_PATH, DEMO_CONFIG,
             "-dispatcher/efc-port", std::to_string(efcPort), "-dispatcher/encp-server-port", std::to_string(encpPort),
             "-dispatcher/lane-controller/port", std::to_string(lcPort), "-dispatcher/pre/left/port",
             std::to_string(cores[0].port), "-dispatcher/post/left/port", std::to_string(cores[1].port),
             "-dispatcher/direction-changer/command-prefix", "true ", "-dispatcher/logger/console-log-enabled",
             "false", "-dispatcher/encp-account/password", password},
            (dir / "lanehub.out").string(), false);
  const bool up = waitFor(
      [&] {
        if (hub.waitExit(0)) return true;
        const auto status = ask(efcPort, "op=GetStatus");
        return status->rc == 0 && status->doc.select_nodes("/GetStatus/cores/axis/core[@status='up']").size() >= cores.size();
      },
      20000);
  if (!up || hub.waitExit(0)) throw std::runtime_error("lanehub did not come up; see " + dir.string());

  const auto trafficStart = std::chrono::steady_clock::now();
  cores[0].sent = passes / 2;
  cores[1].sent = passes - passes / 2;
  for (Core& core : cores) {
    const std::string traffic = "count=" + std::to_string(core.sent) + "&rate=" + std::to_string(rate);
    int resCode = 1;
    if (encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(core.port), "simTraffic", traffic.c_str(),
                                     &resCode) != 0 ||
        resCode != 0)
      throw std::runtime_error("core-sim " + core.axis + " refused the traffic");
  }
  // Every pass is three reports, the result last; a report ends with an answer or a failure. The
  // wait sleeps until a core writes; what is not through when it runs out is reported as queued.
  const double expectedS = static_cast<double>(std::max(cores[0].sent, cores[1].sent)) / rate;
  lane_demo::waitOnStreams(
      streams,
      [&] { return cores[0].stream->resultReports() >= cores[0].sent && cores[1].stream->resultReports() >= cores[1].sent; },
      static_cast<int>(expectedS * 1000) + 30000);
  const double trafficS = std::chrono::duration<double>(std::chrono::steady_clock::now() - trafficStart).count();

  Answers answers;
  answers.sensor = ask(efcPort, "op=SensorToggled&sensor=ENTRY&on=1");
  answers.status = ask(efcPort, "op=GetStatus");
  answers.schedule = ask(efcPort, "op=GetSchedule&days=2");
  answers.shutdown = ask(efcPort, "op=Shutdown");
  answers.hubStatus = hub.waitExit(15000);
  // The cores' last reports (the checks they asked for at the end) into their logs.
  for (lane_demo::CoreReportStream* stream : streams) stream->readAvailable();
  return printReport(passes, rate, dir, cores, lcLog, trafficS, answers);
}

// One run of the whole lane per seed; the exit status of the worst.
int runWholeLane(const DemoOptions& options, const fs::path& dir) {
  // Every input is read before any process starts.
  struct Planned {
    long seed;
    fs::path runDir;
    lane_demo::SceneDir scene;
  };
  std::vector<Planned> runs;
  std::vector<lane_demo::SceneToMake> toMake;
  for (int k = 0; k < options.seeds; ++k) {
    const long seed = options.seed + k;
    const fs::path runDir = options.seeds > 1 ? dir / ("seed-" + std::to_string(seed)) : dir;
    runs.push_back({seed, runDir, {}});
    if (options.scene.empty()) toMake.push_back({runDir / "scene", seed});
  }
  lane_demo::makeScenes(toMake, options.vehicles, options.scenario);
  for (Planned& run : runs) {
    run.scene = lane_demo::readSceneDir(fs::absolute(options.scene.empty() ? run.runDir / "scene" : fs::path(options.scene)));
    for (const lane_demo::AxisScene& axis : run.scene.axes)
      lane_demo::readTruth(axis.truth, lane_demo::classTableOf(axis.settings));
  }
  int worst = 0;
  Json::Value summary;
  lane_demo::Tally sum;
  for (const Planned& run : runs) {
    fs::create_directories(run.runDir);
    lane_demo::RunOptions runOptions{run.runDir, run.scene, run.seed, options.recordVisualizer, !options.offline,
                                     options.fault, options.lcOutageS};
    Json::Value report;
    const int status = lane_demo::runWholeLane(runOptions, report, sum);
    worst = std::max(worst, status);
    summary["runs"].append(report);
    std::printf("\n");
  }
  const std::vector<lane_demo::FloorCheck> floors = lane_demo::judgeFloors(sum);
  if (runs.size() > 1) {
    const std::string title = std::to_string(runs.size()) + " seeds";
    std::printf("%s%s%s%s", lane_demo::kindTable(title, sum).c_str(), lane_demo::lightTable(title, sum).c_str(),
                lane_demo::heightTable(title, sum).c_str(), lane_demo::floorsTable(floors).c_str());
    const Json::Value tallies = lane_demo::tallyJson(sum);
    for (const std::string& name : tallies.getMemberNames()) summary[name] = tallies[name];
    summary["floors"] = lane_demo::floorsJson(floors);
    std::ofstream(dir / "report.json") << summary.toStyledString();
    std::printf("%zu seeds: %s\n", runs.size(), worst == 0 ? "all passed" : "some failed");
  }
  if (options.floors && !lane_demo::allMet(floors)) {
    std::printf("floors missed: exit status 1 (--floors)\n");
    worst = std::max(worst, 1);
  }
  return worst;
}

}  // namespace

int main(int argc, char** argv) {
  // A run takes minutes and gigabytes in its folder: none starts unasked.
  if (argc < 2) {
    std::fputs(kProgram.help, stderr);
    return tro::command_line::kBadCommandLineStatus;
  }
  if (std::string(argv[1]) == "--capacity") return lane_demo::runCapacity(argc - 1, argv + 1, kProgram);
  std::optional<DemoOptions> options;
  try {
    options = parseArguments(argc, argv);
  } catch (const BadCommandLine& e) {
    return tro::command_line::refuse(kProgram, e.what());
  }
  if (!options) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  lane_demo::LiveChildren::installStopHandlers();
  if (const std::optional<std::string> why = lane_demo::faultCannotRun(options->fault)) {
    std::fprintf(stderr, "lane-demo: %s\n", why->c_str());
    return 1;
  }
  try {
    const fs::path dir = fs::absolute(options->dir);
    if (!options->scene.empty()) lane_demo::readSceneDir(fs::absolute(options->scene));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return options->simulatedCores ? runSimulatedCores(*options, dir) : runWholeLane(*options, dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lane-demo: %s\n", e.what());
    return 1;
  }
}
