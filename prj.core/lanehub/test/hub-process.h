// The lanehub program as a child process in a directory of its own (its daily log and settings
// dump land there), with lc-sim and core-sims around it on free loopback ports.
#pragma once

#include "core-sim-process.h"
#include "lanehub-test-support.h"

#include "efc/client.h"
#include "lane-sim/json-lines.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <sys/wait.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace lanehub_test {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A reply of the request server: the transport and protocol code of the client, the document.
struct HubReply {
  int rc = -1;
  int code = 0;
  std::string text;
  std::shared_ptr<pugi::xml_document> doc = std::make_shared<pugi::xml_document>();
  pugi::xml_node root() const { return doc->document_element(); }
};

inline HubReply query(int port, const std::string& parameters, int timeoutMs = 10000) {
  efc::client::Request request;
  request.timeout = timeoutMs;
  request.query << "version=1&" << parameters;
  HubReply reply;
  reply.rc = efc::client::perform_query({"127.0.0.1", port, "", ""}, request, *reply.doc, reply.code, reply.text);
  return reply;
}

// The raw reply text, for checks of the document as sent.
inline std::string rawQuery(int port, const std::string& parameters) {
  tro_test::ChildProcess curl({"/usr/bin/curl", "-s", "-m", "10",
                               "http://127.0.0.1:" + std::to_string(port) + "/?version=1&" + parameters});
  std::string text;
  for (std::string line = curl.readLine(); !line.empty(); line = curl.readLine()) text += line + "\n";
  return text;
}

// Settings for one run, written as -key value pairs after the settings files.
using Overrides = std::vector<std::pair<std::string, std::string>>;

class Hub {
 public:
  // `prefix` runs before the program (for instance faketime and its arguments).
  Hub(std::vector<std::string> files, const Overrides& overrides, const std::vector<std::string>& env = {},
      const std::vector<std::string>& prefix = {}) {
    efcPort_ = tro_test::freePort();
    // The records before the settings switch the console off come on the standard error stream.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\" 2>&1", dir_.path().string()};
    argv.insert(argv.end(), prefix.begin(), prefix.end());
    argv.push_back(LANEHUB);
    argv.insert(argv.end(), files.begin(), files.end());
    bool efcPortGiven = false;
    for (const auto& [key, value] : overrides) {
      argv.push_back("-" + key);
      argv.push_back(value);
      efcPortGiven = efcPortGiven || key == "dispatcher/efc-port";
    }
    if (!efcPortGiven) {
      argv.push_back("-dispatcher/efc-port");
      argv.push_back(std::to_string(efcPort_));
    }
    // The console would fill the pipe nobody reads; the daily log file has every record.
    argv.push_back("-dispatcher/logger/console-log-enabled");
    argv.push_back("false");
    process_ = std::make_unique<tro_test::ChildProcess>(argv, env);
  }

  // Until the request server answers; false when the program ended first or took too long.
  bool waitReady(int timeoutMs = 60000) {
    return waitFor(
        [&] {
          if (waitExit(0)) return true;
          return query(efcPort_, "op=GetCapabilities", 1000).rc == 0;
        },
        timeoutMs) &&
           !exitStatus_;
  }

  // The exit status, or 128 plus the signal that ended it.
  std::optional<int> waitExit(int timeoutMs) {
    if (!exitStatus_) {
      if (const std::optional<int> status = process_->waitExit(timeoutMs))
        exitStatus_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }
    return exitStatus_;
  }
  void signal(int number) const { process_->signal(number); }
  pid_t pid() const { return process_->pid(); }

  int efcPort() const { return efcPort_; }
  HubReply ask(const std::string& parameters, int timeoutMs = 10000) const {
    return query(efcPort_, parameters, timeoutMs);
  }

  // What the program wrote to its console, once it has ended.
  std::string console() {
    while (!consoleDone_) {
      const std::string line = process_->readLine(2000);
      if (line.empty() && !waitExit(0)) continue;
      if (line.empty()) {
        consoleDone_ = true;
        break;
      }
      console_ += line + "\n";
    }
    return console_;
  }

  // Every record of the daily log files so far.
  std::string log() const {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("dispatcher_", 0) != 0 || name.size() < 4 || name.substr(name.size() - 4) != ".log") continue;
      std::ifstream in(entry.path());
      std::ostringstream content;
      content << in.rdbuf();
      text += content.str();
    }
    return text;
  }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
  bool waitLog(const std::string& text, int timeoutMs = 60000) const {
    return waitFor([&] { return logHas(text); }, timeoutMs);
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  tro_test::TempDir dir_;
  int efcPort_ = 0;
  std::unique_ptr<tro_test::ChildProcess> process_;
  std::optional<int> exitStatus_;
  std::string console_;
  bool consoleDone_ = false;
};

// A settings file of config/ by name, or any file by absolute path.
inline std::string demoConfig(const std::string& name = "lanehub-demo.xml") {
  return name.front() == '/' ? name : std::string(LANEHUB_CONFIG_DIR) + "/" + name;
}

