// The output director's start-up, names, file periods, pass gate and event log lines.
#include "rerazud-output/output-director.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/optional.hpp>

#include "mxlog/mxlog.h"
#include "rerazud-output/output-names.h"
#include "rerazud-services/subsystem-status.h"
#include "utils/iddefs.h"

namespace tro {
namespace {

// Names the output files and divides recording into file periods. newFile() starts a period: it
// moves the change signal, builds a new prefix, and switches directory and log file; recorders
// notice by comparing signal and prefix. A pass closes a counted gate, and requestNewFile() then
// only notes the wish, which the last exit fulfils. Where locks nest, passLock_ comes before
// gateLock_ and gateLock_ before prefixLock_; the last two are taken again by methods called under
// them, so they must stay recursive. init() has to succeed before the rest is used.
constexpr const char* kLogger = "OutputDirector";

boost::posix_time::ptime systemLocalTime() { return boost::posix_time::microsec_clock::local_time(); }

// The directions arrive as plain integers, so a value outside the three known ones is possible and
// is logged as "ERROR".
const char* directionText(std::int32_t direction) {
  switch (direction) {
    case kDirectionUnknown: return "UNKNOWN";
    case kDirectionBackward: return "BACKWARD";
    case kDirectionForward: return "FORWARD";
    default: return "ERROR";
  }
}

const char* optionalFlagText(const std::optional<bool>& flag) {
  if (!flag) return "unknown";
  return *flag ? "true" : "false";
}

}  // namespace

// An empty clock is replaced by the system's local time. The signal starts between 0 and 999, the
// range newFile() keeps; its value has no meaning, only its changes do.
OutputDirector::OutputDirector(LocalClock clock)
    : clock_(clock ? std::move(clock) : LocalClock(&systemLocalTime)), fileChangeSignal_(std::rand() % 1000) {}

OutputDirector::~OutputDirector() {
  // The thread works on this object's members, and destroying a std::thread that is still joinable
  // would end the program.
  stopCheckFreeSpaceThread();
  // The save-task thread is joined by saveTasks_ behind a kill task: every save queued before this
  // point is written first.
}

// The order of the steps matters: settings and coreId_ come first, then the trial of the name
// formats, the directories, the checkers with a forced check, the first period, and last the
// watching thread. A failing step returns its status and leaves initialized unset.
int OutputDirector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef config = services().getMyConfig();
  const mxprops::PTree::ConstRef& root = services().getRootConfig();

  dirsDisabled_ = config.get<bool>("dirs-disabled", false);
  if (dirsDisabled_) MXLOG(mxlog::DEBUG, kLogger, "Directory change and creation disabled");
  imageLoggingEnabled_ = config.get<bool>("enable-image-logging", true);
  MXLOG(mxlog::TRACE, kLogger, "Image logging %s", imageLoggingEnabled_ ? "enabled" : "disabled");
  passSignalsRecording_ = config.get<bool>("enable-pass-signals-recording", true);
  rateLimiter_.init(config.getSubtree("image-save-rate-limiter"));
  recordOnlyPasses_ = config.get<bool>("record-only-passes");
  recordOnInactive_ = config.get<bool>("record-on-inactive", false);
  recordStopwatchSnapshots_ = config.get<bool>("record-nyrstopwatch-snapshots", false);
  dateTimeFormat_ = config.get<std::string>("date-time-format", "%Y%m%d%H%M%S");

  axis_ = root.get<std::string>("core.instance.axis");
  const std::string side = root.get<std::string>("core.instance.side");
  const std::string direction = root.get<std::string>("lane.direction", "forward");
  const int laneId = root.get<int>("lane.lane-id");
  const std::string location = root.get<std::string>("lane.location-id");
  // Needed by the format trial just below as well as by the sending service.
  coreId_ = utils::getCoreId(location, laneId, boost::optional<std::string>(direction), axis_, side);

