// The per-period logs: the six writers on a frame where nothing changed, one written record beside
// a plain open(O_APPEND)/write/close of the same bytes, the readers' look-ups in ascending frame
// order over 1e5 records, and the vehicle log's load beside a bare libxml2 parse of the same file
// and its save, with 1,000 vehicles.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include "rerazud-output/vehicle-log.h"
#include "rerazud-output/vehiclelog-builder.h"
#include "test-support/period-writers.h"
#include "test-support/temp-dir.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {

// The readers' logs hold records at frames 0, 3, 6 up to 299997, so look-ups over three times this
// many frames cover the whole log.
constexpr int kRecords = 100000;

// Each iteration pushes the same six payloads with only the frame number rising. One item is one
// frame, so items per second counts frames and not the six pushes.
void BM_SixWritersFrameUnchanged(benchmark::State& state) {
  tro_test::TempDir dir;
  tro_test::PeriodWriters writers;
  // Binding by reference names the members of writers themselves. With a plain auto the pushes
  // would go to copies.
  auto& [loop, height, shield, camera, sensors, vehicles] = writers;
  const auto savers = writers.all();
  // Every writer gets the same path prefix, before its first push.
  for (auto* s : savers) s->begin(dir.file("p"));
  const HeightMeterPoint point{7, 100, false, false};
  CameraControllerState cam;
  cam.gain = 3;
  cam.exposure = 4.5;
  const tro::BiPassDetectorSensors both{tro::PassDetectorSensors{true, false, false, false, false}, std::nullopt};
  Json::Value meta(Json::objectValue);
  meta["last_enter"] = 5;
  int frame = 0;
  for (auto _ : state) {
    loop.push(true, frame);
    sensors.push(both, frame, false);
    vehicles.push(meta, frame);
    height.push(point, frame);
    shield.push(point, frame);
    camera.push(cam, frame);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SixWritersFrameUnchanged);

// Read beside BM_PlainAppendOfTheSameBytes in the same run: the ratio is what counts.
void BM_InductionRecordWritten(benchmark::State& state) {
  // The value follows the frame's parity, so it flips on every push and no push repeats the state
  // before it. A constant value would measure the unchanged case instead.
  tro_test::TempDir dir;
  tro::InductionLoopWriter loop;
  loop.begin(dir.file("p"));
  // Starting at 1000000 keeps the frame number at seven digits for the first nine million
  // iterations, so the record length stays constant.
  int frame = 1000000;
  for (auto _ : state) {
    loop.push(frame % 2 == 0, frame);
    ++frame;
  }
}
BENCHMARK(BM_InductionRecordWritten);

void BM_PlainAppendOfTheSameBytes(benchmark::State& state) {
  tro_test::TempDir dir;
  const std::string path = dir.file("plain.log");
  int frame = 1000000;
  for (auto _ : state) {
    // Frame 1000000 gives "1000000 1" and a newline, ten bytes; the next frame ends in 0.
    const std::string line = std::to_string(frame) + ' ' + (frame % 2 == 0 ? '1' : '0') + '\n';
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A short write counts as a failure too, since the result must equal the full line length.
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::close(fd) != 0)
      state.SkipWithError("plain append failed");
    ++frame;
  }
}
BENCHMARK(BM_PlainAppendOfTheSameBytes);

// A replay's look-ups: every frame in turn over the recorded span (records every third frame).
template <typename Ask>
void askAscending(benchmark::State& state, Ask ask) {
  int frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ask(frame));
    // After frame 299999 the next question is frame 0 again, so there is one backward jump in
    // every 300000 look-ups.
    frame = frame + 1 < kRecords * 3 ? frame + 1 : 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LoopReaderAscending(benchmark::State& state) {
  tro_test::TempDir dir;
  std::string text;
  // Record 1 is "3 1" and record 2 is "6 0". Two of every three look-ups therefore ask for a frame
  // that has no record of its own.
  for (int i = 0; i < kRecords; ++i) text += std::to_string(i * 3) + ' ' + (i % 2 ? '1' : '0') + '\n';
  tro::InductionLoopReader reader;
  // Loading stays outside the timed loop. After an error raised here the loop in askAscending runs
  // no iterations.
  if (reader.load(dir.write("loop.log", text)) != 0) state.SkipWithError("load failed");
  askAscending(state, [&](int frame) { return reader.getInductionLoopValue(frame); });
}
BENCHMARK(BM_LoopReaderAscending);

