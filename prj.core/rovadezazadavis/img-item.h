// tro::ImgItem: an image shown whole in a window of its own (the visualizer's "xt-img"), kept at
// half size. update scales the given image with nearest pixels (source pixel trunc(x / scale),
// every second one at half size) and keeps a copy; any failure —
// an invalid image, an element type OpenCV has no depth for (1-bit, 3), more than 4 channels, a
// size that scales to nothing, an exception — leaves the previous image.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "nyrimgapi/dizimg.h"

namespace tro {

class ImgItem {
 public:
  explicit ImgItem(std::string windowName, double scale = 0.5);

  void update(const DizImg* img);
  // Shows the image in its window once it has one.
  void draw();

  const cv::Mat& getImage() const { return image; }
  const std::string& getWindowName() const { return windowName; }
  bool isUpdated() const { return updated; }
  double getScale() const { return scale; }

 private:
  cv::Mat image;
  std::string windowName;
  bool updated = false;
  double scale;
};

}  // namespace tro
