// What the wheel tracker tests share: 8-bit frames built from a pixel function, tracker services
// under the wheel module's subtree, and wheels given by centre and size.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "nyrimgapi/dizimg.h"
#include "qelvp-test-support.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace wheel_tracker_test {

// A one-channel image of `type` whose pixels are value(x, y) (8-bit frames only; other types are
// left zeroed).
inline std::unique_ptr<Scoped_DizImg> MakeFrame(int width, int height, const std::function<int(int, int)>& value,
                                                int type = TYP_UINT8) {
  DizImg proto{};
  EXPECT_EQ(NewDizImagePrototype(&proto, width, height, 1, type, 0, AO_EMPTY), 0);
  auto image = std::make_unique<Scoped_DizImg>(&proto, true);
  EXPECT_EQ(image->status(), 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = GetDizImageLine(image->get(), y);
    if (type == TYP_UINT8) {
      for (int x = 0; x < width; ++x) row[x] = static_cast<std::uint8_t>(value(x, y));
    } else {
      std::fill(row, row + image->get()->stride, std::uint8_t{0});
    }
  }
  return image;
}

inline std::unique_ptr<Scoped_DizImg> FlatFrame(int width, int height, int value = 0) {
  return MakeFrame(width, height, [value](int, int) { return value; });
}

inline float FloatAt(const DizImg* image, int x, int y) {
  return reinterpret_cast<const float*>(GetDizImageLine(image, y))[x];
}

inline tro::Wheel MakeWheel(int id, int x, int y, int size, int type = 0) {
  return tro::Wheel{.type = type, .id = id, .x = x, .y = y, .size = size};
}

// The tracker's settings at "core.wheel-module.<subtree>", handed out as the wheel module does.
inline qelvp_test::ModuleSettings TrackerSettings(const std::string& subtree) {
  return qelvp_test::ModuleSettings(subtree, "wheel-module." + subtree);
}

}  // namespace wheel_tracker_test
