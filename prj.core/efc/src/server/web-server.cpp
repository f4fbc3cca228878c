// civetweb behind efc::Server.
//
// Several workers take connections so that a peer that connects and stays silent holds one worker
// only until the request time-out (a deadline for the whole head, however slowly it trickles),
// never the lane; the protocol's one-at-a-time handling is kept by the server's own lock. With a
// per-address limit, connections beyond the limit are answered 503 and shut as soon as a worker
// takes a connection, so one peer cannot hold every worker: civetweb has no such option, so the
// sockets are found among the process's own and shut under civetweb's feet, which then sees the
// peer gone.
// Only GET is served: any other method is answered 405 with "Allow: GET" before anything else.
// Wrong Basic credentials are logged with the address and the user name they gave (sanitised;
// never the password), and after kLoginFailuresBeforeBlock of them in a row an address has every
// request refused (429) for kLoginBlockS without a check, so guessing goes at a few tries a minute.
// Keep-alive is off and there is no document root: every request that reaches begin_request is
// answered here, everything civetweb refuses by itself (malformed or oversized heads, access list)
// never reaches a handler. civetweb's own messages go to the log at DEBUG instead of stderr, at
// most one a minute per peer.
#include "web-server.h"

#include "mxlog/mxlog.h"
#include "mxlog/repeat-limiter.h"

#include <civetweb.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <strings.h>
#include <thread>
#include <vector>

namespace efc::detail {

namespace {

constexpr const char* kLogger = "EfcServer";
constexpr int kLoginFailuresBeforeBlock = 5;
constexpr long kLoginBlockS = 30;
constexpr std::size_t kMaxTrackedLoginAddresses = 1024;
constexpr std::size_t kLoggedUserChars = 64;
// What base64Value answers for a character outside the base64 alphabet.
constexpr int kNotBase64Digit = -1;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return kNotBase64Digit;
}

// The bytes of a Base64 text, stopping at the first character outside the alphabet.
std::string fromBase64(const char* text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (; *text != '\0'; ++text) {
    const int v = base64Value(*text);
    if (v < 0) break;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// The user name of Basic credentials as it may go into the log: what comes before the first
// colon (the password, after it, never leaves this function), printable ASCII kept, anything else
// written as \xNN, at most kLoggedUserChars characters.
std::string loggedUser(const char* token) {
  const std::string decoded = fromBase64(token);
  const std::string user = decoded.substr(0, decoded.find(':'));
  std::string out;
  for (const char c : user) {
    if (out.size() >= kLoggedUserChars) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '\'' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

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

std::string addressText(const sockaddr_storage& address, int* port) {
  char text[INET6_ADDRSTRLEN] = {};
  *port = -1;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    *port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    *port = ntohs(in6.sin6_port);
  }
  return text;
}

// Calls `visit` with each of this process's sockets bound to `port` (civetweb does not hand its
// own descriptors out) until it answers true.
template <class Visit>
void forEachSocketOnPort(int port, Visit visit) {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return;
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(directory)) continue;
    sockaddr_storage local{};
    socklen_t length = sizeof(local);
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    int boundPort = -1;
    addressText(local, &boundPort);
    if (boundPort == port && visit(static_cast<int>(fd))) break;
  }
  ::closedir(directory);
}

// Duplicates of this process's listening TCP sockets on `port`.
std::vector<int> duplicateListeningSockets(int port) {
  std::vector<int> found;
  forEachSocketOnPort(port, [&](int fd) {
    int listening = 0;
    socklen_t length = sizeof(listening);
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) return false;
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) found.push_back(copy);
    return false;
  });
  return found;
}

