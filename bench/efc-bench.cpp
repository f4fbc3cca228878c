// The request protocol over loopback: perform_query of GetCapabilities against our server, beside
// a plain blocking TCP echo that also uses one connection per message (connect, send, half-close,
// read to the end, close), in the same binary. Read the ratio of the rates (items_per_second) and
// the p99 latency of each; every exchange's result is checked. Beside them, the same query while
// idle peers hold one fewer connections than the server has workers (every other one having sent
// half a request head): read its p99_us (goal: under 100 ms; a worker held until the request
// time-out would cost seconds).
#include "efc/client.h"
#include "efc/server.h"
#include "mxlog/mxlog.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loopback-bench.h"

namespace {

using tro_bench::echoOnce;
using tro_bench::echoPort;
using tro_bench::listenLoopback;
using tro_bench::portOf;
using tro_bench::timedLoop;

class BenchServer : public efc::Server {
 public:
  BenchServer() : efc::Server("bench", "loopback benchmark") {}
  ~BenchServer() override { stop(); }
};

// Our server on a free loopback port, for the whole run.
int serverPort() {
  static const int port = [] {
    mxlog::setLogPriority(mxlog::INFO);
    static BenchServer server;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = listenLoopback();
      const int candidate = portOf(fd);
      ::close(fd);
      if (server.start(candidate) == 0) return candidate;
    }
    throw std::runtime_error("server did not start");
  }();
  return port;
}

efc::client::Request capabilitiesRequest() {
  efc::client::Request request;
  request.addParam("version", 1);
  request.addParam("op", "GetCapabilities");
  return request;
}

void BM_PerformQuery_GetCapabilities(benchmark::State& state) {
  const efc::client::ServerSocket socket{"127.0.0.1", serverPort(), "", ""};
  const efc::client::Request request = capabilitiesRequest();
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  timedLoop(state, [&] {
    return efc::client::perform_query(socket, request, reply, code, text) == 0 &&
           reply.child("Capabilities").child("SupportedRequestList").child("Request");
  });
}

void BM_PerformQuery_BesideIdleConnections(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::INFO);
  BenchServer server;
  int port = 0;
  for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
    const int fd = listenLoopback();
    const int candidate = portOf(fd);
    ::close(fd);
    if (server.start(candidate) == 0) port = candidate;
  }
  if (port == 0) {
    state.SkipWithError("server did not start");
    return;
  }
  std::vector<int> idle;
  bool connected = true;
  for (int i = 0; i < server.options().workerThreads - 1 && connected; ++i) {
    idle.push_back(tro_test::connectTo(port));
    connected = idle.back() >= 0;
    if (!connected) {
      state.SkipWithError("an idle peer could not connect");
      break;
    }
    if (i % 2 == 1) tro_test::sendAll(idle.back(), "GET /?version=1&op=GetCapabilities HTTP/1.1\r\nHost:");
  }
  const efc::client::ServerSocket socket{"127.0.0.1", port, "", ""};
  const efc::client::Request request = capabilitiesRequest();
  pugi::xml_document reply;
  int code = 0;
  std::string text;
  if (connected)
    timedLoop(state, [&] { return efc::client::perform_query(socket, request, reply, code, text) == 0; });
  for (const int fd : idle)
    if (fd >= 0) ::close(fd);
}

void BM_PlainTcpEcho(benchmark::State& state) {
  const int port = echoPort();
  // About the size of the query and of the capabilities reply together.
  const std::string message(420, 'e');
  std::string reply;
  timedLoop(state, [&] { return echoOnce(port, message, reply); });
}

BENCHMARK(BM_PlainTcpEcho)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PerformQuery_GetCapabilities)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_PerformQuery_BesideIdleConnections)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
