// tro::OutputDirector: where and under which names the recognition program writes during a run.
//
// Layout. The base output directory is "prefix" + "suffix" (defaults "../output_dir/" and "")
// made absolute against the start directory, created one level deep at `init` (kStatusBadFile and "Couldn't
// create output dir: %s" at FATAL when that fails). Every file period gets the directory
// base + "/" + YYYY-MM-DD + "/" + prefix (with "filename-prefix-override" O: base + "/" + O), which
// becomes the process's working directory, and the log file prefix + "_log.log" in it while the
// output checker allows writing. The prefix is "filename-prefix-format" (%1% the core identifier,
// %2% the period's start formatted with "date-time-format"). Both formats are tried at `init`: a
// format that cannot make a one-component name is refused with kStatusFailed after an ERROR naming
// the key.
// Heavy output (videos) goes under "heavy-output-dir"/tro_<axis>_<side>/, which the program never
// creates, or into the current output directory.
//
// Periods. `newFile` advances the file change signal (0..999) and sets up the next period; the
// pass gate (closed at `processEnter`, opened at `processExit`) holds requests of the recorders
// until the pass has ended; "record-only-passes" starts a period at every enter; a change of the
// video-recording answer starts one; `reset` opens the gate and starts one. The first answer of
// `isVideoRecordingEnabled` after `init` is taken as the state the first period already serves.
//
// Saves. `saveImage` and `saveObject` name the file on the caller's thread (P_key_n.ext with the
// running save counter n shared by images and objects, P generated for the time of the call) and
// queue the write to the save-task thread; at most kMaxWaitingSaveTasks writes wait, beyond that a
// save is refused, and so is a key that would take the name out of the period directory (one with
// a "/" or a NUL). Images and settings dumps are whole files (written under ".part", renamed when
// complete); an object is a whole file, or one more line of an existing one. A free-space thread
// measures the output and heavy-output locations every "min-output-check-interval-s" seconds (at
// least 1 s apart) and reports them to the core monitoring service.
//
// Threads and locks. Pass and vehicle events come on the pipeline's thread, recorder calls on frame
// threads, `reset` on the main thread. Lock order: pass, gate, prefix, then the checkers' own; the
// recording-state lock is never held while one of the first three is taken. No exception leaves a
// name, period or save operation. The working directory is process-wide state.
//
// Teardown: the free-space thread is stopped, then every queued save is written before the
// destructor returns. Logger name "OutputDirector"; stopwatches "gsw_saveImage", "gsw_saveObject".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <json/value.h>

#include "property-tree/mxprops.h"
#include "rerazud-networking/async-tasks.h"
#include "rerazud-output/image-save-rate-limiter.h"
#include "rerazud-output/output-checker.h"
#include "rerazud-services/event-listeners.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/image.h"

namespace tro {

// Writes one image to its final name on the save-task thread; 8-bit grey or colour as JPEG
// (quality 100), anything else as PackBits TIFF; "vp-slit" and "raw-slit" images transposed.
class SaveImageTask : public async::Task {
 public:
  SaveImageTask(tbf::PImage image, std::string path, bool transpose);
  std::string getDescription() const override;
  void execute() override;

 private:
  tbf::PImage image_;
  std::string path_;
  bool transpose_;
};

// Writes one JSON object as a line: a new whole file, or appended to an existing one.
class SaveObjectTask : public async::Task {
 public:
  SaveObjectTask(Json::Value object, std::string path);
  std::string getDescription() const override;
  void execute() override;

