// The shared sampling functions and the frame of every computation: grid subsampling,
// homothetic scaling, the border median, vectorisation in both orders, unsupported modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/src/feature_engines.h"
#include "nyrrectxt/src/feature_sampling.h"
#include "test_feature_support.h"

namespace {

using fe_test::Extractor;
using fe_test::Image;

// A source whose cell (x, y) holds 1000 y + x in channel 0 (and the negative in channel 1).
Image Indexed(int width, int height, int channels) {
  // Cell (3, 2) holds 2003, so a wrong value tells which cell was read instead. This works while
  // the width stays below 1000, and the values here are small enough for a float to hold exactly.
  // A third channel would repeat the second.
  return Image(width, height, channels, [](int x, int y, int c) { return (c == 0 ? 1.0f : -1.0f) * (1000.0f * y + x); });
}

// Destination cell j reads source cell int((j + 0.5) * from / to + 0.5) - 1. For 10 onto 4 the
// sums are 1.75, 4.25, 6.75 and 9.25, which gives columns 0, 3, 5 and 8. For 7 onto 1 the sum is
// 4, which gives the middle column 3.
TEST(GridSubsampling, PicksTheCellsOfTheIndexRule) {
  struct Case {
    int ws, hs, wd, hd;
    std::vector<int> columns, rows;
  };
  // With equal sizes the rule is the identity.
  std::vector<int> all64(64);
  for (int i = 0; i < 64; ++i) all64[i] = i;
  const std::vector<Case> cases = {
      {10, 1, 4, 1, {0, 3, 5, 8}, {0}},
      {64, 2, 64, 2, all64, {0, 1}},
      {20, 20, 8, 8, {0, 3, 5, 8, 10, 13, 15, 18}, {0, 3, 5, 8, 10, 13, 15, 18}},
      {7, 3, 1, 1, {3}, {1}},
  };
  for (const Case& c : cases) {
    for (const int channels : {1, 2}) {
      Image src = Indexed(c.ws, c.hs, channels);
      // Channel 0 of the source has no negative values, so a cell left unwritten keeps a visible
      // -7 there.
      Image dst(c.wd, c.hd, channels, -7.0f);
      ASSERT_EQ(GetImageGridSubsampling(dst.get(), src.get()), 0);
      for (int i = 0; i < c.hd; ++i)
        for (int j = 0; j < c.wd; ++j)
          for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ(dst.at(j, i, ch), src.at(c.columns[j], c.rows[i], ch)) << c.ws << "->" << c.wd << " " << j;
    }
  }
}

TEST(GridSubsampling, RefusesWhatItCannotSample) {
  // Each of the last two breaks one rule only: tall has five rows for the four of the source, and
  // two has a second channel.
  Image src(10, 4, 1), dst(4, 4, 1), tall(4, 5, 1), two(4, 4, 2);
  DizImg bare{};
  NewDizImagePrototype(&bare, 4, 4, 1, TYP_REAL32, 0, AO_EMPTY);
  std::vector<uint8_t> bytes(64);
  DizImg bytes_image{}, bits_src{}, bits_dst{};
  WrapSolidBufferWithDizImage(&bytes_image, bytes.data(), 4, 4, 1, TYP_UINT8);
  // The two bit images agree in type and channels, and 8 columns could be sampled from 16, so
  // their refusal below rests on the element type. They use separate halves of the byte buffer.
  WrapSolidBufferWithDizImage(&bits_src, bytes.data(), 16, 4, 1, TYP_UINT1);
  WrapSolidBufferWithDizImage(&bits_dst, bytes.data() + 32, 8, 4, 1, TYP_UINT1);
  EXPECT_EQ(GetImageGridSubsampling(nullptr, src.get()), -1);
  EXPECT_EQ(GetImageGridSubsampling(dst.get(), nullptr), -1);
  EXPECT_EQ(GetImageGridSubsampling(&bare, src.get()), -1);
  EXPECT_EQ(GetImageGridSubsampling(tall.get(), src.get()), -1);
  EXPECT_EQ(GetImageGridSubsampling(two.get(), src.get()), -1);
  EXPECT_EQ(GetImageGridSubsampling(&bytes_image, src.get()), -1);
  EXPECT_EQ(GetImageGridSubsampling(&bits_dst, &bits_src), -1);
  // The same pair without a defect succeeds, so the refusals above come from the one argument
  // changed in each.
  EXPECT_EQ(GetImageGridSubsampling(dst.get(), src.get()), 0);
}

TEST(HomotheticScaling, CentresTheSourceInACanvasOfTheAspect) {
  // 10 x 31 at 43/31: a 43 x 31 canvas with the source at columns 16 to 25; sampling it onto
  // 43 x 31 is the canvas itself.
  Image src = Indexed(10, 31, 1);
  Image dst(43, 31, 1, -7.0f);
  const float fill = 1.0f;
  // The height stays and the width follows from the aspect: 31 * 43 / 31 = 43. The free columns
  // are split by whole numbers, (43 - 10) / 2 = 16, which leaves 16 on the left and 17 on the
  // right. The 4 is the size of the fill pixel in bytes, one float.
  ASSERT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), &fill, 4, 43.0 / 31.0), 0);
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 43; ++x)
      EXPECT_EQ(dst.at(x, y), x >= 16 && x <= 25 ? src.at(x - 16, y) : 1.0f) << x << "," << y;
}

