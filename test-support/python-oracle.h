// Runs a Python script beside a module's tests as an independent oracle: the script reads the
// request text on its standard input and answers with lines. The answer is empty when
// /usr/bin/python3, the script or one of the modules it needs is missing; the caller then skips.
// The script is found below the module's source directory (TRO_TEST_SOURCE_DIR, set by ctest).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "test-support/temp-dir.h"

namespace tro_test {

// Whether /usr/bin/python3 is there and imports the modules (a comma-separated list).
inline bool PythonOracleAvailable(const std::string& modules = "numpy") {
  if (access("/usr/bin/python3", X_OK) != 0) return false;
  return std::system(("/usr/bin/python3 -c 'import " + modules + "' 2>/dev/null").c_str()) == 0;
}

// The script at `path`, wherever it lies (another module's reference, say).
inline std::vector<std::string> RunPythonScript(const std::string& path, const std::string& input,
                                                const std::string& modules = "numpy") {
  if (access(path.c_str(), R_OK) != 0 || !PythonOracleAvailable(modules)) return {};
  TempDir dir;
  const std::string requests = dir.write("requests.txt", input);
  FILE* pipe = popen(("/usr/bin/python3 " + path + " < " + requests).c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::string> lines;
  std::string line;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  pclose(pipe);
  return lines;
}

inline std::vector<std::string> RunPythonOracle(const std::string& script, const std::string& input,
                                                const std::string& modules = "numpy") {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  return RunPythonScript(std::string(sourceDir ? sourceDir : ".") + "/test/" + script, input, modules);
}

}  // namespace tro_test
