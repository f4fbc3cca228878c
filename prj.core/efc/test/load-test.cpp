// Many clients at once, peers that hold or drop connections, and repeated start and stop.
#include "efc-test-support.h"

#include "efc/client.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>

namespace {

using efc_test::RunningProbe;

// The faults these look for hold a worker until the request time-out (a connection that sends
// nothing, or half a request and then nothing or a hang-up). With the time-out far beyond the
// client's own (30 s, which only a hang reaches), such a fault fails the query outright instead of
// slowing it, so a slow but correct run cannot be mistaken for it. How fast a query is answered
// beside such peers is measured in bench/efc-bench.cpp.
constexpr int kHeldWorkerTimeoutMs = 120000;

efc::Server::Options heldWorkerOptions() {
  efc::Server::Options options;
  options.requestTimeoutMs = kHeldWorkerTimeoutMs;
  return options;
}

efc::client::Request guarded() {
  efc::client::Request r;
  r.addParam("version", 1);
  r.addParam("op", "Guarded");
  r.timeout = 30000;
  return r;
}

TEST(Load, ManyClientsAllAnsweredHandlersNeverOverlap) {
  RunningProbe probe;
  probe.server.guardedDelayUs = 20;
  const efc::client::ServerSocket socket{"127.0.0.1", probe.port, "", ""};
  constexpr int kThreads = 32;
  constexpr int kQueries = 100;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      const efc::client::Request r = guarded();
      for (int i = 0; i < kQueries; ++i) {
        if (efc::client::perform_query(socket, r) != 0) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(probe.server.served, kThreads * kQueries);
  EXPECT_FALSE(probe.server.overlapped);
}

int query(int port) {
  return efc::client::perform_query(efc::client::ServerSocket{"127.0.0.1", port, "", ""}, guarded());
}

// Whether the server still holds the connection open: nothing to read, no hang-up.
bool stillOpen(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST(Load, IdleConnectionsOneFewerThanWorkersDoNotHoldTheLane) {
  const efc::Server::Options options = heldWorkerOptions();
  RunningProbe probe(&options);
  const int workers = probe.server.options().workerThreads;
  std::vector<int> idle;
  for (int i = 0; i < workers - 1; ++i) {
    idle.push_back(efc_test::connectTo(probe.port));
    ASSERT_GE(idle.back(), 0);
    if (i % 2 == 1) efc_test::sendAll(idle.back(), "GET /?version=1&op=Guarded HTTP/1.1\r\nHost:");
  }
  for (int i = 0; i < 10; ++i) EXPECT_EQ(query(probe.port), 0) << "query " << i;
  // Served beside the idle peers, not after the server dropped them.
  for (const int fd : idle) EXPECT_TRUE(stillOpen(fd));
  EXPECT_EQ(probe.server.served, 10);
  for (const int fd : idle) ::close(fd);
}

TEST(Load, SilentConnectionsAreDroppedAfterTheRequestTimeout) {
  efc::Server::Options options;
  options.workerThreads = 1;
  options.requestTimeoutMs = 200;
  RunningProbe probe(&options);
  const int silent = efc_test::connectTo(probe.port);
  bool closed = false;
  const auto start = std::chrono::steady_clock::now();
  efc_test::readToEnd(silent, 3000, &closed);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_LT(waited, std::chrono::milliseconds(2500));
  ::close(silent);
  EXPECT_EQ(query(probe.port), 0);
}

TEST(Load, ClientsThatDisconnectMidRequest) {
  const efc::Server::Options options = heldWorkerOptions();
  RunningProbe probe(&options);
  std::atomic<bool> go{true};
  // Two peers that keep starting a request and hanging up, pausing two milliseconds between
  // attempts: a peer flooding connections without pause fills the listen queue, and the kernel's
  // one-second SYN retry would then measure the flood rather than the server.
  std::vector<std::thread> droppers;
  for (int i = 0; i < 2; ++i) {
    droppers.emplace_back([&] {
      while (go) {
        const int fd = efc_test::connectTo(probe.port);
        if (fd >= 0) {
          efc_test::sendAll(fd, "GET /?version=1&op=Gua");
          ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(query(probe.port), 0) << "query " << i;
  go = false;
  for (auto& t : droppers) t.join();
  EXPECT_EQ(probe.server.served, 20);
}

TEST(Load, ThreadsAndDescriptorsUnchangedAfterStartStopCycles) {
  efc_test::ProbeServer server;
  const int port = efc_test::freePort();
  // One cycle with a query first, so that the libraries' one-time set-up and this thread's client
  // handle are not counted.
  ASSERT_EQ(server.start(port), 0);
  EXPECT_EQ(efc::client::perform_query(efc::client::ServerSocket{"127.0.0.1", port, "", ""}, guarded()), 0);
  ASSERT_EQ(server.stop(), 0);
  const int threads = efc_test::threadCount();
  const int descriptors = efc_test::openDescriptors();
  for (int cycle = 0; cycle < 50; ++cycle) {
    ASSERT_EQ(server.start(port), 0) << "cycle " << cycle;
    if (cycle % 10 == 0) {
      EXPECT_EQ(efc::client::perform_query(efc::client::ServerSocket{"127.0.0.1", port, "", ""}, guarded()), 0);
    }
    ASSERT_EQ(server.stop(), 0);
  }
  EXPECT_EQ(efc_test::threadCount(), threads);
  EXPECT_EQ(efc_test::openDescriptors(), descriptors);
}

}  // namespace