TEST(HomotheticScaling, CutsTheCentreOfAWiderSource) {
  // 20 x 4 at aspect 1: canvas 4 x 4 holding columns 8 to 11.
  Image src = Indexed(20, 4, 2);
  Image dst(4, 4, 2);
  // One fill value for each channel, 8 bytes together. The source covers the whole canvas, so
  // neither value may appear in the result.
  const float fill[2] = {5.0f, 6.0f};
  ASSERT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), fill, 8, 1.0), 0);
  // The cut starts at column (20 - 4) / 2 = 8 and drops as many columns on the right.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(dst.at(x, y, c), src.at(x + 8, y, c));
}

TEST(HomotheticScaling, Refusals) {
  // The empty image has rows but no columns.
  Image src(10, 31, 1), dst(8, 8, 1), empty(0, 4, 1);
  const float fill = 1.0f;
  EXPECT_EQ(GetImageHomotheticScaling(nullptr, src.get(), &fill, 4, 1.0), -1);
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), nullptr, &fill, 4, 1.0), -1);
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), empty.get(), &fill, 4, 1.0), -1);
  // Aspect 0 leaves a canvas without columns, which the subsampling refuses.
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), &fill, 4, 0.0), -1);
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), &fill, 4, -1.0), -1);
  // 31 rows at this aspect ask for 3.1e13 columns, far beyond the range of int.
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), &fill, 4, 1e12), -1);
  // NaN fails every ordered comparison, so it has to be refused by a test that does not merely ask
  // whether the aspect is too small or too large.
  EXPECT_EQ(GetImageHomotheticScaling(dst.get(), src.get(), &fill, 4, std::numeric_limits<double>::quiet_NaN()), -1);
}

TEST(BorderMedian, BandAndIndexRule) {
  // 6 x 6 with value y * 6 + x: w = 1 takes the 20 border values, w = 3 (not below 6 / 2) all 36.
  Image six(6, 6, 1, [](int x, int y, int) { return static_cast<float>(y * 6 + x); });
  std::vector<float> border;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      if (x == 0 || y == 0 || x == 5 || y == 5) border.push_back(six.at(x, y));
  ASSERT_EQ(border.size(), 20u);
  std::sort(border.begin(), border.end());
  struct Case {
    int w;
    double expected;
  };
  // Sorted, the 20 border values are 0 to 6, 11, 12, 17, 18, 23, 24 and 29 to 35, so index 10
  // holds 18. A negative width takes all 36 values like w = 3, while w = 0 is a band without
  // values and gives 0.
  for (const Case& c : {Case{1, border[10]}, Case{3, 18.0}, Case{-1, 18.0}, Case{0, 0.0}}) {
    EXPECT_EQ(bordermedian(six.get(), c.w), c.expected) << c.w;
    // The second function has to agree with the first for every width of the table.
    EXPECT_EQ(bordermediann(six.get(), c.w), c.expected) << c.w;
  }
  // w = 2 on 6 x 6: 2 * 2 * (6 + 6 - 4) = 32 values, all but the centre 2 x 2, here 1000 each:
  // index 16 of the band is 18, index 18 of all values would be 22.
  Image centred(6, 6, 1, [](int x, int y, int) {
    return (x == 2 || x == 3) && (y == 2 || y == 3) ? 1000.0f : static_cast<float>(y * 6 + x);
  });
  EXPECT_EQ(bordermedian(centred.get(), 2), 18.0);
  EXPECT_EQ(bordermedian(centred.get(), 3), 22.0);
  Image seven(7, 7, 1, [](int x, int y, int) { return static_cast<float>(y * 7 + x); });
  EXPECT_EQ(bordermedian(seven.get(), 3), 25.0);  // 49 values, index 25
}

// The index is (n + 1) / 2 in whole numbers: 10 of 20 values, 18 of 36, but 2 of 3, one above the
// true middle. For 2, 3, 4 that is the 4.
TEST(BorderMedian, OddCountsTakeTheValueAboveTheMiddle) {
  Image three(3, 1, 1, [](int x, int, int) { return static_cast<float>(4 - x); });  // 4 3 2
  // Half of height 1 is 0 in whole numbers, and a width not below it takes the whole image.
  EXPECT_EQ(bordermedian(three.get(), 1), 4.0);
  Image two(2, 1, 1, [](int x, int, int) { return static_cast<float>(x); });
  EXPECT_EQ(bordermedian(two.get(), 0), 1.0);  // 0 is not below the height's half 0: all values
  EXPECT_EQ(bordermedian(two.get(), 5), 1.0);
  Image four(4, 4, 1, 3.0f);
  // Width 0 is below half of 4 here, unlike in the image with one row above. The result is 0
  // although every pixel holds 3.
  EXPECT_EQ(bordermedian(four.get(), 0), 0.0);  // an empty band
}

// For one value the index rule gives 1, which is past the end, so this count needs a case of its
// own.
TEST(BorderMedian, OneValueIsItselfAndNoneIsZero) {
  Image one(1, 1, 1, 7.5f);
  DizImg none{};
  ASSERT_EQ(NewDizImagePrototype(&none, 0, 3, 1, TYP_REAL32, 0, AO_EMPTY), 0);
  EXPECT_EQ(bordermedian(one.get(), 1), 7.5);
  EXPECT_EQ(bordermedian(one.get(), 0), 7.5);
  EXPECT_EQ(bordermedian(&none, 1), 0.0);
  Image rgb(4, 4, 3);
  // A refusal is reported as NaN, because 0 is already the regular answer for an empty band.
  EXPECT_TRUE(std::isnan(bordermedian(rgb.get(), 1)));
  EXPECT_TRUE(std::isnan(bordermedian(nullptr, 1)));
}

// Comparing floats with < is no valid sort order once NaN is among them, so the median needs an
// order that gives NaN a place. Here all 7 values count and index 4 holds 6; if the two NaN values
// were dropped, index 3 of the remaining five would give 5.
TEST(BorderMedian, NaNValuesRankAboveEveryNumber) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Image values(7, 1, 1, [&](int x, int, int) { return x < 2 ? nan : static_cast<float>(x); });  // nan nan 2 .. 6
  EXPECT_EQ(bordermedian(values.get(), -1), 6.0);  // index 4 of 2 3 4 5 6 nan nan
}

