// The core event server: event variables, their decoding and the hand-over to the axis managers.
#include "lanehub/core-event-server.h"

#include "efc/protocol.h"
#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "variable-protocol/client.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "TROEncpServerInterface";
constexpr std::size_t kLoggedValueBytes = 1024;

enum class Event { Pass, Enter, Exit, Abort };

struct EventVariable {
  const char* name;
  bool pre;
  Event event;
};

constexpr EventVariable kEventVariables[] = {
    {"newVehiclePre", true, Event::Pass},    {"newVehiclePost", false, Event::Pass},
    {"preEnterEvent", true, Event::Enter},   {"postEnterEvent", false, Event::Enter},
    {"preExitEvent", true, Event::Exit},     {"postExitEvent", false, Event::Exit},
    {"preAbortEvent", true, Event::Abort},   {"postAbortEvent", false, Event::Abort},
};

// At most the first 1024 bytes, control bytes written as \xNN so that the record stays one line.
std::string loggedValue(const char* value, std::size_t length) {
  std::string out;
  const std::size_t shown = length < kLoggedValueBytes ? length : kLoggedValueBytes;
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// The time an answer needs to reach the core once the forwarding is over.
constexpr std::chrono::milliseconds kAnswerReserve{200};

void logLoginFailure(const char* peer, const char* user, long blockedForS, void*) {
  MXLOG(mxlog::WARNING, kLogger, "ENCP login refused for user '%s' from %s", user, peer);
  if (blockedForS > 0)
    MXLOG(mxlog::WARNING, kLogger, "ENCP logins from %s refused for %ld s after repeated failures", peer, blockedForS);
}

}  // namespace

void TROEncpServerInterface::setCoreAddresses(std::vector<std::string> pre, std::vector<std::string> post) {
  coreAddresses_[0] = std::move(pre);
  coreAddresses_[1] = std::move(post);
}

bool TROEncpServerInterface::mayReport(const char* name, bool pre) const {
  const encp::EncpRequestContext* request = encp::encpCurrentRequest();
  if (request == nullptr) return true;  // the program's own set
  const std::vector<std::string>& cores = coreAddresses_[pre ? 0 : 1];
  const bool fromCore = std::find(cores.begin(), cores.end(), request->peerAddress) != cores.end();
  if (!fromCore) {
    MXLOG(mxlog::WARNING, kLogger, "Refused %s from %s: not a core of axis %s", name, request->peerAddress,
          pre ? "pre" : "post");
    return false;
  }
  if (eventsNeedSession_ && (request->user == nullptr || coreAccount_ != request->user)) {
    // A peer can send these at will: one line per address a minute, the next with the count.
    refusals_.log(mxlog::WARNING, kLogger, request->peerAddress, "not logged in",
                  std::string("Refused ") + name + " from " + request->peerAddress +
                      ": not logged in as the core account");
    return false;
  }
  return true;
}

int TROEncpServerInterface::forward(const char* name, int result) {
  if (result == 0) return 0;
  const std::uint64_t failed = ++failedEvents_;
  MXLOG(mxlog::ERROR, kLogger, "%s not forwarded to the lane controller, reported to the core (%llu so far)", name,
        static_cast<unsigned long long>(failed));
  // A refusal by the lane controller stays one: the core is told not to send the event again.
  const bool refusedByLaneController = result == efc::api::kServiceException || result == efc::api::kResponseCodeError;
  return refusedByLaneController ? encp::RES_INVALID_VALUE : encp::RES_INTERNAL_ERROR;
}

TROEncpServerInterface::~TROEncpServerInterface() {
  const int result = encp::encpStopServer();
  if (result != encp::ENCP_OK)
    MXLOG(mxlog::ERROR, kLogger, "encpStopServer() failed: %s", encp::encpErrorMessage(result));
}

