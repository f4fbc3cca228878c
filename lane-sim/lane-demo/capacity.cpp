#include "lane-sim/lane-demo/capacity.h"
#include "lane-report/capacity-figures.h"
#include "lane-report/lane-passes.h"
#include "lane-sim/json-lines.h"
#include "lane-sim/lane-demo/lane-outputs.h"
#include "lane-sim/lane-demo/lane-peers.h"
#include "lane-sim/lane-demo/live-children.h"
#include "lane-report/tally-tables.h"

#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace lane_demo {

namespace {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr double kFps = 40.0;
// The first seconds after every camera runs are left out: each rerazud is still setting up, and
// the others are still starting beside it.
constexpr double kWarmUpSeconds = 2.0;
constexpr auto kStartLimit = std::chrono::seconds(120);
constexpr auto kStopLimit = std::chrono::seconds(60);

// A looped 20 s movie of mixed traffic at the demo's scene geometry (config/tro-run-demo.xml);
// MPEG-4, which the stand-in decodes in a fraction of a millisecond, so that the camera's own work
// inside each rerazud stays small beside the pipeline's.
constexpr const char* kScene = R"({"width": 752, "height": 480, "fps": 40, "seconds": 20, "seed": 1, "noise": 2,
 "ground-row": 420, "scale-px-per-m": 80, "shield": {"x": 300, "y": 230, "rows": 4, "cols": 4, "cell-px": 22},
 "traffic": {"count": 6, "seed": 1, "kinds": ["car", "van", "truck", "motorbike"], "speed-kmh": [15, 35],
             "gap-m": [15, 30], "first-enter-s": 1}})";

struct Options {
  std::vector<int> cameras{1, 2, 4, 8};
  double seconds = 60;
  fs::path dir = "lane-capacity-run";
  std::string movie;
};

// A command line the capacity run does not take: what is wrong, naming the argument.
struct BadCommandLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::optional<int> positiveInt(const std::string& text, int most) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int value = std::stoi(text);
  if (value < 1 || value > most) return std::nullopt;
  return value;
}

// The options, or nothing when --help or --version was answered; throws BadCommandLine.
std::optional<Options> parseOptions(int argc, char** argv, const tro::command_line::Program& program) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (tro::command_line::answerQuestion(program, option)) return std::nullopt;
    if (option != "--cameras" && option != "--seconds" && option != "--dir" && option != "--movie")
      throw BadCommandLine("unknown option " + option + " of --capacity");
    if (i + 1 >= argc) throw BadCommandLine(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--cameras") {
      options.cameras.clear();
      std::istringstream list(value);
      for (std::string item; std::getline(list, item, ',');) {
        const std::optional<int> k = positiveInt(item, 64);
        if (!k) throw BadCommandLine("--cameras " + value + ": not a list of whole numbers from 1 to 64");
        options.cameras.push_back(*k);
      }
      if (options.cameras.empty()) throw BadCommandLine("--cameras needs at least one number");
    } else if (option == "--seconds") {
      char* end = nullptr;
      options.seconds = std::strtod(value.c_str(), &end);
      if (end == value.c_str() || *end != '\0' || !std::isfinite(options.seconds) || options.seconds < 1 ||
          options.seconds > 3600)
        throw BadCommandLine("--seconds " + value + ": not a number from 1 to 3600");
    } else if (value.empty()) {
      throw BadCommandLine(option + " needs a value");
    } else if (option == "--dir") {
      options.dir = value;
    } else {
      options.movie = value;
    }
  }
  return options;
}

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A path as a JSON string: a directory given by the user may hold any character.
std::string jsonText(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

// A path as the value of an XML attribute in double quotes.
std::string xmlAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// A child process started in `workDir` with `extraEnv` added to ours, its standard output and
// error in workDir/console.txt. Stopped by its process id.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const fs::path& workDir, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const bool replaced = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& extra) {
        return entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
      });
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const std::string console = (workDir / "console.txt").string();
    const std::string dir = workDir.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const int failed = LiveChildren::spawn(&pid_, args[0], &actions, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    waitFor(kStopLimit);
  }

  void terminate() const {
    if (!status_) ::kill(pid_, SIGTERM);
  }
  // Whether it is still running (it may have ended since the last look).
  bool running() {
    if (status_) return false;
    if (LiveChildren::ended(pid_)) reap();
    return !status_;
  }
  // What waitFor answers for a run it had to kill at the limit.
  static constexpr int kKilledAtLimit = -1;

  // The exit status within `limit`, or kKilledAtLimit / -signal.
  int waitFor(std::chrono::seconds limit) {
    const auto until = SteadyClock::now() + limit;
    while (running() && SteadyClock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!status_) {
      ::kill(pid_, SIGKILL);
      reap();
      return kKilledAtLimit;
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -WTERMSIG(*status_);
  }

 private:
  void reap() {
    LiveChildren::remove(pid_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }

  pid_t pid_ = 0;
  std::optional<int> status_;
};

// Lines of three whole numbers; a line cut short by the end of a run is left out.
std::vector<FrameRow> readRows(const fs::path& path) {
  std::vector<FrameRow> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    FrameRow row{};
    if (std::sscanf(line.c_str(), "%lld %lld %lld", &row[0], &row[1], &row[2]) == 3) rows.push_back(row);
  }
  return rows;
}

