// The rerazud program as a child process: exit statuses, the start-up files, the output switch,
// the timing file and the stop by signal, in a program tree of its own (program-tree.h). The
// settings are the demo's with the network adapter off, over a short generated movie.
#include "rerazud/test/program-tree.h"
#include "test-support/loopback.h"
#include "test-support/private-mount.h"
#include "test-support/process.h"
#include "test-support/run-program.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using rerazud_test::has;
using rerazud_test::hasRecord;
using rerazud_test::ProgramResult;
using rerazud_test::Settings;

// A short movie of the demo's scene with one car, made once for all tests.
const std::string& demoMovie() {
  static tro_test::TempDir dir;
  static const std::string movie = rerazud_test::makeLaneMovie(dir, R"({"width": 752, "height": 480, "fps": 25,
      "frames": 40, "seed": 3, "noise": 2, "ground-row": 420, "scale-px-per-m": 80,
      "shield": {"x": 300, "y": 230, "rows": 4, "cols": 4, "cell-px": 22},
      "vehicles": [{"kind": "car", "enter-frame": 2, "speed-kmh": 60}]})");
  return movie;
}

// The program's tree; its settings are the demo's, then the adapter off, the test movie and
// `extra`. The records are read from the console: the output director moves the log file into
// its output directory.
class ProgramTree : public rerazud_test::ProgramTree {
 public:
  std::vector<std::string> settingsArgs(const Settings& extra) const {
    Settings settings{{"core.encp.enabled", "false"}, {"core.source.wheel-camera-name", demoMovie()}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    return rerazud_test::ProgramTree::settingsArgs(settings);
  }
};

struct StatusCase {
  const char* name;
  std::vector<std::string> args;  // "SETTINGS" stands for the settings file of `extra`
  Settings extra;
  bool removeWorkDir;
  int status;
  const char* priority;
  const char* logger;
  const char* line;
};

TEST(RerazudProgram, ExitStatusesAndTheLineEachLogs) {
  const StatusCase cases[] = {
      {"default settings file missing", {}, {}, false, 252, "CRITICAL", "rerazud_main",
       "QEL_LOGGED_GUARDED_CALL(tro::loadConfigPTree(ptree, defSettings)) => -4"},
      {"settings file missing", {"no-such-settings.xml"}, {}, false, 1, "FATAL", "trostart",
       "Unable to init subsystem services, aborting"},
      {"settings the processor refuses", {"SETTINGS"}, {{"core.intrinsic-camera-params.fx", "1"}}, false, 1, "FATAL",
       "trostart", "Unable to init subsystem services, aborting"},
      // The working directory cannot even be named: the exception leaves the start-up.
      {"working directory gone", {"SETTINGS"}, {}, true, 1, "FATAL", "rerazud_main", "Exception in main(): "},
      {"core init fails", {"SETTINGS"}, {{"core.use-external-induction-loop", "true"}}, false, 252, "CRITICAL",
       "rerazud_main", "QEL_LOGGED_GUARDED_CALL(rerazud.init(rootSubsystemServices)) => -4"},
      // Without the adapter a movie that cannot be opened is a camera error that ends the loop.
      {"movie missing", {"SETTINGS"}, {{"core.source.wheel-camera-name", "/nonexistent/movie.avi"}}, false, 252,
       "ERROR", "rerazud_main", "Run loop stopped after a failure: -129"},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    if (c.args.empty()) tree.removeConfig();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
      if (a == "SETTINGS") {
        const auto settings = tree.settingsArgs(c.extra);
        args.insert(args.end(), settings.begin(), settings.end());
      } else {
        args.push_back(a);
      }
    }
    const ProgramResult run = tree.run(args, {"-TRO_DISABLE_OUTPUT"}, c.removeWorkDir);
    EXPECT_EQ(run.status, c.status) << run.console;
    EXPECT_TRUE(hasRecord(run.console, c.priority, c.logger, c.line)) << run.console;
    // Only a program started without arguments looks for the default settings.
    EXPECT_EQ(hasRecord(run.console, "INFO", "rerazud_main", "Loading default settings: ../config/tro-run-demo.xml"),
              c.args.empty())
        << run.console;
    EXPECT_FALSE(has(run.console, "Finished in"));
    EXPECT_FALSE(tree.hasFile("rerazud.timing.txt"));
  }
}

