// lane-demo: runs the demo lane and reports on it. lc-sim stands in for the lane controller, two
// cores (pre/left and post/left) send the passes, and lanehub runs with config/lanehub-demo.xml,
// every port moved to a free loopback port. Then the lane controller's side reports a loop sensor,
// asks for the status and two days of the schedule and shuts lanehub down.
//
//   lane-demo [--passes N] [--rate R] [--dir DIR] [--rerazud PATH --movie AVI --truth JSON]
//
// Without --rerazud both cores are core-sims: N passes in all (default 1000), split between them,
// each sending R passes a second (default 200). With --rerazud the pre/left core is that rerazud,
// run with config/tro-run-demo.xml over the movie AVI (lane-movie's rendering of
// config/tro-run-demo-scene.json, whose truth document is JSON) and its ports given as settings on
// its command line; the post core-sim sends the other half of N. The processes' logs stay in DIR
// (default "lane-demo-run" in the working directory). Prints passes sent and acknowledged per
// core-sim, the passes rerazud reported with class and axles against the truth and the share that
// agrees, lane-controller requests per operation, lost passes, passes per second, the latency
// lanehub adds to core-sim passes (p50, p99), each core's state and mode and lanehub's exit status.
// Exit status 0 only when no pass was lost, rerazud (when run) ended with 0 and lanehub stopped
// cleanly.
#include "classifier/vehicle-classifier.h"
#include "lane-sim/lane-demo/capacity.h"
#include "efc/client.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "lane-sim/json-lines.h"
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

