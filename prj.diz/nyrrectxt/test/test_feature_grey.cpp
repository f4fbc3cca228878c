// The grey-value engines: the mapping modes on their worked examples, the bordered fit, the
// homothetic contrast mapping and canvas, median subtraction over the border band, the extra
// inputs of the plus engine, custom sizes, and the features against a numpy reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/filter.h"
#include "test_feature_support.h"

namespace {

using fe_test::Bound;
using fe_test::Engine;
using fe_test::Extractor;
using fe_test::GridIndex;
using fe_test::Image;
using fe_test::Message;
using fe_test::Rect;

// A median of 0 leaves the field unset, so those messages also run through the default of the
// optional field.
Extractor Grey(Extractor::Type type, int gx, int gy, Extractor::MappingMode mode, int median = 0) {
  Extractor m = Message(type, gx, gy);
  m.set_mappingmode(mode);
  if (median != 0) m.set_subtractmedian(median);
  return m;
}

// Features of a region of a one-channel image (no smoothing: the working image is the image).
std::vector<float> Features(const Extractor& m, Image& image, const Rect& region, int expected_status = 0) {
  // The engine is declared before the session, so the session is destroyed first. The image
  // belongs to the caller and outlives both.
  const auto engine = Engine(m);
  const auto session = Bound(*engine, image.get());
  std::vector<float> features;
  // A wrong status is recorded without stopping, and the vector is returned either way; tests of
  // refused input check that it is empty.
  EXPECT_EQ(session->ComputeFeatures(region, features, FVM_INTERLEAVED), expected_status);
  return features;
}

TEST(GreyValue, SubsampleEnlargesASmallRegionToTheGrid) {
  // 40 x 6 onto 64 x 8: every cell holds the region's pixel nearest to the cell centre.
  Image image(50, 10, 1, [](int x, int y, int) { return static_cast<float>(100 * y + x); });
  // The region is smaller than the grid on both axes and lies away from the image origin, so a
  // forgotten offset would show. Each pixel value 100 * y + x names its own position.
  const Rect region{3, 2, 40, 6};
  const std::vector<float> f = Features(Grey(Extractor::GreyValue, 64, 8, Extractor::subsample), image, region);
  ASSERT_EQ(f.size(), 512u);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 64; ++j) {
      // Cell j = 10, i = 3 gives 10.5 * 40 / 64 = 6.56, so 6, and 3.5 * 6 / 8 = 2.6, so 2. With
      // the region offset that is pixel (9, 4), whose value is 409.
      const int sx = static_cast<int>((j + 0.5) * 40 / 64), sy = static_cast<int>((i + 0.5) * 6 / 8);
      EXPECT_EQ(f[i * 64 + j], image.at(region.x + sx, region.y + sy)) << j << "," << i;
    }
  // The plus engine refuses the small region.
  EXPECT_TRUE(Features(Grey(Extractor::GreyValuePlusN, 64, 8, Extractor::subsample), image, region, -1).empty());
}

TEST(GreyValue, SubsampleOfALargeRegionTakesTheGridCells) {
  Image image(80, 30, 1, [](int x, int y, int) { return static_cast<float>(100 * y + x); });
  const Rect region{5, 4, 70, 20};
  for (const auto type : {Extractor::GreyValue, Extractor::GreyValuePlusN}) {
    const std::vector<float> f = Features(Grey(type, 16, 8, Extractor::subsample), image, region);
    // The plus engine puts its two extra inputs after the 16 * 8 = 128 grid values, so the loop
    // below can check the grid part of both types in the same way.
    ASSERT_EQ(f.size(), type == Extractor::GreyValue ? 128u : 130u);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 16; ++j)
        EXPECT_EQ(f[i * 16 + j], image.at(5 + GridIndex(j, 70, 16), 4 + GridIndex(i, 20, 8)));
  }
}

