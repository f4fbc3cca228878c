#include "lane-sim/lane-demo/whole-lane.h"

#include "lane-report/floor-checks.h"
#include "lane-report/host-lateness.h"
#include "lane-report/output-names.h"
#include "lane-report/pass-matching.h"
#include "lane-report/tally-tables.h"
#include "lane-sim/json-lines.h"
#include "lane-sim/lane-demo/lane-processes.h"
#include "lane-sim/lane-demo/reference-clock.h"
#include "vehicle-log/vehicle-log.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

std::string statusText(const std::optional<int>& status) {
  return status ? std::to_string(*status) : "still running";
}

int numberOr(const std::string& text, int otherwise) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? otherwise : static_cast<int>(value);
}

// When each movie frame was captured, read as the file grows. Offline: the offline source's frame
// timing file, "<frame> <local time YYYYMMDDTHHMMSS[.ffffff]>" per delivered frame, which rerazud
// writes in the working directory it moves to, its run's folder below output_dir/ of its tree;
// times on the real-time clock. Real time: the camera stand-in's frame log, "<camera frame number>
// <movie frame, -1 while holding the empty road> <capture time, monotonic ns>"; a gap in the
// camera's numbers is frames rerazud's grab thread missed.
class FrameTiming {
 public:
  FrameTiming(fs::path tree, fs::path cameraLog) : tree_(std::move(tree)), path_(std::move(cameraLog)) {
    camera_ = !path_.empty();
  }

  // Reads the lines added since the last call; the last frame delivered so far (-1: none).
  int update() {
    if (path_.empty()) {
      std::error_code error;
      for (fs::recursive_directory_iterator it(tree_ / "output_dir", error), end; !error && it != end; it.increment(error))
        if (it->path().filename() == "_frame-timing.txt") path_ = it->path();
      if (path_.empty()) return last_;
    }
    std::ifstream in(path_);
    if (!in) return last_;
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line being written
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      if (camera_) {
        long long number = 0, ns = 0;
        int movieFrame = 0;
        if (std::sscanf(line.c_str(), "%lld %d %lld", &number, &movieFrame, &ns) != 3) continue;
        if (lastNumber_ > 0 && number > lastNumber_ + 1) {
          dropped_ += number - lastNumber_ - 1;
          // The camera takes its frames on a fixed period: a missed one was due between its neighbours,
          // and showed the movie's frame after the one before it (past the movie's end the road is
          // held; the caller knows where that is).
          DropGap gap{lastNs_, ns, {}, {}};
          for (long long missed = lastNumber_ + 1; missed < number; ++missed) {
            gap.droppedDueNs.push_back(lastNs_ + (ns - lastNs_) * (missed - lastNumber_) / (number - lastNumber_));
            const long long shown = lastMovieFrame_ + (missed - lastNumber_);
            gap.droppedFrames.push_back(lastMovieFrame_ >= 0 && (movieFrame < 0 || shown < movieFrame) ? static_cast<int>(shown) : -1);
          }
          droppedGaps_.push_back(std::move(gap));
        }
        lastNumber_ = number;
        if (lastNs_ > 0 && ns - lastNs_ > gapNs_) {
          gapNs_ = ns - lastNs_;
          gapFrom_ = lastMovieFrame_;
          gapTo_ = movieFrame;
        }
        // A second without a frame is an unplugged camera: rerazud's stream starts again.
        if (lastNs_ > 0 && ns - lastNs_ > 1000000000) streamStarts_.push_back(taken_.size());
        lastNs_ = ns;
        lastMovieFrame_ = movieFrame;
        taken_.push_back(movieFrame);
        takenNs_.push_back(ns);
        if (movieFrame < 0) {
          holding_ = last_ >= 0;
          continue;
        }
        times_[movieFrame] = ns;
        last_ = std::max(last_, movieFrame);
        continue;
      }
      int frame = 0;
      char stamp[64] = {};
      if (std::sscanf(line.c_str(), "%d %63s", &frame, stamp) != 2) continue;
      const std::optional<std::int64_t> ns = localTimeNs(stamp);
      if (!ns) continue;
      times_[frame] = *ns;
      last_ = std::max(last_, frame);
    }
    return last_;
  }
  const std::map<int, std::int64_t>& times() const { return times_; }
  // Real time: the movie has been played and the camera holds the empty road.
  bool holding() const { return holding_; }
  long long dropped() const { return dropped_; }
  // The frames the grab thread missed, by the frames it took either side (monotonic ns).
  const std::vector<DropGap>& droppedGaps() const { return droppedGaps_; }
  // The longest stretch without a captured frame (an unplugged camera): its length and the movie
  // frames on either side of it (-1 while holding the road).
  std::int64_t longestGapNs() const { return gapNs_; }
  std::pair<int, int> longestGapFrames() const { return {gapFrom_, gapTo_}; }
  // Real time: the movie frame of rerazud's frame `number` of its `stream`-th stream (0: the first;
  // another begins when it reconnects). A stream numbers the frames its grab thread took (the
  // lines of the frame log) from 1, whether or not it then dropped them.
  int movieFrameOfTaken(int stream, long long number) const {
    const std::optional<std::size_t> line = lineOfTaken(stream, number);
    return line ? taken_[*line] : -1;
  }
  // Its capture time (monotonic ns), when the camera took it.
  std::optional<std::int64_t> capturedNsOfTaken(int stream, long long number) const {
    const std::optional<std::size_t> line = lineOfTaken(stream, number);
    if (!line) return std::nullopt;
    return takenNs_[*line];
  }
  int streams() const { return static_cast<int>(streamStarts_.size()); }

  // A time rerazud writes in its vehicle log ("2026-12-17T12:42:57.637474", local time) on the
  // monotonic clock.
  static std::optional<std::int64_t> vehicleLogTimeMonotonicNs(const std::string& stamp) {
    return realtimeToMonotonic(localTimeNs(stamp, "%Y-%m-%dT%H:%M:%S"));
  }

 private:
  static std::optional<std::int64_t> localTimeNs(const std::string& stamp, const char* format = "%Y%m%dT%H%M%S") {
    std::tm tm{};
    const char* rest = ::strptime(stamp.c_str(), format, &tm);
    if (rest == nullptr) return std::nullopt;
    tm.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&tm);
    double fraction = 0;
    if (*rest == '.') fraction = std::atof(rest);
    return static_cast<std::int64_t>(seconds) * 1000000000 + static_cast<std::int64_t>(std::llround(fraction * 1e9));
  }


 public:
  // A time of rerazud's log ("2026-12-15 19:05:06.764", local time) on the monotonic clock.
  static std::optional<std::int64_t> logTimeMonotonicNs(const std::string& stamp) {
    return realtimeToMonotonic(localTimeNs(stamp, "%Y-%m-%d %H:%M:%S"));
  }

 private:
  static std::optional<std::int64_t> realtimeToMonotonic(const std::optional<std::int64_t>& ns) {
    if (!ns) return std::nullopt;
    timespec real{}, monotonic{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    return *ns - ((real.tv_sec - monotonic.tv_sec) * 1000000000LL + (real.tv_nsec - monotonic.tv_nsec));
  }

  std::optional<std::size_t> lineOfTaken(int stream, long long number) const {
    if (stream < 0 || static_cast<std::size_t>(stream) >= streamStarts_.size() || number < 1) return std::nullopt;
    const std::size_t line = streamStarts_[static_cast<std::size_t>(stream)] + static_cast<std::size_t>(number - 1);
    if (line >= taken_.size()) return std::nullopt;
    return line;
  }

  fs::path tree_, path_;
  bool camera_ = false, holding_ = false;
  long long lastNumber_ = 0, dropped_ = 0;
  std::int64_t lastNs_ = 0, gapNs_ = 0;
  int lastMovieFrame_ = -1, gapFrom_ = -1, gapTo_ = -1;
  std::vector<int> taken_;
  std::vector<std::int64_t> takenNs_;
  std::vector<DropGap> droppedGaps_;
  std::vector<std::size_t> streamStarts_ = {0};
  std::streamoff offset_ = 0;
  int last_ = -1;
  std::map<int, std::int64_t> times_;
};

// Mean seconds per activation of one stopwatch of rerazud's timing file (nothing when missing).
std::optional<std::pair<long, double>> stopwatch(const fs::path& timingFile, const std::string& name) {
  std::ifstream in(timingFile);
  std::optional<std::pair<long, double>> found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    long activations = 0, ticks = 0;
    double seconds = 0;
    if (fields >> first >> activations >> ticks >> seconds && first == name) found = std::make_pair(activations, seconds);
  }
  return found;
}

// One rerazud of the lane, in its own tree: bin/rerazud and config/ (its settings find lenses,
// shields and class tables in ../config beside the binary), logs in work/.
struct Camera {
  AxisScene scene;
  std::vector<TruthVehicle> truth;
  int port = 0;
  fs::path tree;
  std::unique_ptr<Child> process;
  std::optional<int> exitStatus;
  std::unique_ptr<FrameTiming> timing;
  fs::path log() const { return tree / "work" / "console.txt"; }
};

// The files rerazud writes below output_dir/ whose names end with `suffix` (a period's number
// before the extension or not), in the order of their periods (the names carry the start time).
std::vector<fs::path> outputFiles(const fs::path& tree, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(tree / "output_dir", error), end; !error && it != end; it.increment(error)) {
    if (outputPeriodNumber(it->path().filename().string(), suffix) > 0) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [&suffix](const fs::path& a, const fs::path& b) {
    return outputNameBefore(a.filename().string(), b.filename().string(), suffix);
  });
  return out;
}

// One set of a vehicle event (enter, exit, result) as rerazud's ENCP client logged it: the set
// when it is sent, and a failure when the dispatcher did not acknowledge it.
struct EncpSet {
  std::string name, time;
  bool failed = false;
};

std::vector<EncpSet> encpSets(const fs::path& tree) {
  static const std::string sent = "EncpAdapter: SetVar: ", failure = "Failed to transmit variable '";
  std::vector<EncpSet> sets;
  for (const fs::path& log : outputFiles(tree, "_log.log")) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      const std::string time = line.substr(0, std::min<std::size_t>(line.size(), 23));
      if (const std::size_t at = line.find(sent); at != std::string::npos) {
        const std::string name = line.substr(at + sent.size());
        if (name.find("EnterEvent") != std::string::npos || name.find("ExitEvent") != std::string::npos ||
            name.rfind("newVehicle", 0) == 0)
          sets.push_back({name, time, false});
      } else if (const std::size_t f = line.find(failure); f != std::string::npos) {
        const std::string name = line.substr(f + failure.size(), line.find('\'', f + failure.size()) - f - failure.size());
        // One thread sends them in turn: the failure belongs to the last set of that name.
        for (auto it = sets.rbegin(); it != sets.rend(); ++it)
          if (it->name == name && !it->failed) {
            it->failed = true;
            break;
          }
      }
    }
  }
  return sets;
}

