// Value masks, the orientation histogram, the colour images of multi-channel frames and the
// border helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nyrimgprc/channels.h"
#include "object-detection/preprocessing.h"
#include "object-detection/test/map-runner.h"
#include "object-detection/test/reference-maps.h"
#include "test-support/image.h"
#include "test-support/values.h"

namespace {

using od_test::Plane;

// -1 and 256 equal no byte, so the model, which compares as int, expects an all-zero mask for
// them. An implementation that narrowed the value to 8 bits would match 255 and 0 instead.
TEST(FilterMap, MatchesThePixelModelForValuesInAndOutOfRange) {
  for (const int value : {0, 7, 50, 255, -1, 256}) {
    od_test::SweepSizes(
        "filter" + std::to_string(value),
        [value](const DizImg* dst, const DizImg* src) {
          // The lambda adds the status that a map runner returns. Maps that already return one,
          // such as PrepareHog45Image, are passed to the sweep directly.
          vesko::PrepareFilterImage(dst, src, value);
          return 0;
        },
        [value](const Plane& s) { return od_test::Filter(s, value); });
  }
}

TEST(FilterMap, MarksOnlyTheValue) {
  Plane src(4, 1);
  src.px = {7, 8, 7, 6};
  // Prefilled with 0x33, which is neither mask value, so a pixel the map fails to write shows up
  // in the comparison.
  Plane out(4, 1, 1, 0x33);
  const DizImg s = od_test::HeaderOf(src), d = od_test::HeaderOf(out);
  vesko::PrepareFilterImage(&d, &s, 7);
  EXPECT_EQ(out.px, (std::vector<uint8_t>{255, 0, 255, 0}));
}

TEST(NoSaltMap, MatchesThePixelModel) {
  // Frames of 0 and 255 mostly, so that kept and dropped pixels both occur.
  od_test::SweepSizes(
      "noSalt",
      [](const DizImg* dst, const DizImg* src) {
        vesko::PrepareNoSaltImage(dst, src);
        return 0;
      },
      od_test::NoSalt);
  uint32_t seed = 90;
  for (const auto& [w, h] : {std::pair{5, 5}, {9, 3}, {17, 8}, {40, 11}}) {
    tro_test::TestImage src(w, h, 1, TYP_UINT8, tro_test::Layout{3});
    // The few-levels fill gives 0, 50 and 100. The loop below turns 100 into 255 and the rest into
    // 0, so about a third of the pixels are candidates to keep.
    od_test::FillFrame(*src.get(), ++seed, true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.Put<uint8_t>(x, y, 0, src.Get<uint8_t>(x, y, 0) == 100 ? 255 : 0);
    EXPECT_TRUE(od_test::MatchesModel(
        [](const DizImg* dst, const DizImg* s) {
          vesko::PrepareNoSaltImage(dst, s);
          return 0;
        },
        od_test::NoSalt, src));
  }
}

// The lone 255 has eight zero neighbours and is dropped. In the pair, (2, 2) and (2, 3) are each
// other's nonzero neighbour, so both stay.
TEST(NoSaltMap, SaltDisappearsNeighboursStay) {
  Plane single(5, 5), pair(5, 5);
  single.Ref(2, 2) = 255;
  pair.Ref(2, 2) = 255;
  pair.Ref(2, 3) = 255;
  for (Plane* src : {&single, &pair}) {
    Plane out(5, 5, 1, 0x33);
    const DizImg s = od_test::HeaderOf(*src), d = od_test::HeaderOf(out);
    vesko::PrepareNoSaltImage(&d, &s);
    Plane expected(5, 5);
    // The address tells the two inputs apart. For the single pixel the expected plane stays all
    // zero.
    if (src == &pair) expected.Ref(2, 2) = expected.Ref(2, 3) = 255;
    EXPECT_EQ(out.px, expected.px);
  }
}

TEST(HogMap, MatchesThePixelModel) {
  // The final 8 agrees with the default bin count of the model Hog, whose output has one channel
  // per bin.
  od_test::SweepSizes("hog0", vesko::PrepareHog45Image, [](const Plane& s) { return od_test::Hog(s); }, 8);
}

// A pixel's weight is shared between bin b and bin (b + 1) % 8, so two lit bins must be adjacent
// on the circle. One lit bin, or none where the gradient is zero or a share truncates to 0, is
// also allowed.
TEST(HogMap, AtMostTwoNeighbouringBinsPerPixel) {
  const tro_test::TestImage src = od_test::Frame(40, 30, 77, false);
  tro_test::TestImage dst(40, 30, 8, TYP_UINT8);
  ASSERT_EQ(vesko::PrepareHog45Image(dst.get(), src.get()), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      std::vector<int> lit;
      // Bins are collected in ascending order, so the pair that wraps from bin 7 to bin 0 appears
      // as 0, 7, which the check below accepts as a special case.
      for (int b = 0; b < 8; ++b)
        if (dst.Get<uint8_t>(x, y, b) != 0) lit.push_back(b);
      ASSERT_LE(lit.size(), 2u) << x << "," << y;
      if (lit.size() == 2) {
        EXPECT_TRUE(lit[1] == lit[0] + 1 || (lit[0] == 0 && lit[1] == 7)) << x << "," << y;
      }
    }
}

TEST(HogMap, GradientAtExactlyHalfTurnFallsWholeIntoBinZero) {
  // One row 200, 0, 0: at column 1 dx = -200, dy = 0, atan2 = +pi, u = 8 wraps to bin 0.
  Plane src(3, 1);
  // The centre value does not enter its own difference: column 1 gives 0 - 200 = -200, and a
  // single row has no vertical neighbours. After the wrap the fraction is 0, so the whole weight
  // of 200 goes to bin 0 and bin 1 gets 0 * 200 = 0.
  src.px = {200, 9, 0};
  Plane out(3, 1, 8, 0x33);
  const DizImg s = od_test::HeaderOf(src), d = od_test::HeaderOf(out);
  ASSERT_EQ(vesko::PrepareHog45Image(&d, &s), 0);
  EXPECT_EQ(out.At(0, 1, 0), 200);
  for (int b = 1; b < 8; ++b) EXPECT_EQ(out.At(0, 1, b), 0) << b;
}

// Multi-channel frames: gray is the library's channel mean, saturation the largest minus the
// smallest channel value, channelN a copy of channel N.
TEST(ColourMaps, OneChannelFramesAreCopied) {
  for (const char* which : {"gray", "saturation", "channel0"}) {
    // A std::string, so that the comparisons in the lambda below test the text. Comparing the
    // const char* with == would compare addresses.
    const std::string name = which;
    od_test::SweepSizes(
        name,
        [name](const DizImg* dst, const DizImg* src) {
          if (name == "gray") return vesko::PrepareGrayImage(dst, src);
          if (name == "saturation") return vesko::PrepareSaturationImage(dst, src);
          vesko::PrepareChannelImage(dst, src, 0);
          return 0;
        },
        [](const Plane& s) { return s; });
  }
}

TEST(ColourMaps, MultiChannelFrames) {
  for (const int channels : {1, 2, 3, 4}) {
    for (const auto& [w, h] : {std::pair{1, 1}, {13, 7}, {33, 5}, {40, 40}}) {
      tro_test::TestImage src(w, h, channels, TYP_UINT8, tro_test::Layout{4});
      tro_test::FillRandomBytes(*src.get(), 10u + static_cast<uint32_t>(channels * w));
      tro_test::TestImage gray(w, h, 1, TYP_UINT8), mean(w, h, 1, TYP_UINT8), saturation(w, h, 1, TYP_UINT8);
      ASSERT_EQ(vesko::PrepareGrayImage(gray.get(), src.get()), 0);
      // The library's own channel mean serves as the oracle, so the gray image has to agree with
      // it in rounding too, not just up to one level.
      ASSERT_EQ(ReduceImageChannels(mean.get(), src.get(), BIOP_AVE), 0);
      EXPECT_EQ(gray.Snapshot(), mean.Snapshot()) << channels;
      ASSERT_EQ(vesko::PrepareSaturationImage(saturation.get(), src.get()), 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The starting values are the opposite ends of the byte range, so the first channel
          // replaces both. Channels 30, 200 and 90 end with low 30 and high 200, a saturation of
          // 170.
          int low = 255, high = 0;
          for (int c = 0; c < channels; ++c) {
            low = std::min<int>(low, src.Get<uint8_t>(x, y, c));
            high = std::max<int>(high, src.Get<uint8_t>(x, y, c));
          }
          // With one channel the largest minus the smallest would be 0 everywhere, but such a
          // frame is copied, so the expected value is the pixel itself.
          EXPECT_EQ(saturation.Get<uint8_t>(x, y, 0), channels == 1 ? high : high - low) << x << "," << y;
          if (channels == 1) {
            EXPECT_EQ(gray.Get<uint8_t>(x, y, 0), high);
          }
        }
      for (int c = 0; c < channels; ++c) {
        tro_test::TestImage channel(w, h, 1, TYP_UINT8);
        vesko::PrepareChannelImage(channel.get(), src.get(), c);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) ASSERT_EQ(channel.Get<uint8_t>(x, y, 0), src.Get<uint8_t>(x, y, c));
      }
    }
  }
}

// Pixels of 1, 4, 32 and 6 bytes run through both helpers. In the 1x1 and 2x3 images each pixel
// lies on the border, so ZeroImageBorders must clear them entirely, while in 5x4 an interior of
// 3x2 has to survive.
TEST(Borders, ZeroedRowsAndColumnsOfAnyElementType) {
  for (const auto& [type, channels] : {std::pair{TYP_UINT8, 1}, {TYP_UINT32, 1}, {TYP_UINT32, 8}, {TYP_INT16, 3}}) {
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 3}, {5, 4}}) {
      // The 0xFF fill makes a cleared byte visible. Two identical images are needed because both
      // helpers write in place.
      tro_test::TestImage all(w, h, channels, type, tro_test::Layout{2, false, 0, 0, 0xFF});
      tro_test::TestImage top_left(w, h, channels, type, tro_test::Layout{2, false, 0, 0, 0xFF});
      ASSERT_EQ(vesko::ZeroImageBorders(all.get()), 0);
      vesko::ZeroImageTopLeftBorder(top_left.get());
      const int64_t pixel = tro_test::PixelBytes(all);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1, top_or_left = x == 0 || y == 0;
          // Checked byte by byte, so a helper that cleared just the first element or the first
          // byte of a wide pixel would fail.
          for (int64_t k = 0; k < pixel; ++k) {
            EXPECT_EQ(tro_test::PixelAt(all, x, y)[k], border ? 0 : 0xFF) << x << "," << y;
            EXPECT_EQ(tro_test::PixelAt(top_left, x, y)[k], top_or_left ? 0 : 0xFF) << x << "," << y;
          }
        }
      // The gaps between rows keep their bytes.
      EXPECT_EQ(std::count(all.bytes().begin(), all.bytes().end(), 0xFF),
                static_cast<long>(all.bytes().size()) -
                    static_cast<long>((w * h - std::max(0, w - 2) * std::max(0, h - 2)) * pixel))
          << w << "x" << h;
    }
  }
}

}  // namespace
