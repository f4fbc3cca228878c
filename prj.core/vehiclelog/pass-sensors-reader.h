// tro::PassSensorsReader: replays a recorded pass-sensor log ("_sensors.ldj", written by
// tro::BiPassDetectorSensorsWriter) as the other side of the axis.
//
// `load` reads the file line by line (a last line without line feed counts) and keeps one record
// per sensor line, in file order: 0, or -5 after the ERROR "can't load sensors from %s: %s" (the
// path, then "file not exists", "invalid json value <line>" or "can't parse srtring <line>").
// Blank lines are skipped; version records ({"branch","revision","version"}) are accepted
// anywhere. A sensor line has "frame" (an int) and "sensors": null (both sides absent: a frame
// without sensors, or a period's closing record) or {"left","right"}, each side null or an object
// whose "loop" decides its presence and whose five flags read false when missing. A member of
// another form fails the load. A last line without line feed that does not parse (a record torn
// by a kill) is passed over with a WARNING naming the file.
//
// The answer for a frame is the last record at or before it; both sides absent before the first
// record or without records. Queries in ascending frame order cost constant time on average.
// `publish_my_sensors` does nothing: a replay has no other side to tell.
//
// Loaded once before the frames; then queried by one thread. Logger "?" (as the core's loaders).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "rerazud-services/pass-sensors-provider.h"
#include "vehiclelog/frame-cursor.h"

namespace tro {

class PassSensorsReader : public IPassSensorsProvider {
 public:
  static constexpr int kLoadFailed = -5;
  using Record = std::pair<int, BiPassDetectorSensors>;

  PassSensorsReader() = default;

  int load(const std::string& path);

  void publish_my_sensors(const PassDetectorSensors& sensors) override;
  BiPassDetectorSensors get_both_sensors(int frameNo) override;

  // Reads a sensor record from `value`; false (record untouched) when it is not one. Throws
  // std::invalid_argument when a member has a form that no sensor line has.
  static bool parse_pass_sensors(Record& record, const Json::Value& value);
  // True when `value` is a version record; throws std::invalid_argument for a member of a form
  // that no version record has.
  bool parse_revision_info(const Json::Value& value) const;

  const std::vector<Record>& records() const { return records_; }

 private:
  std::vector<Record> records_;
  detail::FrameCursor cursor_;
  std::size_t recordCount_ = 0;
};

}  // namespace tro