TEST(GreyValue, ScaleAveragesBlocks) {
  // 128 x 16 onto 64 x 8: the mean of each 2 x 2 block (sixteenths: exact in any order).
  Image image(130, 18, 1, [](int x, int y, int) { return static_cast<float>((x * 7 + y * 3) % 16) / 16.0f; });
  const std::vector<float> f = Features(Grey(Extractor::GreyValue, 64, 8, Extractor::scale), image, {1, 2, 128, 16});
  ASSERT_EQ(f.size(), 512u);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 64; ++j) {
      // Cell j = 5, i = 2 covers the columns 11 and 12 and the rows 6 and 7. The sums and the
      // division by 4 are exact in float, which is why the test can ask for equality.
      const int x = 1 + 2 * j, y = 2 + 2 * i;
      const float mean = (image.at(x, y) + image.at(x + 1, y) + image.at(x, y + 1) + image.at(x + 1, y + 1)) / 4.0f;
      EXPECT_EQ(f[i * 64 + j], mean) << j << "," << i;
    }
}

TEST(GreyValueBordered, FitsTheRegionBetweenColumnsOfOne) {
  Image image(420, 30, 1, 0.25f);
  const Extractor m = Grey(Extractor::GreyValueBordered, 64, 8, Extractor::subsample);
  const std::vector<float> f = Features(m, image, {3, 4, 100, 20});
  ASSERT_EQ(f.size(), 512u);
  // The height sets the scale, 8 / 20 = 0.4, so the 100 columns become 40. They are centred with
  // (64 - 40) / 2 = 12 columns of 1.0 on either side, which leaves 12 to 51 for the image.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 64; ++j) EXPECT_EQ(f[i * 64 + j], j >= 12 && j <= 51 ? 0.25f : 1.0f) << j;
  struct Refused {
    Rect region;
    int status;
  };
  // At grid height 8 the first two regions would be 160 and 200 columns wide, more than the 64
  // available, and give -3. The empty regions, and the one that ends at column 430 of a 420-column
  // image, give -1.
  for (const Refused& r : {Refused{{0, 0, 400, 20}, -3}, Refused{{0, 0, 100, 4}, -3}, Refused{{0, 0, 100, 0}, -1},
                           Refused{{0, 0, 0, 0}, -1}, Refused{{330, 0, 100, 20}, -1}})
    EXPECT_TRUE(Features(m, image, r.region, r.status).empty()) << r.region.width << "x" << r.region.height;
}

// Homothetic mapping on 31 rows x 10 columns onto a 43 x 31 grid: the canvas itself, divided by
// 3 (the library's float scale 1/3, one rounding).
float Third(float v) { return static_cast<float>(static_cast<double>(v) * static_cast<double>(1.0f / 3.0f)); }

TEST(GreyValueHomothetic, ThresholdLeavesBin255OutAndMapsTheRest) {
  // 93 values 1.0, 93 values 0.9, 124 values 0.2 (30 %, 30 %, 40 % of 310): threshold bin 51.
  Image image(12, 33, 1, 0.5f);
  // k counts the region's pixels row by row, inside a margin of one pixel that keeps the value
  // 0.5. A read outside the region would therefore bring in a value that the expected results do
  // not contain.
  for (int k = 0; k < 310; ++k) image.at(1 + k % 10, 1 + k / 10) = k < 93 ? 1.0f : k < 186 ? 0.9f : 0.2f;
  const std::vector<float> f =
      Features(Grey(Extractor::GreyValue, 43, 31, Extractor::homothetic), image, {1, 1, 10, 31});
  ASSERT_EQ(f.size(), 43u * 31u);
  // The mapping of a value at the threshold: 0.7 * 0.2 + 0.3 = 0.44. The 0.9 pixels lie above the
  // threshold and are expected as 1.0, not as the 0.93 this formula would give.
  const float mapped = static_cast<float>(0.7 * static_cast<double>(0.2f) + 0.3);
  EXPECT_EQ(mapped, 0.44f);
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 43; ++x) {
      // The ten columns are centred on the 43-column canvas: (43 - 10) / 2 = 16, so they take 16
      // to 25. The 31 rows fill the height and need no offset.
      const bool inside = x >= 16 && x <= 25;
      const float v = inside ? image.at(1 + x - 16, 1 + y) : 1.0f;
      // Comparing floats for equality works here because the image holds the very same literal
      // 0.2f.
      EXPECT_EQ(f[y * 43 + x], Third(v == 0.2f ? mapped : 1.0f)) << x << "," << y;
    }
}

