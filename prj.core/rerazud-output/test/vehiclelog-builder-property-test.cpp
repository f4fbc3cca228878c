// The vehicle log builder on seeded schedules of passes: tailgating pairs, results on the exit's
// frame or up to three frames after it, periods split at random frames (also inside passes) by
// `restart` or by `fflush` and `begin`, and each recorder's numbering (running on, or beginning
// again with every period). Every saved file loads back whole, and each pass is listed once, in
// the period where its result was seen, with the frame numbers computed here from the rules: the
// frame on which a change is first seen, minus one, in the numbering of the result's period.
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rerazud-output/vehiclelog-builder.h"
#include "rovadezazada/json-forms.h"
#include "test-support/temp-dir.h"

namespace {

struct ScheduledPass {
  int enter, exit, result;  // pipeline frames
  int type;
  int border = -1;  // tailgating border (pipeline frame), -1 for a single vehicle
};

struct Boundary {
  bool restart;  // else fflush, then begin
};

struct ExpectedRecord {
  int in, preOut, out, type;
  bool operator==(const ExpectedRecord&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ExpectedRecord& r) {
  return out << "[" << r.in << " " << r.preOut << " " << r.out << " t" << r.type << "]";
}

TEST(VehicleLogBuilderProperty, SeededSchedulesListEveryTrackedPassOnce) {
  std::mt19937 rng(114);
  size_t listedPasses = 0, tailgatingPairs = 0;
  for (int schedule = 0; schedule < 300; ++schedule) {
    SCOPED_TRACE(schedule);
    const bool renumbered = rng() % 2 == 0;
    const int runOnOffset = static_cast<int>(rng() % 1000) - 500;
    // Passes one after the other in pipeline time.
    std::vector<ScheduledPass> passes;
    int p = 3 + static_cast<int>(rng() % 20);
    for (int i = 0; i < 20; ++i) {
      ScheduledPass pass;
      pass.enter = p;
      pass.exit = p + 2 + static_cast<int>(rng() % 40);
      pass.result = pass.exit + static_cast<int>(rng() % 4);
      pass.type = 1 + static_cast<int>(rng() % 9);
      if (rng() % 3 == 0 && pass.exit - 1 >= pass.enter + 2)
        pass.border = pass.enter + 2 + static_cast<int>(rng() % static_cast<unsigned>(pass.exit - 1 - (pass.enter + 2) + 1));
      passes.push_back(pass);
      p = pass.result + 2 + static_cast<int>(rng() % 30);
    }
    const int last = p + 5;
    // Period boundaries: before the frame they are keyed by.
    std::map<int, Boundary> boundaries;
    for (int b = static_cast<int>(rng() % 5); b < last; b += 1 + static_cast<int>(rng() % 120))
      if (b > 0) boundaries[b] = Boundary{rng() % 2 == 0};
    auto periodStart = [&](int frame) {  // the first pipeline frame of the period holding `frame`
      auto it = boundaries.upper_bound(frame);
      return it == boundaries.begin() ? 0 : std::prev(it)->first;
    };
    auto recorderFrame = [&](int frame) { return renumbered ? frame - periodStart(frame) : frame + runOnOffset; };

    // What the rules give: a pass is lost when a `begin` falls inside (enter, result + 1].
    std::map<int, std::vector<ExpectedRecord>> expected;  // by period start
    for (int b = 0; b < last; ++b)
      if (b == 0 || boundaries.count(b)) expected[b];
    for (const ScheduledPass& pass : passes) {
      bool lost = false;
      for (const auto& [b, boundary] : boundaries)
        lost = lost || (!boundary.restart && b > pass.enter && b <= pass.result + 1);
      if (lost) continue;
      const int start = periodStart(pass.result + 1);
      // In the result period's numbering (kept frames move with a numbering that begins again).
      auto inResultPeriod = [&](int seenAt) {
        return renumbered ? seenAt - start - 1 : recorderFrame(seenAt) - 1;
      };
      ExpectedRecord v{inResultPeriod(pass.enter + 1), inResultPeriod(pass.exit + 1), inResultPeriod(pass.result + 1),
                       pass.type};
      if (pass.border >= 0) {
        const int border = renumbered ? pass.border - start : pass.border + runOnOffset;
        if (border > v.in + 1 && border <= v.preOut && border < v.out) {
          expected[start].push_back(ExpectedRecord{v.in, v.preOut, border - 1, 1});
          v.in = border;
          ++tailgatingPairs;
        }
      }
      expected[start].push_back(v);
      ++listedPasses;
    }

    // The run: the pipeline's metadata reaches the recorder one frame late.
    // Every listed pass is a synced write: in memory where the machine has a place for it.
    tro_test::TempDir dir(std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path());
    tro::VehicleLogBuilder builder;
    auto name = [&](int start) { return dir.file("p" + std::to_string(start)); };
    builder.begin(name(0));
    Json::Value meta(Json::objectValue);
    std::map<int, size_t> listedAtSave;
    for (int frame = 0; frame <= last; ++frame) {
      if (auto it = boundaries.find(frame); it != boundaries.end()) {
        const int previous = periodStart(frame - 1);
        listedAtSave[previous] = builder.listed();
        if (it->second.restart) {
          builder.restart(name(frame));
        } else {
          builder.fflush();
          builder.begin(name(frame));
        }
      }
      builder.push(meta, recorderFrame(frame));
      for (const ScheduledPass& pass : passes) {
        if (frame == pass.enter) meta["last_enter"] = frame;
        if (frame == pass.exit) {
          Json::Value exit(Json::objectValue);
          exit["f"] = frame;
          meta["last_v_exit"] = exit;
        }
        if (frame == pass.result) {
          tro::Vehicle v;
          v.type = pass.type;
          v.wheels = 2;
          if (pass.border >= 0) {
            v.tgFirstType = 1, v.tgFirstWheels = 2, v.tgSecondType = pass.type, v.tgSecondWheels = 2;
            v.tgBorderFrame = pass.border;
          }
          meta["last_v_result"] = asJsonValue(v);
          meta["last_v_result"]["f"] = frame;
        }
      }
    }
    listedAtSave[periodStart(last)] = builder.listed();
    builder.fflush();

    for (const auto& [start, records] : expected) {
      VehicleLog log;
      ASSERT_TRUE(log.load((name(start) + "_vehicles.xml").c_str())) << start;
      EXPECT_EQ(log.vehicles.size(), listedAtSave[start]) << start;
      std::vector<ExpectedRecord> got;
      for (const auto& v : log.vehicles) got.push_back(ExpectedRecord{v.frameIn, v.framePreOut, v.frameOut, v.type});
      // The file keeps "pre-out" only when it is not negative.
      std::vector<ExpectedRecord> want = records;
      for (auto& r : want) r.preOut = r.preOut >= 0 ? r.preOut : -1;
      ASSERT_EQ(got, want) << "period from " << start << (renumbered ? ", renumbered" : ", running on");
    }
  }
  // The schedules do exercise the rules: most passes are listed, many of them as pairs.
  EXPECT_GT(listedPasses, 3000u);
  EXPECT_GT(tailgatingPairs, 500u);
}

}  // namespace