  prefixOverride_ = config.get<std::string>("filename-prefix-override", "");
  prefixFormat_ = config.get<std::string>("filename-prefix-format", "%1%_%2%");
  // Tried once here, so that no frame thread meets a format error or a name that is not one
  // directory entry when a period begins.
  const std::string badKey =
      output::checkOutputNameFormats(coreId_, dateTimeFormat_, prefixFormat_, prefixOverride_, clock_());
  if (!badKey.empty()) {
    MXLOG(mxlog::ERROR, kLogger, "Setting \"%s\" cannot make a file name of one path component", badKey.c_str());
    return kStatusFailed;
  }

  // Remembered because each period may change the working directory of the process; the relative
  // "prefix" and "heavy-output-dir" settings are resolved against this fixed start.
  const std::string startDirectory = boost::filesystem::current_path().string();
  {
    const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
    currentDir_ = startDirectory;
  }
  baseDir_ = output::resolveBaseDir(config.get<std::string>("prefix", "../output_dir/"),
                                    config.get<std::string>("suffix", ""), startDirectory);
  // With directories disabled nothing is created here, and newFile() returns before it changes
  // anything.
  if (!dirsDisabled_ && !output::createBaseDir(baseDir_)) return kStatusBadFile;

  const int interval = config.get<int>("min-output-check-interval-s", 60);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, outputChecker_.init(config.get<int>("min-free-space-mb", 200),
                                                          config.get<double>("low-free-space-alert-factor", 3.0),
                                                          interval));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                             heavyOutputChecker_.init(config.get<int>("heavy-min-free-space-mb", 200),
                                                      config.get<double>("heavy-low-free-space-alert-factor", 3.0),
                                                      interval));
  minOutputCheckIntervalS_ = config.get<int>("min-output-check-interval-s", 60);

  // An empty setting leaves the path prefix empty, and heavy output then goes to the current
  // period's directory.
  const std::string heavyDir = config.get<std::string>("heavy-output-dir", "");
  heavyOutputPathPrefix_.clear();
  if (!heavyDir.empty())
    heavyOutputPathPrefix_ = boost::filesystem::absolute(heavyDir, startDirectory).string() + "/tro_" +
                             utils::getCoreSubId(axis_, side) + "/";
  MXLOG(mxlog::DEBUG, kLogger, "heavyOutputPathPrefix=%s", heavyOutputPathPrefix_.c_str());

  createSendingServices();
  // Has to be forced, since an unforced check answers with the initial state until a first one has
  // run. It precedes newFile(), which consults the checker when it switches the log file.
  checkFreeSpace(true);
  setVideoRecordingEnabled(config.get<bool>("initial-recording-enabled", true));
  saveTasks_.start();
  newFile();
  // The first period already serves the recorders' first frames: their first answer must not
  // start a second one.
  {
    const bool answer = computeVideoRecordingAnswer();
    const std::lock_guard<std::recursive_mutex> guard(recordingStateLock_);
    lastRecordingState_ = answer;
  }
  // Started last: the thread reads the check interval and the heavy path, which are written above
  // without a lock.
  const int started = startCheckFreeSpaceThread();
  initialized = true;
  return started;
}

// The acquire pairs with the release store in newFile(). A reader that sees the new signal and
// then asks for the prefix waits on prefixLock_ until the period is complete.
int OutputDirector::getFileChangeSignal() const { return fileChangeSignal_.load(std::memory_order_acquire); }

std::string OutputDirector::getHeavyOutputFileNamePrefix() const { return getHeavyOutputFileNamePrefix(clock_()); }

// Turns a failure to build the name into a log entry and an empty string, so callers must expect
// one.
std::string OutputDirector::getHeavyOutputFileNamePrefix(const boost::posix_time::ptime& time) const {
  try {
    return generateHeavyOutputFileNamePrefix(time);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "No heavy-output name for %s: %s", boost::posix_time::to_iso_string(time).c_str(),
          e.what());
    return "";
  }
}