 private:
  Json::Value object_;
  std::string path_;
};

class OutputDirector : public tbf::AbstractSubsystem,
                       public IOutputService,
                       public IPassEventListener,
                       public IVehicleEventListener {
 public:
  // The local wall clock of names and periods; replaceable so that names are exact in tests.
  using LocalClock = std::function<boost::posix_time::ptime()>;

  // Save writes that may wait for the save-task thread before saves are refused.
  static constexpr std::size_t kMaxWaitingSaveTasks = 1000;

  // An empty clock: the microsecond local clock.
  explicit OutputDirector(LocalClock clock = {});
  ~OutputDirector() override;

  // 0; kStatusFailed when already initialised, a format or checker setting is refused;
  // kStatusBadFile when the base directory cannot be created. A missing required key raises mxprops::PropsError.
  int init(const tbf::PSubsystemServices& services) override;

  int getFileChangeSignal() const override;
  std::string getHeavyOutputFileNamePrefix() const override;
  std::string getHeavyOutputFileNamePrefix(const boost::posix_time::ptime& time) const override;
  void setRelFrameNo(int frameNo, int relFrameNo) override;
  int translateFrameNo(int frameNo) const override;
  void setVideoRecordingEnabled(bool enabled) override;
  bool isVideoRecordingEnabled() override;
  std::string saveImage(tbf::PImage image, const std::string& key, const std::string& comment) override;
  std::string saveObject(const Json::Value& object, const std::string& key, const std::string& comment) override;
  // The path of the queued snapshot object, or "".
  std::string takeNyrstopwatchSnapshot() override;
  // The path of the written dump, or "" when none was written.
  std::string takeSettingsSnapshot() override;
  void processEnter() override;
  void processExit() override;
  void processVehicleEnter(const std::string& uuid) override;
  void processVehicleExit(const DizVehicle& vehicle) override;
  void processVehicleResult(const std::vector<Vehicle>& vehicles) override;

  // Names (Part of the layout above). The generated prefix raises std::out_of_range for a special
  // time; the others never throw.
  std::string generateOutputFileNamePrefix(const boost::posix_time::ptime& time, std::string* date) const;
  std::string getOutputFileNamePrefix() const;
  // The current output directory, "/" and the prefix.
  std::string getOutputFileNamePrefixAbs() const;
  std::string generateHeavyOutputFileNamePrefix(const boost::posix_time::ptime& time) const;
  // The absolute directory of the current period (the start directory before the first one).
  std::string getCurrentOutputDir() const;
  const std::string& getBaseDir() const { return baseDir_; }
  const std::string& getHeavyOutputPathPrefix() const { return heavyOutputPathPrefix_; }
  bool isPassSignalsRecordingEnabled() const { return passSignalsRecording_; }
  static bool ensureDirExists(const std::string& path);

  // Periods and the pass gate.
  void newFile();
  bool requestNewFile();
  void disallowNewFile();
  void allowNewFile();
  void reset();
  int getDisallowNewFileCount() const;
  bool isImageRecordingEnabled();

  // Free space.
  void checkFreeSpace(bool force);
  void reCheckOutputLocations() { checkFreeSpace(true); }
  int startCheckFreeSpaceThread();
  int stopCheckFreeSpaceThread();
  OutputChecker& outputChecker() { return outputChecker_; }
  OutputChecker& heavyOutputChecker() { return heavyOutputChecker_; }

 private:
  void changeCurrentOutputDir();
  void changeLogFiles();
  bool computeVideoRecordingAnswer();
  void createSendingServices();
  void procCheckFreeSpaceThread();
  // Names a save (P_key_n + extension) and queues its task under the save-name lock; "" when the
  // queue is full or the key is not part of one file name.
  std::string queueNamedSave(const std::string& key, const char* extension,
                             const std::function<async::PTask(const std::string&)>& makeTask);
  static bool allowsWriting(OutputChecker::State state) {
    return state == OutputChecker::kOk || state == OutputChecker::kLowSpace;
  }
  std::string absoluteInCurrentDir(const std::string& name) const;

  const LocalClock clock_;
  std::string axis_;
  std::string baseDir_ = ".";
  std::string coreId_;
  bool recordOnlyPasses_ = false;
  bool recordOnInactive_ = false;
  bool recordStopwatchSnapshots_ = false;
  bool dirsDisabled_ = false;
  std::string prefixOverride_;
  std::string outputFileNamePrefix_;
  std::string prefixFormat_;
  std::string dateTimeFormat_;
  std::string heavyOutputPathPrefix_;
  std::string dateDirectoryName_;
  std::string currentDir_;
  bool newFileRequested_ = false;
  int disallowNewFileCount_ = 0;
  std::atomic<int> fileChangeSignal_;
  bool imageLoggingEnabled_ = false;
  bool passSignalsRecording_ = false;
  std::mutex saveNameLock_;
  mutable std::recursive_mutex gateLock_;
  std::recursive_mutex recordingStateLock_;
  mutable std::recursive_mutex prefixLock_;
  mutable std::recursive_mutex frameNumberLock_;
  std::recursive_mutex passLock_;
  OutputChecker outputChecker_{"output"};
  OutputChecker heavyOutputChecker_{"heavyOutput"};
  int minOutputCheckIntervalS_ = 0;
  ImageSaveRateLimiter rateLimiter_;
  int relFrameNo_ = -1;
  std::atomic<bool> videoRecordingEnabled_{false};
  bool lastRecordingState_ = false;
  async::TaskThread saveTasks_;
  int saveCounter_ = 0;
  std::chrono::steady_clock::time_point lastQueueFullWarning_{};
  bool queueFullWarned_ = false;
  sendobject::PSendingService sendingService_;
  std::thread freeSpaceThread_;
  std::atomic<bool> freeSpaceThreadStopped_{true};
  std::mutex freeSpaceWakeLock_;
  std::condition_variable freeSpaceWake_;
};

}  // namespace tro