// Vectorisation against c * W * H + y * W + x (de-interleaved) and (y * W + x) * K + c.
TEST(Vectorization, BothOrdersForOneTwoAndThreeChannels) {
  for (const int channels : {1, 2, 3}) {
    // Each digit names one coordinate: 124 is channel 1, row 2, column 4.
    Image f(5, 3, channels, [](int x, int y, int c) { return 100.0f * c + 10.0f * y + x; });
    // The vector starts with a stale value. The size check below fails if the features are
    // appended to it instead of replacing it.
    std::vector<float> interleaved{9.0f}, planar;
    ASSERT_EQ(VectorizeFeatures(f.get(), interleaved, FVM_INTERLEAVED, nullptr, 0), 0);
    ASSERT_EQ(VectorizeFeatures(f.get(), planar, FVM_DEINTERLEAVED, nullptr, 0), 0);
    ASSERT_EQ(interleaved.size(), 15u * channels);
    ASSERT_EQ(planar.size(), 15u * channels);
    for (int c = 0; c < channels; ++c)
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
          EXPECT_EQ(planar[c * 15 + y * 5 + x], f.at(x, y, c));
          EXPECT_EQ(interleaved[(y * 5 + x) * channels + c], f.at(x, y, c));
        }
  }
}

TEST(Vectorization, RefusalsLeaveTheVector) {
  Image f(2, 2, 1, 1.0f);
  std::vector<float> v{3.0f};
  // Additional inputs, which go behind the image features.
  const float extra[2] = {0.5f, 0.25f};
  EXPECT_EQ(VectorizeFeatures(f.get(), v, 2, nullptr, 0), -3);
  EXPECT_EQ(VectorizeFeatures(f.get(), v, -1, nullptr, 0), -3);
  DizImg bare{};
  NewDizImagePrototype(&bare, 2, 2, 1, TYP_REAL32, 0, AO_EMPTY);
  EXPECT_EQ(VectorizeFeatures(&bare, v, 0, nullptr, 0), -1);
  std::vector<int16_t> shorts(4);
  DizImg other{};
  WrapSolidBufferWithDizImage(&other, shorts.data(), 2, 2, 1, TYP_INT16);
  EXPECT_EQ(VectorizeFeatures(&other, v, 0, nullptr, 0), -3);
  // One check after all the refusals: none of them has cleared or resized the vector.
  EXPECT_EQ(v, std::vector<float>{3.0f});
  // Four pixels and then the two extras; the old 3 is gone once a call succeeds.
  ASSERT_EQ(VectorizeFeatures(f.get(), v, 1, extra, 2), 0);
  EXPECT_EQ(v, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f}));
}

// Through the engines: de-interleaved features of every multi-channel class follow the index
// rule against the interleaved ones, and mode 2 is refused.
TEST(Vectorization, EnginesFollowTheIndexRuleAndRefuseMode2) {
  Image image(24, 16, 3, fe_test::Texture);
  for (const auto type : {Extractor::StructureTensor, Extractor::ShadowStructureTensor, Extractor::ShadowHorVerLines,
                          Extractor::ColorValue, Extractor::GreyValue}) {
    const auto engine = fe_test::Engine(fe_test::Message(type, 4, 3));
    const auto session = fe_test::Bound(*engine, image.get());
    std::vector<float> interleaved, planar;
    const fe_test::Rect region{2, 1, 20, 12};
    ASSERT_EQ(session->ComputeFeatures(region, interleaved, FVM_INTERLEAVED), 0);
    ASSERT_EQ(session->ComputeFeatures(region, planar, FVM_DEINTERLEAVED), 0);
    // The number of channels comes from the engine's prototype, so the same index check serves
    // every class in the list.
    const int k = engine->GetFeaturesPrototype().channels;
    ASSERT_EQ(interleaved.size(), 12u * k);
    ASSERT_EQ(planar.size(), interleaved.size());
    for (int c = 0; c < k; ++c)
      for (int i = 0; i < 12; ++i) EXPECT_EQ(planar[c * 12 + i], interleaved[i * k + c]);
    std::vector<float> kept{1.0f};
    // The cast makes a mode outside the two orders. The session passes on the -3 and leaves the
    // caller's vector as it was.
    EXPECT_EQ(session->ComputeFeatures(region, kept, static_cast<FeatureVectorizationMode>(2)), -3);
    EXPECT_EQ(kept, std::vector<float>{1.0f});
  }
}

}  // namespace