void OutputDirector::setRelFrameNo(int /*frameNo*/, int relFrameNo) {
  const std::lock_guard<std::recursive_mutex> guard(frameNumberLock_);
  relFrameNo_ = relFrameNo;
}

// Once a relative number is known it is returned for whatever frame is asked about: after
// setRelFrameNo(500, 12), translateFrameNo(510) gives 12. While the stored number is negative the
// argument comes back unchanged.
int OutputDirector::translateFrameNo(int frameNo) const {
  const std::lock_guard<std::recursive_mutex> guard(frameNumberLock_);
  return relFrameNo_ >= 0 ? relFrameNo_ : frameNo;
}

void OutputDirector::setVideoRecordingEnabled(bool enabled) {
  videoRecordingEnabled_.store(enabled, std::memory_order_release);
}

// All conditions must hold: recording switched on, recognition enabled unless "record-on-inactive"
// is set, and room on the heavy output. The cheap flag is read first and the checker, which may
// touch the disk, last.
bool OutputDirector::computeVideoRecordingAnswer() {
  if (!videoRecordingEnabled_.load(std::memory_order_acquire)) return false;
  if (!recordOnInactive_ && services_ && !services().getRootData().get<bool>("vp.recognition-enabled", true))
    return false;
  return allowsWriting(heavyOutputChecker_.check(false));
}

// More than a query: when the answer differs from the last one, in either direction, the output
// locations are checked again and a new file period begins. Both happen after recordingStateLock_
// is released.
bool OutputDirector::isVideoRecordingEnabled() {
  try {
    const bool answer = computeVideoRecordingAnswer();
    bool changed = false;
    {
      const std::lock_guard<std::recursive_mutex> guard(recordingStateLock_);
      changed = answer != lastRecordingState_;
      lastRecordingState_ = answer;
    }
    // Taken and stored in one step, so two recorders that see the same change start one period.
    if (changed) {
      reCheckOutputLocations();
      newFile();
    }
    return answer;
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "isVideoRecordingEnabled failed: %s", e.what());
    return false;
  }
}

void OutputDirector::processEnter() {
  MXLOG(mxlog::INFO, kLogger, "Enter");
  const std::lock_guard<std::recursive_mutex> guard(passLock_);
  // Started before this pass closes the gate: with the count at 0, newFile() also clears a pending
  // request, which would otherwise start another period at the exit.
  if (recordOnlyPasses_) newFile();
  disallowNewFile();
}

void OutputDirector::processExit() {
  MXLOG(mxlog::INFO, kLogger, "Exit");
  const std::lock_guard<std::recursive_mutex> guard(passLock_);
  // Takes back the count added by processEnter(); a request made during the pass is served here if
  // no other hold remains.
  allowNewFile();
}

void OutputDirector::processVehicleEnter(const std::string& uuid) {
  MXLOG(mxlog::INFO, kLogger, "VehicleEnter: uuid=%s", uuid.c_str());
}

void OutputDirector::processVehicleExit(const DizVehicle& vehicle) {
  MXLOG(mxlog::INFO, kLogger, "VehicleExit: enterDir=%s, exitDir=%s, uuid=%s, hasShield=%s, hasInductionLoop=%s",
        directionText(vehicle.enterDir), directionText(vehicle.exitDir), vehicle.uuid.c_str(),
        optionalFlagText(vehicle.hasShield), optionalFlagText(vehicle.hasInductionLoop));
}

void OutputDirector::processVehicleResult(const std::vector<Vehicle>& vehicles) {
  for (const Vehicle& v : vehicles) {
    MXLOG(mxlog::INFO, kLogger,
          "Vehicle(C=%d, W=%d, H=%.2f, faH=%.2f, in=%s, out=%s, v=%.1lf, vppf=%.1lf)\n      -------------------------",
          v.type, v.wheels, v.heightM, v.faHeightM, boost::posix_time::to_iso_string(v.enterTime).c_str(),
          boost::posix_time::to_iso_string(v.leaveTime).c_str(), v.speedKMH, v.speedPxPerFrame);
    // All three must agree: one known direction or a type of 1 or more is enough to count as a
    // real vehicle. The finding is only logged.
    if (v.type < 1 && v.enterDir == kDirectionUnknown && v.exitDir == kDirectionUnknown)
      MXLOG(mxlog::INFO, kLogger, "Vehicle is a phantom");
  }
}

