// The recorder without video with the real output director: logs per period, rotation at a
// prefix change, frames ignored while the output location cannot be written.
#include "rerazud-output/empty-videorecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rerazud-output/test/recorder-test-support.h"
#include "rerazud-output/period-writer-set.h"
#include "rerazud-output/vehicle-log.h"
#include "rerazud-services/alerts.h"
#include "rovadezazada/json-forms.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"

namespace {

using output_director_test::DirectorRun;
using recorder_test::filesEnding;
using recorder_test::frame;
using recorder_test::lines;
namespace fs = std::filesystem;

struct EmptyRun {
  DirectorRun run;
  tro::EmptyVideoRecorder recorder;

  int init(char id = 'u') {
    if (run.init() != 0) return -99;
    return recorder.init(run.servicesFor("recorder", "recorder"), run.shared(), id);
  }
  std::string prefix() { return run.director().getOutputFileNamePrefixAbs(); }
  std::string out() { return run.scratch() + "/output_dir"; }
};

struct EmptyCase {
  const char* name;
  std::function<void(EmptyRun&)> check;
};

const EmptyCase kEmptyCases[] = {
    {"NoPassSignalsOnlyVehicles",
     [](EmptyRun& r) {
       r.run.own().set("enable-pass-signals-recording", false);
       ASSERT_EQ(r.init(), 0);
       r.recorder.streamStarted();
       for (int n = 0; n < 3; ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(n)), 0);
       r.recorder.streamStopped();
       EXPECT_EQ(filesEnding(r.out(), "_vehicles.xml").size(), 1u);
       EXPECT_TRUE(fs::exists(r.prefix() + "_vehicles.xml"));
       EXPECT_TRUE(filesEnding(r.out(), ".ldj").empty());
       EXPECT_TRUE(filesEnding(r.out(), "_induction.log").empty());
       EXPECT_TRUE(filesEnding(r.out(), "_height-meter.log").empty());
     }},
    {"PrefixChangeRotatesBeforeTheNewFrame",
     [](EmptyRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.recorder.streamStarted();
       ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(1)), 0);
       const std::string first = r.prefix();
       r.run.clock().advanceSeconds(2);
       r.run.director().newFile();
       const std::string second = r.prefix();
       ASSERT_NE(first, second);
       ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(2)), 0);
       // the old period closed: sensors' closing record repeats frame 1, vehicle log saved
       const auto oldSensors = lines(first + "_sensors.ldj");
       ASSERT_EQ(oldSensors.size(), 3u);
       EXPECT_NE(oldSensors[2].find("\"frame\":1"), std::string::npos);
       EXPECT_TRUE(fs::exists(first + "_vehicles.xml"));
       // the new one: version record first, then frame 2's values as the first records
       const auto newSensors = lines(second + "_sensors.ldj");
       ASSERT_EQ(newSensors.size(), 2u);
       EXPECT_NE(newSensors[0].find("\"version\""), std::string::npos);
       EXPECT_NE(newSensors[1].find("\"frame\":2"), std::string::npos);
       EXPECT_EQ(lines(second + "_induction.log"), std::vector<std::string>{"2 1"});
       EXPECT_EQ(lines(first + "_induction.log"), std::vector<std::string>{"1 0"});
       EXPECT_EQ(r.run.director().translateFrameNo(2), 2);
     }},
    {"CheckerErrorOrNoSpaceIgnoresFrames",
     [](EmptyRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.recorder.streamStarted();
       ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(1)), 0);
       const std::string first = r.prefix();
       const tro_test::ScopedLogCapture log("EmptyVideoRecorder");
       r.run.director().outputChecker().setSpaceQuery(&output_director_test::noSpace);
       ASSERT_EQ(r.run.director().outputChecker().check(true), tro::OutputChecker::kInsufficientSpace);
       for (int n = 2; n < 5; ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(n)), 0);
       EXPECT_EQ(lines(first + "_induction.log"), std::vector<std::string>{"1 0"});
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), 1);
       r.run.clock().advanceSeconds(2);
       r.run.director().newFile();
       r.run.director().outputChecker().setSpaceQuery(nullptr);
       ASSERT_EQ(r.run.director().outputChecker().check(true), tro::OutputChecker::kOk);
       ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(5)), 0);
       EXPECT_EQ(lines(r.prefix() + "_induction.log"), std::vector<std::string>{"5 0"});
       EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
       EXPECT_EQ(log.messages(mxlog::INFO).size(), 1u);
     }},
    {"ALongRunEndsAPeriodAfterMaxFramesSoNoVehicleLogGrowsWithoutEnd",
     [](EmptyRun& r) {
       // 10,000 frames, a pass every 20 (enter, exit 5 frames later, result 3 after that), the
       // clock a second on every 10 frames so that each period has a name of its own.
       r.run.own().set("enable-pass-signals-recording", false);
       r.run.config().set("core.recorder.max-frames-per-file", 100);
       ASSERT_EQ(r.init(), 0);
       r.recorder.streamStarted();
       Json::Value meta(Json::objectValue);
       tro::Vehicle vehicle;
       vehicle.type = 1;
       for (int n = 0; n < 10000; ++n) {
         if (n % 10 == 0) r.run.clock().advanceSeconds(1);
         ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(n, 1, meta)), 0);
         // What the pipeline leaves on frame n reaches the recorder with frame n + 1.
         if (n % 20 == 1) meta["last_enter"] = n;
         if (n % 20 == 6) meta["last_v_exit"]["f"] = n;
         if (n % 20 == 9) {
           meta["last_v_result"] = asJsonValue(vehicle);
           meta["last_v_result"]["f"] = n;
         }
       }
       r.recorder.streamStopped();
       const auto logs = filesEnding(r.out(), "_vehicles.xml");
       EXPECT_GE(logs.size(), 99u);
       std::size_t vehicles = 0, most = 0;
       for (const std::string& path : logs) {
         VehicleLog log;
         ASSERT_TRUE(log.load(path.c_str())) << path;
         vehicles += log.vehicles.size();
         most = std::max(most, log.vehicles.size());
       }
       EXPECT_EQ(vehicles, 500u);
       EXPECT_LE(most, 6u);
     }},
    {"MaxFramesPerFileUnderOneIsRefused",
     [](EmptyRun& r) {
       r.run.config().set("core.recorder.max-frames-per-file", 0);
       EXPECT_EQ(r.init(), -1);
     }},
    {"FrameNumberBeforeAnyFrame",
     [](EmptyRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.getCurrentFrameNo(), -1);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, nullptr), -1);
       tro::EmptyVideoRecorder bare;
       EXPECT_EQ(bare.pushFrame(nullptr, frame(0)), -4);
       EXPECT_FALSE(r.recorder.doesRecordVideo());
       EXPECT_EQ(r.recorder.ensureFileClosed(), 0);
     }},
    {"StoppedWithoutStartSavesInTheWorkingDirectory",
     [](EmptyRun& r) {
       ASSERT_EQ(r.init(), 0);
       r.recorder.streamStopped();
       EXPECT_TRUE(fs::exists(fs::current_path() / "_vehicles.xml"));
     }},
    {"BadIdAndSecondInit",
     [](EmptyRun& r) {
       EXPECT_EQ(r.init('-'), -1);
       tro::EmptyVideoRecorder second;
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), nullptr, 'u'), -1);
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), 0);
       EXPECT_EQ(second.init(r.run.servicesFor("recorder", "recorder"), r.run.shared(), 'u'), -4);
     }},
};

