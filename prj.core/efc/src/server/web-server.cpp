// civetweb behind efc::Server.
//
// Several workers take connections so that a peer that connects and stays silent holds one worker
// only until the request time-out, never the lane; the protocol's one-at-a-time handling is kept
// by the server's own lock. Keep-alive is off and there is no document root: every request that
// reaches begin_request is answered here, everything civetweb refuses by itself (malformed or
// oversized heads, access list) never reaches a handler. civetweb's own messages go to the log at
// DEBUG instead of stderr.
#include "web-server.h"

#include "mxlog/mxlog.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <mutex>
#include <strings.h>
#include <vector>

namespace efc::detail {

namespace {

constexpr const char* kLogger = "EfcServer";

std::string base64(const std::string& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Runs over the whole of both texts so that the time taken tells nothing about where they differ.
bool equalInConstantTime(const std::string& given, const std::string& expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  const std::size_t length = std::max(given.size(), expected.size());
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    difference |= static_cast<unsigned>(a ^ b);
  }
  return difference == 0;
}

// Duplicates of this process's listening TCP sockets on `port` (civetweb does not hand its own
// descriptors out).
std::vector<int> duplicateListeningSockets(int port) {
  std::vector<int> found;
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return found;
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(directory)) continue;
    int listening = 0;
    socklen_t length = sizeof(listening);
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) continue;
    int boundPort = -1;
    if (address.ss_family == AF_INET) boundPort = ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6) boundPort = ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    if (boundPort != port) continue;
    const int copy = ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) found.push_back(copy);
  }
  ::closedir(directory);
  return found;
}

void initLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mg_init_library(0); });
}

}  // namespace

struct WebServer::Impl {
  Handler handler;
  std::string expectedCredentials;  // base64 of "login:password"; empty: none asked
  std::string login;
  mg_context* context = nullptr;
  std::vector<int> listeners;  // our duplicates of civetweb's listening sockets

  bool authorized(const mg_connection* connection) const {
    if (expectedCredentials.empty()) return true;
    const char* header = mg_get_header(connection, "Authorization");
    if (header == nullptr || strncasecmp(header, "Basic ", 6) != 0) return false;
    const char* token = header + 6;
    while (*token == ' ') ++token;
    return equalInConstantTime(token, expectedCredentials);
  }
};

namespace {

int beginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* impl = static_cast<WebServer::Impl*>(info->user_data);
  try {
    if (!impl->authorized(connection)) {
      static constexpr char kUnauthorized[] =
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"efc\"\r\nContent-Length: 0\r\n"
          "Connection: close\r\n\r\n";
      mg_write(connection, kUnauthorized, sizeof(kUnauthorized) - 1);
      return 401;
    }
    Server::RequestInfo request;
    request.requestMethod = info->request_method ? info->request_method : "";
    request.uri = info->request_uri ? info->request_uri : "";
    request.httpVersion = info->http_version ? info->http_version : "";
    request.hasQueryString = info->query_string != nullptr;
    if (info->query_string) request.queryString = info->query_string;
    if (!impl->expectedCredentials.empty()) {
      request.hasRemoteUser = true;
      request.remoteUser = impl->login;
    } else if (info->remote_user) {
      request.hasRemoteUser = true;
      request.remoteUser = info->remote_user;
    }
    request.remoteAddress = info->remote_addr;
    request.remotePort = info->remote_port;
    request.isSsl = info->is_ssl != 0;
    if (request.hasQueryString) {
      MXLOG(mxlog::TRACE, kLogger, "HTTP GET: %s?%s [%s]", request.uri.c_str(), request.queryString.c_str(),
            request.remoteAddress.c_str());
    } else {
      MXLOG(mxlog::TRACE, kLogger, "HTTP GET: %s [%s]", request.uri.c_str(), request.remoteAddress.c_str());
    }
    std::string response = kReplyHead;
    std::string reply;
    impl->handler(request, reply);
    response += reply;
    mg_write(connection, response.data(), response.size());
  } catch (...) {
    // The handler already turns every failure into a document; only a failure to build that
    // document ends up here, and the peer then sees the connection close without a reply.
  }
  return 200;
}

int logMessage(const mg_connection*, const char* message) {
  try {
    MXLOG(mxlog::DEBUG, kLogger, "%s", message);
  } catch (...) {
    // Logging must not unwind into civetweb.
  }
  return 1;
}

}  // namespace

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// civetweb's accepting thread looks at its stop flag only between waits of up to two seconds on
// the listening socket, so a plain mg_stop takes that long. Shutting the listening socket down
// (through our own duplicate of it) ends the wait at once; the short pause first lets mg_stop
// raise the flag, since until then the accepting thread would only wake and wait again.
WebServer::~WebServer() {
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &stopped] {
    mg_stop(impl_->context);
    stopped = true;
  });
  const auto pause = std::chrono::milliseconds(2);
  std::this_thread::sleep_for(pause);
  for (const int fd : impl_->listeners) ::shutdown(fd, SHUT_RDWR);
  stopper.join();
  for (const int fd : impl_->listeners) ::close(fd);
}

std::unique_ptr<WebServer> WebServer::start(const WebServerConfig& config, Handler handler) {
  initLibraryOnce();
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  if (!config.login.empty()) {
    impl->login = config.login;
    impl->expectedCredentials = base64(config.login + ":" + config.password);
  }
  const std::string ports =
      (config.bindAddress.empty() ? std::string() : config.bindAddress + ":") + std::to_string(config.port);
  const std::string threads = std::to_string(config.workerThreads);
  const std::string timeout = std::to_string(config.requestTimeoutMs);
  std::vector<const char*> options = {"listening_ports", ports.c_str(),    "num_threads",       threads.c_str(),
                                      "request_timeout_ms", timeout.c_str(), "enable_keep_alive", "no"};
  if (!config.accessControlList.empty()) {
    options.push_back("access_control_list");
    options.push_back(config.accessControlList.c_str());
  }
  options.push_back(nullptr);
  mg_callbacks callbacks{};
  callbacks.begin_request = &beginRequest;
  callbacks.log_message = &logMessage;
  impl->context = mg_start(&callbacks, impl.get(), options.data());
  if (impl->context == nullptr) return nullptr;
  impl->listeners = duplicateListeningSockets(config.port);
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

}  // namespace efc::detail
