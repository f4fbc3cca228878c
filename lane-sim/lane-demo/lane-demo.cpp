// lane-demo: runs the demo lane and reports on it. lc-sim stands in for the lane controller, two
// core-sims (pre/left and post/left) for the recognition cores, and lanehub runs with
// config/lanehub-demo.xml, every port moved to a free loopback port. The cores send the passes,
// then the lane controller's side reports a loop sensor, asks for the status and two days of the
// schedule and shuts lanehub down.
//
//   lane-demo [--passes N] [--rate R] [--dir DIR]
//
// N passes in all (default 1000), split between the two cores, each core sending R passes a second
// (default 200). The processes' logs stay in DIR (default "lane-demo-run" in the working
// directory). Prints passes sent and acknowledged per core, lane-controller requests per
// operation, lost passes, passes per second, the latency lanehub adds (p50, p99), each core's state
// and mode and lanehub's exit status. Exit status 0 only when no pass was lost and lanehub stopped
// cleanly.
#include "efc/client.h"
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
  std::fprintf(stderr, "usage: lane-demo [--passes N] [--rate R] [--dir DIR]\n");
  return 2;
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
  long lost = 0;
  long delivered = 0;
  std::vector<double> addedMs;
  for (const Core& core : cores) {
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
  return lost == 0 && requestsOk && answers.hubStatus == 0 ? 0 : 1;
}

struct DemoOptions {
  long passes = 1000;
  double rate = 200;
  std::string dir = "lane-demo-run";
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
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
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
    for (Core& core : cores) {
      core.port = freePort();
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
    const bool up = waitFor(
        [&] {
          if (hub.waitExit(0)) return true;
          const auto status = ask(efcPort, "op=GetStatus");
          return status->rc == 0 &&
                 status->doc.select_nodes("/GetStatus/cores/axis/core[@status='up']").size() == cores.size();
        },
        20000);
    if (!up || hub.waitExit(0)) throw std::runtime_error("lanehub did not come up; see " + dir.string());

    const auto trafficStart = std::chrono::steady_clock::now();
    cores[0].sent = passes / 2;
    cores[1].sent = passes - passes / 2;
    for (Core& core : cores) {
      const std::string traffic = "count=" + std::to_string(core.sent) + "&rate=" + std::to_string(rate);
      int resCode = 1;
      if (encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(core.port), "simTraffic",
                                       traffic.c_str(), &resCode) != 0 ||
          resCode != 0)
        throw std::runtime_error("core-sim " + core.axis + " refused the traffic");
    }
    // Every pass is three reports; a report ends with an answer or a failure.
    auto passReports = [](const Core& core) {
      long n = 0;
      for (const Json::Value& r : readJsonLines(core.reports))
        if (r["variable"].asString().rfind("newVehicle", 0) == 0) ++n;
      return n;
    };
    const double expectedS = static_cast<double>(std::max(cores[0].sent, cores[1].sent)) / rate;
    waitFor([&] { return passReports(cores[0]) >= cores[0].sent && passReports(cores[1]) >= cores[1].sent; },
            static_cast<int>(expectedS * 1000) + 30000);
    const double trafficS =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - trafficStart).count();

    Answers answers;
    answers.sensor = ask(efcPort, "op=SensorToggled&sensor=ENTRY&on=1");
    answers.status = ask(efcPort, "op=GetStatus");
    answers.schedule = ask(efcPort, "op=GetSchedule&days=2");
    answers.shutdown = ask(efcPort, "op=Shutdown");
    answers.hubStatus = hub.waitExit(15000);
    return printReport(passes, rate, dir, cores, lcLog, trafficS, answers);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lane-demo: %s\n", e.what());
    return 1;
  }
}
