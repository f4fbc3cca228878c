// tro::BiPassDetectorSensorsWriter: the period's log "_sensors.ldj" of both sides' pass sensors,
// the file that offline runs replay in place of the live exchange (tro::PassSensorsReader reads
// it). JSON lines: first the version record {"branch","revision","version"}, then one record
// {"frame","sensors","t"} at the first frame of the period and at every change of the sensors,
// and a closing record at `fflush` that repeats the last frame's sensors and number. "sensors" is
// {"left","right"} with each side {"cor","link","loop","pass","shield"} or null when that side is
// absent, or null when the frame carried no sensors at all; "t" is the local wall-clock time of
// writing in the basic ISO form (YYYYMMDDTHHMMSS, ".ffffff" only when the microseconds are not 0).
//
// The last sensors and frame move on only once a record is on disk, so a failed record is tried
// again with the next frame. Nothing throws: a file that cannot be written, or a clock that cannot
// give local time, is reported once per period at ERROR ("Unable to open file for writing: "),
// and the number of records lost when the period ends; the writer stays active.
//
// Used by one recorder on its frame-delivery thread; no locks. Logger "PassSensorsWriter".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>
#include <json/value.h>

#include "rerazud-output/buffered-info-saver.h"
#include "rerazud-output/period-appender.h"
#include "rerazud-services/pass-detector-sensors.h"

namespace tro {

class BiPassDetectorSensorsWriter final : public IBufferedInfoSaver {
 public:
  // The local time stamped into "t"; it may throw std::exception when local time is unknown.
  using Clock = std::function<boost::posix_time::ptime()>;

  BiPassDetectorSensorsWriter();
  explicit BiPassDetectorSensorsWriter(Clock clock);

  static constexpr const char* kSuffix = "_sensors.ldj";

  // The period's file with kSuffix; the last sensors are forgotten (the last frame is kept, so a
  // period closed before any frame repeats the previous period's last frame number).
  void begin(const PeriodName& period) override;
  void restart(const PeriodName& period) override;
  // Writes the closing record, then goes inactive.
  void fflush() override;

  // Appends the version record while active.
  void writeVersionInfo();
  // While active, appends a record when forced or when `sensors` differs from the last ones.
  void push(const std::optional<BiPassDetectorSensors>& sensors, int frameNo, bool force = false);
  // Appends `value` as one line; false when it was not written.
  bool writeObject(const Json::Value& value);

  bool active() const { return appender_.active(); }
  const std::string& fileName() const { return appender_.fileName(); }

 private:
  detail::PeriodAppender appender_;
  std::optional<BiPassDetectorSensors> lastSensors_;
  int lastFrame_ = 0;
  Clock clock_;
};

}  // namespace tro