class EmptyVideoRecorderTest : public testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyVideoRecorderTest, Case) {
  EmptyRun r;
  GetParam().check(r);
}

std::string emptyCaseName(const testing::TestParamInfo<EmptyCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, EmptyVideoRecorderTest, testing::ValuesIn(kEmptyCases), emptyCaseName);

// Where the core's alerts go: the network adapter's place in the registry.
class AlertSink : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string& name, const std::string& text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    alerts_.emplace_back(name, text);
  }
  double getMinAlertPeriod() const override { return 3600.0; }
  std::vector<std::pair<std::string, std::string>> alerts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> alerts_;
};

// Frames first..first+7 of one pass of class `type`, as the pipeline leaves it in the metadata: the
// enter on frame first+1, the exit on first+3, the result on first+4. `meta` carries over.
void pushPass(tro::EmptyVideoRecorder& recorder, Json::Value& meta, int first, int type) {
  for (int n = first; n < first + 8; ++n) {
    ASSERT_EQ(recorder.pushFrame(nullptr, frame(n, 1, meta)), 0);
    if (n == first) meta["last_enter"] = n;
    if (n == first + 2) meta["last_v_exit"]["f"] = n;
    if (n == first + 3) {
      tro::Vehicle v;
      v.type = type;
      v.wheels = 2;
      meta["last_v_result"] = asJsonValue(v);
      meta["last_v_result"]["f"] = n;
    }
  }
}

int vehicleLogFailures(EmptyRun& r) {
  return r.run.servicesFor("recorder", "recorder")->getMyData().get<int>(tro::kVehicleLogFailuresKey, 0);
}

