// The neighbour code image: worked examples around one bright pixel, the threshold's edge, the
// radius that leaves no inner pixel, and the refusals.
#include <gtest/gtest.h>

#include <vector>

#include "background-modeler/codebook-background-modeler.h"
#include "modeler-test-support.h"

namespace {

using bgm_test::Bytes;
using bgm_test::PixelOf;
using tro::bgm::encodeImage;

// Checks the codes encodeImage writes, the zeros it leaves where no code applies, and the status
// it returns for arguments it refuses. The pixels live in Bytes objects and the DizImg headers
// point into them, so a test can change a header's shape or start without copying. Destinations
// begin with a nonzero filler, which tells a written zero from a pixel that was not touched.
TEST(EncodeImage, CodesAroundOneBrightPixel) {
  Bytes src(11, 11, 20);
  src.at(5, 5) = 200;
  const int r = 2;
  struct Case {
    int x, y, code;
  } const cases[] = {
      {5, 5, 15},       // brighter than all four neighbours
      {5, 5 - r, 64},   // the bright pixel is its neighbour below
      {5 - r, 5, 32},   // ... to its right
      {5, 5 + r, 16},   // ... above
      {5 + r, 5, 128},  // ... to its left
      {4, 5, 0},        {5, 4, 0}, {3, 3, 0},
  };
  Bytes dst(11, 11, 77);
  DizImg s = src.header(), d = dst.header();
  ASSERT_EQ(encodeImage(&d, &s, r, 5), 0);
  for (const auto& c : cases) EXPECT_EQ(PixelOf(&d, c.x, c.y), c.code) << c.x << "," << c.y;
  int nonZero = 0;
  for (const uint8_t v : dst.pixels) nonZero += v != 0;
  // The bright pixel and the four pixels at distance r from it; border pixels left at the filler
  // 77 would raise the count.
  EXPECT_EQ(nonZero, 5);
}

TEST(EncodeImage, ThresholdEqualitySetsNoBit) {
  // Centre 100; neighbours up, right, down, left at distance 1.
  struct Case {
    // With thr 5 an upper neighbour of 95 differs by exactly 5 and sets nothing, while 94 differs
    // by 6 and sets bit 1. Darker neighbours set 1, 2, 4, 8 and brighter ones 16 to 128, in the
    // order up, right, down, left.
    int up, right, down, left, thr, code;
  } const cases[] = {
      {95, 95, 95, 95, 5, 0},      {94, 95, 95, 95, 5, 1},     {95, 94, 95, 95, 5, 2},
      {95, 95, 94, 95, 5, 4},      {95, 95, 95, 94, 5, 8},     {105, 105, 105, 105, 5, 0},
      {106, 105, 105, 105, 5, 16}, {105, 106, 105, 105, 5, 32}, {105, 105, 106, 105, 5, 64},
      {105, 105, 105, 106, 5, 128}, {100, 100, 100, 100, 0, 0}, {101, 99, 100, 100, 0, 16 | 2},
      {0, 255, 0, 255, 255, 0},   {0, 255, 0, 255, 99, 1 | 4 | 32 | 128},
  };
  for (const auto& c : cases) {
    Bytes src(3, 3, 100);
    src.at(1, 0) = static_cast<uint8_t>(c.up);
    src.at(2, 1) = static_cast<uint8_t>(c.right);
    src.at(1, 2) = static_cast<uint8_t>(c.down);
    src.at(0, 1) = static_cast<uint8_t>(c.left);
    Bytes dst(3, 3, 9);
    DizImg s = src.header(), d = dst.header();
    ASSERT_EQ(encodeImage(&d, &s, 1, c.thr), 0);
    EXPECT_EQ(PixelOf(&d, 1, 1), c.code) << c.up << " " << c.right << " " << c.down << " " << c.left << " thr "
                                         << c.thr;
  }
}

TEST(EncodeImage, RadiusOfHalfTheSizeGivesZeros) {
  struct Case {
    // An inner pixel needs r < size - r, which 5 < 10 - 5 fails. The 1x1 image with radius 0 does
    // have one, but it is its own neighbour, so the differences are 0.
    int width, height, r;
  } const cases[] = {{10, 30, 5}, {30, 10, 5}, {11, 11, 6}, {4, 4, 2}, {1, 1, 0}};
  for (const auto& c : cases) {
    Bytes src(c.width, c.height);
    for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = static_cast<uint8_t>(i * 37 % 251);
    Bytes dst(c.width, c.height, 3);
    DizImg s = src.header(), d = dst.header();
    ASSERT_EQ(encodeImage(&d, &s, c.r, 0), 0);
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(dst.pixels.size(), 0)) << c.width << "x" << c.height << " r " << c.r;
  }
}

TEST(EncodeImage, Refusals) {
  Bytes src(8, 8, 1), dst(8, 8, 9), small(7, 8, 9);
  DizImg s = src.header(), d = dst.header(), narrow = small.header();
  DizImg threeChannels = d;
  // Two pixels of three channels take 6 bytes and fit the 8-byte rows. The size differs from the
  // source as well, so the expected -3 also fixes that the type is checked before the size.
  threeChannels.width = 2;
  threeChannels.channels = 3;
  DizImg words = s;
  words.element_type = TYP_UINT16;
  words.width = 4;
  DizImg overlapping = s;  // same pixels as src
  DizImg shifted = s;      // src's rows from the second one on
  shifted.data += s.stride;
  // Both headers now have seven rows, so the sizes agree and the overlap alone is left to refuse.
  shifted.height -= 1;
  DizImg shiftedSrc = s;
  shiftedSrc.height -= 1;
  struct Case {
    const char* name;
    const DizImg* dst;
    const DizImg* src;
    int r, thr, status;
  } const cases[] = {
      {"null dst", nullptr, &s, 1, 5, -3},
      {"null src", &d, nullptr, 1, 5, -3},
      {"three channels", &threeChannels, &s, 1, 5, -3},
      {"16-bit source", &d, &words, 1, 5, -3},
      {"negative threshold", &d, &s, 1, -1, -1},
      {"negative radius", &d, &s, -1, 5, -1},
      {"other size", &narrow, &s, 1, 5, -1},
      {"in place", &overlapping, &s, 1, 5, -1},
      {"overlapping rows", &shifted, &shiftedSrc, 1, 5, -1},
  };
  for (const auto& c : cases) {
    dst.pixels.assign(dst.pixels.size(), 9);
    // The overlapping cases have their destination inside src, so a stray write would show there
    // and not in dst.
    const std::vector<uint8_t> before = src.pixels;
    EXPECT_EQ(encodeImage(c.dst, c.src, c.r, c.thr), c.status) << c.name;
    EXPECT_EQ(dst.pixels, std::vector<uint8_t>(dst.pixels.size(), 9)) << c.name;
    EXPECT_EQ(src.pixels, before) << c.name;
  }
}

}  // namespace