// Settings the program cannot run on are refused at start, each naming the key: a value that is
// no value of its type (read at init, or when the source is set up), a number out of its range, a
// timing file in a folder that does not exist, a FIFO or a folder as the movie, a key given
// without its value. Each case ends at its start-up or at the first set-up of the movie.
TEST(RerazudProgram, BadSettingsAreRefusedNamingTheKey) {
  struct Case {
    const char* name;
    Settings extra;
    std::vector<std::string> args;  // after the settings
    int status;
    const char* priority;
    const char* logger;
    std::string line;
  };
  const char* const kFifo = "FIFO";      // stands for a FIFO in the test's tree
  const char* const kFolder = "FOLDER";  // for a folder there
  const Case cases[] = {
      {"boolean read at init", {{"core.wheel-camera-recorder-enabled", "yes"}}, {}, 252, "ERROR", "trostart",
       "Setting core.wheel-camera-recorder-enabled='yes' is not a boolean (true, false, 1 or 0)"},
      {"boolean read at the source's set-up", {{"core.source.loop", "on"}}, {}, 252, "ERROR", "trostart",
       "Setting core.source.loop='on' is not a boolean (true, false, 1 or 0)"},
      {"boolean on the command line", {}, {"-core/use-external-induction-loop", "maybe"}, 252, "ERROR", "trostart",
       "Setting core.use-external-induction-loop='maybe' is not a boolean"},
      {"negative set-up", {{"core.setup-duration-frames", "-1"}}, {}, 252, "ERROR", "rovadezazada",
       "Setting config.core.setup-duration-frames=-1 is out of range 0..144000"},
      {"set-up of 2e9 frames", {{"core.setup-duration-frames", "2000000000"}}, {}, 252, "ERROR", "rovadezazada",
       "Setting config.core.setup-duration-frames=2000000000 is out of range 0..144000"},
      {"set-up that is no integer", {{"core.setup-duration-frames", "2e9"}}, {}, 252, "CRITICAL", "rovadezazada",
       "Malformed value of config.core.setup-duration-frames"},
      {"reconnect delay of weeks", {{"core.max-reconnect-delay-ms", "2000000000"}}, {}, 252, "ERROR", "TROCore",
       "Setting config.core.max-reconnect-delay-ms=2000000000 is out of range 0..86400000"},
      {"reconnect delay of a year", {{"core.min-reconnect-delay-ms", "31536000000"}}, {}, 252, "ERROR", "trostart",
       "Setting core.min-reconnect-delay-ms='31536000000' is not an integer"},
      {"reconnect factor zero", {{"core.reconnect-delay-factor", "0"}}, {}, 252, "ERROR", "TROCore",
       "Setting config.core.reconnect-delay-factor=0 must be a number above 0"},
      {"timing file in a missing folder", {{"core.core.timing-file-name", "/nonexistent-tro-dir/t.txt"}}, {}, 252,
       "ERROR", "rerazud_main", "the folder '/nonexistent-tro-dir' does not exist"},
      {"FIFO as the movie", {{"core.source.wheel-camera-name", kFifo}}, {}, 252, "ERROR", "VideoSources",
       "Not a regular file"},
      {"folder as the movie", {{"core.source.wheel-camera-name", kFolder}}, {}, 252, "ERROR", "VideoSources",
       "Not a regular file"},
      // Refused for its form before anything is loaded: one line on standard error, no record.
      {"key without its value", {}, {"-core/encp/enabled"}, 2, nullptr, nullptr,
       "rerazud: -core/encp/enabled needs a value (usage: rerazud --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    Settings extra = c.extra;
    for (auto& [key, value] : extra) {
      if (value == kFifo) {
        value = tree.work("movie.avi");
        ASSERT_EQ(::mkfifo(value.c_str(), 0600), 0);
      } else if (value == kFolder) {
        value = tree.work();
      }
    }
    std::vector<std::string> args = tree.settingsArgs(extra);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult run = tree.run(args);
    EXPECT_EQ(run.status, c.status) << run.console;
    if (c.priority != nullptr) {
      EXPECT_TRUE(hasRecord(run.console, c.priority, c.logger, c.line)) << run.console;
    } else {
      EXPECT_TRUE(has(run.console, c.line)) << run.console;
    }
    EXPECT_FALSE(has(run.console, "Run started")) << run.console;
    EXPECT_FALSE(has(run.console, "Finished in")) << run.console;
    EXPECT_FALSE(tree.hasFile("rerazud.timing.txt"));
  }
}

// A setting no part of the program read (a misspelt key, or one of a part the configuration leaves
// off) is named once the movie is set up, and the run goes on.
TEST(RerazudProgram, SettingsNoPartReadAreNamedAndTheRunGoesOn) {
  ProgramTree tree;
  std::vector<std::string> args = tree.settingsArgs({{"core.shield-controler.min-cell-px", "9"}});
  args.insert(args.end(), {"-core/encp/enabld", "false"});
  const ProgramResult run = tree.run(args);
  EXPECT_EQ(run.status, 0) << run.console;
  for (const char* key : {"core.encp.enabld", "core.shield-controler.min-cell-px"}) {
    EXPECT_TRUE(hasRecord(run.console, "WARNING", "trostart", std::string("Setting ") + key + " is not used"))
        << run.console;
  }
  // Named after the source's set-up, before the first frame.
  EXPECT_LT(run.console.find("core.encp.enabld is not used"), run.console.find("Run started")) << run.console;
  EXPECT_FALSE(has(run.console, "core.source.wheel-camera-name is not used")) << run.console;
  EXPECT_TRUE(hasRecord(run.console, "INFO", "rerazud_main", "Finished in ")) << run.console;
}

// A movie that ends within the set-up period (25 frames in the demo's settings) recognised
// nothing: the run ends normally and says so; a movie past the set-up does not.
TEST(RerazudProgram, MovieWithinTheSetUpPeriodSaysNothingWasRecognised) {
  tro_test::TempDir dir;
  const std::string oneFrame = rerazud_test::makeLaneMovie(dir, R"({"width": 752, "height": 480, "fps": 25,
      "frames": 1, "seed": 3, "noise": 2, "ground-row": 420, "scale-px-per-m": 80,
      "shield": {"x": 300, "y": 230, "rows": 4, "cols": 4, "cell-px": 22}, "vehicles": []})");
  const std::string warning = "Stream stopped within its set-up period of 25 frames: nothing in it was recognised";
  for (const auto& [movie, withinSetUp] : {std::pair{oneFrame, true}, std::pair{demoMovie(), false}}) {
    SCOPED_TRACE(movie);
    ProgramTree tree;
    const ProgramResult run = tree.run(tree.settingsArgs({{"core.source.wheel-camera-name", movie}}));
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(hasRecord(run.console, "WARNING", "rovadezazada", warning), withinSetUp) << run.console;
    EXPECT_TRUE(hasRecord(run.console, "INFO", "rerazud_main", "Finished in ")) << run.console;
  }
}

