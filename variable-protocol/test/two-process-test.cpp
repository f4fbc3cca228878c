// The server in a second process, killed and started again on the same port.
#include "variable-protocol/test/encp-peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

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

}  // namespace
