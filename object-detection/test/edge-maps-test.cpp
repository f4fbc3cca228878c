// Edge maps against per-pixel models: the raw map of codes at strict maxima (fast and plain
// side by side), the three edge directions in every combination of one pass, and the worked
// examples (step edge, flat frame, frames without interior).
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "object-detection/preprocessing.h"
#include "object-detection/test/map-runner.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"

namespace {

using od_test::Plane;

TEST(RawCanny, FastAndPlainBothMatchThePixelModel) {
  od_test::SweepSizes(
      "rawCanny fast",
      [](const DizImg* dst, const DizImg* src) {
        vesko::PrepareRawCannyImageFast(dst, src);
        return 0;
      },
      od_test::RawCanny);
  od_test::SweepSizes(
      "rawCanny plain",
      [](const DizImg* dst, const DizImg* src) {
        vesko::PrepareRawCannyImage(dst, src);
        return 0;
      },
      od_test::RawCanny);
}

TEST(Canny, EachDirectionAloneMatchesThePixelModel) {
  for (int direction = 0; direction <= 2; ++direction) {
    od_test::SweepSizes(
        "canny" + std::to_string(direction),
        [direction](const DizImg* dst, const DizImg* src) {
          vesko::PrepareCannyImage(dst, src, direction);
          return 0;
        },
        [direction](const Plane& s) { return od_test::Canny(s, direction); });
  }
}

// Every member of the shared pass: the destinations present get their maps, whichever holds
// the codes; the absent ones are never touched.
TEST(Canny, EveryCombinationOfDirectionsInOnePass) {
  uint32_t seed = 500;
  for (int present = 1; present < 8; ++present) {
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 5}, {3, 3}, {8, 4}, {9, 9}, {17, 6}, {33, 12}, {40, 40}}) {
      ++seed;
      const tro_test::TestImage src = od_test::Frame(w, h, seed, seed % 2 == 0, 3);
      std::vector<tro_test::TestImage> dsts;
      for (int n = 0; n < 3; ++n) dsts.emplace_back(w, h, 1, TYP_UINT8, tro_test::Layout{2, false, 0, 0, 0x5A});
      const DizImg* slots[3] = {nullptr, nullptr, nullptr};
      for (int n = 0; n < 3; ++n)
        if (present & (1 << n)) slots[n] = dsts[n].get();
      vesko::PrepareCannyImagesAllDirs(slots, src.get());
      const Plane s = od_test::PlaneOf(*src.get());
      for (int n = 0; n < 3; ++n) {
        if (present & (1 << n)) {
          Plane expected = od_test::Canny(s, n);
          EXPECT_TRUE(tro_test::SameImages(*dsts[n].get(), od_test::HeaderOf(expected)))
              << "direction " << n << " of set " << present << " on " << w << "x" << h;
        } else {
          EXPECT_EQ(od_test::PlaneOf(*dsts[n].get()).px, std::vector<uint8_t>(static_cast<size_t>(w) * h, 0x5A));
        }
      }
    }
  }
}

TEST(Canny, DirectionOutsideZeroToTwoLeavesTheDestination) {
  const tro_test::TestImage src = od_test::Frame(9, 7, 3, false);
  for (const int direction : {-1, 3}) {
    tro_test::TestImage dst(9, 7, 1, TYP_UINT8, tro_test::Layout{0, false, 0, 0, 0x5A});
    vesko::PrepareCannyImage(dst.get(), src.get(), direction);
    EXPECT_EQ(od_test::PlaneOf(*dst.get()).px, std::vector<uint8_t>(63, 0x5A)) << direction;
  }
}

