// The dispatcher's event path in the test process, wired as start-up wires it (lane controller
// client, the two axis managers, the core event server on a free loopback port), and core-sim
// processes that report to it.
#pragma once

#include "lane-sim/json-lines.h"
#include "lanehub/axis-manager.h"
#include "lanehub/core-event-server.h"
#include "lanehub/lc-client.h"
#include "lanehub/test/lanehub-test-support.h"
#include "lanehub/test/pass-ledger.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/core-sim-process.h"
#include "test-support/loopback.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lanehub_test {

class InProcessDispatcher {
 public:
  // `timeoutMs`: the lane controller client's time-out (0 leaves its default).
  explicit InProcessDispatcher(const efc::client::ServerSocket& laneController, int timeoutMs = 0) {
    encp::encpServerResetForTests();
    client_.setLaneControllerSocket(laneController);
    if (timeoutMs > 0) client_.setEfcTimeout(timeoutMs);
    pre_.set_lane_controller(&client_);
    post_.set_lane_controller(&client_);
    for (int attempt = 0; attempt < 20; ++attempt) {
      encp::encpSetBindAddress("127.0.0.1");
      port_ = tro_test::freePort();
      tree_.root("").getSubtree("config.dispatcher").set("encp-server-port", std::to_string(port_));
      server_ = std::make_unique<tro::dispatcher::TROEncpServerInterface>();
      server_->preAxisManager = &pre_;
      server_->postAxisManager = &post_;
      server_->setCoreAddresses({"127.0.0.1"}, {"127.0.0.1"});
      if (server_->init(services()) == 0) return;
      server_.reset();
      encp::encpServerResetForTests();
    }
    throw std::runtime_error("no free port for the core event server");
  }
  ~InProcessDispatcher() {
    server_.reset();
    encp::encpServerResetForTests();
  }
  InProcessDispatcher(const InProcessDispatcher&) = delete;
  InProcessDispatcher& operator=(const InProcessDispatcher&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Reads and clears the forced-check flag, as the supervision loop does.
  bool takeForceCoreCheck() { return server_->forceCoreCheckRequested.exchange(false); }

 private:
  tbf::PSubsystemServices services() { return lanehub_test::encpServerServices(tree_); }

  mxprops::PTree tree_;
  tro::dispatcher::LaneController client_;
  tro::dispatcher::AxisManager pre_{"pre"};
  tro::dispatcher::AxisManager post_{"post"};
  std::unique_ptr<tro::dispatcher::TROEncpServerInterface> server_;
  int port_ = 0;
};

// core-sim on a free loopback port reporting to `dispatcher` in a session of the default core
// account, its reports in a file of its own.
class CoreSim {
 public:
  CoreSim(const std::string& axis, const std::string& side, const std::string& dispatcher) {
    logPath_ = dir_.file("core-sim.log");
    process_ = tro_test::startOnFreePort(port_, [&](int port) {
      return std::vector<std::string>{CORE_SIM_PROGRAM, "--port", std::to_string(port), "--axis", axis, "--side",
                                      side, "--dispatcher", dispatcher, "--log", logPath_, "--login", "ruvo:wexo"};
    });
    if (!process_) throw std::runtime_error("core-sim did not start");
  }

  int port() const { return port_; }

  // 0 and the resCode, as the ENCP client gives them.
  int set(const std::string& name, const std::string& value, int* resCode = nullptr) const {
    int code = 1;
    const int rc = encp::encpClientSetAnonymous("127.0.0.1", static_cast<std::uint16_t>(port_), name.c_str(),
                                                value.c_str(), &code);
    if (resCode != nullptr) *resCode = code;
    return rc;
  }
  // The same in a session of the core account, as the dispatcher sets the switches and the
  // termination.
  int setAsDispatcher(const std::string& name, const std::string& value) const {
    return tro_test::encpSetInSession(port_, name, value, "ruvo", "wexo").result;
  }

  std::vector<CoreReport> reports() const { return readCoreReports(logPath_); }
  // The reports of pass events, without the forced core checks.
  std::vector<CoreReport> eventReports() const { return eventReportsOf(reports()); }

 private:
  tro_test::TempDir dir_;
  std::string logPath_;
  int port_ = 0;
  std::unique_ptr<tro_test::ChildProcess> process_;
};

}  // namespace lanehub_test
