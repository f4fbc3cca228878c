// What the edge wheel detector's tests share beyond the wheel-detector tests' helpers: images drawn
// from text, chains of circles and arcs, and the numpy runner.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "edgewheeldetector/edgewheeldetector.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace ewd_test {

using wd_test::headerOf;
using wd_test::Settings;

// '#' is an edge pixel (255), anything else 0; all rows as long as the first.
inline cv::Mat drawing(const std::vector<std::string>& rows) {
  cv::Mat m = cv::Mat::zeros(static_cast<int>(rows.size()), static_cast<int>(rows.empty() ? 0 : rows[0].size()), CV_8UC1);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<std::uint8_t>(y, x) = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#' ? 255 : 0;
  return m;
}

// The 8-connected pixels nearest to the arc of the circle from angle `from` to `to` (radians, on
// the picture: y down), in chain order, without corner pixels whose neighbours along the chain
// touch each other; a full turn gives a closed chain without its repeated first pixel.
inline std::vector<tro::pt> arcChain(double cx, double cy, double r, double from, double to) {
  std::vector<tro::pt> chain;
  const int steps = std::max(2, static_cast<int>(std::ceil(std::fabs(to - from) * r * 4)));
  for (int i = 0; i <= steps; ++i) {
    const double a = from + (to - from) * i / steps;
    const tro::pt p{static_cast<int>(std::lround(cx + r * std::cos(a))), static_cast<int>(std::lround(cy + r * std::sin(a)))};
    if (chain.empty() || !(chain.back() == p)) chain.push_back(p);
  }
  const bool closed = std::fabs(std::fabs(to - from) - 2 * std::numbers::pi) < 1e-12;
  if (closed)
    while (chain.size() > 1 && chain.back() == chain.front()) chain.pop_back();
  const auto touch = [](const tro::pt& a, const tro::pt& b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 1; i + 1 < chain.size(); ++i)
      if (touch(chain[i - 1], chain[i + 1])) {
        chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
  }
  if (closed && chain.size() > 3 && touch(chain.back(), chain[1])) chain.erase(chain.begin());
  return chain;
}

inline std::vector<tro::pt> circleChain(double cx, double cy, double r) { return arcChain(cx, cy, r, 0, 2 * std::numbers::pi); }

// The output lines of /usr/bin/python3 test/<script> run on `input`; empty when python3 with numpy
// is not there (the caller skips).
inline std::vector<std::string> runPython(const std::string& script, const std::string& input) {
  const char* sourceDir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string path = std::string(sourceDir ? sourceDir : ".") + "/test/" + script;
  if (access("/usr/bin/python3", X_OK) != 0 || access(path.c_str(), R_OK) != 0) return {};
  tro_test::TempDir dir;
  const std::string in = (dir.path() / "in.txt").string(), out = (dir.path() / "out.txt").string();
  std::ofstream(in) << input;
  const std::string command = "/usr/bin/python3 '" + path + "' < '" + in + "' > '" + out + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::vector<std::string> lines;
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace ewd_test
