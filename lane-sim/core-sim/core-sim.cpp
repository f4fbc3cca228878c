// core-sim: a recognition core as the lane dispatcher sees it over ENCP, for tests and the lane
// demo. It serves the variables the dispatcher reads and sets on a core, with the recognition
// program's rules for them, and reports passes to the dispatcher's ENCP server as anonymous sets
// of the vehicle event variables, in order, on one task thread.
//
//   core-sim --port P --axis pre|post --side S [--dispatcher H:P] [--mode sleep|standby|active]
//            [--version V] [--log FILE] [--sets FILE] [--login USER:PASSWORD]
//
// Test variables: "simPass" (set: one pass, see sim-control.h; get: the uuid of the last pass),
// "simTraffic" (set "count=N&rate=R": N generated passes; refused while a run is going on; get
// "queued=Q&count=N" of the latest run), "simState" (set any of coreReady, passInProgress,
// recognitionEnabled, cameraSerialNumber to the exact text the core is to answer; get all four),
// "simEvent" (set "<variable> <text>": that text, as it is, set on that dispatcher variable).
// "frame1" stands for the camera's picture: the constant text kSimFrame.
// Every report is written as one JSON line to FILE, or to the standard output (which the caller
// must then keep reading) after the line "ready". Without --dispatcher, or with the host "0",
// nothing is reported. With --sets, every accepted set of "enabled", "recognitionEnabled" and
// "terminate" is written to that file as one JSON line {"ns":N,"variable":V,"value":T} (N on the
// monotonic clock, comparable between simulators), so that a test sees the order of mode changes.
// Setting "terminate" to "true", SIGTERM or SIGINT end the program after the reports queued so
// far, the last being a "forceCoreCheck".
// As on a real core, "enabled", "recognitionEnabled", "inductionLoop" and "terminate" are set
// only in a session of the core account: that of --login, else "ruvo" with the password "wexo".
//
// Reports wait kEventReplyWaitMs for the dispatcher's answer, which is longer than the dispatcher
// takes to answer an event, so a report is failed only when the dispatcher said so (or could not
// be reached). With --login the reports are made in a session of that account, opened at the
// first report and opened again when the dispatcher no longer knows it.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "build-info/tro-meta.h"
#include "core-sim/sim-control.h"
#include "monitoring/monitoring.h"
#include "mxlog/mxlog.h"
#include "rerazud-networking/async-tasks.h"
#include "trostart/command-line.h"
#include "utils/iddefs.h"
#include "variable-protocol/client.h"
#include "variable-protocol/kept-session.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"

namespace {

using core_sim::parseWord;

std::int64_t monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

class ReportLog {
 public:
  explicit ReportLog(FILE* out) : out_(out) {}
  void write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  FILE* out_;
};

class ReportTask final : public tro::async::Task {
 public:
  ReportTask(std::string host, int port, std::string variable, std::string value, std::string uuid, ReportLog& log,
             encp::KeptSession* session)
      : host_(std::move(host)),
        port_(port),
        variable_(std::move(variable)),
        value_(std::move(value)),
        uuid_(std::move(uuid)),
        log_(log),
        session_(session) {}
  std::string getDescription() const override { return "SetVar " + variable_ + "=" + value_; }
  void execute() override {
    constexpr int kNoResponse = -2147483647;
    int resCode = kNoResponse;
    const std::int64_t start = monotonicNs();
    const int result =
        session_ != nullptr
            ? session_->set(variable_.c_str(), value_.c_str(), encp::kEventReplyWaitMs, &resCode)
            : encp::encpClientSetAnonymousWaiting(host_.c_str(), static_cast<std::uint16_t>(port_), variable_.c_str(),
                                                  value_.c_str(), encp::kEventReplyWaitMs, &resCode);
    const std::int64_t end = monotonicNs();
    log_.write(core_sim::reportLine(uuid_, variable_, start, end, result,
                                    resCode == kNoResponse ? std::nullopt : std::optional<int>(resCode)));
  }

