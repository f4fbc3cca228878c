// The network adapter as the pipeline's thread and a remote viewer see it.
// - PushFrameNoReader: one pushFrame of a 640x480 frame while nobody reads "frame1" (goal at most
//   2 us: the encoders keep their last text and take no image).
// - PipelineCallsWhileLaneHangs: a pass (enter, exit, result), four sensor changes and a frame, as
//   the pipeline makes them, while lanehub and lc-sim are stopped (SIGSTOP: they accept and never
//   answer). Read longest_call_us (goal at most 1 ms: nothing on this thread waits on the network;
//   on a loaded machine the longest is the scheduler's, p99_call_us shows the calls themselves).
// - Frame1ReadAt40Fps: one "frame1" read over loopback while a thread pushes frames at 40 fps
//   (goal at most 100 ms a read).
// - ResultBehindItsExit/N: a pass whose result is made N ms after its exit (the exit worker's
//   time), the pending events in a file on the disk and a dispatcher that answers at once: the
//   time from the result's call to its arrival at the dispatcher (p50_us, p99_us): the synced
//   writes of the pending events' file and the exit's delivery that the result waits for.
#include "classifier/vehicle-classifier.h"
#include "rerazud-networking/encp-adapter.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/loopback.h"
#include "test-support/owned-image.h"
#include "test-support/process.h"
#include "test-support/recording-dispatcher.h"
#include "test-support/recording-output.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// An adapter on a free port with the settings of a pre/left core; `extra` adds or replaces keys.
struct Core {
  mxprops::PTree tree;
  tbf::PSubsystemServices services;
  std::shared_ptr<tro::EncpAdapter> adapter;
  int port = tro_test::freePort();
  tro_test::OwnedImage<std::uint8_t> image{kWidth, kHeight, 1, 1, 90};
  tbf::PFramePart frame;

  explicit Core(const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    encp::encpServerResetForTests();
    // A lane scene's texture, so that the JPEG texts have a realistic size.
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) image.at(x, y) = static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 23) & 0xff);
    frame = tbf::FramePart::createByCopy(&image, 1, {0, 0, kWidth, kHeight});
    const mxprops::PTree::Ref config = tree.root("").getSubtree("config");
    const mxprops::PTree::Ref data = tree.root("").getSubtree("data");
    std::vector<std::pair<std::string, std::string>> settings{
        {"core.encp.enabled", "true"},
        {"core.encp.port", std::to_string(port)},
        {"core.encp.dispatcher-encp-address", "0"},
        {"lane.location-id", "loc"},
        {"lane.lane-id", "7"},
        {"core.instance.axis", "pre"},
        {"core.instance.side", "left"},
        {"core.intrinsic-camera-params.radial-alpha", "0"},
        {"core.intrinsic-camera-params.radial-beta", "0"},
        {"core.intrinsic-camera-params.radial-gamma", "0"},
        {"core.intrinsic-camera-params.f", "500"},
        {"core.intrinsic-camera-params.x0", "nan"},
        {"core.intrinsic-camera-params.y0", "nan"},
        {"core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "false"}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (const auto& [key, value] : settings) config.set(key, value);
    auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                 std::make_shared<tbf::ObjectRegistry>());
    services = root->getForSubId("", "core")->getForSubId("encp-adapter", "");
    auto classifier = std::make_shared<tro::VehicleClassifier>();
    classifier->loadFromXmlString("<classifier><class id=\"2\" axles-from=\"2\"/></classifier>");
    auto output = std::make_shared<tro_test::OutputServiceDouble>();
    output->recording = false;
    adapter = std::make_shared<tro::EncpAdapter>();
    ok = adapter->init(services, classifier, output) == 0;
  }
  ~Core() {
    adapter.reset();
    encp::encpServerResetForTests();
  }
  bool ok = false;
};

