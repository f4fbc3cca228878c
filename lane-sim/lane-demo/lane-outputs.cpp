/*
 * Reads the text a finished run left on disk, line by line, into plain values a report can count.
 * Lines that do not match the expected form are skipped, and a file that cannot be opened here
 * gives an empty result, not an error. The log readers go through the files outputFiles finds in a
 * tree, while frameRoad joins two files by frame number. Lane controller events keep their whole
 * query string, so the helpers at the end can look up further parameters later.
 */
#include "lane-sim/lane-demo/lane-outputs.h"

#include "lane-report/output-names.h"
#include "lane-sim/json-lines.h"
#include "lane-sim/lane-demo/frame-timing.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

// strtol stops at the first character it cannot use, so "12" gives 12 while "12x" leaves `end` on
// the x and gives `otherwise`. Empty text also ends on the terminator, hence its own test.
int numberOr(const std::string& text, int otherwise) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return text.empty() || *end != '\0' ? otherwise : static_cast<int>(value);
}

}  // namespace

std::optional<std::pair<long, double>> stopwatch(const fs::path& timingFile, const std::string& name) {
  std::ifstream in(timingFile);
  std::optional<std::pair<long, double>> found;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string first;
    long activations = 0, ticks = 0;
    double seconds = 0;
    // `ticks` is read only to reach the seconds behind it. A later line of the same name replaces
    // an earlier one, so the last wins.
    if (fields >> first >> activations >> ticks >> seconds && first == name) found = std::make_pair(activations, seconds);
  }
  return found;
}

std::vector<EncpSet> encpSets(const fs::path& tree) {
  static const std::string sent = "EncpAdapter: SetVar: ", failure = "Failed to transmit variable '";
  std::vector<EncpSet> sets;
  for (const fs::path& log : outputFiles(tree, "_log.log")) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (const std::size_t at = line.find(sent); at != std::string::npos) {
        const std::string name = line.substr(at + sent.size());
        const std::optional<WallTime> time = logLineTime(line);
        // The two event names may stand anywhere in the text, but newVehicle must begin it: rfind
        // from position 0 can match only there.
        if (name.find("EnterEvent") != std::string::npos || name.find("ExitEvent") != std::string::npos ||
            name.rfind("newVehicle", 0) == 0)
          sets.push_back({name, time ? isoLocalTime(*time) : std::string(), false, time});
      } else if (const std::size_t f = line.find(failure); f != std::string::npos) {
        // The name runs to the closing quote. Without one the count comes out huge and substr
        // takes the rest of the line.
        const std::string name = line.substr(f + failure.size(), line.find('\'', f + failure.size()) - f - failure.size());
        // One thread sends them in turn: the failure belongs to the last set of that name.
        for (auto it = sets.rbegin(); it != sets.rend(); ++it)
          if (it->name == name && !it->failed) {
            // Sets already marked are passed over, so two failures of one name mark two sets, the
            // later first.
            it->failed = true;
            break;
          }
      }
    }
  }
  return sets;
}

std::vector<LoggedPass> vehicleLog(const fs::path& tree) { return loggedPasses(outputFiles(tree, "_vehicles.xml")); }

std::optional<std::int64_t> cameraSetUpAfterNs(const fs::path& tree, std::int64_t sinceNs) {
  // The earliest match is kept across the logs, so the order in which they are read does not
  // matter.
  std::optional<std::int64_t> setUpEnd;
  for (const fs::path& log : outputFiles(tree, "_log.log")) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
      if (line.find("PassDetectorAssembly: setupMode toggled, now OFF") != std::string::npos)
        if (const auto ns = FrameTiming::logTimeMonotonicNs(line); ns && *ns > sinceNs)
          setUpEnd = setUpEnd ? std::min(*setUpEnd, *ns) : *ns;
  }
  return setUpEnd;
}

std::optional<long long> FrameRoad::exitWorkEndNs(int stream, long long number) const {
  const auto frame = frames.find({stream, number});
  if (frame == frames.end()) return std::nullopt;
  std::optional<long long> end;
  // A number used by two streams has several ends. With starts at 100 and 900 and ends at 150 and
  // 950, the first stream gets 150 and the second 950.
  for (auto [at, last] = exitWorkEnds.equal_range(number); at != last; ++at)
    if (at->second >= frame->second.first && (!end || at->second < *end)) end = at->second;
  return end;
}

FrameRoad frameRoad(const fs::path& file, const fs::path& exitTimes) {
  FrameRoad road;
  if (!exitTimes.empty()) {
    std::ifstream exits(exitTimes);
    long long frame = 0, cpuNs = 0, wallNs = 0, endNs = 0;
    for (std::string line; std::getline(exits, line);)
      if (std::sscanf(line.c_str(), "%lld %lld %lld %lld", &frame, &cpuNs, &wallNs, &endNs) == 4)
        road.exitWorkEnds.emplace(frame, endNs);
  }
  std::ifstream in(file);
  long long number = 0, start = 0, duration = 0, previous = 0, first = 0;
  int stream = 0;
  for (std::string line; std::getline(in, line);)
    if (std::sscanf(line.c_str(), "%lld %lld %lld", &number, &start, &duration) == 3) {
      // A number that does not rise means a new stream. Resetting `previous` keeps the jump
      // between streams from counting as a gap.
      if (previous > 0 && number <= previous) {
        ++stream;
        previous = 0;
      }
      road.frames[{stream, number}] = {start, duration};
      if (first == 0) first = number;
      // The first frame sets the pipeline up while the road is still empty: what the stream drops
      // meanwhile is the warm-up.
      if (previous > 0 && number > previous + 1) {
        (previous == first ? road.warmUpDropped : road.streamDropped) += number - previous - 1;
        road.droppedGaps.push_back({stream, previous, number});
      }
      previous = number;
    }
  return road;
}

std::vector<LcEvent> lcEvents(const fs::path& log, bool realTime) {
  std::vector<LcEvent> out;
  for (const Json::Value& r : lane_sim::readJsonLines(log.string())) {
    const std::string query = r["query"].asString();
    out.push_back({r["op"].asString(), lane_sim::queryParameter(query, "where"),
                   realTime ? r["in_ns"].asInt64() : r["in_realtime_ns"].asInt64(), query});
  }
  return out;
}

bool isPhantom(const LcEvent& event) { return lane_sim::queryParameter(event.query, "phantom") == "1"; }

int passClass(const LcEvent& event) { return numberOr(lane_sim::queryParameter(event.query, "class"), -1); }

int passWheels(const LcEvent& event) { return numberOr(lane_sim::queryParameter(event.query, "wheels"), -1); }

// Enter, Enter, phantom PassInfo, Enter gives leftOpen 2 (the first and the last) and
// closedWithoutVehicle 1.
OpenEntries openEntries(const std::vector<LcEvent>& events, const std::string& axis) {
  OpenEntries entries;
  bool open = false;
  for (const LcEvent& e : events) {
    if (e.axis != axis) continue;
    if (e.op == "VehicleEnter") {
      entries.leftOpen += open;
      open = true;
    } else if (e.op == "PassInfo") {
      // A PassInfo with no entry open counts nothing. Phantom needs the value "1", whereas any
      // non-empty "aborted" is enough.
      entries.closedWithoutVehicle += open && (isPhantom(e) || !lane_sim::queryParameter(e.query, "aborted").empty());
      open = false;
    }
  }
  entries.leftOpen += open;
  return entries;
}

}  // namespace lane_demo
