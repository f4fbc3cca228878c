/*
 * Finds the output files of a suffix below output_dir and sorts them by name and period. The first
 * period has the plain suffix, others a number before the extension. split reads the names for
 * both the search and the order, so the two cannot disagree.
 */
#include "lane-report/output-names.h"

#include <algorithm>
#include <system_error>

namespace lane_demo {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& name, const std::string& tail) {
  return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The name without its suffix (and number), with the period's number; number 0 for no match.
std::pair<std::string, int> split(const std::string& name, const std::string& suffix) {
  if (endsWith(name, suffix)) return {name.substr(0, name.size() - suffix.size()), 1};
  const std::size_t dot = suffix.rfind('.');
  // For the suffix vehicles.csv, lane1_vehicles-2.csv splits into lane1_ and 2, and
  // lane1_vehicles.csv into lane1_ and 1.
  const std::string stem = suffix.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : suffix.substr(dot);
  if (!endsWith(name, extension)) return {name, 0};
  const std::string rest = name.substr(0, name.size() - extension.size());
  const std::size_t dash = rest.rfind('-');
  // At most 8 digits are let through, which keeps std::stoi within the range of int.
  if (dash == std::string::npos || dash + 1 == rest.size() || rest.size() - dash > 9 ||
      rest.find_first_not_of("0123456789", dash + 1) != std::string::npos)
    return {name, 0};
  if (dash < stem.size() || rest.compare(dash - stem.size(), stem.size(), stem) != 0) return {name, 0};
  return {rest.substr(0, dash - stem.size()), std::stoi(rest.substr(dash + 1))};
}

}  // namespace

int outputPeriodNumber(const std::string& name, const std::string& suffix) { return split(name, suffix).second; }

bool outputNameBefore(const std::string& a, const std::string& b, const std::string& suffix) {
  // Periods compare as numbers, so 10 follows 2; as plain text it would come first.
  return split(a, suffix) < split(b, suffix);
}

std::vector<fs::path> outputFiles(const fs::path& tree, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code error;
  // A missing folder or a read error ends the search without an exception, and what was found so
  // far is returned.
  for (fs::recursive_directory_iterator it(tree / "output_dir", error), end; !error && it != end; it.increment(error)) {
    if (outputPeriodNumber(it->path().filename().string(), suffix) > 0) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(), [&suffix](const fs::path& a, const fs::path& b) {
    return outputNameBefore(a.filename().string(), b.filename().string(), suffix);
  });
  return out;
}

}  // namespace lane_demo
