// The recognition program's stopwatch table as a test reads it: the expected rows (name, declaring
// module, comment; test/data/stopwatch-table.tsv) against the rows of a dump written by
// _dumpDizStopwatchStats (a timing file). A row matches when its name and comment are equal and
// its location lies under the module's directory; every expected row takes one dumped row, so a
// name registered twice must be dumped twice.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rerazud_test {

struct ExpectedStopwatch {
  std::string name, module, comment;
};

struct DumpedStopwatch {
  std::string name, activations, ticks, seconds, location, comment;
};

inline std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Lines starting with '#' are comments. A malformed line gives a row with an empty name.
inline std::vector<ExpectedStopwatch> readExpectedStopwatches(const std::string& path) {
  std::vector<ExpectedStopwatch> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = splitTabs(line);
    rows.push_back(f.size() == 3 ? ExpectedStopwatch{f[0], f[1], f[2]} : ExpectedStopwatch{});
  }
  return rows;
}

// The rows of the last block of a dump (a timing file may hold one block per run).
inline std::vector<DumpedStopwatch> parseStopwatchDump(const std::string& text) {
  std::vector<DumpedStopwatch> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("##", 0) == 0) {
      rows.clear();
      continue;
    }
    if (line.rfind("name\t", 0) == 0) continue;
    const std::vector<std::string> f = splitTabs(line);
    rows.push_back(f.size() == 6 ? DumpedStopwatch{f[0], f[1], f[2], f[3], f[4], f[5]} : DumpedStopwatch{line});
  }
  return rows;
}

// "file:line" with a positive line, the file below "<module>/".
inline bool locatedUnder(const std::string& location, const std::string& module) {
  const std::string::size_type colon = location.rfind(':');
  if (colon == std::string::npos || colon + 1 == location.size()) return false;
  for (std::string::size_type i = colon + 1; i < location.size(); ++i)
    if (location[i] < '0' || location[i] > '9') return false;
  if (std::stol(location.substr(colon + 1)) <= 0) return false;
  const std::string file = location.substr(0, colon);
  const std::string prefix = module + "/";
  return file.rfind(prefix, 0) == 0 || file.find("/" + prefix) != std::string::npos;
}

struct StopwatchTableDiff {
  std::vector<ExpectedStopwatch> missing;  // expected rows no dumped row matched
  std::vector<DumpedStopwatch> extra;      // dumped rows no expected row took
};

inline StopwatchTableDiff compareStopwatchTable(const std::vector<ExpectedStopwatch>& expected,
                                                std::vector<DumpedStopwatch> dumped) {
  StopwatchTableDiff diff;
  for (const ExpectedStopwatch& e : expected) {
    bool found = false;
    for (auto it = dumped.begin(); it != dumped.end(); ++it) {
      if (it->name == e.name && it->comment == e.comment && locatedUnder(it->location, e.module)) {
        dumped.erase(it);
        found = true;
        break;
      }
    }
    if (!found) diff.missing.push_back(e);
  }
  diff.extra = std::move(dumped);
  return diff;
}

}  // namespace rerazud_test
