// AverFilterImage and its running-sum pass: every element type under every border option that
// it accepts against a plain reference (vertical means rounded before the horizontal ones, real
// sums carried down the column), wings beyond the image, in place and apart, BO_IGNORE inside a
// larger image, the narrow 16-bit sums of 8-bit images, vector against scalar paths, and the
// worked cases of the pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/src/filters/filter-internal.h"
#include "test_filter_model.h"

namespace filtertest {
namespace {

using nyrimgprc::filter::AverFilterImageTpl;
using nyrimgprc::filter::BoxFilterColumnPass;

template <class T>
class BoxFilterRules : public ::testing::Test {};
TYPED_TEST_SUITE(BoxFilterRules, AllElementTypes);

constexpr std::initializer_list<Shape> kShapes = {{1, 1, 1}, {6, 5, 3}, {17, 9, 1}, {3, 21, 4}, {33, 2, 2}, {1, 14, 1}};
constexpr std::array<std::array<int, 2>, 5> kWingPairs = {{{1, 0}, {0, 2}, {1, 3}, {4, 1}, {9, 12}}};

template <class T>
void SweepBox(std::initializer_list<int> borders, std::initializer_list<Shape> shapes, std::mt19937_64& random) {
  SweepAgainstReference<T>(
      borders, shapes, kWingPairs, random,
      [](DizImg* dst, DizImg* src, const auto& wings, int border, const T* value) {
        return AverFilterImage(dst, src, wings[0], wings[1], border, value);
      },
      [](const Grid<T>& in, const Shape& s, const auto& wings, int border, const T* value) {
        return RefBox(in, s.w, s.h, wings[0], wings[1], border, value);
      },
      [](const auto& wings) { return std::max(wings[0], wings[1]); });
}

TYPED_TEST(BoxFilterRules, EveryBorderShapeAndWingInPlaceAndApart) {
  std::mt19937_64 random(21 + sizeof(TypeParam));
  SweepBox<TypeParam>({BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT}, kShapes, random);
}

TYPED_TEST(BoxFilterRules, IgnoreReadsTheEnclosingImage) {
  std::mt19937_64 random(6);
  SweepBox<TypeParam>({BO_IGNORE}, {{7, 5, 3}, {20, 17, 1}}, random);
}

TYPED_TEST(BoxFilterRules, VectorPathsGiveTheScalarBytes) {
  std::mt19937_64 random(2);
  for (const int border : {BO_SYMMETRIC, BO_CONSTANT})
    ExpectVectorBytesAsScalar<TypeParam>(random, [&](auto path, DizImg* dst, DizImg* src, const TypeParam* value) {
      return nyrimgprc::filter::AverFilterImagePath<path>(dst, src, 2, 3, border, value);
    });
}

TYPED_TEST(BoxFilterRules, EqualIntegersKeepTheirValue) {
  using T = TypeParam;
  if constexpr (!std::is_floating_point_v<T>) {
    for (const T v : {std::numeric_limits<T>::max(), std::numeric_limits<T>::min(), T{7}})
      for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC}) {
        Grid<T> image(0, 0, 9, 7, 2);
        for (T& e : image.v) e = v;
        TypedImage<T> img(9, 7, 2);
        WriteGrid(img, image);
        // Wide types with the extreme values wrap their sums; small wings keep them exact.
        const int wing = sizeof(T) == 8 && v != T{7} ? 0 : 3;
        ASSERT_EQ(AverFilterImage(img.get(), img.get(), wing, wing == 0 ? 0 : 2, border), NO_ERRORS);
        for (const T e : ReadGrid(img).v) EXPECT_EQ(e, v) << BorderName(border);
      }
  }
}

// ---- 8-bit sums ------------------------------------------------------------------------------

