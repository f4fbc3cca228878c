// The server in a second process, killed and started again on the same port.
#include "variable-protocol/test/encp-peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using namespace encp_test;

TEST(EncpTwoProcesses, RestartedPeerForgetsSessions) {
  const int port = freePort();
  auto peer = std::make_unique<Peer>(port);
  ASSERT_EQ(peer->readLine(), "ready");
  const std::string session = sessionIdOf(roundTrip(port, request("type=\"login\" user=\"op\"")));
  ASSERT_EQ(session.size(), 16u);
  EXPECT_EQ(roundTrip(port, set("stored", "changed", session)), response(0));
  peer->kill();
  EXPECT_EQ(connectTo(port), -1);
  peer = std::make_unique<Peer>(port);
  ASSERT_EQ(peer->readLine(), "ready");
  EXPECT_EQ(roundTrip(port, get("stored")), valueResponse("peer"));
  EXPECT_EQ(roundTrip(port, get("stored", session)), response(-9));
  EXPECT_EQ(resCodeOf(roundTrip(port, request("type=\"login\" user=\"op\""))), 0);
}

// A server killed with a client still connected leaves its end of the connection behind, waiting
// for the client's close or in TIME_WAIT after it; a server started on the port meanwhile (a
// program restarted at once) must still listen there.
TEST(EncpTwoProcesses, RestartedPeerListensWhereTheKilledOneHadAClient) {
  for (const bool clientCloses : {true, false}) {
    SCOPED_TRACE(clientCloses ? "the client closed after the kill" : "the client keeps its end open");
    int port = 0;
    auto peer = startPeer(port);
    ASSERT_NE(peer, nullptr);
    const int client = connectTo(port);
    ASSERT_GE(client, 0);
    // The server has taken the connection once it answers on it.
    const std::string login = request("type=\"login\" user=\"op\"");
    ASSERT_EQ(::send(client, login.data(), login.size(), MSG_NOSIGNAL), static_cast<ssize_t>(login.size()));
    char answer[256];
    ASSERT_GT(::recv(client, answer, sizeof(answer), 0), 0);
    peer->kill();
    if (clientCloses) ::close(client);
    peer = std::make_unique<Peer>(port);
    EXPECT_EQ(peer->readLine(60000), "ready");
    EXPECT_EQ(resCodeOf(roundTrip(port, request("type=\"login\" user=\"op\""))), 0);
    if (!clientCloses) ::close(client);
  }
}

// Another process's side of the port leases: python3 tries the lock of each port it is given, in
// the order given, prints "leased <port>" for the first it gets and keeps it until killed, or
// "refused" when it got none.
std::unique_ptr<tro_test::ChildProcess> otherProcessLeasing(const std::vector<int>& ports) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import fcntl, sys, time\n"
                                "leases = open(sys.argv[1], 'r+')\n"
                                "for port in map(int, sys.argv[2:]):\n"
                                "    try:\n"
                                "        fcntl.lockf(leases, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, port)\n"
                                "    except OSError:\n"
                                "        continue\n"
                                "    print('leased', port, flush=True)\n"
                                "    time.sleep(600)\n"
                                "print('refused', flush=True)\n",
                                tro_test::kPortLeaseFile};
  for (const int port : ports) argv.push_back(std::to_string(port));
  return std::make_unique<tro_test::ChildProcess>(argv);
}

// A port given to a test stays its own while the test lives, listened on or not: another process
// drawing from the same range (another build's tests) cannot lease it, and a port leased by a
// living process is not leased here until that process ends.
TEST(PortLeases, AGivenPortIsNoOtherProcesssUntilItsHolderEnds) {
  const int given = freePort();
  EXPECT_EQ(otherProcessLeasing({given})->readLine(60000), "refused");

  std::vector<int> candidates;
  for (int port = 10000; port < 10200; ++port) candidates.push_back(port);
  auto holder = otherProcessLeasing(candidates);
  const std::string line = holder->readLine(60000);
  ASSERT_EQ(line.rfind("leased ", 0), 0u) << line;
  const int held = std::stoi(line.substr(7));
  EXPECT_FALSE(tro_test::leasePort(held));
  holder->kill();
  EXPECT_TRUE(tro_test::leasePort(held));
}

}  // namespace