long long monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

// The camera's figures over [from, to]: the stand-in's frame log, rerazud's frame road and the
// frames its vehicle log decided passes on (lane-report/capacity-figures.h).
CameraFigures figuresOf(const fs::path& cameraDir, long long from, long long to) {
  std::set<long long> exitFrames;
  for (const LoggedPass& pass : vehicleLog(cameraDir)) exitFrames.insert(pass.out);
  return cameraFigures(readRows(cameraDir / "frames.txt"), readRows(cameraDir / "frame-times.txt"), exitFrames, from, to,
                       std::llround(1e9 / kFps));
}

// One camera's directory: the stand-in's set-up, the settings that make rerazud film it.
void prepareCamera(const fs::path& cameraDir, const std::string& movie) {
  fs::create_directories(cameraDir);
  writeFile(cameraDir / "cameras.json",
            "{\"cameras\": [{\"id\": 1, \"fps\": 40, \"frameLog\": " + jsonText((cameraDir / "frames.txt").string()) +
                ",\n  \"model\": {\"sensitivity\": 0.1, \"noiseSigma\": 0},\n  \"source\": {\"kind\": \"movie\", \"path\": " +
                jsonText(movie) + "}}]}\n");
  writeFile(cameraDir / "settings.xml",
            "<settings>\n  <properties>\n"
            "    <p n=\"core.source.is-device\" v=\"true\"/>\n"
            "    <p n=\"core.source.is-realtime\" v=\"true\"/>\n"
            "    <p n=\"core.source.wheel-camera-name\" v=\"1\"/>\n"
            // Each camera's outputs (its vehicle log) in its own folder: beside the working
            // folder, the default, every camera of the run would write into one.
            "    <p n=\"core.output.prefix\" v=\"" +
                xmlAttribute((cameraDir / "output_dir").string() + "/") + "\"/>\n"
            "  </properties>\n</settings>\n");
}

// The seats of a lane's cores in the order the cameras take them: an axis's left core first, so
// that two cameras make the demo lane (a core on each axis) and four a full lane.
const std::array<CoreSeat, 4> kSeats = {CoreSeat{"pre", "left"}, CoreSeat{"post", "left"}, CoreSeat{"pre", "right"},
                                        CoreSeat{"post", "right"}};

// A camera of a run: its folder, its lane (0 for the first) and seat there, its rerazud.
struct CameraRun {
  fs::path dir;
  std::size_t lane = 0;
  CoreSeat seat;
  std::unique_ptr<Process> process;
};

// What a run measured: each camera's figures, seat and ENCP sets, and each lane's passes and the
// exit statuses of its lanehub and lc-sim (nothing: killed when it did not end in time).
struct CameraResult {
  CameraFigures figures;
  std::size_t lane = 0;
  CoreSeat seat;
  long setsSent = 0, setsFailed = 0;
};
struct LaneResult {
  std::map<std::string, AxisPasses> axes;
  std::optional<int> lanehubExit, laneControllerExit;
  long lost() const {
    long lost = 0;
    for (const auto& [axis, passes] : axes) lost += passes.lost();
    return lost;
  }
};
struct RunResult {
  std::vector<CameraResult> cameras;
  std::vector<LaneResult> lanes;
};

