// The lane controller client: each request on the caller's thread with a copy of the address taken
// under the lock, logged once and failures once more by their kind; capabilities remembered once
// known.
#include "lanehub/lc-client.h"

#include "efc/protocol.h"
#include "mxlog/mxlog.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "LaneController";

}  // namespace

// Until setLaneControllerSocket() is called, requests go to this machine at the default port.
LaneController::LaneController() {
  socket_.host = "127.0.0.1";
  socket_.port = kDefaultPort;
}

void LaneController::setLaneControllerSocket(const efc::client::ServerSocket& socket) {
  std::lock_guard<std::mutex> lock(mutex_);
  socket_ = socket;
  MXLOG(mxlog::TRACE, kLogger, "LC socket set to http://%s@%s:%d", socket_.login.c_str(), socket_.host.c_str(),
        socket_.port);
}

// Reaches only queries that start afterwards: queryLaneController() copies the value at its start.
// The capabilities query is not given it.
void LaneController::setEfcTimeout(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  MXLOG(mxlog::TRACE, kLogger, "EFC request timeout set to %d", milliseconds);
  requestTimeoutMs_ = milliseconds;
}

void LaneController::init() { updateLaneControllerCapabilities(); }

// On failure the previous capabilities and their flag stay as they were, so an answer once
// obtained survives a later failed update. The mutex is not held during the network call, since
// socket() hands back a copy.
void LaneController::updateLaneControllerCapabilities() {
  efc::client::ServerCapabilities capabilities;
  const int result = efc::client::get_server_capabilities(socket(), capabilities, nullptr, nullptr);
  if (result != efc::api::kOk) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to query lane controller capabilities: %s",
          efc::api::error_message(result, "").c_str());
    return;
  }
  std::string requests;
  for (const std::string& op : capabilities.requests) {
    if (!requests.empty()) requests += ", ";
    requests += op;
  }
  const std::string text = "Updated LC capabilities\nService\n  name: " + capabilities.name +
                           "\n  description: " + capabilities.description + "\n  version: " + capabilities.version +
                           "\n  build: " + capabilities.build + "\n\nSupported requests: " + requests;
  MXLOG(mxlog::INFO, kLogger, "%s", text.c_str());
  // Locked only for the store. The text above had to be built first, because the move leaves the
  // local copy without its contents.
  std::lock_guard<std::mutex> lock(mutex_);
  capabilities_ = std::move(capabilities);
  capabilitiesKnown_ = true;
}

// Overwrites any timeout the caller put into the request with the client's own. The efc result
// code is returned unchanged after logging, so callers need not log it again.
int LaneController::queryLaneController(efc::client::Request& request, pugi::xml_document& reply) {
  efc::client::ServerSocket server;
  {
    // This scope ends before perform_query(), so a slow lane controller does not block the setters
    // or another thread's request.
    std::lock_guard<std::mutex> lock(mutex_);
    server = socket_;
    request.timeout = requestTimeoutMs_;
  }
  const std::string query = request.query.str();
  MXLOG(mxlog::INFO, kLogger, "Querying LC: %s", query.c_str());
  int code = 0;
  std::string text;
  const int result = efc::client::perform_query(server, request, reply, code, text);
  switch (result) {
    case efc::api::kOk:
      break;
    case efc::api::kServiceException:
      MXLOG(mxlog::ERROR, kLogger, "Failed to query LC: ServiceException: code=%d text=%s", code, text.c_str());
      break;
    case efc::api::kResponseCodeError:
      MXLOG(mxlog::ERROR, kLogger, "LC reports error: code=%d text=%s", code, text.c_str());
      break;
    default:
      MXLOG(mxlog::ERROR, kLogger, "Failed to query LC: %s", efc::api::error_message(result, "").c_str());
      break;
  }
  return result;
}

int LaneController::queryLaneController(efc::client::Request& request) {
  pugi::xml_document reply;
  return queryLaneController(request, reply);
}

// The first call fetches the capabilities if init() could not. While they remain unknown, each
// call repeats that query and its wait. False therefore means either "not supported" or "could not
// find out".
bool LaneController::isRequestSupported(const std::string& operation) {
  // mutex_ must not be held here: capabilitiesKnown() and the update lock it themselves, and a
  // std::mutex cannot be locked twice by one thread.
  if (!capabilitiesKnown()) {
    updateLaneControllerCapabilities();
    if (!capabilitiesKnown()) {
      MXLOG(mxlog::WARNING, kLogger, "Unable to check whether request '%s' is supported", operation.c_str());
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return capabilities_.request_is_supported(operation);
}

int LaneController::requestLaneControllerStatus(pugi::xml_document& reply, bool verbose) {
  efc::client::Request request;
  request.addParam("version", efc::protocol::kVersion);
  request.addParam("op", "GetStatus");
  if (verbose) request.addParam("verbose", 1);
  return queryLaneController(request, reply);
}

// Returns 0 for "no time": the request failed, the element or attribute is missing, or its text is
// not entirely a decimal number.
std::time_t LaneController::getLC_time() {
  pugi::xml_document reply;
  if (requestLaneControllerStatus(reply, false) != efc::api::kOk) return 0;
  // pugixml gives an empty string for a missing node or attribute, so no null check is needed
  // before strlen().
  const char* text = reply.document_element().child("Timestamp").attribute("time_t").value();
  const char* end = text + std::strlen(text);
  std::int64_t seconds = 0;
  const auto [stop, error] = std::from_chars(text, end, seconds);
  // The whole text must be consumed: "120" gives 120, while "120s" stops at the "s" and gives 0.
  if (error != std::errc() || stop != end || stop == text) return 0;
  return static_cast<std::time_t>(seconds);
}

efc::client::ServerSocket LaneController::socket() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_;
}

int LaneController::efcTimeoutMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestTimeoutMs_;
}

bool LaneController::capabilitiesKnown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capabilitiesKnown_;
}

}  // namespace tro::dispatcher
