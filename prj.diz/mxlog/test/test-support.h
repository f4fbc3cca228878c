// Helpers shared by the logger's tests: a scratch directory and whole-file reads.
#pragma once

#include <gtest/gtest.h>

#include "test-support/temp-dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace mxlog_test {

using TempDir = tro_test::TempDir;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `text` (each with its newline) whose logger column is `logger`.
inline std::vector<std::string> linesOfLogger(const std::string& text, const std::string& logger) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + logger + ": ") != std::string::npos) lines.push_back(line + "\n");
  }
  return lines;
}

}  // namespace mxlog_test
