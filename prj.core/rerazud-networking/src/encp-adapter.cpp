// The adapter's construction, settings, variable table, accounts, server start and teardown.
#include "rerazud-networking/encp-adapter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <sstream>

#include "build-info/tro-meta.h"
#include "mxlog/mxlog.h"
#include "property-tree/settings-use.h"
#include "rerazud-networking/src/adapter-callbacks.h"
#include "rerazud-services/subsystem-status.h"
#include "utils/iddefs.h"
#include "variable-protocol/kept-session.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"

namespace tro {

namespace {

constexpr const char* kLogger = "EncpAdapter";

// Gives one line of the form "version=V rN (timestamp) modified=true", built from the build
// information; registerVariables() publishes it as "revision".
std::string revisionText() {
  return "version=" + meta::version_string() + " r" + std::to_string(meta::revision()) + " (" +
         meta::revision_timestamp_str() + ") modified=" + (meta::working_copy_modified() ? "true" : "false");
}

// Splits on whitespace of any length, so "local   dispatcher" gives two words and an empty or
// blank text gives none. The subscription and peer lists in setUpServer() are both read this way.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// IPv4 addresses of a host name or dotted address; none when it does not resolve.
void addResolved(const std::string& host, std::set<std::string>& out) {
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid. Naming one socket
  // type keeps getaddrinfo from returning the same address once per type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) out.insert(text);
  }
  ::freeaddrinfo(found);
}

void addLocalAddresses(std::set<std::string>& out) {
  // Loopback goes in before the interfaces are asked, so "local" still admits this machine when
  // getifaddrs fails. The set drops the duplicate when the loopback interface is listed as well.
  out.insert("127.0.0.1");
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr, and an entry of another family would be
    // misread by the cast below.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) out.insert(text);
  }
  ::freeifaddrs(list);
}

}  // namespace

// Refused peers are logged per address at most once a minute: a scanner would otherwise fill
// the log.
struct EncpAdapter::PeerGuard {
  // Guards lastWarning. It is released before the message is logged, so that a slow log does not
  // hold up other refusals.
  std::mutex mutex;
  // When each refused address was last logged, on the steady clock, so that a change of the system
  // time neither silences nor repeats a warning.
  std::map<std::string, std::chrono::steady_clock::time_point> lastWarning;

  // Static so that it can be handed to the server as a plain function pointer; context is the
  // PeerGuard registered with it in setUpServer(), which must live as long as the registration.
  static void refused(const char* peer, void* context) {
    auto* self = static_cast<PeerGuard*>(context);
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      const auto it = self->lastWarning.find(peer);
      // A suppressed refusal leaves the stored time alone. Refusals at 0, 20, 50 and 61 seconds
      // are therefore logged at 0 and 61; refreshing the time here would keep a persistent peer
      // silent for good.
      if (it != self->lastWarning.end() && now - it->second < std::chrono::minutes(1)) return;
      self->lastWarning[peer] = now;
    }
    MXLOG(mxlog::WARNING, kLogger, "Refused ENCP request from %s: not an allowed peer", peer);
  }
};

// Creates the encoders and task threads without starting or initialising them; that is left to
// init(). The destructor can therefore rely on these pointers even when init() failed early or the
// adapter is disabled.
EncpAdapter::EncpAdapter()
    : _encpFrameEncoder1(std::make_shared<EncpFrameEncoder>(false)),
      _encpFrameEncoderVis(std::make_shared<EncpFrameEncoder>(true)),
      _encpFrameEncoderVisShield(std::make_shared<EncpFrameEncoder>(true)),
      _encpFrameEncoderRaw(std::make_shared<EncpFrameEncoder>(true)),
      peerGuard_(std::make_unique<PeerGuard>()),
      dispatcherThread_(std::make_unique<async::TaskThread>()),
      laneControllerThread_(std::make_unique<async::TaskThread>()),
      heartbeatThread_(std::make_unique<async::TaskThread>()),
      pendingFileThread_(std::make_unique<async::TaskThread>()) {
  // The program moves into its output directories once it runs; the pending events' file stays
  // where it started.
  std::error_code error;
  // The error_code overload does not throw. On failure startDirectory_ is empty, and setUpServer()
  // then leaves a relative file name as it is.
  startDirectory_ = std::filesystem::current_path(error).string();
}

