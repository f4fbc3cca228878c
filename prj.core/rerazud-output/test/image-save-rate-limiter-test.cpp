// The image-save rate limiter on an injected monotonic clock, and its lock under 8 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rerazud-output/image-save-rate-limiter.h"
#include "test-support/log-capture.h"
#include "test-support/time-zone.h"

namespace {

using tro::ImageSaveRateLimiter;

// Microseconds of the injected clock, shared by the tests below and not reset between them; they
// move it only forwards.
std::atomic<std::int64_t> g_limiterMicros{0};
// A plain function, so that its address can be handed to the limiter; time stands still until a
// test changes the counter.
std::chrono::steady_clock::time_point limiterClock() {
  return std::chrono::steady_clock::time_point(std::chrono::microseconds(g_limiterMicros.load()));
}

struct Call {
  const char* key;
  // Seconds from the start of the case, not from the call before, so the rows of one case must not
  // go back in time.
  double atS;
  bool allowed;
};

struct LimiterCase {
  const char* name;
  // Key and text value as they go under "limiter."; an empty list leaves even the default period
  // unset.
  std::vector<std::pair<const char*, const char*>> settings;
  std::vector<Call> calls;
};

TEST(ImageSaveRateLimiterCases, Table) {
  const LimiterCase cases[] = {
      {"default 0.0 allows everything", {{"default", "0.0"}},
       {{"a", 0, true}, {"a", 0, true}, {"a", 0.001, true}, {"b", 0.001, true}}},
      {"unset default allows everything", {}, {{"a", 0, true}, {"a", 0, true}}},
      {"default 2.0", {{"default", "2.0"}},
       {{"a", 0, true}, {"a", 1, false}, {"b", 1, true}, {"a", 2.5, true}, {"b", 2.9, false}, {"b", 3.0, true}}},
      {"a refused image does not restart the period", {{"default", "2.0"}},
       {{"a", 0, true}, {"a", 1.9, false}, {"a", 2.0, true}}},
      {"a key's own 0.5 under default 10.0", {{"default", "10.0"}, {"fast", "0.5"}},
       {{"fast", 0, true}, {"fast", 0.4, false}, {"fast", 0.5, true}, {"slow", 0.5, true}, {"slow", 9.9, false}}},
      {"negative period allows everything", {{"default", "5"}, {"k", "-1"}}, {{"k", 0, true}, {"k", 0, true}}},
      {"text that does not convert takes the default", {{"default", "2.0"}, {"bad", "fast"}},
       {{"bad", 0, true}, {"bad", 1, false}, {"bad", 2, true}}},
      {"periods truncate to whole microseconds", {{"k", "0.0000029"}},
       {{"k", 0, true}, {"k", 0.000001, false}, {"k", 0.000002, true}}},
  };
  for (const LimiterCase& c : cases) {
    mxprops::PTree tree;
    const auto root = tree.root("test");
    for (const auto& [key, value] : c.settings) root.set(std::string("limiter.") + key, value);
    ImageSaveRateLimiter limiter(&limiterClock);
    limiter.init(root.getSubtree("limiter"));
    // Each case starts 100 s past the last value of the shared clock, and its calls count from
    // this point.
    const std::int64_t start = g_limiterMicros.load() + 100000000;
    for (const Call& call : c.calls) {
      // Adding a half rounds to the nearest microsecond. Without it a product just under a whole
      // number would lose one, and a call meant to fall exactly on the period, such as 0.000002 s,
      // could come out early and be refused.
      g_limiterMicros = start + static_cast<std::int64_t>(call.atS * 1e6 + 0.5);
      EXPECT_EQ(limiter.shouldSave(call.key), call.allowed) << c.name << ": " << call.key << " at " << call.atS;
    }
  }
}

TEST(ImageSaveRateLimiterCases, KeysPeriodIsReadOnceAndABadOneWarnedOnce) {
  tro_test::ScopedLogCapture log("ImageSaveRateLimiter");
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("limiter.k", "5");
  // A number followed by a unit does not convert as a whole, so this key falls back to the
  // default, which is unset here and therefore 0.
  root.set("limiter.bad", "5 s");
  ImageSaveRateLimiter limiter(&limiterClock);
  limiter.init(root.getSubtree("limiter"));
  g_limiterMicros += 100000000;
  EXPECT_TRUE(limiter.shouldSave("k"));
  // Changed after the key's first use: were the setting read again, the period of 0 would allow
  // the next call.
  root.set("limiter.k", "0");
  // One second on is still inside the 5 s read at first use.
  g_limiterMicros += 1000000;
  EXPECT_FALSE(limiter.shouldSave("k"));
  // Two calls at the same clock value both pass under the default of 0, and together they may log
  // only one warning.
  EXPECT_TRUE(limiter.shouldSave("bad"));
  EXPECT_TRUE(limiter.shouldSave("bad"));
  const auto warnings = log.messages(mxlog::WARNING);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("bad"), std::string::npos);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "ImageSaveRateLimiter.defaultMinPeriodS = 0.000000"));
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "ImageSaveRateLimiter.minPeriodS[k] = 5.000000"));
}