// Both 8-bit types: the 16-bit sums of wings up to 127 give the pixels of the 32-bit sums.
template <class T>
void ExpectNarrowSumsAsWide(std::mt19937_64& random) {
  for (const auto& wings : {std::array<int, 2>{127, 127}, std::array<int, 2>{1, 126}, std::array<int, 2>{60, 0}}) {
    const Grid<T> image = RandomGrid<T>(0, 0, 70, 40, 3, random);
    TypedImage<T> src(70, 40, 3), narrow(70, 40, 3), wide(70, 40, 3);
    WriteGrid(src, image);
    const std::vector<T> value = RandomPixel<T>(3, random);
    using Narrow = std::conditional_t<std::is_signed_v<T>, int16_t, uint16_t>;
    using Wide = std::conditional_t<std::is_signed_v<T>, int32_t, uint32_t>;
    ASSERT_EQ((AverFilterImageTpl<T, Narrow>(narrow.get(), src.get(), wings[0], wings[1], BO_CONSTANT, value.data())), 0);
    ASSERT_EQ((AverFilterImageTpl<T, Wide>(wide.get(), src.get(), wings[0], wings[1], BO_CONSTANT, value.data())), 0);
    EXPECT_TRUE(SameGrid(ReadGrid(narrow), ReadGrid(wide)));
    EXPECT_TRUE(SameGrid(ReadGrid(narrow), RefBox(image, 70, 40, wings[0], wings[1], BO_CONSTANT, value.data())));
  }
}

TEST(BoxFilterSums, NarrowSumsOf8BitImagesGiveTheWidePixels) {
  std::mt19937_64 random(12);
  ExpectNarrowSumsAsWide<uint8_t>(random);
  ExpectNarrowSumsAsWide<int8_t>(random);
}

TEST(BoxFilterSums, WingsOf128AndMoreTakeTheWideSums) {
  std::mt19937_64 random(13);
  const Grid<uint8_t> image = RandomGrid<uint8_t>(0, 0, 300, 3, 1, random);
  TypedImage<uint8_t> img(300, 3, 1);
  WriteGrid(img, image);
  ASSERT_EQ(AverFilterImage(img.get(), img.get(), 128, 1, BO_CYCLIC), NO_ERRORS);
  EXPECT_TRUE(SameGrid(ReadGrid(img), RefBox(image, 300, 3, 128, 1, BO_CYCLIC, static_cast<uint8_t*>(nullptr))));
}

// ---- The pass ----------------------------------------------------------------------------------

// One column through the pass under the given border.
template <class T, class A>
std::vector<T> PassColumn(const std::vector<T>& column, int wing, int border, const T* line = nullptr) {
  const int h = static_cast<int>(column.size());
  TypedImage<T> src(1, h, 1), dst(1, h, 1);
  for (int y = 0; y < h; ++y) src.Set(0, y, 0, column[y]);
  A sums[1];
  EXPECT_EQ((BoxFilterColumnPass<T, A>(dst.get(), src.get(), sums, wing, border, line)), NO_ERRORS);
  std::vector<T> out(column.size());
  for (int y = 0; y < h; ++y) out[y] = dst.Get(0, y, 0);
  return out;
}

TEST(BoxFilterPass, WorkedMeans) {
  // Sums 2 and 1 of wing 1: means 1 and 0.
  EXPECT_EQ((PassColumn<uint8_t, uint16_t>({0, 1, 1, 0, 0, 1}, 1, BO_CONSTANT, std::vector<uint8_t>{0}.data())),
            (std::vector<uint8_t>{0, 1, 1, 0, 0, 0}));
  // Signed sums -1 and -2: means 0 and -1 (rounded to nearest, halves cannot occur).
  EXPECT_EQ((PassColumn<int8_t, int16_t>({0, -1, 0, -1, -1, 0}, 1, BO_REPEAT)),
            (std::vector<int8_t>{0, 0, -1, -1, -1, 0}));
  // One row of 3 between border values 0: (3 + 1) / 3.
  const uint8_t zero = 0;
  EXPECT_EQ((PassColumn<uint8_t, uint16_t>({3}, 1, BO_CONSTANT, &zero)), std::vector<uint8_t>{1});
  // BO_SYMMETRIC over two rows (a, b), wing 3: the first window reads b b a a b b a.
  EXPECT_EQ((PassColumn<uint16_t, uint32_t>({70, 0}, 3, BO_SYMMETRIC)), (std::vector<uint16_t>{30, 40}));
  // BO_CYCLIC over three rows: row -1 reads row 2, row 3 reads row 0.
  EXPECT_EQ((PassColumn<int32_t, int64_t>({9, 0, 30}, 1, BO_CYCLIC)), (std::vector<int32_t>{13, 13, 13}));
}

