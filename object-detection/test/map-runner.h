// Runs a map over test frames of every small size, with and without gaps between rows, and
// compares it with its per-pixel model.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "object-detection/test/reference-maps.h"
#include "test-support/compare.h"
#include "test-support/image.h"

namespace od_test {

// A map under test: status of map(dst, src) (0 for the maps without a result).
using MapCall = std::function<int(const DizImg* dst, const DizImg* src)>;
using MapModel = std::function<Plane(const Plane& src)>;

// A frame of width x height with random bytes, rows apart by gap bytes.
inline tro_test::TestImage Frame(int width, int height, uint32_t seed, bool few_levels, int gap = 0) {
  tro_test::TestImage frame(width, height, 1, TYP_UINT8, tro_test::Layout{gap, false, 0, 0, 0xA5});
  FillFrame(*frame.get(), seed, few_levels);
  return frame;
}

// map on one frame into a destination of `channels` with the same gap, against the model.
inline ::testing::AssertionResult MatchesModel(const MapCall& map, const MapModel& model, const tro_test::TestImage& src,
                                               int channels = 1) {
  tro_test::TestImage dst(src.width(), src.height(), channels, TYP_UINT8,
                          tro_test::Layout{static_cast<int>(src.get()->stride - src.width()), false, 0, 0, 0x5A});
  const int status = map(dst.get(), src.get());
  if (status != 0) return ::testing::AssertionFailure() << "status " << status;
  Plane expected = model(PlaneOf(*src.get()));
  const DizImg expected_image = HeaderOf(expected);
  return tro_test::SameImages(*dst.get(), expected_image);
}

// Every width and height 1..40 (eight-column steps and their tails), alternating full-range and
// few-level frames, then views with gaps between rows.
inline void SweepSizes(const std::string& what, const MapCall& map, const MapModel& model, int channels = 1) {
  uint32_t seed = 1;
  for (int h = 1; h <= 40; ++h)
    for (int w = 1; w <= 40; ++w, ++seed) {
      const tro_test::TestImage src = Frame(w, h, seed, seed % 2 == 0);
      ASSERT_TRUE(MatchesModel(map, model, src, channels)) << what << " on " << w << "x" << h;
    }
  for (const int h : {1, 2, 3, 4, 9, 23})
    for (int w = 1; w <= 40; ++w, ++seed) {
      const tro_test::TestImage src = Frame(w, h, seed, seed % 2 == 0, 5 + w % 3);
      ASSERT_TRUE(MatchesModel(map, model, src, channels)) << what << " on gapped " << w << "x" << h;
    }
}

}  // namespace od_test