// SIGTERM while the program waits on a FIFO given as its settings file (before any part of it
// exists, nothing to finish) ends it at once with 1. The test holds the FIFO's other end and
// writes the start of a settings file: once the program has read it, it waits for the rest.
TEST(RerazudProgram, SigtermWhileReadingSettingsFromAFifoEndsAtOnce) {
  ProgramTree tree;
  const std::string fifo = tree.work("settings.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const std::string start = "<settings>\n";
  ASSERT_EQ(::write(held, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  const auto child = tree.start({fifo});
  int unread = -1;
  for (int i = 0; i < 6000 && unread != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(::ioctl(held, FIONREAD, &unread), 0);
  }
  ASSERT_EQ(unread, 0) << "the program did not read its settings";
  child->signal(SIGTERM);
  const std::optional<int> status = child->waitExit(60000);
  ::close(held);
  ASSERT_TRUE(status && WIFEXITED(*status)) << tree.read("console.txt");
  EXPECT_EQ(WEXITSTATUS(*status), 1) << tree.read("console.txt");
  EXPECT_TRUE(hasRecord(tree.read("console.txt"), "WARNING", "rerazud_main",
                        "Signal 15 while setting up: exiting at once"))
      << tree.read("console.txt");
}

// "_tro.log" holds what was logged before the logger took its settings; with "log-file-name" set the
// rest goes there.
TEST(RerazudProgram, StartupLogHoldsOnlyWhatCameBeforeTheLoggerSettings) {
  ProgramTree tree;
  const ProgramResult run = tree.run(tree.settingsArgs({{"core.use-external-induction-loop", "true"}}));
  ASSERT_EQ(run.status, 252);
  // The settings processing comes before the logger's settings, the core after them.
  EXPECT_TRUE(hasRecord(run.startupLog, "TRACE", "tro_settings_processor", "processSettings settingsKind=27"))
      << run.startupLog;
  EXPECT_FALSE(has(run.startupLog, "Starting classifier")) << run.startupLog;
  EXPECT_FALSE(has(run.startupLog, "Initializing...")) << run.startupLog;
  EXPECT_TRUE(hasRecord(run.console, "INFO", "rerazud_main", "Starting classifier")) << run.console;
  EXPECT_TRUE(hasRecord(run.console, "TRACE", "rerazud_main", "Revision ")) << run.console;
  EXPECT_TRUE(tree.hasFile("_tro-settings-dump.xml"));
}

// Only the exact text "true" switches the start-up files off.
TEST(RerazudProgram, DisableOutputOnlyForExactlyTrue) {
  struct Case {
    std::vector<std::string> env;
    bool output;
  };
  for (const Case& c : {Case{{"TRO_DISABLE_OUTPUT=true"}, false}, Case{{"TRO_DISABLE_OUTPUT=TRUE"}, true},
                        Case{{"TRO_DISABLE_OUTPUT=1"}, true}, Case{{"TRO_DISABLE_OUTPUT="}, true},
                        Case{{"-TRO_DISABLE_OUTPUT"}, true}}) {
    SCOPED_TRACE(c.env[0]);
    ProgramTree tree;
    const ProgramResult run = tree.run(tree.settingsArgs({}), c.env);
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_EQ(tree.hasFile("_tro.log"), c.output);
    EXPECT_EQ(tree.hasFile("_tro-settings-dump.xml"), c.output);
    EXPECT_EQ(tree.hasFile("rerazud.timing.txt"), c.output);
    EXPECT_EQ(has(run.console, "Was told not to enable logging (at least on startup)"), !c.output) << run.console;
  }
}

// The number of activations in the row of `name` of a stopwatch table; -1 without a row.
long long activations(const std::string& table, const std::string& name) {
  const std::size_t row = table.find("\n" + name + "\t");
  if (row == std::string::npos) return -1;
  return std::stoll(table.substr(row + name.size() + 2));
}

// The movie runs to its end: status 0, "Finished in", and the stopwatch table, with this run in
// "gsw_main", in the file named by core.core.timing-file-name; core.timing-file-name changes nothing.
TEST(RerazudProgram, MovieEndWritesTheTimingFileNamedInTheCoresSubtree) {
  struct Case {
    const char* name;
    Settings extra;
    const char* timingFile;
    const char* absent;
  };
  for (const Case& c : {Case{"default", {}, "rerazud.timing.txt", "core-timing.txt"},
                        Case{"core.core", {{"core.core.timing-file-name", "core-timing.txt"}}, "core-timing.txt",
                             "rerazud.timing.txt"},
                        Case{"root", {{"core.timing-file-name", "root-timing.txt"}}, "rerazud.timing.txt",
                             "root-timing.txt"}}) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    const ProgramResult run = tree.run(tree.settingsArgs(c.extra));
    EXPECT_EQ(run.status, 0) << run.console;
    EXPECT_TRUE(hasRecord(run.console, "INFO", "rerazud_main", "Finished in ")) << run.console;
    EXPECT_TRUE(hasRecord(run.console, "INFO", "TROCore", "Expected program interrupt: ret=-65")) << run.console;
    ASSERT_TRUE(tree.hasFile(c.timingFile));
    EXPECT_FALSE(tree.hasFile(c.absent));
    EXPECT_EQ(activations(tree.read(c.timingFile), "gsw_main"), 1) << tree.read(c.timingFile);
  }
}

// The program over the looped test movie, sent `signals` once its run has started; its exit status,
// -1 when it did not exit normally within a minute. The console is in work/console.txt.
int exitAfterSignals(const ProgramTree& tree, const std::vector<int>& signals) {
  const auto child = tree.start(tree.settingsArgs({{"core.source.loop", "true"}}));
  if (!tree.waitForLog("Run started")) return -1;
  for (int number : signals) child->signal(number);
  const std::optional<int> status = child->waitExit(60000);
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// SIGTERM while the movie plays (looped, so that it is still playing) ends the run as terminate
// does: status 0, the timing file written.
TEST(RerazudProgram, SigtermMidMovieEndsTheRunNormally) {
  ProgramTree tree;
  EXPECT_EQ(exitAfterSignals(tree, {SIGTERM}), 0) << tree.read("console.txt");
  const std::string log = tree.read("console.txt");
  EXPECT_TRUE(hasRecord(log, "INFO", "rerazud_main", "Signal 15: stopping")) << log;
  EXPECT_TRUE(hasRecord(log, "INFO", "TROCore", "Expected program interrupt: ret=-23")) << log;
  EXPECT_TRUE(hasRecord(log, "INFO", "rerazud_main", "Finished in ")) << log;
  EXPECT_TRUE(tree.hasFile("rerazud.timing.txt"));
}

// A second signal while the first one's stop is under way ends the process at once with status 1.
// Both arrive while the program is held, so that neither can finish the stop before the other.
TEST(RerazudProgram, SecondSignalExitsAtOnceWithOne) {
  ProgramTree tree;
  EXPECT_EQ(exitAfterSignals(tree, {SIGSTOP, SIGTERM, SIGINT, SIGCONT}), 1) << tree.read("console.txt");
  const std::string log = tree.read("console.txt");
  EXPECT_TRUE(hasRecord(log, "CRITICAL", "rerazud_main", "while stopping: exiting at once")) << log;
  EXPECT_FALSE(tree.hasFile("rerazud.timing.txt"));
}

// On the camera stand-in, in real time, the program films a movie that the stand-in plays once
// from its first capture and then holds: the stand-in's frame log shows the movie's frames in
// order, then the held road, while the program processes them; SIGTERM ends the run normally.
TEST(RerazudProgram, FilmsAMoviePlayedOnceByTheCameraStandIn) {
  ProgramTree tree;
  const std::string frameLog = tree.work("frames.txt");
  const std::string setup = tree.write("cameras.json", R"({"cameras": [{"id": 1, "fps": 40, "frameLog": ")" + frameLog +
                                                           R"(", "model": {"sensitivity": 0.1, "noiseSigma": 0},
      "source": {"kind": "movie", "path": ")" + demoMovie() + R"(", "once": true}}]})");
  const auto child = tree.start(tree.settingsArgs({{"core.source.is-device", "true"},
                                                   {"core.source.is-realtime", "true"},
                                                   {"core.source.wheel-camera-name", "1"}}),
                                {"TRO_CAMERA_SIM_SETUP=" + setup, "TRO_FRAME_TIMES_FILE=" + tree.work("frame-times.txt")});
  // Held frames come once the 40 movie frames (one second at 40 fps) are over.
  int held = 0;
  for (int i = 0; i < 600 && held < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held = 0;
    for (const std::string& line : tree.readLines("frames.txt"))
      if (line.find(" -1 ") != std::string::npos) ++held;
  }
  child->signal(SIGTERM);
  const std::optional<int> status = child->waitExit(60000);
  ASSERT_TRUE(status && WIFEXITED(*status)) << tree.read("console.txt");
  EXPECT_EQ(WEXITSTATUS(*status), 0) << tree.read("console.txt");
  EXPECT_GE(held, 10) << tree.read("console.txt");

  // "<frame number> <movie frame, -1 while holding> <monotonic ns>": numbers and times rise, the
  // movie's frames rise from 0 (the stand-in passes over those a late client missed) and end
  // for good at the first held frame.
  long long lastNo = 0, lastIndex = -1, lastNs = 0;
  bool holding = false;
  const std::vector<std::string> lines = tree.readLines("frames.txt");
  for (const std::string& line : lines) {
    long long no = 0, index = 0, ns = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %lld", &no, &index, &ns), 3) << line;
    EXPECT_GT(no, lastNo) << line;
    EXPECT_GT(ns, lastNs) << line;
    if (index < 0) {
      holding = true;
    } else {
      EXPECT_FALSE(holding) << line;
      if (lastNo == 0) {
        EXPECT_EQ(index, 0) << line;
      }
      EXPECT_GT(index, lastIndex) << line;
      EXPECT_LT(index, 40) << line;
      lastIndex = index;
    }
    lastNo = no;
    lastNs = ns;
  }
  // Every frame the program processed was one the camera took; the frame times file has a line for
  // each: "<frame number> <start ns> <duration ns>", the numbers rising.
  const long long processed = activations(tree.read("rerazud.timing.txt"), "gsw_Rovadezazada");
  EXPECT_GT(processed, 0);
  EXPECT_LE(processed, static_cast<long long>(lines.size()));
  const std::vector<std::string> times = tree.readLines("frame-times.txt");
  EXPECT_EQ(static_cast<long long>(times.size()), processed);
  long long previous = 0;
  for (const std::string& line : times) {
    long long no = 0, start = 0, duration = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %lld", &no, &start, &duration), 3) << line;
    EXPECT_GT(no, previous) << line;
    EXPECT_GE(duration, 0) << line;
    previous = no;
  }
}

