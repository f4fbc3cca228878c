/*
 * Sets a count of sent passes against the core's logged newVehicle reports and the PassInfos that
 * came out, and derives how many passes are still queued, how many are lost and how many
 * milliseconds the core adds to each. Reports and PassInfos are paired by position alone, so both
 * lists must come in the same order.
 */
#include "lane-report/core-traffic.h"

#include <algorithm>

namespace lane_demo {

bool isResultReport(const Json::Value& report) {
  return report.isObject() && report["variable"].asString().rfind("newVehicle", 0) == 0;
}

CoreTraffic tallyCoreTraffic(long sent, const std::vector<Json::Value>& coreReports,
                             const std::vector<const Json::Value*>& passInfos) {
  CoreTraffic t;
  t.sent = sent;
  t.forwarded = static_cast<long>(passInfos.size());
  std::vector<const Json::Value*> results;
  for (const Json::Value& r : coreReports)
    if (isResultReport(r)) results.push_back(&r);
  t.reported = static_cast<long>(results.size());
  for (const Json::Value* r : results) t.acknowledged += !(*r)["resCode"].isNull() && (*r)["resCode"].asInt() == 0;
  // A PassInfo may reach the lane controller before the core has logged the dispatcher's answer.
  t.queued = std::max(0L, sent - std::max(t.reported, t.forwarded));
  // With 10 sent, 7 reported and 6 forwarded, 3 are queued and 1 is lost.
  t.lost = std::max(0L, sent - t.forwarded - t.queued);
  for (std::size_t i = 0; i < std::min(results.size(), passInfos.size()); ++i) {
    const Json::Value& r = *results[i];
    const Json::Value& f = *passInfos[i];
    // Without an answer there is no time to compare; the index still moves on in both lists.
    if (r["resCode"].isNull()) continue;
    const double coreMs = static_cast<double>(r["ns"].asInt64() - r["startNs"].asInt64()) / 1e6;
    const double lcMs = static_cast<double>(f["out_ns"].asInt64() - f["in_ns"].asInt64()) / 1e6;
    t.addedMs.push_back(coreMs - lcMs);
  }
  return t;
}

}  // namespace lane_demo
