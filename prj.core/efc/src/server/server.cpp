// efc::Server: the version and operation checks, dispatch, the reply documents and the web
// server's lifecycle.
#include "efc/server.h"

#include "build-info/tro-meta.h"
#include "efc/protocol.h"
#include "web-server.h"

#include <algorithm>
#include <sstream>

namespace efc {

namespace {

// The server whose handler runs on this thread, so that stop() from a handler refuses instead of
// waiting for itself.
thread_local const Server* tlServing = nullptr;

// Marks the thread for as long as a handler runs and restores the earlier mark on every way out,
// exceptions included. Saving the previous value instead of clearing to null keeps an outer
// server's mark intact when scopes nest. A copy would restore the mark twice, so copying is
// disabled.
class ServingScope {
 public:
  explicit ServingScope(const Server* server) : previous_(tlServing) { tlServing = server; }
  ~ServingScope() { tlServing = previous_; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  const Server* previous_;
};

constexpr const char* kLogger = "EfcServer";
// A query longer than this is logged cut, with its length.
constexpr std::size_t kLoggedQueryChars = 512;

bool isLoopback(const std::string& address) {
  return address == "127.0.0.1" || address == "::1" || address == "::ffff:127.0.0.1";
}

// "HTTP GET: /?query [address]", the query cut to kLoggedQueryChars.
std::string requestLine(const Server::RequestInfo& info) {
  std::string line = "HTTP GET: " + info.uri;
  if (info.hasQueryString) {
    line += "?";
    // A query of 600 characters is logged as its first 512 followed by "... (600 characters)"; one
    // of exactly 512 is logged whole.
    if (info.queryString.size() <= kLoggedQueryChars) {
      line += info.queryString;
    } else {
      line += info.queryString.substr(0, kLoggedQueryChars) + "... (" + std::to_string(info.queryString.size()) +
              " characters)";
    }
  }
  return line + " [" + info.remoteAddress + "]";
}

}  // namespace

Server::Server(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {
  // The handler key is in lower case for lookup, while requests_ keeps the spelling that clients
  // are shown.
  handlers_[lowerCase("GetCapabilities")] = &Server::handle_GetCapabilities;
  requests_.emplace_back("GetCapabilities");
}

Server::~Server() { stop(); }

// The common key form of handlers_ and stateChanging_. Adding and looking up must both go through
// it, or a name will not be found.
std::string Server::lowerCase(const std::string& text) {
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
  std::string lowered = text;
  facet.tolower(lowered.data(), lowered.data() + lowered.size());
  return lowered;
}

int Server::setOptions(const Options& options) {
  // From a handler the server is running; taking the lock there could wait on a stop that waits
  // for this very handler.
  if (tlServing == this) return api::kStateError;
  std::lock_guard lock(lifecycleMutex_);
  // Options stay fixed while the server works, which lets mayChangeState read them without taking
  // this lock. Bad values are refused before the assignment, so the earlier options remain in
  // force.
  if (working_) return api::kStateError;
  if (options.workerThreads < 1 || options.requestTimeoutMs < 1) return api::kBadArguments;
  options_ = options;
  return api::kOk;
}

int Server::start(int port) {
  // Port 0 is refused, so the system is never asked to pick a free port.
  if (port < 1 || port > 65535) return api::kBadArguments;
  if (tlServing == this) return api::kStateError;
  std::lock_guard lock(lifecycleMutex_);
  if (working_) return api::kStateError;
  detail::WebServerConfig config;
  config.port = port;
  config.bindAddress = options_.bindAddress;
  config.accessControlList = options_.accessControlList;
  config.login = options_.login;
  config.password = options_.password;
  config.workerThreads = options_.workerThreads;
  config.requestTimeoutMs = options_.requestTimeoutMs;
  config.maxConnectionsPerAddress = options_.maxConnectionsPerAddress;
  // Cleared first, so that a successful start leaves no message from an earlier failure.
  startError_.clear();
  // The callback holds this object's address, so the web server must be gone before the Server is.
  // The Request only wraps a pointer to info and is meant for the duration of the call.
  web_ = detail::WebServer::start(
      config, [this](const RequestInfo& info, std::string& reply) { processRequest(Request(&info), reply); },
      startError_);
  // working_ is still false here, so a failed start can be tried again, with other options if need
  // be.
  if (!web_) return api::kInternalError;
  working_ = true;
  return api::kOk;
}

std::string Server::startError() const {
  std::lock_guard lock(lifecycleMutex_);
  return startError_;
}

// Maps the lower-case key to the spelling given, which the refusal reply and log use. No lock is
// taken here although processRequest reads the map, so names are to be added before start().
void Server::addStateChangingOperation(const std::string& name) { stateChanging_[lowerCase(name)] = name; }

bool Server::mayChangeState(const Request& request) const {
  const RequestInfo* info = request.info();
  if (info == nullptr) return false;
  // start() hands the access list and the login to the web server, so once either is set the
  // decision is left to it and controlPeers is not consulted. With both empty, only this machine
  // and the addresses listed in controlPeers pass, matched as exact text.
  if (!options_.accessControlList.empty() || !options_.login.empty()) return true;
  if (isLoopback(info->remoteAddress)) return true;
  return std::find(options_.controlPeers.begin(), options_.controlPeers.end(), info->remoteAddress) !=
         options_.controlPeers.end();
}

// The kind names just the operation or the code, while the message carries the request's own text;
// requests that differ only in their query therefore share one kind.
void Server::logRejection(const Request& request, mxlog::Priority priority, const std::string& kind,
                          const std::string& message) {
  const std::string peer = request.info() != nullptr ? request.info()->remoteAddress : std::string();
  rejections_.log(priority, kLogger, peer, kind, message);
}

int Server::stop() {
  if (tlServing == this) return api::kStateError;
  std::lock_guard lock(lifecycleMutex_);
  if (!working_) return api::kStateError;
  // This happens under lifecycleMutex_, so no start or option change can slip in between. working_
  // drops only afterwards, so isWorking() answers true until the web server object is gone.
  web_.reset();
  working_ = false;
  return api::kOk;
}

// Takes no lock, so a handler can ask even while another thread is inside stop().
bool Server::isWorking() const { return working_; }

void Server::processRequest(const Request& request, std::string& reply) {
  // Handlers run one at a time however many worker threads there are. The serving mark is set
  // after the lock is obtained and removed before it is released.
  std::lock_guard lock(handlerMutex_);
  ServingScope serving(this);
  reply.clear();
  // Declared outside the try block because the handlers for general exceptions below name the
  // reply after it.
  std::string operation;
  // Set for a request refused as a whole; it is logged through the limiter, not at TRACE.
  bool rejected = false;
  try {
    std::string versionText;
    // The version is settled before the operation is read, so a request with neither parameter is
    // told that "version" is missing. Values below 1 are invalid; any other mismatch is "not
    // supported", and that reply also names the supported version.
    if (!request.getParam("version", versionText)) throw ServiceException(protocol::kMissingParameter, "version");
    int version = 0;
    Request::parseParam("version", versionText, version);
    if (version < 1) throw ServiceException(protocol::kInvalidParameter, "version");
    if (version != protocol::kVersion) throw ServiceException(protocol::kVersionNotSupported, "");
    if (!request.getParam("op", operation)) throw ServiceException(protocol::kMissingParameter, "op");
    // Checked before dispatch, so a refused handler never runs. The lookup ignores case as
    // dispatch does, so "op" in another spelling meets the same check.
    const auto stateChanging = stateChanging_.find(lowerCase(operation));
    if (stateChanging != stateChanging_.end() && !mayChangeState(request)) {
      const std::string& name = stateChanging->second;
      const std::string address = request.info() != nullptr ? request.info()->remoteAddress : "";
      rejected = true;
      logRejection(request, mxlog::WARNING, "refused " + name,
                   name + " from " + address +
                       " refused: only the lane controller, this machine, the access list or the login may "
                       "change the lane's state");
      // Thrown as an operation error, so the client gets a Status document under the registered
      // name, not a ServiceExceptionReport.
      throw OperationException(name, protocol::kInternalError, name + " is not allowed from " + address);
    }
    if (!doProcessRequest(operation, request, reply)) throw ServiceException(protocol::kUnknownOperation, operation);
  } catch (const ServiceException& exception) {
    serviceExceptionReply(exception, reply);
    if (request.info() != nullptr) {
      rejected = true;
      logRejection(request, mxlog::INFO, "service exception " + std::to_string(exception.code),
                   requestLine(*request.info()) + " rejected: " +
                       protocol::service_exception_description(exception.code, exception.detail));
    }
  } catch (const OperationException& exception) {
    pugi::xml_document doc;
    createStandardHeader(doc, exception.operation, exception.code, exception.detail);
    xmlToString(doc, reply);
  } catch (const std::exception& exception) {
    // A handler's failure becomes an ordinary error reply under the client's own spelling of the
    // operation; the exception text goes out as detail.
    pugi::xml_document doc;
    createStandardHeader(doc, operation, protocol::kInternalError, exception.what());
    xmlToString(doc, reply);
  } catch (...) {
    // Catches what is not a std::exception, so that a handler's throw does not travel on into the
    // web server's callback.
    pugi::xml_document doc;
    createStandardHeader(doc, operation, protocol::kInternalError, "unknown exception");
    xmlToString(doc, reply);
  }
  // Operation errors thrown by handlers are traced here like successes; only refusals, already
  // logged above, are left out.
  if (!rejected && request.info() != nullptr) MXLOG(mxlog::TRACE, kLogger, "%s", requestLine(*request.info()).c_str());
}

// The client's perform_query recognises this document by its root name and needs the code
// attribute; without it the reply counts as a parse error.
void Server::serviceExceptionReply(const ServiceException& exception, std::string& reply) const {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("ServiceExceptionReport");
  root.append_attribute("version") = protocol::kVersion;
  pugi::xml_node node = root.append_child("ServiceException");
  node.append_attribute("code") = exception.code;
  node.text().set(protocol::service_exception_description(exception.code, exception.detail).c_str());
  if (exception.code == protocol::kVersionNotSupported) {
    root.append_child("SupportedVersions").text().set(protocol::kVersion);
  }
  xmlToString(doc, reply);
}

bool Server::doProcessRequest(const std::string& operation, const Request& request, std::string& reply) {
  const auto found = handlers_.find(lowerCase(operation));
  // A name registered with a null handler counts as unknown. On false the reply is untouched, and
  // processRequest turns the result into a service exception.
  if (found == handlers_.end() || found->second == nullptr) return false;
  (this->*(found->second))(request, reply);
  return true;
}

// Adds to whatever the list already holds and sorts the whole, so names put in beforehand are
// ordered too.
void Server::extendRequestsList(std::list<std::string>& list) const {
  list.insert(list.end(), requests_.begin(), requests_.end());
  list.sort();
}

// get_server_capabilities reads these elements by name and reports a parse error when Service or
// SupportedRequestList is absent.
void Server::handle_GetCapabilities(const Request&, std::string& reply) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Capabilities");
  root.append_attribute("version") = protocol::kVersion;
  pugi::xml_node service = root.append_child("Service");
  service.append_child("Name").text().set(name_.c_str());
  service.append_child("Description").text().set(description_.c_str());
  service.append_child("Version").text().set(tro::meta::version_string().c_str());
  service.append_child("Build").text().set(tro::meta::revision_timestamp_str().c_str());
  pugi::xml_node list = root.append_child("SupportedRequestList");
  std::list<std::string> requests;
  extendRequestsList(requests);
  for (const auto& request : requests) list.append_child("Request").text().set(request.c_str());
  xmlToString(doc, reply);
}

// Returns the root so that a handler can append its results after Status. The client treats a
// nonzero code as a failed operation and hands the Status text to its caller.
pugi::xml_node Server::createStandardHeader(pugi::xml_document& doc, const std::string& operation, int code,
                                            const std::string& detail) {
  pugi::xml_node root = doc.append_child(operation.c_str());
  root.append_attribute("version") = protocol::kVersion;
  pugi::xml_node status = root.append_child("Status");
  status.append_attribute("code") = code;
  status.text().set(protocol::operation_error_description(code, detail).c_str());
  return root;
}

// For operations with nothing to return but a message: the text "done" arrives as "OK: done".
void Server::createSimpleResponse(std::string& reply, const std::string& operation, const std::string& text) {
  pugi::xml_document doc;
  createStandardHeader(doc, operation, protocol::kOperationOk, text);
  xmlToString(doc, reply);
}

}  // namespace efc
