// rerazud, the recognition program: one process per camera. Loads its settings, builds the root
// services, writes the start-up settings dump, configures the logger, then initialises and runs the
// core until recognition ends for good, and after a successful run writes the stopwatch table.
//
// Exit status:
//   0    the run loop ended by terminate (ENCP or signal), a normal end, the break frame or the
//        movie's end, or the visualizer's stop;
//   1    settings that do not build the root services, an exception escaping the start-up, a
//        second SIGTERM / SIGINT, or one while the program sets itself up;
//   2    a command line the settings loader refuses for its form ("-key" without its value, an
//        unknown "--option"), named on standard error before anything is loaded (--help and
//        --version: 0);
//   3    the run ended as for 0, but writes of the vehicle log failed (its output location full,
//        read-only or gone): passes went to the lane that the log on disk may lack;
//   252  the default settings file cannot be loaded, the core's init or run fails, a setting is
//        refused (a value a part could not convert, a timing file in a missing folder), or the run
//        loop stopped after a failure (a camera that cannot be opened without the adapter, a bad
//        configuration value, a failed step of the core). A start-up that fails silently would be
//        taken for a finished movie by whoever starts the program, hence no 0 there.
//
// SIGTERM and SIGINT act as the ENCP "terminate": the signal handler only counts, a watcher
// thread asks the core to terminate. A second signal ends the process at once, and so does the
// first while the program sets itself up (settings, the core's init, the set-up of the camera or
// movie), where a blocking open or read does not look for a stop. SIGPIPE is ignored: a peer that
// hangs up must not end the core.
//
// Settings: what a part could not convert is refused after init and after the first set-up of the
// video source; what no part read by then is named at WARNING (tro::checkSettingsUse).
//
// Files, in the working directory at start: "_tro.log" receives what is logged until the logger is
// configured from core.logger (its "log-file-name" then takes over, empty by default);
// "_tro-settings-dump.xml" the whole configuration; the timing file (core.core.timing-file-name)
// the stopwatch table after a successful run. TRO_DISABLE_OUTPUT=true writes none of them.
#include "build-info/tro-meta.h"
#include "camera-sim/lane-sources/lane-sources.h"
#include "mxlog/mxlog.h"
#include "mxprops_xmlio/xmlio.h"
#include "property-tree/mxprops.h"
#include "rerazud-services/subsystem-status.h"
#include "rerazud/core.h"
#include "rerazud/product-modules.h"
#include "stopwatch/dizstopwatch.h"
#include "subsystem-framework/subsystem-services.h"
#include "trostart/command-line.h"
#include "trostart/stop-watcher.h"
#include "trostart/trostart.h"
#include "tro-settings-processor/settings-processor.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <json/value.h>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr const char* kLogger = "rerazud_main";
constexpr const char* kDefaultSettingsPath = "../config/tro-run-demo.xml";
constexpr const char* kStartupLogFile = "_tro.log";
constexpr const char* kSettingsDumpFile = "_tro-settings-dump.xml";
constexpr const char* kDefaultTimingFile = "rerazud.timing.txt";
constexpr int kSettingsKind = tro::SK_CLASSIFIER_PATH | tro::SK_RECOGNITION_INPUT | tro::SK_DISABLE_OUTPUT |
                              tro::SK_RECOGNITION_DERIVED;
constexpr int kFatalStatus = 1;
constexpr int kVehicleLogFailedStatus = 3;
// A stop by signal lasts as long as the run needs to finish its frame and deliver what is queued;
// only a second signal cuts it short.
constexpr int kNoStopTimeoutS = INT_MAX;

