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
// Exit status: 0 after a stop by Shutdown or signal, kFailedStatus (1) when start-up or the run
// failed, 2 on a bad command line (no settings at all, "-key" without its value: named on standard
// error before anything is loaded), kForcedStopStatus (3) when the stop had to be forced.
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
#include "trostart/command-line.h"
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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr const char* kLogger = "lanehub";
constexpr int kDefaultStopTimeoutS = 30;
constexpr int kFailedStatus = 1;
constexpr int kForcedStopStatus = 3;
constexpr auto kMinForcedCheckInterval = std::chrono::seconds(1);

const tro::command_line::Program kProgram{
    "lanehub",
    "usage: lanehub SETTINGS.xml [SETTINGS.xml ...] [-key value ...]\n"
    "       lanehub --help | -h | --version\n"
    "\n"
    "The lane dispatcher: supervises the recognition programs (cores) of a lane, forwards their\n"
    "passes to the lane controller and answers the lane controller's and operators' requests until a\n"
    "Shutdown request, SIGTERM or SIGINT. The demo lane's settings: config/lanehub-demo.xml.\n"
    "\n"
    "Options:\n"
    "  SETTINGS.xml       a settings file (XML of <p n=\"key\" v=\"value\"/>, or name=value lines),\n"
    "                     loaded in order: later arguments override earlier ones; at least one\n"
    "                     argument is needed, the lane has no settings of its own\n"
    "  -key value         one setting, \"/\" or \".\" between the key's parts (-dispatcher/efc-port 7000)\n"
    "  -h, --help         this help (as the only argument)\n"
    "  --version          the program's version (as the only argument)\n"
    "Main settings: lane.location-id, lane.lane-id, lane.direction, lane.lane-width,\n"
    "dispatcher.efc-port (7000), dispatcher.encp-server-port, dispatcher.lane-controller.host and\n"
    "port (127.0.0.1, 5753), the cores dispatcher.pre.left.host and port (pre.right, post.left,\n"
    "post.right), dispatcher.stop-timeout-s (30).\n"
    "\n"
    "Exit status:\n"
    "  0    stopped by a Shutdown request, SIGTERM or SIGINT\n"
    "  1    the start-up or the run failed: settings that do not load or lack a key (named in the\n"
    "       log), \"Settings refused\", a server that cannot start\n"
    "  2    a bad command line (no arguments, an unknown --option, \"-key\" without its value, \"-\"\n"
    "       without a key, an argument beginning with \":\"), named on standard error\n"
    "  3    the stop had to be forced: a second signal, or dispatcher.stop-timeout-s passed\n"
    "\n"
    "Files:\n"
    "  The settings files of the command line, read again on a ReloadSettings request.\n"
    "  In the working directory: dispatcher_YYYY-MM-DD.log, the day's log, and beside it\n"
    "  dispatcher_YYYY-MM-DD_settings.xml, the live settings, both begun anew each local day.\n"
    "  TRO_DISABLE_OUTPUT=true in the environment writes neither; the console log is\n"
    "  dispatcher.logger.console-log-enabled (true).\n"};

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

// The dispatcher's run, as the steps that build it, one after the other, and the state they
// share. The parts a step makes are members in the order they are made, so that they go in
// reverse: the servers first, then the axis managers and the lane controller client they use.
// A part whose step was not reached is not made at all (the servers and axis managers have
// threads and sockets from their construction on).
class Hub {
 public:
  Hub(int argc, const char** argv, mxprops::PTree& tree, const tbf::PSubsystemServices& rootServices,
      tro::StopWatcher& watcher)
      : rootServices_(rootServices),
        watcher_(watcher),
        root_(rootServices->getMyConfig()),
        platform_(root_.get<std::string>("build-platform", "unknown")),
        outputMode_(root_.get<std::string>("lane.tro_output_mode")),
        computerUuid_(root_.get<std::string>("lane.computer_uuid", "unknown_uuid")),
        laneWidth_(root_.get<int>("lane.lane-width")),
        reloader_(std::make_shared<tro::dispatcher::SettingsReloader>(
            argc, argv, tree.root("settings_reloader").getSubtree("config"))),
        dispatcherServices_(rootServices->getForSubId("dispatcher", "dispatcher")),
        dispatcher_(dispatcherServices_->getMyConfig()),
        lcConfig_(dispatcher_.getSubtree("lane-controller")),
        directionChanger_(
            std::make_shared<tro::dispatcher::DirectionChanger>(dispatcher_.getSubtree("direction-changer"))),
        logNameUpdater_(tro::utils::getInstanceId(root_.get<std::string>("lane.location-id"),
                                                  root_.get<int>("lane.lane-id"), boost::none)) {}

