// The simulators (lc-sim, core-sim) log one JSON object a line, and their readers (the lane demo
// and the tests) read those logs while the simulators may still be appending to them.
#pragma once

#include <json/json.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lane_sim {

// The objects of a JSON-lines file in order; none when there is no file. A line that does not
// parse is passed over: it is the one being written.
inline std::vector<Json::Value> readJsonLines(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  // One reader for the file: a run's logs hold tens of thousands of lines.
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string line, errors;
  while (std::getline(in, line)) {
    Json::Value value;
    if (reader->parse(line.data(), line.data() + line.size(), &value, &errors)) lines.push_back(std::move(value));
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