// Tears down in a fixed order: close the open pass, wake the retry wait, end the task threads,
// save the pending events, stop the server, release the frame readers. It has to cope with an
// init() that stopped half way, hence the checks on pendingEvents_ and serverStarted_.
EncpAdapter::~EncpAdapter() {
  // A pass cut by the stop is closed for the lane controller rather than left open for the next.
  if (pendingEvents_) {
    // Done first, while the task threads still exist to take work. An empty id means that no pass
    // is open.
    const std::string open = pendingEvents_->openPass();
    if (!open.empty()) reportAbortedPass(open);
  }
  {
    // The flag changes under the mutex so that a waiter which has just tested it and is about to
    // sleep cannot miss the notification that follows.
    const std::lock_guard<std::mutex> lock(retryMutex_);
    stopping_ = true;
  }
  retryWake_.notify_all();
  // Every set queued before now is tried once more; what the dispatcher does not take stays on
  // file for the next start.
  dispatcherThread_.reset();
  laneControllerThread_.reset();
  heartbeatThread_.reset();
  pendingFileThread_.reset();
  // Saved after the task threads are gone, so that the file reflects the outcome of their last
  // tries.
  if (pendingEvents_) pendingEvents_->save();
  // True only after encpStartServer succeeded, so a disabled or failed adapter stops nothing. The
  // callback is cleared after the stop because the server was given a raw pointer to peerGuard_,
  // which goes away with this object.
  if (serverStarted_) {
    encp::encpStopServer();
    encp::encpServerSetRefusedPeerCallback(nullptr, nullptr);
  }
  // Readers still waiting for a frame give up.
  for (const auto& encoder : {_encpFrameEncoder1, _encpFrameEncoderVis, _encpFrameEncoderVisShield, _encpFrameEncoderRaw})
    encoder->terminate();
}

// May be called while other threads use recognizer(); the mutex keeps the shared pointer from
// being read half replaced.
void EncpAdapter::setVideoProcessor(const std::shared_ptr<IVehicleRecognizer>& recognizer) {
  std::lock_guard<std::mutex> lock(recognizerMutex_);
  recognizer_ = recognizer;
}

// Returns a copy of the pointer, so the caller's recognizer stays alive even if
// setVideoProcessor() replaces it meanwhile. It is null until one has been set, so callers have to
// check.
std::shared_ptr<IVehicleRecognizer> EncpAdapter::recognizer() const {
  std::lock_guard<std::mutex> lock(recognizerMutex_);
  return recognizer_;
}

// Looked up on each call rather than stored. The result is null when the object under that name is
// of another type.
std::shared_ptr<RovadezazadaVisualizer> EncpAdapter::visualizer() const {
  return std::dynamic_pointer_cast<RovadezazadaVisualizer>(services().lookupObject("visualizer"));
}

// Brings the adapter up in dependent steps: settings, variables, accounts, threads, server,
// encoders. The first step that fails ends it with its status, and what was already started is
// left to the destructor. Exceptions thrown on the way become kStatusFailed.
int EncpAdapter::init(const tbf::PSubsystemServices& services, const PVehicleClassifier& classifier,
                      const POutputService& outputService) {
  try {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(services));
    if (!classifier || !outputService) return kStatusBadArgument;
    classifier_ = classifier;
    outputService_ = outputService;
    if (const int status = readSettings(); status != 0) return status;
    // Being switched off counts as success: no variables, threads or server exist, and initialized
    // is not set here.
    if (!encpEnabled_) return 0;
    // Needs classifier_ and the settings read above, and runs before the server starts so that the
    // first client already finds the whole table.
    registerVariables();
    // Matches the starting text of the "enabled" variable, which registerVariables() derives from
    // the same flag.
    enabled_ = !waitTurnOnFlag_;
    addAccounts();
    // The threads run before setUpServer() restores the pending events and opens the port.
    dispatcherThread_->start();
    laneControllerThread_->start();
    heartbeatThread_->start();
    pendingFileThread_->start();
    if (const int status = setUpServer(); status != 0) return status;
    if (const int status = initEncoders(); status != 0) return status;
    const int quality = services->getRootConfig().get<int>("core.encp.visualizer-jpeg-quality", 90);
    // 1 and 100 are accepted; 0 and 101 fail the initialisation instead of being clamped.
    if (quality < 1 || quality > 100) return kStatusBadConfig;
    _encpFrameEncoderVis->setJpegQuality(quality);
    MXLOG(mxlog::INFO, kLogger, "initialized successfully");
    // Set last, so it is true only once the server and all the encoders are up.
    initialized = true;
    return 0;
  } catch (const std::exception& e) {
    MXLOG(mxlog::WARNING, kLogger, "Initialization error: %s", e.what());
    return kStatusFailed;
  }
}

