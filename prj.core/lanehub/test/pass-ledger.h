// The books of a pass road: what each core reported (core-sim's report log) against what reached
// the lane controller (lc-sim's request log), so that a test can show that every event a core
// sent was either delivered or reported failed to it, never both, and never delivered twice.
#pragma once

#include "lane-sim/json-lines.h"
#include "lanehub/test/lanehub-test-support.h"

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace lanehub_test {

// One line of core-sim's report log.
struct CoreReport {
  std::string uuid;
  std::string variable;
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
  int result = 0;
  bool answered = false;  // a response was read
  int resCode = 0;
  bool acknowledged() const { return result == 0 && answered && resCode == 0; }
};

inline std::vector<CoreReport> readCoreReports(const std::string& path) {
  std::vector<CoreReport> out;
  for (const Json::Value& value : lane_sim::readJsonLines(path)) {
    CoreReport r;
    r.uuid = value["uuid"].asString();
    r.variable = value["variable"].asString();
    r.startNs = value["startNs"].asInt64();
    r.endNs = value["ns"].asInt64();
    r.result = value["result"].asInt();
    r.answered = !value["resCode"].isNull();
    r.resCode = r.answered ? value["resCode"].asInt() : 0;
    out.push_back(r);
  }
  return out;
}

// The reports of pass events, without the forced core checks.
inline std::vector<CoreReport> eventReportsOf(const std::vector<CoreReport>& reports) {
  std::vector<CoreReport> out;
  for (const CoreReport& r : reports)
    if (r.variable != "forceCoreCheck") out.push_back(r);
  return out;
}

// The request lc-sim logs for a report of core-sim's generated traffic: pass n (the number ends
// its uuid) has class 1 + n % 4 and 2 + n % 5 wheels, forward both ways.
inline std::string trafficQuery(const std::string& axis, const CoreReport& report) {
  const std::string head = "version=1&op=";
  const std::string where = "&where=" + axis;
  if (report.variable.find("EnterEvent") != std::string::npos) return head + "VehicleEnter" + where;
  if (report.variable.find("ExitEvent") != std::string::npos) return head + "VehicleExit" + where;
  const long n = std::stol(report.uuid.substr(report.uuid.rfind('-') + 1));
  return head + "PassInfo" + where + "&enterDir=forward&exitDir=forward&class=" + std::to_string(1 + n % 4) +
         "&wheels=" + std::to_string(2 + n % 5);
}

inline bool isPassEvent(const std::string& op) { return op == "VehicleEnter" || op == "VehicleExit" || op == "PassInfo"; }

// The pass events of one axis that lc-sim logged, in order.
inline std::vector<std::string> eventQueriesOf(const LcSim& sim, const std::string& axis) {
  std::vector<std::string> out;
  for (const LcRequest& r : sim.requests())
    if (isPassEvent(r.op) && r.query.find("&where=" + axis) != std::string::npos) out.push_back(r.query);
  return out;
}

struct Ledger {
  std::size_t sent = 0;            // reports the core logged
  std::size_t acknowledged = 0;    // answered 0
  std::size_t reportedFailed = 0;  // answered otherwise, or not answered at all
  std::size_t delivered = 0;       // reached the lane controller
  std::size_t unknown = 0;         // delivered, but the core could not learn it (killed mid-request)
  std::string problem;             // empty when the books balance
};

inline std::ostream& operator<<(std::ostream& out, const Ledger& l) {
  return out << "sent " << l.sent << ", acknowledged " << l.acknowledged << ", reported failed " << l.reportedFailed
             << ", delivered " << l.delivered << ", unknown " << l.unknown << (l.problem.empty() ? "" : ": ")
             << l.problem;
}

// Balances one core's reports against the lane controller's requests of its axis (in order).
// Acknowledged events must be exactly the delivered ones, in order; a failed one must not have
// been delivered. With `oneUnknown`, one event more than acknowledged may have been delivered at
// the very end: the one in flight when a process was killed.
inline Ledger balance(const std::string& axis, const std::vector<CoreReport>& reports,
                      const std::vector<std::string>& deliveredQueries, bool oneUnknown) {
  Ledger l;
  l.sent = reports.size();
  l.delivered = deliveredQueries.size();
  std::size_t next = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const CoreReport& r = reports[i];
    if (!r.acknowledged()) {
      ++l.reportedFailed;
      continue;
    }
    ++l.acknowledged;
    const std::string expected = trafficQuery(axis, r);
    if (next >= deliveredQueries.size() || deliveredQueries[next] != expected) {
      if (l.problem.empty())
        l.problem = "report " + std::to_string(i) + " (" + r.variable + " " + r.uuid + ") acknowledged, but the lane "
                    "controller's request " + std::to_string(next) + " is " +
                    (next < deliveredQueries.size() ? deliveredQueries[next] : std::string("missing"));
      continue;
    }
    ++next;
  }
  l.unknown = deliveredQueries.size() - std::min(next, deliveredQueries.size());
  if (l.problem.empty() && l.unknown > (oneUnknown ? 1u : 0u))
    l.problem = std::to_string(l.unknown) + " delivered events were reported failed or never reported";
  if (l.problem.empty() && l.acknowledged + l.reportedFailed != l.sent) l.problem = "the reports do not add up";
  return l;
}

}  // namespace lanehub_test