// The maxima test of the shared pass on hand-made codes and M: greater than the first
// neighbour along the code, not less than the second.
TEST(Canny, MaximumIsStrictTowardsTheFirstNeighbourOnly) {
  const struct {
    uint8_t code;
    float first, second;
    uint8_t edge, horizontal, diagonal;
  } cases[] = {
      {1, 4, 5, 255, 255, 128}, {1, 5, 4, 0, 128, 128},   {1, 4, 6, 0, 128, 128}, {4, 4, 5, 255, 0, 128},
      {2, 4, 5, 255, 128, 255}, {8, 4, 5, 255, 128, 0},   {8, 5, 5, 0, 128, 128}, {0, 0, 0, 0, 128, 128},
  };
  for (const auto& c : cases) {
    // M = 5 at the centre; the code's first and second neighbours take the case's values.
    std::vector<float> m(9, 100.0f);
    m[4] = 5.0f;
    const int first[] = {0, 3, 0, 0, 1, 0, 0, 0, 2}, second[] = {0, 5, 8, 0, 7, 0, 0, 0, 6};
    if (c.code != 0) {
      m[first[c.code]] = c.first;
      m[second[c.code]] = c.second;
    }
    std::vector<uint8_t> edge(9, 9), horizontal(9, 9), diagonal(9, 9);
    diagonal[4] = c.code;  // the codes live in the highest destination
    DizImg images[4] = {};
    WrapSolidBufferWithDizImage(&images[0], edge.data(), 3, 3, 1, TYP_UINT8);
    WrapSolidBufferWithDizImage(&images[1], horizontal.data(), 3, 3, 1, TYP_UINT8);
    WrapSolidBufferWithDizImage(&images[2], diagonal.data(), 3, 3, 1, TYP_UINT8);
    WrapSolidBufferWithDizImage(&images[3], m.data(), 3, 3, 1, TYP_REAL32);
    const DizImg* dsts[3] = {&images[0], &images[1], &images[2]};
    vesko::UpdateCannyImagesAllDirsByMg<true, true, true>(dsts, &images[2], &images[3]);
    EXPECT_EQ(edge[4], c.edge) << int{c.code} << " " << c.first << " " << c.second;
    EXPECT_EQ(horizontal[4], c.horizontal) << int{c.code} << " " << c.first << " " << c.second;
    EXPECT_EQ(diagonal[4], c.diagonal) << int{c.code} << " " << c.first << " " << c.second;
    EXPECT_EQ(edge[0], 0);
    EXPECT_EQ(horizontal[8], 128);
    EXPECT_EQ(diagonal[3], 128);
  }
}

Plane RunMap(const Plane& src, void (*map)(const DizImg*, const DizImg*)) {
  Plane s = src, out(src.width, src.height, 1, 0x77);
  const DizImg sh = od_test::HeaderOf(s), dh = od_test::HeaderOf(out);
  map(&dh, &sh);
  return out;
}
Plane RunCanny(const Plane& src, int direction) {
  Plane s = src, out(src.width, src.height, 1, 0x77);
  const DizImg sh = od_test::HeaderOf(s), dh = od_test::HeaderOf(out);
  vesko::PrepareCannyImage(&dh, &sh, direction);
  return out;
}

TEST(EdgeExamples, VerticalStepMarksOnlyTheLeftColumnBesideIt) {
  Plane src(6, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 3; j < 6; ++j) src.Ref(i, j) = 200;
  // Equal magnitudes at columns 2 and 3: no strict maximum for the raw map.
  EXPECT_EQ(RunMap(src, vesko::PrepareRawCannyImageFast).px, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(RunMap(src, vesko::PrepareRawCannyImage).px, std::vector<uint8_t>(24, 0));
  const Plane edge = RunCanny(src, 0), horizontal = RunCanny(src, 1), diagonal = RunCanny(src, 2);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j) {
      const bool marked = (i == 1 || i == 2) && j == 2;
      EXPECT_EQ(edge.At(i, j), marked ? 255 : 0) << i << "," << j;
      EXPECT_EQ(horizontal.At(i, j), marked ? 255 : 128) << i << "," << j;
      EXPECT_EQ(diagonal.At(i, j), 128) << i << "," << j;
    }
}

TEST(EdgeExamples, FlatFrameAndFramesWithoutInterior) {
  // The flat frame has an interior without gradient; the others have no interior at all, so
  // their varied pixels make no edge either.
  for (const auto& [w, h] : {std::pair{8, 5}, {1, 1}, {2, 1}, {1, 2}, {2, 2}, {2, 6}, {7, 2}}) {
    const bool flat = w >= 3 && h >= 3;
    Plane src(w, h, 1, 77);
    const size_t n = src.px.size();
    for (size_t k = 0; k < n && !flat; ++k) src.px[k] = static_cast<uint8_t>(k * 97 + 5);
    EXPECT_EQ(RunMap(src, vesko::PrepareRawCannyImageFast).px, std::vector<uint8_t>(n, 0));
    EXPECT_EQ(RunMap(src, vesko::PrepareRawCannyImage).px, std::vector<uint8_t>(n, 0));
    EXPECT_EQ(RunCanny(src, 0).px, std::vector<uint8_t>(n, 0));
    EXPECT_EQ(RunCanny(src, 1).px, std::vector<uint8_t>(n, 128));
    EXPECT_EQ(RunCanny(src, 2).px, std::vector<uint8_t>(n, 128));
  }
}

}  // namespace
