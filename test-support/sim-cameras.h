// What the tests of the camera road share: simulated camera set-ups (lock-step, no noise, the
// frame number in row 0), a camera opened through the SDK calls with its image memory, the number
// a delivered frame carries in row 0, a working directory switched for the scope (the camera
// device traces into the working directory), and a text file read as lines. Tests that include it
// link camera_sim.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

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

// The camera of `config`, alone in the rack, opened through the SDK calls with one image memory
// selected; released at the end of the scope. capture() starts frames, wait() waits for one.
class OpenSimCamera {
 public:
  explicit OpenSimCamera(const camera_sim::CameraConfig& config) {
    camera = camera_sim::installCameras({config}).front();
    handle = static_cast<UeyeHandle>(config.id);
    EXPECT_EQ(is_InitCamera(&handle, nullptr), UEYE_OK);
    EXPECT_EQ(is_AllocImageMem(handle, config.width, config.height, 8, &memory, &memoryId), UEYE_OK);
    EXPECT_EQ(is_SetImageMem(handle, memory, memoryId), UEYE_OK);
    EXPECT_EQ(is_GetImageMemPitch(handle, &pitch), UEYE_OK);
  }
  ~OpenSimCamera() { is_ExitCamera(handle); }
  OpenSimCamera(const OpenSimCamera&) = delete;
  OpenSimCamera& operator=(const OpenSimCamera&) = delete;

  void capture() {
    EXPECT_EQ(is_CaptureVideo(handle, UEYE_DONT_WAIT), UEYE_OK);
    EXPECT_EQ(is_EnableEvent(handle, UEYE_EVENT_FRAME), UEYE_OK);
  }
  int wait(int timeoutMs = 300) { return is_WaitEvent(handle, UEYE_EVENT_FRAME, timeoutMs); }
  uint32_t index() const {
    DizImg frame{};
    frame.data = reinterpret_cast<uint8_t*>(memory);
    frame.width = camera->config().width;
    return rowZeroIndex(&frame);
  }
  // The pixels of the image memory, row after row, without the pitch's padding.
  std::vector<uint8_t> bytes() const {
    const auto& c = camera->config();
    std::vector<uint8_t> out;
    for (int y = 0; y < c.height; ++y) out.insert(out.end(), memory + y * pitch, memory + y * pitch + c.width);
    return out;
  }

  std::shared_ptr<camera_sim::SimCamera> camera;
  UeyeHandle handle = 0;
  char* memory = nullptr;
  int memoryId = 0;
  int pitch = 0;
};

// The first `count` frames of a camera of `config` (each waited for), as OpenSimCamera::bytes.
inline std::vector<std::vector<uint8_t>> captureFrames(const camera_sim::CameraConfig& config, int count) {
  OpenSimCamera open(config);
  open.capture();
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(open.wait(), UEYE_OK);
    frames.push_back(open.bytes());
  }
  return frames;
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
