// Many clients, slow and broken clients, and long runs: everyone answered, nothing leaked.
#include "variable-protocol/test/encp-test-support.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace encp;
using namespace encp_test;
using Clock = std::chrono::steady_clock;

// Shared with the callback, which runs inside the server while the test's client threads are busy,
// so it has to be atomic.
std::atomic<int> acceptedSets{0};
int countSet(const char*, const char*, void*) {
  // Relaxed order is enough for a bare count, since no other data is published through it.
  acceptedSets.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

TEST_F(ServerTest, SixtyFourClientsMixedRequests) {
  // The counter outlives a test, so a repeated run in the same process would otherwise start from
  // the old total.
  acceptedSets = 0;
  ASSERT_EQ(encpRegisterVar("counted", "0", 0, countSet, nullptr), 0);
  start();
  constexpr int kClients = 64;
  constexpr int kRequests = 200;
  std::atomic<int> answered{0};
  std::atomic<int> sets{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequests; ++i) {
        // Neighbouring clients start on opposite kinds, and each sends 100 sets and 100 gets, so
        // 6400 of each are mixed in all.
        const bool isSet = (i + c) % 2 == 0;
        const std::string reply =
            ask(isSet ? set("counted", std::to_string(c * kRequests + i)) : get("counted"));
        if (resCodeOf(reply) == 0) answered.fetch_add(1);
        // Counts a set whatever its answer was, so the comparison at the end shows the callback
        // ran once for each set sent.
        if (isSet) sets.fetch_add(1);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
  EXPECT_EQ(acceptedSets.load(), sets.load());
}

TEST_F(ServerTest, SlowAndSilentClientsDoNotHoldOthers) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  std::atomic<bool> running{true};
  std::vector<std::thread> bad;
  // One that stops mid-request, one that sends nothing, four that trickle a byte every 200 ms.
  bad.emplace_back([&] {
    while (running) {
      const int fd = connectTo(port());
      // The sending side stays open after these 20 bytes, so the server sees an unfinished request
      // rather than an ended one.
      sendAll(fd, get("stored").substr(0, 20));
      readToEnd(fd, 2000);
      ::close(fd);
    }
  });
  bad.emplace_back([&] {
    while (running) {
      const int fd = connectTo(port());
      readToEnd(fd, 2000);
      ::close(fd);
    }
  });
  for (int t = 0; t < 4; ++t) {
    bad.emplace_back([&] {
      const std::string text = get("stored");
      while (running) {
        const int fd = connectTo(port());
        for (std::size_t i = 0; i < text.size() && running; ++i) {
          sendAll(fd, text.substr(i, 1));
          // The poll is also the pause between bytes. At 200 ms each, only about five bytes go out
          // in the 1000 ms a connection has for its request, so the deadline passes long before
          // the text is complete.
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 200) > 0) break;  // answered (its deadline passed)
        }
        readToEnd(fd, 2000);
        ::close(fd);
      }
    });
  }
  // Lets the bad clients connect first, so that the gets are measured beside them.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<double> latenciesMs;
  for (int i = 0; i < 400; ++i) {
    const auto began = Clock::now();
    ASSERT_EQ(ask(get("stored")), valueResponse("v"));
    latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
  }
  // Must come before the joins, because the loops end only on this flag.
  running = false;
  for (std::thread& t : bad) t.join();
  std::sort(latenciesMs.begin(), latenciesMs.end());
  // With 400 samples the index is 396, the 397th smallest, so up to three slower answers do not
  // fail the test.
  const double p99 = latenciesMs[latenciesMs.size() * 99 / 100];
  EXPECT_LT(p99, 50.0);
  std::printf("p99 of a get beside slow clients: %.2f ms (median %.2f ms)\n", p99, latenciesMs[latenciesMs.size() / 2]);
}

TEST_F(ServerTest, BadInputIsAnsweredAndChangesNothing) {
  NotificationSink sink;
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  ASSERT_EQ(encpSetNotifyAddress("127.0.0.1", sink.port()), 0);
  // With this subscription a set that got through would reach the sink, so the empty read at the
  // end shows that no change was announced.
  ASSERT_EQ(encpServerSubscribeAnonymous("stored"), 0);
  start();
  const std::vector<std::string> inputs = {
      std::string(70000, 'A'),
      set("stored", std::string(70000, 'x')),
      std::string("\0\0\0\0", 4),
      "<request type=\"set\" varName=\"stored\"><![CDATA[cut",
      "\xff\xfe<\x00r\x00",
      "<?xml version=\"1.0\"?>",
      "<a><b></a>",
  };
  // Side by side: a client that keeps its side open waits for its own deadline.
  std::vector<std::future<std::string>> replies;
  // Each input gives two replies, half-closed first, so reply i belongs to input i / 2: reply 5 is
  // the third input with its side left open. The flag is captured by value because it ends with
  // each turn of the loop, while the inputs outlive the replies.
  for (const std::string& input : inputs)
    for (const bool halfClose : {true, false})
      replies.push_back(std::async(std::launch::async, [&, halfClose] { return roundTrip(port(), input, halfClose); }));
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].get(), response(-1)) << inputs[i / 2].substr(0, 60);
  EXPECT_EQ(ask(get("stored")), valueResponse("v"));
  EXPECT_EQ(sink.next(100), "");
}

TEST_F(ServerTest, TenThousandConnectionsLeaveNothingBehind) {
  ASSERT_EQ(encpRegisterVar("stored", "v", 0, nullptr, nullptr), 0);
  start();
  // Taken after the start, so the server's own descriptors and threads are part of the baseline.
  const int descriptors = openDescriptors();
  const int threads = threadCount();
  int answered = 0;
  for (int i = 0; i < 10000; ++i) answered += resCodeOf(ask(get("stored"))) == 0 ? 1 : 0;
  EXPECT_EQ(answered, 10000);
  EXPECT_EQ(openDescriptors(), descriptors);
  EXPECT_EQ(threadCount(), threads);
  encpStopServer();
  EXPECT_EQ(openDescriptors(), descriptors - 3);  // the listening socket and the wake pipe
  EXPECT_EQ(threadCount(), threads - 2);  // reading and handling
}

}  // namespace