const tro::command_line::Program kProgram{
    "rerazud",
    "usage: rerazud [SETTINGS.xml ...] [-key value ...]\n"
    "       rerazud --help | -h | --version\n"
    "\n"
    "The recognition program, one per camera: classifies the vehicles passing the camera (or a\n"
    "movie) and reports each pass. Without arguments it loads ../config/tro-run-demo.xml from the\n"
    "working directory and runs the demo (the movie and settings scripts/rerazud-demo lays out).\n"
    "\n"
    "Options:\n"
    "  SETTINGS.xml       a settings file (XML of <p n=\"key\" v=\"value\"/>, or name=value lines),\n"
    "                     loaded in order: later arguments override earlier ones\n"
    "  -key value         one setting, \"/\" or \".\" between the key's parts (-core/encp/enabled false)\n"
    "  -h, --help         this help (as the only argument)\n"
    "  --version          the program's version (as the only argument)\n"
    "SIGTERM and SIGINT end the run as the lane's \"terminate\"; a second one ends it at once.\n"
    "\n"
    "Exit status:\n"
    "  0    the run ended by terminate (ENCP or signal), the movie's end, the break frame or the\n"
    "       visualizer's stop\n"
    "  1    settings that do not build the program (a settings file that cannot be read, a setting\n"
    "       the settings processor refuses), an exception at start-up, a second SIGTERM/SIGINT, or\n"
    "       one while the program sets itself up\n"
    "  2    a bad command line (an unknown --option, \"-key\" without its value, \"-\" without a\n"
    "       key, an argument beginning with \":\"), named on standard error\n"
    "  3    the run ended as for 0, but the vehicle log could not be written\n"
    "  252  the default settings file cannot be loaded, the core's init or run fails, a setting is\n"
    "       refused (a value no part could convert, a timing file in a missing folder), or the run\n"
    "       stopped after a failure (\"Run loop stopped after a failure: N\")\n"
    "\n"
    "Files:\n"
    "  ../config/tro-run-demo.xml   the settings without arguments, from the working directory\n"
    "  <program dir>/../config/     lenses, shields and class tables (config-dir)\n"
    "  In the working directory at start: _tro.log (the log until core.logger.log-file-name, empty by\n"
    "  default, takes over), _tro-settings-dump.xml (the whole configuration) and the stopwatch table\n"
    "  (core.core.timing-file-name, default rerazud.timing.txt) after a successful run.\n"
    "  The run's output (vehicle log, pass images) goes under core.output.prefix (default\n"
    "  ../output_dir/ from the working directory).\n"
    "  TRO_DISABLE_OUTPUT=true in the environment writes none of the working directory's files.\n"};

mxprops::PTree ptree;
DizStopwatch gsw_main("gsw_main", __FILE__, __LINE__, "rerazud.exe run()");

// The core as the target of a stop signal, from the program's first step on: until the core is
// attached, and while it sets itself up, a stop is not taken (the watcher then ends the process:
// loading a settings file or opening a movie may wait on a FIFO or a device for ever).
class CoreStopTarget : public tro::StopTarget {
 public:
  void attach(tro::rerazud::Core* core) { core_ = core; }
  void requestTermination() override {
    requested_ = true;
    if (tro::rerazud::Core* core = core_.load()) core->requestTerminate();
  }
  bool terminated() const override { return requested_; }
  bool takesStopNow() const override {
    const tro::rerazud::Core* core = core_.load();
    return core != nullptr && core->takesTerminateNow();
  }

 private:
  std::atomic<tro::rerazud::Core*> core_{nullptr};
  std::atomic<bool> requested_{false};
};

// A timing file in a folder that does not exist would be lost after the whole run: refused at start.
bool timingFolderExists(const std::string& timingFileName) {
  const std::filesystem::path folder = std::filesystem::path(timingFileName).parent_path();
  std::error_code error;
  if (folder.empty() || std::filesystem::is_directory(folder, error)) return true;
  MXLOG(mxlog::ERROR, kLogger, "Setting core.core.timing-file-name='%s': the folder '%s' does not exist",
        timingFileName.c_str(), folder.string().c_str());
  return false;
}

// Whether the loop stopped on a failure: the last status the core reported, unless it is an
// expected end (break frame, interrupt, end of the recording) or a camera error the loop goes on
// after (with the network adapter). A loop that went on after its last report ended by terminate.
bool stoppedOnFailure(int lastReported, bool adapterEnabled) {
  switch (lastReported) {
    case 0:
    case -20:
    case -23:
    case -65:
      return false;
    case -129:
      return !adapterEnabled;
    default:
      return lastReported < 0;
  }
}

// Applies the logger's settings; the services on core.logger are released on return. The records
// queued so far are written first, so that they reach "_tro.log" and not the file that replaces it.
void configureLogger(const tbf::PSubsystemServices& coreServices) {
  mxlog::flush();
  const tbf::PSubsystemServices loggerServices = coreServices->getForSubId("logger", "logger");
  tro::configureLogger(loggerServices);
}

