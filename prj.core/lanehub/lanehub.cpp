// lanehub, the lane dispatcher: builds the lane from its settings, starts the lane controller
// client, the ENCP server the cores report passes to and the request server, supervises the cores
// on the main thread until it is told to stop, and tears everything down in reverse order so that
// no pass or request reaches a part that is gone.
//
// Stopping: a Shutdown request, SIGTERM or SIGINT (the signals act as Shutdown without "all").
// From the signal on (from the next 100 ms slice for a Shutdown request) no pass event is
// forwarded any more: the event server checks before each request and answers the cores that
// their events were not taken. The loop's 100 ms sleep slices watch for the stop, so the teardown
// begins within 100 ms plus the pass under way; "lanehub stopped" is logged once it is over.
// A second signal, or "stop-timeout-s" passing after the stop began, ends the process at once
// with kForcedStopStatus.
//
// Exit status: 0 after a stop by Shutdown or signal, 1 when start-up or the run failed,
// kForcedStopStatus (3) when the stop had to be forced.
//
// A forced core check ("forceCoreCheck" set by a core) cuts the sleep short within a slice, but
// passes never start less than kMinForcedCheckInterval apart, however often it is set.
#include "build-info/tro-meta.h"
#include "efc/client.h"
#include "efc/protocol.h"
#include "lanehub/axis-manager.h"
#include "lanehub/core-event-server.h"
#include "lanehub/direction-changer.h"
#include "lanehub/efc-server.h"
#include "lanehub/encp-allowed-peers.h"
#include "lanehub/lc-client.h"
#include "lanehub/log-name-updater.h"
#include "lanehub/monitoring-service.h"
#include "lanehub/refused-peer-log.h"
#include "lanehub/settings-reloader.h"
#include "mxlog/mxlog.h"
#include "trostart/stop-watcher.h"
#include "trostart/trostart.h"
#include "utils/iddefs.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"

#include <boost/none.hpp>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <csignal>
#include <ctime>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr const char* kLogger = "lanehub";
constexpr int kDefaultStopTimeoutS = 30;
constexpr int kForcedStopStatus = 3;
constexpr auto kMinForcedCheckInterval = std::chrono::seconds(1);

void notify_about_start(const tro::utils::LaneDirectionType& direction) {
  const std::string revision = tro::meta::branch() + " r" + std::to_string(tro::meta::revision()) +
                               " working_copy_modified: " + (tro::meta::working_copy_modified() ? "true" : "false");
  MXLOG(mxlog::INFO, kLogger, "lanehub started. Lane direction: %s. Revision info: %s",
        tro::utils::laneDirectionToStr(direction).c_str(), revision.c_str());
}

// Sleeps `periodS` seconds from the start of the pass in 100 ms slices; ends early when a stop is
// asked for, or when a core check is forced and the pass began kMinForcedCheckInterval ago or
// more (a check forced earlier waits for that; the cores are never polled faster).
void sleep_between_passes(int periodS, std::chrono::steady_clock::time_point passStart,
                          tro::dispatcher::TROEncpServerInterface& encp, const EfcServer& server) {
  const auto end = passStart + std::chrono::seconds(periodS);
  while (std::chrono::steady_clock::now() < end) {
    timespec slice{0, 100'000'000};
    while (nanosleep(&slice, &slice) != 0 && errno == EINTR) {
    }
    if (server.terminated()) {
      tro::stopRequested() = true;
      return;
    }
    if (encp.forceCoreCheckRequested.load() &&
        std::chrono::steady_clock::now() - passStart >= kMinForcedCheckInterval) {
      encp.forceCoreCheckRequested = false;
      MXLOG(mxlog::DEBUG, kLogger, "Forced core check");
      return;
    }
  }
}

