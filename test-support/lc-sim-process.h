// The lane controller simulator (lc-sim) as a child process, for the tests of lc-sim itself and of
// the dispatcher that speaks to it: on a free loopback port, its requests logged as JSON lines
// (in_ns, out_ns, op, query) to a file of its own.
#pragma once

#include "efc/client.h"
#include "lane-sim/json-lines.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"

#include <json/json.h>
#include <pugixml.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tro_test {

class LcSimProcess {
 public:
  // `program` is lc-sim's path, `extra` more arguments after the port and the log.
  explicit LcSimProcess(std::string program, const std::vector<std::string>& extra = {})
      : program_(std::move(program)) {
    process_ = startOnFreePort(port_, [&](int port) { return argv(port, extra); });
  }

  // Starts it again on the same port (after kill), the log file kept; false when it did not come up.
  bool restart(const std::vector<std::string>& extra = {}) {
    process_.reset();
    process_ = startOnPort(argv(port_, extra));
    return started();
  }
  void kill() { process_.reset(); }
  // The running process (null when it did not start), to signal and wait for.
  ChildProcess* process() const { return process_.get(); }

  bool started() const { return process_ != nullptr; }
  int port() const { return port_; }
  efc::client::ServerSocket socket() const { return {"127.0.0.1", port_, "", ""}; }
  const std::string& logPath() const { return logPath_; }

  // One request with the query as given: the client's code, the reply document and its status.
  int query(const std::string& text, pugi::xml_document& reply, int& code, std::string& detail) const {
    efc::client::Request request;
    request.query << text;
    return efc::client::perform_query(socket(), request, reply, code, detail);
  }
  int query(const std::string& text) const {
    pugi::xml_document reply;
    int code = 0;
    std::string detail;
    return query(text, reply, code, detail);
  }

  // The requests logged so far.
  std::vector<Json::Value> logLines() const { return lane_sim::readJsonLines(logPath_); }

 private:
  std::vector<std::string> argv(int port, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {program_, "--port", std::to_string(port), "--log", logPath_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string program_;
  TempDir dir_;
  std::string logPath_ = dir_.file("lc-sim.log");
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace tro_test
