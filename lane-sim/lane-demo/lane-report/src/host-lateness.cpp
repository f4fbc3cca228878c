/*
 * Decides for each dropped camera frame whether the host was late or on time. Two signs speak for
 * a late host: a reference tick that woke too late around the frame's due time, and a thread that
 * waited too long on a run queue across the whole gap. The ticks must be in order of due and wake
 * time, as the searches stop early.
 */
#include "lane-report/host-lateness.h"

#include "lane-report/percentile.h"

#include <algorithm>
#include <map>

namespace lane_demo {

namespace {

// The longest one thread waited on a run queue from tick `from` to tick `to`; a thread that
// started in between waited all of its time within.
std::int64_t longestRunQueueWait(const ReferenceTick& from, const ReferenceTick& to) {
  const std::map<int, std::int64_t> before(from.runQueueNs.begin(), from.runQueueNs.end());
  std::int64_t longest = 0;
  for (const auto& [thread, ns] : to.runQueueNs) {
    const auto at = before.find(thread);
    // The counters add up over a thread's life, so the wait is their difference: 100 before and
    // 130 after give 30. A thread absent from the first tick counts from zero.
    longest = std::max(longest, ns - (at == before.end() ? 0 : at->second));
  }
  return longest;
}

// The last tick that woke by `ns` and the first that woke at `ns` or after; null where there is none.
const ReferenceTick* lastWokeBy(const std::vector<ReferenceTick>& ticks, std::int64_t ns) {
  const ReferenceTick* found = nullptr;
  for (const ReferenceTick& tick : ticks) {
    if (tick.wokeNs > ns) break;
    found = &tick;
  }
  return found;
}
const ReferenceTick* firstWokeFrom(const std::vector<ReferenceTick>& ticks, std::int64_t ns) {
  for (const ReferenceTick& tick : ticks)
    if (tick.wokeNs >= ns) return &tick;
  return nullptr;
}

}  // namespace

DropJudgement judgeDrops(const std::vector<DropGap>& gaps, const std::vector<ReferenceTick>& ticks,
                         const LatenessRule& rule) {
  DropJudgement judgement;
  for (const DropGap& gap : gaps) {
    const ReferenceTick* gapFrom = lastWokeBy(ticks, gap.fromNs - rule.windowNs);
    const ReferenceTick* gapTo = firstWokeFrom(ticks, gap.toNs);
    // One value for the whole gap, shared by each frame dropped in it. Without a tick on both
    // sides it stays 0 and does not count against the host.
    const std::int64_t held = gapFrom != nullptr && gapTo != nullptr ? longestRunQueueWait(*gapFrom, *gapTo) : 0;
    for (std::size_t k = 0; k < gap.droppedDueNs.size(); ++k) {
      const std::int64_t due = gap.droppedDueNs[k];
      // -1 marks a drop with no known frame number; it is counted but left out of the frame lists.
      const int frame = k < gap.droppedFrames.size() ? gap.droppedFrames[k] : -1;
      ++judgement.dropped;
      const std::int64_t from = due - rule.windowNs, to = due + rule.windowNs;
      std::int64_t lateness = 0;
      // Lateness is looked for only when ticks reach both ends of the window; otherwise it stays
      // 0.
      if (lastWokeBy(ticks, from) != nullptr && firstWokeFrom(ticks, to) != nullptr)
        for (const ReferenceTick& tick : ticks) {
          if (tick.dueNs > to) break;
          // The wake time is tested here and the due time above, so a tick due before the window
          // that woke inside it still counts.
          if (tick.wokeNs >= from && tick.latenessNs() > rule.thresholdNs) lateness = std::max(lateness, tick.latenessNs());
        }
      if (lateness > 0 || held > rule.thresholdNs) {
        ++judgement.hostLate;
        judgement.worstLatenessNs = std::max(judgement.worstLatenessNs, lateness);
        if (held > rule.thresholdNs) judgement.worstRunQueueNs = std::max(judgement.worstRunQueueNs, held);
        if (frame >= 0) judgement.hostLateFrames.push_back(frame);
      } else {
        ++judgement.onTime;
        judgement.onTimeDueNs.push_back(due);
        judgement.onTimeRunQueueNs.push_back(held);
        if (frame >= 0) judgement.onTimeFrames.push_back(frame);
      }
    }
  }
  return judgement;
}

ClockFigures clockFigures(const std::vector<ReferenceTick>& ticks, const LatenessRule& rule) {
  ClockFigures figures;
  figures.ticks = static_cast<long long>(ticks.size());
  std::vector<double> lateness;
  for (const ReferenceTick& tick : ticks) {
    figures.lateTicks += tick.latenessNs() > rule.thresholdNs;
    figures.maxNs = std::max(figures.maxNs, tick.latenessNs());
    lateness.push_back(static_cast<double>(tick.latenessNs()));
  }
  figures.p99Ns = static_cast<std::int64_t>(percentile(lateness, 0.99));
  return figures;
}

}  // namespace lane_demo
