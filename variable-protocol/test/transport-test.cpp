// The socket layer: connects, time-outs, binding and stopping the listener.
#include "variable-protocol/test/encp-test-support.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace {

using namespace encp;
using namespace encp_test;
using Clock = std::chrono::steady_clock;

// A successful connect gives a descriptor above 2, and the failures tried here (refused port, null
// host) give 0 rather than the -1 of the socket calls, so callers test for a value greater than 0.
TEST(EncpTransport, OpenConnection) {
  const int listener = listeningSocket();
  const int open = tcpOpenConnection("127.0.0.1", static_cast<std::uint16_t>(portOf(listener)));
  EXPECT_GT(open, 2);
  if (open > 0) tcpCloseConnection(open);
  ::close(listener);
  EXPECT_EQ(tcpOpenConnection("127.0.0.1", static_cast<std::uint16_t>(freePort())), 0);  // refused
  EXPECT_EQ(tcpOpenConnection("localhost", static_cast<std::uint16_t>(freePort())), 0);
  EXPECT_EQ(tcpOpenConnection(nullptr, 80), 0);
}

TEST(EncpTransport, SocketsAreCloseOnExecAndNeverZero) {
  const int listener = listeningSocket();
  const auto port = static_cast<std::uint16_t>(portOf(listener));
  // Standard input is closed for a moment so that 0 is the lowest free descriptor, the one the
  // kernel hands out next. The duplicate is what puts it back afterwards.
  const int savedInput = ::dup(0);
  ASSERT_GE(savedInput, 0);
  ::close(0);
  const int open = tcpOpenConnection("127.0.0.1", port);
  ::dup2(savedInput, 0);
  ::close(savedInput);
  // A connection on descriptor 0 could not be told from the failure value 0, so the result must
  // lie above the three standard streams even while 0 is free.
  EXPECT_GT(open, 2);
  EXPECT_NE(::fcntl(open, F_GETFD) & FD_CLOEXEC, 0);
  tcpCloseConnection(open);
  ::close(listener);
}

TEST(EncpTransport, SendTimeOutHoldsAgainstAPeerThatDoesNotRead) {
  const int listener = listeningSocket();
  const int client = tcpOpenConnection("127.0.0.1", static_cast<std::uint16_t>(portOf(listener)));
  ASSERT_GT(client, 0);
  // The peer accepts but never reads, so the socket buffers fill up and a later send has to wait.
  const int accepted = ::accept(listener, nullptr, nullptr);
  const std::string data(1 << 20, 'z');
  int result = 0;
  auto began = Clock::now();
  while (result >= 0) {
    // The clock restarts before each send, so after the loop it covers only the send that failed
    // and not the earlier ones that filled the buffers.
    began = Clock::now();
    result = tcpSend(client, data.data(), data.size(), 300);
  }
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
  EXPECT_NEAR(static_cast<double>(waited), 300.0, 100.0);
  tcpCloseConnection(client);
  ::close(accepted);
  ::close(listener);
}

