// What the geometry's and the corrector's tests share: a settings tree laid out as the program's
// (the module's keys under "core.<config path>"), services for the module as the classification
// subsystem hands them out, and numbers given to and read from Python references.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"
#include "test-support/temp-dir.h"

namespace qelvp_test {

class ModuleSettings : public tro_test::SettingsTree {
 public:
  ModuleSettings(std::string subId, std::string configPath)
      : subId_(std::move(subId)), configPath_(std::move(configPath)) {}
  ModuleSettings& set(const std::string& key, const std::string& value) {
    // An empty path is the pipeline's own subtree, as the wheel module's is.
    config().set(configPath_.empty() ? "core." + key : "core." + configPath_ + "." + key, value);
    return *this;
  }
  tbf::PSubsystemServices services() const { return SettingsTree::services(subId_, configPath_); }

 private:
  std::string subId_, configPath_;
};

// Runs the Python script beside the tests on `input` and returns its output lines; nothing when
// /usr/bin/python3 (with numpy when asked) cannot run it.
inline std::vector<std::string> RunPython(const std::string& scriptName, const std::string& input, bool needsNumpy) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string script = std::string(sourceDir ? sourceDir : ".") + "/test/" + scriptName;
  if (access("/usr/bin/python3", X_OK) != 0 || access(script.c_str(), R_OK) != 0) return {};
  if (needsNumpy && std::system("/usr/bin/python3 -c 'import numpy' 2>/dev/null") != 0) return {};
  tro_test::TempDir dir;
  const std::string inputPath = dir.write("input.txt", input);
  FILE* pipe = popen(("/usr/bin/python3 " + script + " < " + inputPath).c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::string> lines;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      lines.push_back(line);
      line.clear();
    }
  }
  pclose(pipe);
  return lines;
}

}  // namespace qelvp_test