// The request server's access settings. While no access list or login is set anyone who reaches
// the port may read, but only this machine and the lane controller may change the lane's state.
// Enough workers that the lane controller, the operators and a few stray clients are served at
// once; a request head that has not arrived whole within the time-out is dropped; no address may
// hold more than a few workers.
efc::Server::Options request_server_options(const mxprops::PTree::ConstRef& dispatcher) {
  efc::Server::Options options;
  options.bindAddress = dispatcher.get<std::string>("efc-bind-address", "");
  options.accessControlList = dispatcher.get<std::string>("efc-access-list", "");
  options.login = dispatcher.get<std::string>("efc-auth.login", "");
  options.password = dispatcher.get<std::string>("efc-auth.password", "");
  options.workerThreads = dispatcher.get<int>("efc-worker-threads", 16);
  options.requestTimeoutMs = dispatcher.get<int>("efc-request-timeout-ms", 3000);
  options.maxConnectionsPerAddress = dispatcher.get<int>("efc-max-connections-per-address", 4);
  tro::dispatcher::add_ipv4_addresses_of(dispatcher.get<std::string>("lane-controller.host", "127.0.0.1"), options.controlPeers);
  return options;
}

int run(int argc, const char** argv, mxprops::PTree& tree, const tbf::PSubsystemServices& rootServices,
        tro::StopWatcher& watcher) {
  const mxprops::PTree::ConstRef& root = rootServices->getMyConfig();
  const std::string platform = root.get<std::string>("build-platform", "unknown");
  const std::string outputMode = root.get<std::string>("lane.tro_output_mode");
  const std::string computerUuid = root.get<std::string>("lane.computer_uuid", "unknown_uuid");
  const int laneWidth = root.get<int>("lane.lane-width");

  const auto reloader = std::make_shared<tro::dispatcher::SettingsReloader>(
      argc, argv, tree.root("settings_reloader").getSubtree("config"));
  const tbf::PSubsystemServices dispatcherServices = rootServices->getForSubId("dispatcher", "dispatcher");
  const mxprops::PTree::ConstRef dispatcher = dispatcherServices->getMyConfig();
  const auto directionChanger =
      std::make_shared<tro::dispatcher::DirectionChanger>(dispatcher.getSubtree("direction-changer"));

  LogNameUpdater logNameUpdater(
      tro::utils::getInstanceId(root.get<std::string>("lane.location-id"), root.get<int>("lane.lane-id"), boost::none));
  logNameUpdater.update(root);

  mxlog::setConsoleLogEnabled(dispatcher.get<bool>("logger.console-log-enabled", true));
  mxlog::setLogPriority(static_cast<mxlog::Priority>(dispatcher.get<int>("logger.priority-thresh", 999)));
  MXLOG(mxlog::INFO, kLogger, "Initializing...");

  if (!global_init_objects(dispatcher)) {
    MXLOG(mxlog::FATAL, kLogger, "Initialization failed");
    return 1;
  }

  const std::string directionText = root.get<std::string>("lane.direction", "forward");
  const tro::utils::LaneDirectionType direction = tro::utils::setLaneDirectionFromStr(directionText);
  const std::string instanceId =
      tro::utils::getInstanceId(root.get<std::string>("lane.location-id"), root.get<int>("lane.lane-id"), directionText);

  const mxprops::PTree::ConstRef lcConfig = dispatcher.getSubtree("lane-controller");
  efc::client::ServerSocket lcSocket{"127.0.0.1", 5753, "", ""};
  lcSocket.host = lcConfig.get<std::string>("host", lcSocket.host);
  lcSocket.port = lcConfig.get<int>("port", lcSocket.port);
  lcSocket.login = lcConfig.get<std::string>("login", lcSocket.login);
  lcSocket.password = lcConfig.get<std::string>("password", lcSocket.password);
  MXLOG(mxlog::INFO, kLogger, "Lane controller address: %s:%u", lcSocket.host.c_str(),
        static_cast<unsigned>(lcSocket.port));
  const int timeoutMs = lcConfig.get<int>("timeout-ms", 5000);
  MXLOG(mxlog::TRACE, kLogger, "EFC Requests timeout: %d", timeoutMs);
  if (timeoutMs > encp::kEventAnswerBoundMs)
    MXLOG(mxlog::INFO, kLogger,
          "Pass events are answered within %d ms of their arrival (the cores wait %d ms); the lane controller's "
          "answers are awaited %d ms, the events queued meanwhile",
          encp::kEventAnswerBoundMs, encp::kEventReplyWaitMs, timeoutMs);

  tro::dispatcher::LaneController laneController;
  laneController.setLaneControllerSocket(lcSocket);
  laneController.setEfcTimeout(timeoutMs);
  laneController.init();

  // Events the lane controller has not taken wait per axis, up to this many each.
  const int queueLimit = lcConfig.get<int>("queue-limit", static_cast<int>(tro::dispatcher::AxisManager::kDefaultQueueLimit));
  const std::size_t axisQueueLimit = queueLimit > 0 ? static_cast<std::size_t>(queueLimit) : 1;
  tro::dispatcher::AxisManager preManager("pre", axisQueueLimit);
  preManager.set_lane_controller(&laneController);
  preManager.set_forwarding_monitor(global_get_monitoring_service().get());
  tro::dispatcher::AxisManager postManager("post", axisQueueLimit);
  postManager.set_lane_controller(&laneController);
  postManager.set_forwarding_monitor(global_get_monitoring_service().get());

  // Both servers listen on every interface unless told otherwise: the cores are other computers.
  const std::string encpBindAddress = dispatcher.get<std::string>("encp-bind-address", "");
  if (!encpBindAddress.empty() && encp::encpSetBindAddress(encpBindAddress.c_str()) != 0)
    throw std::runtime_error("Bad dispatcher.encp-bind-address: " + encpBindAddress);

  encp::encpServerSetAllowedPeers(tro::dispatcher::encp_allowed_peers(dispatcher, *global_get_lane()));
  static tro::dispatcher::RefusedPeerLog refusedPeers;
  encp::encpServerSetRefusedPeerCallback(&tro::dispatcher::RefusedPeerLog::callback, &refusedPeers);

  tro::dispatcher::TROEncpServerInterface encp;
  encp.preAxisManager = &preManager;
  encp.postAxisManager = &postManager;
  encp.stopping = &tro::stopRequested();
  encp.setCoreAddresses(tro::dispatcher::core_addresses(global_get_lane()->get_pre_axis()),
                        tro::dispatcher::core_addresses(global_get_lane()->get_post_axis()));
  const int encpResult = encp.init(dispatcherServices->getForSubId("tro-encp-server-interface", ""));
  if (encpResult < 0) {
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to initialize ENCP server interface: error %d", encpResult);
    return 1;
  }

  EfcServer server(outputMode, computerUuid, laneWidth);
  // Gone before the server: a direction change whose command stops the dispatcher would otherwise
  // keep its handler waiting for the command, the server's stop waiting for the handler and the
  // command waiting for the dispatcher to end.
  struct StopDirectionChanges {
    tro::dispatcher::DirectionChanger& changer;
    ~StopDirectionChanges() { changer.stop(); }
  } stopDirectionChanges{*directionChanger};
  server.setLaneController(&laneController);
  const int initResult = server.init(dispatcherServices->getForSubId("efc-server", ""), lcSocket, reloader,
                                     instanceId, platform, direction, directionChanger);
  if (initResult != 0) {
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to initialize EFC server: %s", efc::api::error_message(initResult, "").c_str());
    return 1;
  }
  const efc::Server::Options options = request_server_options(dispatcher);
  const int optionsResult = server.setOptions(options);
  if (optionsResult != 0) {
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to start EFC server: %s", efc::api::error_message(optionsResult, "").c_str());
    return 1;
  }
  const int efcPort = dispatcher.get<int>("efc-port", 7000);
  MXLOG(mxlog::TRACE, kLogger, "Starting EFC server at port %d", efcPort);
  const int startResult = server.start(efcPort);
  if (startResult != 0) {
    const std::string why = server.startError();
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to start EFC server: %s",
          why.empty() ? efc::api::error_message(startResult, "").c_str() : why.c_str());
    return 1;
  }
  if (options.login.empty() && options.accessControlList.empty())
    MXLOG(mxlog::WARNING, kLogger,
          "Request server on port %d answers every client and takes state changes from this machine and the lane "
          "controller only: set efc-auth.login or efc-access-list to restrict or widen it",
          efcPort);

  watcher.setTarget(&server);
  // Whichever way run() leaves, no signal may reach the server once its destruction is near.
  struct DetachWatcher {
    tro::StopWatcher& watcher;
    ~DetachWatcher() { watcher.beginStop(); }
  } detachWatcher{watcher};

  const bool checkCores = dispatcher.get<bool>("check-cores", true);
  if (!checkCores) MXLOG(mxlog::TRACE, kLogger, "Cores check disabled");
  const int checkPeriodS = dispatcher.get<int>("core-check-period", 10);
  if (checkCores) MXLOG(mxlog::TRACE, kLogger, "Cores check period: %d s", checkPeriodS);
  const int timeSyncThreshold = dispatcher.get<int>("time-sync-thresh", 120);
  const int timeSyncPeriodS = dispatcher.get<int>("time-sync-check-period", 3600);
  // Every part has read its settings by now: a value none could convert is refused, a key none
  // read is named.
  if (!tro::checkSettingsUse(rootServices->getRootConfig(), true)) {
    MXLOG(mxlog::CRITICAL, kLogger, "Settings refused");
    return 1;
  }
  MXLOG(mxlog::INFO, kLogger, "Initialization finished successfully");
  notify_about_start(direction);

  if (checkCores) {
    std::time_t lastTimeSyncCheck = 0;
    std::uint64_t undeliveredNotifications = 0;
    while (!server.terminated()) {
      const auto passStart = std::chrono::steady_clock::now();
      try {
        global_get_lane()->check(&laneController);
      } catch (const std::exception& e) {
        // One failed check must not stop the forwarding of passes: the next pass tries again.
        MXLOG(mxlog::ERROR, kLogger, "Lane check failed: %s", e.what());
      }
      logNameUpdater.update(root);
      const std::uint64_t undelivered = encp::encpServerUndeliveredNotifications();
      if (undelivered != undeliveredNotifications) {
        MXLOG(mxlog::WARNING, kLogger, "ENCP notifications not delivered: %llu more, %llu since start",
              static_cast<unsigned long long>(undelivered - undeliveredNotifications),
              static_cast<unsigned long long>(undelivered));
        undeliveredNotifications = undelivered;
      }
      const std::time_t now = std::time(nullptr);
      if (time_sync_check_due(now, lastTimeSyncCheck, timeSyncPeriodS)) {
        const std::time_t lcTime = laneController.getLC_time();
        check_time_sync_and_versions(now, lcTime != 0 ? std::optional<std::time_t>(lcTime) : std::nullopt,
                                     timeSyncThreshold);
        lastTimeSyncCheck = now;
      }
      if (server.terminated()) break;
      if (checkPeriodS > 0) sleep_between_passes(checkPeriodS, passStart, encp, server);
    }
  } else {
    server.waitForTermination();
  }

  watcher.beginStop();
  MXLOG(mxlog::INFO, kLogger, "lanehub stopping");
  return 0;
}

}  // namespace

int main(int argc, const char** argv) {
  // A peer that hangs up must not end the dispatcher.
  std::signal(SIGPIPE, SIG_IGN);
  tro::installStopSignalHandlers();

  static mxprops::PTree tree;
  const tbf::PSubsystemServices rootServices =
      tro::initSubsystemServicesFromCommandLineOrDie(tree, tro::dispatcher::kSettingsKind, argc, argv);
  // Covers the whole run, teardown included: a stop that hangs still ends the process.
  tro::StopWatcher watcher(rootServices->getMyConfig().get<int>("dispatcher.stop-timeout-s", kDefaultStopTimeoutS),
                           kLogger, kForcedStopStatus);
  int status = 1;
  try {
    status = run(argc, argv, tree, rootServices, watcher);
  } catch (const std::exception& e) {
    MXLOG(mxlog::FATAL, kLogger, "Exception in main(): %s", e.what());
    status = 1;
  }
  // The parts of run() are gone by now, servers first; the lane goes after them.
  watcher.beginStop();
  global_destroy_objects();
  if (status == 0) MXLOG(mxlog::INFO, kLogger, "lanehub stopped");
  mxlog::shutdown();
  return status;
}