// Writes the date to the given string, or does without it when the pointer is null.
std::string OutputDirector::generateOutputFileNamePrefix(const boost::posix_time::ptime& time,
                                                         std::string* date) const {
  return output::formatOutputFileNamePrefix(coreId_, dateTimeFormat_, prefixFormat_, time, date);
}

std::string OutputDirector::getOutputFileNamePrefix() const {
  const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
  return outputFileNamePrefix_;
}

std::string OutputDirector::getOutputFileNamePrefixAbs() const {
  // Held across both steps so that prefix and directory belong to the same period;
  // absoluteInCurrentDir() takes the same lock again.
  const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
  return absoluteInCurrentDir(outputFileNamePrefix_);
}

std::string OutputDirector::generateHeavyOutputFileNamePrefix(const boost::posix_time::ptime& time) const {
  const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
  std::string date;
  const std::string prefix = generateOutputFileNamePrefix(time, &date);
  if (heavyOutputPathPrefix_.empty()) return absoluteInCurrentDir(prefix);
  // With the prefix "/heavy/tro_X/", date "D" and name "P" this gives "/heavy/tro_X//D/P"; POSIX
  // reads the doubled slash as one.
  return heavyOutputPathPrefix_ + "/" + date + "/" + prefix;
}

std::string OutputDirector::getCurrentOutputDir() const {
  const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
  // Falls back to the working directory of the process while init() has not yet set a directory.
  return currentDir_.empty() ? boost::filesystem::current_path().string() : currentDir_;
}

std::string OutputDirector::absoluteInCurrentDir(const std::string& name) const {
  // An absolute name is returned as it is; otherwise "P" in "/out" becomes "/out/P".
  if (!name.empty() && name.front() == '/') return name;
  const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
  return (currentDir_.empty() ? boost::filesystem::current_path().string() : currentDir_) + "/" + name;
}

bool OutputDirector::ensureDirExists(const std::string& path) { return output::ensureDirExists(path); }

void OutputDirector::newFile() {
  // With directories disabled there are no periods: signal, prefix and log file all stay as they
  // are.
  if (dirsDisabled_) return;
  {
    // A request deferred by a closed gate stays pending until a period starts with the gate open
    // (at the latest at the exit): a period started inside the pass does not serve it.
    const std::lock_guard<std::recursive_mutex> gate(gateLock_);
    if (disallowNewFileCount_ == 0) newFileRequested_ = false;
  }
  try {
    // Waited for, not tried: a period that another thread's period or a recorder's name request
    // holds up must still begin.
    const std::lock_guard<std::recursive_mutex> guard(prefixLock_);
    // Counts 0 to 999 and wraps, so 999 is followed by 0. Readers must test for a different value,
    // not a larger one.
    const int signal = (fileChangeSignal_.load(std::memory_order_relaxed) + 1) % 1000;
    // Moved before the prefix is renewed: a recorder that reads the signal on both sides of its
    // prefix request then notices a period that began in between and asks again.
    fileChangeSignal_.store(signal, std::memory_order_release);
    MXLOG(mxlog::DEBUG, kLogger, "fileChangeSignal=%d", signal);
    outputFileNamePrefix_ = generateOutputFileNamePrefix(clock_(), &dateDirectoryName_);
    if (!prefixOverride_.empty()) {
      // With an override there is no date directory and each period has the same name, so the
      // signal alone tells recorders that a new one began.
      dateDirectoryName_.clear();
      outputFileNamePrefix_ = prefixOverride_;
    }
    MXLOG(mxlog::INFO, kLogger, "outputFileNamePrefix=%s, baseDir=%s", outputFileNamePrefix_.c_str(),
          baseDir_.c_str());
    // Uses the prefix and date directory set just above, so it cannot come earlier.
    changeCurrentOutputDir();
    changeLogFiles();
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "New file period failed: %s", e.what());
  }
}