std::vector<LoggedPass> vehicleLog(const fs::path& tree) { return loggedPasses(outputFiles(tree, "_vehicles.xml")); }

// The camera stand-ins take 40 frames a second in real time.
constexpr int kCameraFps = 40;
constexpr std::int64_t kCameraPeriodNs = 1000000000 / kCameraFps;

std::int64_t monotonicNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A small file system (tmpfs) mounted on a core's output folder for the run and filled up on
// request, so that the core meets a full disk mid-run. When the run is over its files (but the
// filler) go back into the folder on the disk, so that the run's logs stay where they belong.
class SmallFileSystem {
 public:
  SmallFileSystem(fs::path dir, const std::string& size) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      throw std::runtime_error("the fault disk-full cannot run: mounting a " + size + " file system on " + dir_.string() +
                               " failed: " + std::strerror(errno));
    LiveChildren::setMount(dir_.string());
  }
  ~SmallFileSystem() { release(); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Fills what is left with one file; the bytes it took.
  long long fill() {
    const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const std::vector<char> block(1 << 16, 0);
    long long written = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;) written += n;
    ::close(fd);
    return written;
  }

  void release() {
    if (!mounted_) return;
    mounted_ = false;
    std::error_code error;
    const fs::path kept = dir_.string() + ".kept";
    fs::remove(dir_ / "filler", error);
    fs::copy(dir_, kept, fs::copy_options::recursive, error);
    ::umount2(dir_.c_str(), MNT_DETACH);
    LiveChildren::setMount("");
    fs::remove_all(dir_, error);
    fs::rename(kept, dir_, error);
  }

 private:
  fs::path dir_;
  bool mounted_ = true;
};

// Per axis the entries the lane controller had opened (VehicleEnter) that no vehicle's pass
// closed: closed by a PassInfo of no vehicle (a phantom, or one marked aborted) or left open, the
// next VehicleEnter (or the run's end) coming first.
struct OpenEntries {
  long closedWithoutVehicle = 0, leftOpen = 0;
};

// The frame road's own line per processed frame (TRO_FRAME_TIMES_FILE): start and duration by
// rerazud's stream (a reconnected camera numbers its frames from 1 again) and frame number.
struct FrameRoad {
  std::map<std::pair<int, long long>, std::pair<long long, long long>> frames;
  long long streamDropped = 0, warmUpDropped = 0;
  // Where it dropped frames, warm-up or not: the stream and the numbers of the frames it processed
  // either side.
  struct Gap {
    int stream = 0;
    long long before = 0, after = 0;
  };
  std::vector<Gap> droppedGaps;
};

FrameRoad frameRoad(const fs::path& file) {
  FrameRoad road;
  std::ifstream in(file);
  long long number = 0, start = 0, duration = 0, previous = 0, first = 0;
  int stream = 0;
  for (std::string line; std::getline(in, line);)
    if (std::sscanf(line.c_str(), "%lld %lld %lld", &number, &start, &duration) == 3) {
      if (previous > 0 && number <= previous) {
        ++stream;
        previous = 0;
      }
      road.frames[{stream, number}] = {start, duration};
      if (first == 0) first = number;
      // The first frame sets the pipeline up while the road is still empty: what the stream drops
      // meanwhile is the warm-up.
      if (previous > 0 && number > previous + 1) {
        (previous == first ? road.warmUpDropped : road.streamDropped) += number - previous - 1;
        road.droppedGaps.push_back({stream, previous, number});
      }
      previous = number;
    }
  return road;
}

struct LcEvent {
  std::string op, axis;
  std::int64_t ns = 0;
  std::string query;
};

// Arrival times on the clock of the frame times: monotonic in real time, the real-time clock
// offline.
std::vector<LcEvent> lcEvents(const fs::path& log, bool realTime) {
  std::vector<LcEvent> out;
  for (const Json::Value& r : lane_sim::readJsonLines(log.string())) {
    const std::string query = r["query"].asString();
    out.push_back({r["op"].asString(), lane_sim::queryParameter(query, "where"),
                   realTime ? r["in_ns"].asInt64() : r["in_realtime_ns"].asInt64(), query});
  }
  return out;
}

}  // namespace

std::optional<std::string> faultCannotRun(const std::string& fault) {
  if (fault == "disk-full" && ::geteuid() != 0)
    return "the fault disk-full cannot run: the small file system for the pre core's output folder is mounted, "
           "which takes root";
  return std::nullopt;
}

std::string classTableOf(const fs::path& settingsPath) {
  pugi::xml_document settings;
  settings.load_file(settingsPath.c_str());
  std::string id = "demo-lane-classes";
  for (pugi::xml_node p : settings.child("settings").child("properties").children())
    if (std::string(p.attribute("n").as_string()) == "core.classifier.id") id = p.attribute("v").as_string();
  return std::string(CONFIG_DIR) + "/classification_tables/" + id + ".xml";
}

SceneDir readSceneDir(const fs::path& dir) {
  const fs::path manifestPath = dir / "scene.json";
  const Json::Value manifest = readJsonDocument(manifestPath, "scene manifest");
  SceneDir scene;
  scene.dir = dir;
  scene.scenario = manifest["scenario"].asString();
  scene.frames = manifest["frames"].asInt();
  scene.fps = manifest["fps"].asDouble();
  for (const Json::Value& a : manifest["axes"]) {
    AxisScene axis{a["axis"].asString(), dir / a["movie"].asString(), dir / a["truth"].asString(),
                   dir / a["settings"].asString()};
    if (axis.axis != "pre" && axis.axis != "post")
      throw InputError("the scene manifest " + manifestPath.string() + " names an axis \"" + axis.axis + "\"");
    std::ifstream movie(axis.movie, std::ios::binary);
    char first = 0;
    if (!movie || !movie.get(first)) throw InputError("cannot read the movie " + axis.movie.string());
    readJsonDocument(axis.truth, "truth");
    pugi::xml_document settings;
    const pugi::xml_parse_result parsed = settings.load_file(axis.settings.c_str());
    if (!parsed || !settings.child("settings"))
      throw InputError("cannot read the settings " + axis.settings.string() + ": " +
                       (parsed ? "no settings element" : parsed.description()));
    scene.axes.push_back(axis);
  }
  if (scene.axes.empty()) throw InputError("the scene manifest " + manifestPath.string() + " names no axis");
  return scene;
}

void makeScenes(const std::vector<SceneToMake>& scenes, int vehicles, const std::string& scenario) {
  std::vector<std::unique_ptr<Child>> movies;
  for (const SceneToMake& scene : scenes) {
    fs::create_directories(scene.dir);
    movies.push_back(std::make_unique<Child>(
        std::vector<std::string>{LANE_MOVIE_PATH, "--scenario", scenario, "--seed", std::to_string(scene.seed),
                                 "--vehicles", std::to_string(vehicles), "--axes", "pre,post", "--out", scene.dir.string()},
        (scene.dir / "lane-movie.txt").string(), false));
  }
  // Leaving by the exception stops the lane-movies still running (Child's destructor).
  for (std::size_t i = 0; i < movies.size(); ++i) {
    const std::optional<int> status = movies[i]->waitExit(60 * 60 * 1000);
    if (status != 0) {
      const fs::path log = scenes[i].dir / "lane-movie.txt.err";
      std::ifstream in(log);
      std::string said;
      std::getline(in, said);
      throw std::runtime_error("lane-movie failed (exit status " + statusText(status) + (said.empty() ? "" : ": " + said) +
                               "); see " + log.string());
    }
  }
}

