// What the tests of the camera road share: simulated camera set-ups (lock-step, no noise, the
// frame number in row 0), the number a delivered frame carries in row 0, a working directory
// switched for the scope (the camera device traces into the working directory), and a text file
// read as lines. Tests that include it link camera_sim.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera-sim/sim-camera.h"

namespace tro_test {

// A camera whose frames come at once in camera time and can be told apart by row 0.
inline camera_sim::CameraConfig lockStepCamera(int id = 1, const char* serial = "SIM4100001") {
  camera_sim::CameraConfig config;
  config.id = id;
  config.serial = serial;
  config.indexInRow0 = true;
  config.model.noiseSigma = 0;
  config.clock.mode = camera_sim::ClockMode::LockStep;
  return config;
}

// The frame number the simulated camera wrote into the first four bytes of row 0 (0 for an image
// without pixels).
inline uint32_t rowZeroIndex(const DizImg* frame) {
  if (frame == nullptr || frame->data == nullptr || frame->width < 4) return 0;
  return static_cast<uint32_t>(frame->data[0]) | static_cast<uint32_t>(frame->data[1]) << 8 |
         static_cast<uint32_t>(frame->data[2]) << 16 | static_cast<uint32_t>(frame->data[3]) << 24;
}

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::filesystem::path& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedWorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tro_test
