// Helpers of the scheduler's tests: log capture, a settings tree, a test clock, a scoped time
// zone and a programmable strategy.
#pragma once

#include "core_scheduler/astronomical-switching-strategy.h"
#include "core_scheduler/clock.h"
#include "core_scheduler/schedule.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "test-support/temp-dir.h"
#include "test-support/time-zone.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tro::core_scheduler::test {

// The tests log on purpose; their records are read through LogCapture, not from the console.
inline const bool kQuietConsole = (mxlog::setConsoleLogEnabled(false), true);

// Collects the records of the scheduler's loggers while it lives, as "LEVEL logger: message".
class LogCapture {
 public:
  LogCapture() {
    mxlog::setLogPriority(mxlog::TRACE);
    mxlog::registerListener(listener_);
  }
  ~LogCapture() {
    mxlog::unregisterListener(listener_);
    mxlog::setLogPriority(mxlog::INFO);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Records at least as severe as `least`, in logging order.
  std::vector<std::string> lines(mxlog::Priority least = mxlog::TRACE) const {
    std::lock_guard<std::mutex> lock(listener_->mutex);
    std::vector<std::string> result;
    for (const auto& [priority, line] : listener_->records)
      if (priority <= least) result.push_back(line);
    return result;
  }

  void clear() {
    std::lock_guard<std::mutex> lock(listener_->mutex);
    listener_->records.clear();
  }

 private:
  struct Listener : mxlog::ILogListener {
    void processLogRecord(const mxlog::LogRecord& record) override {
      static const char* const kNames[] = {"FATAL", "CRITICAL", "ERROR", "WARNING", "INFO", "DEBUG", "TRACE"};
      static const std::vector<std::string> kLoggers = {"Scheduler", "core_switcher_factory",
                                                        "ManualSwitchingStrategy", "AstronomicalSwitchingStrategy"};
      bool ours = false;
      for (const auto& logger : kLoggers) ours = ours || record.logger == logger;
      if (!ours || record.priority < 0 || record.priority > 6) return;
      std::lock_guard<std::mutex> lock(mutex);
      records.emplace_back(record.priority, std::string(kNames[record.priority]) + " " + record.logger + ": " +
                                                record.message);
    }
    mutable std::mutex mutex;
    std::vector<std::pair<mxlog::Priority, std::string>> records;
  };
  std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
};

// A settings tree with the scheduler's subtree at dispatcher.core_scheduler; movable, the tree
// stays where it is.
struct Settings {
  std::unique_ptr<mxprops::PTree> tree = std::make_unique<mxprops::PTree>();
  mxprops::PTree::Ref root = tree->root("test");

  Settings() = default;
  Settings(std::initializer_list<std::pair<const char*, const char*>> values) { set(values); }

  // Keys relative to dispatcher.core_scheduler.
  void set(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [key, value] : values) scheduler_ref().set(key, value);
  }
  void set(const std::string& key, double value) { scheduler_ref().set(key, value); }
  mxprops::PTree::Ref scheduler_ref() const { return root.getSubtree("dispatcher.core_scheduler"); }
  mxprops::PTree::ConstRef scheduler() const { return scheduler_ref(); }
  mxprops::PTree::ConstRef sub(const std::string& path) const { return scheduler_ref().getSubtree(path); }
};

using tro_test::ScopedTimeZone;

