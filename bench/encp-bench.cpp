// The variable protocol over loopback: small gets from a raw blocking client (connect, send,
// half-close, read to the end, close) against our server, beside a plain blocking TCP echo with
// the same pattern and about the same bytes, in the same binary. Read the ratio of the rates
// (items_per_second) and the p99 latency of each; every reply is checked byte for byte.
#include "variable-protocol/server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kGet = "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"speed\" />\n";
const std::string kGetReply = "<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[42]]></response>\n";

int listenLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0) {
    throw std::runtime_error("cannot listen on loopback");
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Our server on a free loopback port, for the whole run.
int serverPort() {
  static const int port = [] {
    encp::encpRegisterVar("speed", "42", 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = listenLoopback();
      const int candidate = portOf(fd);
      ::close(fd);
      if (encp::encpStartServer(static_cast<std::uint16_t>(candidate)) == 0) return candidate;
    }
    throw std::runtime_error("server did not start");
  }();
  return port;
}

// A blocking echo: one connection at a time, read to the end, write it back, close.
int echoPort() {
  static const int port = [] {
    const int listener = listenLoopback();
    std::thread([listener] {
      std::vector<char> buffer(65536);
      for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        std::string message;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) message.append(buffer.data(), n);
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::close(fd);
      }
    }).detach();
    return portOf(listener);
  }();
  return port;
}

bool exchangeOnce(int port, const std::string& message, const std::string& expected, std::string& reply) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) &&
            ::shutdown(fd, SHUT_WR) == 0;
  reply.clear();
  char buffer[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return ok && reply == expected;
}

template <class Exchange>
void timedLoop(benchmark::State& state, Exchange exchange) {
  std::vector<double> latenciesUs;
  latenciesUs.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!exchange()) {
      state.SkipWithError("exchange failed");
      break;
    }
    latenciesUs.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  if (latenciesUs.empty()) return;
  std::sort(latenciesUs.begin(), latenciesUs.end());
  const auto at = [&](double q) { return latenciesUs[static_cast<std::size_t>(q * (latenciesUs.size() - 1))]; };
  state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}

void BM_EncpGet(benchmark::State& state) {
  const int port = serverPort();
  std::string reply;
  timedLoop(state, [&] { return exchangeOnce(port, kGet, kGetReply, reply); });
}

void BM_PlainTcpEcho(benchmark::State& state) {
  const int port = echoPort();
  // The request and the reply together, sent and returned.
  const std::string message(kGet.size() + kGetReply.size(), 'e');
  std::string reply;
  timedLoop(state, [&] { return exchangeOnce(port, message, message, reply); });
}

BENCHMARK(BM_PlainTcpEcho)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EncpGet)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
