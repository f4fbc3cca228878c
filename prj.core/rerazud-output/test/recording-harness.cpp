// The checks of a clean end-to-end run, shared by the default suite's quarter-size movie and the
// long run's camera-size one.
#include "rerazud-output/test/recording-harness.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rerazud-output/vehicle-log.h"
#include "vehiclelog/induction-loop-reader.h"
#include "vehiclelog/pass-sensors-reader.h"

namespace harness_test {
namespace {

// The pass-triggered files: each opens at an enter with the buffer before it (the oldest buffered
// frame dropped unwritten once the buffer is full) and ends at the newest frame at its exit plus the
// delay, unless the next enter comes before that frame is written.
std::vector<std::vector<int>> passTriggeredFiles(const std::vector<tro_test::ScriptedPass>& passes) {
  std::vector<std::vector<int>> files;
  int first = -1, last = -1;
  for (const auto& p : passes) {
    if (first >= 0 && p.enter <= last + kBuffer) {
      last = p.exit - 1 + kDelay;
      continue;
    }
    if (first >= 0) files.push_back(range(first, last));
    first = p.enter >= kBuffer ? p.enter - kBuffer + 1 : 0;
    last = p.exit - 1 + kDelay;
  }
  if (first >= 0) files.push_back(range(first, last));
  return files;
}

}  // namespace

void expectFilesExplainEveryPass(HarnessRun& run, const HarnessCase& c) {
  const tro_test::RecordingMovie& movie = run.played();
  const auto& passes = movie.passes();

  for (int k = 0; k < movie.frames(); ++k) {
    const tbf::PFramePart found = run.buffer().findFrame(k);
    ASSERT_TRUE(found && found->getFrameNo() == k) << k;
  }
  EXPECT_TRUE(filesEnding(run.out(), ".part").empty());

  const std::vector<Recording> recordings = run.recordings();
  ASSERT_FALSE(recordings.empty());
  std::vector<std::vector<int>> frames;
  for (const auto& r : recordings) frames.push_back(r.frames);
  if (c.kind == Kind::Continuous) {
    std::vector<int> all;
    for (const auto& f : frames) all.insert(all.end(), f.begin(), f.end());
    EXPECT_EQ(all, range(0, movie.frames() - 1));
    // a change requested during a pass waits for its exit, so a pass spans two files
    const auto holder = [&](int frame) {
      return std::find_if(frames.begin(), frames.end(), [&](const auto& f) { return f.back() >= frame; }) - frames.begin();
    };
    const bool split = std::any_of(passes.begin(), passes.end(), [&](const auto& p) { return holder(p.enter) != holder(p.exit); });
    // with a file at every enter no pass reaches a file's end
    EXPECT_EQ(split, !c.onlyPasses);
    if (c.onlyPasses) {
      for (const auto& p : passes) {
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [&](const auto& f) { return f.front() == p.enter; }))
            << p.enter;
      }
    }
  }
  if (c.kind == Kind::PassTriggered) {
    EXPECT_EQ(frames, passTriggeredFiles(passes));
  }
  if (c.kind == Kind::NoVideo) {
    EXPECT_TRUE(filesEnding(run.out(), ".avi").empty());
  }

  // The loop and sensor logs replayed: the truth at every recorded frame. Without video a period
  // holds the frames from its first record to the next period's.
  std::vector<tro::InductionLoopReader> loops(recordings.size());
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    ASSERT_EQ(loops[i].load(recordings[i].prefix + "_induction.log"), 0) << recordings[i].prefix;
    ASSERT_FALSE(loops[i].records().empty()) << recordings[i].prefix;
  }
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    const Recording& r = recordings[i];
    SCOPED_TRACE(r.prefix);
    tro::PassSensorsReader sensors;
    ASSERT_EQ(sensors.load(r.prefix + "_sensors.ldj"), 0);
    std::vector<std::pair<int, int>> checked;  // (relative number, movie frame)
    if (c.kind == Kind::NoVideo) {
      const int to = i + 1 < recordings.size() ? loops[i + 1].records().front().frame : movie.frames();
      for (int f = loops[i].records().front().frame; f < to; ++f) checked.push_back({f, f});
    } else {
      for (std::size_t v = 0; v < r.frames.size(); ++v)
        checked.push_back({int(v) - (c.kind == Kind::Continuous ? 1 : 0), r.frames[v]});
    }
    for (const auto& [rel, f] : checked) {
      ASSERT_EQ(loops[i].getInductionLoopValue(rel), movie.loop(f)) << f;
      const tro::BiPassDetectorSensors got = sensors.get_both_sensors(rel);
      ASSERT_EQ(got, movie.sensors(f)) << f;
    }
  }

  // Each pass listed once, with its result, where its enter and exit are in the recording.
  std::map<std::string, int> listed;
  for (const auto& r : recordings) {
    SCOPED_TRACE(r.prefix);
    VehicleLog log;
    ASSERT_TRUE(log.load((r.prefix + "_vehicles.xml").c_str()));
    for (const auto& v : log.vehicles) {
      ++listed[v.uuid];
      const auto pass = std::find_if(passes.begin(), passes.end(), [&](const auto& p) { return p.uuid == v.uuid; });
      ASSERT_NE(pass, passes.end()) << v.uuid;
      EXPECT_EQ(v.type, pass->result.type) << v.uuid;
      EXPECT_EQ(v.wheels, pass->result.wheels) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.frameIn), pass->enter) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.framePreOut), pass->exit) << v.uuid;
      EXPECT_EQ(run.absolute(r, v.frameOut), pass->exit) << v.uuid;
    }
  }
  for (const auto& p : passes) EXPECT_EQ(listed[p.uuid], 1) << p.uuid;
}

}  // namespace harness_test