 private:
  std::string host_;
  int port_;
  std::string variable_;
  std::string value_;
  std::string uuid_;
  ReportLog& log_;
  encp::KeptSession* session_;
};

struct Options {
  int port = 0;
  std::string axis;
  std::string side;
  std::string dispatcherHost;
  int dispatcherPort = 0;
  std::string mode = "active";
  std::string version = tro::meta::version_string();
  std::string logPath;
  std::string setsPath;
  std::string loginUser;
  std::string loginPassword;
  bool login = false;
  // The core account: that of --login, else the core's default.
  std::string accountUser() const { return login ? loginUser : "ruvo"; }
  std::string accountPassword() const { return login ? loginPassword : "wexo"; }
};

// Everything the variables' callbacks share; the callbacks run on the ENCP listener thread.
class SimCore {
 public:
  SimCore(const Options& options, ReportLog& log, ReportLog* sets)
      : options_(options),
        log_(log),
        sets_(sets),
        instanceId_(tro::utils::getCoreId("sim", 1, boost::none, options.axis, options.side)),
        uuidPrefix_(makeUuidPrefix(options)),
        recognitionText_(options.mode == "active" ? "true" : "false"),
        serialText_("SIM-" + options.axis + "-" + options.side),
        enabled_(options.mode != "sleep"),
        session_(options.login ? std::make_unique<encp::KeptSession>(
                                     options.dispatcherHost, static_cast<std::uint16_t>(options.dispatcherPort),
                                     options.loginUser, options.loginPassword, "core-sim", "the dispatcher")
                               : nullptr) {}

  ~SimCore() { stopTraffic(); }

  // The core account, and the variables as the core serves them.
  void registerVariables() {
    encp::encpServerAddUser(options_.accountUser().c_str(), options_.accountPassword().c_str(), 10);
    encp::encpRegisterVar("enabled", enabled_ ? "true" : "false", 0, &SimCore::setEnabled, this);
    encp::encpRegisterVar("terminate", "false", 0, &SimCore::setTerminate, this);
    // Every value is taken; the core reads a leading "1" as an occupied loop.
    encp::encpRegisterVar("inductionLoop", "0", 0, &SimCore::setInductionLoop, this);
    encp::encpRegisterVar("version", options_.version.c_str(), encp::VAR_READONLY | encp::VAR_NO_SUBSCRIBE, nullptr,
                          nullptr);
    encp::encpRegisterVirtualVar("coreReady", 16, &SimCore::getText, &coreReadyText_, nullptr, nullptr);
    encp::encpRegisterVirtualVar("recognitionEnabled", 16, &SimCore::getText, &recognitionText_,
                                 &SimCore::setRecognition, this);
    encp::encpRegisterVirtualVar("passInProgress", 16, &SimCore::getText, &passText_, nullptr, nullptr);
    encp::encpRegisterVirtualVar("mainMonitor", 8192, &SimCore::getMonitor, nullptr, nullptr, nullptr);
    encp::encpRegisterVirtualVar("cameraSerialNumber", 256, &SimCore::getText, &serialText_, nullptr, nullptr);
    encp::encpRegisterVirtualVar("simPass", 1024, &SimCore::getLastUuid, this, &SimCore::setSimPass, this);
    encp::encpRegisterVirtualVar("simTraffic", 256, &SimCore::getTraffic, this, &SimCore::setSimTraffic, this);
    encp::encpRegisterVirtualVar("simState", 1024, &SimCore::getState, this, &SimCore::setSimState, this);
    encp::encpRegisterVirtualVar("simEvent", 16, &SimCore::getNothing, nullptr, &SimCore::setSimEvent, this);
    encp::encpRegisterVar("frame1", core_sim::kSimFrame, encp::VAR_READONLY | encp::VAR_NO_SUBSCRIBE, nullptr,
                          nullptr);
  }

  void startTraffic() {
    trafficThread_ = std::thread([this] { trafficLoop(); });
  }
  void startReports() { reports_->start(); }

  void stopTraffic() {
    {
      std::lock_guard<std::mutex> lock(trafficMutex_);
      trafficStop_ = true;
    }
    trafficWake_.notify_all();
    if (trafficThread_.joinable()) trafficThread_.join();
  }
  // Works off every report queued so far; nothing may queue afterwards.
  void finishReports() { reports_.reset(); }

  void forceCoreCheck() { queueReport("forceCoreCheck", instanceId_, ""); }
  bool terminateRequested() const { return terminate_.load(); }

 private:
  static std::string makeUuidPrefix(const Options& options) {
    std::random_device device;
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%08x", device());
    return options.axis + "-" + options.side + "-" + hex;
  }

  // A dispatcher host of "0" switches the reports off, as it does on a real core.
  void queueReport(const std::string& variable, const std::string& value, const std::string& uuid) {
    if (options_.dispatcherHost.empty() || options_.dispatcherHost == "0") return;
    reports_->push(std::make_shared<ReportTask>(options_.dispatcherHost, options_.dispatcherPort, variable, value, uuid,
                                                log_, session_.get()));
  }

  // The three reports of a pass go out together, so passes from simPass and from the traffic
  // thread never interleave on the dispatcher's axis.
  void queuePass(core_sim::PassSpec pass) {
    std::lock_guard<std::mutex> lock(passMutex_);
    queuePassLocked(std::move(pass));
  }

  // The caller holds passMutex_. A pass without a uuid gets the prefix and its number.
  void queuePassLocked(core_sim::PassSpec pass) {
    const long n = ++passNumber_;
    if (pass.uuid.empty()) pass.uuid = uuidPrefix_ + "-" + std::to_string(n);
    for (const core_sim::Report& r : core_sim::passReports(pass, options_.axis, options_.side))
      queueReport(r.variable, r.text, pass.uuid);
    lastUuid_ = pass.uuid;
  }

  void trafficLoop() {
    std::unique_lock<std::mutex> lock(trafficMutex_);
    for (;;) {
      trafficWake_.wait(lock, [this] { return trafficStop_ || trafficRunning_; });
      if (trafficStop_) return;
      const core_sim::TrafficSpec run = traffic_;
      const auto start = std::chrono::steady_clock::now();
      for (long k = 0; k < run.count; ++k) {
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(k) / run.ratePerSecond));
        if (trafficWake_.wait_until(lock, due, [this] { return trafficStop_; })) return;
        lock.unlock();
        {
          // The number is taken under the lock that queues the pass, so class and wheels match it.
          std::lock_guard<std::mutex> passLock(passMutex_);
          queuePassLocked(core_sim::trafficPass("", passNumber_ + 1));
        }
        lock.lock();
        trafficQueued_ = k + 1;
      }
      trafficRunning_ = false;
    }
  }

  static void copyOut(const std::string& text, std::size_t size, char* buffer) {
    if (buffer == nullptr || size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }

  static std::mutex& textMutex() {
    static std::mutex m;
    return m;
  }

  static void getText(const char*, std::size_t size, char* buffer, void* context) {
    std::lock_guard<std::mutex> lock(textMutex());
    copyOut(*static_cast<std::string*>(context), size, buffer);
  }

  static void getMonitor(const char*, std::size_t size, char* buffer, void*) {
    copyOut(monitoring::monitor_to_string(monitoring::get_main_monitor()), size, buffer);
  }

  static int setEnabled(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    if (!self->inAccountSession()) return encp::RES_FORBIDDEN;
    bool on = false;
    if (!parseWord(value, on)) return 1;
    self->logSet("enabled", value);
    // A real core ends its run when switched off and starts one when switched on, and asks for a
    // core check at each.
    if (self->enabled_.exchange(on) != on) self->forceCoreCheck();
    return 0;
  }

  static int setTerminate(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    if (!self->inAccountSession()) return encp::RES_FORBIDDEN;
    bool on = false;
    if (!parseWord(value, on)) return 1;
    if (on) {
      self->terminate_ = true;
      self->logSet("terminate", value);
      return 0;
    }
    return self->terminate_ ? 1 : 0;  // a termination cannot be undone
  }

  static int setRecognition(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    if (!self->inAccountSession()) return encp::RES_FORBIDDEN;
    bool on = false;
    if (!parseWord(value, on)) return 1;
    {
      std::lock_guard<std::mutex> lock(textMutex());
      self->recognitionText_ = on ? "true" : "false";
    }
    self->logSet("recognitionEnabled", value);
    return 0;
  }

  static int setInductionLoop(const char*, const char*, void* context) {
    return static_cast<SimCore*>(context)->inAccountSession() ? 0 : encp::RES_FORBIDDEN;
  }

  // The switches, the loop and the termination are taken, as on the core, only in a session of
  // the core account (or from the program itself).
  bool inAccountSession() const {
    const encp::EncpRequestContext* request = encp::encpCurrentRequest();
    return request == nullptr || (request->user != nullptr && options_.accountUser() == request->user);
  }

  static int setSimPass(const char*, const char* value, void* context) {
    core_sim::PassSpec pass;
    std::string error;
    if (!core_sim::parsePass(value, pass, error)) return 1;
    static_cast<SimCore*>(context)->queuePass(std::move(pass));
    return 0;
  }

  // "<variable> <text>": the text, whatever it is, set on the dispatcher's variable in turn with
  // the passes, so that a dispatcher can be shown texts that no real pass produces.
  static int setSimEvent(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    const std::string event = value;
    const std::size_t space = event.find(' ');
    const std::string variable = event.substr(0, space);
    if (variable.empty()) return 1;
    std::lock_guard<std::mutex> lock(self->passMutex_);
    self->queueReport(variable, space == std::string::npos ? "" : event.substr(space + 1), "");
    return 0;
  }

  static void getNothing(const char*, std::size_t size, char* buffer, void*) { copyOut("", size, buffer); }

  static void getLastUuid(const char*, std::size_t size, char* buffer, void* context) {
    auto* self = static_cast<SimCore*>(context);
    std::lock_guard<std::mutex> lock(self->passMutex_);
    copyOut(self->lastUuid_, size, buffer);
  }

  static int setSimTraffic(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    core_sim::TrafficSpec run;
    std::string error;
    if (!core_sim::parseTraffic(value, run, error)) return 1;
    {
      std::lock_guard<std::mutex> lock(self->trafficMutex_);
      if (self->trafficRunning_) return 1;
      self->traffic_ = run;
      self->trafficQueued_ = 0;
      self->trafficRunning_ = true;
    }
    self->trafficWake_.notify_all();
    return 0;
  }

  static void getTraffic(const char*, std::size_t size, char* buffer, void* context) {
    auto* self = static_cast<SimCore*>(context);
    std::lock_guard<std::mutex> lock(self->trafficMutex_);
    copyOut("queued=" + std::to_string(self->trafficQueued_) + "&count=" + std::to_string(self->traffic_.count), size,
            buffer);
  }

  static int setSimState(const char*, const char* value, void* context) {
    auto* self = static_cast<SimCore*>(context);
    core_sim::Fields fields;
    if (!core_sim::parseFields(value, fields)) return 1;
    std::lock_guard<std::mutex> lock(textMutex());
    for (const auto& [name, text] : fields) {
      if (self->stateText(name) == nullptr) return 1;
    }
    for (const auto& [name, text] : fields) *self->stateText(name) = text;
    return 0;
  }

  static void getState(const char*, std::size_t size, char* buffer, void* context) {
    auto* self = static_cast<SimCore*>(context);
    std::lock_guard<std::mutex> lock(textMutex());
    copyOut("coreReady=" + self->coreReadyText_ + "&passInProgress=" + self->passText_ +
                "&recognitionEnabled=" + self->recognitionText_ + "&cameraSerialNumber=" + self->serialText_,
            size, buffer);
  }

  std::string* stateText(const std::string& name) {
    if (name == "coreReady") return &coreReadyText_;
    if (name == "passInProgress") return &passText_;
    if (name == "recognitionEnabled") return &recognitionText_;
    if (name == "cameraSerialNumber") return &serialText_;
    return nullptr;
  }

  // Switch values are words, so they need no escaping in the JSON line.
  void logSet(const char* variable, const char* value) {
    if (sets_ == nullptr) return;
    sets_->write("{\"ns\":" + std::to_string(monotonicNs()) + ",\"variable\":\"" + variable + "\",\"value\":\"" +
                 value + "\"}");
  }

  const Options& options_;
  ReportLog& log_;
  ReportLog* sets_;
  const std::string instanceId_;
  const std::string uuidPrefix_;

  // The texts the state variables answer, guarded by textMutex().
  std::string coreReadyText_ = "true";
  std::string passText_ = "false";
  std::string recognitionText_;
  std::string serialText_;

  std::atomic<bool> enabled_;
  std::atomic<bool> terminate_{false};
  // Declared before the report thread, which uses it, so that it outlives that thread.
  std::unique_ptr<encp::KeptSession> session_;

  std::mutex passMutex_;
  long passNumber_ = 0;
  std::string lastUuid_;

  std::mutex trafficMutex_;
  std::condition_variable trafficWake_;
  bool trafficStop_ = false;
  bool trafficRunning_ = false;
  core_sim::TrafficSpec traffic_;
  long trafficQueued_ = 0;
  std::thread trafficThread_;

  std::unique_ptr<tro::async::TaskThread> reports_ = std::make_unique<tro::async::TaskThread>();
};

