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

#include "loopback-bench.h"

namespace {

using tro_bench::echoPort;
using tro_bench::exchangeOnce;
using tro_bench::listenLoopback;
using tro_bench::portOf;
using tro_bench::timedLoop;

const std::string kGet = "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"speed\" />\n";
const std::string kGetReply = "<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[42]]></response>\n";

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