// Fills the members from the configuration and returns 0 or kStatusBadConfig. It runs before the
// enabled check in init(), so a wrong axis or send mode fails the start even with the adapter
// switched off.
int EncpAdapter::readSettings() {
  const mxprops::PTree::ConstRef& config = services().getRootConfig();
  encpEnabled_ = config.get<bool>("core.encp.enabled", false);
  serverNecessary_ = config.get<bool>("core.encp.server-necessary", false);
  waitTurnOnFlag_ = config.get<bool>("core.encp.wait-turn-on", false);
  minAlertPeriodS_ = config.get<double>("core.encp.min-alert-interval-s", 3600.0);
  // These four are read without a fallback value, unlike the settings around them, because the
  // instance id below is built from them.
  locationId_ = config.get<std::string>("lane.location-id");
  laneId_ = config.get<int>("lane.lane-id");
  axis_ = config.get<std::string>("core.instance.axis");
  side_ = config.get<std::string>("core.instance.side");
  laneController_.host = config.get<std::string>("dispatcher.lane-controller.host", "127.0.0.1");
  laneController_.port = config.get<int>("dispatcher.lane-controller.port", 5753);
  laneController_.login = config.get<std::string>("dispatcher.lane-controller.login", "");
  laneController_.password = config.get<std::string>("dispatcher.lane-controller.password", "");
  const std::string sendMode = config.get<std::string>("lane.pass-signals-send-mode", "off");

  // The comparison is exact, so "Pre" is refused. It comes before getCoreId(), so no id is built
  // from an unknown axis.
  if (axis_ != "pre" && axis_ != "post") {
    MXLOG(mxlog::ERROR, kLogger, "Unrecognized instance axis: %s", axis_.c_str());
    return kStatusBadConfig;
  }
  instanceId_ = utils::getCoreId(locationId_, laneId_, boost::none, axis_, side_);
  // Only the three exact words are accepted. An absent setting reads as "off", while a misspelt
  // one stops the start rather than quietly turning the signals off.
  if (sendMode == "on") {
    sendMode_ = PassSignalsSendMode::on;
  } else if (sendMode == "off") {
    sendMode_ = PassSignalsSendMode::off;
  } else if (sendMode == "only-active") {
    sendMode_ = PassSignalsSendMode::onlyActive;
  } else {
    MXLOG(mxlog::ERROR, kLogger, "Unrecognized value for setting lane.pass-signals-send-mode: %s", sendMode.c_str());
    return kStatusBadConfig;
  }
  return 0;
}

