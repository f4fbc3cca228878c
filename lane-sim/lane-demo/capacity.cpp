#include "lane-sim/lane-demo/capacity.h"
#include "lane-report/capacity-figures.h"
#include "lane-sim/lane-demo/lane-outputs.h"
#include "lane-sim/lane-demo/live-children.h"
#include "lane-report/tally-tables.h"

#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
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
            "    <p n=\"core.encp.enabled\" v=\"false\"/>\n"
            "    <p n=\"core.source.is-device\" v=\"true\"/>\n"
            "    <p n=\"core.source.is-realtime\" v=\"true\"/>\n"
            "    <p n=\"core.source.wheel-camera-name\" v=\"1\"/>\n"
            // Each camera's outputs (its vehicle log) in its own folder: beside the working
            // folder, the default, every camera of the run would write into one.
            "    <p n=\"core.output.prefix\" v=\"" +
                xmlAttribute((cameraDir / "output_dir").string() + "/") + "\"/>\n"
            "  </properties>\n</settings>\n");
}

// K rerazud for `seconds` once every camera runs; their figures, or an error naming the camera.
std::vector<CameraFigures> runCameras(int k, const Options& options, const fs::path& root, const std::string& movie) {
  const fs::path runDir = root / ("k" + std::to_string(k));
  fs::remove_all(runDir);
  std::vector<std::unique_ptr<Process>> processes;
  std::vector<fs::path> cameraDirs;
  for (int i = 1; i <= k; ++i) {
    const fs::path cameraDir = runDir / ("camera" + std::to_string(i));
    prepareCamera(cameraDir, movie);
    cameraDirs.push_back(cameraDir);
    processes.push_back(std::make_unique<Process>(
        std::vector<std::string>{(root / "bin" / "rerazud").string(), (root / "config" / "tro-run-demo.xml").string(),
                                 (cameraDir / "settings.xml").string()},
        cameraDir,
        std::vector<std::string>{"TRO_CAMERA_SIM_SETUP=" + (cameraDir / "cameras.json").string(),
                                 "TRO_FRAME_TIMES_FILE=" + (cameraDir / "frame-times.txt").string(),
                                 "TRO_DISABLE_OUTPUT=false"}));
  }
  // Every camera takes frames, and rerazud processes them.
  const auto until = SteadyClock::now() + kStartLimit;
  for (size_t i = 0; i < processes.size(); ++i) {
    const fs::path times = cameraDirs[i] / "frame-times.txt";
    while (!fs::exists(times) || fs::file_size(times) == 0) {
      if (!processes[i]->running())
        throw std::runtime_error("rerazud of " + cameraDirs[i].string() + " ended before its first frame; see its console.txt");
      if (SteadyClock::now() > until)
        throw std::runtime_error("rerazud of " + cameraDirs[i].string() + " processed no frame within " +
                                 std::to_string(kStartLimit.count()) + " s; see its console.txt");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
  const long long from = monotonicNs();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  const long long to = monotonicNs();
  for (const auto& process : processes)
    if (!process->running()) throw std::runtime_error("a rerazud of " + runDir.string() + " ended during the run");
  for (const auto& process : processes) process->terminate();
  std::vector<CameraFigures> figures;
  for (size_t i = 0; i < processes.size(); ++i) {
    CameraFigures f = figuresOf(cameraDirs[i], from, to);
    f.exitStatus = processes[i]->waitFor(kStopLimit);
    figures.push_back(f);
  }
  return figures;
}

// A camera's line of the table, then its dropped frames by cause when it dropped any.
void printCamera(int k, std::size_t camera, const CameraFigures& f) {
  char line[320];
  std::snprintf(line, sizeof line, "%4d  %6zu  %13s  %6lld (%lld, %lld)  %7s  %6s  %6s  %16s  %6s  %6lld  %4d\n", k, camera,
                fixedText(f.processedFps, 2).c_str(), f.cameraDropped + f.pipelineDropped, f.cameraDropped,
                f.pipelineDropped, fixedText(f.meanMs, 2).c_str(), fixedText(f.p99Ms, 2).c_str(),
                fixedText(f.maxMs, 2).c_str(), fixedText(f.exitStepP99Ms, 2).c_str(), fixedText(f.exitStepMaxMs, 2).c_str(),
                f.exitSteps, f.exitStatus);
  std::cout << line;
  if (f.cameraDropped + f.pipelineDropped == 0) return;
  std::snprintf(line, sizeof line,
                "            dropped: %lld by the grab thread, late to the camera; by the stream %lld behind an exit "
                "step, %lld behind another frame longer than a period, %lld with the road away between frames for "
                "longer than a period, %lld with no cause given\n",
                f.causes.lateGrab, f.causes.exitStep, f.causes.longFrame, f.causes.roadAway, f.causes.noneGiven);
  std::cout << line;
}

Json::Value cameraJson(const CameraFigures& f) {
  Json::Value camera;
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

    std::cout << "capacity: rerazud on the camera stand-in in real time at " << kFps << " fps, ENCP off, "
              << options->seconds << " s per run (after " << kWarmUpSeconds << " s of warm-up), movie " << movie
              << "\n";
    std::cout << "   K  camera  processed fps  dropped (grab, stream)  mean ms  p99 ms  max ms  exit step p99 ms  max ms  "
                 "passes  exit\n";
    Json::Value report;
    report["seconds"] = options->seconds;
    report["fps"] = kFps;
    report["movie"] = movie;
    int largest = 0;
    bool clean = true;
    for (const int k : options->cameras) {
      const std::vector<CameraFigures> figures = runCameras(k, *options, root, movie);
      bool dropped = false;
      Json::Value run;
      run["cameras"] = k;
      for (size_t i = 0; i < figures.size(); ++i) {
        const CameraFigures& f = figures[i];
        dropped = dropped || f.cameraDropped + f.pipelineDropped > 0;
        clean = clean && f.exitStatus == 0;
        printCamera(k, i + 1, f);
        run["per_camera"].append(cameraJson(f));
      }
      run["dropped"] = dropped;
      report["runs"].append(run);
      if (!dropped) largest = std::max(largest, k);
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
