#include "lane-report/latency-split.h"

#include <algorithm>

namespace lane_demo {

namespace {

double msBetween(std::int64_t fromNs, std::int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

}  // namespace

LatencySplit splitLatency(const PassTimes& t) {
  LatencySplit s;
  if (t.exitNs) s.latencyMs = msBetween(*t.exitNs, t.passInfoNs);
  if (t.decidedNs) s.decisionToInfoMs = msBetween(*t.decidedNs, t.passInfoNs);
  // The rest of the split only where every part of it is known, so that its parts add up.
  if (!t.exitNs || !t.decidedNs || !t.exitStepNs) return s;
  s.ruleWaitMs = msBetween(*t.exitNs, *t.decidedNs);
  std::int64_t stepNs = *t.exitStepNs;
  if (t.exitFrameStartNs && t.exitWorkEndNs) stepNs = std::max(stepNs, *t.exitWorkEndNs - *t.exitFrameStartNs);
  s.exitStepMs = static_cast<double>(stepNs) / 1e6;
  s.dispatcherMs = *s.latencyMs - *s.ruleWaitMs - *s.exitStepMs;
  return s;
}

}  // namespace lane_demo