const tro::command_line::Program kProgram{
    "core-sim",
    "usage: core-sim --port P --axis pre|post --side S [--dispatcher H:P] [--mode sleep|standby|active]\n"
    "                [--version V] [--log FILE] [--sets FILE] [--login USER:PASSWORD]\n"
    "       core-sim --help | -h | --version\n"
    "\n"
    "A recognition core as the lane dispatcher sees it over ENCP, on 127.0.0.1:P: serves the\n"
    "variables the dispatcher reads and sets on a core, reports passes to the dispatcher, and prints\n"
    "\"ready\" once listening. Test variables: simPass, simTraffic, simState, simEvent\n"
    "(lane-sim/core-sim/core-sim.cpp). Runs until \"terminate\" is set, SIGTERM or SIGINT.\n"
    "\n"
    "Options:\n"
    "  --port P               the ENCP port to serve (1 to 65535; required)\n"
    "  --axis pre|post        the core's axis (required)\n"
    "  --side S               the core's side, e.g. left (required)\n"
    "  --dispatcher H:P       where the passes are reported; none without it, or with the host 0\n"
    "  --mode M               the mode it starts in: sleep, standby or active (default)\n"
    "  --version V            the version the core answers (default: the program's); --version\n"
    "                         as the only argument prints the program's version\n"
    "  --log FILE             every report as one JSON line, appended to FILE (default: standard\n"
    "                         output, after \"ready\")\n"
    "  --sets FILE            every accepted set of enabled, recognitionEnabled and terminate as one\n"
    "                         JSON line, appended to FILE\n"
    "  --login USER:PASSWORD  the core account's session for its reports and for the sets only a\n"
    "                         session may make (default: ruvo, password wexo)\n"
    "  -h, --help             this help\n"
    "\n"
    "Exit status:\n"
    "  0    ended by terminate, SIGTERM or SIGINT, after the reports queued so far\n"
    "  1    the ENCP server could not start (\"failed\" on standard output)\n"
    "  2    a bad command line (an unknown option, a missing or malformed value, a required option\n"
    "       left out) or a --log or --sets file that cannot be opened, named on standard error\n"
    "\n"
    "Files:\n"
    "  --log FILE and --sets FILE only; no settings and no other log.\n"};

int usage(const std::string& message) { return tro::command_line::refuse(kProgram, message); }

bool parsePort(const std::string& text, int& port) {
  long value = 0;
  if (!core_sim::parseInt(text, 1, 65535, value)) return false;
  port = static_cast<int>(value);
  return true;
}

// The exit status when the command line ends the program here (--help, or a command line it cannot
// take); nothing when it is to run with `options`.
std::optional<int> parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (tro::command_line::asksHelp(name)) return tro::command_line::printHelp(kProgram);
    if (i + 1 >= argc) return usage(name + " needs a value");
    const std::string value = argv[++i];
    if (name == "--port") {
      if (!parsePort(value, options.port)) return usage("--port " + value + ": not a port from 1 to 65535");
    } else if (name == "--axis") {
      options.axis = value;
    } else if (name == "--side") {
      options.side = value;
    } else if (name == "--dispatcher") {
      const std::size_t colon = value.rfind(':');
      if (colon == std::string::npos || colon == 0 || !parsePort(value.substr(colon + 1), options.dispatcherPort))
        return usage("--dispatcher " + value + ": not HOST:PORT");
      options.dispatcherHost = value.substr(0, colon);
    } else if (name == "--mode") {
      options.mode = value;
    } else if (name == "--version") {
      options.version = value;
    } else if (name == "--log") {
      options.logPath = value;
    } else if (name == "--sets") {
      options.setsPath = value;
    } else if (name == "--login") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) return usage("--login: not USER:PASSWORD");
      options.loginUser = value.substr(0, colon);
      options.loginPassword = value.substr(colon + 1);
      options.login = true;
    } else {
      return usage("unknown option " + name);
    }
  }
  if (options.port == 0) return usage("--port is required");
  if (options.axis != "pre" && options.axis != "post") return usage("--axis must be pre or post");
  if (options.side.empty()) return usage("--side is required");
  if (options.mode != "sleep" && options.mode != "standby" && options.mode != "active")
    return usage("--mode must be sleep, standby or active");
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // --version with a value is the core's version; alone, the program's.
  if (const std::optional<int> status = tro::command_line::answerSoleQuestion(kProgram, argc, argv)) return *status;
  if (const std::optional<int> status = parseOptions(argc, argv, options)) return *status;

  // The signals that end the program are taken by the main loop only; every thread started
  // from here on inherits the mask.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  FILE* out = stdout;
  if (!options.logPath.empty()) {
    out = std::fopen(options.logPath.c_str(), "a");
    if (out == nullptr) return usage("--log " + options.logPath + ": cannot open the file");
  }
  ReportLog log(out);
  FILE* setsFile = nullptr;
  if (!options.setsPath.empty()) {
    setsFile = std::fopen(options.setsPath.c_str(), "a");
    if (setsFile == nullptr) return usage("--sets " + options.setsPath + ": cannot open the file");
  }
  std::unique_ptr<ReportLog> sets = setsFile != nullptr ? std::make_unique<ReportLog>(setsFile) : nullptr;

  // The monitor's state changes are logged at DEBUG; the simulator's output is its reports.
  mxlog::setLogPriority(mxlog::WARNING);
  monitoring::IMonitor* monitor = monitoring::get_main_monitor();
  if (monitoring::IEntity* entity = monitor->create_entity("core-sim")) entity->set_state_normal();
  if (monitoring::IEntity* entity = monitor->create_entity("camera")) entity->set_state_normal();

  {
    SimCore core(options, log, sets.get());
    core.registerVariables();
    encp::encpSetBindAddress("127.0.0.1");
    if (encp::encpStartServer(static_cast<std::uint16_t>(options.port)) != 0) {
      std::printf("failed\n");
      std::fflush(stdout);
      return 1;
    }
    // The start-up check is queued before "ready", so that it is the first report whatever the
    // launcher sets next; "ready" goes out before the report thread starts, because that thread
    // writes its lines to the same output, and a report line ahead of "ready" reads as a failed
    // start to whoever launched us.
    core.forceCoreCheck();
    std::printf("ready\n");
    std::fflush(stdout);
    core.startReports();
    core.startTraffic();

    const timespec tick{0, 20 * 1000 * 1000};
    while (!core.terminateRequested()) {
      if (::sigtimedwait(&endSignals, nullptr, &tick) > 0) break;
    }
    // The listener answers the terminating set before it stops; no callback runs afterwards.
    core.stopTraffic();
    encp::encpStopServer();
    core.forceCoreCheck();
    core.finishReports();
  }
  if (out != stdout) std::fclose(out);
  sets.reset();
  if (setsFile != nullptr) std::fclose(setsFile);
  return 0;
}
