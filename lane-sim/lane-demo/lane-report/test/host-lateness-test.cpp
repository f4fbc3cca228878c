#include "lane-report/host-lateness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace lane_demo {
namespace {

constexpr std::int64_t kMs = 1000000;
// 40 fps.
const LatenessRule kRule = LatenessRule::ofPeriod(25 * kMs);

// A thread of the camera's rerazud that waited `ms` on a run queue just before the tick due at `at`.
struct Wait {
  int at, thread, ms;
};

// A reference clock ticking every 25 ms from 0 to 2 s, each tick waking 1 ms after it was due but
// for the late ones given (due ms -> lateness ms); a tick that woke past later due times takes
// their place, as the clock does. Thread 1 of the camera never waits; the others are known from
// their first wait.
std::vector<ReferenceTick> clockWith(const std::vector<std::pair<int, int>>& late, const std::vector<Wait>& waits = {}) {
  std::vector<ReferenceTick> ticks;
  std::vector<std::pair<int, std::int64_t>> waited = {{1, 0}};
  for (std::int64_t due = 0; due <= 2000 * kMs;) {
    std::int64_t lateness = 1 * kMs;
    for (const auto& [at, ms] : late)
      if (at * kMs == due) lateness = ms * kMs;
    for (const Wait& w : waits) {
      if (w.at * kMs != due) continue;
      auto known = std::find_if(waited.begin(), waited.end(), [&](const auto& t) { return t.first == w.thread; });
      if (known == waited.end()) known = waited.insert(waited.end(), {w.thread, 0});
      known->second += w.ms * kMs;
    }
    ticks.push_back({due, due + lateness, waited});
    do due += 25 * kMs;
    while (due <= ticks.back().wokeNs);
  }
  return ticks;
}

// Frames dropped one by one, each between two taken: due at each of `ms`.
std::vector<DropGap> framesAt(const std::vector<int>& ms) {
  std::vector<DropGap> out;
  for (const int m : ms) out.push_back({(m - 25) * kMs, (m + 25) * kMs, {m * kMs}});
  return out;
}

// A run of frames dropped together: due every 25 ms from `firstMs` to `lastMs`.
DropGap runOf(int firstMs, int lastMs) {
  DropGap gap{(firstMs - 25) * kMs, (lastMs + 25) * kMs, {}};
  for (int m = firstMs; m <= lastMs; m += 25) gap.droppedDueNs.push_back(m * kMs);
  return gap;
}

TEST(HostLateness, AFrameIsTheHostsWhenTheClockWasLateByMoreThanAPeriodWithinItsWindow) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> late;
    std::vector<int> dropped;
    long long hostLate, onTime;
    int worstMs;
  };
  const std::vector<Case> cases = {
      {"a clock on time excuses nothing", {}, {500, 1000}, 0, 2, 0},
      {"late by one period exactly is on time", {{500, 25}}, {500}, 0, 1, 0},
      {"late by more than a period, at the frame", {{500, 30}}, {500}, 1, 0, 30},
      {"the window reaches a period after the frame", {{500, 30}}, {475}, 1, 0, 30},
      {"the late stretch reaches into the window's start", {{500, 30}}, {550, 556}, 1, 1, 30},
      {"a late tick due after the window excuses nothing", {{600, 100}}, {550, 574}, 0, 2, 0},
      {"a long hold excuses every frame it covers and no more",
       {{500, 140}},
       {480, 520, 600, 660, 664, 666},
       5,
       1,
       140},
      {"the worst lateness of those that excused", {{500, 30}, {1000, 80}, {1500, 200}}, {510, 1010, 1200}, 2, 1, 80},
      {"before the clock ran nobody measured", {{0, 60}}, {10}, 0, 1, 0},
      {"nor after it ended", {{2000, 60}}, {2050}, 0, 1, 0},
      {"nothing dropped", {{500, 300}}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const DropJudgement j = judgeDrops(framesAt(c.dropped), clockWith(c.late), kRule);
    EXPECT_EQ(j.dropped, static_cast<long long>(c.dropped.size())) << c.what;
    EXPECT_EQ(j.hostLate, c.hostLate) << c.what;
    EXPECT_EQ(j.onTime, c.onTime) << c.what;
    EXPECT_EQ(j.worstLatenessNs, c.worstMs * kMs) << c.what;
    EXPECT_EQ(static_cast<long long>(j.onTimeDueNs.size()), c.onTime) << c.what;
  }
}

