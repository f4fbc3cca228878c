// The Python oracles of the module's tests: a test writes its cases as raw little-endian values to
// a file, a script under test/ re-derives them with numpy and prints one line per disagreement, then
// "checked N". Tests skip where /usr/bin/python3 with numpy is missing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

namespace wi_test {

template <class T>
void PutValue(std::ofstream& out, const T& value) {
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// The rows of a matrix (or of a view with gaps between its rows), without the gaps.
inline void PutRows(std::ofstream& out, const cv::Mat& m) {
  for (int r = 0; r < m.rows; ++r)
    out.write(reinterpret_cast<const char*>(m.ptr(r)), static_cast<std::streamsize>(m.cols * m.elemSize()));
}

// The path of test/<name>, or "" when the script or python3 with numpy is missing.
inline std::string OracleScript(const std::string& name) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/" + name;
  const bool usable = access("/usr/bin/python3", X_OK) == 0 && access(script.c_str(), R_OK) == 0 &&
                      std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") == 0;
  return usable ? script : std::string();
}

// What the script printed for the cases in casesPath; "script failed" is appended on a non-zero exit.
inline std::string RunOracle(const std::string& script, const std::string& casesPath) {
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + casesPath).c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string report;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) report += line;
  if (pclose(pipe) != 0) report += "script failed\n";
  return report;
}

}  // namespace wi_test
