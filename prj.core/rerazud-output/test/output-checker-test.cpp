// The output checker against a space query that answers given free bytes and real probe files in a
// scratch directory; the read-only case on a tmpfs of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "rerazud-output/output-checker.h"
#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/temp-dir.h"

namespace {

using tro::OutputChecker;
namespace pt = boost::posix_time;

std::atomic<std::uintmax_t> g_freeBytes{0};
// Lets a test tell a check that was carried out from one answered with the stored state.
std::atomic<int> g_spaceQueries{0};
std::string g_queriedDirectory;  // written by the checking thread only
// Leaves the error code untouched, so the query itself succeeds and an error state has to come
// from the probe file.
std::uintmax_t givenSpace(const std::string& directory, boost::system::error_code&) {
  ++g_spaceQueries;
  g_queriedDirectory = directory;
  return g_freeBytes.load();
}

// Apart from the local clock below, so that a test can move one forwards and the other back.
std::atomic<std::int64_t> g_monotonicMs{1000000};
std::chrono::steady_clock::time_point steppedMonotonic() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_monotonicMs.load()));
}
std::atomic<std::int64_t> g_localSeconds{0};
// Local time as seconds after midnight of one fixed day.
pt::ptime steppedLocal() { return pt::ptime(boost::gregorian::date(2026, 10, 25)) + pt::seconds(g_localSeconds.load()); }

constexpr std::uintmax_t kMb = 1024 * 1024;

// With the defaults, less than 200 MB is insufficient, 200 to 599 MB is low, and 600 MB or more is
// ok. The result of init is tested with EXPECT because the fatal ASSERT macros cannot be used in a
// function that returns a value.
std::unique_ptr<OutputChecker> givenChecker(const std::string& directory, int minimum = 200, double factor = 3.0,
                                            int interval = 60) {
  auto checker = std::make_unique<OutputChecker>("output");
  checker->setSpaceQuery(&givenSpace);
  checker->setClocks(&steppedMonotonic, &steppedLocal);
  checker->setDirectory(directory);
  EXPECT_EQ(checker->init(minimum, factor, interval), 0);
  return checker;
}

// Called after checks to show that the probe file has been removed again.
bool isEmptyDirectory(const std::string& directory) {
  return std::filesystem::is_empty(directory);
}

