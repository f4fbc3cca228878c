// The simulators (lc-sim, core-sim) log one JSON object a line, and their readers (the lane demo
// and the tests) read those logs while the simulators may still be appending to them.
#pragma once

#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lane_sim {

// The objects of a JSON-lines file in order; none when there is no file. A line that does not
// parse is passed over: it is the one being written.
inline std::vector<Json::Value> readJsonLines(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value value;
    std::istringstream text(line);
    Json::CharReaderBuilder builder;
    std::string errors;
    if (Json::parseFromStream(builder, text, &value, &errors)) lines.push_back(value);
  }
  return lines;
}

}  // namespace lane_sim
