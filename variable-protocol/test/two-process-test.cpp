// The server in a second process, killed and started again on the same port.
#include "variable-protocol/test/encp-peer.h"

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

}  // namespace
