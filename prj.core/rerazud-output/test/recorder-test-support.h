// What the recorders' tests share: a director run with a recorder beside it, grey frames whose
// signals change at every frame (so every log gets a record per frame), and the files a run left.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rerazud-output/test/output-director-test-support.h"
#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/frame-part.h"

namespace recorder_test {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

// A grey (or, with `channels` 3, colour) frame numbered n; every signal differs from frame n - 1.
inline tbf::PFramePart frame(int n, int channels = 1, const Json::Value& metadata = Json::Value(Json::objectValue),
                             const boost::posix_time::ptime& captureTime =
                                 boost::posix_time::microsec_clock::local_time()) {
  DizImg image{};
  NewDizImagePrototype(&image, kWidth, kHeight, channels, TYP_UINT8);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth * channels; ++x) image.data[y * image.stride + x] = uint8_t(x * 3 + y + n * 5);
  HeightMeterPoint point;
  point.frameNo = n;
  point.yTop = 10 + n;
  CameraControllerState camera;
  camera.exposure = 100 + n;
  tro::BiPassDetectorSensors sensors;
  sensors.left = tro::PassDetectorSensors{};
  sensors.left->loop = n % 2 == 0;
  // The frame part takes the pixels over.
  return tbf::FramePart::createByOwning(image, n, ruvo::TRect<int>{0, 0, kWidth, kHeight}, n % 2 == 0, sensors,
                                        point, point, camera, metadata, captureTime);
}

// The regular files below `root` whose names end in `suffix`, sorted.
inline std::vector<std::string> filesEnding(const std::string& root, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().string();
    if (e.is_regular_file() && name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace recorder_test
