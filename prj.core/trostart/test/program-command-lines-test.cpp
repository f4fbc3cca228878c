// Every program of the system as a new user first meets it: --help and -h print the help (usage,
// options, exit statuses, files) on standard output with exit status 0; --version prints
// "<program> <version>"; a bad command line exits 2 with one line on standard error that names the
// bad argument and points to --help. None of these loads settings, starts a run or writes a file in
// its working directory. Beside these, a row per program for the frictions its command line had:
// rerazud's --help ending in a FATAL, lanehub without settings dying on a missing key, core-sim's
// --help taken for an option without its value, lane-demo starting a run unasked.
#include <gtest/gtest.h>

#include "build-info/tro-meta.h"
#include "test-support/temp-dir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A program run to its end in an empty working directory of its own.
struct Outcome {
  int status = -1;  // the exit status; -1 when a signal ended it or it ran past the limit
  std::string out;
  std::string err;
  std::vector<std::string> written;  // what it left in its working directory
};

std::string contentOf(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Command lines are answered at once: a program still running after the limit has started work.
Outcome run(const std::string& program, const std::vector<std::string>& arguments) {
  const tro_test::TempDir outputs;
  const tro_test::TempDir work;
  const std::string outPath = outputs.file("out.txt"), errPath = outputs.file("err.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, work.path().c_str());
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Outcome result;
  if (rc != 0) return result;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = contentOf(outPath);
  result.err = contentOf(errPath);
  for (const auto& entry : std::filesystem::directory_iterator(work.path()))
    result.written.push_back(entry.path().filename().string());
  return result;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"rerazud", RERAZUD},   {"lanehub", LANEHUB}, {"irisbench", IRISBENCH}, {"lane-demo", LANE_DEMO},
    {"lane-movie", LANE_MOVIE}, {"lc-sim", LC_SIM}, {"core-sim", CORE_SIM},
};

class ProgramCommandLine : public testing::TestWithParam<Program> {};

TEST_P(ProgramCommandLine, HelpListsUsageOptionsExitStatusesAndFiles) {
  const Program& p = GetParam();
  const Outcome help = run(p.path, {"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << help.out;
  for (const char* section : {"\nOptions:\n", "\nExit status:\n", "\nFiles:\n"})
    EXPECT_TRUE(has(help.out, section)) << section << "\n" << help.out;
  // The exit statuses it lists include those of a normal end and of a bad command line.
  const std::string statuses = help.out.substr(help.out.find("\nExit status:\n"));
  EXPECT_TRUE(has(statuses, "\n  0 ")) << statuses;
  EXPECT_TRUE(has(statuses, "\n  2 ")) << statuses;
  EXPECT_TRUE(help.written.empty()) << joined(help.written);

  const Outcome shortHelp = run(p.path, {"-h"});
  EXPECT_EQ(shortHelp.status, 0);
  EXPECT_EQ(shortHelp.out, help.out);
}

TEST_P(ProgramCommandLine, VersionIsOneLineOfTheBuildsVersion) {
  const Program& p = GetParam();
  const Outcome version = run(p.path, {"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, std::string(p.name) + " " + tro::meta::version_string() + "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(version.written.empty()) << joined(version.written);
}

TEST_P(ProgramCommandLine, AnUnknownOptionIsNamedOnOneLine) {
  const Program& p = GetParam();
  const Outcome bad = run(p.path, {"--no-such-option"});
  EXPECT_EQ(bad.status, 2) << bad.out << bad.err;
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind(std::string(p.name) + ": ", 0), 0u) << bad.err;
  EXPECT_TRUE(has(bad.err, "--no-such-option")) << bad.err;
  EXPECT_TRUE(has(bad.err, std::string(p.name) + " --help")) << bad.err;
  EXPECT_EQ(std::count(bad.err.begin(), bad.err.end(), '\n'), 1) << bad.err;
  EXPECT_TRUE(bad.written.empty()) << joined(bad.written);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine, testing::ValuesIn(kPrograms),
                         [](const testing::TestParamInfo<Program>& program) {
                           std::string name = program.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Command lines each program must refuse or answer without starting its work.
struct Case {
  const char* what;
  const char* path;
  std::vector<std::string> arguments;
  int status;
  const char* errorPart;    // in standard error ("" for an empty one)
  const char* outputPart;   // in standard output ("" for an empty one)
  const char* nowhere;      // in neither ("" for no such check)
};

TEST(ProgramCommandLines, EachProgramsFrictions) {
  const Case cases[] = {
      {"rerazud's help loads nothing", RERAZUD, {"--help"}, 0, "", "Exit status:", "FATAL"},
      {"rerazud's -h is help too", RERAZUD, {"-h"}, 0, "", "usage: rerazud", "FATAL"},
      {"rerazud: a key without its value", RERAZUD, {"-core/encp/enabled"}, 2, "-core/encp/enabled needs a value", "",
       "FATAL"},
      {"rerazud: a key without its value after a pair", RERAZUD, {"-a", "1", "-b"}, 2, "-b needs a value", "", "FATAL"},
      {"rerazud: a value that looks like an option is a value", RERAZUD, {"-a", "--x", "--y"}, 2,
       "unknown option --y", "", ""},
      {"rerazud: a key without a name", RERAZUD, {"-", "1"}, 2, "rerazud: \"-\" needs a setting's name", "", ""},
      {"lanehub without settings says what is missing", LANEHUB, {}, 2, "lanehub: no settings: name a settings file",
       "", "Undefined property"},
      {"lanehub: a key without its value", LANEHUB, {"-dispatcher/efc-port"}, 2, "-dispatcher/efc-port needs a value",
       "", "FATAL"},
      {"core-sim's help is no option without its value", CORE_SIM, {"--help"}, 0, "", "usage: core-sim",
       "missing value"},
      {"core-sim: the core's version without a value", CORE_SIM, {"--port", "1", "--version"}, 2,
       "core-sim: --version needs a value", "", ""},
      {"core-sim: a port out of range", CORE_SIM, {"--port", "70000"}, 2, "--port 70000: not a port", "", ""},
      {"core-sim: a required option left out", CORE_SIM, {"--port", "1", "--axis", "pre"}, 2, "--side is required", "",
       ""},
      {"lane-demo without arguments starts no run", LANE_DEMO, {}, 2, "usage: lane-demo", "", ""},
      {"lane-demo: a malformed number", LANE_DEMO, {"--vehicles", "x"}, 2, "lane-demo: --vehicles x: not a whole number",
       "", "usage: lane-demo ["},
      {"lane-demo: an option without its value", LANE_DEMO, {"--offline", "--scenario"}, 2,
       "--scenario needs a value", "", ""},
      {"lane-demo: options that exclude each other", LANE_DEMO, {"--offline", "--fault", "sigterm"}, 2,
       "--fault runs in real time only", "", ""},
      {"lane-demo --capacity: a malformed list", LANE_DEMO, {"--capacity", "--cameras", "1,x"}, 2,
       "--cameras 1,x: not a list", "", ""},
      {"lane-demo --capacity --help", LANE_DEMO, {"--capacity", "--help"}, 0, "", "usage: lane-demo", ""},
      {"lane-movie: a malformed number", LANE_MOVIE, {"--frames", "0"}, 2,
       "lane-movie: --frames needs a whole number of at least 1", "", "  --scenario"},
      {"lc-sim: a malformed port", LC_SIM, {"--port", "12x"}, 2, "lc-sim: --port 12x: not a port", "", ""},
      {"lc-sim without a port", LC_SIM, {}, 2, "lc-sim: --port is required", "", ""},
      {"irisbench: a malformed camera id", IRISBENCH, {"--id", "abc"}, 2, "irisbench: invalid argument \"abc\"", "", ""},
      {"irisbench: help wins over a bad option", IRISBENCH, {"-h", "--bogus"}, 0, "", "usage: irisbench", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = run(c.path, c.arguments);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (*c.errorPart == '\0') {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(has(r.err, c.errorPart)) << r.err;
    }
    if (*c.outputPart == '\0') {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_TRUE(has(r.out, c.outputPart)) << r.out;
    }
    if (*c.nowhere != '\0') {
      EXPECT_FALSE(has(r.out + r.err, c.nowhere)) << r.out << r.err;
    }
    EXPECT_TRUE(r.written.empty()) << joined(r.written);
  }
}

}  // namespace
