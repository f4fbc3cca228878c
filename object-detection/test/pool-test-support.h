// Frames for the pool tests and the maps computed directly, to compare the pool's images with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object-detection/image-pool.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"

namespace od_test {

// Owns a pool and destroys it through the factory.
struct PoolHolder {
  vesko::ImagePool* pool;
  explicit PoolHolder(vesko::ImagePool* p) : pool(p) {}
  PoolHolder(const PoolHolder&) = delete;
  PoolHolder& operator=(const PoolHolder&) = delete;
  ~PoolHolder() { vesko::ImagePool::destroy(pool); }
  vesko::ImagePool* operator->() const { return pool; }
  vesko::ImagePoolImpl& impl() const { return *static_cast<vesko::ImagePoolImpl*>(pool); }
};

inline tro_test::TestImage RandomGrayFrame(int width, int height, uint32_t seed, int channels = 1) {
  tro_test::TestImage frame(width, height, channels, TYP_UINT8, tro_test::Layout{3});
  FillFrame(*frame.get(), seed, false);
  return frame;
}

inline std::vector<uint8_t> PixelsOf(const DizImg* image) { return tro_test::SnapshotOf(*image); }

inline std::vector<uint8_t> PixelsOf(const Plane& plane) { return plane.px; }

}  // namespace od_test
