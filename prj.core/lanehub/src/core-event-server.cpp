// The core event server: event variables, their decoding and the hand-over to the axis managers.
#include "lanehub/core-event-server.h"

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "TROEncpServerInterface";
constexpr std::size_t kLoggedValueBytes = 1024;

enum class Event { Pass, Enter, Exit };

struct EventVariable {
  const char* name;
  bool pre;
  Event event;
};

constexpr EventVariable kEventVariables[] = {
    {"newVehiclePre", true, Event::Pass},    {"newVehiclePost", false, Event::Pass},
    {"preEnterEvent", true, Event::Enter},   {"postEnterEvent", false, Event::Enter},
    {"preExitEvent", true, Event::Exit},     {"postExitEvent", false, Event::Exit},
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

}  // namespace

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

  for (const EventVariable& variable : kEventVariables)
    encp::encpRegisterVar(variable.name, "", 0, &TROEncpServerInterface::encp_vehicle_callback, this);
  encp::encpRegisterVar("forceCoreCheck", "", 0, &TROEncpServerInterface::troForceCoreCheckSetCallback, this);
  encp::encpServerAddUser(user.c_str(), password.c_str(), kMaxSessions);

  MXLOG(mxlog::INFO, kLogger, "Starting ENCP server at port %d", port);
  const int result = encp::encpStartServer(static_cast<std::uint16_t>(port));
  if (result != encp::ENCP_OK) {
    MXLOG(mxlog::CRITICAL, kLogger, "Failed to start ENCP server: %s", encp::encpErrorMessage(result));
    return tro::kStatusFailed;
  }
  initialized = true;
  return 0;
}

int TROEncpServerInterface::encp_vehicle_callback(const char* name, const char* value, void* user) {
  auto* self = static_cast<TROEncpServerInterface*>(user);
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  const int status = encp::qelEncpDeserializeVehicle(&vehicle, &merged, value);
  if (status != encp::QEL_ENCP_OK) {
    const std::size_t length = value != nullptr ? std::strlen(value) : 0;
    MXLOG(mxlog::ERROR, kLogger, "%s deserialization error: %s (%zu bytes, value=%s)", name,
          encp::qelEncpErrorMessage(status), length, value != nullptr ? loggedValue(value, length).c_str() : "");
    return encp::RES_INVALID_VALUE;
  }
  for (const EventVariable& variable : kEventVariables) {
    if (std::strcmp(name, variable.name) != 0) continue;
    AxisManager* manager = variable.pre ? self->preAxisManager : self->postAxisManager;
    switch (variable.event) {
      case Event::Pass:
        manager->process_pass(vehicle, merged);
        break;
      case Event::Enter:
        manager->process_enter(vehicle);
        break;
      case Event::Exit:
        manager->process_exit(vehicle);
        break;
    }
    return 0;
  }
  MXLOG(mxlog::ERROR, kLogger, "Unrecognized variable name: %s", name);
  return 0;
}

int TROEncpServerInterface::troForceCoreCheckSetCallback(const char* name, const char* value, void* user) {
  MXLOG(mxlog::INFO, kLogger, "troForceCoreCheckSetCallback: %s=%s", name, value);
  static_cast<TROEncpServerInterface*>(user)->forceCoreCheckRequested = true;
  return 0;
}

}  // namespace tro::dispatcher