  ~Hub() {
    // Whichever way run() leaves, no signal may reach the server once its destruction is near.
    if (watcherAttached_) watcher_.beginStop();
    // Before the server goes: a direction change whose command stops the dispatcher would
    // otherwise keep its handler waiting for the command, the server's stop waiting for the
    // handler and the command waiting for the dispatcher to end.
    if (server_) directionChanger_->stop();
  }

  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void start_logging() {
    logNameUpdater_.update(root_);
    mxlog::setConsoleLogEnabled(dispatcher_.get<bool>("logger.console-log-enabled", true));
    mxlog::setLogPriority(static_cast<mxlog::Priority>(dispatcher_.get<int>("logger.priority-thresh", 999)));
    MXLOG(mxlog::INFO, kLogger, "Initializing...");
  }

  // The lane, its cores and the monitoring service.
  bool make_global_objects() {
    if (global_init_objects(dispatcher_)) return true;
    MXLOG(mxlog::FATAL, kLogger, "Initialization failed");
    return false;
  }

  void read_lane_identity() {
    const std::string directionText = root_.get<std::string>("lane.direction", "forward");
    direction_ = tro::utils::setLaneDirectionFromStr(directionText);
    instanceId_ = tro::utils::getInstanceId(root_.get<std::string>("lane.location-id"),
                                            root_.get<int>("lane.lane-id"), directionText);
  }

  void connect_lane_controller() {
    lcSocket_.host = lcConfig_.get<std::string>("host", lcSocket_.host);
    lcSocket_.port = lcConfig_.get<int>("port", lcSocket_.port);
    lcSocket_.login = lcConfig_.get<std::string>("login", lcSocket_.login);
    lcSocket_.password = lcConfig_.get<std::string>("password", lcSocket_.password);
    MXLOG(mxlog::INFO, kLogger, "Lane controller address: %s:%u", lcSocket_.host.c_str(),
          static_cast<unsigned>(lcSocket_.port));
    const int timeoutMs = lcConfig_.get<int>("timeout-ms", 5000);
    MXLOG(mxlog::TRACE, kLogger, "EFC Requests timeout: %d", timeoutMs);
    if (timeoutMs > encp::kEventAnswerBoundMs)
      MXLOG(mxlog::INFO, kLogger,
            "Pass events are answered within %d ms of their arrival (the cores wait %d ms); the lane controller's "
            "answers are awaited %d ms, the events queued meanwhile",
            encp::kEventAnswerBoundMs, encp::kEventReplyWaitMs, timeoutMs);

    laneController_.setLaneControllerSocket(lcSocket_);
    laneController_.setEfcTimeout(timeoutMs);
    laneController_.init();
  }

  void start_axis_managers() {
    // Events the lane controller has not taken wait per axis, up to this many each.
    const int queueLimit =
        lcConfig_.get<int>("queue-limit", static_cast<int>(tro::dispatcher::AxisManager::kDefaultQueueLimit));
    const std::size_t axisQueueLimit = queueLimit > 0 ? static_cast<std::size_t>(queueLimit) : 1;
    start_axis_manager(preManager_, "pre", axisQueueLimit);
    start_axis_manager(postManager_, "post", axisQueueLimit);
  }

  // The server the cores report their passes to.
  bool start_event_server() {
    // Both servers listen on every interface unless told otherwise: the cores are other computers.
    const std::string encpBindAddress = dispatcher_.get<std::string>("encp-bind-address", "");
    if (!encpBindAddress.empty() && encp::encpSetBindAddress(encpBindAddress.c_str()) != 0)
      throw std::runtime_error("Bad dispatcher.encp-bind-address: " + encpBindAddress);

    encp::encpServerSetAllowedPeers(tro::dispatcher::encp_allowed_peers(dispatcher_, *global_get_lane()));
    static tro::dispatcher::RefusedPeerLog refusedPeers;
    encp::encpServerSetRefusedPeerCallback(&tro::dispatcher::RefusedPeerLog::callback, &refusedPeers);

    tro::dispatcher::TROEncpServerInterface& encp = encp_.emplace();
    encp.preAxisManager = &*preManager_;
    encp.postAxisManager = &*postManager_;
    encp.stopping = &tro::stopRequested();
    encp.setCoreAddresses(tro::dispatcher::core_addresses(global_get_lane()->get_pre_axis()),
                          tro::dispatcher::core_addresses(global_get_lane()->get_post_axis()));
    const int encpResult = encp.init(dispatcherServices_->getForSubId("tro-encp-server-interface", ""));
    if (encpResult < 0) {
      MXLOG(mxlog::CRITICAL, kLogger, "Failed to initialize ENCP server interface: error %d", encpResult);
      return false;
    }
    return true;
  }