void BM_SensorsReaderAscending(benchmark::State& state) {
  tro_test::TempDir dir;
  std::string text;
  // One JSON object per line, in which only the frame and the left side's loop flag vary.
  for (int i = 0; i < kRecords; ++i)
    text += "{\"frame\":" + std::to_string(i * 3) + ",\"sensors\":{\"left\":{\"cor\":false,\"link\":false,\"loop\":" +
            (i % 2 ? "true" : "false") + ",\"pass\":false,\"shield\":false},\"right\":null},\"t\":\"20261215T060310\"}\n";
  tro::PassSensorsReader reader;
  if (reader.load(dir.write("s.ldj", text)) != 0) state.SkipWithError("load failed");
  askAscending(state, [&](int frame) { return reader.get_both_sensors(frame); });
}
BENCHMARK(BM_SensorsReaderAscending);

// Vehicle i spans frames 10i to 10i + 8, so passes are in ascending order and never overlap:
// vehicle 999 covers 9990 to 9998. Type cycles through 1 to 9 and wheels through 2 to 5, while the
// uuid is the same in all records.
VehicleLog thousandVehicles() {
  VehicleLog log;
  for (int i = 0; i < 1000; ++i) {
    tro::Vehicle v;
    v.frameIn = i * 10;
    v.frameOut = i * 10 + 8;
    v.framePreOut = i * 10 + 7;
    v.type = 1 + i % 9;
    v.wheels = 2 + i % 4;
    v.enterDir = v.exitDir = 2;
    v.passLength = 4.25 + i;
    v.uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    v.topBound = ruvo::TPoint<int>{300, 120};
    v.hasInductionLoop = true;
    v.hasShield = true;
    v.heightM = 1.5;
    v.labels = {"tailgater"};
    log.vehicles.push_back(v);
  }
  return log;
}

void BM_VehicleLogLoad1000(benchmark::State& state) {
  tro_test::TempDir dir;
  const std::string path = dir.file("v.xml");
  if (!thousandVehicles().save(path.c_str())) state.SkipWithError("save failed");
  for (auto _ : state) {
    // A new log each time makes every load start empty; its destruction is part of the measured
    // time.
    VehicleLog log;
    if (!log.load(path.c_str()) || log.vehicles.size() != 1000) state.SkipWithError("load failed");
  }
}
BENCHMARK(BM_VehicleLogLoad1000)->Unit(benchmark::kMillisecond);

void BM_BareLibxml2Parse1000(benchmark::State& state) {
  tro_test::TempDir dir;
  const std::string path = dir.file("v.xml");
  if (!thousandVehicles().save(path.c_str())) state.SkipWithError("save failed");
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    benchmark::DoNotOptimize(doc);
    // The caller owns the parsed tree, so it is freed in every iteration, inside the timing like
    // the log's destruction in the load benchmark.
    xmlFreeDoc(doc);
  }
}
BENCHMARK(BM_BareLibxml2Parse1000)->Unit(benchmark::kMillisecond);

void BM_VehicleLogSave1000(benchmark::State& state) {
  tro_test::TempDir dir;
  const VehicleLog log = thousandVehicles();
  int n = 0;
  for (auto _ : state) {
    // The rising number gives each save a new file name, so no iteration overwrites an earlier
    // file. The temporary string lives until save returns, which keeps the pointer valid.
    if (!log.save(dir.file("v" + std::to_string(n++) + ".xml").c_str())) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_VehicleLogSave1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