// A child process whose standard output (and, on request, error) goes to a file, or to a pipe
// whose first line tells that it is ready.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& outputFile, bool pipeFirstLine) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (pipeFirstLine) {
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outputFile + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFirstLine) {
      ::close(pipeFds[1]);
      out_ = pipeFds[0];
    }
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string firstLine(int timeoutMs = 10000) {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  // The exit status (128 + signal when a signal ended it), or nothing while it runs.
  std::optional<int> waitExit(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (status_ || std::chrono::steady_clock::now() >= end) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

using lane_sim::readJsonLines;

struct Reply {
  int rc = -1;
  pugi::xml_document doc;
};

std::unique_ptr<Reply> ask(int port, const std::string& parameters) {
  auto reply = std::make_unique<Reply>();
  efc::client::Request request;
  request.query << "version=1&" << parameters;
  int code = 0;
  std::string text;
  reply->rc = efc::client::perform_query({"127.0.0.1", port, "", ""}, request, reply->doc, code, text);
  return reply;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

struct Core {
  std::string axis;
  std::string reports;
  int port = 0;
  long sent = 0;
  std::unique_ptr<Child> process;
};

int usage() {
  std::fprintf(stderr, "usage: lane-demo [--passes N] [--rate R] [--dir DIR] [--rerazud PATH --movie AVI --truth JSON]\n");
  return 2;
}

int numberOr(const std::string& text, int otherwise) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? otherwise : static_cast<int>(value);
}

// rerazud as the pre core: what it did and how it ended.
struct RealCore {
  std::string truthPath;
  fs::path hubDir;               // where lanehub writes its logs
  std::optional<int> exitStatus;  // nothing while it still runs
};

// The vehicles of the truth document in the order they enter; kind, axles and the class the demo's
// table gives them (-1 when it gives none).
struct TruthVehicle {
  std::string kind;
  int axles = 0;
  int vehicleClass = -1;
};

std::vector<TruthVehicle> truthVehicles(const std::string& path, const tro::VehicleClassifier& table) {
  std::ifstream in(path);
  Json::Value doc;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!in || !Json::parseFromStream(builder, in, &doc, &errors)) throw std::runtime_error("cannot read the truth " + path);
  std::vector<Json::Value> vehicles(doc["vehicles"].begin(), doc["vehicles"].end());
  std::stable_sort(vehicles.begin(), vehicles.end(),
                   [](const Json::Value& a, const Json::Value& b) { return a["enter-s"].asDouble() < b["enter-s"].asDouble(); });
  const double marginM = 2.0 / doc["scale-px-per-m"].asDouble();
  std::vector<TruthVehicle> out;
  for (const Json::Value& v : vehicles) {
    TruthVehicle t{v["kind"].asString(), static_cast<int>(v["axles"].size()), -1};
    const double height = v["height-m"].asDouble();
    // The height over the first axle is the outline's, which the kind, length and height give.
    double faHeight = height;
    try {
      const lane_scene::VehicleShape shape = lane_scene::vehicleShape(t.kind, v["length-m"].asDouble(), height);
      if (t.axles > 0) faHeight = lane_scene::outlineTopAt(shape, v["axles"][0]["from-front-m"].asDouble());
    } catch (const std::exception&) {
      out.push_back(t);  // a kind without a preset: no class to compare with
      continue;
    }
    int vehicleClass = -1, marginal = -1;
    bool faMarginal = false, topMarginal = false;
    if (table.classify(vehicleClass, marginal, faMarginal, topMarginal, t.axles, height, faHeight, 0, 0, 0, 0, 0, 0,
                       marginM) == 0)
      t.vehicleClass = vehicleClass;
    out.push_back(t);
  }
  return out;
}

// Prints rerazud's passes against the truth; the passes lost on the way to the lane controller.
long reportRealCore(const RealCore& real, const std::vector<const Json::Value*>& passInfos,
                    const std::vector<Json::Value>& lcRequests) {
  // The table traces every answer; the report says what matters.
  mxlog::setLogPriority(mxlog::WARNING);
  tro::VehicleClassifier table;
  if (table.loadFromFile(std::string(CONFIG_DIR) + "/classification_tables/demo-classes.xml") != 0)
    throw std::runtime_error("cannot read the demo class table");
  const std::vector<TruthVehicle> truth = truthVehicles(real.truthPath, table);
  long enters = 0;
  for (const Json::Value& r : lcRequests)
    if (r["op"].asString() == "VehicleEnter" && lane_sim::queryParameter(r["query"].asString(), "where") == "pre") ++enters;
  // A pass reported by rerazud and refused on the way shows in lanehub's log.
  long refused = 0;
  if (fs::is_directory(real.hubDir))
    for (const auto& entry : fs::directory_iterator(real.hubDir)) {
      if (entry.path().filename().string().rfind("dispatcher_", 0) != 0 || entry.path().extension() != ".log") continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);)
        if (line.find("newVehiclePre") != std::string::npos && line.find("not forwarded") != std::string::npos) ++refused;
    }
  const long lost = std::max(0L, enters - static_cast<long>(passInfos.size())) + refused;
  std::printf("core pre/left (rerazud): %zu passes reported, %zu in the movie's truth, lost %ld; rerazud exit status %s\n",
              passInfos.size(), truth.size(), lost,
              real.exitStatus ? std::to_string(*real.exitStatus).c_str() : "still running");
  int classesRight = 0, axlesRight = 0, bothRight = 0;
  const std::size_t n = std::max(passInfos.size(), truth.size());
  for (std::size_t i = 0; i < n; ++i) {
    const TruthVehicle* t = i < truth.size() ? &truth[i] : nullptr;
    const std::string query = i < passInfos.size() ? (*passInfos[i])["query"].asString() : "";
    const int vehicleClass = numberOr(lane_sim::queryParameter(query, "class"), -1);
    const int axles = numberOr(lane_sim::queryParameter(query, "wheels"), -1);
    const bool classOk = t && i < passInfos.size() && t->vehicleClass >= 0 && vehicleClass == t->vehicleClass;
    const bool axlesOk = t && i < passInfos.size() && axles == t->axles;
    classesRight += classOk;
    axlesRight += axlesOk;
    bothRight += classOk && axlesOk;
    std::printf("  pass %2zu %-6s class %2d/%2d axles %2d/%2d%s\n", i + 1, t ? t->kind.c_str() : "(none)", vehicleClass,
                t ? t->vehicleClass : -1, axles, t ? t->axles : -1,
                i >= passInfos.size() ? "  (not reported)" : t ? "" : "  (not in the truth)");
  }
  const double share = n > 0 ? 100.0 * bothRight / static_cast<double>(n) : 100.0;
  std::printf("  classes right %d of %zu, axles right %d of %zu, both right %d of %zu (%.0f%%)\n", classesRight, n,
              axlesRight, n, bothRight, n, share);
  return lost;
}

// The lane controller's answers to the requests that end the demo, and how lanehub ended.
struct Answers {
  std::unique_ptr<Reply> sensor;
  std::unique_ptr<Reply> status;
  std::unique_ptr<Reply> schedule;
  std::unique_ptr<Reply> shutdown;
  std::optional<int> hubStatus;  // nothing while it still runs
};