// The case where bin 255 holds every pixel, so leaving it out leaves nothing to find a threshold
// from. Region and canvas fill are both 1.0, and all 43 * 31 = 1333 cells must come out as a third
// of it.
TEST(GreyValueHomothetic, AllOnesAreNotMapped) {
  Image image(10, 31, 1, 1.0f);
  const std::vector<float> f = Features(Grey(Extractor::GreyValue, 43, 31, Extractor::homothetic), image, {0, 0, 10, 31});
  ASSERT_EQ(f.size(), 43u * 31u);
  for (const float v : f) EXPECT_EQ(v, Third(1.0f));
}

TEST(GreyValueHomothetic, LowThresholdSkipsTheMapping) {
  // Everything at 0.1 (bin 26): the threshold is below 30, values stay as they are.
  Image image(10, 31, 1, 0.1f);
  const std::vector<float> f = Features(Grey(Extractor::GreyValue, 43, 31, Extractor::homothetic), image, {0, 0, 10, 31});
  // Row 5 of the grid, restricted to the columns that hold the region; the cells beside them are
  // canvas fill.
  for (int x = 16; x <= 25; ++x) EXPECT_EQ(f[5 * 43 + x], Third(0.1f));
}

TEST(GreyValueHomothetic, TheBoundImageStaysAsBound) {
  Image image(40, 40, 1, fe_test::Texture);
  const auto engine = Engine(Grey(Extractor::GreyValue, 8, 8, Extractor::homothetic));
  const auto session = Bound(*engine, image.get());
  // A 16 x 16 region on a 16 x 16 grid gives one cell per pixel, so this session serves as a probe
  // of the image contents before and after the homothetic runs.
  const auto plain = Engine(Grey(Extractor::GreyValue, 16, 16, Extractor::subsample));
  const auto reader = Bound(*plain, image.get());
  std::vector<float> first, again, before, after;
  ASSERT_EQ(reader->ComputeFeatures({4, 4, 16, 16}, before, FVM_INTERLEAVED), 0);
  ASSERT_EQ(session->ComputeFeatures({2, 2, 20, 20}, first, FVM_INTERLEAVED), 0);
  // The same region a second time: the contrast mapping of the first run must not be applied again
  // on top of its own result.
  ASSERT_EQ(session->ComputeFeatures({2, 2, 20, 20}, again, FVM_INTERLEAVED), 0);
  EXPECT_EQ(first, again);
  // A second homothetic session over the same image reads the same values too.
  const auto other = Bound(*engine, image.get());
  ASSERT_EQ(other->ComputeFeatures({4, 4, 16, 16}, after, FVM_INTERLEAVED), 0);
  std::vector<float> overlapped;
  // This region lies inside the one already computed twice by this session, so the result must
  // equal that of the fresh session, which has computed nothing before.
  ASSERT_EQ(session->ComputeFeatures({4, 4, 16, 16}, overlapped, FVM_INTERLEAVED), 0);
  EXPECT_EQ(overlapped, after);
  ASSERT_EQ(reader->ComputeFeatures({4, 4, 16, 16}, after, FVM_INTERLEAVED), 0);
  EXPECT_EQ(before, after);
}

// The value at index (n + 1) / 2 of the n sorted values of the band w cells wide of a W x H grid
// (all values when the band would cover the grid), and n.
std::pair<float, size_t> BandMedian(const std::vector<float>& f, int width, int height, int w) {
  std::vector<float> band;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // On a 64 x 8 grid, w = 1 selects 2 * 64 + 2 * 6 = 140 cells and w = 2 leaves out the inner
      // 60 x 4, giving 512 - 240 = 272.
      const bool edge = y < w || y >= height - w || x < w || x >= width - w;
      // With w = 4 and height 8 the test 4 < 8 / 2 fails, so the band has no interior left and all
      // 512 cells are taken.
      if (edge || !(w < width / 2 && w < height / 2)) band.push_back(f[y * width + x]);
    }
  std::sort(band.begin(), band.end());
  // For an even n this is the upper of the two middle values, index 70 of 140 or 256 of 512. The
  // band needs at least two values, as n = 1 would give index 1.
  return {band[(band.size() + 1) / 2], band.size()};
}