  // The request server, with its handlers' parts, not listening yet.
  bool make_request_server() {
    EfcServer& server = server_.emplace(outputMode_, computerUuid_, laneWidth_);
    server.setLaneController(&laneController_);
    const int initResult = server.init(dispatcherServices_->getForSubId("efc-server", ""), lcSocket_, reloader_,
                                       instanceId_, platform_, direction_, directionChanger_);
    if (initResult != 0) {
      MXLOG(mxlog::CRITICAL, kLogger, "Failed to initialize EFC server: %s",
            efc::api::error_message(initResult, "").c_str());
      return false;
    }
    return true;
  }

  bool start_request_server() {
    const efc::Server::Options options = request_server_options(dispatcher_);
    const int optionsResult = server_->setOptions(options);
    if (optionsResult != 0) {
      MXLOG(mxlog::CRITICAL, kLogger, "Failed to start EFC server: %s",
            efc::api::error_message(optionsResult, "").c_str());
      return false;
    }
    const int efcPort = dispatcher_.get<int>("efc-port", 7000);
    MXLOG(mxlog::TRACE, kLogger, "Starting EFC server at port %d", efcPort);
    const int startResult = server_->start(efcPort);
    if (startResult != 0) {
      const std::string why = server_->startError();
      MXLOG(mxlog::CRITICAL, kLogger, "Failed to start EFC server: %s",
            why.empty() ? efc::api::error_message(startResult, "").c_str() : why.c_str());
      return false;
    }
    if (options.login.empty() && options.accessControlList.empty())
      MXLOG(mxlog::WARNING, kLogger,
            "Request server on port %d answers every client and takes state changes from this machine and the lane "
            "controller only: set efc-auth.login or efc-access-list to restrict or widen it",
            efcPort);
    return true;
  }

  // From here on a signal stops the request server.
  void attach_stop_watcher() {
    watcher_.setTarget(&*server_);
    watcherAttached_ = true;
  }

  void read_supervision_settings() {
    checkCores_ = dispatcher_.get<bool>("check-cores", true);
    if (!checkCores_) MXLOG(mxlog::TRACE, kLogger, "Cores check disabled");
    checkPeriodS_ = dispatcher_.get<int>("core-check-period", 10);
    if (checkCores_) MXLOG(mxlog::TRACE, kLogger, "Cores check period: %d s", checkPeriodS_);
    timeSyncThreshold_ = dispatcher_.get<int>("time-sync-thresh", 120);
    timeSyncPeriodS_ = dispatcher_.get<int>("time-sync-check-period", 3600);
  }

  // Every part has read its settings by now: a value none could convert is refused, a key none
  // read is named.
  bool settings_accepted() {
    if (tro::checkSettingsUse(rootServices_->getRootConfig(), true)) return true;
    MXLOG(mxlog::CRITICAL, kLogger, "Settings refused");
    return false;
  }

  void announce_start() const {
    MXLOG(mxlog::INFO, kLogger, "Initialization finished successfully");
    notify_about_start(direction_);
  }

  // Until a stop is asked for: a pass over the lane every core check period, or, with the check
  // off, nothing but the wait.
  void supervise() {
    if (!checkCores_) {
      server_->waitForTermination();
      return;
    }
    while (!server_->terminated()) {
      const auto passStart = std::chrono::steady_clock::now();
      check_lane();
      logNameUpdater_.update(root_);
      report_undelivered_notifications();
      check_time_sync();
      if (server_->terminated()) break;
      if (checkPeriodS_ > 0) sleep_between_passes(checkPeriodS_, passStart, *encp_, *server_);
    }
  }

 private:
  void start_axis_manager(std::optional<tro::dispatcher::AxisManager>& manager, const char* name,
                          std::size_t queueLimit) {
    manager.emplace(name, queueLimit);
    manager->set_lane_controller(&laneController_);
    manager->set_forwarding_monitor(global_get_monitoring_service().get());
  }

  void check_lane() {
    try {
      global_get_lane()->check(&laneController_);
    } catch (const std::exception& e) {
      // One failed check must not stop the forwarding of passes: the next pass tries again.
      MXLOG(mxlog::ERROR, kLogger, "Lane check failed: %s", e.what());
    }
  }

  void report_undelivered_notifications() {
    const std::uint64_t undelivered = encp::encpServerUndeliveredNotifications();
    if (undelivered == undeliveredNotifications_) return;
    MXLOG(mxlog::WARNING, kLogger, "ENCP notifications not delivered: %llu more, %llu since start",
          static_cast<unsigned long long>(undelivered - undeliveredNotifications_),
          static_cast<unsigned long long>(undelivered));
    undeliveredNotifications_ = undelivered;
  }

