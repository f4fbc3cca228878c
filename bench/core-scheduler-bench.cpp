// The astronomical strategy's costs as the dispatcher pays them: one date's schedule (1440 sun
// positions), the scheduler's year check at start-up and on every settings reload (366 dates,
// under the scheduler's lock), and the 499 days that one GetSchedule request may ask for. Goals
// on one core: the year check under 0.3 s, 499 days under 0.5 s. Every result is checked.
#include "core_scheduler/astronomical-switching-strategy.h"
#include "core_scheduler/clock.h"
#include "core_scheduler/scheduler.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"

#include <benchmark/benchmark.h>

#include <boost/date_time/gregorian/gregorian.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

using tro::core_scheduler::AstronomicalSwitchingStrategy;
using tro::core_scheduler::Schedule;

// A lane at 52 N 15 E in the elevation mode, which evaluates every rule a date can take.
struct LaneSettings {
  mxprops::PTree tree;
  mxprops::PTree::Ref scheduler = tree.root("bench").getSubtree("dispatcher.core_scheduler");

  LaneSettings() {
    scheduler.set("method", "astronomical");
    scheduler.set("astronomical.schedule_mode", "by_azimuth_and_elevation");
    scheduler.set("astronomical.lane_geodetic_azimuth", "137.5");
    scheduler.set("astronomical.latitude", "52");
    scheduler.set("astronomical.longitude", "15");
    scheduler.set("astronomical.switching_elevation", "-0.833");
    scheduler.set("astronomical.night_side", "left");
  }
};

const boost::gregorian::date kFirstDay(2024, 3, 1);

void check_schedule(const Schedule& pre, const Schedule& post) {
  if (pre.switch_points.empty() || !(post == pre)) throw std::runtime_error("unexpected schedule");
}

void BM_AstronomicalOneDate(benchmark::State& state) {
  LaneSettings settings;
  AstronomicalSwitchingStrategy strategy;
  if (!strategy.reload_params(settings.scheduler.getSubtree("astronomical"))) throw std::runtime_error("refused");
  Schedule pre;
  Schedule post;
  for (auto _ : state) {
    strategy.get_schedule(pre, post, kFirstDay);
    benchmark::DoNotOptimize(pre);
  }
  check_schedule(pre, post);
}
BENCHMARK(BM_AstronomicalOneDate)->Unit(benchmark::kMicrosecond);

void BM_SchedulerYearCheck(benchmark::State& state) {
  // The year from 2024-03-01 (12:00 UTC).
  tro::core_scheduler::set_wall_clock([] {
    return tro::core_scheduler::WallTime(std::chrono::seconds(1709294400));
  });
  LaneSettings settings;
  tro::core_scheduler::Scheduler scheduler(settings.scheduler);
  scheduler.strategy = tro::core_scheduler::choose_switching_strategy(scheduler.props);
  if (!scheduler.strategy || !scheduler.strategy->reload_params(scheduler.props)) throw std::runtime_error("refused");
  for (auto _ : state) {
    if (!scheduler.check_year_schedule()) throw std::runtime_error("year check failed");
  }
  tro::core_scheduler::set_wall_clock({});
}
BENCHMARK(BM_SchedulerYearCheck)->Unit(benchmark::kMillisecond);

void BM_Astronomical499Days(benchmark::State& state) {
  LaneSettings settings;
  AstronomicalSwitchingStrategy strategy;
  if (!strategy.reload_params(settings.scheduler.getSubtree("astronomical"))) throw std::runtime_error("refused");
  Schedule pre;
  Schedule post;
  for (auto _ : state) {
    for (int day = 0; day < 499; ++day) {
      strategy.get_schedule(pre, post, kFirstDay + boost::gregorian::days(day));
      check_schedule(pre, post);
    }
  }
}
BENCHMARK(BM_Astronomical499Days)->Unit(benchmark::kMillisecond);

// The benchmarks log nothing worth reading.
const bool kQuiet = (mxlog::setLogPriority(mxlog::WARNING), mxlog::setConsoleLogEnabled(false), true);

}  // namespace

BENCHMARK_MAIN();