// A copy of the demo settings without the lines that name `key`.
inline std::string demoConfigWithout(const tro_test::TempDir& dir, const std::string& key) {
  std::ifstream in(demoConfig());
  const std::string path = dir.file("without.xml");
  std::ofstream out(path);
  std::string line;
  while (std::getline(in, line))
    if (line.find("\"" + key + "\"") == std::string::npos) out << line << "\n";
  return path;
}

// The cores' account as config/lanehub-demo.xml sets it, as core-sim's --login takes it.
inline constexpr const char* kDemoCoreLogin = "ruvo:demo-lane-k7q2";
inline constexpr const char* kDemoCorePassword = "demo-lane-k7q2";

// A demo lane of real processes: lc-sim, core-sims on the configured axes and sides (reporting in
// a session of the demo's core account unless `anonymous`, or given a --login of their own), and
// lanehub with the demo settings pointed at them.
struct DemoCoreSpec {
  std::string axis;
  std::string side;
  std::vector<std::string> extra;   // more core-sim arguments
  std::vector<std::string> prefix;  // run under, e.g. faketime
  bool anonymous = false;           // reports outside a session
};

class DemoLane {
 public:
  using CoreSpec = DemoCoreSpec;

  explicit DemoLane(std::vector<CoreSpec> cores = {{"pre", "left", {}, {}}, {"post", "left", {}, {}}},
                    const Overrides& overrides = {}, const std::vector<std::string>& lcExtra = {},
                    const std::string& config = "lanehub-demo.xml", const std::vector<std::string>& env = {},
                    const std::vector<std::string>& prefix = {})
      : lc(lcExtra) {
    encpPort = tro_test::freePort();
    const std::string dispatcher = "127.0.0.1:" + std::to_string(encpPort);
    Overrides all{{"dispatcher/encp-server-port", std::to_string(encpPort)},
                  {"dispatcher/lane-controller/port", std::to_string(lc.port())}};
    for (const CoreSpec& spec : cores) {
      auto sim = std::make_unique<Sim>();
      sim->setsPath = sim->dir.file("sets.jsonl");
      sim->reportsPath = sim->dir.file("reports.jsonl");
      sim->spec = spec;
      sim->dispatcher = dispatcher;
      sim->start();
      all.push_back({"dispatcher/" + spec.axis + "/" + spec.side + "/host", "127.0.0.1"});
      all.push_back({"dispatcher/" + spec.axis + "/" + spec.side + "/port", std::to_string(sim->port)});
      sims[spec.axis + "_" + spec.side] = std::move(sim);
    }
    all.insert(all.end(), overrides.begin(), overrides.end());
    hub = std::make_unique<Hub>(std::vector<std::string>{demoConfig(config)}, all, env, prefix);
  }

  struct Sim {
    tro_test::TempDir dir;
    std::string setsPath;
    std::string reportsPath;
    CoreSpec spec;
    std::string dispatcher;
    int port = 0;
    std::unique_ptr<tro_test::ChildProcess> process;

    std::vector<std::string> argv(int p) const {
      std::vector<std::string> a = spec.prefix;
      a.insert(a.end(), {CORE_SIM_PROGRAM, "--port", std::to_string(p), "--axis", spec.axis, "--side", spec.side,
                         "--dispatcher", dispatcher, "--log", reportsPath, "--sets", setsPath});
      a.insert(a.end(), spec.extra.begin(), spec.extra.end());
      if (!spec.anonymous && std::find(spec.extra.begin(), spec.extra.end(), "--login") == spec.extra.end())
        a.insert(a.end(), {"--login", kDemoCoreLogin});
      return a;
    }
    void start() {
      if (port == 0) {
        process = tro_test::startOnFreePort(port, [&](int p) { return argv(p); });
      } else {
        process.reset();
        process = tro_test::startOnPort(argv(port));
      }
      if (!process) throw std::runtime_error("core-sim did not start");
    }
    int set(const std::string& name, const std::string& value) const {
      int code = 1;
      const int rc = encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port), name.c_str(),
                                                  value.c_str(), &code);
      return rc != 0 ? rc : code;
    }
    std::string get(const std::string& name) const { return encpGet(port, name).value; }
    // Every line of the sets log whose variable is `variable`, as its value.
    std::vector<std::string> sets(const std::string& variable) const {
      std::vector<std::string> out;
      for (const Json::Value& value : lane_sim::readJsonLines(setsPath))
        if (value["variable"].asString() == variable) out.push_back(value["value"].asString());
      return out;
    }
    // The uuids of the passes whose last report the dispatcher acknowledged.
    std::vector<std::string> acknowledged() const {
      std::vector<std::string> out;
      for (const Json::Value& value : lane_sim::readJsonLines(reportsPath)) {
        const std::string variable = value["variable"].asString();
        if (variable.rfind("newVehicle", 0) == 0 && !value["resCode"].isNull() &&
            value["resCode"].asInt() == 0)
          out.push_back(value["uuid"].asString());
      }
      return out;
    }
  };

  Sim& sim(const std::string& name) { return *sims.at(name); }

  LcSim lc;
  int encpPort = 0;
  std::map<std::string, std::unique_ptr<Sim>> sims;
  std::unique_ptr<Hub> hub;
};

}  // namespace lanehub_test
