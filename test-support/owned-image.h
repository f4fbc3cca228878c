// OwnedImage: a solid image whose pixels live in a vector of T, for tests that build frames and
// small images element by element. `&image` is its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"

namespace tro_test {

template <class T>
struct OwnedImage {
  OwnedImage(int width, int height, int channels, int type, T value = T{})
      : pixels(static_cast<std::size_t>(width) * height * channels, value) {
    header = DizImg{width, height, static_cast<std::int32_t>(width * channels * sizeof(T)), channels, type, 0,
                    reinterpret_cast<std::uint8_t*>(pixels.data()), nullptr};
  }
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  T& at(int x, int y, int c = 0) {
    return pixels[(static_cast<std::size_t>(y) * header.width + x) * header.channels + c];
  }
  DizImg* operator&() { return &header; }
  std::vector<T> pixels;
  DizImg header{};
};

}  // namespace tro_test