TEST(GreyValue, SubtractsTheBorderMedian) {
  struct Case {
    Extractor::Type type;
    Extractor::MappingMode mode;
    int w;
    size_t band;
  };
  Image image(140, 20, 1, fe_test::Texture);
  const Rect region{3, 2, 128, 16};
  for (const Case& c : {Case{Extractor::GreyValue, Extractor::scale, 1, 140}, Case{Extractor::GreyValue, Extractor::subsample, 4, 512},
                        Case{Extractor::GreyValuePlusN, Extractor::scale, 2, 272}}) {
    // The run without a median supplies both the values to subtract from and the band the median
    // is taken from, so the expected result needs no second implementation of the mapping modes.
    const std::vector<float> plain = Features(Grey(c.type, 64, 8, c.mode), image, region);
    const std::vector<float> f = Features(Grey(c.type, 64, 8, c.mode, c.w), image, region);
    ASSERT_EQ(f.size(), plain.size());
    const auto [median, count] = BandMedian(plain, 64, 8, c.w);
    EXPECT_EQ(count, c.band);
    // Equality is exact because the expected value is the same single float subtraction.
    for (size_t i = 0; i < 512; ++i) EXPECT_EQ(f[i], plain[i] - median) << i;
    // Only GreyValuePlusN has values past the 512 grid cells; the extra inputs must not be shifted
    // by the median.
    for (size_t i = 512; i < f.size(); ++i) EXPECT_EQ(f[i], plain[i]);
  }
}

TEST(GreyValuePlusN, AppendsTheDiagonalDirection) {
  Image image(40, 50, 1, fe_test::Texture);
  // 30 x 40 has a diagonal of 50, so the two inputs after the 64 grid values are 30 / 50 = 0.6 for
  // the width and 40 / 50 = 0.8 for the height.
  const std::vector<float> f = Features(Grey(Extractor::GreyValuePlusN, 8, 8, Extractor::scale), image, {2, 3, 30, 40});
  ASSERT_EQ(f.size(), 66u);
  EXPECT_EQ(f[64], 0.6f);
  EXPECT_EQ(f[65], 0.8f);
  std::vector<float> planar;
  const auto engine = Engine(Grey(Extractor::GreyValuePlusN, 8, 8, Extractor::scale));
  const auto session = Bound(*engine, image.get());
  ASSERT_EQ(session->ComputeFeatures({2, 3, 30, 40}, planar, FVM_DEINTERLEAVED), 0);
  // With one channel the interleaved and the deinterleaved layout are the same, and the extra
  // inputs stay at the end in both.
  EXPECT_EQ(planar, f);
}

TEST(GreyValuePlusN, DiagonalOfAWideRegionDoesNotOverflow) {
  // 60000^2 + 8^2 exceeds the int32 range.
  Image image(60000, 8, 1, 0.5f);
  const std::vector<float> f = Features(Grey(Extractor::GreyValuePlusN, 8, 8, Extractor::scale), image, {0, 0, 60000, 8});
  ASSERT_EQ(f.size(), 66u);
  // The sum is formed in double and then rounded to float: 3,600,000,064 becomes 3,600,000,000,
  // whose root is 60000. The inputs are therefore 1 for the width and 8 / 60000 for the height.
  const float length = std::sqrt(static_cast<float>(60000.0 * 60000.0 + 64.0));
  EXPECT_EQ(f[64], 60000.0f / length);
  EXPECT_EQ(f[65], 8.0f / length);
  EXPECT_GT(f[65], 0.0f);
}

TEST(GreyValuePlusN, OnlyTwoAdditionalInputs) {
  Image image(40, 50, 1, fe_test::Texture);
  // These counts pass the factory and are refused only when features are computed, with -3. The
  // other tests of this engine rely on the count of 2 that Message sets.
  for (const int count : {0, 1, 3}) {
    Extractor m = Grey(Extractor::GreyValuePlusN, 8, 8, Extractor::scale);
    m.set_additionalin(count);
    EXPECT_TRUE(Features(m, image, {0, 0, 30, 40}, -3).empty()) << count;
  }
}