// Daylight saving ends: the local wall clock goes back an hour between two saves. The limiter reads
// only the monotonic clock, so the key is allowed again as soon as its period has passed.
TEST(ImageSaveRateLimiterClocks, WallClockSetBackDoesNotRefuseAKeyForAnHour) {
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("limiter.default", "0.2");
  // POSIX zone offsets count westwards, so SUMMER-2 is UTC+2 and WINTER-1 below is UTC+1: local
  // time falls back one hour between the two saves.
  tro_test::ScopedTimeZone summer("SUMMER-2");
  // Built without a clock argument, so real time has to pass: the 250 ms sleep below is just over
  // the 0.2 s period.
  ImageSaveRateLimiter limiter;
  limiter.init(root.getSubtree("limiter"));
  EXPECT_TRUE(limiter.shouldSave("frame"));
  tro_test::ScopedTimeZone winter("WINTER-1");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(limiter.shouldSave("frame"));
  // Straight after a save the key is refused, which shows that the period still holds and the
  // limiter has not simply opened.
  EXPECT_FALSE(limiter.shouldSave("frame"));
}

// The clock value the limiter read last on this thread: under its lock, the time it stored.
thread_local std::chrono::steady_clock::time_point t_lastRead;
// Keeps the reading per thread, so a caller can look up the time used for its own decision once
// shouldSave returns. A time taken afterwards would include scheduling delays and could make two
// saves look closer than they were.
std::chrono::steady_clock::time_point recordingClock() {
  t_lastRead = std::chrono::steady_clock::now();
  return t_lastRead;
}

TEST(ImageSaveRateLimiterThreads, EightThreadsTwentyKeysNoSavesCloserThanThePeriod) {
  mxprops::PTree tree;
  const auto root = tree.root("test");
  root.set("limiter.default", "0.002");
  // Even keys get k + 1 milliseconds, from 1 ms for key0 to 19 ms for key18; odd keys have no
  // setting and take the default of 2 ms.
  for (int k = 0; k < 20; k += 2) root.set("limiter.key" + std::to_string(k), std::to_string(0.001 * (k + 1)));
  ImageSaveRateLimiter limiter(&recordingClock);
  limiter.init(root.getSubtree("limiter"));
  std::mutex mutex;
  std::map<int, std::vector<std::chrono::steady_clock::time_point>> allowed;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Seeded with the thread's index, so each thread draws its own key sequence, the same in
      // every run.
      std::mt19937 random(static_cast<unsigned>(t));
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
      while (std::chrono::steady_clock::now() < end) {
        const int key = static_cast<int>(random() % 20);
        if (limiter.shouldSave("key" + std::to_string(key))) {
          // Guards only the test's map; the limiter's own lock is already released here.
          const std::lock_guard<std::mutex> lock(mutex);
          allowed[key].push_back(t_lastRead);
        }
      }
    });
  for (auto& thread : threads) thread.join();
  for (auto& [key, times] : allowed) {
    // The same periods as set above: key4 has 5 ms, key5 the default 2 ms.
    const auto period = std::chrono::microseconds(key % 2 == 0 ? 1000 * (key + 1) : 2000);
    // Threads append after leaving the limiter, so a later save may be listed before an earlier
    // one; the gaps only mean something in time order.
    std::sort(times.begin(), times.end());
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], period) << "key" << key;
    // With fewer than two saves the loop above would compare nothing and pass. The longest period,
    // 19 ms, leaves room for several in 150 ms.
    EXPECT_GE(times.size(), 2u) << "key" << key;
  }
}

}  // namespace
