// What the tests of the axes and the lane share: core-sims that log the mode switches they are
// sent, the lane's settings as a tree, and the lane's clock standing still where a test puts it.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core_scheduler/clock.h"
#include "lane-sim/json-lines.h"
#include "lanehub/core-proxy.h"
#include "lanehub/test/core-sim-process.h"
#include "test-support/temp-dir.h"
#include "test-support/time-zone.h"

namespace lanehub_test {

// The tests log on purpose and read the records through captures, not from the console.
inline const bool kQuietLaneTests = (mxlog::setConsoleLogEnabled(false), true);

// The lane's clock standing still at a local time of the zone set for the test (UTC unless a
// test says otherwise); the system clock and zone come back on destruction.
class TestClock {
 public:
  explicit TestClock(const char* zone = "UTC") : zone_(zone) {
    tro::core_scheduler::set_wall_clock(
        [now = now_] { return tro::core_scheduler::WallTime(std::chrono::microseconds(now->load())); });
  }
  ~TestClock() { tro::core_scheduler::set_wall_clock({}); }
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  // "2025-01-15 10:00:00", local.
  void set_local(const char* text) {
    now_->store(static_cast<long long>(tro_test::localTime(boost::posix_time::time_from_string(text))) * 1000000LL);
  }
  void advance(std::chrono::microseconds step) { now_->fetch_add(step.count()); }

 private:
  tro_test::ScopedTimeZone zone_;
  std::shared_ptr<std::atomic<long long>> now_ = std::make_shared<std::atomic<long long>>(0);
};

// One switch a core-sim accepted.
struct SimSet {
  long long ns = 0;
  std::string text;  // "<side> <variable>=<value>"
};

// A core-sim of one axis side that logs the switches it is sent. A port of a core-sim that is not
// running refuses connections, as a core that is down does.
class SimCore {
 public:
  SimCore(std::string axis, std::string side) : axis_(std::move(axis)), side_(std::move(side)) {
    setsPath_ = dir_.file("sets.jsonl");
  }

  // Starts it in `mode` ("sleep", "standby", "active") on a free port, or again on its own port.
  void start(const std::string& mode) {
    if (port_ == 0) {
      process_ = startCoreSim(port_, {"--mode", mode, "--sets", setsPath_}, axis_, side_);
    } else {
      process_.reset();
      process_ = tro_test::startOnPort({CORE_SIM_PROGRAM, "--port", std::to_string(port_), "--axis", axis_, "--side",
                                        side_, "--mode", mode, "--sets", setsPath_});
    }
    ASSERT_TRUE(process_) << "core-sim " << axis_ << " " << side_ << " did not start";
  }
  // A port on which nobody listens: the core is down from the start.
  void leave_down() { port_ = tro_test::freePort(); }
  void kill() { process_.reset(); }

  // Sets what the core answers for coreReady, passInProgress, ... ("coreReady=false&...").
  void state(const std::string& fields) const {
    const EncpReply reply = encpSet(port_, "simState", fields);
    ASSERT_EQ(reply.result, 0) << fields;
  }
  std::string get(const std::string& variable) const { return encpGet(port_, variable).value; }

  core_interface::CoreAddress address() const { return {"127.0.0.1", static_cast<std::uint16_t>(port_)}; }
  int port() const { return port_; }
  const std::string& side() const { return side_; }

  std::vector<SimSet> sets() const {
    std::vector<SimSet> out;
    for (const Json::Value& value : lane_sim::readJsonLines(setsPath_))
      out.push_back({value["ns"].asInt64(), side_ + " " + value["variable"].asString() + "=" + value["value"].asString()});
    return out;
  }

 private:
  std::string axis_;
  std::string side_;
  tro_test::TempDir dir_;
  std::string setsPath_;
  int port_ = 0;
  std::unique_ptr<tro_test::ChildProcess> process_;
};

// The switches the cores accepted since the last call, in the order they arrived.
class SetsLog {
 public:
  explicit SetsLog(std::vector<const SimCore*> cores) : cores_(std::move(cores)) {}
  std::vector<std::string> take() {
    std::vector<SimSet> all;
    for (const SimCore* core : cores_) {
      std::vector<SimSet> sets = core->sets();
      all.insert(all.end(), sets.begin(), sets.end());
    }
    std::sort(all.begin(), all.end(), [](const SimSet& a, const SimSet& b) { return a.ns < b.ns; });
    std::vector<std::string> out;
    for (std::size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].text);
    seen_ = all.size();
    return out;
  }

 private:
  std::vector<const SimCore*> cores_;
  std::size_t seen_ = 0;
};

// The records of "core_interface" without the core proxy's own (failed reads of a core that is
// down, read warnings, logins to a core): what the axes and the lane decided.
inline std::vector<std::string> decisions(std::vector<std::string> lines) {
  std::erase_if(lines, [](const std::string& line) {
    return line.rfind("ERROR Failed to get encp var", 0) == 0 || line.rfind("ERROR Failed to set encp var", 0) == 0 ||
           line.rfind("WARNING encp var", 0) == 0 || line.rfind("INFO Logged in to the ", 0) == 0;
  });
  return lines;
}

// Settings with the lane's subtree at "dispatcher".
struct LaneSettings {
  std::unique_ptr<mxprops::PTree> tree = std::make_unique<mxprops::PTree>();
  mxprops::PTree::Ref root = tree->root("test");

  LaneSettings& set(const std::string& key, const std::string& value) {
    root.set("dispatcher." + key, value);
    return *this;
  }
  mxprops::PTree::ConstRef dispatcher() const { return root.getSubtree("dispatcher"); }
  mxprops::PTree::ConstRef scheduler() const { return root.getSubtree("dispatcher.core_scheduler"); }
};

inline std::string xml_text(pugi::xml_node node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace lanehub_test