int runWholeLane(const RunOptions& options, Json::Value& report, Tally& tally) {
  const fs::path& dir = options.runDir;
  std::vector<Camera> cameras;
  for (const AxisScene& axis : options.scene.axes) {
    Camera camera;
    camera.scene = axis;
    camera.truth = readTruth(axis.truth, classTableOf(axis.settings));
    cameras.push_back(std::move(camera));
  }

  std::map<std::string, std::optional<int>> exits;  // by process name
  std::vector<std::string> failures;
  const fs::path lcLog = dir / "lc-sim.jsonl";
  const fs::path hubDir = dir / "lanehub";
  fs::create_directories(hubDir);
  const int lcPort = freePort(), encpPort = freePort(), efcPort = freePort();
  // The lane controller keeps its port and its log over a restart: lc-sim appends to the log, so
  // what it received before stays in it.
  std::unique_ptr<Child> lc;
  auto startLc = [&] {
    for (int attempt = 1;; ++attempt) {
      lc = std::make_unique<Child>(
          std::vector<std::string>{LC_SIM_PATH, "--port", std::to_string(lcPort), "--log", lcLog.string()},
          (dir / "lc-sim.out").string(), true);
      if (lc->firstLine() == "ready") return;
      lc->waitExit(1000);
      // Started again, it may find its port still held for a moment by the connections of the one before.
      if (attempt == 20) throw std::runtime_error("lc-sim did not start; see " + (dir / "lc-sim.out.err").string());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  };
  startLc();

  std::map<std::string, int> corePorts = {{"pre", freePort()}, {"post", freePort()}};
  const std::string password = lanePassword();
  for (Camera& camera : cameras) camera.port = corePorts[camera.scene.axis];
  const std::vector<std::string> hubArgv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", hubDir.string(), LANEHUB_PATH, DEMO_CONFIG,
             "-dispatcher/efc-port", std::to_string(efcPort), "-dispatcher/encp-server-port", std::to_string(encpPort),
             "-dispatcher/lane-controller/port", std::to_string(lcPort), "-dispatcher/pre/left/port",
             std::to_string(corePorts["pre"]), "-dispatcher/post/left/port", std::to_string(corePorts["post"]),
             "-dispatcher/core-check-period", "1", "-dispatcher/direction-changer/command-prefix", "true ",
             "-dispatcher/logger/console-log-enabled", "false", "-dispatcher/encp-account/password", password};
  const fs::path hubLog = hubDir / "lanehub.out";
  std::unique_ptr<Child> hub;
  auto startHub = [&] {
    hub = std::make_unique<Child>(hubArgv, hubLog.string(), false);
    if (!waitFor([&] { return hub->waitExit(0) || ask(efcPort, "op=GetStatus")->rc == 0; }, 30000) || hub->waitExit(0))
      throw std::runtime_error("lanehub did not come up (exit status " + statusText(hub->waitExit(0)) + "); see " +
                               hubLog.string());
  };
  startHub();

  // The fault strikes on the pre camera's axis.
  Camera* const faulted = &cameras.front();
  // In real time the reference clock runs beside the cameras from before their first frame until
  // their processes have ended, at the cameras' period, and follows each camera's rerazud (one
  // started again too): a dropped frame is judged by it.
  const LatenessRule latenessRule = LatenessRule::ofPeriod(kCameraPeriodNs);
  std::unique_ptr<ReferenceClock> referenceClock;
  if (options.realTime) referenceClock = std::make_unique<ReferenceClock>(kCameraPeriodNs, cameras.size());
  // A rerazud's camera stand-in plays its movie from the first capture; started again mid-run, its
  // camera goes on from `startFrame`, the frame of the road at that moment.
  auto startCamera = [&](Camera& camera, int startFrame) {
    const std::string& axis = camera.scene.axis;
    const fs::path cameraLog = options.realTime ? camera.tree / "camera-frames.txt" : fs::path();
    std::vector<std::string> argv = {"/usr/bin/env", "-u", "TRO_DISABLE_OUTPUT",
                                     "TRO_FRAME_TIMES_FILE=" + (camera.tree / "frame-times.txt").string()};
    if (options.realTime) {
      // The camera stand-in plays the movie once from its first capture, then holds the empty road;
      // its model passes the movie's grey through to the bit.
      Json::Value setup;
      Json::Value& c = setup["cameras"].append(Json::objectValue);
      c["id"] = 1;
      c["fps"] = kCameraFps;
      c["frameLog"] = cameraLog.string();
      c["model"]["sensitivity"] = 0.1;
      c["model"]["noiseSigma"] = 0;
      c["source"]["kind"] = "movie";
      c["source"]["path"] = fs::absolute(camera.scene.movie).string();
      c["source"]["once"] = true;
      c["source"]["holdFrame"] = 0;
      if (startFrame > 0) c["source"]["startFrame"] = startFrame;
      if (options.fault == "camera-unplug" && &camera == faulted) {
        // Unplugged before the camera takes frame 1/4 of the movie, plugged in again 2 s later; rerazud
        // finds the camera lost some frame periods into the gap and sets it up again once frames
        // come back, so the lane goes without that camera a little longer than the 2 s.
        Json::Value unplug;
        unplug["atFrame"] = options.scene.frames / 4;
        unplug["durationMs"] = 2000;
        c["faults"]["unplug"].append(unplug);
      }
      const fs::path setupFile = camera.tree / (startFrame > 0 ? "cameras-restarted.json" : "cameras.json");
      std::ofstream(setupFile) << setup.toStyledString();
      argv.push_back("TRO_CAMERA_SIM_SETUP=" + setupFile.string());
    }
    argv.insert(argv.end(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (camera.tree / "work").string(),
                                     (camera.tree / "bin" / "rerazud").string(), fs::absolute(camera.scene.settings).string(),
                                     "-core/instance/axis", axis, "-core/instance/side", "left",
                                     "-core/source/wheel-camera-name",
                                     options.realTime ? "1" : fs::absolute(camera.scene.movie).string(),
                                     "-core/source/write-frame-timing", "true", "-core/encp/port",
                                     std::to_string(camera.port), "-core/encp/dispatcher-encp-port",
                                     std::to_string(encpPort), "-core/encp/wait-turn-on", "true",
                                     "-lane/pass-signals-send-mode", "on", "-core/encp/accounts/ruvo/password", password,
                                     // Sensor changes go from the core straight to the lane controller.
                                     "-dispatcher/lane-controller/host", "127.0.0.1",
                                     "-dispatcher/lane-controller/port", std::to_string(lcPort)});
    if (options.realTime)
      argv.insert(argv.end(), {"-core/source/is-device", "true", "-core/source/is-realtime", "true"});
    if (options.recordVisualizer)
      argv.insert(argv.end(), {"-core/visualizer-enabled", "true", "-core/visualizer/show-window", "false",
                               "-core/visualizer/record-file-name", (camera.tree / "work" / "visualizer.avi").string()});
    camera.process = std::make_unique<Child>(argv, camera.log().string(), false);
    if (referenceClock) referenceClock->watch(static_cast<std::size_t>(&camera - cameras.data()), camera.process->pid());
    if (!camera.timing) camera.timing = std::make_unique<FrameTiming>(camera.tree, cameraLog);
  };
  // disk-full: the pre core's output folder on a small file system, filled up when the fault strikes.
  std::unique_ptr<SmallFileSystem> smallDisk;
  for (Camera& camera : cameras) {
    camera.tree = dir / camera.scene.axis;
    fs::create_directories(camera.tree / "bin");
    fs::create_directories(camera.tree / "work");
    fs::create_symlink(RERAZUD_PATH, camera.tree / "bin" / "rerazud");
    fs::create_directory_symlink(CONFIG_DIR, camera.tree / "config");
    if (options.fault == "disk-full" && &camera == faulted)
      smallDisk = std::make_unique<SmallFileSystem>(camera.tree / "output_dir", "20m");
    startCamera(camera, 0);
  }

  // The lane controller's side: the loop under each axis as the truth has it (ENTRY for pre, EXIT
  // for post), toggled when the camera has delivered that frame.
  struct Toggle {
    Camera* camera;
    int frame;
    bool on;
  };
  std::vector<Toggle> toggles;
  for (Camera& camera : cameras)
    for (const TruthVehicle& v : camera.truth)
      if (v.loopFirst >= 0) {
        toggles.push_back({&camera, v.loopFirst, true});
        toggles.push_back({&camera, v.loopLast + 1, false});
      }
  std::stable_sort(toggles.begin(), toggles.end(), [](const Toggle& a, const Toggle& b) { return a.frame < b.frame; });
  long togglesFailed = 0, togglesSent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(30);
  // When the fault strikes: lanehub, lc-sim and the disk at 2/5 of the movie; SIGTERM and kill -9
  // in the middle of the first pass that starts after a third of it.
  const bool stopsCore = options.fault == "sigterm" || options.fault == "rerazud-kill";
  int faultFrame = options.scene.frames * 2 / 5;
  if (stopsCore) {
    faultFrame = -1;
    for (const TruthVehicle& v : faulted->truth)
      if (v.enterFrame >= options.scene.frames / 3 && v.exitFrame > v.enterFrame) {
        faultFrame = (v.enterFrame + v.exitFrame) / 2;
        break;
      }
  }
  bool faultDone = options.fault.empty() || options.fault == "camera-unplug" || faultFrame < 0;
  int faultAtFrame = -1;
  std::optional<std::chrono::steady_clock::time_point> hubDownSince, lcDownSince;
  std::string hubDownFrom, hubDownTo, lcDownFrom, lcDownTo, coreStoppedAt, coreRestartedAt;
  // The core stopped by the fault: started again once it has ended, its camera on the road's frame.
  bool restartPending = false;
  std::optional<int> stoppedCoreExit;
  std::int64_t restartedNs = 0;
  int restartFrame = -1;
  long long filledBytes = -1;
  std::vector<std::string> lcDeaths;
  auto localNow = [] {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char text[40];
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::snprintf(text + std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm), 8, ".%03ld", ms);
    return std::string(text);
  };
  for (;;) {
    bool running = false;
    if (hubDownSince && std::chrono::steady_clock::now() - *hubDownSince >= std::chrono::seconds(3)) {
      startHub();
      hubDownSince.reset();
      hubDownTo = localNow();
    }
    if (lcDownSince && std::chrono::steady_clock::now() - *lcDownSince >= std::chrono::seconds(options.lcOutageS)) {
      startLc();
      lcDownSince.reset();
      lcDownTo = localNow();
    }
    // A lane controller that ends unasked is noted and started again: the lane goes on.
    if (!lcDownSince)
      if (const std::optional<int> status = lc->waitExit(0)) {
        lcDeaths.push_back(localNow() + " (exit status " + std::to_string(*status) + ")");
        startLc();
      }
    for (Camera& camera : cameras) {
      if (!camera.exitStatus) camera.exitStatus = camera.process->waitExit(0);
      const int delivered = camera.timing->update();
      if (restartPending && &camera == faulted && camera.exitStatus) {
        restartPending = false;
        stoppedCoreExit = camera.exitStatus;
        camera.exitStatus.reset();
        // The road went on while the core was away: the camera starts on the frame of this moment.
        const auto& times = camera.timing->times();
        restartFrame = times.empty() ? 0
                                     : times.rbegin()->first +
                                           static_cast<int>(std::llround(static_cast<double>(monotonicNowNs() - times.rbegin()->second) *
                                                                         options.scene.fps / 1e9));
        restartFrame = std::max(restartFrame, 1);
        restartedNs = monotonicNowNs();
        coreRestartedAt = localNow();
        startCamera(camera, restartFrame);
      }
      if (!faultDone && &camera == faulted && delivered >= faultFrame) {
        faultDone = true;
        faultAtFrame = delivered;
        if (stopsCore) {
          coreStoppedAt = localNow();
          camera.process->signal(options.fault == "sigterm" ? SIGTERM : SIGKILL);
          restartPending = true;
        } else if (options.fault == "lc-outage") {
          lcDownFrom = localNow();
          lc->signal(SIGTERM);
          lc->waitExit(30000);
          lcDownSince = std::chrono::steady_clock::now();
        } else if (options.fault == "disk-full") {
          filledBytes = smallDisk->fill();
        } else {
          hubDownFrom = localNow();
          hub->signal(SIGKILL);
          hub->waitExit(30000);
          hubDownSince = std::chrono::steady_clock::now();
        }
      }
      running = running || (!camera.exitStatus && !(options.realTime && camera.timing->holding())) ||
                (restartPending && &camera == faulted);
      for (Toggle& t : toggles)
        if (t.camera == &camera && t.frame >= 0 && t.frame <= delivered) {
          const std::string sensor = camera.scene.axis == "pre" ? "ENTRY" : "EXIT";
          t.frame = -1;
          // The lane controller's loop reports have nowhere to go while lanehub is down.
          if (hubDownSince) continue;
          ++togglesSent;
          const bool failed = ask(efcPort, "op=SensorToggled&sensor=" + sensor + "&on=" + (t.on ? "1" : "0"))->rc != 0;
          // Nor, while the lane controller is away, anywhere to be answered from.
          togglesFailed += failed && !lcDownSince;
        }
    }
    if (!running && !hubDownSince && !lcDownSince) break;
    if (!hubDownSince && hub->waitExit(0)) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // The last passes may still be on their way through lanehub, or in a queue waiting for a peer
  // that came back. The wait ends once the lane has gone quiet with every entry closed and every
  // pass of the vehicle logs delivered, or quiet for longer with something missing; or at its
  // bound, the lane still busy: then what has not arrived is reported as queued, not lost.
  auto settledNow = [&](const std::vector<LcEvent>& seen) {
    std::map<std::string, long> enters, infos, reports, logged;
    for (const LcEvent& e : seen) {
      enters[e.axis] += e.op == "VehicleEnter";
      infos[e.axis] += e.op == "PassInfo";
      reports[e.axis] += e.op == "PassInfo" && lane_sim::queryParameter(e.query, "phantom") != "1";
    }
    bool done = enters == infos;
    for (const Camera& camera : cameras) {
      long count = 0;
      for (const LoggedPass& p : vehicleLog(camera.tree)) count += !p.phantom;
      done = done && count <= reports[camera.scene.axis];
    }
    return done;
  };
  bool laneSettled = false;
  {
    const auto start = std::chrono::steady_clock::now();
    auto quietSince = start;
    std::size_t seen = 0;
    for (;;) {
      const std::vector<LcEvent> now = lcEvents(lcLog, options.realTime);
      if (now.size() != seen) {
        seen = now.size();
        quietSince = std::chrono::steady_clock::now();
      }
      const auto quiet = std::chrono::steady_clock::now() - quietSince;
      if ((quiet >= std::chrono::seconds(1) && settledNow(now)) || quiet >= std::chrono::seconds(15)) {
        laneSettled = true;
        break;
      }
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(60)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const auto sensor = ask(efcPort, "op=SensorToggled&sensor=ENTRY&on=0");
  const auto status = ask(efcPort, "op=GetStatus");
  const auto schedule = ask(efcPort, "op=GetSchedule&days=2");
  const auto shutdown = ask(efcPort, "op=Shutdown&all=1");
  exits["lanehub"] = hub->waitExit(30000);
  for (Camera& camera : cameras) {
    if (!camera.exitStatus) camera.exitStatus = camera.process->waitExit(30000);
    if (!camera.exitStatus) {
      // Shutdown all=1 did not reach it: its own normal end, noted as a failure.
      failures.push_back("rerazud " + camera.scene.axis + "/left still ran 30 s after Shutdown all=1; ended by SIGTERM");
      camera.process->signal(SIGTERM);
      camera.exitStatus = camera.process->waitExit(30000);
    }
    exits["rerazud " + camera.scene.axis + "/left"] = camera.exitStatus;
  }
  lc->signal(SIGTERM);
  exits["lc-sim"] = lc->waitExit(10000);
  // Under disk-full its files go back into the core's output folder on the disk.
  if (smallDisk) smallDisk->release();
  std::map<std::string, std::string> logs = {{"lanehub", hubLog.string()}, {"lc-sim", (dir / "lc-sim.out.err").string()}};
  for (const Camera& camera : cameras) logs["rerazud " + camera.scene.axis + "/left"] = camera.log().string();
  const std::string faultedName = "rerazud " + faulted->scene.axis + "/left";
  for (const auto& [name, exit] : exits)
    // A core that meets a full disk is to say so by its exit status: judged with the fault.
    if (exit != 0 && !(options.fault == "disk-full" && name == faultedName))
      failures.push_back(name + " exit status " + statusText(exit) + "; see " + logs[name]);
  if (options.fault == "sigterm" && stoppedCoreExit && *stoppedCoreExit != 0)
    failures.push_back(faultedName + " stopped by SIGTERM ended with exit status " + statusText(stoppedCoreExit));
  for (const std::string& death : lcDeaths) failures.push_back("lc-sim ended unasked at " + death + "; started again");
  const bool requestsOk = sensor->rc == 0 && status->rc == 0 && schedule->rc == 0 && shutdown->rc == 0;
  if (!requestsOk) failures.push_back("lanehub did not answer every closing request");
  if (togglesFailed > 0) failures.push_back(std::to_string(togglesFailed) + " SensorToggled requests failed");

  const std::vector<std::vector<ReferenceTick>> ticks =
      referenceClock ? referenceClock->stop() : std::vector<std::vector<ReferenceTick>>(cameras.size());

  // The report.
  const std::vector<LcEvent> events = lcEvents(lcLog, options.realTime);
  report = Json::objectValue;
  report["seed"] = static_cast<Json::Int64>(options.seed);
  report["mode"] = options.realTime ? "real time" : "offline";
  report["scene"] = options.scene.dir.string();
  report["scenario"] = options.scene.scenario;
  std::printf("whole lane, %s, seed %ld, scenario %s; logs in %s\n", options.realTime ? "real time" : "offline",
              options.seed, options.scene.scenario.c_str(), dir.c_str());
  long long droppedAll = 0;
  long unexplainedAll = 0, lostWithinAll = 0, queuedAll = 0, reportedUnloggedAll = 0, leftOpenAll = 0,
       closedWithoutVehicleAll = 0;
  Json::Value fault;
  auto stoppedByFault = [&](const Camera& camera) { return options.fault == "sigterm" && &camera == faulted; };
  if (!options.fault.empty()) {
    fault["name"] = options.fault;
    fault["axis"] = faulted->scene.axis;
    fault["at-movie-frame"] = faultAtFrame;
    if (options.fault == "lanehub-restart") {
      fault["lanehub-killed"] = hubDownFrom;
      fault["lanehub-back"] = hubDownTo;
    }
    if (options.fault == "lc-outage") {
      fault["outage-s"] = options.lcOutageS;
      fault["lc-sim-stopped"] = lcDownFrom;
      fault["lc-sim-back"] = lcDownTo;
    }
    if (stopsCore) {
      fault["rerazud-stopped"] = coreStoppedAt;
      fault["rerazud-stopped-exit-status"] = stoppedCoreExit ? Json::Value(*stoppedCoreExit) : Json::Value();
      fault["rerazud-started-again"] = coreRestartedAt;
      fault["rerazud-started-again-on-movie-frame"] = restartFrame;
    }
    if (options.fault == "disk-full") {
      fault["filled-bytes"] = static_cast<Json::Int64>(filledBytes);
      fault["rerazud-exit-status"] = exits[faultedName] ? Json::Value(*exits[faultedName]) : Json::Value();
    }
    fault["lane-settled"] = laneSettled;
    if (faultAtFrame < 0 && options.fault != "camera-unplug")
      failures.push_back("the fault " + options.fault + " never struck: the movie ended first");
  }
  long lostAll = 0, extraAll = 0;
  long long hostLateAll = 0, onTimeAll = 0;
  Tally runTally;
  std::vector<double> latency, toExit, exitToInfo, exitDelayFrames, exitDelayMs, exitStepMs, dispatcherShareMs;
  for (Camera& camera : cameras) {
    const std::string& axis = camera.scene.axis;
    // The vehicles that enter and leave within the movie, in exit order.
    std::vector<const TruthVehicle*> expected;
    for (const TruthVehicle& v : camera.truth)
      if (v.enterFrame >= 0 && v.exitFrame >= 0) expected.push_back(&v);
    std::stable_sort(expected.begin(), expected.end(),
                     [](const TruthVehicle* a, const TruthVehicle* b) { return a->exitFrame < b->exitFrame; });
    const std::map<int, std::int64_t>& times = camera.timing->times();
    const FrameRoad road = frameRoad(camera.tree / "frame-times.txt");
    const std::vector<EncpSet> sets = encpSets(camera.tree);
    // The core's own record of its passes; a phantom is no vehicle's and is not reported as one.
    std::vector<LoggedPass> logged;
    long loggedPhantoms = 0;
    std::vector<LoggedPass> all = vehicleLog(camera.tree);
    // The camera's stream (a reconnection or a restarted core starts another) of each vehicle log
    // file is counted by the files; a file that was never written (a core killed before its period
    // ended) leaves the count behind. A file's passes stay on the counted stream when their
    // decisions (leave-time) came just after the captures of their frames there; otherwise they
    // go to the stream where they do, the one closest in all.
    if (options.realTime) {
      std::map<int, std::vector<LoggedPass*>> files;
      for (LoggedPass& p : all) files[p.stream].push_back(&p);
      for (auto& [counted, passes] : files) {
        std::vector<std::vector<std::optional<std::int64_t>>> lags(static_cast<std::size_t>(camera.timing->streams()));
        for (std::size_t stream = 0; stream < lags.size(); ++stream)
          for (const LoggedPass* p : passes)
            if (const auto leaveNs = FrameTiming::vehicleLogTimeMonotonicNs(p->leaveTime)) {
              const auto capturedNs = camera.timing->capturedNsOfTaken(static_cast<int>(stream), p->out);
              lags[stream].push_back(capturedNs ? std::optional<std::int64_t>(*leaveNs - *capturedNs) : std::nullopt);
            }
        const int stream = streamOfFile(counted, lags, 100000000LL, 2000000000LL);
        for (LoggedPass* p : passes) p->stream = stream;
      }
    }
    for (const LoggedPass& p : all) {
      if (p.phantom) ++loggedPhantoms;
      else logged.push_back(p);
    }
    std::stable_sort(logged.begin(), logged.end(), [](const LoggedPass& a, const LoggedPass& b) {
      return std::make_pair(a.stream, a.out) < std::make_pair(b.stream, b.out);
    });
    std::vector<std::int64_t> infoNs(expected.size(), 0);
    auto exitTime = [&](const TruthVehicle* v) -> std::optional<std::int64_t> {
      const auto at = times.lower_bound(v->exitFrame);
      if (at == times.end()) return std::nullopt;
      if (at->first == v->exitFrame) return at->second;
      // A frame the grab thread missed: the movie plays in camera time, so it was due a frame
      // period for each frame before the next one taken. Beyond a second the camera was away.
      const int late = at->first - v->exitFrame;
      if (!options.realTime || late > options.scene.fps) return std::nullopt;
      return at->second - std::llround(late * 1e9 / options.scene.fps);
    };
    // A pass arrives within 3 s of its exit, and the core's own edge of the shield differs from the
    // truth's: a vehicle that stands with its rear over a corner of the board frees the board up to
    // half a second before its last hidden cell, so a pass may come a second before the frame it is
    // reckoned from (passes and vehicles are paired in order, closest first).
    const int window = static_cast<int>(std::lround(3.0 * options.scene.fps));
    const int early = static_cast<int>(std::lround(1.0 * options.scene.fps));
    // Each truth vehicle's pass in rerazud's vehicle log: the first one left whose exit, as a movie
    // frame, is reckoned like a PassInfo's arrival.
    auto movieFrameOf = [&](const LoggedPass& pass) {
      return options.realTime ? camera.timing->movieFrameOfTaken(pass.stream, pass.out) : pass.out;
    };
    const MatchWindow matchWindow{early, window};
    std::vector<int> exitFrames;
    for (const TruthVehicle* v : expected) exitFrames.push_back(v->exitFrame);
    std::vector<int> loggedFrames;
    for (const LoggedPass& pass : logged) loggedFrames.push_back(movieFrameOf(pass));
    const std::vector<int> loggedOf = matchLoggedPasses(exitFrames, loggedFrames, matchWindow);
    // What rerazud's ENCP client logged: every set of a vehicle event is acknowledged or failed.
    long failedSets = 0;
    Json::Value failedList = Json::arrayValue;
    std::map<std::string, std::vector<const EncpSet*>> setsByKind;
    for (const EncpSet& set : sets) {
      failedSets += set.failed;
      if (set.failed) failedList.append(set.name + " at " + set.time);
      const std::string kind = set.name.find("EnterEvent") != std::string::npos  ? "enter"
                               : set.name.find("ExitEvent") != std::string::npos ? "exit"
                                                                                  : "result";
      setsByKind[kind].push_back(&set);
    }
    // With lanehub killed, a pass whose result rerazud could not hand over is not the one that
    // reached the lane controller, however close its exit.
    auto resultFailed = [&](std::size_t i) {
      const std::vector<const EncpSet*>& results = setsByKind["result"];
      return options.fault == "lanehub-restart" && loggedOf[i] >= 0 &&
             static_cast<std::size_t>(loggedOf[i]) < results.size() && results[static_cast<std::size_t>(loggedOf[i])]->failed;
    };
    std::vector<bool> matched(expected.size(), false);
    std::vector<VehicleOutcome> outcomes(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) outcomes[i].truth = *expected[i];
    Json::Value passes = Json::arrayValue, lostIds = Json::arrayValue;
    long extra = 0, reported = 0, phantoms = 0;
    std::vector<std::string> cycle;
    int lastIndex = -1;
    bool orderOk = true;
    std::optional<std::int64_t> lastExitNs;
    // The frame the camera had delivered last when each pass arrived: offline the movie runs faster
    // than its frame rate, so the windows are counted in the movie's frames. A phantom (a pass the
    // core dropped as no vehicle) tells the lane controller to forget it and belongs to no vehicle.
    auto isPhantom = [](const LcEvent& e) { return lane_sim::queryParameter(e.query, "phantom") == "1"; };
    std::vector<int> arrivalFrames;
    std::vector<PassRecord> arrivals;
    for (const LcEvent& e : events)
      if (e.axis == axis && e.op == "PassInfo" && !isPhantom(e)) {
        arrivalFrames.push_back(lastFrameBy(times, e.ns));
        arrivals.push_back({e.ns, numberOr(lane_sim::queryParameter(e.query, "class"), -1),
                            numberOr(lane_sim::queryParameter(e.query, "wheels"), -1), true});
      }
    // Each PassInfo is the pass the core decided, however long a fault held it up: paired with the
    // vehicle log's passes by order, time and content, and through them with the truth. Decided on
    // a frame's capture, a pass reaches the lane controller after it; it may wait for a dispatcher or
    // lane controller that is away, and then in a queue.
    std::vector<PassRecord> decisions;
    for (const LoggedPass& p : logged) {
      // In real time the capture of the pass's own frame (which may show the road held after the
      // movie, on a camera that fell far behind); offline the delivery of its movie frame.
      std::optional<std::int64_t> decidedNs;
      if (options.realTime) {
        decidedNs = camera.timing->capturedNsOfTaken(p.stream, p.out);
      } else if (const auto at = times.find(movieFrameOf(p)); at != times.end()) {
        decidedNs = at->second;
      }
      decisions.push_back({decidedNs.value_or(0), p.vehicleClass, p.wheels, decidedNs.has_value()});
    }
    const DelayTolerance tolerance{500000000LL, (120LL + options.lcOutageS) * 1000000000LL};
    const std::vector<int> decidedOf = pairArrivalsWithDecided(arrivals, decisions, tolerance);
    std::vector<int> vehicleOfDecided(logged.size(), -1);
    for (std::size_t i = 0; i < loggedOf.size(); ++i)
      if (loggedOf[i] >= 0) vehicleOfDecided[static_cast<std::size_t>(loggedOf[i])] = static_cast<int>(i);
    std::vector<bool> decidedReported(logged.size(), false);
    long reportedUnlogged = 0;
    for (const int d : decidedOf) {
      if (d >= 0) decidedReported[static_cast<std::size_t>(d)] = true;
      reportedUnlogged += d < 0;
    }
    // A PassInfo the vehicle log has no pass for is paired by its arrival, as close as the window.
    std::vector<bool> eligible(expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) eligible[i] = exitTime(expected[i]) && !resultFailed(i);
    const std::vector<int> vehicleOfPass =
        vehiclesOfArrivals(decidedOf, vehicleOfDecided, arrivalFrames, exitFrames, eligible, matchWindow);
    for (const LcEvent& e : events) {
      if (e.axis != axis) continue;
      if (e.op == "VehicleEnter" || e.op == "VehicleExit" || e.op == "PassInfo") cycle.push_back(e.op);
      if (e.op == "VehicleExit") lastExitNs = e.ns;
      if (e.op != "PassInfo") continue;
      if (isPhantom(e)) {
        ++phantoms;
        continue;
      }
      const int found = vehicleOfPass[static_cast<std::size_t>(reported)];
      ++reported;
      const int wheels = numberOr(lane_sim::queryParameter(e.query, "wheels"), -1);
      const int vehicleClass = numberOr(lane_sim::queryParameter(e.query, "class"), -1);
      if (found < 0) {
        ++extra;
        std::printf("  %-4s extra pass: class %d wheels %d\n", axis.c_str(), vehicleClass, wheels);
        continue;
      }
      matched[static_cast<std::size_t>(found)] = true;
      infoNs[static_cast<std::size_t>(found)] = e.ns;
      VehicleOutcome& outcome = outcomes[static_cast<std::size_t>(found)];
      outcome.reported = true;
      outcome.wheels = wheels;
      outcome.vehicleClass = vehicleClass;
      orderOk = orderOk && found > lastIndex;
      lastIndex = found;
      const TruthVehicle& v = *expected[static_cast<std::size_t>(found)];
      // A vehicle whose exit frame the camera never took has no latency.
      const std::optional<std::int64_t> exitNs = exitTime(&v);
      const double ms = exitNs ? static_cast<double>(e.ns - *exitNs) / 1e6 : 0.0;
      if (exitNs) latency.push_back(ms);
      if (lastExitNs && exitNs) {
        toExit.push_back(static_cast<double>(*lastExitNs - *exitNs) / 1e6);
        exitToInfo.push_back(static_cast<double>(e.ns - *lastExitNs) / 1e6);
      }
      const bool axlesOk = wheels == v.axles, classOk = vehicleClass == v.vehicleClass;
      Json::Value pass;
      pass["id"] = v.id;
      pass["axis"] = axis;
      pass["kind"] = v.kind;
      pass["light"] = v.light;
      pass["truth-class"] = v.vehicleClass;
      pass["truth-axles"] = v.axles;
      pass["truth-lifted-axles"] = v.liftedAxles;
      pass["class"] = vehicleClass;
      pass["wheels"] = wheels;
      pass["latency-ms"] = ms;
      pass["index"] = found;
      if (passes.size() < 10 || !axlesOk || !classOk)
        std::printf("  %-4s vehicle %3d %-6s truth class %d axles %d%s, reported class %d wheels %d, latency %.1f ms%s%s\n",
                    axis.c_str(), v.id, v.kind.c_str(), v.vehicleClass, v.axles,
                    v.liftedAxles > 0 ? (" (" + std::to_string(v.liftedAxles) + " lifted)").c_str() : "", vehicleClass,
                    wheels, ms, v.light == kConstantLight ? "" : (", " + v.light).c_str(),
                    axlesOk && classOk ? "" : "  (disagrees)");
      passes.append(pass);
    }
    // The latency split: frames from the truth exit to the frame on which rerazud decided it (and
    // their capture times), that frame's time in the frame road (the exit step), and the rest, from
    // the end of that frame to PassInfo at the lane controller (the dispatcher's share, the ENCP
    // client's queue included).
    for (Json::Value& pass : passes) {
      const auto i = static_cast<std::size_t>(pass["index"].asInt());
      pass.removeMember("index");
      // The heights of the pass: the vehicle log's pass of the truth vehicle its PassInfo matched.
      pass["truth-height-m"] = expected[i]->heightM;
      pass["truth-first-axle-height-m"] = expected[i]->firstAxleHeightM;
      pass["measured-height-m"] = Json::Value();
      pass["measured-first-axle-height-m"] = Json::Value();
      if (loggedOf[i] < 0) continue;
      const LoggedPass& p = logged[static_cast<std::size_t>(loggedOf[i])];
      outcomes[i].logged = true;
      outcomes[i].heightM = p.heightM;
      outcomes[i].faHeightM = p.faHeightM;
      if (std::isfinite(p.heightM)) pass["measured-height-m"] = p.heightM;
      if (std::isfinite(p.faHeightM)) pass["measured-first-axle-height-m"] = p.faHeightM;
      const int decided = movieFrameOf(p);
      const auto step = road.frames.find({p.stream, p.out});
      const auto decidedAt = times.find(decided);
      pass["exit-delay-frames"] = decided - expected[i]->exitFrame;
      exitDelayFrames.push_back(decided - expected[i]->exitFrame);
      if (decidedAt == times.end() || step == road.frames.end() || !exitTime(expected[i])) continue;
      const double delayMs = static_cast<double>(decidedAt->second - *exitTime(expected[i])) / 1e6;
      const double stepMs = static_cast<double>(step->second.second) / 1e6;
      const double dispatcherMs = pass["latency-ms"].asDouble() - delayMs - stepMs;
      pass["exit-delay-ms"] = delayMs;
      pass["exit-step-ms"] = stepMs;
      pass["dispatcher-ms"] = dispatcherMs;
      exitDelayMs.push_back(delayMs);
      exitStepMs.push_back(stepMs);
      dispatcherShareMs.push_back(dispatcherMs);
    }

    const long sentSets = static_cast<long>(sets.size());
    Json::Value encp;
    encp["sent"] = static_cast<Json::Int64>(sentSets);
    encp["acknowledged"] = static_cast<Json::Int64>(sentSets - failedSets);
    encp["failed"] = static_cast<Json::Int64>(failedSets);
    encp["failed-sets"] = failedList;
    encp["vehicle-log-passes"] = static_cast<Json::UInt64>(logged.size());
    std::printf("  %-4s ENCP sets of vehicle events: sent %ld = acknowledged %ld + failed %ld; %zu passes in the "
                "vehicle log\n",
                axis.c_str(), sentSets, sentSets - failedSets, failedSets, logged.size());
    for (const Json::Value& f : failedList) std::printf("  %-4s failed set %s\n", axis.c_str(), f.asCString());

    // Why each vehicle was lost, and whether the fault may cost it: the bound is the vehicles that
    // passed while the fault left the axis without a camera or a core to see them (the camera
    // unplugged, the core stopped), until the core had set its camera up again. A fault of the
    // dispatcher, the lane controller or the disk costs nothing: the cores see every vehicle and
    // the lane must hold the passes until it can take them.
    long lost = 0, unexplained = 0, queued = 0;
    Json::Value lostCauses = Json::arrayValue, queuedIds = Json::arrayValue;
    std::pair<int, int> gap = camera.timing->longestGapFrames();
    // The first movie frame captured after the core, back on its camera after `sinceNs`, had set it
    // up again (before that it detects no pass); -1: never.
    auto setUpFrameAfter = [&](std::int64_t sinceNs) {
      std::optional<std::int64_t> setUpEnd;
      for (const fs::path& log : outputFiles(camera.tree, "_log.log")) {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);)
          if (line.find("PassDetectorAssembly: setupMode toggled, now OFF") != std::string::npos)
            if (const auto ns = FrameTiming::logTimeMonotonicNs(line.substr(0, 23)); ns && *ns > sinceNs)
              setUpEnd = setUpEnd ? std::min(*setUpEnd, *ns) : *ns;
      }
      int frame = -1;
      for (const auto& [f, ns] : times)
        if (setUpEnd && ns >= *setUpEnd && (frame < 0 || f < frame)) frame = f;
      return frame;
    };
    int setUpUntil = gap.second;
    int boundFrom = -1, boundTo = -1;
    std::string boundText = "none: " + options.fault + " keeps no camera or core from seeing a vehicle";
    if (options.fault == "camera-unplug" && &camera == faulted && gap.first >= 0) {
      // The camera strikes by itself: the fault's frame is the last one taken before it went dark.
      faultAtFrame = gap.first;
      fault["at-movie-frame"] = faultAtFrame;
      if (gap.second >= 0) setUpUntil = setUpFrameAfter(times.at(gap.second));
      boundFrom = gap.first;
      boundTo = setUpUntil;
      boundText = "camera " + axis + " unplugged: no frame captured from movie frame " + std::to_string(gap.first) +
                  " to " + (gap.second < 0 ? std::string("the end") : std::to_string(gap.second)) +
                  (gap.second < 0 ? std::string()
                                  : ", then rerazud set the camera up again until movie frame " +
                                        (setUpUntil < 0 ? std::string("the end") : std::to_string(setUpUntil)));
    } else if (stopsCore && &camera == faulted && faultAtFrame >= 0) {
      setUpUntil = restartedNs > 0 ? setUpFrameAfter(restartedNs) : -1;
      boundFrom = faultAtFrame;
      boundTo = setUpUntil;
      boundText = "rerazud " + axis + "/left " + (options.fault == "sigterm" ? "stopped by SIGTERM" : "killed (kill -9)") +
                  " at movie frame " + std::to_string(faultAtFrame) + ", started again on frame " +
                  std::to_string(restartFrame) + ", its camera set up again by movie frame " +
                  (setUpUntil < 0 ? std::string("the end") : std::to_string(setUpUntil));
    } else if (&camera != faulted && !options.fault.empty()) {
      boundText = "none: the fault strikes on the " + faulted->scene.axis + " axis";
    }
    auto withinBound = [&](const TruthVehicle& v) {
      return boundFrom >= 0 && v.exitFrame >= boundFrom && v.enterFrame <= (boundTo < 0 ? options.scene.frames : boundTo);
    };
    long boundVehicles = 0;
    for (const TruthVehicle* v : expected) boundVehicles += withinBound(*v);
    long decidedUnreported = 0;
    for (std::size_t k = 0; k < logged.size(); ++k) decidedUnreported += !decidedReported[k];
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (matched[i]) continue;
      const TruthVehicle& v = *expected[i];
      // Decided by the core and not at the lane controller when the wait for the lane to settle ran
      // out: still queued on its way, not lost.
      if (loggedOf[i] >= 0 && !laneSettled) {
        ++queued;
        queuedIds.append(v.id);
        std::printf("  %-4s vehicle %3d %-6s queued: in rerazud's vehicle log, not at the lane controller when the "
                    "wait for the lane to settle ran out\n",
                    axis.c_str(), v.id, v.kind.c_str());
        continue;
      }
      ++lost;
      lostIds.append(v.id);
      std::string cause;
      const bool within = withinBound(v);
      if (within) {
        cause = boundText;
      } else if (options.fault == "lanehub-restart" && loggedOf[i] >= 0) {
        // The k-th pass of the vehicle log sent the k-th set of each kind.
        const auto k = static_cast<std::size_t>(loggedOf[i]);
        for (const char* kind : {"enter", "exit", "result"}) {
          const std::vector<const EncpSet*>& list = setsByKind[kind];
          if (k < list.size() && list[k]->failed && cause.empty())
            cause = "lanehub was down (killed at " + hubDownFrom + ", back at " + hubDownTo + "): its " +
                    list[k]->name + " set failed at " + list[k]->time;
        }
      }
      if (!within) ++unexplained;
      if (cause.empty())
        cause = loggedOf[i] < 0 ? "not in rerazud's vehicle log" : "in rerazud's vehicle log, never at the lane controller";
      Json::Value c;
      c["id"] = v.id;
      c["cause"] = cause;
      c["within-bound"] = within;
      lostCauses.append(c);
      std::printf("  %-4s vehicle %3d %-6s lost %s: %s\n", axis.c_str(), v.id, v.kind.c_str(),
                  within ? "within the fault's bound" : "beyond the fault's bound", cause.c_str());
    }
    // The entries the lane controller opened that no vehicle's pass closed.
    OpenEntries entries;
    {
      bool open = false;
      for (const LcEvent& e : events) {
        if (e.axis != axis) continue;
        if (e.op == "VehicleEnter") {
          entries.leftOpen += open;
          open = true;
        } else if (e.op == "PassInfo") {
          entries.closedWithoutVehicle +=
              open && (isPhantom(e) || !lane_sim::queryParameter(e.query, "aborted").empty());
          open = false;
        }
      }
      entries.leftOpen += open;
    }
    unexplainedAll += unexplained;
    if (options.fault == "lanehub-restart")
      for (const EncpSet& set : sets)
        // Both times are rerazud's and lane-demo's local time, written alike, so they compare as text.
        if (set.failed && set.time < hubDownFrom)
          failures.push_back(axis + ": the " + set.name + " set failed at " + set.time + ", before lanehub was killed");
    if (stoppedByFault(camera) && failedSets > 0)
      failures.push_back(axis + ": " + std::to_string(failedSets) + " sets of the rerazud stopped by SIGTERM failed");
    if (options.fault == "camera-unplug" && &camera == faulted) {
      fault["camera-gap-ms"] = static_cast<double>(camera.timing->longestGapNs()) / 1e6;
      fault["camera-gap-movie-frames"].append(gap.first);
      fault["camera-gap-movie-frames"].append(gap.second);
      fault["camera-set-up-until-movie-frame"] = setUpUntil;
      std::printf("  %-4s camera unplugged: the longest stretch without a frame %.0f ms, movie frames %d to %d\n",
                  axis.c_str(), fault["camera-gap-ms"].asDouble(), gap.first, gap.second);
      if (gap.second < 0 && !camera.timing->holding())
        failures.push_back(axis + ": the camera gave no frame after it was unplugged");
    }
    if (!options.fault.empty() && unexplained > 0)
      failures.push_back(axis + ": " + std::to_string(unexplained) + " passes lost beyond the fault's bound");
    // Every pass reported to the lane is in the core's vehicle log, or the core said it could not
    // write it (its exit status, on a full disk).
    const std::optional<int> faultedExit = exits[faultedName];
    const bool unloggedVisible = options.fault == "disk-full" && &camera == faulted && faultedExit && *faultedExit != 0;
    if (!options.fault.empty() && reportedUnlogged > 0 && !unloggedVisible)
      failures.push_back(axis + ": " + std::to_string(reportedUnlogged) +
                         " passes reported to the lane are not in rerazud's vehicle log" +
                         (options.fault == "disk-full" && &camera == faulted ? ", and rerazud's exit status is 0" : ""));
    if (!options.fault.empty() && entries.leftOpen > 0)
      failures.push_back(axis + ": " + std::to_string(entries.leftOpen) +
                         " entries left open at the lane controller (VehicleEnter never closed by a PassInfo)");
    Json::Value faultAxis;
    faultAxis["axis"] = axis;
    faultAxis["bound"] = boundText;
    faultAxis["bound-movie-frames"].append(boundFrom);
    faultAxis["bound-movie-frames"].append(boundTo);
    faultAxis["bound-vehicles"] = static_cast<Json::Int64>(boundVehicles);
    faultAxis["lost-within-bound"] = static_cast<Json::Int64>(lost - unexplained);
    faultAxis["lost-beyond-bound"] = static_cast<Json::Int64>(unexplained);
    faultAxis["queued"] = static_cast<Json::Int64>(queued);
    faultAxis["vehicle-log-passes"] = static_cast<Json::UInt64>(logged.size());
    faultAxis["vehicle-log-phantoms"] = static_cast<Json::Int64>(loggedPhantoms);
    faultAxis["reported"] = static_cast<Json::Int64>(reported);
    faultAxis["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(reportedUnlogged);
    faultAxis["in-vehicle-log-not-reported"] = static_cast<Json::Int64>(decidedUnreported);
    faultAxis["aborted-closed"] = static_cast<Json::Int64>(entries.closedWithoutVehicle);
    faultAxis["aborted-left-open"] = static_cast<Json::Int64>(entries.leftOpen);
    if (!options.fault.empty()) {
      fault["axes"].append(faultAxis);
      std::printf("  %-4s fault %s: bound %s (%ld vehicles); lost within it %ld, beyond it %ld; queued %ld\n",
                  axis.c_str(), options.fault.c_str(), boundText.c_str(), boundVehicles, lost - unexplained, unexplained,
                  queued);
      std::printf("  %-4s vehicle log %zu passes (and %ld phantoms), reported to the lane %ld: %ld reported but not "
                  "in the vehicle log, %ld in the vehicle log never reported; aborted passes: %ld entries closed "
                  "without a vehicle, %ld left open\n",
                  axis.c_str(), logged.size(), loggedPhantoms, reported, reportedUnlogged, decidedUnreported,
                  entries.closedWithoutVehicle, entries.leftOpen);
    }
    lostWithinAll += lost - unexplained;
    queuedAll += queued;
    reportedUnloggedAll += reportedUnlogged;
    leftOpenAll += entries.leftOpen;
    closedWithoutVehicleAll += entries.closedWithoutVehicle;
    // A core stopped mid-pass leaves its last cycle open, and the events lanehub or the lane
    // controller missed leave gaps: under those faults the entries are judged above instead.
    const bool judged = options.fault.empty() || options.fault == "camera-unplug" || options.fault == "disk-full";
    bool cycleOk = !judged || cycle.size() % 3 == 0;
    for (std::size_t i = 0; i < cycle.size() && cycleOk && judged; ++i)
      cycleOk = cycle[i] == (i % 3 == 0 ? "VehicleEnter" : i % 3 == 1 ? "VehicleExit" : "PassInfo");
    Tally axisTally;
    for (const VehicleOutcome& outcome : outcomes) axisTally.add(outcome);
    const double axleAccuracy = percentOf(axisTally.all.axlesRight, axisTally.all.reported()).value_or(0);
    const double classAccuracy = percentOf(axisTally.all.classRight, axisTally.all.reported()).value_or(0);
    std::printf("%s/left: truth vehicles %zu, reported %ld (and %ld phantoms), lost %ld, extra %ld, axles right %.1f%%, "
                "class right %.1f%%%s%s\n",
                axis.c_str(), expected.size(), reported, phantoms, lost, extra, axleAccuracy, classAccuracy,
                cycleOk ? "" : ", pass events out of their cycle", orderOk ? "" : ", passes out of exit order");
    Json::Value a;
    a["axis"] = axis;
    a["truth-vehicles"] = static_cast<Json::UInt64>(expected.size());
    a["reported"] = static_cast<Json::Int64>(reported);
    a["lost"] = static_cast<Json::Int64>(lost);
    a["extra"] = static_cast<Json::Int64>(extra);
    a["phantoms"] = static_cast<Json::Int64>(phantoms);
    a["axle-accuracy"] = axleAccuracy;
    a["class-accuracy"] = classAccuracy;
    const Json::Value tallies = tallyJson(axisTally);
    for (const std::string& name : tallies.getMemberNames()) a[name] = tallies[name];
    a["cycle-ok"] = cycleOk;
    a["order-ok"] = orderOk;
    a["lost-ids"] = lostIds;
    a["lost-causes"] = lostCauses;
    a["queued"] = static_cast<Json::Int64>(queued);
    a["queued-ids"] = queuedIds;
    a["vehicle-log-passes"] = static_cast<Json::UInt64>(logged.size());
    a["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(reportedUnlogged);
    a["in-vehicle-log-not-reported"] = static_cast<Json::Int64>(decidedUnreported);
    a["entries-closed-without-vehicle"] = static_cast<Json::Int64>(entries.closedWithoutVehicle);
    a["entries-left-open"] = static_cast<Json::Int64>(entries.leftOpen);
    a["encp-sets"] = encp;
    a["passes"] = passes;
    Json::Value classes = Json::arrayValue;
    for (const TruthVehicle& v : camera.truth) {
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
    a["truth-classes"] = classes;
    a["class-table"] = classTableOf(camera.scene.settings);

    // The camera: frames delivered by the source, the pipeline's time per frame, processor time.
    const long frames = static_cast<long>(times.size());
    const double spanS = frames > 1 ? static_cast<double>(times.rbegin()->second - times.begin()->second) / 1e9 : 0;
    const auto perFrame = stopwatch(camera.tree / "work" / "rerazud.timing.txt", "gsw_Rovadezazada");
    Json::Value c;
    c["frames"] = static_cast<Json::Int64>(frames);
    c["movie-frames"] = options.scene.frames;
    c["fps"] = spanS > 0 ? static_cast<double>(frames - 1) / spanS : 0.0;
    // Offline the source waits for the pipeline; in real time the grab thread's misses (gaps in the
    // camera's frame numbers) and the frames rerazud's own stream dropped (gaps in its numbers).
    // The first frame sets the pipeline up (hundreds of milliseconds) while the road is still
    // empty: the frames the stream drops meanwhile are counted apart as the warm-up.
    const long long streamDropped = options.realTime ? road.streamDropped : 0;
    const long long warmUpDropped = options.realTime ? road.warmUpDropped : 0;
    const long long dropped = camera.timing->dropped() + streamDropped;
    c["dropped-frames"] = static_cast<Json::Int64>(dropped);
    // Where they were lost: missed by the grab thread (the capture came late to the camera) or
    // replaced in the stream while the pipeline was still on an earlier frame.
    c["grab-dropped-frames"] = static_cast<Json::Int64>(camera.timing->dropped());
    c["stream-dropped-frames"] = static_cast<Json::Int64>(streamDropped);
    c["warm-up-dropped-frames"] = static_cast<Json::Int64>(warmUpDropped);
    // A dropped frame is a goal missed, shown beside the goals: the run fails on what the lane
    // loses (a pass) or on a process that fails, not on a frame whose pass still arrived.
    c["mean-frame-ms"] = perFrame && perFrame->first > 0 ? 1000.0 * perFrame->second / static_cast<double>(perFrame->first) : -1.0;
    c["cpu-frame-ms"] = frames > 0 ? 1000.0 * camera.process->cpuSeconds() / static_cast<double>(frames) : -1.0;
    if (options.recordVisualizer) {
      // The operator's recording as ffprobe reads it: AVI, MPEG-4, 564x360 at 40/1.
      const fs::path recording = camera.tree / "work" / "visualizer.avi";
      const fs::path probe = camera.tree / "ffprobe.txt";
      std::optional<int> probed;
      {
        Child ffprobe({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                       "format=format_name:stream=codec_name,width,height,r_frame_rate", "-of", "compact",
                       recording.string()},
                      probe.string(), false);
        probed = ffprobe.waitExit(60000);
      }
      std::ifstream in(probe);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bool right = probed == 0;
      for (const char* want : {"format_name=avi", "codec_name=mpeg4", "width=564", "height=360", "r_frame_rate=40/1"})
        right = right && text.find(want) != std::string::npos;
      c["recording"] = recording.string();
      c["recording-ok"] = right;
      std::printf("  camera %s: visualizer recording %s %s\n", axis.c_str(), recording.c_str(),
                  right ? "reads as AVI, mpeg4, 564x360, 40/1" : "does not read as AVI, mpeg4, 564x360, 40/1");
      if (!right) failures.push_back(axis + ": the visualizer recording " + recording.string() + " is not as expected; see " + probe.string());
    }
    a["camera"] = c;
    std::printf("  camera %s: %ld of %d movie frames at %.1f fps, %lld dropped (%lld by the grab thread, %lld in the "
                "stream; and %lld while the first frame set the pipeline up), mean %.2f ms a frame in the pipeline, "
                "%.2f ms processor time a frame\n",
                axis.c_str(), frames, options.scene.frames, c["fps"].asDouble(), dropped,
                static_cast<long long>(camera.timing->dropped()), streamDropped, warmUpDropped,
                c["mean-frame-ms"].asDouble(),
                c["cpu-frame-ms"].asDouble());
    if (options.realTime) {
      // Every dropped frame, the warm-up's too, judged by the reference clock (lane-report/
      // host-lateness.h): the host's or the lane's own. A stream frame whose capture (or that of a
      // frame either side of its gap) is not in the camera's log has no time and counts as the lane's.
      std::vector<DropGap> gaps = camera.timing->droppedGaps();
      long long untimed = 0;
      for (const FrameRoad::Gap& g : road.droppedGaps) {
        const auto from = camera.timing->capturedNsOfTaken(g.stream, g.before);
        const auto to = camera.timing->capturedNsOfTaken(g.stream, g.after);
        DropGap streamGap{from.value_or(0), to.value_or(0), {}, {}};
        for (long long number = g.before + 1; number < g.after; ++number) {
          const auto ns = camera.timing->capturedNsOfTaken(g.stream, number);
          if (ns && from && to) {
            streamGap.droppedDueNs.push_back(*ns);
            streamGap.droppedFrames.push_back(camera.timing->movieFrameOfTaken(g.stream, number));
          } else {
            ++untimed;
          }
        }
        gaps.push_back(std::move(streamGap));
      }
      for (DropGap& each : gaps)
        for (int& frame : each.droppedFrames)
          if (frame >= options.scene.frames) frame = -1;
      DropJudgement frameVerdict =
          judgeDrops(gaps, ticks[static_cast<std::size_t>(&camera - cameras.data())], latenessRule);
      frameVerdict.dropped += untimed;
      frameVerdict.onTime += untimed;
      Json::Value h;
      h["dropped-frames"] = static_cast<Json::Int64>(frameVerdict.dropped);
      h["host-late-frames"] = static_cast<Json::Int64>(frameVerdict.hostLate);
      h["on-time-frames"] = static_cast<Json::Int64>(frameVerdict.onTime);
      h["worst-lateness-ms"] = static_cast<double>(frameVerdict.worstLatenessNs) / 1e6;
      h["worst-run-queue-wait-ms"] = static_cast<double>(frameVerdict.worstRunQueueNs) / 1e6;
      h["threshold-ms"] = static_cast<double>(latenessRule.thresholdNs) / 1e6;
      h["window-ms"] = static_cast<double>(latenessRule.windowNs) / 1e6;
      // Where the lane's own fell, in milliseconds after the camera's first capture, and the longest
      // run-queue wait over each one's gap (the first 20).
      const std::map<int, std::int64_t>& captured = camera.timing->times();
      const std::int64_t firstNs = captured.empty() ? 0 : captured.begin()->second;
      h["on-time-frames-at-ms"] = Json::arrayValue;
      h["on-time-frames-run-queue-wait-ms"] = Json::arrayValue;
      for (std::size_t k = 0; k < frameVerdict.onTimeDueNs.size() && k < 20; ++k) {
        h["on-time-frames-at-ms"].append(static_cast<double>(frameVerdict.onTimeDueNs[k] - firstNs) / 1e6);
        h["on-time-frames-run-queue-wait-ms"].append(static_cast<double>(frameVerdict.onTimeRunQueueNs[k]) / 1e6);
      }
      // Which movie frames were lost, the host's and the lane's own: a pass lost or wrong is judged
      // by those of its vehicle (the warm-up's show the empty road, the held road none).
      for (const auto& [key, named] : {std::pair<const char*, std::vector<int>*>{"host-late-movie-frames", &frameVerdict.hostLateFrames},
                                        {"on-time-movie-frames", &frameVerdict.onTimeFrames}}) {
        std::sort(named->begin(), named->end());
        h[key] = Json::arrayValue;
        for (const int frame : *named) h[key].append(frame);
      }
      a["camera"]["host-lateness"] = h;
      std::printf("  camera %s: of %lld dropped frames (the warm-up's too) %lld fell while the host was late (within "
                  "%.0f ms of the frame the reference clock woke more than %.0f ms late, at worst %.1f ms, or over the "
                  "frames' gap a thread of this rerazud waited on a run queue for more than %.0f ms, at worst %.1f ms), "
                  "%lld while it was on time\n",
                  axis.c_str(), frameVerdict.dropped, frameVerdict.hostLate, h["window-ms"].asDouble(),
                  h["threshold-ms"].asDouble(), h["worst-lateness-ms"].asDouble(), h["threshold-ms"].asDouble(),
                  h["worst-run-queue-wait-ms"].asDouble(), frameVerdict.onTime);
      hostLateAll += frameVerdict.hostLate;
      onTimeAll += frameVerdict.onTime;
    }
    const std::string title = axis + "/left";
    std::printf("%s%s%s", kindTable(title, axisTally).c_str(), lightTable(title, axisTally).c_str(),
                heightTable(title, axisTally).c_str());
    report["axes"].append(a);
    lostAll += lost;
    droppedAll += dropped;
    extraAll += extra;
    runTally.add(axisTally);
    if (!cycleOk) failures.push_back(axis + ": pass events out of their cycle");
  }

  long sensorInfos = 0;
  for (const LcEvent& e : events) sensorInfos += e.op == "SensorInfo";
  const long passesAll = runTally.all.reported();
  const double sensorPerPass = passesAll ? static_cast<double>(sensorInfos) / static_cast<double>(passesAll) : 0;
  Json::Value l;
  l["p50-ms"] = percentile(latency, 0.5);
  l["p99-ms"] = percentile(latency, 0.99);
  l["max-ms"] = percentile(latency, 1.0);
  l["exit-frame-to-vehicle-exit-p50-ms"] = percentile(toExit, 0.5);
  l["vehicle-exit-to-pass-info-p50-ms"] = percentile(exitToInfo, 0.5);
  for (const auto& [name, values] : {std::pair<const char*, std::vector<double>*>{"exit-delay-frames", &exitDelayFrames},
                                     {"exit-delay-ms", &exitDelayMs},
                                     {"exit-step-ms", &exitStepMs},
                                     {"dispatcher-ms", &dispatcherShareMs}}) {
    l[std::string(name) + "-p50"] = percentile(*values, 0.5);
    l[std::string(name) + "-p99"] = percentile(*values, 0.99);
    l[std::string(name) + "-max"] = percentile(*values, 1.0);
  }
  report["latency"] = l;
  report["sensor-info-per-pass"] = sensorPerPass;
  if (options.realTime) {
    const ClockFigures clock = clockFigures(ticks.front(), latenessRule);
    Json::Value r;
    r["rule"] = "a dropped frame is the host's when, within the window either side of its due time, a tick of the "
                "reference clock (a thread beside the cameras waking every frame period on the lane's cores) woke "
                "more than the threshold after it was due (the host late from the tick's due time to its waking), "
                "or, over its gap (from a frame period before the capture of the frame the lane took before it to "
                "the capture of the one it took after it), one thread of the camera's rerazud waited on a run queue (runnable, held off a core) for "
                "more than the threshold in all; otherwise it is the lane's own, dropped while the host was on time";
    r["period-ms"] = static_cast<double>(kCameraPeriodNs) / 1e6;
    r["threshold-ms"] = static_cast<double>(latenessRule.thresholdNs) / 1e6;
    r["window-ms"] = static_cast<double>(latenessRule.windowNs) / 1e6;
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
  report["sensor-toggles"] = static_cast<Json::Int64>(togglesSent);
  for (const auto& [name, exit] : exits) report["exit-statuses"][name] = exit ? Json::Value(*exit) : Json::Value();
  const double axleShare = percentOf(runTally.all.axlesRight, passesAll).value_or(0);
  const double classShare = percentOf(runTally.all.classRight, passesAll).value_or(0);
  std::printf("latency from the exit frame to PassInfo: p50 %.1f ms, p99 %.1f ms, max %.1f ms "
              "(to VehicleExit p50 %.1f ms, then to PassInfo p50 %.1f ms; %s)\n",
              l["p50-ms"].asDouble(), l["p99-ms"].asDouble(), l["max-ms"].asDouble(),
              l["exit-frame-to-vehicle-exit-p50-ms"].asDouble(), l["vehicle-exit-to-pass-info-p50-ms"].asDouble(),
              options.realTime ? "monotonic clock" : "offline, on the real-time clock");
  std::printf("latency split (p50 / p99 / max): exit delay %.0f / %.0f / %.0f frames (%.1f / %.1f / %.1f ms), "
              "rerazud's exit step %.1f / %.1f / %.1f ms, the dispatcher's share %.1f / %.1f / %.1f ms\n",
              l["exit-delay-frames-p50"].asDouble(), l["exit-delay-frames-p99"].asDouble(),
              l["exit-delay-frames-max"].asDouble(), l["exit-delay-ms-p50"].asDouble(), l["exit-delay-ms-p99"].asDouble(),
              l["exit-delay-ms-max"].asDouble(), l["exit-step-ms-p50"].asDouble(), l["exit-step-ms-p99"].asDouble(),
              l["exit-step-ms-max"].asDouble(), l["dispatcher-ms-p50"].asDouble(), l["dispatcher-ms-p99"].asDouble(),
              l["dispatcher-ms-max"].asDouble());
  std::printf("SensorInfo per pass: %.2f; SensorToggled sent: %ld\n", sensorPerPass, togglesSent);
  std::printf("exit statuses:");
  for (const auto& [name, exit] : exits) std::printf(" %s %s;", name.c_str(), statusText(exit).c_str());
  std::printf("\n");
  std::printf("%s%s%s", kindTable("all axes", runTally).c_str(), lightTable("all axes", runTally).c_str(),
              heightTable("all axes", runTally).c_str());
  std::printf("goals: lost passes 0 (must): %ld; extra passes 0: %ld; axles right >= 99%%: %.1f%%; "
              "class right >= 97%%: %.1f%%; latency p99 <= 50 ms: %.1f ms; no dropped frame at 40 fps: %s\n",
              lostAll, extraAll, axleShare, classShare, l["p99-ms"].asDouble(),
              options.realTime ? (std::to_string(droppedAll) + " (of all judged, the warm-up's too: " +
                                  std::to_string(hostLateAll) + " while the host was late, " + std::to_string(onTimeAll) +
                                  " while it was on time)")
                                     .c_str()
                               : "offline");
  const std::vector<FloorCheck> floors = judgeFloors(runTally);
  std::printf("%s", floorsTable(floors).c_str());
  const Json::Value tallies = tallyJson(runTally);
  for (const std::string& name : tallies.getMemberNames()) report[name] = tallies[name];
  report["floors"] = floorsJson(floors);
  report["queued"] = static_cast<Json::Int64>(queuedAll);
  if (options.fault.empty()) {
    std::printf("lost passes: %ld; queued when the wait for the lane to settle ran out: %ld\n", lostAll, queuedAll);
  } else {
    fault["lost"] = static_cast<Json::Int64>(lostAll);
    fault["unexplained"] = static_cast<Json::Int64>(unexplainedAll);
    fault["lost-within-bound"] = static_cast<Json::Int64>(lostWithinAll);
    fault["lost-beyond-bound"] = static_cast<Json::Int64>(unexplainedAll);
    fault["queued"] = static_cast<Json::Int64>(queuedAll);
    fault["reported-not-in-vehicle-log"] = static_cast<Json::Int64>(reportedUnloggedAll);
    fault["aborted-closed"] = static_cast<Json::Int64>(closedWithoutVehicleAll);
    fault["aborted-left-open"] = static_cast<Json::Int64>(leftOpenAll);
    fault["extra"] = static_cast<Json::Int64>(extraAll);
    fault["lc-sim-ended-unasked"] = static_cast<Json::Int64>(lcDeaths.size());
    fault["verdict"] = failures.empty() ? "held" : "failed";
    for (const std::string& f : failures) fault["verdict-failures"].append(f);
    report["fault"] = fault;
    std::printf("fault %s on %s at movie frame %d: lost passes %ld (within the fault's bound %ld, beyond it %ld), "
                "queued %ld, extra %ld; reported but not in the vehicle log %ld; aborted passes: %ld closed without "
                "a vehicle, %ld left open; verdict: %s\n",
                options.fault.c_str(), faulted->scene.axis.c_str(), faultAtFrame, lostAll, lostWithinAll, unexplainedAll,
                queuedAll, extraAll, reportedUnloggedAll, closedWithoutVehicleAll, leftOpenAll,
                failures.empty() ? "held" : "failed");
  }
  for (const std::string& f : failures) std::printf("failed: %s\n", f.c_str());
  Json::Value goals;
  goals["lost"] = static_cast<Json::Int64>(lostAll);
  goals["extra"] = static_cast<Json::Int64>(extraAll);
  goals["axle-accuracy"] = axleShare;
  goals["class-accuracy"] = classShare;
  if (options.realTime) {
    goals["dropped-frames"] = static_cast<Json::Int64>(droppedAll);
    goals["dropped-frames-host-late"] = static_cast<Json::Int64>(hostLateAll);
    goals["dropped-frames-host-on-time"] = static_cast<Json::Int64>(onTimeAll);
  }
  report["goals"] = goals;
  for (const std::string& f : failures) report["failures"].append(f);
  const bool ok = (!options.fault.empty() || lostAll == 0) && failures.empty();
  report["ok"] = ok;
  std::ofstream(dir / "report.json") << report.toStyledString();
  tally.add(runTally);
  return ok ? 0 : 1;
}

}  // namespace lane_demo