// The first position at or after `from` of a record of `logger` with `message`, npos without one.
std::size_t findRecord(const std::string& log, const std::string& priority, const std::string& logger,
                       const std::string& message, std::size_t from) {
  for (std::size_t at = log.find(message, from); at != std::string::npos; at = log.find(message, at + 1)) {
    const std::size_t start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    const std::size_t end = log.find('\n', at);
    if (start >= from && hasRecord(log.substr(start, end == std::string::npos ? end : end - start), priority, logger,
                                   message))
      return start;
  }
  return std::string::npos;
}

// The camera stand-in in real time, unplugged before its frame 60 for 2 s, under the program with
// its network adapter on (so that a lost camera is tried again; nobody listens at the dispatcher's
// port). The core finds the camera lost after 20 of its frame periods without a frame, ends the
// run as a camera error and, once the camera is back, films again: a new run whose set-up ends
// after the frames of its set-up came. The stand-in's frame log shows the gap of the unplug and
// frames after it.
TEST(RerazudProgram, ACameraUnpluggedForTwoSecondsIsLostWithinItsFramesAndFilmedAgain) {
  ProgramTree tree;
  const std::string frameLog = tree.work("frames.txt");
  const std::string setup = tree.write("cameras.json", R"({"cameras": [{"id": 1, "fps": 40, "frameLog": ")" + frameLog +
                                                           R"(", "model": {"sensitivity": 0.1, "noiseSigma": 0},
      "source": {"kind": "movie", "path": ")" + demoMovie() + R"(", "once": true},
      "faults": {"unplug": [{"atFrame": 60, "durationMs": 2000}]}}]})");
  const auto child = tree.start(tree.settingsArgs({{"core.encp.enabled", "true"},
                                                   {"core.encp.port", std::to_string(tro_test::freePort())},
                                                   {"core.encp.dispatcher-encp-port", std::to_string(tro_test::freePort())},
                                                   {"core.source.is-device", "true"},
                                                   {"core.source.is-realtime", "true"},
                                                   {"core.source.wheel-camera-name", "1"}}),
                                {"TRO_CAMERA_SIM_SETUP=" + setup});
  // The events awaited, in order; the minute is there only for a program that hangs.
  std::size_t lost = std::string::npos, ended = std::string::npos, again = std::string::npos,
              setUp = std::string::npos;
  std::string log;
  for (int i = 0; i < 1200 && setUp == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = tree.read("console.txt");
    lost = findRecord(log, "ERROR", "dd", "no frame for 500 ms (20 frame periods at 40 fps): the camera is lost", 0);
    if (lost == std::string::npos) continue;
    ended = findRecord(log, "ERROR", "TROCore", "Unexpected interrupt, probably camera connection error: ret=-15", lost);
    if (ended == std::string::npos) continue;
    again = findRecord(log, "INFO", "TROCore", "Run started", ended);
    if (again == std::string::npos) continue;
    setUp = findRecord(log, "DEBUG", "PassDetectorAssembly", "setupMode toggled, now OFF", again);
  }
  child->signal(SIGTERM);
  const std::optional<int> status = child->waitExit(60000);
  ASSERT_NE(setUp, std::string::npos) << log;
  ASSERT_TRUE(status && WIFEXITED(*status)) << tree.read("console.txt");
  EXPECT_EQ(WEXITSTATUS(*status), 0) << tree.read("console.txt");
  // One camera lost, one run started before it and one after.
  const std::string all = tree.read("console.txt");
  EXPECT_EQ(findRecord(all, "ERROR", "dd", "the camera is lost", lost + 1), std::string::npos) << all;
  const std::size_t first = findRecord(all, "INFO", "TROCore", "Run started", 0);
  EXPECT_LT(first, lost);
  EXPECT_EQ(findRecord(all, "INFO", "TROCore", "Run started", first + 1), again);

  // "<frame number> <movie frame> <monotonic ns>": frames up to 59, 2 s and more without a frame,
  // then the camera's count goes on from 60.
  long long lastNo = 0, lastNs = 0, gapNs = 0, afterGap = 0;
  for (const std::string& line : tree.readLines("frames.txt")) {
    long long no = 0, index = 0, ns = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lld %lld %lld", &no, &index, &ns), 3) << line;
    EXPECT_GT(no, lastNo) << line;
    if (lastNo < 60 && no >= 60) gapNs = ns - lastNs;
    if (no >= 60) ++afterGap;
    lastNo = no;
    lastNs = ns;
  }
  EXPECT_GE(gapNs, 2'000'000'000);
  EXPECT_GE(afterGap, 25);  // the set-up's 25 frames came after the gap
}

// A program tree that cannot be written at all (a read-only view over it: the working directory the
// output director falls back to included), or whose output directory is on a full disk: the
// program still plays the movie, but its vehicle log cannot be written, which is neither silent
// nor a success: the core's alert "VehicleLogFailure" (into a record file on a disk that takes
// it), an ERROR, and exit status 3.
TEST(RerazudProgram, UnwritableVehicleLogRaisesTheAlertAndEndsWithThree) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    const auto refused = tro_test::withPrivateTmpfs(1 << 20, [full](const tro_test::PrivateTmpfs& disk) {
      ProgramTree tree;
      const std::string root = std::filesystem::path(tree.work()).parent_path().string();
      // The alerts' record file where writes go: beside the program on the full disk's side.
      const std::string records = full ? tree.work("records.txt") : disk.file("records.txt");
      std::filesystem::create_directories(full ? disk.file("output_dir") : root + "/output_dir");
      const std::vector<std::string> args =
          tree.settingsArgs({{"core.output.prefix", full ? disk.file("output_dir/") : root + "/output_dir/"},
                             {"sending-service.type", "file"},
                             {"sending-service.file.name", records}});
      // Lifted before the tree goes, so that its files can be removed.
      struct ReadOnlyView {
        std::string path;
        ~ReadOnlyView() {
          if (!path.empty()) ::umount2(path.c_str(), MNT_DETACH);
        }
      } view;
      if (full) {
        std::ofstream filler(disk.file("filler"), std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
      } else {
        ASSERT_EQ(::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        view.path = root;
        ASSERT_EQ(::mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
      }
      const ProgramResult run = tree.run(args);
      EXPECT_EQ(run.status, 3) << run.console;
      EXPECT_TRUE(hasRecord(run.console, "ERROR", "rerazud_main", "The vehicle log could not be written")) << run.console;
      std::ifstream in(records);
      const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(has(sent, "\"category\":\"VehicleLogFailure\"")) << sent;
    });
    if (refused) GTEST_SKIP() << *refused;
  }
}

// What depends only on the configured raw frame size is set up while the program starts, before
// the video source runs: the pipeline normaliser's layout is logged before "Run started", the
// first frame's kind after it, and the layout is not made again then.
TEST(RerazudProgram, FrameSizeSetUpComesBeforeTheRun) {
  ProgramTree tree;
  const ProgramResult run = tree.run(tree.settingsArgs({}));
  ASSERT_EQ(run.status, 0) << run.console;
  const std::string& log = run.console;
  const std::size_t started = log.find("Run started");
  ASSERT_NE(started, std::string::npos) << log;
  const std::string before = log.substr(0, started), after = log.substr(started);
  EXPECT_TRUE(hasRecord(before, "TRACE", "FrameNormalizer", "Corrected frame properties: 752x480")) << log;
  EXPECT_FALSE(has(before, "Raw video properties")) << log;
  EXPECT_TRUE(hasRecord(after, "TRACE", "FrameNormalizer", "Raw video properties: 752x480")) << log;
  EXPECT_FALSE(has(after, "Corrected frame properties")) << log;
}

}  // namespace