TEST(OutputCheckerCases, EdgeCaseTable) {
  tro_test::TempDir dir;
  struct Step {
    bool force;
    std::uintmax_t freeMb;
    std::int64_t advanceMs;  // before the check
    // 0 is not checked yet, 1 ok, 2 low, 3 insufficient.
    int state;
    int queries;  // space queries made by this check
  };
  struct Case {
    const char* name;
    int minimum;
    double factor;
    int interval;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a fresh unforced check answers 0 without touching the disk", 200, 3.0, 60, {{false, 1000, 0, 0, 0}}},
      {"forced, then unforced inside the interval", 200, 3.0, 60,
       {{true, 1000, 0, 1, 1}, {false, 100, 59999, 1, 0}, {false, 100, 1, 3, 1}}},
      {"150 MB: insufficient", 200, 3.0, 60, {{true, 150, 0, 3, 1}}},
      {"500 MB: low", 200, 3.0, 60, {{true, 500, 0, 2, 1}}},
      {"600 MB: ok (not less than 600)", 200, 3.0, 60, {{true, 600, 0, 1, 1}}},
      {"601 MB: ok", 200, 3.0, 60, {{true, 601, 0, 1, 1}}},
      {"200 MB exactly: low", 200, 3.0, 60, {{true, 200, 0, 2, 1}}},
      {"interval 0: every unforced check carried out", 200, 1.0, 0,
       {{false, 500, 0, 0, 0}, {true, 500, 0, 1, 1}, {false, 100, 0, 3, 1}, {false, 500, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    // One checker serves all steps of a case, so each step starts from the state and check time
    // the steps before it left.
    auto checker = givenChecker(dir.file(""), c.minimum, c.factor, c.interval);
    for (const Step& step : c.steps) {
      // The extra bytes are less than one megabyte and must not count: 600 MB and 12345 bytes is
      // still 600, which is not below 200 * 3.0.
      g_freeBytes = step.freeMb * kMb + 12345;
      // In the second case 59999 ms stays inside the 60 s interval and the old state is answered;
      // 1 ms more makes exactly 60 s and the check runs.
      g_monotonicMs += step.advanceMs;
      // The counter runs on through all tests, so only the difference belongs to this check.
      const int before = g_spaceQueries.load();
      EXPECT_EQ(checker->check(step.force), step.state) << c.name;
      EXPECT_EQ(g_spaceQueries.load() - before, step.queries) << c.name;
      EXPECT_TRUE(isEmptyDirectory(dir.file(""))) << c.name;
    }
  }
}

TEST(OutputCheckerCases, BadParamsTable) {
  tro_test::ScopedLogCapture log("OutputChecker");
  struct Case {
    int minimum;
    double factor;
    int interval;
    int result;
  };
  // The minimum must be at least 1 and the factor at least 1.0; an interval of 0 or even -1 is
  // accepted.
  const Case cases[] = {{0, 3.0, 60, -1}, {200, 0.5, 60, -1}, {-5, 3.0, 60, -1},
                        {200, 1.0, 0, 0},  {200, 3.0, -1, 0}, {1, 1.0, 60, 0}};
  int failures = 0;
  for (const Case& c : cases) {
    OutputChecker checker("heavyOutput");
    EXPECT_EQ(checker.init(c.minimum, c.factor, c.interval), c.result) << c.minimum << " " << c.factor;
    EXPECT_EQ(checker.checkParams(), c.result == 0);
    failures += c.result != 0;
  }
  // Comparing the whole list also shows that the accepted rows and the checkParams calls log no
  // error.
  EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>(static_cast<std::size_t>(failures), "heavyOutput: bad params"));
}

TEST(OutputCheckerCases, EmptyDirectoryChecksTheWorkingDirectory) {
  tro_test::TempDir dir;
  const auto saved = std::filesystem::current_path();
  // The probe file goes to the working directory, so the test moves into the scratch directory to
  // be able to look for leftovers.
  std::filesystem::current_path(dir.path());
  auto checker = givenChecker("");
  g_freeBytes = 1000 * kMb;
  EXPECT_EQ(checker->check(true), OutputChecker::kOk);
  EXPECT_EQ(g_queriedDirectory, ".");
  EXPECT_EQ(checker->getFreeSpaceMb(), 1000);
  // Moved back before the scratch directory goes away, as later tests share the process's working
  // directory.
  std::filesystem::current_path(saved);
  EXPECT_TRUE(isEmptyDirectory(dir.file("")));
}

TEST(OutputCheckerCases, MissingDirectoryAndRegularFileWithTheRealSpaceQuery) {
  tro_test::TempDir dir;
  const std::string file = dir.write("plain", "x");
  tro_test::ScopedLogCapture log("OutputChecker");
  OutputChecker missing("output");
  ASSERT_EQ(missing.init(1, 1.0, 60), 0);
  missing.setDirectory(dir.file("missing"));
  // Fails at the space query, before any probe file is tried.
  EXPECT_EQ(missing.check(true), OutputChecker::kError);
  OutputChecker regular("output");
  ASSERT_EQ(regular.init(1, 1.0, 60), 0);
  regular.setDirectory(file);
  // A regular file does have a file system to query, so this one gets past the space query and
  // fails on opening the probe below it.
  EXPECT_EQ(regular.check(true), OutputChecker::kError);
  const auto errors = log.messages(mxlog::ERROR);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "output: Can't bfs::space(" + dir.file("missing") + ")");
  // The end of the probe's name is not known beforehand, so it is copied from the message itself,
  // from the 7 characters of "__test." onwards; everything before it is compared exactly.
  EXPECT_EQ(errors[1], "output: cannot open for writing: " + file + "/__test." +
                           errors[1].substr(errors[1].rfind("__test.") + 7));
  // A failed check records its time too.
  EXPECT_NE(missing.getLastCheckTime(), pt::not_a_date_time);
}

TEST(OutputCheckerCases, ReadOnlyMountGivesErrorWithTheProbeMessage) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    ASSERT_TRUE(disk.setReadOnly(true));
    tro_test::ScopedLogCapture log("OutputChecker");
    auto checker = givenChecker(disk.path());
    // The query reports plenty of space whatever the size of the tmpfs, so only the probe can
    // cause the error.
    g_freeBytes = 1000 * kMb;
    EXPECT_EQ(checker->check(true), OutputChecker::kError);
    const auto errors = log.messages(mxlog::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("output: cannot open for writing: " + disk.path() + "/__test.", 0), 0u) << errors[0];
    ASSERT_TRUE(disk.setReadOnly(false));
    // The error state does not stick: the next forced check finds the directory writable.
    EXPECT_EQ(checker->check(true), OutputChecker::kOk);
    EXPECT_TRUE(isEmptyDirectory(disk.path()));
  });
  if (refused) GTEST_SKIP() << *refused;
}