// Called with prefixLock_ held. An empty current directory is kept, so periods that wrote nothing
// do not leave a trail of empty directories. If the new one cannot be made or entered, currentDir_
// keeps its old value and output continues there.
void OutputDirector::changeCurrentOutputDir() {
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  const bool empty = fs::is_empty(currentDir_, error);
  if (error) {
    // A directory removed under the program: the new period makes its own again.
    MXLOG(mxlog::ERROR, kLogger, "Cannot examine the current output directory (%s): %s", currentDir_.c_str(),
          error.message().c_str());
  } else if (empty) {
    MXLOG(mxlog::DEBUG, kLogger, "Current dir is empty, won't change");
    return;
  }
  const std::string directory = output::periodDirectoryOf(baseDir_, dateDirectoryName_, outputFileNamePrefix_);
  // Judged by the error code and not by the return value, which is also false when the directory
  // already exists.
  fs::create_directories(directory, error);
  if (!error) fs::current_path(directory, error);
  if (error) {
    MXLOG(mxlog::ERROR, kLogger, "Error creating new output directory (%s): %s", directory.c_str(),
          error.message().c_str());
    return;
  }
  // Set only after both steps succeeded, so it does not name a directory the process failed to
  // enter.
  currentDir_ = directory;
}

void OutputDirector::changeLogFiles() {
  output::switchPeriodLogFile(outputChecker_.check(false), outputFileNamePrefix_);
}

// Returns true when newFile() was called at once and false when the gate is closed. Any number of
// requests during one pass collapse into a single new period at its end.
bool OutputDirector::requestNewFile() {
  const std::lock_guard<std::recursive_mutex> gate(gateLock_);
  if (disallowNewFileCount_ != 0) {
    if (!newFileRequested_) MXLOG(mxlog::DEBUG, kLogger, "New video file requested, waiting for permission");
    newFileRequested_ = true;
    return false;
  }
  // Called with gateLock_ held, so no pass can close the gate between the test and the new period.
  newFile();
  return true;
}

void OutputDirector::disallowNewFile() {
  const std::lock_guard<std::recursive_mutex> gate(gateLock_);
  // A count rather than a flag, so overlapping holds each need their own release.
  ++disallowNewFileCount_;
  MXLOG(mxlog::TRACE, kLogger, "disallowNewFile: disallowNewFileCount=%d", disallowNewFileCount_);
}

void OutputDirector::allowNewFile() {
  const std::lock_guard<std::recursive_mutex> gate(gateLock_);
  // Stays at 0 when there is nothing to release, for instance at the exit of a pass whose hold
  // reset() has dropped; a negative count would make the gate look closed.
  if (disallowNewFileCount_ > 0) --disallowNewFileCount_;
  MXLOG(mxlog::TRACE, kLogger, "allowNewFile: disallowNewFileCount=%d", disallowNewFileCount_);
  // With a pending request and a count of 2, the first release brings it to 1 and nothing happens;
  // the second reaches 0 and starts the period.
  if (newFileRequested_ && disallowNewFileCount_ == 0) newFile();
}

void OutputDirector::reset() {
  const std::lock_guard<std::recursive_mutex> gate(gateLock_);
  // Cleared before newFile(), which drops a pending request only when it finds the count at 0.
  disallowNewFileCount_ = 0;
  newFile();
}

int OutputDirector::getDisallowNewFileCount() const {
  const std::lock_guard<std::recursive_mutex> gate(gateLock_);
  return disallowNewFileCount_;
}

}  // namespace tro