// Installs a clock that stands still until moved; the system clock comes back on destruction.
class TestClock {
 public:
  TestClock() {
    set_wall_clock([now = now_] { return WallTime(std::chrono::microseconds(now->load())); });
  }
  ~TestClock() { set_wall_clock({}); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // A local wall-clock time in the current time zone (never one skipped or repeated by it).
  void set_local(const boost::posix_time::ptime& local) {
    now_->store(static_cast<long long>(tro_test::localTime(local)) * 1000000LL);
  }
  void set_local(const char* text) { set_local(boost::posix_time::time_from_string(text)); }
  void advance(std::chrono::microseconds step) { now_->fetch_add(step.count()); }

 private:
  std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(0);
};

// A strategy whose schedules a test sets; it records the dates it was asked for and throws for
// the dates it is told to.
class ProgrammedStrategy : public ISwitchingStrategy {
 public:
  bool reload_params(const mxprops::PTree::ConstRef& props) override {
    std::lock_guard<std::mutex> lock(mutex);
    reloaded_prefix = props.getPrefix();
    return reload_result;
  }
  void get_schedule(Schedule& pre, Schedule& post, const boost::gregorian::date& date) const override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(date);
    if (failing_dates.count(date) != 0) throw std::runtime_error("no schedule for this date");
    if (failing_from && date >= *failing_from) throw std::out_of_range("date past the last one");
    pre = pre_schedule;
    post = post_schedule;
  }
  void get_xml_description(pugi::xml_node node) const override { node.append_child("programmed"); }

  std::vector<boost::gregorian::date> dates_asked() const {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }

  bool reload_result = true;
  std::string reloaded_prefix;
  Schedule pre_schedule;
  Schedule post_schedule;
  std::set<boost::gregorian::date> failing_dates;
  std::optional<boost::gregorian::date> failing_from;

 private:
  mutable std::mutex mutex;
  mutable std::vector<boost::gregorian::date> calls;
};

// A schedule from "initial" and "HH:MM[:SS] side" pairs.
inline Schedule make_schedule(Schedule::CoreSide initial,
                              std::initializer_list<std::pair<const char*, Schedule::CoreSide>> points = {}) {
  Schedule schedule;
  schedule.initial_core = initial;
  for (const auto& [time, side] : points)
    schedule.switch_points.push_back({boost::posix_time::duration_from_string(time), side});
  return schedule;
}

// An element's XML on one line, without declaration.
inline std::string xml_text(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// The XML text of a schedule written into an element named `name`.
inline std::string schedule_xml(const Schedule& schedule, const char* name = "schedule") {
  pugi::xml_document document;
  pugi::xml_node node = document.append_child(name);
  schedule.get_xml_description(node);
  return xml_text(node);
}

struct AstronomicalParamsText {
  const char* mode = "by_azimuth";
  double lane_azimuth = 90.0;
  double latitude = 52.0;
  double longitude = 15.0;
  std::optional<double> greenwich_time_diff = 1.0;  // empty: not set
  double switching_elevation = 0.0;
  const char* night_side = "left";
};

// The settings of the astronomical strategy; numbers are written so that they read back exactly.
inline Settings astronomical_settings(const AstronomicalParamsText& p) {
  Settings settings({{"method", "astronomical"},
                     {"astronomical.schedule_mode", p.mode},
                     {"astronomical.night_side", p.night_side}});
  settings.set("astronomical.lane_geodetic_azimuth", p.lane_azimuth);
  settings.set("astronomical.latitude", p.latitude);
  settings.set("astronomical.longitude", p.longitude);
  if (p.greenwich_time_diff) settings.set("astronomical.greenwich_time_diff", *p.greenwich_time_diff);
  settings.set("astronomical.switching_elevation", p.switching_elevation);
  return settings;
}

inline std::unique_ptr<AstronomicalSwitchingStrategy> load_astronomical(const AstronomicalParamsText& p) {
  auto strategy = std::make_unique<AstronomicalSwitchingStrategy>();
  if (!strategy->reload_params(astronomical_settings(p).sub("astronomical")))
    throw std::runtime_error("astronomical parameters refused");
  return strategy;
}

// Runs one of the Python programs beside the tests with /usr/bin/python3 (another python3 may come
// first on PATH) on `input`, and returns its standard output. Throws when it fails.
inline std::string run_python(const std::string& script, const std::string& input) {
  tro_test::TempDir dir;
  const std::string input_file = dir.write("input.txt", input);
  const std::string command =
      "/usr/bin/python3 '" + std::string(CORE_SCHEDULER_TEST_DIR) + "/" + script + "' < '" + input_file + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(command + " failed with status " + std::to_string(status));
  return output;
}

}  // namespace tro::core_scheduler::test
