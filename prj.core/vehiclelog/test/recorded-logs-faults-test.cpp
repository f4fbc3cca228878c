// Faults while the six per-period logs are written: a writer process killed at seeded moments
// leaves files that both readers load (a torn last line tolerated), JSON lines that parse and
// vehicle logs that load; a full disk gives one ERROR per writer and period, throws nothing, tears
// no line inside a file, and records (and the vehicle log that could not be saved) come back once
// space returns.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/reader.h>

#include "rerazud-output/vehiclelog-builder.h"
#include "rovadezazada/json-forms.h"
#include "test-support/log-capture.h"
#include "test-support/period-writers.h"
#include "test-support/private-mount.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Every line that ends with a line feed parses as one JSON value; `tornAllowed`: a last line
// without one may be anything.
void expectWholeJsonLines(const std::string& path, bool tornAllowed) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      EXPECT_TRUE(tornAllowed) << path << ": last line without line feed";
      break;
    }
    Json::Value value;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data() + at, text.data() + end, &value, &errors))
        << path << ": " << text.substr(at, end - at);
    at = end + 1;
  }
}

void checkKilledRun(const std::string& dir) {
  int loopFiles = 0, sensorFiles = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    if (endsWith(path, "_induction.log")) {
      ++loopFiles;
      tro::InductionLoopReader reader;
      EXPECT_EQ(reader.load(path), 0) << path;
    } else if (endsWith(path, "_sensors.ldj")) {
      ++sensorFiles;
      tro::PassSensorsReader reader;
      EXPECT_EQ(reader.load(path), 0) << path;
      expectWholeJsonLines(path, true);
    } else if (endsWith(path, ".ldj")) {
      expectWholeJsonLines(path, true);
    } else if (endsWith(path, "_vehicles.xml")) {
      VehicleLog log;
      EXPECT_TRUE(log.load(path.c_str())) << path;
    }
  }
  EXPECT_GE(loopFiles, 1);
  EXPECT_GE(sensorFiles, 1);
}

TEST(RecordedLogsKill, EveryFileLeftLoads) {
  std::mt19937 random(113);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    tro_test::TempDir dir;
    tro_test::ChildProcess child({RECORDED_LOGS_KILL_CHILD, dir.file(""), std::to_string(run)});
    ASSERT_EQ(child.readLine(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random)));
    child.kill();
    checkKilledRun(dir.file(""));
  }
}

TEST(RecordedLogsDisk, FullDiskReportsOncePerWriterAndPeriodThenResumes) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    tro_test::ScopedLogCapture signalLog("SignalLogWriter"), sensorsLog("PassSensorsWriter"),
        builderLog("VehicleLogBuilder");
    tro_test::PeriodWriters writers;
    auto& [loop, height, shield, camera, sensors, vehicles] = writers;
    const auto savers = writers.all();
    for (auto* s : savers) s->begin(disk.file("p0"));
    Json::Value meta(Json::objectValue);
    int frame = 0;
    auto pushFrames = [&](int count) {
      for (int end = frame + count; frame < end; ++frame) {
        loop.push(frame % 2 == 0, frame);
        sensors.push(tro::BiPassDetectorSensors{tro::PassDetectorSensors{frame % 2 == 0, false, false, false, false},
                                                std::nullopt},
                     frame, false);
        vehicles.push(meta, frame);
        height.push(HeightMeterPoint{frame, frame % 400, false, false}, frame);
        shield.push(HeightMeterPoint{frame, frame % 300, false, true}, frame);
        CameraControllerState state;
        state.gain = frame;
        camera.push(state, frame);
        if (frame % 10 == 1) meta["last_enter"] = frame;
        if (frame % 10 == 5) {
          meta["last_v_exit"]["f"] = frame;
          tro::Vehicle v;
          v.type = 2;
          v.wheels = 2;
          meta["last_v_result"] = asJsonValue(v);
          meta["last_v_result"]["f"] = frame;
        }
      }
    };
    EXPECT_NO_THROW(pushFrames(20));
    {  // Fill the disk to the last byte.
      std::ofstream out(disk.file("filler"), std::ios::binary);
      const std::string block(4096, 'f');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
      }
    }
    EXPECT_NO_THROW(pushFrames(50));
    EXPECT_NO_THROW(for (auto* s : savers) s->restart(disk.file("p1")));
    EXPECT_NO_THROW(pushFrames(20));
    // At most one report per writer and period (a file whose last page still had room goes on in
    // the first period); in the second period every writer's new file fails, once.
    std::map<std::string, int> reports;
    for (const auto* log : {&signalLog, &sensorsLog})
      for (const auto& m : log->messages(mxlog::ERROR)) {
        const std::string opening = "Unable to open file for writing: ";
        if (m.rfind(opening, 0) == 0) ++reports[m.substr(opening.size(), m.find(' ', opening.size()) - opening.size())];
      }
    for (const auto& [file, count] : reports) EXPECT_EQ(count, 1) << file;
    for (const char* suffix : {"_induction.log", "_height-meter.log", "_shield.ldj", "_cc_log.ldj", "_sensors.ldj"})
      EXPECT_EQ(reports[disk.file(std::string("p1") + suffix)], 1) << suffix;
    EXPECT_TRUE(builderLog.contains(mxlog::ERROR, "Unable to save"));
    // The vehicle log is written at every pass: the two listed before the disk filled are there,
    // in a file that reads whole.
    VehicleLog beforeFull;
    EXPECT_TRUE(beforeFull.load(disk.file("p0_vehicles.xml").c_str()));
    EXPECT_EQ(beforeFull.vehicles.size(), 2u);
    fs::remove(disk.file("filler"));
    pushFrames(20);
    for (auto* s : savers) s->fflush();
    VehicleLog first, second;
    EXPECT_TRUE(first.load(disk.file("p0_vehicles.xml").c_str()));
    EXPECT_FALSE(first.vehicles.empty());
    EXPECT_TRUE(second.load(disk.file("p1_vehicles.xml").c_str()));
    // Records resumed, and no file holds a torn line.
    for (const char* suffix : {"_shield.ldj", "_cc_log.ldj", "_sensors.ldj"}) expectWholeJsonLines(disk.file(std::string("p1") + suffix), false);
    tro::InductionLoopReader reader;
    ASSERT_EQ(reader.load(disk.file("p1_induction.log")), 0);
    ASSERT_FALSE(reader.records().empty());
    EXPECT_EQ(reader.records().back().frame, frame - 1);
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace
