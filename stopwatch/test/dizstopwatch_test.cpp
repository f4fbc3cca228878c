/*
 * Checks stopwatches from registration to the printed table. The stopwatches at namespace scope
 * register themselves before main, and the tests then look at them through the enumeration
 * callback, through their public counters or through the dumped text. The registry and the
 * counters live as long as the process, so tests share them: some compare with values taken
 * beforehand, others rely on a stopwatch that no other test measures. Where an exact time is
 * needed, a test stops the control and overwrites its elapsed time before the destructor reports
 * it.
 */
#include "stopwatch/dizstopwatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Registered during static initialisation, in declaration order, like any module's stopwatch.
constexpr int kIdleLine = __LINE__ + 1;
DizStopwatch gsw_test_idle("gsw_test_idle", __FILE__, kIdleLine, "Idle");
DizStopwatch gsw_test_scoped("gsw_test_scoped", __FILE__, __LINE__, "Scoped");
DizStopwatch gsw_test_threads("gsw_test_threads", __FILE__, __LINE__, "Threads");
// The stopwatch has to stay on the very next line, because __LINE__ + 1 stands for its position;
// put nothing between the two.
constexpr int kFixedLine = __LINE__ + 1;
DizStopwatch gsw_test_fixed("gsw_test_fixed", __FILE__, kFixedLine, "Fixed time");
// Shares its name with gsw_test_dup_second. The made-up files and lines tell the two entries apart
// in the rows.
DizStopwatch gsw_test_dup_first("gsw_test_dup", "first.cpp", 1, "first");
// An empty comment is still a text, so this one is registered; the null comment below keeps its
// stopwatch out of the registry.
DizStopwatch gsw_test_empty_comment("gsw_test_empty_comment", __FILE__, __LINE__, "");
DizStopwatch gsw_test_no_comment("gsw_test_no_comment", __FILE__, __LINE__, nullptr);
DizStopwatch gsw_test_dup_second("gsw_test_dup", "second.cpp", 2, "second");

// A copy of one callback call. The strings own their text, so rows stay valid after the callback
// has returned.
struct Row {
  std::string name;
  std::string file;
  int line;
  std::string comment;
  std::int64_t activations;
  std::int64_t ticks;
  double ticksPerSecond;
};

// The parameters must match DizStopwatchStatsCallback exactly. userData has to point to a
// std::vector<Row>, which receives one row per call.
void collectRow(const char* name, const char* file, int line, const char* comment,
                std::int64_t activations, std::int64_t ticks, double ticksPerSecond, void* userData) {
  static_cast<std::vector<Row>*>(userData)->push_back(
      Row{name, file, line, comment, activations, ticks, ticksPerSecond});
}

// Keeps the registration order, which the test of duplicate names depends on, and returns an empty
// vector when nothing matches.
std::vector<Row> rowsNamed(const std::string& name) {
  std::vector<Row> all;
  _enumerateDizStopwatchStats(collectRow, &all);
  std::vector<Row> matching;
  for (const Row& row : all) {
    if (row.name == name) {
      matching.push_back(row);
    }
  }
  return matching;
}

// "## utc-time: " and a time stamp shaped like "2024-05-17 08:09:10".
bool isUtcTimeLine(const std::string& line) {
  const std::string prefix = "## utc-time: ";
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  // The length is checked first, so the loop below can index the line without leaving it. rfind
  // with position 0 matches only at the start.
  if (line.size() != prefix.size() + shape.size() || line.rfind(prefix, 0) != 0) {
    return false;
  }
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = line[prefix.size() + i];
    // A 'd' in the shape stands for one digit and other characters for themselves. Only the shape
    // counts, so a month of 99 would pass. The cast is needed because isdigit is undefined for
    // negative char values.
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != shape[i]) {
      return false;
    }
  }
  return true;
}

// Returns an empty string when the file can't be opened, which the line count in the dump test
// would then reveal.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Only builds the path and creates nothing. The process id keeps test programs that run at the
// same time from appending to one another's file.
std::filesystem::path tempPath(const std::string& name) {
  return std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
}

TEST(DizStopwatchRegistry, StaticStopwatchesAreRegisteredInOrder) {
  const std::vector<Row> idle = rowsNamed("gsw_test_idle");
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0].file, __FILE__);
  EXPECT_EQ(idle[0].line, kIdleLine);
  EXPECT_EQ(idle[0].comment, "Idle");
  // Zero holds in whatever order the tests run, because no test measures this stopwatch.
  EXPECT_EQ(idle[0].activations, 0);
  EXPECT_EQ(idle[0].ticks, 0);
  EXPECT_EQ(idle[0].ticksPerSecond, 1e9);

  const std::vector<Row> dup = rowsNamed("gsw_test_dup");
  ASSERT_EQ(dup.size(), 2u);
  EXPECT_EQ(dup[0].comment, "first");
  EXPECT_EQ(dup[0].file, "first.cpp");
  EXPECT_EQ(dup[1].comment, "second");
  EXPECT_EQ(dup[1].line, 2);

  ASSERT_EQ(rowsNamed("gsw_test_empty_comment").size(), 1u);
  EXPECT_TRUE(rowsNamed("gsw_test_no_comment").empty());
}

TEST(DizStopwatchRegistry, MissingTextsRegisterNothing) {
  // Static because the registry keeps a pointer to the stopwatch and later enumerations follow it;
  // a local object would be gone by then. Its constructor adds the one row expected below.
  static DizStopwatch target("gsw_test_direct", __FILE__, __LINE__, "one");
  registerDizStopwatch(&target, "gsw_test_direct", __FILE__, 10, nullptr);
  registerDizStopwatch(&target, nullptr, __FILE__, 11, "x");
  registerDizStopwatch(&target, "gsw_test_direct", nullptr, 12, "x");
  registerDizStopwatch(nullptr, "gsw_test_direct", __FILE__, 13, "x");
  EXPECT_EQ(rowsNamed("gsw_test_direct").size(), 1u);
  // Without a callback the enumeration returns at once; getting past this call is the check.
  _enumerateDizStopwatchStats(nullptr, nullptr);
}

TEST(DizStopwatchControl, EachControlAddsOneActivation) {
  // The counters may already hold earlier measurements, so the test compares differences.
  const std::int64_t activationsBefore = gsw_test_scoped.activations;
  const std::int64_t ticksBefore = gsw_test_scoped.ticks;
  std::int64_t measured = 0;
  {
    DizStopwatchControl timing(gsw_test_scoped);
    EXPECT_FALSE(timing.stopped);
    EXPECT_EQ(timing.elapsed, 0);
    timing.stop();
    EXPECT_TRUE(timing.stopped);
    measured = timing.elapsed;
    timing.stop();  // a second stop() changes nothing
    EXPECT_EQ(timing.elapsed, measured);
    EXPECT_EQ(gsw_test_scoped.activations, activationsBefore);  // reported only at the end
  }
  EXPECT_EQ(gsw_test_scoped.activations, activationsBefore + 1);
  EXPECT_EQ(gsw_test_scoped.ticks, ticksBefore + measured);
  { DizStopwatchControl timing(gsw_test_scoped); }
  EXPECT_EQ(gsw_test_scoped.activations, activationsBefore + 2);
  // The second measurement has an unknown length, possibly 0 ns, so only a lower bound can be
  // checked.
  EXPECT_GE(gsw_test_scoped.ticks, ticksBefore + measured);
  // A lock left at 1 would make the next control on this stopwatch spin forever in its destructor.
  EXPECT_EQ(gsw_test_scoped.lock, 0);
}

TEST(DizStopwatchControl, ConcurrentReportsAreNotLost) {
  const std::int64_t activationsBefore = gsw_test_threads.activations;
  const std::int64_t ticksBefore = gsw_test_threads.ticks;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < kPerThread; ++i) {
        DizStopwatchControl timing(gsw_test_threads);
        // The stop must come before the assignment. The destructor calls stop() again, which then
        // does nothing; on a running control it would add the real time to the 3.
        timing.stop();
        timing.elapsed = 3;  // a known amount, so that lost updates of ticks show too
      }
    });
  }
  for (std::thread& thread : threads) {
    // The totals are final only after all threads have ended, since each control reports in its
    // destructor.
    thread.join();
  }
  // 8 threads with 2000 measurements each give 16000 activations and, at 3 ns apiece, 48000 ticks.
  EXPECT_EQ(gsw_test_threads.activations, activationsBefore + kThreads * kPerThread);
  EXPECT_EQ(gsw_test_threads.ticks, ticksBefore + 3 * kThreads * kPerThread);
}