TEST(GreyValue, CustomSize) {
  Image image(60, 30, 1, fe_test::Texture);
  const Rect region{4, 2, 48, 24};
  for (const auto type : {Extractor::GreyValue, Extractor::GreyValuePlusN}) {
    for (const auto mode : {Extractor::subsample, Extractor::scale, Extractor::homothetic}) {
      // The reference comes from an engine whose own grid is 24 x 12. The 8 x 4 engine below,
      // asked for that size, must give the same values, including the median over a band of the
      // requested size.
      const auto wide = Engine(Grey(type, 24, 12, mode, 1));
      std::vector<float> expected;
      ASSERT_EQ(Bound(*wide, image.get())->ComputeFeatures(region, expected, FVM_INTERLEAVED), 0);
      const auto engine = Engine(Grey(type, 8, 4, mode, 1));
      const auto session = Bound(*engine, image.get());
      // Filled with -5 so that a cell the call does not write would stand out in the comparison.
      Image out(24, 12, 1, -5.0f);
      ASSERT_EQ(session->ComputeFeaturesCustomSize(region, out.get(), 24, 12), 0);
      // Only the 288 grid cells are compared: for the plus engine expected also ends with two
      // extra inputs, which have no place in the output image.
      for (int i = 0; i < 24 * 12; ++i) EXPECT_EQ(out.values()[i], expected[i]) << i;
      // Three refusals with -1: a size that differs from the output image, no output image, and a
      // region that ends at column 98 of a 60-column image.
      EXPECT_EQ(session->ComputeFeaturesCustomSize(region, out.get(), 24, 11), -1);
      EXPECT_EQ(session->ComputeFeaturesCustomSize(region, nullptr, 24, 12), -1);
      EXPECT_EQ(session->ComputeFeaturesCustomSize({50, 0, 48, 24}, out.get(), 24, 12), -1);
    }
    // subsample takes the region as it is: smaller than the image, -1.
    const auto engine = Engine(Grey(type, 8, 4, Extractor::subsample));
    Image out(24, 12, 1);
    // The region is 20 columns wide and 24 are asked for. Unlike ComputeFeatures of the GreyValue
    // engine, this call does not enlarge it.
    EXPECT_EQ(Bound(*engine, image.get())->ComputeFeaturesCustomSize({0, 0, 20, 12}, out.get(), 24, 12), -1);
  }
  // Three channels, so that the colour engines can bind the image too and the -3 below comes from
  // the missing custom size support, not from a failed binding.
  Image out(8, 8, 1), colour(60, 30, 3, fe_test::Texture);
  for (const auto type : {Extractor::GreyValueBordered, Extractor::StructureTensor, Extractor::PseudoLaplacian,
                          Extractor::ShadowStructureTensor, Extractor::ShadowHorVerLines, Extractor::ColorValue}) {
    const auto engine = Engine(Message(type, 8, 8));
    EXPECT_EQ(Bound(*engine, colour.get())->ComputeFeaturesCustomSize({0, 0, 16, 16}, out.get(), 8, 8), -3)
        << Extractor::Type_Name(type);
  }
}

