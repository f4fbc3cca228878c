// The variable protocol's client side over loopback, beside a plain blocking TCP echo in the same
// binary that moves about the same bytes: anonymous get and set of small values (rate and p99),
// a 1,000,000-byte get (bytes per second), the vehicle text written and read back, and task
// queue pushes from 4 producers while the task thread is busy with a 1-s task (push p99).
#include "rerazud-networking/async-tasks.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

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

constexpr std::size_t kFrameBytes = 1000000;
const std::string kGetRequest = "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"speed\" />\n";
const std::string kGetReply = "<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[42]]></response>\n";

int listenLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 128) != 0)
    throw std::runtime_error("cannot listen on loopback");
  return fd;
}

int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::uint16_t serverPort() {
  static const std::uint16_t port = [] {
    encp::encpRegisterVar("speed", "42", 0, nullptr, nullptr);
    encp::encpRegisterVar("frame", std::string(kFrameBytes, 'f').c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = listenLoopback();
      const int candidate = portOf(fd);
      ::close(fd);
      if (encp::encpStartServer(static_cast<std::uint16_t>(candidate)) == 0) return static_cast<std::uint16_t>(candidate);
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
      std::string message;
      for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        message.clear();
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) message.append(buffer.data(), n);
        for (std::size_t sent = 0; sent < message.size();) {
          const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
        ::close(fd);
      }
    }).detach();
    return portOf(listener);
  }();
  return port;
}

bool echoOnce(int port, const std::string& message, std::string& reply) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  for (std::size_t sent = 0; ok && sent < message.size();) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    ok = n > 0;
    if (ok) sent += static_cast<std::size_t>(n);
  }
  ok = ok && ::shutdown(fd, SHUT_WR) == 0;
  reply.clear();
  char buffer[65536];
  for (ssize_t n; ok && (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, n);
  ::close(fd);
  return ok && reply == message;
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
  state.counters["p99_us"] =
      benchmark::Counter(latenciesUs[static_cast<std::size_t>(0.99 * static_cast<double>(latenciesUs.size() - 1))],
                         benchmark::Counter::kAvgThreads);
}

void BM_PlainTcpEchoSmall(benchmark::State& state) {
  const int port = echoPort();
  const std::string message(kGetRequest.size() + kGetReply.size(), 'e');
  std::string reply;
  timedLoop(state, [&] { return echoOnce(port, message, reply); });
}

void BM_ClientGetAnonymous(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  char buffer[64];
  timedLoop(state, [&] {
    int resCode = -1;
    return encp::encpClientGetAnonymous("127.0.0.1", port, "speed", buffer, sizeof(buffer), &resCode) == 0 &&
           buffer[0] == '4' && buffer[1] == '2' && buffer[2] == '\0';
  });
}

void BM_ClientSetAnonymous(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  timedLoop(state, [&] {
    int resCode = -1;
    return encp::encpClientSetAnonymous("127.0.0.1", port, "speed", "42", &resCode) == 0;
  });
}

void BM_PlainTcpEchoMillion(benchmark::State& state) {
  const int port = echoPort();
  // Half out and half back, so the echo moves the bytes of the get's reply.
  const std::string message(kFrameBytes / 2, 'e');
  std::string reply;
  reply.reserve(kFrameBytes);
  timedLoop(state, [&] { return echoOnce(port, message, reply); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

void BM_ClientGetMillion(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  std::vector<char> buffer(kFrameBytes + 1);
  timedLoop(state, [&] {
    int resCode = -1;
    return encp::encpClientGetAnonymous("127.0.0.1", port, "frame", buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                        &resCode) == 0 &&
           buffer[kFrameBytes - 1] == 'f' && buffer[kFrameBytes] == '\0';
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

void BM_VehicleTextWriteRead(benchmark::State& state) {
  tro::Vehicle vehicle;
  vehicle.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  vehicle.coreSide = "left";
  vehicle.type = 3;
  vehicle.wheels = 6;
  vehicle.heightM = 2.456;
  vehicle.speedKMH = 52.0;
  vehicle.enterTime = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::seconds(3600));
  vehicle.leaveTime = vehicle.enterTime + boost::posix_time::seconds(2);
  vehicle.hasShield = true;
  std::vector<tro::Vehicle> merged(2);
  std::string text;
  tro::Vehicle read;
  std::vector<tro::Vehicle> readMerged;
  for (auto _ : state) {
    encp::qelEncpSerializeVehicle(&text, &vehicle, merged.data(), 2);
    if (encp::qelEncpDeserializeVehicle(&read, &readMerged, text.c_str()) != 0 || read.wheels != 6) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

class NoOpTask : public tro::async::Task {
 public:
  std::string getDescription() const override { return "no-op"; }
  void execute() override {}
};

class SleepTask : public tro::async::Task {
 public:
  std::string getDescription() const override { return "sleep 1 s"; }
  void execute() override { std::this_thread::sleep_for(std::chrono::seconds(1)); }
};

// 4 producers push 250,000 tasks each while the task thread sleeps in a 1-s task; the time is
// the producers' wall time, the p99 that of single pushes.
void BM_TaskPushFourProducers(benchmark::State& state) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 250000;
  std::vector<double> latenciesUs;
  for (auto _ : state) {
    std::vector<std::vector<tro::async::PTask>> tasks(kProducers);
    for (auto& list : tasks) {
      list.reserve(kPerProducer);
      for (int i = 0; i < kPerProducer; ++i) list.push_back(std::make_shared<NoOpTask>());
    }
    std::vector<std::vector<double>> perProducer(kProducers, std::vector<double>(kPerProducer));
    auto owner = std::make_unique<tro::async::TaskThread>();
    owner->start();
    owner->push(std::make_shared<SleepTask>());
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (int i = 0; i < kPerProducer; ++i) {
          const auto before = std::chrono::steady_clock::now();
          owner->push(tasks[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)]);
          perProducer[static_cast<std::size_t>(p)][static_cast<std::size_t>(i)] =
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count();
        }
      });
    for (std::thread& t : producers) t.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    owner.reset();  // works off the queue after the sleep
    for (const auto& list : perProducer) latenciesUs.insert(latenciesUs.end(), list.begin(), list.end());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
  std::sort(latenciesUs.begin(), latenciesUs.end());
  if (!latenciesUs.empty())
    state.counters["push_p99_us"] = latenciesUs[static_cast<std::size_t>(0.99 * static_cast<double>(latenciesUs.size() - 1))];
}

BENCHMARK(BM_PlainTcpEchoSmall)->UseRealTime();
BENCHMARK(BM_ClientGetAnonymous)->UseRealTime();
BENCHMARK(BM_ClientSetAnonymous)->UseRealTime();
BENCHMARK(BM_PlainTcpEchoMillion)->UseRealTime();
BENCHMARK(BM_ClientGetMillion)->UseRealTime();
BENCHMARK(BM_VehicleTextWriteRead);
BENCHMARK(BM_TaskPushFourProducers)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
