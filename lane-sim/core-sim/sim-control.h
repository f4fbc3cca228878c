// The simulated core's side of the wire: the control texts its test variables take, the passes
// they describe, and the three vehicle event texts that the recognition program reports for one
// pass. Control texts are "name=value" fields joined by "&", taken as given (no URL decoding).
#pragma once

#include <boost/logic/tribool.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace core_sim {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the simulated core answers for its camera picture ("frame1").
inline constexpr const char* kSimFrame = "core-sim-frame";

// False for an empty text, an item without "=" or with an empty name.
bool parseFields(const std::string& text, Fields& fields);
// "true" / "false" in any letter case, as the core's switches take them.
bool parseWord(const std::string& text, bool& value);
// The whole text a decimal integer (optional sign) within [min, max].
bool parseInt(const std::string& text, long min, long max, long& value);

struct MergedVehicle {
  int type = 0;
  int wheels = 0;
};

// One pass as simPass takes it. Fields: uuid (empty: the simulator numbers it), class, wheels,
// enterDir and exitDir (direction codes; erroneous codes are sent as given), merged
// ("class:wheels" items joined by ","), marginalType, topBoundMarginal, faTopBoundMarginal,
// wheelHeuristic (0 or 1), loop and shield (0 or 1; absent: unknown).
struct PassSpec {
  std::string uuid;
  int type = 2;
  int wheels = 2;
  int enterDir = 2;
  int exitDir = 2;
  std::vector<MergedVehicle> merged;
  int marginalType = -1;
  bool topBoundMarginal = false;
  bool faTopBoundMarginal = false;
  bool wheelHeuristic = false;
  boost::logic::tribool loop = boost::logic::indeterminate;
  boost::logic::tribool shield = boost::logic::indeterminate;
};
// An empty text is the default pass. `error` names the first field that was refused.
bool parsePass(const std::string& text, PassSpec& pass, std::string& error);

// simTraffic: "count=N&rate=R", N passes (1 to 1,000,000) at R passes a second (0.1 to 10,000).
struct TrafficSpec {
  long count = 0;
  double ratePerSecond = 0;
};
bool parseTraffic(const std::string& text, TrafficSpec& traffic, std::string& error);

// Generated traffic: the class and wheel count of pass number n (the number ends its uuid), so a
// receiver can check every pass it gets without knowing the sender's state. Forward both ways.
constexpr int trafficClass(long n) { return static_cast<int>(1 + n % 4); }
constexpr int trafficWheels(long n) { return static_cast<int>(2 + n % 5); }
PassSpec trafficPass(const std::string& uuid, long n);

// The variable names and vehicle texts of one pass on an axis ("pre" or "post"), in the order
// the recognition program sends them: enter, exit, result.
struct Report {
  std::string variable;
  std::string text;
};
std::vector<Report> passReports(const PassSpec& pass, const std::string& axis, const std::string& side);

// One line of the report log (no line feed): uuid, variable, start and end on the monotonic
// clock in ns, the client's result and the response's resCode (null when no response was read).
std::string reportLine(const std::string& uuid, const std::string& variable, std::int64_t startNs, std::int64_t ns,
                       int result, std::optional<int> resCode);

}  // namespace core_sim