// K cameras' lanes, each of up to four cameras with its lc-sim and lanehub running.
std::vector<std::unique_ptr<LanePeers>> startLanes(int k, const fs::path& runDir) {
  std::vector<std::unique_ptr<LanePeers>> lanes;
  for (int first = 0; first < k; first += static_cast<int>(kSeats.size())) {
    const auto count = std::min(kSeats.size(), static_cast<std::size_t>(k - first));
    const std::vector<CoreSeat> seats(kSeats.begin(), kSeats.begin() + static_cast<long>(count));
    lanes.push_back(std::make_unique<LanePeers>(runDir / ("lane" + std::to_string(lanes.size() + 1)), seats));
    lanes.back()->startLaneController();
    lanes.back()->startLanehub();
  }
  return lanes;
}

// The camera's rerazud, the core of its seat in its lane. lanehub keeps a right core in standby
// (recognition off): it starts so, and reports no pass from before lanehub's first check.
void startCamera(CameraRun& camera, const LanePeers& lane, const fs::path& root) {
  std::vector<std::string> argv = {(root / "bin" / "rerazud").string(), (root / "config" / "tro-run-demo.xml").string(),
                                   (camera.dir / "settings.xml").string()};
  const std::vector<std::string> core = lane.coreOptions(camera.seat);
  argv.insert(argv.end(), core.begin(), core.end());
  if (camera.seat.side == "right") argv.insert(argv.end(), {"-core/initial-recognition-enabled", "false"});
  camera.process = std::make_unique<Process>(
      argv, camera.dir,
      std::vector<std::string>{"TRO_CAMERA_SIM_SETUP=" + (camera.dir / "cameras.json").string(),
                               "TRO_FRAME_TIMES_FILE=" + (camera.dir / "frame-times.txt").string(),
                               "TRO_DISABLE_OUTPUT=false"});
}

