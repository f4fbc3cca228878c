// tro::VehicleLogBuilder: builds each recording period's vehicle log (its "_vehicles.xml" file)
// from the metadata that the pipeline leaves on every frame ("last_enter", "last_v_exit".f,
// "last_v_result".f with the vehicle's JSON form), noticing on which recorded frame each value
// changes. A pass is listed with frameIn, framePreOut and frameOut = the recorder's frame numbers
// (minus one) on which its enter, exit and result were first seen; a tailgating result gives two
// records (leading, then following, both labelled "tailgater") split at the pair's border frame,
// moved into the recorder's numbering by the result's own offset.
//
// Pairing: `begin` takes the values present at the next frame as already seen, then waits for an
// enter, an exit (a result on the exit's frame counts at once) and a result, in turn. `restart`
// saves the period, clears the list and keeps the pairing, so a pass that began in the previous
// period is listed in the new one when its result comes; when the owner's numbering began again
// with the new period, the kept enter and exit frames move into the new numbering.
//
// Never throws. Metadata members of another form count as absent (one WARNING per period); a
// result whose vehicle cannot be read is skipped with an ERROR naming the frame. A log that cannot
// be saved (ERROR "Unable to save %d vehicles to %s") is kept and tried again at every later
// `fflush`, before that period's own; at most 16 wait, beyond that the oldest is dropped with an
// ERROR. The destructor saves nothing.
//
// Used by one recorder on its frame-delivery thread; no locks. Logger "VehicleLogBuilder".
#pragma once

#include <deque>
#include <optional>
#include <string>

#include <json/value.h>

#include "rerazud-output/buffered-info-saver.h"
#include "rerazud-output/vehicle-log.h"

namespace tro {

class VehicleLogBuilder final : public IBufferedInfoSaver {
 public:
  static constexpr std::size_t kMaxWaitingLogs = 16;

  static constexpr const char* kSuffix = "_vehicles.xml";

  void begin(const PeriodName& period) override;
  void restart(const PeriodName& period) override;
  // Saves the period's log (the list stays).
  void fflush() override;

  // The frame's metadata with the recorder's frame number n.
  void push(const Json::Value& meta, int n);
  void recordEnter(int n);
  void recordExit(const Json::Value& exit, int n);
  // Appends the result's record(s); false when the vehicle could not be read.
  bool recordResult(const Json::Value& result, int n);

  const VehicleLog& vehicleLog() const { return log_; }
  std::size_t waitingLogs() const { return waiting_.size(); }

 private:
  struct WaitingLog {
    std::string fileName;
    VehicleLog log;
  };

  std::optional<int> memberInt(const Json::Value& meta, const char* key, const char* inner);
  bool saveOrKeep(const std::string& fileName, const VehicleLog& log);

  int state_ = 1;
  std::optional<int> lastEnterSeen_ = 0;
  std::optional<int> enterFrame_ = 0;
  std::optional<int> lastExitSeen_ = 0;
  std::optional<int> exitFrame_ = 0;
  std::optional<int> lastResultSeen_ = 0;
  std::optional<int> resultFrame_ = 0;
  PeriodName period_;
  VehicleLog log_;

  std::optional<int> lastPushed_;        // the last frame number pushed
  std::optional<int> lastBeforeRestart_;  // set by restart until the next push
  bool formWarned_ = false;
  std::deque<WaitingLog> waiting_;
};

}  // namespace tro