int run(int argc, const char** argv, tro::StopWatcher& watcher) {
  CoreStopTarget stopTarget;
  watcher.setTarget(&stopTarget);
  // No signal may reach the target once it is going away, whichever way run() leaves.
  struct DetachTarget {
    tro::StopWatcher& watcher;
    ~DetachTarget() { watcher.setTarget(nullptr); }
  } detachTarget{watcher};
  // Ended before the stopwatch table is written, so that the table holds this run.
  std::optional<DizStopwatchControl> timing(std::in_place, gsw_main);
  const std::clock_t startClock = std::clock();
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  const std::filesystem::path startDir = std::filesystem::current_path();

  if (tro::shouldEnableOutput())
    mxlog::setLogFile(kStartupLogFile);
  else
    MXLOG(mxlog::DEBUG, kLogger, "Was told not to enable logging (at least on startup)");

  if (argc == 1) {
    const std::string defSettings = kDefaultSettingsPath;
    MXLOG(mxlog::INFO, kLogger, "Loading default settings: %s", defSettings.c_str());
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, tro::loadConfigPTree(ptree, defSettings));
  }

  const tbf::PSubsystemServices rootServices =
      tro::initSubsystemServicesFromCommandLineOrDie(ptree, kSettingsKind, argc, argv);
  const tbf::PSubsystemServices rootSubsystemServices = rootServices->getForSubId("", "core");
  if (tro::shouldEnableOutput())
    mxprops::saveToXml(kSettingsDumpFile, rootSubsystemServices->getRootConfig(),
                       mxprops::PathPropertyTreatment::PathAsWrittenWithBase, true);
  const mxprops::PTree::ConstRef coreConfig = rootSubsystemServices->getMyConfig();
  configureLogger(rootSubsystemServices);
  const std::string timingFileName = coreConfig.get<std::string>("core.timing-file-name", kDefaultTimingFile);
  if (tro::shouldEnableOutput() && !timingFolderExists(timingFileName)) return tro::kStatusFailed;

  MXLOG(mxlog::INFO, kLogger, "Starting classifier");
  MXLOG(mxlog::TRACE, kLogger, "Revision %d, modified=%s", tro::meta::revision(),
        tro::meta::working_copy_modified() ? "true" : "false");

  // Every module has read its settings by the first set-up of the video source: what is left unread
  // is named then; a value that is no value of its type is refused there and after init.
  const mxprops::PTree::ConstRef settings = rootSubsystemServices->getRootConfig();
  tro::rerazud::CoreModules modules = tro::rerazud::productCoreModules();
  modules.checkSettingsAfterSetUp = [settings] { return tro::checkSettingsUse(settings, true); };
  auto core = std::make_unique<tro::rerazud::Core>(modules);
  tro::rerazud::Core& rerazud = *core;
  stopTarget.attach(&rerazud);
  // Nor the core, before it is destroyed: the watcher calls the target only under its lock, which
  // setTarget takes.
  struct DetachCore {
    tro::StopWatcher& watcher;
    ~DetachCore() { watcher.setTarget(nullptr); }
  } detachCore{watcher};

  MXLOG(mxlog::TRACE, kLogger, "Initializing...");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, rerazud.init(rootSubsystemServices));
  if (!tro::checkSettingsUse(settings, false)) {
    MXLOG(mxlog::ERROR, kLogger, "Settings refused");
    return tro::kStatusFailed;
  }
  MXLOG(mxlog::TRACE, kLogger, "Initialization Finished. Starting...");
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, rerazud.run());
  // What the run read beside what start-up did, for the settings reference when it is asked for.
  tro::writeSettingsReads(settings);
  const int lastReported = rerazud.lastReportedError();
  if (stoppedOnFailure(lastReported, rerazud.adapter()->encpIsEnabled())) {
    MXLOG(mxlog::ERROR, kLogger, "Run loop stopped after a failure: %d", lastReported);
    return tro::kStatusFailed;
  }

  const int vehicleLogFailures = rerazud.vehicleLogFailures();
  timing.reset();
  watcher.setTarget(nullptr);
  core.reset();
  try {
    std::filesystem::current_path(startDir);
  } catch (const std::exception& e) {
    MXLOG(mxlog::ERROR, kLogger, "Error restoring current directory: %s", e.what());
  }
  if (tro::shouldEnableOutput()) _dumpDizStopwatchStats(timingFileName.c_str());
  MXLOG(mxlog::INFO, kLogger, "Finished in %.2lf seconds",
        static_cast<double>(std::clock() - startClock) / CLOCKS_PER_SEC);
  if (vehicleLogFailures > 0) {
    MXLOG(mxlog::ERROR, kLogger, "The vehicle log could not be written %d times: passes may be missing from it",
          vehicleLogFailures);
    return kVehicleLogFailedStatus;
  }
  return 0;
}

}  // namespace

int main(int argc, const char** argv) {
  // Answered before anything is loaded or written: no log file, no settings dump.
  if (const std::optional<int> status = tro::answerSettingsCommandLine(kProgram, argc, argv)) return *status;
  std::signal(SIGPIPE, SIG_IGN);
  // The camera stand-in (TRO_CAMERA_SIM_SETUP) may film the lane world's scenes and movies: its
  // rack reads the set-up at the camera's first use, which needs the kinds known by then.
  camera_sim::registerLaneSources();
  tro::installStopSignalHandlers();
  int status = tro::kStatusFailed;  // 252 as an exit status
  {
    tro::StopWatcher watcher(kNoStopTimeoutS, kLogger, kFatalStatus);
    try {
      status = run(argc, argv, watcher);
    } catch (const std::exception& e) {
      MXLOG(mxlog::FATAL, kLogger, "Exception in main(): %s", e.what());
      status = kFatalStatus;
    }
  }
  mxlog::shutdown();
  return status;
}
