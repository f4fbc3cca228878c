// Client and server in two processes: the capabilities exchange, handler failures as the client
// sees them, every byte of a value end to end, and a server killed and started again.
#include "efc-test-support.h"

#include "efc/client.h"

#include <gtest/gtest.h>

namespace {

using efc::client::ServerSocket;

// The peer counts as started only once its first output line is "ready", so callers can connect
// straight away. Any other line gives null, and the child object is destroyed on return.
std::unique_ptr<efc_test::ChildProcess> startPeer(int port) {
  auto peer = std::make_unique<efc_test::ChildProcess>(std::vector<std::string>{EFC_TEST_PEER, std::to_string(port)});
  const std::string line = peer->readLine();
  if (line != "ready") return nullptr;
  return peer;
}

// A peer on a free port (tried again should another process take the port in between).
struct Peer {
  // After ten failed attempts process stays null, which is why each test asserts it before using
  // the socket.
  Peer() {
    for (int attempt = 0; attempt < 10 && !process; ++attempt) {
      port = efc_test::freePort();
      process = startPeer(port);
    }
  }
  std::unique_ptr<efc_test::ChildProcess> process;
  int port = 0;
  ServerSocket socket() const { return ServerSocket{"127.0.0.1", port, "", ""}; }
};

// Adds the two parameters the server demands of every request; further ones are appended by the
// caller.
efc::client::Request request(const std::string& op) {
  efc::client::Request r;
  r.addParam("version", 1);
  r.addParam("op", op);
  return r;
}

TEST(TwoProcesses, CapabilitiesSortedAndCaseBlind) {
  Peer peer;
  ASSERT_TRUE(peer.process);
  efc::client::ServerCapabilities capabilities;
  ASSERT_EQ(efc::client::get_server_capabilities(peer.socket(), capabilities, nullptr, nullptr), 0);
  EXPECT_EQ(capabilities.name, "peer");
  EXPECT_EQ(capabilities.description, "test peer");
  // The order is by character code, capitals before small letters, so "Throw" precedes "beta"; the
  // support check below ignores case.
  EXPECT_EQ(capabilities.requests, (std::list<std::string>{"Alpha", "Echo", "GetCapabilities", "Refuse", "Served",
                                                           "Throw", "beta", "zeta"}));
  EXPECT_TRUE(capabilities.request_is_supported("ZETA"));
  EXPECT_TRUE(capabilities.request_is_supported("getcapabilities"));
  EXPECT_FALSE(capabilities.request_is_supported("gamma"));
}

struct FailureCase {
  const char* op;
  // What perform_query returns, as against code, which is the number the server put into its
  // reply.
  int result;
  int code;
  std::string text;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.op; }

class HandlerFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(HandlerFailures, RenderedForTheClient) {
  // Static, so one peer process serves all the cases and a handler that threw must not keep it
  // from answering the next one.
  static Peer peer;
  ASSERT_TRUE(peer.process);
  pugi::xml_document reply;
  int code = -1;
  std::string text;
  EXPECT_EQ(efc::client::perform_query(peer.socket(), request(GetParam().op), reply, code, text), GetParam().result);
  EXPECT_EQ(code, GetParam().code);
  EXPECT_EQ(text, GetParam().text);
}

// Service reports reach the client as 200011 and a failed operation status as 200012. "Echo" is
// sent without its value on purpose, and "Missing" is not registered.
INSTANTIATE_TEST_SUITE_P(
    Handlers, HandlerFailures,
    testing::Values(FailureCase{"Throw", 200012, 100001, "internal error: boom"},
                    FailureCase{"Refuse", 200011, 5, "settings error: reason"},
                    FailureCase{"Echo", 200011, 2, "missing parameter: value"},
                    FailureCase{"Missing", 200011, 4, "unknown operation: Missing"}));

TEST(TwoProcesses, EveryByteComesBackUnchanged) {
  Peer peer;
  ASSERT_TRUE(peer.process);
  std::string all;
  // Starts at 1 because the server refuses a value holding a NUL. Even if all 255 bytes were
  // escaped, the 765 characters would stay below the limit of 1023.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  // Sent unescaped, the second value would end at its first ampersand, and the third would arrive
  // as "A %2".
  for (const std::string& value : {all, std::string("a&op=Throw&value=b"), std::string("%41+%2"), std::string(" ")}) {
    efc::client::Request r = request("Echo");
    r.addParam("value", value);
    pugi::xml_document reply;
    int code = -1;
    std::string text;
    ASSERT_EQ(efc::client::perform_query(peer.socket(), r, reply, code, text), 0) << text;
    EXPECT_EQ(text, "OK: " + efc_test::hex(value));
  }
}

int served(const ServerSocket& socket) {
  pugi::xml_document reply;
  int code = -1;
  std::string text;
  if (efc::client::perform_query(socket, request("Served"), reply, code, text) != 0) return -1;
  // Takes the number after the first ": ", so "OK: 20" gives 20. The -1 for a failed query can
  // never equal a count of successes.
  return std::stoi(text.substr(text.find(": ") + 2));
}

TEST(TwoProcesses, KilledAndRestartedPeer) {
  Peer peer;
  ASSERT_TRUE(peer.process);
  efc::client::Request echo = request("Echo");
  echo.addParam("value", "x");
  echo.timeout = 1000;
  ASSERT_EQ(efc::client::perform_query(peer.socket(), echo), 0);

  peer.process->kill();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(efc::client::perform_query(peer.socket(), echo), 200008);

  // The same port is used again so that the client meets the new process at the address where it
  // has just failed twenty times.
  peer.process = startPeer(peer.port);
  ASSERT_TRUE(peer.process);
  // Counts only echoes sent after the restart. The new process starts its own count afresh, so the
  // echo before the kill must not be included.
  int succeeded = 0;
  for (int i = 0; i < 20; ++i) {
    const int result = efc::client::perform_query(peer.socket(), echo);
    EXPECT_EQ(result, 0);
    succeeded += result == 0;
  }
  // Nothing reported as done that the new process did not serve.
  EXPECT_EQ(served(peer.socket()), succeeded);
}

}  // namespace