// The rule as the checker states it, written out again.
int expectedState(int minimum, double factor, std::uintmax_t freeMb) {
  // Tested first, because a value under the minimum is also under minimum * factor.
  if (freeMb < static_cast<std::uintmax_t>(minimum)) return 3;
  return static_cast<double>(minimum) * factor > static_cast<double>(freeMb) ? 2 : 1;
}

TEST(OutputCheckerCases, SeededTriplesAgainstTheRule) {
  tro_test::TempDir dir;
  // The fixed seed gives the same 300 triples in every run.
  std::mt19937 random(104);
  for (int i = 0; i < 300; ++i) {
    const int minimum = std::uniform_int_distribution<int>(1, 5000)(random);
    // Factors from 1.00 to 5.00 in steps of a hundredth, so none falls below the 1.0 that init
    // accepts.
    const double factor = 1.0 + std::uniform_int_distribution<int>(0, 400)(random) / 100.0;
    const std::uintmax_t freeMb = std::uniform_int_distribution<std::uintmax_t>(0, 30000)(random);
    auto checker = givenChecker(dir.file(""), minimum, factor, 60);
    // A random part of a megabyte on top, which must not change the state.
    g_freeBytes = freeMb * kMb + std::uniform_int_distribution<std::uintmax_t>(0, kMb - 1)(random);
    EXPECT_EQ(checker->check(true), expectedState(minimum, factor, freeMb)) << minimum << " " << factor << " " << freeMb;
  }
  EXPECT_TRUE(isEmptyDirectory(dir.file("")));
}

// Daylight saving ends: the wall clock goes back an hour while the monotonic clock goes on.
TEST(OutputCheckerClocks, WallClockSetBackDoesNotFreezeTheChecker) {
  tro_test::TempDir dir;
  auto checker = givenChecker(dir.file(""));
  g_freeBytes = 1000 * kMb;
  g_localSeconds = 3 * 3600;
  ASSERT_EQ(checker->check(true), OutputChecker::kOk);
  // From 03:00 back to 02:00. An interval measured on this clock would not be over for another
  // hour.
  g_localSeconds -= 3600;
  g_freeBytes = 100 * kMb;
  // 61 s on the monotonic clock is past the 60 s interval, so the unforced check is due and sees
  // the 100 MB.
  g_monotonicMs += 61000;
  EXPECT_EQ(checker->check(false), OutputChecker::kInsufficientSpace);
  // The reported time does follow the wall clock, although it is now earlier than that of the
  // check before.
  EXPECT_EQ(checker->getLastCheckTime(), steppedLocal());
}

std::atomic<bool> g_releaseSpace{false};
std::atomic<bool> g_spaceEntered{false};
// Signals that the check is inside the query, then holds it there until released. Its 1000 MB
// gives ok, which can be told from the low state stored before.
std::uintmax_t blockingSpace(const std::string&, boost::system::error_code&) {
  g_spaceEntered = true;
  while (!g_releaseSpace) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1000 * kMb;
}

// A frame thread's unforced check never waits for a check that is stuck on a slow disk.
TEST(OutputCheckerClocks, UnforcedCheckDoesNotWaitForARunningOne) {
  tro_test::TempDir dir;
  // Interval 0 makes every unforced check due, so only the running check can be why the one below
  // answers with the old state.
  auto checker = givenChecker(dir.file(""), 200, 3.0, 0);
  g_freeBytes = 500 * kMb;
  ASSERT_EQ(checker->check(true), OutputChecker::kLowSpace);
  checker->setSpaceQuery(&blockingSpace);
  g_releaseSpace = false;
  g_spaceEntered = false;
  auto forced = std::async(std::launch::async, [&] { return checker->check(true); });
  while (!g_spaceEntered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto unforced = std::async(std::launch::async, [&] { return checker->check(false); });
  // The limit turns an unforced check that blocks into a failed test instead of a hang.
  const bool answered = unforced.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Released before the assertion: a future from std::async waits for its task when destroyed, so
  // returning early with the query still held would never end.
  g_releaseSpace = true;
  ASSERT_TRUE(answered);
  EXPECT_EQ(unforced.get(), OutputChecker::kLowSpace);
  EXPECT_EQ(forced.get(), OutputChecker::kOk);
}

}  // namespace