// Prints the report from the processes' logs and the answers; the demo's exit status.
int printReport(long passes, double rate, const fs::path& dir, const std::vector<Core>& cores,
                const std::string& lcLog, double trafficS, const Answers& answers, const RealCore* real) {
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
  long lost = 0;
  long delivered = 0;
  std::vector<double> addedMs;
  for (const Core& core : cores) {
    if (!core.process) {
      lost += reportRealCore(*real, passInfos[core.axis], lcRequests);
      delivered += static_cast<long>(passInfos[core.axis].size());
      continue;
    }
    std::vector<const Json::Value*> reports;
    const std::vector<Json::Value> all = readJsonLines(core.reports);
    for (const Json::Value& r : all)
      if (r["variable"].asString().rfind("newVehicle", 0) == 0) reports.push_back(&r);
    long acknowledged = 0;
    for (const Json::Value* r : reports)
      if (!(*r)["resCode"].isNull() && (*r)["resCode"].asInt() == 0) ++acknowledged;
    const std::vector<const Json::Value*>& forwarded = passInfos[core.axis];
    const long coreLost = std::max(0L, core.sent - static_cast<long>(forwarded.size()));
    lost += coreLost;
    delivered += static_cast<long>(forwarded.size());
    // The passes of an axis reach the lane controller in the order the core sent them.
    for (std::size_t i = 0; i < std::min(reports.size(), forwarded.size()); ++i) {
      const Json::Value& r = *reports[i];
      const Json::Value& f = *forwarded[i];
      if (r["resCode"].isNull()) continue;
      const double coreMs = static_cast<double>(r["ns"].asInt64() - r["startNs"].asInt64()) / 1e6;
      const double lcMs = static_cast<double>(f["out_ns"].asInt64() - f["in_ns"].asInt64()) / 1e6;
      addedMs.push_back(coreMs - lcMs);
    }
    std::printf("core %s/left: sent %ld, acknowledged %ld, forwarded %zu, lost %ld\n", core.axis.c_str(), core.sent,
                acknowledged, forwarded.size(), coreLost);
  }
  std::printf("\nlane-controller requests:\n");
  for (const auto& [op, count] : perOp) std::printf("  %-16s %ld\n", op.c_str(), count);
  std::printf("\nlost passes: %ld\n", lost);
  std::printf("passes per second: %.1f\n", trafficS > 0 ? static_cast<double>(delivered) / trafficS : 0.0);
  std::printf("added latency: p50 %.2f ms, p99 %.2f ms\n", percentile(addedMs, 0.5), percentile(addedMs, 0.99));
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

  const bool requestsOk = answers.sensor->rc == 0 && answers.status->rc == 0 && answers.schedule->rc == 0 && answers.shutdown->rc == 0;
  const bool realOk = !real || real->exitStatus == 0;
  return lost == 0 && requestsOk && realOk && answers.hubStatus == 0 ? 0 : 1;
}

struct DemoOptions {
  long passes = 1000;
  double rate = 200;
  std::string dir = "lane-demo-run";
  std::string rerazud, movie, truth;  // all three or none
};