// Waits until `done` holds for the camera; an error naming the camera and `what` it did not come
// to ("its first frame") when its rerazud ended first or `until` came.
void awaitCamera(const CameraRun& camera, SteadyClock::time_point until, const std::function<bool()>& done,
                 const std::string& what) {
  while (!done()) {
    if (!camera.process->running())
      throw std::runtime_error("rerazud of " + camera.dir.string() + " ended before " + what + "; see its console.txt");
    if (SteadyClock::now() > until)
      throw std::runtime_error("rerazud of " + camera.dir.string() + ": " + what + " not within " +
                               std::to_string(kStartLimit.count()) + " s; see its console.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Waits until the left core of every camera's axis is ready (its camera set up). lanehub makes a
// core of a two-core axis active while it is the only one ready: a right core ready first, as the
// lighter one is, would be switched to active at start-up and back, the axis's pass events coming
// from both. The right cores start once the left ones run, as a passive core joins a lane.
void awaitLeftCoresReady(const std::vector<CameraRun>& cameras,
                         const std::vector<std::unique_ptr<LanePeers>>& lanes) {
  const auto until = SteadyClock::now() + kStartLimit;
  for (const CameraRun& camera : cameras)
    if (camera.seat.side == "left")
      awaitCamera(camera, until, [&] { return lanes[camera.lane]->coreReady(camera.seat); }, "its camera set up");
}

// Waits until every camera takes frames and its rerazud processes them (lanehub turns the cores on
// first).
void awaitFirstFrames(const std::vector<CameraRun>& cameras) {
  const auto until = SteadyClock::now() + kStartLimit;
  for (const CameraRun& camera : cameras) {
    const fs::path times = camera.dir / "frame-times.txt";
    awaitCamera(camera, until, [&] { return fs::exists(times) && fs::file_size(times) > 0; }, "its first frame");
  }
}

// The lanes stopped once their cameras have ended (a camera's last sets reach its lanehub on its
// way out), each lane's passes read back: `sets` are the cameras' (CameraRun's lane and seat).
std::vector<LaneResult> stopLanes(const std::vector<std::unique_ptr<LanePeers>>& lanes,
                                  const std::vector<CameraRun>& cameras,
                                  const std::vector<std::vector<EncpSet>>& sets) {
  for (const auto& lane : lanes) lane->lanehub()->signal(SIGTERM);
  std::vector<LaneResult> results(lanes.size());
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    results[i].lanehubExit = lanes[i]->lanehub()->waitExit(30000);
    lanes[i]->laneController()->signal(SIGTERM);
    results[i].laneControllerExit = lanes[i]->laneController()->waitExit(10000);
    std::vector<CameraSets> laneSets;
    for (std::size_t c = 0; c < cameras.size(); ++c)
      if (cameras[c].lane == i) laneSets.push_back({cameras[c].seat.axis, sets[c]});
    results[i].axes = lanePasses(laneSets, lane_sim::readJsonLines(lanes[i]->laneControllerLog().string()));
  }
  return results;
}

// K cameras in their lanes for `seconds` once every camera runs; their figures and the lanes'
// passes, or an error naming the process that failed.
RunResult runCameras(int k, const Options& options, const fs::path& root, const std::string& movie) {
  const fs::path runDir = root / ("k" + std::to_string(k));
  fs::remove_all(runDir);
  const std::vector<std::unique_ptr<LanePeers>> lanes = startLanes(k, runDir);
  std::vector<CameraRun> cameras(static_cast<std::size_t>(k));
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    CameraRun& camera = cameras[i];
    camera.dir = runDir / ("camera" + std::to_string(i + 1));
    camera.lane = i / kSeats.size();
    camera.seat = kSeats[i % kSeats.size()];
    prepareCamera(camera.dir, movie);
    if (camera.seat.side == "left") startCamera(camera, *lanes[camera.lane], root);
  }
  awaitLeftCoresReady(cameras, lanes);
  for (CameraRun& camera : cameras)
    if (!camera.process) startCamera(camera, *lanes[camera.lane], root);
  awaitFirstFrames(cameras);
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
  const long long from = monotonicNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  const long long to = monotonicNs();
  for (const CameraRun& camera : cameras)
    if (!camera.process->running())
      throw std::runtime_error("the rerazud of " + camera.dir.string() + " ended during the run");
  for (const auto& lane : lanes)
    if (lane->lanehub()->waitExit(0) || lane->laneController()->waitExit(0))
      throw std::runtime_error("lanehub or lc-sim of a lane of " + runDir.string() + " ended during the run; see " +
                               lane->lanehubLog().string() + " and " + lane->laneControllerErrors().string());
  for (const CameraRun& camera : cameras) camera.process->terminate();
  RunResult result;
  std::vector<std::vector<EncpSet>> sets;
  for (const CameraRun& camera : cameras) {
    const int exitStatus = camera.process->waitFor(kStopLimit);
    // Read once it has ended: its vehicle log and its log of sets are complete then.
    CameraResult c{figuresOf(camera.dir, from, to), camera.lane, camera.seat, 0, 0};
    c.figures.exitStatus = exitStatus;
    sets.push_back(encpSets(camera.dir));
    c.setsSent = static_cast<long>(sets.back().size());
    for (const EncpSet& set : sets.back()) c.setsFailed += set.failed;
    result.cameras.push_back(c);
  }
  result.lanes = stopLanes(lanes, cameras, sets);
  return result;
}

// A camera's line of the table, then its dropped frames by cause when it dropped any.
void printCamera(int k, std::size_t camera, const CameraResult& c) {
  const CameraFigures& f = c.figures;
  const std::string seat = std::to_string(c.lane + 1) + " " + c.seat.name();
  const std::string sets = std::to_string(c.setsSent) + " (" + std::to_string(c.setsSent - c.setsFailed) + ", " +
                           std::to_string(c.setsFailed) + ")";
  char line[400];
  std::snprintf(line, sizeof line,
                "%4d  %6zu  %-12s  %13s  %6lld (%lld, %lld)  %7s  %6s  %6s  %16s  %6s  %6lld  %18s  %4d\n", k, camera,
                seat.c_str(), fixedText(f.processedFps, 2).c_str(), f.cameraDropped + f.pipelineDropped,
                f.cameraDropped, f.pipelineDropped, fixedText(f.meanMs, 2).c_str(), fixedText(f.p99Ms, 2).c_str(),
                fixedText(f.maxMs, 2).c_str(), fixedText(f.exitStepP99Ms, 2).c_str(), fixedText(f.exitStepMaxMs, 2).c_str(),
                f.exitSteps, sets.c_str(), f.exitStatus);
  std::cout << line;
  if (f.cameraDropped + f.pipelineDropped == 0) return;
  std::snprintf(line, sizeof line,
                "            dropped: %lld by the grab thread, late to the camera; by the stream %lld behind an exit "
                "step, %lld behind another frame longer than a period, %lld with the road away between frames for "
                "longer than a period, %lld with no cause given\n",
                f.causes.lateGrab, f.causes.exitStep, f.causes.longFrame, f.causes.roadAway, f.causes.noneGiven);
  std::cout << line;
}

Json::Value cameraJson(const CameraResult& c) {
  const CameraFigures& f = c.figures;
  Json::Value camera;
  camera["lane"] = Json::UInt64(c.lane + 1);
  camera["seat"] = c.seat.name();
  camera["encp_sets"]["sent"] = Json::Int64(c.setsSent);
  camera["encp_sets"]["acknowledged"] = Json::Int64(c.setsSent - c.setsFailed);
  camera["encp_sets"]["failed"] = Json::Int64(c.setsFailed);
  camera["processed_fps"] = f.processedFps;
  camera["processed_frames"] = Json::Int64(f.processed);
  camera["dropped_by_grab"] = Json::Int64(f.cameraDropped);
  camera["dropped_by_stream"] = Json::Int64(f.pipelineDropped);
  camera["mean_ms"] = f.meanMs;
  camera["p99_ms"] = f.p99Ms;
  camera["max_ms"] = f.maxMs;
  camera["exit_step_p99_ms"] = f.exitStepP99Ms;
  camera["exit_step_max_ms"] = f.exitStepMaxMs;
  camera["exit_steps"] = Json::Int64(f.exitSteps);
  Json::Value& causes = camera["dropped_causes"];
  causes["grab_thread_late"] = Json::Int64(f.causes.lateGrab);
  causes["stream_behind_exit_step"] = Json::Int64(f.causes.exitStep);
  causes["stream_behind_long_frame"] = Json::Int64(f.causes.longFrame);
  causes["stream_road_away"] = Json::Int64(f.causes.roadAway);
  causes["none_given"] = Json::Int64(f.causes.noneGiven);
  camera["exit_status"] = f.exitStatus;
  return camera;
}

Json::Value exitJson(const std::optional<int>& status) { return status ? Json::Value(*status) : Json::Value(); }

// A lane's line under its cameras: per axis the passes its cameras reported against the PassInfos
// its lane controller received, and how its lanehub and lc-sim ended. Whether they ended with 0.
bool printLane(std::size_t lane, const LaneResult& l) {
  std::string text = "        lane " + std::to_string(lane + 1) + ":";
  for (const std::string axis : {"pre", "post"}) {
    const auto found = l.axes.find(axis);
    if (found == l.axes.end()) continue;
    const AxisPasses& p = found->second;
    text += " " + axis + " " + std::to_string(p.reported) + " passes reported, " + std::to_string(p.received) +
            " PassInfos at the lane controller, " + std::to_string(p.lost()) + " lost";
    if (p.closedAborted > 0)
      text += " (and " + std::to_string(p.closedAborted) + " passes closed as aborted by lanehub)";
    text += ";";
  }
  text += " lanehub exit " + statusText(l.lanehubExit) + ", lc-sim exit " + statusText(l.laneControllerExit);
  std::cout << text << "\n";
  return l.lanehubExit == 0 && l.laneControllerExit == 0;
}

Json::Value laneJson(std::size_t lane, const LaneResult& l) {
  Json::Value json;
  json["lane"] = Json::UInt64(lane + 1);
  for (const auto& [axis, p] : l.axes) {
    Json::Value& a = json["axes"][axis];
    a["reported_passes"] = Json::Int64(p.reported);
    a["pass_infos"] = Json::Int64(p.received);
    a["closed_aborted"] = Json::Int64(p.closedAborted);
    a["lost"] = Json::Int64(p.lost());
  }
  json["lost"] = Json::Int64(l.lost());
  json["lanehub_exit_status"] = exitJson(l.lanehubExit);
  json["lc_sim_exit_status"] = exitJson(l.laneControllerExit);
  return json;
}

// One K's run printed and in the report; whether every process ended with 0 and no pass was lost.
bool reportRun(int k, const RunResult& result, Json::Value& run) {
  bool clean = true, dropped = false;
  run["cameras"] = k;
  for (std::size_t i = 0; i < result.cameras.size(); ++i) {
    const CameraFigures& f = result.cameras[i].figures;
    dropped = dropped || f.cameraDropped + f.pipelineDropped > 0;
    clean = clean && f.exitStatus == 0;
    printCamera(k, i + 1, result.cameras[i]);
    run["per_camera"].append(cameraJson(result.cameras[i]));
  }
  long lost = 0;
  for (std::size_t i = 0; i < result.lanes.size(); ++i) {
    clean = printLane(i, result.lanes[i]) && clean;
    lost += result.lanes[i].lost();
    run["lanes"].append(laneJson(i, result.lanes[i]));
  }
  run["dropped"] = dropped;
  run["lost_passes"] = Json::Int64(lost);
  return clean && lost == 0;
}

}  // namespace

