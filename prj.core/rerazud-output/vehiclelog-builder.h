// tro::VehicleLogBuilder: builds each recording period's vehicle log (its "_vehicles.xml" file)
// from the metadata that the pipeline leaves on every frame ("last_enter", "last_v_exit".f,
// "last_v_result".f with the vehicle's JSON form), noticing on which recorded frame each value
// changes. A pass is listed with frameIn and framePreOut = the recorder's frame numbers (minus one)
// on which its enter and exit were first seen, and frameOut = the result's own frame ("f", the
// pass's exit frame) moved into the recorder's numbering by the exit's offset, at most the frame
// (minus one) on which the result was first seen: a result that comes frames after its exit (the
// pipeline's exit work runs beside the frames) is still listed out at its exit. A tailgating
// result gives two records (leading, then following, both labelled "tailgater") split at the
// pair's border frame, moved into the recorder's numbering by the same offset.
//
// Pairing: `begin` takes the values present at the next frame as already seen, then waits for an
// enter, an exit and a result, in turn; one frame may carry an exit, its result and the next enter
// (the enter then is listed one frame after the result's frameOut at the earliest). `restart`
// saves the period, clears the list and keeps the pairing, so a pass that began in the previous
// period is listed in the new one when its result comes; when the owner's numbering began again
// with the new period, the kept enter and exit frames move into the new numbering.
//
// Saving: the period's log is written (synced, file and directory) after every listed result, so
// that a pass is on disk as soon as the recorder has seen it, whatever happens to the process
// afterwards, and at `fflush` when a pass is not on disk yet (or the period has no file). Each write
// replaces the whole file at once (".part" renamed over it), so a reader finds the log before or
// after the pass, never a torn one; the first write of a period takes the first free name ("-2",
// "-3", ... when the name is taken), later ones replace that file. A later write copies the
// file on disk and adds the passes not in it yet: the builder keeps only those in memory, so a
// period of thousands of passes costs no memory that grows with it. A file found changed by
// someone else (not ending as the builder wrote it) is left as it is, and the passes not in it go
// to a new file of the next free name.
//
// Never throws. Metadata members of another form count as absent (one WARNING per period); a
// result whose vehicle cannot be read is skipped with an ERROR naming the frame. A failed write
// calls the failure handler with the reason, every time; the log ERRORs once per period ("Unable
// to save %d vehicles to %s"). A log that cannot be saved at `fflush` is kept and tried again at
// every later save, before that period's own; at most 16 wait, beyond that the oldest is dropped
// with an ERROR naming the passes that were not on disk. The destructor saves nothing.
//
// The pass log barrier (rerazud-services/pass-log-barrier.h) learns of each listed pass once it is
// written (or its write failed), and that the builder writes from `begin` or `restart` until
// `fflush` or its end, so that the lane hears of a result only after the log on disk has it.
//
// Used by one recorder on its frame-delivery thread; no locks. Logger "VehicleLogBuilder".
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "rerazud-output/buffered-info-saver.h"
#include "rerazud-output/vehicle-log.h"
#include "utils/file-writing.h"

namespace tro {

class VehicleLogBuilder final : public IBufferedInfoSaver {
 public:
  static constexpr std::size_t kMaxWaitingLogs = 16;

  // Told why, on the builder's thread, whenever a write of a vehicle log fails.
  using FailureHandler = std::function<void(const std::string& reason)>;
  void setFailureHandler(FailureHandler handler) { onFailure_ = std::move(handler); }

  ~VehicleLogBuilder();

  static constexpr const char* kSuffix = "_vehicles.xml";

  void begin(const PeriodName& period) override;
  void restart(const PeriodName& period) override;
  // Saves the period's log (the list stays); the period is over.
  void fflush() override;

  // The frame's metadata with the recorder's frame number n.
  void push(const Json::Value& meta, int n);
  void recordEnter(int n);
  void recordExit(const Json::Value& exit, int n);
  // Appends the result's record(s); false when the vehicle could not be read.
  bool recordResult(const Json::Value& result, int n);

  // The passes listed in the current period so far.
  std::size_t listed() const { return log_.written + log_.unsaved.size(); }
  std::size_t waitingLogs() const { return waiting_.size(); }

 private:
  // One period's log: the passes in its file on disk, and those listed after them.
  struct PeriodLog {
    std::string fileName;
    std::string savedAs;  // the name the first write took; empty before it
    std::size_t written = 0;
    std::vector<Vehicle> unsaved;
  };

  std::optional<int> memberInt(const Json::Value& meta, const char* key, const char* inner);
  // Brings `log`'s file up to date (the first write under `fileName` or its first free "-N", later
  // ones over `savedAs`); false after telling the failure handler.
  bool write(PeriodLog& log);
  // Copies the file `log.savedAs` but its closing tag into `file`; false when it cannot be read or
  // does not end as written.
  bool copyWritten(const PeriodLog& log, utils::PartFile& file, std::string& error);
  // Writes the waiting logs, oldest first, until one fails; true when none waits.
  bool saveWaiting();
  void nameLog();
  // The period's log after a listed result.
  void savePass();
  void logSaveError(const char* detail);
  // fflush's save, without ending the period.
  void save();

  int state_ = 1;
  std::optional<int> lastEnterSeen_ = 0;
  std::optional<int> enterFrame_ = 0;
  std::optional<int> lastExitSeen_ = 0;
  std::optional<int> exitFrame_ = 0;
  std::optional<int> lastResultSeen_ = 0;
  std::optional<int> resultFrame_ = 0;
  PeriodName period_;
  PeriodLog log_;

  std::optional<int> lastPushed_;        // the last frame number pushed
  std::optional<int> lastBeforeRestart_;  // set by restart until the next push
  bool formWarned_ = false;
  bool saveErrorLogged_ = false;  // for this period
  std::deque<PeriodLog> waiting_;
  std::vector<char> copyBuffer_;
  FailureHandler onFailure_;
};

}  // namespace tro