TEST(BoxFilterPass, SumsOf64BitTypesWrap) {
  // 3 * 2^63 wraps to 2^63: the mean of the wrapped sum.
  const uint64_t big = uint64_t{1} << 63;
  EXPECT_EQ((PassColumn<uint64_t, uint64_t>({big}, 1, BO_REPEAT)), std::vector<uint64_t>{(big + 1) / 3});
}

TEST(BoxFilterPass, RealRunningSumsNeverRecoverFromNaN) {
  std::vector<float> column(12, 1.0f);
  column[5] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> out = PassColumn<float, float>(column, 2, BO_REPEAT);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(std::isfinite(out[y]), y < 3) << y;
}

TEST(BoxFilterPass, ChecksComeFirstAndNothingIsWritten) {
  TypedImage<uint8_t> src(4, 3, 1), dst(4, 3, 1), other_type(4, 3, 1);
  TypedImage<int8_t> signed_dst(4, 3, 1);
  TypedImage<uint8_t> three_channels(4, 3, 3), empty(0, 3, 1);
  uint16_t sums[16];
  const uint8_t line[16] = {};
  const std::vector<uint8_t> before = dst.bytes();
  const auto pass = [&](DizImg* d, uint16_t* s, int wing, int border, const uint8_t* l) {
    return BoxFilterColumnPass<uint8_t, uint16_t>(d, src.get(), s, wing, border, l);
  };
  EXPECT_EQ(pass(dst.get(), sums, 0, BO_REPEAT, nullptr), BAD_ARGS);
  EXPECT_EQ(pass(dst.get(), nullptr, 1, BO_REPEAT, nullptr), BAD_ARGS);
  EXPECT_EQ(pass(dst.get(), sums, 1, BO_CONSTANT, nullptr), BAD_ARGS);
  EXPECT_EQ(pass(dst.get(), sums, 1, BO_VOID, line), NOT_IMPLEMENTED);
  EXPECT_EQ(pass(dst.get(), sums, 1, 6, line), NOT_IMPLEMENTED);
  EXPECT_EQ(pass(three_channels.get(), sums, 1, BO_REPEAT, nullptr), BAD_ARGS);
  EXPECT_EQ((BoxFilterColumnPass<uint8_t, uint16_t>(reinterpret_cast<DizImg*>(signed_dst.get()), src.get(), sums, 1,
                                                    BO_REPEAT, nullptr)),
            BAD_ARGS);
  EXPECT_EQ(dst.bytes(), before);
  // An empty destination is done at once, whatever the border; missing sums are refused first.
  EXPECT_EQ(pass(empty.get(), sums, 1, BO_VOID, nullptr), NO_ERRORS);
  EXPECT_EQ(pass(empty.get(), nullptr, 1, BO_VOID, nullptr), BAD_ARGS);
}

// ---- Driver edge cases ------------------------------------------------------------------------

TEST(BoxFilterImage, ZeroWingsCopyUnderEveryOption) {
  std::mt19937_64 random(14);
  const Grid<int16_t> image = RandomGrid<int16_t>(0, 0, 5, 4, 2, random);
  for (int border = BO_IGNORE; border <= BO_VOID; ++border) {
    TypedImage<int16_t> src(5, 4, 2), dst(5, 4, 2);
    WriteGrid(src, image);
    const int16_t value[2] = {1, 2};
    EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 0, 0, border, value), NO_ERRORS) << border;
    EXPECT_TRUE(SameGrid(ReadGrid(dst), image));
  }
  TypedImage<int16_t> src(5, 4, 2), dst(5, 4, 2);
  EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 0, 0, BO_CONSTANT, nullptr), BAD_ARGS);
  EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 1, 0, BO_VOID), NOT_IMPLEMENTED);
  EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 0, 1, BO_VOID), NOT_IMPLEMENTED);
}

TEST(BoxFilterImage, ImagesWithoutPixels) {
  for (const auto& size : {std::array<int, 2>{0, 4}, std::array<int, 2>{4, 0}}) {
    TypedImage<uint8_t> src(size[0], size[1], 1), dst(size[0], size[1], 1);
    EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 0, 3, BO_REPEAT), NO_ERRORS);
    EXPECT_EQ(AverFilterImage(dst.get(), src.get(), 2, 0, BO_REPEAT), INTERNAL_ERROR);
  }
}

}  // namespace
}  // namespace filtertest
