// What the ENCP tests share: free loopback ports, raw sockets that speak the protocol byte for
// byte, a listening socket that collects notifications, and a fixture that starts every test
// from the state of program start.
#pragma once

#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "test-support/loopback.h"
#include "test-support/open-counts.h"
#include "variable-protocol/transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace encp_test {

using tro_test::connectTo;
using tro_test::freePort;
using tro_test::listeningSocket;
using tro_test::portOf;
using tro_test::readToEnd;
using tro_test::sendAll;

// One request on a fresh connection, the way clients send it: whole text, then half-close.
inline std::string roundTrip(int port, const std::string& bytes, bool halfClose = true) {
  return tro_test::exchange(port, bytes, halfClose);
}

inline std::string response(int resCode) {
  return "<?xml version=\"1.0\"?>\n<response resCode=\"" + std::to_string(resCode) + "\" />\n";
}
inline std::string valueResponse(const std::string& value) {
  return "<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[" + value + "]]></response>\n";
}
inline std::string request(const std::string& attributes, const std::string& content = std::string(),
                           bool withContent = false) {
  std::string text = "<?xml version=\"1.0\"?>\n<request " + attributes;
  text += withContent ? ">" + content + "</request>\n" : " />\n";
  return text;
}
inline std::string get(const std::string& name, const std::string& session = std::string()) {
  return request("type=\"get\"" + (session.empty() ? "" : " sessionId=\"" + session + "\"") + " varName=\"" + name + "\"");
}
inline std::string set(const std::string& name, const std::string& value, const std::string& session = std::string()) {
  return request("type=\"set\"" + (session.empty() ? "" : " sessionId=\"" + session + "\"") + " varName=\"" + name + "\"",
                 "<![CDATA[" + value + "]]>", true);
}

// The resCode of a response text, or a value far outside the code space when it has none.
inline int resCodeOf(const std::string& text) {
  encp::Message message;
  std::string code;
  if (!message.createFromString(text) || !message.getAttr("resCode", code)) return -100000;
  return std::stoi(code);
}
inline std::string sessionIdOf(const std::string& text) {
  encp::Message message;
  std::string id;
  if (message.createFromString(text)) message.getAttr("sessionId", id);
  return id;
}

using tro_test::openDescriptors;
using tro_test::threadCount;

// Collects notifications: each accepted connection is read to its end.
class NotificationSink {
 public:
  NotificationSink() : fd_(listeningSocket()) {}
  ~NotificationSink() { ::close(fd_); }
  NotificationSink(const NotificationSink&) = delete;
  NotificationSink& operator=(const NotificationSink&) = delete;
  std::uint16_t port() const { return static_cast<std::uint16_t>(portOf(fd_)); }
  // The next notification's bytes, or "" when none comes within the time.
  std::string next(int timeoutMs = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return std::string();
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return std::string();
    std::string text = readToEnd(connection);
    ::close(connection);
    return text;
  }

 private:
  int fd_;
};

// Every test starts from the state of program start; a running server is on port().
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { encp::encpServerResetForTests(); }
  void TearDown() override { encp::encpServerResetForTests(); }
  void start() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      port_ = freePort();
      if (encp::encpStartServer(static_cast<std::uint16_t>(port_)) == 0) return;
    }
    FAIL() << "no free port for the server";
  }
  std::string ask(const std::string& bytes) { return roundTrip(port_, bytes); }
  std::string lastError() { return ask(get("lastProtocolError")); }
  std::string login(const std::string& user, const std::string& extra = std::string()) {
    return sessionIdOf(ask(request("type=\"login\" user=\"" + user + "\" password=\"\"" + extra)));
  }
  int port() const { return port_; }

  int port_ = 0;
};

}  // namespace encp_test
