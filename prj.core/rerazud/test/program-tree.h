// The rerazud program as a child process of a test. Each run gets its own directory tree:
// bin/rerazud (a link to the program, so that the configuration directory is bin/../config),
// config/ (a link to the repository's, so that the demo's settings, lens, shield and class table
// are what the program reads) and work/, the working directory. Needs RERAZUD, LANE_MOVIE and
// CONFIG_DIR from the build.
#pragma once

#include "test-support/process.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace rerazud_test {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The movie lane-movie makes of the scene (its JSON text) in `dir`, as MPEG-4.
inline std::string makeLaneMovie(const tro_test::TempDir& dir, const std::string& scene) {
  const std::string scenePath = dir.write("scene.json", scene);
  const std::string path = dir.file("movie.avi");
  const tro_test::ProgramRun made = tro_test::runProgram({LANE_MOVIE, "--scenario", scenePath, "--mpeg4", path}, true);
  if (made.exitStatus != 0) throw std::runtime_error("lane-movie failed: " + made.out);
  return path;
}

inline std::string settingsXml(const Settings& settings) {
  std::string xml = "<settings>\n  <properties>\n";
  for (const auto& [key, value] : settings) xml += "    <p n=\"" + key + "\" v=\"" + value + "\"/>\n";
  return xml + "  </properties>\n</settings>\n";
}

struct ProgramResult {
  int status = -1;
  std::string console;  // standard output and error
  std::string startupLog;  // work/_tro.log
};

class ProgramTree {
 public:
  ProgramTree() {
    namespace fs = std::filesystem;
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "work");
    fs::create_symlink(RERAZUD, dir_.path() / "bin" / "rerazud");
    fs::create_directory_symlink(CONFIG_DIR, dir_.path() / "config");
  }

  std::string program() const { return dir_.file("bin/rerazud"); }
  std::string write(const std::string& name, const std::string& text) const { return dir_.write(name, text); }
  void removeConfig() const { std::filesystem::remove(dir_.path() / "config"); }
  std::string work(const std::string& name = "") const { return dir_.file(name.empty() ? "work" : "work/" + name); }
  bool hasFile(const std::string& name) const { return std::filesystem::exists(work(name)); }
  std::string read(const std::string& name) const { return dir_.read(work(name)); }
  std::vector<std::string> readLines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs the program in work/ with `args`; `env` entries are "NAME=value", or "-NAME" to unset.
  // With `removeWorkDir` work/ is removed just before the program starts in it.
  ProgramResult run(const std::vector<std::string>& args, const std::vector<std::string>& env = {"-TRO_DISABLE_OUTPUT"},
                    bool removeWorkDir = false) const {
    // A program that hangs fails its case instead of holding the test.
    std::vector<std::string> argv{"/usr/bin/timeout", "-s", "KILL", "120", "/usr/bin/env", "-C", work()};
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
    return ProgramResult{child.exitStatus, child.out, read("_tro.log")};
  }

  // The demo's settings file, then `settings` in settings.xml beside work/: the program's
  // arguments.
  std::vector<std::string> settingsArgs(const Settings& settings) const {
    return {dir_.file("config/tro-run-demo.xml"), dir_.write("settings.xml", settingsXml(settings))};
  }

  // The program in work/ as a child whose console goes to work/console.txt; `env` entries are
  // "NAME=value".
  std::unique_ptr<tro_test::ChildProcess> start(const std::vector<std::string>& args,
                                                const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv{"/usr/bin/env", "-C", work(), "-u", "TRO_DISABLE_OUTPUT"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>console.txt", program()});
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<tro_test::ChildProcess>(argv);
  }

  // Waits up to a minute for `text` in work/console.txt.
  bool waitForLog(const std::string& text) const {
    for (int i = 0; i < 6000; ++i) {
      if (read("console.txt").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  tro_test::TempDir dir_;
};

inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One record "<PRIORITY> ... <logger>: ...<message>..." in a log text.
inline bool hasRecord(const std::string& log, const std::string& priority, const std::string& logger,
                      const std::string& message) {
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const std::size_t at = line.find(" " + logger + ": ");
    if (has(line, "] " + priority) && at != std::string::npos && line.find(message, at) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace rerazud_test
