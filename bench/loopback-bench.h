// What the loopback benchmarks share: a plain blocking TCP echo with one connection per message
// (the yardstick our servers are read against), the same exchange as a client makes it, and a
// timed loop that reports the rate with p50 and p99 latencies.
#pragma once

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../test-support/loopback.h"

namespace tro_bench {

inline int listenLoopback() { return tro_test::listeningSocket(0, 128); }

using tro_test::portOf;

inline bool sendWhole(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// The echo's port: one connection at a time, read to the end, write it back, close.
inline int echoPort() {
  static const int port = [] {
    const int listener = listenLoopback();
    std::thread([listener] {
      std::vector<char> buffer(65536);
      std::string message;
      for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        message.clear();
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) message.append(buffer.data(), n);
        sendWhole(fd, message);
        ::close(fd);
      }
    }).detach();
    return portOf(listener);
  }();
  return port;
}

// Connect, send, half-close, read to the end, close; true when the reply is `expected`.
inline bool exchangeOnce(int port, const std::string& message, const std::string& expected, std::string& reply) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                  sendWhole(fd, message) && ::shutdown(fd, SHUT_WR) == 0;
  reply.clear();
  std::vector<char> buffer(65536);
  for (ssize_t n; ok && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) reply.append(buffer.data(), n);
  if (fd >= 0) ::close(fd);
  return ok && reply == expected;
}

inline bool echoOnce(int port, const std::string& message, std::string& reply) {
  return exchangeOnce(port, message, message, reply);
}

// Runs `exchange` once per iteration; items per second, and the p50 and p99 latencies (µs).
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
  const auto at = [&](double q) {
    return latenciesUs[static_cast<std::size_t>(q * static_cast<double>(latenciesUs.size() - 1))];
  };
  state.counters["p50_us"] = benchmark::Counter(at(0.50), benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(at(0.99), benchmark::Counter::kAvgThreads);
}

}  // namespace tro_bench
