// The adapter between efc::Server and the embedded web server (civetweb). Nothing outside
// src/server sees civetweb: the adapter turns each HTTP request into a Server::RequestInfo, asks
// the handler for the reply document and writes the protocol's fixed response head and the
// document, then civetweb closes the connection.
#pragma once

#include "efc/server.h"

#include <functional>
#include <memory>
#include <string>

namespace efc::detail {

struct WebServerConfig {
  int port = 0;
  std::string bindAddress;
  std::string accessControlList;
  std::string login;
  std::string password;
  int workerThreads = 1;
  int requestTimeoutMs = 5000;
  int maxConnectionsPerAddress = 0;  // 0: no limit
};

class WebServer {
 public:
  using Handler = std::function<void(const Server::RequestInfo& request, std::string& reply)>;

  // Null when civetweb does not start (port taken, bad bind address or access list); `error` then
  // says why, naming the port or the list entry.
  static std::unique_ptr<WebServer> start(const WebServerConfig& config, Handler handler, std::string& error);

  // Stops civetweb and waits for its threads.
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  struct Impl;

 private:
  explicit WebServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The protocol's response head: status, content type and close, nothing else.
inline constexpr char kReplyHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n";

}  // namespace efc::detail
