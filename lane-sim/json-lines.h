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

// The value of one parameter of a logged query ("a=1&b=2"); "" when it is missing.
inline std::string queryParameter(const std::string& query, const std::string& name) {
  const std::string key = "&" + name + "=";
  const std::size_t at = ("&" + query).find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size() - 1;
  const std::size_t end = query.find('&', start);
  return query.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace lane_sim
