// What the output director's tests share: a scratch start directory that the working directory
// returns from, the logger's file and listeners restored, a clock the test moves, a property tree
// with the lane's settings, and a recording core monitoring service.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "rerazud-output/output-director.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recording-core-monitor.h"
#include "test-support/settings-tree.h"
#include "test-support/temp-dir.h"

namespace output_director_test {

namespace bpt = boost::posix_time;

// The moment every director test starts at: a prefix reads l_07_pre_left_20260329015958.
inline const bpt::ptime kStartTime = bpt::time_from_string("2026-03-29 01:59:58");
inline const std::string kCoreId = "l_07_pre_left";

// Local time that only the test advances.
class TestClock {
 public:
  tro::OutputDirector::LocalClock clock() const {
    auto offset = offsetUs_;
    return [offset] { return kStartTime + bpt::microseconds(offset->load()); };
  }
  void advanceSeconds(int seconds) { offsetUs_->fetch_add(std::int64_t{seconds} * 1000000); }
  bpt::ptime now() const { return kStartTime + bpt::microseconds(offsetUs_->load()); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> offsetUs_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

using RecordingMonitor = tro_test::RecordingCoreMonitor;

inline std::uintmax_t noSpace(const std::string&, boost::system::error_code&) { return 0; }

// A run of the director inside a scratch tree: the program starts in <scratch>/bin (which holds a
// file, as a real installation does), the defaults put the base at <scratch>/bin/../output_dir/.
// The starting directory, the log file and the logger's listeners are restored at the end.
// `withoutKey` leaves one of the required keys unset.
class DirectorRun : public tro_test::SettingsTree {
 public:
  explicit DirectorRun(const std::string& withoutKey = "")
      : SettingsTree(""), startCwd_(std::filesystem::current_path()), startLogFile_(mxlog::getLogFile()) {
    std::filesystem::create_directories(bin());
    std::ofstream(bin() + "/rerazud") << "program";
    std::filesystem::current_path(bin());
    mxlog::setLogPriority(mxlog::TRACE);
    if (withoutKey != "core.instance.axis") config().set("core.instance.axis", std::string("pre"));
    if (withoutKey != "core.instance.side") config().set("core.instance.side", std::string("left"));
    if (withoutKey != "lane.lane-id") config().set("lane.lane-id", 7);
    if (withoutKey != "lane.location-id") config().set("lane.location-id", std::string("l"));
    if (withoutKey != "core.output.record-only-passes") own().set("record-only-passes", false);
    own().set("min-free-space-mb", 1);
    own().set("heavy-min-free-space-mb", 1);
  }
  ~DirectorRun() {
    director_.reset();
    std::error_code ignored;
    std::filesystem::current_path(startCwd_, ignored);
    mxlog::setLogFile(startLogFile_);
    mxlog::clearListeners();
  }
  DirectorRun(const DirectorRun&) = delete;
  DirectorRun& operator=(const DirectorRun&) = delete;

  std::string scratch() const { return scratch_.path().string(); }
  std::string bin() const { return scratch() + "/bin"; }
  mxprops::PTree::Ref own() { return config().getSubtree("core.output"); }
  TestClock& clock() { return clock_; }
  const tbf::PSubsystemServices& services() const { return services_; }

  // Publishes a recording monitor as "core-monitoring-service" (before init).
  std::shared_ptr<RecordingMonitor> publishMonitor() {
    auto monitor = std::make_shared<RecordingMonitor>();
    publish(tro::kCoreMonitoringObjectName, monitor);
    monitor_ = monitor;
    return monitor;
  }

  tro::OutputDirector& director() {
    if (!director_) director_ = std::make_shared<tro::OutputDirector>(clock_.clock());
    return *director_;
  }
  int init() { return director().init(services_); }
  // The director as its owners hold it (made on first use).
  std::shared_ptr<tro::OutputDirector> shared() {
    director();
    return director_;
  }
  // The core's child services for `subId` at configuration path "core.<path>".
  tbf::PSubsystemServices servicesFor(const std::string& subId, const std::string& path) const {
    return SettingsTree::services(subId, path);
  }
  void destroy() { director_.reset(); }

  // The period directory the defaults give for a prefix made at `time`.
  std::string defaultPeriodDir(const bpt::ptime& time) const {
    const std::string compact = bpt::to_iso_string(time);
    return bin() + "/../output_dir//" + compact.substr(0, 4) + "-" + compact.substr(4, 2) + "-" +
           compact.substr(6, 2) + "/" + kCoreId + "_" + compact.substr(0, 8) + compact.substr(9, 6);
  }

 private:
  std::filesystem::path startCwd_;
  std::string startLogFile_;
  tro_test::TempDir scratch_;
  tbf::PSubsystemServices services_ = SettingsTree::services("output-director", "output");
  TestClock clock_;
  std::shared_ptr<RecordingMonitor> monitor_;
  std::shared_ptr<tro::OutputDirector> director_;
};

// The same file or directory, whatever "..", "//" or "." its names hold.
inline bool samePlace(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

// What a director in a child process of the crash tests is set up with: the lane's identity as
// DirectorRun sets it, the output below `dir` and the least free space of every test.
inline void setChildDirectorSettings(const mxprops::PTree::Ref& config, const std::string& dir) {
  config.set("core.instance.axis", std::string("pre"));
  config.set("core.instance.side", std::string("left"));
  config.set("lane.lane-id", 7);
  config.set("lane.location-id", std::string("l"));
  config.set("core.output.record-only-passes", false);
  config.set("core.output.prefix", dir + "/output_dir/");
  config.set("core.output.min-free-space-mb", 1);
  config.set("core.output.heavy-min-free-space-mb", 1);
}

}  // namespace output_director_test
