// Stopping the logger is final for a process, so these tests run a small program of their own (the
// exit probe) and read back the log file it leaves.
#include "test-support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

using mxlog_test::linesOfLogger;
using mxlog_test::readFile;
using mxlog_test::TempDir;

// Runs the probe with its standard error stream sent to `stderrFile`; its exit status, or -1.
int runProbe(const std::string& mode, const std::string& logFile, int count, const std::string& stderrFile) {
  std::string program = MXLOG_EXIT_PROBE;
  std::string countText = std::to_string(count);
  std::string modeText = mode;
  std::string fileText = logFile;
  char* argv[] = {program.data(), modeText.data(), fileText.data(), countText.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct StopCase {
  const char* mode;
  int linesWritten;     // of the 500 the probe logs
  const char* loggerError;  // the logger's error report on the probe's stderr, or "" for none
};

class LoggerStop : public testing::TestWithParam<StopCase> {};

// Whichever way the program stops the logger, every record queued before is in the file, in order,
// and nothing logged after shutdown is. A standard exception on the writer ends it after the line
// in hand: the rest stays unwritten, and shutdown still returns.
TEST_P(LoggerStop, WritesEverythingQueuedBeforeTheWriterEnds) {
  constexpr int kCount = 500;
  TempDir dir;
  const std::string logFile = dir.file("probe.log");
  const std::string stderrFile = dir.file("stderr.txt");
  ASSERT_EQ(runProbe(GetParam().mode, logFile, kCount, stderrFile), 0) << readFile(stderrFile);
  // Only the logger's errors are compared: the probe's first setting change may or may not reach
  // the console before the console is switched off.
  const std::string errors = readFile(stderrFile);
  const std::size_t reportAt = errors.find("LOGGER ERROR");
  EXPECT_EQ(reportAt == std::string::npos ? std::string() : errors.substr(reportAt), GetParam().loggerError);
  const std::vector<std::string> lines = linesOfLogger(readFile(logFile), "probe");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(GetParam().linesWritten));
  for (int i = 0; i < GetParam().linesWritten; ++i) {
    const std::string tail = "WARNING  probe: line " + std::to_string(i) + "\n";
    ASSERT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail) << lines[i];
  }
}

// Records of several threads, logged while the writer works through its batches and right up to
// the stop: every one is in the file, each thread's in the order it logged them.
TEST(LoggerStopAfterThreads, WritesEveryThreadsLinesInTheirOrder) {
  constexpr int kThreads = 4;
  constexpr int kCount = 5000;
  TempDir dir;
  const std::string logFile = dir.file("probe.log");
  const std::string stderrFile = dir.file("stderr.txt");
  ASSERT_EQ(runProbe("threads", logFile, kCount, stderrFile), 0) << readFile(stderrFile);
  const std::vector<std::string> lines = linesOfLogger(readFile(logFile), "probe-threads");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kCount));
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    const std::size_t at = line.find("probe-threads: thread ");
    ASSERT_NE(at, std::string::npos) << line;
    int thread = -1;
    int number = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at, "probe-threads: thread %d line %d", &thread, &number), 2) << line;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
    ASSERT_EQ(number, next[static_cast<std::size_t>(thread)]) << line;
    ++next[static_cast<std::size_t>(thread)];
  }
}

// The writer starts before main blocks anything: a program that blocks its end signals in main
// and waits for them must receive them there, even when one arrives while main is not waiting.
TEST(LoggerWriter, LeavesEndSignalsToTheProgramsOwnThreads) {
  TempDir dir;
  const std::string stderrFile = dir.file("stderr.txt");
  EXPECT_EQ(runProbe("end-signal", dir.file("probe.log"), 10, stderrFile), 0) << readFile(stderrFile);
}

INSTANTIATE_TEST_SUITE_P(
    ShutdownExitOrWriterFailure, LoggerStop,
    testing::Values(StopCase{"shutdown", 500, ""}, StopCase{"exit", 500, ""},
                    StopCase{"raw-throws", 2, "LOGGER ERROR: exception in ThreadProc: raw output failed"}),
    [](const testing::TestParamInfo<StopCase>& param) {
      std::string name = param.param.mode;
      for (char& c : name) c = (c == '-') ? '_' : c;
      return name;
    });

}  // namespace
