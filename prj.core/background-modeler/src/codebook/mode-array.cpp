// The codebook store: one block per pixel of
//   [uint16 background count][uint16 foreground count][codes: slots bytes][pad][volumes][lastFrames]
// with slots = min(background capacity + foreground capacity, 256). Codes are unique within a
// pixel, so the two lists together never hold more than 256 entries, and a list never exceeds its
// capacity. A reset of the same size and layout only clears the counts.
#include <algorithm>
#include <cstring>
#include <new>

#include "background-modeler/codebook-background-modeler.h"

namespace tro::bgm {

namespace {

constexpr int kDistinctCodes = 256;

int Capacity(int requested) { return std::clamp(requested, 1, kDistinctCodes); }

}  // namespace

void ModeArray::setCapacities(int maxBgModes, int maxFgModes) {
  bgCapacity_ = Capacity(maxBgModes);
  fgCapacity_ = Capacity(maxFgModes);
}

int ModeArray::reset(int width, int height) {
  if (width < 0 || height < 0) return BAD_ARGS;
  const int slots = std::min(bgCapacity_ + fgCapacity_, kDistinctCodes);
  const std::size_t volumesOffset = (2 * sizeof(uint16_t) + slots + alignof(int32_t) - 1) / alignof(int32_t) *
                                    alignof(int32_t);
  const std::size_t pixelBytes = volumesOffset + 2 * sizeof(int32_t) * slots;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  const std::size_t bytes = pixels * pixelBytes;
  if (slots != slots_ || bytes != storeBytes_ || !store_) {
    width_ = height_ = 0;
    slots_ = 0;
    storeBytes_ = 0;
    store_.reset();
    if (bytes > 0) {
      store_.reset(new (std::nothrow) unsigned char[bytes]);
      if (!store_) return NO_MEMORY;
    }
    slots_ = slots;
    volumesOffset_ = volumesOffset;
    pixelBytes_ = pixelBytes;
    storeBytes_ = bytes;
  }
  for (std::size_t p = 0; p < pixels; ++p) std::memset(store_.get() + p * pixelBytes_, 0, 2 * sizeof(uint16_t));
  width_ = width;
  height_ = height;
  return 0;
}

ModeArray::Pixel ModeArray::at(int x, int y) {
  unsigned char* block = store_.get() + (static_cast<std::size_t>(y) * width_ + x) * pixelBytes_;
  return Pixel{reinterpret_cast<uint16_t*>(block), block + 2 * sizeof(uint16_t),
               reinterpret_cast<int32_t*>(block + volumesOffset_),
               reinterpret_cast<int32_t*>(block + volumesOffset_) + slots_, bgCapacity_, fgCapacity_};
}

}  // namespace tro::bgm