void PushFrameNoReader(benchmark::State& state) {
  Core core;
  if (!core.ok) {
    state.SkipWithError("adapter init failed");
    return;
  }
  // The first frame is encoded for the first reader; the rest are what a running lane sees.
  core.adapter->pushFrame(nullptr, core.frame);
  for (auto _ : state) benchmark::DoNotOptimize(core.adapter->pushFrame(nullptr, core.frame));
}
BENCHMARK(PushFrameNoReader);

// lanehub and lc-sim as processes, stopped for the measurement.
struct HungLane {
  tro_test::TempDir dir;
  std::unique_ptr<tro_test::ChildProcess> lc;
  std::unique_ptr<tro_test::ChildProcess> hub;
  int lcPort = 0;
  int encpPort = tro_test::freePort();
  int efcPort = tro_test::freePort();

  // `corePort`: the adapter's, polled as the pre/left core.
  explicit HungLane(int corePort) {
    lc = tro_test::startOnFreePort(lcPort, [&](int p) {
      return std::vector<std::string>{LC_SIM_PATH, "--port", std::to_string(p), "--log", dir.file("lc.jsonl")};
    });
    hub = std::make_unique<tro_test::ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "cd \"$0\" && exec \"$@\" >/dev/null 2>&1", dir.path().string(), LANEHUB_PATH,
        LANEHUB_CONFIG, "-dispatcher/efc-port", std::to_string(efcPort), "-dispatcher/encp-server-port",
        std::to_string(encpPort), "-dispatcher/lane-controller/port", std::to_string(lcPort),
        "-dispatcher/pre/left/port", std::to_string(corePort), "-dispatcher/post/left/port",
        std::to_string(tro_test::freePort()), "-dispatcher/logger/console-log-enabled", "false"});
  }
  bool ready() const {
    for (int i = 0; i < 1500; ++i) {
      char value[64] = {};
      int resCode = 0;
      // Any answer of its ENCP server (the variable is unknown there) means it listens.
      if (encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(encpPort), "x", value, sizeof(value),
                                       &resCode) == 0 ||
          resCode != 0)
        return lc != nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void stop() const {
    hub->signal(SIGSTOP);
    lc->signal(SIGSTOP);
  }
  // Killed, so that the adapter's queued work fails at once when it goes.
  void end() {
    hub.reset();
    lc.reset();
  }
};

void PipelineCallsWhileLaneHangs(benchmark::State& state) {
  const int corePort = tro_test::freePort();
  HungLane lane(corePort);
  if (!lane.ready()) {
    state.SkipWithError("lanehub did not start");
    return;
  }
  {
    Core core({{"core.encp.port", std::to_string(corePort)},
               {"core.encp.dispatcher-encp-address", "127.0.0.1"},
               {"core.encp.dispatcher-encp-port", std::to_string(lane.encpPort)},
               {"dispatcher.lane-controller.host", "127.0.0.1"},
               {"dispatcher.lane-controller.port", std::to_string(lane.lcPort)},
               {"lane.pass-signals-send-mode", "on"}});
    if (!core.ok) {
      state.SkipWithError("adapter init failed");
      return;
    }
    // The encoders' first image is taken before any reader asks: not part of a running lane.
    core.adapter->pushFrame(nullptr, core.frame);
    lane.stop();
    using Clock = std::chrono::steady_clock;
    // The longest call of each kind: vehicle events, sensor changes, frames.
    Clock::duration longest[3]{};
    std::vector<Clock::duration> all;
    all.reserve(8 * 2000);
    const auto timed = [&](int kind, auto&& call) {
      const auto start = Clock::now();
      call();
      const Clock::duration took = Clock::now() - start;
      longest[kind] = std::max(longest[kind], took);
      all.push_back(took);
    };
    long n = 0;
    for (auto _ : state) {
      const std::string uuid = "pass-" + std::to_string(++n);
      timed(0, [&] { core.adapter->processVehicleEnter(uuid); });
      timed(1, [&] { core.adapter->processShieldStateChanged(true); });
      timed(1, [&] { core.adapter->processCorrStateChanged(true); });
      tro::DizVehicle exit;
      exit.uuid = uuid;
      timed(0, [&] { core.adapter->processVehicleExit(exit); });
      timed(1, [&] { core.adapter->processShieldStateChanged(false); });
      timed(1, [&] { core.adapter->processCorrStateChanged(false); });
      std::vector<tro::Vehicle> result(1);
      result[0].uuid = uuid;
      result[0].type = 2;
      result[0].wheels = 2;
      timed(0, [&] { core.adapter->processVehicleResult(result); });
      timed(2, [&] { benchmark::DoNotOptimize(core.adapter->pushFrame(nullptr, core.frame)); });
    }
    const auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::sort(all.begin(), all.end());
    if (!all.empty()) state.counters["p99_call_us"] = us(all[all.size() * 99 / 100]);
    state.counters["longest_call_us"] = us(*std::max_element(std::begin(longest), std::end(longest)));
    state.counters["longest_event_us"] = us(longest[0]);
    state.counters["longest_sensor_us"] = us(longest[1]);
    state.counters["longest_frame_us"] = us(longest[2]);
    lane.end();
  }
}
BENCHMARK(PipelineCallsWhileLaneHangs)->Iterations(2000);

