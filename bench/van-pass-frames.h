// The lane-kit scene of the pass-detection benchmarks: a textured van that reaches the shield's
// side of the 752x480 side view at `quietFrames`, after an empty lane; its frames drawn once.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "test-support/lane-kit.h"

namespace bench_support {

// `shieldCols` widens the kit's 4 x 4 shield to the right (a lane's board is 10 x 4).
inline lane_scene::Scenario VanPassScene(int frames, int quietFrames, int shieldCols = 4) {
  lane_scene::Scenario scene = tro_test::LaneKit::sideView(21, frames);
  scene.shield.cols = shieldCols;
  scene.vehicles.push_back(tro_test::LaneKit::vehicle(scene, "van", quietFrames, 36));
  return scene;
}

inline std::vector<cv::Mat> DrawFrames(const lane_scene::Scenario& scene) {
  tro_test::LaneKit kit(scene);
  std::vector<cv::Mat> out;
  for (int k = 0; k < scene.frames; ++k) out.push_back(kit.frame(k));
  return out;
}

// One-channel 8-bit headers over the frames, which keep owning their pixels.
inline std::vector<DizImg> FrameHeaders(const std::vector<cv::Mat>& frames) {
  std::vector<DizImg> images;
  for (const cv::Mat& m : frames)
    images.push_back(DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), 1, TYP_UINT8, 0, m.data, nullptr});
  return images;
}

}  // namespace bench_support
