/*
 * Checks when RefusedPeerLog reports a refused address and when it stays quiet. The time is an
 * argument of refused(), so the cases step through minutes without waiting.
 */
#include "lanehub/refused-peer-log.h"

#include "lanehub-test-support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using tro::dispatcher::RefusedPeerLog;
using namespace std::chrono_literals;

TEST(RefusedPeerLog, OncePerAddressAndMinute) {
  lanehub_test::ScopedLogRecorder log;
  RefusedPeerLog peers;
  const RefusedPeerLog::Clock::time_point t0{};
  struct Case {
    const char* peer;
    std::chrono::seconds at;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"10.0.0.7", 0s, true},   {"10.0.0.7", 1s, false},  {"10.0.0.8", 2s, true},
      {"10.0.0.7", 59s, false}, {"10.0.0.7", 60s, true},  {"10.0.0.8", 61s, false},
      {"10.0.0.8", 62s, true},  {"10.0.0.7", 119s, false}, {"10.0.0.7", 120s, true},
  };
  for (const Case& c : cases) EXPECT_EQ(peers.refused(c.peer, t0 + c.at), c.logged) << c.peer << " at " << c.at.count();
  ASSERT_TRUE(lanehub_test::waitFor([&] {
    return log->messages(mxlog::WARNING, "TROEncpServerInterface").size() == 5;
  }));
  EXPECT_EQ(log->messages(mxlog::WARNING, "TROEncpServerInterface").front(),
            "ENCP request from 10.0.0.7 refused: not an allowed peer");
}

TEST(RefusedPeerLog, ManyAddressesForgetTheQuietOnes) {
  RefusedPeerLog peers(1min);
  const RefusedPeerLog::Clock::time_point t0{};
  for (int i = 0; i < 1024; ++i) ASSERT_TRUE(peers.refused("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), t0));
  // A new address past the bound, after the interval: the old entries make room and are logged
  // again on their next refusal; within the interval nothing is forgotten.
  EXPECT_TRUE(peers.refused("10.2.0.1", t0 + 30s));
  EXPECT_FALSE(peers.refused("10.1.0.0", t0 + 30s));
  EXPECT_TRUE(peers.refused("10.2.0.2", t0 + 61s));
  EXPECT_TRUE(peers.refused("10.1.0.1", t0 + 62s));
  // Logged at 30 s, only 32 s ago, so it was not forgotten with the old entries.
  EXPECT_FALSE(peers.refused("10.2.0.1", t0 + 62s));
}

}  // namespace