// The first entry of a civetweb access list that is not "+" or "-" followed by an IPv4 address
// with an optional /0 to /32, or "" when all are.
std::string badAccessListEntry(const std::string& list) {
  std::istringstream entries(list);
  for (std::string entry; std::getline(entries, entry, ',');) {
    const std::size_t start = entry.find_first_not_of(' ');
    const std::size_t stop = entry.find_last_not_of(' ');
    const std::string trimmed = start == std::string::npos ? "" : entry.substr(start, stop - start + 1);
    if (trimmed.size() < 2 || (trimmed[0] != '+' && trimmed[0] != '-')) return trimmed;
    std::string address = trimmed.substr(1);
    const std::size_t slash = address.find('/');
    if (slash != std::string::npos) {
      const std::string bits = address.substr(slash + 1);
      char* end = nullptr;
      const long n = std::strtol(bits.c_str(), &end, 10);
      if (bits.empty() || *end != '\0' || n < 0 || n > 32) return trimmed;
      address.resize(slash);
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) return trimmed;
  }
  return "";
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
  int port = 0;
  int maxConnectionsPerAddress = 0;

  std::mutex connectionsMutex;  // one count of the connections at a time
  mxlog::RepeatLimiter limiter;

  // Requests between begin_request and their written reply. civetweb drops what is written once
  // its stop flag is up, so a stop first lets these finish (a handler that a stop set free, say)
  // and turns newer requests away.
  std::mutex flightMutex;
  std::condition_variable flightDone;
  int inFlight = 0;
  bool stopping = false;

  bool enter() {
    std::lock_guard lock(flightMutex);
    if (stopping) return false;
    ++inFlight;
    return true;
  }
  void leave() {
    {
      std::lock_guard lock(flightMutex);
      --inFlight;
    }
    flightDone.notify_all();
  }
  void drain() {
    std::unique_lock lock(flightMutex);
    stopping = true;
    flightDone.wait(lock, [this] { return inFlight == 0; });
  }


  enum class Login { Accepted, Missing, Refused, Blocked };

  // Wrong credentials in a row per address, and until when the address is refused unchecked.
  struct LoginFailures {
    int count = 0;
    std::time_t lastFailure = 0;
    std::time_t blockedUntil = 0;
  };
  std::mutex loginMutex;
  std::map<std::string, LoginFailures> loginFailures;

  Login checkLogin(const mg_connection* connection, const char* peer) {
    if (expectedCredentials.empty()) return Login::Accepted;
    const std::time_t now = std::time(nullptr);
    {
      std::lock_guard lock(loginMutex);
      const auto found = loginFailures.find(peer);
      if (found != loginFailures.end() && now < found->second.blockedUntil) return Login::Blocked;
    }
    const char* header = mg_get_header(connection, "Authorization");
    if (header == nullptr) return Login::Missing;
    const char* token = "";
    if (strncasecmp(header, "Basic ", 6) == 0) {
      token = header + 6;
      while (*token == ' ') ++token;
      if (equalInConstantTime(token, expectedCredentials)) {
        std::lock_guard lock(loginMutex);
        loginFailures.erase(peer);
        return Login::Accepted;
      }
    }
    bool blocked = false;
    {
      std::lock_guard lock(loginMutex);
      if (loginFailures.size() >= kMaxTrackedLoginAddresses) {
        for (auto it = loginFailures.begin(); it != loginFailures.end();)
          it = now >= it->second.blockedUntil && now - it->second.lastFailure > kLoginBlockS ? loginFailures.erase(it)
                                                                                               : std::next(it);
      }
      LoginFailures& f = loginFailures[peer];
      f.lastFailure = now;
      if (++f.count >= kLoginFailuresBeforeBlock) {
        f.count = 0;
        f.blockedUntil = now + kLoginBlockS;
        blocked = true;
      }
    }
    MXLOG(mxlog::WARNING, kLogger, "EFC login refused for user '%s' from %s", loggedUser(token).c_str(), peer);
    if (blocked)
      MXLOG(mxlog::WARNING, kLogger, "EFC requests from %s refused for %ld s after repeated login failures", peer,
            kLoginBlockS);
    return Login::Refused;
  }
};