TEST(EncpTransport, OutOfDescriptorsBacksOffAndRecovers) {
  encpServerResetForTests();
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  const auto port = static_cast<std::uint16_t>(freePort());
  ASSERT_EQ(encpStartServer(port), 0);
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit low = saved;
  // Only the soft limit is lowered, which is why the saved value can be restored later. The 16
  // spare descriptors keep the filling loop short.
  low.rlim_cur = static_cast<rlim_t>(openDescriptors() + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> filler;
  // Duplicates are made until the limit refuses one. Giving back the last of them leaves exactly
  // one descriptor, which the client socket then takes.
  for (int fd; (fd = ::dup(1)) >= 0;) filler.push_back(fd);
  ::close(filler.back());
  filler.pop_back();
  const int client = connectTo(port);  // takes the last descriptor: the listener's accept fails
  // The kernel completes the handshake and holds the request in the backlog, so sending works
  // although the server has not accepted yet.
  sendAll(client, get("stored"));
  ::shutdown(client, SHUT_WR);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpuUs = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  // A thread spinning on the failing accept would use up to about 300000 microseconds of the 300
  // ms sleep; the limit allows a third of that.
  EXPECT_LT(cpuUs(after) - cpuUs(before), 100000L);  // no busy loop
  // Freed descriptors let the waiting connection be accepted, and the same client then gets its
  // answer without connecting again.
  for (const int fd : filler) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(readToEnd(client), valueResponse("v"));
  ::close(client);
  encpServerResetForTests();
}

TEST(EncpTransport, ResolveHostname) {
  std::string out = "unchanged";
  EXPECT_TRUE(resolveHostname("127.0.0.1", out));
  EXPECT_EQ(out, "127.0.0.1");
  out = "unchanged";
  // The top-level domain "invalid" is reserved and never resolves. A failed lookup must leave the
  // output string as it was.
  EXPECT_FALSE(resolveHostname("name.invalid", out));
  EXPECT_EQ(out, "unchanged");
}

TEST(EncpTransport, ReceiveTimeOutsHold) {
  const int listener = listeningSocket();
  const int client = tcpOpenConnection("127.0.0.1", static_cast<std::uint16_t>(portOf(listener)));
  ASSERT_GT(client, 0);
  // Two values show that the argument is obeyed: the accepted ranges, 100 to 300 ms and 400 to 600
  // ms, do not overlap.
  for (const int timeoutMs : {200, 500}) {
    char buffer[16];
    const auto began = Clock::now();
    EXPECT_EQ(tcpRecv(client, buffer, sizeof(buffer), timeoutMs), -1);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    EXPECT_NEAR(static_cast<double>(waited), timeoutMs, 100.0);
  }
  tcpCloseConnection(client);
  ::close(listener);
}

TEST(EncpTransport, SendToAVanishedPeerFailsWithoutASignal) {
  const int listener = listeningSocket();
  const int client = tcpOpenConnection("127.0.0.1", static_cast<std::uint16_t>(portOf(listener)));
  ASSERT_GT(client, 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ::close(accepted);
  const std::string data(100000, 'z');
  int result = 0;
  // The first send may still succeed, because the data only goes into the local buffer before the
  // peer's reset arrives; hence up to 20 attempts.
  for (int i = 0; i < 20 && result >= 0; ++i) result = tcpSend(client, data.data(), data.size(), 200);
  EXPECT_EQ(result, -1);  // the process is still here: no SIGPIPE
  tcpCloseConnection(client);
  ::close(listener);
}

TEST(EncpTransport, BindingAndStopping) {
  const int threadsBefore = threadCount();
  ServerThreadParams params;
  params.port = static_cast<std::uint16_t>(freePort());
  params.bindAddress = "127.0.0.1";
  params.handler = [](const ReceivedRequest& r) { return "echo:" + r.text; };
  Listener* first = startServer(params);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(threadCount(), threadsBefore + 2);  // reading and handling
  const auto began = Clock::now();
  std::string failure;
  EXPECT_EQ(startServer(params, &failure), nullptr);
  EXPECT_EQ(failure, "bind: Address already in use");
  // A taken port fails without retrying: the port stays taken until after the call, so a call
  // that retried until it was free would never end, and one that retried for a while would reach
  // the limit, far above one bind.
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(10));
  // The failed second start must not have disturbed the first listener, which still answers on the
  // port.
  EXPECT_EQ(roundTrip(params.port, "ping"), "echo:ping");
  EXPECT_TRUE(stopServer(first));
  // Both threads are gone by the time stopServer returns, and the port can be bound again at once.
  EXPECT_EQ(threadCount(), threadsBefore);
  EXPECT_EQ(connectTo(params.port), -1);
  Listener* again = startServer(params);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(stopServer(again));
  EXPECT_TRUE(stopServer(nullptr));
  params.bindAddress = "not-an-address";
  EXPECT_EQ(startServer(params, &failure), nullptr);
  EXPECT_EQ(failure, "bind address not-an-address: Invalid argument");
}

TEST(EncpTransport, ServerStartAndStopCodes) {
  encpServerResetForTests();
  const auto port = static_cast<std::uint16_t>(freePort());
  ASSERT_EQ(encpStartServer(port), 0);
  // Starting while running and stopping while stopped share one code, whereas a port held by
  // another socket gives ENCP_INTERNAL_ERROR and a failure text.
  EXPECT_EQ(encpStartServer(port), ENCP_LISTENER_STATE);
  EXPECT_EQ(encpStopServer(), 0);
  EXPECT_EQ(encpStopServer(), ENCP_LISTENER_STATE);
  const int holder = listeningSocket(port);
  EXPECT_EQ(encpStartServer(port), ENCP_INTERNAL_ERROR);
  EXPECT_EQ(encpServerStartFailure(), "bind: Address already in use");
  ::close(holder);
  EXPECT_EQ(encpSetBindAddress("nowhere"), ENCP_INVALID_ARGUMENT);
  ASSERT_EQ(encpSetBindAddress("127.0.0.1"), 0);
  ASSERT_EQ(encpStartServer(port), 0);
  // A successful start clears the failure text left by the earlier attempt.
  EXPECT_EQ(encpServerStartFailure(), "");
  EXPECT_EQ(resCodeOf(roundTrip(port, get("time_t"))), 0);
  EXPECT_EQ(encpStopServer(), 0);
  encpServerResetForTests();
}

}  // namespace