void Frame1ReadAt40Fps(benchmark::State& state) {
  Core core;
  if (!core.ok) {
    state.SkipWithError("adapter init failed");
    return;
  }
  std::atomic<bool> running{true};
  std::thread camera([&] {
    while (running) {
      core.adapter->pushFrame(nullptr, core.frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });
  std::vector<char> buffer(4 << 20);
  std::size_t characters = 0;
  for (auto _ : state) {
    int resCode = 0;
    if (encp::encpClientGetAnonymous("127.0.0.1", static_cast<std::uint16_t>(core.port), "frame1", buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), &resCode) != 0 ||
        buffer[0] == '\0') {
      state.SkipWithError("no frame read");
      break;
    }
    characters = std::strlen(buffer.data());
  }
  running = false;
  camera.join();
  state.counters["text_characters"] = static_cast<double>(characters);
}
BENCHMARK(Frame1ReadAt40Fps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

}  // namespace

void ResultBehindItsExit(benchmark::State& state) {
  tro_test::TempDir dir;
  tro_test::RecordingDispatcher dispatcher;
  Core core({{"core.encp.dispatcher-encp-address", "127.0.0.1"},
             {"core.encp.dispatcher-encp-port", std::to_string(dispatcher.port())},
             {"core.encp.pending-events-file", dir.file("pending-events.queue")}});
  if (!core.ok) {
    state.SkipWithError("adapter init failed");
    return;
  }
  using Clock = std::chrono::steady_clock;
  std::vector<double> us;
  std::size_t sets = 0;
  long n = 0;
  for (auto _ : state) {
    const std::string uuid = "pass-" + std::to_string(++n);
    core.adapter->processVehicleEnter(uuid);
    // The enter went out long before the exit, as on a lane.
    ++sets;
    if (dispatcher.waitForSets(sets).size() < sets) {
      state.SkipWithError("the enter did not arrive");
      return;
    }
    tro::DizVehicle exit;
    exit.uuid = uuid;
    core.adapter->processVehicleExit(exit);
    // The exit worker's time before the result.
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    std::vector<tro::Vehicle> result(1);
    result[0].uuid = uuid;
    result[0].type = 2;
    result[0].wheels = 2;
    const auto start = Clock::now();
    core.adapter->processVehicleResult(result);
    sets += 2;
    if (dispatcher.waitForSets(sets).size() < sets) {
      state.SkipWithError("the result did not arrive");
      return;
    }
    const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    us.push_back(took);
    state.SetIterationTime(took / 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(ResultBehindItsExit)->Arg(0)->Arg(10)->Arg(25)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