TEST(HostLateness, AFrameIsTheHostsWhenOneThreadOfItsCameraWaitedOnARunQueueForMoreThanAPeriod) {
  struct Case {
    const char* what;
    std::vector<Wait> waits;
    long long hostLate;
    int worstMs;
  };
  // The frame is due at 500 ms, between frames taken at 475 and 525 ms: its gap runs from 450 to
  // 525 ms, between the ticks due at 425 and 525 ms.
  const std::vector<Case> cases = {
      {"no wait", {}, 0, 0},
      {"one thread held for more than a period", {{500, 7, 30}}, 1, 30},
      {"held for one period exactly", {{500, 7, 25}}, 0, 0},
      {"its waits within the window add up", {{475, 7, 15}, {525, 7, 15}}, 1, 30},
      {"two threads' waits do not", {{500, 7, 20}, {500, 8, 20}}, 0, 0},
      {"the longest of two threads", {{500, 7, 20}, {500, 8, 40}}, 1, 40},
      {"the waits that made the frame before it late count", {{450, 7, 30}}, 1, 30},
      {"a wait before the gap is not the frame's", {{425, 7, 300}}, 0, 0},
      {"nor one after it", {{550, 7, 300}}, 0, 0},
      {"a thread that waited long before holds only its wait within", {{200, 7, 300}, {500, 7, 10}}, 0, 0},
  };
  for (const Case& c : cases) {
    const DropJudgement j = judgeDrops(framesAt({500}), clockWith({}, c.waits), kRule);
    EXPECT_EQ(j.hostLate, c.hostLate) << c.what;
    EXPECT_EQ(j.onTime, 1 - c.hostLate) << c.what;
    EXPECT_EQ(j.worstRunQueueNs, c.worstMs * kMs) << c.what;
    EXPECT_EQ(j.worstLatenessNs, 0) << c.what;
  }
}

TEST(HostLateness, AThreadsWaitsOverARunOfDroppedFramesExcuseTheRun) {
  struct Case {
    const char* what;
    std::vector<Wait> waits;
    long long hostLate;
  };
  // Frames 500 to 600 ms dropped, taken at 475 and 625 ms: the gap runs from 450 to 625 ms, between
  // the ticks due at 425 and 625 ms.
  const std::vector<Case> cases = {
      {"no wait: the lane's own, as a thread asleep for 125 ms would drop them", {}, 0},
      {"short waits that add up over the gap to more than a period", {{525, 7, 10}, {575, 7, 10}, {625, 7, 10}}, 5},
      {"waits of a period in all are not enough", {{525, 7, 10}, {575, 7, 15}}, 0},
      {"a wait after the gap", {{675, 7, 100}}, 0},
  };
  for (const Case& c : cases) {
    const DropJudgement j = judgeDrops({runOf(500, 600)}, clockWith({}, c.waits), kRule);
    EXPECT_EQ(j.dropped, 5) << c.what;
    EXPECT_EQ(j.hostLate, c.hostLate) << c.what;
    EXPECT_EQ(j.onTime, 5 - c.hostLate) << c.what;
  }
}

TEST(HostLateness, EachDroppedFrameIsNamedByItsMovieFrameUnderItsVerdict) {
  struct Case {
    const char* what;
    std::vector<DropGap> gaps;
    std::vector<int> hostLate, onTime;
  };
  // The clock held 140 ms from 500 ms: the frames due from 475 to 665 ms are the host's.
  auto labelled = [](std::vector<int> ms, std::vector<int> frames) {
    DropGap gap{(ms.front() - 25) * kMs, (ms.back() + 25) * kMs, {}, std::move(frames)};
    for (const int m : ms) gap.droppedDueNs.push_back(m * kMs);
    return gap;
  };
  const std::vector<Case> cases = {
      {"each gap's frames under their own verdicts", {labelled({480}, {19}), labelled({1000}, {40})}, {19}, {40}},
      {"a run split by the end of the hold", {labelled({625, 650, 675, 700}, {25, 26, 27, 28})}, {25, 26}, {27, 28}},
      {"a frame not known is judged, not named", {labelled({480, 505}, {-1, 20}), labelled({1000}, {-1})}, {20}, {}},
      {"names short of the frames name the first ones", {labelled({480, 505, 530}, {19})}, {19}, {}},
      {"a gap without names names none", framesAt({480, 1000}), {}, {}},
  };
  for (const Case& c : cases) {
    const DropJudgement j = judgeDrops(c.gaps, clockWith({{500, 140}}), kRule);
    EXPECT_EQ(j.hostLateFrames, c.hostLate) << c.what;
    EXPECT_EQ(j.onTimeFrames, c.onTime) << c.what;
  }
}

TEST(HostLateness, WithoutAClockEveryDroppedFrameIsTheLanes) {
  const DropJudgement j = judgeDrops(framesAt({100, 200}), {}, kRule);
  EXPECT_EQ(j.hostLate, 0);
  EXPECT_EQ(j.onTime, 2);
}

TEST(HostLateness, TheClocksFiguresCountOnlyTicksLatePastTheThreshold) {
  const ClockFigures f = clockFigures(clockWith({{100, 25}, {500, 26}, {900, 140}}), kRule);
  EXPECT_EQ(f.lateTicks, 2);
  EXPECT_EQ(f.maxNs, 140 * kMs);
  // 74 ticks in all (seven passed while the late ones woke): the 99th percentile is the second
  // largest.
  EXPECT_EQ(f.ticks, 74);
  EXPECT_EQ(f.p99Ns, 26 * kMs);
}

}  // namespace
}  // namespace lane_demo