TEST(GreyValue, BindingRefusesAndUnbinds) {
  Image image(20, 20, 1, 0.5f);
  std::vector<uint8_t> bytes(400);
  DizImg grey8{}, bare{};
  WrapSolidBufferWithDizImage(&grey8, bytes.data(), 20, 20, 1, TYP_UINT8);
  // Size, channel count and element type match the good image, so only the way it was created,
  // with AO_EMPTY, sets this one apart.
  NewDizImagePrototype(&bare, 20, 20, 1, TYP_REAL32, 0, AO_EMPTY);
  const auto engine = Engine(Grey(Extractor::GreyValue, 4, 4, Extractor::subsample));
  const auto session = engine->SpawnFeatureComputingSession();
  std::vector<float> f;
  for (const DizImg* bad : {static_cast<const DizImg*>(nullptr), static_cast<const DizImg*>(&grey8),
                            static_cast<const DizImg*>(&bare)}) {
    // Every pass starts from a working binding, since the refused one before it has left the
    // session unbound.
    ASSERT_EQ(session->BindImage(image.get()), 0);
    ASSERT_EQ(session->ComputeFeatures({0, 0, 8, 8}, f, FVM_INTERLEAVED), 0);
    EXPECT_EQ(session->BindImage(bad), -1);
    // A failed BindImage must not leave the earlier image in place: the region that was computed
    // two lines above now gives -1.
    EXPECT_EQ(session->ComputeFeatures({0, 0, 8, 8}, f, FVM_INTERLEAVED), -1);
  }
  // Regions leaving the bound image.
  ASSERT_EQ(session->BindImage(image.get()), 0);
  // 13 + 8 = 21 is one pixel too far on a side of 20. With INT_MAX - 2 the sum x + width does not
  // fit an int, so the check has to hold without a wrapped sum passing as inside.
  for (const Rect r : {Rect{-1, 0, 8, 8}, Rect{0, -1, 8, 8}, Rect{13, 0, 8, 8}, Rect{0, 13, 8, 8}, Rect{0, 0, -4, 8},
                       Rect{INT_MAX - 2, 0, 8, 8}, Rect{0, INT_MAX - 2, 8, 8}, Rect{INT_MIN, 0, 8, 8}})
    EXPECT_EQ(session->ComputeFeatures(r, f, FVM_INTERLEAVED), -1);
}

// The features against numpy: the bound working image (the channel mean, smoothed with sigmas
// 1.0 and 0.4, computed here by the same library calls) sampled by the index rule, minus the
// border median: equal to the bit.
TEST(GreyValue, MatchesTheNumpyReference) {
  const int width = 90, height = 40;
  Image image(width, height, 3, fe_test::Texture);
  Image working(width, height, 1);
  ASSERT_EQ(ReduceImageChannels(working.get(), image.get(), BIOP_AVE), 0);
  // Smooths in place, after the channels have been averaged. The second sigma goes through 0.4f
  // because the model field is a float; the double 0.4 is a slightly different number and could
  // change the last bits of the weights.
  ASSERT_EQ(GaussFilterImage(working.get(), working.get(), 1.0, static_cast<double>(0.4f), BO_SYMMETRIC), 0);
  struct Case {
    Rect region;
    int gx, gy, w;
  };
  // The third case has a region the size of its grid and no median, so it compares the working
  // image itself; the others add the index rule and bands of 1, 3 and 2 cells.
  const Case cases[] = {{{3, 5, 80, 30}, 64, 8, 1}, {{0, 0, 90, 40}, 16, 16, 3}, {{10, 2, 33, 17}, 33, 17, 0},
                        {{7, 9, 71, 23}, 20, 6, 2}};
  // The image size first, then seven numbers for each case. The script reads them by position, so
  // the order here and in the script must change together.
  std::string arguments = std::to_string(width) + " " + std::to_string(height);
  for (const Case& c : cases)
    for (const int v : {c.region.x, c.region.y, c.region.width, c.region.height, c.gx, c.gy, c.w})
      arguments += " " + std::to_string(v);
  const auto expected = fe_test::AskPython<float>("feature_grey_numpy.py", arguments, working.values());
  if (!expected) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  // The script returns the features of all cases in one flat list, in the order of the cases: 512
  // + 256 + 561 + 120 = 1449 values. This is the start of the current case.
  size_t at = 0;
  for (const Case& c : cases) {
    Extractor m = Grey(Extractor::GreyValue, c.gx, c.gy, Extractor::subsample, c.w);
    m.set_presmoothingsigmax(1.0f);
    m.set_presmoothingsigmay(0.4f);
    const auto engine = Engine(m);
    std::vector<float> f;
    ASSERT_EQ(Bound(*engine, image.get())->ComputeFeatures(c.region, f, FVM_DEINTERLEAVED), 0);
    // Stops before the loop below could read past the end of a reply that is too short.
    ASSERT_GE(expected->size(), at + f.size());
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i], (*expected)[at + i]) << c.gx << "x" << c.gy << " " << i;
    at += f.size();
  }
  // Nothing may be left over, which catches a script that computed more or larger cases than the
  // test did.
  EXPECT_EQ(at, expected->size());
}

}  // namespace