int TROEncpServerInterface::init(const tbf::PSubsystemServices& services) {
  if (initialized) return tro::kStatusBadState;
  QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(services));
  const mxprops::PTree::ConstRef& config = services_->getMyConfig();
  const int port = config.get<int>("encp-server-port", kDefaultPort);
  // Port 0 would listen where no core looks.
  if (port <= 0 || port > 65535) return tro::kStatusBadArgument;
  serverPort_ = port;
  const std::string user = config.get("encp-account.user", "ruvo");
  const std::string password = config.get("encp-account.password", "wexo");
  coreAccount_ = user;
  eventsNeedSession_ = config.get<bool>("encp-events-need-session", true);
  if (password == "wexo")
    MXLOG(mxlog::WARNING, kLogger,
          "The cores' ENCP account uses its published default password; set dispatcher.encp-account.password "
          "(and the cores' core.encp.accounts.ruvo.password) to the lane's own");
  const long idleS = config.get<int>("encp-session-idle-s", 600);

  // The last vehicle texts are read only in a session.
  for (const EventVariable& variable : kEventVariables)
    encp::encpRegisterVar(variable.name, "", encp::VAR_SESSION_GET, &TROEncpServerInterface::encp_vehicle_callback,
                          this);
  encp::encpRegisterVar("forceCoreCheck", "", 0, &TROEncpServerInterface::troForceCoreCheckSetCallback, this);
  encp::encpServerAddUser(user.c_str(), password.c_str(), kMaxSessions);
  encp::encpServerSetLoginFailureCallback(logLoginFailure, nullptr);
  encp::encpServerSetSessionIdleTimeout(idleS >= 0 ? idleS : 0);
  // The axes' events go side by side, and a lane controller that keeps one axis waiting holds
  // none of the others.
  encp::encpServerSetHandlingThreads(kHandlingThreads);
  // Once an event has its place in its axis's queue the next request may begin: the order of the
  // axis's events is kept, and the wait for the lane controller holds nothing else.
  preAxisManager->set_queued_hook(&encp::encpServerLetNextRequestIn);
  postAxisManager->set_queued_hook(&encp::encpServerLetNextRequestIn);

  MXLOG(mxlog::INFO, kLogger, "Starting ENCP server at port %d", port);
  const int result = encp::encpStartServer(static_cast<std::uint16_t>(port));
  if (result != encp::ENCP_OK) {
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to start ENCP server at port %d: %s (%s)", port,
          encp::encpErrorMessage(result), encp::encpServerStartFailure().c_str());
    return tro::kStatusFailed;
  }
  initialized = true;
  return 0;
}

int TROEncpServerInterface::encp_vehicle_callback(const char* name, const char* value, void* user) {
  auto* self = static_cast<TROEncpServerInterface*>(user);
  const EventVariable* variable = std::find_if(std::begin(kEventVariables), std::end(kEventVariables),
                                               [&](const EventVariable& v) { return std::strcmp(name, v.name) == 0; });
  if (variable == std::end(kEventVariables)) {
    MXLOG(mxlog::ERROR, kLogger, "Unrecognized variable name: %s", name);
    return 0;
  }
  if (!self->mayReport(name, variable->pre)) return encp::RES_FORBIDDEN;
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  const int status = encp::qelEncpDeserializeVehicle(&vehicle, &merged, value);
  if (status != encp::QEL_ENCP_OK) {
    const std::size_t length = value != nullptr ? std::strlen(value) : 0;
    self->badTexts_.log(mxlog::ERROR, kLogger, name, "deserialization error",
                        std::string(name) + " deserialization error: " + encp::qelEncpErrorMessage(status) + " (" +
                            std::to_string(length) + " bytes, value=" +
                            (value != nullptr ? loggedValue(value, length) : std::string()) + ")");
    return encp::RES_INVALID_VALUE;
  }
  if (self->stopping != nullptr && self->stopping->load()) {
    MXLOG(mxlog::WARNING, kLogger, "%s of pass %s not forwarded: the dispatcher is stopping", name, vehicle.uuid.c_str());
    return self->forward(name, efc::api::kStateError);
  }
  // The core waits longer than this for the answer, so it always learns what became of the event.
  const encp::EncpRequestContext* request = encp::encpCurrentRequest();
  const auto arrived = request != nullptr ? request->receivedAt : std::chrono::steady_clock::now();
  const AxisManager::Deadline deadline = arrived + std::chrono::milliseconds(encp::kEventAnswerBoundMs) - kAnswerReserve;
  AxisManager* manager = variable->pre ? self->preAxisManager : self->postAxisManager;
  int result = 0;
  switch (variable->event) {
    case Event::Pass:
      result = manager->process_pass(vehicle, merged, deadline);
      break;
    case Event::Enter:
      result = manager->process_enter(vehicle, deadline);
      break;
    case Event::Exit:
      result = manager->process_exit(vehicle, deadline);
      break;
    case Event::Abort:
      result = manager->process_abort(vehicle, deadline);
      break;
  }
  return self->forward(name, result);
}

int TROEncpServerInterface::troForceCoreCheckSetCallback(const char* name, const char* value, void* user) {
  MXLOG(mxlog::INFO, kLogger, "troForceCoreCheckSetCallback: %s=%s", name, value);
  static_cast<TROEncpServerInterface*>(user)->forceCoreCheckRequested = true;
  return 0;
}

}  // namespace tro::dispatcher