// A vehicle log that cannot be written (its period directory replaced by a file, which any user
// meets as a write failure) is not silent: every failed pass counts in the recorder's data, the
// core's alert goes out once per alert period, and once the location takes writes again the log
// holds every pass. Meanwhile the passes are each on disk as soon as listed.
TEST(EmptyVideoRecorderFaults, UnwritableVehicleLogRaisesTheAlertAndCountsEveryPass) {
  EmptyRun r;
  const auto sink = std::make_shared<AlertSink>();
  ASSERT_TRUE(r.run.publish("encp-adapter", sink));
  r.run.own().set("enable-pass-signals-recording", false);
  ASSERT_EQ(r.init(), 0);
  r.recorder.streamStarted();
  Json::Value meta(Json::objectValue);
  pushPass(r.recorder, meta, 1, 3);
  const std::string file = r.prefix() + "_vehicles.xml";
  VehicleLog log;
  ASSERT_TRUE(log.load(file.c_str()));
  EXPECT_EQ(log.vehicles.size(), 1u);
  EXPECT_EQ(vehicleLogFailures(r), 0);
  EXPECT_TRUE(sink->alerts().empty());

  const std::string dir = r.run.director().getCurrentOutputDir();
  fs::rename(dir, dir + ".moved");
  std::ofstream(dir) << "in the way";
  pushPass(r.recorder, meta, 10, 4);
  pushPass(r.recorder, meta, 20, 5);
  EXPECT_EQ(vehicleLogFailures(r), 2);
  const auto alerts = sink->alerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "VehicleLogFailure");
  EXPECT_EQ(alerts[0].second.rfind("Passes not written to the vehicle log: ", 0), 0u) << alerts[0].second;

  fs::remove(dir);
  fs::rename(dir + ".moved", dir);
  r.recorder.streamStopped();
  ASSERT_TRUE(log.load(file.c_str()));
  EXPECT_EQ(log.vehicles.size(), 3u);
  EXPECT_EQ(vehicleLogFailures(r), 2);
}

// The output location on a disk of its own that goes read-only or fills up: the recorder stops
// recording (the checker's state, or writes that fail), and a pass that comes meanwhile is a
// counted failure with the core's alert, not silence.
TEST(EmptyVideoRecorderFaults, ReadOnlyOrFullDiskPassIsAFailureWithAlert) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    const auto refused = tro_test::withPrivateTmpfs(2 << 20, [full](const tro_test::PrivateTmpfs& disk) {
      EmptyRun r;
      const auto sink = std::make_shared<AlertSink>();
      ASSERT_TRUE(r.run.publish("encp-adapter", sink));
      r.run.own().set("prefix", disk.path() + "/output_dir/");
      ASSERT_EQ(r.init(), 0);
      r.recorder.streamStarted();
      Json::Value meta(Json::objectValue);
      pushPass(r.recorder, meta, 1, 3);
      ASSERT_EQ(vehicleLogFailures(r), 0);
      if (full) {
        std::ofstream filler(disk.file("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
      } else {
        ASSERT_TRUE(disk.setReadOnlyView(true)) << std::strerror(errno);
      }
      r.run.director().reCheckOutputLocations();
      pushPass(r.recorder, meta, 10, 4);
      EXPECT_EQ(vehicleLogFailures(r), 1);
      const auto alerts = sink->alerts();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0].first, "VehicleLogFailure");
      if (!full) {
        ASSERT_TRUE(disk.setReadOnlyView(false)) << std::strerror(errno);
      }
      fs::remove(disk.file("filler"));
      r.recorder.streamStopped();
    });
    if (refused) GTEST_SKIP() << *refused;
  }
}

// The tests run as root, which passes over permission bits, so the output location is a tmpfs of
// its own under a read-only view: that refuses every user, as a read-only disk does (a remount
// would be refused, the director's log file being open there). The director, and so every check,
// lives on the thread that sees the mount. The director's own forced check points the checker at
// the current period directory (until then it may still hold the directory the program started in)
// and does not wait for the check interval.
TEST(EmptyVideoRecorderFaults, ReadOnlyOutputDirectoryIgnoresFramesUntilWritable) {
  const auto refused = tro_test::withPrivateTmpfs(16 << 20, [](const tro_test::PrivateTmpfs& disk) {
    EmptyRun r;
    r.run.own().set("prefix", disk.path() + "/output_dir/");
    ASSERT_EQ(r.init(), 0);
    r.recorder.streamStarted();
    ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(1)), 0);
    const std::string first = r.prefix();
    ASSERT_EQ(lines(first + "_induction.log"), std::vector<std::string>{"1 0"});
    const tro_test::ScopedLogCapture log("EmptyVideoRecorder");
    ASSERT_TRUE(disk.setReadOnlyView(true)) << std::strerror(errno);
    r.run.director().reCheckOutputLocations();
    ASSERT_EQ(r.run.director().outputChecker().getDirectory(), r.run.director().getCurrentOutputDir());
    ASSERT_EQ(r.run.director().outputChecker().getState(), tro::OutputChecker::kError);
    for (int n = 2; n < 5; ++n) ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(n)), 0);
    EXPECT_EQ(r.recorder.getCurrentFrameNo(), 1);
    ASSERT_TRUE(disk.setReadOnlyView(false)) << std::strerror(errno);
    EXPECT_EQ(lines(first + "_induction.log"), std::vector<std::string>{"1 0"});
    r.run.clock().advanceSeconds(2);
    r.run.director().newFile();
    r.run.director().reCheckOutputLocations();
    ASSERT_EQ(r.run.director().outputChecker().getState(), tro::OutputChecker::kOk);
    ASSERT_EQ(r.recorder.pushFrame(nullptr, frame(5)), 0);
    EXPECT_EQ(lines(r.prefix() + "_induction.log"), std::vector<std::string>{"5 0"});
    EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
    EXPECT_EQ(log.messages(mxlog::INFO).size(), 1u);
    r.recorder.streamStopped();
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace
