// The rerazud program as a child process: exit statuses, the start-up files and the output switch.
// Each run gets its own directory tree: bin/rerazud (a link to the program, so that the configuration
// directory is bin/../config), config/ with the lens and shield files, and work/, the working
// directory, where the program writes its files.
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Settings = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kLensFile = R"(<settings>
  <properties for="core.intrinsic-camera-params">
    <p n="fx" v="1000"/>
    <p n="fy" v="1000"/>
    <p n="cx" v="376"/>
    <p n="cy" v="240"/>
  </properties>
</settings>
)";

constexpr const char* kShieldFile = R"(<settings>
  <properties for="core.shield-controller">
    <p n="topology" v="ABCD EFGH IJKL MNOP"/>
    <p n="real-shield-height-mm" v="1100"/>
    <p n="real-shield-width-mm" v="1100"/>
    <p n="shield-top-left-vertex" v="300 230"/>
    <p n="shield-top-right-vertex" v="388 230"/>
    <p n="shield-bottom-left-vertex" v="300 318"/>
    <p n="shield-bottom-right-vertex" v="388 318"/>
  </properties>
</settings>
)";

// What the settings processor needs of a recognition configuration.
Settings baseSettings() {
  return {
      {"core.lens-id", "test-lens"},
      {"core.shield-id", "test-shield"},
      {"core.classifier.id", "test-classes"},
      {"core.wheel-camera-frame-normalizer.post-correction-width", "480"},
      {"core.wheel-camera-frame-normalizer.post-correction-height", "752"},
      {"core.wheel-roi-y-top-from-horizon-shield-fraction", "0.2"},
      {"core.world-3d-geometry.height-calibration-y-horizon", "280"},
      {"core.camera-controller-roi-y-top-shield-fraction", "0.5"},
      {"core.camera-controller-roi-height", "100"},
      {"core.source.wheel-camera-name", "movie.avi"},
  };
}

std::string settingsXml(const Settings& settings) {
  std::string xml = "<settings>\n  <properties>\n";
  for (const auto& [key, value] : settings) xml += "    <p n=\"" + key + "\" v=\"" + value + "\"/>\n";
  return xml + "  </properties>\n</settings>\n";
}

struct ProgramResult {
  int status = -1;
  std::string console;  // standard output and error
  std::string startupLog;
  std::string runLog;  // the log file configured in the settings
};

class ProgramTree {
 public:
  ProgramTree() {
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "work");
    fs::create_symlink(RERAZUD, dir_.path() / "bin" / "rerazud");
    dir_.write("config/lenses/test-lens.xml", kLensFile);
    dir_.write("config/shields/test-shield.xml", kShieldFile);
  }

  std::string program() const { return dir_.file("bin/rerazud"); }
  std::string work(const std::string& name = "") const { return dir_.file(name.empty() ? "work" : "work/" + name); }
  bool hasFile(const std::string& name) const { return fs::exists(work(name)); }
  std::string read(const std::string& name) const { return dir_.read(work(name)); }
  void write(const std::string& relative, const std::string& content) const { dir_.write(relative, content); }

  // Runs the program in work/ with `args`; `env` entries are "NAME=value", or "-NAME" to unset.
  // With `removeWorkDir` work/ is removed just before the program starts in it.
  ProgramResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {"-TRO_DISABLE_OUTPUT"},
                    bool removeWorkDir = false) const {
    std::vector<std::string> argv{"/usr/bin/env", "-C", work()};
    for (const std::string& e : env) {
      if (!e.empty() && e[0] == '-') {
        argv.push_back("-u");
        argv.push_back(e.substr(1));
      } else {
        argv.push_back(e);
      }
    }
    if (removeWorkDir) argv.insert(argv.end(), {"/bin/sh", "-c", "rmdir \"$PWD\" && exec \"$0\" \"$@\""});
    argv.push_back(program());
    argv.insert(argv.end(), args.begin(), args.end());
    const tro_test::ProgramRun child = tro_test::runProgram(argv, true);
    return ProgramResult{child.exitStatus, child.out, read("_tro.log"), read("run.log")};
  }

  // The settings file settings.xml (beside work/) of the base settings with `extra` after them, the console
  // quiet and every record in work/run.log; its arguments.
  std::vector<std::string> settingsArgs(const Settings& extra) const {
    Settings settings = baseSettings();
    settings.emplace_back("core.logger.log-file-name", work("run.log"));
    settings.emplace_back("core.logger.console-log-enabled", "false");
    settings.insert(settings.end(), extra.begin(), extra.end());
    return {dir_.write("settings.xml", settingsXml(settings))};
  }

 private:
  tro_test::TempDir dir_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One record "<PRIORITY> ... <logger>: <message...>" in a log text.
bool hasRecord(const std::string& log, const std::string& priority, const std::string& logger,
               const std::string& message) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (has(line, "] " + priority) && has(line, " " + logger + ": " + message)) return true;
    start = end + 1;
  }
  return false;
}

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
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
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
    // Before there is a log file the record is on the console only.
    EXPECT_TRUE(hasRecord(run.startupLog + run.runLog + run.console, c.priority, c.logger, c.line))
        << run.console << "\n---\n" << run.startupLog << "\n---\n" << run.runLog;
    EXPECT_FALSE(has(run.startupLog + run.runLog, "Finished in"));
    EXPECT_FALSE(tree.hasFile("rerazud.timing.txt"));
  }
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
  EXPECT_TRUE(hasRecord(run.runLog, "INFO", "rerazud_main", "Starting classifier")) << run.runLog;
  EXPECT_TRUE(hasRecord(run.runLog, "TRACE", "rerazud_main", "Revision ")) << run.runLog;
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
    // The console carries the records, since TRO_DISABLE_OUTPUT also empties the log file setting.
    Settings settings{{"core.use-external-induction-loop", "true"}};
    auto args = tree.settingsArgs(settings);
    args.insert(args.end(), {"-core/logger/console-log-enabled", "true"});
    const ProgramResult run = tree.run(args, c.env);
    EXPECT_EQ(run.status, 252) << run.console;
    EXPECT_EQ(tree.hasFile("_tro.log"), c.output);
    EXPECT_EQ(tree.hasFile("_tro-settings-dump.xml"), c.output);
    EXPECT_EQ(has(run.console, "Was told not to enable logging (at least on startup)"), !c.output) << run.console;
  }
}

}  // namespace