// The options, or nothing for a command line the usage does not allow.
std::optional<DemoOptions> parseArguments(int argc, char** argv) {
  DemoOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    char* end = nullptr;
    if (arg == "--passes") {
      options.passes = std::strtol(value.c_str(), &end, 10);
      if (*end != '\0' || options.passes < 2 || options.passes > 1000000) return std::nullopt;
    } else if (arg == "--rate") {
      options.rate = std::strtod(value.c_str(), &end);
      if (*end != '\0' || !(options.rate >= 0.1 && options.rate <= 10000)) return std::nullopt;
    } else if (arg == "--dir") {
      options.dir = value;
    } else if (arg == "--rerazud") {
      options.rerazud = value;
    } else if (arg == "--movie") {
      options.movie = value;
    } else if (arg == "--truth") {
      options.truth = value;
    } else {
      return std::nullopt;
    }
  }
  const int given = !options.rerazud.empty() + !options.movie.empty() + !options.truth.empty();
  if (given != 0 && given != 3) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--capacity") return lane_demo::runCapacity(argc - 1, argv + 1);
  const std::optional<DemoOptions> options = parseArguments(argc, argv);
  if (!options) return usage();
  const long passes = options->passes;
  const double rate = options->rate;
  std::signal(SIGPIPE, SIG_IGN);
  const fs::path dir = fs::absolute(options->dir);
  fs::remove_all(dir);
  fs::create_directories(dir);

  try {
    const int lcPort = freePort();
    const int encpPort = freePort();
    const int efcPort = freePort();
    const std::string lcLog = (dir / "lc-sim.jsonl").string();
    Child lc({LC_SIM_PATH, "--port", std::to_string(lcPort), "--log", lcLog}, (dir / "lc-sim.out").string(), true);
    if (lc.firstLine() != "ready") throw std::runtime_error("lc-sim did not start");

    std::vector<Core> cores(2);
    cores[0].axis = "pre";
    cores[1].axis = "post";
    const bool withRerazud = !options->rerazud.empty();
    for (Core& core : cores) {
      core.port = freePort();
      if (withRerazud && core.axis == "pre") continue;
      core.reports = (dir / ("core-sim-" + core.axis + ".jsonl")).string();
      core.process = std::make_unique<Child>(
          std::vector<std::string>{CORE_SIM_PATH, "--port", std::to_string(core.port), "--axis", core.axis, "--side",
                                   "left", "--dispatcher", "127.0.0.1:" + std::to_string(encpPort), "--log",
                                   core.reports},
          (dir / ("core-sim-" + core.axis + ".out")).string(), true);
      if (core.process->firstLine() != "ready") throw std::runtime_error("core-sim " + core.axis + " did not start");
    }

    Child hub({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.string(), LANEHUB_PATH, DEMO_CONFIG,
               "-dispatcher/efc-port", std::to_string(efcPort), "-dispatcher/encp-server-port", std::to_string(encpPort),
               "-dispatcher/lane-controller/port", std::to_string(lcPort), "-dispatcher/pre/left/port",
               std::to_string(cores[0].port), "-dispatcher/post/left/port", std::to_string(cores[1].port),
               "-dispatcher/direction-changer/command-prefix", "true ", "-dispatcher/logger/console-log-enabled",
               "false"},
              (dir / "lanehub.out").string(), false);
    const std::size_t simulated = withRerazud ? 1 : cores.size();
    const bool up = waitFor(
        [&] {
          if (hub.waitExit(0)) return true;
          const auto status = ask(efcPort, "op=GetStatus");
          return status->rc == 0 &&
                 status->doc.select_nodes("/GetStatus/cores/axis/core[@status='up']").size() >= simulated;
        },
        20000);
    if (!up || hub.waitExit(0)) throw std::runtime_error("lanehub did not come up; see " + dir.string());

    // rerazud finds its settings' lenses, shields and class tables in ../config beside its binary,
    // and writes its logs in work/ and its output in output_dir/.
    RealCore real;
    real.truthPath = options->truth;
    real.hubDir = dir;
    std::unique_ptr<Child> rerazud;
    if (withRerazud) {
      const fs::path tree = dir / "rerazud";
      fs::create_directories(tree / "bin");
      fs::create_directories(tree / "work");
      fs::create_symlink(fs::absolute(options->rerazud), tree / "bin" / "rerazud");
      fs::create_directory_symlink(CONFIG_DIR, tree / "config");
      rerazud = std::make_unique<Child>(
          std::vector<std::string>{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (tree / "work").string(),
                                   (tree / "bin" / "rerazud").string(), (tree / "config" / "tro-run-demo.xml").string(),
                                   "-core/source/wheel-camera-name", fs::absolute(options->movie).string(),
                                   "-core/encp/port", std::to_string(cores[0].port), "-core/encp/dispatcher-encp-port",
                                   std::to_string(encpPort)},
          (tree / "console.txt").string(), false);
    }

    const auto trafficStart = std::chrono::steady_clock::now();
    cores[0].sent = passes / 2;
    cores[1].sent = passes - passes / 2;
    for (Core& core : cores) {
      if (!core.process) continue;
      const std::string traffic = "count=" + std::to_string(core.sent) + "&rate=" + std::to_string(rate);
      int resCode = 1;
      if (encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(core.port), "simTraffic",
                                       traffic.c_str(), &resCode) != 0 ||
          resCode != 0)
        throw std::runtime_error("core-sim " + core.axis + " refused the traffic");
    }
    // Every pass is three reports; a report ends with an answer or a failure.
    auto passReports = [](const Core& core) {
      if (!core.process) return core.sent;
      long n = 0;
      for (const Json::Value& r : readJsonLines(core.reports))
        if (r["variable"].asString().rfind("newVehicle", 0) == 0) ++n;
      return n;
    };
    const double expectedS = static_cast<double>(std::max(cores[0].sent, cores[1].sent)) / rate;
    waitFor([&] { return passReports(cores[0]) >= cores[0].sent && passReports(cores[1]) >= cores[1].sent; },
            static_cast<int>(expectedS * 1000) + 30000);
    if (rerazud) {
      // The movie is read offline, as fast as the machine allows.
      real.exitStatus = rerazud->waitExit(30 * 60 * 1000);
      // Its last passes may still be on their way through lanehub.
      auto preEvents = [&] {
        long enters = 0, infos = 0;
        for (const Json::Value& r : readJsonLines(lcLog)) {
          if (lane_sim::queryParameter(r["query"].asString(), "where") != "pre") continue;
          enters += r["op"].asString() == "VehicleEnter";
          infos += r["op"].asString() == "PassInfo";
        }
        return std::make_pair(enters, infos);
      };
      waitFor([&] { const auto [enters, infos] = preEvents(); return enters == infos; }, 30000);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double trafficS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - trafficStart).count();

    Answers answers;
    answers.sensor = ask(efcPort, "op=SensorToggled&sensor=ENTRY&on=1");
    answers.status = ask(efcPort, "op=GetStatus");
    answers.schedule = ask(efcPort, "op=GetSchedule&days=2");
    answers.shutdown = ask(efcPort, "op=Shutdown");
    answers.hubStatus = hub.waitExit(15000);
    return printReport(passes, rate, dir, cores, lcLog, trafficS, answers, withRerazud ? &real : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lane-demo: %s\n", e.what());
    return 1;
  }
}
