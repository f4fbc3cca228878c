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

#include "loopback-bench.h"

namespace {

using tro_bench::echoOnce;
using tro_bench::echoPort;
using tro_bench::listenLoopback;
using tro_bench::portOf;
using tro_bench::timedLoop;

// Size of the "frame" variable without its terminating zero, so a buffer that receives it needs
// 1,000,001 bytes.
constexpr std::size_t kFrameBytes = 1000000;
// Neither string is sent from here; only their lengths count, to size the small echo's message.
const std::string kGetRequest = "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"speed\" />\n";
const std::string kGetReply = "<?xml version=\"1.0\"?>\n<response resCode=\"0\"><![CDATA[42]]></response>\n";

// The static local runs the lambda on the first call, so the benchmarks share one server and one
// pair of variables. If the lambda throws, the port stays unset and the next call runs it again.
std::uint16_t serverPort() {
  static const std::uint16_t port = [] {
    encp::encpRegisterVar("speed", "42", 0, nullptr, nullptr);
    encp::encpRegisterVar("frame", std::string(kFrameBytes, 'f').c_str(), 0, nullptr, nullptr);
    // The free port is found by opening a listener and closing it again, so another process can
    // take it before the server binds. A failed start therefore tries again with a new port, up to
    // 20 times.
    for (int attempt = 0; attempt < 20; ++attempt) {
      const int fd = listenLoopback();
      // The port has to be read while the socket is still open.
      const int candidate = portOf(fd);
      ::close(fd);
      if (encp::encpStartServer(static_cast<std::uint16_t>(candidate)) == 0) return static_cast<std::uint16_t>(candidate);
    }
    throw std::runtime_error("server did not start");
  }();
  return port;
}

void BM_PlainTcpEchoSmall(benchmark::State& state) {
  const int port = echoPort();
  // 61 bytes of request and 70 of reply make a message of 131 bytes.
  const std::string message(kGetRequest.size() + kGetReply.size(), 'e');
  std::string reply;
  timedLoop(state, [&] { return echoOnce(port, message, reply); });
}

void BM_ClientGetAnonymous(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  char buffer[64];
  // The lambda's result tells whether this call went right. The buffer is looked at only after the
  // call returned 0, and the check includes the terminating zero, so a longer value that starts
  // with 42 fails too.
  timedLoop(state, [&] {
    int resCode = -1;
    return encp::encpClientGetAnonymous("127.0.0.1", port, "speed", buffer, sizeof(buffer), &resCode) == 0 &&
           buffer[0] == '4' && buffer[1] == '2' && buffer[2] == '\0';
  });
}

void BM_ClientSetAnonymous(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  // Writes the value that the variable already has, so the get benchmark finds its expected "42"
  // whichever of the two runs first.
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
  // Set aside before the loop, so that growing the string does not weigh on the first timed calls.
  reply.reserve(kFrameBytes);
  timedLoop(state, [&] { return echoOnce(port, message, reply); });
  // Counts both directions: 500,000 bytes out and 500,000 back are the kFrameBytes of one
  // iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFrameBytes));
}

void BM_ClientGetMillion(benchmark::State& state) {
  const std::uint16_t port = serverPort();
  std::vector<char> buffer(kFrameBytes + 1);
  // Checks the last data byte, at index 999,999, and the zero behind it. A reply cut short on the
  // first call leaves the vector's initial zero where 'f' is expected.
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
  // One hour after midnight on 5 March 2024; the leave time is two seconds later.
  vehicle.enterTime = boost::posix_time::ptime(boost::gregorian::date(2024, 3, 5), boost::posix_time::seconds(3600));
  vehicle.leaveTime = vehicle.enterTime + boost::posix_time::seconds(2);
  vehicle.hasShield = true;
  std::vector<tro::Vehicle> merged(2);
  std::string text;
  tro::Vehicle read;
  std::vector<tro::Vehicle> readMerged;
  for (auto _ : state) {
    encp::qelEncpSerializeVehicle(&text, &vehicle, merged.data(), 2);
    // The wheel count stands in for the whole vehicle here: a text that parses but loses it ends
    // the run with an error.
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

// Goes into the queue ahead of the producers' tasks to hold the task thread while they push.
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
    // All tasks are created before the clock starts, so their allocation is not part of the push
    // times.
    std::vector<std::vector<tro::async::PTask>> tasks(kProducers);
    for (auto& list : tasks) {
      list.reserve(kPerProducer);
      for (int i = 0; i < kPerProducer; ++i) list.push_back(std::make_shared<NoOpTask>());
    }
    // Full size from the start and one list per producer: the threads write to separate elements
    // without a lock, and no list reallocates while they run.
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
    // The span runs from before the first thread is created until the last one is joined, so
    // thread start-up is included.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.PauseTiming();
    owner.reset();  // works off the queue after the sleep
    for (const auto& list : perProducer) latenciesUs.insert(latenciesUs.end(), list.begin(), list.end());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kProducers * kPerProducer);
  std::sort(latenciesUs.begin(), latenciesUs.end());
  // The index is 0.99 of the last one: two iterations give 2,000,000 pushes, so element 1,979,999
  // of the sorted list. Without the check for empty, size() - 1 would wrap around to a huge
  // number.
  if (!latenciesUs.empty())
    state.counters["push_p99_us"] = latenciesUs[static_cast<std::size_t>(0.99 * static_cast<double>(latenciesUs.size() - 1))];
}

// Rates come from wall time, because a client waiting on its socket uses hardly any CPU time.
BENCHMARK(BM_PlainTcpEchoSmall)->UseRealTime();
BENCHMARK(BM_ClientGetAnonymous)->UseRealTime();
BENCHMARK(BM_ClientSetAnonymous)->UseRealTime();
BENCHMARK(BM_PlainTcpEchoMillion)->UseRealTime();
BENCHMARK(BM_ClientGetMillion)->UseRealTime();
BENCHMARK(BM_VehicleTextWriteRead);
// The count is fixed because the sleep and the emptying of the queue lie outside the manual time;
// a count chosen from that time alone could make the run very long.
BENCHMARK(BM_TaskPushFourProducers)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