  void check_time_sync() {
    const std::time_t now = std::time(nullptr);
    if (!time_sync_check_due(now, lastTimeSyncCheck_, timeSyncPeriodS_)) return;
    const std::time_t lcTime = laneController_.getLC_time();
    check_time_sync_and_versions(now, lcTime != 0 ? std::optional<std::time_t>(lcTime) : std::nullopt,
                                 timeSyncThreshold_);
    lastTimeSyncCheck_ = now;
  }

  const tbf::PSubsystemServices& rootServices_;
  tro::StopWatcher& watcher_;
  bool watcherAttached_ = false;

  const mxprops::PTree::ConstRef& root_;
  const std::string platform_;
  const std::string outputMode_;
  const std::string computerUuid_;
  const int laneWidth_;
  const std::shared_ptr<tro::dispatcher::SettingsReloader> reloader_;
  const tbf::PSubsystemServices dispatcherServices_;
  const mxprops::PTree::ConstRef dispatcher_;
  const mxprops::PTree::ConstRef lcConfig_;
  const std::shared_ptr<tro::dispatcher::DirectionChanger> directionChanger_;
  LogNameUpdater logNameUpdater_;

  tro::utils::LaneDirectionType direction_{};
  std::string instanceId_;
  efc::client::ServerSocket lcSocket_{"127.0.0.1", 5753, "", ""};
  tro::dispatcher::LaneController laneController_;
  std::optional<tro::dispatcher::AxisManager> preManager_;
  std::optional<tro::dispatcher::AxisManager> postManager_;
  std::optional<tro::dispatcher::TROEncpServerInterface> encp_;
  std::optional<EfcServer> server_;

  bool checkCores_ = true;
  int checkPeriodS_ = 10;
  int timeSyncThreshold_ = 120;
  int timeSyncPeriodS_ = 3600;
  std::time_t lastTimeSyncCheck_ = 0;
  std::uint64_t undeliveredNotifications_ = 0;
};

int run(int argc, const char** argv, mxprops::PTree& tree, const tbf::PSubsystemServices& rootServices,
        tro::StopWatcher& watcher) {
  Hub hub(argc, argv, tree, rootServices, watcher);
  hub.start_logging();
  if (!hub.make_global_objects()) return kFailedStatus;
  hub.read_lane_identity();
  hub.connect_lane_controller();
  hub.start_axis_managers();
  if (!hub.start_event_server()) return kFailedStatus;
  if (!hub.make_request_server()) return kFailedStatus;
  if (!hub.start_request_server()) return kFailedStatus;
  hub.attach_stop_watcher();
  hub.read_supervision_settings();
  if (!hub.settings_accepted()) return kFailedStatus;
  hub.announce_start();

  hub.supervise();

  watcher.beginStop();
  MXLOG(mxlog::INFO, kLogger, "lanehub stopping");
  return 0;
}

}  // namespace

int main(int argc, const char** argv) {
  // Answered before anything is loaded or written.
  if (const std::optional<int> status = tro::answerSettingsCommandLine(kProgram, argc, argv)) return *status;
  // Without settings the lane would fail on the first key it lacks: the user is told what is missing.
  if (argc < 2)
    return tro::command_line::refuse(kProgram, "no settings: name a settings file (config/lanehub-demo.xml for the demo)");
  // A peer that hangs up must not end the dispatcher.
  std::signal(SIGPIPE, SIG_IGN);
  tro::installStopSignalHandlers();

  static mxprops::PTree tree;
  const tbf::PSubsystemServices rootServices =
      tro::initSubsystemServicesFromCommandLineOrDie(tree, tro::dispatcher::kSettingsKind, argc, argv);
  // Covers the whole run, teardown included: a stop that hangs still ends the process.
  tro::StopWatcher watcher(rootServices->getMyConfig().get<int>("dispatcher.stop-timeout-s", kDefaultStopTimeoutS),
                           kLogger, kForcedStopStatus);
  int status = kFailedStatus;
  try {
    status = run(argc, argv, tree, rootServices, watcher);
  } catch (const std::exception& e) {
    MXLOG(mxlog::FATAL, kLogger, "Exception in main(): %s", e.what());
    status = kFailedStatus;
  }
  // What the run read beside what start-up did, for the settings reference when it is asked for.
  tro::writeSettingsReads(rootServices->getRootConfig());
  // The parts of run() are gone by now, servers first; the lane goes after them.
  watcher.beginStop();
  global_destroy_objects();
  if (status == 0) MXLOG(mxlog::INFO, kLogger, "lanehub stopped");
  mxlog::shutdown();
  return status;
}