// Publishes the adapter's variables. Those registered with encpRegisterVar start from a text given
// here, while the virtual ones name a getter callback instead. Each callback gets this adapter as
// its context, and a null setter goes with a variable that clients cannot change.
void EncpAdapter::registerVariables() {
  using C = Callbacks;
  const std::string table = classifier_->saveToXmlString();
  const std::string laneId = std::to_string(laneId_);
  const std::string version = meta::version_string();
  const std::string revision = revisionText();
  constexpr int kReadOnly = encp::VAR_READONLY;
  // Used for the two build texts, which cannot change while the program runs, so there is nothing
  // to subscribe to.
  constexpr int kConstant = encp::VAR_READONLY | encp::VAR_NO_SUBSCRIBE;
  void* self = this;
  encp::encpRegisterVar("heartbeat", "0", 0, &C::setHeartbeat, self);
  // With core.encp.wait-turn-on set, the core starts as "false" and waits for a client to set this
  // variable.
  encp::encpRegisterVar("enabled", waitTurnOnFlag_ ? "false" : "true", 0, &C::setEnabled, self);
  encp::encpRegisterVar("terminate", "false", 0, &C::setTerminate, self);
  encp::encpRegisterVar("classificationTable", table.c_str(), encp::VAR_NO_SUBSCRIBE, &C::setClassificationTable,
                        self);
  encp::encpRegisterVar("inductionLoop", "0", 0, &C::setInductionLoop, self);
  encp::encpRegisterVar("revision", revision.c_str(), kConstant, nullptr, nullptr);
  encp::encpRegisterVar("version", version.c_str(), kConstant, nullptr, nullptr);
  encp::encpRegisterVar("locationId", locationId_.c_str(), kReadOnly, nullptr, nullptr);
  encp::encpRegisterVar("laneId", laneId.c_str(), kReadOnly, nullptr, nullptr);
  encp::encpRegisterVar("axis", axis_.c_str(), kReadOnly, nullptr, nullptr);
  encp::encpRegisterVar("side", side_.c_str(), kReadOnly, nullptr, nullptr);
  encp::encpRegisterVar("instanceId", instanceId_.c_str(), kReadOnly, nullptr, nullptr);
  encp::encpRegisterVar("testAlert", "", 0, &C::setTestAlert, self);
  encp::encpRegisterVar("auxControl", "", 0, &C::setAuxControl, self);
  encp::encpRegisterVirtualVar("coreReady", 16, &C::getCoreReady, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("recognitionEnabled", 16, &C::getRecognitionEnabled, self, &C::setRecognitionEnabled,
                               self);
  encp::encpRegisterVirtualVar("recordingEnabled", 16, &C::getRecordingEnabled, self, &C::setRecordingEnabled, self);
  encp::encpRegisterVirtualVar("passInProgress", 16, &C::getPassInProgress, self, nullptr, nullptr);
  // The four image variables share one getter and one context; only the name differs between these
  // registrations, so a new image variable needs its name handled in getFrame.
  encp::encpRegisterVirtualVar("frame1", kFrameVariableSize, &C::getFrame, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("frame2", kFrameVariableSize, &C::getFrame, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("frameShield", kFrameVariableSize, &C::getFrame, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("rawFrame", kFrameVariableSize, &C::getFrame, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("testVehicle", 64, &C::getEmpty, self, &C::setTestVehicle, self);
  encp::encpRegisterVirtualVar("coreVar", 1024, &C::getCoreVar, self, &C::setCoreVar, self);
  encp::encpRegisterVirtualVar("mainMonitor", 8192, &C::getMainMonitor, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("cameraControllerInfo", 8192, &C::getCameraControllerInfo, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("cameraSerialNumber", 256, &C::getCameraSerialNumber, self, nullptr, nullptr);
  encp::encpRegisterVirtualVar("visualizerJpegQuality", 64, &C::getVisualizerJpegQuality, self,
                               &C::setVisualizerJpegQuality, self);
  encp::encpRegisterVirtualVar("visualizerProps", 4096, &C::getVisualizerProps, self, &C::setVisualizerProps, self);
  encp::encpRegisterVirtualVar("coreStatus", 512, &C::getCoreStatus, self, nullptr, nullptr);
}

// Registers the login accounts, before the server starts, and collects in passwordAccounts_ the
// names of those with a password. With the default settings that is httpgw and ruvo.
void EncpAdapter::addAccounts() {
  const mxprops::PTree::ConstRef& config = services().getRootConfig();
  struct Account {
    const char* name;
    std::string password;
    std::uint32_t sessions;
  };
  // The two published passwords stay the defaults, so that existing tools keep logging in.
  const Account accounts[] = {
      {"httpgw", config.get<std::string>("core.encp.accounts.httpgw.password", "mirvak"), 1},
      {"anonymous", "", 10},
      {"ruvo", config.get<std::string>("core.encp.accounts.ruvo.password", "wexo"), 10},
      {"lanetech", "", 1},
      {"demolaneboss", "", 100},
      {"proxy", "", 100},
  };
  for (const Account& account : accounts) {
    encp::encpServerAddUser(account.name, account.password.c_str(), account.sessions);
    // Depends on the configured value: setting an empty password for httpgw or ruvo leaves that
    // account out of passwordAccounts_.
    if (!account.password.empty()) passwordAccounts_.insert(account.name);
  }
  // Picks httpgw and ruvo by position, so a row inserted or moved above them must be matched here.
  // The defaults are also repeated from the table and have to change together with it.
  if (accounts[0].password == "mirvak" || accounts[2].password == "wexo")
    MXLOG(mxlog::WARNING, kLogger,
          "An ENCP account uses its published default password; set core.encp.accounts.httpgw.password and "
          "core.encp.accounts.ruvo.password");
}

// Prepares everything the server depends on and starts it as the last step, so that no request
// arrives before the peer list, the dispatcher session and the restored events are in place. A
// wrong port or bind address ends the start, while a failed notify address or subscription is only
// logged.
int EncpAdapter::setUpServer() {
  const mxprops::PTree::ConstRef& config = services().getRootConfig();
  const std::string notifyHost = config.get<std::string>("core.encp.initial-notify-host", "");
  const long notifyPort = config.get<int>("core.encp.initial-notify-port", 0);
  // Keeps the low 16 bits. 0, the default, means that no notify address is set, and the host must
  // be given as well.
  const auto notifyPort16 = static_cast<std::uint16_t>(notifyPort & 0xffff);
  if (!notifyHost.empty() && notifyPort16 != 0) {
    if (const int code = encp::encpSetNotifyAddress(notifyHost.c_str(), notifyPort16); code != 0)
      MXLOG(mxlog::ERROR, kLogger, "Failed to set notifyAddress to '%s:%u': %s", notifyHost.c_str(),
            static_cast<unsigned>(notifyPort16), encp::encpErrorMessage(code));
    else
      MXLOG(mxlog::DEBUG, kLogger, "notifyAddress set to %s:%u", notifyHost.c_str(), static_cast<unsigned>(notifyPort16));
  }
  for (const std::string& word : splitWords(config.get<std::string>("core.encp.initial-subscriptions", ""))) {
    if (const int code = encp::encpServerSubscribeAnonymous(word.c_str()); code != 0)
      MXLOG(mxlog::ERROR, kLogger, "Failed to subscribe anonymous user for '%s': %s", word.c_str(),
            encp::encpErrorMessage(code));
    else
      MXLOG(mxlog::DEBUG, kLogger, "Subscribed anonymous user for '%s'", word.c_str());
  }

  const int port = config.get<int>("core.encp.port", 7080);
  // Checked before the narrowing cast at the start of the server, which would turn 65537 into port
  // 1.
  if (!mxprops::withinRange(config, "core.encp.port", port, 1, 65535)) {
    MXLOG(mxlog::ERROR, kLogger, "Setting core.encp.port must be 1 to 65535, not %d", port);
    return kStatusFailed;
  }
  // A bind address the server cannot take would leave it listening on every address unseen.
  const std::string bindAddress = config.get<std::string>("core.encp.bind-address", "");
  if (encp::encpSetBindAddress(bindAddress.c_str()) != 0) {
    MXLOG(mxlog::ERROR, kLogger, "Setting core.encp.bind-address must be an IPv4 address or empty, not \"%s\"",
          bindAddress.c_str());
    return kStatusFailed;
  }
  dispatcherAddress_ = config.get<std::string>("core.encp.dispatcher-encp-address", "127.0.0.1");
  dispatcherPort_ = config.get<int>("core.encp.dispatcher-encp-port", 7070);
  // Logs in as ruvo with the same setting that addAccounts() uses for this server's own ruvo
  // account, so changing that password affects both directions and the dispatcher has to accept
  // the new one.
  dispatcherSession_ = std::make_unique<encp::KeptSession>(
      dispatcherAddress_, static_cast<std::uint16_t>(dispatcherPort_), "ruvo",
      config.get<std::string>("core.encp.accounts.ruvo.password", "wexo"), kLogger, "the dispatcher");
  maxHeartbeat_ = config.get<int>("core.encp.max-heartbeat", 999);
  testMode_ = config.get<bool>("core.encp.test-mode", false);
  sensorReportMaxAgeMs_ = config.get<int>("core.encp.sensor-report-max-age-ms", 30000);
  const int pendingMax = config.get<int>("core.encp.pending-events-max", 3000);
  // Zero or a negative limit becomes 1. Casting -5 straight to size_t would give an enormous limit
  // instead.
  pendingEventsMax_ = pendingMax > 0 ? static_cast<std::size_t>(pendingMax) : 1;
  // An empty address or "0" means that there is no dispatcher: pendingEvents_ stays null, and code
  // using it has to check, as the destructor does. The "dispatcher" word below applies the same
  // test.
  if (!dispatcherAddress_.empty() && dispatcherAddress_ != "0") {
    // The default name carries the axis and side, so that cores started in one directory keep
    // separate files: axis "pre" and side "left" give pending-events-pre-left.queue.
    const std::filesystem::path file = config.get<std::string>(
        "core.encp.pending-events-file", "pending-events-" + axis_ + "-" + side_ + ".queue");
    // A relative name is tied to the directory recorded by the constructor, because the working
    // directory changes later and the next start would then look elsewhere.
    const std::string path =
        file.is_absolute() || startDirectory_.empty() ? file.string() : (std::filesystem::path(startDirectory_) / file).string();
    pendingEvents_ = std::make_unique<PendingEvents>(path, pendingEventsMax_);
    restorePendingEvents();
  }

  std::set<std::string> peers;
  // Set by "*" and wins over the other words wherever it stands in the list.
  bool open = false;
  for (const std::string& word : splitWords(config.get<std::string>("core.encp.allowed-peers", "local dispatcher"))) {
    if (word == "*") {
      open = true;
    } else if (word == "local") {
      addLocalAddresses(peers);
    } else if (word == "dispatcher") {
      if (!dispatcherAddress_.empty() && dispatcherAddress_ != "0") addResolved(dispatcherAddress_, peers);
    } else {
      // Any other word is taken as a host name or address and resolved once, at this point. One
      // that does not resolve adds nothing and raises no error.
      addResolved(word, peers);
    }
  }
  // An empty list would let everyone in: a list that resolved to nothing still admits loopback.
  if (!open && peers.empty()) peers.insert("127.0.0.1");
  // The server reads an empty list as no restriction, so it is passed only for "*". Otherwise the
  // list holds at least loopback.
  encp::encpServerSetAllowedPeers(open ? std::vector<std::string>{} : std::vector<std::string>(peers.begin(), peers.end()));
  encp::encpServerSetRefusedPeerCallback(&PeerGuard::refused, peerGuard_.get());

  MXLOG(mxlog::INFO, kLogger, "Starting ENCP server at port %d", port);
  if (const int code = encp::encpStartServer(static_cast<std::uint16_t>(port)); code != 0) {
    MXLOG(serverNecessary_ ? mxlog::FATAL : mxlog::CRITICAL, kLogger, "Failed to start ENCP server at port %d: %s (%s)",
          port, encp::encpErrorMessage(code), encp::encpServerStartFailure().c_str());
    // When the server is necessary the whole process ends here. The log is flushed first so that
    // the reason is not lost, and std::exit does not unwind this call. Otherwise init() returns
    // the failure and the caller decides.
    if (serverNecessary_) {
      mxlog::flush();
      std::exit(1);
    }
    return kStatusFailed;
  }
  serverStarted_ = true;
  return 0;
}

// Initialises the four encoders in order. The && chain stops at the first failure, leaving the
// later ones uninitialised, and init() then fails.
int EncpAdapter::initEncoders() {
  const mxprops::PTree::ConstRef& config = services().getRootConfig();
  // Reads a refresh period, with 1000 when the setting is absent.
  const auto period = [&](const char* key) { return static_cast<unsigned>(config.get<int>(key, 1000)); };
  // Applies to "lastFrame1" alone; the other three encoders are given -1.
  const double scale = config.get<double>("core.encp.frame-scale-factor", 0.5);
  const unsigned visPeriod = period("core.encp.vis-refresh-period");
  const bool ok =
      _encpFrameEncoder1->init(services().getForSubId("encp-frame-encoder", ""),
                               period("core.encp.camera1-refresh-period"), "lastFrame1", scale) &&
      _encpFrameEncoderVis->init(services().getForSubId("encp-frame-encoder-vis", ""), visPeriod, "lastFrameVis", -1) &&
      _encpFrameEncoderVisShield->init(services().getForSubId("encp-frame-encoder-vis", ""), visPeriod, "lastFrameVis",
                                       -1) &&
      _encpFrameEncoderRaw->init(services().getForSubId("unused", ""), period("core.encp.raw-frame-refresh-period"),
                                 "lastFrameRaw", -1);
  if (!ok) return kStatusFailed;
  // "frame1"'s normaliser builds its layout for the camera's configured size now: the first
  // camera frame is encoded unasked, and the layout would cost it hundreds of milliseconds.
  const int width = config.get<int>("core.raw-frame-width", 752);
  // Width and height should be those the camera really delivers, since the layout is prepared for
  // exactly this size. A failure here costs time on the first image but does not fail the start.
  const int height = config.get<int>("core.raw-frame-height", 480);
  if (!_encpFrameEncoder1->prepare(width, height))
    MXLOG(mxlog::WARNING, kLogger, "frame1 not prepared for %dx%d frames; its first image prepares it", width, height);
  return 0;
}

}  // namespace tro