namespace {

int beginRequest(mg_connection* connection) {
  const mg_request_info* info = mg_get_request_info(connection);
  auto* impl = static_cast<WebServer::Impl*>(info->user_data);
  // Stopping: closed without a reply, as civetweb would.
  if (!impl->enter()) return 200;
  struct Leave {
    WebServer::Impl* impl;
    ~Leave() { impl->leave(); }
  } leave{impl};
  try {
    if (info->request_method == nullptr || std::strcmp(info->request_method, "GET") != 0) {
      static constexpr char kNotAllowed[] =
          "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      mg_write(connection, kNotAllowed, sizeof(kNotAllowed) - 1);
      return 405;
    }
    switch (impl->checkLogin(connection, info->remote_addr)) {
      case WebServer::Impl::Login::Accepted:
        break;
      case WebServer::Impl::Login::Missing:
      case WebServer::Impl::Login::Refused: {
        static constexpr char kUnauthorized[] =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"efc\"\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        mg_write(connection, kUnauthorized, sizeof(kUnauthorized) - 1);
        return 401;
      }
      case WebServer::Impl::Login::Blocked: {
        static constexpr char kBlocked[] =
            "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        mg_write(connection, kBlocked, sizeof(kBlocked) - 1);
        return 429;
      }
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

WebServer::Impl* implOf(const mg_connection* connection) {
  return static_cast<WebServer::Impl*>(mg_get_user_data(mg_get_context(connection)));
}

// civetweb tells nothing of a connection before its head has been read, so the limit is kept on
// the sockets themselves: each time a worker takes a connection, the established connections to
// the port are counted per address, and those of an address beyond the limit (the newest
// descriptors first) are answered 503 and shut, so that whichever worker has them, or takes them
// from civetweb's queue, reads their end at once. A shut connection is no longer established and
// no longer counts.
int initConnection(const mg_connection* connection, void** data) {
  *data = nullptr;
  try {
    WebServer::Impl* impl = implOf(connection);
    if (impl == nullptr || impl->maxConnectionsPerAddress <= 0) return 0;
    std::lock_guard lock(impl->connectionsMutex);
    std::map<std::string, std::vector<int>> byAddress;
    forEachSocketOnPort(impl->port, [&](int fd) {
      tcp_info info{};
      socklen_t length = sizeof(info);
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_state != TCP_ESTABLISHED)
        return false;
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof(peer);
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
      int peerPort = -1;
      byAddress[addressText(peer, &peerPort)].push_back(fd);
      return false;
    });
    for (auto& [address, fds] : byAddress) {
      const auto limit = static_cast<std::size_t>(impl->maxConnectionsPerAddress);
      if (fds.size() <= limit) continue;
      std::sort(fds.begin(), fds.end());
      for (std::size_t i = limit; i < fds.size(); ++i) {
        static constexpr char kBusy[] =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fds[i], kBusy, sizeof(kBusy) - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fds[i], SHUT_RDWR);
      }
      impl->limiter.log(mxlog::WARNING, kLogger, address, "connection limit",
                        "Connection from " + address + " refused: it has " + std::to_string(limit) +
                            " connections open already");
    }
  } catch (...) {
    // The limit is best effort; civetweb must not see an exception.
  }
  return 0;
}

// civetweb's first message on this thread that came before any request: at start, why it failed.
thread_local std::string tlLastContextMessage;

// Most of civetweb's messages are about a client (a time-out, a malformed head), and a client can
// cause them at will: one line per peer, or per message before the peer is known, a minute.
int logMessage(const mg_connection* connection, const char* message) {
  try {
    WebServer::Impl* impl = connection != nullptr ? implOf(connection) : nullptr;
    const mg_request_info* info = connection != nullptr ? mg_get_request_info(connection) : nullptr;
    if (info == nullptr && tlLastContextMessage.empty()) tlLastContextMessage = message;
    if (impl == nullptr) {
      MXLOG(mxlog::DEBUG, kLogger, "%s", message);
    } else if (info != nullptr) {
      impl->limiter.log(mxlog::DEBUG, kLogger, info->remote_addr, "web server message",
                        std::string(message) + " [" + info->remote_addr + "]");
    } else {
      impl->limiter.log(mxlog::DEBUG, kLogger, "", message, message);
    }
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
  impl_->drain();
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

std::unique_ptr<WebServer> WebServer::start(const WebServerConfig& config, Handler handler, std::string& error) {
  initLibraryOnce();
  error.clear();
  if (const std::string bad = badAccessListEntry(config.accessControlList);
      !config.accessControlList.empty() && !bad.empty()) {
    error = "access list entry '" + bad + "' is not +|- and an IPv4 address with an optional /bits";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  impl->port = config.port;
  impl->maxConnectionsPerAddress = config.maxConnectionsPerAddress;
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
  callbacks.init_connection = &initConnection;
  mg_init_data init{};
  init.callbacks = &callbacks;
  init.user_data = impl.get();
  init.configuration_options = options.data();
  unsigned code = 0;
  char text[256] = {};
  mg_error_data failure{};
  failure.code = &code;
  failure.text = text;
  failure.text_buffer_size = sizeof text;
  tlLastContextMessage.clear();
  impl->context = mg_start2(&init, &failure);
  if (impl->context == nullptr) {
    // civetweb's summary ("Failed to setup server ports") says less than the message before it
    // ("cannot bind to 7000: 98 (Address already in use)").
    const std::string why = !tlLastContextMessage.empty() ? tlLastContextMessage
                            : text[0] != '\0'            ? std::string(text)
                                                          : std::string("the web server did not start");
    error = "port " + ports + ": " + why;
    return nullptr;
  }
  impl->listeners = duplicateListeningSockets(config.port);
  return std::unique_ptr<WebServer>(new WebServer(std::move(impl)));
}

}  // namespace efc::detail