int runCapacity(int argc, char** argv, const tro::command_line::Program& program) {
  std::optional<Options> options;
  try {
    options = parseOptions(argc, argv, program);
  } catch (const BadCommandLine& e) {
    return tro::command_line::refuse(program, e.what());
  }
  if (!options) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  LiveChildren::installStopHandlers();
  if (!options->movie.empty() && !std::ifstream(options->movie)) {
    std::cerr << "lane-demo: movie " << options->movie << " cannot be read\n";
    return 1;
  }
  try {
    const fs::path root = fs::absolute(options->dir);
    fs::create_directories(root);
    // rerazud finds its lenses, shields and class tables beside its own directory: bin/../config.
    fs::create_directories(root / "bin");
    for (const auto& [link, target] : {std::pair<fs::path, fs::path>{root / "bin" / "rerazud", RERAZUD_PATH},
                                       std::pair<fs::path, fs::path>{root / "config", CONFIG_DIR}}) {
      fs::remove(link);
      fs::create_symlink(target, link);
    }
    std::string movie = options->movie;
    if (movie.empty()) {
      movie = (root / "capacity-movie.avi").string();
      writeFile(root / "capacity-scene.json", kScene);
      fs::create_directories(root / "movie");
      Process maker({LANE_MOVIE_PATH, "--scenario", (root / "capacity-scene.json").string(), "--mpeg4", movie},
                    root / "movie", {});
      if (maker.waitFor(std::chrono::seconds(600)) != 0)
        throw std::runtime_error("lane-movie failed; see " + (root / "movie" / "console.txt").string());
    }
    movie = fs::absolute(movie).string();

    std::cout << "capacity: rerazud on the camera stand-in in real time at " << kFps
              << " fps, ENCP on: lanes of up to four cameras (pre/left, post/left, pre/right, post/right; a right "
                 "core in standby), each with lanehub and lc-sim; "
              << options->seconds << " s per run (after " << kWarmUpSeconds << " s of warm-up), movie " << movie
              << "\n";
    std::cout << "   K  camera  lane seat     processed fps  dropped (grab, stream)  mean ms  p99 ms  max ms  "
                 "exit step p99 ms  max ms  passes  ENCP sets (ack, failed)  exit\n";
    Json::Value report;
    report["seconds"] = options->seconds;
    report["fps"] = kFps;
    report["movie"] = movie;
    int largest = 0;
    bool clean = true;
    for (const int k : options->cameras) {
      Json::Value run;
      clean = reportRun(k, runCameras(k, *options, root, movie), run) && clean;
      report["runs"].append(run);
      if (!run["dropped"].asBool()) largest = std::max(largest, k);
      std::cout << std::flush;
    }
    report["largest_k_without_dropped_frame"] = largest;
    writeFile(root / "capacity.json", report.toStyledString());
    std::cout << "largest K without a dropped frame: " << largest << "\n";
    std::cout << "figures: " << (root / "capacity.json").string() << "\n";
    return clean ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "lane-demo --capacity: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace lane_demo
