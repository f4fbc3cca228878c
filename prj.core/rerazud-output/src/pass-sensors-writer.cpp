// The pass-sensor log writer: version record, change records and the closing record.
#include "rerazud-output/pass-sensors-writer.h"

#include <exception>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "build-info/tro-meta.h"
#include "mxlog/mxlog.h"
#include "sendobject/json-line.h"

namespace tro {
namespace {

constexpr const char* kLogger = "PassSensorsWriter";

// An absent side becomes null, which keeps it apart from a side that is present with all its
// readings off.
Json::Value sideValue(const std::optional<PassDetectorSensors>& side) {
  if (!side) return Json::Value(Json::nullValue);
  Json::Value out(Json::objectValue);
  out["cor"] = side->cor;
  out["link"] = side->link;
  out["loop"] = side->loop;
  out["pass"] = side->pass;
  out["shield"] = side->shield;
  return out;
}

boost::posix_time::ptime systemLocalTime() { return boost::posix_time::microsec_clock::local_time(); }

}  // namespace

BiPassDetectorSensorsWriter::BiPassDetectorSensorsWriter() : BiPassDetectorSensorsWriter(&systemLocalTime) {}

BiPassDetectorSensorsWriter::BiPassDetectorSensorsWriter(Clock clock)
    : appender_(kLogger), clock_(std::move(clock)) {}

// Forgetting the last sensors makes the first present value of the period count as a change. An
// absent first value equals the reset one and is not written.
void BiPassDetectorSensorsWriter::begin(const PeriodName& period) {
  appender_.open(period.file(kSuffix));
  lastSensors_.reset();
  MXLOG(mxlog::TRACE, kLogger, "file name: %s", appender_.fileName().c_str());
}

// The closing record has to go out first, because begin replaces the file name it is appended to.
void BiPassDetectorSensorsWriter::restart(const PeriodName& period) {
  fflush();
  begin(period);
}

// Forces out the last written sensors once more with the last frame seen, so the file shows how
// long that state held. A state that came at frame 10 and was still there at frame 50 leaves
// records for 10 and 50.
void BiPassDetectorSensorsWriter::fflush() {
  push(lastSensors_, lastFrame_, true);
  appender_.close();
  lastSensors_.reset();
}

// Bypasses push, so the remembered sensors and frame stay untouched.
void BiPassDetectorSensorsWriter::writeVersionInfo() {
  if (!active()) return;
  Json::Value record(Json::objectValue);
  record["branch"] = meta::branch();
  record["revision"] = meta::revision();
  record["version"] = meta::version_string();
  writeObject(record);
}

void BiPassDetectorSensorsWriter::push(const std::optional<BiPassDetectorSensors>& sensors, int frameNo, bool force) {
  if (!active()) return;
  if (!force && sensors == lastSensors_) {
    // Unchanged sensors write nothing but still move the frame on, which the closing record needs.
    lastFrame_ = frameNo;
    return;
  }
  Json::Value record(Json::objectValue);
  record["frame"] = frameNo;
  if (sensors) {
    Json::Value& both = record["sensors"] = Json::Value(Json::objectValue);
    both["left"] = sideValue(sensors->left);
    both["right"] = sideValue(sensors->right);
  } else {
    record["sensors"] = Json::Value(Json::nullValue);
  }
  try {
    record["t"] = boost::posix_time::to_iso_string(clock_());
  } catch (const std::exception& e) {
    appender_.lose("Unable to stamp a record for ", e.what());
    return;
  }
  // After a failed write the old sensors stay remembered, so the next frame with the new value
  // tries again.
  if (!writeObject(record)) return;
  lastSensors_ = sensors;
  lastFrame_ = frameNo;
}

bool BiPassDetectorSensorsWriter::writeObject(const Json::Value& value) {
  return appender_.append(sendobject::toJsonLine(value));
}

}  // namespace tro