TEST(DizStopwatchDump, TableBlocksAppendToFile) {
  {
    DizStopwatchControl timing(gsw_test_fixed);
    timing.stop();
    // 1500000000 ticks at 1e9 per second are printed as 1.500. The expected row also names exactly
    // one activation, so this must remain the only measurement of gsw_test_fixed.
    timing.elapsed = 1500000000;  // a measurement of 1.5 s, without waiting for one
  }
  const std::filesystem::path file = tempPath("tro_stopwatch_timing.txt");
  _dumpDizStopwatchStats(file.c_str());
  // The second dump shows that the file is appended to, not overwritten.
  _dumpDizStopwatchStats(file.c_str());
  std::istringstream text(readFile(file));
  std::filesystem::remove(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  std::vector<Row> all;
  _enumerateDizStopwatchStats(collectRow, &all);
  // Four lines precede the rows: the rule, the time, a bare "##" and the column names. Each
  // registry entry adds one line, including those of other tests, so the number is taken from an
  // enumeration.
  const std::size_t blockLines = 4 + all.size();
  // Has to stop the test on failure, because the loop below indexes lines by this count.
  ASSERT_EQ(lines.size(), 2 * blockLines);

  const std::string fixedRow = std::string("gsw_test_fixed\t1\t1500000000\t1.500\t") + __FILE__ + ":" +
                               std::to_string(kFixedLine) + "\tFixed time";
  const std::string idleRow = std::string("gsw_test_idle\t0\t0\t0.000\t") + __FILE__ + ":" +
                              std::to_string(kIdleLine) + "\tIdle";
  for (std::size_t block = 0; block < 2; ++block) {
    const std::size_t first = block * blockLines;
    EXPECT_EQ(lines[first], "##-------------------------------");
    EXPECT_TRUE(isUtcTimeLine(lines[first + 1])) << lines[first + 1];
    EXPECT_EQ(lines[first + 2], "##");
    EXPECT_EQ(lines[first + 3], "name\tactivations\tticks\tseconds\tlocation\tcomment");
    const auto rowsBegin = lines.begin() + static_cast<std::ptrdiff_t>(first + 4);
    const auto rowsEnd = rowsBegin + static_cast<std::ptrdiff_t>(all.size());
    EXPECT_NE(std::find(rowsBegin, rowsEnd, fixedRow), rowsEnd) << fixedRow;
    EXPECT_NE(std::find(rowsBegin, rowsEnd, idleRow), rowsEnd) << idleRow;
    EXPECT_NE(std::find(rowsBegin, rowsEnd, "gsw_test_dup\t0\t0\t0.000\tfirst.cpp:1\tfirst"), rowsEnd);
    EXPECT_NE(std::find(rowsBegin, rowsEnd, "gsw_test_dup\t0\t0\t0.000\tsecond.cpp:2\tsecond"), rowsEnd);
  }
}

TEST(DizStopwatchDump, NullPathWritesToStandardError) {
  testing::internal::CaptureStderr();
  _dumpDizStopwatchStats(nullptr);
  const std::string text = testing::internal::GetCapturedStderr();
  // A result of 0 means that the text begins with the header.
  EXPECT_EQ(text.rfind("##-------------------------------\n## utc-time: ", 0), 0u);
  EXPECT_NE(text.find("\n##\nname\tactivations\tticks\tseconds\tlocation\tcomment\n"), std::string::npos);
  // The leading newline ties the match to the start of a row.
  EXPECT_NE(text.find("\ngsw_test_idle\t0\t0\t0.000\t"), std::string::npos);
}

TEST(DizStopwatchDump, UnopenablePathWritesNothing) {
  // The directory in this path is never created. Opening for append creates a missing file but not
  // a missing directory, so the open fails.
  const std::filesystem::path file = tempPath("tro_stopwatch_missing") / "timing.txt";
  testing::internal::CaptureStderr();
  _dumpDizStopwatchStats(file.c_str());
  // Nothing may appear here either: standard error is used for a null path, not as a fallback for
  // a failed open.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(file.parent_path()));
}

}  // namespace
