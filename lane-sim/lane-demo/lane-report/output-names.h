// The names of rerazud's per-period files as lane-demo reads them back. A period that starts in
// the second of the one before (or over files already on disk) numbers every file of it before the
// extension ("P_vehicles-2.xml" after "P_vehicles.xml"): a suffix matches with or without that
// number, and periods are read in the order they were written.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lane_demo {

// The period's number in `name` when it ends with `suffix` ("_vehicles.xml"): 1 without a number,
// N for "-N" before the extension; 0 when the name does not end so.
int outputPeriodNumber(const std::string& name, const std::string& suffix);

// Orders two names of one suffix: by the period's prefix, then by its number.
bool outputNameBefore(const std::string& a, const std::string& b, const std::string& suffix);

// The files rerazud writes below `tree`/output_dir/ whose names end with `suffix` (a period's number
// before the extension or not), in the order of their periods (the names carry the start time).
std::vector<std::filesystem::path> outputFiles(const std::filesystem::path& tree, const std::string& suffix);

}  // namespace lane_demo
